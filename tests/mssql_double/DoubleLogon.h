#pragma once

// The logon to the database tests' server (TMssqlServer) as a user fills it in the logon dialog:
// SQL Server authentication with the test account. For tests that link the database layer.
#include "DoubleConnection.h"
#include "db/DBLogonOption.h"

namespace quarvel::test {

inline void FillDoubleLogon(TMsSqlDBLogonOption& logon) {
    logon.Server = QStringLiteral("127.0.0.1");
    logon.Port = QString::number(TMssqlServer::Instance().Port());
    logon.Database = QStringLiteral("quarvel");
    logon.Authentication = QStringLiteral("SQL Server Authentication");
    logon.Username = QStringLiteral("quarvel");
    logon.Password = QStringLiteral("Quarvel-Test-1");
}

} // namespace quarvel::test
