/*
 * Shows a read-only text about up to two database connections in a dialog: Fill composes the text,
 * and Text and Copy both read it back from the same memo, so they give what is displayed.
 */
#include "mainwindow/DBInfoDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace quarvel {

TDBInfoDlg::TDBInfoDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DBInfoDlg"));
    setWindowTitle(QStringLiteral("Database Information"));
    auto* tools = new QToolBar(this);
    tools->addAction(QStringLiteral("Close"), this, &QDialog::accept);
    tools->addAction(QStringLiteral("Copy"), this, [this] { Copy(); });
    FMemo = new QPlainTextEdit(this);
    FMemo->setReadOnly(true);
    auto* pages = new QTabWidget(this);
    pages->addTab(FMemo, QStringLiteral(" Info"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tools);
    layout->addWidget(pages);
    resize(520, 320);
}

void TDBInfoDlg::Fill(const QString& source, const QString& target) {
    FMemo->clear();
    QString text;
    // An empty description drops its whole section, heading included: with only a target the text
    // starts at "[Target DB]", and with both empty the memo is blank.
    if (!source.isEmpty())
        text += QStringLiteral("[Source DB]\n") + source + QStringLiteral("\n\n");
    if (!target.isEmpty())
        text += QStringLiteral("[Target DB]\n") + target + QStringLiteral("\n\n");
    FMemo->setPlainText(text);
}

QString TDBInfoDlg::Text() const {
    return FMemo->toPlainText();
}

void TDBInfoDlg::Copy() {
    QApplication::clipboard()->setText(FMemo->toPlainText());
}

} // namespace quarvel
