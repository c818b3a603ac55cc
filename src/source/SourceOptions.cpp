/*
 * Keeps which columns of a source are taken and turns that choice into a table structure and a
 * reader. The choice lives in two lists, positions and names, which the session file stores and
 * PrepareConvert completes from a fresh sample. Refresh fills OriginColumnNames; validation, name
 * lookup and the select-all test all read that list, so they need a sample first. GetDataReader
 * then hands out the source's own reader or a column subset over it.
 */
#include "source/SourceOptions.h"

#include "app/Settings.h"

namespace quarvel {

// The structure is made here because Refresh uses it without a null test. Called from a
// constructor, CreateTableStruct runs this class's version even where a subclass overrides it.
TSourceOptions::TSourceOptions() {
    CreateTableStruct();
}
TSourceOptions::~TSourceOptions() = default;

void TSourceOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    QStringList positions;
    // Positions are 0-based in memory and 1-based in the session file: "0" and "2" are written as
    // "1|3", and LoadFromFile takes the one off again.
    for (const QString& index : ColumnIndexes)
        positions.append(QString::number(index.toInt() + 1));
    platform::TIniFile ini(fileName);
    ini.WriteString(sectionName, QStringLiteral("Columns"), positions.join(QLatin1Char('|')));
    ini.WriteString(sectionName, QStringLiteral("SelectedColumnNames"),
                    SelectedColumnNames.join(QLatin1Char('|')));
    ini.WriteBool(sectionName, QStringLiteral("MapColumns"), MapColumns);
}

void TSourceOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    TMyIniFile ini(FullPath(fileName));
    const QString columns = ini.ReadString(sectionName, QStringLiteral("Columns"), QString());
    // An empty entry leaves the present positions alone, and the names below are treated the same
    // way; MapColumns instead falls back to false.
    if (!columns.isEmpty()) {
        ColumnIndexes.clear();
        for (const QString& position : SplitText(columns, QLatin1Char('|')))
            ColumnIndexes.append(QString::number(position.trimmed().toInt() - 1));
    }
    const QString names =
        ini.ReadString(sectionName, QStringLiteral("SelectedColumnNames"), QString());
    if (!names.isEmpty())
        SelectedColumnNames = SplitText(names, QLatin1Char('|'));
    MapColumns = ini.ReadBool(sectionName, QStringLiteral("MapColumns"), false);
}

bool TSourceOptions::IsEqual(const TDataConvertModel& other) const {
    const auto* o = dynamic_cast<const TSourceOptions*>(&other);
    // A model of another class raises an error here instead of counting as unequal.
    if (o == nullptr)
        throw Exception(TRttiUtil::CastErrorText(QStringLiteral("TDataConvertModel"), ClassName(),
                                                 other.ClassName()));
    // Order counts: positions "0", "1" differ from "1", "0". The sampled names and rows take no
    // part in the comparison.
    return ColumnIndexes.join(QLatin1Char('\n')) == o->ColumnIndexes.join(QLatin1Char('\n')) &&
           SelectedColumnNames.join(QLatin1Char('\n')) ==
               o->SelectedColumnNames.join(QLatin1Char('\n')) &&
           MapColumns == o->MapColumns;
}

void TSourceOptions::GetDebugInfo(QString& text) const {
    TDataConvertModel::GetDebugInfo(text);
    text += QStringLiteral("\r\nSourceName: ") + SourceName + QStringLiteral("\r\nColumns: ") +
            ColumnIndexes.join(QLatin1Char('|')) + QStringLiteral("\r\nSelectedColumnNames: ") +
            SelectedColumnNames.join(QLatin1Char('|'));
}

void TSourceOptions::Refresh() {
    // The old sample goes first, so when preparing the reader fails, no columns of an earlier
    // source stay behind.
    OriginColumnNames.clear();
    SampleRows.clear();
    FTableStruct->Clear();
    PrepareSampleReader();
    TDataReader* reader = FDataReader.get();
    if (reader == nullptr)
        return;
    reader->OpenFirst(10);
    const bool streaming = reader->IsStreaming(); // cannot count: reads while a row is there
    const int rows = streaming ? 10 : reader->GetRowCount();
    const int columns = reader->GetColumnCount();
    for (int i = 0; i < columns; ++i)
        OriginColumnNames.append(reader->GetColumnName(i));
    // the rows before a break in a streamed file are samples; the run says what broke
    bool broken = false;
    for (int row = 0; row < std::min(rows, 10) && !broken; ++row) {
        // The first row is read without a Next, so three rows take two calls.
        if (row > 0)
            reader->Next();
        if (streaming && !reader->HasNext())
            break;
        QStringList values;
        for (int i = 0; i < columns && !broken; ++i) {
            try {
                values.append(reader->GetValue(i));
            } catch (const EBrokenSource&) {
                // The row being read is dropped whole, while the complete rows before it stay in
                // the sample.
                broken = true;
            } catch (const Exception&) {
                // The empty text keeps the later values of the row under their own columns.
                values.append(QString()); // a value its row will refuse is no sample
            }
        }
        if (!broken)
            SampleRows.append(values);
    }
    reader->Close();
}

