/*
 * Turns field types into their identifiers and back through one table indexed by the enum value,
 * and groups types as LOBs, dates or numbers by listing them.
 */
#include "values/FieldType.h"

#include <array>

namespace quarvel {

namespace {
// The order must be that of TFieldType, since a position here is cast to a type and back; a type
// added in the middle of only one list would shift the names after it.
constexpr std::array<const char*, 29> Names = {
    "ftUnknown",  "ftString",   "ftWideString", "ftSmallint", "ftShortint",  "ftInteger",
    "ftWord",     "ftLargeint", "ftAutoInc",    "ftBoolean",  "ftFloat",     "ftCurrency",
    "ftBCD",      "ftDate",     "ftTime",       "ftDateTime", "ftTimeStamp", "ftTimeStampOffset",
    "ftMemo",     "ftWideMemo", "ftFmtMemo",    "ftOraClob",  "ftBlob",      "ftGraphic",
    "ftVarBytes", "ftOraBlob",  "ftBytes",      "ftGuid",     "ftVariant"};
} // namespace

QString FieldTypeName(TFieldType type) {
    // A value beyond the table, or a negative one that the cast makes huge, gets ftUnknown.
    const auto index = static_cast<size_t>(type);
    return index < Names.size() ? QLatin1String(Names[index]) : QStringLiteral("ftUnknown");
}

TFieldType FieldTypeFromName(const QString& name) {
    // The comparison is exact, so "FTINTEGER" gives ftUnknown.
    for (size_t i = 0; i < Names.size(); ++i)
        if (name == QLatin1String(Names[i]))
            return static_cast<TFieldType>(i);
    return TFieldType::ftUnknown;
}

bool IsBinaryLob(TFieldType t) {
    using enum TFieldType;
    return t == ftVarBytes || t == ftBlob || t == ftGraphic || t == ftOraBlob;
}

bool IsTextLob(TFieldType t) {
    using enum TFieldType;
    return t == ftMemo || t == ftFmtMemo || t == ftOraClob || t == ftWideMemo;
}

bool IsLob(TFieldType t) {
    return IsBinaryLob(t) || IsTextLob(t);
}

bool IsDateTimeType(TFieldType t) {
    using enum TFieldType;
    return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp ||
           t == ftTimeStampOffset;
}

bool IsNumericType(TFieldType t) {
    using enum TFieldType;
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftFloat || t == ftCurrency ||
           t == ftBCD || t == ftAutoInc || t == ftLargeint || t == ftShortint;
}

} // namespace quarvel
