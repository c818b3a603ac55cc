#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace quarvel {

// Names the date or time format of one text by an ordered table of 88 regular expressions: the
// first row that matches gives the format name, else "Cannot Detect".
//
// The expressions are compiled once per process (with JIT where the platform has it). Before a
// row's expression runs, a pre-check compares the text's length and the classes of characters
// it holds with what the row can match; a row that cannot match is skipped. The pre-check is
// derived from the same parts that build the expressions, so the result is always the one the
// plain in-order scan gives (DetectByScan, kept for the proof).
class TDateFormatDetector {
public:
    static inline const QString CannotDetect = QStringLiteral("Cannot Detect");

    // How a capture group of a row is to be read.
    enum class TGroupToken {
        Other,
        Year4,
        Year2,
        Century,
        Month,
        MonthName,
        Day,
        Hour,
        Minute,
        Second,
        Fraction,
        ZoneHour,
        ZoneMinute,
        AmPm,
    };

    TDateFormatDetector();
    ~TDateFormatDetector();
    TDateFormatDetector(const TDateFormatDetector&) = delete;
    TDateFormatDetector& operator=(const TDateFormatDetector&) = delete;

    QString Detect(const QString& text) const;
    // The same answer by trying every row in order, without the pre-check.
    QString DetectByScan(const QString& text) const;
    // Trimmed, upper-cased, and without enclosing double, then single quotes.
    static QString Normalize(const QString& text);

    static int RowCount();
    static const QString& RowName(int row);
    static const QString& RowExpression(int row);
    // The parts the row's expression is built of, separated by blanks: fragment names
    // ("YEAR_4_REG", "SP", "DOT", "ANY") and literal texts ("/", "T", "(GMT)"); "!" first for no
    // end anchor.
    static QString RowParts(int row);
    // The row of a format name, or -1.
    static int IndexOfName(const QString& name);
    static QStringList FormatNames();
    // The regular-expression text of the fragments, for the parser's token table.
    static QStringList FragmentExpressions();

    // One match of a row against a text (already normalised as the caller wants).
    struct TMatch {
        bool Matched = false;
        QStringList Groups;        // capture group texts, in order
        QList<TGroupToken> Tokens; // what each group means
        qsizetype ZoneStart = -1;  // span of the time-zone offset, when the row has one
        qsizetype ZoneLength = 0;
    };
    TMatch Match(int row, const QString& text) const;

    // Number of expression runs since construction (for the cost bound).
    long long ExpressionRuns() const { return FRuns; }

private:
    bool RunRow(int row, const QString& text) const;
    struct TState;
    std::unique_ptr<TState> FState;
    mutable long long FRuns = 0;
};

} // namespace quarvel
