#include "values/NumberFormatParser.h"

#include "app/Settings.h"
#include "platform/Exception.h"
#include "platform/LocaleInfo.h"

#include <QRegularExpression>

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
    return QStringLiteral("nfUndefined");
}

namespace {
// A value in a message: long ones abbreviated (the bad-record file keeps them whole).
QString ShortValue(const QString& value) {
    return AbbreviateText(value, 200, 120, 40);
}

const QStringList TrueWords = {QStringLiteral("true"), QStringLiteral("y"), QStringLiteral("yes"),
                               QStringLiteral("是")};
const QStringList FalseWords = {QStringLiteral("false"), QStringLiteral("n"), QStringLiteral("no"),
                                QStringLiteral("否")};

bool IsScientific(const QString& text) {
    static const QRegularExpression scientific(QStringLiteral(R"(^[+-]?\d+(\.\d+)?E[+-]?\d+$)"));
    return scientific.match(text.trimmed()).hasMatch();
}

QString Dequote(QString text, QChar quote) {
    if (text.size() >= 2 && text.startsWith(quote) && text.endsWith(quote)) {
        text = text.mid(1, text.size() - 2);
        text.replace(QString(2, quote), QString(quote));
    }
    return text;
}
} // namespace

TNumberFormatParser::TNumberFormatParser()
    : FDecimalSeparator(platform::TLocaleInfo::DecimalSeparator()) {}

bool TNumberFormatParser::IsBooleanWord(const QString& text) {
    const QString word = text.trimmed().toLower();
    return TrueWords.contains(word) || FalseWords.contains(word);
}

TNumberFormat TNumberFormatParser::Classify(const QString& text) const {
    // 1. decimal comma or trailing minus
    if (text.endsWith(QLatin1Char('-')))
        return TNumberFormat::nfNethedland;
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma >= 0) {
        const QString before = text.left(comma);
        const QString after = text.mid(comma + 1);
        // a full stop after the comma makes the comma a thousands separator (1,234.5)
        if (!after.isEmpty() && !after.contains(QLatin1Char('.'))) {
            if (after.size() == 3 &&
                (before == QStringLiteral("0") || FDecimalSeparator == QLatin1Char(',')))
                return TNumberFormat::nfNethedland;
            if (after.size() != 3 && !after.contains(QLatin1Char(',')))
                return TNumberFormat::nfNethedland;
        }
    }
    if (IsBooleanWord(text))
        return TNumberFormat::nfBoolean;
    // hexadecimal, but not a number in scientific notation such as 1E5
    if (!text.isEmpty() && !IsScientific(text)) {
        bool allHex = true, letter = false;
        for (const QChar c : text) {
            if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
                letter = true;
            else if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
                allHex = false;
                break;
            }
        }
        if (allHex && letter)
            return TNumberFormat::nfHex;
    }
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(QLatin1Char('$')) || trimmed.startsWith(QStringLiteral("US$")))
        return TNumberFormat::nfDollar;
    if (trimmed.startsWith(QStringLiteral("NumberInt")))
        return TNumberFormat::nfNumberInt;
    if (trimmed.startsWith(QStringLiteral("NumberLong")))
        return TNumberFormat::nfNumberLong;
    return TNumberFormat::nfNormal;
}

QString TNumberFormatParser::ToDotDecimal(const QString& text, QChar decimalSeparator) {
    QString s = text.trimmed();
    bool negative = false;
    if (s.size() > 1 && s.endsWith(QLatin1Char('-'))) {
        negative = true;
        s.chop(1);
        s = s.trimmed();
    }
    if (s.startsWith(QLatin1Char('-'))) {
        negative = !negative;
        s.remove(0, 1);
    }
    const qsizetype commas = s.count(QLatin1Char(','));
    const qsizetype dots = s.count(QLatin1Char('.'));
    const qsizetype lastComma = s.lastIndexOf(QLatin1Char(','));
    const qsizetype lastDot = s.lastIndexOf(QLatin1Char('.'));
    if (commas > 0 && dots > 0) {
        // the later mark is the decimal point, the other separates thousands
        if (lastDot > lastComma) {
            s.remove(QLatin1Char(','));
        } else {
            s.remove(QLatin1Char('.'));
            s.replace(QLatin1Char(','), QLatin1Char('.'));
        }
    } else if (commas > 1) {
        s.remove(QLatin1Char(','));
    } else if (commas == 1) {
        s.replace(QLatin1Char(','), QLatin1Char('.'));
    } else if (dots > 1 ||
               (dots == 1 && decimalSeparator == QLatin1Char(',') && s.size() - lastDot - 1 == 3)) {
        s.remove(QLatin1Char('.'));
    }
    return negative ? QLatin1Char('-') + s : s;
}

