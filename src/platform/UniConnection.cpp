/*
 * Opens and closes an ODBC connection to SQL Server and turns what the driver reports into
 * messages and exceptions. Connect builds or takes a connection string, allocates the handles and
 * keeps the string, which ConnectLike replays for a second connection and DescriptionForLog masks.
 * Failures go through RaiseDiagnostic, which must run before the failing handle is used again or
 * freed, since ODBC keeps the records on the handle. FAutoCommit mirrors the driver's mode and
 * tells Disconnect whether to roll back first. Statements register themselves in a list guarded by
 * a mutex, so that another thread can cancel them.
 */
#include "platform/UniConnection.h"

#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <sql.h>
#include <sqlext.h>
#include <vector>

namespace quarvel::platform {

// Env is allocated by the first Connect and reused by later ones, while Dbc is new for each
// Connect and null between connections. The mutex guards Running alone; the other fields have no
// lock.
struct TUniConnection::TState {
    SQLHENV Env = SQL_NULL_HENV;
    SQLHDBC Dbc = SQL_NULL_HDBC;
    bool Connected = false;
    bool BulkCopy = false;
    QString ConnectionString;
    std::mutex RunningMutex;
    std::vector<void*> Running; // statement handles running now
};

namespace {
// SQL_COPT_SS_BCP of the SQL Server drivers
constexpr SQLINTEGER KBulkCopyAttribute = 1219;

// Returns a copy of its own because ODBC takes non-const text pointers. The caller keeps it in a
// variable for as long as the call reads it.
std::u16string Wide(const QString& text) {
    return text.toStdU16String();
}

// A value inside a connection string: braces when it holds a separator.
QString ConnectionValue(const QString& value) {
    // Blanks at either end also call for braces, as they could be lost otherwise. A closing brace
    // inside is doubled so that it does not end the value: a;b}c becomes {a;b}}c}.
    if (value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('{')) ||
        value.contains(QLatin1Char('}')) || value.contains(QLatin1Char('=')) ||
        value.trimmed() != value) {
        QString escaped = value;
        escaped.replace(QStringLiteral("}"), QStringLiteral("}}"));
        return QLatin1Char('{') + escaped + QLatin1Char('}');
    }
    return value;
}
} // namespace

TUniConnection::TUniConnection() : FState(std::make_unique<TState>()) {}

TUniConnection::~TUniConnection() {
    try {
        Disconnect();
    } catch (...) {
        // closing never raises from a destructor
    }
}

// Null until Connect and again after Disconnect; a reconnect gives a different handle, so callers
// should ask again rather than keep it.
void* TUniConnection::Handle() const {
    return FState->Dbc;
}

bool TUniConnection::Connected() const {
    return FState->Connected;
}

namespace {
// Read by each new connection's QueryTimeout initializer, so a change reaches only connections
// constructed afterwards.
std::atomic<int> GDefaultQueryTimeout{600};
// SQL Server's diagnostic fields (odbcss.h): a message's state, severity and line
constexpr SQLSMALLINT KDiagMessageState = -1150;
constexpr SQLSMALLINT KDiagSeverity = -1151;
constexpr SQLSMALLINT KDiagLine = -1154;
} // namespace

int TUniConnection::DefaultQueryTimeout() {
    return GDefaultQueryTimeout.load();
}

void TUniConnection::SetDefaultQueryTimeout(int seconds) {
    // A negative number becomes 0, which means no limit.
    GDefaultQueryTimeout = std::max(0, seconds);
}

