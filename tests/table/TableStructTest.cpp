/*
 * Checks how TTableStruct derives field types, date formats and numeric columns from a sample of
 * source rows. The tests write their samples column by column, Rows turns them into the row order
 * that the sampling methods take, and the results are read back from FieldTypes, SampleTypes,
 * DateFormats and NumericColumns. FieldNames, SourceColumns and the database type are inputs of a
 * sampling call and have to be set before it. The decimal separator comes from the process-wide
 * TLocaleInfo, which the fixture pins around each test.
 */
#include "table/TableStruct.h"

#include "platform/Exception.h"
#include "platform/LocaleInfo.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quarvel;

namespace {

// Rows whose column i holds the values of columns[i] (shorter columns are padded with empty
// values, which every test skips).
QList<QStringList> Rows(const QList<QStringList>& columns) {
    // The longest column sets the number of rows, and c.value(r) gives an empty string past the
    // end of a shorter one, so the rows come out equally wide. For example {{"1,5", "2"}, {"1.5"}}
    // becomes the rows {"1,5", "1.5"} and {"2", ""}. The equal width matters because sampling
    // compares field indexes with the column count.
    qsizetype height = 0;
    for (const QStringList& c : columns)
        height = std::max(height, c.size());
    QList<QStringList> rows;
    for (qsizetype r = 0; r < height; ++r) {
        QStringList row;
        for (const QStringList& c : columns)
            row.append(c.value(r));
        rows.append(row);
    }
    return rows;
}

// English gives a full stop as the decimal separator whatever the machine is set to. TearDown also
// runs after a failed assertion, so a test may pin another locale halfway through without passing
// it on to the next one.
class TableStructTest : public ::testing::Test {
protected:
    void SetUp() override { platform::TLocaleInfo::Pin(QLocale(QLocale::English)); }
    void TearDown() override { platform::TLocaleInfo::Unpin(); }
};

// Each source column gets the type that keeps every sampled value exactly: whole numbers by
// their size, plain decimals as decimal(p,s), floats only for exponents, datetime2 for more than
// three fraction digits, and text for numbers written with leading zeros.
TEST_F(TableStructTest, FieldTypesFromSampleValues) {
    // One source column with the type it must get. Where no sampleType is given, the test still
    // compares it, so an unexpected SampleTypes entry fails too.
    struct Case {
        QStringList values;
        TFieldType type;
        const char* sampleType = ""; // the SQL Server type the samples call for
    };
    // One overlong value makes the whole column ftMemo, although its neighbours "1" and "2" are
    // numbers.
    const QString longText(300, QLatin1Char('x'));
    // In the three decimal rows with a fraction the precision is 16 plus the longest fraction in
    // the samples: 2.5 gives 16 + 1 = 17, 19.99 gives 18 and -0.000001 gives 22. The mixed column
    // "1", "2.5" shows that the widest need among the values decides, not the first value.
    const QList<Case> cases = {
        {{"1", "2", "N/A"}, TFieldType::ftInteger},
        {{"1", "2.5"}, TFieldType::ftBCD, "decimal(17,1)"},
        {{"19.99", "1.10"}, TFieldType::ftBCD, "decimal(18,2)"},
        {{"-0.000001"}, TFieldType::ftBCD, "decimal(22,6)"},
        {{"1", "abc"}, TFieldType::ftString},
        {{"", "n/a", ""}, TFieldType::ftString},
        {{"1", "17", "42"}, TFieldType::ftInteger},    // Excel serials are numbers here
        {{"202103", "202104"}, TFieldType::ftInteger}, // yyyymm is no date
        {{"20210301", "20210302"}, TFieldType::ftDateTime},
        {{"2021-03-01 10:20:30", "2021-03-02 11:00:00"}, TFieldType::ftDateTime},
        {{"2021-03-01 10:20:30.123"}, TFieldType::ftDateTime},
        {{"2021-03-01 10:20:30.1234"}, TFieldType::ftTimeStamp, "datetime2(4)"},
        {{"2021-03-01 10:20:30.1234567"}, TFieldType::ftTimeStamp, "datetime2(7)"},
        {{"1", longText, "2"}, TFieldType::ftMemo},
        {{"3000000000"}, TFieldType::ftLargeint},
        {{"12345678901234567890"}, TFieldType::ftBCD, "decimal(38,0)"},
        {{QString(40, QLatin1Char('9'))}, TFieldType::ftString}, // beyond 38 digits
        {{"01234", "2"}, TFieldType::ftString},                  // a code: its zero stays
        {{"1e5", "2.5E-3"}, TFieldType::ftFloat},
        {{"1e400"}, TFieldType::ftString}, // no float holds it
        {{"1,5"}, TFieldType::ftString},   // not a number under a full-stop separator
    };
    // The cases become the columns of a single struct and are typed in one call. SourceColumns
    // stays empty, in which case field i reads source column i.
    TTableStruct s;
    QList<QStringList> columns;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        s.FieldNames.append(QStringLiteral("c%1").arg(i));
        columns.append(cases[i].values);
    }
    s.ReadSourceSampleForFieldTypes(Rows(columns));
    for (qsizetype i = 0; i < cases.size(); ++i) {
        // Comparing names instead of enum values makes a failure readable, and left(40) keeps the
        // 300-character sample out of the message.
        EXPECT_EQ(FieldTypeName(s.FieldTypes.Value(s.FieldNames[i])), FieldTypeName(cases[i].type))
            << cases[i].values.join(QLatin1Char('|')).left(40).toStdString();
        EXPECT_EQ(s.SampleTypes.Value(s.FieldNames[i]), QString::fromLatin1(cases[i].sampleType))
            << cases[i].values.join(QLatin1Char('|')).left(40).toStdString();
    }

