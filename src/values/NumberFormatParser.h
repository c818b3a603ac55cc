#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

namespace quarvel {

// The spelling class of a number, as the log names it.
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

// A number exactly as a text spells it: a sign, decimal digits and the place of the point.
// Its value is Digits × 10^-Scale; Digits has no leading zeros and is empty for zero. A scale
// below zero stands for zeros after the digits (1E5: digits "1", scale -5).
struct TExactNumber {
    bool Negative = false;
    QByteArray Digits;
    int Scale = 0;
    bool Exponent = false; // written with an exponent (1.5E-3)

    bool IsZero() const { return Digits.isEmpty(); }
    // Digits before the point (0 for a value below 1).
    int IntegerDigits() const { return static_cast<int>(Digits.size()) - Scale; }
    // No digit after the point is other than zero.
    bool IsInteger() const;
    // Rounds half away from zero to `scale` digits after the point, as SQL Server stores a
    // decimal of that scale.
    void RoundTo(int scale);
    // The value as a 64-bit integer; false when it is not a whole number or does not fit.
    bool ToInt64(qint64& value) const;
    // The nearest double (correctly rounded).
    double ToDouble() const;
    // Plain text: "-1234.50" with `minScale` digits after the point at least, no exponent.
    QString Text(int minScale = 0) const;
};

// Reads number and boolean spellings, each value by its own spelling: a decimal point and
// groups of three digits as the number format in force writes them, a leading or trailing
// minus, accounting parentheses, "$" and "US$", hexadecimal with capital letters, the wrappers
// NumberInt(...), NumberLong(...) and NumberDecimal(...), quotes around the value, and the
// boolean words.
class TNumberFormatParser {
public:
    // The decimal separator of the user's regional settings at creation, unless one is given.
    TNumberFormatParser();
    explicit TNumberFormatParser(QChar decimalSeparator) : FDecimalSeparator(decimalSeparator) {}

    QChar DecimalSeparator() const { return FDecimalSeparator; }
    // The class of one value's spelling.
    TNumberFormat Classify(const QString& text) const;
    // The number the text denotes. Raises "'<value>' is not a valid number" (or "... is not a
    // valid 64-bit hexadecimal number") for anything else: a comma that is neither the decimal
    // separator nor between groups of three digits, two signs, letters, an empty text.
    TExactNumber Read(const QString& text) const;
    // The number as text: with the decimal separator of the regional settings for target "DB",
    // with a full stop for any other target.
    QString Convert(const QString& text, const QString& target) const;
    // "1" for a true word or a number equal to 1, "0" for a false word or a number equal to 0;
    // raises "'<value>' is not a boolean value" for anything else.
    QString ConvertBoolean(const QString& text) const;

    static bool IsBooleanWord(const QString& text);
    static bool IsTrueWord(const QString& text);

private:
    QChar FDecimalSeparator;
};

} // namespace quarvel
