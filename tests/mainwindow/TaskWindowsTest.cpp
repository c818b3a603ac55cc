// The scheduled-task windows over a crontab of the tests: the list, the wizard and the
// properties.
#include "GuiTest.h"
#include "mainwindow/FileNameEdit.h"
#include "mainwindow/NewTaskWizard.h"
#include "mainwindow/TaskListForm.h"
#include "mainwindow/TaskPropsDlg.h"
#include "mainwindow/TriggerPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>

using namespace quarvel;
using platform::TScheduledTask;
using platform::TTaskTrigger;

namespace {

// Fixture that gives each test its own crontab, already holding lines of another owner, and a
// small script for tasks to run. Messages are collected in a list instead of being shown, so a
// test can check what was said and that nothing else was.
class TaskWindowsTest : public test::TGuiTest {
protected:
    void SetUp() override {
        TGuiTest::SetUp();
        // A skip in the base SetUp only leaves that function, so this one must return by itself.
        if (IsSkipped())
            return;
        FCrontab = std::make_unique<test::TFakeCrontab>(Path(QStringLiteral("bin")));
        FCrontab->SetTable(Foreign);
        MessageHook() = [this](const QString& text) { Messages.append(text); };
        // The script writes ran.txt beside itself, found through $0, so the result does not depend
        // on the folder a task is started in.
        Script = WriteFile(QStringLiteral("apps/job.sh"),
                           "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran.txt\"\n");
        // The execute bit is needed because the task names the script itself as its program. The
        // call replaces all permissions, so read and write are listed too.
        QFile::setPermissions(Script, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
    }
    void TearDown() override {
        // Undone in the reverse order of SetUp, while the test's folder is still there. After a
        // skipped SetUp the pointer is null and reset() does nothing.
        FCrontab.reset();
        TGuiTest::TearDown();
    }
    // Builds a task without saving it. The trigger kind keeps its default, which the list
    // describes as "every day".
    TScheduledTask Task(const QString& name, bool enabled = true) const {
        TScheduledTask task;
        task.Name = name;
        task.Application = Script;
        task.Creator = QStringLiteral("ann");
        task.Enabled = enabled;
        task.Trigger.BeginDate = QDate::currentDate();
        task.Trigger.StartTime = QTime(2, 0);
        return task;
    }
    // Answers the Yes/No boxes with answer, and drives a wizard with steps.
    static std::function<int(QDialog&)> Answer(bool answer,
                                               std::function<int(TNewTaskWizard&)> steps = {}) {
        // Both values are captured by copy because the function is kept in DialogHook after Answer
        // has returned.
        return [answer, steps](QDialog& d) {
            if (dynamic_cast<QMessageBox*>(&d) != nullptr)
                return static_cast<int>(answer ? QMessageBox::Yes : QMessageBox::No);
            // Without steps the wizard is left alone, since calling an empty std::function throws.
            // Such a dialog gets 0, which is QDialog::Rejected.
            if (auto* wizard = dynamic_cast<TNewTaskWizard*>(&d); wizard && steps)
                return steps(*wizard);
            return 0;
        };
    }
    // Finds a row by its name, so the tests need not rely on the order of the list. It gives -1
    // for an unknown name, for which topLevelItem returns null, so callers must be sure that the
    // name is there.
    static int Row(TTaskListForm& list, const QString& name) {
        for (int i = 0; i < list.List()->topLevelItemCount(); ++i)
            if (list.List()->topLevelItem(i)->text(0) == name)
                return i;
        return -1;
    }

    // Lines that no task of the program owns. Every save and delete must leave them byte for byte
    // as they are.
    const QByteArray Foreign = "# Ann's jobs\n30 6 * * 1-5 /home/ann/backup.sh\n";
    std::unique_ptr<test::TFakeCrontab> FCrontab;
    QString Script;
    QStringList Messages;
};

// The list: "Never" before a first run, Ready and Disabled; the actions follow the selection;
// Delete removes the selected rows after asking; Run starts a task now and its last run shows.
TEST_F(TaskWindowsTest, ListShowsRunsAndDeletesTasks) {
    platform::TTaskScheduler scheduler;
    scheduler.Save(Task(QStringLiteral("one")));
    scheduler.Save(Task(QStringLiteral("two"), false));
    scheduler.Save(Task(QStringLiteral("three")));
    TTaskListForm list;
    // An assertion that ends the test, because the rows are dereferenced right after it.
    ASSERT_EQ(list.List()->topLevelItemCount(), 3);
    QTreeWidgetItem* one = list.List()->topLevelItem(Row(list, QStringLiteral("one")));
    QTreeWidgetItem* two = list.List()->topLevelItem(Row(list, QStringLiteral("two")));
    EXPECT_EQ(one->text(1), QStringLiteral("At 02:00 every day, starting ") +
                                QDate::currentDate().toString(Qt::ISODate));
    // Column 2 is the next run and column 3 the last one. An enabled task has a next run before it
    // ever ran; a disabled one has neither.
    EXPECT_NE(one->text(2), QStringLiteral("Never"));
    EXPECT_EQ(one->text(3), QStringLiteral("Never"));
    EXPECT_EQ(one->text(4), QStringLiteral("Ready"));
    EXPECT_EQ(two->text(2), QStringLiteral("Never"));
    EXPECT_EQ(two->text(4), QStringLiteral("Disabled"));
    EXPECT_EQ(one->text(5), QStringLiteral("ann"));
    EXPECT_FALSE(list.Action(QStringLiteral("actRun"))->isEnabled());

    one->setSelected(true);
    two->setSelected(true);
    // Properties works on one task, while Run and Delete take several.
    EXPECT_FALSE(list.Action(QStringLiteral("actProperties"))->isEnabled());
    EXPECT_TRUE(list.Action(QStringLiteral("actRun"))->isEnabled());
    // declined: nothing goes
    DialogHook() = Answer(false);
    list.Action(QStringLiteral("actDelete"))->trigger();
    EXPECT_EQ(list.List()->topLevelItemCount(), 3);
    DialogHook() = Answer(true);
    list.Action(QStringLiteral("actDelete"))->trigger();
    ASSERT_EQ(list.List()->topLevelItemCount(), 1);
    EXPECT_EQ(list.List()->topLevelItem(0)->text(0), QStringLiteral("three"));
    const QByteArray table = FCrontab->Table();
    EXPECT_TRUE(table.startsWith(Foreign));
    // Two foreign lines and one for "three": a task takes exactly one line, and the deleted ones
    // leave nothing behind.
    EXPECT_EQ(table.count('\n'), 3) << table.constData();

    list.List()->topLevelItem(0)->setSelected(true);
    list.Action(QStringLiteral("actRun"))->trigger();
    QElapsedTimer t;
    t.start();
    // The action does not wait for the task to end, so the file it writes is polled for up to 10
    // seconds with events still handled.
    while (!QFile::exists(Path(QStringLiteral("apps/ran.txt"))) && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("apps/ran.txt"))));
    // The list does not follow a run by itself here; rereading brings in the last run.
    list.Refresh();
    EXPECT_NE(list.List()->topLevelItem(0)->text(3), QStringLiteral("Never"));
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('|').toStdString();
}

