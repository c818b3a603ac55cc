#include "writers/WriteExecutor.h"

#include "app/Log.h"
#include "db/DBObjectFactory.h"

namespace quarvel {

namespace {

const QString CrLf = QStringLiteral("\r\n");

// A statement that failed, and why, as the record loop reports it.
[[noreturn]] void RaiseStatement(const QString& statement, const QString& message) {
    throw Exception(statement + CrLf + message);
}

} // namespace

// --- TDBWriteExecutor ---

void TDBWriteExecutor::AddError(int row, const QString& message, const QString& statement) {
    if (LoggedErrors > MaxLoggedErrors)
        return;
    if (LoggedErrors == MaxLoggedErrors) {
        Errors.append(QStringLiteral("Write Error Count>50"));
        ++LoggedErrors;
        return;
    }
    QString entry = QStringLiteral("At: ") + QString::number(row) + QStringLiteral(", ") + message;
    if (!message.contains(QStringLiteral("ORA-12899")))
        entry += CrLf + statement;
    Errors.append(entry);
    LogError(entry);
    ++LoggedErrors;
}

void TDBWriteExecutor::ClearFailure() {
    ErrorCount = 0;
    Errors.clear();
    BadRows.clear();
    FailedRows.clear();
    CurrentFailed = false;
}

void TDBWriteExecutor::AddFailedRow(int row, const QStringList& values, const QString& valueList,
                                    const QString& message, const QString& statement) {
    ++ErrorCount;
    AddError(row, message, statement);
    BadRows += CrLf + valueList;
    FailedRows.append(TFailedRow{row, values, message});
}

QString TDBWriteExecutor::ValueList(const QString& statement) {
    QString text = statement.trimmed();
    const qsizetype values = text.indexOf(QStringLiteral("values"), 0, Qt::CaseInsensitive);
    if (values >= 0)
        text = text.mid(values + 6);
    const qsizetype open = text.indexOf(QLatin1Char('('));
    if (open >= 0)
        text = text.mid(open + 1);
    text = text.trimmed();
    if (text.endsWith(QLatin1Char(')')))
        text.chop(1);
    return text;
}

// --- TBatchOperateExecutor ---

int TBatchOperateExecutor::BatchSizeOf(const QList<TSqlCreator::TKind>& kinds) {
    int weight = 0;
    for (TSqlCreator::TKind k : kinds)
        weight += k == TSqlCreator::TKind::Date                                            ? 2
                  : k == TSqlCreator::TKind::TextLob || k == TSqlCreator::TKind::BinaryLob ? 5
                                                                                           : 1;
    if (weight < 20)
        return 1000;
    if (weight >= 50)
        return 100;
    static const int sizes[] = {800, 600, 500, 400, 300, 200}; // 20-24, 25-29, ... 45-49
    return sizes[(weight - 20) / 5];
}

void TBatchOperateExecutor::Prepare() {
    FQuery->SQL = FCreator->GetParamInsertSql();
    QList<TSqlCreator::TKind> kinds;
    for (int i = 0; i < FCreator->FieldCount(); ++i)
        kinds.append(FCreator->KindOf(i));
    BatchSize = BatchSizeOf(kinds);
    const QString insert = FCreator->GetInsertSql();
    const qsizetype values = insert.indexOf(QStringLiteral("values"));
    InsertPrefix = insert.left(values + 6);
    RowTemplate = CrLf + insert.mid(values + 6);
    FTemplate.Compile(RowTemplate, FCreator->ParamNames());
    FValues.clear();
    FPendingRows.clear();
    FSingle = std::make_unique<platform::TUniQuery>(*FQuery->Connection());
    ArraysSent = 0;
    ArraySizes.clear();
    LoggedErrors = 0;
}

void TBatchOperateExecutor::BeginRow() {
    const int n = FCreator->FieldCount();
    FLiterals = QStringList(n, QStringLiteral("null"));
    FParams = QVariantList(n);
    FRaw = QStringList(n);
}

void TBatchOperateExecutor::SetValue(int record, int index, const QString& value) {
    try {
        FRaw[index] = value;
        const TSqlCreator::TFieldValue v = FCreator->ValueOf(index, value);
        FLiterals[index] = FCreator->LiteralOf(v);
        FParams[index] = TSqlCreator::ParamOf(v);
    } catch (const Exception& e) {
        throw Exception(QStringLiteral("TBatchOperateExecutor.SetValue ") +
                        FFieldNames.value(index) + CrLf + e.Message());
    }
}

void TBatchOperateExecutor::Write(int record) {
    RowIndex = record;
    FValues.append(FParams);
    FPendingRows.append(FTemplate.Render(FLiterals));
    FPendingRaw.append(FRaw);
    if ((record + 1) % BatchSize == 0)
        ExecuteBatch();
}

void TBatchOperateExecutor::Flush() {
    if (!FValues.isEmpty())
        ExecuteBatch();
}

void TBatchOperateExecutor::ExecuteBatch() {
    const QList<QVariantList> values = std::move(FValues);
    FValues.clear();
    ++ArraysSent;
    ArraySizes.append(static_cast<int>(values.size()));
    ClearFailure();
    platform::TUniQuery::TArrayResult result;
    try {
        result = FQuery->ExecuteArray(values);
    } catch (const Exception& e) {
        result.Ok = false;
        result.Error = e.Message();
    }
    if (result.Ok) {
        FPendingRows.clear();
        FPendingRaw.clear();
        return;
    }
    LogDebug(QStringLiteral("TBatchOperateExecutor.ExecureBatch ") + CrLf + result.Error);
    try {
        RetryRows();
    } catch (...) {
        FPendingRows.clear();
        FPendingRaw.clear();
        throw;
    }
    FPendingRows.clear();
    FPendingRaw.clear();
}

void TBatchOperateExecutor::RetryRows() {
    QString failed;
    const int rows = static_cast<int>(FPendingRows.size());
    for (int j = 1; j <= rows; ++j) {
        const QString statement = InsertPrefix + FPendingRows.at(j - 1);
        FSingle->SQL = statement;
        try {
            FSingle->Execute();
        } catch (const Exception& e) {
            const int row = RowIndex + 1 - rows + j;
            AddFailedRow(row, FPendingRaw.value(j - 1), ValueList(statement), e.Message(),
                         statement);
            failed += QLatin1Char(' ') + QString::number(row);
        }
    }
    if (!failed.isEmpty())
        throw Exception(QStringLiteral("Write error at index: ") + failed);
}

// --- TOneByOneExecutor ---

void TOneByOneExecutor::SetQuery(platform::TUniQuery* query) {
    TDBWriteExecutor::SetQuery(query);
    FHelper = TDBObjectFactory::CreateDBHelper(query->Connection()->ProviderName);
}

void TOneByOneExecutor::Begin() {
    FInTransaction = false;
    if (!FUseTransaction)
        return;
    try {
        platform::TUniQuery q(*FQuery->Connection());
        q.SQL = QStringLiteral("BEGIN TRANSACTION");
        q.Execute();
        FInTransaction = true;
    } catch (const Exception& e) {
        // the records go in one by one until the next commit point tries again
        LogError(QStringLiteral("TOneByOneExecutor: no transaction: ") + e.Message());
    }
}

bool TOneByOneExecutor::TransactionAlive() {
    try {
        platform::TUniQuery q(*FQuery->Connection());
        q.SQL = QStringLiteral("select @@TRANCOUNT as n");
        q.Open();
        return q.Value(0, QStringLiteral("n")).toLongLong() > 0;
    } catch (const Exception&) {
        return false;
    }
}

void TOneByOneExecutor::Prepare() {
    DateLog.clear();
    BatchSize = FHelper->GetCommitInterval();
    FUseTransaction = FHelper->UseTransaction();
    Commits = 0;
    Resent = 0;
    LoggedErrors = 0;
    FSinceCommit.clear();
    FUpdate = FCreator->TableStruct()->LoadType.toLower() == QStringLiteral("update");
    try {
        FQuery->UnprepareStatement();
        FStatement = FCreator->GetWriteSql();
        FQuery->SQL = FStatement;
        FTemplate.Compile(FStatement, FCreator->ParamNames());
        if (!FCreator->HasLobFields())
            FQuery->PrepareStatement();
        Begin();
    } catch (const Exception& e) {
        RaiseStatement(FStatement, e.Message());
    }
}

void TOneByOneExecutor::SetValue(int record, int index, const QString& value) {
    if (index == 0 || FParams.size() != FCreator->FieldCount()) {
        FParams = QVariantList(FCreator->FieldCount());
        FLiterals = QStringList(FCreator->FieldCount(), QStringLiteral("null"));
        FRaw = QStringList(FCreator->FieldCount());
    }
    FRaw[index] = value;
    try {
        if (FCreator->KindOf(index) == TSqlCreator::TKind::Date)
            DateLog += FFieldNames.value(index) + QStringLiteral("=>\"") + value +
                       QStringLiteral("\"    ");
        const TSqlCreator::TFieldValue v = FCreator->ValueOf(index, value);
        FParams[index] = TSqlCreator::ParamOf(v);
        FLiterals[index] = FCreator->LiteralOf(v);
    } catch (const Exception& e) {
        throw Exception(QStringLiteral("TOneByOneExecutor.SetValue ") + FFieldNames.value(index) +
                        CrLf + e.Message());
    }
}

void TOneByOneExecutor::Execute(const QVariantList& params) {
    const QStringList names = FCreator->ParamNames();
    for (int i = 0; i < names.size(); ++i)
        FQuery->SetParam(names.at(i), params.value(i));
    const qint64 affected = FQuery->Execute();
    if (FUpdate && affected == 0)
        throw Exception(
            QStringLiteral("No row of %1 has this %2; nothing was updated.")
                .arg(FCreator->GetQualifiedTable(), FCreator->TableStruct()->UpdateKey.trimmed()));
}

QString TOneByOneExecutor::LiteralStatement(const QStringList& literals) const {
    return FTemplate.Render(literals);
}

void TOneByOneExecutor::Failed(const TRecord& record, const QString& message) {
    AddFailedRow(record.Number, record.Raw, record.Literals.join(QLatin1Char(',')), message,
                 LiteralStatement(record.Literals));
}

void TOneByOneExecutor::Resend(const QString& reason) {
    QList<TRecord> queue = std::move(FSinceCommit);
    FSinceCommit.clear();
    LogError(
        QStringLiteral("The server rolled the transaction back (") + reason +
        QStringLiteral("); sending the %1 records since the last commit again.").arg(queue.size()));
    Begin();
    while (!queue.isEmpty()) {
        const TRecord r = queue.takeFirst();
        try {
            Execute(r.Params);
            ++Resent;
            if (FInTransaction)
                FSinceCommit.append(r);
        } catch (const Exception& e) {
            Failed(r, e.Message());
            if (FInTransaction && !TransactionAlive()) {
                // rolled back once more: what this transaction held goes again
                queue = FSinceCommit + queue;
                FSinceCommit.clear();
                Begin();
            }
        }
    }
}

void TOneByOneExecutor::Commit() {
    if (!FInTransaction)
        return;
    QString failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            platform::TUniQuery q(*FQuery->Connection());
            q.SQL = QStringLiteral("COMMIT TRANSACTION");
            q.Execute();
            ++Commits;
            FSinceCommit.clear();
            FInTransaction = false;
            return;
        } catch (const Exception& e) {
            failure = e.Message();
        }
        if (attempt == 0 && !TransactionAlive()) {
            // nothing left to commit: the records since the last commit are gone
            Resend(failure);
            if (!FInTransaction)
                return;
            continue;
        }
        break;
    }
    // the records of this transaction cannot be committed
    try {
        platform::TUniQuery q(*FQuery->Connection());
        q.SQL = QStringLiteral("IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION");
        q.Execute();
    } catch (const Exception&) {
    }
    for (const TRecord& r : FSinceCommit)
        Failed(r, failure);
    FSinceCommit.clear();
    FInTransaction = false;
}

