#pragma once

#include <QString>
#include <QStringView>
#include <functional>
#include <memory>
#include <vector>

namespace quarvel {

struct TDateTimeParts;

// The reading of one date format as a fixed plan, made once from the format's row of the
// detector's table: its fields in order, their widths and the separators between them. Convert
// turns a value of the format's plain shapes straight into the ISO 8601 text the general rules
// give ("yyyy-mm-ddThh:mi:ss[.fffffff]", "yyyymmdd", "hh:mi:ss[.fffffff]"), with no regular
// expression and no temporary string. Whatever it is not sure to read as the general rules read
// it (a value with blanks or quotes around it, a month name that is not English, digits the
// regular expression would split otherwise, an impossible date) it leaves to them.
class TDatePlan {
public:
    // monthOf: the month (1 to 12) the general rules give an English month name, 0 for none;
    // asked once per name when the plan is made. Null for a format without a plan (ISODate,
    // the Excel serials, a name the table lacks).
    static std::unique_ptr<TDatePlan> Compile(const QString& formatName,
                                              const std::function<int(const QString&)>& monthOf);

    // The ISO text of a value; false when the general rules must read it.
    bool Convert(QStringView value, QString& iso) const;
    // The parts of that text (what TDateTimeParts::FromIso would read from it), without writing
    // it; false when the general rules must read the value.
    bool Read(QStringView value, TDateTimeParts& parts) const;

    enum class TKind {
        Year4,
        Year2,
        Century,
        Month,  // 1 or 2 digits
        Month2, // 2 digits
        Day,
        Day2,
        Hour,
        Minute,
        Second,
        Fraction, // exactly Width digits
        MonthName,
        AmPm,
        Zone,
        Weekday,
        Blanks, // one or more
        Any,    // one character
        Literal // Text, letters in either case
    };
    struct TStep {
        TKind Kind = TKind::Literal;
        int Width = 0;       // fixed digits of a field in a run of digits, or of a fraction
        QString Text;        // of a literal
        char16_t Single = 0; // a literal of one character, upper case
        bool InRun = false;  // a field with another field of digits beside it
        bool Last = false;   // the last step of the format
    };

private:
    struct TFields;
    // A value in the layout of FFixed, or step by step; false when the general rules must read it.
    bool ReadFixed(const char16_t* v, int n, TFields& f) const;
    bool ReadSteps(const char16_t* v, int n, TFields& f) const;

    std::vector<TStep> FSteps;
    // The format with every field at its full width, a cell per character: the characters it
    // takes there, From to From + Span, or Other. Empty when a step has no fixed width.
    struct TFixedCell {
        char16_t From = 0;
        char16_t Span = 0;
        char16_t Other = 0;
    };
    std::vector<TFixedCell> FFixed;
    // A field there: the numbers its expression takes whole at that width.
    struct TFixedField {
        TKind Kind;
        int Offset;
        int Width;
        int Least;
        int Most;
    };
    std::vector<TFixedField> FFixedFields;
    bool FHasAmPm = false;
    bool FMayHoldLetters = false; // a value may hold "AM" or "PM" somewhere
    // the English month names the general rules read, upper case: "JAN" ... "DECEMBER"
    std::vector<std::pair<QString, int>> FMonths;
};

} // namespace quarvel
