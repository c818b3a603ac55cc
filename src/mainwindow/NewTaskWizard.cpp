/*
 * Leads the user through four pages that describe a scheduled task and saves it through the
 * scheduler on the last one. Next runs the check of the current page and moves on when it
 * succeeds; Back returns one page. FHeld records that the task name has been accepted, and
 * FReplacing that the user agreed to overwrite a task of that name, which also decides what
 * happens after a failed save. Collect builds the task from the fields each time it is needed, and
 * FTask receives it once it is saved.
 */
#include "mainwindow/NewTaskWizard.h"

#include "mainwindow/FileNameEdit.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/TriggerPanel.h"
#include "platform/Exception.h"
#include "platform/Paths.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <pwd.h>
#include <unistd.h>

namespace quarvel {

using platform::TScheduledTask;

QString CurrentUserName() {
    // the account the crontab belongs to, whatever the environment says
    if (const passwd* account = getpwuid(getuid()); account != nullptr && account->pw_name)
        return QString::fromLocal8Bit(account->pw_name);
    return qEnvironmentVariable("USER");
}

// Another program is taken to do something whatever its parameters. This one needs an argument
// that begins with one of the three keys, in any case: SESSION=a.xml counts, log=1 does not.
// splitCommand respects quotes, so "sql=select 1" in quotes is a single argument.
bool TaskDoesSomething(const TScheduledTask& task) {
    if (!platform::IsThisProgram(task.Application))
        return true;
    for (const QString& argument : QProcess::splitCommand(task.Parameters))
        for (const char* key : {"session=", "workspace=", "sql="})
            if (argument.startsWith(QLatin1String(key), Qt::CaseInsensitive))
                return true;
    return false;
}

namespace {

QLineEdit* Edit(const QString& name, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    return edit;
}

} // namespace

// Builds the pages and buttons, and shows the first page last, because ShowPage touches both
// buttons and the fields that UpdateEnabling reads.
TNewTaskWizard::TNewTaskWizard(platform::TTaskScheduler& scheduler, const QString& application,
                               QWidget* parent)
    : QDialog(parent), FScheduler(scheduler), FPages(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("TNewTaskWizard"));
    setWindowTitle(QStringLiteral("Scheduled task wizard"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FPages, 1);

    auto* custom = new QWidget(FPages);
    auto* customLayout = new QFormLayout(custom);
    customLayout->addRow(HeadingLabel(QStringLiteral("Custom Data"), custom));
    FApplication =
        new TFileNameEdit(QStringLiteral("edtApplication"), TFileNameEdit::TMode::Open, custom);
    FApplication->Filter = QStringLiteral("Programs and scripts (*)|*");
    // An empty application means this program itself, so its own path is the default.
    FApplication->Edit()->setText(application.isEmpty() ? QCoreApplication::applicationFilePath()
                                                        : application);
    customLayout->addRow(QStringLiteral("&Application:"), FApplication);
    FParameters = Edit(QStringLiteral("edtParameters"), custom);
    customLayout->addRow(QStringLiteral("&Parameters:"), FParameters);
    FWorkDir = Edit(QStringLiteral("edtWorkDir"), custom);
    customLayout->addRow(QStringLiteral("&Work Dir:"), FWorkDir);
    FCreator = Edit(QStringLiteral("edtCreator"), custom);
    FCreator->setText(CurrentUserName());
    customLayout->addRow(QStringLiteral("&Creator:"), FCreator);
    FComments = Edit(QStringLiteral("edtComments"), custom);
    FComments->setPlaceholderText(QStringLiteral("Type your comments here..."));
    customLayout->addRow(QStringLiteral("C&omments:"), FComments);
    // The order in which pages are added gives them their index, and ShowPage uses the page
    // constants as that index. A new or moved page needs the constants changed to match.
    FPages->addWidget(custom);

    auto* name = new QWidget(FPages);
    auto* nameLayout = new QVBoxLayout(name);
    nameLayout->addWidget(HeadingLabel(QStringLiteral("Task Name"), name));
    auto* nameLabel = new QLabel(QStringLiteral("&Type a name for this task.  The task name can be "
                                                "the same name as the program name."),
                                 name);
    nameLayout->addWidget(nameLabel);
    FName = Edit(QStringLiteral("edtTaskName"), name);
    nameLabel->setBuddy(FName);
    nameLayout->addWidget(FName);
    nameLayout->addWidget(new QLabel(QStringLiteral("Perform this task:"), name));
    FKinds = new QListWidget(name);
    FKinds->setObjectName(QStringLiteral("lstTrigger"));
    // The rows come from the trigger panel, and TaskNameNext hands the selected row back to it, so
    // this list must not be sorted or filtered.
    FKinds->addItems(TTriggerPanel::KindNames());
    FKinds->setCurrentRow(0);
    nameLayout->addWidget(FKinds, 1);
    FPages->addWidget(name);

    auto* details = new QWidget(FPages);
    auto* detailsLayout = new QVBoxLayout(details);
    detailsLayout->addWidget(HeadingLabel(QStringLiteral("Trigger Details"), details));
    FPanel = new TTriggerPanel(details);
    detailsLayout->addWidget(FPanel, 1);
    FPages->addWidget(details);

    auto* finish = new QWidget(FPages);
    auto* finishLayout = new QVBoxLayout(finish);
    finishLayout->addWidget(HeadingLabel(QStringLiteral("Finish"), finish));
    finishLayout->addWidget(
        new QLabel(QStringLiteral("You have successfully scheduled the following task:"), finish));
    FFinishName = new QLabel(finish);
    FFinishName->setObjectName(QStringLiteral("lblTaskName"));
    finishLayout->addWidget(FFinishName);
    finishLayout->addWidget(new QLabel(QStringLiteral("The task will run:"), finish));
    FFinishSchedule = new QLabel(finish);
    FFinishSchedule->setObjectName(QStringLiteral("lblSchedule"));
    FFinishSchedule->setWordWrap(true);
    finishLayout->addWidget(FFinishSchedule);
    finishLayout->addWidget(new QLabel(
        QStringLiteral("It runs as %1, from this user's crontab.").arg(CurrentUserName()), finish));
    finishLayout->addStretch(1);
    finishLayout->addWidget(
        new QLabel(QStringLiteral("Click Finish to add this task to your schedule."), finish));
    FPages->addWidget(finish);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    FBack = new QPushButton(QStringLiteral("< &Back"), this);
    FBack->setObjectName(QStringLiteral("btnBack"));
    FNext = new QPushButton(QStringLiteral("&Next >"), this);
    FNext->setObjectName(QStringLiteral("btnNext"));
    FNext->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    buttons->addWidget(FBack);
    buttons->addWidget(FNext);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(FBack, &QPushButton::clicked, this, [this] { Back(); });
    connect(FNext, &QPushButton::clicked, this, [this] { Next(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(FName, &QLineEdit::textChanged, this, [this] { UpdateEnabling(); });
    connect(FKinds, &QListWidget::currentRowChanged, this, [this] { UpdateEnabling(); });
    // Whether the panel is complete can depend on its check boxes, so each one refreshes the Next
    // button. Just the boxes that exist at this point are connected; one created later would need
    // its own connection.
    for (QCheckBox* box : FPanel->findChildren<QCheckBox*>())
        connect(box, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    resize(560, 420);
    ShowPage(CustomData);
}

int TNewTaskWizard::Page() const {
    return FPages->currentIndex();
}

void TNewTaskWizard::ShowPage(int page) {
    // The index is set first, since UpdateEnabling asks Page() which rule applies.
    FPages->setCurrentIndex(page);
    FBack->setEnabled(page != CustomData);
    FNext->setText(page == Finish ? QStringLiteral("&Finish") : QStringLiteral("&Next >"));
    UpdateEnabling();
}

void TNewTaskWizard::UpdateEnabling() {
    // The first and last pages have no condition of their own, so Next stays enabled there.
    bool enabled = true;
    if (Page() == TaskName)
        enabled = FKinds->currentRow() >= 0 && !FName->text().trimmed().isEmpty();
    else if (Page() == TriggerDetails)
        enabled = FPanel->Complete();
    FNext->setEnabled(enabled);
}

// Reads the fields afresh without changing them, so it can be called again: TriggerNext uses it
// for the summary, FinishClicked for the task that is saved.
TScheduledTask TNewTaskWizard::Collect() const {
    TScheduledTask task;
    task.Name = FName->text().trimmed();
    task.Application = FApplication->FileName();
    task.Parameters = FParameters->text();
    // this program is told which task it runs, as one argument whatever the name holds
    if (platform::IsThisProgram(task.Application))
        task.Parameters += QStringLiteral(" \"") +
                           QString(task.Name).replace(QLatin1Char('"'), QStringLiteral("\"\"\"")) +
                           QLatin1Char('"');
    task.WorkingDirectory = FWorkDir->text().trimmed();
    task.Creator = FCreator->text().trimmed();
    task.Comment = FComments->text();
    task.Trigger = FPanel->Trigger();
    return task;
}

bool TNewTaskWizard::TaskNameNext() {
    const QString name = FName->text().trimmed();
    // A name that is already held is not looked up or asked about again. A failed refresh or a No
    // leaves FHeld false, so the next attempt starts with a new look at the table.
    if (!FHeld) {
        FReplacing = false;
        // the table as it is now: another window or the user may have changed it
        try {
            FScheduler.Refresh();
        } catch (const Exception& e) {
            ShowMessage(e.Message());
            return false;
        }
        if (FScheduler.Find(name)) {
            if (!AskYesNo(QStringLiteral("A task with the name %1 already exists.  Do you want to "
                                         "replace it?")
                              .arg(name)))
                return false;
            // FinishClicked relies on this flag to leave the user's existing entry in place when
            // saving fails.
            FReplacing = true;
        }
        FHeld = true;
    }
    // The kind is passed on even for a held name, so the panel follows the row that is selected
    // now.
    FPanel->ShowEntry(FKinds->currentRow());
    return true;
}

bool TNewTaskWizard::TriggerNext() {
    // An empty text means the trigger can be scheduled; otherwise the text is the reason, shown to
    // the user, and the page stays.
    const QString unsupported = FPanel->Trigger().Unsupported();
    if (!unsupported.isEmpty()) {
        ShowMessage(unsupported);
        return false;
    }
    const TScheduledTask task = Collect();
    // The summary is filled in on each way to the last page, so it follows changes made after
    // going back. Nothing has been saved at this point.
    FFinishName->setText(task.Name);
    FFinishSchedule->setText(task.Trigger.Description());
    return true;
}

bool TNewTaskWizard::FinishClicked() {
    TScheduledTask task = Collect();
    // Asked before Save, so a No leaves the schedule untouched and the wizard open on its last
    // page.
    if (!TaskDoesSomething(task) &&
        !AskYesNo(QStringLiteral("The task runs this program without session=, workspace= or "
                                 "sql=, so it does nothing. Schedule it anyway?"),
                  true))
        return false;
    try {
        FScheduler.Save(task);
    } catch (const Exception& e) {
        // only a task this wizard made is taken away; a replaced one keeps its old entry
        if (!FReplacing && FScheduler.Find(task.Name)) {
            try {
                // A failure of this clean-up is dropped on purpose: the message shown below is the
                // one from Save, which tells the user what went wrong first.
                FScheduler.Delete(task.Name);
            } catch (const Exception&) {
            }
        }
        ShowMessage(e.Message());
        return false;
    }
    // Set after a successful save, so a cancelled or failed run does not leave a task here that
    // was not scheduled.
    FTask = task;
    return true;
}

void TNewTaskWizard::Next() {
    // The button's state is the page's condition, and a direct call of Next has to respect it just
    // as a click does.
    if (!FNext->isEnabled())
        return;
    switch (Page()) {
    case CustomData:
        ShowPage(TaskName);
        break;
    case TaskName:
        if (TaskNameNext())
            ShowPage(TriggerDetails);
        break;
    case TriggerDetails:
        if (TriggerNext())
            ShowPage(Finish);
        break;
    case Finish:
        // The dialog closes as accepted once the task is saved; after a failure the user can go
        // back, change the entries and try again.
        if (FinishClicked())
            accept();
        break;
    }
}

void TNewTaskWizard::Back() {
    switch (Page()) {
    case TaskName:
        ShowPage(CustomData);
        break;
    case TriggerDetails:
        // the name is taken again, and asked about again, on the way forward
        FHeld = false;
        // Agreement to replace belonged to the old name. Kept, it would stop a failed save from
        // removing an entry made under a new name.
        FReplacing = false;
        ShowPage(TaskName);
        break;
    case Finish:
        // FHeld stays set here: the name can not be edited on the trigger page, so the answer
        // given for it still applies.
        ShowPage(TriggerDetails);
        break;
    default:
        break;
    }
}

} // namespace quarvel
