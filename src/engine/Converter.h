#pragma once

#include "app/RttiUtil.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

namespace quarvel {

class TConvertItem;
class TDataReader;
class TDataWriter;
class TBadFileCreator;

// The status of one run of the record loop, with the events the outputers follow.
class TConvertStatus {
public:
    using TEvent = std::function<void(TConvertStatus&)>;
    TEvent OnStart, OnEnd, OnError, OnNotice, OnProgress;

    int TotalRows = 0;    // -1: the reader cannot count its rows
    int PercentRead = -1; // how much of its source such a reader has read, 0 to 100
    int ConvertedCount = 0;
    int ErrorCount = 0;
    // elements and attributes of the source with values that no column took
    int UnreadCount = 0;
    double StartTick = 0;
    double EndTick = 0;
    QString Notice;
    QString ErrorText;
    QString SourceDesc;
    QString DestDesc;

    void Start();
    void Finish();
    double Elapsed() const;
    void ReportError() { Raise(OnError); }
    void ReportNotice() { Raise(OnNotice); }
    void ReportProgress() { Raise(OnProgress); }
    // A run without errors ends at its converted count.
    void SettleTotal();
    // Counters back to zero without raising any event.
    void Clear();

    // Milliseconds of a monotonic clock.
    static double Now();

private:
    void Raise(const TEvent& event) {
        if (event)
            event(*this);
    }
};

// The order of the phases of a record loop, its stop rules and its status.
class TIterativeConverter : public TObject {
public:
    QUARVEL_CLASS(TIterativeConverter)

    // One complete run: Init, then (unless SkipConvert) StartConvert, the loop and EndConvert;
    // Finalize always.
    bool Execute();
    void Cancel() { FCancelled = true; }
    bool IsCancelled() const { return FCancelled; }
    TConvertStatus& Status() { return FStatus; }
    int ProcessedCount() const { return FProcessedCount; }
    const QString& CurrentStep() const { return FCurrentStep; }

    int MaxErrors = 0;
    // Lets a window handle its events; called at most every 50 ms. None on the command line.
    std::function<void()> ProcessEvents;
    // Set from a signal handler (SIGINT, SIGTERM): every loop stops at its next record.
    static std::atomic<bool> StopRequested;
    // Whether the loop ended because the errors went beyond MaxErrors.
    bool StoppedAtErrorLimit() const { return FStoppedAtErrorLimit; }

protected:
    virtual void Init() {}
    virtual void StartConvert();
    virtual void AfterLoop() {}
    virtual void EndConvert();
    virtual void Finalize() {}
    // A phase raised: before Finalize.
    virtual void OnFailed() {}
    virtual bool SkipConvert() { return false; }
    virtual bool HasNext() = 0;
    virtual void Next() = 0;
    virtual void ConvertOneRecord() = 0;
    virtual bool IsStreaming() { return FStatus.TotalRows == -1; }
    virtual void CalcTotalRows() = 0;
    virtual int CurrentIndex() = 0;

    void UpdateConvertedCount(bool afterFlush);
    void ReportRowError(const QString& text, const QString& message);
    // One line on standard error for a record not stored: "Record 12: <reason>"; at most 20.
    void TellRow(int record, const QString& reason);
    static QString OneLine(QString text);
    void ReportFailure(const QString& message);
    void LetEventsIn(bool force = false);

    int FLoggedErrorCount = 0;

private:
    bool ShouldStop();

    bool FCancelled = false;
    bool FStoppedAtErrorLimit = false;
    TConvertStatus FStatus;
    int FProcessedCount = 0;
    QString FCurrentStep;
    double FLastEvents = 0;
};

// The record loop of this program: reader, writer and bad-record file of the current item.
class TGridDataConverter : public TIterativeConverter {
public:
    QUARVEL_CLASS(TGridDataConverter)
    void SetConvertItem(TConvertItem* item) { FItem = item; }
    TConvertItem* ConvertItem() const { return FItem; }
    // Whether the writer could not end its work or lost rows it cannot name: the item failed.
    bool WriterFailed() const { return FWriterFailed; }
    // Ends the work of a writer that an earlier item of the run began and no later item ended
    // (the last files failed before their rows). Returns the failure text, empty when none.
    QString FinishOpenWriter();

protected:
    void Init() override;
    void StartConvert() override;
    void AfterLoop() override;
    void EndConvert() override;
    void Finalize() override;
    void OnFailed() override;
    bool SkipConvert() override;
    bool HasNext() override;
    void Next() override;
    void ConvertOneRecord() override;
    bool IsStreaming() override;
    void CalcTotalRows() override;
    int CurrentIndex() override;

private:
    void ReadError(const QString& message);
    // A source that cannot be read on: what was read before the break is stored.
    // Why the writer cannot go on, where, and the failure that told it.
    QString BrokenText(const QString& where, const QString& message) const;
    void StoreBeforeBrokenSource();
    void SetValueError(const QString& message, int column, const QString& value);
    // Counts and keeps the rows of a writer failure; true when they could all be named.
    bool WriteError(const QString& message, bool fromWrite);
    QStringList CurrentValues();
    void EndWriterWork();
    // Reports each element or attribute whose values the reader passed over.
    void ReportUnread();

    TConvertItem* FItem = nullptr;
    int FColumnCount = 0;
    QString FValue; // the value being handed over, its buffer kept between records
    TDataReader* FReader = nullptr;
    TDataWriter* FWriter = nullptr;
    TBadFileCreator* FBadFile = nullptr;
    bool FWriterFailed = false;
};

} // namespace quarvel
