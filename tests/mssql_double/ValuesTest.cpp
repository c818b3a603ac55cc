// The double's value rules, without a server: SQL Server's reading of date strings by
// DATEFORMAT, exact decimals, code page 1252 and the collation's comparisons.
#include "Values.h"

#include <gtest/gtest.h>

using namespace mssql_double;

namespace {

// Runs one text through ParseSqlType and ToStorage and gives the outcome as a string, so that a
// table row can hold a stored form or "error N" in the same field. An Integer result is printed in
// decimal; for any other kind the Text of the result is returned as it stands.
std::string Stored(const char* type, const std::string& text, const char* dateFormat = "mdy",
                   int* errorNumber = nullptr) {
    TSqlType t;
    // An EXPECT and not an ASSERT, because ASSERT returns without a value and so compiles only in
    // a function that returns void. The conversion therefore still runs after a type that was not
    // understood.
    EXPECT_TRUE(ParseSqlType(type, t)) << type;
    TValue in, out;
    in.Kind = TValue::TKind::Text;
    in.Text = text;
    TSessionOptions session;
    session.DateFormat = dateFormat;
    TError error;
    // The target makes the conversion an assignment, so text that is too long gives 2628 and is
    // not cut as CONVERT would cut it. Both views point at string literals, which outlive the
    // call.
    const TStoreTarget target{"quarvel.dbo.t", "c"};
    if (!ToStorage(t, in, TSource::NVarChar, session, &target, out, error)) {
        if (errorNumber)
            *errorNumber = error.Number;
        return "error " + std::to_string(error.Number);
    }
    return out.Kind == TValue::TKind::Integer ? std::to_string(out.Integer) : out.Text;
}

} // namespace

