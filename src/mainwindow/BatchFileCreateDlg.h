#pragma once

#include "mainwindow/BatchOptions.h"
#include "session/SessionManager.h"

#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;

namespace quarvel {

class TFileNameEdit;

// "Create Batch File": the logon that the script's run uses (its password never shown), the
// session, log and batch file names, and OK or "Create && Schedule Task".
class TLogonBatchFileCreateDlg : public QDialog {
public:
    TLogonBatchFileCreateDlg(TLogonOption* sourceLogon, TLogonOption* targetLogon,
                             QWidget* parent = nullptr);
    // Presets the session file, and the log and batch files beside it.
    void SetSessionFile(const QString& fileName);
    // Shows the dialog modally; true when a batch file was written.
    bool Execute();

    TLogonBatchOptions& Options() { return FOptions; }
    TFileNameEdit* SessionEdit() const { return FSession; }
    TFileNameEdit* LogEdit() const { return FLog; }
    TFileNameEdit* BatchEdit() const { return FBatch; }
    QLabel* TargetParams() const { return FTargetParams; }
    QPushButton* OkButton() const { return FOk; }
    QPushButton* ScheduleButton() const { return FSchedule; }

private:
    // Takes the names from the edits, checks them and writes; false (with the message shown)
    // when the check or the writing fails.
    bool CollectAndWrite();
    void Ok();
    void Schedule();

    TLogonBatchOptions FOptions;
    QLabel* FSourceType;
    QLabel* FSourceParams;
    QLabel* FTargetType;
    QLabel* FTargetParams;
    TFileNameEdit* FSession;
    TFileNameEdit* FLog;
    TFileNameEdit* FBatch;
    QPushButton* FOk;
    QPushButton* FSchedule;
    bool FWritten = false;
};

// Makes batch files for the application's logons: from the main window with empty names, or
// after a session was saved with its name filled in.
class TLogonBatchFileCreator : public TObject, public TSessionBatchMaker {
public:
    QUARVEL_CLASS(TLogonBatchFileCreator)
    TLogonBatchFileCreator(TLogonOption* sourceLogon, TLogonOption* targetLogon)
        : FSourceLogon(sourceLogon), FTargetLogon(targetLogon) {}
    std::unique_ptr<TLogonBatchFileCreateDlg> CreateDialog() const;
    bool ShowDialog();
    void ShowDialogForSession(const QString& sessionFileName) override;

private:
    TLogonOption* FSourceLogon;
    TLogonOption* FTargetLogon;
};

// What "Create && Schedule Task" continues into: a scheduled task that runs the batch file.
// Unset, the button is not shown.
std::function<void(QWidget* parent, const QString& batchFile)>& BatchScheduleHook();

} // namespace quarvel
