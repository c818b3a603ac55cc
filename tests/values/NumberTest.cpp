/*
 * Follows a value on its way into a SQL Server column. TNumberFormatParser classifies a number's
 * spelling and reads it under a given decimal separator, then TColumnType checks the result
 * against the column's range and digits and returns the text to store; dates and plain text go to
 * TColumnType directly. Refusals come as exceptions, so the table-driven tests accept either the
 * expected text or an exception where the table marks the value as refused. Nothing is shared
 * between the tests, and each builds its own parsers and types.
 */
#include "platform/Exception.h"
#include "support/TestSupport.h"
#include "values/ColumnType.h"
#include "values/NumberFormatParser.h"

using namespace quarvel;

namespace {

TEST(NumberFormatParser, ClassesOfSpellings) {
    const TNumberFormatParser dot(QLatin1Char('.'));
    const TNumberFormatParser comma(QLatin1Char(','));
    struct Case {
        const char* text;
        TNumberFormat withDot;
        TNumberFormat withComma;
    };
    using enum TNumberFormat;
    // The class describes the spelling and does not promise a valid number: "ff" is nfNormal, yet
    // Read refuses it. Hexadecimal needs capitals, and an exponent goes before it, so 1E5 is
    // 100000 and not the hexadecimal 1E5, which would be 485. A minus at the end gives
    // nfNethedland under both separators, a comma only under the decimal comma.
    const Case cases[] = {
        {"1,5", nfNormal, nfNethedland},
        {"12-", nfNethedland, nfNethedland},
        {" TRUE ", nfBoolean, nfBoolean},
        {"是", nfBoolean, nfBoolean},
        {"FF", nfHex, nfHex},
        {"ff", nfNormal, nfNormal},
        {"1E5", nfNormal, nfNormal},
        {"1A", nfHex, nfHex},
        {"US$12", nfDollar, nfDollar},
        {"NumberInt(7)", nfNumberInt, nfNumberInt},
        {"NumberLong(42)", nfNumberLong, nfNumberLong},
        {"42", nfNormal, nfNormal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dot.Classify(QString::fromUtf8(c.text)), c.withDot) << c.text;
        EXPECT_EQ(comma.Classify(QString::fromUtf8(c.text)), c.withComma) << c.text;
    }
    EXPECT_EQ(NumberFormatName(nfNethedland), QStringLiteral("nfNethedland"));
}

// Every value is read by its own spelling, as the number format in force writes numbers: a
// comma is a group separator only between groups of three digits under a decimal point, and
// the decimal separator under a decimal comma. Anything else is no number.
TEST(NumberFormatParser, EachValueReadByItsOwnSpelling) {
    const TNumberFormatParser dot(QLatin1Char('.'));
    const TNumberFormatParser comma(QLatin1Char(','));
    // The same text can have two values: "1,234" is 1234 under a decimal point and 1.234 under a
    // decimal comma. Grouping has to be exact to count, so "12,34" and "1,2345" are refused under
    // the point. A leading zero rules out grouping too, since "0,125" would otherwise turn into
    // 125 without notice.
    struct Case {
        const char* text;
        const char* withDot;   // the value under a decimal point; "" when refused
        const char* withComma; // under a decimal comma
    };
    // A minus may stand in front, behind or as brackets around the number, but only once: "-5-",
    // "(-5)" and "--5" are refused. The results are normalised, so "007" gives 7, ".5" gives 0.5
    // and "-0" gives 0, while zeros after the decimal point stay, as in "-12.50". Sixteen F are
    // the largest hexadecimal value, 2^64 - 1.
    const Case cases[] = {
        {"42", "42", "42"},
        {"-12.50", "-12.50", "-12.50"}, // a lone full stop is the point under a comma too
        {"3,5", "", "3.5"},
        {"12,34", "", "12.34"},
        {"1,2,3", "", ""},
        {"1,234", "1234", "1.234"},
        {"1,234,567.89", "1234567.89", ""},
        {"1.234,56", "", "1234.56"},
        {"1.234.567,89", "", "1234567.89"},
        {"0,125", "", "0.125"},
        {"12-", "-12", "-12"},
        {"1,234-", "-1234", "-1.234"},
        {"12 -", "-12", "-12"},
        {"(12.50)", "-12.50", "-12.50"},
        {"(1,234)", "-1234", "-1.234"},
        {"$1,207.91", "1207.91", ""},
        {"US$12", "12", "12"},
        {"-$5", "-5", "-5"},
        {"$-5", "-5", "-5"},
        {"+7", "7", "7"},
        {".5", "0.5", "0.5"},
        {"5.", "5", "5"},
        {"007", "7", "7"},
        {"-0", "0", "0"},
        {"1E5", "100000", "100000"},
        {"1.5e-3", "0.0015", "0.0015"},
        {"FF", "255", "255"},
        {"FFFFFFFFFFFFFFFF", "18446744073709551615", "18446744073709551615"},
        {"NumberInt(5)", "5", "5"},
        {"NumberLong(\"42\")", "42", "42"},
        {"NumberDecimal(1.5)", "1.5", "1.5"},
        {"'3.5'", "3.5", "3.5"},
        {"\"3.5\"", "3.5", "3.5"},
        {" TRUE ", "1", "1"},
        {"否", "0", "0"},
        {"--5", "", ""},
        {"-5-", "", ""},
        {"(-5)", "", ""},
        {"1.2.3", "", ""},
        {"12 345", "", ""},
        {"abc", "", ""},
        {"ff", "", ""},
        {"NaN", "", ""},
        {"Infinity", "", ""},
        {"1e", "", ""},
        {".", "", ""},
        {"", "", ""},
        {"١٢", "", ""}, // digits of another script
        {"1,2345", "", "1.2345"},
        {"01,234", "", "1.234"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // Each text runs through both parsers with the expectation for its separator. The pairs
        // hold pointers, so the parsers themselves are not copied.
        for (const auto& [parser, expected] :
             {std::pair{&dot, c.withDot}, std::pair{&comma, c.withComma}}) {
            const QString want = QString::fromUtf8(expected);
            // Both ways out are checked: a returned value must equal the expected text, and an
            // exception is right only where the table expects a refusal and must say so in its
            // usual wording.
            try {
                const QString got = parser->Read(text).Text();
                EXPECT_EQ(got, want)
                    << c.text << " under '" << parser->DecimalSeparator().toLatin1() << "'";
            } catch (const Exception& e) {
                EXPECT_TRUE(want.isEmpty())
                    << c.text << " under '" << parser->DecimalSeparator().toLatin1()
                    << "': " << e.Message().toStdString();
                EXPECT_TRUE(e.Message().contains(QStringLiteral("is not a valid")))
                    << e.Message().toStdString();
            }
        }
    }
    // Convert drops the group separators and then writes the number for its target. "DB" keeps the
    // parser's own comma, while the server target takes a full stop whatever the parser uses.
    EXPECT_EQ(comma.Convert(QStringLiteral("1.234,5"), QStringLiteral("DB")),
              QStringLiteral("1234,5"));
    EXPECT_EQ(comma.Convert(QStringLiteral("1.234,5"), KServerNumberTarget),
              QStringLiteral("1234.5"));
}

TEST(NumberFormatParser, BooleansAreTrueFalseOneOrZero) {
    const TNumberFormatParser dot(QLatin1Char('.'));
    // Words are compared without regard to case or outer blanks, and numbers by their value and
    // not their spelling. That is why 1.0 and NumberInt(1) are true and -0 is false, while 2 and
    // -1 are refused instead of counting as true.
    for (const char* yes : {"true", " TRUE ", "y", "Yes", "是", "1", "1.0", "NumberInt(1)"})
        EXPECT_EQ(dot.ConvertBoolean(QString::fromUtf8(yes)), QStringLiteral("1")) << yes;
    for (const char* no : {"false", "N", "no", "否", "0", "0.00", "-0"})
        EXPECT_EQ(dot.ConvertBoolean(QString::fromUtf8(no)), QStringLiteral("0")) << no;
    for (const char* bad : {"NaN", "1.5", "2", "-1", "maybe", ""}) {
        try {
            dot.ConvertBoolean(QString::fromUtf8(bad));
            // Reached only if nothing was thrown. ADD_FAILURE does not end the test, so the
            // remaining values still run.
            ADD_FAILURE() << bad;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("'%1' is not a boolean value").arg(bad));
        }
    }
}

TEST(NumberFormatParser, HugeValuesAreNamedShortly) {
    const TNumberFormatParser dot(QLatin1Char('.'));
    try {
        // The error quotes the offending text, and a cell can be huge: here it has 1048576
        // characters. The message must stay under 300, so the quotation has to be cut.
        dot.Read(QString(1048576, QLatin1Char('z')));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_LT(e.Message().size(), 300);
    }
    try {
        // Needs more than 64 bits. It must be refused, as cutting off the upper bits would leave a
        // wrong number that looks valid.
        dot.Read(QStringLiteral("1FFFFFFFFFFFFFFFF"));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("'1FFFFFFFFFFFFFFFF' is not a valid 64-bit hexadecimal number"));
    }
}

