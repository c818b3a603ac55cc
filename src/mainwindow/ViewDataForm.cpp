#include "mainwindow/ViewDataForm.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/QueryModel.h"

#include "platform/UniQuery.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace quarvel {

TViewDataForm::TViewDataForm(const platform::TUniConnection& connection, QWidget* parent)
    : QDialog(parent), FConnection(std::make_unique<platform::TUniConnection>()) {
    setObjectName(QStringLiteral("ViewDataForm"));
    setWindowTitle(QStringLiteral("View Data"));
    FConnection->ConnectLike(connection);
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
    FGrid->setModel(nullptr);
    FModel.reset();
}

void TViewDataForm::UpdateCount() {
    FCount->setText(QStringLiteral("%1%2 Records")
                        .arg(FModel ? FModel->rowCount() : 0)
                        .arg(FModel && !FModel->AtEnd() ? QStringLiteral("+") : QString()));
}

void TViewDataForm::ShowSql(const QString& sql) {
    FGrid->setModel(nullptr);
    FModel.reset();
    FQuery->CloseCursor();
    FQuery->SQL = sql;
    FQuery->OpenCursor();
    FModel = std::make_unique<TQueryModel>(*FQuery);
    FGrid->setModel(FModel.get());
    connect(FModel.get(), &QAbstractItemModel::rowsInserted, this, [this] { UpdateCount(); });
    for (int c = 0; c < FModel->columnCount(); ++c)
        if (FGrid->columnWidth(c) > 200)
            FGrid->setColumnWidth(c, 200);
    UpdateCount();
    ExecDialog(*this);
    FQuery->CloseCursor();
}

QString TViewDataForm::CountText() const {
    return FCount->text();
}

} // namespace quarvel
