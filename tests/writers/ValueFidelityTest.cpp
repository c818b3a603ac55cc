// Every value of a column type is stored as what it denotes or its row is refused with a
// reason, and alike on the four ways into the server: one statement per row, parameter arrays,
// bulk copy, and the SQL script run back. The tables of awkward values below give, per value,
// what the column holds afterwards: the value read back as text, "" for NULL, or "!" for a row
// that goes to the bad-record file.
#include "DoubleConnection.h"
#include "WriterRun.h"
#include "app/Units.h"
#include "db/DBHelper.h"
#include "db/DBObjectFactory.h"
#include "platform/LocaleInfo.h"
#include "support/TestSupport.h"
#include "table/TableCreator.h"
#include "writers/FileWriter.h"
#include "writers/WriteExecutor.h"

#include <charconv>
#include <gtest/gtest.h>
#include <vector>

using namespace quarvel;

namespace {

// Stands in the expected values for a refused row. It works as a marker because no value in the
// tables is stored as a single "!".
const char* const Rejected = "!";

// A column type and its values: value → what the column holds.
struct TTypeCase {
    // Goes unchanged into the create table statement, and its beginning also decides how a stored
    // value is turned into text.
    const char* Type;
    std::vector<std::pair<QString, QString>> Values;
};

// Number spellings: int, bigint, decimal(18,4), float, money, bit.
struct TNumberRow {
    const char* Value;
    // A fraction is accepted if it is zero: "42.0" and "5." are stored, while "1.5" is refused
    // rather than rounded. The range ends at 2147483647, so 2147483648 is refused here and stored
    // as bigint.
    const char* Int;
    const char* Big;
    // Four decimals and 18 digits leave 14 before the point: 99999999999999.9999 fits and
    // 999999999999999 does not. A fifth decimal is refused unless it is zero, as in "1.23450".
    const char* Dec;
    // The one type here that may store a nearby number: 9223372036854775807 comes back as
    // 9223372036854775808, the nearest double. 1e400 lies beyond the range of a double and is
    // refused.
    const char* Flt;
    // Four decimals as well, but with a larger range than the decimal column: 922337203685477.5807
    // is the largest money value and is too long for decimal(18,4).
    const char* Money;
    // Takes values equal to 0 or 1 and the boolean words. Another number, such as 42, is refused
    // instead of becoming 1, and "NaN" is refused here although the other number columns read it
    // as NULL.
    const char* Bit;
};
// A comma counts as a grouping sign only where the groups fit: "1,234" is 1234, but "3,5", "12,34"
// and "0,125" are refused because they could be decimals of another locale. A negative number may
// be written "-42", "12-" or "(12)", though not with two signs at once, as in "(-5)" or "--5".
// Upper-case hexadecimal such as "FF" is read as 255, while "ff" and "0x10" are refused.
const TNumberRow NumberRows[] = {
    {"0", "0", "0", "0.0000", "0", "0.0000", "0"},
    {"1", "1", "1", "1.0000", "1", "1.0000", "1"},
    {"42", "42", "42", "42.0000", "42", "42.0000", "!"},
    {"-42", "-42", "-42", "-42.0000", "-42", "-42.0000", "!"},
    {"+42", "42", "42", "42.0000", "42", "42.0000", "!"},
    {" 42 ", "42", "42", "42.0000", "42", "42.0000", "!"},
    {"\t7\n", "7", "7", "7.0000", "7", "7.0000", "!"},
    {"0042", "42", "42", "42.0000", "42", "42.0000", "!"},
    {"42.0", "42", "42", "42.0000", "42", "42.0000", "!"},
    {"1.0", "1", "1", "1.0000", "1", "1.0000", "1"},
    {"1.5", "!", "!", "1.5000", "1.5", "1.5000", "!"},
    {"0.5", "!", "!", "0.5000", "0.5", "0.5000", "!"},
    {".5", "!", "!", "0.5000", "0.5", "0.5000", "!"},
    {"5.", "5", "5", "5.0000", "5", "5.0000", "!"},
    {"-0", "0", "0", "0.0000", "0", "0.0000", "0"},
    {"19.99", "!", "!", "19.9900", "19.99", "19.9900", "!"},
    {"0.1", "!", "!", "0.1000", "0.1", "0.1000", "!"},
    {"1.2345", "!", "!", "1.2345", "1.2345", "1.2345", "!"},
    {"1.23456", "!", "!", "!", "1.23456", "!", "!"},
    {"1.23450", "!", "!", "1.2345", "1.2345", "1.2345", "!"},
    {"1E3", "1000", "1000", "1000.0000", "1000", "1000.0000", "!"},
    {"1e3", "1000", "1000", "1000.0000", "1000", "1000.0000", "!"},
    {"1.5E1", "15", "15", "15.0000", "15", "15.0000", "!"},
    {"2.5E-3", "!", "!", "0.0025", "0.0025", "0.0025", "!"},
    {"1e300", "!", "!", "!", "1e+300", "!", "!"},
    {"1e400", "!", "!", "!", "!", "!", "!"},
    {"3,5", "!", "!", "!", "!", "!", "!"},
    {"12,34", "!", "!", "!", "!", "!", "!"},
    {"1,2,3", "!", "!", "!", "!", "!", "!"},
    {"1,234", "1234", "1234", "1234.0000", "1234", "1234.0000", "!"},
    {"1,234,567", "1234567", "1234567", "1234567.0000", "1234567", "1234567.0000", "!"},
    {"1,234.56", "!", "!", "1234.5600", "1234.56", "1234.5600", "!"},
    {"1.234,56", "!", "!", "!", "!", "!", "!"},
    {"0,125", "!", "!", "!", "!", "!", "!"},
    {"(12)", "-12", "-12", "-12.0000", "-12", "-12.0000", "!"},
    {"(12.50)", "!", "!", "-12.5000", "-12.5", "-12.5000", "!"},
    {"12-", "-12", "-12", "-12.0000", "-12", "-12.0000", "!"},
    {"1,234-", "-1234", "-1234", "-1234.0000", "-1234", "-1234.0000", "!"},
    {"$42", "42", "42", "42.0000", "42", "42.0000", "!"},
    {"US$42", "42", "42", "42.0000", "42", "42.0000", "!"},
    {"-$42", "-42", "-42", "-42.0000", "-42", "-42.0000", "!"},
    {"$1,207.91", "!", "!", "1207.9100", "1207.91", "1207.9100", "!"},
    {"FF", "255", "255", "255.0000", "255", "255.0000", "!"},
    {"ff", "!", "!", "!", "!", "!", "!"},
    {"7FFFFFFF", "2147483647", "2147483647", "2147483647.0000", "2147483647", "2147483647.0000",
     "!"},
    {"NumberInt(5)", "5", "5", "5.0000", "5", "5.0000", "!"},
    {"NumberLong(\"6\")", "6", "6", "6.0000", "6", "6.0000", "!"},
    {"NumberInt(1,5)", "!", "!", "!", "!", "!", "!"},
    {"'7'", "7", "7", "7.0000", "7", "7.0000", "!"},
    {"\"8\"", "8", "8", "8.0000", "8", "8.0000", "!"},
    {"true", "1", "1", "1.0000", "1", "1.0000", "1"},
    {"False", "0", "0", "0.0000", "0", "0.0000", "0"},
    {"Y", "1", "1", "1.0000", "1", "1.0000", "1"},
    {"no", "0", "0", "0.0000", "0", "0.0000", "0"},
    {"是", "1", "1", "1.0000", "1", "1.0000", "1"},
    {"2147483647", "2147483647", "2147483647", "2147483647.0000", "2147483647", "2147483647.0000",
     "!"},
    {"2147483648", "!", "2147483648", "2147483648.0000", "2147483648", "2147483648.0000", "!"},
    {"-2147483649", "!", "-2147483649", "-2147483649.0000", "-2147483649", "-2147483649.0000", "!"},
    {"9223372036854775807", "!", "9223372036854775807", "!", "9223372036854775808", "!", "!"},
    {"9223372036854775808", "!", "!", "!", "9223372036854775808", "!", "!"},
    {"922337203685477.5807", "!", "!", "!", "922337203685477.6", "922337203685477.5807", "!"},
    {"99999999999999.9999", "!", "!", "99999999999999.9999", "1e+14", "99999999999999.9999", "!"},
    {"999999999999999", "!", "999999999999999", "!", "999999999999999", "!", "!"},
    {"", "", "", "", "", "", ""},
    {"null", "", "", "", "", "", ""},
    {"N/A", "", "", "", "", "", ""},
    {"-", "", "", "", "", "", ""},
    {"NaN", "", "", "", "", "", "!"},
    {"Infinity", "!", "!", "!", "!", "!", "!"},
    {"abc", "!", "!", "!", "!", "!", "!"},
    {"12abc", "!", "!", "!", "!", "!", "!"},
    {"1 000", "!", "!", "!", "!", "!", "!"},
    {"--5", "!", "!", "!", "!", "!", "!"},
    {"5--", "!", "!", "!", "!", "!", "!"},
    {"(-5)", "!", "!", "!", "!", "!", "!"},
    {"١٢", "!", "!", "!", "!", "!", "!"},
    {"0x10", "!", "!", "!", "!", "!", "!"},
    {"2", "2", "2", "2.0000", "2", "2.0000", "!"},
};

// Date and time spellings into columns whose format is yyyy-mm-dd hh:mi:ss (the samples'):
// datetime, datetime2(7), date, time(7).
struct TDateRow {
    const char* Value;
    // A datetime keeps ticks of 1/300 second, so .001 is stored as .000 and .005 as .007. Rounding
    // can carry into the next year: 2021-12-31T23:59:59.9995 becomes 2022-01-01. At the end of
    // 9999 there is nowhere to carry to, so 23:59:59.9999999 is refused. Dates before 1753 are
    // refused as well.
    const char* DateTime;
    // Holds seven decimals exactly, which covers the finest value the rows accept; a text with
    // eight decimals is refused in all four columns.
    const char* DateTime2;
    // The time of day is dropped without a complaint, but it still has to be a valid one: 25:00:00
    // refuses the row here too.
    const char* Date;
    // A date without a time of day is refused rather than stored as midnight. "10:20:30" on its
    // own is accepted in this column and in none of the others.
    const char* Time;
};
// An offset or "Z" directly after the time is read and ignored: 10:20:30+02:00 is stored as
// 10:20:30, with no shift to another zone. With a space before the offset the row is refused. Day
// and month in another order are refused even where just one reading is possible, as in
// 03/15/2021. The zero dates of 1899 and 1900 become NULL, while 1900-02-29 is refused because
// 1900 was no leap year.
const TDateRow DateRows[] = {
    {"2021-03-05 10:20:30", "2021-03-05 10:20:30.000", "2021-03-05 10:20:30.0000000", "2021-03-05",
     "10:20:30.0000000"},
    {"2021-03-05T10:20:30", "2021-03-05 10:20:30.000", "2021-03-05 10:20:30.0000000", "2021-03-05",
     "10:20:30.0000000"},
    {"2021-03-05", "2021-03-05 00:00:00.000", "2021-03-05 00:00:00.0000000", "2021-03-05", "!"},
    {"20210305", "2021-03-05 00:00:00.000", "2021-03-05 00:00:00.0000000", "2021-03-05", "!"},
    {"2021-03-15 10:20:30.1234567", "2021-03-15 10:20:30.123", "2021-03-15 10:20:30.1234567",
     "2021-03-15", "10:20:30.1234567"},
    {"2021-03-15T10:20:30.123Z", "2021-03-15 10:20:30.123", "2021-03-15 10:20:30.1230000",
     "2021-03-15", "10:20:30.1230000"},
    {"2021-03-15T10:20:30+02:00", "2021-03-15 10:20:30.000", "2021-03-15 10:20:30.0000000",
     "2021-03-15", "10:20:30.0000000"},
    {"2021-03-15 10:20:30.5", "2021-03-15 10:20:30.500", "2021-03-15 10:20:30.5000000",
     "2021-03-15", "10:20:30.5000000"},
    {"2021-03-15 10:20", "2021-03-15 10:20:00.000", "2021-03-15 10:20:00.0000000", "2021-03-15",
     "10:20:00.0000000"},
    {"9999-12-31 23:59:59.9999999", "!", "9999-12-31 23:59:59.9999999", "9999-12-31",
     "23:59:59.9999999"},
    {"9999-12-31 23:59:59.997", "9999-12-31 23:59:59.997", "9999-12-31 23:59:59.9970000",
     "9999-12-31", "23:59:59.9970000"},
    {"1753-01-01 00:00:00", "1753-01-01 00:00:00.000", "1753-01-01 00:00:00.0000000", "1753-01-01",
     "00:00:00.0000000"},
    {"1752-12-31", "!", "1752-12-31 00:00:00.0000000", "1752-12-31", "!"},
    {"0001-01-01", "!", "0001-01-01 00:00:00.0000000", "0001-01-01", "!"},
    {"2021-13-01", "!", "!", "!", "!"},
    {"2021-02-30", "!", "!", "!", "!"},
    {"2021-02-29", "!", "!", "!", "!"},
    {"2024-02-29", "2024-02-29 00:00:00.000", "2024-02-29 00:00:00.0000000", "2024-02-29", "!"},
    {"2021-03-05 10:20:60", "!", "!", "!", "!"},
    {"2021-03-05 25:00:00", "!", "!", "!", "!"},
    {"2021-03-05 24:00:00", "!", "!", "!", "!"},
    {"10:20:30", "!", "!", "!", "10:20:30.0000000"},
    {"10:20:60", "!", "!", "!", "!"},
    {"05/03/2021", "!", "!", "!", "!"},
    {"05/03/2021 10:20", "!", "!", "!", "!"},
    {"03/15/2021", "!", "!", "!", "!"},
    {"15.03.2021", "!", "!", "!", "!"},
    {"Mar 15 2021", "!", "!", "!", "!"},
    {"15 March 2021", "!", "!", "!", "!"},
    {"2021/03/05", "!", "!", "!", "!"},
    {"2021-3-5", "!", "!", "!", "!"},
    {"21-03-05", "!", "!", "!", "!"},
    {"2021-03-05T10:20:30.12345678", "!", "!", "!", "!"},
    {"2021-03-05 10:20:30 +0200", "!", "!", "!", "!"},
    {"2021-03-05T10:20:30-05", "2021-03-05 10:20:30.000", "2021-03-05 10:20:30.0000000",
     "2021-03-05", "10:20:30.0000000"},
    {"2021-03-05T10:20:30.9999", "2021-03-05 10:20:31.000", "2021-03-05 10:20:30.9999000",
     "2021-03-05", "10:20:30.9999000"},
    {"2021-12-31T23:59:59.9995", "2022-01-01 00:00:00.000", "2021-12-31 23:59:59.9995000",
     "2021-12-31", "23:59:59.9995000"},
    {"2021-03-05T10:20:30.001", "2021-03-05 10:20:30.000", "2021-03-05 10:20:30.0010000",
     "2021-03-05", "10:20:30.0010000"},
    {"2021-03-05T10:20:30.005", "2021-03-05 10:20:30.007", "2021-03-05 10:20:30.0050000",
     "2021-03-05", "10:20:30.0050000"},
    {"1900-01-01", "", "", "", ""},
    {"1900-01-01 00:00:00", "", "", "", ""},
    {"1899-12-31", "", "", "", ""},
    {"", "", "", "", ""},
    {"null", "", "", "", ""},
    {"N/A", "", "", "", ""},
    {"-", "", "", "", ""},
    {"abc", "!", "!", "!", "!"},
    {"2021", "!", "!", "!", "!"},
    {"2021-03", "!", "!", "!", "!"},
    {"42", "!", "!", "!", "!"},
    {"2021-03-05X10:20:30", "!", "!", "!", "!"},
    {"2021-03-05 10:20:30 garbage", "!", "!", "!", "!"},
    {"'2021-03-05'", "!", "!", "!", "!"},
    {"2021-03-05 ", "2021-03-05 00:00:00.000", "2021-03-05 00:00:00.0000000", "2021-03-05", "!"},
    {" 2021-03-05 10:20:30", "2021-03-05 10:20:30.000", "2021-03-05 10:20:30.0000000", "2021-03-05",
     "10:20:30.0000000"},
    {"2021-03-05\n10:20:30", "2021-03-05 10:20:30.000", "2021-03-05 10:20:30.0000000", "2021-03-05",
     "10:20:30.0000000"},
    {"2000-02-29 12:00:00", "2000-02-29 12:00:00.000", "2000-02-29 12:00:00.0000000", "2000-02-29",
     "12:00:00.0000000"},
    {"1900-02-29", "!", "!", "!", "!"},
    {"2079-06-06 23:59:00", "2079-06-06 23:59:00.000", "2079-06-06 23:59:00.0000000", "2079-06-06",
     "23:59:00.0000000"},
    {"10000-01-01", "!", "!", "!", "!"},
    {"2021-03-05T10:20:30Z", "2021-03-05 10:20:30.000", "2021-03-05 10:20:30.0000000", "2021-03-05",
     "10:20:30.0000000"},
    {"2021-03-05t10:20:30z", "2021-03-05 10:20:30.000", "2021-03-05 10:20:30.0000000", "2021-03-05",
     "10:20:30.0000000"},
    {"2021-03-05T10:20:30,5", "2021-03-05 10:20:30.500", "2021-03-05 10:20:30.5000000",
     "2021-03-05", "10:20:30.5000000"},
};

// Texts into nvarchar(10), varchar(10) and nvarchar(max).
struct TTextRow {
    QString Value;
    // The limit of 10 counts UTF-16 units, not visible characters. An emoji takes two, so five of
    // them fit and six are refused.
    const char* NVarChar;
    // A character that the column's code page lacks refuses the row, so that no "?" is stored in
    // its place: "€" and "Œ" pass, "Ω" and "₹" do not. Composed "é" passes, while "e" followed by
    // a combining accent does not.
    const char* VarChar;
    // Has no length limit that these rows reach, so everything but the two NULL spellings is
    // expected back unchanged, including the texts of 4001 and 9000 characters.
    const char* Max;
};

QList<TTextRow> TextRows() {
    const QString ten = QStringLiteral("0123456789");
    // In the expected columns "=" stands for the value itself. A text that is too long is refused,
    // not cut: "line\r\nbreak" has 11 characters. Trailing spaces are the exception: the ten
    // digits with three spaces are stored as the ten digits, though nvarchar(max) keeps the
    // spaces. Lower-case "null" and "(null)" become NULL, while "NULL", "N/A" and "-" stay
    // ordinary texts here, unlike in number and date columns.
    QList<TTextRow> rows = {
        {QStringLiteral("plain"), "=", "=", "="},
        {QStringLiteral("Müller"), "=", "=", "="},
        {QStringLiteral("€uro – “q”"), "=", "=", "="},
        {QStringLiteral("Ωmega"), "=", "!", "="},
        {QStringLiteral("日本語"), "=", "!", "="},
        {QStringLiteral("😀"), "=", "!", "="},
        {QStringLiteral("a😀b"), "=", "!", "="},
        {QStringLiteral("Ελληνικά"), "=", "!", "="},
        {QStringLiteral("Ŝ"), "=", "!", "="},
        {QStringLiteral("O'Brien"), "=", "=", "="},
        {QStringLiteral("''"), "=", "=", "="},
        {QStringLiteral("a;b"), "=", "=", "="},
        {QStringLiteral("--x"), "=", "=", "="},
        {QStringLiteral("/*x*/"), "=", "=", "="},
        {QStringLiteral(":p_x_0"), "=", "=", "="},
        {QStringLiteral("&&x"), "=", "=", "="},
        {QStringLiteral("GO"), "=", "=", "="},
        {QStringLiteral("\\"), "=", "=", "="},
        {QStringLiteral("tab\there"), "=", "=", "="},
        {QStringLiteral("line\r\nbreak"), "!", "!", "="},
        {QStringLiteral("lf\nonly"), "=", "=", "="},
        {QStringLiteral(" lead"), "=", "=", "="},
        {QStringLiteral("N'x'"), "=", "=", "="},
        {QStringLiteral("[x]"), "=", "=", "="},
        {QStringLiteral("\"q\""), "=", "=", "="},
        {ten, "=", "=", "="},
        {ten + QStringLiteral("A"), "!", "!", "="},
        {ten + QStringLiteral("   "), "0123456789", "0123456789", "="},
        {QStringLiteral("日本語日本語日本語日"), "=", "!", "="},
        {QStringLiteral("日本語日本語日本語日本"), "!", "!", "="},
        {QStringLiteral("😀😀😀😀😀"), "=", "!", "="},
        {QStringLiteral("😀😀😀😀😀😀"), "!", "!", "="},
        {QString(4001, QLatin1Char('x')), "!", "!", "="},
        {QString(9000, QChar(0x65E5)), "!", "!", "="},
        {QStringLiteral("null"), "", "", ""},
        {QStringLiteral("(null)"), "", "", ""},
        {QStringLiteral("NULL"), "=", "=", "="},
        {QStringLiteral("N/A"), "=", "=", "="},
        {QStringLiteral("-"), "=", "=", "="},
        {QStringLiteral("0"), "=", "=", "="},
        {QStringLiteral("00123"), "=", "=", "="},
        {QStringLiteral("1e5"), "=", "=", "="},
        {QStringLiteral("2021-03-05"), "=", "=", "="},
        {QStringLiteral("true"), "=", "=", "="},
        {QStringLiteral("ÿ"), "=", "=", "="},
        {QStringLiteral("Œuvre"), "=", "=", "="},
        {QStringLiteral("\u0081"), "=", "!", "="},
        {QStringLiteral("\u00A0nbsp"), "=", "=", "="},
        {QStringLiteral("zero\u200Bwidth"), "=", "!", "="},
        {QStringLiteral("ﬁ"), "=", "!", "="},
        {QStringLiteral("é"), "=", "=", "="},
        {QStringLiteral("e\u0301"), "=", "!", "="},
        {QStringLiteral("كتاب"), "=", "!", "="},
        {QStringLiteral("עברית"), "=", "!", "="},
        {QStringLiteral("Ǆ"), "=", "!", "="},
        {QStringLiteral("ß"), "=", "=", "="},
        {QStringLiteral("™"), "=", "=", "="},
        {QStringLiteral("…"), "=", "=", "="},
        {QStringLiteral("₹"), "=", "!", "="},
        {QStringLiteral("£¥©®"), "=", "=", "="},
        {QStringLiteral("x"), "=", "=", "="},
    };
    return rows;
}

// Resolves the "=" shorthand of the text rows; "" and "!" pass through with their usual meaning.
QString Expected(const QString& value, const char* expected) {
    return QString::fromUtf8(expected) == QStringLiteral("=") ? value : QString::fromUtf8(expected);
}

std::vector<TTypeCase> TypeCases() {
    // The order is fixed by the loops below, which fill the entries by position: 0 to 5 from the
    // number rows, 6 to 9 from the date rows and 10 to 12 from the text rows. A new type in the
    // middle would shift the others and pair values with the wrong column.
    std::vector<TTypeCase> cases = {
        {"int", {}},          {"bigint", {}},  {"decimal(18,4)", {}}, {"float", {}},
        {"money", {}},        {"bit", {}},     {"datetime", {}},      {"datetime2(7)", {}},
        {"date", {}},         {"time(7)", {}}, {"nvarchar(10)", {}},  {"varchar(10)", {}},
        {"nvarchar(max)", {}}};
    for (const TNumberRow& r : NumberRows) {
        const QString v = QString::fromUtf8(r.Value);
        // Has to list the fields in the same order as the first six types above, since k picks
        // both the expected text and the type.
        const char* const stored[] = {r.Int, r.Big, r.Dec, r.Flt, r.Money, r.Bit};
        for (int k = 0; k < 6; ++k)
            cases[static_cast<size_t>(k)].Values.emplace_back(v, QString::fromUtf8(stored[k]));
    }
    for (const TDateRow& r : DateRows) {
        const QString v = QString::fromUtf8(r.Value);
        // In the order of types 6 to 9; the offset of 6 in the loop skips the number types.
        const char* const stored[] = {r.DateTime, r.DateTime2, r.Date, r.Time};
        for (int k = 0; k < 4; ++k)
            cases[static_cast<size_t>(6 + k)].Values.emplace_back(v, QString::fromUtf8(stored[k]));
    }
    for (const TTextRow& r : TextRows()) {
        cases[10].Values.emplace_back(r.Value, Expected(r.Value, r.NVarChar));
        cases[11].Values.emplace_back(r.Value, Expected(r.Value, r.VarChar));
        cases[12].Values.emplace_back(r.Value, Expected(r.Value, r.Max));
    }
    return cases;
}

// A value read back as the tables above write it: floats as their shortest text.
QString StoredText(const QVariant& v, const QString& type) {
    // NULL is written as an empty text, as in the tables. An empty string in a text column would
    // look the same, and the text rows contain none.
    if (v.isNull())
        return QString();
    if (type == QStringLiteral("float")) {
        char buffer[40];
        // Without a format argument to_chars gives the shortest text that reads back as the same
        // double, for example 1e+300 or 19.99. It writes no closing zero, so the length is taken
        // from the returned pointer.
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v.toDouble());
        return QString::fromLatin1(buffer, r.ptr - buffer);
    }
    // the driver writes the year of a date before 1000 without its leading zeros
    QString text = v.toString();
    // The position of the first dash is the number of digits in the year: "1-01-01" has it at 1
    // and gets three zeros, giving 0001-01-01. The test on the type keeps texts and numbers that
    // contain a dash untouched.
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    if (dash > 0 && dash < 4 && type.startsWith(QStringLiteral("date")))
        text.prepend(QString(4 - dash, QLatin1Char('0')));
    return text;
}