QList<TServerMessage> TUniConnection::ReadDiagnostics(short handleType, void* handle) {
    QList<TServerMessage> messages;
    // ODBC numbers its records from 1 and the first unsuccessful read ends the list; the bound of
    // 100 stops the loop if a driver never reports an end.
    for (SQLSMALLINT record = 1; record <= 100; ++record) {
        SQLWCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        std::vector<SQLWCHAR> message(2048, 0);
        SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message.data(),
                                      static_cast<SQLSMALLINT>(message.size()), &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        // cut: ask again with room for all of it, as much as the API's 16-bit buffer length
        // allows. The length reported is that of the whole message, and wraps below zero in
        // some drivers for a message above 32,767 units; a message longer than the largest
        // buffer is cut and says so.
        const size_t most = 32767;
        // The reported length leaves out the terminator, so a message of exactly 2048 units is
        // already cut in a buffer of 2048.
        bool cut =
            rc == SQL_SUCCESS_WITH_INFO || length >= static_cast<SQLSMALLINT>(message.size());
        if (cut) {
            // A length of 5000 gives a buffer of 5001, one more for the terminator. A length of
            // 40000 wraps to -25536 in 16 bits and so gets the largest buffer.
            message.assign(length > 0 && static_cast<size_t>(length) < most
                               ? static_cast<size_t>(length) + 1
                               : most,
                           0);
            rc = SQLGetDiagRecW(handleType, handle, record, state, &native, message.data(),
                                static_cast<SQLSMALLINT>(message.size()), &length);
            if (!SQL_SUCCEEDED(rc))
                break;
            cut = rc == SQL_SUCCESS_WITH_INFO || length < 0 ||
                  static_cast<size_t>(length) >= message.size();
        }
        // The last unit is left for the terminator. Only a message that arrived whole is trusted
        // to its reported length, which is held between 0 and that limit.
        qsizetype units = static_cast<qsizetype>(message.size()) - 1;
        if (!cut)
            units = std::min<qsizetype>(std::max<SQLSMALLINT>(0, length), units);
        QString line = QString::fromUtf16(reinterpret_cast<const char16_t*>(message.data()), units);
        // the text up to the buffer's end, without a terminator the driver may have put there
        while (!line.isEmpty() && line.back() == QChar(0))
            line.chop(1);
        if (cut)
            line += QStringLiteral(" [...]");
        TServerMessage m;
        // the server's words without the drivers' bracketed prefixes
        static const QRegularExpression prefixes(QStringLiteral(R"(^(\[[^\]]*\])+)"));
        // Only brackets at the very start go: "[A][B]Invalid [x]" becomes "Invalid [x]".
        m.Text = line.remove(prefixes);
        m.SqlState = QString::fromUtf16(reinterpret_cast<const char16_t*>(state), 5);
        m.Number = native;
        // SQL Server's own fields, where the driver gives them: state, severity and line
        SQLINTEGER msgState = 0;
        // Each field is asked for separately, and one the driver refuses leaves the message's
        // default of -1.
        if (SQL_SUCCEEDED(SQLGetDiagFieldW(handleType, handle, record, KDiagMessageState, &msgState,
                                           SQL_IS_INTEGER, nullptr)))
            m.State = msgState;
        SQLINTEGER severity = 0;
        if (SQL_SUCCEEDED(SQLGetDiagFieldW(handleType, handle, record, KDiagSeverity, &severity,
                                           SQL_IS_INTEGER, nullptr)))
            m.Severity = severity;
        SQLUSMALLINT line16 = 0;
        if (SQL_SUCCEEDED(SQLGetDiagFieldW(handleType, handle, record, KDiagLine, &line16,
                                           SQL_IS_USMALLINT, nullptr)))
            m.Line = line16;
        messages.append(m);
    }
    return messages;
}

void TUniConnection::RaiseDiagnostic(short handleType, void* handle, const QString& doing) {
    const QList<TServerMessage> messages = ReadDiagnostics(handleType, handle);
    QString text, sqlState;
    int nativeError = 0;
    for (const TServerMessage& m : messages) {
        // The first record gives the error its SQLSTATE and number, which NoAnswer later judges;
        // the other records only add text.
        if (sqlState.isEmpty()) {
            sqlState = m.SqlState;
            nativeError = m.Number;
        }
        // A message whose text is already contained in what was collected is not repeated here,
        // though the Messages list still holds it.
        if (!text.contains(m.Text))
            text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + m.Text;
    }
    if (text.isEmpty())
        text = QStringLiteral("unknown ODBC error");
    EDatabaseError error(doing.isEmpty() ? text : doing + QStringLiteral(": ") + text, sqlState,
                         nativeError);
    error.Messages = messages;
    throw error;
}

QString TUniConnection::BuildConnectionString() const {
    QString text = QStringLiteral("Driver=") + ConnectionValue(Driver) +
                   QStringLiteral(";Server=") + ConnectionValue(Server);
    // no port: a named instance ("host\\INSTANCE") is found through the browser service
    if (Port > 0)
        text += QStringLiteral(";Port=") + QString::number(Port);
    if (!Database.isEmpty())
        text += QStringLiteral(";Database=") + ConnectionValue(Database);
    if (WindowsAuthentication) {
        text += QStringLiteral(";Trusted_Connection=Yes");
    } else {
        text += QStringLiteral(";UID=") + ConnectionValue(Username) + QStringLiteral(";PWD=") +
                ConnectionValue(Password);
    }
    if (Driver.compare(QStringLiteral("FreeTDS"), Qt::CaseInsensitive) == 0)
        text +=
            QStringLiteral(";TDS_Version=") + TdsVersion + QStringLiteral(";ClientCharset=UTF-8");
    // Appended as it stands, without quoting, so a value holding a separator must already be in
    // braces.
    if (!ExtraOptions.isEmpty())
        text += QLatin1Char(';') + ExtraOptions;
    return text;
}

