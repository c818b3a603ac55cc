#pragma once

#include "platform/TaskScheduler.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

namespace quarvel {

class TFileNameEdit;
class TTriggerPanel;

// "<name> Properties": a task's program ("Task"), its schedule ("Schedule") and its comment
// ("Custom"). OK saves it.
class TTaskPropsDlg : public QDialog {
public:
    TTaskPropsDlg(platform::TTaskScheduler& scheduler, const platform::TScheduledTask& task,
                  QWidget* parent = nullptr);
    // Saves the task as the tabs describe it; false, with the message shown, when it cannot.
    bool Save();
    platform::TScheduledTask Collect() const;

    TFileNameEdit* Application() const { return FApplication; }
    QLineEdit* Parameters() const { return FParameters; }
    QLineEdit* WorkDir() const { return FWorkDir; }
    QLineEdit* Creator() const { return FCreator; }
    QCheckBox* Enabled() const { return FEnabled; }
    QComboBox* Kind() const { return FKind; }
    TTriggerPanel* TriggerPanel() const { return FPanel; }
    QLineEdit* Comments() const { return FComments; }
    QLabel* LastRun() const { return FLastRun; }
    QLabel* NextRun() const { return FNextRun; }

private:
    platform::TTaskScheduler& FScheduler;
    platform::TScheduledTask FTask;
    TFileNameEdit* FApplication;
    QLineEdit* FParameters;
    QLineEdit* FWorkDir;
    QLineEdit* FCreator;
    QCheckBox* FEnabled;
    QComboBox* FKind;
    TTriggerPanel* FPanel;
    QLineEdit* FComments;
    QLabel* FLastRun;
    QLabel* FNextRun;
};

} // namespace quarvel
