/*
 * Holds the settings of an import's destination, moves them to and from a section of an ini file,
 * compares them, and turns them into a table structure and a ready writer. The field names, date
 * formats and null texts are shared state filled by loading or by the page. PrepareConvert then
 * calls Refresh, which builds the structure and lays the chosen fields over it, and after that
 * PrepareWriter, which picks the SQL file writer or the database writer and gives it that
 * structure. Writers and date matcher refer to one structure object that lives as long as the
 * options.
 */
#include "engine/DestOptions.h"

#include "app/App.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "platform/IniFile.h"

namespace quarvel {

namespace {
const QString CrLf = QStringLiteral("\r\n");

// Turns a list into "name=value" lines so two lists can be compared as text. Order matters: the
// same pairs in another order give a different text.
QString ListText(const TNameValueList& list) {
    QStringList lines;
    for (qsizetype i = 0; i < list.Count(); ++i)
        lines.append(list.NameAt(i) + QLatin1Char('=') + list.ValueAt(i));
    return lines.join(QLatin1Char('\n'));
}
} // namespace

// --- TDestOptions ---

TDestOptions::TDestOptions() = default;
TDestOptions::~TDestOptions() = default;

// Field names are compared in order, since their positions matter. Another class is a caller's
// mistake and raises an error naming both classes, instead of counting as unequal.
bool TDestOptions::IsEqual(const TDataConvertModel& other) const {
    const auto* o = dynamic_cast<const TDestOptions*>(&other);
    if (o == nullptr)
        throw Exception(TRttiUtil::CastErrorText(QStringLiteral("TDataConvertModel"), ClassName(),
                                                 other.ClassName()));
    return FieldNames.join(QLatin1Char('\n')) == o->FieldNames.join(QLatin1Char('\n')) &&
           ListText(DateFormats) == ListText(o->DateFormats) &&
           ListText(NullIfs) == ListText(o->NullIfs);
}

void TDestOptions::GetDebugInfo(QString& text) const {
    TDataConvertModel::GetDebugInfo(text);
    text += QStringLiteral("\r\nFieldNames: ") + FieldNames.join(QLatin1Char('|'));
}

// An empty field name is still appended, so the entries after it keep their positions. The format
// is kept only for fields the matcher knows as dates; for the others it is dropped.
void TDestOptions::AddItemFromPage(const TDestItemInfo& info) {
    FieldNames.append(info.FieldName);
    if (!info.FieldName.isEmpty() && FDateFormatMatcher &&
        FDateFormatMatcher->IsDateField(info.FieldName))
        DateFormats.SetValue(info.FieldName, info.DataFormat);
    if (!info.NullIf.isEmpty())
        NullIfs.SetValue(info.FieldName, info.NullIf);
}

// Takes a stored format without asking the matcher, because the matcher works from the table
// structure and loading the settings does not fill that structure.
void TDestOptions::AddItemFromFile(const TDestItemInfo& info) {
    FieldNames.append(info.FieldName);
    if (!info.DataFormat.isEmpty())
        DateFormats.SetValue(info.FieldName, info.DataFormat);
    if (!info.NullIf.isEmpty())
        NullIfs.SetValue(info.FieldName, info.NullIf);
}

// The three lists belong together: formats and null texts are looked up by field name, so
// leftovers would apply to a new field of the same name.
void TDestOptions::ClearItems() {
    FieldNames.clear();
    DateFormats.Clear();
    NullIfs.Clear();
}

void TDestOptions::PrepareConvert() {
    // The order matters: Refresh may throw, and then no writer is chosen for a structure that is
    // not complete.
    Refresh();
    PrepareWriter();
}

// --- TDestSchemaOptions ---

void TDestSchemaOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    platform::TIniFile(fileName).WriteString(sectionName, QStringLiteral("DestSchema"), DestSchema);
}

void TDestSchemaOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    TMyIniFile ini(FullPath(fileName));
    DestSchema = ini.ReadString(sectionName, QStringLiteral("DestSchema"), QString());
    // A section without DestSchema may give the name under the shorter key; DestSchema wins when
    // both have text.
    if (DestSchema.isEmpty())
        DestSchema = ini.ReadString(sectionName, QStringLiteral("Schema"), QString());
}

bool TDestSchemaOptions::IsEqual(const TDataConvertModel& other) const {
    // The cast to a reference throws std::bad_cast when the other object is of a different class.
    return DestSchema == dynamic_cast<const TDestSchemaOptions&>(other).DestSchema;
}

// --- TDestTableOptions ---

