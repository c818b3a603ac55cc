// The scheduled tasks on cron, against a crontab program of the tests (never the user's own):
// the lines it writes, what it keeps, and what the lines do when sh runs them.
#include "platform/TaskScheduler.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

using namespace quarvel;
using namespace quarvel::platform;

namespace {

class TaskSchedulerTest : public test::TTempHome {
protected:
    void SetUp() override {
        TTempHome::SetUp();
        FCrontab = std::make_unique<test::TFakeCrontab>(Path(QStringLiteral("bin")));
    }
    void TearDown() override {
        FCrontab.reset();
        TTempHome::TearDown();
    }
    static TScheduledTask Task(const QString& name, const TTaskTrigger& trigger) {
        TScheduledTask task;
        task.Name = name;
        task.Application = QStringLiteral("/usr/bin/true");
        task.Trigger = trigger;
        return task;
    }
    static TTaskTrigger At(TTaskTrigger::TKind kind, int hour, int minute) {
        TTaskTrigger t;
        t.Kind = kind;
        t.BeginDate = QDate::currentDate();
        t.StartTime = QTime(hour, minute);
        return t;
    }
    // The five time fields of a line.
    static QString Fields(const QString& line) { return line.section(QLatin1Char(' '), 0, 4); }
    // Runs a shell command with a "date" that answers for the given day (as GNU date would).
    QProcess::ExitStatus RunAt(const QString& command, const QDate& day, int* code) {
        const QString fake = Path(QStringLiteral("fakedate"));
        QDir().mkpath(fake);
        QFile date(fake + QStringLiteral("/date"));
        if (!date.exists()) {
            EXPECT_TRUE(date.open(QIODevice::WriteOnly));
            date.write("#!/bin/sh\nexec /bin/date -d \"$FAKE_NOW\" \"$@\"\n");
            date.close();
            date.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        }
        QProcess sh;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"),
                   fake + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        env.insert(QStringLiteral("FAKE_NOW"),
                   day.toString(Qt::ISODate) + QStringLiteral(" 12:00"));
        sh.setProcessEnvironment(env);
        sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        sh.waitForFinished(20000);
        *code = sh.exitCode();
        return sh.exitStatus();
    }
    // Whether one cron field matches a value.
    static bool FieldMatches(const QString& field, int value) {
        for (const QString& item : field.split(QLatin1Char(','))) {
            QString range = item.section(QLatin1Char('/'), 0, 0);
            const int step = item.contains(QLatin1Char('/')) ? item.section('/', 1).toInt() : 1;
            int low = 0, high = 99;
            if (range != QStringLiteral("*")) {
                low = range.section(QLatin1Char('-'), 0, 0).toInt();
                high = range.contains(QLatin1Char('-')) ? range.section('-', 1).toInt() : low;
            }
            if (value >= low && value <= high && (value - (range == "*" ? 0 : low)) % step == 0)
                return true;
        }
        return false;
    }
    // Whether a line runs its command on a day: its day-of-month, month and weekday fields (the
    // first and the last ORed when both are restricted, as cron does), then its guard through sh.
    bool LineRunsOn(const QString& line, const QDate& day) {
        const QStringList f = Fields(line).split(QLatin1Char(' '));
        const bool domAny = f[2] == "*", dowAny = f[4] == "*";
        const bool dom = FieldMatches(f[2], day.day());
        const bool dow = FieldMatches(f[4], day.dayOfWeek() % 7);
        const bool days = domAny || dowAny ? dom && dow : dom || dow;
        if (!days || !FieldMatches(f[3], day.month()))
            return false;
        // the guard: the command up to "touch" is replaced by a marker exit
        const QString command = TTaskScheduler::CronCommand(line);
        const qsizetype touch = command.indexOf(QStringLiteral("touch "));
        int code = -1;
        RunAt(command.left(touch) + QStringLiteral("exit 42"), day, &code);
        return code == 42;
    }

