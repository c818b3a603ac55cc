#include "mainwindow/QueryModel.h"

#include <QBrush>
#include <QColor>

namespace quarvel {

TQueryModel::TQueryModel(platform::TUniQuery& query, QObject* parent)
    : QAbstractTableModel(parent), FQuery(query) {
    FQuery.FetchRows(BlockRows);
    FRows = static_cast<int>(FQuery.Rows().size());
}

int TQueryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FRows;
}

int TQueryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(FQuery.FieldNames().size());
}

QString TQueryModel::Text(const QVariant& value) {
    if (value.isNull())
        return QString();
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromLatin1(value.toByteArray().toHex()).toUpper();
    return value.toString();
}

QVariant TQueryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= FRows)
        return QVariant();
    const QVariant& v = FQuery.Rows().at(index.row()).value(index.column());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::EditRole) {
        if (v.isNull())
            return role == Qt::DisplayRole ? QStringLiteral("(null)") : QVariant();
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
        return FQuery.FieldNames().value(section);
    return section + 1; // the record's number
}

bool TQueryModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !FQuery.CursorAtEnd();
}

void TQueryModel::fetchMore(const QModelIndex& parent) {
    if (parent.isValid() || FQuery.CursorAtEnd())
        return;
    const int got = FQuery.FetchRows(BlockRows);
    if (got <= 0)
        return;
    beginInsertRows(QModelIndex(), FRows, FRows + got - 1);
    FRows += got;
    endInsertRows();
}

void TQueryModel::FetchAll() {
    while (canFetchMore(QModelIndex()))
        fetchMore(QModelIndex());
}

} // namespace quarvel
