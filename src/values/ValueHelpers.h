#pragma once

#include <QDateTime>
#include <QString>

namespace quarvel {

// Elapsed time as "hh:mm:ss", or "hh:mm:ss.zzz" with the milliseconds.
QString FormatElapsed(double milliseconds, bool withFraction);
// The time still needed when done of total took elapsed; 0 when done or total is 0.
double EstimateRemaining(double done, double total, double elapsed);
// "#yyyy#", "#mm#", "#dd#", "#hh#", "#mi#", "#ss#" (any letter case) replaced by now.
QString ExpandDateMacros(const QString& text);
QString ExpandDateMacros(const QString& text, const QDateTime& now);

QString DateText(const QDateTime& d);
QString TimeText(const QDateTime& d);
QString DateTimeText(const QDateTime& d);
// "yyyy-mm-dd hh:mm:ss.f" with the fraction as its own number.
QString TimeStampText(const QDate& date, const QTime& time, int fraction);
// The same plus " hh:mm" of the offset.
QString TimeStampOffsetText(const QDate& date, const QTime& time, int fraction, int offsetHours,
                            int offsetMinutes);

// A type text such as "nvarchar(50)".
bool IsVarcharWithLength(const QString& typeText);
// Exactly "null" or "(null)".
bool IsNullWord(const QString& text);
// Empty, "-", "--", or "N/A" in any letter case.
bool IsEmptyMarker(const QString& text);
// A statement parameter name for a column: "p_" + the name with every character other than a
// letter, digit or "_" made "_" (cut before a "/"; at most 28 characters in all) + "_0".
QString ParamName(const QString& columnName);

// "Postgres", "MsSql", "Mysql", "Sqlite" or "DBF" from a short or provider name; else the name.
QString ShortDBType(const QString& name);
// "SQL Server", "MySQL", "PostgreSQL", "SQLite" from a short name; else the name.
QString ProviderNameOf(const QString& shortName);
// "U" + short type + role + ".T" + short type + role.
QString RoleClassName(const QString& type, const QString& role);

} // namespace quarvel
