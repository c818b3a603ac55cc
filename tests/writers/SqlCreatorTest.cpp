/*
 * Checks how a table description turns into SQL text, parameter names and values, without a
 * database connection. The fixture holds one table description that a test fills field by field
 * and may change later; a new creator is then prepared from it, so each statement reflects the
 * description as it stands at that call. Values go from input text to a typed value, and from
 * there either to a literal in the statement or to a bound parameter, and both must carry the same
 * text. The last test covers the number of rows per batch, which depends on the kinds of the
 * columns.
 */
#include "writers/SqlCreator.h"

#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "platform/LocaleInfo.h"
#include "support/TestSupport.h"
#include "writers/WriteExecutor.h"

#include <gtest/gtest.h>

using namespace quarvel;

namespace {

class SqlCreatorTest : public test::TTempHome {
protected:
    void SetUp() override {
        test::TTempHome::SetUp();
        platform::TLocaleInfo::Pin(QLocale(QLocale::English));
        RegisterDBClasses();
        InitializeUnits();
        // The database type is given by name, which is why no factory or connection is needed
        // here.
        Table.SetDBType(QStringLiteral("MsSql"));
        Table.Clear();
        Table.SchemaName = QStringLiteral("dbo");
        Table.TableName = QStringLiteral("T");
        Table.LoadType = QStringLiteral("Append");
    }
    void TearDown() override {
        FinalizeUnits();
        platform::TLocaleInfo::Unpin();
        test::TTempHome::TearDown();
    }
    // name, field type, database type
    void Field(const QString& name, TFieldType type, const QString& dbType) {
        // The position in FieldNames is the field index that ValueOf and SubstituteValue take, so
        // the order of the Field calls in a test matters. The types are looked up by name.
        Table.FieldNames.append(name);
        Table.FieldTypes.SetValue(name, type);
        Table.DBFieldTypes.SetValue(name, dbType);
    }
    // Builds and prepares a new creator on each call so that changes to Table take effect. The one
    // before it is destroyed, so a reference kept from an earlier call is dead after the next one.
    TSqlCreator& Creator() {
        FCreator = std::make_unique<TSqlCreator>();
        FCreator->SetTableStruct(&Table);
        FCreator->Prepare();
        return *FCreator;
    }

