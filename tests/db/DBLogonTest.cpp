/*
 * Logs on to the SQL Server test double through TDBLogon, once from a list of named parameters and
 * once from an ini section, and checks the connection name, reconnecting and the wording of
 * failures. The fixture skips when the double's port is 0; otherwise it registers the database
 * classes before it initializes the units. Each test starts with a logon that works and then
 * changes settings, so that the next logon has to throw an Exception naming the database.
 */
#include "db/DBLogon.h"
#include "DoubleConnection.h"
#include "DoubleLogon.h"
#include "app/App.h"
#include "app/Units.h"
#include "db/DBHelper.h"
#include "db/DBObjectFactory.h"
#include "support/TestSupport.h"

using namespace quarvel;

namespace {

class DBLogonTest : public test::TTempHome {
protected:
    void SetUp() override {
        test::TTempHome::SetUp();
        if (Port() == 0) // a real server of QUARVEL_TEST_MSSQL: its logon is not ours to know
            GTEST_SKIP() << "needs the test double's logon";
        RegisterDBClasses();
        InitializeUnits();
    }
    void TearDown() override {
        FinalizeUnits();
        test::TTempHome::TearDown();
    }
    // Only password, database and port vary between calls; address, user and authentication kind
    // stay fixed, so a failure can be traced to the value that differs.
    static TNameValueList Params(const QString& password, const QString& database, int port) {
        TNameValueList p;
        p.SetValue(QStringLiteral("mssql_server"), QStringLiteral("127.0.0.1"));
        p.SetValue(QStringLiteral("port"), QString::number(port));
        p.SetValue(QStringLiteral("mssql_username"), QStringLiteral("quarvel"));
        p.SetValue(QStringLiteral("mssql_password"), password);
        p.SetValue(QStringLiteral("mssql_database"), database);
        p.SetValue(QStringLiteral("mssql_auth"), QStringLiteral("server"));
        return p;
    }
    static int Port() { return test::TMssqlServer::Instance().Port(); }
};

TEST_F(DBLogonTest, CommandLineLogonAndItsFailures) {
    TDBLogon logon(QStringLiteral("MsSql"));
    EXPECT_TRUE(logon.LoginByCmd(
        Params(QStringLiteral("Quarvel-Test-1"), QStringLiteral("quarvel"), Port())));
    EXPECT_EQ(logon.GetConnectionName(),
              QStringLiteral("quarvel@127.0.0.1:%1:quarvel").arg(Port()));
    EXPECT_TRUE(logon.EnsureConnected());
    logon.Logoff();
    EXPECT_FALSE(logon.Connection().Connected());
    EXPECT_TRUE(logon.EnsureConnected()); // connects again
    logon.Logoff();

    const int deadPort = 1; // nobody listens on a privileged port of the loopback
    struct Case {
        const char* password;
        const char* database;
        int port;
    };
    // Each row spoils one value of the logon that worked above: the password, the database name,
    // then the port.
    const Case cases[] = {
        {"wrong", "quarvel", Port()},
        {"Quarvel-Test-1", "no_such_db", Port()},
        {"Quarvel-Test-1", "quarvel", deadPort},
    };
    for (const Case& c : cases) {
        TDBLogon failing(QStringLiteral("MsSql"));
        // Bounds the wait of a failing case; it has to be set before LoginByCmd, which connects.
        failing.Connection().LoginTimeout = 3;
        try {
            failing.LoginByCmd(
                Params(QString::fromLatin1(c.password), QString::fromLatin1(c.database), c.port));
            ADD_FAILURE() << c.password << " " << c.database;
        } catch (const Exception& e) {
            const QString prefix = QStringLiteral("Can not via cmd login database %1. ")
                                       .arg(QString::fromLatin1(c.database));
            EXPECT_TRUE(e.Message().startsWith(prefix)) << e.Message().toStdString();
            // More than five characters must follow the prefix, so a message that gives no reason
            // fails here.
            EXPECT_GT(e.Message().size(), prefix.size() + 5) << e.Message().toStdString();
            EXPECT_FALSE(e.Message().contains(QStringLiteral("Quarvel-Test-1")));
        }
    }
}

// A session file's "TargetDB" section, as the program writes it, logs on again.
TEST_F(DBLogonTest, IniSectionLogon) {
    TMsSqlDBLogonOption written;
    test::FillDoubleLogon(written);
    const QString file = Path(QStringLiteral("job.xif"));
    written.SaveToIni(file, QStringLiteral("TargetDB"));
    // Looks at the raw bytes of the file: the password must not stand there in readable form.
    EXPECT_FALSE(ReadFile(file).contains("Quarvel-Test-1"));

    TDBLogon logon(QStringLiteral("MsSql"));
    EXPECT_TRUE(logon.LoginByIni(file, QStringLiteral("TargetDB")));
    logon.Logoff();

    // Saving to the same section again leaves the database as the one difference from the logon
    // that worked.
    written.Database = QStringLiteral("no_such_db");
    written.SaveToIni(file, QStringLiteral("TargetDB"));
    TDBLogon failing(QStringLiteral("MsSql"));
    try {
        failing.LoginByIni(file, QStringLiteral("TargetDB"));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_TRUE(
            e.Message().startsWith(QStringLiteral("Can not via ini login database no_such_db. ")))
            << e.Message().toStdString();
    }
}

} // namespace