    std::unique_ptr<test::TFakeCrontab> FCrontab;
};

// The lines of the common schedules, field for field.
TEST_F(TaskSchedulerTest, LinesOfTheCommonSchedules) {
    TTaskScheduler scheduler;
    using K = TTaskTrigger::TKind;
    TTaskTrigger daily = At(K::Daily, 2, 0);
    TTaskTrigger quarter = At(K::Daily, 0, 0);
    quarter.RepeatInterval = 15;
    TTaskTrigger offset = At(K::Daily, 2, 7);
    offset.RepeatInterval = 15;
    TTaskTrigger hours = At(K::Daily, 10, 30);
    hours.RepeatInterval = 300;
    TTaskTrigger weekly = At(K::Weekly, 2, 0);
    weekly.WeekdayMask = 2 | 32;
    TTaskTrigger monthly = At(K::MonthlyDate, 2, 0);
    monthly.DayMask = 1 | (1 << 14);
    monthly.MonthMask = 1 | (1 << 6);
    const QList<QPair<TTaskTrigger, QString>> cases{
        {daily, QStringLiteral("0 2 * * *")},
        {quarter, QStringLiteral("*/15 * * * *")},
        {offset, QStringLiteral("7-59/15 * * * *")},
        {hours, QStringLiteral("30 1,6,10,15,20 * * *")},
        {weekly, QStringLiteral("0 2 * * 1,5")},
        {monthly, QStringLiteral("0 2 1,15 1,7 *")},
    };
    for (const auto& [trigger, fields] : cases) {
        const QString line = scheduler.CronLine(Task(QStringLiteral("t"), trigger));
        EXPECT_EQ(Fields(line), fields) << line.toStdString();
        // no guard where the fields say it all
        EXPECT_EQ(line.section(' ', 5, 5), QStringLiteral("touch")) << line.toStdString();
        EXPECT_TRUE(line.endsWith(QStringLiteral(" # quarvel-task:dA"))) << line.toStdString();
    }
    // what cron cannot repeat exactly is refused, not approximated
    TTaskTrigger odd = At(K::Daily, 2, 0);
    odd.RepeatInterval = 25;
    EXPECT_TRUE(test::ErrorOf([&] { scheduler.CronLine(Task("t", odd)); }).contains("divides 60"));
}

// "once" and "the first Monday" and the rest that need a guard: over every day of more than a
// year, the line runs exactly on the days the trigger names.
TEST_F(TaskSchedulerTest, GuardedSchedulesRunOnTheirDaysOnly) {
    TTaskScheduler scheduler;
    using K = TTaskTrigger::TKind;
    const QDate today = QDate::currentDate();
    TTaskTrigger once = At(K::Once, 2, 0);
    once.BeginDate = today.addDays(40);
    TTaskTrigger firstMonday = At(K::MonthlyDow, 2, 0);
    firstMonday.WeekdayMask = 2;
    firstMonday.WhichWeek = 1;
    firstMonday.MonthMask = TTaskTrigger::AllMonths;
    TTaskTrigger lastFriday = firstMonday;
    lastFriday.WeekdayMask = 32;
    lastFriday.WhichWeek = 5;
    TTaskTrigger everyThirdDay = At(K::Daily, 2, 0);
    everyThirdDay.DaysInterval = 3;
    TTaskTrigger everyOtherWeek = At(K::Weekly, 2, 0);
    everyOtherWeek.WeeksInterval = 2;
    everyOtherWeek.WeekdayMask = 2 | 16;
    for (const TTaskTrigger& trigger :
         {once, firstMonday, lastFriday, everyThirdDay, everyOtherWeek}) {
        const QString line = scheduler.CronLine(Task(QStringLiteral("g"), trigger));
        int runs = 0;
        for (QDate day = today; day < today.addDays(400); day = day.addDays(1)) {
            const bool expected = trigger.RunsOn(day);
            runs += expected ? 1 : 0;
            ASSERT_EQ(LineRunsOn(line, day), expected)
                << day.toString(Qt::ISODate).toStdString() << "\n"
                << line.toStdString();
        }
        EXPECT_GT(runs, 0) << line.toStdString();
        if (trigger.Kind == K::Once) {
            EXPECT_EQ(runs, 1);
        }
    }
    // the year of "once" is the guard's: the same day a year later does not run
    const QString line = scheduler.CronLine(Task(QStringLiteral("o"), once));
    EXPECT_TRUE(LineRunsOn(line, once.BeginDate));
    EXPECT_FALSE(LineRunsOn(line, once.BeginDate.addYears(1)));
    // the next run follows the same rules
    EXPECT_EQ(firstMonday.NextRun(QDateTime(QDate(2027, 3, 1), QTime(3, 0)))->date(),
              QDate(2027, 4, 5));
}

// The user's other lines stay as they were, byte for byte; a table that cannot be read is not
// written; a table that cannot be written keeps the old task, and its side file is as before.
TEST_F(TaskSchedulerTest, ForeignLinesStayAndFailuresWriteNothing) {
    const QByteArray foreign = "# my jobs\nMAILTO=ann\n*/5 * * * * /home/ann/poll.sh 50\\%  \xff\n"
                               "\n@reboot /usr/bin/thing\n";
    FCrontab->SetTable(foreign);
    TTaskScheduler scheduler;
    TScheduledTask task =
        Task(QStringLiteral("Daily orders"), At(TTaskTrigger::TKind::Daily, 2, 0));
    task.Comment = QStringLiteral("first");
    scheduler.Save(task);
    const QByteArray table = FCrontab->Table();
    EXPECT_TRUE(table.startsWith(foreign)) << table.constData();
    EXPECT_EQ(table.count('\n'), foreign.count('\n') + 1);
    ASSERT_EQ(scheduler.Tasks().size(), 1);
    EXPECT_EQ(scheduler.Tasks().first(), task);

    // a list that fails: nothing is written
    FCrontab->SetListFails(true);
    task.Comment = QStringLiteral("second");
    EXPECT_TRUE(test::ErrorOf([&] { scheduler.Save(task); }).contains("Can not read the crontab"));
    EXPECT_TRUE(test::ErrorOf([&] { scheduler.Refresh(); }).contains("Can not read the crontab"));
    EXPECT_EQ(FCrontab->Table(), table);
    FCrontab->SetListFails(false);

    // a write that fails: the old line and the old side file
    FCrontab->SetWriteFails(true);
    task.Trigger.StartTime = QTime(4, 0);
    EXPECT_TRUE(test::ErrorOf([&] { scheduler.Save(task); }).contains("Can not write the crontab"));
    EXPECT_EQ(FCrontab->Table(), table);
    scheduler.Refresh();
    EXPECT_EQ(scheduler.Tasks().first().Comment, QStringLiteral("first"));
    EXPECT_EQ(scheduler.Tasks().first().Trigger.StartTime, QTime(2, 0));
    FCrontab->SetWriteFails(false);

    // disabled: the same line, commented out; deleted: the foreign lines alone
    task.Enabled = false;
    scheduler.Save(task);
    EXPECT_EQ(scheduler.Tasks().first().StatusText(), QStringLiteral("Disabled"));
    EXPECT_TRUE(FCrontab->Table().contains("\n#0 4 * * * touch"));
    EXPECT_TRUE(scheduler.Delete(task.Name));
    EXPECT_EQ(FCrontab->Table(), foreign);
    EXPECT_TRUE(scheduler.Tasks().isEmpty());
    // no crontab at all is an empty one
    QFile::remove(FCrontab->TableFile());
    scheduler.Refresh();
    EXPECT_TRUE(scheduler.Tasks().isEmpty());
}

// Names and parameters holding quotes, "%", "$()", "../" reach the program as they are; a line
// break is refused; the side file and the stamp stay in the tasks folder.
TEST_F(TaskSchedulerTest, NamesAndArgumentsInjectNothing) {
    const QString recorder = WriteFile(QStringLiteral("my apps/rec 'x'.sh"),
                                       "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done "
                                       "> \"$REC_OUT\"\n");
    QFile::setPermissions(recorder,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    TTaskScheduler scheduler;
    TScheduledTask task = Task(QStringLiteral("../it's 100% $(touch pwned) `id`"),
                               At(TTaskTrigger::TKind::Daily, 2, 0));
    task.Application = recorder;
    task.Parameters = QStringLiteral("session=\"/d/a b.xif\" 50% '$HOME' \\%x");
    task.WorkingDirectory = Path(QStringLiteral("work dir"));
    QDir().mkpath(task.WorkingDirectory);
    scheduler.Save(task);
    const QString line = QString::fromUtf8(FCrontab->Table()).trimmed();
    EXPECT_EQ(scheduler.Tasks().first().Name, task.Name);
    // cron's bare environment gets the user's folders of the program (set apart by the test)
    EXPECT_TRUE(
        line.contains(QStringLiteral("XDG_DATA_HOME='%1'").arg(Path(QStringLiteral("data")))))
        << line.toStdString();
    // every "%" of the line is escaped for cron
    EXPECT_FALSE(line.contains(QRegularExpression(QStringLiteral("[^\\\\]%"))))
        << line.toStdString();

    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("REC_OUT"), Path(QStringLiteral("args.txt")));
    sh.setProcessEnvironment(env);
    sh.setWorkingDirectory(Root());
    sh.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), TTaskScheduler::CronCommand(line)});
    ASSERT_TRUE(sh.waitForFinished(20000));
    EXPECT_EQ(sh.exitCode(), 0) << sh.readAllStandardError().constData();
    EXPECT_EQ(QString::fromUtf8(ReadFile(Path(QStringLiteral("args.txt")))),
              QStringLiteral("session=/d/a b.xif\n50%\n'$HOME'\n\\%x\n"));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("work dir/pwned"))));
    // the stamp says when it ran; the side file is in the tasks folder
    ASSERT_TRUE(scheduler.LastRun(task.Name).has_value());
    const QStringList files = QDir(scheduler.TasksFolder()).entryList(QDir::Files);
    EXPECT_EQ(files.size(), 2) << files.join(' ').toStdString();
    for (const QString& f : files)
        EXPECT_FALSE(f.contains(QLatin1Char('/')) || f.startsWith(QStringLiteral("..")))
            << f.toStdString();

    task.Name = QStringLiteral("two\nlines");
    EXPECT_TRUE(test::ErrorOf([&] { scheduler.Save(task); }).contains("line break"));
    task.Name = QStringLiteral("ok");
    task.Parameters = QStringLiteral("a\nrm -rf x");
    EXPECT_TRUE(test::ErrorOf([&] { scheduler.Save(task); }).contains("line break"));
    EXPECT_EQ(scheduler.Tasks().size(), 1);
}

} // namespace