const QStringList& TDestTableOptions::LoadTypes() {
    // The position in this list is the number stored in the ini file, so reordering it or
    // inserting in the middle would change the meaning of saved sessions.
    static const QStringList types = {QStringLiteral("Append"), QStringLiteral("Replace"),
                                      QStringLiteral("Update"), QStringLiteral("Upsert")};
    return types;
}

void TDestTableOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    platform::TIniFile ini(fileName);
    ini.WriteString(sectionName, QStringLiteral("DestTable"), DestTable);
    // An unset load type is stored as Replace, that is 1. The lookup respects case, and a name
    // outside the list would be stored as -1, which LoadFromFile refuses.
    const QString load = LoadType.isEmpty() ? QStringLiteral("Replace") : LoadType;
    ini.WriteInteger(sectionName, QStringLiteral("LoadType"),
                     static_cast<int>(LoadTypes().indexOf(load)));
    // For Append and Replace the key is not written, so an UpdateKey already in the section stays
    // as it was.
    if (LoadType == QStringLiteral("Update") || LoadType == QStringLiteral("Upsert"))
        ini.WriteString(sectionName, QStringLiteral("UpdateKey"), UpdateKey);
    ini.WriteBool(sectionName, QStringLiteral("BulkCopy"), BulkCopy);
    ini.WriteBool(sectionName, QStringLiteral("SaveToSql"), SaveToSql);
    ini.WriteString(sectionName, QStringLiteral("SaveToSqlFile"), SaveToSqlFile);
    ini.WriteString(sectionName, QStringLiteral("SqlToSqlEncoding"), SqlToSqlEncoding);
}

void TDestTableOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    TMyIniFile ini(FullPath(fileName));
    DestTable = ini.ReadString(sectionName, QStringLiteral("DestTable"), QString());
    if (DestTable.isEmpty())
        DestTable = ini.ReadString(sectionName, QStringLiteral("Table"), QString());
    // the stored number, or a load type's name as a hand-written session may give it; any
    // other text is refused, never read as Append
    const QString loadText =
        ini.ReadString(sectionName, QStringLiteral("LoadType"), QStringLiteral("0")).trimmed();
    bool numeric = false;
    // A missing or blank entry means 0, Append. "2" gives Update directly; "upsert" is not a
    // number, so it is looked up by name without regard to case and gives 3.
    int load = loadText.isEmpty() ? 0 : loadText.toInt(&numeric);
    if (!loadText.isEmpty() && !numeric) {
        // Stays -1 when no name matches, which the range check below turns into an error along
        // with numbers such as 7.
        load = -1;
        for (int i = 0; i < LoadTypes().size(); ++i)
            if (LoadTypes().at(i).compare(loadText, Qt::CaseInsensitive) == 0)
                load = i;
    }
    if (load < 0 || load >= LoadTypes().size())
        throw EBadSetting(
            QStringLiteral("LoadType=%1 in \"%2\" is none of 0 (Append), 1 "
                           "(Replace), 2 (Update) and 3 (Upsert).")
                .arg(ini.ReadString(sectionName, QStringLiteral("LoadType"), QString()), fileName));
    LoadType = LoadTypes().at(load);
    UpdateKey = ini.ReadString(sectionName, QStringLiteral("UpdateKey"), QString());
    // Defaults to on, so a section that does not mention BulkCopy loads in bulk.
    BulkCopy = ini.ReadBool(sectionName, QStringLiteral("BulkCopy"), true);
    SaveToSql = ini.ReadBool(sectionName, QStringLiteral("SaveToSql"), false);
    SaveToSqlFile = ini.ReadString(sectionName, QStringLiteral("SaveToSqlFile"), QString());
    SqlToSqlEncoding = ini.ReadString(sectionName, QStringLiteral("SqlToSqlEncoding"), QString());
}

// DestSchema is left out of this comparison; TTableDestOptions compares it through SchemaOptions.
bool TDestTableOptions::IsEqual(const TDataConvertModel& other) const {
    const auto& o = dynamic_cast<const TDestTableOptions&>(other);
    return DestTable == o.DestTable && LoadType == o.LoadType && UpdateKey == o.UpdateKey &&
           BulkCopy == o.BulkCopy && SaveToSql == o.SaveToSql && SaveToSqlFile == o.SaveToSqlFile &&
           SqlToSqlEncoding == o.SqlToSqlEncoding;
}

// --- TTableDestOptions ---

