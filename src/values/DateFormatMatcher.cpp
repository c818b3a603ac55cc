/*
 * Proposes a date format for one destination field by passing the source's sample rows to a date
 * parser. MatchFormat is the gate: MatchColumn runs only for an enabled matcher, a date field and
 * an existing parser, and empty text means no proposal. The table and file matchers take their
 * parser from the table structure, and that pointer may be null.
 */
#include "values/DateFormatMatcher.h"

namespace quarvel {

QString TDateFormatMatcher::MatchColumn(int column, const QList<QStringList>& sampleRows) {
    TDateFormatParser* parser = GetParser();
    return parser == nullptr ? QString() : parser->DetectColumnFormat(sampleRows, column);
}

TDateFormatParser* TTableDateFormatMatcher::GetParser() const {
    return TableStruct() != nullptr ? TableStruct()->DateParser() : nullptr;
}

bool TTableDateFormatMatcher::IsDateField(const QString& fieldName) const {
    return TableStruct() != nullptr && IsDateTimeType(TableStruct()->FieldTypeOf(fieldName));
}

TDateFormatParser* TFileDateFormatMatcher::GetParser() const {
    return TableStruct() != nullptr ? TableStruct()->DateParser() : nullptr;
}

QString TFileDateFormatMatcher::MatchColumn(int column, const QList<QStringList>& sampleRows) {
    TDateFormatParser* parser = GetParser();
    if (parser == nullptr)
        return QString();
    const QString format = parser->DetectColumnFormatRaw(sampleRows, column);
    // The upper-cased comparison covers both "Cannot Detect" from the detector and "CANNOT
    // DETECT", which the raw detection gives when no sample holds text.
    if (format.toUpper() == QStringLiteral("CANNOT DETECT") ||
        format.toUpper().contains(QStringLiteral("EXCEL")) || format == QStringLiteral("yyyymm"))
        return QString();
    return parser->ToDBFormat(format);
}

QString MatchFormat(TDateFormatMatcher& matcher, const QString& fieldName, int column,
                    const QList<QStringList>& sampleRows) {
    if (!matcher.IsEnabled() || !matcher.IsDateField(fieldName) || matcher.GetParser() == nullptr)
        return QString();
    return matcher.MatchColumn(column, sampleRows);
}

QStringList FormatChoices(const TDateFormatMatcher& matcher) {
    TDateFormatParser* parser = matcher.GetParser();
    return parser == nullptr ? QStringList() : parser->FormatChoices();
}

} // namespace quarvel
