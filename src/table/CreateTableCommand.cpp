#include "table/CreateTableCommand.h"

#include "db/DBObjectFactory.h"

namespace quarvel {

std::unique_ptr<TCreateTableDialog> CreateTableDialog() {
    return TRttiUtil::CreateAs<TCreateTableDialog>(
        TRttiUtil::QualifiedClassName(QStringLiteral("CreateTableDlg")),
        QStringLiteral("TCreateTableDialog"));
}

// --- TCreateTableCommand ---

TCreateTableCommand::TCreateTableCommand() : FDialog(CreateTableDialog()) {}

TCreateTableCommand::~TCreateTableCommand() = default;

void TCreateTableCommand::SetCreator(TTableCreator* creator) {
    FCreator = creator;
    FDialog->PrepareCreator(*creator);
}

bool TCreateTableCommand::Execute() {
    FDialog->PrepareDictionary(*FDictionary, FCreateHelper->SchemaName);
    FDialog->SetTableName(FCreator->NormalizeTableName(FCreateHelper->TableName));
    // the proposal of this showing, also when it has no columns: a design left from an earlier
    // source would propose columns the source no longer has
    Columns = FCreateHelper->ProposedTypes;
    FDialog->FillColumns(Columns);
    return FDialog->ShowModal();
}

QString TCreateTableCommand::GetTableName() const {
    return FDialog->GetTableName();
}

// --- TDestTableCreator ---

TDestTableCreator::TDestTableCreator(TDBObjectFactory& factory)
    : FCommand(std::make_unique<TCreateTableCommand>()),
      FCreateHelper(std::make_unique<TTableCreateHelper>()) {
    FCommand->SetDictionary(&factory.GetDictionary());
    FCommand->SetCreateHelper(FCreateHelper.get());
    DBType = factory.GetDBType();
    FExecutor = &factory.GetSqlExecutor();
    FCreator = CreateTableCreator(DBType);
    FCreator->SetExecutor(FExecutor);
    FCommand->SetCreator(FCreator.get());
}

// the command's dialog may still refer to the creator: the command goes first
TDestTableCreator::~TDestTableCreator() {
    FCommand.reset();
}

bool TDestTableCreator::Execute() {
    FCreateHelper->SchemaName = Schema;
    FCreateHelper->TableName = FSource->GetSourceName();
    FSource->ResetColumns();
    FCreateHelper->Prepare(FSource->GetTableStruct().GetFieldTypeNames(), DBType,
                           FSource->GetTableStruct().SampleTypes);
    return FCommand->Execute();
}

QString TDestTableCreator::GetSchemaName() const {
    const QString schema = FCommand->Dialog().GetSchemaName().trimmed();
    return schema.isEmpty() ? Schema : schema;
}

// --- TNewTableCreator ---

bool TNewTableCreator::Execute(const QString& schema) {
    auto command = std::make_unique<TCreateTableCommand>();
    auto helper = std::make_unique<TTableCreateHelper>();
    command->SetDictionary(&FFactory->GetDictionary());
    command->SetCreateHelper(helper.get());
    TSqlExecutor* executor = &FFactory->GetSqlExecutor();
    std::unique_ptr<TTableCreator> creator = CreateTableCreator(FFactory->GetDBType());
    creator->SetExecutor(executor);
    command->SetCreator(creator.get());
    helper->SchemaName = schema;
    helper->TableName.clear();
    const bool result = command->Execute();
    CreatedTableName = command->GetTableName();
    command.reset();
    return result;
}

} // namespace quarvel
