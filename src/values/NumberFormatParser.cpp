/*
 * Reads the text of a number in many spellings into an exact decimal, and writes that back as
 * plain text, a 64-bit integer, a double or a boolean. Read does the parsing and yields a
 * TExactNumber, whose value is its digits times ten to the power of minus Scale; Convert and
 * ConvertBoolean build on it. Classify only names the spelling and does not check that the number
 * is valid. The decimal separator is taken once, when the parser is made, and decides how points
 * and commas are read. Text that Read cannot read ends in an Exception.
 */
#include "values/NumberFormatParser.h"

#include "app/Settings.h"
#include "platform/Exception.h"
#include "platform/LocaleInfo.h"

#include <charconv>
#include <cmath>

namespace quarvel {

QString NumberFormatName(TNumberFormat format) {
    switch (format) {
    case TNumberFormat::nfUndefined:
        return QStringLiteral("nfUndefined");
    case TNumberFormat::nfNethedland:
        return QStringLiteral("nfNethedland");
    case TNumberFormat::nfBoolean:
        return QStringLiteral("nfBoolean");
    case TNumberFormat::nfHex:
        return QStringLiteral("nfHex");
    case TNumberFormat::nfDollar:
        return QStringLiteral("nfDollar");
    case TNumberFormat::nfNumberInt:
        return QStringLiteral("nfNumberInt");
    case TNumberFormat::nfNumberLong:
        return QStringLiteral("nfNumberLong");
    case TNumberFormat::nfNormal:
        return QStringLiteral("nfNormal");
    }
    // Reached only by a value that is none of the enumerators, as the switch has no default.
    return QStringLiteral("nfUndefined");
}

namespace {
// A value in a message: long ones abbreviated (the bad-record file keeps them whole).
QString ShortValue(const QString& value) {
    return AbbreviateText(value, 200, 120, 40);
}

[[noreturn]] void NotANumber(const QString& text) {
    throw Exception(QStringLiteral("'%1' is not a valid number").arg(ShortValue(text)));
}

const char16_t* const TrueWords[] = {u"true", u"y", u"yes", u"是"};
const char16_t* const FalseWords[] = {u"false", u"n", u"no", u"否"};

// The word is one of words (lower case), letter case ignored.
bool IsOneOf(QStringView word, const char16_t* const (&words)[4]) {
    const qsizetype n = word.size();
    // The longest word has five characters ("false"); a longer word added to the lists needs a
    // higher limit here.
    if (n == 0 || n > 5)
        return false;
    for (const char16_t* w : words) {
        qsizetype k = 0;
        for (; k < n && w[k] != 0; ++k) {
            char16_t c = word[k].unicode();
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c + 32);
            if (c != w[k])
                break;
        }
        // Both must end together, so "ye" does not match "yes".
        if (k == n && w[k] == 0)
            return true;
    }
    return false;
}

// QChar::isDigit would also take digits of other scripts, which the casts to char in ReadGroups
// and AppendDigits would garble.
bool IsAsciiDigit(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool AllDigits(QStringView s) {
    for (QChar c : s)
        if (!IsAsciiDigit(c))
            return false;
    // Empty text does not count as digits, so callers that allow an empty part test for it
    // themselves.
    return !s.isEmpty();
}

// "1E5", "1.5E-3": a number with an exponent, not hexadecimal.
bool IsScientific(QStringView s) {
    const qsizetype e = s.indexOf(QLatin1Char('E'));
    // A leading E has no mantissa, so "E5" stays hexadecimal.
    if (e <= 0)
        return false;
    QStringView mantissa = s.first(e), exponent = s.sliced(e + 1);
    if (exponent.startsWith(QLatin1Char('+')) || exponent.startsWith(QLatin1Char('-')))
        exponent = exponent.sliced(1);
    const qsizetype dot = mantissa.indexOf(QLatin1Char('.'));
    if (dot >= 0 && !(AllDigits(mantissa.first(dot)) && AllDigits(mantissa.sliced(dot + 1))))
        return false;
    return (dot >= 0 || AllDigits(mantissa)) && AllDigits(exponent);
}

// Digits 0 to 9 and capital letters A to F, at least one letter.
bool IsHexSpelling(QStringView s) {
    bool letter = false;
    for (QChar c : s) {
        if (c.unicode() >= u'A' && c.unicode() <= u'F')
            letter = true;
        else if (!IsAsciiDigit(c))
            return false;
    }
    // "1E5" consists of hexadecimal digits too but is read as 100000, while "1EA" is hexadecimal,
    // as its exponent is no number.
    return letter && !IsScientific(s);
}

// The text inside one pair of surrounding quotes, a doubled quote inside read as one.
bool Dequote(QString& text) {
    for (const QChar quote : {QLatin1Char('\''), QLatin1Char('"')}) {
        // The size test keeps a lone quote from counting as both ends.
        if (text.size() >= 2 && text.startsWith(quote) && text.endsWith(quote)) {
            text = text.mid(1, text.size() - 2);
            text.replace(QString(2, quote), QString(quote));
            text = text.trimmed();
            return true;
        }
    }
    return false;
}

// Groups of three digits after a first group of one to three that does not begin with 0:
// "1,234,567". The digits without the separators go into digits.
bool ReadGroups(QStringView s, QChar separator, QByteArray& digits) {
    digits.clear();
    qsizetype group = 0;
    bool first = true;
    // The loop runs one step past the last character so that the final group is checked like those
    // before a separator.
    for (qsizetype i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s.at(i) == separator) {
            if (first ? (group < 1 || group > 3) : group != 3)
                return false;
            first = false;
            group = 0;
            continue;
        }
        if (!IsAsciiDigit(s.at(i)))
            return false;
        if (first && group == 0 && s.at(i) == QLatin1Char('0'))
            return false;
        digits.append(static_cast<char>(s.at(i).unicode()));
        ++group;
    }
    return true;
}

void AppendDigits(QStringView s, QByteArray& digits) {
    for (QChar c : s)
        digits.append(static_cast<char>(c.unicode()));
}

} // namespace

