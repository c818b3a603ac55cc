#include "engine/ConvertItem.h"

#include "app/Log.h"

namespace quarvel {

namespace {
void Step(const QString& text) {
    LogDebug(text);
}
} // namespace

TConvertItem::TConvertItem() : FBadFileCreator(std::make_unique<TBadFileCreator>()) {}

TConvertItem::~TConvertItem() = default;

void TConvertItem::Configure(bool multiItem, TConvertTypeOptions* convertTypeOptions,
                             TDataConvertModel* sourceOptions, TDataConvertModel* destOptions,
                             TConvertRowsSelectOptions* rowsSelectOptions,
                             TConvertMiscOptions* miscOptions) {
    IsMultiItem = multiItem;
    FConvertTypeOptions = convertTypeOptions;
    FSourceOptions = TRttiUtil::VerifiedCast<TSourceOptions>(
        sourceOptions, QStringLiteral("TDataConvertModel"), QStringLiteral("TSourceOptions"));
    FDestOptions = TRttiUtil::VerifiedCast<TDestOptions>(
        destOptions, QStringLiteral("TDataConvertModel"), QStringLiteral("TDestOptions"));
    FRowsSelectOptions = rowsSelectOptions;
    FMiscOptions = miscOptions;
}

void TConvertItem::Prepare() {
    Step(QStringLiteral("SourceOptions.PrepareConvert"));
    TLog::GetLogger(QStringLiteral("cmdline"))
        .Debug(QStringLiteral("SourceOptions.PrepareConvert"));
    FSourceOptions->PrepareConvert();
    Step(QStringLiteral("SourceOptions.DataReader"));
    FDataReader = FSourceOptions->GetDataReader();

    TDestOptions& dest = *FDestOptions;
    // the writer of an N-to-1 run is prepared once, by its first file that gets this far
    if (!dest.IsNTo1Item || dest.IsFirstItem || !dest.WriterPrepared) {
        Step(QStringLiteral("DestOptions.PrepareConvert"));
        dest.PrepareConvert();
        dest.WriterPrepared = true;
        Step(QStringLiteral("DestOptions.DataWriter"));
        FDataWriter = dest.DataWriter();
    } else if (dest.NeedsRefreshAfterNTo1First()) {
        Step(QStringLiteral("SourceOptions.SelectAllColumns"));
        FSourceOptions->SelectAllColumns();
        Step(QStringLiteral("DestOptions.RefreshAfterNTo1First"));
        dest.RefreshAfterNTo1First(FSourceOptions->OriginColumnNames);
        Step(QStringLiteral("DestOptions.DataWriter"));
        FDataWriter = dest.DataWriter();
    } else {
        FDataWriter = dest.DataWriter();
    }

    CheckMissingColumns();
    NoteNewColumns();

    Step(QStringLiteral("ConfigDataReaderWithConvertRowsSelectOptions"));
    FRowWindow.reset();
    if (FRowsSelectOptions != nullptr && FRowsSelectOptions->IsPart()) {
        const int total = FDataReader->GetRowCount();
        const int skip = FRowsSelectOptions->SkipRows;
        if (total > 0 && total < skip + 1)
            throw Exception(
                QStringLiteral("Error: Skip rows (%1) >= Total rows (%2)").arg(skip).arg(total));
        FRowWindow =
            std::make_unique<TPartRowDataReader>(FDataReader, FRowsSelectOptions->LoadRows, skip);
        FDataReader = FRowWindow.get();
    }
    if (FDataWriter->NeedInitBySourceTableStruct()) {
        Step(QStringLiteral("FDataWriter.InitBySourceTableStruct"));
        FDataWriter->InitBySourceTableStruct(FSourceOptions->TableStruct());
    }
    const bool table =
        FConvertTypeOptions != nullptr && FConvertTypeOptions->DestType == QStringLiteral("Table");
    if ((IsMultiItem || table) && FDataWriter->NeedReadSourceSample()) {
        Step(QStringLiteral("FDataWriter.ReadSourceSample"));
        // the sample rows hold every source column; each field reads the column mapped to it
        FDataWriter->SetSourceColumns(FSourceOptions->TableStruct().SourceColumns);
        FDataWriter->ReadSourceSample(FSourceOptions->SampleRows);
    }
    QString info;
    FSourceOptions->GetDebugInfo(info);
    LogDebug(info);
    FDestOptions->GetDebugInfo(info);
    LogDebug(info);
    LogDebug(FDataReader->GetDebugInfo());
    LogDebug(QStringLiteral("DataWriter class ") + FDataWriter->ClassName() +
             QStringLiteral("\r\n Desc: ") + FDataWriter->GetDesc());
}

void TConvertItem::NoteNewColumns() {
    NewColumns.clear();
    if (!FDestOptions->IsNTo1Item)
        return;
    // the columns the run's first file has; a later file's own ones are said, not dropped
    if (FDestOptions->IsFirstItem || FFirstColumns.isEmpty()) {
        FFirstColumns.clear();
        for (const QString& name : FSourceOptions->OriginColumnNames)
            FFirstColumns.insert(name.toLower());
        return;
    }
    const QStringList& names = FSourceOptions->OriginColumnNames;
    for (qsizetype c = 0; c < names.size(); ++c) {
        if (FFirstColumns.contains(names.at(c).toLower()) ||
            FSourceOptions->SelectedColumnNames.contains(names.at(c), Qt::CaseInsensitive))
            continue;
        int filled = 0;
        for (const QStringList& row : FSourceOptions->SampleRows)
            if (!row.value(c).isEmpty())
                ++filled;
        if (filled > 0)
            NewColumns.append(names.at(c));
    }
}

void TConvertItem::CheckMissingColumns() {
    const QList<int>& columns = FSourceOptions->TableStruct().SourceColumns;
    const QStringList& names = FSourceOptions->TableStruct().FieldNames;
    QStringList missing;
    for (qsizetype i = 0; i < columns.size(); ++i)
        if (columns.at(i) < 0 && !FDestOptions->GetFieldName(static_cast<int>(i)).isEmpty())
            missing.append(
                QStringLiteral("\"%1\" (into %2)")
                    .arg(names.value(i), FDestOptions->GetFieldName(static_cast<int>(i))));
    if (missing.isEmpty())
        return;
    const QString source = FSourceOptions->GetSourcePath();
    if (FDestOptions->OverwritesRows())
        throw Exception(QStringLiteral("%1 has no column %2, which the session maps: an update "
                                       "would write NULL over the values the table holds. "
                                       "Nothing was written.")
                            .arg(source, missing.join(QStringLiteral(", "))));
    LogError(QStringLiteral("Warning: %1 has no column %2, which the session maps; the table "
                            "column gets NULL.")
                 .arg(source, missing.join(QStringLiteral(", "))));
}

void TConvertItem::DoAfterDataReaderOpen() {
    FBadFileCreator->Init(FDataReader);
    CheckColumnCount();
}

void TConvertItem::CheckColumnCount() {
    const int read = FDataReader->GetColumnCount();
    const int write = static_cast<int>(FDataWriter->GetFieldNames().size());
    if (write >= read)
        return;
    throw Exception(QStringLiteral("ReadColumnCount: %1 > WriteColumnCount: %2, "
                                   "SourceOptions.SelectedColumnCount: %3, "
                                   "SourceOptions.OriginColumnCount: %4. ")
                        .arg(read)
                        .arg(write)
                        .arg(FSourceOptions->ColumnIndexes.size())
                        .arg(FSourceOptions->OriginColumnNames.size()));
}

} // namespace quarvel
