/*
 * Checks how a dictionary object describes a SQL Server database: its tables, columns, keys,
 * indexes, schemas and version. The first test needs no server and covers the pure text functions
 * for type names and connection names. The others share a fixture that connects to a live test
 * server, builds the dictionary from the connection's provider name and hands it a pointer to that
 * connection. They create real tables through a script executor, read them back through the
 * dictionary and drop them again.
 */
#include "db/DBDictionary.h"
#include "DoubleConnection.h"
#include "app/RttiUtil.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "support/TestSupport.h"
#include "values/ValueHelpers.h"

using namespace quarvel;

namespace {

// Gives a test a temporary home, an open server connection and a dictionary bound to it. Tests
// reach the dictionary through its base type, and through MsSql() for the calls they make on the
// SQL Server class itself.
class MsSqlDBDictionaryTest : public test::TTempHome {
protected:
    void SetUp() override {
        test::TTempHome::SetUp();
        // Class registration and unit initialisation run before CreateAs, which picks the class to
        // build from a name given as text.
        RegisterDBClasses();
        InitializeUnits();
        Connection.Connect(test::TMssqlServer::Instance().ConnectionString());
        // The wanted class name is put together from the connection's ProviderName and the role;
        // "TDBDictionary" is passed along as a second name.
        Dictionary = TRttiUtil::CreateAs<TDBDictionary>(
            RoleClassName(Connection.ProviderName, QStringLiteral("DBDictionary")),
            QStringLiteral("TDBDictionary"));
        Dictionary->SetConnection(&Connection);
    }
    void TearDown() override {
        // The dictionary was given a raw pointer to Connection, so it goes first, while that
        // connection is still open; the remaining steps undo SetUp in reverse.
        Dictionary.reset();
        Connection.Disconnect();
        FinalizeUnits();
        test::TTempHome::TearDown();
    }
    // Runs a script that may hold several statements separated by semicolons, on the same
    // connection the dictionary uses, so the dictionary sees the result at once.
    void Run(const QString& sql) {
        TUniSqlExecutor executor;
        executor.SetConnection(&Connection);
        executor.Execute(sql);
    }
    // The cast is to a reference, so a dictionary of another class throws std::bad_cast and fails
    // the test instead of giving a null pointer.
    TMsSqlDBDictionary& MsSql() { return dynamic_cast<TMsSqlDBDictionary&>(*Dictionary); }