// The ways a row can reach the table. Import runs one of them, and the test goes through them in
// this order, so OneByOne sets the bad rows the others are compared with.
enum class TWay { OneByOne, Arrays, Bulk, Script };
const char* WayName(TWay way) {
    switch (way) {
    case TWay::OneByOne:
        return "one by one";
    case TWay::Arrays:
        return "arrays";
    case TWay::Bulk:
        return "bulk copy";
    case TWay::Script:
        return "script";
    }
    return "";
}

// Append one statement per record, whatever the table.
class TOneByOneWriter : public TMsSqlWriter {
public:
    // Fixes the mode whatever the table looks like, so that single statements are exercised even
    // where the usual writer would pick batches or bulk copy.
    void SetWriteMode() override { WriteMode = QStringLiteral("one_by_one"); }
};

// Connects in SetUp. Its helper Import sends the same rows through a chosen way and returns what
// the table and the bad-record file hold, so the test can compare the ways without knowing how
// they work.
class ValueFidelityTest : public test::TTempHome {
protected:
    void SetUp() override {
        test::TTempHome::SetUp();
        platform::TLocaleInfo::Pin(QLocale(QLocale::English));
        RegisterDBClasses();
        RegisterTableClasses();
        RegisterWriterClasses();
        InitializeUnits();
        Factory = std::make_unique<TDBObjectFactory>(QStringLiteral("MsSql"));
        Factory->GetConnection().Connect(test::TMssqlServer::Instance().ConnectionString());
        Convert.SetConnection(&Factory->GetConnection());
    }
    void TearDown() override {
        // The switch is static and outlives the writer and the test, so it is put back here;
        // otherwise a later test could run without bulk copy unnoticed.
        TMsSqlWriter::SetBulkCopyOff(false);
        Factory->GetConnection().Disconnect();
        // The factory goes while the units are still initialized, after its connection has been
        // closed.
        Factory.reset();
        FinalizeUnits();
        platform::TLocaleInfo::Unpin();
        test::TTempHome::TearDown();
    }
    void Run(const QString& sql) { Factory->GetSqlExecutor().Execute(sql); }

