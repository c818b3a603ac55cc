/*
 * Shows the result of one SQL statement in a modal grid, over a connection of the window's own.
 * ShowSql opens a cursor, puts a model around it and gives the model to the grid; as the user
 * scrolls, the view asks the model for more and the model fetches the next block into the query's
 * row list. The model holds no rows itself, only a reference to the query and a row count, so it
 * must go before the query's cursor is closed or reused, and the grid must let go of it first.
 */
#include "mainwindow/ViewDataForm.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/QueryModel.h"

#include "platform/UniQuery.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace quarvel {

// The rows of an open cursor for the grid: 50 when the result opens, 50 more each time the grid
// scrolls to the end, so that a large table never loads whole.
class TViewDataForm::TCursorModel : public QAbstractTableModel {
public:
    static constexpr int BlockRows = 50;
    explicit TCursorModel(platform::TUniQuery& query) : FQuery(query) {
        // The first block is fetched before a view is attached, so no insert signals are needed
        // for it.
        FQuery.FetchRows(BlockRows);
        FRows = static_cast<int>(FQuery.Rows().size());
    }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : FRows;
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(FQuery.FieldNames().size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // The bound is FRows, not the size of the query's list: during fetchMore the list is
        // already longer than what the views were told.
        if (!index.isValid() || index.row() >= FRows)
            return QVariant();
        const QVariant& v = FQuery.Rows().at(index.row()).value(index.column());
        // NULL is marked only in the displayed text; the edit and tooltip roles below do not carry
        // the marker.
        if (role == Qt::DisplayRole)
            return v.isNull() ? QStringLiteral("(null)") : TQueryModel::Text(v);
        if (role == Qt::EditRole || role == Qt::ToolTipRole)
            return TQueryModel::Text(v);
        return QVariant();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole)
            return QVariant();
        if (orientation == Qt::Horizontal)
            return FQuery.FieldNames().value(section);
        return section + 1;
    }
    bool canFetchMore(const QModelIndex& parent) const override {
        return !parent.isValid() && !FQuery.CursorAtEnd();
    }
    void fetchMore(const QModelIndex& parent) override {
        if (parent.isValid() || FQuery.CursorAtEnd())
            return;
        // The fetch comes before beginInsertRows because the signal needs the exact range: with 50
        // rows known and 20 fetched it announces rows 50 to 69. When nothing came there is no
        // valid range to announce, hence the return.
        const int got = FQuery.FetchRows(BlockRows);
        if (got <= 0)
            return;
        beginInsertRows(QModelIndex(), FRows, FRows + got - 1);
        FRows += got;
        endInsertRows();
    }
    bool AtEnd() const { return FQuery.CursorAtEnd(); }

private:
    platform::TUniQuery& FQuery;
    int FRows = 0; // the rows the views know of
};

TViewDataForm::TViewDataForm(const platform::TUniConnection& connection, QWidget* parent)
    : QDialog(parent), FConnection(std::make_unique<platform::TUniConnection>()) {
    setObjectName(QStringLiteral("ViewDataForm"));
    setWindowTitle(QStringLiteral("View Data"));
    FConnection->ConnectLike(connection);
    // The query refers to the connection, and the members are declared so that the query is
    // destroyed first.
    FQuery = std::make_unique<platform::TUniQuery>(*FConnection);
    FCount = new QLabel(this);
    FGrid = new QTableView(this);
    FGrid->setWordWrap(false);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(FCount);
    bottom->addStretch();
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FGrid);
    layout->addLayout(bottom);
    resize(760, 480);
}

TViewDataForm::~TViewDataForm() {
    // The grid is a child widget, deleted by the base class after the members are gone, so it is
    // detached while the model still exists.
    FGrid->setModel(nullptr);
    FModel.reset();
}

void TViewDataForm::UpdateCount() {
    // With 50 rows read and the cursor not at its end the text is "50+ Records"; without a model
    // it is "0 Records".
    FCount->setText(QStringLiteral("%1%2 Records")
                        .arg(FModel ? FModel->rowCount() : 0)
                        .arg(FModel && !FModel->AtEnd() ? QStringLiteral("+") : QString()));
}

void TViewDataForm::ShowSql(const QString& sql) {
    FGrid->setModel(nullptr);
    FModel.reset();
    FQuery->CloseCursor();
    FQuery->SQL = sql;
    // The cursor must be open before the model is built, since the model's constructor fetches at
    // once.
    FQuery->OpenCursor();
    FModel = std::make_unique<TCursorModel>(*FQuery);
    FGrid->setModel(FModel.get());
    // The connection belongs to this model and ends with it, so a second ShowSql does not count
    // twice. The first block arrived earlier and is counted by the direct call below.
    connect(FModel.get(), &QAbstractItemModel::rowsInserted, this, [this] { UpdateCount(); });
    for (int c = 0; c < FModel->columnCount(); ++c)
        if (FGrid->columnWidth(c) > 200)
            FGrid->setColumnWidth(c, 200);
    UpdateCount();
    // The cursor stays open while the dialog runs, because scrolling still fetches from it.
    ExecDialog(*this);
    FQuery->CloseCursor();
}

QString TViewDataForm::CountText() const {
    return FCount->text();
}

} // namespace quarvel
