#include "table/TableCreator.h"

#include "app/Log.h"
#include "platform/UniConnection.h"
#include "table/FieldTypeMap.h"
#include "values/ValueHelpers.h"

#include <QRegularExpression>

namespace quarvel {

namespace {

const QString CrLf = QStringLiteral("\r\n");

} // namespace

bool ReadFlag(const TNameValueList& list, const QString& name) {
    const QString value = list.Value(name).trimmed();
    return value == QStringLiteral("-1") ||
           value.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0;
}

TTableCreator::~TTableCreator() = default;

void TTableCreator::Initialize() {
    FillTypeNames();
    FillNoKeyTypes();
    QuoteChars = {QStringLiteral("\""), QStringLiteral("["), QStringLiteral("]")};
    BadChars = {QStringLiteral("("), QStringLiteral(")"), QStringLiteral("'"), QStringLiteral("#"),
                QStringLiteral("$")};
    SeparatorTexts = {QStringLiteral(" "), QStringLiteral("\t"),    QStringLiteral("|"),
                      QStringLiteral("/"), QStringLiteral("."),     QStringLiteral(","),
                      QStringLiteral(";"), QStringLiteral(":"),     QStringLiteral("-"),
                      QStringLiteral("+"), QStringLiteral("<br/>"), QStringLiteral("<br>")};
    WideParens = {QString(QChar(0xFF08)), QString(QChar(0xFF09))};
    CreateDBHelper();
    // the large-text choice stands for the one large type a statement accepts and that keeps
    // every character
    DefaultTypeChoices = {DefaultType.toLower(), QStringLiteral("nvarchar(max)")};
    const QString setting = DefaultFieldTypeSetting();
    if (!setting.isEmpty())
        DefaultType = setting;
}

QString TTableCreator::GetQualifiedTableName() const {
    return FDBHelper->GetQualifiedName(FTableInfo->SchemaName, FTableInfo->TableName);
}

QString TTableCreator::SimplifyPath(const QString& name) {
    if (!name.contains(QLatin1Char('.')))
        return name;
    const QStringList parts = name.split(QLatin1Char('.'));
    QString result = name;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const QString& p = parts.at(i);
        const QString& q = parts.at(i + 1);
        if (p == q + QLatin1Char('s')) {
            const qsizetype at = result.indexOf(p + QLatin1Char('.'));
            result = at < 0 ? QString() : result.mid(at + p.size() + 1);
        } else if (p.contains(QLatin1Char('-'))) {
            const qsizetype dash = p.indexOf(QLatin1Char('-'));
            if (!q.startsWith(p.mid(dash + 1)))
                continue;
            const qsizetype at = result.indexOf(p);
            if (at >= 0)
                result = result.left(at) + p.left(dash) + result.mid(at + p.size());
        }
    }
    return result;
}

QString TTableCreator::CleanName(const QString& name, bool field) const {
    QString result = name.trimmed();
    for (const QString& c : QuoteChars)
        result.remove(c);
    for (const QString& c : BadChars)
        result.remove(c);
    if (field)
        result = SimplifyPath(result);
    for (const QString& s : SeparatorTexts)
        result.replace(s, QStringLiteral("_"));
    for (const QString& s : WideParens)
        result.replace(s, QStringLiteral("_"));
    const int limit = field ? MaxFieldNameLength() : MaxTableNameLength();
    if (result.size() > limit)
        result.truncate(limit);
    return AdjustName(result);
}

QString TTableCreator::NormalizeTableName(const QString& name) const {
    return CleanName(name, false);
}

QString TTableCreator::NormalizeFieldName(const QString& name) const {
    return CleanName(name, true);
}

QString TTableCreator::CheckName(const QString& name, const QString& label, int limit) const {
    if (name.size() > limit)
        return label + QStringLiteral(" length can not > ") + QString::number(limit) +
               QLatin1Char('.');
    QString found;
    for (const QStringList* list : {&BadChars, &SeparatorTexts})
        for (const QString& c : *list)
            if (name.contains(c))
                found += c + QLatin1Char(' ');
    if (!found.isEmpty())
        return label + QStringLiteral(" can not contain char \" ") + found + QStringLiteral(" \".");
    return QString();
}

QString TTableCreator::CheckTableName(const QString& name) const {
    return CheckName(name, QStringLiteral("Table Name"), MaxTableNameLength());
}

QString TTableCreator::CheckFieldName(const QString& name) const {
    return CheckName(name, QStringLiteral("Field Name"), MaxFieldNameLength());
}

QString TTableCreator::CheckIndexName(const QString& name) const {
    return CheckName(name, QStringLiteral("Index Name"), MaxFieldNameLength());
}

bool TTableCreator::IsKeyType(const QString& type) const {
    return !NoKeyTypes.contains(type.trimmed(), Qt::CaseInsensitive);
}