    struct TOutcome {
        // The id is part of the entry, so a NULL shows as "5=" and can be told from a row that is
        // missing altogether.
        QStringList Stored;  // id=value of every row of the table
        QStringList BadRows; // the bad-record file's records
    };
    // Loads the rows into a new table by one way and reads back the outcome. The rows use ids as
    // their first column and the value under test as the second. For the script way the refusals
    // happen while the file is written, and the accepted rows arrive when it is executed.
    TOutcome Import(TWay way, const QString& type, const QList<QStringList>& rows) {
        // The table is dropped and created again on each call, so neither rows nor the column type
        // of an earlier import can remain.
        Run(QStringLiteral("drop table if exists Fid;\ncreate table Fid (id int primary key, v ") +
            type + QLatin1Char(')'));
        TDBTableStruct table;
        table.SetFactory(Factory.get());
        table.Clear();
        table.SchemaName = QStringLiteral("dbo");
        table.TableName = QStringLiteral("Fid");
        table.LoadType = QStringLiteral("Append");
        // Comes after the factory and the table name are set, and before the column list and the
        // question whether v is a date field.
        table.FillStruct();
        table.FieldNames = {QStringLiteral("id"), QStringLiteral("v")};
        // the format the samples of a column of ISO dates give
        if (table.IsDateField(QStringLiteral("v")))
            table.DateFormats.SetValue(QStringLiteral("v"), QStringLiteral("yyyy-mm-dd hh:mi:ss"));
        const QStringList columns = {QStringLiteral("id"), QStringLiteral("v")};
        const QString bad = Path(QStringLiteral("bad.txt"));
        // Takes away the file of the previous way, so that its records cannot be counted for this
        // one.
        QFile::remove(bad);
        test::TRowsReader reader(columns, rows, bad);
        TBadFileCreator badFile;
        if (way == TWay::Script) {
            TSqlWriter writer;
            writer.SetTableStruct(&table);
            writer.SetFileName(Path(QStringLiteral("fid.sql")));
            writer.SetEncoding(QStringLiteral("UTF-8"));
            test::RunWriter(writer, reader, badFile);
            TUniSqlExecutor executor;
            executor.SetConnection(&Factory->GetConnection());
            // The bytes are decoded as UTF-8 to match the encoding set on the writer above; a
            // change to one needs the same change to the other.
            executor.Execute(QString::fromUtf8(ReadFile(Path(QStringLiteral("fid.sql")))));
        } else {
            std::unique_ptr<TUniDBWriter> writer;
            if (way == TWay::OneByOne) {
                writer = std::make_unique<TOneByOneWriter>();
                // This writer is made directly and so has to be given the connection by hand;
                // CreateWriter works from Convert, which received it in SetUp.
                writer->SetConnection(&Factory->GetConnection());
            } else {
                // Set before the writer is created, and in both directions: Arrays turns bulk copy
                // off, and Bulk turns it on again after an Arrays run.
                TMsSqlWriter::SetBulkCopyOff(way == TWay::Arrays);
                writer = CreateWriter(Convert);
            }
            writer->SetTableStruct(&table);
            test::RunWriter(*writer, reader, badFile);
            // bulk copy writes no (max) column: such a table goes by arrays
            const bool bulk = way == TWay::Bulk && !type.contains(QStringLiteral("max"));
            // Without this check a fallback to another mode would go unnoticed and two of the ways
            // would test the same path. For nvarchar(max) the bulk run is expected to report
            // batch_operate.
            EXPECT_EQ(writer->WriteMode, way == TWay::OneByOne ? QStringLiteral("one_by_one")
                                         : bulk                ? QStringLiteral("bulk_copy")
                                                               : QStringLiteral("batch_operate"))
                << type.toStdString();
        }
        TOutcome outcome;
        for (const QVariantList& row :
             test::SelectRows(Factory->GetConnection(), QStringLiteral("select id, v from Fid "
                                                                       "order by id")))
            outcome.Stored.append(row[0].toString() + QLatin1Char('=') + StoredText(row[1], type));
        // Read through the creator's BadFileName and not the name given to the reader, because the
        // creator may move the file to another folder.
        outcome.BadRows = test::BadLines(badFile.BadFileName);
        return outcome;
    }

