#pragma once

// Gives database tests their server: the SQL Server test double on a free loopback port, or the
// real server named by the ODBC connection string in QUARVEL_TEST_MSSQL.
#include <QProcess>
#include <QString>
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

} // namespace quarvel::test
