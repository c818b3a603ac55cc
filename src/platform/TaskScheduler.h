#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>
#include <optional>

namespace quarvel::platform {

// When a task runs. The kinds are those a crontab line can carry exactly, with a date guard in
// the command where its five fields cannot: "once" (cron has no year), every N days or weeks,
// and a week of the month (cron ORs the day of the month and the weekday).
struct TTaskTrigger {
    enum class TKind { Once, Daily, Weekly, MonthlyDate, MonthlyDow };
    TKind Kind = TKind::Daily;
    QDate BeginDate;
    QTime StartTime = QTime(0, 0);
    int DaysInterval = 1;   // daily: every N days
    int RepeatInterval = 0; // daily: minutes between runs within the day (0: once a day)
    int WeeksInterval = 1;  // weekly: every N weeks
    int WeekdayMask = 0;    // Sunday 1, Monday 2, ..., Saturday 64
    int DayMask = 0;        // monthly by date: bit d-1 for day d
    int MonthMask = 0;      // bit m-1 for month m
    int WhichWeek = 1;      // monthly by weekday: 1 first ... 4 fourth, 5 last

    static constexpr int AllMonths = 0xFFF;

    // Why a crontab line cannot carry this trigger exactly; empty when it can.
    QString Unsupported() const;
    // Whether the task runs on that day, and at which times of the day.
    bool RunsOn(const QDate& day) const;
    QList<QTime> Times() const;
    // The first run after from; none when there is no further run.
    std::optional<QDateTime> NextRun(const QDateTime& from) const;
    // "At 02:00 every day", "At 02:00 every Mon, Fri of every week", ...
    QString Description() const;
    bool operator==(const TTaskTrigger& other) const = default;
};

// A scheduled task: what runs, when, and what cron cannot keep (kept in the task's side file).
struct TScheduledTask {
    QString Name;
    QString Application;
    QString Parameters; // split into arguments as a command line is (double quotes group)
    QString WorkingDirectory;
    QString Comment;
    QString Creator;
    bool Enabled = true;
    TTaskTrigger Trigger;

    // "Ready" or "Disabled".
    QString StatusText() const {
        return Enabled ? QStringLiteral("Ready") : QStringLiteral("Disabled");
    }
    bool operator==(const TScheduledTask& other) const = default;
};

// The user's scheduled tasks, kept in the user's crontab: one marked line per task (commented
// out while the task is disabled) and a side file per task under the program's data folder
// ("tasks/", named by the encoded task name). Lines that are not ours are kept byte for byte;
// the table is read and written whole, through the crontab program found on PATH.
class TTaskScheduler {
public:
    TTaskScheduler();

    // Reads the crontab and the side files. A crontab that cannot be read (other than "no
    // crontab for this user") raises an error: writing back would lose the user's other jobs.
    void Refresh();
    const QList<TScheduledTask>& Tasks() const { return FTasks; }
    int IndexOf(const QString& name) const;
    std::optional<TScheduledTask> Find(const QString& name) const;

    // Adds the task, or replaces the one of the same name; the crontab is written once.
    void Save(const TScheduledTask& task);
    // Removes the task's line and side file; false when there is none.
    bool Delete(const QString& name);
    // Starts the task's command now, in the background, as cron would.
    void RunNow(const QString& name) const;
    // The last time the task ran (its stamp file), if it ever did.
    std::optional<QDateTime> LastRun(const QString& name) const;

    // The crontab line of a task; raises an error for a name, path or parameter holding a line
    // break, or a trigger cron cannot carry.
    QString CronLine(const TScheduledTask& task) const;
    // The shell command of a task's line as cron hands it to sh (its "%" escapes resolved).
    static QString CronCommand(const QString& line);
    // The task's name as it appears in the crontab and in its side file's name.
    static QString EncodeName(const QString& name);
    static QString DecodeName(const QString& encoded);
    static QString Marker() { return QStringLiteral("# quarvel-task:"); }
    // The folder of the side files and stamps.
    QString TasksFolder() const { return FFolder; }
    QString HostName() const;

private:
    QList<QByteArray> ReadCrontab() const;
    void WriteCrontab(const QList<QByteArray>& lines) const;
    QString SideFile(const QString& name) const;
    QString StampFile(const QString& name) const;
    static QString MarkedName(const QString& line);

    QString FFolder;
    QList<TScheduledTask> FTasks;
};

// A text as one shell word in single quotes, "%" written so that cron passes it on ('\%').
QString CronShellQuote(const QString& text);

} // namespace quarvel::platform