    std::unique_ptr<TDBObjectFactory> Factory;
    TDBConvertObjectFactory Convert;
};

// The four ways store the same table and keep the same bad rows, and the table holds exactly
// the expected values.
TEST_F(ValueFidelityTest, EveryWayStoresEveryValueAsItDenotesOrRefusesIt) {
    for (const TTypeCase& c : TypeCases()) {
        const QString type = QString::fromLatin1(c.Type);
        // Guards the tables themselves: a type whose rows were lost would otherwise pass with
        // nothing to compare.
        EXPECT_GE(c.Values.size(), 60u) << c.Type;
        QList<QStringList> rows;
        QStringList expected;
        int refused = 0;
        for (size_t i = 0; i < c.Values.size(); ++i) {
            // Ids start at 1 and follow the order of the tables, so an id in a failure message
            // leads straight to the row: for int, id 11 is "1.5".
            const int id = static_cast<int>(i) + 1;
            rows.append({QString::number(id), c.Values[i].first});
            // A refused row adds to the count but leaves a gap in the expected ids. For int,
            // "10=1" is followed by "14=5", because 1.5, 0.5 and .5 are refused in between.
            if (c.Values[i].second == QLatin1String(Rejected))
                ++refused;
            else
                expected.append(QString::number(id) + QLatin1Char('=') + c.Values[i].second);
        }
        std::optional<TOutcome> first;
        for (const TWay way : {TWay::OneByOne, TWay::Arrays, TWay::Bulk, TWay::Script}) {
            const TOutcome outcome = Import(way, type, rows);
            // the values that differ, with their spelling, for a readable failure
            QStringList wrong;
            // Runs to the end of the longer list. QStringList::value gives an empty text past the
            // end, so a missing or surplus row shows up as a difference instead of an invalid
            // access.
            for (qsizetype k = 0; k < std::max(outcome.Stored.size(), expected.size()); ++k)
                if (outcome.Stored.value(k) != expected.value(k))
                    wrong.append(expected.value(k) + QStringLiteral(" stored as ") +
                                 outcome.Stored.value(k));
            // The message is limited to eight differences and 2000 characters, since one lost row
            // shifts all that follow and would flood the output with the long texts.
            EXPECT_TRUE(wrong.isEmpty())
                << c.Type << " " << WayName(way) << ": "
                << wrong.mid(0, 8).join(QStringLiteral("; ")).left(2000).toStdString();
            EXPECT_EQ(outcome.BadRows.size(), refused)
                << c.Type << " " << WayName(way) << ": "
                << outcome.BadRows.mid(0, 4).join(QStringLiteral("\n")).left(2000).toStdString();
            // A refusal has to name its column. The quotes are doubled because the reason is
            // itself a quoted field of the file.
            for (const QString& line : outcome.BadRows) // CSV: the quotes doubled
                EXPECT_TRUE(line.contains(QStringLiteral("Column \"\"v\"\": ")))
                    << c.Type << " " << WayName(way) << ": " << line.left(300).toStdString();
            // The first way sets the standard, and the others must give the same records with the
            // same reasons, not just the same number of them.
            if (!first)
                first = outcome;
            else
                EXPECT_EQ(outcome.BadRows, first->BadRows) << c.Type << " " << WayName(way);
        }
    }
}

