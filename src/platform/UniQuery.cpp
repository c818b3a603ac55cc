/*
 * Runs SQL text on ODBC statement handles of a TUniConnection and keeps the described columns and
 * fetched rows in the query object. Named parameters are rewritten to positional markers and bound
 * just before execution, on a fresh handle or on a prepared one. A second path leaves the handle
 * open as a cursor, so that rows, further results and messages can be taken step by step while
 * another thread may cancel. Both paths describe a result before fetching it, since fetching picks
 * its conversions from the column descriptions. Arrays of rows go through one prepared statement
 * inside a transaction or savepoint, and scripts are cut into statements that run one after
 * another.
 */
#include "platform/UniQuery.h"
#include "platform/SqlText.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cstring>
#include <deque>
#include <optional>
#include <sql.h>
#include <sqlext.h>
#include <vector>

namespace quarvel::platform {

namespace {

// A failure is read from the connection handle, because no statement handle exists yet that could
// hold the diagnostic.
SQLHSTMT NewStatement(TUniConnection& connection) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(
            SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(connection.Handle()), &stmt)))
        TUniConnection::RaiseDiagnostic(SQL_HANDLE_DBC, connection.Handle(),
                                        QStringLiteral("Allocate a statement"));
    return stmt;
}

// Owns one statement handle for its lifetime. If allocation throws, the constructor does not
// finish and the destructor does not run, so no null handle is freed.
struct TStatement {
    SQLHSTMT Handle;
    TUniConnection& Connection;
    explicit TStatement(TUniConnection& c) : Handle(NewStatement(c)), Connection(c) {
        // With 0 the attribute is left alone, which means no time limit.
        if (c.QueryTimeout > 0)
            SQLSetStmtAttr(Handle, SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(c.QueryTimeout)), 0);
    }
    ~TStatement() { SQLFreeHandle(SQL_HANDLE_STMT, Handle); }
    // The statement's error, saying which setting limits its time when it ran out of it.
    [[noreturn]] void Raise(const QString& doing) const {
        // The diagnostic is thrown and caught at once, so that its state can be examined before it
        // goes on to the caller.
        try {
            TUniConnection::RaiseDiagnostic(SQL_HANDLE_STMT, Handle, doing);
        } catch (const EDatabaseError& e) {
            // HYT00 is the ODBC state for an expired timeout. Other errors go on unchanged.
            if (e.SqlState() != QStringLiteral("HYT00"))
                throw;
            // State and native code are carried over, so callers that test them still recognise a
            // timeout under the longer message.
            throw EDatabaseError(
                QStringLiteral("The statement did not finish within %1 seconds (the query "
                               "timeout, config.ini [Database] QueryTimeoutSeconds; 0 means no "
                               "limit): %2")
                    .arg(Connection.QueryTimeout)
                    .arg(e.Message()),
                e.SqlState(), e.NativeError());
        }
    }
};

} // namespace

// A prepared handle together with the text it was made from. Sql holds the text before parameter
// conversion, because Run compares it with the current SQL to decide whether the handle still
// fits.
struct TUniQuery::TPrepared {
    TStatement Statement;
    QString Sql;
    explicit TPrepared(TUniConnection& c) : Statement(c) {}
};

TUniQuery::TUniQuery(TUniConnection& connection) : FConnection(connection) {}

TUniQuery::~TUniQuery() = default;

// Finds ":name" parameters in the code parts of the text, in the order they appear. The callback
// returns the last position it used, or i when nothing was taken. For "a = :id" the token has
// Start 4, Length 3 and Name "id".
QList<TUniQuery::TParamToken> TUniQuery::FindParams(const QString& sql) {
    QList<TParamToken> tokens;
    ScanSqlCode(sql, [&](qsizetype i) {
        if (sql.at(i) != QLatin1Char(':') || i + 1 >= sql.size())
            return i;
        const QChar next = sql.at(i + 1);
        // A name starts with a letter or underscore, so the colon in 12:30 stays plain text.
        if (!(next.isLetter() || next == QLatin1Char('_')))
            return i;
        // In "a::b" the first colon already failed the letter test above; this test stops the
        // second one, which does have a letter after it.
        if (i > 0 && sql.at(i - 1) == QLatin1Char(':'))
            return i; // "::" is no parameter
        qsizetype j = i + 1;
        while (j < sql.size() && (sql.at(j).isLetterOrNumber() || sql.at(j) == QLatin1Char('_')))
            ++j;
        // The length counts the colon and the name does not, so ConvertParams can replace the
        // whole token by its position.
        tokens.append(TParamToken{i, j - i, sql.mid(i + 1, j - i - 1)});
        return j - 1;
    });
    return tokens;
}

