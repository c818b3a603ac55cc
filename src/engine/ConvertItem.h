#pragma once

#include "engine/DestOptions.h"
#include "session/ConvertOptions.h"
#include "session/SetOptions.h"
#include "source/SourceOptions.h"
#include "writers/BadFileCreator.h"

#include <QSet>
#include <memory>

namespace quarvel {

// One source-to-destination unit of a run: the reader of the source options, the writer of the
// destination options, the row window, the column-count check, and the bad-record file.
class TConvertItem : public TConvertItemBase {
public:
    QUARVEL_CLASS(TConvertItem)
    TConvertItem();
    ~TConvertItem() override;

    void Configure(bool multiItem, TConvertTypeOptions* convertTypeOptions,
                   TDataConvertModel* sourceOptions, TDataConvertModel* destOptions,
                   TConvertRowsSelectOptions* rowsSelectOptions,
                   TConvertMiscOptions* miscOptions) override;

    bool WantsData() const { return FDestOptions->WantsData(); }
    // The errors an item may have before it stops: the run's (maxerrors=) when set, else the
    // session's; 0 is no limit.
    int MaxErrors() const {
        return RunMaxErrors >= 0 ? RunMaxErrors : FMiscOptions ? FMiscOptions->ErrorsToAllow : 0;
    }
    static inline int RunMaxErrors = -1;
    void Prepare();
    // The bad-record file takes its name and header from the open reader; then the column check.
    void DoAfterDataReaderOpen();
    void CheckColumnCount();
    // A session's column that the source no longer has: Update and Upsert refuse to write NULL
    // over the table's values; Append and Replace go on with a warning.
    void CheckMissingColumns();
    // In a folder run: the columns of this file that the run's first file did not have and no
    // column of the table takes.
    void NoteNewColumns();
    QStringList NewColumns;

    TSourceOptions* SourceOptions() const { return FSourceOptions; }
    TDestOptions* DestOptions() const { return FDestOptions; }
    TDataReader* DataReader() const { return FDataReader; }
    TDataWriter* DataWriter() const { return FDataWriter; }
    TBadFileCreator& BadFileCreator() const { return *FBadFileCreator; }
    bool IsMultiItem = false;

private:
    TConvertTypeOptions* FConvertTypeOptions = nullptr;
    TSourceOptions* FSourceOptions = nullptr;
    TDestOptions* FDestOptions = nullptr;
    TConvertRowsSelectOptions* FRowsSelectOptions = nullptr;
    TConvertMiscOptions* FMiscOptions = nullptr;
    TDataReader* FDataReader = nullptr;
    TDataWriter* FDataWriter = nullptr;
    std::unique_ptr<TPartRowDataReader> FRowWindow;
    std::unique_ptr<TBadFileCreator> FBadFileCreator;
    QSet<QString> FFirstColumns; // of the run's first file, lower case
};

} // namespace quarvel