// A value of a column of a type, and whether a bulk copy sends it.
struct TBulkCase {
    const char* Type;
    const char* Value;
    // False does not mean that the value is bad, only that bulk copy leaves it to parameter
    // arrays.
    bool Sent;
};

// Asks the rule of a column type about one text at a time, with no connection and no table.
void ExpectSentByBulk(const std::vector<TBulkCase>& cases) {
    for (const TBulkCase& c : cases) {
        TBulkCopyExecutor::TColumnRule rule;
        // A type without a rule ends this helper at once, as the rule would be unusable for the
        // check below. ASSERT leaves just the function it stands in, not the calling test.
        ASSERT_TRUE(
            TBulkCopyExecutor::TColumnRule::Of(QString::fromLatin1(c.Type), 0, 0, 0, 7, rule));
        TSqlCreator::TFieldValue value;
        // The text is set directly, without the value path, so the rule is also tried on spellings
        // that path might never produce.
        value.Null = false;
        value.Text = QString::fromLatin1(c.Value);
        EXPECT_EQ(rule.Accepts(value), c.Sent) << c.Type << " " << c.Value;
    }
}

// Which integer texts a bulk copy may hand to the driver: within the column's range, whatever
// the leading zeros; anything else goes by parameter arrays, where the server decides.
TEST(BulkCopyRules, IntegersAreSentOnlyWithinTheirRange) {
    // The cases sit on both sides of each limit. 18446744073709551617 is 2^64 + 1 and would wrap
    // round to 1 in unsigned 64-bit arithmetic, so the range must be checked before the digits
    // overflow. Counting digits alone would not do either, since 255 with 21 leading zeros is
    // still a tinyint.
    ExpectSentByBulk({
        {"tinyint", "0", true},
        {"tinyint", "255", true},
        {"tinyint", "256", false},
        {"tinyint", "-1", false},
        {"tinyint", "-0", true},
        {"tinyint", "000000000000000000000255", true},
        {"smallint", "-32768", true},
        {"smallint", "-32769", false},
        {"int", "2147483647", true},
        {"int", "2147483648", false},
        {"int", "-2147483648", true},
        {"bigint", "9223372036854775807", true},
        {"bigint", "9223372036854775808", false},
        {"bigint", "-9223372036854775808", true},
        {"bigint", "-9223372036854775809", false},
        {"bigint", "18446744073709551617", false},
        {"bigint", "99999999999999999999", false},
        {"int", "", false},
        {"int", "-", false},
        {"int", "+1", false},
        {"int", "1.0", false},
        {"int", "12a", false},
    });
}