// A number as each column type keeps it: whole numbers within their range, decimals and money
// with no more digits than they keep (zeros after the last one aside), floats finite.
TEST(ColumnType, NumbersKeepTheirValueOrAreRefused) {
    const TNumberFormatParser dot(QLatin1Char('.'));
    struct Case {
        const char* type;
        const char* value;
        const char* stored; // "" when refused
    };
    // Digits that matter are never rounded away: 42.0 fits an int and 1.5 does not. decimal(10,2)
    // leaves 10 - 2 = 8 digits before the point, so 12345678.9 fits and 123456789 is refused.
    // Surplus zeros are cut to the scale, 12.500 to 12.50, but 12.5 is not padded. The money
    // limits are the 64-bit integer limits divided by 10000, and smallmoney does the same with 32
    // bits, so 214748.3648 is one step too far. 1e39 is finite as a float but beyond the range of
    // real.
    const Case cases[] = {
        {"int", "42", "42"},
        {"int", "42.0", "42"},
        {"int", "1E3", "1000"},
        {"int", "1.5", ""},
        {"int", "2147483647", "2147483647"},
        {"int", "2147483648", ""},
        {"int", "-2147483648", "-2147483648"},
        {"tinyint", "255", "255"},
        {"tinyint", "-1", ""},
        {"smallint", "-32769", ""},
        {"bigint", "9223372036854775807", "9223372036854775807"},
        {"bigint", "-9223372036854775808", "-9223372036854775808"},
        {"bigint", "9223372036854775808", ""},
        {"bigint", "1E19", ""},
        {"decimal(10,2)", "12.5", "12.5"},
        {"decimal(10,2)", "12.500", "12.50"},
        {"decimal(10,2)", "12.345", ""},
        {"decimal(10,2)", "12345678.9", "12345678.9"},
        {"decimal(10,2)", "123456789", ""},
        {"decimal(10,2)", "-0.01", "-0.01"},
        {"decimal(38,0)", "99999999999999999999999999999999999999",
         "99999999999999999999999999999999999999"},
        {"numeric(5,5)", "0.12345", "0.12345"},
        {"money", "922337203685477.5807", "922337203685477.5807"},
        {"money", "922337203685477.5808", ""},
        {"money", "-922337203685477.5808", "-922337203685477.5808"},
        {"money", "1.23456", ""},
        {"smallmoney", "214748.3648", ""},
        {"float", "19.99", "19.99"},
        {"float", "0.1", "0.1"},
        {"float", "1e300", "1e+300"},
        {"float", "1e400", ""},
        {"float", "-2.5E-3", "-0.0025"},
        {"real", "1e39", ""},
        {"real", "0.1", "0.1"},
    };
    for (const Case& c : cases) {
        const TColumnType type = TColumnType::Parse(QString::fromLatin1(c.type));
        const QString value = QString::fromLatin1(c.value);
        try {
            // Reading and fitting are separate steps, and either may refuse: Read for the
            // spelling, NumberText for the column. The original text goes along as the second
            // argument because the error must begin with it in quotes, as the catch block checks.
            EXPECT_EQ(type.NumberText(dot.Read(value), value), QString::fromLatin1(c.stored))
                << c.type << " " << c.value;
        } catch (const Exception& e) {
            EXPECT_STREQ(c.stored, "")
                << c.type << " " << c.value << ": " << e.Message().toStdString();
            EXPECT_TRUE(e.Message().startsWith(QLatin1Char('\'') + value + QLatin1Char('\'')))
                << e.Message().toStdString();
        }
    }
}