    // Declared before FCreator, which is given its address, so that the table is destroyed last.
    TDBTableStruct Table;
    std::unique_ptr<TSqlCreator> FCreator;
};

// Parameter names hold letters, digits and "_" only and stay unique without regard to case.
TEST_F(SqlCreatorTest, ParameterNames) {
    // The first three names collapse to the same letters once other characters become "_" and case
    // is ignored. The last one is longer than a parameter name may get.
    const char* names[] = {
        "A-B",      "A_B",   "a b",     "x;y",
        "p,q=r\ts", "Größe", "col/sub", "0123456789012345678901234567890123456789"};
    for (const char* n : names)
        Field(QString::fromUtf8(n), TFieldType::ftString, QStringLiteral("nvarchar(50)"));
    const QStringList params = Creator().ParamNames();
    // "a b" first gives p_a_b_0, which clashes with p_A_B_0; adding _001 clashes with the second
    // name, so _001 is added again. "col/sub" keeps the part before the slash. Of the 40 digits 26
    // remain, which makes 30 characters with "p_" and "_0".
    EXPECT_EQ(params, QStringList({QStringLiteral("p_A_B_0"), QStringLiteral("p_A_B_0_001"),
                                   QStringLiteral("p_a_b_0_001_001"), QStringLiteral("p_x_y_0"),
                                   QStringLiteral("p_p_q_r_s_0"), QStringLiteral("p_Größe_0"),
                                   QStringLiteral("p_col_0"),
                                   QStringLiteral("p_01234567890123456789012345_0")}));
    // the query layer reads every one of them whole
    const QString insert = Creator().GetParamInsertSql();
    QStringList found;
    // ConvertParams collects the names it recognizes. A character it does not accept in a name
    // would cut that name short, and the two lists would differ.
    platform::TUniQuery::ConvertParams(insert, found);
    EXPECT_EQ(found, params);
}

TEST_F(SqlCreatorTest, Statements) {
    Field(QStringLiteral("ID"), TFieldType::ftInteger, QStringLiteral("int"));
    Field(QStringLiteral("Name"), TFieldType::ftWideString, QStringLiteral("nvarchar(50)"));
    Field(QStringLiteral("Born"), TFieldType::ftDateTime, QStringLiteral("datetime"));
    // GetInsertSql wraps the non-text columns in convert because its parameters are replaced by
    // text literals; GetParamInsertSql leaves them bare. The name column is already text and needs
    // no conversion in either.
    EXPECT_EQ(Creator().GetInsertSql(),
              QStringLiteral("insert into [dbo].[T] ([ID],[Name],[Born]) \r\n  values "
                             "(convert(int,:p_ID_0),:p_Name_0,convert(datetime,:p_Born_0)) "));
    EXPECT_EQ(Creator().GetParamInsertSql(),
              QStringLiteral("insert into [dbo].[T] ([ID],[Name],[Born]) \r\n  values "
                             "(:p_ID_0,:p_Name_0,:p_Born_0) "));
    Table.LoadType = QStringLiteral("Update");
    Table.UpdateKey = QStringLiteral("id");
    // The key "id" finds the field "ID" without regard to case. The key column moves to the where
    // clause and is left out of the set list.
    EXPECT_EQ(Creator().GetWriteSql(),
              QStringLiteral("update [dbo].[T] set [Name]=:p_Name_0,[Born]=convert(datetime,"
                             ":p_Born_0)\r\nwhere [ID]=convert(int,:p_ID_0) "));
    // With a mapped key the check has to pass silently; an exception here would fail the test.
    Creator().CheckUpdateKey();
    Table.LoadType = QStringLiteral("Upsert");
    EXPECT_TRUE(Creator().GetWriteSql().startsWith(
        QStringLiteral("if not exists (select 1 from [dbo].[T] where [id]=convert(int,:p_ID_0))")));
    // no mapped key: refused before anything is written
    Table.LoadType = QStringLiteral("Update");
    Table.UpdateKey = QStringLiteral("Code");
    EXPECT_EQ(test::ErrorOf([&] { Creator().CheckUpdateKey(); }),
              QStringLiteral("Update of [dbo].[T] needs its update key \"Code\" among the mapped "
                             "columns; without it every row of the table would be changed. "
                             "Nothing was written."));
    Table.UpdateKey.clear();
    // An empty key is refused as well; the wording of that message is left open.
    EXPECT_FALSE(test::ErrorOf([&] { Creator().CheckUpdateKey(); }).isEmpty());
    EXPECT_EQ(Creator().GetTruncateSql(), QStringLiteral("truncate table [dbo].[T]"));
    EXPECT_EQ(Creator().GetDeleteSql(), QStringLiteral("delete from [dbo].[T]"));
}

// One rule per kind of field; the literal and the parameter of a value carry the same text.
TEST_F(SqlCreatorTest, ValuesAndTheirLiterals) {
    // The order of these calls fixes the numbers in the cases below: 0 is N, 1 is D, 2 is B, 3 is
    // S, 4 is M and 5 is X.
    Field(QStringLiteral("N"), TFieldType::ftInteger, QStringLiteral("int"));
    Field(QStringLiteral("D"), TFieldType::ftDateTime, QStringLiteral("datetime"));
    Field(QStringLiteral("B"), TFieldType::ftBoolean, QStringLiteral("bit"));
    Field(QStringLiteral("S"), TFieldType::ftWideString, QStringLiteral("nvarchar(50)"));
    Field(QStringLiteral("M"), TFieldType::ftBCD, QStringLiteral("decimal(18,2)"));
    Field(QStringLiteral("X"), TFieldType::ftBlob, QStringLiteral("varbinary(max)"));
    Table.DateFormats.SetValue(QStringLiteral("D"), QStringLiteral("yyyy-mm-dd hh24:mi:ss"));
    Table.NullIfValues.SetValue(QStringLiteral("B"), QStringLiteral("unknown"));
    Table.NullIfValues.SetValue(QStringLiteral("S"), QStringLiteral("NULL"));
    TSqlCreator& c = Creator();
    struct Case {
        int field;
        const char* value;
        const char* literal;
    };
    // What counts as NULL depends on the kind of field. An empty text is NULL for the boolean but
    // stays an empty string for S; "1900-01-01" is NULL, yet one second later it is a real date. S
    // turns "null" and "(null)" into NULL by itself, while "Null" needs the NULLIF value.
    const Case cases[] = {
        {0, "42", "N'42'"},
        {0, "NumberInt(5)", "N'5'"},
        {0, "(12)", "N'-12'"}, // accounting parentheses: a negative number
        {0, "N/A", "null"},
        {0, "nan", "null"},
        {0, "-", "null"},
        {0, " 7 ", "N'7'"},
        {1, "1900-01-01", "null"},
        {1, "1900-01-01 00:00:01", "N'1900-01-01T00:00:01'"},
        {1, "2021-03-05 10:20:30", "N'2021-03-05T10:20:30'"},
        {1, "-", "null"},
        {2, "true", "N'1'"},
        {2, "No", "N'0'"},
        {2, "Unknown", "null"}, // NULLIF, any letter case, for booleans too
        {2, "", "null"},
        {3, "O'Brien & Co", "N'O''Brien & Co'"},
        {3, "a'&b", "N'a''&b'"},
        {3, "null", "null"},
        {3, "(null)", "null"},
        {3, "Null", "null"}, // NULLIF
        {3, "", "N''"},
        {3, "中文 😀", "N'中文 😀'"},
        {4, "1,234.50", "N'1234.50'"},
        {5, "ab", "0x6162"},
    };
    for (const Case& k : cases) {
        const auto v = c.ValueOf(k.field, QString::fromUtf8(k.value));
        EXPECT_EQ(c.LiteralOf(v), QString::fromUtf8(k.literal)) << k.value;
        const QVariant p = TSqlCreator::ParamOf(v);
        if (v.Null) {
            EXPECT_TRUE(p.isNull()) << k.value;
        } else if (!v.Binary) {
            // Quoting the parameter's text must give back the literal. Binary values are left out
            // because their literal is hexadecimal and unquoted: "ab" becomes 0x6162.
            EXPECT_EQ(c.LiteralOf(v), c.Helper().StringLiteral(p.toString())) << k.value;
        }
    }
    // A word that is neither a boolean nor the NULLIF value raises an error instead of turning
    // into NULL or 0.
    EXPECT_TRUE(test::ErrorOf([&] {
                    c.ValueOf(2, QStringLiteral("maybe"));
                }).contains(QStringLiteral("is not a boolean value")));
    for (const char* zero :
         {"", "-", "--", "null", "N/A", "n/a", "1899-12-31", "1900-01-01 00:00:00",
          "0000-00-00 00:00:00.0", "00-00-0000", "0/0/0 0:0:0.0"})
        EXPECT_TRUE(TSqlCreator::IsNullDate(QString::fromLatin1(zero))) << zero;
    // The day after the zero date is an ordinary date, so the rule must match whole values and not
    // the year.
    EXPECT_FALSE(TSqlCreator::IsNullDate(QStringLiteral("1900-01-02")));
}

// Exactly the field's parameter is replaced, never a longer name that starts the same, and
// never text inside a literal that an earlier value brought in.
TEST_F(SqlCreatorTest, SubstituteValueReplacesExactlyOneParameter) {
    // Two names that differ by case alone give p_X_0 and p_x_0_001, so the first parameter is,
    // case ignored, the beginning of the second.
    Field(QStringLiteral("X"), TFieldType::ftWideString, QStringLiteral("nvarchar(50)"));
    Field(QStringLiteral("x"), TFieldType::ftWideString, QStringLiteral("nvarchar(50)"));
    TSqlCreator& c = Creator();
    ASSERT_EQ(c.ParamNames(), QStringList({QStringLiteral("p_X_0"), QStringLiteral("p_x_0_001")}));
    QString text = c.GetInsertSql();
    // The first value puts ":p_x_0_001" inside a literal. The second call has to skip that place
    // and replace the real parameter after it, otherwise "second" would land inside the first
    // value.
    text = c.SubstituteValue(text, 0, QStringLiteral("it says :p_x_0_001"));
    text = c.SubstituteValue(text, 1, QStringLiteral("second"));
    EXPECT_EQ(text, QStringLiteral("insert into [dbo].[T] ([X],[x]) \r\n  values (N'it says "
                                   ":p_x_0_001',N'second') "));
    TStatementTemplate t;
    // The template is compiled before there are any values, so text inside a value cannot be taken
    // for a parameter. It expects finished literals, whereas SubstituteValue quotes the text
    // itself.
    t.Compile(c.GetInsertSql(), c.ParamNames());
    EXPECT_EQ(t.Render({QStringLiteral("N'it says :p_x_0_001'"), QStringLiteral("N'second'")}),
              text);
}

TEST_F(SqlCreatorTest, BatchSizeByWeight) {
    using K = TSqlCreator::TKind;
    struct Case {
        int text, dates, lobs, size;
    };
    // Thirty columns show the weights: 30 texts give 500 rows, 25 texts with 5 dates give 400, and
    // 30 dates give 100. Long texts weigh more too: 10 texts give 1000 rows, but 5 texts with 5
    // long texts give 500. The pairs 19/20 and 49/50 sit on either side of a step.
    const Case cases[] = {{10, 0, 0, 1000}, {19, 0, 0, 1000}, {20, 0, 0, 800}, {25, 5, 0, 400},
                          {30, 0, 0, 500},  {5, 0, 7, 300},   {5, 0, 5, 500},  {40, 0, 0, 300},
                          {49, 0, 0, 200},  {50, 0, 0, 100},  {0, 30, 0, 100}};
    for (const Case& k : cases) {
        QList<K> kinds;
        kinds.append(QList<K>(k.text, K::Text));
        kinds.append(QList<K>(k.dates, K::Date));
        kinds.append(QList<K>(k.lobs, K::TextLob));
        EXPECT_EQ(TBatchOperateExecutor::BatchSizeOf(kinds), k.size)
            << k.text << " " << k.dates << " " << k.lobs;
    }
}

} // namespace
