/*
 * Keeps the mapping between source columns and table fields and works out each field's type and
 * date format. FieldNames and SourceColumns are parallel: a field's position leads through
 * SourceColumnOf to a column of the sample rows. The ReadSourceSample methods take rows already
 * read and fill DateFormats, NumericColumns, FieldTypes and SampleTypes from them. TDBTableStruct
 * takes names and types from an existing or a planned table instead, and needs SetFactory before
 * it can read an existing one. Two free functions turn type texts and driver column descriptions
 * into TFieldType values.
 */
#include "table/TableStruct.h"

#include "app/Log.h"
#include "db/DBDictionary.h"
#include "db/DBObjectFactory.h"
#include "platform/LocaleInfo.h"
#include "values/ColumnType.h"

#include <QRegularExpression>
#include <cmath>
#include <sql.h>
#include <sqlext.h>

namespace quarvel {

// --- TFieldTypeMap ---

qsizetype TFieldTypeMap::IndexOf(const QString& name) const {
    if (FItems.size() < 16) {
        for (qsizetype i = 0; i < FItems.size(); ++i)
            if (FItems.at(i).first.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
    // many columns: through an index, so that filling the map stays linear
    if (FIndex.size() != FItems.size()) {
        // A differing size marks the index as stale. Filling it from the end lets the earliest
        // entry overwrite later ones with the same folded name, so the answer agrees with the scan
        // used for short maps.
        FIndex.clear();
        for (qsizetype i = FItems.size() - 1; i >= 0; --i)
            FIndex.insert(FItems.at(i).first.toCaseFolded(), i);
    }
    return FIndex.value(name.toCaseFolded(), -1);
}

// Throws for an unknown name, so IsDateField and GetFieldTypeNames need a type set for each name
// they ask about.
TFieldType TFieldTypeMap::Value(const QString& name) const {
    const qsizetype i = IndexOf(name);
    if (i < 0)
        throw Exception(QStringLiteral("Field type not found: ") + name);
    return FItems.at(i).second;
}

void TFieldTypeMap::SetValue(const QString& name, TFieldType type) {
    const qsizetype i = IndexOf(name);
    if (i >= 0) {
        FItems[i].second = type;
        return;
    }
    FItems.append({name, type});
    // Keeps both sizes equal once an index exists: setting a 17th name makes IndexOf build 16
    // entries, this adds the 17th, and the next lookup needs no rebuild.
    if (!FIndex.isEmpty())
        FIndex.insert(name.toCaseFolded(), FItems.size() - 1);
}

// --- TTableStruct ---

namespace {

const QString AutoDetectKey = QStringLiteral("auto detect");

// The error of a column whose source position lies beyond the sample rows.
[[noreturn]] void RaiseColumnCount(const QString& operation, const QString& name, int position,
                                   int count) {
    throw Exception(QStringLiteral("TTableStruct.") + operation + QStringLiteral(", FieldName: ") +
                    name + QStringLiteral(" FieldIndex: ") + QString::number(position) +
                    QStringLiteral(" > ") + QStringLiteral(" Source Column Count: ") +
                    QString::number(count) + QStringLiteral(" - 1"));
}

// The first position of name, letter case ignored; -1 when absent.
int IndexOfName(const QStringList& names, const QString& name) {
    for (qsizetype i = 0; i < names.size(); ++i)
        if (names.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

// Walks the column's values, skipping empty ones and "N/A": true when at least one value was
// tested and every tested value passed.
template <class Test> bool EveryValue(const QList<QStringList>& rows, int column, Test test) {
    if (rows.isEmpty() || column < 0 || rows.first().size() < column + 1)
        return false;
    bool tested = false;
    for (const QStringList& row : rows) {
        // QStringList::value gives an empty text for a row too short to have the column, so such a
        // row is skipped instead of failing the test.
        const QString value = row.value(column);
        if (value.isEmpty() || value.toUpper() == QStringLiteral("N/A"))
            continue;
        tested = true;
        if (!test(value.trimmed()))
            return false;
    }
    return tested;
}

} // namespace

TTableStruct::TTableStruct() : FDateParser(std::make_unique<TDateFormatParser>()) {}

TTableStruct::~TTableStruct() = default;

// DBType and the date parser are kept, so the struct can be filled again for another table of the
// same database.
void TTableStruct::Clear() {
    SchemaName.clear();
    TableName.clear();
    UpdateKey.clear();
    LoadType = QStringLiteral("Replace");
    DBFieldNames.clear();
    DBFieldTypes.Clear();
    FieldTypes.Clear();
    SampleTypes.Clear();
    DateFormats.Clear();
    NullIfValues.Clear();
    NumericColumns.clear();
    FieldNames.clear();
    SourceColumns.clear();
}

void TTableStruct::SetDBType(const QString& type) {
    if (type == DBType)
        return;
    // the new parser first: a type without one leaves everything as it was
    std::unique_ptr<TDateFormatParser> parser = CreateDateFormatParser(type);
    DBType = type;
    FDateParser = std::move(parser);
}

TNameValueList TTableStruct::GetFieldTypeNames() const {
    TNameValueList list;
    for (const QString& name : FieldNames)
        list.SetValue(name, FieldTypeName(FieldTypes.Value(name)));
    return list;
}

bool TTableStruct::IsDateField(const QString& name) const {
    return IsDateTimeType(FieldTypes.Value(name));
}

bool TTableStruct::HasAutoDetectFormat() const {
    for (qsizetype i = 0; i < DateFormats.Count(); ++i)
        if (DateFormats.ValueAt(i).toLower() == AutoDetectKey)
            return true;
    return false;
}

// An empty SourceColumns means field n reads column n. With a mapping, a field beyond its end
// gives -1, which the sample readers treat as no source column, not as an error.
int TTableStruct::SourceColumnOf(int index) const {
    if (SourceColumns.isEmpty())
        return index;
    return index < SourceColumns.size() ? SourceColumns.at(index) : -1;
}

// yyyymm and yymmdd are bare six-digit forms that plain numbers such as 202401 also fit, so they
// are no evidence of dates. These two are compared with letter case, the other tests without.
bool TTableStruct::IsDateLike(const QString& format) {
    const QString upper = format.toUpper();
    return upper != QStringLiteral("CANNOT DETECT") && !upper.contains(QStringLiteral("EXCEL")) &&
           format != QStringLiteral("yyyymm") && format != QStringLiteral("yymmdd");
}

// Takes a point as the decimal sign whatever the user's locale: "1.5", ".5", "5." and "1e3" pass,
// "1,5" does not. IsFloatColumn follows the locale.
bool TTableStruct::IsNumericColumn(const QList<QStringList>& rows, int column) {
    static const QRegularExpression plain(
        QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    return EveryValue(rows, column, [](const QString& v) { return plain.match(v).hasMatch(); });
}

// toInt checks the 32-bit range, the pattern the form: 3000000000 has the form but overflows, so
// its column is not an integer column.
bool TTableStruct::IsIntegerColumn(const QList<QStringList>& rows, int column) {
    static const QRegularExpression digits(QStringLiteral(R"(^[+-]?\d+$)"));
    return EveryValue(rows, column, [](const QString& v) {
        bool ok = false;
        v.toInt(&ok);
        return ok && digits.match(v).hasMatch();
    });
}

bool TTableStruct::IsFloatColumn(const QList<QStringList>& rows, int column) {
    // the user's decimal separator and no other; no infinities or NaN, which no float column
    // of a database holds
    const QChar separator = platform::TLocaleInfo::DecimalSeparator();
    // Not static like the digits pattern, because it depends on the separator read in this call.
    // The escape matters for a point, which would otherwise match any character.
    const QRegularExpression number(QStringLiteral(R"(^[+-]?(\d+%1?\d*|%1\d+)([eE][+-]?\d+)?$)")
                                        .arg(QRegularExpression::escape(QString(separator))));
    static const QRegularExpression digits(QStringLiteral(R"(^[+-]?\d+$)"));
    return EveryValue(rows, column, [&](const QString& v) {
        if (number.match(v).hasMatch()) {
            QString text = v;
            text.replace(separator, QLatin1Char('.'));
            bool ok = false;
            const double d = text.toDouble(&ok);
            if (ok && std::isfinite(d))
                return true;
        }
        bool ok = false;
        v.toLongLong(&ok);
        return ok && digits.match(v).hasMatch();
    });
}

// One value above 255 characters is enough, counted before trimming; exactly 255 is still short.
bool TTableStruct::IsLongTextColumn(const QList<QStringList>& rows, int column) {
    if (rows.isEmpty() || column < 0 || rows.first().size() < column + 1)
        return false;
    for (const QStringList& row : rows)
        if (row.value(column).size() > 255)
            return true;
    return false;
}

void TTableStruct::ReadSourceSample(const QList<QStringList>& rows) {
    if (DateFormats.IsEmpty() || rows.isEmpty())
        return;
    const int count = static_cast<int>(rows.first().size());
    for (qsizetype e = 0; e < DateFormats.Count(); ++e) {
        if (DateFormats.ValueAt(e).toLower() != AutoDetectKey)
            continue;
        const QString name = DateFormats.NameAt(e);
        const int index = IndexOfName(FieldNames, name);
        if (index < 0)
            throw Exception(QStringLiteral("TTableStruct.ReadSourceSample, FieldName: ") + name +
                            QStringLiteral(" has the date format \"auto detect\" but no source "
                                           "column is mapped to it."));
        const int column = SourceColumnOf(index);
        if (column > count - 1)
            RaiseColumnCount(QStringLiteral("ReadSourceSample"), name, column, count);
        // a column the source no longer has gives no values: the parser's default format
        const QString format =
            FDateParser->DetectColumnFormat(column < 0 ? QList<QStringList>() : rows, column);
        DateFormats.SetValue(name, format);
        const QString text =
            QStringLiteral("The dates of column %1 are read as %2").arg(name, format);
        // The note concerns the column just detected, so it is read before the next round runs the
        // parser again.
        if (FDateParser->ColumnNote().isEmpty()) {
            LogInfo(text + QLatin1Char('.'));
        } else {
            // day-first or month-first: the user should know which was taken
            LogError(QStringLiteral("Warning: ") + text + QStringLiteral(" (") +
                     FDateParser->ColumnNote() + QStringLiteral(")."));
        }
    }
}

// Rebuilds both lists: a field ends up in DateFormats, in NumericColumns or in neither, never in
// both. Without rows the earlier results stay.
void TTableStruct::ReadSourceSampleForToFile(const QList<QStringList>& rows) {
    if (rows.isEmpty())
        return;
    DateFormats.Clear();
    NumericColumns.clear();
    const int count = static_cast<int>(rows.first().size());
    for (const QString& name : FieldNames) {
        // The empty name still takes up a position in FieldNames, so skipping it does not shift
        // the source columns of later names.
        if (name.isEmpty()) // a source column that is not written
            continue;
        const int index = IndexOfName(FieldNames, name);
        const int column = SourceColumnOf(index);
        if (column > count - 1)
            RaiseColumnCount(QStringLiteral("ReadSourceSampleForToFile"), name, column, count);
        if (column < 0)
            continue;
        const QString format = FDateParser->DetectColumnFormatRaw(rows, column);
        if (IsDateLike(format))
            DateFormats.SetValue(name, FDateParser->ToDBFormat(format));
        else if (IsNumericColumn(rows, column))
            NumericColumns.append(name);
    }
}

namespace {

// The digits of a sample that is a plain number in the user's notation: before the point
// (leading zeros not counted) and after it. False for anything else: an exponent, groups, text.
bool PlainNumberDigits(const QString& value, QChar point, int& whole, int& fraction,
                       bool& leadingZero) {
    // With a point as separator, "-007.50" splits into 007 and 50: leadingZero is set, the zeros
    // drop off, and whole is 1, fraction 2. "0.5" gives whole 0 and fraction 1 without
    // leadingZero, since a lone 0 is no padding.
    QStringView s(value);
    if (s.startsWith(QLatin1Char('-')) || s.startsWith(QLatin1Char('+')))
        s = s.sliced(1);
    const qsizetype at = s.indexOf(point);
    QStringView left = at < 0 ? s : s.first(at);
    const QStringView right = at < 0 ? QStringView() : s.sliced(at + 1);
    if (left.isEmpty() && right.isEmpty())
        return false;
    // A second separator stays in the right part and fails here, as group marks and exponents do:
    // 1.2.3, 1,234 and 1e5 are all refused when the separator is a point.
    for (QStringView part : {left, right})
        for (QChar c : part)
            if (c.unicode() < u'0' || c.unicode() > u'9')
                return false;
    leadingZero = left.size() > 1 && left.front() == QLatin1Char('0');
    while (!left.isEmpty() && left.front() == QLatin1Char('0'))
        left = left.sliced(1);
    whole = static_cast<int>(left.size());
    fraction = static_cast<int>(right.size());
    return true;
}

// The fraction digits of a date and time sample: in its detected format ("ss.fffffff"), or
// written after the seconds of an ISO 8601 time.
int DateFractionDigits(TDateFormatParser& parser, const QString& value) {
    // Each lower-case f of the detected format is one digit. The pattern catches ISO texts whose
    // detected format shows fewer: in 10:20:30.1234567 it matches from 0:30 and captures 7 digits.
    const int inFormat = static_cast<int>(parser.Detect(value).count(QLatin1Char('f')));
    static const QRegularExpression iso(QStringLiteral(R"(\d:\d\d[.,](\d+))"));
    const QRegularExpressionMatch m = iso.match(value);
    return std::max(inFormat, m.hasMatch() ? static_cast<int>(m.capturedLength(1)) : 0);
}

} // namespace

void TTableStruct::ReadSourceSampleForFieldTypes(const QList<QStringList>& rows) {
    FieldTypes.Clear();
    // Gets an entry only where the field type alone lacks a precision: datetime2 and decimal.
    SampleTypes.Clear();
    // Text is the starting point, changed only when the samples support another type, so a
    // continue below that sets nothing leaves ftString. The order matters: long text, dates, exact
    // numbers, then float.
    for (const QString& name : FieldNames)
        FieldTypes.SetValue(name, TFieldType::ftString);
    if (rows.isEmpty())
        return;
    const int count = static_cast<int>(rows.first().size());
    const QChar point = platform::TLocaleInfo::DecimalSeparator();
    for (int i = 0; i < FieldNames.size(); ++i) {
        const QString& name = FieldNames.at(i);
        const int column = SourceColumnOf(i);
        if (column > count - 1)
            RaiseColumnCount(QStringLiteral("ReadSourceSampleForFieldTypes"), name, column, count);
        if (column < 0)
            continue;
        if (IsLongTextColumn(rows, column)) {
            FieldTypes.SetValue(name, TFieldType::ftMemo);
            continue;
        }
        QStringList values;
        for (const QStringList& row : rows) {
            const QString value = row.value(column).trimmed();
            if (!value.isEmpty() && value.toUpper() != QStringLiteral("N/A"))
                values.append(value);
        }
        // Needed before the date test: iso starts true and would stay true without values, making
        // an empty column a date-time.
        if (values.isEmpty())
            continue;
        // Dates are tried before numbers, so digits that the parser reads as an accepted date
        // format become a date-time, not an integer.
        const QString format = FDateParser->DetectColumnFormatRaw(rows, column);
        // dates of a detected format, or ISO 8601 date-times of any fraction
        bool iso = true;
        for (const QString& value : values) {
            TDateTimeParts parts;
            iso = iso && TDateTimeParts::FromIso(value, parts) && parts.HasDate && parts.HasTime;
        }
        if (IsDateLike(format) || iso) {
            // more than the 3 fraction digits of datetime: datetime2 with as many as it keeps
            int digits = 0;
            for (const QString& value : values)
                digits = std::max(digits, DateFractionDigits(*FDateParser, value));
            // 5 digits give datetime2(5); 9 are capped at datetime2(7), the most SQL Server keeps;
            // 3 or fewer fit datetime.
            if (digits > 3) {
                FieldTypes.SetValue(name, TFieldType::ftTimeStamp);
                SampleTypes.SetValue(name,
                                     QStringLiteral("datetime2(%1)").arg(std::min(digits, 7)));
            } else {
                FieldTypes.SetValue(name, TFieldType::ftDateTime);
            }
            continue;
        }
        // numbers: exact types sized from the samples; a leading zero keeps the text as text
        int whole = 0, fraction = 0;
        bool plain = true, leadingZero = false, anyPoint = false;
        // The largest whole and fraction may come from different values: 123.4 and 5.678 give 3
        // and 3. Stopping early does no harm, because the totals are used only when every value is
        // plain.
        for (const QString& value : values) {
            int w = 0, f = 0;
            bool zero = false;
            if (!PlainNumberDigits(value, point, w, f, zero)) {
                plain = false;
                break;
            }
            leadingZero = leadingZero || zero;
            anyPoint = anyPoint || value.contains(point);
            whole = std::max(whole, w);
            fraction = std::max(fraction, f);
        }
        if (plain && leadingZero)
            continue; // 01234: a code, not a number
        if (plain && !anyPoint) {
            // The narrowest type that holds all samples: 3000000000 exceeds 32 bits and gives
            // ftLargeint, a 20-digit number gives decimal(38,0), and more than 38 digits, the
            // limit of decimal, stay text.
            bool fits32 = true, fits64 = true;
            for (const QString& value : values) {
                bool ok = false;
                value.toInt(&ok);
                fits32 = fits32 && ok;
                value.toLongLong(&ok);
                fits64 = fits64 && ok;
            }
            if (fits32) {
                FieldTypes.SetValue(name, TFieldType::ftInteger);
            } else if (fits64) {
                FieldTypes.SetValue(name, TFieldType::ftLargeint);
            } else if (whole <= 38) {
                FieldTypes.SetValue(name, TFieldType::ftBCD);
                SampleTypes.SetValue(name, QStringLiteral("decimal(38,0)"));
            }
            continue;
        }
        if (plain) {
            // room for larger values than the samples hold, the fraction as the samples write it
            if (whole + fraction <= 38) {
                // Leaves at least 16 digits before the point unless 38 caps it. Whole 3 and
                // fraction 2 give max(5, 18), so decimal(18,2); 20 and 4 give decimal(24,4); 2 and
                // 30 give 46, cut to decimal(38,30), which still holds the samples thanks to the
                // test above.
                const int precision = std::min(38, std::max(whole + fraction, fraction + 16));
                FieldTypes.SetValue(name, TFieldType::ftBCD);
                SampleTypes.SetValue(name,
                                     QStringLiteral("decimal(%1,%2)").arg(precision).arg(fraction));
            }
            continue;
        }
        // Reached only when some value is not plain, such as 1.5e3. Float is approximate, so it
        // comes after the exact types.
        if (IsFloatColumn(rows, column))
            FieldTypes.SetValue(name, TFieldType::ftFloat);
    }
}

// --- TDBTableStruct ---

void TDBTableStruct::SetFactory(TDBObjectFactory* factory) {
    // factory must not be null: its database type is read at once to choose the date parser.
    // FillStruct later uses its dictionary and connection.
    FFactory = factory;
    SetDBType(factory->GetDBType());
}

void TDBTableStruct::FillStruct() {
    LogInfo(QStringLiteral("TDBTableStruct.FillStruct, DBType: ") + DBType);
    TDBDictionary& dictionary = FFactory->GetDictionary();
    const TNameValueList types = dictionary.GetDBFieldTypes(SchemaName, TableName);
    DBFieldTypes = types;
    LogInfo(QStringLiteral("TDBTableStruct.FillStruct, GetFieldDBTypes: ") + SchemaName +
            QLatin1Char('.') + TableName);
    // The condition matches no row, since only the column descriptions are wanted. It is appended
    // as text, so GetSelectAllSql has to return a statement that can still take a where clause.
    const QString statement =
        dictionary.GetSelectAllSql(SchemaName, TableName) + QStringLiteral(" where 1=0");
    FetchFieldNamesAndTypes(statement);
    LogInfo(QStringLiteral("TDBTableStruct.FillStruct, FetchFieldNamesAndTypes: ") + statement);
}

void TDBTableStruct::FetchFieldNamesAndTypes(const QString& statement) {
    DBFieldNames.clear();
    FieldNames.clear();
    // Emptied to return to the direct mapping, in which field n reads source column n.
    SourceColumns.clear();
    FieldTypes.Clear();
    platform::TUniQuery query(FFactory->GetConnection());
    query.SQL = statement;
    query.Describe();
    for (const platform::TFieldDesc& field : query.FieldDescs()) {
        DBFieldNames.append(field.Name);
        FieldNames.append(field.Name);
        FieldTypes.SetValue(field.Name, FieldTypeOfColumn(field));
    }
}

// Prepares the struct for a table that need not exist yet: field types come from the plan's type
// texts, so neither factory nor connection is used.
void TDBTableStruct::FillFromPlan(const TTableInfo& plan) {
    DBFieldTypes = plan.FieldTypes;
    DBFieldNames = plan.FieldNames;
    FieldNames = plan.FieldNames;
    SourceColumns.clear();
    FieldTypes.Clear();
    for (const QString& name : plan.FieldNames)
        FieldTypes.SetValue(name, FieldTypeOfTypeText(plan.FieldTypes.Value(name)));
}

// --- field types of result columns ---

TFieldType FieldTypeOfTypeText(const QString& typeText) {
    using K = TColumnType::TKind;
    using enum TFieldType;
    const TColumnType t = TColumnType::Parse(typeText);
    switch (t.Kind) {
    case K::Unicode:
        // A negative Length becomes a memo, as does one above SQL Server's limit of 4000 for
        // Unicode or 8000 for other text: nvarchar(4000) is still ftWideString.
        return t.Length < 0 || t.Length > 4000 ? ftWideMemo : ftWideString;
    case K::Ansi:
        return t.Length < 0 || t.Length > 8000 ? ftMemo : ftString;
    case K::TinyInt:
        return ftWord;
    case K::SmallInt:
        return ftSmallint;
    case K::Int:
        return ftInteger;
    case K::BigInt:
        return ftLargeint;
    case K::Bit:
        return ftBoolean;
    case K::Decimal:
        return ftBCD;
    case K::Money:
    case K::SmallMoney:
        return ftCurrency;
    case K::Float:
    case K::Real:
        return ftFloat;
    case K::Date:
        return ftDate;
    case K::Time:
        return ftTime;
    case K::DateTime:
    case K::SmallDateTime:
        return ftDateTime;
    case K::DateTime2:
        return ftTimeStamp;
    case K::DateTimeOffset:
        return ftTimeStampOffset;
    default:
        break;
    }
    if (t.Name == QLatin1String("uniqueidentifier"))
        return ftGuid;
    if (t.Name == QLatin1String("binary"))
        return ftBytes;
    // The full text is searched for max, as the name alone does not tell the size: varbinary(max)
    // gives ftBlob, varbinary(50) ftVarBytes, and image ftBlob without a size.
    if (t.Name == QLatin1String("varbinary") || t.Name == QLatin1String("image"))
        return typeText.contains(QStringLiteral("max"), Qt::CaseInsensitive) ||
                       t.Name == QLatin1String("image")
                   ? ftBlob
                   : ftVarBytes;
    return ftUnknown;
}

// Shares the 8000 and 4000 limits with FieldTypeOfTypeText, so a planned varchar or nvarchar
// column and the same column described by the driver get the same field type.
TFieldType FieldTypeOfColumn(const platform::TFieldDesc& column) {
    using enum TFieldType;
    // SQL Server's own types the driver reports beside the ODBC ones
    constexpr int SqlServerVariant = -150, SqlServerXml = -152, SqlServerTime = -154,
                  SqlServerOffset = -155;
    // a (max) type: no size, or more than a non-long column holds
    const bool unbounded = column.Size == 0 || column.Size > 8000;
    switch (column.SqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
        return unbounded ? ftMemo : ftString;
    case SQL_LONGVARCHAR:
        return ftMemo;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
        return (column.Size == 0 || column.Size > 4000) ? ftWideMemo : ftWideString;
    case SQL_WLONGVARCHAR:
    case SqlServerXml:
        return ftWideMemo;
    case SQL_BIT:
        return ftBoolean;
    case SQL_TINYINT:
        return ftWord;
    case SQL_SMALLINT:
        return ftSmallint;
    case SQL_INTEGER:
        return ftInteger;
    case SQL_BIGINT:
        return ftLargeint;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return ftFloat;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
        // The driver reports money columns with the decimal codes, so only the type name tells
        // them apart.
        return column.TypeName.startsWith(QStringLiteral("money"), Qt::CaseInsensitive) ||
                       column.TypeName.compare(QStringLiteral("smallmoney"), Qt::CaseInsensitive) ==
                           0
                   ? ftCurrency
                   : ftBCD;
    // The ODBC 3 code and the older ODBC 2 code are both accepted, here and for times and
    // timestamps.
    case SQL_TYPE_DATE:
    case SQL_DATE:
        return ftDate;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case SqlServerTime:
        return ftTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
        // datetime2 reports more than the 3 fraction digits of datetime
        return column.Digits > 3 ? ftTimeStamp : ftDateTime;
    case SqlServerOffset:
        return ftTimeStampOffset;
    case SQL_GUID:
        return ftGuid;
    case SQL_BINARY:
        return ftBytes;
    case SQL_VARBINARY:
        return unbounded ? ftBlob : ftVarBytes;
    case SQL_LONGVARBINARY:
        return ftBlob;
    case SqlServerVariant:
        return ftVariant;
    default:
        return ftUnknown;
    }
}

} // namespace quarvel