// A date alone gets midnight in a column with a time, but a time alone is refused for a date
// column, and a date alone for a time column. An offset or Z is dropped without moving the clock:
// 10:20:30+02:00 is stored as 10:20:30.
TEST(ColumnType, DatesWithinTheirTypeRoundedToItsDigits) {
    struct Case {
        const char* type;
        const char* iso;
        const char* stored; // "" when refused
    };
    // Fractions are rounded to the digits of the type, halves upwards: .125 becomes .13 in
    // time(2). The carry can run through the whole date, so 2021-12-31T23:59:59.9996 in
    // datetime2(3) becomes 2022-01-01T00:00:00. The range therefore has to be checked after
    // rounding: 9999-12-31 23:59:59.5 in datetime2(0) would land in the year 10000, and 23:59:59.7
    // in time(0) at 24:00:00, and both are refused.
    const Case cases[] = {
        {"date", "2021-03-05", "2021-03-05"},
        {"date", "20210305", "20210305"}, // read alike in every language: kept
        {"date", "2021-03-05T10:20:30", "2021-03-05"},
        {"date", "0001-01-01", "0001-01-01"},
        {"date", "10:20:30", ""},
        {"datetime", "2021-03-05", "2021-03-05T00:00:00"},
        {"datetime", "2021-03-15 10:20:30.1234567", "2021-03-15T10:20:30.123"},
        {"datetime", "2021-03-15T10:20:30.1235", "2021-03-15T10:20:30.124"},
        {"datetime", "1752-12-31", ""},
        {"datetime", "1753-01-01T00:00:00", "1753-01-01T00:00:00"},
        {"datetime", "9999-12-31 23:59:59.9999999", ""},
        {"datetime", "9999-12-31 23:59:59.997", "9999-12-31T23:59:59.997"},
        {"smalldatetime", "2079-06-06T23:59", "2079-06-06T23:59:00"},
        {"smalldatetime", "2079-06-07", ""},
        {"smalldatetime", "1899-12-31", ""},
        {"datetime2(7)", "9999-12-31 23:59:59.9999999", "9999-12-31T23:59:59.9999999"},
        {"datetime2(0)", "9999-12-31 23:59:59.5", ""},
        {"datetime2(3)", "2021-12-31T23:59:59.9996", "2022-01-01T00:00:00"},
        {"datetime2", "2021-03-15T10:20:30.123Z", "2021-03-15T10:20:30.123"},
        {"datetime2", "2021-03-15T10:20:30+02:00", "2021-03-15T10:20:30"},
        {"time", "10:20:30.1234567", "10:20:30.1234567"},
        {"time(0)", "23:59:59.7", ""},
        {"time(2)", "2021-03-05T10:20:30.125", "10:20:30.13"},
        {"time", "2021-03-05", ""},
        {"datetime2", "2021-02-30", ""},
        {"datetime2", "2021-13-01", ""},
        {"time", "25:00:00", ""},
        {"time", "10:20:60", ""},
    };
    for (const Case& c : cases) {
        const TColumnType type = TColumnType::Parse(QString::fromLatin1(c.type));
        const QString iso = QString::fromLatin1(c.iso);
        try {
            EXPECT_EQ(type.DateText(iso, iso), QString::fromLatin1(c.stored))
                << c.type << " " << c.iso;
        } catch (const Exception& e) {
            // Only the refusal itself is checked here; the wording of the message is left open.
            EXPECT_STREQ(c.stored, "")
                << c.type << " " << c.iso << ": " << e.Message().toStdString();
        }
    }
}

