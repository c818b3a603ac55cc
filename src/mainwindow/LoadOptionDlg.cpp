/*
 * Holds two small dialogs, one that edits the default column type and one that shows a log. The
 * options dialog changes the setting only through Save(), which OK runs before it accepts, so a
 * refused text keeps the dialog open and Cancel changes nothing.
 */
#include "mainwindow/LoadOptionDlg.h"
#include "mainwindow/MainForm.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "table/FieldTypeMap.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarvel {

TLoadOptionDlg::TLoadOptionDlg(const QStringList& choices, const QString& current, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("LoadOptionDlg"));
    setWindowTitle(QStringLiteral("Options"));
    FType = new QComboBox(this);
    FType->setObjectName(QStringLiteral("cbbDefaultFieldType"));
    FType->setEditable(true);
    FType->addItems(choices);
    // indexOf gives -1 for a type that is not among the choices, and setting that index would
    // clear the selection.
    const qsizetype at = choices.indexOf(current);
    if (at >= 0)
        FType->setCurrentIndex(static_cast<int>(at));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(ok, &QPushButton::clicked, this, [this] {
        if (Save())
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Default Field Type"), this));
    row->addWidget(FType, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
}

bool TLoadOptionDlg::Save() {
    // Trimmed before the test, so " int " is checked and stored as "int". An empty text skips the
    // test and is stored as empty.
    const QString text = FType->currentText().trimmed();
    if (!text.isEmpty() && !IsColumnTypeText(text)) {
        ShowMessage(QStringLiteral("\"%1\" is no column type: give a type name with an "
                                   "optional (n), (n, m) or (MAX).")
                        .arg(text));
        return false;
    }
    // SaveDBImportSettings takes no argument, so the new value has to be in TSettings before the
    // call.
    TSettings::DefaultFieldType = text;
    SaveDBImportSettings();
    return true;
}

TLogForm::TLogForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LogForm"));
    setWindowTitle(QStringLiteral("Log"));
    auto* memo = new QPlainTextEdit(this);
    memo->setObjectName(QStringLiteral("memLog"));
    memo->setReadOnly(true);
    memo->setPlainText(TDebugHelper::GetLogText());
    // Puts the cursor after the last line, so a long log opens at its end.
    memo->moveCursor(QTextCursor::End);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(memo);
    layout->addWidget(close, 0, Qt::AlignRight);
    resize(760, 480);
}

QString TLogForm::Text() const {
    // Looks the memo up by type alone, which works while the form holds a single QPlainTextEdit.
    return findChild<QPlainTextEdit*>()->toPlainText();
}

} // namespace quarvel