// Copies the text between the tokens and puts a "?" for each token. ODBC markers are positional,
// so a repeated name is listed again: "a = :x OR b = :x" becomes "a = ? OR b = ?" with names x, x.
// The names are appended to what the list already holds.
QString TUniQuery::ConvertParams(const QString& sql, QStringList& names) {
    QString out;
    qsizetype copied = 0;
    for (const TParamToken& t : FindParams(sql)) {
        out += QStringView(sql).mid(copied, t.Start - copied);
        out += QLatin1Char('?');
        names.append(t.Name);
        copied = t.Start + t.Length;
    }
    out += QStringView(sql).mid(copied);
    return out;
}

// A name used twice in SQL appears twice here, because the list follows the markers.
QStringList TUniQuery::ParamNames() const {
    QStringList names;
    ConvertParams(SQL, names);
    return names;
}

// Names match without regard to case, as they do when Run looks them up. Replacing the value in
// place keeps one entry per name.
void TUniQuery::SetParam(const QString& name, const QVariant& value) {
    for (auto& p : FParams)
        if (p.first.compare(name, Qt::CaseInsensitive) == 0) {
            p.second = value;
            return;
        }
    FParams.append({name, value});
}

// Looks for the exact name first and then ignores case; among columns of the same name the first
// one wins. An unknown field or a row out of range gives an invalid QVariant, which is also how a
// database NULL is stored, so the two look alike to the caller.
QVariant TUniQuery::Value(int row, const QString& field) const {
    const qsizetype column = FFieldNames.indexOf(field);
    if (column < 0 || row < 0 || row >= FRows.size()) {
        // This branch is also entered for a bad row number, so the row is checked again before it
        // is used.
        for (qsizetype i = 0; i < FFieldNames.size(); ++i)
            if (FFieldNames.at(i).compare(field, Qt::CaseInsensitive) == 0 && row >= 0 &&
                row < FRows.size())
                return FRows.at(row).at(i);
        return QVariant();
    }
    return FRows.at(row).at(column);
}

void TUniQuery::Prepare(void* stmt, const QString& text) {
    // The driver takes a non-const pointer, so it gets a copy of its own. SQL_NTS relies on the
    // terminating zero that the string keeps.
    std::u16string wide = text.toStdU16String();
    if (!SQL_SUCCEEDED(SQLPrepareW(static_cast<SQLHSTMT>(stmt),
                                   reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS)))
        TUniConnection::RaiseDiagnostic(SQL_HANDLE_STMT, stmt, QString());
}

// Rows are fetched when Run was asked for them and the statement returned columns; -1 reads to the
// end. Describe arrives here with FFetchRows off and gets the columns alone.
void TUniQuery::ReadResults(void* handle) {
    DescribeResult(handle);
    if (FFetchRows && !FFieldNames.isEmpty())
        FetchInto(handle, -1);
}

// Replaces the columns and drops the rows of the previous result. A statement without a result set
// leaves FFieldNames empty, and the callers use that to tell rows from a mere row count.
void TUniQuery::DescribeResult(void* handle) {
    auto* stmt = static_cast<SQLHSTMT>(handle);
    FFieldNames.clear();
    FFieldDescs.clear();
    FRows.clear();
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    if (columns <= 0)
        return;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        SQLWCHAR name[512];
        SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeColW(stmt, c, name, 512, &nameLength, &type, &size, &digits, &nullable);
        const QString fieldName =
            QString::fromUtf16(reinterpret_cast<const char16_t*>(name), nameLength);
        FFieldNames.append(fieldName);
        SQLWCHAR typeName[128];
        SQLSMALLINT typeNameBytes = 0;
        if (!SQL_SUCCEEDED(SQLColAttributeW(stmt, c, SQL_DESC_TYPE_NAME, typeName, sizeof typeName,
                                            &typeNameBytes, nullptr)))
            typeNameBytes = 0;
        // The attribute reports its length in bytes, two per character: "int" gives 6 and so 3
        // characters. The cap of 127 leaves out the terminator when a longer name was cut. A
        // column whose nullability is unknown counts as nullable.
        FFieldDescs.append(
            TFieldDesc{fieldName, type,
                       QString::fromUtf16(reinterpret_cast<const char16_t*>(typeName),
                                          std::min<qsizetype>(typeNameBytes / 2, 127)),
                       static_cast<qulonglong>(size), digits, nullable != SQL_NO_NULLS});
    }
}