QString TNumberFormatParser::Convert(const QString& text, TNumberFormat format,
                                     const QString& target) const {
    const bool db = target == QStringLiteral("DB");
    const bool commaDecimal = FDecimalSeparator == QLatin1Char(',');
    // the plain form the server reads already: "-12.50", "42"
    if (!db && (format == TNumberFormat::nfNormal || format == TNumberFormat::nfUndefined)) {
        qsizetype i = text.startsWith(QLatin1Char('-')) ? 1 : 0;
        const qsizetype digitsFrom = i;
        while (i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128)
            ++i;
        bool plain = i > digitsFrom;
        if (plain && i < text.size() && text.at(i) == QLatin1Char('.')) {
            const qsizetype fractionFrom = ++i;
            while (i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128)
                ++i;
            plain = i > fractionFrom;
        }
        if (plain && i == text.size())
            return text;
    }
    QString s = text;
    bool isNumber = true;
    // a trailing minus: the number before it, read by its own spelling
    {
        const QString trimmed = text.trimmed();
        if (format != TNumberFormat::nfBoolean && format != TNumberFormat::nfHex &&
            trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('-')) &&
            !trimmed.startsWith(QLatin1Char('-'))) {
            const QString rest = trimmed.chopped(1).trimmed();
            TNumberFormat restFormat = Classify(rest);
            if (restFormat == TNumberFormat::nfBoolean || restFormat == TNumberFormat::nfHex ||
                rest.endsWith(QLatin1Char('-')))
                throw Exception(QStringLiteral("'%1' is not a valid number").arg(ShortValue(text)));
            if (restFormat == TNumberFormat::nfNormal && format == TNumberFormat::nfNethedland &&
                rest.contains(QLatin1Char(',')))
                restFormat = TNumberFormat::nfNethedland;
            return QLatin1Char('-') + Convert(rest, restFormat, target);
        }
    }
    switch (format) {
    case TNumberFormat::nfNethedland:
        s = ToDotDecimal(s, FDecimalSeparator);
        if (db && commaDecimal)
            s.replace(QLatin1Char('.'), QLatin1Char(','));
        break;
    case TNumberFormat::nfBoolean: {
        const QString word = s.trimmed().toLower();
        if (TrueWords.contains(word)) {
            s = QStringLiteral("1");
        } else if (FalseWords.contains(word) || word.isEmpty()) {
            s = QStringLiteral("0");
        } else {
            // a number in a boolean column keeps its truth: "1" is true
            bool ok = false;
            const double value = word.toDouble(&ok);
            if (!ok)
                throw Exception(
                    QStringLiteral("'%1' is not a boolean value").arg(ShortValue(text)));
            s = value != 0 ? QStringLiteral("1") : QStringLiteral("0");
        }
        isNumber = false;
        break;
    }
    case TNumberFormat::nfHex: {
        bool ok = false;
        const QString digits = s.trimmed();
        const qulonglong value = digits.size() <= 16 ? digits.toULongLong(&ok, 16) : 0;
        if (!ok)
            throw Exception(QStringLiteral("'%1' is not a valid 64-bit hexadecimal number")
                                .arg(ShortValue(text)));
        s = QString::number(value);
        break;
    }
    case TNumberFormat::nfDollar: {
        s = s.mid(s.indexOf(QLatin1Char('$')) + 1).trimmed();
        // the dollar's own group commas: $1,234.50
        static const QRegularExpression groups(
            QStringLiteral(R"(^[+-]?\d{1,3}(,\d{3})+(\.\d*)?$)"));
        if (groups.match(s).hasMatch())
            s.remove(QLatin1Char(','));
        if (db && commaDecimal)
            s.replace(QLatin1Char('.'), QLatin1Char(','));
        break;
    }
    case TNumberFormat::nfNumberInt:
    case TNumberFormat::nfNumberLong: {
        const QString prefix = format == TNumberFormat::nfNumberInt ? QStringLiteral("NumberInt(")
                                                                    : QStringLiteral("NumberLong(");
        s = s.trimmed();
        const qsizetype at = s.indexOf(prefix);
        if (at >= 0) {
            s = s.mid(at + prefix.size()).trimmed();
            if (s.endsWith(QLatin1Char(')')))
                s.chop(1);
        }
        break;
    }
    case TNumberFormat::nfNormal:
    case TNumberFormat::nfUndefined:
        if (db && commaDecimal)
            s.replace(QLatin1Char('.'), QLatin1Char(','));
        else
            s.remove(QLatin1Char(','));
        break;
    }
    if (db && !FDecimalSeparator.isNull() && FDecimalSeparator != QLatin1Char(',') &&
        FDecimalSeparator != QLatin1Char('.'))
        s.replace(QLatin1Char('.'), FDecimalSeparator);
    s = Dequote(s, QLatin1Char('\''));
    s = Dequote(s, QLatin1Char('"'));
    s = s.trimmed();

    if (isNumber && !s.isEmpty()) {
        // the result must read as a number in the target's own form
        QString plain = s;
        if (db && FDecimalSeparator != QLatin1Char('.'))
            plain.replace(FDecimalSeparator, QLatin1Char('.'));
        bool ok = false;
        plain.toDouble(&ok);
        if (!ok)
            throw Exception(QStringLiteral("'%1' is not a valid number").arg(ShortValue(text)));
    }
    return s;
}

} // namespace quarvel
