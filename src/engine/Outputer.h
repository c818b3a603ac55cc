#pragma once

#include "app/RttiUtil.h"
#include "engine/Converter.h"

#include <QString>

namespace quarvel {

// Lines of a run for a log file (and, in the window, a memo): "[yyyy-mm-dd hh:mm:ss:zzz] text".
class TOutputer : public TObject {
public:
    QUARVEL_CLASS(TOutputer)
    QString LogFileName; // empty: no log file

    virtual void AttachToStatus() = 0;
    virtual void Clear() {}
    // Appends the line to the log file; input/output errors reach the caller.
    virtual void Output(const QString& text);
};

// An outputer that follows the record loop's status events.
class TConvertOutputer : public TOutputer {
public:
    QUARVEL_CLASS(TConvertOutputer)
    void SetStatus(TConvertStatus* status) { FStatus = status; }
    TConvertStatus* Status() const { return FStatus; }
    void AttachToStatus() override;

    virtual void OnError() = 0;
    virtual void OnNotice() = 0;
    virtual void OnStart() = 0;
    virtual void OnEnd() = 0;
    virtual void OnProgress() = 0;

private:
    TConvertStatus* FStatus = nullptr;
};

// The log file of a run and nothing else (the command line's outputer).
class TLogConvertOutputer : public TConvertOutputer {
public:
    QUARVEL_CLASS(TLogConvertOutputer)
    TLogConvertOutputer() = default;
    explicit TLogConvertOutputer(const QString& logFileName) { LogFileName = logFileName; }
    void OnError() override;
    void OnNotice() override;
    void OnStart() override {}
    void OnEnd() override;
    void OnProgress() override {}
};

// Progress over the items of an N-to-1 run (the window's item bar or results grid).
class TBatchOutputer : public TObject {
public:
    QUARVEL_CLASS(TBatchOutputer)
    QString CurrentItem;
    virtual void BeginItem(const QString& name) = 0;
    // "Success", "Partly" or "Failed".
    virtual void EndItem(const QString& result) = 0;
    virtual void SetItemRows(int rows) = 0;
    virtual void SetItemMessage(const QString& text) = 0;
    virtual void Reset() = 0;
    virtual void SetItemCount(int count) = 0;
    virtual void SetTotalRecords(qint64 count) = 0;
    virtual void SetNotify(const QString& text) = 0;
};

// A display of progress: a bar, a percent, a message with elapsed and remaining time.
class TProgressMonitor : public TObject {
public:
    QUARVEL_CLASS(TProgressMonitor)
    double StartTick = 0;
    QString UnitWord = QStringLiteral("records");
    int Step() const { return FStep; }
    void SetStep(int step) { FStep = step == 0 ? 1 : step; }

    virtual void SetTotal(qint64 total) = 0;
    virtual void Progress(qint64 done) = 0;
    virtual void Finish(qint64 done) = 0;
    virtual void Reset() = 0;
    virtual void SetNotify(const QString& text) = 0;
    virtual void SetMessage(const QString& text) = 0;

    // "done unit / total unit    Elapsed: hh:mm:ss    Remaining: hh:mm:ss"; an unknown total
    // (zero or less) reads "> done".
    QString ProgressMessage(qint64 done, qint64 total, double now) const;
    // "42 %"; empty for an unknown total.
    static QString PercentText(qint64 done, qint64 total);

private:
    int FStep = 1;
};

// No display at all (the command line's download of a URL source).
class TMockProgressMonitor : public TProgressMonitor {
public:
    QUARVEL_CLASS(TMockProgressMonitor)
    void SetTotal(qint64) override {}
    void Progress(qint64) override {}
    void Finish(qint64) override {}
    void Reset() override {}
    void SetNotify(const QString&) override {}
    void SetMessage(const QString&) override {}
};

// How often a display of a conversion of total records is updated: every record below 100,
// every 10 below 1,000, every 100 below 10,000, then every percent; at most maxStep.
int ProgressStep(qint64 total, int maxStep);

} // namespace quarvel
