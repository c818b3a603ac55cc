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
    bool FRunning = false;
};

} // namespace quarvel
