#pragma once

#include "platform/TaskScheduler.h"

#include <QDialog>
#include <optional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace quarvel {

class TFileNameEdit;
class TTriggerPanel;

// "Scheduled task wizard": what runs ("Custom Data"), its name and kind of schedule ("Task
// Name"), when ("Trigger Details"), and "Finish", which saves the task. A task runs as the user
// whose crontab holds it, so there is no account page.
class TNewTaskWizard : public QDialog {
public:
    // application: the program the task runs (this program when empty).
    TNewTaskWizard(platform::TTaskScheduler& scheduler, const QString& application = QString(),
                   QWidget* parent = nullptr);

    enum TPage { CustomData, TaskName, TriggerDetails, Finish };
    int Page() const;
    void Next();
    void Back();
    // The task Finish saved.
    const platform::TScheduledTask& Task() const { return FTask; }

    TFileNameEdit* Application() const { return FApplication; }
    QLineEdit* Parameters() const { return FParameters; }
    QLineEdit* WorkDir() const { return FWorkDir; }
    QLineEdit* Creator() const { return FCreator; }
    QLineEdit* Comments() const { return FComments; }
    QLineEdit* NameEdit() const { return FName; }
    QListWidget* Kinds() const { return FKinds; }
    TTriggerPanel* TriggerPanel() const { return FPanel; }
    QPushButton* NextButton() const { return FNext; }
    QPushButton* BackButton() const { return FBack; }
    QLabel* FinishName() const { return FFinishName; }
    QLabel* FinishSchedule() const { return FFinishSchedule; }

private:
    void ShowPage(int page);
    void UpdateEnabling();
    bool TaskNameNext();
    bool TriggerNext();
    bool FinishClicked();
    // The task as the pages describe it.
    platform::TScheduledTask Collect() const;

    platform::TTaskScheduler& FScheduler;
    platform::TScheduledTask FTask;
    bool FHeld = false;      // a name was taken at "Task Name"
    bool FReplacing = false; // and it was an existing task's
    QStackedWidget* FPages;
    TFileNameEdit* FApplication;
    QLineEdit* FParameters;
    QLineEdit* FWorkDir;
    QLineEdit* FCreator;
    QLineEdit* FComments;
    QLineEdit* FName;
    QListWidget* FKinds;
    TTriggerPanel* FPanel;
    QLabel* FFinishName;
    QLabel* FFinishSchedule;
    QPushButton* FBack;
    QPushButton* FNext;
};

// Whether a task that runs this program gives it something to do (a session, a workspace or a
// script); a task of another program always counts.
bool TaskDoesSomething(const platform::TScheduledTask& task);
// The name of the user the tasks run as.
QString CurrentUserName();

} // namespace quarvel
