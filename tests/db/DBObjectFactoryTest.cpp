/*
 * Checks how a database type name leads to concrete classes and what a factory made for that type
 * hands out. RoleClassName turns type and role into a class name, CreateAs yields an object of
 * that class as the kind asked for, and the parts of one TDBObjectFactory share its connection.
 * The second test reaches the factories through AppHooks, global state that the fixture resets
 * around each test.
 */
#include "db/DBObjectFactory.h"
#include "app/App.h"
#include "app/Units.h"
#include "support/TestSupport.h"
#include "values/ValueHelpers.h"

using namespace quarvel;

namespace {

class DBObjectFactoryTest : public test::TTempHome {
protected:
    void SetUp() override {
        test::TTempHome::SetUp();
        // Reset before the two calls below, so that any hook they install is still there when the
        // test runs.
        AppHooks() = TAppHooks{};
        RegisterDBClasses();
        InitializeUnits();
    }
    void TearDown() override {
        FinalizeUnits();
        AppHooks() = TAppHooks{};
        test::TTempHome::TearDown();
    }
};

// Short and provider names lead to the same classes, and what one factory owns shares one
// connection.
TEST_F(DBObjectFactoryTest, OneDatabaseOneConnection) {
    EXPECT_EQ(RoleClassName(QStringLiteral("SQL Server"), QStringLiteral("DBHelper")),
              QStringLiteral("UMsSqlDBHelper.TMsSqlDBHelper"));
    for (const char* type : {"MsSql", "SQL Server"}) {
        TDBObjectFactory factory{QString::fromLatin1(type)};
        EXPECT_EQ(factory.GetConnection().ProviderName, QStringLiteral("SQL Server"));
        // Compares addresses: a separate connection with equal settings would fail.
        EXPECT_EQ(factory.GetDictionary().Connection(), &factory.GetConnection());
        EXPECT_EQ(factory.GetSqlExecutor().Connection(), &factory.GetConnection());
        EXPECT_EQ(factory.GetLogon().GetLogonOption().ClassName(),
                  QStringLiteral("TMsSqlDBLogonOption"));
        EXPECT_EQ(TDBObjectFactory::CreateDBHelper(QString::fromLatin1(type))->ClassName(),
                  QStringLiteral("TMsSqlDBHelper"));
    }
    try {
        // The type name still maps to a class name; it is the lookup of that class that fails.
        TDBObjectFactory::CreateDBLogonOption(QStringLiteral("PostgreSQL 12"));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral(
                      "Can not find class type: UPostgresDBLogonOption.TPostgresDBLogonOption"));
    }
    // a registered class of the wrong kind
    try {
        // TMsSqlDBHelper is found but is no TDBLogonOption, so here the cast fails and not the
        // lookup.
        TRttiUtil::CreateAs<TDBLogonOption>(
            RoleClassName(QStringLiteral("MsSql"), QStringLiteral("DBHelper")),
            QStringLiteral("TDBLogonOption"));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(
            e.Message(),
            QStringLiteral("Cast Error: TObject to TDBLogonOption, Real type: TMsSqlDBHelper"));
    }
}

// The application reaches the logon option and the server version through its hooks.
TEST_F(DBObjectFactoryTest, ApplicationHooks) {
    auto factory = AppHooks().CreateDBObjectFactory(QStringLiteral("MsSql"));
    auto convert = AppHooks().CreateDBConvertObjectFactory(factory.get());
    EXPECT_EQ(dynamic_cast<TDBConvertObjectFactory&>(*convert).GetDBType(),
              QStringLiteral("MsSql"));
    // The pointer cast gives null for a wrong type, whereas the reference casts around it would
    // throw std::bad_cast.
    EXPECT_NE(dynamic_cast<TMsSqlDBLogonOption*>(AppHooks().LogonOptionOf(factory.get())), nullptr);
    EXPECT_EQ(AppHooks().ConnectedServerVersion(factory.get()), QString()); // not connected
    // A null factory is accepted and gives a convert factory with an empty type.
    auto none = AppHooks().CreateDBConvertObjectFactory(nullptr);
    EXPECT_EQ(dynamic_cast<TDBConvertObjectFactory&>(*none).GetDBType(), QString());
}

} // namespace