// Appends up to count rows to FRows, or all that remain when count is negative. False means the
// end was met. If exactly count rows were left the answer is still true, and the next call finds
// the end. DescribeResult must have run for this result, as the column types come from
// FFieldDescs.
bool TUniQuery::FetchInto(void* handle, int count) {
    auto* stmt = static_cast<SQLHSTMT>(handle);
    const auto columns = static_cast<SQLSMALLINT>(FFieldDescs.size());
    for (int fetched = 0; count < 0 || fetched < count; ++fetched) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            return false;
        if (!SQL_SUCCEEDED(rc))
            TUniConnection::RaiseDiagnostic(SQL_HANDLE_STMT, stmt,
                                            QStringLiteral("Read the result"));
        QVariantList row;
        // Columns are read from left to right, since ODBC drivers may refuse SQLGetData on an
        // earlier column.
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            const SQLSMALLINT type = static_cast<SQLSMALLINT>(FFieldDescs.at(c - 1).SqlType);
            SQLLEN indicator = 0;
            if (type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT ||
                type == SQL_BIGINT || type == SQL_BIT) {
                // All integer types and bits are read as 64 bits, so a bit column yields the
                // number 0 or 1 and not a bool.
                SQLBIGINT value = 0;
                SQLGetData(stmt, c, SQL_C_SBIGINT, &value, 0, &indicator);
                row.append(indicator == SQL_NULL_DATA ? QVariant()
                                                      : QVariant(static_cast<qint64>(value)));
            } else if (type == SQL_DOUBLE || type == SQL_FLOAT || type == SQL_REAL) {
                double value = 0;
                SQLGetData(stmt, c, SQL_C_DOUBLE, &value, 0, &indicator);
                row.append(indicator == SQL_NULL_DATA ? QVariant() : QVariant(value));
            } else if (type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY) {
                QByteArray bytes;
                bool isNull = false;
                // A long value arrives in parts: SQLGetData reports success with info while more
                // is left, and plain success with the last part.
                for (;;) {
                    char buffer[8192];
                    const SQLRETURN r =
                        SQLGetData(stmt, c, SQL_C_BINARY, buffer, sizeof buffer, &indicator);
                    if (!SQL_SUCCEEDED(r))
                        break;
                    if (indicator == SQL_NULL_DATA) {
                        isNull = true;
                        break;
                    }
                    // The indicator tells what was left before this part, not what the buffer
                    // received. A value of 20000 bytes reports 20000, 11808 and 3616, and the
                    // parts taken are 8192, 8192 and 3616.
                    const qsizetype got = (indicator == SQL_NO_TOTAL ||
                                           indicator > static_cast<SQLLEN>(sizeof buffer))
                                              ? static_cast<qsizetype>(sizeof buffer)
                                              : static_cast<qsizetype>(indicator);
                    bytes.append(buffer, got);
                    if (r == SQL_SUCCESS)
                        break;
                }
                row.append(isNull ? QVariant() : QVariant(bytes));
            } else {
                // texts, decimals and dates as exact text
                QString text;
                bool isNull = false;
                for (;;) {
                    SQLWCHAR buffer[4096];
                    const SQLRETURN r =
                        SQLGetData(stmt, c, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
                    if (!SQL_SUCCEEDED(r))
                        break;
                    if (indicator == SQL_NULL_DATA) {
                        isNull = true;
                        break;
                    }
                    // The driver ends each part with a zero, so a full buffer of 4096 units
                    // carries 4095 characters. A text of 5000 characters reports 10000 bytes and
                    // gives 4095, then reports 1810 and gives 905. The test is >= because a text
                    // of exactly 8192 bytes has no room for its terminator.
                    const qsizetype units = (indicator == SQL_NO_TOTAL ||
                                             indicator >= static_cast<SQLLEN>(sizeof buffer))
                                                ? static_cast<qsizetype>(sizeof buffer / 2 - 1)
                                                : static_cast<qsizetype>(indicator / 2);
                    text += QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), units);
                    if (r == SQL_SUCCESS)
                        break;
                }
                row.append(isNull ? QVariant() : QVariant(text));
            }
        }
        FRows.append(row);
    }
    return true;
}

// --- a result read a block at a time ---

struct TUniQuery::TCursor {
    // The handle stays open between calls, and with it the position in the result; destroying the
    // cursor frees it.
    TStatement Statement;
    // Also true for a statement that returned no columns, which keeps FetchRows from fetching
    // where there is no result set.
    bool AtEnd = false;
    explicit TCursor(TUniConnection& c) : Statement(c) {}
};

// Closes the previous cursor, then hands the new one to the caller. FRunning points to its handle
// before FCursor owns it, so a caller that fails in between has to clear FRunning, as OpenCursor
// does.
std::unique_ptr<TUniQuery::TCursor> TUniQuery::NewCursor() {
    CloseCursor();
    FFieldNames.clear();
    FFieldDescs.clear();
    FRows.clear();
    auto cursor = std::make_unique<TCursor>(FConnection);
    // Cancel reaches the statement from now on, until the cursor closes
    std::lock_guard<std::mutex> lock(FCancelMutex);
    FRunning = cursor->Statement.Handle;
    return cursor;
}

