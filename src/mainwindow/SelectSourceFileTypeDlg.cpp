/*
 * Asks for one of two source types with a pair of radio buttons and returns the choice as a word,
 * which StoreType reads from the buttons' state once OK has accepted the dialog.
 */
#include "mainwindow/SelectSourceFileTypeDlg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace quarvel {

TSelectSourceFileTypeDlg::TSelectSourceFileTypeDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TSelectSourceFileTypeDlg"));
    setWindowTitle(QStringLiteral("Select Convert Type"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Source Type"), this));
    auto* from = new QGroupBox(QStringLiteral("From"), this);
    from->setObjectName(QStringLiteral("rgFrom"));
    auto* fromLayout = new QHBoxLayout(from);
    FFile = new QRadioButton(QStringLiteral("File"), from);
    FFile->setObjectName(QStringLiteral("rbFile"));
    FUrl = new QRadioButton(QStringLiteral("Url"), from);
    FUrl->setObjectName(QStringLiteral("rbUrl"));
    // Radio buttons under one parent exclude each other, so with this one checked at the start
    // StoreType needs to look at FUrl only.
    FFile->setChecked(true);
    fromLayout->addWidget(FFile);
    fromLayout->addWidget(FUrl);
    layout->addWidget(from);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // The width is at least 280: a hint of 150 by 120 becomes 280 by 120.
    setFixedSize(sizeHint().expandedTo(QSize(280, 0)));
}

QString TSelectSourceFileTypeDlg::StoreType() const {
    return FUrl->isChecked() ? QStringLiteral("Url") : QStringLiteral("File");
}

} // namespace quarvel
