#pragma once

#include "app/RttiUtil.h"
#include "db/DBHelper.h"
#include "platform/UniQuery.h"
#include "writers/DataWriter.h"
#include "writers/SqlCreator.h"

#include <QList>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace quarvel {

// Does the writing for a database writer: owns the statement, sets the values of each record,
// decides when statements go to the server, and turns failures into error texts and the literal
// value lists of the failed rows.
class TDBWriteExecutor : public TObject {
public:
    QUARVEL_CLASS(TDBWriteExecutor)
    static constexpr int MaxLoggedErrors = 50;

    virtual void Flush() {}
    virtual void Prepare() = 0;
    virtual void Finish() = 0;
    virtual void Write(int record) = 0;
    virtual void SetValue(int record, int index, const QString& value) = 0;
    virtual void BeginRow() {}
    virtual void SetQuery(platform::TUniQuery* query) { FQuery = query; }

    void SetSqlCreator(TSqlCreator* creator) { FCreator = creator; }
    void SetFieldNames(const QStringList& names) { FFieldNames = names; }

    int RowIndex = 0;
    QString BadRows; // CR LF + the literal value list of each failed row of the last failure
    int BatchSize = 1;
    QStringList Errors;   // error texts of the last failure
    int ErrorCount = 0;   // rows that failed in the last failure
    int LoggedErrors = 0; // error texts recorded in the run
    bool CurrentFailed = false;
    QList<TFailedRow> FailedRows; // of the last failure, the current record not among them

protected:
    // Records one failed row's text: "At: <row>, <message>" and the statement; at most 50 per
    // run, then "Write Error Count>50" once.
    void AddError(int row, const QString& message, const QString& statement);
    // Starts the description of a new failure.
    void ClearFailure();
    // Counts a failed row other than the current record, with its values and literal list.
    void AddFailedRow(int row, const QStringList& values, const QString& valueList,
                      const QString& message, const QString& statement);
    // The value list of a literal INSERT, UPDATE or upsert: the text after "values (", without
    // its closing parenthesis.
    static QString ValueList(const QString& statement);

    platform::TUniQuery* FQuery = nullptr;
    TSqlCreator* FCreator = nullptr;
    QStringList FFieldNames;
};

// Parameter arrays of an INSERT for Append and Replace. A failed array stores nothing; its rows
// are then tried one by one as literal statements, which store exactly what the array would
// have stored.
class TBatchOperateExecutor : public TDBWriteExecutor {
public:
    QUARVEL_CLASS(TBatchOperateExecutor)
    void Prepare() override;
    void Finish() override {}
    void BeginRow() override;
    void SetValue(int record, int index, const QString& value) override;
    void Write(int record) override;
    void Flush() override;

    // 1000 rows for a narrow table, fewer as dates (2), large objects (5) and other columns (1)
    // add weight.
    static int BatchSizeOf(const QList<TSqlCreator::TKind>& kinds);

    QString InsertPrefix;
    QString RowTemplate;
    int ArraysSent = 0; // arrays handed to the server in the run
    QList<int> ArraySizes;

private:
    void ExecuteBatch();
    void RetryRows();

    TStatementTemplate FTemplate;
    QStringList FLiterals;       // of the current row, per field
    QVariantList FParams;        // of the current row, per field
    QStringList FRaw;            // of the current row, per field, as received
    QList<QVariantList> FValues; // the rows of the current array
    QStringList FPendingRows;    // their literal value lists
    QList<QStringList> FPendingRaw;
    std::unique_ptr<platform::TUniQuery> FSingle;
};

// One prepared statement per record inside a transaction, committed every 100 records. When the
// server rolls the transaction back itself (a deadlock victim, a batch-ending conversion error,
// a lost connection), the records written since the last commit are sent again; those that fail
// again are counted as failed with their value lists.
class TOneByOneExecutor : public TDBWriteExecutor {
public:
    QUARVEL_CLASS(TOneByOneExecutor)
    void SetQuery(platform::TUniQuery* query) override;
    void Prepare() override;
    void Finish() override;
    void SetValue(int record, int index, const QString& value) override;
    void Write(int record) override;

    QString DateLog;
    int Commits = 0; // commits sent in the run
    int Resent = 0;  // records sent again after the server rolled back

private:
    struct TRecord {
        int Number = 0; // 1-based record number in the run
        QVariantList Params;
        QStringList Literals;
        QStringList Raw;
    };
    void Begin();
    // Commits; when the transaction is gone, the records since the last commit are sent again
    // first.
    void Commit();
    // Whether the server still holds the transaction of this run.
    bool TransactionAlive();
    // Sends the records since the last commit again in a new transaction; those that fail again
    // are counted with their texts.
    void Resend(const QString& reason);
    void Failed(const TRecord& record, const QString& message);
    void Execute(const QVariantList& params);
    QString LiteralStatement(const QStringList& literals) const;

    std::unique_ptr<TDBHelper> FHelper;
    bool FUseTransaction = false;
    bool FInTransaction = false;
    bool FUpdate = false;
    QString FStatement;
    TStatementTemplate FTemplate;
    QVariantList FParams;
    QStringList FLiterals;
    QStringList FRaw;
    QList<TRecord> FSinceCommit;
};

} // namespace quarvel
