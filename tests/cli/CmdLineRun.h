/*
 * Gives each test a temporary home, a direct database connection and a way to start the program as
 * a child process. Child and fixture talk to the same server, so a test can prepare tables with
 * Run, start the program with Quarvel, and then check the outcome with Count or Select.
 */
#pragma once

// The quarvel executable run as a user runs it, against the SQL Server test double: what the
// command-line tests share.
#include "DoubleConnection.h"
#include "DoubleLogon.h"
#include "app/Units.h"
#include "db/DBLogonOption.h"
#include "db/DBObjectFactory.h"
#include "platform/UniQuery.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>

namespace quarvel::test {

// These three paths come from macros that the build must define as string literals.
inline const QString Exe = QStringLiteral(QUARVEL_EXE);
inline const QString Tests = QStringLiteral(QUARVEL_TEST_SOURCE_DIR);
inline const QString Example = QStringLiteral(QUARVEL_EXAMPLE);

// Code holds the exit code of a normal end, -1 after a crash and -2 when waiting for the end
// failed. In that last case Err carries a note in place of the program's own error output.
struct TRun {
    int Code = -1;
    QString Out;
    QString Err;
};

class CmdLineTest : public test::TTempHome {
protected:
    void SetUp() override {
        test::TTempHome::SetUp();
        RegisterDBClasses();
        InitializeUnits();
        Connection.Connect(test::TMssqlServer::Instance().ConnectionString());
    }
    // Undoes SetUp in reverse, so the connection is closed before the units and the home go.
    void TearDown() override {
        Connection.Disconnect();
        FinalizeUnits();
        test::TTempHome::TearDown();
    }
    // The environment of a run: this test's home, no display.
    QProcessEnvironment Environment() const {
        // Starting from the real environment keeps what the child needs to load, such as library
        // paths.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("HOME"), Root());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Root() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Root() + QStringLiteral("/data"));
        return env;
    }
    // A run that has not ended after seconds is killed and comes back with code -2.
    TRun Quarvel(const QStringList& arguments, const QProcessEnvironment& env, int seconds = 120) {
        QProcess p;
        p.setProcessEnvironment(env);
        // The modifier runs in the child between fork and exec, so a limit set there leaves the
        // test process untouched.
        if (ChildSetup)
            p.setChildProcessModifier(ChildSetup);
        p.start(Exe, arguments);
        if (!p.waitForFinished(seconds * 1000)) {
            p.kill();
            // Waits for the killed child to be gone, so that its remaining output can be read and
            // no running process is left when p is destroyed.
            p.waitForFinished();
            return {-2, QString::fromUtf8(p.readAllStandardOutput()),
                    QStringLiteral("still running after %1 s").arg(seconds)};
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    TRun Quarvel(const QStringList& arguments) { return Quarvel(arguments, Environment()); }
    QStringList Logon() const {
        // The port is asked of the running server, not fixed.
        return {QStringLiteral("mssql_server=127.0.0.1"),
                QStringLiteral("mssql_port=%1").arg(test::TMssqlServer::Instance().Port()),
                QStringLiteral("mssql_database=quarvel"), QStringLiteral("mssql_username=quarvel"),
                QStringLiteral("mssql_password=Quarvel-Test-1")};
    }
    void Run(const QString& sql) { platform::TUniScript(Connection).Execute(sql); }
    qint64 Count(const QString& table) {
        platform::TUniQuery q(Connection);
        q.SQL = QStringLiteral("select count(*) as n from ") + table;
        q.Open();
        return q.Value(0, QStringLiteral("n")).toLongLong();
    }
    QList<QVariantList> Select(const QString& sql) {
        platform::TUniQuery q(Connection);
        q.SQL = sql;
        q.Open();
        return q.Rows();
    }
    QString Log(const QString& file) { return QString::fromUtf8(ReadFile(file)); }
    // A session file of the example into table, with the logon in its "TargetDB" section.
    QString SessionWithLogon(const QString& table, const QString& name) {
        const QString session = Path(name);
        // Dropped first so that create=1 starts without the table, even if an earlier test left
        // one.
        Run(QStringLiteral("drop table if exists ") + table);
        TRun r =
            Quarvel(QStringList{QStringLiteral("source=") + Example, QStringLiteral("record=Order"),
                                QStringLiteral("table=") + table, QStringLiteral("create=1"),
                                QStringLiteral("save=") + session} +
                    Logon());
        // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
        // function that returns one.
        EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
        TMsSqlDBLogonOption logon;
        test::FillDoubleLogon(logon);
        // Comes after the run, since it is the run that saves the session file to which the logon
        // is added.
        logon.SaveToIni(session, QStringLiteral("TargetDB"));
        return session;
    }

    platform::TUniConnection Connection;
    // Run in the child before the program starts (a resource limit, say).
    std::function<void()> ChildSetup;
};

} // namespace quarvel::test
