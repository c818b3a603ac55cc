#pragma once

#include "platform/Exception.h"

#include <QList>
#include <QString>
#include <memory>

namespace quarvel::platform {

// A message of the server or of the driver, as SQL Server's tools show it: an error, or
// information (PRINT, a warning, a RAISERROR of severity 10 or less).
struct TServerMessage {
    QString Text;
    QString SqlState;
    int Number = 0;    // the server's message number
    int Severity = -1; // -1: the driver does not tell
    int State = -1;
    int Line = -1;
    bool IsInfo() const { return SqlState.startsWith(QLatin1String("01")); }
};

// A database error with the server's (or driver's) own words: its SQLSTATE and native number.
class EDatabaseError : public Exception {
public:
    EDatabaseError(QString message, QString sqlState, int nativeError)
        : Exception(std::move(message)), FSqlState(std::move(sqlState)), FNativeError(nativeError) {
    }
    const QString& SqlState() const { return FSqlState; }
    int NativeError() const { return FNativeError; }
    // The server did not answer in time (HYT00, HYT01) or the link to it broke (08...): what
    // was asked may or may not have been done.
    bool NoAnswer() const {
        return FSqlState.startsWith(QLatin1String("HYT")) ||
               FSqlState.startsWith(QLatin1String("08"));
    }

    // Every message the failing call left, information before the error included.
    QList<TServerMessage> Messages;

private:
    QString FSqlState;
    int FNativeError;
};

// A connection to SQL Server through ODBC (unixODBC; FreeTDS by default, any SQL Server driver
// works). The connection string pins the TDS version and the login waits at most LoginTimeout
// seconds, so a server that never answers cannot hang the logon. Passwords never reach a log.
class TUniConnection {
public:
    TUniConnection();
    ~TUniConnection();
    TUniConnection(const TUniConnection&) = delete;
    TUniConnection& operator=(const TUniConnection&) = delete;

    QString Server;
    int Port = 1433;
    QString Database;
    QString Username;
    QString Password;
    bool WindowsAuthentication = false;
    QString Driver = QStringLiteral("FreeTDS"); // the ODBC driver's name
    QString ProviderName = QStringLiteral("SQL Server");
    QString TdsVersion = QStringLiteral("7.4");
    int LoginTimeout = 15; // seconds
    // Seconds a statement may run before it is cancelled (0: no limit); new connections take the
    // process-wide default (the program sets it from config.ini [Database] QueryTimeoutSeconds).
    int QueryTimeout = DefaultQueryTimeout();
    static int DefaultQueryTimeout();
    static void SetDefaultQueryTimeout(int seconds);
    // Extra "name=value;" pairs for the connection string (for another driver's options).
    QString ExtraOptions;

    // Connects with the fields above, or with a whole ODBC connection string when one is given.
    void Connect(const QString& connectionString = QString());
    // Opens a connection of its own to where other is connected (through the same tunnel port),
    // for a window that runs its statements apart from the others.
    void ConnectLike(const TUniConnection& other);
    void Disconnect();
    bool Connected() const;
    // Whether the driver found the connection to the server gone (a connected handle only).
    bool IsDead() const;
    // Whether the driver's bulk-copy calls can be used on this connection (FreeTDS's driver).
    bool BulkCopyAvailable() const;
    // The connection string without its password, for logs and messages.
    QString DescriptionForLog() const;
    // The first line of @@version.
    QString ServerVersion();

    // Transactions: with autocommit off, statements run in a transaction until Commit or
    // Rollback. Turning autocommit back on commits first (the driver would roll back).
    void SetAutoCommit(bool on);
    bool AutoCommit() const { return FAutoCommit; }
    void Commit();
    void Rollback();

    void* Handle() const; // SQLHDBC

    // While one lives, a statement handle that runs on this connection is the one
    // CancelRunning reaches.
    class TRunningStatement {
    public:
        TRunningStatement(TUniConnection& connection, void* statement);
        ~TRunningStatement();
        TRunningStatement(const TRunningStatement&) = delete;
        TRunningStatement& operator=(const TRunningStatement&) = delete;

    private:
        TUniConnection& FConnection;
        void* FStatement;
    };
    // Cancels the statement that runs now, from any thread (a Stop while a statement waits).
    void CancelRunning();
    // Raises the diagnostic of an ODBC handle as EDatabaseError, prefixed by what was being done.
    [[noreturn]] static void RaiseDiagnostic(short handleType, void* handle, const QString& doing);
    // The diagnostic records a call left on a handle, in order.
    static QList<TServerMessage> ReadDiagnostics(short handleType, void* handle);

private:
    QString BuildConnectionString() const;
    struct TState;
    std::unique_ptr<TState> FState;
    bool FAutoCommit = true;
};

} // namespace quarvel::platform