    // the user's decimal separator decides what a float is
    platform::TLocaleInfo::Pin(QLocale(QLocale::German));
    TTableStruct german;
    german.FieldNames = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    // Under German settings "1,5" is a decimal and "1.5" is text. Sampling is stricter here than
    // TNumberFormatParser, which reads a lone full stop as the decimal point even under a decimal
    // comma.
    german.ReadSourceSampleForFieldTypes(Rows({{"1,5", "2"}, {"1.5"}}));
    EXPECT_EQ(german.FieldTypes.Value(QStringLiteral("a")), TFieldType::ftBCD);
    EXPECT_EQ(german.FieldTypes.Value(QStringLiteral("b")), TFieldType::ftString);

    // under the SQL Server parser fractions of a second make no timestamp
    TTableStruct server;
    server.SetDBType(QStringLiteral("MsSql"));
    server.FieldNames = QStringList{QStringLiteral("t")};
    server.ReadSourceSampleForFieldTypes(Rows({{"2021-03-01 10:20:30.123"}}));
    EXPECT_EQ(server.FieldTypes.Value(QStringLiteral("t")), TFieldType::ftDateTime);
}

TEST_F(TableStructTest, FieldTypesWithoutRowsAndWithTooFewColumns) {
    TTableStruct s;
    s.FieldNames = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    // No rows means no values to judge by and no column count to check against, so the fields
    // become text and nothing is thrown.
    s.ReadSourceSampleForFieldTypes({});
    EXPECT_EQ(s.GetFieldTypeNames().Value(QStringLiteral("b")), QStringLiteral("ftString"));

    s.FieldNames = QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                               QStringLiteral("d")};
    // Four names meet three columns: d has index 3, which is greater than 3 - 1 = 2. The message
    // shows the subtraction unreduced.
    EXPECT_EQ(test::ErrorOf([&] {
                  s.ReadSourceSampleForFieldTypes(Rows({{"1"}, {"x"}, {"2.5"}}));
              }),
              QStringLiteral("TTableStruct.ReadSourceSampleForFieldTypes, FieldName: d "
                             "FieldIndex: 3 >  Source Column Count: 3 - 1"));
    // the columns before the failing one are typed
    EXPECT_EQ(s.FieldTypes.Value(QStringLiteral("a")), TFieldType::ftInteger);
    EXPECT_EQ(s.FieldTypes.Value(QStringLiteral("c")), TFieldType::ftBCD);
    EXPECT_EQ(s.FieldTypes.Value(QStringLiteral("d")), TFieldType::ftString);
    // An unknown name raises an error instead of answering false, so a misspelt field cannot pass
    // for one that holds no dates.
    EXPECT_EQ(test::ErrorOf([&] { s.IsDateField(QStringLiteral("nope")); }),
              QStringLiteral("Field type not found: nope"));
}

// The sample rows are in source order; a destination column takes the values of the source
// column mapped to it, wherever that is.
TEST_F(TableStructTest, SamplingFollowsTheMapping) {
    // source columns: 0 When, 1 Note, 2 Price, 3 Count
    const QList<QStringList> rows =
        Rows({{"2021-03-01", "2021-03-02"}, {"a", "b"}, {"1.5", "2"}, {"7", "8"}});
    // SourceColumns runs parallel to FieldNames: Price reads column 2, Day column 0 and Pieces
    // column 3. The unnamed entry at position 1 only keeps the lists in step and gets no result of
    // its own.
    TTableStruct dest;
    dest.SetDBType(QStringLiteral("MsSql"));
    dest.FieldNames = QStringList{QStringLiteral("Price"), QString(), QStringLiteral("Day"),
                                  QStringLiteral("Pieces")};
    dest.SourceColumns = {2, 1, 0, 3};
    // The auto detect marker is recognised in capitals as well. ReadSourceSample replaces that
    // marker alone: Day gets a detected format, while Pieces keeps its explicit one although its
    // values are 7 and 8.
    dest.DateFormats.SetValue(QStringLiteral("Day"), QStringLiteral("AUTO DETECT"));
    dest.DateFormats.SetValue(QStringLiteral("Pieces"), QStringLiteral("yyyy-mm-dd"));
    dest.ReadSourceSample(rows);
    EXPECT_EQ(dest.DateFormats.Value(QStringLiteral("Day")), QStringLiteral("yyyy-mm-dd"));
    EXPECT_EQ(dest.DateFormats.Value(QStringLiteral("Pieces")), QStringLiteral("yyyy-mm-dd"));

    // This call goes by the values and not by formats set earlier. 7 and 8 make Pieces numeric,
    // and its yyyy-mm-dd entry is removed.
    dest.ReadSourceSampleForToFile(rows);
    EXPECT_EQ(dest.NumericColumns,
              QStringList({QStringLiteral("Price"), QStringLiteral("Pieces")}));
    EXPECT_EQ(dest.DateFormats.Names(), QStringList{QStringLiteral("Day")}); // never both

    TTableStruct source;
    source.FieldNames = QStringList{QStringLiteral("Count"), QStringLiteral("When")};
    source.SourceColumns = {3, 0};
    source.ReadSourceSampleForFieldTypes(rows);
    EXPECT_EQ(source.FieldTypes.Value(QStringLiteral("Count")), TFieldType::ftInteger);
    EXPECT_EQ(source.FieldTypes.Value(QStringLiteral("When")), TFieldType::ftDateTime);

    // a column the source no longer has (-1) has no values
    source.SourceColumns = {-1, 0};
    // Unlike an index beyond the last column, -1 raises no error. Sampling again also replaces the
    // earlier result: Count was ftInteger and is now ftString.
    source.ReadSourceSampleForFieldTypes(rows);
    EXPECT_EQ(source.FieldTypes.Value(QStringLiteral("Count")), TFieldType::ftString);
}

