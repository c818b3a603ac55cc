#pragma once

#include "platform/TaskScheduler.h"

#include <QDialog>

class QAction;
class QLabel;
class QTreeWidget;

namespace quarvel {

// "Task Scheduler": the user's scheduled tasks (their crontab's), with New Task, Run, Delete,
// Properties and Refresh.
class TTaskListForm : public QDialog {
public:
    explicit TTaskListForm(QWidget* parent = nullptr);

    // Reads the tasks again; a crontab that cannot be read is said, and the list stays empty.
    void Refresh();
    // The wizard for a new task (its program preset when given), then the list again.
    bool NewTask(const QString& application = QString());
    void RunSelected();
    void DeleteSelected();
    // The properties of the one selected task.
    void ShowProperties();

    QTreeWidget* List() const { return FList; }
    QAction* Action(const QString& objectName) const;
    platform::TTaskScheduler& Scheduler() { return FScheduler; }

private:
    QStringList SelectedNames() const;
    void UpdateEnabling();

    platform::TTaskScheduler FScheduler;
    QTreeWidget* FList;
    QLabel* FBar;
};

// The date and time the list shows, or "Never".
QString TaskTimeText(const std::optional<QDateTime>& at);

} // namespace quarvel
