#include "mainwindow/DefinedValuesParser.h"

#include <QRegularExpression>
#include <QStringList>

namespace quarvel {

QStringList TDefinedValuesParser::SplitWords(const QString& text) {
    QStringList words;
    QString word;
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

QString TDefinedValuesParser::Apply(const QString& script, const TAsk& ask) {
    Definitions.Clear();
    QStringList lines = script.split(QLatin1Char('\n'));
    static const QRegularExpression define(QStringLiteral(R"(^\s*DEFINE(\s+.*)?$)"));
    for (QString& line : lines) {
        QString text = line;
        if (text.endsWith(QLatin1Char('\r')))
            text.chop(1);
        if (!define.match(text).hasMatch())
            continue;
        text.replace(QRegularExpression(QStringLiteral(R"(\s*=\s*)")), QStringLiteral("="));
        const QStringList words = SplitWords(text.trimmed());
        for (qsizetype k = 1; k < words.size(); ++k) {
            const qsizetype equals = words.at(k).indexOf(QLatin1Char('='));
            if (equals > 0)
                Definitions.SetValue(words.at(k).left(equals), words.at(k).mid(equals + 1));
        }
        line = line.endsWith(QLatin1Char('\r')) ? QStringLiteral("\r") : QString();
    }
    QString out = lines.join(QLatin1Char('\n'));
    // whole tokens: the name runs as far as letters, digits and "_" go
    static const QRegularExpression macro(QStringLiteral(R"(&&(\w+))"));
    TNameValueList asked;
    QString result;
    qsizetype at = 0;
    auto it = macro.globalMatch(out);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString name = m.captured(1);
        QString value;
        if (Definitions.Contains(name)) {
            value = Definitions.Value(name);
        } else if (asked.Contains(name)) {
            value = asked.Value(name);
        } else {
            value = ask ? ask(name) : QString();
            asked.SetValue(name, value);
        }
        result += out.mid(at, m.capturedStart() - at) + value;
        at = m.capturedEnd();
    }
    result += out.mid(at);
    return result;
}

} // namespace quarvel