TTableDestOptions::TTableDestOptions(TDBObjectFactory* dbFactory,
                                     TDBConvertObjectFactory* convertFactory)
    : FDBFactory(dbFactory ? dbFactory : dynamic_cast<TDBObjectFactory*>(DestDBFactory())),
      FConvertFactory(convertFactory
                          ? convertFactory
                          : dynamic_cast<TDBConvertObjectFactory*>(DestConvertFactory())) {
    CreateWriters();
    if (FDBFactory != nullptr)
        SchemaOptions.DestSchema = FDBFactory->GetDictionary().GetDefaultSchema();
    // The schema is held twice, so the copy in TableOptions has to follow whenever SchemaOptions
    // is set, here and in LoadFromFile.
    TableOptions.DestSchema = SchemaOptions.DestSchema;
    FTableStruct = std::make_unique<TDBTableStruct>();
    if (FDBFactory != nullptr)
        FTableStruct->SetFactory(FDBFactory);
    // The matcher is given the structure's address, so the structure must exist first and must not
    // be replaced by a new object later.
    FDateFormatMatcher = std::make_unique<TTableDateFormatMatcher>(FTableStruct.get());
}

TTableDestOptions::~TTableDestOptions() {
    // FDataWriter only points to one of the two writers; their own members hold and free them.
    FDataWriter = nullptr;
}

// Without a connection no database writer is made and FDBWriter stays empty, which PrepareWriter
// reports if it needs one. The SQL file writer needs no connection and is made in any case.
void TTableDestOptions::CreateWriters() {
    if (FConvertFactory != nullptr && FConvertFactory->Connection() != nullptr)
        FDBWriter = CreateWriter(*FConvertFactory);
    FSqlFileWriter = std::make_unique<TSqlWriter>();
}

void TTableDestOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    SchemaOptions.SaveToFile(fileName, sectionName);
    TableOptions.SaveToFile(fileName, sectionName);
    QStringList entries;
    for (int i = 0; i < FieldCount(); ++i) {
        const QString name = GetFieldName(i);
        // Four parts per field, for example "ID*NUMBER**|HIRED*DATE*yyyy-mm-dd*". Empty parts keep
        // their separators, so the null text remains the fourth part even when there is no date
        // format.
        entries.append(QStringList{name, FTableStruct->DBFieldTypes.Value(name), GetDateFormat(i),
                                   GetNullIf(i)}
                           .join(QLatin1Char('*')));
    }
    platform::TIniFile(fileName).WriteString(sectionName, QStringLiteral("DestFields"),
                                             entries.join(QLatin1Char('|')));
}

void TTableDestOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    SchemaOptions.LoadFromFile(fileName, sectionName);
    TableOptions.LoadFromFile(fileName, sectionName);
    TableOptions.DestSchema = SchemaOptions.DestSchema;
    TMyIniFile ini(FullPath(fileName));
    QString text = ini.ReadString(sectionName, QStringLiteral("DestFields"), QString());
    if (text.isEmpty())
        text = ini.ReadString(sectionName, QStringLiteral("Fields"), QString());
    // Without stored fields the present items stay as they are; ClearItems is not reached.
    if (text.isEmpty())
        return;
    QChar separator = QLatin1Char('*');
    // One separator is chosen for the whole text: '*' if it occurs anywhere, then ',', then '#'. A
    // comma inside a date format therefore does no harm in text that uses '*'.
    if (!text.contains(QLatin1Char('*')))
        for (const QChar c : {QLatin1Char(','), QLatin1Char('#')})
            if (text.contains(c)) {
                separator = c;
                break;
            }
    ClearItems();
    for (const QString& entry : SplitText(text, QLatin1Char('|'))) {
        const QStringList parts = entry.split(separator);
        if (parts.size() < 3)
            throw Exception(QStringLiteral("TTableDestOptions.LoadFromFile, Parse Fields Error."));
        TDestItemInfo info;
        info.FieldName = parts.at(0);
        // Three parts hold no date format: "ID*NUMBER*none" gives the field ID with the null text
        // "none". The second part, the column type, is ignored in both forms, because Refresh
        // fills the structure anew.
        if (parts.size() == 3) {
            info.NullIf = parts.at(2);
        } else {
            info.DataFormat = parts.at(2);
            info.NullIf = parts.at(3);
        }
        AddItemFromFile(info);
    }
}

bool TTableDestOptions::IsEqual(const TDataConvertModel& other) const {
    const auto& o = dynamic_cast<const TTableDestOptions&>(other);
    return SchemaOptions.IsEqual(o.SchemaOptions) && TableOptions.IsEqual(o.TableOptions) &&
           TDestOptions::IsEqual(other);
}

