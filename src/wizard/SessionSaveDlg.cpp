/*
 * Asks for a session file name in a dialog and hands the name and the chosen button back to the
 * session layer. Both saving buttons go through Accept, which checks the name and records the
 * choice before it closes the dialog. Cancel rejects instead. RunSaveDialog reads the results
 * while its local dialog still exists.
 */
#include "wizard/SessionSaveDlg.h"

#include "mainwindow/MainForm.h"
#include "wizard/WizardDlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarvel {

// The extension is copied because Accept needs it after the constructor, when the request may be
// gone.
TSessionSaveDlg::TSessionSaveDlg(const TSessionPrompt::TSaveRequest& request, QWidget* parent)
    : QDialog(parent), FDefaultExt(request.DefaultExt) {
    setObjectName(QStringLiteral("TSessionSaveDlg"));
    setWindowTitle(request.Caption);
    auto* layout = new QVBoxLayout(this);
    FLabel = new QLabel(request.Label, this);
    FLabel->setWordWrap(true);
    layout->addWidget(FLabel);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Session File"), this));
    FFile = new TFileNameEdit(QStringLiteral("edtSessionFile"), TFileNameEdit::TMode::Save, this);
    FFile->Filter = request.Filter;
    FFile->DefaultExt = request.DefaultExt;
    FFile->Edit()->setText(request.FileName);
    FFile->Edit()->setMinimumWidth(360);
    row->addWidget(FFile, 1);
    layout->addLayout(row);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    // Qt shows "&&" as one ampersand; a single one would mark a shortcut letter.
    auto* batch = new QPushButton(QStringLiteral("Save && Make Batch File"), this);
    batch->setObjectName(QStringLiteral("btnSaveAndMakeBatch"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(ok);
    buttons->addWidget(batch);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, [this] { Accept(TSessionPrompt::TSaveChoice::Ok); });
    connect(batch, &QPushButton::clicked, this,
            [this] { Accept(TSessionPrompt::TSaveChoice::SaveAndMakeBatch); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TSessionSaveDlg::FileName() const {
    return FFile->Edit()->text();
}
void TSessionSaveDlg::SetFileName(const QString& name) {
    FFile->Edit()->setText(name);
}

void TSessionSaveDlg::Accept(TSessionPrompt::TSaveChoice choice) {
    // The checked name goes back into the edit even when the check fails, and FileName() returns
    // that text from then on. An empty result is not written, so the typed name is not wiped.
    const TSessionFileNameCheck check = CheckSessionFileName(FileName(), FDefaultExt);
    if (!check.FileName.isEmpty())
        FFile->Edit()->setText(check.FileName);
    if (!check.Ok) {
        ShowMessage(check.Message);
        FFile->Edit()->setFocus();
        return;
    }
    // Set before accept(), since the caller reads Choice() once the dialog has ended.
    FChoice = choice;
    accept();
}

bool TWindowSessionPrompt::ConfirmYesNo(const QString& text) {
    return AskYesNo(text);
}

TSessionPrompt::TSaveChoice TWindowSessionPrompt::RunSaveDialog(const TSaveRequest& request,
                                                                QString& fileName) {
    TSessionSaveDlg dialog(request, QApplication::activeWindow());
    // On cancel fileName keeps the caller's value, so it is meaningful only with a choice other
    // than Cancel.
    if (ExecDialog(dialog) != QDialog::Accepted)
        return TSaveChoice::Cancel;
    fileName = dialog.FileName();
    return dialog.Choice();
}

void TWindowSessionPrompt::ShowError(const QString& message) {
    ShowMessage(message);
}

} // namespace quarvel
