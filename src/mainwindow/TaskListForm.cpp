/*
 * Shows scheduled tasks as rows of a tree widget and acts on the selected ones through a single
 * scheduler object, which the wizard and the properties dialog borrow by reference. Refresh
 * rebuilds the rows from the scheduler, and the task name in column 0 is the key that later leads
 * from a row back to its task. Creating or editing a task ends in a Refresh, while deleting takes
 * out just the rows concerned. The toolbar and the context menu share the same actions, so
 * enabling them in one place, after each selection change, serves both.
 */
#include "mainwindow/TaskListForm.h"

#include "mainwindow/MainForm.h"
#include "mainwindow/NewTaskWizard.h"
#include "mainwindow/TaskPropsDlg.h"
#include "platform/Exception.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quarvel {

using platform::TScheduledTask;

// The properties dialog formats its times with this function too, so both windows show the same
// wording and the same short format of the default locale. An empty optional stands for a task
// without a last or a next run.
QString TaskTimeText(const std::optional<QDateTime>& at) {
    if (!at)
        return QStringLiteral("Never");
    return QLocale().toString(*at, QLocale::ShortFormat);
}

// The order matters at the end: Refresh writes to FBar and calls UpdateEnabling, which looks the
// actions up by object name, so the label and the actions must exist before it runs.
TTaskListForm::TTaskListForm(QWidget* parent) : QDialog(parent), FList(new QTreeWidget(this)) {
    setObjectName(QStringLiteral("TTaskListForm"));
    setWindowTitle(QStringLiteral("Task Scheduler"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* tools = new QToolBar(this);
    tools->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    // Builds an action owned by the dialog. The object name is more than a label: Action() finds
    // the action by it, so a name changed here must change in UpdateEnabling as well. Hovering
    // puts the hint on this dialog's own status bar for 3000 ms.
    const auto action = [this, status](const QString& name, const QString& caption,
                                       const QString& hint, auto slot) {
        auto* a = new QAction(caption, this);
        a->setObjectName(name);
        a->setToolTip(caption);
        a->setStatusTip(hint);
        connect(a, &QAction::triggered, this, slot);
        connect(a, &QAction::hovered, status, [status, hint] { status->showMessage(hint, 3000); });
        return a;
    };
    QAction* newTask = action(QStringLiteral("actNewTask"), QStringLiteral("New Task"),
                              QStringLiteral("Creates a new task"), [this] { NewTask(); });
    QAction* run = action(QStringLiteral("actRun"), QStringLiteral("Run"),
                          QStringLiteral("Runs the task immediately"), [this] { RunSelected(); });
    QAction* remove =
        action(QStringLiteral("actDelete"), QStringLiteral("Delete"),
               QStringLiteral("Deletes the selected task(s)"), [this] { DeleteSelected(); });
    QAction* properties =
        action(QStringLiteral("actProperties"), QStringLiteral("Properties"),
               QStringLiteral("Displays Properties Dialog"), [this] { ShowProperties(); });
    QAction* refresh = action(QStringLiteral("actRefresh"), QStringLiteral("Refresh"),
                              QStringLiteral("Refreshes the task list"), [this] { Refresh(); });
    tools->addAction(newTask);
    tools->addSeparator();
    tools->addAction(run);
    tools->addSeparator();
    tools->addAction(remove);
    tools->addAction(properties);
    tools->addSeparator();
    tools->addAction(refresh);
    layout->addWidget(tools);
    FBar = new QLabel(this);
    FBar->setObjectName(QStringLiteral("lblComputer"));
    FBar->setStyleSheet(QStringLiteral("background: #2f4f6f; color: white; padding: 4px;"));
    layout->addWidget(FBar);

    FList->setObjectName(QStringLiteral("lvTasks"));
    FList->setRootIsDecorated(false);
    // Extended selection lets Run and Delete work on several tasks at once; Properties needs
    // exactly one.
    FList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Schedule"),
                            QStringLiteral("Next Run Time"), QStringLiteral("Last Run Time"),
                            QStringLiteral("Status"), QStringLiteral("Creator")});
    // The widths follow the order of the header labels and add up to 764 pixels, which fits the
    // 800 the dialog opens with.
    int column = 0;
    for (int width : {148, 200, 123, 123, 80, 90})
        FList->setColumnWidth(column++, width);
    FList->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(FList, 1);
    layout->addWidget(status);
    connect(FList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateEnabling(); });
    // A double click goes around the action, so its enabled state is asked here; with several rows
    // selected nothing opens.
    connect(FList, &QTreeWidget::itemDoubleClicked, this, [this, properties] {
        if (properties->isEnabled())
            ShowProperties();
    });
    connect(FList, &QTreeWidget::customContextMenuRequested, this,
            [this, newTask, run, remove, properties, refresh](const QPoint& at) {
                // Brings the shared actions up to date before the menu shows them. The menu offers
                // the task commands over a selection, and New Task and Refresh when there is none.
                UpdateEnabling();
                QMenu menu(this);
                if (!FList->selectedItems().isEmpty()) {
                    menu.addAction(run);
                    menu.addSeparator();
                    menu.addAction(remove);
                    menu.addAction(properties);
                } else {
                    menu.addAction(newTask);
                    menu.addSeparator();
                    menu.addAction(refresh);
                }
                // The position arrives in viewport coordinates, so it is the viewport that maps it
                // to the screen; mapping from the tree itself would be off by the header's height.
                menu.exec(FList->viewport()->mapToGlobal(at));
            });
    resize(800, 400);
    Refresh();
}

