/*
 * Edits one scheduled task on three tabs and saves it through the scheduler it was given. The
 * constructor fills the controls from the task and keeps a copy of it; Collect lays the controls'
 * values over that copy, and Save hands the result to the scheduler. OK closes the dialog only
 * after Save succeeds, while Cancel leaves the scheduler untouched. The schedule itself is left to
 * a trigger panel, which the combo box above it switches between kinds.
 */
#include "mainwindow/TaskPropsDlg.h"

#include "mainwindow/FileNameEdit.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/TaskListForm.h"
#include "mainwindow/TriggerPanel.h"
#include "platform/Exception.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace quarvel {

using platform::TScheduledTask;

// The scheduler is held by reference and must outlive the dialog; the task is copied, so the
// caller's object is never changed.
TTaskPropsDlg::TTaskPropsDlg(platform::TTaskScheduler& scheduler, const TScheduledTask& task,
                             QWidget* parent)
    : QDialog(parent), FScheduler(scheduler), FTask(task) {
    setObjectName(QStringLiteral("TPropsDlg"));
    setWindowTitle(QStringLiteral("%1 Properties").arg(task.Name));
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    layout->addWidget(tabs, 1);

    auto* taskTab = new QWidget(tabs);
    auto* taskLayout = new QFormLayout(taskTab);
    // The name is a label and not an edit field, so a task cannot be renamed here and is saved
    // under the name it came with.
    auto* name = new QLabel(task.Name, taskTab);
    name->setObjectName(QStringLiteral("lblName"));
    taskLayout->addRow(QStringLiteral("Name:"), name);
    FApplication =
        new TFileNameEdit(QStringLiteral("edtApplication"), TFileNameEdit::TMode::Open, taskTab);
    FApplication->Edit()->setText(task.Application);
    taskLayout->addRow(QStringLiteral("&Application:"), FApplication);
    FParameters = new QLineEdit(task.Parameters, taskTab);
    FParameters->setObjectName(QStringLiteral("edtParameters"));
    taskLayout->addRow(QStringLiteral("&Parameters:"), FParameters);
    FWorkDir = new QLineEdit(task.WorkingDirectory, taskTab);
    FWorkDir->setObjectName(QStringLiteral("edtWorkDir"));
    taskLayout->addRow(QStringLiteral("&Work Dir:"), FWorkDir);
    FCreator = new QLineEdit(task.Creator, taskTab);
    FCreator->setObjectName(QStringLiteral("edtCreator"));
    taskLayout->addRow(QStringLiteral("&Creator:"), FCreator);
    FEnabled = new QCheckBox(QStringLiteral("Enabled"), taskTab);
    FEnabled->setObjectName(QStringLiteral("chkEnabled"));
    FEnabled->setChecked(task.Enabled);
    taskLayout->addRow(FEnabled);
    tabs->addTab(taskTab, QStringLiteral("Task"));

    auto* scheduleTab = new QWidget(tabs);
    auto* scheduleLayout = new QVBoxLayout(scheduleTab);
    auto* times = new QFormLayout;
    FLastRun = new QLabel(TaskTimeText(scheduler.LastRun(task.Name)), scheduleTab);
    FLastRun->setObjectName(QStringLiteral("lblLastRun"));
    // Worked out once, from the task as it was when the dialog opened; edits on the tabs do not
    // change this label. A disabled task shows "Never".
    FNextRun =
        new QLabel(TaskTimeText(task.Enabled ? task.Trigger.NextRun(QDateTime::currentDateTime())
                                             : std::nullopt),
                   scheduleTab);
    FNextRun->setObjectName(QStringLiteral("lblNextRun"));
    times->addRow(QStringLiteral("Last Run Time:"), FLastRun);
    times->addRow(QStringLiteral("Next Run Time:"), FNextRun);
    scheduleLayout->addLayout(times);
    FKind = new QComboBox(scheduleTab);
    FKind->setObjectName(QStringLiteral("cbbSchedule"));
    // The items come from the panel, so an index of this combo box is also an entry number of the
    // panel. The two lines below that use Entry and ShowEntry rely on it.
    FKind->addItems(TTriggerPanel::KindNames());
    scheduleLayout->addWidget(FKind);
    FPanel = new TTriggerPanel(scheduleTab);
    // Load comes first because it decides the entry that the combo box then takes over. A monthly
    // trigger, by date or by weekday, gives entry 3 and so selects "Monthly".
    FPanel->Load(task.Trigger);
    FKind->setCurrentIndex(FPanel->Entry());
    // Connected after the index is set, so filling the dialog does not switch the panel a second
    // time. From here on each choice of the user shows the matching page.
    connect(FKind, &QComboBox::currentIndexChanged, FPanel,
            [this](int entry) { FPanel->ShowEntry(entry); });
    scheduleLayout->addWidget(FPanel, 1);
    tabs->addTab(scheduleTab, QStringLiteral("Schedule"));

    auto* customTab = new QWidget(tabs);
    auto* customLayout = new QFormLayout(customTab);
    FComments = new QLineEdit(task.Comment, customTab);
    FComments->setObjectName(QStringLiteral("edtComments"));
    customLayout->addRow(QStringLiteral("&Comments:"), FComments);
    tabs->addTab(customTab, QStringLiteral("Custom"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    layout->addWidget(buttons);
    // A failed save keeps the dialog open with the user's input, so it can be corrected and tried
    // again.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Save())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(560, 460);
}

// Starts from the stored copy, so the name and whatever else has no control here pass through
// unchanged. The trigger is replaced as a whole, not merged with the old one.
TScheduledTask TTaskPropsDlg::Collect() const {
    TScheduledTask task = FTask;
    task.Application = FApplication->FileName();
    task.Parameters = FParameters->text();
    // Blanks around the directory and the creator are dropped, while parameters and comments are
    // kept exactly as typed.
    task.WorkingDirectory = FWorkDir->text().trimmed();
    task.Creator = FCreator->text().trimmed();
    task.Enabled = FEnabled->isChecked();
    task.Comment = FComments->text();
    task.Trigger = FPanel->Trigger();
    return task;
}

// Collects inside the try block, so an Exception raised while reading the controls is shown just
// like one from the scheduler. Nothing in the dialog is reset on failure, and a later call
// collects afresh.
bool TTaskPropsDlg::Save() {
    try {
        FScheduler.Save(Collect());
    } catch (const Exception& e) {
        ShowMessage(e.Message());
        return false;
    }
    return true;
}

} // namespace quarvel
