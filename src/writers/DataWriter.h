#pragma once

#include "app/RttiUtil.h"
#include "platform/UniQuery.h"
#include "table/TableStruct.h"
#include "writers/SqlCreator.h"

#include <QList>
#include <QStringList>
#include <memory>

namespace quarvel {

class TDBConvertObjectFactory;
class TDBWriteExecutor;

// A row the database refused, as the bad-record file keeps it: its values as the writer got
// them and the reason.
struct TFailedRow {
    int Record = 0; // 1-based record number in the run
    QStringList Values;
    QString Reason;
};

// What the record loop drives: once BeforeWork; per record BeginRecord, SetValue for every field
// from 0 upwards, Write; Flush after the last record in batch mode; AfterWork.
//
// When Write, Flush or AfterWork raise, the writer tells which rows failed: GetErrorCount rows in
// all, the current record among them when CurrentRecordFailed, and the other failed rows in
// GetFailedRows (their literal value lists also in GetBadRows, one per line, each after CR LF).
class TDataWriter : public TObject {
public:
    QUARVEL_CLASS(TDataWriter)
    virtual QStringList GetFieldNames() const = 0;
    virtual void BeforeWork() {}
    virtual void AfterWork() {}
    virtual void BeginRecord() {}
    virtual void SetValue(int index, const QString& value) {}
    virtual void Write() {}
    virtual bool IsBatchMode() const { return false; }
    virtual QString GetBadRows() const { return QString(); }
    virtual QString GetErrors() const { return QString(); }
    virtual int GetErrorCount() const { return 0; }
    virtual bool CurrentRecordFailed() const { return true; }
    virtual QList<TFailedRow> GetFailedRows() const { return {}; }
    virtual void Flush() {}
    virtual QString GetDesc() const { return QString(); }
    virtual bool NeedInitBySourceTableStruct() const { return true; }
    virtual void InitBySourceTableStruct(TTableStruct& source) {}
    virtual bool NeedReadSourceSample() const { return false; }
    virtual void ReadSourceSample(const QList<QStringList>& rows) {}
    // Which source column feeds each field, for reading the source's sample rows.
    virtual void SetSourceColumns(const QList<int>& columns) {}
    // Whether the writer can no longer write at all (its connection is gone, or the server
    // rolled back the transaction it writes in), and why.
    virtual bool IsBroken() const { return false; }
    virtual QString BrokenReason() const { return QString(); }
    // Undoes what the writer holds uncommitted (a Replace keeps its table's old rows): true when
    // there was something to undo, which then was not stored.
    virtual bool Abandon() { return false; }
};

// A writer bound to a destination table description.
class TDBWriter : public TDataWriter {
public:
    QUARVEL_CLASS(TDBWriter)
    TDBWriter();
    ~TDBWriter() override;

    QStringList GetFieldNames() const override;
    bool NeedInitBySourceTableStruct() const override { return false; }
    bool NeedReadSourceSample() const override;
    void ReadSourceSample(const QList<QStringList>& rows) override;
    void SetSourceColumns(const QList<int>& columns) override {
        FTableStruct->SourceColumns = columns;
    }

    void SetTableStruct(TTableStruct* tableStruct);
    TTableStruct* TableStruct() const { return FTableStruct; }
    QString GetLoadType() const { return FTableStruct->LoadType; }
    TSqlCreator& SqlCreator() const { return *FSqlCreator; }

protected:
    TTableStruct* FTableStruct = nullptr;
    std::unique_ptr<TSqlCreator> FSqlCreator;
};

// Writes through a query on the connection and leaves the writing to an executor chosen by the
// write mode.
class TUniDBWriter : public TDBWriter {
public:
    QUARVEL_CLASS(TUniDBWriter)
    TUniDBWriter();
    ~TUniDBWriter() override;

    void SetConnection(platform::TUniConnection* connection);
    platform::TUniConnection* Connection() const { return FConnection; }

    void BeforeWork() override;
    void AfterWork() override;
    void BeginRecord() override;
    void SetValue(int index, const QString& value) override;
    void Write() override;
    void Flush() override;
    bool IsBatchMode() const override;
    QString GetBadRows() const override;
    QString GetErrors() const override;
    int GetErrorCount() const override;
    bool CurrentRecordFailed() const override;
    QList<TFailedRow> GetFailedRows() const override;
    QString GetDesc() const override;
    bool IsBroken() const override;
    QString BrokenReason() const override;
    bool Abandon() override;

    virtual void SetWriteMode() { WriteMode = QStringLiteral("one_by_one"); }
    virtual void CheckDestination();
    virtual void BeforeWriteRows() {}
    virtual void AfterWriteRows() {}
    // Settles what the chosen executor needs of this writer, before it prepares.
    virtual void SetUpExecutor(TDBWriteExecutor& executor) {}

    QString WriteMode;
    int RecordCount() const { return FRecordNumber; }
    // A dry run of the whole process (dryrun=1): values are converted and checked, nothing is
    // written to the database.
    static void SetDryRun(bool on);
    static bool DryRun();
    TDBWriteExecutor* Executor() const { return FExecutor.get(); }

protected:
    platform::TUniQuery& Query() const { return *FQuery; }
    bool FAbort = false;
    // A Replace deletes the old rows and stores the new ones in one transaction, committed by
    // AfterWork: a Replace that fails or is stopped leaves the old rows.
    bool FInTransaction = false;

private:
    platform::TUniConnection* FConnection = nullptr;
    std::unique_ptr<platform::TUniQuery> FQuery;
    std::unique_ptr<TDBWriteExecutor> FExecutor;
    int FRecordNumber = 0;
};

// SQL Server: bulk copy for Append and Replace without large objects, else arrays; one by one
// for Update, Upsert and binary large objects; identity columns written with IDENTITY_INSERT.
class TMsSqlWriter : public TUniDBWriter {
public:
    QUARVEL_CLASS(TMsSqlWriter)
    void SetWriteMode() override;
    void CheckDestination() override;
    void BeforeWriteRows() override;
    void AfterWriteRows() override;
    void SetUpExecutor(TDBWriteExecutor& executor) override;

    // Bulk copy is used unless config.ini [Database] BulkCopy=0, the session's table says no,
    // or the command line switched it off for the whole run (bulkcopy=0).
    static bool BulkCopyEnabled();
    static void SetBulkCopyOff(bool off);

    bool IdentityInsert = false;
};

// The writer of the connection's database type (role "Writer"), given the connection.
std::unique_ptr<TUniDBWriter> CreateWriter(const TDBConvertObjectFactory& factory);

// Registers the writer classes created by name.
void RegisterWriterClasses();

} // namespace quarvel
