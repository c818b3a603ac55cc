#pragma once

#include <QString>
#include <QStringView>
#include <array>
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

    // What Read gives every value of the format besides its numbers: whether it has a date and a
    // time, and the fraction's digits.
    void ShapeInto(TDateTimeParts& parts) const;

    // How the ISO text of a value of the whole fixed layout is its own characters: its
    // separators and the digits of fields the format lacks, then the value's digits two at a
    // time, and its fraction's. For the formats whose Read only reads digits where they stand.
    struct TIsoCopy {
        int Length = 0;
        std::array<char16_t, 32> Fixed{};
        int Pairs = 0;
        std::array<qint8, 8> PairFrom{}, PairTo{};
        int FractionFrom = 0, FractionTo = 0, FractionDigits = 0;
        bool HasDate = false, HasTime = false;
        // every digit stays where it stands, the text as long as the value: the characters
        // Keep marks come from the value, the others from Fixed
        bool InPlace = false;
        std::array<char16_t, 32> Keep{};

        // (value: a value ReadWhole read)
        void Into(const char16_t* value, QString& iso) const;
    };
    // False for a format whose values need more than a copy: no whole layout, letters, a year
    // of two digits, a fraction of more than seven.
    bool IsoCopyOf(TIsoCopy& copy) const;
    // Reads and checks a value of the whole layout as Read does and gives its year; false where
    // Read must be asked. Only for a format IsoCopyOf copies.
    bool ReadWhole(QStringView value, int& year) const;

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
        // where a field's number goes (TFields); -1 for none, and for an hour or minute again,
        // as the first counts
        qint8 Slot = -1;
        // what a field of digits standing alone takes: Least to Most digits, and of two
        // digits the numbers Low to Low + Span (a fraction: exactly its width)
        quint8 Least = 0, Most = 0, Low = 0, Span = 99;
    };

private:
    struct TFields;
    // The cells of a value in the fixed layout (n of them, n > 0) and the numbers of the two
    // digits at each place, into pairs. readable: the characters at v (n or more).
    bool CheckFixed(const char16_t* v, int n, int readable, char16_t* pairs) const;
    // The same for a value of the layout and an offset after it (or none), as Read reads them.
    bool CheckFixedThenOffset(const char16_t* v, int n, char16_t* pairs) const;
    // A value in the fixed layout (its first n characters of readable), or step by step; false
    // when the general rules must read it.
    bool ReadFixed(const char16_t* v, int n, int readable, TFields& f) const;
    // (from the step first, at the character at)
    bool ReadSteps(const char16_t* v, int n, TFields& f, size_t first, int at) const;

    std::vector<TStep> FSteps;
    // The format with every field at its full width, a cell per character: the characters it
    // takes there, FFrom to FFrom + FSpan, or FOther. No layout (length 0) when a step has no
    // fixed width or a field comes twice.
    static constexpr int FixedMost = 64;
    int FFixedLength = 0;
    alignas(16) std::array<char16_t, FixedMost> FFrom{};
    alignas(16) std::array<char16_t, FixedMost> FSpan{};
    alignas(16) std::array<char16_t, FixedMost> FOther{};
    // the numbers the field starting at a place takes, FLeast to FLeast + FRange
    alignas(16) std::array<char16_t, FixedMost> FLeast{};
    alignas(16) std::array<char16_t, FixedMost> FRange{};
    // A field there, of two digits (a year of four is two fields): where its number goes, and
    // the numbers its expression takes whole at that width, Least to Least + Span.
    struct TFixedField {
        int Slot;
        int Offset;
        int Least;
        int Span;
    };
    std::vector<TFixedField> FFixedFields;            // in order, for reading them all
    std::array<int, 9> FFixedAt{};                    // and by slot: where each starts, -1 for none
    int FFixedFraction = -1, FFixedFractionWidth = 0; // where the fraction stands, if any
    bool FFixedWhole = false; // the layout is the whole format, not its first FFixedSteps steps
    int FFixedSteps = 0;
    bool FFixedThenZone = false;                            // the layout, then only an offset
    bool FFixedEndsDigits = false, FFixedEndsBlank = false; // what its last step takes
    unsigned FFixedSlots = 0;                               // the fields it has, a bit a slot
    bool FFixedYear4 = false;                               // a year of four digits
    bool FFixedPlainCells = false; // neither end of the layout takes a blank or a quote
    bool FFixedPlainEdges = false; // and the layout is the whole format
    bool FHasAmPm = false;
    bool FGivesDate = false, FGivesTime = false; // what the format's fields give
    int FFractionDigits = 0;                     // the digits of its (last) fraction
    bool FMayHoldLetters = false;                // a value may hold "AM" or "PM" somewhere
    bool FAmPmRunOnly = false;                   // and then only in the designator's run
    // the English month names the general rules read ("JAN" ... "DECEMBER"), each as the
    // number of its letters, five bits a letter, in a table by a hash of that number (0: none)
    static constexpr int MonthSlots = 64;
    std::array<quint64, MonthSlots> FMonthKeys{};
    std::array<int, MonthSlots> FMonthOf{};
    static size_t MonthSlot(quint64 key) { return (key * 0x9E3779B97F4A7C15ULL) >> 58; }
};

} // namespace quarvel