// The same text is paired with different types and formats to show each rule by itself.
// "2021-03-05" under dmy is read as year, day, month by datetime and gives 3 May, while datetime2
// and date keep 5 March. For "2021-03-15" that reading asks for month 15, hence 242. A T before
// the time, or eight digits without separators, fixes the order for datetime too.
TEST(MssqlDoubleValues, DateStringsAreReadByDateFormat) {
    // Fractions are rounded to what the type can hold, and the carry may run as far as the year. A
    // datetime moves in steps of 1/300 second, so .998 becomes .997 and .999 becomes the next
    // second. A smalldatetime rounds to the minute: 29.998 seconds go down, 29.999 go up. In
    // datetime2(1), 2021-12-31 23:59:59.96 turns into the first moment of 2022.
    struct Case {
        const char* type;
        const char* text;
        const char* format;
        // The whole stored text, filled up to the fraction digits of the type: "30.5" is kept as
        // "30.500" in datetime2(3). Seven fraction digits are accepted even by datetime2(0), but
        // eight give 241 although all of them are zero.
        const char* stored;
    };
    // Sources: "SET DATEFORMAT" and "datetime" in the T-SQL reference (ISO 8601 and yyyymmdd are
    // independent of DATEFORMAT; yyyy-mm-dd is not, for datetime and smalldatetime).
    const Case cases[] = {
        {"datetime", "2021-03-05", "mdy", "2021-03-05T00:00:00.000"},
        {"datetime", "2021-03-05", "dmy", "2021-05-03T00:00:00.000"},
        {"datetime2", "2021-03-05", "dmy", "2021-03-05T00:00:00.0000000"},
        {"date", "2021-03-05", "dmy", "2021-03-05"},
        {"datetime", "2021-03-05T10:20:30", "dmy", "2021-03-05T10:20:30.000"},
        {"datetime", "20210305", "dmy", "2021-03-05T00:00:00.000"},
        {"datetime", "05/03/2021", "mdy", "2021-05-03T00:00:00.000"},
        {"datetime", "05/03/2021", "dmy", "2021-03-05T00:00:00.000"},
        {"datetime", "05.03.2021 10:20", "dmy", "2021-03-05T10:20:00.000"},
        {"datetime", "Mar 15 2021 10:20AM", "dmy", "2021-03-15T10:20:00.000"},
        {"datetime", "15 March 2021", "mdy", "2021-03-15T00:00:00.000"},
        {"datetime", "March 15, 2021 12:00 AM", "mdy", "2021-03-15T00:00:00.000"},
        {"datetime", "2021-03-15 12:30 PM", "mdy", "2021-03-15T12:30:00.000"},
        {"datetime", "2021-03-15 10:20:30.998", "mdy", "2021-03-15T10:20:30.997"},
        {"datetime", "2021-03-15 10:20:30.999", "mdy", "2021-03-15T10:20:31.000"},
        {"datetime", "2021-03-15 23:59:59.999", "mdy", "2021-03-16T00:00:00.000"},
        {"datetime", "2021-03-15 10:20:30.002", "mdy", "2021-03-15T10:20:30.003"},
        {"smalldatetime", "2021-03-15 10:20:29.998", "mdy", "2021-03-15T10:20:00"},
        {"smalldatetime", "2021-03-15 10:20:29.999", "mdy", "2021-03-15T10:21:00"},
        {"datetime2(3)", "2021-03-15 10:20:30.12345", "mdy", "2021-03-15T10:20:30.123"},
        {"datetimeoffset", "2021-03-15T10:20:30+01:00", "mdy", "2021-03-15T10:20:30.0000000+01:00"},
        {"time", "10:20:30.1234567", "mdy", "10:20:30.1234567"},
        {"datetime", "", "mdy", "1900-01-01T00:00:00.000"},
        // the ISO forms imports send most, at the edges of their reading
        {"datetime2(0)", "2021-03-05 10:20:30", "dmy", "2021-03-05T10:20:30"},
        {"datetime2(3)", "2021-03-05T10:20:30.5", "mdy", "2021-03-05T10:20:30.500"},
        {"datetime2(2)", "2021-03-05T10:20:30.125", "mdy", "2021-03-05T10:20:30.13"},
        {"datetime2(0)", "2021-03-05T10:20:30.0000000", "mdy", "2021-03-05T10:20:30"},
        {"datetime2(2)", "2021-03-05T10:20:30.1200000", "mdy", "2021-03-05T10:20:30.12"},
        {"datetime2(0)", "2021-03-05T10:20:30.00000000", "mdy", "error 241"},
        {"datetime2(1)", "2021-12-31 23:59:59.96", "mdy", "2022-01-01T00:00:00.0"},
        {"datetime2(0)", "2024-02-29", "mdy", "2024-02-29T00:00:00"},
        {"date", "2021-12-31", "dmy", "2021-12-31"},
        {"datetime2", "2023-02-29 10:00:00", "mdy", "error 241"},
        {"datetime2(0)", "2021-03-05 24:00:00", "mdy", "error 241"},
        {"datetime2(0)", "2021-03-05 10:60:00", "mdy", "error 241"},
        {"datetime2(0)", "0000-03-05 10:00:00", "mdy", "error 241"},
        {"datetime2(3)", "2021-03-05 10:20:30.", "mdy", "error 241"},
        // errors: impossible but well-formed is 242 for datetime, 241 for the new types
        {"datetime", "2021-02-30", "mdy", "error 242"},
        {"datetime", "2021-03-15", "dmy", "error 242"},
        {"smalldatetime", "1899-12-31", "mdy", "error 296"},
        {"datetime", "1700-01-01", "mdy", "error 242"},
        {"date", "2021-02-30", "mdy", "error 241"},
        {"datetime", "2021-03-15 10:20:30.1234", "mdy", "error 241"},
        {"datetime", "not a date", "mdy", "error 241"},
        {"datetime", "2021-03-15T10:20:30+01:00", "mdy", "error 241"},
    };
    // The rows do not depend on each other, so the loop goes on after a mismatch and the message
    // tells which row it was.
    for (const Case& c : cases)
        EXPECT_EQ(Stored(c.type, c.text, c.format), c.stored)
            << c.type << " '" << c.text << "' under " << c.format;
}