// Sends SQL as it stands: named parameters are neither converted nor bound on this path. Returns
// the affected row count, or -1 when there is none to report. The rows are then read with
// FetchRows.
qint64 TUniQuery::OpenCursor() {
    auto cursor = NewCursor();
    std::u16string wide = SQL.toStdU16String();
    // Clears FRunning if an error leaves the function early. It is declared after the cursor and
    // is therefore destroyed before it, so Cancel cannot pick up a handle that has just been
    // freed.
    struct TForget {
        TUniQuery& Q;
        bool Keep = false;
        ~TForget() {
            if (Keep)
                return;
            std::lock_guard<std::mutex> lock(Q.FCancelMutex);
            Q.FRunning = nullptr;
        }
    } forget{*this};
    SQLRETURN rc;
    {
        // The inner block ends this object right after the driver call, before an error is raised
        // or a result is read.
        TUniConnection::TRunningStatement running(FConnection, cursor->Statement.Handle);
        rc = SQLExecDirectW(cursor->Statement.Handle, reinterpret_cast<SQLWCHAR*>(wide.data()),
                            SQL_NTS);
    }
    // SQL_NO_DATA is the ODBC answer to an update or delete that touched no rows, so it is no
    // error. The row count is then not asked for and stays -1.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        cursor->Statement.Raise(QString());
    // Messages are taken before the next call on the handle, because ODBC discards the diagnostics
    // of the previous call.
    KeepMessages(cursor->Statement.Handle, rc);
    SQLLEN count = -1;
    if (rc != SQL_NO_DATA)
        SQLRowCount(cursor->Statement.Handle, &count);
    DescribeResult(cursor->Statement.Handle);
    cursor->AtEnd = FFieldNames.isEmpty();
    FCursor = std::move(cursor);
    forget.Keep = true;
    return count;
}

// Runs the whole text but raises nothing for a failed execution: the return code is kept, and
// NextStep reports it as the first step. Messages left from earlier work are dropped.
void TUniQuery::StartBatch() {
    FMessages.clear();
    FCursor = NewCursor();
    std::u16string wide = SQL.toStdU16String();
    FFirstResult = SQLExecDirectW(FCursor->Statement.Handle,
                                  reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS);
    FFirstPending = true;
    FBatchEnded = false;
}

// Turns the next outcome of the batch into a step and returns false when nothing is left to
// report. The first call uses the code kept by StartBatch; later ones move on with SQLMoreResults,
// which discards rows of the previous result that were not read.
bool TUniQuery::NextStep(TBatchStep& step) {
    step = TBatchStep();
    if (!FCursor || FBatchEnded)
        return false;
    auto* stmt = static_cast<SQLHSTMT>(FCursor->Statement.Handle);
    SQLRETURN rc = FFirstResult;
    if (FFirstPending)
        FFirstPending = false;
    else
        rc = SQLMoreResults(stmt);
    FFieldNames.clear();
    FFieldDescs.clear();
    FRows.clear();
    if (rc == SQL_NO_DATA) {
        // messages after the last result (a PRINT at the end) come with the end
        FBatchEnded = true;
        step.Messages = TUniConnection::ReadDiagnostics(SQL_HANDLE_STMT, stmt);
        // With closing messages this is one more step. The call after it returns false, because
        // FBatchEnded is set.
        return !step.Messages.isEmpty();
    }
    if (!SQL_SUCCEEDED(rc)) {
        step.Kind = TStepKind::Error;
        step.Messages = TUniConnection::ReadDiagnostics(SQL_HANDLE_STMT, stmt);
        // The last diagnostic decides whether the batch can go on.
        const QString state = step.Messages.isEmpty() ? QString() : step.Messages.last().SqlState;
        // a lost connection, a timeout or a cancel ends the batch; a statement's error does not
        step.Fatal = rc != SQL_ERROR || FConnection.IsDead() ||
                     state.startsWith(QLatin1String("08")) ||
                     state.startsWith(QLatin1String("HYT")) || state == QLatin1String("HY008") ||
                     step.Messages.isEmpty();
        // After an error that is not fatal the batch stays open, and the next call asks for the
        // result of the statement that follows.
        if (step.Fatal)
            FBatchEnded = true;
        return true;
    }
    // Read before DescribeResult, whose calls on the same handle would discard these messages.
    if (rc == SQL_SUCCESS_WITH_INFO)
        step.Messages = TUniConnection::ReadDiagnostics(SQL_HANDLE_STMT, stmt);
    DescribeResult(stmt);
    // For a step with rows this opens the way for FetchRows; for a mere count it closes it.
    FCursor->AtEnd = FFieldNames.isEmpty();
    if (!FFieldNames.isEmpty()) {
        step.Kind = TStepKind::Rows;
        return true;
    }
    SQLLEN count = -1;
    SQLRowCount(stmt, &count);
    step.Kind = TStepKind::Count;
    step.Count = count;
    return true;
}

// Must directly follow the call that returned rc. Plain success has no messages, and errors are
// raised by the callers. The list grows until TakeMessages empties it or StartBatch clears it.
void TUniQuery::KeepMessages(void* stmt, short rc) {
    if (rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA)
        FMessages += TUniConnection::ReadDiagnostics(SQL_HANDLE_STMT, stmt);
}

QList<TServerMessage> TUniQuery::TakeMessages() {
    return std::exchange(FMessages, {});
}

