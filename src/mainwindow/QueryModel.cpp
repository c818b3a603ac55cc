/*
 * Keeps the rows of one result set and serves them to an item view by row, column and role. Rows
 * only grow: AppendRows announces each block to the attached views before storing it. The display
 * role gets a shortened text with a mark for NULL, while the edit role keeps the whole value for
 * viewers and copying.
 */
#include "mainwindow/QueryModel.h"

#include <QBrush>
#include <QColor>

namespace quarvel {

TQueryModel::TQueryModel(QStringList columns, QObject* parent)
    : QAbstractTableModel(parent), FColumns(std::move(columns)) {}

int TQueryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TQueryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QString TQueryModel::Text(const QVariant& value) {
    if (value.isNull())
        return QString();
    if (value.typeId() == QMetaType::QByteArray)
        return QStringLiteral("0x") + QString::fromLatin1(value.toByteArray().toHex()).toUpper();
    return value.toString();
}

QVariant TQueryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= FRows.size())
        return QVariant();
    // A row shorter than the column asked for yields an invalid value here, which counts as NULL
    // below.
    const QVariant& v = FRows.at(index.row()).value(index.column());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::EditRole) {
        if (v.isNull())
            return role == Qt::DisplayRole ? QStringLiteral("(null)") : QVariant();
        if (role == Qt::EditRole && v.typeId() == QMetaType::QByteArray)
            return v;
        QString text = Text(v);
        if (role == Qt::DisplayRole && text.size() > 500)
            text = text.left(500) + QStringLiteral("…");
        return text;
    }
    if (role == Qt::ForegroundRole && v.isNull())
        return QBrush(QColor(Qt::gray));
    return QVariant();
}

QVariant TQueryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return FColumns.value(section);
    return section + 1; // the record's number
}

void TQueryModel::AppendRows(const QList<QVariantList>& rows) {
    if (rows.isEmpty())
        return;
    // The range is inclusive: with 50 rows held, a block of 1000 announces 50 to 1049. An empty
    // block would announce an end before its start, hence the return above.
    beginInsertRows(QModelIndex(), static_cast<int>(FRows.size()),
                    static_cast<int>(FRows.size() + rows.size() - 1));
    FRows += rows;
    endInsertRows();
}

} // namespace quarvel