    platform::TUniConnection Connection;
    // Declared after Connection, hence destroyed before it, which keeps the pointer inside it
    // valid even if TearDown is not reached.
    std::unique_ptr<TDBDictionary> Dictionary;
};

TEST(MsSqlDBDictionary, TypeTextAndConnectionName) {
    struct Case {
        const char* type;
        QVariant precision, scale, length;
        bool byContains;
        const char* text;
    };
    // A length of -1 becomes MAX, and the type name comes out in lower case. Precision and scale
    // appear for decimal and numeric, even with scale 0, but are left out for int, although 10 and
    // 0 are passed in.
    const Case cases[] = {
        {"varchar", {}, {}, -1, false, "varchar(MAX)"},
        {"nvarchar", {}, {}, 50, false, "nvarchar(50)"},
        {"char", {}, {}, 10, false, "char(10)"},
        {"decimal", 10, 3, {}, false, "decimal(10,3)"},
        {"NUMERIC", 18, 0, {}, false, "numeric(18,0)"},
        {"int", 10, 0, {}, false, "int"},
        {"datetime", {}, {}, {}, false, "datetime"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TMsSqlDBDictionary::TypeText(QString::fromLatin1(c.type), c.precision, c.scale,
                                               c.length, c.byContains),
                  QString::fromLatin1(c.text))
            << c.type;
    platform::TUniConnection c;
    c.Server = QStringLiteral("db1");
    c.Port = 1433;
    c.Database = QStringLiteral("sales");
    c.Username = QStringLiteral("sa");
    EXPECT_EQ(ConnectionName(c), QStringLiteral("sa@db1:1433:sales"));
    // With port 0 and no database, both parts vanish together with their colons, leaving "sa@db1".
    c.Port = 0;
    c.Database.clear();
    EXPECT_EQ(ConnectionName(c), QStringLiteral("sa@db1"));
}

// A table whose name holds a quote and a bracket is described column by column, with its
// primary key, identity, defaults and indexes; only a one-column unique index names a unique
// column.
TEST_F(MsSqlDBDictionaryTest, DescribesATableWithAnAwkwardName) {
    const QString name = QStringLiteral("O'Brien]s");
    // The dictionary's lookups take the raw name, while SQL text needs this quoted form, because
    // the bracket inside the name would otherwise end the identifier.
    const QString table = Dictionary->GetQualifiedName(QStringLiteral("dbo"), name);
    // Dropping first lets the test run again on a server where an earlier run stopped halfway and
    // left the table behind.
    Run(QStringLiteral("drop table if exists ") + table + QStringLiteral(";\ncreate table ") +
        table +
        QStringLiteral(" (id int identity primary key, code char(10) not null, note varchar(max), "
                       "price decimal(10,3) default 0, a int, b int);\n"
                       "create unique index ux_code on ") +
        table + QStringLiteral(" (code);\ncreate unique index ux_ab on ") + table +
        QStringLiteral(" (a, b)"));

    EXPECT_TRUE(Dictionary->GetTableNames(QStringLiteral("dbo")).contains(name));
    const auto info = Dictionary->GetTableInfo(QStringLiteral("dbo"), name);
    EXPECT_EQ(info->FieldNames,
              (QStringList{QStringLiteral("id"), QStringLiteral("code"), QStringLiteral("note"),
                           QStringLiteral("price"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(info->FieldTypes.Value(QStringLiteral("id")), QStringLiteral("int"));
    EXPECT_EQ(info->FieldTypes.Value(QStringLiteral("code")), QStringLiteral("char(10)"));
    EXPECT_EQ(info->FieldTypes.Value(QStringLiteral("note")), QStringLiteral("varchar(MAX)"));
    EXPECT_EQ(info->FieldTypes.Value(QStringLiteral("price")), QStringLiteral("decimal(10,3)"));
    // Flags are stored as text: "-1" stands for true and "0" for false. The primary key and
    // identity maps below use the same "-1".
    EXPECT_EQ(info->NotNullFields.Value(QStringLiteral("code")), QStringLiteral("-1"));
    EXPECT_EQ(info->NotNullFields.Value(QStringLiteral("note")), QStringLiteral("0"));
    EXPECT_EQ(info->PrimaryKeyFields.Value(QStringLiteral("id")), QStringLiteral("-1"));
    EXPECT_EQ(info->IdentityFields.Value(QStringLiteral("id")), QStringLiteral("-1"));
    // Just the presence of a default is checked, since SQL Server stores the expression in its own
    // spelling, with added parentheses, rather than as typed.
    EXPECT_FALSE(info->DefaultValues.Value(QStringLiteral("price")).isEmpty());
    // Index columns are joined in key order by a comma with no space.
    EXPECT_EQ(info->IndexFields.Value(QStringLiteral("ux_ab")), QStringLiteral("a,b"));
    EXPECT_EQ(info->IndexKinds.Value(QStringLiteral("ux_code")), QStringLiteral("UNIQUE"));
    // the one-column primary key comes first, then the one-column unique indexes
    EXPECT_EQ(Dictionary->GetUniqueColumns(QStringLiteral("dbo"), name),
              (QStringList{QStringLiteral("id"), QStringLiteral("code")}));
    EXPECT_EQ(MsSql().GetDBFieldTypes(QStringLiteral("dbo"), name).Value(QStringLiteral("price")),
              QStringLiteral("decimal(10,3)"));
    EXPECT_EQ(Dictionary->GetFieldNames(QStringLiteral("dbo"), name).size(), 6);
    Run(Dictionary->GetDropTableSql(QStringLiteral("dbo"), name));
    EXPECT_FALSE(Dictionary->GetTableNames(QStringLiteral("dbo")).contains(name));
    // a table that does not exist has no field names, and no error escapes
    EXPECT_TRUE(Dictionary->GetFieldNames(QStringLiteral("dbo"), name).isEmpty());
}

// A table with only a primary key has no other indexes to report; its key is a unique column.
TEST_F(MsSqlDBDictionaryTest, PrimaryKeyIsNotAnIndexEntry) {
    Run(QStringLiteral("drop table if exists dbo.pk_only;\ncreate table dbo.pk_only (id int "
                       "primary key, v nvarchar(20))"));
    const auto info = Dictionary->GetTableInfo(QStringLiteral("dbo"), QStringLiteral("pk_only"));
    // The key is reported in PrimaryKeyFields alone; the index that SQL Server creates behind a
    // primary key must not show up in IndexFields.
    EXPECT_EQ(info->PrimaryKeyFields.Count(), 1);
    EXPECT_EQ(info->IndexFields.Count(), 0);
    EXPECT_EQ(Dictionary->GetUniqueColumns(QStringLiteral("dbo"), QStringLiteral("pk_only")),
              QStringList{QStringLiteral("id")});
    // a key of two columns is no unique column
    Run(QStringLiteral("drop table if exists dbo.pk_two;\ncreate table dbo.pk_two (a int, b int, "
                       "primary key (a, b))"));
    EXPECT_TRUE(
        Dictionary->GetUniqueColumns(QStringLiteral("dbo"), QStringLiteral("pk_two")).isEmpty());
    Run(QStringLiteral("drop table dbo.pk_two"));
    Run(QStringLiteral("drop table dbo.pk_only"));
}

TEST_F(MsSqlDBDictionaryTest, ServerWideNames) {
    const QStringList schemas = Dictionary->GetSchemaNames();
    EXPECT_TRUE(schemas.contains(QStringLiteral("dbo")));
    // SQL Server's fixed database roles own schemas such as db_owner and db_datareader; the list
    // has to leave them out.
    for (const QString& s : schemas)
        EXPECT_FALSE(s.startsWith(QStringLiteral("db_"))) << s.toStdString();
    EXPECT_EQ(Dictionary->GetDefaultSchema(), QStringLiteral("dbo"));
    // The master database exists on every SQL Server instance, so this holds whatever else the
    // test server contains.
    EXPECT_TRUE(MsSql().GetDatabaseNames().contains(QStringLiteral("master")));
    EXPECT_TRUE(MsSql().GetVersionText().startsWith(QStringLiteral("Microsoft SQL Server")));
    // "Microsoft SQL Server 2019 (RTM) - ..." does not parse as a bare year
    EXPECT_EQ(MsSql().GetVersion(), 0);
    EXPECT_TRUE(Dictionary->SupportsSchemas());
    EXPECT_TRUE(Dictionary->CanCountRecords(QStringLiteral("select * from dbo.x")));
}

} // namespace