// The wizard makes a daily task; a second one of the same name asks before it replaces: No
// keeps the old entry, and so does Yes when the table cannot be written (the error is said).
TEST_F(TaskWindowsTest, WizardMakesATaskAndReplacesOnlyWhenAsked) {
    platform::TTaskScheduler scheduler;
    // Takes a wizard through all its pages and finishes it. It sets no result itself; callers
    // check the page or the result afterwards.
    const auto make = [this](TNewTaskWizard& w, const QString& name, int hour) {
        w.Application()->Edit()->setText(Script);
        w.Parameters()->setText(QStringLiteral("--quiet"));
        w.Next();
        EXPECT_EQ(w.Page(), TNewTaskWizard::TaskName);
        w.NameEdit()->setText(name);
        w.Kinds()->setCurrentRow(1);
        w.Next();
        // A refused replacement keeps the wizard on the name page, and the later pages must then
        // not be filled in.
        if (w.Page() != TNewTaskWizard::TriggerDetails)
            return;
        w.TriggerPanel()->StartTime()->setTime(QTime(hour, 0));
        w.Next();
        EXPECT_EQ(w.Page(), TNewTaskWizard::Finish);
        EXPECT_EQ(w.FinishName()->text(), name);
        // Hour 2 is padded to "At 02:00 every day". Only the start is compared because the begin
        // date follows.
        EXPECT_TRUE(w.FinishSchedule()->text().startsWith(
            QStringLiteral("At %1:00 every day").arg(hour, 2, 10, QLatin1Char('0'))));
        w.Next();
    };
    {
        TNewTaskWizard w(scheduler);
        EXPECT_FALSE(w.BackButton()->isEnabled());
        make(w, QStringLiteral("Nightly"), 2);
        EXPECT_EQ(w.result(), QDialog::Accepted);
    }
    const QByteArray first = FCrontab->Table();
    // The leading line break proves that the entry starts a line of its own after the foreign ones
    // and is not commented out.
    EXPECT_TRUE(first.contains("\n0 2 * * * touch ")) << first.constData();
    EXPECT_TRUE(first.contains("'--quiet' # quarvel-task:")) << first.constData();

    {
        DialogHook() = Answer(false);
        TNewTaskWizard w(scheduler);
        // Hour 4 differs from the stored 2, so a replacement that slipped through would change the
        // table.
        make(w, QStringLiteral("Nightly"), 4);
        EXPECT_EQ(w.Page(), TNewTaskWizard::TaskName);
    }
    EXPECT_EQ(FCrontab->Table(), first);
    {
        DialogHook() = Answer(true);
        // Answering Yes gets past the name page, so the failure comes only at the last step. The
        // wizard must then stay on Finish and not close as if it had saved.
        FCrontab->SetWriteFails(true);
        TNewTaskWizard w(scheduler);
        make(w, QStringLiteral("Nightly"), 4);
        EXPECT_EQ(w.Page(), TNewTaskWizard::Finish);
        // value(0) gives an empty string when no message came, so the check fails instead of
        // crashing.
        EXPECT_TRUE(Messages.value(0).contains(QStringLiteral("Can not write the crontab")))
            << Messages.join('|').toStdString();
        FCrontab->SetWriteFails(false);
    }
    EXPECT_EQ(FCrontab->Table(), first);
    // Rereads the table, so the check sees what is stored and not what the failed save may have
    // left in memory.
    scheduler.Refresh();
    ASSERT_EQ(scheduler.Tasks().size(), 1);
    EXPECT_EQ(scheduler.Tasks().first().Trigger.StartTime, QTime(2, 0));
}