QString TUniConnection::DescriptionForLog() const {
    QString text =
        FState->ConnectionString.isEmpty() ? BuildConnectionString() : FState->ConnectionString;
    // The braced form is tried first, so PWD={a;b}}c};Port=1 becomes PWD=***;Port=1. With the
    // plain form alone the match would end at the first semicolon and leave the rest of the
    // password in the text.
    text.replace(QRegularExpression(QStringLiteral(R"((PWD|Password)=(\{([^}]|\}\})*\}|[^;]*))"),
                                    QRegularExpression::CaseInsensitiveOption),
                 QStringLiteral("\\1=***"));
    return text;
}

void TUniConnection::Connect(const QString& connectionString) {
    // The old connection goes first, with its uncommitted work, so a failed Connect leaves the
    // object disconnected.
    Disconnect();
    FState->ConnectionString =
        connectionString.isEmpty() ? BuildConnectionString() : connectionString;
    // A string given by the caller gets the TDS version only if it names FreeTDS and sets none
    // itself; a built one has been through BuildConnectionString's own check.
    if (!connectionString.isEmpty() &&
        !connectionString.contains(QStringLiteral("TDS_Version"), Qt::CaseInsensitive) &&
        connectionString.contains(QStringLiteral("FreeTDS"), Qt::CaseInsensitive))
        FState->ConnectionString += QStringLiteral(";TDS_Version=") + TdsVersion;
    // The ODBC version has to be set on the environment before a connection handle can be
    // allocated from it.
    if (FState->Env == SQL_NULL_HENV) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &FState->Env);
        SQLSetEnvAttr(FState->Env, SQL_ATTR_ODBC_VERSION,
                      reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    }
    SQLAllocHandle(SQL_HANDLE_DBC, FState->Env, &FState->Dbc);
    // ODBC takes integer attributes in the pointer argument, hence the casts. The login timeout
    // must be set before connecting to have an effect on it.
    SQLSetConnectAttr(FState->Dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(LoginTimeout)), 0);
    SQLSetConnectAttr(FState->Dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(LoginTimeout)), 0);
    // FreeTDS offers bulk copy only when asked for before the connection is made; other
    // drivers refuse the attribute, which changes nothing
    SQLSetConnectAttr(FState->Dbc, KBulkCopyAttribute,
                      reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(1)), SQL_IS_INTEGER);
    std::u16string text = Wide(FState->ConnectionString);
    SQLWCHAR out[2048];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc =
        SQLDriverConnectW(FState->Dbc, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS,
                          out, 2048, &outLength, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        // RaiseDiagnostic reads its records from Dbc, so the handle can be freed only once the
        // exception exists. Setting it to null keeps the next Disconnect from freeing it again.
        try {
            RaiseDiagnostic(SQL_HANDLE_DBC, FState->Dbc, QString());
        } catch (...) {
            SQLFreeHandle(SQL_HANDLE_DBC, FState->Dbc);
            FState->Dbc = SQL_NULL_HDBC;
            throw;
        }
    }
    FState->Connected = true;
    // A new ODBC connection starts in autocommit mode, whatever was set on the previous one.
    FAutoCommit = true;
    SQLCHAR driver[256] = {0};
    SQLSMALLINT driverLength = 0;
    SQLULEN bulk = 0;
    // Both must hold: the driver's file name contains tdsodbc, and the attribute requested before
    // connecting reads back as 1.
    FState->BulkCopy =
        SQL_SUCCEEDED(
            SQLGetInfo(FState->Dbc, SQL_DRIVER_NAME, driver, sizeof driver, &driverLength)) &&
        QByteArray(reinterpret_cast<const char*>(driver)).toLower().contains("tdsodbc") &&
        SQL_SUCCEEDED(
            SQLGetConnectAttr(FState->Dbc, KBulkCopyAttribute, &bulk, SQL_IS_INTEGER, nullptr)) &&
        bulk == 1;
}

bool TUniConnection::BulkCopyAvailable() const {
    return FState->Connected && FState->BulkCopy;
}

// The string carries the server, database and login, so the separate fields for them are not
// copied and may differ from what is connected. If the other object has never tried to connect,
// its string is empty and Connect builds one from this object's own fields.
void TUniConnection::ConnectLike(const TUniConnection& other) {
    LoginTimeout = other.LoginTimeout;
    QueryTimeout = other.QueryTimeout;
    ProviderName = other.ProviderName;
    Connect(other.FState->ConnectionString);
}