// Gives null for an unknown name. UpdateEnabling uses the result without a test, which holds as
// long as the constructor has made the actions under these names.
QAction* TTaskListForm::Action(const QString& objectName) const {
    return findChild<QAction*>(objectName);
}

void TTaskListForm::UpdateEnabling() {
    const qsizetype selected = FList->selectedItems().size();
    Action(QStringLiteral("actProperties"))->setEnabled(selected == 1);
    Action(QStringLiteral("actRun"))->setEnabled(selected > 0);
    Action(QStringLiteral("actDelete"))->setEnabled(selected > 0);
}

// Clearing first drops the old rows and with them the selection, so a caller must not keep item
// pointers across this call.
void TTaskListForm::Refresh() {
    FList->clear();
    FBar->setText(QStringLiteral(" Scheduled tasks on %1").arg(FScheduler.HostName()));
    try {
        // A failure is shown and then the method goes on: the rows are built from what Tasks()
        // holds, and the enabling is still updated.
        FScheduler.Refresh();
    } catch (const Exception& e) {
        ShowMessage(e.Message());
    }
    // Taken once, so that the next run of every row is counted from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    for (const TScheduledTask& task : FScheduler.Tasks()) {
        auto* row = new QTreeWidgetItem(FList);
        row->setText(0, task.Name);
        row->setText(1, task.Trigger.Description());
        // A disabled task has no next run whatever its trigger says, so it reads "Never".
        row->setText(2, TaskTimeText(task.Enabled ? task.Trigger.NextRun(now) : std::nullopt));
        row->setText(3, TaskTimeText(FScheduler.LastRun(task.Name)));
        row->setText(4, task.StatusText());
        row->setText(5, task.Creator);
        row->setToolTip(0, task.Comment);
    }
    // The new rows are unselected, so this turns Run, Delete and Properties off until the user
    // selects again.
    UpdateEnabling();
}

// Walks the rows from top to bottom, so the names come in the order shown and not in the order
// they were clicked. The result is empty when nothing is selected.
QStringList TTaskListForm::SelectedNames() const {
    QStringList names;
    for (int i = 0; i < FList->topLevelItemCount(); ++i)
        if (FList->topLevelItem(i)->isSelected())
            names.append(FList->topLevelItem(i)->text(0));
    return names;
}

// The list is read again even after a cancelled wizard; the return value tells whether the wizard
// was accepted.
bool TTaskListForm::NewTask(const QString& application) {
    TNewTaskWizard wizard(FScheduler, application, this);
    const bool made = ExecDialog(wizard) == QDialog::Accepted;
    Refresh();
    return made;
}

void TTaskListForm::RunSelected() {
    for (const QString& name : SelectedNames())
        FScheduler.RunNow(name);
}

// Asks once for the whole selection, and returns before asking when there is none.
void TTaskListForm::DeleteSelected() {
    if (SelectedNames().isEmpty() ||
        !AskYesNo(QStringLiteral("Are you sure you want to delete the selected task(s)?"), true))
        return;
    // from the last row up; a task that cannot be deleted keeps its row
    for (int i = FList->topLevelItemCount() - 1; i >= 0; --i) {
        // Going upwards keeps the remaining indexes valid, since taking a row out shifts those
        // below it. With rows 1 and 3 selected, row 3 goes first and row 1 is still row 1.
        QTreeWidgetItem* row = FList->topLevelItem(i);
        if (!row->isSelected())
            continue;
        try {
            // takeTopLevelItem hands the item over to the caller, hence the delete. The row goes
            // only after the scheduler reports success.
            if (FScheduler.Delete(row->text(0)))
                delete FList->takeTopLevelItem(i);
        } catch (const Exception&) {
        }
    }
    UpdateEnabling();
}

void TTaskListForm::ShowProperties() {
    const QStringList names = SelectedNames();
    if (names.size() != 1)
        return;
    // Looks the task up by name, as the rows hold only text. When the scheduler no longer finds
    // it, no dialog opens.
    const std::optional<TScheduledTask> task = FScheduler.Find(names.first());
    if (!task)
        return;
    TTaskPropsDlg dialog(FScheduler, *task, this);
    ExecDialog(dialog);
    Refresh();
}

} // namespace quarvel