TEST(ColumnType, TextOutsideTheCodePageOrTooLongIsRefused) {
    const TColumnType ansi = TColumnType::Parse(QStringLiteral("varchar(10)"));
    const TColumnType uni = TColumnType::Parse(QStringLiteral("nvarchar(4)"));
    // CheckText returns nothing and throws on a refusal, so these calls pass simply by coming
    // back.
    ansi.CheckText(QStringLiteral("Müller €"));
    // Thirteen characters for a limit of ten: the length is taken after the three blanks at the
    // end are gone.
    ansi.CheckText(QStringLiteral("0123456789   "));  // blanks at the end are dropped
    uni.CheckText(QStringLiteral("日本語😀").left(4)); // 4 UTF-16 units
    // Lengths count UTF-16 units, so 日本語😀 is reported as 5 characters because the emoji takes two.
    // The character named in an error is a whole code point all the same, U+1F600 and not half of
    // its surrogate pair.
    for (const auto& [type, text, words] :
         {std::tuple{&ansi, QStringLiteral("Ωmega"), QStringLiteral("character Ω (U+03A9)")},
          std::tuple{&ansi, QStringLiteral("日本語"), QStringLiteral("character 日 (U+65E5)")},
          std::tuple{&ansi, QStringLiteral("a😀"), QStringLiteral("character 😀 (U+1F600)")},
          std::tuple{&ansi, QStringLiteral("01234567890"), QStringLiteral("11 characters")},
          std::tuple{&uni, QStringLiteral("日本語😀"), QStringLiteral("5 characters")}}) {
        try {
            type->CheckText(text);
            ADD_FAILURE() << text.toStdString();
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(words)) << e.Message().toStdString();
        }
    }
    EXPECT_EQ(TColumnType::Parse(QStringLiteral("datetime2(3)")).Text(),
              QStringLiteral("datetime2(3)"));
    // MAX is kept as -1, so code that compares a text's length with Length has to treat that value
    // separately.
    EXPECT_EQ(TColumnType::Parse(QStringLiteral("nvarchar(MAX)")).Length, -1);
}

} // namespace