// --- TExactNumber ---

bool TExactNumber::IsInteger() const {
    if (Scale <= 0 || Digits.isEmpty())
        return true;
    if (Digits.size() <= Scale)
        return false; // no leading zeros: some digit is not 0
    // The last Scale digits are the fraction: 1500 with Scale 2 is 15.00, an integer.
    for (qsizetype i = Digits.size() - Scale; i < Digits.size(); ++i)
        if (Digits.at(i) != '0')
            return false;
    return true;
}

// Rounds half away from zero, since the digits carry no sign. Rounding 0.996 (digits 996, Scale 3)
// to two places keeps 99; the dropped 6 carries through both nines and leaves 100 with Scale 2, or
// 1.00.
void TExactNumber::RoundTo(int scale) {
    if (Scale <= scale)
        return;
    // How many leading digits stay. It is negative when the first dropped place lies before the
    // stored digits, as in 0.004 to one place: 1 - 2 = -1.
    const qsizetype keep = Digits.size() - (Scale - scale);
    Scale = scale;
    if (keep < 0) {
        Digits.clear(); // the first digit dropped is a leading zero
    } else {
        // keep is below the digit count here, because Scale exceeds scale. With keep 0, as for
        // 0.06 to one place, no digit stays and the carry alone makes 0.1.
        const bool up = Digits.at(keep) >= '5';
        Digits.truncate(keep);
        if (up) {
            qsizetype i = Digits.size() - 1;
            while (i >= 0 && Digits.at(i) == '9')
                Digits[i--] = '0';
            if (i >= 0)
                Digits[i] = static_cast<char>(Digits.at(i) + 1);
            else
                Digits.prepend('1');
        }
        qsizetype zeros = 0;
        while (zeros < Digits.size() && Digits.at(zeros) == '0')
            ++zeros;
        Digits.remove(0, zeros);
    }
    // Zero has no sign, so -0.004 rounded to one place is not negative.
    if (Digits.isEmpty())
        Negative = false;
}

