#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <QVariant>

namespace quarvel {

// The rows of one result set for a grid, as the query runner hands them over block by block.
class TQueryModel : public QAbstractTableModel {
public:
    explicit TQueryModel(QStringList columns, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void AppendRows(const QList<QVariantList>& rows);
    const QStringList& Columns() const { return FColumns; }
    // A value as the grid and the clipboard show it: "" for NULL, bytes as "0x" and hex digits.
    static QString Text(const QVariant& value);

private:
    QStringList FColumns;
    QList<QVariantList> FRows;
};

} // namespace quarvel