void TTableCreator::BuildColumnNames() {
    ColumnNames.clear();
    const int limit = MaxFieldNameLength();
    for (QString name : FTableInfo->FieldNames) {
        if (name.size() > limit)
            name.truncate(limit);
        if (ColumnNames.contains(name, Qt::CaseInsensitive)) {
            if (name.size() == limit)
                name.truncate(limit - 2);
            int n = 2;
            while (ColumnNames.contains(name + QLatin1Char('_') + QString::number(n),
                                        Qt::CaseInsensitive))
                ++n;
            name += QLatin1Char('_') + QString::number(n);
        }
        ColumnNames.append(name);
    }
}

void TTableCreator::BuildTableSql() {
    TTableInfo& info = *FTableInfo;
    Sql = QStringLiteral("create table ") + GetQualifiedTableName() + QStringLiteral(" (") + CrLf;
    QString pk;
    for (qsizetype i = 0; i < ColumnNames.size(); ++i) {
        // the design's entries are found by the column's own name, also when its statement name
        // had to be cut or numbered
        const QString& designed = info.FieldNames.at(i);
        FieldInfo.FieldName = ColumnNames.at(i);
        FieldInfo.DataType = info.FieldTypes.Value(designed).trimmed();
        FieldInfo.NotNull = ReadFlag(info.NotNullFields, designed);
        FieldInfo.PrimaryKey = ReadFlag(info.PrimaryKeyFields, designed);
        FieldInfo.AutoIncrement = ReadFlag(info.IdentityFields, designed);
        FieldInfo.DefaultValue = info.DefaultValues.Value(designed).trimmed();
        if (FieldInfo.DataType.isEmpty())
            FieldInfo.DataType = DefaultType;
        const QString quoted = FDBHelper->QuoteName(FieldInfo.FieldName);
        QString text = quoted + QLatin1Char(' ') + GetTypeText(FieldInfo.DataType);
        if (!FieldInfo.DefaultValue.isEmpty())
            text += GetDefaultClause();
        if (FieldInfo.NotNull)
            text += QStringLiteral(" not null ");
        if (FieldInfo.AutoIncrement)
            text += GetIdentityClause();
        if (FieldInfo.PrimaryKey)
            pk += quoted + QLatin1Char(',');
        Sql += text + QLatin1Char(',') + CrLf;
    }
    if (!pk.isEmpty() && !Sql.toUpper().contains(QStringLiteral("PRIMARY KEY"))) {
        pk.chop(1);
        QString name = QStringLiteral("pk_") + info.TableName;
        name.remove(QLatin1Char(' '));
        name.replace(QLatin1Char('-'), QLatin1Char('_'));
        if (name.size() > MaxFieldNameLength())
            name.truncate(MaxFieldNameLength());
        Sql += QStringLiteral("CONSTRAINT ") + FDBHelper->QuoteName(name) +
               QStringLiteral(" PRIMARY KEY(") + pk + QLatin1Char(')');
    } else {
        Sql = Sql.trimmed();
        if (Sql.endsWith(QLatin1Char(',')))
            Sql.chop(1);
    }
    Sql += CrLf + QLatin1Char(')') + GetTableSuffix();
}

void TTableCreator::BuildIndexSqls() {
    TTableInfo& info = *FTableInfo;
    IndexSqls.clear();
    QStringList used;
    const int limit = MaxFieldNameLength();
    for (qsizetype i = 0; i < info.IndexFields.Count(); ++i) {
        const QString& indexName = info.IndexFields.NameAt(i);
        // the columns, each without the blanks around it
        QStringList columns = info.IndexFields.ValueAt(i).trimmed().split(QLatin1Char(','));
        for (QString& column : columns)
            column = column.trimmed();
        bool onKey = false;
        for (const QString& column : columns)
            onKey = onKey || ReadFlag(info.PrimaryKeyFields, column);
        if (onKey)
            continue;
        const QString kind = info.IndexKinds.Value(indexName);
        QString name = indexName;
        if (!IndexNameWithoutTable() && !name.endsWith(info.TableName, Qt::CaseInsensitive))
            name += QLatin1Char('_') + info.TableName;
        name.remove(QLatin1Char(' '));
        if (name.size() > limit)
            name.truncate(limit);
        name.replace(QLatin1Char('.'), QLatin1Char('_'));
        if (name.size() > 3) {
            if (used.contains(name, Qt::CaseInsensitive)) {
                const QString stem = name.left(name.size() - 3);
                int n = 0;
                while (used.contains(stem + QLatin1Char('_') + QString::number(n),
                                     Qt::CaseInsensitive))
                    ++n;
                name = stem + QLatin1Char('_') + QString::number(n);
            }
            used.append(name);
        }
        IndexSqls.append(
            QStringLiteral("create ") +
            (kind == QStringLiteral("UNIQUE") ? QStringLiteral("unique ") : QString()) +
            QStringLiteral("index ") + FDBHelper->QuoteName(name) + QStringLiteral(" on ") +
            GetQualifiedTableName() + QStringLiteral(" (") + FDBHelper->JoinQuotedNames(columns) +
            QLatin1Char(')'));
    }
}

