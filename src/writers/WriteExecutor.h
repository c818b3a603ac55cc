#pragma once

#include "app/RttiUtil.h"
#include "db/DBHelper.h"
#include "platform/BulkCopy.h"
#include "platform/UniQuery.h"
#include "writers/DataWriter.h"
#include "writers/SqlCreator.h"

#include <QList>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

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
    // The writer writes inside a transaction of its own (a Replace): the executor opens and
    // commits none, and a failure that made the server roll it back is fatal.
    bool InCallerTransaction = false;
    bool TransactionLost = false;
    // The server did not answer in time, or the connection broke, and the rows sent last may
    // or may not be stored: why the run cannot go on. Empty while the server answers.
    QString Unanswered;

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
// have stored. An array the server leaves unanswered is not tried again: the run stops.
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
    // add weight; never more than the run's batch size (batchsize=) when one is set.
    static int BatchSizeOf(const QList<TSqlCreator::TKind>& kinds);
    // The rows of a batch the whole run asks for (batchsize=); 0: the rules above.
    static inline int RunBatchRows = 0;

    QString InsertPrefix;
    QString RowTemplate;
    int ArraysSent = 0; // arrays handed to the server in the run
    QList<int> ArraySizes;
    qint64 RowsStored = 0; // rows the server stored from arrays and their row-by-row retry

protected:
    // Rows waiting for the server, with what a failure report needs of each.
    struct TPendingRows {
        QList<QVariantList> Values; // parameters
        QList<QStringList> Raw;     // the values as received
        QList<int> Records;         // 1-based record numbers
        qsizetype Size() const { return Values.size(); }
    };
    // Adds the current row (after SetValue of every field).
    void AddPendingRow(TPendingRows& rows, int record) const;
    // The INSERT statement of a row's parameters, for a row sent alone or reported: made only
    // when it is needed.
    QString RowStatement(const QVariantList& params) const;
    // Sends rows as one array; when it fails, tries them one by one: each row that fails again
    // is counted as failed and its record number appended to failed.
    void SendArray(const TPendingRows& rows, QString& failed);
    // The server did not answer: the rows are failed, as surely not stored or, inDoubt, as
    // possibly stored ("outcome unknown: check the table"), each with the server's message,
    // and Unanswered says why nothing more is sent. Nothing is sent again.
    void GiveUp(const TPendingRows& rows, bool inDoubt, const QString& message, QString& failed);

private:
    void ExecuteBatch();
    void RetryRows(const TPendingRows& rows, QString& failed);

    TStatementTemplate FTemplate;
    QVariantList FParams;  // of the current row, per field
    QStringList FRaw;      // of the current row, per field, as received
    TPendingRows FPending; // the rows of the current array
    std::unique_ptr<platform::TUniQuery> FSingle;
};

// Bulk copy for Append and Replace. Rows go to the server in bulk-load batches of BulkRows rows;
// each batch is stored whole or not at all. A batch the server refuses is sent again as
// parameter arrays with their row-by-row retry, so that every good row is stored once and every
// bad row is counted with the server's own message. A row holding a value that the driver could
// convert otherwise than the server converts its text (more decimals than the column keeps, text
// outside ASCII for a varchar column, a datetime fraction the column rounds, ...) goes by array
// too. A table the bulk path cannot serve (a column type it does not know, a default on a column
// the import leaves out) is written with arrays throughout.
//
// A batch the server leaves unanswered (the query timeout, a broken connection) is measured:
// the table's rows are counted against those it held before the run's first batch and those the
// run stored. Stored whole, it counts as stored; surely not stored, it goes by arrays as a
// refused batch would; otherwise its rows are in doubt and the run stops without sending them
// again.
class TBulkCopyExecutor : public TBatchOperateExecutor {
public:
    QUARVEL_CLASS(TBulkCopyExecutor)
    TBulkCopyExecutor();
    ~TBulkCopyExecutor() override;
    void Prepare() override;
    void BeginRow() override;
    void SetValue(int record, int index, const QString& value) override;
    void Write(int record) override;
    void Flush() override;

    // config.ini [Database] BulkCopyBatchRows, 10,000 unless set.
    static int DefaultBulkRows();
    static QString Hints() {
        return QStringLiteral("CHECK_CONSTRAINTS, FIRE_TRIGGERS, KEEP_NULLS");
    }