QStringList TSourceOptions::GetSelectedColumnNames() const {
    QStringList names;
    for (const QString& index : ColumnIndexes) {
        const int position = index.toInt();
        // Positions refer to the last sample. The -1 that RestoreColumnIndexes stores for an
        // unknown name is refused here too.
        if (position < 0 || position >= OriginColumnNames.size())
            throw Exception(QStringLiteral("List index out of bounds (%1)").arg(position));
        names.append(OriginColumnNames.at(position));
    }
    return names;
}

void TSourceOptions::CreateTableStruct() {
    FTableStruct = std::make_unique<TTableStruct>();
}

void TSourceOptions::BuildTableStruct() {
    FTableStruct->SetFieldNames(SelectedColumnNames);
    // the source column of each selected column, for sampling its values
    QList<int> columns;
    // When columns match by name, as in this class, the stored positions are passed over.
    // Otherwise the position decides, and the name is looked up only for a column beyond the end
    // of ColumnIndexes.
    for (qsizetype i = 0; i < SelectedColumnNames.size(); ++i)
        columns.append(i < ColumnIndexes.size() && !MatchColumnsByName()
                           ? ColumnIndexes.at(i).toInt()
                           : FindColumnIndex(SelectedColumnNames.at(i)));
    FTableStruct->SourceColumns = columns;
}

void TSourceOptions::ValidateColumns() {
    for (const QString& index : ColumnIndexes)
        if (index.toInt() > OriginColumnNames.size() - 1) {
            // One position past the end voids the whole choice, and PrepareConvert then takes all
            // columns. With three columns sampled, "3" is already too high. The loop runs over
            // this very list, so it must be left at once.
            ColumnIndexes.clear();
            return;
        }
}

int TSourceOptions::FindColumnIndex(const QString& name) const {
    // an index of the names, made again when the list is another one: a source of many
    // columns maps them in linear time
    if (!FIndexedNames.isSharedWith(OriginColumnNames) || FIndexedNames.isEmpty()) {
        // Sharing ends as soon as OriginColumnNames is changed, which makes it a quick first test.
        // Only then are the names compared, so a new sample with the same names keeps the index.
        if (FIndexedNames != OriginColumnNames || FColumnIndexOf.isEmpty()) {
            FColumnIndexOf.clear();
            // Runs backwards because insert replaces an earlier entry: of "ID" and "Id" at 0 and
            // 1, position 0 is the one kept.
            for (qsizetype i = OriginColumnNames.size() - 1; i >= 0; --i)
                FColumnIndexOf.insert(OriginColumnNames.at(i).toCaseFolded(), static_cast<int>(i));
        }
        // This copy shares its data with OriginColumnNames, so the next lookup passes the quick
        // test.
        FIndexedNames = OriginColumnNames;
    }
    return FColumnIndexOf.value(name.toCaseFolded(), -1);
}

// The order matters: validation needs the names Refresh samples, and Refresh clears the table
// structure, so that is built after it. The reader is prepared again at the end because sampling
// has closed it.
void TSourceOptions::PrepareConvert() {
    BeforePrepare();
    Refresh();
    ValidateColumns();
    if (ColumnIndexes.isEmpty())
        SelectAllColumns();
    BuildTableStruct();
    PrepareDataReader();
}

void TSourceOptions::SelectAllColumns() {
    ColumnIndexes.clear();
    for (qsizetype i = 0; i < OriginColumnNames.size(); ++i)
        ColumnIndexes.append(QString::number(i));
    SelectedColumnNames = OriginColumnNames;
}

bool TSourceOptions::AllColumnsSelected() const {
    // The names must agree in order as well, so the same columns rearranged are no full selection
    // and go through the adapter.
    if (MatchColumnsByName() && !SelectedColumnNames.isEmpty())
        return SelectedColumnNames.join(QLatin1Char('\n')).trimmed() ==
               OriginColumnNames.join(QLatin1Char('\n')).trimmed();
    // Without names to compare, only the number of positions decides.
    return ColumnIndexes.size() == OriginColumnNames.size();
}

void TSourceOptions::RestoreColumnIndexes() {
    if (SelectedColumnNames.isEmpty())
        return;
    // The names lead and the positions follow the last sample: "B", "A" over the columns "A", "B",
    // "C" gives "1", "0". A name not found gives "-1".
    ColumnIndexes.clear();
    for (const QString& name : SelectedColumnNames)
        ColumnIndexes.append(QString::number(FindColumnIndex(name)));
}

void TSourceOptions::ClearSelection() {
    ColumnIndexes.clear();
    SelectedColumnNames.clear();
}

// Both lists grow together, so the same place in each means the same column. The position is
// 0-based and is not checked here.
void TSourceOptions::AddSelectedColumn(int position, const QString& name) {
    ColumnIndexes.append(QString::number(position));
    SelectedColumnNames.append(name);
}

TDataReader* TSourceOptions::GetDataReader() {
    if (AllColumnsSelected())
        return FDataReader.get();
    // The adapter picks columns by this list, so the positions are brought in line with the names
    // before it gets them.
    RestoreColumnIndexes();
    return FColumnReaderAdapter.Wrap(FDataReader.get(), &ColumnIndexes);
}

} // namespace quarvel