// Decimals round half away from zero at the scale, so 12.345 and -12.345 become 12.35 and -12.35.
// The precision is checked after rounding: 999.995 becomes 1000.00, which needs six digits where
// decimal(5,2) has five, so it fails with 8115, while 999.99 still fits.
TEST(MssqlDoubleValues, NumbersAreExactAndRangesAreSqlServers) {
    // Malformed text and a number out of range are told apart by the error. For decimal they are
    // 8114 and 8115. For int they are 245 and 248, while smallint and tinyint report a range error
    // as 244 and bigint as 8115.
    struct Case {
        const char* type;
        const char* text;
        const char* stored;
    };
    // Several rows sit one step from a limit. The money type counts ten-thousandths in 64 bits, so
    // 922337203685477.5808 is a single unit above its maximum. The decimal(38,10) row has 38
    // significant digits, far more than a double can keep, so a detour through floating point
    // would show.
    const Case cases[] = {
        {"decimal(5,2)", "12.345", "12.35"},
        {"decimal(5,2)", "-12.345", "-12.35"},
        {"decimal(5,2)", " 12.5 ", "12.50"},
        {"decimal(5,2)", "1234.5", "error 8115"},
        {"decimal(5,2)", "1e3", "error 8114"},
        {"decimal(38,10)", "1234567890123456789012345678.0123456789",
         "1234567890123456789012345678.0123456789"},
        {"money", "$1,234.50", "1234.5000"},
        {"money", "922337203685477.5808", "error 8115"},
        {"smallmoney", "214748.3647", "214748.3647"},
        {"int", "12", "12"},
        {"int", " -12 ", "-12"},
        {"int", "12.5", "error 245"},
        {"int", "3000000000", "error 248"},
        {"smallint", "40000", "error 244"},
        {"bigint", "9223372036854775807", "9223372036854775807"},
        {"bit", "true", "1"},
        {"bit", "2", "1"},
        // the plain forms most imports send, each at an edge of its reading
        {"decimal(5,2)", "007.5", "7.50"},
        {"decimal(5,2)", "-0.00", "0.00"},
        {"decimal(5,2)", "+1.", "1.00"},
        {"decimal(5,2)", ".5", "0.50"},
        {"decimal(5,2)", "999.99", "999.99"},
        {"decimal(5,2)", "999.995", "error 8115"},
        {"decimal(5,0)", "12345", "12345"},
        {"decimal(5,2)", "-", "error 8114"},
        {"decimal(5,2)", ".", "error 8114"},
        {"decimal(5,2)", "1.2.3", "error 8114"},
        {"int", "2147483647", "2147483647"},
        {"int", "-2147483648", "-2147483648"},
        {"int", "-2147483649", "error 248"},
        {"int", "+007", "7"},
        {"int", "-", "error 245"},
        {"tinyint", "-1", "error 244"},
        {"bigint", "-9223372036854775808", "-9223372036854775808"},
        {"bigint", "9223372036854775808", "error 8115"},
        {"bit", "-3", "1"},
        {"bit", "0", "0"},
        {"uniqueidentifier", "{6f9619ff-8b86-d011-b42d-00c04fc964ff}",
         "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
        {"uniqueidentifier", "nope", "error 8169"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Stored(c.type, c.text), c.stored) << c.type << " '" << c.text << "'";
    // Equal numbers may differ in their trailing zeros, and a plain text comparison would also put
    // "9.00" after "10.00". The lengths are passed separately from the pointers.
    EXPECT_EQ(CompareDecimalText("12.50", 5, "12.5", 4), 0);
    EXPECT_LT(CompareDecimalText("9.00", 4, "10.00", 5), 0);
    // Below zero the greater magnitude is the smaller number, so an order by magnitude alone would
    // fail here.
    EXPECT_LT(CompareDecimalText("-10", 3, "-9.5", 4), 0);
}

// Lengths of n types count UTF-16 units. The emoji is one character but a surrogate pair, so it
// fills nvarchar(2) and is refused by nvarchar(1) instead of being split in half.
TEST(MssqlDoubleValues, CharactersFollowTheColumnType) {
    struct Case {
        const char* type;
        const char* text;
        const char* stored; // null: the text as it is
    };
    // Must outlive the table below, which keeps only the pointer from c_str(). With 5000
    // characters it is longer than the 4000 that nvarchar(n) can declare, so it needs max.
    const std::string longText(5000, 'x');
    // Six characters fit nvarchar(3) when the surplus is blanks, but "abcd" would lose a letter in
    // varchar(3) and is refused. Fixed-length types go the other way and are padded with blanks to
    // their full length.
    const Case cases[] = {
        {"varchar(10)", "Café Ω", "Café ?"}, // outside code page 1252
        {"nvarchar(10)", "Café Ω", "Café Ω"},
        {"varchar(10)", "€", "€"}, // 0x80 in code page 1252
        {"nvarchar(2)", "😀", "😀"}, // two UTF-16 units
        {"nvarchar(1)", "😀", "error 2628"},
        {"nvarchar(3)", "abc   ", "abc"}, // trailing blanks are cut silently
        {"char(5)", "ab", "ab   "},
        {"nchar(3)", "x", "x  "},
        {"varchar(3)", "abcd", "error 2628"},
        {"varchar(3)", "abc", "abc"},
        {"nvarchar(max)", longText.c_str(), nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Stored(c.type, c.text), c.stored ? c.stored : c.text)
            << c.type << " '" << c.text << "'";
    // The second length includes the two trailing blanks, which must not count as a difference.
    EXPECT_EQ(CompareCiAs("Alice", 5, "alice  ", 7), 0);
    EXPECT_EQ(CompareCiAs("ÉTÉ", 6, "été", 6), 0);
    EXPECT_NE(CompareCiAs("e", 1, "é", 2), 0); // accent sensitive
}
