/*
 * Asks for a session, a log and a batch file and has a script written that runs the session with
 * the given logons. The constructor shows the logons and wires the edits; CollectAndWrite moves
 * the names into the options, checks them and writes, and both OK and the schedule button go
 * through it. A flag records that a script was written, and Execute returns it. The creator class
 * builds a fresh dialog per request, and scheduling is reached through a settable hook that may be
 * empty.
 */
#include "mainwindow/BatchFileCreateDlg.h"

#include "db/DBLogonOption.h"
#include "mainwindow/FileNameEdit.h"
#include "mainwindow/FileViewerForm.h"
#include "mainwindow/MainForm.h"
#include "platform/Exception.h"

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quarvel {

// The hook lives in a function-local static, made on the first call, so it can be set early
// whatever the order in which other statics are built. The reference lets a caller assign it.
std::function<void(QWidget*, const QString&)>& BatchScheduleHook() {
    static std::function<void(QWidget*, const QString&)> hook;
    return hook;
}

TLogonBatchFileCreateDlg::TLogonBatchFileCreateDlg(TLogonOption* sourceLogon,
                                                   TLogonOption* targetLogon, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TLogonBatchFileCreateDlg"));
    setWindowTitle(QStringLiteral("Create Batch File"));
    FOptions.SourceLogon = sourceLogon;
    FOptions.TargetLogon = targetLogon;
    auto* layout = new QVBoxLayout(this);

    // Builds one logon box and hands its two labels back through the reference parameters, which
    // are the dialog's own fields; it must run before fill, which writes into them.
    const auto panel = [this, layout](const QString& name, QLabel*& type, QLabel*& params) {
        auto* box = new QGroupBox(this);
        box->setObjectName(name);
        auto* inner = new QVBoxLayout(box);
        type = new QLabel(box);
        QFont bold = type->font();
        bold.setBold(true);
        type->setFont(bold);
        params = new QLabel(box);
        params->setWordWrap(true);
        params->setTextInteractionFlags(Qt::TextSelectableByMouse);
        inner->addWidget(type);
        inner->addWidget(params);
        layout->addWidget(box);
        return box;
    };
    QGroupBox* source = panel(QStringLiteral("pnlSource"), FSourceType, FSourceParams);
    QGroupBox* target = panel(QStringLiteral("pnlTarget"), FTargetType, FTargetParams);
    FSourceType->setObjectName(QStringLiteral("lblSourceType"));
    FSourceParams->setObjectName(QStringLiteral("lblSourceParams"));
    FTargetType->setObjectName(QStringLiteral("lblTargetType"));
    FTargetParams->setObjectName(QStringLiteral("lblTargetParams"));
    // the passwords are never shown: the whole value is replaced
    const auto fill = [](TLogonOption* logon, QGroupBox* box, QLabel* type, QLabel* params,
                         const QString& role) {
        // A logon that is absent hides its whole box, and its labels stay empty.
        box->setVisible(logon != nullptr);
        if (logon == nullptr)
            return;
        const QString name = logon->GetLogonType();
        if (!name.isEmpty())
            type->setText(name + role);
        params->setText(logon->GetShownCmdLineParams().trimmed());
    };
    fill(sourceLogon, source, FSourceType, FSourceParams, QStringLiteral(" (Source DB)"));
    fill(targetLogon, target, FTargetType, FTargetParams, QStringLiteral(" (Target DB)"));

    auto* files = new QFormLayout;
    FSession =
        new TFileNameEdit(QStringLiteral("edtSessionFile"), TFileNameEdit::TMode::Open, this);
    FSession->Filter = QStringLiteral("Sessions (*.xif *.xin)|*.xif;*.xin");
    FLog = new TFileNameEdit(QStringLiteral("edtLogFile"), TFileNameEdit::TMode::Save, this);
    FLog->Filter = QStringLiteral("Log files (*.log)|*.log");
    FLog->DefaultExt = QStringLiteral("log");
    FBatch = new TFileNameEdit(QStringLiteral("edtBatchFile"), TFileNameEdit::TMode::Save, this);
    // The extension comes with its dot, so ".sh" becomes "sh" for the filter "*.sh" and the
    // default extension.
    const QString ext = BatchFileExt().mid(1);
    FBatch->Filter = QStringLiteral("Batch files (*.%1)|*.%1").arg(ext);
    FBatch->DefaultExt = ext;
    files->addRow(QStringLiteral("Session File"), FSession);
    files->addRow(QStringLiteral("Log File"), FLog);
    files->addRow(QStringLiteral("Batch File"), FBatch);
    layout->addLayout(files);
    // a session chosen here brings its log and batch names along, unless they are typed
    connect(FSession->Edit(), &QLineEdit::editingFinished, this, [this] {
        // Only empty edits are filled: "load.xif" gives "load.log" when no log name stands there,
        // while a name already present is kept.
        const QString session = FSession->FileName();
        if (session.isEmpty())
            return;
        if (FLog->FileName().isEmpty())
            FLog->Edit()->setText(ReplaceFileSuffix(session, QStringLiteral(".log")));
        if (FBatch->FileName().isEmpty())
            FBatch->Edit()->setText(ReplaceFileSuffix(session, BatchFileExt()));
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    FOk = new QPushButton(QStringLiteral("OK"), this);
    FOk->setObjectName(QStringLiteral("btnOK"));
    FOk->setDefault(true);
    FSchedule = new QPushButton(QStringLiteral("Create && Schedule Task"), this);
    FSchedule->setObjectName(QStringLiteral("btnSchedule"));
    // Read once, here: a hook set after the dialog is built does not make the button appear.
    FSchedule->setVisible(static_cast<bool>(BatchScheduleHook()));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(FOk);
    buttons->addWidget(FSchedule);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(FOk, &QPushButton::clicked, this, [this] { Ok(); });
    connect(FSchedule, &QPushButton::clicked, this, [this] { Schedule(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    resize(560, sizeHint().height());
}

// Overwrites the log and batch names, unlike the handler for typed session names; setText does not
// emit editingFinished, so that handler is not run by this.
void TLogonBatchFileCreateDlg::SetSessionFile(const QString& fileName) {
    FSession->Edit()->setText(fileName);
    FLog->Edit()->setText(ReplaceFileSuffix(fileName, QStringLiteral(".log")));
    FBatch->Edit()->setText(ReplaceFileSuffix(fileName, BatchFileExt()));
}

bool TLogonBatchFileCreateDlg::Execute() {
    // Cleared first so that a dialog shown again reports this showing only; the answer comes from
    // the flag, not from how the dialog was closed.
    FWritten = false;
    ExecDialog(*this);
    return FWritten;
}

// On false the callers leave the dialog open, so the user can correct the names and press again.
// An Exception raised by the check or the writing becomes a message and does not leave the
// button's handler.
bool TLogonBatchFileCreateDlg::CollectAndWrite() {
    FOptions.SessionFile = FSession->FileName();
    FOptions.LogFile = FLog->FileName();
    FOptions.BatchFile = FBatch->FileName();
    try {
        if (!FOptions.Check()) {
            ShowMessage(FOptions.ErrorText);
            return false;
        }
        FOptions.Write();
    } catch (const Exception& e) {
        ShowMessage(e.Message());
        return false;
    }
    FWritten = true;
    return true;
}

void TLogonBatchFileCreateDlg::Ok() {
    if (!CollectAndWrite())
        return;
    ShowMessage(QStringLiteral("File ") + FOptions.BatchFile + QStringLiteral(" Created."));
    // shown in the program's own viewer: a desktop's file association might run the script
    ShowFileViewer(FOptions.BatchFile);
    accept();
}

void TLogonBatchFileCreateDlg::Schedule() {
    if (!CollectAndWrite())
        return;
    // Tested again because calling an empty std::function throws. The hook runs before accept, so
    // the dialog can still serve as the parent of its windows.
    if (BatchScheduleHook())
        BatchScheduleHook()(this, FOptions.BatchFile);
    accept();
}

// --- TLogonBatchFileCreator ---

std::unique_ptr<TLogonBatchFileCreateDlg> TLogonBatchFileCreator::CreateDialog() const {
    return std::make_unique<TLogonBatchFileCreateDlg>(FSourceLogon, FTargetLogon,
                                                      QApplication::activeWindow());
}

bool TLogonBatchFileCreator::ShowDialog() {
    // The temporary pointer lives until the end of this statement, so the dialog outlasts Execute
    // and is destroyed right after it.
    return CreateDialog()->Execute();
}

void TLogonBatchFileCreator::ShowDialogForSession(const QString& sessionFileName) {
    std::unique_ptr<TLogonBatchFileCreateDlg> dialog = CreateDialog();
    dialog->SetSessionFile(sessionFileName);
    dialog->Execute();
}

} // namespace quarvel
