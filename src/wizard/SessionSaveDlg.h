#pragma once

#include "session/SessionManager.h"

#include <QDialog>

class QLabel;

namespace quarvel {

class TFileNameEdit;

// "Save Session": the session file's name, saved with OK or with "Save && Make Batch File". A
// name is accepted only when the session layer's name check passes; the completed name is shown.
class TSessionSaveDlg : public QDialog {
public:
    TSessionSaveDlg(const TSessionPrompt::TSaveRequest& request, QWidget* parent = nullptr);
    QString FileName() const;
    void SetFileName(const QString& name);
    TSessionPrompt::TSaveChoice Choice() const { return FChoice; }
    // What the OK buttons do: check the name, and close when it is accepted.
    void Accept(TSessionPrompt::TSaveChoice choice);

private:
    QLabel* FLabel;
    TFileNameEdit* FFile;
    QString FDefaultExt;
    TSessionPrompt::TSaveChoice FChoice = TSessionPrompt::TSaveChoice::Cancel;
};

// The session layer's questions answered by the window's dialogs.
class TWindowSessionPrompt : public TSessionPrompt {
public:
    bool ConfirmYesNo(const QString& text) override;
    TSaveChoice RunSaveDialog(const TSaveRequest& request, QString& fileName) override;
    void ShowError(const QString& message) override;
};

} // namespace quarvel
