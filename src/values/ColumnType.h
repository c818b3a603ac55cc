#pragma once

#include "values/FieldType.h"
#include "values/NumberFormatParser.h"

#include <QString>

namespace quarvel {

// A date, a time, or both, read from an ISO 8601 text.
struct TDateTimeParts {
    bool HasDate = false, HasTime = false;
    int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
    qint64 Ticks = 0; // the fraction of the second in units of 100 ns
    // The ticks one unit of the last of k fraction digits stands for (k from 0 to 7).
    static constexpr qint64 DigitTicks[] = {10000000, 1000000, 100000, 10000, 1000, 100, 10, 1};
    int FractionDigits = 0; // as written (at most 9 are read)
    // How it was written: a date of 8 digits, the "T" between date and time, seconds, an
    // offset or "Z", a comma before the fraction.
    bool Compact = false, WithT = false, WithSeconds = false, Zone = false, Comma = false;

    // "yyyy-mm-dd", "yyyymmdd", "hh:mi[:ss[.f]]", or a date, "T" or a blank and a time, with an
    // optional "Z" or offset ("+02:00", "+0200", "+02") that is dropped: the time stays as
    // written. False for any other text and for dates and times that do not exist.
    static bool FromIso(QStringView text, TDateTimeParts& parts);
    // The text FromIso reads back as these parts, written as the date parser writes it:
    // "yyyymmdd" for a date, "hh:mi:ss[.f]" for a time, "yyyy-mm-ddThh:mi:ss[.f]" for both, with
    // FractionDigits digits (at most 7).
    QString IsoText() const;
    // The same into a text the caller keeps.
    void IsoTextInto(QString& iso) const;
};

// The type of a destination column as SQL Server declares it ("decimal(10,2)", "varchar(20)",
// "datetime2(3)"), with what a value must keep to be stored as it is meant. The checks raise an
// error that names the value and the type; the caller adds the column.
class TColumnType {
public:
    enum class TKind {
        Other,
        Unicode, // nvarchar, nchar, ntext, xml
        Ansi,    // varchar, char, text: code page 1252
        TinyInt,
        SmallInt,
        Int,
        BigInt,
        Bit,
        Decimal,
        Money,
        SmallMoney,
        Float,
        Real,
        Date,
        Time,
        DateTime,
        SmallDateTime,
        DateTime2,
        DateTimeOffset,
    };
    TKind Kind = TKind::Other;
    QString Name;   // lower case: "decimal"
    int Length = 0; // characters of a text type; -1 for (max) and the large types
    int Precision = 0;
    int Scale = 0; // of decimal, money; fraction digits of time, datetime2, datetimeoffset

    // A type text of the catalog ("decimal(10,2)", "nvarchar(MAX)", "datetime2(3)", "int").
    static TColumnType Parse(const QString& typeText);
    // The type that stands for a field type when the column's type text is not known.
    static TColumnType OfFieldType(TFieldType type);

    bool IsNumber() const;
    bool IsDate() const { return Kind >= TKind::Date && Kind <= TKind::DateTimeOffset; }
    // The type as a message names it: "decimal(10,2)", "varchar(20)".
    QString Text() const;

    // The number as the column keeps it, in the form SQL Server reads in every language:
    // integers whole and within their range; decimal and money with no more digits after the
    // point than their scale (zeros aside: SQL Server would round them away) nor before it than
    // they hold; float and real as the shortest text of the nearest binary value, finite.
    QString NumberText(const TExactNumber& number, const QString& value) const;
    // Whether the value is a plain number ("-1234.5": ASCII digits, no leading zeros, no
    // exponent) that the column keeps exactly as it is written, so that NumberText would give
    // it back unchanged. False says nothing: the value takes the general way.
    bool KeepsAsWritten(const QString& value) const;
    // The date, time or both of an ISO 8601 text of the date parser, as the column keeps it:
    // within the type's range, the fraction rounded to its digits (half up), "yyyy-mm-dd" for
    // a date, "yyyy-mm-ddThh:mi:ss[.f]" for a date and time, "hh:mi:ss[.f]" for a time. A date
    // column keeps the date of a date and time, a time column its time; a time alone is no
    // value of a column that holds a date.
    QString DateText(const QString& iso, const QString& value) const;
    // The same for the parts of such a text (as IsoText writes them), without reading it again.
    QString DateText(const TDateTimeParts& parts, const QString& value) const;
    // The same into a text the caller keeps, which needs no new memory once it is long enough.
    void DateTextInto(const TDateTimeParts& parts, const QString& value, QString& out) const;
    // Whether DateTextInto gives the parts as IsoTextInto writes them, the column raising
    // nothing: no rounding, no offset, the shape the server reads the same in every language, and
    // within the type's years.
    bool DateAsWritten(const TDateTimeParts& parts) const;
    // Raises for text the column cannot keep as it is: a character outside code page 1252 in a
    // varchar column, or more characters than the column holds (blanks at the end aside, which
    // SQL Server drops).
    void CheckText(const QString& text) const;

    // The code page 1252 byte of a character; -1 when the code page has none.
    static int CodePage1252Byte(char16_t c);

private:
    // The fraction digits the column keeps, and ticks rounded half up to them.
    int DateDigits() const;
    static qint64 RoundedTicks(qint64 ticks, int digits);
    // DateText of parts read from iso, or written from them when iso is null.
    void DateTextOf(const TDateTimeParts& p, const QString& value, const QString* iso,
                    QString& out) const;
};

} // namespace quarvel