void TOneByOneExecutor::Write(int record) {
    RowIndex = record;
    ClearFailure();
    const TRecord current{record + 1, FParams, FLiterals, FRaw};
    QString error;
    try {
        Execute(current.Params);
        if (FInTransaction)
            FSinceCommit.append(current);
    } catch (const Exception& e) {
        error = e.Message();
    }
    if (!error.isEmpty()) {
        if (RowIndex <= 20 && !DateLog.isEmpty())
            LogError(QStringLiteral("In TUniDBWriter.Write, All Date: ") + DateLog);
        DateLog.clear();
        CurrentFailed = true;
        ErrorCount = 1;
        if (FInTransaction && !TransactionAlive())
            Resend(error);
        RaiseStatement(LiteralStatement(current.Literals), error);
    }
    DateLog.clear();
    if (FUseTransaction && (record + 1) % BatchSize == 0) {
        Commit();
        Begin();
    }
    if (ErrorCount > 0)
        throw Exception(QStringLiteral("%1 records written before record %2 were lost when the "
                                       "server rolled the transaction back, and failed again.")
                            .arg(ErrorCount)
                            .arg(record + 1));
}

void TOneByOneExecutor::Finish() {
    ClearFailure();
    Commit();
    if (FQuery->IsPrepared())
        FQuery->UnprepareStatement();
    DateLog.clear();
    if (ErrorCount > 0)
        throw Exception(QStringLiteral("%1 records of the last transaction were lost when the "
                                       "server rolled it back, and failed again.")
                            .arg(ErrorCount));
}

} // namespace quarvel
