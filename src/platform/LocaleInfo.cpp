/*
 * Answers locale questions from one process-wide optional QLocale: a pinned locale is used while
 * it is set, otherwise the system's is asked for at each call. Nothing here locks it, so pin and
 * unpin while no other thread reads.
 */
#include "platform/LocaleInfo.h"

#include <QSysInfo>
#include <optional>

namespace quarvel::platform {

namespace {
std::optional<QLocale>& Pinned() {
    static std::optional<QLocale> pinned;
    return pinned;
}
} // namespace

QLocale TLocaleInfo::Current() {
    return Pinned() ? *Pinned() : QLocale::system();
}

void TLocaleInfo::Pin(const QLocale& locale) {
    Pinned() = locale;
}

void TLocaleInfo::Unpin() {
    Pinned().reset();
}

QString TLocaleInfo::LanguageName() {
    return QLocale::languageToString(Current().language());
}

QChar TLocaleInfo::DecimalSeparator() {
    const QString point = Current().decimalPoint();
    // Only the first character of the locale's decimal text is kept; an empty text gives a point.
    return point.isEmpty() ? QLatin1Char('.') : point.at(0);
}

QStringList TLocaleInfo::LongMonthNames() {
    QStringList names;
    const QLocale locale = Current();
    // QLocale counts months from 1, so month m lands at index m - 1.
    for (int m = 1; m <= 12; ++m)
        names.append(locale.monthName(m, QLocale::LongFormat));
    return names;
}

QStringList TLocaleInfo::ShortMonthNames() {
    QStringList names;
    const QLocale locale = Current();
    for (int m = 1; m <= 12; ++m)
        names.append(locale.monthName(m, QLocale::ShortFormat));
    return names;
}

QString TLocaleInfo::AmText() {
    return Current().amText();
}

QString TLocaleInfo::PmText() {
    return Current().pmText();
}

QString OSDescription() {
    return QSysInfo::prettyProductName() + QLatin1Char(' ') + QSysInfo::currentCpuArchitecture();
}

} // namespace quarvel::platform
