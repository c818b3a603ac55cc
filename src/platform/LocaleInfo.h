#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

namespace quarvel::platform {

// The system locale as the program sees it. Tests and users who need a fixed behaviour may pin
// another locale; every locale-dependent rule of the program asks this class, never QLocale
// directly.
class TLocaleInfo {
public:
    static QLocale Current();
    // Pins a locale until Unpin; a test's way to run the same on every machine.
    static void Pin(const QLocale& locale);
    static void Unpin();

    // English name of the system default locale's language, e.g. "English" or "German".
    static QString LanguageName();
    static QChar DecimalSeparator();
    // Month names of the locale, January first (12 entries).
    static QStringList LongMonthNames();
    static QStringList ShortMonthNames();
    static QString AmText();
    static QString PmText();
};

// The operating system's own description text, e.g. "Debian GNU/Linux 12 (bookworm) x86_64".
QString OSDescription();

} // namespace quarvel::platform
