#include "table/FieldTypeMap.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "db/DBObjectFactory.h"
#include "values/ValueHelpers.h"

#include <QRegularExpression>

namespace quarvel {

QString DefaultFieldTypeSetting() {
    const QString setting = TSettings::DefaultFieldType.trimmed();
    if (setting.compare(QStringLiteral("[N]TEXT, [N]VARCHAR(MAX)"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("nvarchar(max)");
    return setting;
}

bool IsColumnTypeText(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*[A-Za-z_][A-Za-z0-9_]*( [A-Za-z_][A-Za-z0-9_]*)*\s*(\(\s*(\d+(\s*,\s*\d+)?|[Mm][Aa][Xx])\s*\))?\s*$)"));
    return pattern.match(text).hasMatch();
}

QString NameValueText(const TNameValueList& list) {
    QString text;
    for (qsizetype i = 0; i < list.Count(); ++i)
        text += list.NameAt(i) + QLatin1Char('=') + list.ValueAt(i) + QStringLiteral("\r\n");
    return text;
}

TInternalFieldTypeMap::TInternalFieldTypeMap() {
    // Text is proposed as nvarchar: a varchar column keeps only the characters of its code page
    // and silently turns every other one into "?".
    const char* const types[][2] = {
        {"integer", "int"},         {"bytes", "binary"},
        {"boolean", "bit"},         {"string", "nvarchar(255)"},
        {"datetime", "datetime"},   {"date", "datetime"},
        {"time", "datetime"},       {"float", "float"},
        {"blob", "varbinary(MAX)"}, {"widestring", "nvarchar(255)"},
        {"memo", "nvarchar(MAX)"},  {"unknown", "nvarchar(255)"},
        {"timestamp", "datetime2"}, {"largeint", "bigint"},
        {"bcd", "decimal(38,10)"},  {"guid", "uniqueidentifier"},
    };
    for (const auto& t : types)
        FMsSqlTypes.SetValue(QLatin1String(t[0]), QLatin1String(t[1]));
}

void TInternalFieldTypeMap::SetDBType(const QString& dbType) {
    FDBType = dbType;
    if (ShortDBType(dbType).toLower() == QStringLiteral("mssql"))
        FMsSqlSelected = true;
}

QString TInternalFieldTypeMap::ConvertType(const QString& fieldTypeName) const {
    if (!FMsSqlSelected)
        return QString();
    const QString key = fieldTypeName.toLower().remove(QStringLiteral("ft"));
    if (key == QStringLiteral("string")) {
        const QString setting = DefaultFieldTypeSetting();
        if (!setting.isEmpty())
            return setting;
    }
    const QString type = FMsSqlTypes.Value(key);
    return type.isEmpty() ? FMsSqlTypes.Value(QStringLiteral("unknown")) : type;
}

void TTableCreateHelper::Prepare(const TNameValueList& fieldTypes, const QString& dbType,
                                 const TNameValueList& sampleTypes) {
    TypeMap.SetDBType(dbType);
    LogDebug(QStringLiteral("Source DB Type: Query\r\n") + NameValueText(fieldTypes));
    ProposedTypes.Clear();
    for (qsizetype i = 0; i < fieldTypes.Count(); ++i) {
        QString type = TypeMap.ConvertType(fieldTypes.ValueAt(i));
        if (!type.isEmpty() && sampleTypes.Contains(fieldTypes.NameAt(i)))
            type = sampleTypes.Value(fieldTypes.NameAt(i));
        if (type.isEmpty())
            ProposedTypes.Remove(fieldTypes.NameAt(i));
        else
            ProposedTypes.SetValue(fieldTypes.NameAt(i), type);
    }
    // the dialect may adjust the type texts (a kind without a table proposes nothing)
    if (ProposedTypes.IsEmpty()) {
        LogDebug(QStringLiteral("Dest DB Type: ") + dbType);
        return;
    }
    const std::unique_ptr<TDBHelper> helper = TDBObjectFactory::CreateDBHelper(dbType);
    QStringList types;
    for (qsizetype i = 0; i < ProposedTypes.Count(); ++i)
        types.append(ProposedTypes.ValueAt(i));
    helper->AdjustTypeNames(types);
    for (qsizetype i = 0; i < ProposedTypes.Count(); ++i)
        ProposedTypes.SetValue(ProposedTypes.NameAt(i), types.value(i));
    LogDebug(QStringLiteral("Dest DB Type: ") + dbType + QStringLiteral("\r\n") +
             NameValueText(ProposedTypes));
}

} // namespace quarvel