// Adds the next block behind the rows already held, so row numbers for Value count from the start
// of the result. Returns how many rows were added; fewer than asked for means the end was reached.
int TUniQuery::FetchRows(int count) {
    if (!FCursor || FCursor->AtEnd)
        return 0;
    const qsizetype before = FRows.size();
    if (!FetchInto(FCursor->Statement.Handle, count))
        FCursor->AtEnd = true;
    return static_cast<int>(FRows.size() - before);
}

// False does not promise another row. With ten rows read in blocks of five it is still false after
// the second block, and the third call returns 0.
bool TUniQuery::CursorAtEnd() const {
    return !FCursor || FCursor->AtEnd;
}

// Moves the cursor to the next result and replaces columns and rows. When there is no further
// result it returns false, and those of the last one stay readable.
bool TUniQuery::NextResult(qint64& rowsAffected) {
    rowsAffected = -1;
    if (!FCursor)
        return false;
    const SQLRETURN rc = SQLMoreResults(FCursor->Statement.Handle);
    KeepMessages(FCursor->Statement.Handle, rc);
    if (rc == SQL_NO_DATA)
        return false;
    if (!SQL_SUCCEEDED(rc))
        FCursor->Statement.Raise(QString());
    SQLLEN count = -1;
    SQLRowCount(FCursor->Statement.Handle, &count);
    rowsAffected = count;
    DescribeResult(FCursor->Statement.Handle);
    FCursor->AtEnd = FFieldNames.isEmpty();
    return true;
}

void TUniQuery::CloseCursor() {
    {
        // FRunning is cleared under the lock before the handle is freed. A Cancel on another
        // thread has then either finished with the handle or finds null.
        std::lock_guard<std::mutex> lock(FCancelMutex);
        FRunning = nullptr;
    }
    FCursor.reset();
}

// Holding the lock during SQLCancel makes CloseCursor wait, so the handle stays valid for the
// call. Statements started by Run or ExecuteArray do not set FRunning and are not reached from
// here.
void TUniQuery::Cancel() {
    std::lock_guard<std::mutex> lock(FCancelMutex);
    if (FRunning != nullptr)
        SQLCancel(static_cast<SQLHSTMT>(FRunning));
}

qint64 TUniQuery::Execute() {
    return Run(true);
}

// The statement is really executed and just its rows are left unread, so a data change takes
// effect here too.
void TUniQuery::Describe() {
    Run(false);
}

// The old statement goes first and the new one is kept after it was prepared successfully. If
// preparing fails, none is held and Run executes the text directly.
void TUniQuery::PrepareStatement() {
    UnprepareStatement();
    QStringList names;
    const QString text = ConvertParams(SQL, names);
    auto prepared = std::make_unique<TPrepared>(FConnection);
    Prepare(prepared->Statement.Handle, text);
    prepared->Sql = SQL;
    FPrepared = std::move(prepared);
}

void TUniQuery::UnprepareStatement() {
    FPrepared.reset();
}

