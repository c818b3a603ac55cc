/*
 * Answers questions about a database's structure by running catalogue queries over the current
 * connection. The base class holds the connection and a provider-specific helper, builds simple
 * statements from qualified names, and derives single-column keys from what LoadIndexes reports.
 * The layer above it gets lists of names from INFORMATION_SCHEMA through one shared routine, and
 * the SQL Server class reads types, indexes and identity columns into a TTableInfo. SetConnection
 * has to come first, since nearly all of this goes through the connection or the helper.
 */
#include "db/DBDictionary.h"

#include "app/Log.h"
#include "db/DBObjectFactory.h"
#include "values/ValueHelpers.h"

namespace quarvel {

// Builds a display name, leaving out the parts that are not set. User sa, server db1, port 1433
// and database Sales give "sa@db1:1433:Sales".
QString ConnectionName(const platform::TUniConnection& c) {
    QString text;
    if (!c.Username.isEmpty())
        text += c.Username + QLatin1Char('@');
    if (!c.Server.isEmpty())
        text += c.Server + QLatin1Char(':');
    if (c.Port > 0)
        text += QString::number(c.Port) + QLatin1Char(':');
    if (!c.Database.isEmpty())
        text += c.Database;
    // Server and port each add a colon for the part that follows. With no database the last one is
    // left over, so "db1:1433:" becomes "db1:1433".
    if (text.endsWith(QLatin1Char(':')))
        text.chop(1);
    return text;
}

// --- TDBDictionary ---

void TDBDictionary::SetConnection(platform::TUniConnection* connection) {
    // The provider name is read from the connection at once, so it must not be null. The helper is
    // chosen for the provider named at this moment; a later change of ProviderName needs another
    // call here.
    FConnection = connection;
    FHelper = TDBObjectFactory::CreateDBHelper(connection->ProviderName);
}

// Works by exclusion: each provider not listed counts as having schemas, and so does a dictionary
// without a connection, whose provider name is empty. The name is lowercased first, so "SQLite"
// matches too.
bool TDBDictionary::SupportsSchemas() const {
    const QString provider = FConnection ? FConnection->ProviderName.toLower() : QString();
    return provider != QStringLiteral("access") && provider != QStringLiteral("sqlite") &&
           provider != QStringLiteral("dbf");
}

QString TDBDictionary::GetDatabaseName() const {
    if (FConnection == nullptr)
        return QString();
    // A closed connection also returns here, with an empty name, so the query below is sent only
    // over an open one.
    if (!FConnection->Database.isEmpty() || !FConnection->Connected())
        return FConnection->Database;
    // a logon by connection string fills no Database field: ask the server
    try {
        platform::TUniQuery q(*FConnection);
        q.SQL = QStringLiteral("select db_name()");
        q.Open();
        return q.Rows().value(0).value(0).toString();
    } catch (const Exception& e) {
        // A server that does not know db_name() ends up here; the caller gets an empty name
        // instead of an exception.
        LogDebug(QStringLiteral("GetDatabaseName: ") + e.Message());
        return QString();
    }
}

QString TDBDictionary::GetQualifiedName(const QString& schema, const QString& table) const {
    return FHelper->GetQualifiedName(schema, table);
}

QString TDBDictionary::GetSelectAllSql(const QString& schema, const QString& table) const {
    return QStringLiteral("select * from ") + GetQualifiedName(schema, table);
}

QString TDBDictionary::GetCountSql(const QString& schema, const QString& table) const {
    return QStringLiteral("select count(1) from ") + GetQualifiedName(schema, table);
}

// Only builds the text; running it is up to the caller.
QString TDBDictionary::GetDropTableSql(const QString& schema, const QString& table) const {
    return QStringLiteral("drop table ") + GetQualifiedName(schema, table);
}

bool TDBDictionary::CanCountRecords(const QString& sql) const {
    return FHelper->CanCountRecords(*FConnection, sql);
}

QStringList TDBDictionary::GetFieldNames(const QString& schema, const QString& table) {
    // The condition is never true, so the server describes the columns without sending any rows.
    const QString sql = GetSelectAllSql(schema, table) + QStringLiteral(" where 1=0");
    QStringList names;
    try {
        platform::TUniQuery query(*FConnection);
        query.SQL = sql;
        query.Open();
        names = query.FieldNames();
    } catch (const Exception&) {
        // a table that cannot be read has no field names to offer
    }
    // Logged after a failed query as well, so this entry does not show that the table could be
    // read.
    LogInfo(QStringLiteral("TDBDictionary.GetFieldNames: ") + sql);
    return names;
}

// Finds columns that identify a row on their own. With primary key Id, a unique index on Email and
// another on A and B, the result is Id, Email.
QStringList TDBDictionary::GetUniqueColumns(const QString& schema, const QString& table) {
    TTableInfo info;
    LoadIndexes(schema, table, info);
    QStringList columns;
    // a one-column primary key is a unique index too, and the most likely update key
    if (info.PrimaryKeyFields.Count() == 1)
        columns.append(info.PrimaryKeyFields.NameAt(0));
    for (qsizetype i = 0; i < info.IndexKinds.Count(); ++i) {
        const QString index = info.IndexKinds.NameAt(i);
        // LoadIndexes joins the columns of an index with commas, so a comma means the index is
        // unique only for the combination and none of its columns qualifies alone.
        const QString fields = info.IndexFields.Value(index);
        if (info.IndexKinds.ValueAt(i) == QStringLiteral("UNIQUE") && !fields.isEmpty() &&
            !fields.contains(QLatin1Char(',')))
            columns.append(fields);
    }
    return columns;
}

// --- TUniDBDictionary ---

std::unique_ptr<platform::TUniQuery> TUniDBDictionary::CreateQuery() const {
    // Each call makes a fresh query that the caller owns, so one result can stay open while
    // another is read.
    return std::make_unique<platform::TUniQuery>(*Connection());
}

QString TUniDBDictionary::GetConnectionName() const {
    return ConnectionName(*Connection());
}

// Runs a select and collects one field from every row, in the order the server returns them. The
// field is looked up by name, so it must match a column name or alias in the SQL. Errors from the
// query pass on to the caller.
QStringList TUniDBDictionary::Column(const QString& sql, const QString& field) {
    auto query = CreateQuery();
    query->SQL = sql;
    query->Open();
    QStringList values;
    for (int row = 0; row < query->Rows().size(); ++row)
        values.append(query->Value(row, field).toString());
    return values;
}

QStringList TUniDBDictionary::GetTableNames(const QString& schema) {
    // INFORMATION_SCHEMA.TABLES lists views as well; the TABLE_TYPE condition keeps them out here,
    // and GetViewNames asks for them with the opposite choice.
    return Column(
        QStringLiteral("select TABLE_NAME from INFORMATION_SCHEMA.TABLES where TABLE_SCHEMA='") +
            Literal(NormalizeName(schema)) +
            QStringLiteral("' and TABLE_TYPE='BASE TABLE' order by TABLE_NAME"),
        QStringLiteral("TABLE_NAME"));
}

QStringList TUniDBDictionary::GetViewNames(const QString& schema) {
    return Column(
        QStringLiteral("select TABLE_NAME from INFORMATION_SCHEMA.TABLES where TABLE_SCHEMA='") +
            Literal(NormalizeName(schema)) +
            QStringLiteral("' and TABLE_TYPE='VIEW' order by TABLE_NAME"),
        QStringLiteral("TABLE_NAME"));
}

QString TUniDBDictionary::GetVersionText() {
    auto query = CreateQuery();
    query->SQL = QStringLiteral("select @@version");
    query->Open();
    // No rows gives an empty string, which GetVersion turns into 0.
    return query->Rows().isEmpty() ? QString() : query->Rows().first().value(0).toString();
}

// Takes the product year from between the marker and the first dash: "Microsoft SQL Server 2012 -
// 11.0" leaves " 2012 ", which gives 2012. A result of 0 means the year is unknown, because the
// marker is missing or the text in between is not a plain whole number.
int TUniDBDictionary::GetVersion() {
    const QString text = GetVersionText();
    const QString marker = QStringLiteral("Microsoft SQL Server");
    const qsizetype at = text.indexOf(marker);
    if (at < 0)
        return 0;
    QString rest = text.mid(at + marker.size());
    const qsizetype dash = rest.indexOf(QLatin1Char('-'));
    if (dash >= 0)
        rest.truncate(dash);
    bool ok = false;
    const int year = rest.trimmed().toInt(&ok);
    return ok ? year : 0;
}

QStringList TUniDBDictionary::GetDatabaseNames() {
    // The alias has to stay equal to the field name passed to Column.
    return Column(QStringLiteral("SELECT name AS DATABASENAME FROM master.dbo.sysdatabases"),
                  QStringLiteral("DATABASENAME"));
}

// --- TMsSqlDBDictionary ---

QString TMsSqlDBDictionary::TypeText(const QString& dataType, const QVariant& precision,
                                     const QVariant& scale, const QVariant& maxLength,
                                     bool decimalByContains, const QVariant& datetimePrecision) {
    // Turns a catalogue row into the type as it is written in a column definition: DECIMAL with
    // precision 10 and scale 2 becomes "decimal(10,2)". The name is lowercased first because the
    // comparisons below are case-sensitive; types without a size, such as int, come back as the
    // bare name.
    const QString type = dataType.toLower();
    // A datetime2 with precision 7 becomes "datetime2(7)". When the precision is null or was not
    // supplied, the type falls through to the bare name at the end.
    if ((type == QStringLiteral("time") || type == QStringLiteral("datetime2") ||
         type == QStringLiteral("datetimeoffset")) &&
        !datetimePrecision.isNull() && datetimePrecision.isValid())
        return type + QLatin1Char('(') + datetimePrecision.toString() + QLatin1Char(')');
    // With decimalByContains set, a longer type name that merely contains one of the words also
    // gets precision and scale. GetTableInfo asks for this; GetDBFieldTypes wants the exact names.
    const bool isDecimal =
        decimalByContains
            ? (type.contains(QStringLiteral("decimal")) || type.contains(QStringLiteral("numeric")))
            : (type == QStringLiteral("decimal") || type == QStringLiteral("numeric"));
    if (isDecimal)
        return type + QLatin1Char('(') + precision.toString() + QLatin1Char(',') +
               scale.toString() + QLatin1Char(')');
    if (type == QStringLiteral("varchar") || type == QStringLiteral("nvarchar") ||
        type == QStringLiteral("varbinary")) {
        // The catalogue reports a length of -1 for the MAX types, so nvarchar with -1 becomes
        // "nvarchar(MAX)".
        const QString length = maxLength.toString() == QStringLiteral("-1") ? QStringLiteral("MAX")
                                                                            : maxLength.toString();
        return type + QLatin1Char('(') + length + QLatin1Char(')');
    }
    // Fixed-length types have no MAX form, so their length is used as it is.
    if (type == QStringLiteral("char") || type == QStringLiteral("nchar") ||
        type == QStringLiteral("binary"))
        return type + QLatin1Char('(') + maxLength.toString() + QLatin1Char(')');
    return type;
}

QStringList TMsSqlDBDictionary::GetSchemaNames() {
    // The prefix test drops the schemas of the fixed database roles, such as db_owner and
    // db_datareader, along with any other schema whose name starts with db_.
    return Column(
        QStringLiteral(
            "select SCHEMA_NAME from INFORMATION_SCHEMA.SCHEMATA where left(schema_name,3)<>'db_'"),
        QStringLiteral("SCHEMA_NAME"));
}

TNameValueList TMsSqlDBDictionary::GetDBFieldTypes(const QString& schema, const QString& table) {
    auto query = CreateQuery();
    query->SQL = QStringLiteral("SELECT COLUMN_NAME, DATA_TYPE, NUMERIC_PRECISION, NUMERIC_SCALE, "
                                "CHARACTER_MAXIMUM_LENGTH, DATETIME_PRECISION "
                                "FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA='") +
                 Literal(schema) + QStringLiteral("' and TABLE_NAME ='") + Literal(table) +
                 QLatin1Char('\'');
    query->Open();
    TNameValueList types;
    for (int row = 0; row < query->Rows().size(); ++row)
        types.SetValue(query->Value(row, QStringLiteral("COLUMN_NAME")).toString(),
                       TypeText(query->Value(row, QStringLiteral("DATA_TYPE")).toString(),
                                query->Value(row, QStringLiteral("NUMERIC_PRECISION")),
                                query->Value(row, QStringLiteral("NUMERIC_SCALE")),
                                query->Value(row, QStringLiteral("CHARACTER_MAXIMUM_LENGTH")),
                                false, query->Value(row, QStringLiteral("DATETIME_PRECISION"))));
    return types;
}

// Fills the primary key, index column and index kind lists of info. The query returns one row per
// index and key column, so an index over three columns arrives as three rows; columns that are
// merely included in an index are filtered out.
void TMsSqlDBDictionary::LoadIndexes(const QString& schema, const QString& table,
                                     TTableInfo& info) {
    auto query = CreateQuery();
    query->SQL =
        QStringLiteral(
            "select i.is_unique,i.is_primary_key, i.name as IndexName, o.name as TableName,  "
            "co.[name] "
            "as ColumnName from sys.indexes i  join sys.objects o on i.object_id = o.object_id "
            "join "
            "sys.schemas s on s.schema_id = o.schema_id join sys.index_columns ic on ic.object_id "
            "= "
            "i.object_id  and ic.index_id = i.index_id join sys.columns co on co.object_id = "
            "i.object_id  and co.column_id = ic.column_id where ic.is_included_column = 0 and "
            "s.name='") +
        Literal(schema) + QStringLiteral("' and o.name='") + Literal(table) + QLatin1Char('\'');
    query->Open();
    for (int row = 0; row < query->Rows().size(); ++row) {
        const QString column = query->Value(row, QStringLiteral("ColumnName")).toString();
        const QString index = query->Value(row, QStringLiteral("IndexName")).toString();
        if (query->Value(row, QStringLiteral("is_primary_key")).toLongLong() != 0) {
            // The column name is the key and "-1" only marks it as present. Primary key rows skip
            // the index lists, which is why GetUniqueColumns looks at the primary key separately.
            info.PrimaryKeyFields.SetValue(column, QStringLiteral("-1"));
            continue;
        }
        // Columns gather under the index name: rows for Last and then First leave "Last" and then
        // "Last,First". GetUniqueColumns relies on this comma to recognise an index over several
        // columns.
        const QString existing = info.IndexFields.Value(index);
        info.IndexFields.SetValue(index, existing.isEmpty() ? column
                                                            : existing + QLatin1Char(',') + column);
        // Written again for every row of the index, with the same result, because is_unique
        // belongs to the index and not to the column.
        info.IndexKinds.SetValue(index,
                                 query->Value(row, QStringLiteral("is_unique")).toLongLong() != 0
                                     ? QStringLiteral("UNIQUE")
                                     : QStringLiteral("NON_UNIQUE"));
    }
}

// Collects the description from three queries: columns, indexes, identity columns. A table that
// does not exist raises no error here; the result then carries its names but no fields. The caller
// owns the result.
std::unique_ptr<TTableInfo> TMsSqlDBDictionary::GetTableInfo(const QString& schema,
                                                             const QString& table) {
    LogInfo(QStringLiteral("TMsSqlDBDictionary.GetTableInfo: ") + schema + QLatin1Char('.') +
            table);
    auto info = std::make_unique<TTableInfo>();
    info->SchemaName = schema;
    info->TableName = table;
    auto columns = CreateQuery();
    columns->SQL =
        QStringLiteral(
            "SELECT COLUMN_NAME, DATA_TYPE, COLUMN_DEFAULT, IS_NULLABLE, NUMERIC_PRECISION, "
            "NUMERIC_SCALE, CHARACTER_MAXIMUM_LENGTH, DATETIME_PRECISION FROM "
            "INFORMATION_SCHEMA.COLUMNS WHERE TABLE_SCHEMA='") +
        Literal(schema) + QStringLiteral("' and TABLE_NAME ='") + Literal(table) +
        QLatin1Char('\'');
    columns->Open();
    for (int row = 0; row < columns->Rows().size(); ++row) {
        const QString name = columns->Value(row, QStringLiteral("COLUMN_NAME")).toString();
        // FieldNames keeps the columns in the order they were read; the lists filled below are
        // looked up by column name.
        info->FieldNames.append(name);
        info->FieldTypes.SetValue(
            name, TypeText(columns->Value(row, QStringLiteral("DATA_TYPE")).toString(),
                           columns->Value(row, QStringLiteral("NUMERIC_PRECISION")),
                           columns->Value(row, QStringLiteral("NUMERIC_SCALE")),
                           columns->Value(row, QStringLiteral("CHARACTER_MAXIMUM_LENGTH")), true,
                           columns->Value(row, QStringLiteral("DATETIME_PRECISION"))));
        // Flags are stored as text, "-1" for true and "0" for false. Here a nullable column is
        // given an explicit "0", whereas the primary key and identity lists are only given the
        // columns that belong to them.
        info->NotNullFields.SetValue(
            name,
            columns->Value(row, QStringLiteral("IS_NULLABLE")).toString() == QStringLiteral("NO")
                ? QStringLiteral("-1")
                : QStringLiteral("0"));
        // A column without a default has NULL in the catalogue, which reads as an empty string.
        info->DefaultValues.SetValue(
            name, columns->Value(row, QStringLiteral("COLUMN_DEFAULT")).toString());
    }
    LoadIndexes(schema, table, *info);
    // INFORMATION_SCHEMA.COLUMNS does not tell which columns are identities, so this has to come
    // from sys.columns.
    auto identity = CreateQuery();
    identity->SQL =
        QStringLiteral(
            "select c.name as column_name from sys.objects o inner join sys.columns c on "
            "o.object_id "
            "= c.object_id join sys.schemas s on s.schema_id = o.schema_id where c.is_identity = 1 "
            "and s.name='") +
        Literal(schema) + QStringLiteral("' and o.name='") + Literal(table) + QLatin1Char('\'');
    identity->Open();
    for (int row = 0; row < identity->Rows().size(); ++row)
        info->IdentityFields.SetValue(
            identity->Value(row, QStringLiteral("column_name")).toString(), QStringLiteral("-1"));
    return info;
}

} // namespace quarvel
