/*
 * Pairs a line edit with a button that opens a folder, open or save dialog, depending on FMode.
 * The chosen path lands in the edit, from which FileName returns it trimmed.
 */
#include "mainwindow/FileNameEdit.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

namespace quarvel {

TFileNameEdit::TFileNameEdit(const QString& name, TMode mode, QWidget* parent)
    : QWidget(parent), FEdit(new QLineEdit(this)), FBrowse(new QToolButton(this)), FMode(mode) {
    FEdit->setObjectName(name);
    FBrowse->setText(QStringLiteral("..."));
    FBrowse->setToolTip(QStringLiteral("Browse"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(FEdit, 1);
    row->addWidget(FBrowse);
    connect(FBrowse, &QToolButton::clicked, this, [this] {
        QString chosen;
        if (FMode == TMode::Folder) {
            chosen = QFileDialog::getExistingDirectory(this, QString(), FEdit->text());
        } else {
            // the filter's "caption|pattern" pairs: Qt reads the patterns from the captions
            const QStringList parts = Filter.split(QLatin1Char('|'));
            // Captions stand at even positions: "SQL (*.sql)|*.sql|All (*)|*" becomes "SQL
            // (*.sql);;All (*)", so each caption must carry its pattern in parentheses.
            QStringList captions;
            for (int i = 0; i < parts.size(); i += 2)
                captions.append(parts.value(i));
            const QString filter = captions.join(QStringLiteral(";;"));
            chosen = FMode == TMode::Open
                         ? QFileDialog::getOpenFileName(this, QString(), FEdit->text(), filter)
                         : QFileDialog::getSaveFileName(this, QString(), FEdit->text(), filter);
            // With DefaultExt "sql", "query" becomes "query.sql", while "query.txt" is kept.
            if (!chosen.isEmpty() && !DefaultExt.isEmpty() && QFileInfo(chosen).suffix().isEmpty())
                chosen += QLatin1Char('.') + DefaultExt;
        }
        // A cancelled dialog returns an empty string; the edit keeps its text.
        if (chosen.isEmpty())
            return;
        FEdit->setText(chosen);
        // setText does not emit editingFinished, so it is emitted here to let listeners treat a
        // browsed path like a typed one.
        Q_EMIT FEdit->editingFinished();
    });
}

QString TFileNameEdit::FileName() const {
    return FEdit->text().trimmed();
}

} // namespace quarvel
