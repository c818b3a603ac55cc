#pragma once

#include "app/RttiUtil.h"
#include "db/DBDictionary.h"
#include "platform/NameValueList.h"
#include "table/FieldTypeMap.h"
#include "table/TableCreator.h"
#include "table/TableStruct.h"

#include <memory>

namespace quarvel {

class TDBObjectFactory;

// The table design dialog as the commands see it. The window layer registers its class under
// the name "TCreateTableDlg"; without a display nothing is registered and a command cannot be
// made.
class TCreateTableDialog : public TObject {
public:
    QUARVEL_CLASS(TCreateTableDialog)
    // The type list, the optional columns and pages, and the type modes of the creator.
    virtual void PrepareCreator(TTableCreator& creator) = 0;
    // The schema choice: the dictionary's schemas with schema selected (the default schema when
    // schema is empty).
    virtual void PrepareDictionary(TDBDictionary& dictionary, const QString& schema) = 0;
    virtual void SetTableName(const QString& name) = 0;
    virtual QString GetTableName() const = 0;
    // The schema the table was created in; empty when the dialog offers none.
    virtual QString GetSchemaName() const { return QString(); }
    // One row per proposed column (column → type).
    virtual void FillColumns(const TNameValueList& columns) = 0;
    // Shows the dialog modally; true when it created the table.
    virtual bool ShowModal() = 0;
};

// The dialog class registered under "TCreateTableDlg".
std::unique_ptr<TCreateTableDialog> CreateTableDialog();

// Ties the dialog, the creator, the dictionary and the type proposal together.
class TCreateTableCommand : public TObject {
public:
    QUARVEL_CLASS(TCreateTableCommand)
    TCreateTableCommand();
    ~TCreateTableCommand() override;

    TNameValueList Columns; // column → type

    void SetDictionary(TDBDictionary* dictionary) { FDictionary = dictionary; }
    void SetCreateHelper(TTableCreateHelper* helper) { FCreateHelper = helper; }
    void SetCreator(TTableCreator* creator);
    // Shows the proposal in the dialog; true when a table was created.
    bool Execute();
    QString GetTableName() const;
    TCreateTableDialog& Dialog() const { return *FDialog; }

private:
    TTableCreateHelper* FCreateHelper = nullptr;
    TTableCreator* FCreator = nullptr;
    std::unique_ptr<TCreateTableDialog> FDialog;
    TDBDictionary* FDictionary = nullptr;
};

// What the destination table creator needs of the session's source: its name, a way to select
// all its columns with their sampled field types, and its table structure.
class ITableSource {
public:
    virtual ~ITableSource() = default;
    virtual QString GetSourceName() const = 0;
    virtual void ResetColumns() = 0;
    virtual TTableStruct& GetTableStruct() = 0;
};

// Proposes a new destination table named after the source, with one column per source column.
class TDestTableCreator : public TObject {
public:
    QUARVEL_CLASS(TDestTableCreator)
    explicit TDestTableCreator(TDBObjectFactory& factory);
    ~TDestTableCreator() override;

    QString DBType;
    QString Schema; // set before each use

    void SetSourceOptions(ITableSource* source) { FSource = source; }
    bool Execute();
    QString GetTableName() const { return FCommand->GetTableName(); }
    // Where the table was created: the dialog's schema, or Schema when it offers none.
    QString GetSchemaName() const;
    TCreateTableCommand& Command() const { return *FCommand; }
    TTableCreator& Creator() const { return *FCreator; }
    TTableCreateHelper& CreateHelper() const { return *FCreateHelper; }

private:
    ITableSource* FSource = nullptr;
    std::unique_ptr<TCreateTableCommand> FCommand;
    TSqlExecutor* FExecutor = nullptr;
    std::unique_ptr<TTableCreator> FCreator;
    std::unique_ptr<TTableCreateHelper> FCreateHelper;
};

// "Create Table" of the database tree: an empty design.
class TNewTableCreator : public TObject {
public:
    QUARVEL_CLASS(TNewTableCreator)
    void SetFactory(TDBObjectFactory* factory) { FFactory = factory; }
    // schema: the schema the tree shows.
    bool Execute(const QString& schema = QString());
    QString CreatedTableName;

private:
    TDBObjectFactory* FFactory = nullptr;
};

} // namespace quarvel
