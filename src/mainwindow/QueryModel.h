#pragma once

#include "platform/UniQuery.h"

#include <QAbstractTableModel>

namespace quarvel {

// The rows of an open result as a table for a grid: 50 rows are read when the result opens, and
// 50 more each time the grid scrolls to the end, so a large table never loads whole.
class TQueryModel : public QAbstractTableModel {
public:
    static constexpr int BlockRows = 50;
    // query: with an open cursor (OpenCursor), not owned; the model reads its first block.
    explicit TQueryModel(platform::TUniQuery& query, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Reads the rest of the result (for copying a whole column).
    void FetchAll();
    bool AtEnd() const { return FQuery.CursorAtEnd(); }
    // A value as the grid and the clipboard show it ("" for NULL, bytes as hex digits).
    static QString Text(const QVariant& value);

private:
    platform::TUniQuery& FQuery;
    int FRows = 0; // the rows the views know of: the query's rows are read before they are told
};

} // namespace quarvel
