/*
 * Keeps one ODBC environment and connection and runs SQL text on it. Connect must succeed before
 * Exec, ExecAll or One is used; each of them works on a statement handle that is allocated and
 * freed within the call. One goes through Exec, and both Exec and ExecAll read their results with
 * ReadRows. A failure leaves its diagnostic in Last.
 */
#pragma once

// A small ODBC client for the double's own tests: statements through unixODBC and FreeTDS, rows
// as texts ("<null>" for NULL) and the diagnostic of a failure.
#include <QList>
#include <QString>
#include <QStringList>
#include <sql.h>
#include <sqlext.h>
#include <string>

namespace quarvel::test {

// The length counts UTF-16 units, not characters, and the cast needs a two-byte SQLWCHAR.
inline QString FromWide(const SQLWCHAR* text, qsizetype units) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), units);
}
inline std::u16string Wide(const QString& text) {
    return text.toStdU16String();
}

struct TDiag {
    QString State;
    int Native = 0;
    QString Message;
};

// Reads only the first diagnostic record and returns an empty TDiag if there is none. Call it
// before the handle is freed or used again, since the next ODBC call on it discards the record.
inline TDiag DiagOf(SQLSMALLINT type, SQLHANDLE handle) {
    SQLWCHAR state[6] = {0}, message[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    TDiag d;
    if (SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, 1, state, &native, message, 1024, &length))) {
        d.State = FromWide(state, 5);
        d.Native = native;
        d.Message = FromWide(message, length);
    }
    return d;
}

// One ODBC connection with the helpers the tests need.
class TOdbc {
public:
    TOdbc() {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &Env);
        // The ODBC version must be set before a connection handle can be allocated from the
        // environment.
        SQLSetEnvAttr(Env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, Env, &Dbc);
        SQLSetConnectAttr(Dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
    }
    ~TOdbc() {
        // Handles go in reverse order: a connection must be closed before it is freed, and freed
        // before its environment.
        if (Connected)
            SQLDisconnect(Dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, Dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, Env);
    }
    bool Connect(const QString& text) {
        // The API takes a non-const pointer, hence the local copy; its terminating zero is what
        // SQL_NTS relies on.
        std::u16string w = Wide(text);
        SQLWCHAR out[1024];
        SQLSMALLINT outLength = 0;
        const SQLRETURN rc = SQLDriverConnectW(Dbc, nullptr, reinterpret_cast<SQLWCHAR*>(w.data()),
                                               SQL_NTS, out, 1024, &outLength, SQL_DRIVER_NOPROMPT);
        Connected = SQL_SUCCEEDED(rc);
        if (!Connected)
            Last = DiagOf(SQL_HANDLE_DBC, Dbc);
        return Connected;
    }
    // Runs a statement; rows come back as texts, NULL as "<null>".
    bool Exec(const QString& sql, QList<QStringList>* rows = nullptr, SQLLEN* count = nullptr) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &stmt);
        std::u16string w = Wide(sql);
        const SQLRETURN rc = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(w.data()), SQL_NTS);
        // SQL_NO_DATA is what an UPDATE or DELETE that touches no row returns, so it counts as
        // success.
        const bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
        if (!ok)
            Last = DiagOf(SQL_HANDLE_STMT, stmt);
        if (ok && count)
            SQLRowCount(stmt, count);
        // Rows are appended to the caller's list, and only those of the first result are read.
        if (ok && rows)
            ReadRows(stmt, *rows);
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return ok;
    }
    // Runs a batch to its end: every result is read, and the native number of every failing
    // statement is kept in order.
    QList<int> ExecAll(const QString& sql) {
        QList<int> errors;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, Dbc, &stmt);
        std::u16string w = Wide(sql);
        SQLRETURN rc = SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(w.data()), SQL_NTS);
        for (;;) {
            if (rc == SQL_ERROR) {
                // The diagnostic is taken before ReadRows, whose calls on the same handle would
                // replace it. The loop then goes on, so later statements of the batch are still
                // reached.
                Last = DiagOf(SQL_HANDLE_STMT, stmt);
                errors.append(Last.Native);
            }
            if (rc == SQL_NO_DATA)
                break;
            QList<QStringList> ignored;
            ReadRows(stmt, ignored);
            rc = SQLMoreResults(stmt);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return errors;
    }
    // The first value of the first row, or "error <number>".
    QString One(const QString& sql) {
        QList<QStringList> rows;
        if (!Exec(sql, &rows))
            return QStringLiteral("error %1").arg(Last.Native);
        return rows.isEmpty() || rows[0].isEmpty() ? QStringLiteral("<none>") : rows[0][0];
    }
    static void ReadRows(SQLHSTMT stmt, QList<QStringList>& rows) {
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        while (SQL_SUCCEEDED(SQLFetch(stmt))) {
            QStringList row;
            for (SQLUSMALLINT c = 1; c <= columns; ++c) {
                QString value;
                bool isNull = false;
                // Long values arrive in pieces. The buffer holds 1023 units and a terminator, and
                // the indicator gives the bytes left before the call. For 1500 units it is 3000
                // first, so 1023 are taken, then 954, which gives the other 477 with SQL_SUCCESS.
                for (;;) {
                    SQLWCHAR buffer[1024];
                    SQLLEN indicator = 0;
                    const SQLRETURN rc =
                        SQLGetData(stmt, c, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
                    if (!SQL_SUCCEEDED(rc))
                        break;
                    if (indicator == SQL_NULL_DATA) {
                        isNull = true;
                        break;
                    }
                    const qsizetype units = (indicator == SQL_NO_TOTAL ||
                                             indicator >= static_cast<SQLLEN>(sizeof buffer))
                                                ? 1023
                                                : static_cast<qsizetype>(indicator / 2);
                    value += FromWide(buffer, units);
                    if (rc == SQL_SUCCESS)
                        break;
                }
                row.append(isNull ? QStringLiteral("<null>") : value);
            }
            rows.append(row);
        }
    }
    SQLHENV Env = SQL_NULL_HENV;
    SQLHDBC Dbc = SQL_NULL_HDBC;
    bool Connected = false;
    // Keeps the latest failure; a later success does not clear it.
    TDiag Last;
};

} // namespace quarvel::test