// Binds the current values by position, executes, and reads the first result. Returns the affected
// row count or -1. Later results of a batch are not visited; the cursor calls serve for those.
qint64 TUniQuery::Run(bool fetchRows) {
    FFetchRows = fetchRows;
    QStringList names;
    const QString text = ConvertParams(SQL, names);
    // a prepared statement runs again with the current values; a changed text runs directly
    const bool prepared = FPrepared && FPrepared->Sql == SQL;
    // A direct run owns its handle and frees it on return; a prepared handle outlives the run.
    std::optional<TStatement> own;
    if (!prepared)
        own.emplace(FConnection);
    TStatement& stmt = prepared ? FPrepared->Statement : *own;
    if (prepared) {
        // The result of the previous run must be closed before the statement can execute again.
        // Its bindings are dropped as well, since they point into vectors that ended with that
        // run.
        SQLFreeStmt(stmt.Handle, SQL_CLOSE);
        SQLFreeStmt(stmt.Handle, SQL_RESET_PARAMS);
    }
    // the values stay alive until the statement ran
    std::vector<std::u16string> texts;
    // ODBC reads bound buffers at execution, not when they are bound. These vectors get their full
    // size now, so the addresses handed out below stay valid.
    std::vector<SQLLEN> indicators(static_cast<size_t>(names.size()));
    std::vector<SQLBIGINT> integers(static_cast<size_t>(names.size()));
    std::vector<double> doubles(static_cast<size_t>(names.size()));
    std::vector<QByteArray> blobs(static_cast<size_t>(names.size()));
    // Without the reserve, a growing vector would move its strings, and a short string keeps its
    // characters inside the object, so a bound pointer would be left dangling.
    texts.reserve(static_cast<size_t>(names.size()));
    for (qsizetype i = 0; i < names.size(); ++i) {
        QVariant value;
        // A name that was not set leaves the value invalid, and it is bound as NULL below.
        for (const auto& p : FParams)
            if (p.first.compare(names.at(i), Qt::CaseInsensitive) == 0)
                value = p.second;
        const auto n = static_cast<SQLUSMALLINT>(i + 1);
        const auto k = static_cast<size_t>(i);
        SQLRETURN rc = SQL_SUCCESS;
        if (value.isNull()) {
            texts.emplace_back();
            indicators[k] = SQL_NULL_DATA;
            rc = SQLBindParameter(stmt.Handle, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 1, 0,
                                  nullptr, 0, &indicators[k]);
        } else if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int ||
                   value.typeId() == QMetaType::Bool) {
            texts.emplace_back();
            // A bool travels as 0 or 1. Types not tested here, such as unsigned integers, take the
            // text branch at the end.
            integers[k] = value.toLongLong();
            indicators[k] = 0;
            rc = SQLBindParameter(stmt.Handle, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                  &integers[k], 0, &indicators[k]);
        } else if (value.typeId() == QMetaType::Double) {
            texts.emplace_back();
            doubles[k] = value.toDouble();
            indicators[k] = 0;
            rc = SQLBindParameter(stmt.Handle, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                  &doubles[k], 0, &indicators[k]);
        } else if (value.typeId() == QMetaType::QByteArray) {
            texts.emplace_back();
            blobs[k] = value.toByteArray();
            indicators[k] = blobs[k].size();
            const bool longData = blobs[k].size() > 8000;
            // Data over 8000 bytes is declared as a long type. The declared size is at least 1
            // because a parameter size of 0 is not valid; the indicator still says 0 for an empty
            // value.
            rc = SQLBindParameter(stmt.Handle, n, SQL_PARAM_INPUT, SQL_C_BINARY,
                                  longData ? SQL_LONGVARBINARY : SQL_VARBINARY,
                                  static_cast<SQLULEN>(std::max<qsizetype>(1, blobs[k].size())), 0,
                                  blobs[k].data(), blobs[k].size(), &indicators[k]);
        } else {
            // A fixed format with milliseconds keeps date and time independent of the system's
            // locale.
            QString textValue =
                value.typeId() == QMetaType::QDateTime
                    ? value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                    : value.toString();
            texts.push_back(textValue.toStdU16String());
            std::u16string& w = texts.back();
            // The indicator counts bytes: "abc" gives 6.
            indicators[k] = static_cast<SQLLEN>(w.size() * 2);
            // more than 4,000 characters: a long type, or the driver cuts the value; shorter
            // text is declared nvarchar(4000), so a prepared statement keeps one declaration
            const bool longText = w.size() > 4000;
            rc = SQLBindParameter(stmt.Handle, n, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                  longText ? SQL_WLONGVARCHAR : SQL_WVARCHAR,
                                  longText ? w.size() : 4000, 0, w.data(), indicators[k],
                                  &indicators[k]);
        }
        if (!SQL_SUCCEEDED(rc))
            TUniConnection::RaiseDiagnostic(SQL_HANDLE_STMT, stmt.Handle,
                                            QStringLiteral("Bind :") + names.at(i));
    }
    std::u16string wide = text.toStdU16String();
    SQLRETURN rc;
    {
        TUniConnection::TRunningStatement running(FConnection, stmt.Handle);
        rc = prepared
                 ? SQLExecute(stmt.Handle)
                 : SQLExecDirectW(stmt.Handle, reinterpret_cast<SQLWCHAR*>(wide.data()), SQL_NTS);
    }
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA)
        stmt.Raise(QString());
    SQLLEN count = -1;
    if (rc != SQL_NO_DATA)
        SQLRowCount(stmt.Handle, &count);
    ReadResults(stmt.Handle);
    return count;
}