bool TExactNumber::ToInt64(qint64& value) const {
    if (!IsInteger())
        return false;
    // A qint64 has at most 19 digits; the test comes before the zeros of a negative Scale are
    // written out.
    if (IntegerDigits() > 19)
        return false;
    // 12 with Scale -3 becomes 12000; with a positive Scale the digits cut off are zeros, as
    // IsInteger has shown.
    QByteArray whole =
        Scale >= 0 ? Digits.left(Digits.size() - Scale) : Digits + QByteArray(-Scale, '0');
    if (whole.isEmpty()) {
        value = 0;
        return true;
    }
    bool ok = false;
    const qulonglong magnitude = whole.toULongLong(&ok);
    if (!ok)
        return false;
    // The negative side reaches one further: 9223372036854775808 is accepted only with a minus.
    const qulonglong limit = 9223372036854775807ULL + (Negative ? 1 : 0);
    if (magnitude > limit)
        return false;
    // Subtracting in unsigned arithmetic gives -9223372036854775808 without a signed overflow.
    value = Negative ? static_cast<qint64>(0 - magnitude) : static_cast<qint64>(magnitude);
    return true;
}

double TExactNumber::ToDouble() const {
    if (Digits.isEmpty())
        return 0.0;
    // 12345 with Scale 2 becomes "12345e-2", which std::from_chars reads without regard to the
    // locale.
    const QByteArray text = (Negative ? QByteArray("-") : QByteArray()) + Digits + 'e' +
                            QByteArray::number(-static_cast<qint64>(Scale));
    double d = 0.0;
    const auto result = std::from_chars(text.constData(), text.constData() + text.size(), d);
    if (result.ec == std::errc::result_out_of_range)
        return Negative ? -HUGE_VAL : HUGE_VAL; // below the smallest double: 0 is fine too
    return d;
}

// minScale only pads: 1.5 with minScale 2 gives "1.50", and a longer fraction is kept whole.
QString TExactNumber::Text(int minScale) const {
    QByteArray whole, fraction;
    if (Scale <= 0) {
        whole = Digits.isEmpty() ? QByteArray("0") : Digits + QByteArray(-Scale, '0');
    } else if (Digits.size() <= Scale) {
        whole = "0";
        // 5 with Scale 3 needs two zeros in front: "0.005".
        fraction = QByteArray(Scale - Digits.size(), '0') + Digits;
    } else {
        whole = Digits.left(Digits.size() - Scale);
        fraction = Digits.right(Scale);
    }
    if (fraction.size() < minScale)
        fraction.append(QByteArray(minScale - fraction.size(), '0'));
    QByteArray text = (Negative && !Digits.isEmpty()) ? QByteArray("-") : QByteArray();
    text += whole;
    if (!fraction.isEmpty())
        text += '.' + fraction;
    return QString::fromLatin1(text);
}

// --- TNumberFormatParser ---

TNumberFormatParser::TNumberFormatParser()
    : FDecimalSeparator(platform::TLocaleInfo::DecimalSeparator()) {}

// A false result covers both the false words and text that is no boolean; IsBooleanWord tells the
// two apart.
bool TNumberFormatParser::IsTrueWord(const QString& text) {
    return IsOneOf(QStringView(text).trimmed(), TrueWords);
}

bool TNumberFormatParser::IsBooleanWord(const QString& text) {
    const QStringView word = QStringView(text).trimmed();
    return IsOneOf(word, TrueWords) || IsOneOf(word, FalseWords);
}

// The first match wins, so a trailing minus or, under a decimal comma, a comma anywhere decides
// before the other tests. Only the look of the text counts: "abc-" is nfNethedland too, and what
// matches nothing is nfNormal.
TNumberFormat TNumberFormatParser::Classify(const QString& text) const {
    const QString trimmed = text.trimmed();
    if (trimmed.endsWith(QLatin1Char('-')) ||
        (FDecimalSeparator == QLatin1Char(',') && trimmed.contains(QLatin1Char(','))))
        return TNumberFormat::nfNethedland;
    if (IsBooleanWord(trimmed))
        return TNumberFormat::nfBoolean;
    if (IsHexSpelling(trimmed))
        return TNumberFormat::nfHex;
    if (trimmed.startsWith(QLatin1Char('$')) || trimmed.startsWith(QStringLiteral("US$")))
        return TNumberFormat::nfDollar;
    if (trimmed.startsWith(QStringLiteral("NumberInt")))
        return TNumberFormat::nfNumberInt;
    if (trimmed.startsWith(QStringLiteral("NumberLong")))
        return TNumberFormat::nfNumberLong;
    return TNumberFormat::nfNormal;
}

