/*
 * Checks how date texts are recognised, parsed and rewritten for SQL Server, from a single value
 * up to the format of a whole column. Two tests compare a parser with a second one that has
 * UseQuickPath switched off, so the general rules serve as the reference for results and error
 * messages alike. The later tests pin exact outputs in tables of format, value and expected
 * result. Each test works on parsers of its own with an explicit locale, so nothing carries over
 * and the order of the tests does not matter. The last one puts a small fake table between the
 * parser and the format matchers.
 */
#include "platform/Exception.h"
#include "support/TestSupport.h"
#include "values/DateFormatMatcher.h"
#include "values/DateFormatParser.h"

#include <QHash>

using namespace quarvel;

namespace {

// The locales are fixed here and passed to each parser, so month names and AM/PM texts do not
// follow the settings of the machine that runs the tests.
const QLocale English(QLocale::English, QLocale::UnitedStates);
const QLocale German(QLocale::German, QLocale::Germany);

// A format has two spellings: the one the detector uses, with hh24 and fff, and the one shown for
// the server, with hh and nnn. ToDBFormat turns the first into the second, and the choice list
// carries the second.
TEST(MsSqlDateFormatParser, FormatNamesForTheServer) {
    TMsSqlDateFormatParser p(English);
    EXPECT_EQ(p.ToDBFormat(QStringLiteral("yyyy-mm-dd hh24:mi:ss.fff")),
              QStringLiteral("yyyy-mm-dd hh:mi:ss.nnn"));
    const QStringList& choices = p.FormatChoices();
    // The exact count and the first four entries are pinned, so adding or dropping a format, or
    // reordering the head of the list, means changing this test too.
    ASSERT_EQ(choices.size(), 89);
    EXPECT_EQ(
        choices.mid(0, 4),
        QStringList({QStringLiteral("Auto Detect"), QStringLiteral("dd/mon/yyyy:hh:mi:ss TZR"),
                     QStringLiteral("mon dd yyyy hh:miAM"), QStringLiteral("mm/dd/yyyy")}));
    EXPECT_EQ(QSet<QString>(choices.begin(), choices.end()).size(), 89); // names stay distinct
    // A rule added there needs a new count here and, to be covered, a row in the table of
    // EveryRewriteRule.
    EXPECT_EQ(p.RewriteFormats().size(), 42);
    EXPECT_EQ(p.DefaultDBFormat(), QStringLiteral("yyyy-mm-dd hh:mi:ss"));
}

// The quick path of the plain numeric shapes gives what the general rules give, value for
// value, errors included.
TEST(MsSqlDateFormatParser, TheQuickPathAgreesWithTheGeneralRules) {
    // Both parsers share the locale and differ only in UseQuickPath, so a difference in output can
    // come only from the route taken.
    TMsSqlDateFormatParser quick(English), general(English);
    general.UseQuickPath = false;
    // The formats cover fractions of 1, 3, 6, 7 and 9 digits, blank and T separators, slashes, an
    // offset and an AM/PM clock. The 13 formats and the 35 values below give 455 pairs, and in
    // many of them the value does not fit the format.
    const char* formats[] = {"yyyy-mm-dd hh24:mi:ss",
                             "yyyy-mm-dd hh24:mi:ss.f",
                             "yyyy-mm-dd hh24:mi:ss.fff",
                             "yyyy-mm-dd hh24:mi:ss.ffffff",
                             "yyyy-mm-dd hh24:mi:ss.fffffff",
                             "yyyy-mm-dd hh24:mi:ss.fffffffff",
                             "yyyy-mm-ddThh24:mi:ss",
                             "yyyy-mm-ddThh24:mi:ss.fff",
                             "yyyy-mm-dd",
                             "yyyy/mm/dd",
                             "yyyy/mm/dd hh24:mi:ss",
                             "yyyy-mm-ddThh24:mi:ssTZR",
                             "mm/dd/yyyy hh:mi:ss AM"};
    // Near misses matter most here: 2021-02-29 has the right shape but is no real day, 2024-02-29
    // is a true leap day, 2026-1-28 is one digit short, and the full-width digits are digits to
    // Unicode but not to ASCII. A shortcut that accepts one of these where the general rules do
    // not, or the other way round, shows up as a mismatch.
    const char* values[] = {"2026-11-28 14:03:11",
                            "2026-11-28 14:03:11.5",
                            "2026-11-28 14:03:11.123",
                            "2026-11-28 14:03:11.123456",
                            "2026-11-28 14:03:11.1234567",
                            "2026-11-28 14:03:11.123456789",
                            "2026-11-28T14:03:11",
                            "2026-11-28T14:03:11.123",
                            "2026-11-28",
                            "2026/11/28",
                            "2026/11/28 14:03:11",
                            "2021-02-29",
                            "2021-02-29 10:00:00",
                            "2024-02-29 23:59:59",
                            "2026-13-01 00:00:00",
                            "2026-11-28 24:00:00",
                            "2026-11-28 14:60:11",
                            "0001-01-01",
                            "9999-12-31 23:59:59.999",
                            "2026-1-28",
                            "2026-11-28 4:03:11",
                            " 2026-11-28",
                            "2026-11-28x",
                            "２０２６-11-28",
                            "2026-11-28 14:03",
                            "2026/11/28T14:03:11",
                            "2026-11-28T14:03:11+02:00",
                            "2026-11-28T14:03:113+02:00",
                            "2026-11-28T14:03:11 +02:00",
                            "2026-11-28T14:03:11-0530",
                            "11/28/2026 02:03:11 PM",
                            "11/28/2026 12:03:11 AM",
                            "11/28/2026 02:03:115 PM",
                            "11/28/2026 02:03:11  PM",
                            "11/28/2026 02:03:11 XM"};
    for (const char* format : formats)
        for (const char* value : values) {
            // A thrown Exception becomes text with its message, so a refused value is compared
            // just like a converted one: both routes must refuse it in the same words. The format
            // passes through ToDBFormat first, so ConvertDate gets the server spelling here, with
            // hh in place of hh24.
            auto convert = [&](TMsSqlDateFormatParser& p) {
                try {
                    return p.ConvertDate(QString::fromUtf8(value),
                                         p.ToDBFormat(QLatin1String(format)));
                } catch (const Exception& e) {
                    return QStringLiteral("error: ") + e.Message();
                }
            };
            EXPECT_EQ(convert(quick), convert(general)) << format << " " << value;
        }
}

// Every format's plan reads what the general rules read, value for value, errors included: for
// each row of the detector's table, values made of its parts, each part drawn from plain,
// edge and wrong spellings, in two languages.
TEST(MsSqlDateFormatParser, ThePlansAgreeWithTheGeneralRules) {
    // The keys are names of parts that the detector's rows are made of, the values are the
    // spellings to draw from. The first two spellings of a list are drawn far more often than the
    // rest, so plain ones belong there, and each list needs at least two entries because
    // pool.at(draw(2)) reads index 0 or 1. A part with no list here is taken as literal text
    // further down.
    const QHash<QString, QStringList> pools = {
        {QStringLiteral("YEAR_4_REG"),
         {"2021", "1999", "0001", "9999", "0000", "202", "20211", "1753", "1752", "2024"}},
        {QStringLiteral("YEAR_2_REG"), {"21", "99", "00", "5", "123", "45"}},
        {QStringLiteral("F2_REG"), {"12", "1", "123", "05"}},
        {QStringLiteral("CENTURY_REG"), {"19", "20", "21", "18"}},
        {QStringLiteral("MONTH_D_REG"), {"3", "03", "12", "13", "0", "00", "1", "10", "011", "2"}},
        {QStringLiteral("MONTH_D_2_REG"), {"03", "12", "13", "00", "3", "123", "02"}},
        {QStringLiteral("MONTH_W_REG"),
         {"Mar", "MAR", "mar", "March", "SEPTEMBER", "Sep", "Sept", "Mär", "Mai", "Okt", "Xyz", "",
          "Mar.", "Feb", "February", "Dez", "May"}},
        {QStringLiteral("DAY_REG"),
         {"15", "5", "05", "31", "32", "30", "0", "00", "29", "|5", "123", "28"}},
        {QStringLiteral("DAY_2_REG"), {"15", "05", "31", "32", "30", "00", "29", "5", "28"}},
        {QStringLiteral("HOUR_REG"), {"10", "1", "01", "23", "24", "25", "0", "00", "12", "123"}},
        {QStringLiteral("MINUTE_REG"), {"20", "5", "05", "59", "60", "07", "67", "00"}},
        {QStringLiteral("SECOND_REG"), {"30", "7", "07", "59", "60", "17", "61", "00"}},
        {QStringLiteral("F1_REG"), {"5", "", "12"}},
        {QStringLiteral("F3_REG"), {"123", "12", "1234", "000"}},
        {QStringLiteral("F6_REG"), {"123456", "12345", "1234567"}},
        {QStringLiteral("F7_REG"), {"1234567", "123456", "12345678"}},
        {QStringLiteral("F9_REG"), {"123456789", "12345678", "1234567890"}},
        {QStringLiteral("TZ_REG"),
         {"", "+0800", "-03", "+08:00", "+8", "+800", "+24:00", "+25", "-0530", "+08:5", "+08:"}},
        {QStringLiteral("AMPM_REG"), {"AM", "PM", "am", "pm", "", "XX", "P.M.", "nachm."}},
        {QStringLiteral("WEEKDAY_REG"), {"Mon", "MON", "Tue", "Mo", "Mond", "M_1"}},
        {QStringLiteral("SP"), {" ", "  ", "\t"}},
        {QStringLiteral("DOT"), {".", ","}},
        {QStringLiteral("ANY"), {"-", ".", "/", "x", "\n", "1"}},
        {QStringLiteral("SERIAL_REG"), {"44000", "1"}},
        {QStringLiteral("FRACTION_REG"), {"5", "25"}},
    };
    // Four of the seven entries are empty, so about four values in seven stay bare. The others get
    // a blank or a quote on both sides, or an x in front.
    const QStringList around = {"", "", "", "", " ", "\"", "x"};
    // A fixed start value makes each run draw the same values, so a failure can be repeated. The
    // sequence runs on for German instead of starting again.
    unsigned seed = 20261214;
    // This is a linear congruential step in unsigned arithmetic, where overflow wraps and is well
    // defined. The low bits of such a sequence repeat after a few steps, the lowest one just
    // alternates, so eight of them are shifted out before the remainder is taken. The result lies
    // in 0 to count - 1, and count must not be 0.
    auto draw = [&](qsizetype count) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<qsizetype>((seed >> 8) % static_cast<unsigned>(count));
    };
    for (const QLocale& locale : {English, German}) {
        // Only general has UseQuickPath switched off; it supplies the expected text for all three
        // comparisons below.
        TMsSqlDateFormatParser plan(locale), general(locale);
        general.UseQuickPath = false;
        auto convert = [](TMsSqlDateFormatParser& p, const QString& value, const QString& format) {
            try {
                return p.ConvertDate(value, format);
            } catch (const Exception& e) {
                return QStringLiteral("error: ") + e.Message();
            }
        };
        // The same for a given column type: DateTextFor returns the text for that type, and a
        // refusal again turns into text that can be compared.
        auto typed = [](TMsSqlDateFormatParser& p, const TColumnType& type, const QString& value,
                        const QString& format) {
            try {
                return p.DateTextFor(type, value, format);
            } catch (const Exception& e) {
                return QStringLiteral("error: ") + e.Message();
            }
        };
        // The column is built inside the try, so an error raised while it resolves its format and
        // type counts the same as one raised by TextInto. In both cases the text is dropped and
        // only the message is returned.
        auto column = [](TMsSqlDateFormatParser& p, const TColumnType& type, const QString& value,
                         const QString& format) {
            try {
                // into a text that holds something else, which must not show through
                QString text(40, u'#');
                TDateColumn(p, type, format).TextInto(value, text);
                return text;
            } catch (const Exception& e) {
                return QStringLiteral("error: ") + e.Message();
            }
        };
        // Types with and without fractions, date-only and time-only ones keep different parts of
        // the same value, and nvarchar(40) is the one type here that is no date type.
        std::vector<TColumnType> types;
        for (const char* type : {"datetime", "datetime2(0)", "datetime2(3)", "datetime2(7)", "date",
                                 "time(7)", "time(0)", "smalldatetime", "nvarchar(40)"})
            types.push_back(TColumnType::Parse(QString::fromLatin1(type)));
        // Counts the values the general rules could convert, afresh for each language.
        int planned = 0;
        for (int row = 0; row < TDateFormatDetector::RowCount(); ++row) {
            const QString format = TDateFormatDetector::RowName(row);
            // Blanks separate the parts of a row, which is why a blank inside a value needs a part
            // name of its own, SP.
            const QStringList parts =
                TDateFormatDetector::RowParts(row).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // With nine types, each of the 300 values per row goes through 19 comparisons: one for
            // ConvertDate, nine for DateTextFor and nine for TDateColumn.
            for (int turn = 0; turn < 300; ++turn) {
                QString value;
                for (const QString& part : parts) {
                    // This mark adds no text to the value.
                    if (part == QStringLiteral("!"))
                        continue;
                    const QStringList pool = pools.value(part);
                    // An unknown part gives an empty list and goes on to the literal branch, which
                    // also keeps a count of 0 away from draw. One draw in three picks from the
                    // full list, the others from its first two entries: of the ten YEAR_4_REG
                    // spellings, 2021 or 1999 comes up with 2/3 + 1/3 * 2/10, about 73 percent.
                    if (!pool.isEmpty()) {
                        // mostly the first, plain spellings
                        value += draw(3) == 0 ? pool.at(draw(pool.size())) : pool.at(draw(2));
                        continue;
                    }
                    // What is not a pool name is fixed text of the format. Its parentheses are
                    // dropped, then one draw in twelve lowers its case and another one in twelve
                    // puts # in its place, so letters in the wrong case and wrong separators are
                    // tried as well.
                    QString literal = part;
                    literal.remove(QLatin1Char('('));
                    literal.remove(QLatin1Char(')'));
                    const qsizetype kind = draw(12);
                    value += kind == 0   ? literal.toLower()
                             : kind == 1 ? QStringLiteral("#")
                                         : literal;
                }
                // The index is drawn once and used on both sides, so a blank or a quote closes as
                // it opened; an x goes in front only.
                const qsizetype wrap = draw(around.size());
                value = around.at(wrap) + value +
                        (around.at(wrap) == QStringLiteral("x") ? QString() : around.at(wrap));
                // The outcome of the general rules, text or error, is the reference. This test
                // does not judge whether it is right; the tests with fixed expectations do that.
                const QString expected = convert(general, value, format);
                const QString got = convert(plan, value, format);
                EXPECT_EQ(got, expected) << format.toStdString() << " | " << value.toStdString();
                // and as a column of each date type keeps it, with no text in between
                for (const TColumnType& type : types) {
                    const QString want = typed(general, type, value, format);
                    EXPECT_EQ(typed(plan, type, value, format), want)
                        << format.toStdString() << " | " << value.toStdString() << " | "
                        << type.Text().toStdString();
                    // and as a column reads it, its format and type resolved once
                    EXPECT_EQ(column(plan, type, value, format), want)
                        << format.toStdString() << " | " << value.toStdString() << " | "
                        << type.Text().toStdString();
                }
                if (!expected.startsWith(QStringLiteral("error")))
                    ++planned;
            }
        }
        // Two routes that refuse everything would agree perfectly. This floor, checked once per
        // language, makes sure that enough values get through for the agreement to mean something.
        EXPECT_GT(planned, 3000) << "too few values were dates";
    }
}