// Which date texts a bulk copy sends in binary form: dates and times that exist, in the ISO
// shapes the value path writes, within what the column keeps exactly; anything else goes by
// parameter arrays, where the server decides.
TEST(BulkCopyRules, DatesAreSentOnlyWhenTheyExist) {
    // A value is sent only if the column keeps it unchanged. For datetime, .12 falls on a tick and
    // .125 does not; a date column takes a time of midnight but not 00:00:01; smalldatetime has no
    // seconds, so 10:20:30 is left out. The rule may be stricter than the column: 1752-12-31 is a
    // valid datetime2 and still goes by parameter arrays.
    ExpectSentByBulk({
        {"datetime2", "2024-02-29 23:59:59.9999999", true},
        {"datetime2", "2024-02-29T10:20", true},
        {"datetime2", "20240229", true},
        {"datetime2", "2023-02-29", false},
        {"datetime2", "20230229", false},
        {"datetime2", "2021-04-31", false},
        {"datetime2", "2021-00-10", false},
        {"datetime2", "2021-03-05 24:00:00", false},
        {"datetime2", "2021-03-05 10:60:00", false},
        {"datetime2", "2021-03-05 10:20:60", false},
        {"datetime2", "2021-03-05 10:20:30.", false},
        {"datetime2", "2021-03-05 10:20:30.12345678", false},
        {"datetime2", "2021-03-05 10:2x:30", false},
        {"datetime2", "1752-12-31", false},
        {"date", "2021-03-05 00:00:00.000", true},
        {"date", "2021-03-05 00:00:01", false},
        {"datetime", "2021-03-05 10:20:30.12", true},
        {"datetime", "2021-03-05 10:20:30.125", false},
        {"smalldatetime", "2079-01-01", false},
        {"smalldatetime", "2021-03-05 10:20:30", false},
    });
}

} // namespace
