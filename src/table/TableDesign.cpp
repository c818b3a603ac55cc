/*
 * Fills, checks and converts the rows of a table design held in memory. Rows come in from a column
 * proposal or an existing table description, may have their types replaced by a type mode, are
 * checked by Validate, and leave as a TTableInfo. ProposedTypes links filling and type modes: both
 * fill methods key it by the final column name, which ApplyTypeMode looks up. ToTableInfo checks
 * nothing itself, so Validate comes first; both trim names and types alike, so the text checked is
 * the text passed on.
 */
#include "table/TableDesign.h"

#include "table/TableCreator.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace quarvel {

namespace {

const QChar Quote = QLatin1Char('"');

} // namespace

// Folds the whole list on each call; code that names many columns in a row keeps its own folded
// set and calls UniqueNameAmong directly, as FillFromProposal does.
QString TTableDesign::UniqueName(const QString& name, const QStringList& names, int maxLength) {
    QSet<QString> taken;
    for (const QString& n : names)
        taken.insert(n.toCaseFolded());
    return UniqueNameAmong(name, taken, maxLength);
}

// taken must hold case-folded names, since only the candidate is folded here: an unfolded "ID" in
// it would never match. The caller adds the result to the set.
QString TTableDesign::UniqueNameAmong(const QString& name, const QSet<QString>& taken,
                                      int maxLength) {
    static const QRegularExpression numbered(QStringLiteral(R"(^(.*)_(\d+)$)"));
    QString result = name;
    while (taken.contains(result.toCaseFolded())) {
        // QString::left returns the whole string for a negative length, so the clamp gives an
        // empty stem when maxLength is below 4.
        QString stem = result.left(std::max(0, maxLength - 4));
        int counter = 1;
        const QRegularExpressionMatch m = numbered.match(stem);
        // A number already at the end is continued instead of getting a second suffix: with id and
        // id_001 taken, id gives id_001, then stem id and counter 2, so id_002. A taken item_7
        // becomes item_008.
        if (m.hasMatch()) {
            stem = m.captured(1);
            counter = m.captured(2).toInt() + 1;
        }
        result =
            stem + QLatin1Char('_') + QStringLiteral("%1").arg(counter, 3, 10, QLatin1Char('0'));
    }
    return result;
}

void TTableDesign::FillFromProposal(const TNameValueList& columns, const TTableCreator& creator) {
    Columns.clear();
    ProposedTypes.Clear();
    QSet<QString> names; // folded
    for (qsizetype i = 0; i < columns.Count(); ++i) {
        const QString name = UniqueNameAmong(creator.NormalizeFieldName(columns.NameAt(i)), names,
                                             creator.MaxFieldNameLength());
        // Added before the next round, so that two proposed names that normalise alike still get
        // different rows.
        names.insert(name.toCaseFolded());
        TColumn column;
        column.Name = name;
        column.DataType = columns.ValueAt(i).isEmpty() ? creator.DefaultType : columns.ValueAt(i);
        // The default type is recorded too, so "Auto Detect" brings it back for a column proposed
        // without a type.
        ProposedTypes.SetValue(name, column.DataType);
        Columns.append(column);
    }
}

// Only the table name is normalised by the creator; column and index names are taken exactly as
// described, so Validate may still reject them.
void TTableDesign::FillFromTableInfo(const TTableInfo& info, const TTableCreator& creator) {
    SchemaName = info.SchemaName;
    TableName = creator.NormalizeTableName(info.TableName);
    Columns.clear();
    Indexes.clear();
    ProposedTypes.Clear();
    for (const QString& field : info.FieldNames) {
        TColumn column;
        column.Name = field;
        column.DataType = info.FieldTypes.Value(field);
        column.DefaultValue = info.DefaultValues.Value(field);
        column.NotNull = ReadFlag(info.NotNullFields, field);
        column.PrimaryKey = ReadFlag(info.PrimaryKeyFields, field);
        column.AutoIncrement = ReadFlag(info.IdentityFields, field);
        ProposedTypes.SetValue(field, column.DataType);
        Columns.append(column);
    }
    for (qsizetype i = 0; i < info.IndexFields.Count(); ++i) {
        const QString& name = info.IndexFields.NameAt(i);
        Indexes.append(TIndex{name, info.IndexFields.ValueAt(i), info.IndexKinds.Value(name)});
    }
}

void TTableDesign::ApplyTypeMode(const QString& mode) {
    const bool autoDetect = mode.compare(QStringLiteral("Auto Detect"), Qt::CaseInsensitive) == 0;
    for (TColumn& column : Columns)
        column.DataType = autoDetect ? ProposedTypes.Value(column.Name) : mode;
}

