#pragma once

#include "db/DBHelper.h"
#include "platform/NameValueList.h"
#include "platform/UniQuery.h"

#include <QStringList>
#include <memory>

namespace quarvel {

// What the catalog says of one table.
struct TTableInfo {
    QString SchemaName;
    QString TableName;
    QStringList FieldNames;          // catalog order
    TNameValueList FieldTypes;       // name → type text, e.g. nvarchar(MAX), decimal(10,3)
    TNameValueList NotNullFields;    // name → "-1" or "0"
    TNameValueList PrimaryKeyFields; // name → "-1"
    TNameValueList IdentityFields;   // name → "-1"
    TNameValueList DefaultValues;    // name → the default as the catalog gives it
    TNameValueList IndexFields;      // index → columns joined by ","
    TNameValueList IndexKinds;       // index → "UNIQUE" or "NON_UNIQUE"
};

// "user@server:port:database", each part only when set (the port when positive).
QString ConnectionName(const platform::TUniConnection& connection);

// Answers every question about what exists in the target database. Schema and table names are
// put into the catalog statements as escaped string literals, so no name changes a statement.
class TDBDictionary : public TObject {
public:
    QUARVEL_CLASS(TDBDictionary)
    // Stores the connection (not owned) and makes the dialect helper of its provider.
    void SetConnection(platform::TUniConnection* connection);
    platform::TUniConnection* Connection() const { return FConnection; }
    TDBHelper& Helper() const { return *FHelper; }

    virtual void LoadIndexes(const QString& schema, const QString& table, TTableInfo& info) {}
    virtual void LoadExtraInfo(const QString& schema, const QString& table, TTableInfo& info) {}
    virtual QString NormalizeName(const QString& name) const { return name; }
    virtual QString GetConnectionName() const = 0;
    virtual QStringList GetSchemaNames() = 0;
    virtual QString GetDefaultSchema() const = 0;
    virtual QStringList GetTableNames(const QString& schema) = 0;
    virtual QStringList GetViewNames(const QString& schema) = 0;
    virtual TNameValueList GetDBFieldTypes(const QString& schema, const QString& table) = 0;
    virtual std::unique_ptr<TTableInfo> GetTableInfo(const QString& schema,
                                                     const QString& table) = 0;
    // Columns that alone form a unique index.
    virtual QStringList GetUniqueColumns(const QString& schema, const QString& table);
    virtual QString GetDropTableSql(const QString& schema, const QString& table) const;

    bool SupportsSchemas() const;
    QString GetDatabaseName() const;
    QString GetQualifiedName(const QString& schema, const QString& table) const;
    QString GetSelectAllSql(const QString& schema, const QString& table) const;
    QString GetCountSql(const QString& schema, const QString& table) const;
    // The column names a result set of the table reports; never fails (empty on error).
    QStringList GetFieldNames(const QString& schema, const QString& table);
    bool CanCountRecords(const QString& sql) const;

    // What the database tree shows now: its schema and its selected table.
    QString CurrentSchema;
    QString CurrentTable;

protected:
    // A string literal of a name: every "'" doubled.
    QString Literal(const QString& text) const { return FHelper->EscapeString(text); }

private:
    platform::TUniConnection* FConnection = nullptr;
    std::unique_ptr<TDBHelper> FHelper;
};

// Plain SQL queries on the connection.
class TUniDBDictionary : public TDBDictionary {
public:
    QUARVEL_CLASS(TUniDBDictionary)
    std::unique_ptr<platform::TUniQuery> CreateQuery() const;
    QString GetConnectionName() const override;
    QStringList GetTableNames(const QString& schema) override;
    QStringList GetViewNames(const QString& schema) override;
    // The year of "Microsoft SQL Server <year> - ...", or 0 when that is not a number.
    int GetVersion();
    QString GetVersionText();
    QStringList GetDatabaseNames();

protected:
    QStringList Column(const QString& sql, const QString& field);
};

// SQL Server's catalog views and INFORMATION_SCHEMA.
class TMsSqlDBDictionary : public TUniDBDictionary {
public:
    QUARVEL_CLASS(TMsSqlDBDictionary)
    QStringList GetSchemaNames() override;
    QString GetDefaultSchema() const override { return QStringLiteral("dbo"); }
    TNameValueList GetDBFieldTypes(const QString& schema, const QString& table) override;
    std::unique_ptr<TTableInfo> GetTableInfo(const QString& schema, const QString& table) override;
    void LoadIndexes(const QString& schema, const QString& table, TTableInfo& info) override;

    // decimal(18,2), nvarchar(MAX), char(10), int ...; with a datetime precision also
    // time(n), datetime2(n) and datetimeoffset(n)
    static QString TypeText(const QString& dataType, const QVariant& precision,
                            const QVariant& scale, const QVariant& maxLength,
                            bool decimalByContains, const QVariant& datetimePrecision = QVariant());
};

} // namespace quarvel
