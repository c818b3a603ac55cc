#pragma once

#include "platform/UniConnection.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <mutex>
#include <utility>

namespace quarvel::platform {

// How the driver describes one column of a result: its name, ODBC SQL type (SQL_WVARCHAR...),
// the server's type name ("money", "datetime2"; empty when the driver gives none), column size
// (characters, digits or bytes; 0 when the driver knows none), decimal digits and nullability.
struct TFieldDesc {
    QString Name;
    int SqlType = 0;
    QString TypeName;
    qulonglong Size = 0;
    int Digits = 0;
    bool Nullable = true;
};

// A statement on a connection. ":name" parameters in the text become markers (not inside
// strings, bracketed names or comments); a name may stand more than once. Text is bound as
// wide characters, longer than 4,000 characters as a long type so that nothing is cut.
class TUniQuery {
public:
    explicit TUniQuery(TUniConnection& connection);
    TUniConnection* Connection() const { return &FConnection; }
    ~TUniQuery();
    TUniQuery(const TUniQuery&) = delete;
    TUniQuery& operator=(const TUniQuery&) = delete;

    QString SQL;

    // The parameter names in the order of their markers.
    QStringList ParamNames() const;
    // The value of a parameter for a single execution: a null QVariant is NULL.
    void SetParam(const QString& name, const QVariant& value);

    // Runs the statement and keeps its first result set (if any). Returns the rows affected, or
    // -1 when the statement reports none.
    qint64 Execute();
    void Open() { Execute(); }
    // Prepares the statement on the server once; Execute then runs it again with the current
    // parameter values until the text changes or UnprepareStatement.
    void PrepareStatement();
    void UnprepareStatement();
    bool IsPrepared() const { return FPrepared != nullptr; }
    // Runs the statement and reads only the description of its result's columns: no row is
    // fetched, Rows() stays empty.
    void Describe();

    // Runs the statement once per row of values (values[row] in ParamNames order) as one call
    // that succeeds or fails as a whole: it runs in a transaction (a savepoint inside the
    // caller's), and when any row fails, nothing of the array is kept. When the server rolled
    // back a transaction of the caller's, TransactionLost says so: what the caller wrote in it
    // is gone too.
    struct TArrayResult {
        bool Ok = true;
        QList<int> FailedRows; // 0-based
        QString Error;         // the first failure in the server's words
        qint64 RowsAffected = 0;
        bool TransactionLost = false;
        // The server did not answer in time, or the connection broke; then whether the rows
        // may be stored all the same (the commit went unanswered, or the undo did) or are
        // surely not.
        bool NoAnswer = false;
        bool OutcomeUnknown = false;
    };
    // When the server answers neither the array nor its undo, the connection is closed: the
    // server then rolls back what it holds for it, and nothing can commit it later.
    TArrayResult ExecuteArray(const QList<QVariantList>& values);

    // --- a result read a block at a time, for windows that show results ---
    // Runs the statement (no parameters) and keeps its result open: Rows() starts empty and
    // FetchRows appends to it. Returns the rows affected (-1 when the statement reports none).
    qint64 OpenCursor();
    // Appends up to count rows of the open result to Rows(); returns how many came.
    int FetchRows(int count);
    bool CursorAtEnd() const;
    // Moves to the next result of the batch: false when there is none; rowsAffected is its count
    // (-1 for a result set).
    bool NextResult(qint64& rowsAffected);
    void CloseCursor();
    // --- a batch and every result of it, in order, as SQL Server's tools show them ---
    // One result of a batch: a result set (FieldNames(); FetchRows reads its rows), the count
    // of rows a statement affected (-1: none told), or the error of a statement, after which
    // the batch may go on. Messages: the informational messages before it, or the error's.
    // Fatal: the connection is lost or the statement was stopped; nothing follows.
    enum class TStepKind { Rows, Count, Error };
    struct TBatchStep {
        TStepKind Kind = TStepKind::Count;
        qint64 Count = -1;
        QList<TServerMessage> Messages;
        bool Fatal = false;
    };
    // Sends SQL as one batch; NextStep then reads its results.
    void StartBatch();
    // The next result of the batch; false when none is left (the rows of a result set not read
    // by then are let go).
    bool NextStep(TBatchStep& step);

    // Asks the server to stop the statement that runs or the result being read; may be called
    // from another thread.
    void Cancel();
    // The informational messages (PRINT, warnings) the open result has given since the last
    // call; an error's messages travel with its EDatabaseError.
    QList<TServerMessage> TakeMessages();

    // The result set of the last execution.
    const QStringList& FieldNames() const { return FFieldNames; }
    const QList<TFieldDesc>& FieldDescs() const { return FFieldDescs; }
    const QList<QVariantList>& Rows() const { return FRows; }
    // The rows read so far, moved out: Rows() is empty after it.
    QList<QVariantList> TakeRows() { return std::exchange(FRows, {}); }
    QVariant Value(int row, const QString& field) const;

    // The text with markers, as sent to the driver.
    static QString ConvertParams(const QString& sql, QStringList& names);
    // Where the parameters of a text stand: ":name" outside strings, bracketed names and
    // comments; Start is the position of ":", Length counts ":" and the name.
    struct TParamToken {
        qsizetype Start = 0;
        qsizetype Length = 0;
        QString Name;
    };
    static QList<TParamToken> FindParams(const QString& sql);

private:
    void Prepare(void* stmt, const QString& text);
    void ReadResults(void* stmt);
    void DescribeResult(void* stmt);
    // Appends up to count rows (all when count < 0); false at the end of the result.
    bool FetchInto(void* stmt, int count);
    qint64 Run(bool fetchRows);
    void Free();

    TUniConnection& FConnection;
    QList<QPair<QString, QVariant>> FParams;
    QStringList FFieldNames;
    QList<TFieldDesc> FFieldDescs;
    QList<QVariantList> FRows;
    bool FFetchRows = true;
    struct TPrepared;
    std::unique_ptr<TPrepared> FPrepared;
    struct TCursor;
    std::unique_ptr<TCursor> FCursor;
    // A statement of the connection for SQL, the last one closed; Cancel reaches it.
    std::unique_ptr<TCursor> NewCursor();
    std::mutex FCancelMutex;
    void* FRunning = nullptr; // the statement handle of the open cursor, for Cancel
    short FFirstResult = 0;   // StartBatch's return code, until NextStep reads it
    bool FFirstPending = false;
    bool FBatchEnded = true;
    QList<TServerMessage> FMessages;
    void KeepMessages(void* stmt, short rc);
};

// Runs a script: statements split at ";" and at lines holding only GO; it stops at the first
// statement that fails, raising its error with the statement's position.
class TUniScript {
public:
    explicit TUniScript(TUniConnection& connection) : FConnection(connection) {}
    static QStringList Split(const QString& script);
    void Execute(const QString& script);
    int Ran = 0; // statements of the last Execute that ran without an error

private:
    TUniConnection& FConnection;
};

} // namespace quarvel::platform