// Sends each format with a value that fits it through ConvertDate and compares the exact text.
// Then come values that must be refused, and one that comes back unchanged.
TEST(MsSqlDateFormatParser, EveryRewriteRule) {
    TMsSqlDateFormatParser p(English);
    struct Case {
        const char* format;
        const char* value;
        const char* expected;
    };
    // every value leaves as ISO 8601, which SQL Server reads alike under every language and
    // DATEFORMAT: yyyymmdd for dates, yyyy-mm-ddThh:mi:ss[.f] for dates with a time
    const Case cases[] = {
        {"dd/mm/yyyy", "15/03/2021", "20210315"},
        {"dd/mm/yyyy", "5/3/2021", "20210305"},
        {"dd.mm.yyyy", "15.03.2021", "20210315"},
        {"dd-mm-yyyy", "15-03-2021", "20210315"},
        {"dd.mm.yyyy.", "15.03.2021.", "20210315"},
        {"yy.mm.dd", "21.03.15", "20210315"},
        {"yy/mm/dd", "45/03/15", "20450315"},
        {"dd/mm/yy", "15/03/21", "20210315"},
        {"dd.mm.yy", "15.03.45", "20450315"},
        {"dd-mm-yy", "15-03-21", "20210315"},
        {"mm/dd/yy", "03/15/21", "20210315"},
        {"mm-dd-yy", "03-15-21", "20210315"},
        {"mm.dd.yyyy hh24.mi.ss", "03.15.2021 10.20.30", "2021-03-15T10:20:30"},
        {"dd.mm.yyyy hh24:mi:ss", "15.03.2021 10:20:30", "2021-03-15T10:20:30"},
        {"dd.mm.yyyy. hh24:mi:ss", "15.03.2021. 10:20:30", "2021-03-15T10:20:30"},
        {"dd/mm/yyyy hh24.mi", "15/03/2021 10.20", "2021-03-15T10:20:00"},
        {"dd-mm-yy hh24:mi", "15-03-21 10:20", "2021-03-15T10:20:00"},
        {"yyyy_mm_dd_hh24:mi:ss", "2021_03_15_10:20:30", "2021-03-15T10:20:30"},
        {"yyyy_mm_dd hh24:mi:ss", "2021_03_15 10:20:30", "2021-03-15T10:20:30"},
        {"yyyy_mm_dd hh24_mi_ss", "2021_03_15 10_20_30", "2021-03-15T10:20:30"},
        {"yyyy mm dd hh24:mi:ss", "2021 03 15 10:20:30", "2021-03-15T10:20:30"},
        {"yyyymmddhh24miss", "20210315102030", "2021-03-15T10:20:30"},
        {"yyyymm", "202103", "20210301"},
        {"yyyy-mm", "2021-03", "20210301"},
        {"yyyy:mm:dd", "2021:03:15", "20210315"},
        {"yyyy:mm:dd hh24:mi:ss", "2021:03:15 10:20:30", "2021-03-15T10:20:30"},
        {"yyyy:mm:dd hh24:mi:ssTZR", "2021:03:15 10:20:30+08:00", "2021-03-15T10:20:30"},
        {"yyyy-mm-dd-hh24.mi.ss.ffffff", "2021-03-15-10.20.30.123456",
         "2021-03-15T10:20:30.123456"},
        {"yyyy/mm/dd AM hh:mi:ss", "2021/03/15 PM 10:20:30", "2021-03-15T22:20:30"},
        {"dd/mm/yyyy hh:mi:ss AM", "15/03/2021 10:20:30 PM", "2021-03-15T22:20:30"},
        {"mm/dd/yy hh:mi AM", "03/15/21 10:20 PM", "2021-03-15T22:20:00"},
        {"mm/dd/yy hh:mi:ss AM", "03/15/21 10:20:30 PM", "2021-03-15T22:20:30"},
        {"mm/dd/yy hh24:mi:ss", "03/15/21 10:20:30", "2021-03-15T10:20:30"},
        {"dd mon yy", "15 Mar 21", "20210315"},
        {"dd-mon-yy", "15-Mar-21", "20210315"},
        {"dd mon yyyy", "15 Mar 2021", "20210315"},
        {"dd mon yyyy hh24:mi:ss:fff", "15 Mar 2021 10:20:30:123", "2021-03-15T10:20:30.123"},
        {"dy, dd mon yyyy", "Mon, 15 Mar 2021", "20210315"},
        {"dy, dd mon yyyy hh24:mi:ss TZR", "Mon, 15 Mar 2021 10:20:30 +0800",
         "2021-03-15T10:20:30"},
        {"dy mon dd yyyy hh24:mi:ss GMTTZR", "Mon Mar 15 2021 10:20:30 GMT+0800",
         "2021-03-15T10:20:30"},
        {"dy mon dd hh24:mi:ss TZR yyyy", "Mon Mar 15 10:20:30 +0800 2021", "2021-03-15T10:20:30"},
        {"dy mon dd hh24:mi:ss TZR yyyy", "Mon Mar 15 10:20:30 +08:00 2021", "2021-03-15T10:20:30"},
        {"dd/mon/yyyy:hh24:mi:ss TZR", "15/Mar/2021:10:20:30 +0800", "2021-03-15T10:20:30"},
        {"yyyy-mm-dd hh24:mi:ss UTC", "2021-03-15 10:20:30 UTC", "2021-03-15T10:20:30"},
        // formats without a rewrite rule leave in the same form
        {"yyyy-mm-dd", "2021-03-15", "20210315"},
        {"dd/mm/yyyy hh24:mi:ss", "01/02/2021 10:20:30", "2021-02-01T10:20:30"},
        {"dd/mm/yyyy hh:mi:ss", "01/02/2021 10:20:30", "2021-02-01T10:20:30"},
        // full month names keep no tail
        {"dd mon yyyy", "15 September 2021", "20210915"},
        // the database format names are accepted too
        {"yyyy-mm-dd hh:mi:ss.nnn", "2021-03-15 10:20:30.123", "2021-03-15T10:20:30.123"},
        // an offset is removed only where the value has one
        {"yyyy-mm-dd hh24:mi:ssTZR", "2021-03-15 10:20:35", "2021-03-15T10:20:35"},
        {"yyyy-mm-dd hh24:mi:ssTZR", "2021-03-15 10:20:35+08:00", "2021-03-15T10:20:35"},
    };
    // The rows also show how short or missing parts are filled: 202103 has no day and becomes
    // 20210301, 45/03/15 gets the century 20 and becomes 20450315, and 10.20 without seconds
    // becomes 10:20:00. With PM, hour 10 becomes 22. An offset is cut off without moving the
    // clock, so 10:20:30+08:00 stays 10:20:30.
    for (const Case& c : cases)
        EXPECT_EQ(p.ConvertDate(QString::fromUtf8(c.value), QString::fromUtf8(c.format)),
                  QString::fromUtf8(c.expected))
            << c.format << " | " << c.value;
    // a value that is no date of its format nor of ISO 8601 never leaves as it came, for the
    // server to guess
    for (const auto& [format, value] :
         {std::pair{"Cannot Detect", "whatever"}, std::pair{"dd/mm/yyyy", "05/03/2021 10:20"},
          std::pair{"yyyy-mm-dd hh24:mi:ss", "03/05/2021"}}) {
        // A call that returns is the failure here, so ADD_FAILURE stands right after it; it
        // records the value and lets the loop go on to the next pair.
        try {
            p.ConvertDate(QString::fromLatin1(value), QString::fromLatin1(format));
            ADD_FAILURE() << value;
        } catch (const Exception& e) {
            // The message has to open with the value in single quotes, as in 'whatever', so that
            // it can be found in the data.
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("'%1'").arg(value)))
                << e.Message().toStdString();
        }
    }
    // The fraction does not fit the ssZ of the format, but the value is ISO 8601 and is accepted
    // as such: it comes back character for character, Z included. In the ISODate row of the next
    // test the same moment leaves without its Z.
    EXPECT_EQ(p.ConvertDate(QStringLiteral("2021-03-15T10:20:30.123Z"),
                            QStringLiteral("yyyy-mm-ddThh24:mi:ssZ")),
              QStringLiteral("2021-03-15T10:20:30.123Z"));
}

