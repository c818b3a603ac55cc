#include "platform/Exception.h"
#include "support/TestSupport.h"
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
    const Case cases[] = {
        {"1,5", nfNethedland, nfNethedland},
        {"0,125", nfNethedland, nfNethedland},
        {"12-", nfNethedland, nfNethedland},
        {"1,234", nfNormal, nfNethedland},
        {"1,234,567", nfNormal, nfNormal},
        {"1,234.5", nfNormal, nfNormal},
        {" TRUE ", nfBoolean, nfBoolean},
        {"是", nfBoolean, nfBoolean},
        {"FF", nfHex, nfHex},
        {"ff", nfNormal, nfNormal},
        {"1E5", nfNormal, nfNormal},
        {"1.5E-3", nfNormal, nfNormal},
        {"1A", nfHex, nfHex},
        {"US$12", nfDollar, nfDollar},
        {"$3", nfDollar, nfDollar},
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

TEST(NumberFormatParser, ConversionForTheDatabaseAndForFiles) {
    const TNumberFormatParser dot(QLatin1Char('.'));
    const TNumberFormatParser comma(QLatin1Char(','));
    struct Case {
        const TNumberFormatParser& parser;
        const char* text;
        const char* target;
        const char* expected;
    };
    const Case cases[] = {
        {dot, "1.234,56", "DB", "1234.56"},
        {dot, "7,654,321", "DB", "7654321"},
        {dot, "12-", "DB", "-12"},
        {dot, "12,5-", "File", "-12.5"},
        {comma, "1234.5", "DB", "1234,5"},
        {comma, "1,5", "DB", "1,5"},
        {comma, "1,5", "File", "1.5"},
        {comma, "1234.5", "File", "1234.5"},
        {dot, "是", "DB", "1"},
        {dot, "否", "DB", "0"},
        {dot, " TRUE ", "DB", "1"},
        {dot, "no", "DB", "0"},
        {dot, "1", "DB", "1"},
        {dot, "0", "DB", "0"}, // numbers in a boolean column
        {dot, "FF", "DB", "255"},
        {dot, "FFFFFFFFFFFFFFFF", "DB", "18446744073709551615"},
        {dot, "US$12", "DB", "12"},
        {dot, "NumberLong(42)", "DB", "42"},
        {dot, "NumberInt(7)", "DB", "7"},
        {dot, "'3.5'", "DB", "3.5"},
        {dot, "\"3.5\"", "File", "3.5"},
        {dot, "1,234.5", "DB", "1234.5"},
        {dot, "1E5", "DB", "1E5"},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        TNumberFormat format = c.parser.Classify(text);
        if (QString::fromUtf8(c.text) == QStringLiteral("1") ||
            QString::fromUtf8(c.text) == QStringLiteral("0"))
            format = TNumberFormat::nfBoolean;
        EXPECT_EQ(c.parser.Convert(text, format, QString::fromLatin1(c.target)),
                  QString::fromUtf8(c.expected))
            << c.text << " " << c.target;
    }
    // a trailing minus keeps the number before it as its own spelling reads it, under both
    // separators; the comma target "DB" gives the comma form, every other target SQL Server's
    const Case trailing[] = {
        {dot, "1234.56-", "DB", "-1234.56"},
        {dot, "12.5-", "DB", "-12.5"},
        {dot, "0.5-", "DB", "-0.5"},
        {dot, "1.234,56-", "DB", "-1234.56"},
        {dot, "12,5-", "DB", "-12.5"},
        {dot, "1,234.56-", "DB", "-1234.56"},
        {dot, "$1,234.50-", "DB", "-1234.50"},
        {dot, "NumberInt(42)-", "DB", "-42"},
        {dot, "12-", "Server", "-12"},
        {comma, "1234.56-", "Server", "-1234.56"},
        {comma, "1.234,56", "DB", "1234,56"},
        {comma, "12,5-", "DB", "-12,5"},
        {comma, "12-", "DB", "-12"},
        {comma, "1.234.567,89", "DB", "1234567,89"},
        {comma, "1.234.567,89", "Server", "1234567.89"},
        {comma, "1.234-", "Server", "-1.234"}, // a plain number: the full stop is its point
        {dot, "$1,234", "DB", "1234"},
        {dot, "$1,234.50", "DB", "1234.50"},
        {dot, "NumberInt(42) ", "DB", "42"},
    };
    for (const Case& c : trailing)
        EXPECT_EQ(c.parser.Convert(QString::fromUtf8(c.text),
                                   c.parser.Classify(QString::fromUtf8(c.text)),
                                   QString::fromLatin1(c.target)),
                  QString::fromUtf8(c.expected))
            << c.text << " " << c.target << " with " << c.parser.DecimalSeparator().toLatin1();
    // a column whose first value had a trailing minus keeps decimal points in later values
    EXPECT_EQ(
        dot.Convert(QStringLiteral("1234.56"), TNumberFormat::nfNethedland, KServerNumberTarget),
        QStringLiteral("1234.56"));
    // a column classed by its first value converts later values by the same rule
    EXPECT_EQ(
        dot.Convert(QStringLiteral("1,234.5"), TNumberFormat::nfNethedland, QStringLiteral("DB")),
        QStringLiteral("1234.5"));
}

TEST(NumberFormatParser, OverflowAndGarbageAreReportedWithTheValue) {
    const TNumberFormatParser dot(QLatin1Char('.'));
    struct Case {
        const char* text;
        TNumberFormat format;
        const char* message;
    };
    const Case cases[] = {
        {"1FFFFFFFFFFFFFFFF", TNumberFormat::nfHex,
         "'1FFFFFFFFFFFFFFFF' is not a valid 64-bit hexadecimal number"},
        {"abc", TNumberFormat::nfNormal, "'abc' is not a valid number"},
        {"12 apples", TNumberFormat::nfNormal, "'12 apples' is not a valid number"},
        {"maybe", TNumberFormat::nfBoolean, "'maybe' is not a boolean value"},
        {"$x", TNumberFormat::nfDollar, "'$x' is not a valid number"},
    };
    for (const Case& c : cases) {
        try {
            dot.Convert(QString::fromUtf8(c.text), c.format, QStringLiteral("DB"));
            ADD_FAILURE() << c.text;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(c.message));
        }
    }
    EXPECT_EQ(dot.Convert(QString(), TNumberFormat::nfNormal, QStringLiteral("DB")), QString());
    // a huge value is abbreviated in the message
    try {
        dot.Convert(QString(1048576, QLatin1Char('z')), TNumberFormat::nfNormal,
                    QStringLiteral("DB"));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_LT(e.Message().size(), 300);
    }
}

} // namespace
