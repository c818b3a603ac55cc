/*
 * Keeps scheduled tasks as lines of the user's crontab, each ending in a mark that carries the
 * encoded task name. A line cannot be turned back into a task, so the fields are also stored in an
 * ini side file, and a stamp file records when the command last began. CronLine turns a task into
 * time fields plus a shell guard for what those fields cannot say; Save writes that line, and
 * RunNow hands its command to a shell. Find and RunNow work on the list in memory, which Refresh
 * fills and Save and Delete keep in step.
 */
#include "platform/TaskScheduler.h"

#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSysInfo>
#include <algorithm>

namespace quarvel::platform {

namespace {

const QString Section = QStringLiteral("Task");
const QStringList WeekdayNames{QStringLiteral("Sun"), QStringLiteral("Mon"), QStringLiteral("Tue"),
                               QStringLiteral("Wed"), QStringLiteral("Thu"), QStringLiteral("Fri"),
                               QStringLiteral("Sat")};

// Sunday 0 ... Saturday 6, as cron and the weekday mask count.
int WeekdayIndex(const QDate& day) {
    return day.dayOfWeek() % 7;
}

// The Sunday on or before the day: a Wednesday has index 3 and goes back three days. Counted from
// here, all seven days of a week fall into the same week number.
QDate WeekStart(const QDate& day) {
    return day.addDays(-WeekdayIndex(day));
}

// The numbers of the set bits (bit 0 is first), offset added, as a cron list.
QString BitList(int mask, int bits, int offset) {
    // Mask 5 with offset 1 gives "1,3". An empty mask gives an empty text, which is no cron field;
    // CronLine relies on Unsupported to refuse those.
    QStringList items;
    for (int i = 0; i < bits; ++i)
        if (mask & (1 << i))
            items.append(QString::number(i + offset));
    return items.join(QLatin1Char(','));
}

// The days since 1970-01-01 of today's local date, computed in the shell from the year and the
// day of the year ("date +%Y", "date +%-j"), into n, less base.
QString DayNumberShell(qint64 base) {
    // A leap day is added from the following January on, because j already holds it within its own
    // year: 2000-01-01 gives 10950 + 7 + 1 - 1 = 10957. The "-" in "%-j" drops leading zeros,
    // which shell arithmetic would read as octal. The percent signs carry a backslash because cron
    // ends the command at a bare one.
    return QStringLiteral("y=$(date +\\%Y) j=$(date +\\%-j); "
                          "n=$(( (y-1970)*365+(y-1969)/4-(y-1901)/100+(y-1601)/400+j-1-%1 ))")
        .arg(base);
}

qint64 DayNumber(const QDate& day) {
    return QDate(1970, 1, 1).daysTo(day);
}

} // namespace

// Makes one shell word in which the shell expands nothing. A single quote closes the quoting, adds
// an escaped quote and opens it again: it's becomes 'it'\''s', and 50% becomes '50'\%''. An empty
// text gives '', which still counts as a word.
QString CronShellQuote(const QString& text) {
    QString quoted = QStringLiteral("'");
    for (const QChar c : text) {
        if (c == QLatin1Char('\''))
            quoted += QStringLiteral("'\\''");
        else if (c == QLatin1Char('%'))
            // outside the quotes, so that the backslash before it is cron's escape alone
            quoted += QStringLiteral("'\\%'");
        else
            quoted += c;
    }
    return quoted + QLatin1Char('\'');
}

// --- TTaskTrigger ---

QString TTaskTrigger::Unsupported() const {
    // An empty result means the trigger is accepted; any other is the message that CronLine
    // throws.
    if (!StartTime.isValid())
        return QStringLiteral("The start time is not valid.");
    if (!BeginDate.isValid())
        return QStringLiteral("The start date is not valid.");
    switch (Kind) {
    case TKind::Once:
        return QString();
    case TKind::Daily:
        if (DaysInterval < 1)
            return QStringLiteral("The days between runs must be 1 or more.");
        // A repeat of 0 or less, or of a whole day or more, counts as no repeat here, in Times and
        // in CronLine.
        if (RepeatInterval > 0 && RepeatInterval < 1440) {
            if (DaysInterval != 1)
                return QStringLiteral("A task that repeats within the day runs every day.");
            // A minute step in cron starts anew every hour: 25 would run at 0, 25 and 50, then
            // again after only 10 minutes. 20 divides 60 and keeps its gap across the hour.
            if (RepeatInterval < 60 && 60 % RepeatInterval != 0)
                return QStringLiteral("cron repeats a task every N minutes exactly only when N "
                                      "divides 60 (1, 2, 3, 4, 5, 6, 10, 12, 15, 20 or 30).");
            if (RepeatInterval >= 60 && RepeatInterval % 60 != 0)
                return QStringLiteral("A repeat of an hour or more must be whole hours.");
        }
        return QString();
    case TKind::Weekly:
        if (WeeksInterval < 1 || WeeksInterval > 52)
            return QStringLiteral("The weeks between runs must be 1 to 52.");
        if ((WeekdayMask & 0x7F) == 0)
            return QStringLiteral("Select at least one week day.");
        return QString();
    case TKind::MonthlyDate:
        if ((DayMask & 0x7FFFFFFF) == 0)
            return QStringLiteral("Select at least one day of the month.");
        if ((MonthMask & AllMonths) == 0)
            return QStringLiteral("Select at least one month.");
        return QString();
    case TKind::MonthlyDow:
        if (WhichWeek < 1 || WhichWeek > 5)
            return QStringLiteral("The week of the month must be First to Last.");
        if ((WeekdayMask & 0x7F) == 0)
            return QStringLiteral("Select at least one week day.");
        if ((MonthMask & AllMonths) == 0)
            return QStringLiteral("Select at least one month.");
        return QString();
    }
    return QString();
}

bool TTaskTrigger::RunsOn(const QDate& day) const {
    if (!BeginDate.isValid() || day < BeginDate)
        return false;
    switch (Kind) {
    case TKind::Once:
        return day == BeginDate;
    case TKind::Daily:
        // With an interval of 3 the task runs on days 0, 3 and 6 after the begin date. The max
        // keeps the divisor from being 0, since RunsOn does not ask Unsupported first.
        return BeginDate.daysTo(day) % std::max(1, DaysInterval) == 0;
    case TKind::Weekly:
        // Weeks count from the Sunday of the begin week. With a begin on Wednesday and an interval
        // of 2, the next Monday is day 8, week 1, and is skipped; the Monday after it is day 15,
        // week 2, and can run.
        return (WeekdayMask & (1 << WeekdayIndex(day))) != 0 &&
               WeekStart(BeginDate).daysTo(day) / 7 % std::max(1, WeeksInterval) == 0;
    case TKind::MonthlyDate:
        return (MonthMask & (1 << (day.month() - 1))) != 0 &&
               (DayMask & (1 << (day.day() - 1))) != 0;
    case TKind::MonthlyDow:
        if ((MonthMask & (1 << (day.month() - 1))) == 0 ||
            (WeekdayMask & (1 << WeekdayIndex(day))) == 0)
            return false;
        // The last such weekday has no other one a week later in the month: in a month of 30 days
        // the 24th gives 31 and counts, the 23rd gives 30 and does not.
        if (WhichWeek >= 5)
            return day.day() + 7 > day.daysInMonth();
        return (day.day() - 1) / 7 == WhichWeek - 1;
    }
    return false;
}

QList<QTime> TTaskTrigger::Times() const {
    const int start = StartTime.hour() * 60 + StartTime.minute();
    QList<int> minutes{start};
    if (Kind == TKind::Daily && RepeatInterval > 0 && RepeatInterval < 1440) {
        minutes.clear();
        // The repeats wrap past midnight: 22:30 with 480 minutes gives 22:30, 06:30 and 14:30.
        // They are sorted afterwards because NextRun takes the first time of a day that fits.
        for (int offset = 0; offset < 1440; offset += RepeatInterval)
            minutes.append((start + offset) % 1440);
        std::sort(minutes.begin(), minutes.end());
    }
    QList<QTime> times;
    for (int m : minutes)
        times.append(QTime(m / 60, m % 60));
    return times;
}

std::optional<QDateTime> TTaskTrigger::NextRun(const QDateTime& from) const {
    if (!Unsupported().isEmpty())
        return std::nullopt;
    const QList<QTime> times = Times();
    // the longest gap between two runs is under two years (every 52 weeks, or a month that
    // comes once a year and a day that comes in few of them)
    const QDate first = std::max(from.date(), BeginDate);
    for (QDate day = first; day <= first.addYears(2); day = day.addDays(1)) {
        if (!RunsOn(day))
            continue;
        for (const QTime& t : times) {
            const QDateTime at(day, t);
            // Strictly later: asked at 08:00 sharp about a daily 08:00 task, it gives the next
            // day. Days and times both ascend, so the first hit is the nearest.
            if (at > from)
                return at;
        }
    }
    return std::nullopt;
}

QString TTaskTrigger::Description() const {
    const QLocale c = QLocale::c();
    QString text = QStringLiteral("At ") + StartTime.toString(QStringLiteral("HH:mm"));
    const auto weekdays = [this] {
        QStringList names;
        for (int i = 0; i < 7; ++i)
            if (WeekdayMask & (1 << i))
                names.append(WeekdayNames.at(i));
        return names.join(QStringLiteral(", "));
    };
    const auto months = [this, &c] {
        if ((MonthMask & AllMonths) == AllMonths)
            return QStringLiteral("every month");
        QStringList names;
        for (int i = 0; i < 12; ++i)
            if (MonthMask & (1 << i))
                names.append(c.monthName(i + 1, QLocale::ShortFormat));
        return names.join(QStringLiteral(", "));
    };
    switch (Kind) {
    case TKind::Once:
        text += QStringLiteral(" on ") + BeginDate.toString(Qt::ISODate);
        break;
    case TKind::Daily:
        text += DaysInterval == 1 ? QStringLiteral(" every day")
                                  : QStringLiteral(" every %1 days").arg(DaysInterval);
        break;
    case TKind::Weekly:
        text += QStringLiteral(" every ") + weekdays() +
                (WeeksInterval == 1 ? QStringLiteral(" of every week")
                                    : QStringLiteral(" of every %1 weeks").arg(WeeksInterval));
        break;
    case TKind::MonthlyDate:
        text += QStringLiteral(" on day ") + BitList(DayMask, 31, 1) + QStringLiteral(" of ") +
                months();
        break;
    case TKind::MonthlyDow: {
        static const QStringList weeks{QStringLiteral("first"), QStringLiteral("second"),
                                       QStringLiteral("third"), QStringLiteral("fourth"),
                                       QStringLiteral("last")};
        // The clamp keeps the index within the five words even for a trigger that Unsupported
        // would refuse.
        text += QStringLiteral(" on the ") + weeks.value(std::clamp(WhichWeek, 1, 5) - 1) +
                QLatin1Char(' ') + weekdays() + QStringLiteral(" of ") + months();
        break;
    }
    }
    if (Kind != TKind::Once)
        text += QStringLiteral(", starting ") + BeginDate.toString(Qt::ISODate);
    // a repeat within the day, as the task list has always said it
    if (Kind == TKind::Daily && RepeatInterval > 0) {
        if (RepeatInterval % 60 != 0)
            text += QStringLiteral(" every %1 minute%2")
                        .arg(RepeatInterval)
                        .arg(RepeatInterval > 1 ? QStringLiteral("s") : QString());
        else
            text += QStringLiteral(" every %1 hour%2")
                        .arg(RepeatInterval / 60)
                        .arg(RepeatInterval / 60 > 1 ? QStringLiteral("s") : QString());
    }
    return text;
}

// --- TTaskScheduler ---

TTaskScheduler::TTaskScheduler() : FFolder(UserDataRoot() + QStringLiteral("/Quarvel/tasks")) {}

QString TTaskScheduler::EncodeName(const QString& name) {
    // This form of base64 uses only letters, digits, "-" and "_", so a name with a slash or blanks
    // fits both a file name and the mark: "A/B" becomes "QS9C". The "=" padding is left off, as
    // MarkedName would refuse it.
    return QString::fromLatin1(
        name.toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString TTaskScheduler::DecodeName(const QString& encoded) {
    return QString::fromUtf8(QByteArray::fromBase64(
        encoded.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString TTaskScheduler::SideFile(const QString& name) const {
    return FFolder + QLatin1Char('/') + EncodeName(name) + QStringLiteral(".ini");
}

QString TTaskScheduler::StampFile(const QString& name) const {
    return FFolder + QLatin1Char('/') + EncodeName(name) + QStringLiteral(".stamp");
}

QString TTaskScheduler::HostName() const {
    return QSysInfo::machineHostName();
}

QString TTaskScheduler::MarkedName(const QString& line) {
    // CronLine puts the mark at the end, so the last one counts and the same text in a parameter
    // is passed over. An empty result means the line is not one of these tasks. A disabled line is
    // still recognised, because the "#" in front plays no part.
    const qsizetype at = line.lastIndexOf(Marker());
    if (at < 0)
        return QString();
    const QString encoded = line.mid(at + Marker().size()).trimmed();
    // only the characters the encoding writes: anything else is not our mark
    for (const QChar c : encoded)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('-') &&
            c != QLatin1Char('_'))
            return QString();
    return encoded.isEmpty() ? QString() : DecodeName(encoded);
}

QList<QByteArray> TTaskScheduler::ReadCrontab() const {
    QProcess crontab;
    crontab.start(QStringLiteral("crontab"), {QStringLiteral("-l")});
    if (!crontab.waitForStarted(10000))
        throw Exception(QStringLiteral("Can not run crontab to read the scheduled tasks: %1")
                            .arg(crontab.errorString()));
    crontab.closeWriteChannel();
    if (!crontab.waitForFinished(30000))
        throw Exception(QStringLiteral("crontab -l did not end."));
    const QString error = QString::fromLocal8Bit(crontab.readAllStandardError()).trimmed();
    if (crontab.exitStatus() != QProcess::NormalExit || crontab.exitCode() != 0) {
        // the one failure that means an empty table
        if (crontab.exitStatus() == QProcess::NormalExit &&
            error.contains(QStringLiteral("no crontab for"), Qt::CaseInsensitive))
            return {};
        // Taking a failed read for an empty table would let the next Save replace the whole
        // crontab with a single line.
        throw Exception(QStringLiteral("Can not read the crontab (crontab -l: %1). Nothing is "
                                       "changed, so that no scheduled job is lost.")
                            .arg(error.isEmpty()
                                     ? QStringLiteral("exit code %1").arg(crontab.exitCode())
                                     : error));
    }
    // the lines as bytes: the ones that are not ours go back exactly as they came
    QList<QByteArray> lines = crontab.readAllStandardOutput().split('\n');
    // Text that ends in a newline splits into one empty piece too many; kept, it would add a blank
    // line to the table at each read and write.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The lines replace the whole table, so callers pass everything ReadCrontab gave, with their
// change made in it.
void TTaskScheduler::WriteCrontab(const QList<QByteArray>& lines) const {
    QByteArray text;
    for (const QByteArray& line : lines)
        text += line + '\n';
    QProcess crontab;
    crontab.start(QStringLiteral("crontab"), {QStringLiteral("-")});
    if (!crontab.waitForStarted(10000))
        throw Exception(QStringLiteral("Can not run crontab to write the scheduled tasks: %1")
                            .arg(crontab.errorString()));
    crontab.write(text);
    // Ends crontab's standard input; without this it would wait for more text until the timeout.
    crontab.closeWriteChannel();
    if (!crontab.waitForFinished(30000) || crontab.exitStatus() != QProcess::NormalExit ||
        crontab.exitCode() != 0)
        throw Exception(QStringLiteral("Can not write the crontab: %1")
                            .arg(QString::fromLocal8Bit(crontab.readAllStandardError()).trimmed()));
}

void TTaskScheduler::Refresh() {
    // Read before the list is cleared, so that a failure leaves the old list in place.
    const QList<QByteArray> lines = ReadCrontab();
    FTasks.clear();
    for (const QByteArray& bytes : lines) {
        const QString line = QString::fromUtf8(bytes);
        const QString name = MarkedName(line);
        if (name.isEmpty())
            continue;
        TScheduledTask task;
        task.Name = name;
        TIniFile side(SideFile(name));
        task.Application = side.ReadString(Section, QStringLiteral("Application"), QString());
        task.Parameters = side.ReadString(Section, QStringLiteral("Parameters"), QString());
        task.WorkingDirectory = side.ReadString(Section, QStringLiteral("WorkDir"), QString());
        task.Comment = side.ReadString(Section, QStringLiteral("Comment"), QString());
        task.Creator = side.ReadString(Section, QStringLiteral("Creator"), QString());
        TTaskTrigger& t = task.Trigger;
        // A number outside 0 to 4 is pulled to the nearer end before the cast, so 9 becomes 4.
        t.Kind = static_cast<TTaskTrigger::TKind>(
            std::clamp(side.ReadInteger(Section, QStringLiteral("Kind"), 1), 0, 4));
        t.BeginDate = QDate::fromString(
            side.ReadString(Section, QStringLiteral("BeginDate"), QString()), Qt::ISODate);
        t.StartTime = QTime::fromString(
            side.ReadString(Section, QStringLiteral("StartTime"), QStringLiteral("00:00")),
            QStringLiteral("HH:mm"));
        t.DaysInterval = side.ReadInteger(Section, QStringLiteral("DaysInterval"), 1);
        t.RepeatInterval = side.ReadInteger(Section, QStringLiteral("RepeatInterval"), 0);
        t.WeeksInterval = side.ReadInteger(Section, QStringLiteral("WeeksInterval"), 1);
        t.WeekdayMask = side.ReadInteger(Section, QStringLiteral("WeekdayMask"), 0);
        t.DayMask = side.ReadInteger(Section, QStringLiteral("DayMask"), 0);
        t.MonthMask = side.ReadInteger(Section, QStringLiteral("MonthMask"), 0);
        t.WhichWeek = side.ReadInteger(Section, QStringLiteral("WhichWeek"), 1);
        // the line says whether it runs: a commented-out line is a disabled task
        task.Enabled = !line.trimmed().startsWith(QLatin1Char('#'));
        FTasks.append(task);
    }
}

int TTaskScheduler::IndexOf(const QString& name) const {
    for (qsizetype i = 0; i < FTasks.size(); ++i)
        if (FTasks.at(i).Name == name)
            return static_cast<int>(i);
    return -1;
}

std::optional<TScheduledTask> TTaskScheduler::Find(const QString& name) const {
    const int at = IndexOf(name);
    if (at < 0)
        return std::nullopt;
    return FTasks.at(at);
}

// Throws when the task cannot become one line. The result holds five time fields, the guard if one
// is needed, the touch of the stamp file, the command and the mark.
QString TTaskScheduler::CronLine(const TScheduledTask& task) const {
    // A line break would end the crontab entry in the middle. Comment and Creator are left out of
    // the check because they go only into the side file.
    for (const QString* text :
         {&task.Name, &task.Application, &task.Parameters, &task.WorkingDirectory})
        if (HoldsLineBreak(*text))
            throw Exception(
                QStringLiteral("A crontab line cannot hold a line break: \"%1\".")
                    .arg(QString(*text).replace(QLatin1Char('\n'), QStringLiteral("\\n"))));
    if (task.Name.trimmed().isEmpty())
        throw Exception(QStringLiteral("The task has no name."));
    if (task.Application.trimmed().isEmpty())
        throw Exception(QStringLiteral("The task \"%1\" runs no program.").arg(task.Name));
    const TTaskTrigger& t = task.Trigger;
    const QString unsupported = t.Unsupported();
    if (!unsupported.isEmpty())
        throw Exception(unsupported);

    // minute and hour
    QString minute = QString::number(t.StartTime.minute());
    QString hour = QString::number(t.StartTime.hour());
    if (t.Kind == TTaskTrigger::TKind::Daily && t.RepeatInterval > 0 && t.RepeatInterval < 1440) {
        if (t.RepeatInterval < 60) {
            const int first = t.StartTime.minute() % t.RepeatInterval;
            minute = t.RepeatInterval == 1 ? QStringLiteral("*")
                     : first == 0          ? QStringLiteral("*/%1").arg(t.RepeatInterval)
                                  : QStringLiteral("%1-59/%2").arg(first).arg(t.RepeatInterval);
            hour = QStringLiteral("*");
        } else {
            QList<int> hours;
            for (const QTime& at : t.Times())
                if (!hours.contains(at.hour()))
                    hours.append(at.hour());
            QStringList items;
            for (int h : hours)
                items.append(QString::number(h));
            hour = items.join(QLatin1Char(','));
        }
    }
    // day of month, month, weekday, and the guard for what they cannot say
    QString dom = QStringLiteral("*"), month = QStringLiteral("*"), dow = QStringLiteral("*");
    QString guard;
    // Worked out when the line is built: a begin date still to come needs a guard to hold the task
    // back, one already reached does not.
    const bool futureBegin = t.BeginDate > QDate::currentDate();
    const QString months = (t.MonthMask & TTaskTrigger::AllMonths) == TTaskTrigger::AllMonths
                               ? QStringLiteral("*")
                               : BitList(t.MonthMask, 12, 1);
    switch (t.Kind) {
    case TTaskTrigger::TKind::Once:
        dom = QString::number(t.BeginDate.day());
        month = QString::number(t.BeginDate.month());
        // cron has no year field; without this test the task would run again on the same date
        // every year.
        guard = QStringLiteral("[ \"$(date +\\%Y)\" = %1 ]").arg(t.BeginDate.year());
        break;
    case TTaskTrigger::TKind::Daily:
        // A day step in cron starts anew each month, so longer intervals are counted in the shell:
        // ten days after the begin, n is 10 and passes for an interval of 5. A negative n means
        // the begin date is still ahead.
        if (t.DaysInterval > 1 || futureBegin)
            guard =
                DayNumberShell(DayNumber(t.BeginDate)) +
                QStringLiteral("; [ $n -ge 0 ] && [ $(( n \\% %1 )) -eq 0 ]").arg(t.DaysInterval);
        break;
    case TTaskTrigger::TKind::Weekly:
        dow = BitList(t.WeekdayMask, 7, 0);
        // n starts at the Sunday of the begin week, so n / 7 is the week number that RunsOn uses.
        // For every week with the begin date reached, the weekday field alone is enough.
        if (t.WeeksInterval > 1 || futureBegin)
            guard = DayNumberShell(DayNumber(WeekStart(t.BeginDate))) +
                    QStringLiteral("; [ $n -ge 0 ] && [ $(( n / 7 \\% %1 )) -eq 0 ]")
                        .arg(t.WeeksInterval);
        break;
    case TTaskTrigger::TKind::MonthlyDate:
        dom = BitList(t.DayMask, 31, 1);
        month = months;
        if (futureBegin)
            guard = DayNumberShell(DayNumber(t.BeginDate)) + QStringLiteral("; [ $n -ge 0 ]");
        break;
    case TTaskTrigger::TKind::MonthlyDow: {
        // The day of month stays "*": when both day fields are restricted, cron runs on days that
        // match either one, so the week of the month is tested in the guard.
        month = months;
        dow = BitList(t.WeekdayMask, 7, 0);
        QString week;
        if (t.WhichWeek >= 5)
            week = QStringLiteral(
                "y=$(date +\\%Y) m=$(date +\\%-m) d=$(date +\\%-d); [ $(( d + 7 > (m == 2 ? 28 + "
                "((y \\% 4 == 0 && y \\% 100 != 0) || y \\% 400 == 0) : (m == 4 || m == 6 || m "
                "== 9 || m == 11) ? 30 : 31) )) -eq 1 ]");
        else
            week =
                QStringLiteral("[ $(( ($(date +\\%-d) - 1) / 7 )) -eq %1 ]").arg(t.WhichWeek - 1);
        guard = futureBegin ? DayNumberShell(DayNumber(t.BeginDate)) +
                                  QStringLiteral("; [ $n -ge 0 ] && ") + week
                            : week;
        break;
    }
    }

    // the command, every word quoted; cron's own environment is minimal, so the language and the
    // program's folders are the user's
    QStringList words;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Assignments in front of the program set its environment. Only the value is quoted; with the
    // name quoted too, the shell would take the word for a program.
    for (const char* name : {"LANG", "LC_ALL"})
        if (const QString value = env.value(QString::fromLatin1(name)); !value.isEmpty())
            words.append(QString::fromLatin1(name) + QLatin1Char('=') + CronShellQuote(value));
    const QString home = QDir::homePath();
    // A standard folder is left out; cleanPath first removes differences such as a trailing slash.
    // Any other must be passed on, or a program that follows these variables would look elsewhere
    // when cron starts it.
    for (const auto& [name, standard] :
         {std::pair{"XDG_CONFIG_HOME", home + QStringLiteral("/.config")},
          std::pair{"XDG_DATA_HOME", home + QStringLiteral("/.local/share")}})
        if (const QString value = env.value(QString::fromLatin1(name));
            !value.isEmpty() && QDir::cleanPath(value) != standard)
            words.append(QString::fromLatin1(name) + QLatin1Char('=') + CronShellQuote(value));
    words.append(CronShellQuote(task.Application));
    // splitCommand honours double quotes, so --file "a b" gives two words. Each is then quoted for
    // the shell, and "$HOME" or "*" reaches the program as written.
    for (const QString& argument : QProcess::splitCommand(task.Parameters))
        words.append(CronShellQuote(argument));
    const QString folder = task.WorkingDirectory.trimmed().isEmpty()
                               ? QFileInfo(task.Application).absolutePath()
                               : task.WorkingDirectory;
    // The stamp is touched before the folder is entered, so it tells that a run began, not that
    // the program started: a missing folder stops the command at cd.
    QString command = QStringLiteral("touch ") + CronShellQuote(StampFile(task.Name)) +
                      QStringLiteral("; cd ") + CronShellQuote(folder) + QStringLiteral(" && ") +
                      words.join(QLatin1Char(' '));
    // The braces make the guard's several commands one condition. When it fails, the shell exits
    // before the touch, so a skipped day leaves LastRun unchanged.
    if (!guard.isEmpty())
        command = QStringLiteral("{ ") + guard + QStringLiteral("; } || exit 0; ") + command;
    const QString line = QStringList{minute, hour, dom, month, dow}.join(QLatin1Char(' ')) +
                         QLatin1Char(' ') + command + QLatin1Char(' ') + Marker() +
                         EncodeName(task.Name);
    return task.Enabled ? line : QLatin1Char('#') + line;
}

QString TTaskScheduler::CronCommand(const QString& line) {
    QString rest = line.trimmed();
    if (rest.startsWith(QLatin1Char('#')))
        rest = rest.mid(1).trimmed();
    // past the five time fields
    for (int field = 0; field < 5; ++field) {
        const qsizetype blank = rest.indexOf(QLatin1Char(' '));
        rest = blank < 0 ? QString() : rest.mid(blank + 1).trimmed();
    }
    // cron's reading of "%": "\%" is a percent sign, a bare one ends the command
    QString command;
    bool escaped = false;
    for (const QChar c : rest) {
        if (escaped) {
            escaped = false;
            if (c == QLatin1Char('%')) {
                // The backslash was added in the step before and is taken off again: "date +\%Y"
                // becomes "date +%Y". Before other characters it stays, which the escaped quotes
                // of CronShellQuote need.
                command.chop(1);
                command += c;
                continue;
            }
        } else if (c == QLatin1Char('\\')) {
            escaped = true;
        } else if (c == QLatin1Char('%')) {
            break;
        }
        command += c;
    }
    return command;
}

void TTaskScheduler::Save(const TScheduledTask& task) {
    // Built first, so that a task CronLine refuses throws before the crontab or the side file is
    // touched.
    const QByteArray line = CronLine(task).toUtf8();
    QList<QByteArray> lines = ReadCrontab();
    bool replaced = false;
    // A known task keeps its place in the table. A line without a mark gives an empty name and
    // cannot match, because CronLine has already refused an empty one.
    for (QByteArray& existing : lines)
        if (MarkedName(QString::fromUtf8(existing)) == task.Name) {
            existing = line;
            replaced = true;
            break;
        }
    if (!replaced)
        lines.append(line);
    // the side file first: a table that cannot be written leaves the old line, and the side
    // file is put back as it was
    const QString side = SideFile(task.Name);
    QDir().mkpath(FFolder);
    const QByteArray before = [&side] {
        QFile f(side);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // A missing file and an empty one both give empty bytes; this tells the rollback whether to
    // write the file back or remove it.
    const bool existed = QFileInfo::exists(side);
    {
        // All trigger fields are stored, even those the kind does not use. The block ends the
        // TIniFile before the crontab is written, so no such object is alive when the rollback
        // restores the file.
        TIniFile ini(side);
        ini.WriteString(Section, QStringLiteral("Name"), task.Name);
        ini.WriteString(Section, QStringLiteral("Application"), task.Application);
        ini.WriteString(Section, QStringLiteral("Parameters"), task.Parameters);
        ini.WriteString(Section, QStringLiteral("WorkDir"), task.WorkingDirectory);
        ini.WriteString(Section, QStringLiteral("Comment"), task.Comment);
        ini.WriteString(Section, QStringLiteral("Creator"), task.Creator);
        const TTaskTrigger& t = task.Trigger;
        ini.WriteInteger(Section, QStringLiteral("Kind"), static_cast<int>(t.Kind));
        ini.WriteString(Section, QStringLiteral("BeginDate"), t.BeginDate.toString(Qt::ISODate));
        ini.WriteString(Section, QStringLiteral("StartTime"),
                        t.StartTime.toString(QStringLiteral("HH:mm")));
        ini.WriteInteger(Section, QStringLiteral("DaysInterval"), t.DaysInterval);
        ini.WriteInteger(Section, QStringLiteral("RepeatInterval"), t.RepeatInterval);
        ini.WriteInteger(Section, QStringLiteral("WeeksInterval"), t.WeeksInterval);
        ini.WriteInteger(Section, QStringLiteral("WeekdayMask"), t.WeekdayMask);
        ini.WriteInteger(Section, QStringLiteral("DayMask"), t.DayMask);
        ini.WriteInteger(Section, QStringLiteral("MonthMask"), t.MonthMask);
        ini.WriteInteger(Section, QStringLiteral("WhichWeek"), t.WhichWeek);
    }
    try {
        WriteCrontab(lines);
    } catch (const Exception&) {
        if (existed) {
            QFile f(side);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(before);
        } else {
            QFile::remove(side);
        }
        throw;
    }
    // the list as the table now has it, without reading it again
    const int at = IndexOf(task.Name);
    if (at >= 0)
        FTasks[at] = task;
    else
        FTasks.append(task);
}

bool TTaskScheduler::Delete(const QString& name) {
    QList<QByteArray> lines = ReadCrontab();
    const qsizetype before = lines.size();
    lines.removeIf(
        [&name](const QByteArray& line) { return MarkedName(QString::fromUtf8(line)) == name; });
    if (lines.size() == before)
        return false;
    // The crontab goes first: if writing it throws, the side file that its line still needs is
    // left in place.
    WriteCrontab(lines);
    QFile::remove(SideFile(name));
    QFile::remove(StampFile(name));
    FTasks.removeIf([&name](const TScheduledTask& task) { return task.Name == name; });
    return true;
}

void TTaskScheduler::RunNow(const QString& name) const {
    // The task must already be in the list, through Refresh or Save. Find returns a copy, so the
    // change below does not reach the list.
    std::optional<TScheduledTask> task = Find(name);
    if (!task)
        throw Exception(QStringLiteral("There is no task \"%1\".").arg(name));
    task->Enabled = true;
    QDir().mkpath(FFolder);
    // CronCommand resolves cron's percent escapes, which a shell started directly would not. The
    // process is detached: the call does not wait for it, and a failure inside the command is not
    // reported here.
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"),
                                 {QStringLiteral("-c"), CronCommand(CronLine(*task))}))
        throw Exception(QStringLiteral("Can not start the task \"%1\".").arg(name));
}

std::optional<QDateTime> TTaskScheduler::LastRun(const QString& name) const {
    // The command touches this file when a run begins, from cron or from RunNow, so its
    // modification time is the last run. Without the file no run is on record.
    const QFileInfo stamp(StampFile(name));
    if (!stamp.exists())
        return std::nullopt;
    return stamp.lastModified();
}

} // namespace quarvel::platform