TEST(MsSqlDateFormatParser, TimeZonesIsoDatesAndIsoLetters) {
    TMsSqlDateFormatParser p(English);
    struct Case {
        const char* format;
        const char* value;
        const char* expected;
    };
    // In the first row -03 is the offset but also the text of the month, and in the third -15 is
    // the offset but also the day. Cutting the first match would damage the date, so 2021-03-15
    // 10:20:30-03 must keep its month and lose only its tail.
    const Case cases[] = {
        // the offset is removed where it stands, never from inside the date
        {"yyyy-mm-dd hh24:mi:ssTZR", "2021-03-15 10:20:30-03", "2021-03-15T10:20:30"},
        {"yyyy-mm-ddThh24:mi:ssTZR", "2021-03-15T10:20:30+08:00", "2021-03-15T10:20:30"},
        {"yyyy-mm-dd hh24:mi:ss.fffffff TZR", "2021-03-15 10:20:30.7654321 -15",
         "2021-03-15T10:20:30.7654321"},
        // a date-only ISODate keeps its day; an offset inside is removed
        {"ISODate", "ISODate(\"2021-03-15\")", "20210315"},
        {"ISODate", "ISODate(\"2021-03-15T10:20:30+08:00\")", "2021-03-15T10:20:30"},
        {"ISODate", "ISODate(\"2021-03-15T10:20:30.123Z\")", "2021-03-15T10:20:30.123"},
        // lower-case ISO letters
        {"yyyy-mm-ddThh24:mi:ssZ", "2021-03-15t10:20:30z", "2021-03-15T10:20:30"},
        {"detect per record", "2021-03-15t10:20:30.123z", "2021-03-15T10:20:30.123"},
        {"Detect Per Record", "15/03/2021", "20210315"},
    };
    // The two "detect per record" rows differ in case, so the name is matched without regard to
    // it. The value then finds its own format: 15/03/2021 is read day first, since there is no
    // month 15.
    for (const Case& c : cases)
        EXPECT_EQ(p.ConvertDate(QString::fromUtf8(c.value), QString::fromUtf8(c.format)),
                  QString::fromUtf8(c.expected))
            << c.format << " | " << c.value;
}

