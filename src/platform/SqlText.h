#pragma once

#include <QList>
#include <QString>

namespace quarvel::platform {

// Walks T-SQL text and calls code(i) for each character outside strings ('...', "..."),
// bracketed names and comments (-- to the line's end, /* */ nested); code returns the position
// it has read up to (i when it read only that character).
template <class F> void ScanSqlCode(const QString& s, F&& code) {
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('[')) {
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            ++i;
            while (i < n && !(s.at(i) == close && !(i + 1 < n && s.at(i + 1) == close)))
                i += (s.at(i) == close) ? 2 : 1;
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < n && s.at(i + 1) == QLatin1Char('-')) {
            while (i + 1 < n && s.at(i + 1) != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c == QLatin1Char('/') && i + 1 < n && s.at(i + 1) == QLatin1Char('*')) {
            // block comments nest in T-SQL
            int depth = 1;
            i += 2;
            while (i < n && depth > 0) {
                if (s.at(i) == QLatin1Char('/') && i + 1 < n && s.at(i + 1) == QLatin1Char('*')) {
                    ++depth;
                    i += 2;
                } else if (s.at(i) == QLatin1Char('*') && i + 1 < n &&
                           s.at(i + 1) == QLatin1Char('/')) {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            }
            --i;
            continue;
        }
        i = code(i);
    }
}

// One batch of a script as SQL Server's tools send it: the text between "GO" lines, run Repeat
// times ("GO 3"); FirstLine is the script's line (from 1) the batch begins on.
struct TSqlBatch {
    QString Text;
    int Repeat = 1;
    int FirstLine = 1;
};

// The batches of a script, split at lines that hold only GO, a count after it, and a comment
// ("GO", "go 2", "GO -- done"), outside strings and comments. Within a batch ";" is part of the
// text. Batches of blanks and comments only are left out.
QList<TSqlBatch> SplitSqlBatches(const QString& script);

} // namespace quarvel::platform
