#pragma once

#include "app/RttiUtil.h"
#include "db/DBDictionary.h"
#include "db/DBHelper.h"

#include <QStringList>
#include <memory>

namespace quarvel {

// A flag of a table description: "-1" or "true" (any letter case); anything else, or a missing
// entry, is false.
bool ReadFlag(const TNameValueList& list, const QString& name);

// The column being written into a CREATE TABLE statement.
struct TFieldInfo {
    QString FieldName;
    QString DataType;
    bool NotNull = false;
    bool PrimaryKey = false;
    bool AutoIncrement = false;
    QString DefaultValue;
};

// One database's rules for new tables: the column types the design offers, the default type,
// the types no primary key may hold, the limits and forbidden characters of names, how a
// proposed name is cleaned, and how the CREATE TABLE and CREATE INDEX statements are written and
// run. Every name reaches a statement through the dialect helper's QuoteName.
class TTableCreator : public TObject {
public:
    QUARVEL_CLASS(TTableCreator)
    ~TTableCreator() override;

    QString Sql;           // the CREATE TABLE statement last built
    QStringList IndexSqls; // the CREATE INDEX statements last built
    QStringList QuoteChars;
    QStringList BadChars;
    QStringList SeparatorTexts;
    QStringList WideParens;
    TFieldInfo FieldInfo;
    QStringList ColumnNames;
    QString DefaultType;
    QStringList TypeNames;
    QStringList DefaultTypeChoices;
    QStringList NoKeyTypes;

    virtual void BeforeExecute() {}
    virtual void AfterExecute() {}
    virtual void CreateDBHelper() = 0;
    virtual QString GetQualifiedTableName() const;
    virtual QString GetTypeText(const QString& type) const { return type; }
    virtual QString GetDefaultClause() const = 0;
    virtual QString GetIdentityClause() const = 0;
    virtual QString GetTableSuffix() const { return QString(); }
    virtual bool IndexNameWithoutTable() const { return true; }
    virtual void FillTypeNames() = 0;
    virtual void FillNoKeyTypes() = 0;
    virtual void SetExecutor(TSqlExecutor* executor) { FExecutor = executor; }
    virtual int MaxTableNameLength() const { return 255; }
    virtual int MaxFieldNameLength() const { return 255; }
    virtual QString AdjustName(const QString& name) const { return name; }
    virtual bool SupportsAutoIncrement() const { return false; }
    virtual bool SupportsDefault() const { return true; }
    virtual bool SupportsNotNull() const { return true; }
    virtual bool SupportsIndexes() const { return true; }

    // The design to build; not owned. BuildSql marks its key columns not null.
    void SetTableInfo(TTableInfo* info) { FTableInfo = info; }
    TTableInfo* TableInfo() const { return FTableInfo; }
    TSqlExecutor* Executor() const { return FExecutor; }
    TDBHelper& DBHelper() const { return *FDBHelper; }

    QString NormalizeTableName(const QString& name) const;
    QString NormalizeFieldName(const QString& name) const;
    // An error message, empty when the name is acceptable.
    QString CheckTableName(const QString& name) const;
    QString CheckFieldName(const QString& name) const;
    QString CheckIndexName(const QString& name) const;
    // Whether a type text may belong to a primary key (the whole text compared).
    bool IsKeyType(const QString& type) const;

    void BuildSql();
    // Builds and runs the table statement, then, when it succeeded, the index statements. False
    // when the table statement failed; ErrorMessage() then holds the server's words.
    bool Execute();
    QString GetSql() const;
    // The error of the table statement of the last Execute; empty when it succeeded.
    const QString& ErrorMessage() const { return FErrorMessage; }
    // The errors of index statements of the last Execute (the table exists without them).
    const QStringList& IndexErrors() const { return FIndexErrors; }

    // The dotted-path simplification of a proposed column name: "orders.order.id" becomes
    // "order.id", "x-item.items" becomes "x.items".
    static QString SimplifyPath(const QString& name);

protected:
    // Fills the lists and the dialect helper; called by the constructor of the concrete class.
    void Initialize();
    std::unique_ptr<TDBHelper> FDBHelper;

private:
    QString CleanName(const QString& name, bool field) const;
    QString CheckName(const QString& name, const QString& label, int limit) const;
    void BuildColumnNames();
    void BuildTableSql();
    void BuildIndexSqls();

    TTableInfo* FTableInfo = nullptr;
    TSqlExecutor* FExecutor = nullptr;
    QString FErrorMessage;
    QStringList FIndexErrors;
};

class TMsSqlTableCreator : public TTableCreator {
public:
    QUARVEL_CLASS(TMsSqlTableCreator)
    TMsSqlTableCreator();

    void CreateDBHelper() override;
    // A default is written as a string literal with its quotes doubled; a number and the
    // server's date, time and identifier functions (getdate() ...) go in as expressions.
    QString GetDefaultClause() const override;
    QString GetIdentityClause() const override { return QStringLiteral(" IDENTITY"); }
    void FillTypeNames() override;
    void FillNoKeyTypes() override;
    int MaxFieldNameLength() const override { return 128; }
    bool SupportsAutoIncrement() const override { return true; }
};

// The creator of a database type (role "TableCreator").
std::unique_ptr<TTableCreator> CreateTableCreator(const QString& dbType);

// Registers the table classes created by name.
void RegisterTableClasses();

} // namespace quarvel
