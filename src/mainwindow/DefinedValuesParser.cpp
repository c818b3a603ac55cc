/*
 * Turns a script with DEFINE lines and "&&" macros into the text to run. Apply first goes line by
 * line, collecting Definitions and blanking those lines, then scans the joined text and replaces
 * the macros. A DEFINE therefore also serves macros above it, and inserted values are not scanned
 * for further macros.
 */
#include "mainwindow/DefinedValuesParser.h"

#include <QRegularExpression>
#include <QStringList>

#include "platform/SqlText.h"

namespace quarvel {

QStringList TDefinedValuesParser::SplitWords(const QString& text) {
    QStringList words;
    QString word;
    // any remembers that a quote was seen, so "" yields an empty word instead of none. An unclosed
    // quote runs to the end of the text.
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            any = true;
        } else if (c.isSpace() && !quoted) {
            if (any || !word.isEmpty())
                words.append(word);
            word.clear();
            any = false;
        } else {
            word += c;
        }
    }
    if (any || !word.isEmpty())
        words.append(word);
    return words;
}

std::optional<QString> TDefinedValuesParser::Apply(const QString& script, const TAsk& ask) {
    Definitions.Clear();
    QStringList lines = script.split(QLatin1Char('\n'));
    static const QRegularExpression define(QStringLiteral(R"(^\s*DEFINE(\s+.*)?$)"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (QString& line : lines) {
        QString text = line;
        if (text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        if (!define.match(text).hasMatch())
            continue;
        // Joins name and value into one word: "DEFINE tbl = orders" becomes the words DEFINE and
        // tbl=orders, and the loop skips the first.
        text.replace(QRegularExpression(QStringLiteral(R"(\s*=\s*)")), QStringLiteral("="));
        const QStringList words = SplitWords(text.trimmed());
        for (qsizetype k = 1; k < words.size(); ++k) {
            const qsizetype equals = words.at(k).indexOf(QLatin1Char('='));
            // Only the first "=" splits: a=b=c gives a the value b=c. A word without a name before
            // "=" is ignored.
            if (equals > 0)
                Definitions.SetValue(words.at(k).left(equals), words.at(k).mid(equals + 1));
        }
        line = line.endsWith(QLatin1Char('\r')) ? QStringLiteral("\r") : QString();
    }
    const QString out = lines.join(QLatin1Char('\n'));
    // whole tokens outside strings and comments: the name runs as far as letters, digits and
    // "_" go
    TNameValueList asked;
    QString result;
    qsizetype copied = 0;
    bool cancelled = false;
    // The callback returns the last index it used. In "a &&t b" the macro starts at 2 and end is
    // 5, so "a " and the value are appended, copied becomes 5 and 4 is returned.
    platform::ScanSqlCode(out, [&](qsizetype i) {
        if (cancelled || out.at(i) != QLatin1Char('&') || i + 2 >= out.size() ||
            out.at(i + 1) != QLatin1Char('&'))
            return i;
        qsizetype end = i + 2;
        while (end < out.size() &&
               (out.at(end).isLetterOrNumber() || out.at(end) == QLatin1Char('_')))
            ++end;
        if (end == i + 2)
            return i + 1;
        const QString name = out.mid(i + 2, end - i - 2);
        QString value;
        if (Definitions.Contains(name)) {
            value = Definitions.Value(name);
        } else if (asked.Contains(name)) {
            value = asked.Value(name);
        } else {
            const std::optional<QString> given =
                ask ? ask(name) : std::optional<QString>(QString());
            if (!given) {
                cancelled = true;
                return out.size();
            }
            value = *given;
            asked.SetValue(name, value);
        }
        result += QStringView(out).mid(copied, i - copied);
        result += value;
        copied = end;
        return end - 1;
    });
    if (cancelled)
        return std::nullopt;
    result += QStringView(out).mid(copied);
    return result;
}

} // namespace quarvel
