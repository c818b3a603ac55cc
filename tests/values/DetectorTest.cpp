/*
 * Checks the detector that names the date format of a text by the first matching row of an ordered
 * table. RowCases holds a matching value and a near miss for each row, and the same values are the
 * seeds for the generated ones. Detect, which uses a pre-check to skip rows, is compared with
 * DetectByScan, which tries them in order, and ExpressionRuns shows how much work the pre-check
 * saves. Since the order of the rows settles ambiguous values, moving a row can change answers
 * elsewhere in the table.
 */
#include "support/TestSupport.h"
#include "values/DateFormatDetector.h"

#include <random>

using quarvel::TDateFormatDetector;

namespace {

const QString Cannot = TDateFormatDetector::CannotDetect;

// For every row, in order: a value it matches, and a near miss with the answer it must fall to.
struct TRowCase {
    // Counted from 1, which leaves 0 free to mean "no row" in nearRow. NameOfRow takes the one off
    // again for RowName.
    int row;
    const char* match;
    // Differs from the match in a detail that this row must refuse. Where a row takes it after
    // all, that row stands further down the table.
    const char* nearMiss;
    int nearRow; // 0: Cannot Detect
};
// Ambiguous values go to the earlier row. 05/06/2020 could be read month first or day first and
// belongs to row 3, 13/06/2020 has no month 13 and falls to row 5, and 32/06/2020 fits neither.
// The value of row 36 starts with 45 because that can be neither a month nor a day, so rows 28 and
// 30 let it pass. In the same way 202012, split into pairs, would have 20 as its month, so row 37
// leaves it to row 38.
const TRowCase RowCases[] = {
    {1, "15/Mar/2021:10:20:30 +0800", "15/Mar/2021:10:20:30", 0},
    {2, "Mar 15 2021 10:20AM", "Mar 15 2021 10:20:30:123AM", 11},
    {3, "05/06/2020", "13/06/2020", 5},
    {4, "2020.01.15", "2020.13.15", 0},
    {5, "13/06/2020", "32/06/2020", 0},
    {6, "15.01.2020", "15.01.2020.", 69},
    {7, "15-01-2020", "12-13-2020", 12},
    {8, "15 Mar 2020", "15 Mar 20", 33},
    {9, "Mar 15, 2020", "Mar 15, 20", 34},
    {10, "10:20:30", "10:20:30:123", 17},
    {11, "Mar 15 2021 10:20:30:123AM", "Mar 15 2021 10:20:30:12AM", 0},
    {12, "12-13-2020", "13-13-2020", 0},
    {13, "2020/01/15", "2020/01/15 10:20", 44},
    {14, "20200115", "21200115", 0},
    {15, "20200115102030", "202001151020301", 0},
    {16, "15 Mar 2021 10:20:30:123", "15 Mar 2021 10:20:30", 0},
    {17, "10:20:30:123", "10:20:30:1234", 0},
    {18, "10:20:30 PM", "10:20 PM", 0},
    {19, "2021-03-15 10:20:30", "2021-03-15 10:20:30.1", 22},
    {20, "2021-03-15 10:20", "2021-03-15 1020", 0},
    {21, "20210315 10:20:30", "20210315 10:20", 0},
    {22, "2021-03-15 10:20:30.1", "2021-03-15 10:20:30.12", 23},
    {23, "2021-03-15 10:20:30.12", "2021-03-15 10:20:30.123", 24},
    {24, "2021-03-15 10:20:30.123", "2021-03-15 10:20:30.1234", 0},
    {25, "2021-03-15T10:20:30.123", "2021-03-15T10:20:30.123Z", 63},
    {26, "2021/03/15 10:20:30.123", "2021/03/15 10:20:30.12", 0},
    {27, "2021 03 15 10:20:30", "2021 03 15", 0},
    {28, "03/15/21", "15/03/21", 30},
    {29, "21.03.15", "21.13.15", 0},
    {30, "15/03/21", "15/13/21", 0},
    {31, "15.03.45", "15.13.45", 0},
    {32, "15-03-21", "03-15-21", 35},
    {33, "15 Mar 21", "15 Mar 021", 0},
    {34, "Mar 15, 21", "Mar 15,21", 0},
    {35, "03-15-21", "13-15-21", 0},
    {36, "45/03/15", "45/13/15", 0},
    {37, "210315", "202012", 38},
    {38, "202012", "202013", 0},
    {39, "2020-12", "2020-13", 0},
    {40, "03/15/21 10:20:30 PM", "03/15/21 10:20:30", 73},
    {41, "2021-03-15", "2021-03-32", 0},
    {42, "15/03/2021 10:20:30", "15/03/2021 10:20", 45},
    {43, "03.15.2021 10.20.30", "03.15.2021 10.20", 0},
    {44, "2021/03/15 10:20", "2021/03/15 10:20:30", 72},
    {45, "15/03/2021 10:20", "15/03/2021 10.20", 78},
    {46, "15-Mar-21", "15-Mar-2021", 0},
    {47, "2021/03/15 PM 10:20:30", "2021/03/15 PM 10:20", 0},
    {48, "2021-03-15 PM 10:20:30", "2021-03-15 PM10:20:30", 0},
    {49, "2021-03-15-10.20.30.123456", "2021-03-15-10.20.30.12345", 0},
    {50, "2021-03-15 10:20:30.123456", "2021-03-15 10:20:30.1234567", 51},
    // an offset has its sign: trailing digits are never taken for one
    {51, "2021-03-15 10:20:30.1234567", "2021-03-15 10:20:30.12345678", 0},
    {52, "2021-03-15 10:20:30.123456789", "2021-03-15 10:20:30.1234567890", 0},
    {53, "2021-03-15 10:20:30.1234567 +08:00", "2021-03-15 10:20:30.123456 +08:00", 0},
    {54, "2021-03-15 10:20:30.123456+08:00", "2021-03-15 10:20:30.1234567+08:00", 0},
    {55, "Mon, 15 Mar 2021", "Mon, 15 Mar 21", 0},
    {56, "Mon, 15 Mar 2021 10:20:30 +0800", "Mon, 15 Mar 2021 10:20:30", 0},
    {57, "Mon Mar 15 2021 10:20:30 GMT+0800", "Mon Mar 15 2021 10:20:30 +0800", 0},
    {58, "Mon Mar 15 10:20:30 +0800 2021", "Mon Mar 15 10:20:30 2021", 0},
    {59, "ISODate(\"2021-03-15T10:20:30Z\")", "ISO Date(\"2021-03-15\")", 0},
    {60, "2021-03-15 10:20:30+08:00", "2021-03-15 10:20:30+08:000", 0},
    {61, "2021-03-15 10:20:30Z", "2021-03-15 10:20:30ZZ", 0},
    {62, "2021-03-15T10:20:30Z", "2021-03-15T10:20:30", 66},
    {63, "2021-03-15T10:20:30.123Z", "2021-03-15T10:20:30.1234Z", 0},
    {64, "2021-03-15T10:20:30.123456Z", "2021-03-15T10:20:30.1234567Z", 0},
    {65, "2021-03-15T10:20:30.123456", "2021-03-15T10:20:30.12345", 0}, // 123 and offset 45
    {66, "2021-03-15T10:20:30", "2021-03-15T10:20", 0},
    {67, "2021-03-15T10:20:30+08:00", "2021-03-15T10:20:30 +08:00", 0},
    {68, "2021-03-15T10:20:30.123+08:00", "2021-03-15T10:20:30.12+08:00", 0},
    {69, "15.03.2021.", "15.03.21.", 0},
    {70, "15.03.2021. 10:20:30", "15.03.2021. 10:20", 0},
    {71, "15.03.2021 10:20:30", "15.03.2021 10:20", 0},
    {72, "2021/03/15 10:20:30", "2021/03/15 10:20:30.12", 0},
    {73, "03/15/21 10:20:30", "03/15/21 10:20", 0},
    {74, "15-03-21 10:20", "15-13-21 10:20", 0},
    {75, "03/15/2021 10:20:30 PM", "03/15/2021 10:20 PM", 0},
    {76, "15/03/2021 10:20:30 PM", "15/13/2021 10:20:30 PM", 0},
    {77, "03/15/21 10:20 PM", "03/15/21 10 PM", 0},
    {78, "15/03/2021 10.20", "15/03/2021 10.20.30", 0},
    {79, "2021_03_15_10:20:30", "2021_03_15_10:20", 0},
    {80, "2021_03_15 10:20:30", "2021_03_15 10_20_30", 81},
    {81, "2021_03_15 10_20_30", "2021_03_15 10_20", 0},
    {82, "2021:03:15", "2021:03:15 10:20:30", 83},
    {83, "2021:03:15 10:20:30", "2021:03:15 10:20:30+08:00", 84},
    {84, "2021:03:15 10:20:30+08:00", "2021:03:15 10:20", 0},
    {85, "2021-03-15 10:20:30 UTC", "2021-03-15 10:20:30 GMT", 0},
    {86, "0.75", "0.75.1", 0},
    {87, "2020", "123456789", 0},
    {88, "100.5", "123456.5", 0},
};

// Row 1 is RowName(0) and row 88 is RowName(87). The test for 0 has to come first, as it would
// otherwise ask for the name at index -1.
QString NameOfRow(int row) {
    return row == 0 ? Cannot : TDateFormatDetector::RowName(row - 1);
}

TEST(DateFormatDetector, EveryRowMatchesItsValueAndPassesItsNearMissOn) {
    // Both counts are asserted before the loop, so a row added to the detector's table without a
    // case here stops the test at once. The number 88 also appears in the bound on expression runs
    // further down.
    ASSERT_EQ(TDateFormatDetector::RowCount(), 88);
    ASSERT_EQ(std::size(RowCases), 88u);
    // One detector serves the whole loop, so an answer that depended on the value before it would
    // show up as well.
    TDateFormatDetector detector;
    for (const TRowCase& c : RowCases) {
        EXPECT_EQ(detector.Detect(QString::fromUtf8(c.match)), NameOfRow(c.row))
            << "row " << c.row << ": " << c.match;
        EXPECT_EQ(detector.Detect(QString::fromUtf8(c.nearMiss)), NameOfRow(c.nearRow))
            << "row " << c.row << " near miss: " << c.nearMiss;
    }
}

TEST(DateFormatDetector, NamesAndTiesOfTheTable) {
    TDateFormatDetector d;
    struct Case {
        const char* value;
        const char* format;
    };
    // Blanks around the value and then double and single quotes are taken off before matching, and
    // letter case does not count. "24:00:00" is accepted as a time, and isodate( ) is judged by
    // its wrapper whatever stands inside. A format name is not always a picture of the value:
    // 2021/03/15 10:20:30.123 is written with slashes, yet its name has full stops.
    const Case cases[] = {
        {"  \"2020-01-15\"  ", "yyyy-mm-dd"},
        {"'2020-01-15'", "yyyy-mm-dd"},
        {"\"'2020-01-15'\"", "yyyy-mm-dd"},
        {"2020-01-15T10:20:30.123Z", "yyyy-mm-ddThh24:mi:ss.fffZ"},
        {"2020-01-15 10:20:30.7654321 +08:00", "yyyy-mm-dd hh24:mi:ss.fffffff TZR"},
        {"15-Mar-21", "dd-mon-yy"},
        {"mar 15, 2021", "mon dd, yyyy"},
        {"2020", "Excel Date"},
        {"0.75", "Excel Time"},
        {"100.5", "Excel DateTime"},
        {"24:00:00", "hh24:mi:ss"},
        {"isodate(anything)", "ISODate"},
        {"2021-03-15t10:20:30z", "yyyy-mm-ddThh24:mi:ssZ"},
        {"2021/03/15 10:20:30.123", "yyyy.mm.dd hh24:mi:ss.fff"},
        {"", "Cannot Detect"},
        {"   ", "Cannot Detect"},
        {"hello world", "Cannot Detect"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d.Detect(QString::fromUtf8(c.value)), QString::fromUtf8(c.format)) << c.value;
}

// The pre-check may skip rows, never change the answer: compare it with the plain in-order scan
// over a large set of generated values.
TEST(DateFormatDetector, FastPathGivesTheInOrderScanAnswer) {
    TDateFormatDetector d;
    // The fixed seed makes a failure repeatable. The number sequence of std::mt19937 is set by the
    // C++ standard, and plain remainders, unlike the standard distributions, give the same values
    // with each library. Adding or moving a draw changes the values that come after it.
    std::mt19937 random(20261213);
    // Digits, separators and the letters of T, Z, AM, PM, GMT, UTC and ISODate keep many values
    // close to a real format. The characters é, 漢 and the tab occur in no seed and try the
    // pre-check with input outside the usual set.
    const QString alphabet = QStringLiteral("0123456789/-.:, _+|TZAMPGUCISODEaemrdt()\"'xé漢\t");
    QStringList seeds;
    for (const TRowCase& c : RowCases) {
        seeds.append(QString::fromUtf8(c.match));
        seeds.append(QString::fromUtf8(c.nearMiss));
    }
    int detected = 0;
    for (int i = 0; i < 200000; ++i) {
        QString value;
        if (i % 2 == 0) {
            // a valid value with a few characters changed, added or removed
            value = seeds.at(static_cast<int>(random() % seeds.size()));
            // Zero, one or two edits, so about a third of the seeds go in unchanged and should be
            // detected as they are.
            const int edits = static_cast<int>(random() % 3);
            // The loop must stop at an empty value, because the position below is a remainder by
            // its size and a remainder by zero is undefined.
            for (int e = 0; e < edits && !value.isEmpty(); ++e) {
                const auto at = static_cast<qsizetype>(random() % value.size());
                // Drawn even when the edit turns out to be a removal, so each edit uses three
                // random numbers whichever kind it is.
                const QChar c = alphabet.at(static_cast<int>(random() % alphabet.size()));
                switch (random() % 3) {
                case 0:
                    value[at] = c;
                    break;
                case 1:
                    // The position is below the size, so a new character lands in front of an
                    // existing one and never behind the last.
                    value.insert(at, c);
                    break;
                default:
                    value.remove(at, 1);
                }
            }
        } else {
            // Lengths run from 0 to 23, which includes the empty value.
            const int length = static_cast<int>(random() % 24);
            for (int k = 0; k < length; ++k)
                value.append(alphabet.at(static_cast<int>(random() % alphabet.size())));
        }
        const QString fast = d.Detect(value);
        // DetectByScan is the reference, so a change to the pre-check has to reproduce its answers
        // exactly. ASSERT ends the test at the first difference, which avoids a flood of messages
        // from 200000 values.
        ASSERT_EQ(fast, d.DetectByScan(value)) << value.toStdString();
        if (fast != Cannot)
            ++detected;
    }
    // Two methods that both answered "Cannot Detect" throughout would agree as well. Requiring
    // more than a tenth of the values to be detected rules that out.
    EXPECT_GT(detected, 20000); // the set reaches many rows, not only "Cannot Detect"
}

TEST(DateFormatDetector, AColumnOfTenSamplesStaysWithinTheExpressionBound) {
    TDateFormatDetector d;
    // The counter keeps growing over the life of the detector, so the cost is taken as a
    // difference.
    const long long before = d.ExpressionRuns();
    for (int i = 0; i < 10; ++i)
        d.Detect(QStringLiteral("not a date at all %1").arg(i));
    // Both batches are expensive for a plain scan: the words match no row, and a value like 100.5
    // belongs to row 88, the last one.
    for (int i = 0; i < 10; ++i)
        d.Detect(QStringLiteral("100.%1").arg(i));
    // Twenty values with one run per row would make 2 * 88 * 10 = 1760. The tighter bound of 100
    // allows five runs per value on average, so it fails first when the pre-check lets too many
    // rows through.
    EXPECT_LE(d.ExpressionRuns() - before, 2 * 88 * 10);
    EXPECT_LE(d.ExpressionRuns() - before, 100); // the pre-check leaves a few runs per value
}

} // namespace