// Tests run in the order table, columns, indexes and stop at the first problem, so a later one
// shows up only on another call. Messages count rows from 1, TProblem::Row from 0.
TTableDesign::TProblem TTableDesign::Validate(const TTableCreator& creator) {
    const QString table = TableName.trimmed();
    if (table.isEmpty())
        return {QStringLiteral("Please input Table Name"), TPlace::TableName, -1};
    if (const QString m = creator.CheckTableName(table); !m.isEmpty())
        return {m, TPlace::TableName, -1};
    if (Columns.isEmpty())
        return {QStringLiteral("No Field, Please add"), TPlace::Columns, -1};
    // SQL Server's own limit, said before the server says it
    if (Columns.size() > 1024)
        return {QStringLiteral("A table holds at most 1,024 columns; this one would have %1. "
                               "Choose fewer columns.")
                    .arg(Columns.size()),
                TPlace::Columns, 1024};
    QHash<QString, int> rowOf; // folded name → first row
    for (int n = 0; n < Columns.size(); ++n) {
        TColumn& column = Columns[n];
        const QString row = QString::number(n + 1);
        const QString name = column.Name.trimmed();
        if (name.isEmpty())
            return {QStringLiteral("Please input Field Name, Row: ") + row, TPlace::Columns, n};
        if (const QString m = creator.CheckFieldName(name); !m.isEmpty())
            return {m + QStringLiteral(" Row: ") + row, TPlace::Columns, n};
        const QString type = column.DataType.trimmed();
        if (type.isEmpty())
            return {QStringLiteral("Please select Data Type, Row: ") + row, TPlace::Columns, n};
        if (column.PrimaryKey && !creator.IsKeyType(type)) {
            // Cleared before the problem is returned, so a second call gets past this row without
            // a change by the user. This is why the method is not const.
            column.PrimaryKey = false;
            return {QStringLiteral("can not set primary key to data type ") + type, TPlace::Columns,
                    n};
        }
        // Trimmed and folded, so "Id " in row 1 and "ID" in row 3 collide, and the message names
        // both rows.
        const QString key = name.toCaseFolded();
        if (const auto at = rowOf.constFind(key); at != rowOf.constEnd())
            return {QStringLiteral("Duplicate column name ") + Quote + name + Quote +
                        QStringLiteral(" at row ") + QString::number(at.value() + 1) +
                        QStringLiteral(" and row ") + row,
                    TPlace::Columns, n};
        rowOf.insert(key, n);
    }
    for (int n = 0; n < Indexes.size(); ++n) {
        const TIndex& index = Indexes.at(n);
        const QString row = QString::number(n + 1);
        const QString name = index.Name.trimmed();
        if (name.isEmpty())
            return {QStringLiteral("Please input Index Name, Row: ") + row, TPlace::Indexes, n};
        if (const QString m = creator.CheckIndexName(name); !m.isEmpty())
            return {m + QStringLiteral(" Row: ") + row, TPlace::Indexes, n};
        if (index.Columns.trimmed().isEmpty())
            return {QStringLiteral("Please input Columns, Row: ") + row, TPlace::Indexes, n};
        // Only earlier rows are compared, so the later row of a pair is the one reported.
        for (int m = 0; m < n; ++m)
            if (Indexes.at(m).Name.trimmed().compare(name, Qt::CaseInsensitive) == 0)
                return {QStringLiteral("Duplicate index name ") + Quote + name + Quote +
                            QStringLiteral(" at row ") + QString::number(m + 1) +
                            QStringLiteral(" and row ") + row,
                        TPlace::Indexes, n};
    }
    return {};
}

std::unique_ptr<TTableInfo> TTableDesign::ToTableInfo() const {
    auto info = std::make_unique<TTableInfo>();
    info->SchemaName = SchemaName.trimmed();
    info->TableName = TableName.trimmed();
    // ReadFlag takes "-1" as true and "0", like other texts, as false, so FillFromTableInfo reads
    // back what is written here.
    auto flag = [](bool on) { return on ? QStringLiteral("-1") : QStringLiteral("0"); };
    for (const TColumn& column : Columns) {
        const QString name = column.Name.trimmed();
        info->FieldNames.append(name);
        info->FieldTypes.SetValue(name, column.DataType.trimmed());
        info->NotNullFields.SetValue(name, flag(column.NotNull));
        info->PrimaryKeyFields.SetValue(name, flag(column.PrimaryKey));
        info->IdentityFields.SetValue(name, flag(column.AutoIncrement));
        info->DefaultValues.SetValue(name, column.DefaultValue);
    }
    for (const TIndex& index : Indexes) {
        const QString name = index.Name.trimmed();
        info->IndexFields.SetValue(name, index.Columns);
        // An exact comparison: an empty kind or "unique" in small letters becomes NON_UNIQUE.
        info->IndexKinds.SetValue(name, index.Kind == QStringLiteral("UNIQUE")
                                            ? QStringLiteral("UNIQUE")
                                            : QStringLiteral("NON_UNIQUE"));
    }
    return info;
}

} // namespace quarvel