TEST_F(TableStructTest, SamplingErrorsNameTheColumn) {
    const QList<QStringList> rows = Rows({{"2021-03-01"}, {"x"}});
    TTableStruct s;
    s.FieldNames = QStringList{QStringLiteral("a"), QStringLiteral("b")};
    s.DateFormats.SetValue(QStringLiteral("Gone"), QStringLiteral("auto detect"));
    // Gone is not among FieldNames, so there are no values from which its format could be
    // detected. That is reported instead of leaving the marker in place.
    EXPECT_EQ(test::ErrorOf([&] { s.ReadSourceSample(rows); }),
              QStringLiteral("TTableStruct.ReadSourceSample, FieldName: Gone has the date format "
                             "\"auto detect\" but no source column is mapped to it."));
    // Removing Gone makes sure that the next error can only come from b.
    s.DateFormats.Clear();
    s.DateFormats.SetValue(QStringLiteral("b"), QStringLiteral("auto detect"));
    // FieldIndex in the messages is the mapped source index, here 5, and not the position of b in
    // FieldNames, which is 1.
    s.SourceColumns = {0, 5};
    EXPECT_EQ(test::ErrorOf([&] { s.ReadSourceSample(rows); }),
              QStringLiteral("TTableStruct.ReadSourceSample, FieldName: b FieldIndex: 5 >  "
                             "Source Column Count: 2 - 1"));
    // Column a gets a format although none was asked for: the variant for files looks at columns
    // without the auto detect marker too.
    EXPECT_EQ(test::ErrorOf([&] { s.ReadSourceSampleForToFile(rows); }),
              QStringLiteral("TTableStruct.ReadSourceSampleForToFile, FieldName: b FieldIndex: 5 "
                             ">  Source Column Count: 2 - 1"));
    // the column before the failing one was sampled
    EXPECT_EQ(s.DateFormats.Value(QStringLiteral("a")), QStringLiteral("yyyy-mm-dd"));
}

TEST_F(TableStructTest, ClearKeepsTheTypeAndTheParser) {
    TTableStruct s;
    s.SetDBType(QStringLiteral("MsSql"));
    TDateFormatParser* parser = s.DateParser();
    EXPECT_NE(dynamic_cast<TMsSqlDateFormatParser*>(parser), nullptr);
    // Setting the type already in force keeps the parser object, so a pointer obtained from
    // DateParser stays usable. Clear keeps it as well, and a change to another type replaces it.
    s.SetDBType(QStringLiteral("MsSql"));
    EXPECT_EQ(s.DateParser(), parser);
    s.TableName = QStringLiteral("t");
    s.FieldNames = QStringList{QStringLiteral("a")};
    s.DateFormats.SetValue(QStringLiteral("a"), QStringLiteral("auto detect"));
    EXPECT_TRUE(s.HasAutoDetectFormat());
    s.Clear();
    EXPECT_EQ(s.LoadType, QStringLiteral("Replace"));
    EXPECT_TRUE(s.FieldNames.isEmpty());
    EXPECT_FALSE(s.HasAutoDetectFormat());
    EXPECT_EQ(s.DBType, QStringLiteral("MsSql"));
    EXPECT_EQ(s.DateParser(), parser);
    s.SetDBType(QString());
    EXPECT_EQ(dynamic_cast<TMsSqlDateFormatParser*>(s.DateParser()), nullptr);
    // The parser class is looked up by a name built from the type. A failed lookup leaves DBType
    // at its previous value.
    EXPECT_EQ(test::ErrorOf([&] { s.SetDBType(QStringLiteral("Oracle")); }),
              QStringLiteral("Can not find class type: UOracleDateFormatParser."
                             "TOracleDateFormatParser"));
    EXPECT_EQ(s.DBType, QString());
}

} // namespace
