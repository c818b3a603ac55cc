#pragma once

#include "engine/Converter.h"
#include "engine/Outputer.h"
#include "session/ConvertSession.h"

#include <memory>

namespace quarvel {

// Runs a whole session and reports through an outputer.
class TSessionExecutor : public TObject {
public:
    QUARVEL_CLASS(TSessionExecutor)
    virtual void SetSession(TConvertSession* session) { FSession = session; }
    virtual bool Execute() = 0;
    virtual void Stop() = 0;
    void SetOutputer(TOutputer* outputer) { FOutputer = outputer; }
    TOutputer* Outputer() const { return FOutputer; }
    TConvertSession* Session() const { return FSession; }

protected:
    TConvertSession* FSession = nullptr;
    TOutputer* FOutputer = nullptr;
};

// Item by item: configure, run the record loop, report "Success", "Partly" or "Failed", and a
// summary at the end.
class TConvertSessionExecutor : public TSessionExecutor {
public:
    QUARVEL_CLASS(TConvertSessionExecutor)
    TConvertSessionExecutor();
    ~TConvertSessionExecutor() override;

    void SetSession(TConvertSession* session) override;
    // True when the item loop ran to its end; failed items do not make it false.
    bool Execute() override;
    void Stop() override;
    virtual void ConvertAll();

    void SetBatchOutputer(TBatchOutputer* outputer) { FBatchOutputer = outputer; }
    void Output(const QString& text);

    bool Stopping = false;
    int ItemCount = 0;
    qint64 TotalConverted = 0;
    qint64 TotalRejected = 0;
    int TotalUnread = 0;         // elements and attributes whose values no column took
    QStringList ErrorLimitStops; // per item stopped at its error limit, what was left untried
    bool Stopped = false;        // a signal stopped the run
    QStringList Failed;          // source paths of the items that failed or were partly converted
    QStringList Succeeded;       // source paths of the items converted whole
    int FailedItems = 0;         // items with the result "Failed"
    int PartlyItems = 0;         // items with the result "Partly"
    QStringList MoveFailures;    // converted files that could not be moved
    TGridDataConverter& Converter() const { return *FConverter; }

private:
    // The failure block of an item; detail names the item, the step and the records processed.
    void ReportItemFailure(const QString& message, const QString& where, const QString& item,
                           const QString& detail = QString());
    void ReportItemStatus(const QString& result);
    void DumpSession();

    std::unique_ptr<TGridDataConverter> FConverter;
    TConvertOutputer* FConvertOutputer = nullptr;
    TBatchOutputer* FBatchOutputer = nullptr;
};

// Registers the engine's classes with the class registry (destination options and sets, item
// maps, the convert item, the executor, the log outputer) and fills the application's hooks;
// called by the program entry.
void RegisterEngineClasses();
// Every layer below the windows, in order: session, source, database, table, writers, engine.
void RegisterImportLayers();

} // namespace quarvel