void TTableCreator::BuildSql() {
    TTableInfo& info = *FTableInfo;
    // key columns hold no NULL; the design's own Not Null flags stay
    for (const QString& name : info.FieldNames)
        if (ReadFlag(info.PrimaryKeyFields, name))
            info.NotNullFields.SetValue(name, QStringLiteral("-1"));
    for (qsizetype i = 0; i < info.IndexFields.Count(); ++i) {
        const QString columns = info.IndexFields.ValueAt(i);
        if (info.IndexKinds.Value(info.IndexFields.NameAt(i)) == QStringLiteral("UNIQUE") &&
            !columns.contains(QLatin1Char(',')))
            info.NotNullFields.SetValue(columns.trimmed(), QStringLiteral("-1"));
    }
    BuildColumnNames();
    BuildTableSql();
    BuildIndexSqls();
}

bool TTableCreator::Execute() {
    FErrorMessage.clear();
    FIndexErrors.clear();
    BuildSql();
    BeforeExecute();
    bool ok = false;
    try {
        ok = FExecutor->Execute(Sql);
    } catch (const Exception& e) {
        FErrorMessage = e.Message();
        LogError(QStringLiteral("Table create failed: ") + e.Message());
    }
    if (ok) {
        for (const QString& statement : IndexSqls) {
            try {
                FExecutor->Execute(statement);
            } catch (const Exception& e) {
                // the table stands without this index
                FIndexErrors.append(e.Message());
                LogError(QStringLiteral("Index create failed: ") + e.Message());
            }
        }
    }
    AfterExecute();
    return ok;
}

QString TTableCreator::GetSql() const {
    QString text = Sql + CrLf;
    for (const QString& statement : IndexSqls)
        text += statement + CrLf;
    return text;
}

// --- SQL Server ---

TMsSqlTableCreator::TMsSqlTableCreator() {
    Initialize();
}

void TMsSqlTableCreator::CreateDBHelper() {
    FDBHelper = std::make_unique<TMsSqlDBHelper>();
}

QString TMsSqlTableCreator::GetDefaultClause() const {
    static const QRegularExpression expression(
        QStringLiteral(R"(^([+-]?(\d+\.?\d*|\.\d+)|(getdate|getutcdate|sysdatetime|)"
                       R"(sysutcdatetime|sysdatetimeoffset|newid|newsequentialid)\(\s*\)|)"
                       R"(current_timestamp)$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QString& value = FieldInfo.DefaultValue;
    if (expression.match(value).hasMatch())
        return QStringLiteral(" DEFAULT ") + value + QLatin1Char(' ');
    return QStringLiteral(" DEFAULT '") + FDBHelper->EscapeString(value) + QStringLiteral("' ");
}

void TMsSqlTableCreator::FillTypeNames() {
    TypeNames = {QStringLiteral("bigint"),
                 QStringLiteral("binary(50)"),
                 QStringLiteral("bit"),
                 QStringLiteral("char(255)"),
                 QStringLiteral("datetime"),
                 QStringLiteral("decimal(18, 2)"),
                 QStringLiteral("float"),
                 QStringLiteral("image"),
                 QStringLiteral("int"),
                 QStringLiteral("money"),
                 QStringLiteral("nchar(255)"),
                 QStringLiteral("ntext"),
                 QStringLiteral("numeric(18, 2)"),
                 QStringLiteral("nvarchar(255)"),
                 QStringLiteral("nvarchar(MAX)"),
                 QStringLiteral("real"),
                 QStringLiteral("smalldatetime"),
                 QStringLiteral("smallint"),
                 QStringLiteral("smallmoney"),
                 QStringLiteral("sql_variant"),
                 QStringLiteral("text"),
                 QStringLiteral("timestamp"),
                 QStringLiteral("tinyint"),
                 QStringLiteral("uniqueidentifier"),
                 QStringLiteral("varbinary(50)"),
                 QStringLiteral("varbinary(MAX)"),
                 QStringLiteral("varchar(255)"),
                 QStringLiteral("varchar(MAX)"),
                 QStringLiteral("xml")};
    DefaultType = QStringLiteral("nvarchar(255)");
}

void TMsSqlTableCreator::FillNoKeyTypes() {
    NoKeyTypes = {
        QStringLiteral("binary"), QStringLiteral("image"),        QStringLiteral("sql_variant"),
        QStringLiteral("text"),   QStringLiteral("ntext"),        QStringLiteral("varbinary"),
        QStringLiteral("xml"),    QStringLiteral("varchar(MAX)"), QStringLiteral("nvarchar(MAX)")};
}

std::unique_ptr<TTableCreator> CreateTableCreator(const QString& dbType) {
    return TRttiUtil::CreateAs<TTableCreator>(RoleClassName(dbType, QStringLiteral("TableCreator")),
                                              QStringLiteral("TTableCreator"));
}

void RegisterTableClasses() {
    TRttiUtil::RegisterClass<TMsSqlTableCreator>(QStringLiteral("TMsSqlTableCreator"));
}

} // namespace quarvel