// A serial counts days, and its fraction is the time of day. 2 gives 1 January 1900, so day 0 is
// 30 December 1899, and 44270 days after that is 15 March 2021. A quarter of a day is 06:00 and
// half a day 12:00. Excel Time returns the clock part alone.
TEST(MsSqlDateFormatParser, ExcelSerials) {
    TMsSqlDateFormatParser p(English);
    EXPECT_EQ(p.ConvertDate(QStringLiteral("2"), QStringLiteral("Excel Date")),
              QStringLiteral("19000101"));
    EXPECT_EQ(p.ConvertDate(QStringLiteral("0.5"), QStringLiteral("Excel Time")),
              QStringLiteral("12:00:00"));
    EXPECT_EQ(p.ConvertDate(QStringLiteral("2.25"), QStringLiteral("Excel DateTime")),
              QStringLiteral("1900-01-01T06:00:00"));
    EXPECT_EQ(p.ConvertDate(QStringLiteral("44270"), QStringLiteral("Excel Date")),
              QStringLiteral("20210315"));
    // Text that is no number raises an Exception and does not pass as serial 0.
    EXPECT_THROW(p.ConvertDate(QStringLiteral("abc"), QStringLiteral("Excel Date")), Exception);
}

// A value can have the shape of its format and still name no real moment. The first loop covers
// that through ConvertDate, the second covers values whose shape already fails, and both need the
// value and the format in the message.
TEST(MsSqlDateFormatParser, ImpossibleDatesNameTheValueAndTheFormat) {
    TMsSqlDateFormatParser p(English);
    struct Case {
        const char* value;
        const char* format;
    };
    // February 2021 has 28 days and April has 30, so only a look at the calendar can refuse these.
    // Hour 24 still has the shape of an hour and is refused afterwards as a time of day.
    const Case cases[] = {{"30/02/2021", "dd/mm/yyyy"},
                          {"2021-02-29", "yyyy-mm-dd"},
                          {"2021-03-15 24:00:00", "yyyy-mm-dd hh24:mi:ss"},
                          {"31.04.2021 10:20:30", "dd.mm.yyyy hh24:mi:ss"}};
    for (const Case& c : cases) {
        try {
            p.ConvertDate(QString::fromUtf8(c.value), QString::fromUtf8(c.format));
            ADD_FAILURE() << c.value;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.value)))
                << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.format)))
                << e.Message().toStdString();
        }
    }
    // hour 25 and month 13 do not have the format's shape at all: parsing says so
    for (const Case& c :
         {Case{"2021-03-15 25:00:00", "yyyy-mm-dd hh24:mi:ss"}, Case{"2021-13-01", "yyyy-mm-dd"}}) {
        try {
            // ParseDate is called directly, without the rewriting to ISO text that ConvertDate
            // adds.
            p.ParseDate(QString::fromUtf8(c.value), QString::fromUtf8(c.format));
            ADD_FAILURE() << c.value;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.value)));
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.format)));
        }
    }
}

