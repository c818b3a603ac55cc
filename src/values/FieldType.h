#pragma once

#include <QString>

namespace quarvel {

// The internal field type of a column; its text form (in logs and stored name=type lists) is the
// identifier itself.
enum class TFieldType {
    ftUnknown,
    ftString,
    ftWideString,
    ftSmallint,
    ftShortint,
    ftInteger,
    ftWord,
    ftLargeint,
    ftAutoInc,
    ftBoolean,
    ftFloat,
    ftCurrency,
    ftBCD,
    ftDate,
    ftTime,
    ftDateTime,
    ftTimeStamp,
    ftTimeStampOffset,
    ftMemo,
    ftWideMemo,
    ftFmtMemo,
    ftOraClob,
    ftBlob,
    ftGraphic,
    ftVarBytes,
    ftOraBlob,
    ftBytes,
    ftGuid,
    ftVariant,
};

QString FieldTypeName(TFieldType type);
// The type of an identifier ("ftInteger"); ftUnknown for any other text.
TFieldType FieldTypeFromName(const QString& name);

bool IsBinaryLob(TFieldType type);
bool IsTextLob(TFieldType type);
bool IsLob(TFieldType type);
bool IsDateTimeType(TFieldType type);
bool IsNumericType(TFieldType type);

} // namespace quarvel
