/*
 * Turns durations, dates, column names and database type names into fixed text forms, and tests a
 * few special spellings. The functions are free and keep no state, so they can be called in any
 * order; ExpandDateMacros without a time argument reads the clock. Some build on others: the
 * timestamp with an offset extends the plain one, and RoleClassName takes its short type from
 * ShortDBType.
 */
#include "values/ValueHelpers.h"

#include <QRegularExpression>
#include <cmath>

namespace quarvel {

// Whole hours and minutes are split off by floor, and the rest is rounded as the chosen form
// needs. Hours do not wrap into days: 90000000 ms gives 25 hours.
QString FormatElapsed(double ms, bool withFraction) {
    double hours = 0;
    if (ms >= 3600000)
        hours = std::floor(ms / 3600000);
    double rest = ms - hours * 3600000;
    double minutes = 0;
    if (rest >= 60000) {
        minutes = std::floor(rest / 60000);
        rest -= minutes * 60000;
    }
    if (withFraction) {
        // whole milliseconds first, so that 999.75 ms carries into the seconds
        long long total = std::llround(rest);
        long long seconds = total / 1000;
        const long long millis = total % 1000;
        long long mins = static_cast<long long>(minutes);
        long long hrs = static_cast<long long>(hours);
        // Rounding can fill up a minute, and the carry then climbs unit by unit: 3599999.6 ms
        // leaves 59 minutes and 59999.6 ms, which rounds to 60000 and ends as 01:00:00.000.
        if (seconds >= 60) {
            seconds -= 60;
            if (++mins >= 60) {
                mins -= 60;
                ++hrs;
            }
        }
        return QString::asprintf("%.2lld:%.2lld:%.2lld.%.3lld", hrs, mins, seconds, millis);
    }
    const double seconds = std::nearbyint(rest / 1000); // halves to even
    return QString::asprintf("%.2d:%.2d:%.2d", static_cast<int>(std::lround(hours)),
                             static_cast<int>(std::lround(minutes)), static_cast<int>(seconds));
}

// Assumes the pace so far goes on: 25 of 100 done in 10 units of time gives 10 / 0.25 - 10 = 30,
// in the unit of elapsed. The zero test keeps both divisions defined.
double EstimateRemaining(double done, double total, double elapsed) {
    if (done == 0 || total == 0)
        return 0;
    return elapsed / (done / total) - elapsed;
}

QString ExpandDateMacros(const QString& text) {
    return ExpandDateMacros(text, QDateTime::currentDateTime());
}

QString ExpandDateMacros(const QString& text, const QDateTime& now) {
    if (!text.contains(QLatin1Char('#')))
        return text;
    QString result = text;
    // In the macros "mm" is the month and "mi" the minute, while Qt's formats use "MM" and "mm". A
    // "#" cannot serve two macros: at 14:07 "#hh##mi#" gives "1407", but "#hh#mi#" gives "14mi#".
    const std::pair<const char*, QString> macros[] = {
        {"#yyyy#", now.toString(QStringLiteral("yyyy"))},
        {"#mm#", now.toString(QStringLiteral("MM"))},
        {"#dd#", now.toString(QStringLiteral("dd"))},
        {"#hh#", now.toString(QStringLiteral("HH"))},
        {"#mi#", now.toString(QStringLiteral("mm"))},
        {"#ss#", now.toString(QStringLiteral("ss"))}};
    for (const auto& [macro, value] : macros)
        result.replace(QLatin1String(macro), value, Qt::CaseInsensitive);
    return result;
}

QString DateText(const QDateTime& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}
QString TimeText(const QDateTime& d) {
    return d.toString(QStringLiteral("HH:mm:ss"));
}
QString DateTimeText(const QDateTime& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The fraction is not padded: 7 ends the text with ".7" and 70 with ".70".
QString TimeStampText(const QDate& date, const QTime& time, int fraction) {
    return QString::asprintf("%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%d", date.year(), date.month(),
                             date.day(), time.hour(), time.minute(), time.second(), fraction);
}

QString TimeStampOffsetText(const QDate& date, const QTime& time, int fraction, int offsetHours,
                            int offsetMinutes) {
    return TimeStampText(date, time, fraction) +
           QString::asprintf(" %.2d:%.2d", offsetHours, offsetMinutes);
}

// Case-sensitive, and the text between the parentheses is not looked at, so "varchar(max)" passes
// and "VARCHAR(50)" does not.
bool IsVarcharWithLength(const QString& typeText) {
    return typeText.contains(QStringLiteral("varchar")) && typeText.contains(QLatin1Char('(')) &&
           typeText.contains(QLatin1Char(')'));
}

bool IsNullWord(const QString& text) {
    return (text.size() == 4 && text == QLatin1String("null")) ||
           (text.size() == 6 && text == QLatin1String("(null)"));
}

bool IsEmptyMarker(const QString& text) {
    return text.isEmpty() || text == QStringLiteral("-") || text == QStringLiteral("--") ||
           text.compare(QStringLiteral("N/A"), Qt::CaseInsensitive) == 0;
}

QString ParamName(const QString& columnName) {
    QString name = columnName;
    name.replace(QLatin1Char(' '), QLatin1Char('_'));
    for (const QChar c : QStringLiteral(".-:\"\\?|`~!@#$%^&*()[]<>"))
        name.replace(c, QLatin1Char('_'));
    name.replace(QLatin1Char('\''), QLatin1Char('_'));
    name.remove(QLatin1Char('\n'));
    name.remove(QLatin1Char('\r'));
    // The "/" is left out of the replacements above so that it can still be found here: "Price
    // (EUR)/kg" is cut to "Price__EUR_" and ends as "p_Price__EUR__0".
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    if (slash >= 0)
        name.truncate(slash);
    // a parameter name ends at the first character that is no letter, digit or "_"
    for (QChar& c : name)
        if (!c.isLetterOrNumber() && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    // The prefix counts towards the 28 characters but the suffix does not, so a result has at most
    // 30.
    name = QStringLiteral("p_") + name;
    if (name.size() > 28)
        name.truncate(28);
    return name + QStringLiteral("_0");
}

QString ShortDBType(const QString& name) {
    const QString lower = name.toLower();
    const std::pair<const char*, const char*> kinds[] = {{"postgres", "Postgres"},
                                                         {"sql server", "MsSql"},
                                                         {"mysql", "Mysql"},
                                                         {"sqlite", "Sqlite"},
                                                         {"dbf", "DBF"}};
    // The first needle found wins, and it may stand anywhere in the name: "Microsoft SQL Server"
    // gives "MsSql". The short name "MsSql" holds no needle and comes back unchanged.
    for (const auto& [needle, kind] : kinds)
        if (lower.contains(QLatin1String(needle)))
            return QLatin1String(kind);
    return name;
}

// Compares the exact spelling of ShortDBType's results; "DBF" has no entry and is returned as it
// is.
QString ProviderNameOf(const QString& shortName) {
    if (shortName == QStringLiteral("MsSql"))
        return QStringLiteral("SQL Server");
    if (shortName == QStringLiteral("Mysql"))
        return QStringLiteral("MySQL");
    if (shortName == QStringLiteral("Postgres"))
        return QStringLiteral("PostgreSQL");
    if (shortName == QStringLiteral("Sqlite"))
        return QStringLiteral("SQLite");
    return shortName;
}

// Type "SQL Server" with role "Query" gives "UMsSqlQuery.TMsSqlQuery".
QString RoleClassName(const QString& type, const QString& role) {
    const QString s = ShortDBType(type);
    return QLatin1Char('U') + s + role + QStringLiteral(".T") + s + role;
}

} // namespace quarvel