// Harmless when there is no connection. The connection string stays, so DescriptionForLog and
// ConnectLike still work afterwards.
void TUniConnection::Disconnect() {
    if (FState->Dbc == SQL_NULL_HDBC)
        return;
    if (FState->Connected) {
        // ODBC refuses to disconnect while a transaction is open, so uncommitted work is rolled
        // back first.
        if (!FAutoCommit)
            SQLEndTran(SQL_HANDLE_DBC, FState->Dbc, SQL_ROLLBACK);
        SQLDisconnect(FState->Dbc);
    }
    SQLFreeHandle(SQL_HANDLE_DBC, FState->Dbc);
    FState->Dbc = SQL_NULL_HDBC;
    FState->Connected = false;
    FState->BulkCopy = false;
}

TUniConnection::TRunningStatement::TRunningStatement(TUniConnection& connection, void* statement)
    : FConnection(connection), FStatement(statement) {
    // The guard must be destroyed before its statement handle is freed, or CancelRunning could
    // reach a handle that no longer exists.
    std::lock_guard<std::mutex> lock(FConnection.FState->RunningMutex);
    FConnection.FState->Running.push_back(statement);
}

TUniConnection::TRunningStatement::~TRunningStatement() {
    std::lock_guard<std::mutex> lock(FConnection.FState->RunningMutex);
    auto& running = FConnection.FState->Running;
    // Takes out every entry equal to this handle, so a handle belongs to one guard at a time.
    running.erase(std::remove(running.begin(), running.end(), FStatement), running.end());
}

void TUniConnection::CancelRunning() {
    // Held during the cancel calls too: a guard's destructor waits for it, so no handle leaves the
    // list while it is being cancelled.
    std::lock_guard<std::mutex> lock(FState->RunningMutex);
    for (void* statement : FState->Running)
        SQLCancel(static_cast<SQLHSTMT>(statement));
}

// Only a failed allocation raises; a query that fails or gives no row returns an empty string.
QString TUniConnection::ServerVersion() {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, FState->Dbc, &stmt)))
        RaiseDiagnostic(SQL_HANDLE_DBC, FState->Dbc, QStringLiteral("Allocate a statement"));
    std::u16string sql = Wide(QStringLiteral("select @@version"));
    QString version;
    if (SQL_SUCCEEDED(SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS)) &&
        SQL_SUCCEEDED(SQLFetch(stmt))) {
        SQLWCHAR buffer[1024];
        SQLLEN indicator = 0;
        // The indicator counts bytes, two to a unit, and is negative for NULL. 300 bytes give 150
        // units; 4000 bytes are held to 1023, the buffer less its terminator.
        if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_WCHAR, buffer, sizeof buffer, &indicator)) &&
            indicator > 0)
            version = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer),
                                         std::min<qsizetype>(indicator / 2, 1023));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return version.section(QLatin1Char('\n'), 0, 0).trimmed();
}

// FAutoCommit changes only after the driver has accepted the new mode. If the commit or the switch
// fails, the exception leaves it as it was.
void TUniConnection::SetAutoCommit(bool on) {
    if (on == FAutoCommit)
        return;
    if (on)
        Commit(); // the driver rolls back when autocommit is switched on
    const SQLRETURN rc = SQLSetConnectAttr(FState->Dbc, SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(
                                               on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
                                           0);
    if (!SQL_SUCCEEDED(rc))
        RaiseDiagnostic(SQL_HANDLE_DBC, FState->Dbc, QStringLiteral("Set autocommit"));
    FAutoCommit = on;
}

// False also covers a closed connection and a driver that cannot tell, so only true is a definite
// answer.
bool TUniConnection::IsDead() const {
    if (!Connected())
        return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    if (!SQL_SUCCEEDED(SQLGetConnectAttr(FState->Dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)))
        return false;
    return dead == SQL_CD_TRUE;
}

// Leaves the autocommit mode alone: with it off, the next statement begins a new transaction.
void TUniConnection::Commit() {
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, FState->Dbc, SQL_COMMIT)))
        RaiseDiagnostic(SQL_HANDLE_DBC, FState->Dbc, QStringLiteral("Commit"));
}

// Raises on failure, unlike the rollback in Disconnect, whose result is ignored because the
// connection is closing anyway.
void TUniConnection::Rollback() {
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, FState->Dbc, SQL_ROLLBACK)))
        RaiseDiagnostic(SQL_HANDLE_DBC, FState->Dbc, QStringLiteral("Rollback"));
}

} // namespace quarvel::platform
