#pragma once

#include "app/RttiUtil.h"
#include "platform/NameValueList.h"

#include <QString>

namespace quarvel {

// The [DBImport] DefaultFieldType setting as a column type. Earlier versions could store the
// large-text description "[N]TEXT, [N]VARCHAR(MAX)", which no statement accepts; it stands for
// "nvarchar(max)".
QString DefaultFieldTypeSetting();
// Whether a text names a column type as CREATE TABLE takes it: a name with an optional (n),
// (n, m) or (MAX). Anything else would go into the statement as it stands.
bool IsColumnTypeText(const QString& text);

// Turns an internal field type into a column type of the destination database.
class TInternalFieldTypeMap : public TObject {
public:
    QUARVEL_CLASS(TInternalFieldTypeMap)
    TInternalFieldTypeMap();

    // Selects the table of the database kind ("MsSql", "SQL Server"); a kind without a table
    // leaves the selection as it was.
    void SetDBType(const QString& dbType);
    QString DBType() const { return FDBType; }
    // "ftInteger" → "int"; empty while no table is selected.
    QString ConvertType(const QString& fieldTypeName) const;

private:
    TNameValueList FMsSqlTypes;
    QString FDBType;
    bool FMsSqlSelected = false; // the one kind with a table
};

// The proposal of a new table: schema, name and a column type per source column.
class TTableCreateHelper : public TObject {
public:
    QUARVEL_CLASS(TTableCreateHelper)
    QString SchemaName;
    QString TableName;
    TNameValueList ProposedTypes; // column → type, in source column order
    TInternalFieldTypeMap TypeMap;

    // fieldTypes: column → field type identifier ("Price=ftFloat"); sampleTypes: column → the
    // SQL Server type its samples call for, which SQL Server destinations take instead.
    void Prepare(const TNameValueList& fieldTypes, const QString& dbType,
                 const TNameValueList& sampleTypes = TNameValueList());
};

// One name=value entry per line, for the log.
QString NameValueText(const TNameValueList& list);

} // namespace quarvel