// A task that runs this program without a session, a workspace or a script does nothing: Finish
// says so and saves only when told to.
TEST_F(TaskWindowsTest, WizardWarnsOfATaskThatDoesNothing) {
    platform::TTaskScheduler scheduler;
    TNewTaskWizard w(scheduler);
    EXPECT_EQ(w.Application()->FileName(), QCoreApplication::applicationFilePath());
    w.Next();
    w.NameEdit()->setText(QStringLiteral("Empty"));
    w.Next();
    w.Next();
    QString asked;
    // Keeps the question for the check below and declines it. The hook stays set for the rest of
    // the test.
    DialogHook() = [&asked](QDialog& d) {
        if (auto* box = dynamic_cast<QMessageBox*>(&d))
            asked = box->text();
        return static_cast<int>(QMessageBox::No);
    };
    w.Next();
    EXPECT_TRUE(asked.contains(QStringLiteral("does nothing"))) << asked.toStdString();
    EXPECT_EQ(w.Page(), TNewTaskWizard::Finish);
    EXPECT_EQ(FCrontab->Table(), Foreign);
    // with a session it is a task
    w.Back();
    w.Back();
    w.Back();
    w.Parameters()->setText(QStringLiteral("session=/data/a.xif"));
    // Three steps lead back to Finish and the fourth saves. The hook still answers No, so being
    // accepted also shows that the question no longer stops the wizard.
    w.Next();
    w.Next();
    w.Next();
    w.Next();
    EXPECT_EQ(w.result(), QDialog::Accepted);
    // the task's name is one more argument of this program
    EXPECT_EQ(w.Task().Parameters, QStringLiteral("session=/data/a.xif \"Empty\""));
}

// Properties shows the task and saves what is changed; opened again it shows the same.
TEST_F(TaskWindowsTest, PropertiesRoundTrip) {
    platform::TTaskScheduler scheduler;
    scheduler.Save(Task(QStringLiteral("Weekly")));
    TScheduledTask changed;
    {
        TTaskPropsDlg dialog(scheduler, *scheduler.Find(QStringLiteral("Weekly")));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Weekly Properties"));
        EXPECT_EQ(dialog.LastRun()->text(), QStringLiteral("Never"));
        // Index 2 is Weekly, as the last check confirms; the weekdays below belong to that kind.
        dialog.Kind()->setCurrentIndex(2);
        dialog.TriggerPanel()->Weekday(1)->setChecked(true);
        dialog.TriggerPanel()->Weekday(5)->setChecked(true);
        dialog.Comments()->setText(QStringLiteral("twice a week"));
        // The quotes keep a path with a blank as one argument and must survive the way through the
        // crontab.
        dialog.Parameters()->setText(QStringLiteral("session=\"/my data/w.xif\""));
        dialog.Enabled()->setChecked(false);
        ASSERT_TRUE(dialog.Save()) << Messages.join('|').toStdString();
        // Read from the dialog after saving, to be compared with what the scheduler holds.
        changed = dialog.Collect();
    }
    // A disabled task stays in the table as a commented-out line, so its schedule is not lost.
    // Weekdays 1 and 5 appear as "1,5" in cron's last time field.
    EXPECT_TRUE(FCrontab->Table().contains("\n#0 2 * * 1,5 touch "))
        << FCrontab->Table().constData();
    const TScheduledTask stored = *scheduler.Find(QStringLiteral("Weekly"));
    EXPECT_EQ(stored, changed);
    TTaskPropsDlg again(scheduler, stored);
    // Collecting from an untouched dialog must give the same task, or merely opening and saving it
    // would alter the entry.
    EXPECT_EQ(again.Collect(), stored);
    EXPECT_EQ(again.Kind()->currentText(), QStringLiteral("Weekly"));
}

// A crontab that cannot be read is said, and nothing is written.
TEST_F(TaskWindowsTest, AnUnreadableCrontabIsSaid) {
    // Set before the list is built, since the list reads the crontab as it is made.
    FCrontab->SetListFails(true);
    TTaskListForm list;
    EXPECT_EQ(list.List()->topLevelItemCount(), 0);
    EXPECT_TRUE(Messages.value(0).contains(QStringLiteral("Can not read the crontab")));
    // Taking a failed read for an empty table would lose the foreign lines at the next write, so
    // the table must be unchanged.
    EXPECT_EQ(FCrontab->Table(), Foreign);
}

} // namespace