// Rebuilds the structure in place instead of creating a new one, because the matcher and the
// writers have been given its address.
void TTableDestOptions::Refresh() {
    FTableStruct->Clear();
    // With no table chosen the structure stays empty, which is no error and needs no database.
    if (TableOptions.DestTable.trimmed().isEmpty())
        return;
    // Checked before the fill, so a named table needs the factory even when the rows go to an SQL
    // file.
    if (FDBFactory == nullptr)
        throw Exception(QStringLiteral("There is no destination database to write the table %1 "
                                       "into.")
                            .arg(TableOptions.DestTable.trimmed()));
    FTableStruct->SchemaName = SchemaOptions.DestSchema.trimmed();
    FTableStruct->TableName = TableOptions.DestTable.trimmed();
    FTableStruct->LoadType = TableOptions.LoadType;
    FTableStruct->UpdateKey = TableOptions.UpdateKey;
    FTableStruct->BulkCopy = TableOptions.BulkCopy;
    // A plan, when there is one, takes the place of FillStruct as the source of the columns.
    if (PlannedTable)
        FTableStruct->FillFromPlan(*PlannedTable);
    else
        FTableStruct->FillStruct();
    // Must follow the fill, which it overrides: the chosen fields, formats and null texts replace
    // those of the structure as a set. With no fields chosen, the filled ones stay.
    if (!FieldNames.isEmpty()) {
        FTableStruct->FieldNames = FieldNames;
        FTableStruct->DateFormats = DateFormats;
        FTableStruct->NullIfValues = NullIfs;
    }
}

void TTableDestOptions::PrepareWriter() {
    if (TableOptions.SaveToSql) {
        // an empty name must not fall back to the database: Replace would empty the table
        if (TableOptions.SaveToSqlFile.trimmed().isEmpty())
            throw Exception(QStringLiteral("\"Save To SQL File\" is on, but no file is given "
                                           "(SaveToSqlFile). Nothing was written."));
        // The settings are passed again at each call, so changes made since the last run take
        // effect.
        FSqlFileWriter->SetFileName(TableOptions.SaveToSqlFile.trimmed());
        FSqlFileWriter->SetEncoding(TableOptions.SqlToSqlEncoding);
        FSqlFileWriter->SetTableStruct(FTableStruct.get());
        FSqlFileWriter->Prologue = ScriptPrologue;
        FDataWriter = FSqlFileWriter.get();
        return;
    }
    if (!FDBWriter)
        throw Exception(QStringLiteral("There is no destination database connection."));
    FDBWriter->SetTableStruct(FTableStruct.get());
    FDataWriter = FDBWriter.get();
}

// Gives for example "DB: main, Table: HR.EMP", or "Table: EMP" without a schema. The connection
// name is empty when there is no factory.
void TTableDestOptions::GetDescription(QString& text) const {
    const QString schema = SchemaOptions.DestSchema.trimmed();
    text = QStringLiteral("DB: ") +
           (FDBFactory ? FDBFactory->GetLogon().GetConnectionName() : QString()) +
           QStringLiteral(", Table: ") +
           (schema.isEmpty() ? QString() : schema + QLatin1Char('.')) +
           TableOptions.DestTable.trimmed();
}

void TTableDestOptions::GetShortName(QString& text) const {
    text = TableOptions.DestTable.trimmed();
}

// Needs a structure already filled by Refresh. "auto detect" is offered for every field, but
// AddItemFromPage keeps it just for date fields. Items are appended, so any existing ones have to
// be cleared first or their names appear twice.
void TTableDestOptions::FillDefaultItems() {
    for (const QString& field : FTableStruct->FieldNames)
        AddItemFromPage(TDestItemInfo{field, QStringLiteral("auto detect"), QString()});
}

void TTableDestOptions::GetDebugInfo(QString& text) const {
    TDestOptions::GetDebugInfo(text);
    // A field without a known type is listed with nothing after the equals sign, which makes a
    // name that does not match the table easy to spot.
    for (const QString& name : FTableStruct->FieldNames)
        text += CrLf + name + QLatin1Char('=') +
                (FTableStruct->FieldTypes.Contains(name)
                     ? FieldTypeName(FTableStruct->FieldTypes.Value(name))
                     : QString());
    for (qsizetype i = 0; i < FTableStruct->DBFieldTypes.Count(); ++i)
        text += CrLf + FTableStruct->DBFieldTypes.NameAt(i) + QLatin1Char('=') +
                FTableStruct->DBFieldTypes.ValueAt(i);
}

} // namespace quarvel