// Stores all rows or none: any failed row makes the whole array fail and be undone. Database
// errors from the execution or the commit are returned in the result, while errors from opening
// the transaction or preparing are thrown. An empty list returns at once without touching a
// transaction.
TUniQuery::TArrayResult TUniQuery::ExecuteArray(const QList<QVariantList>& values) {
    TArrayResult result;
    if (values.isEmpty())
        return result;
    QStringList names;
    QString text = ConvertParams(SQL, names);
    const auto rows = static_cast<SQLULEN>(values.size());
    const auto columns = static_cast<size_t>(names.size());

    // One transaction for the array: our own, or a savepoint inside the caller's. It is opened
    // and closed by statements, which the query timeout bounds. Each row runs only while the
    // transaction lives: an error that makes the server roll it back (a conversion error ends the
    // batch) must not leave the later rows stored outside it, in autocommit.
    auto runText = [&](const QString& sql) {
        // A separate query object leaves the SQL, columns and rows of this one untouched.
        TUniQuery q(FConnection);
        q.SQL = sql;
        q.Execute();
    };
    auto tranCount = [&]() {
        TUniQuery q(FConnection);
        q.SQL = QStringLiteral("SELECT @@TRANCOUNT AS n");
        q.Open();
        return q.Value(0, QStringLiteral("n")).toLongLong();
    };
    const qint64 outer = tranCount();
    const bool own = outer == 0;
    runText(own ? QStringLiteral("BEGIN TRANSACTION")
                : QStringLiteral("SAVE TRANSACTION quarvel_array"));
    text = QStringLiteral("IF @@TRANCOUNT > 0 ") + text;
    auto undo = [&]() {
        // what the transaction holds is undone; when the server already rolled back a
        // transaction of the caller's, the caller learns it
        // a savepoint leaves the count as it was; our own transaction adds one
        const qint64 now = tranCount();
        // Our own transaction started from 0, so the count should be 1, and 0 means it is already
        // gone. With a caller's count of 2 the savepoint keeps it at 2, so 1 or 0 means that
        // transaction was lost. Rolling back then would fail or hit the wrong one.
        if (now == 0 || now < outer + (own ? 1 : 0)) {
            result.TransactionLost = !own;
            return;
        }
        runText(own ? QStringLiteral("ROLLBACK TRANSACTION")
                    : QStringLiteral("ROLLBACK TRANSACTION quarvel_array"));
    };

    // freed before the connection may be closed below
    auto statement = std::make_unique<TStatement>(FConnection);
    TStatement& stmt = *statement;
    try {
        Prepare(stmt.Handle, text);
        // every value as wide text, column-wise. Texts are read where they lie; other values
        // are written as text once.
        std::vector<std::vector<char16_t>> buffers(columns);
        std::vector<std::vector<SQLLEN>> indicators(columns, std::vector<SQLLEN>(rows));
        // Starts at 1 so that a column holding just nulls or empty texts still has a valid
        // parameter size.
        std::vector<size_t> widths(columns, 1);
        std::deque<QString> made; // values made text; a deque keeps them where they are
        // Returns a pointer, not a copy: into the caller's list for strings, into made for
        // converted values. Null pointers stand for NULL. The pointers are used until the buffers
        // are filled, and values is not changed meanwhile.
        auto textOf = [&](size_t c, SQLULEN r) -> const QString* {
            const QVariant& v = values.at(static_cast<qsizetype>(r)).at(static_cast<qsizetype>(c));
            if (v.isNull())
                return nullptr;
            if (v.typeId() == QMetaType::QString)
                return static_cast<const QString*>(v.constData());
            made.push_back(v.typeId() == QMetaType::QDateTime
                               ? v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                               : v.toString());
            return &made.back();
        };
        std::vector<std::vector<const QString*>> texts(columns, std::vector<const QString*>(rows));
        for (size_t c = 0; c < columns; ++c) {
            for (SQLULEN r = 0; r < rows; ++r) {
                // A row shorter than the parameter list gets NULL for the columns it lacks.
                const bool present =
                    static_cast<qsizetype>(c) < values.at(static_cast<qsizetype>(r)).size();
                const QString* text = present ? textOf(c, r) : nullptr;
                texts[c][r] = text;
                if (text == nullptr)
                    indicators[c][r] = SQL_NULL_DATA;
                else
                    widths[c] = std::max(widths[c], static_cast<size_t>(text->size()));
            }
        }
        for (size_t c = 0; c < columns; ++c) {
            // Each value gets the widest text of its column plus a terminator. With a width of 5
            // the stride is 6 units, so row 2 starts at unit 12.
            const size_t stride = widths[c] + 1;
            buffers[c].assign(stride * rows, u'\0');
            for (SQLULEN r = 0; r < rows; ++r) {
                const QString* text = texts[c][r];
                if (text == nullptr)
                    continue;
                std::memcpy(buffers[c].data() + r * stride, text->utf16(),
                            static_cast<size_t>(text->size()) * sizeof(char16_t));
                indicators[c][r] = static_cast<SQLLEN>(text->size() * 2);
            }
        }
        // Preset to unused, so a row the driver did not report on is not counted as failed.
        std::vector<SQLUSMALLINT> status(rows, SQL_PARAM_UNUSED);
        SQLULEN processed = 0;
        SQLSetStmtAttr(stmt.Handle, SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN, 0);
        // One SQLExecute then runs the statement once for each row of the buffers.
        SQLSetStmtAttr(stmt.Handle, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
        SQLSetStmtAttr(stmt.Handle, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
        SQLSetStmtAttr(stmt.Handle, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
        for (size_t c = 0; c < columns; ++c) {
            const size_t stride = widths[c] + 1;
            const bool longText = widths[c] > 4000;
            // The buffer length doubles as the distance between rows: a width of 5 gives 12 bytes.
            // The widest value decides the type for the whole column.
            SQLBindParameter(stmt.Handle, static_cast<SQLUSMALLINT>(c + 1), SQL_PARAM_INPUT,
                             SQL_C_WCHAR, longText ? SQL_WLONGVARCHAR : SQL_WVARCHAR, widths[c], 0,
                             buffers[c].data(), static_cast<SQLLEN>(stride * 2),
                             indicators[c].data());
        }
        SQLRETURN rc;
        {
            TUniConnection::TRunningStatement running(FConnection, stmt.Handle);
            rc = SQLExecute(stmt.Handle);
        }
        // Collected before the return code is judged, because a driver may report overall success
        // although single rows failed. The numbers are zero-based positions in values.
        for (SQLULEN r = 0; r < rows; ++r)
            if (status[r] == SQL_PARAM_ERROR)
                result.FailedRows.append(static_cast<int>(r));
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            result.Ok = false;
            // Raise is used to build the error text, and the exception is caught here so that the
            // undo and the handling of a missing answer further down still run.
            try {
                stmt.Raise(QString());
            } catch (const EDatabaseError& e) {
                result.Error = e.Message();
                result.NoAnswer = e.NoAnswer() || FConnection.IsDead();
            }
        } else if (!result.FailedRows.isEmpty()) {
            result.Ok = false;
        }
        if (result.Ok) {
            SQLLEN count = 0;
            SQLRowCount(stmt.Handle, &count);
            result.RowsAffected = count;
        }
    } catch (...) {
        // A failing undo is swallowed, so the caller gets the exception that caused it and not a
        // later one.
        try {
            undo();
        } catch (const Exception&) {
            // the connection is gone: the server undoes the transaction itself
        }
        throw;
    }
    // Set before the commit goes out, because from then on a missing answer leaves open whether
    // the rows were stored. Inside a caller's transaction nothing is committed here; the caller's
    // own commit decides.
    bool commitSent = false;
    if (result.Ok && own) {
        try {
            commitSent = true;
            runText(QStringLiteral("COMMIT TRANSACTION"));
        } catch (const EDatabaseError& e) {
            result.Ok = false;
            result.Error = e.Message();
            result.NoAnswer = e.NoAnswer() || FConnection.IsDead();
        }
    }
    if (result.Ok)
        return result;
    if (!result.NoAnswer) {
        undo();
        return result;
    }
    // No answer: the rows are surely not stored when the transaction that holds them is
    // undone, or is gone before its commit was sent. No wait here is longer than the query
    // timeout.
    try {
        // A count above 0 after an unanswered commit shows that the transaction is still open, so
        // it can be undone like one whose commit was not sent.
        if (commitSent && tranCount() == 0)
            result.OutcomeUnknown = true; // committed, or rolled back: the server cannot say
        else
            undo();
    } catch (const Exception&) {
        // The undo is not answered either. Before the commit the rows stay uncommitted for
        // good once the connection is closed: the server rolls back what it holds for it. A
        // commit that was sent leaves them in doubt.
        result.OutcomeUnknown = commitSent;
        // Disconnecting ends the caller's transaction as well, along with whatever it did before
        // the array.
        result.TransactionLost = !own;
        statement.reset();
        FConnection.Disconnect();
    }
    return result;
}

// --- scripts ---

QStringList TUniScript::Split(const QString& script) {
    // Cuts at each separator and keeps the text between. "a; b", a GO line and "c" give the
    // statements a, b and c.
    QStringList statements;
    qsizetype start = 0;
    // ";" and lines holding only GO end a statement, outside strings, names and comments
    ScanSqlCode(script, [&](qsizetype i) {
        if (script.at(i) == QLatin1Char(';')) {
            statements.append(script.mid(start, i - start));
            start = i + 1;
            return i;
        }
        // A GO line is recognised from its first character, so other positions in a line need no
        // check.
        if (i > 0 && script.at(i - 1) != QLatin1Char('\n'))
            return i;
        qsizetype end = script.indexOf(QLatin1Char('\n'), i);
        if (end < 0)
            end = script.size();
        // Trimming accepts blanks and a carriage return around the word. A line such as "GO 5"
        // does not match and stays part of the statement.
        if (script.mid(i, end - i).trimmed().compare(QStringLiteral("GO"), Qt::CaseInsensitive) !=
            0)
            return i;
        statements.append(script.mid(start, i - start));
        start = end;
        // The whole GO line is skipped, up to the character before its line break.
        return end - 1;
    });
    statements.append(script.mid(start));
    // Blank pieces are dropped, as between ";" and a GO line after it. The statement numbers in
    // error messages count what remains.
    QStringList result;
    for (const QString& s : statements)
        if (!s.trimmed().isEmpty())
            result.append(s.trimmed());
    return result;
}

// Stops at the first statement that fails. Ran then tells how many finished before it; no
// transaction is opened here, so their effects are not undone.
void TUniScript::Execute(const QString& script) {
    const QStringList statements = Split(script);
    Ran = 0;
    for (qsizetype i = 0; i < statements.size(); ++i) {
        TUniQuery query(FConnection);
        query.SQL = statements.at(i);
        try {
            query.Execute();
            ++Ran;
        } catch (const EDatabaseError& e) {
            // Names the failing statement, counted from 1, and keeps state and native code for
            // callers that test them.
            throw EDatabaseError(
                QStringLiteral("Statement %1 of the script: %2").arg(i + 1).arg(e.Message()),
                e.SqlState(), e.NativeError());
        }
    }
}

} // namespace quarvel::platform