    bool KeepIdentity = false; // the identity column's values come from the source
    int BulkRows = DefaultBulkRows();
    bool Bulk = false;          // after Prepare: whether the table is written by bulk copy
    QString NoBulkReason;       // else why not
    int BulkBatches = 0;        // bulk batches the server stored
    int BulkBatchesRefused = 0; // bulk batches sent again as arrays
    qint64 RowsByBulk = 0;      // rows stored by bulk batches
    qint64 RowsByArray = 0;     // rows sent as arrays, stored or not

    // What a column takes by bulk copy without a conversion that could differ from the server's.
    struct TColumnRule {
        enum class TKind {
            Unicode,
            Ansi,
            Integer,
            Bit,
            Decimal,
            Float,
            Date,
            DateTime2,
            DateTime,
            SmallDateTime,
            Guid
        };
        TKind Kind = TKind::Unicode;
        int MaxLength = 0; // characters; 0 for max
        int Precision = 0, Scale = 0;
        qint64 Min = 0, Max = 0; // integers
        // from INFORMATION_SCHEMA.COLUMNS; false for a type the bulk path does not serve
        static bool Of(const QString& type, int maxLength, int precision, int scale,
                       int datetimePrecision, TColumnRule& rule);
        bool Accepts(const TSqlCreator::TFieldValue& value) const;
        // The same for a value that is not NULL, as its text.
        bool AcceptsText(QStringView s) const;
        // How the driver gets the column's values: numbers and dates in their binary forms, the
        // other values as UTF-8 text.
        platform::TBulkCopy::THost Host() const;
        // What the driver gets for a value Accepts took, in the column's host form, written to
        // out, which has room for BulkBytesMost(value) bytes; returns the bytes written.
        qsizetype BulkBytesTo(QStringView value, char* out) const;
        // three bytes a UTF-16 unit, or the largest binary form
        static size_t BulkBytesMost(QStringView value) {
            return 3 * static_cast<size_t>(value.size()) + sizeof(platform::TBulkCopy::TNumeric);
        }
    };

private:
    // The rows of a bulk batch, kept flat: the texts of their values one after another, and per
    // value where its text ends and whether it is NULL. A batch's thousands of rows then cost a
    // few buffers, which the next batch reuses, rather than a list and a string per value.
    struct TFlatRows {
        struct TEnd {
            qsizetype At = 0;
            bool Null = false;
        };
        std::vector<char16_t> Values, Raw; // the parameters' texts, and the values as received
        std::vector<TEnd> ValueEnds, RawEnds;
        QList<int> Records; // 1-based record numbers
        qsizetype Size() const { return Records.size(); }
        void Clear();
    };
    // Flat rows as parameter arrays take them.
    TPendingRows Pending(const TFlatRows& rows) const;
    void SendBatch();
    enum class TBulkOutcome { Stored, Refused, NoAnswer };
    TBulkOutcome SendBulk(const TFlatRows& rows, QString& message);
    void SendArrays(const TPendingRows& rows, QString& failed);
    // The rows the table holds; -1 when the server does not say.
    qint64 CountTableRows() const;

    std::unique_ptr<platform::TBulkCopy> FBulk;
    int FTableColumns = 0;
    QList<int> FColumns; // per field, its 1-based table column
    QList<platform::TBulkCopy::THost> FHosts;
    QList<TColumnRule> FRules;
    // the current row, per field: its value, and a copy of the value as received (with whether
    // it was NULL), all reused from row to row
    std::vector<TSqlCreator::TFieldValue> FValues;
    QStringList FReceived;
    std::vector<char> FReceivedNull;
    TFlatRows FBulkRows;
    TPendingRows FArrayRows;
    // The rows of the table that are not this run's, counted before its first bulk batch: with
    // the rows the run stored, what a batch the server left unanswered is measured against.
    // -1 until known.
    qint64 FRowsBefore = -1;
};

// A dry run: every value is converted for its column as a real run converts it, and nothing is
// sent.
class TDryRunExecutor : public TDBWriteExecutor {
public:
    QUARVEL_CLASS(TDryRunExecutor)
    void Prepare() override {}
    void Finish() override {}
    void Write(int record) override { RowIndex = record; }
    void SetValue(int record, int index, const QString& value) override {
        FCreator->ValueOf(index, value);
    }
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
    // The record's statement with literal values, made from its parameters when it is reported.
    QString LiteralStatement(const QVariantList& params) const;

    std::unique_ptr<TDBHelper> FHelper;
    bool FUseTransaction = false;
    bool FInTransaction = false;
    bool FUpdate = false;
    QString FStatement;
    TStatementTemplate FTemplate;
    QVariantList FParams;
    QStringList FRaw;
    QList<TRecord> FSinceCommit;
};

} // namespace quarvel
