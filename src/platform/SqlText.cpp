/*
 * Cuts a T-SQL script into the batches between its GO lines. One pass of ScanSqlCode offers only
 * characters outside strings and comments, so a GO inside those never separates. Each separator
 * closes the batch before it, and a last step adds what follows the final one.
 */
#include "platform/SqlText.h"

#include <QRegularExpression>

namespace quarvel::platform {

namespace {

// Whether the text holds nothing but blanks and comments.
bool OnlyComments(const QString& text) {
    bool code = false;
    ScanSqlCode(text, [&](qsizetype i) {
        if (!text.at(i).isSpace())
            code = true;
        return code ? text.size() : i;
    });
    return !code;
}

} // namespace

QList<TSqlBatch> SplitSqlBatches(const QString& script) {
    static const QRegularExpression go(
        QStringLiteral(R"(^[ \t]*GO(?:[ \t]+(\d+))?[ \t]*(?:--.*)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    QList<TSqlBatch> batches;
    qsizetype start = 0;
    int startLine = 1;
    auto add = [&](qsizetype end, int repeat) {
        TSqlBatch batch{script.mid(start, end - start), repeat, startLine};
        if (!OnlyComments(batch.Text))
            batches.append(batch);
    };
    ScanSqlCode(script, [&](qsizetype i) {
        // a line's first character outside strings and comments
        if (i > 0 && script.at(i - 1) != QLatin1Char('\n'))
            return i;
        qsizetype end = script.indexOf(QLatin1Char('\n'), i);
        if (end < 0)
            end = script.size();
        QString line = script.mid(i, end - i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QRegularExpressionMatch m = go.match(line);
        if (!m.hasMatch())
            return i;
        // "GO 3" gives 3. "GO 0", and a count too large for toInt, which then returns 0, run once.
        const int repeat = m.captured(1).isEmpty() ? 1 : std::max(1, m.captured(1).toInt());
        add(i, repeat);
        start = std::min(end + 1, script.size());
        startLine = static_cast<int>(script.left(start).count(QLatin1Char('\n'))) + 1;
        // The scan goes on after the newline, at the next line's first character, so a GO directly
        // below is seen too.
        return end;
    });
    add(script.size(), 1);
    return batches;
}

} // namespace quarvel::platform
