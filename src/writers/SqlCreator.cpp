/*
 * Builds the SQL statements for a destination table and turns field values into parameters or
 * literals for them. SetTableStruct comes first and picks the database helper; Prepare then fills
 * lists that are all indexed by field position: parameter names, kinds, date formats, column types
 * and value expressions. The statement builders join those lists, while a value goes through
 * ValueInto and ReadValue, where its kind decides how it is read, and leaves through LiteralInto
 * or ParamOf. TStatementTemplate is separate from this state: it cuts a statement at its
 * parameters once and then fills in a row of literals for each record.
 */
#include "writers/SqlCreator.h"

#include "app/Log.h"
#include "db/DBObjectFactory.h"
#include "platform/UniQuery.h"
#include "values/ValueHelpers.h"

#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace quarvel {

namespace {

const QString CrLf = QStringLiteral("\r\n");

bool IsDateKind(TFieldType t) {
    return IsDateTimeType(t);
}

// A type that is missing here and from the date, LOB and boolean tests in ClassifyFields is
// handled as text, so its values are stored untrimmed and never reach the number parser.
bool IsNumericKind(TFieldType t) {
    using enum TFieldType;
    return t == ftSmallint || t == ftInteger || t == ftWord || t == ftFloat || t == ftCurrency ||
           t == ftBCD || t == ftAutoInc || t == ftLargeint || t == ftShortint;
}

// The text of a value that stands for no number: NULL. "", "-", "--", "null", "n/a", "na",
// "nan" in any letter case.
bool IsNoNumber(const QString& text) {
    const qsizetype n = text.size();
    if (n == 0)
        return true;
    // The longest marker, "null", has four characters, so longer texts are ruled out without
    // comparing letters.
    if (n > 4)
        return false;
    const QChar* c = text.constData();
    const char16_t first = c[0].unicode();
    // A leading minus counts as a marker only in "-" and "--"; "-5" has two characters but a digit
    // second, so it goes on as a number.
    if (first == u'-')
        return n == 1 || (n == 2 && c[1] == u'-');
    if (first != u'n' && first != u'N')
        return false; // the common case: a number
    auto is = [&](const char* word) {
        const qsizetype length = static_cast<qsizetype>(std::strlen(word));
        if (length != n)
            return false;
        // Setting bit 0x20 folds ASCII capitals to small letters: 'N' is 0x4E and becomes 0x6E,
        // 'n'. The words passed in hold only letters, for which this fold is exact; "n/a" is
        // tested apart so that its slash is compared unfolded.
        for (qsizetype k = 0; k < n; ++k)
            if ((c[k].unicode() | 0x20) != static_cast<char16_t>(word[k] | 0x20))
                return false;
        return true;
    };
    return is("null") || is("na") || is("nan") ||
           (n == 3 && (c[1] == u'/') && (c[2].unicode() | 0x20) == u'a');
}

// Line breaks become blanks (a value of a date or a number is one line).
void UnbreakLines(QString& text) {
    const auto breaks = [](QChar c) { return c == u'\r' || c == u'\n'; };
    // Each break character is replaced singly, so a CR LF pair becomes two blanks and the text
    // keeps its length.
    if (std::any_of(text.cbegin(), text.cend(), breaks))
        text.replace(QLatin1Char('\r'), QLatin1Char(' '))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// The value without the blanks around it; most values have none and are only shared.
QString Trimmed(const QString& value) {
    return !value.isEmpty() && (value.front().isSpace() || value.back().isSpace()) ? value.trimmed()
                                                                                   : value;
}

} // namespace

TSqlCreator::TSqlCreator() = default;
TSqlCreator::~TSqlCreator() = default;

// Keeps the pointer without taking ownership, so the table description must outlive its use here.
// The helper is chosen from DBType at this moment; a later change of DBType needs another call.
// The default name only selects the helper: DBType itself stays empty, and FormatDateInto tests
// for that.
void TSqlCreator::SetTableStruct(TTableStruct* tableStruct) {
    FTable = tableStruct;
    FHelper = TDBObjectFactory::CreateDBHelper(
        tableStruct->DBType.isEmpty() ? QStringLiteral("MsSql") : tableStruct->DBType);
}

// Must run again whenever the field list, types or formats of the table change, since the lists
// built here are matched to fields by position alone. BuildValueExprs comes last because it reads
// the parameter names and the kinds that the earlier steps produce.
void TSqlCreator::Prepare() {
    FTable->DateParser()->ClearCaches();
    BuildParamNames();
    ClassifyFields();
    FNumberFormats = QList<TNumberFormat>(FieldCount(), TNumberFormat::nfUndefined);
    BuildDateFormats();
    BuildColumnTypes();
    BuildValueExprs();
}

void TSqlCreator::BuildDateFormats() {
    FDateFormatOf.clear();
    // The cached date columns were made from the old formats, so they are dropped here and
    // FormatDateInto makes them again at the next date. BuildColumnTypes drops them for the same
    // reason.
    FDateColumns.clear();
    for (int i = 0; i < FieldCount(); ++i) {
        QString format = FTable->DateFormats.Value(FieldName(i));
        if (format.isEmpty() || format.toLower() == QStringLiteral("auto detect"))
            format = TDateFormatParser::DetectPerRecord;
        FDateFormatOf.append(format);
    }
}

void TSqlCreator::BuildColumnTypes() {
    FColumnTypes.clear();
    FDateColumns.clear();
    for (int i = 0; i < FieldCount(); ++i) {
        const QString text = GetDBFieldType(i);
        TColumnType type = TColumnType::Parse(text);
        // Only a blank type text falls back on the type of the source field. A text that is
        // present but parses as Other stays Other.
        if (type.Kind == TColumnType::TKind::Other && text.trimmed().isEmpty())
            type = TColumnType::OfFieldType(GetFieldType(i));
        FColumnTypes.append(type);
    }
}

void TSqlCreator::BuildParamNames() {
    FParamNames.clear();
    for (const QString& field : FTable->FieldNames) {
        QString name = ParamName(field);
        // Names must differ even when case is ignored. A taken name is cut to 26 characters and
        // gets a three-digit counter: a 26-letter name N becomes N_001, and if that is taken too,
        // the "_001" after position 26 is read back and gives N_002. A short name has nothing
        // after position 26, so a third "Name" becomes "Name_001_001". Up to counter 999 the
        // result has at most 30 characters.
        while (FParamNames.contains(name, Qt::CaseInsensitive)) {
            const QString head = name.left(26);
            const QString rest = name.mid(26);
            int counter = 1;
            if (rest.startsWith(QLatin1Char('_'))) {
                bool ok = false;
                const int n = rest.mid(1).toInt(&ok);
                if (ok)
                    counter = n + 1;
            }
            name = head + QLatin1Char('_') +
                   QStringLiteral("%1").arg(counter, 3, 10, QLatin1Char('0'));
        }
        FParamNames.append(name);
    }
}

// Sorts the fields into kinds in one of two ways. When the table has field types, they alone
// decide. Otherwise the names listed under date formats and numeric columns decide, and everything
// else is text, so LOB and boolean kinds arise only with field types.
void TSqlCreator::ClassifyFields() {
    FDateFields.clear();
    FNumberFields.clear();
    FLobFields.clear();
    FKinds.clear();
    FHasBinaryLob = false;
    const bool byTypes = !FTable->FieldTypes.IsEmpty();
    if (!byTypes) {
        FDateFields = FTable->DateFormats.Names();
        // Names collected by SetNumericFieldsByTypes take precedence over the numeric columns of
        // the table; the two lists are not merged.
        FNumberFields = FNumericFieldNames.isEmpty() ? FTable->NumericColumns : FNumericFieldNames;
    }
    for (int i = 0; i < FieldCount(); ++i) {
        const QString name = FieldName(i);
        TKind kind = TKind::Text;
        if (byTypes) {
            const TFieldType t = GetFieldType(i);
            if (IsDateKind(t)) {
                kind = TKind::Date;
                FDateFields.append(name);
            } else if (IsNumericKind(t)) {
                kind = TKind::Number;
                FNumberFields.append(name);
            } else if (IsLob(t)) {
                kind = IsBinaryLob(t) ? TKind::BinaryLob : TKind::TextLob;
                FHasBinaryLob = FHasBinaryLob || IsBinaryLob(t);
                FLobFields.append(name);
            } else if (t == TFieldType::ftBoolean) {
                kind = TKind::Boolean;
            }
        } else if (!name.isEmpty() && FDateFields.contains(name, Qt::CaseInsensitive)) {
            // Dates are tested before numbers, so a field named in both lists is a date. A field
            // without a name matches neither list and stays text.
            kind = TKind::Date;
        } else if (!name.isEmpty() && FNumberFields.contains(name, Qt::CaseInsensitive)) {
            kind = TKind::Number;
        }
        FKinds.append(kind);
    }
}

void TSqlCreator::BuildValueExprs() {
    FValueExprs.clear();
    for (int i = 0; i < FieldCount(); ++i) {
        const QString p = GetParamName(i);
        const QString t = GetDBFieldType(i);
        QString expr;
        // For a helper that needs a date function, the adjusted format has three shapes. Empty or
        // "auto detect" leaves the ordinary parameter. A format containing "ParamName" is a whole
        // expression: "f(ParamName)" for parameter d gives "f(:d)". Any other format becomes the
        // second argument of the helper's function, as in "g(:d,'yyyy')".
        if (KindOf(i) == TKind::Date && FHelper->NeedsDateFunction()) {
            const QString format = FTable->DateParser()->AdjustFormat(
                FTable->DateFormats.Value(FieldName(i)),
                static_cast<int>(FTable->FieldTypes.IsEmpty() ? TFieldType::ftDateTime
                                                              : GetFieldType(i)));
            if (format.isEmpty() || format.toLower() == QStringLiteral("auto detect"))
                expr = t.isEmpty() ? QLatin1Char(':') + p : FHelper->GetParamExpr(p, t);
            else if (format.contains(QStringLiteral("ParamName")))
                expr = QString(format).replace(QStringLiteral("ParamName"), QLatin1Char(':') + p);
            else
                expr = FHelper->GetStringToDateFunction(static_cast<int>(GetFieldType(i))) +
                       QStringLiteral("(:") + p + QStringLiteral(",'") + format +
                       QStringLiteral("')");
        } else if (KindOf(i) == TKind::TextLob || KindOf(i) == TKind::BinaryLob) {
            expr = t.isEmpty() ? QLatin1Char(':') + p : FHelper->GetLobParamExpr(p, t);
        } else {
            expr = t.isEmpty() ? QLatin1Char(':') + p : FHelper->GetParamExpr(p, t);
        }
        FValueExprs.append(expr);
    }
}

// This and the truncate and delete statements need only SetTableStruct, not Prepare.
QString TSqlCreator::GetQualifiedTable() const {
    return FHelper->GetQualifiedName(FTable->SchemaName, FTable->TableName);
}

QString TSqlCreator::GetTruncateSql() const {
    return QStringLiteral("truncate table ") + GetQualifiedTable();
}

QString TSqlCreator::GetDeleteSql() const {
    return QStringLiteral("delete from ") + GetQualifiedTable();
}

// Runs Prepare itself, so the value expressions match the current table description. The load type
// is compared without regard to case, and any text other than "update" or "upsert" gives an
// INSERT.
QString TSqlCreator::GetWriteSql() {
    Prepare();
    const QString load = FTable->LoadType.toLower();
    if (load == QStringLiteral("update"))
        return GetUpdateSql();
    if (load == QStringLiteral("upsert"))
        return FHelper->GetUpsertSql(FTable->SchemaName, FTable->TableName, FValueExprs,
                                     FTable->FieldNames, FTable->UpdateKey);
    return GetInsertSql();
}

// Columns and values are both in the order of FieldNames, which keeps them paired. The value
// expressions exist only after Prepare.
QString TSqlCreator::GetInsertSql() const {
    return QStringLiteral("insert into ") + GetQualifiedTable() + QStringLiteral(" (") +
           FHelper->JoinQuotedNames(FTable->FieldNames) + QStringLiteral(") ") + CrLf +
           QStringLiteral("  values (") + FValueExprs.join(QLatin1Char(',')) + QStringLiteral(") ");
}

// Uses bare parameters in place of the value expressions, so no date function, LOB expression or
// type-dependent expression from the helper appears in the text.
QString TSqlCreator::GetParamInsertSql() {
    Prepare();
    // the parameters by their names, which hold only letters, digits and "_"
    QStringList values;
    for (const QString& p : FParamNames)
        values.append(QLatin1Char(':') + p);
    return QStringLiteral("insert into ") + GetQualifiedTable() + QStringLiteral(" (") +
           FHelper->JoinQuotedNames(FTable->FieldNames) + QStringLiteral(") ") + CrLf +
           QStringLiteral("  values (") + values.join(QLatin1Char(',')) + QStringLiteral(") ");
}

QString TSqlCreator::GetUpdateSql() const {
    QString sets;
    int key = -1;
    for (int i = 0; i < FieldCount(); ++i) {
        // The key column goes into the WHERE clause and is left out of SET. With fields Id and
        // Name and the key " id ", the statement sets Name and looks rows up by Id, because the
        // key is trimmed and case is ignored.
        if (FieldName(i).compare(FTable->UpdateKey.trimmed(), Qt::CaseInsensitive) == 0) {
            key = i;
            continue;
        }
        sets += FHelper->QuoteName(FieldName(i)) + QLatin1Char('=') + FValueExprs.value(i) +
                QLatin1Char(',');
    }
    if (sets.endsWith(QLatin1Char(',')))
        sets.chop(1);
    QString sql =
        QStringLiteral("update ") + GetQualifiedTable() + QStringLiteral(" set ") + sets + CrLf;
    // Without a matching key the statement has no WHERE clause; CheckUpdateKey is what turns that
    // case into an error.
    if (key >= 0)
        sql += QStringLiteral("where ") + FHelper->QuoteName(FieldName(key)) + QLatin1Char('=') +
               FValueExprs.value(key) + QLatin1Char(' ');
    return sql;
}

// A separate call, to be made before an update or upsert is run. It compares names as GetUpdateSql
// does, trimmed and without case, so a key accepted here is also found there. An empty key is
// refused even if some field has an empty name; other load types pass unchecked.
void TSqlCreator::CheckUpdateKey() const {
    const QString load = FTable->LoadType.toLower();
    if (load != QStringLiteral("update") && load != QStringLiteral("upsert"))
        return;
    const QString key = FTable->UpdateKey.trimmed();
    for (const QString& field : FTable->FieldNames)
        if (!key.isEmpty() && field.compare(key, Qt::CaseInsensitive) == 0)
            return;
    throw Exception(QStringLiteral("%1 of %2 needs its update key \"%3\" among the mapped "
                                   "columns; without it every row of the table would be changed. "
                                   "Nothing was written.")
                        .arg(FTable->LoadType, GetQualifiedTable(), key));
}

// A field missing from the type map is ftUnknown, which ClassifyFields turns into text when the
// table has other types.
TFieldType TSqlCreator::GetFieldType(int i) const {
    const QString name = FieldName(i);
    return FTable->FieldTypes.Contains(name) ? FTable->FieldTypes.Value(name)
                                             : TFieldType::ftUnknown;
}

QString TSqlCreator::GetDBFieldType(int i) const {
    return FTable->DBFieldTypes.Value(FieldName(i));
}

bool TSqlCreator::IsNullIf(const QString& column, const QString& value) const {
    // Only a column with an entry of its own is compared, so a column without one never has its
    // empty values taken for NULL here.
    if (!FTable->NullIfValues.Contains(column))
        return false;
    return FTable->NullIfValues.Value(column).compare(value, Qt::CaseInsensitive) == 0;
}

// Tells whether a date text stands for no date. The zero dates in the list count as NULL, so a
// value of 1900-01-01 is stored as NULL. Callers trim first, since the comparison covers the whole
// text.
bool TSqlCreator::IsNullDate(const QString& text) {
    static const QStringList zero = {
        QStringLiteral("-"),
        QStringLiteral("--"),
        QStringLiteral("null"),
        QStringLiteral("1899-12-31"),
        QStringLiteral("1899-12-31 00:00:00"),
        QStringLiteral("1900-01-01"),
        QStringLiteral("1900-01-01 00:00:00"),
        QStringLiteral("0000-00-00 00:00:00.0"),
        QStringLiteral("00-00-0000"),
        QStringLiteral("0/0/0 0:0:0.0"),
    };
    if (text.isEmpty())
        return true;
    // This limit and the first letters below let ordinary dates skip the list: "2024-05-01" is
    // rejected at its first character, while "1999-01-01" goes on to be compared. A new text in
    // the list must also fit both filters, or it will never match.
    if (text.size() > 21) // the longest of the texts above
        return false;
    switch (text.front().unicode()) { // the first letters of the texts above and of N/A
    case u'-':
    case u'n':
    case u'N':
    case u'0':
    case u'1':
        break;
    default:
        return false;
    }
    if (text.compare(QLatin1String("N/A"), Qt::CaseInsensitive) == 0)
        return true;
    for (const QString& z : zero)
        if (z.size() == text.size() && z.compare(text, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool TSqlCreator::HasDBType(const QString& type) const {
    for (qsizetype i = 0; i < FTable->DBFieldTypes.Count(); ++i)
        if (FTable->DBFieldTypes.ValueAt(i) == type)
            return true;
    return false;
}

QString TSqlCreator::FormatDate(int i, const QString& value) {
    QString text;
    FormatDateInto(i, value, text);
    return text;
}

void TSqlCreator::FormatDateInto(int i, const QString& value, QString& text) {
    // The sizes differ when Prepare has not run or the field list has changed length since, so the
    // lists are built on demand. A change that keeps the number of fields is not noticed here.
    if (FDateFormatOf.size() != FieldCount())
        BuildDateFormats();
    if (FColumnTypes.size() != FieldCount())
        BuildColumnTypes();
    const bool known = i >= 0 && i < FDateFormatOf.size();
    // Without a database type, or for an index outside the fields, the date parser converts the
    // value directly and the column type plays no part.
    if (!known || FTable->DBType.isEmpty()) {
        text = FTable->DateParser()->ConvertDate(value, known ? FDateFormatOf.at(i)
                                                              : TDateFormatParser::DetectPerRecord);
        return;
    }
    TDateFormatParser* parser = FTable->DateParser();
    // The cached columns are tied to one parser, so they are made again if the table now has
    // another. Reading the first one is possible here because a known index means there is at
    // least one field.
    if (FDateColumns.size() != static_cast<size_t>(FieldCount()) ||
        FDateColumns.front().Parser() != parser) {
        FDateColumns.clear();
        for (int k = 0; k < FieldCount(); ++k)
            FDateColumns.emplace_back(*parser, FColumnTypes.at(k), FDateFormatOf.at(k));
    }
    FDateColumns[static_cast<size_t>(i)].TextInto(value, text);
}

QString TSqlCreator::ParseNumber(int i, const QString& value) {
    if (FColumnTypes.size() != FieldCount())
        BuildColumnTypes();
    if (KindOf(i) == TKind::Boolean)
        return FNumberParser.ConvertBoolean(value);
    if (i >= FNumberFormats.size())
        FNumberFormats.resize(FieldCount(), TNumberFormat::nfUndefined);
    // The format is classified once per field, from the first value seen after Prepare, and serves
    // only the log entry. The conversion below reads each value by itself, so a first value in an
    // unusual spelling does not affect later ones.
    if (FNumberFormats[i] == TNumberFormat::nfUndefined) {
        FNumberFormats[i] = FNumberParser.Classify(value);
        LogDebug(QStringLiteral("In TSqlCreator.ParseNumber, ") + FieldName(i) +
                 QStringLiteral(" => ") + NumberFormatName(FNumberFormats[i]));
    }
    if (i < FColumnTypes.size() && FColumnTypes.at(i).KeepsAsWritten(value))
        return value; // the common plain number, kept as it is
    const TExactNumber number = FNumberParser.Read(value);
    return i < FColumnTypes.size() ? FColumnTypes.at(i).NumberText(number, value) : number.Text();
}

// Refreshes the date formats after the sample has been read. The kinds and value expressions stay
// as they were until the next Prepare.
void TSqlCreator::SetDateFieldsFromSample(const QList<QStringList>& rows) {
    FTable->ReadSourceSampleForToFile(rows);
    FDateFields = FTable->DateFormats.Names();
    BuildDateFormats();
}

// Has its effect at the next Prepare, and only for a table without field types, as ClassifyFields
// reads these names in that case alone.
void TSqlCreator::SetNumericFieldsByTypes(const TFieldTypeMap& types) {
    FNumericFieldNames.clear();
    for (qsizetype i = 0; i < types.Count(); ++i)
        if (IsNumericKind(types.ValueAt(i)))
            FNumericFieldNames.append(types.NameAt(i));
}

TSqlCreator::TFieldValue TSqlCreator::ValueOf(int i, const QString& value) {
    TFieldValue v;
    ValueInto(i, value, v);
    return v;
}

// Adds the column name to an error raised while reading, since the parsers called below are given
// the value but not the field.
void TSqlCreator::ValueInto(int i, const QString& value, TFieldValue& v) {
    try {
        ReadValue(i, value, v);
    } catch (const Exception& e) {
        throw Exception(QStringLiteral("Column \"%1\": %2").arg(FieldName(i), e.Message()));
    }
}

void TSqlCreator::ReadValue(int i, const QString& value, TFieldValue& v) {
    // Null is cleared only at the very end, so an early return or an exception leaves the value as
    // NULL. Text may then still hold the previous record's text, which is why Null has to be
    // tested before Text is used.
    v.Null = true;
    v.Binary = false;
    if (!v.Bytes.isEmpty())
        v.Bytes.clear();
    // The column's own NULL text is compared with the value as it came, before any trimming, and
    // this applies to every kind, text and LOB included.
    if ((!FTable->NullIfValues.IsEmpty() && IsNullIf(FieldName(i), value)) || IsNullWord(value))
        return;
    switch (KindOf(i)) {
    case TKind::Date: {
        // Trimming comes before the NULL test because that test compares whole texts: " - " has to
        // become "-" to be recognised. Breaks at the ends go with the trimming, and those inside
        // become blanks.
        QString t = Trimmed(value);
        UnbreakLines(t);
        if (IsNullDate(t))
            return;
        FormatDateInto(i, t, v.Text);
        break;
    }
    case TKind::Boolean: {
        const QString t = Trimmed(value);
        // the markers of no value, as for numbers; but NaN is no truth value
        if (IsNoNumber(t) && t.compare(QLatin1String("nan"), Qt::CaseInsensitive) != 0)
            return;
        v.Text = ParseNumber(i, t);
        break;
    }
    case TKind::Number: {
        QString t = Trimmed(value);
        UnbreakLines(t);
        if (IsNoNumber(t))
            return;
        v.Text = ParseNumber(i, t);
        break;
    }
    case TKind::BinaryLob:
        // The bytes are the UTF-8 form of the text and are not decoded from any notation: the text
        // "AB" gives the bytes 41 42.
        v.Bytes = value.toUtf8();
        v.Binary = true;
        break;
    case TKind::Text:
    case TKind::TextLob:
        // Text is checked against the column type but stored exactly as it came, with its outer
        // blanks and line breaks.
        if (i < FColumnTypes.size())
            FColumnTypes.at(i).CheckText(value);
        v.Text = value;
        break;
    }
    v.Null = false;
}

QString TSqlCreator::LiteralOf(const TFieldValue& value) const {
    QString literal;
    LiteralInto(value, literal);
    return literal;
}

QString TSqlCreator::LiteralOfParam(const QVariant& param) const {
    TFieldValue value;
    value.Null = param.isNull();
    if (value.Null)
        return LiteralOf(value);
    // The type of the parameter tells bytes from text, mirroring ParamOf, which stores a
    // QByteArray only for binary values.
    value.Binary = param.typeId() == QMetaType::QByteArray;
    if (value.Binary)
        value.Bytes = param.toByteArray();
    else
        value.Text = param.toString();
    return LiteralOf(value);
}

QStringList TSqlCreator::LiteralsOfParams(const QVariantList& params) const {
    QStringList literals;
    literals.reserve(params.size());
    for (const QVariant& param : params)
        literals.append(LiteralOfParam(param));
    return literals;
}

// Bytes are written as hexadecimal in one form for every database, so the bytes 41 42 give 0x4142;
// quoting of text is left to the helper, as it depends on the database.
void TSqlCreator::LiteralInto(const TFieldValue& value, QString& out) const {
    if (value.Null)
        out = QStringLiteral("null");
    else if (value.Binary)
        out = QStringLiteral("0x") + QString::fromLatin1(value.Bytes.toHex());
    else
        FHelper->StringLiteralInto(value.Text, out);
}

QVariant TSqlCreator::ParamOf(const TFieldValue& value) {
    if (value.Null)
        return QVariant();
    if (value.Binary)
        return QVariant(value.Bytes);
    // an empty text is a text, not NULL
    return QVariant(value.Text.isNull() ? QStringLiteral("") : value.Text);
}

QString TSqlCreator::SubstituteValue(const QString& text, int i, const QString& value) {
    const QString name = GetParamName(i);
    // The value is converted before the text is searched, so an unreadable value raises its error
    // even if the parameter does not occur.
    const QString literal = LiteralOf(ValueOf(i, value));
    QString out;
    qsizetype copied = 0;
    for (const platform::TUniQuery::TParamToken& t : platform::TUniQuery::FindParams(text)) {
        if (t.Name != name)
            continue;
        out += QStringView(text).mid(copied, t.Start - copied);
        out += literal;
        copied = t.Start + t.Length;
    }
    // A replaced parameter always leaves this position above zero, so zero means that nothing
    // matched and the text is returned unchanged.
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

// --- TStatementTemplate ---

void TStatementTemplate::Compile(const QString& text, const QStringList& paramNames) {
    // For "v(:a,:x,:b)" with the parameter names a and b, the pieces are "v(", ",:x," and ")" and
    // the fields are 0 and 1. The unknown :x stays inside its piece. A parameter that occurs twice
    // gets two entries in FFields.
    FPieces.clear();
    FFields.clear();
    QString piece;
    qsizetype copied = 0;
    for (const platform::TUniQuery::TParamToken& t : platform::TUniQuery::FindParams(text)) {
        const int field = static_cast<int>(paramNames.indexOf(t.Name));
        if (field < 0)
            continue;
        FPieces.append(text.mid(copied, t.Start - copied));
        FFields.append(field);
        copied = t.Start + t.Length;
    }
    // The rest is appended even when empty, so there is always one piece more than there are
    // fields. RenderInto relies on this for its last piece, so Compile must have run before it.
    FPieces.append(text.mid(copied));
    FLength = 0;
    for (const QString& p : FPieces)
        FLength += p.size();
}

QString TStatementTemplate::Render(const QStringList& literals) const {
    QString out;
    RenderInto(literals, out);
    return out;
}

void TStatementTemplate::RenderInto(const QStringList& literals, QString& out) const {
    // straight copies into one buffer: this runs once per written record
    qsizetype size = FLength;
    // The length is worked out first so that the buffer is sized once. For the pieces "v(", ",:x,"
    // and ")", 7 characters in all, the literals 1 and 'z' add 1 and 3, giving 11 for
    // "v(1,:x,'z')". The copying loop must skip the same missing literals as this sum, or the text
    // would not fill the buffer exactly.
    for (int f : FFields)
        size += f < literals.size() ? literals.at(f).size() : 0;
    out.resize(size);
    // Taken after the resize, which may move the buffer. Since out is overwritten from here on, it
    // must not be one of the literals.
    QChar* at = out.data();
    auto put = [&at](const QString& part) {
        std::memcpy(static_cast<void*>(at), part.constData(),
                    static_cast<size_t>(part.size()) * sizeof(QChar));
        at += part.size();
    };
    for (qsizetype k = 0; k < FFields.size(); ++k) {
        put(FPieces.at(k));
        const int f = FFields.at(k);
        if (f < literals.size())
            put(literals.at(f));
    }
    put(FPieces.last());
}

} // namespace quarvel
