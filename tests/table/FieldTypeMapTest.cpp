/*
 * Converts source field types such as ftString into SQL Server column types, first one at a time
 * and then for a list of columns. A map gives no type until a database kind has been selected, and
 * it follows the static default-type setting as that changes between conversions. The helper turns
 * a name-to-type list into proposals and leaves them empty for a kind without a table. The fixture
 * clears the setting around each test, so no value leaks from one into the next.
 */
#include "table/FieldTypeMap.h"

#include "app/Settings.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quarvel;

namespace {

class FieldTypeMapTest : public test::TTempHome {
protected:
    // The base home is set up first and torn down last. Clearing after InitializeUnits also drops
    // a default type that was already set by then.
    void SetUp() override {
        test::TTempHome::SetUp();
        RegisterDBClasses();
        InitializeUnits();
        TSettings::DefaultFieldType.clear();
    }
    void TearDown() override {
        TSettings::DefaultFieldType.clear();
        FinalizeUnits();
        test::TTempHome::TearDown();
    }
};

// Text keeps every character: nvarchar unless the setting names another type, which then
// applies to plain text only.
TEST_F(FieldTypeMapTest, ProposedTypesForSqlServer) {
    struct Case {
        const char* setting;
        const char* fieldType;
        const char* type;
    };
    const Case cases[] = {
        {"", "ftString", "nvarchar(255)"},
        {"", "ftWideString", "nvarchar(255)"},
        {"", "ftMemo", "nvarchar(MAX)"},
        {"", "ftDateTime", "datetime"},
        {"", "ftTimeStamp", "datetime2"},
        {"", "ftInteger", "int"},
        {"", "ftLargeint", "bigint"},
        {"", "ftFloat", "float"},
        {"", "ftGuid", "uniqueidentifier"},
        {"", "ftSmallint", "nvarchar(255)"}, // not in the table: the "unknown" row
        {"", "ftWideMemo", "nvarchar(255)"},
        {"varchar(100)", "ftString", "varchar(100)"},
        {"varchar(100)", "ftMemo", "nvarchar(MAX)"},
        {"varchar(100)", "ftInteger", "int"},
        // the large-text description an older settings dialog stored
        {"[N]TEXT, [N]VARCHAR(MAX)", "ftString", "nvarchar(max)"},
    };
    // One map serves all rows: the setting changes after SetDBType and still takes effect, so
    // varchar(100) reaches ftString while ftInteger stays int.
    TInternalFieldTypeMap map;
    EXPECT_EQ(map.ConvertType(QStringLiteral("ftString")), QString()); // no kind yet
    map.SetDBType(QStringLiteral("SQL Server"));
    for (const Case& c : cases) {
        TSettings::DefaultFieldType = QString::fromLatin1(c.setting);
        EXPECT_EQ(map.ConvertType(QString::fromLatin1(c.fieldType)), QString::fromLatin1(c.type))
            << c.setting << " " << c.fieldType;
    }
    map.SetDBType(QStringLiteral("Oracle")); // no table: the selection stays
    EXPECT_EQ(map.ConvertType(QStringLiteral("ftInteger")), QStringLiteral("int"));
}

TEST_F(FieldTypeMapTest, PrepareKeepsTheSourceOrder) {
    TNameValueList types;
    types.SetValue(QStringLiteral("Id"), QStringLiteral("ftInteger"));
    types.SetValue(QStringLiteral("Name"), QStringLiteral("ftString"));
    types.SetValue(QStringLiteral("Notes"), QStringLiteral("ftMemo"));
    TTableCreateHelper helper;
    helper.Prepare(types, QStringLiteral("MsSql"));
    EXPECT_EQ(NameValueText(helper.ProposedTypes),
              QStringLiteral("Id=int\r\nName=nvarchar(255)\r\nNotes=nvarchar(MAX)\r\n"));

    // With no earlier kind to fall back on, Oracle yields no entries, unlike the map in the test
    // before, which kept its SQL Server selection.
    TTableCreateHelper other;
    other.Prepare(types, QStringLiteral("Oracle"));
    EXPECT_TRUE(other.ProposedTypes.IsEmpty());
}

} // namespace