// Peels the text from the outside in: quotes, a wrapper, then the whole-text cases of boolean
// words and hexadecimal, then sign, currency, exponent and digits. The original text is kept for
// the messages.
TExactNumber TNumberFormatParser::Read(const QString& text) const {
    TExactNumber number;
    QString t = text.trimmed();
    Dequote(t);
    for (const QLatin1String wrapper : {QLatin1String("NumberInt("), QLatin1String("NumberLong("),
                                        QLatin1String("NumberDecimal(")}) {
        if (t.startsWith(wrapper) && t.endsWith(QLatin1Char(')'))) {
            t = t.mid(wrapper.size(), t.size() - wrapper.size() - 1).trimmed();
            // Quotes may stand inside the wrapper as well, as in NumberLong("5").
            Dequote(t);
            break;
        }
    }
    if (t.isEmpty())
        NotANumber(text);
    {
        const QStringView word(t);
        if (IsOneOf(word, TrueWords)) {
            number.Digits = "1";
            return number;
        }
        // A number without digits is zero, so nothing needs setting.
        if (IsOneOf(word, FalseWords))
            return number;
    }
    if (IsHexSpelling(t)) {
        bool ok = false;
        // Text of more than 16 characters leaves ok false and is refused, even if it starts with
        // zeros. The value is read unsigned: FFFFFFFFFFFFFFFF gives 18446744073709551615.
        const qulonglong value = t.size() <= 16 ? t.toULongLong(&ok, 16) : 0;
        if (!ok)
            throw Exception(QStringLiteral("'%1' is not a valid 64-bit hexadecimal number")
                                .arg(ShortValue(text)));
        // The spelling holds at least one letter A to F, so the value is not zero and its digits
        // do not start with one.
        number.Digits = QByteArray::number(value);
        return number;
    }

    // the sign: one of a leading minus or plus, a trailing minus, accounting parentheses
    QStringView s(t);
    // Set by the first sign found; a second one, as in "(-5)" or "-5-", is refused.
    bool signed_ = false;
    if (s.size() >= 2 && s.startsWith(QLatin1Char('(')) && s.endsWith(QLatin1Char(')'))) {
        number.Negative = signed_ = true;
        s = s.sliced(1, s.size() - 2).trimmed();
    }
    auto leadingSign = [&]() {
        if (!s.isEmpty() && (s.front() == QLatin1Char('-') || s.front() == QLatin1Char('+'))) {
            if (signed_)
                NotANumber(text);
            number.Negative = s.front() == QLatin1Char('-');
            signed_ = true;
            s = s.sliced(1);
        }
    };
    // Called before and after the currency sign, so "-$5" and "$-5" are both -5, while "-$-5" is
    // refused.
    leadingSign();
    if (s.startsWith(QLatin1String("US$")))
        s = s.sliced(3);
    else if (s.startsWith(QLatin1Char('$')))
        s = s.sliced(1);
    leadingSign(); // $-5
    if (s.size() > 1 && s.endsWith(QLatin1Char('-'))) {
        if (signed_)
            NotANumber(text);
        number.Negative = true;
        s = s.chopped(1).trimmed();
    }
    if (s.isEmpty())
        NotANumber(text);

    // the exponent
    int exponent = 0;
    // A letter not found gives -1, so the larger index is that of the letter present. With both
    // present, the part before still holds a letter and fails as digits.
    const qsizetype e = std::max(s.indexOf(QLatin1Char('e')), s.indexOf(QLatin1Char('E')));
    if (e >= 0) {
        QStringView power = s.sliced(e + 1);
        bool minus = false;
        if (power.startsWith(QLatin1Char('+')) || power.startsWith(QLatin1Char('-'))) {
            minus = power.front() == QLatin1Char('-');
            power = power.sliced(1);
        }
        // At most four digits keep the exponent within -9999 to 9999.
        if (!AllDigits(power) || power.size() > 4)
            NotANumber(text);
        exponent = power.toInt() * (minus ? -1 : 1);
        number.Exponent = true;
        s = s.first(e);
    }

    // the digits: a decimal separator and groups of three digits as the format in force writes
    // them, or a full stop where the decimal separator is a comma and the number has no groups
    QChar point = FDecimalSeparator;
    // Declared outside the block because s becomes a view of it and is used to the end.
    QString mapped;
    if (point != QLatin1Char('.') && point != QLatin1Char(',')) {
        mapped = s.toString();
        mapped.replace(point, QLatin1Char('.'));
        s = mapped;
        point = QLatin1Char('.');
    }
    const QChar group = point == QLatin1Char(',') ? QLatin1Char('.') : QLatin1Char(',');
    const qsizetype points = s.count(point), groups = s.count(group);
    if (points > 1)
        NotANumber(text);
    const qsizetype at = s.indexOf(point);
    QStringView whole = at < 0 ? s : s.first(at);
    QStringView fraction = at < 0 ? QStringView() : s.sliced(at + 1);
    QByteArray digits;
    // Groups are tried first, so under a decimal comma "1.234" is 1234, while "12.34" fails as
    // groups and is read as 12.34. With an exponent they are not tried: "1.234e2" is then 123.4.
    if (groups == 0) {
        if (!(whole.isEmpty() || AllDigits(whole)))
            NotANumber(text);
        AppendDigits(whole, digits);
    } else if (number.Exponent || !ReadGroups(whole, group, digits)) {
        // under a decimal comma a lone full stop is the point: 1.5, 12.34
        if (point == QLatin1Char(',') && groups == 1 && points == 0) {
            const qsizetype dot = s.indexOf(group);
            whole = s.first(dot);
            fraction = s.sliced(dot + 1);
            if (!(whole.isEmpty() || AllDigits(whole)))
                NotANumber(text);
            // ReadGroups may have added digits before it failed: "12.34" leaves 1234 behind.
            digits.clear();
            AppendDigits(whole, digits);
        } else {
            NotANumber(text);
        }
    }
    // "5." and ".5" pass, a point alone does not.
    if (!(fraction.isEmpty() || AllDigits(fraction)) || (whole.isEmpty() && fraction.isEmpty()))
        NotANumber(text);
    AppendDigits(fraction, digits);
    qsizetype zeros = 0;
    while (zeros < digits.size() && digits.at(zeros) == '0')
        ++zeros;
    // Leading zeros go, which IsInteger and RoundTo rely on; zero ends up with no digits.
    number.Digits = digits.mid(zeros);
    // "1.5E-3" has digits 15 and Scale 1 + 3 = 4, or 0.0015; "2e3" has Scale -3.
    number.Scale = static_cast<int>(fraction.size()) - exponent;
    if (number.Digits.isEmpty())
        number.Negative = false;
    return number;
}

QString TNumberFormatParser::Convert(const QString& text, const QString& target) const {
    QString result = Read(text).Text();
    // Text writes no groups, so the one full stop that may be there is the decimal point.
    if (target == QStringLiteral("DB") && FDecimalSeparator != QLatin1Char('.'))
        result.replace(QLatin1Char('.'), FDecimalSeparator);
    return result;
}

QString TNumberFormatParser::ConvertBoolean(const QString& text) const {
    const QStringView word = QStringView(text).trimmed();
    if (IsOneOf(word, TrueWords))
        return QStringLiteral("1");
    if (IsOneOf(word, FalseWords))
        return QStringLiteral("0");
    // -1 stands for neither 0 nor 1. It remains when Read throws, so text that is no number gets
    // the boolean message below.
    qint64 value = -1;
    try {
        const TExactNumber number = Read(text);
        if (!number.ToInt64(value))
            value = -1;
    } catch (const Exception&) {
    }
    // "1.0" and "$1" pass as 1, while "2" and "0.5" are refused.
    if (value != 0 && value != 1)
        throw Exception(QStringLiteral("'%1' is not a boolean value").arg(ShortValue(text)));
    return value == 1 ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace quarvel