// ParseDate returns a date and time, not text, so these rows show what was understood before
// anything is written out for a server.
TEST(DateFormatParser, ParseDate) {
    TDateFormatParser p(English);
    struct Case {
        const char* value;
        const char* format;
        // This is local time with no offset in it. The first row therefore expects 10:20:30 for
        // 10:20:30+08:00: the offset is read and dropped, not applied.
        QDateTime expected;
    };
    // QTime holds milliseconds, so a fraction is brought to three digits: .45 is 450, .7 is 700,
    // and .1234567 is cut to 123. On the 12-hour clock 12:05 AM is 0:05, 12:05 PM stays 12:05 and
    // 01:05 PM becomes 13:05.
    const Case cases[] = {
        {"2021-03-15 10:20:30+08:00", "yyyy-mm-dd hh24:mi:ssTZR",
         QDateTime(QDate(2021, 3, 15), QTime(10, 20, 30))},
        {"15/03/21", "dd/mm/yy",
         QDateTime(QDate(2021, 3, 15), QTime(0, 0))}, // two-digit years are 20yy
        {"20210315", "yyyymmdd", QDateTime(QDate(2021, 3, 15), QTime(0, 0))},
        {"19990315", "yyyymmdd", QDateTime(QDate(1999, 3, 15), QTime(0, 0))},
        {"2021-03-15 10:20:30.45", "yyyy-mm-dd hh24:mi:ss.ff",
         QDateTime(QDate(2021, 3, 15), QTime(10, 20, 30, 450))},
        {"2021-03-15 10:20:30.7", "yyyy-mm-dd hh24:mi:ss.f",
         QDateTime(QDate(2021, 3, 15), QTime(10, 20, 30, 700))},
        {"2021-03-15 10:20:30.1234567", "yyyy-mm-dd hh24:mi:ss.fffffff",
         QDateTime(QDate(2021, 3, 15), QTime(10, 20, 30, 123))},
        {"03/15/2021 12:05:00 AM", "mm/dd/yyyy hh:mi:ss AM",
         QDateTime(QDate(2021, 3, 15), QTime(0, 5))},
        {"03/15/2021 12:05:00 PM", "mm/dd/yyyy hh:mi:ss AM",
         QDateTime(QDate(2021, 3, 15), QTime(12, 5))},
        {"03/15/2021 01:05:00 PM", "mm/dd/yyyy hh:mi:ss AM",
         QDateTime(QDate(2021, 3, 15), QTime(13, 5))},
        {"2021-03-15t10:20:30z", "yyyy-mm-ddThh24:mi:ssZ",
         QDateTime(QDate(2021, 3, 15), QTime(10, 20, 30))},
        {"15 March 2021", "dd mon yyyy", QDateTime(QDate(2021, 3, 15), QTime(0, 0))},
        {"15-03-21 10:20", "dd-mm-yy hh24:mi", QDateTime(QDate(2021, 3, 15), QTime(10, 20))},
        {"ISODate(\"2021-03-15\")", "ISODate", QDateTime(QDate(2021, 3, 15), QTime(0, 0))},
        // no offset: the seconds stay whole
        {"2021-03-15 10:20:35", "yyyy-mm-dd hh24:mi:ssTZR",
         QDateTime(QDate(2021, 3, 15), QTime(10, 20, 35))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(p.ParseDate(QString::fromUtf8(c.value), QString::fromUtf8(c.format)), c.expected)
            << c.value << " | " << c.format;
    // a space before the offset does not fit the format
    EXPECT_THROW(p.ParseDate(QStringLiteral("2021-03-15 10:20:30 +08:00"),
                             QStringLiteral("yyyy-mm-dd hh24:mi:ssTZR")),
                 Exception);
}

TEST(DateFormatParser, GermanMonthNamesAndDesignators) {
    TMsSqlDateFormatParser p(German);
    // Full names and the short Okt are both read. Dezember shows that a name is consumed to its
    // end, with no letters left over in front of the year.
    EXPECT_EQ(p.ConvertDate(QStringLiteral("15 März 2021"), QStringLiteral("dd mon yyyy")),
              QStringLiteral("20210315"));
    EXPECT_EQ(p.ConvertDate(QStringLiteral("15 Dezember 2021"), QStringLiteral("dd mon yyyy")),
              QStringLiteral("20211215"));
    EXPECT_EQ(p.ParseDate(QStringLiteral("15 Okt 2021"), QStringLiteral("dd mon yyyy")),
              QDateTime(QDate(2021, 10, 15), QTime(0, 0)));
    // The translator is also tested alone. It puts the month's number, without a leading zero,
    // where the name stood and leaves the text around it, so mar-dec keeps its hyphen as 3-12. dec
    // is no German month name, so English names are understood under a German locale too.
    TDateLocaleTranslator t(German);
    EXPECT_TRUE(t.HasLocalMonth(QStringLiteral("15 März")));
    EXPECT_EQ(t.MonthToNumber(QStringLiteral("Mai")), QStringLiteral("5"));
    // every month name of the text
    EXPECT_EQ(t.MonthToNumber(QStringLiteral("mar-dec")), QStringLiteral("3-12"));
}

// DetectColumnFormat answers in the server spelling and falls back to a default.
// DetectColumnFormatRaw answers in the detector's spelling, with hh24, and says "Cannot Detect"
// when a cell does not fit.
TEST(DateFormatParser, ColumnDetection) {
    TMsSqlDateFormatParser p(English);
    // Each row gets a filler cell x in column 0, so the values stand in column 1 and a detector
    // that looked at the wrong column would fail.
    const auto rows = [](std::initializer_list<const char*> values) {
        QList<QStringList> list;
        for (const char* v : values)
            list.append(QStringList{QStringLiteral("x"), QString::fromUtf8(v)});
        return list;
    };
    // 15 and 16 cannot be months, so the day must come first.
    EXPECT_EQ(p.DetectColumnFormat(rows({"15/03/2021", "16/03/2021"}), 1),
              QStringLiteral("dd/mm/yyyy"));
    // One cell that is no date does not spoil the column here; the raw call below gives up on the
    // same two rows.
    EXPECT_EQ(p.DetectColumnFormat(rows({"15/03/2021", "N/A"}), 1), QStringLiteral("dd/mm/yyyy"));
    // With only empty cells, or no rows at all as further down, there is nothing to judge by, and
    // the result is the same text that DefaultDBFormat returns.
    EXPECT_EQ(p.DetectColumnFormat(rows({"", ""}), 1), QStringLiteral("yyyy-mm-dd hh:mi:ss"));
    EXPECT_EQ(p.DetectColumnFormat(rows({"2021-03-15 10:20:30.123"}), 1),
              QStringLiteral("yyyy-mm-dd hh:mi:ss.nnn"));
    EXPECT_EQ(p.DetectColumnFormat({}, 1), QStringLiteral("yyyy-mm-dd hh:mi:ss"));
    EXPECT_EQ(p.DetectColumnFormatRaw(rows({"15/03/2021", "N/A"}), 1),
              QStringLiteral("Cannot Detect"));
    EXPECT_EQ(p.DetectColumnFormatRaw(rows({"2021-03-15 10:20:30"}), 1),
              QStringLiteral("yyyy-mm-dd hh24:mi:ss"));
}

// Plays the destination table that the matchers ask for a parser and for field types. Only Created
// is a date and time field; every other name counts as text.
class TFakeTable : public IDateFormatTable {
public:
    TMsSqlDateFormatParser Parser{English};
    // When this is false the table reports that it has no parser, which callers see as a null
    // pointer.
    bool WithParser = true;
    // The method is const but hands out a parser that can be changed, hence the cast. That is
    // valid as long as the table object itself is not declared const. The table keeps ownership,
    // so the pointer must not be used after the table is gone.
    TDateFormatParser* DateParser() const override {
        return WithParser ? const_cast<TMsSqlDateFormatParser*>(&Parser) : nullptr;
    }
    TFieldType FieldTypeOf(const QString& name) const override {
        return name == QStringLiteral("Created") ? TFieldType::ftDateTime
                                                 : TFieldType::ftWideString;
    }
};

TEST(DateFormatMatcher, TableAndFileDestinations) {
    // The table is declared before the matchers that are given its address, so it is destroyed
    // after them.
    TFakeTable table;
    TTableDateFormatMatcher forTable(&table);
    TFileDateFormatMatcher forFile(&table);
    const QList<QStringList> dates = {{QStringLiteral("15/03/2021")},
                                      {QStringLiteral("16/03/2021")}};
    EXPECT_EQ(MatchFormat(forTable, QStringLiteral("Created"), 0, dates),
              QStringLiteral("dd/mm/yyyy"));
    EXPECT_EQ(MatchFormat(forTable, QStringLiteral("Name"), 0, dates), QString()); // a text column
    // The cell is null, so there is nothing to detect, but a date field still needs a format and
    // gets the default.
    EXPECT_EQ(MatchFormat(forTable, QStringLiteral("Created"), 0, {{QString()}}),
              QStringLiteral("yyyy-mm-dd hh:mi:ss"));
    // For a file the values decide, not the field type: Any counts as text in the fake table, yet
    // 2021-03-15 below gets a format. Bare digits are not enough, so 202103, which would fit
    // yyyymm, and 500 get none.
    EXPECT_EQ(MatchFormat(forFile, QStringLiteral("Any"), 0, {{QStringLiteral("202103")}}),
              QString());
    EXPECT_EQ(MatchFormat(forFile, QStringLiteral("Any"), 0, {{QStringLiteral("500")}}), QString());
    EXPECT_EQ(MatchFormat(forFile, QStringLiteral("Any"), 0, {{QStringLiteral("2021-03-15")}}),
              QStringLiteral("yyyy-mm-dd"));
    EXPECT_EQ(FormatChoices(forTable).first(), QStringLiteral("Auto Detect"));
    // The matcher asks the table again on each call, so the change shows in forTable without
    // building it anew: the list is now empty, with no "Auto Detect" entry.
    table.WithParser = false;
    EXPECT_TRUE(FormatChoices(forTable).isEmpty());
    // The base matcher is given no table and answers with an empty format even for values that are
    // plainly dates.
    TDateFormatMatcher base;
    EXPECT_EQ(MatchFormat(base, QStringLiteral("Created"), 0, dates), QString());
}

} // namespace
