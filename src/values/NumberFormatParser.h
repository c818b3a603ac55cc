#pragma once

#include <QChar>
#include <QString>

namespace quarvel {

// The spelling class of a column's numbers, decided by its first non-empty value.
enum class TNumberFormat {
    nfUndefined,
    nfNethedland, // decimal comma, or a trailing minus
    nfBoolean,
    nfHex,
    nfDollar,
    nfNumberInt,
    nfNumberLong,
    nfNormal,
};

QString NumberFormatName(TNumberFormat format);

// The target of Convert that gives the form SQL Server reads whatever the locale: a full stop as
// decimal point and no group separators (any target but "DB" gives this form).
inline const QString KServerNumberTarget = QStringLiteral("Server");

// Turns number and boolean spellings into plain number text: for a database parameter read with
// the system's number format (target "DB"), or with a full stop as decimal separator (any other
// target, such as KServerNumberTarget).
class TNumberFormatParser {
public:
    // The decimal separator of the user's regional settings at creation, unless one is given.
    TNumberFormatParser();
    explicit TNumberFormatParser(QChar decimalSeparator) : FDecimalSeparator(decimalSeparator) {}

    QChar DecimalSeparator() const { return FDecimalSeparator; }
    TNumberFormat Classify(const QString& text) const;
    // Raises an error naming the value for a hexadecimal number beyond 64 bits, a boolean word it
    // does not know, and a value that does not come out as a number.
    QString Convert(const QString& text, TNumberFormat format, const QString& target) const;

    // 1.234,56 → 1234.56; 12,5- → -12.5; 1,234.5 (the full stop after the comma) → 1234.5;
    // 1234.56- → -1234.56. A lone full stop followed by three digits separates thousands only
    // where the decimal separator is a comma.
    static QString ToDotDecimal(const QString& text, QChar decimalSeparator = QLatin1Char('.'));
    static bool IsBooleanWord(const QString& text);

private:
    QChar FDecimalSeparator;
};

} // namespace quarvel
