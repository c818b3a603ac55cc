#pragma once

// Gives database tests their server: the SQL Server test double on a free loopback port, or the
// real server named by the ODBC connection string in QUARVEL_TEST_MSSQL.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace quarvel::test {

class TMssqlServer {
public:
    // The real server of QUARVEL_TEST_MSSQL when set; else the double the CTest fixture started
    // (its port in the file the fixture writes); else a double of its own.
    static TMssqlServer& Instance();
    ~TMssqlServer();

    // "Driver=FreeTDS;Server=127.0.0.1;Port=...;Database=...;UID=...;PWD=...;TDS_Version=7.4;..."
    QString ConnectionString() const { return FConnectionString; }
    QString ConnectionStringWithPassword(const QString& password) const;
    // The test double (started by the fixture or by this process), not a real server.
    bool IsDouble() const { return FIsDouble; }
    int Port() const { return FPort; }

private:
    TMssqlServer();
    std::unique_ptr<QProcess> FProcess;
    QString FConnectionString;
    int FPort = 0;
    bool FIsDouble = true;
};

// A double of a test's own, for a test that stops, kills or adds a server: on dbFile when one
// is given (kept when a double is started on it again), else in memory. Its end is a kill, as a
// crash or a cut cable would be: no goodbye to the clients.
class TPrivateDouble {
public:
    explicit TPrivateDouble(const QString& dbFile = QString());
    ~TPrivateDouble();
    TPrivateDouble(const TPrivateDouble&) = delete;
    TPrivateDouble& operator=(const TPrivateDouble&) = delete;

    bool Started() const { return Port > 0; }
    void Stop();
    // The process stops answering (SIGSTOP) and goes on (SIGCONT).
    void Pause();
    void Resume();
    QString ConnectionString() const;
    // A command line's logon parameters ("mssql_server=...", ...), to this double.
    QStringList Logon() const;
    int Port = 0;

private:
    QProcess FProcess;
};

} // namespace quarvel::test
