/*
 * Stores records in a database table: it readies the connection, chooses how rows are sent, and
 * hands values and records to an executor that does the sending. BeforeWork sets up what the rest
 * depends on, in order: field check, SQL preparation, destination check, the delete of a Replace,
 * identity handling, then the executor. BeginRecord, SetValue, Write and Flush go straight to that
 * executor and so need a completed BeforeWork. AfterWork finishes the executor and commits a
 * Replace, while Abandon rolls one back; FInTransaction tells both whether a transaction is theirs
 * to end.
 */
#include "writers/DataWriter.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "db/DBObjectFactory.h"
#include "values/ValueHelpers.h"
#include "writers/WriteExecutor.h"

namespace quarvel {

namespace {
const QString CrLf = QStringLiteral("\r\n");
}

// --- TDBWriter ---

TDBWriter::TDBWriter() : FSqlCreator(std::make_unique<TSqlCreator>()) {}

TDBWriter::~TDBWriter() = default;

QStringList TDBWriter::GetFieldNames() const {
    return FTableStruct ? FTableStruct->FieldNames : QStringList();
}

bool TDBWriter::NeedReadSourceSample() const {
    return FTableStruct && FTableStruct->HasAutoDetectFormat();
}

// Relies on NeedReadSourceSample having returned true, which implies that FTableStruct is set.
void TDBWriter::ReadSourceSample(const QList<QStringList>& rows) {
    FTableStruct->ReadSourceSample(rows);
}

// The writer keeps the bare pointer and does not delete it, so the description must outlive the
// writer. Both pointers change together, so that the field names and the generated SQL describe
// the same table.
void TDBWriter::SetTableStruct(TTableStruct* tableStruct) {
    FTableStruct = tableStruct;
    FSqlCreator->SetTableStruct(tableStruct);
}

// --- TUniDBWriter ---

TUniDBWriter::TUniDBWriter() = default;

// Defined here because the header only forward-declares TDBWriteExecutor, and the unique_ptr needs
// the complete type to delete it.
TUniDBWriter::~TUniDBWriter() = default;

void TUniDBWriter::SetConnection(platform::TUniConnection* connection) {
    FConnection = connection;
    // BeforeWork later gives the executor a bare pointer to this query. Set the connection before
    // that: replacing it during a run would leave the executor with a deleted query.
    FQuery = std::make_unique<platform::TUniQuery>(*connection);
}

void TUniDBWriter::CheckDestination() {
    FSqlCreator->CheckUpdateKey();
}

namespace {
// One switch for the whole process, shared by every writer. BeforeWork consults it at several
// steps, so it has to be settled before a run starts.
bool GDryRun = false;
} // namespace

void TUniDBWriter::SetDryRun(bool on) {
    GDryRun = on;
}

bool TUniDBWriter::DryRun() {
    return GDryRun;
}

void TUniDBWriter::BeforeWork() {
    FRecordNumber = 0;
    FAbort = false;
    // Also stops a writer without a table description: GetFieldNames returns an empty list for it,
    // while GetLoadType below would dereference the null pointer.
    if (GetFieldNames().isEmpty())
        throw Exception(QStringLiteral("FieldNames is not init."));
    FSqlCreator->Prepare();
    // Comes before the transaction and the delete, so a destination refused here keeps its rows.
    CheckDestination();
    if (FAbort)
        return;
    FInTransaction = false;
    if (GetLoadType().toLower() == QStringLiteral("replace") && !DryRun()) {
        // the old rows go in the transaction that stores the new ones: until it commits, the
        // table keeps them (readers under row versioning see them; others wait), and a Replace
        // that fails or is stopped leaves them
        FQuery->SQL = QStringLiteral("BEGIN TRANSACTION");
        FQuery->Execute();
        FInTransaction = true;
        FQuery->SQL = FSqlCreator->GetDeleteSql();
        try {
            FQuery->Execute();
        } catch (const Exception& e) {
            // Rolls back and clears FInTransaction before the error travels on, so a later Abandon
            // finds nothing to undo. FQuery still holds the DELETE text, which goes in front of
            // the message.
            Abandon();
            throw Exception(FQuery->SQL + CrLf + e.Message());
        }
    }
    if (!DryRun())
        BeforeWriteRows();
    SetWriteMode();
    // A dry run overrides the mode SetWriteMode has just chosen.
    if (DryRun()) {
        WriteMode = QStringLiteral("dry_run");
        FExecutor = std::make_unique<TDryRunExecutor>();
    } else if (WriteMode == QStringLiteral("bulk_copy")) {
        FExecutor = std::make_unique<TBulkCopyExecutor>();
    } else if (WriteMode == QStringLiteral("batch_operate")) {
        FExecutor = std::make_unique<TBatchOperateExecutor>();
    } else {
        if (WriteMode != QStringLiteral("one_by_one"))
            LogInfo(QStringLiteral("Write mode ") + WriteMode +
                    QStringLiteral(" is not available here; writing one by one."));
        FExecutor = std::make_unique<TOneByOneExecutor>();
    }
    FExecutor->SetSqlCreator(FSqlCreator.get());
    // Tells the executor whether its rows already lie inside the transaction opened above, which
    // AfterWork commits.
    FExecutor->InCallerTransaction = FInTransaction;
    FExecutor->SetFieldNames(GetFieldNames());
    FExecutor->SetQuery(FQuery.get());
    SetUpExecutor(*FExecutor);
    FExecutor->Prepare();
}

void TUniDBWriter::AfterWork() {
    // The destructor runs AfterWriteRows on every way out, also when Finish or the commit raises,
    // and on success after the commit. Because it is called from a destructor, an override must
    // not let an exception escape: that would end the process.
    struct TAfter {
        TUniDBWriter& W;
        ~TAfter() { W.AfterWriteRows(); }
    } after{*this};
    // When this raises, FInTransaction is still true, so Abandon can roll the Replace back.
    if (FExecutor)
        FExecutor->Finish();
    if (!FInTransaction)
        return;
    // the Replace is complete: its new rows replace the old ones at once
    FInTransaction = false;
    // The server can end a transaction by itself after an error. A count of 0 means that it did,
    // and there is nothing left to commit; TransactionLost is set first so that BrokenReason gives
    // the matching text. With a count of 1 the commit follows.
    platform::TUniQuery q(*FConnection);
    q.SQL = QStringLiteral("SELECT @@TRANCOUNT AS n");
    q.Open();
    if (q.Value(0, QStringLiteral("n")).toLongLong() == 0) {
        if (FExecutor)
            FExecutor->TransactionLost = true;
        throw Exception(BrokenReason());
    }
    q.SQL = QStringLiteral("COMMIT TRANSACTION");
    q.Execute();
}

bool TUniDBWriter::Abandon() {
    if (!FInTransaction)
        return false;
    // Cleared before the rollback is tried, so a second call returns false. The result is true
    // even when the rollback raises, since the new rows are not kept then either.
    FInTransaction = false;
    try {
        platform::TUniQuery q(*FConnection);
        q.SQL = QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
        q.Execute();
    } catch (const Exception& e) {
        // a connection that is gone rolls the transaction back itself
        LogDebug(QStringLiteral("Rollback of the Replace: ") + e.Message());
    }
    LogError(QStringLiteral("The Replace of %1 was rolled back: the table keeps its old rows.")
                 .arg(FSqlCreator->GetQualifiedTable()));
    return true;
}

void TUniDBWriter::BeginRecord() {
    FExecutor->BeginRow();
}

void TUniDBWriter::SetValue(int index, const QString& value) {
    FExecutor->SetValue(FRecordNumber, index, value);
}

void TUniDBWriter::Write() {
    // Counts the record before the executor can raise, so a refused record keeps its number. The
    // executor sees numbers from 0: the values of the first record and its Write both carry 0, and
    // RecordCount is 1 afterwards.
    const int record = FRecordNumber++;
    FExecutor->Write(record);
}

void TUniDBWriter::Flush() {
    FExecutor->Flush();
}

bool TUniDBWriter::IsBatchMode() const {
    // True for bulk_copy and batch_operate, where the record loop must call Flush after the last
    // record.
    return WriteMode != QStringLiteral("one_by_one") &&
           WriteMode != QStringLiteral("simple_upsert") && WriteMode != QStringLiteral("dry_run");
}

QString TUniDBWriter::GetBadRows() const {
    return FExecutor ? FExecutor->BadRows : QString();
}

QString TUniDBWriter::GetErrors() const {
    return FExecutor ? FExecutor->Errors.join(CrLf) : QString();
}

int TUniDBWriter::GetErrorCount() const {
    return FExecutor ? FExecutor->ErrorCount : 0;
}

bool TUniDBWriter::CurrentRecordFailed() const {
    // Without an executor the current record counts as failed, the same answer the base class
    // gives.
    return FExecutor ? FExecutor->CurrentFailed : true;
}

QList<TFailedRow> TUniDBWriter::GetFailedRows() const {
    return FExecutor ? FExecutor->FailedRows : QList<TFailedRow>();
}

bool TUniDBWriter::IsBroken() const {
    return (FConnection != nullptr && FConnection->IsDead()) ||
           (FExecutor && (FExecutor->TransactionLost || !FExecutor->Unanswered.isEmpty()));
}

QString TUniDBWriter::BrokenReason() const {
    // A lost transaction takes precedence over an unanswered statement, because then nothing of
    // the Replace was stored. The connection text at the end is what remains when neither applies.
    if (FExecutor && !FExecutor->Unanswered.isEmpty() && !FExecutor->TransactionLost)
        return FExecutor->Unanswered;
    if (FExecutor && FExecutor->TransactionLost)
        return QStringLiteral("The server rolled back the transaction of the Replace of %1 "
                              "after an error: the table keeps its old rows, and nothing of "
                              "this run was stored.")
            .arg(FSqlCreator->GetQualifiedTable());
    return QStringLiteral("The connection to the database was lost while writing");
}

QString TUniDBWriter::GetDesc() const {
    return QStringLiteral("To Table: ") + FSqlCreator->GetQualifiedTable();
}

// --- TMsSqlWriter ---

void TMsSqlWriter::SetWriteMode() {
    const QString load = GetLoadType().toLower();
    // The order of the tests matters: an Append with a binary large object goes one by one,
    // whatever the later tests would say. An Append with other large objects gets batch_operate,
    // and so does one without any when bulk copy is switched off or unavailable.
    if (FSqlCreator->HasBinaryLob())
        WriteMode = QStringLiteral("one_by_one");
    else if (load != QStringLiteral("append") && load != QStringLiteral("replace"))
        WriteMode = QStringLiteral("one_by_one");
    else if (FSqlCreator->HasLobFields() || !FTableStruct->BulkCopy || !BulkCopyEnabled() ||
             !Connection()->BulkCopyAvailable())
        WriteMode = QStringLiteral("batch_operate");
    else
        WriteMode = QStringLiteral("bulk_copy");
}

namespace {
bool GBulkCopyOff = false;
} // namespace

bool TMsSqlWriter::BulkCopyEnabled() {
    // The command line switch wins; otherwise the setting is read at each call, and a missing
    // entry counts as 1, which is on.
    return !GBulkCopyOff &&
           ReadConfigInteger(QStringLiteral("Database"), QStringLiteral("BulkCopy"), 1) != 0;
}

void TMsSqlWriter::SetBulkCopyOff(bool off) {
    GBulkCopyOff = off;
}

void TMsSqlWriter::SetUpExecutor(TDBWriteExecutor& executor) {
    if (auto* bulk = dynamic_cast<TBulkCopyExecutor*>(&executor)) {
        // Bulk copy does not follow SET IDENTITY_INSERT and has its own option for keeping
        // identity values. IdentityInsert is already known here because BeforeWork calls
        // BeforeWriteRows first.
        bulk->KeepIdentity = IdentityInsert;
        LogDebug(QStringLiteral("TMsSqlWriter: bulk copy into ") +
                 FSqlCreator->GetQualifiedTable());
    }
}

void TMsSqlWriter::CheckDestination() {
    TUniDBWriter::CheckDestination();
    // the server fills a timestamp column itself; only a mapped one cannot be written
    for (int i = 0; i < FSqlCreator->FieldCount(); ++i) {
        const QString type = FSqlCreator->GetDBFieldType(i).trimmed().toLower();
        if (type == QStringLiteral("timestamp") || type == QStringLiteral("rowversion")) {
            FAbort = true;
            throw Exception(QStringLiteral("Cannot insert an explicit value into a timestamp "
                                           "column."));
        }
    }
}

void TMsSqlWriter::BeforeWriteRows() {
    IdentityInsert = false;
    const TTableStruct& t = *FTableStruct;
    const QString schema = FSqlCreator->Helper().EscapeString(t.SchemaName.trimmed());
    const QString table = FSqlCreator->Helper().EscapeString(t.TableName.trimmed());
    QStringList identity;
    const QString statements[] = {
        QStringLiteral("select c.name as column_name from sys.objects o inner join "
                       "SYS.IDENTITY_COLUMNS c on o.object_id = c.object_id join sys.schemas s on "
                       "s.schema_id = o.schema_id and s.name='") +
            schema + QStringLiteral("' and o.name='") + table + QStringLiteral("'"),
        QStringLiteral(
            "select COLUMN_NAME from INFORMATION_SCHEMA.COLUMNS where TABLE_SCHEMA = '") +
            schema + QStringLiteral("' and TABLE_NAME='") + table +
            QStringLiteral("' and COLUMNPROPERTY(object_id(TABLE_NAME), COLUMN_NAME, "
                           "'IsIdentity') = 1 "),
    };
    // Both catalog queries are tried and their answers merged. One that fails is only logged, so
    // the other can still find the identity column. Names are kept in upper case, so "Id" in the
    // table matches a field "ID".
    for (const QString& sql : statements) {
        try {
            platform::TUniQuery q(*Connection());
            q.SQL = sql;
            q.Open();
            for (const QVariantList& row : q.Rows()) {
                const QString name = row.value(0).toString().toUpper();
                if (!identity.contains(name))
                    identity.append(name);
            }
        } catch (const Exception& e) {
            LogDebug(QStringLiteral("DetectIdentifyField: ") + e.Message());
        }
    }
    for (const QString& field : t.FieldNames)
        if (identity.contains(field.toUpper()))
            IdentityInsert = true;
    if (!IdentityInsert)
        return;
    // The setting belongs to the session, so it has to be made on the connection that writes the
    // rows. A failure is only logged and IdentityInsert stays true, so AfterWriteRows still
    // switches the setting off.
    try {
        Query().SQL = QStringLiteral("SET IDENTITY_INSERT ") + FSqlCreator->GetQualifiedTable() +
                      QStringLiteral(" ON");
        Query().Execute();
    } catch (const Exception& e) {
        LogDebug(QStringLiteral("SET IDENTITY_INSERT ON: ") + e.Message());
    }
}

void TMsSqlWriter::AfterWriteRows() {
    if (!IdentityInsert)
        return;
    try {
        // The executor works with this same query, so a statement it prepared is released before
        // the text changes. SQL Server allows IDENTITY_INSERT for one table per session at a time;
        // left on, it would block the next table written over this connection.
        Query().UnprepareStatement();
        Query().SQL = QStringLiteral("SET IDENTITY_INSERT ") + FSqlCreator->GetQualifiedTable() +
                      QStringLiteral(" OFF");
        Query().Execute();
    } catch (const Exception& e) {
        LogDebug(QStringLiteral("SET IDENTITY_INSERT OFF: ") + e.Message());
    }
}

std::unique_ptr<TUniDBWriter> CreateWriter(const TDBConvertObjectFactory& factory) {
    std::unique_ptr<TDBWriter> writer = TRttiUtil::CreateAs<TDBWriter>(
        RoleClassName(factory.GetDBType(), QStringLiteral("Writer")), QStringLiteral("TDBWriter"));
    // The cast comes before release, so if it raises, the unique_ptr still deletes the object.
    // Afterwards result owns it through the derived type. The caller still has to set the table
    // description before BeforeWork.
    auto* uni = TRttiUtil::VerifiedCast<TUniDBWriter>(writer.get(), QStringLiteral("TDBWriter"),
                                                      QStringLiteral("TUniDBWriter"));
    writer.release();
    std::unique_ptr<TUniDBWriter> result(uni);
    result->SetConnection(factory.Connection());
    return result;
}

void RegisterWriterClasses() {
    // CreateWriter finds classes by name, so a writer for another database type needs its own
    // entry here.
    TRttiUtil::RegisterClass<TMsSqlWriter>(QStringLiteral("TMsSqlWriter"));
}

} // namespace quarvel
