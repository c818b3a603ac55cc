#pragma once

#include "engine/Outputer.h"
#include "wizard/DataConvertController.h"

#include <QPointer>
#include <atomic>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace quarvel {

class TConvertSession;
class TConvertSessionExecutor;

// The progress bar and labels of a run.
class TGUIProgressMonitor : public TProgressMonitor {
public:
    QUARVEL_CLASS(TGUIProgressMonitor)
    void SetControls(QProgressBar* bar, QLabel* message, QLabel* percent, QLabel* notify);
    void SetTotal(qint64 total) override;
    void Progress(qint64 done) override;
    void Finish(qint64 done) override;
    void Reset() override;
    void SetNotify(const QString& text) override;
    void SetMessage(const QString& text) override;
    QString Message() const;

private:
    void SetPosition(qint64 done);
    QProgressBar* FBar = nullptr;
    QLabel* FMessage = nullptr;
    QLabel* FPercent = nullptr;
    QLabel* FNotify = nullptr;
    qint64 FTotal = 0;
    bool FUnknownTotal = false;
};

// The run's output in the window: the memo, the progress monitor and the log file. The record
// loop reports from the thread it runs on; what it reports is shown on the window's thread.
class TProgressConvertOutputer : public TConvertOutputer {
public:
    QUARVEL_CLASS(TProgressConvertOutputer)
    explicit TProgressConvertOutputer(QObject* context) : FContext(context) {}
    void SetControls(QProgressBar* bar, QLabel* message, QPlainTextEdit* memo, QLabel* percent,
                     QLabel* notify);
    void Clear() override;
    void Output(const QString& text) override;
    void OnError() override;
    void OnNotice() override {}
    void OnStart() override;
    void OnEnd() override;
    void OnProgress() override;
    TGUIProgressMonitor& Monitor() { return FMonitor; }

private:
    // Runs show on the window's thread, in the order they were reported.
    void Post(std::function<void()> show);

    QPointer<QObject> FContext;
    TGUIProgressMonitor FMonitor;
    QPlainTextEdit* FMemo = nullptr;
};

// Progress over the files of a folder run, on the files' bar: a file that failed does not
// advance it. Reported from the run's thread, shown on the window's.
class TProgressBatchOutputer : public TBatchOutputer {
public:
    QUARVEL_CLASS(TProgressBatchOutputer)
    explicit TProgressBatchOutputer(QObject* context) : FContext(context) {}
    void SetControls(QProgressBar* bar, QLabel* message, const QString& unitWord, QLabel* percent,
                     QLabel* notify);
    void BeginItem(const QString& name) override;
    void EndItem(const QString& result) override;
    void SetItemRows(int rows) override;
    void SetItemMessage(const QString& text) override;
    void Reset() override;
    void SetItemCount(int count) override;
    void SetTotalRecords(qint64 count) override;
    void SetNotify(const QString& text) override;
    int DoneCount() const { return FDoneCount; }
    TGUIProgressMonitor& Monitor() { return FMonitor; }

private:
    void Update();
    void Post(std::function<void()> show);

    QPointer<QObject> FContext;
    TGUIProgressMonitor FMonitor;
    QString FCurrentResult;
    int FDoneCount = 0;
    int FCurrentRows = 0;
    int FItemCount = 0;
};

// The run page's controls.
class TOutputUIPackage : public TUIPackage {
public:
    void BindControls(QWidget* owner) override;
    QProgressBar* pbConvert = nullptr;
    QLabel* lblMessage = nullptr;
    QLabel* lblNotify = nullptr;
    QLabel* lblPercent = nullptr;
    QPlainTextEdit* memOutput = nullptr;
    QPushButton* btnView = nullptr;
    // the files' bar of a folder run (absent on the run page of one file)
    QProgressBar* pbBatch = nullptr;
    QLabel* lblBatchMessage = nullptr;
    QLabel* lblBatchNotify = nullptr;
    QLabel* lblBatchPercent = nullptr;
};

// Runs the session: checks the connection, resets the output, writes "Converting..." and runs
// the session executor on a thread of its own, so that the window keeps painting and Stop acts
// at once.
class TConvertSessionExecuteController : public TDataConvertController {
public:
    const char* ClassName() const override { return "TConvertSessionExecuteController"; }
    TConvertSessionExecuteController();
    ~TConvertSessionExecuteController() override;
    void SetSession(TConvertSession* session);
    // Returns whether the run went to its end.
    bool Execute();
    void Stop();
    bool Running() const { return FRunning; }
    TProgressConvertOutputer& Outputer() const { return *FOutputer; }
    // The files' progress of a folder run; null for one file.
    TProgressBatchOutputer* BatchOutputer() const { return FBatchOutputer.get(); }
    // How long a stopped run may take to reach its next record before its statement is
    // cancelled.
    static constexpr int StopGraceMs = 700;

protected:
    std::unique_ptr<TDataConvertView> CreateView(TUIPackage* package) override;

private:
    TConvertSession* FSession = nullptr;
    std::unique_ptr<QObject> FContext;
    std::unique_ptr<TConvertSessionExecutor> FExecutor;
    std::unique_ptr<TProgressConvertOutputer> FOutputer;
    std::unique_ptr<TProgressBatchOutputer> FBatchOutputer;
    bool FRunning = false;
};

} // namespace quarvel
