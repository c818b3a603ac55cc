/*
 * Runs a conversion on a worker thread while a nested event loop keeps the window alive, and shows
 * its progress in the run page's controls. The outputers are called from the run, copy the values
 * they need and post the drawing to the thread of a shared context object, where a progress
 * monitor updates the bar and labels. Execute returns only after the worker has been joined. Stop
 * works during that wait because the nested loop still delivers the window's events.
 */
#include "wizard/ExecuteController.h"

#include "app/App.h"
#include "app/Log.h"
#include "db/DBObjectFactory.h"
#include "engine/SessionExecutor.h"
#include "mainwindow/MainForm.h"
#include "session/ConvertOptions.h"
#include "values/ValueHelpers.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <thread>

namespace quarvel {

// --- TGUIProgressMonitor ---

void TGUIProgressMonitor::SetControls(QProgressBar* bar, QLabel* message, QLabel* percent,
                                      QLabel* notify) {
    FBar = bar;
    FMessage = message;
    FPercent = percent;
    FNotify = notify;
    if (FNotify)
        FNotify->setStyleSheet(QStringLiteral("color: blue"));
    // Each call puts the unit word back to records, so a caller that wants another word sets it
    // afterwards, as the batch outputer does.
    UnitWord = QStringLiteral("records");
    Reset();
}

// A total of -1 means unknown; a bar with both ends at 0 is drawn by Qt as busy. Known totals
// beyond INT_MAX are clipped for the bar, while FTotal keeps the full number for the percentage.
void TGUIProgressMonitor::SetTotal(qint64 total) {
    FUnknownTotal = total == -1;
    if (FBar)
        FBar->setMaximum(FUnknownTotal ? 0 : static_cast<int>(std::min<qint64>(total, INT_MAX)));
    FTotal = total;
}

void TGUIProgressMonitor::SetPosition(qint64 done) {
    if (!FBar)
        return;
    // With an unknown total the maximum stays one ahead of the count, so the bar never looks
    // finished: 50 done gives 50 of 51.
    if (FUnknownTotal)
        FBar->setMaximum(static_cast<int>(std::min<qint64>(done + 1, INT_MAX)));
    // QProgressBar ignores a value outside its range, so a count past the total is clamped and
    // shows a full bar.
    FBar->setValue(static_cast<int>(std::clamp<qint64>(done, 0, FBar->maximum())));
}

// Only multiples of the step are drawn: with a step of 100, 200 is shown and 250 is skipped. Zero
// passes for any step, which lets a run draw its first state. The step itself must not be zero.
void TGUIProgressMonitor::Progress(qint64 done) {
    if (done % Step() != 0)
        return;
    SetPosition(done);
    if (FTotal > 0 && FPercent)
        FPercent->setText(PercentText(done, FTotal));
    SetMessage(ProgressMessage(done, FTotal, TConvertStatus::Now()));
}

// Takes no notice of the step, so a last count such as 250 with a step of 100 still appears.
void TGUIProgressMonitor::Finish(qint64 done) {
    SetPosition(done);
    // Closes the gap left by SetPosition: 50 of 51 becomes 50 of 50. With nothing done the maximum
    // is 1, because 0 would turn the bar busy again.
    if (FUnknownTotal && FBar)
        FBar->setMaximum(static_cast<int>(std::min<qint64>(std::max<qint64>(done, 1), INT_MAX)));
    if (FTotal > 0 && FPercent)
        FPercent->setText(PercentText(done, FTotal));
}

void TGUIProgressMonitor::Reset() {
    if (FBar) {
        // A nonzero maximum also ends the busy display left by an unknown total.
        FBar->setMaximum(100);
        FBar->setValue(0);
    }
    for (QLabel* label : {FMessage, FPercent, FNotify})
        if (label) {
            label->clear();
            label->setToolTip(QString());
        }
}

void TGUIProgressMonitor::SetNotify(const QString& text) {
    if (FNotify) {
        FNotify->setText(text);
        FNotify->setToolTip(text);
    }
}

void TGUIProgressMonitor::SetMessage(const QString& text) {
    if (FMessage) {
        FMessage->setText(text);
        FMessage->setToolTip(text);
    }
}

QString TGUIProgressMonitor::Message() const {
    return FMessage != nullptr ? FMessage->text() : QString();
}

// --- TProgressConvertOutputer ---

void TProgressConvertOutputer::SetControls(QProgressBar* bar, QLabel* message, QPlainTextEdit* memo,
                                           QLabel* percent, QLabel* notify) {
    FMonitor.SetControls(bar, message, percent, notify);
    FMemo = memo;
}

namespace {

// Runs show on the context's thread, in the order of the calls.
void PostTo(const QPointer<QObject>& context, std::function<void()> show) {
    if (context.isNull())
        return;
    // A queued call runs after the caller has moved on, so whatever is passed as show must own its
    // values and not refer to the caller's locals.
    if (QThread::currentThread() == context->thread())
        show();
    else
        QMetaObject::invokeMethod(context.data(), std::move(show), Qt::QueuedConnection);
}

} // namespace

void TProgressConvertOutputer::Post(std::function<void()> show) {
    PostTo(FContext, std::move(show));
}

void TProgressConvertOutputer::Clear() {
    if (FMemo)
        FMemo->clear();
    FMonitor.Reset();
}

// Only the memo waits for the window's thread; the base class gets the text at once, on the
// calling thread.
void TProgressConvertOutputer::Output(const QString& text) {
    Post([this, text] {
        if (FMemo)
            FMemo->appendPlainText(text);
    });
    TOutputer::Output(text);
}

void TProgressConvertOutputer::OnError() {
    Output(Status()->ErrorText);
}

void TProgressConvertOutputer::OnStart() {
    // Status is read here, on the calling thread, and captured by value, because it may have moved
    // on by the time the posted step runs.
    const qint64 total = Status()->TotalRows;
    Post([this, total] {
        FMonitor.StartTick = TConvertStatus::Now();
        FMonitor.SetTotal(total);
        // The step has to be in place before Progress, which divides by it.
        FMonitor.SetStep(ProgressStep(total, MaxProgressStep));
        FMonitor.Progress(0);
    });
}

void TProgressConvertOutputer::OnProgress() {
    const qint64 done = Status()->ConvertedCount;
    Post([this, done] { FMonitor.Progress(done); });
}

void TProgressConvertOutputer::OnEnd() {
    const TConvertStatus& s = *Status();
    // The texts are composed before posting, so the window's thread does not read the status. For
    // 250 rows the summary begins "250 records,    Elapsed: ".
    QString summary = QString::number(s.ConvertedCount) + QLatin1Char(' ') + FMonitor.UnitWord +
                      QStringLiteral(",    Elapsed: ") +
                      FormatElapsed(s.EndTick - s.StartTick, true);
    if (!s.SourceDesc.isEmpty() && !s.DestDesc.isEmpty())
        summary += QStringLiteral(".    ") + s.SourceDesc + QStringLiteral(",    ") + s.DestDesc;
    summary += QStringLiteral(".    ");
    if (s.ErrorCount > 0)
        summary += QString::number(s.ErrorCount) + QStringLiteral(" rows can not convert.");
    QString notify =
        s.ErrorText.isEmpty() ? QString() : QStringLiteral("Error, please see log.    ");
    notify += s.Notice;
    const qint64 total = s.TotalRows;
    const qint64 done = s.ConvertedCount;
    Post([this, total, done, summary, notify] {
        // The total is set again from the final status, since Finish relies on it for both the
        // percentage and the end of the bar.
        FMonitor.SetTotal(total);
        FMonitor.Finish(done);
        FMonitor.SetMessage(summary);
        if (!notify.isEmpty())
            FMonitor.SetNotify(notify);
    });
    Output(summary);
}

// --- TProgressBatchOutputer ---

void TProgressBatchOutputer::Post(std::function<void()> show) {
    PostTo(FContext, std::move(show));
}

void TProgressBatchOutputer::SetControls(QProgressBar* bar, QLabel* message,
                                         const QString& unitWord, QLabel* percent, QLabel* notify) {
    FMonitor.SetControls(bar, message, percent, notify);
    FMonitor.UnitWord = unitWord;
    // Files are few and slow compared with records, so each finished one is drawn until
    // SetItemCount chooses a coarser step.
    FMonitor.SetStep(1);
}

void TProgressBatchOutputer::Reset() {
    CurrentItem.clear();
    FCurrentResult.clear();
    FDoneCount = 0;
    FCurrentRows = 0;
    Post([this] {
        FMonitor.Reset();
        FMonitor.StartTick = TConvertStatus::Now();
    });
}

void TProgressBatchOutputer::SetItemCount(int count) {
    FItemCount = count;
    Post([this, count] {
        FMonitor.SetTotal(count);
        // Long batches are drawn about a hundred times: 2500 files give a step of 25, and 1001
        // give 11 because the division is rounded up.
        if (count > 1000)
            FMonitor.SetStep(static_cast<int>(std::ceil(count / 100.0)));
    });
}

void TProgressBatchOutputer::BeginItem(const QString& name) {
    CurrentItem = name;
    FCurrentResult.clear();
    FCurrentRows = 0;
}

// A failed item does not move the bar, so the count shown is of items that ended otherwise.
void TProgressBatchOutputer::EndItem(const QString& result) {
    if (result != QStringLiteral("Failed"))
        ++FDoneCount;
    Update();
}

void TProgressBatchOutputer::SetItemRows(int rows) {
    FCurrentRows = rows;
    Update();
}

void TProgressBatchOutputer::SetItemMessage(const QString& text) {
    FCurrentResult = text;
    Update();
}

void TProgressBatchOutputer::Update() {
    // BeginItem clears the message, so nothing is drawn for an item until SetItemMessage has given
    // it a text.
    if (CurrentItem.isEmpty() || FCurrentResult.isEmpty())
        return;
    const int done = FDoneCount;
    Post([this, done] { FMonitor.Progress(done); });
}

void TProgressBatchOutputer::SetTotalRecords(qint64 count) {
    // The label is read inside the posted step, after the progress texts queued before it, so the
    // total is added to the latest one. A second call would append a second total.
    Post([this, count] {
        FMonitor.SetMessage(FMonitor.Message() + QStringLiteral("    Total Records: ") +
                            QString::number(count));
    });
}

void TProgressBatchOutputer::SetNotify(const QString& text) {
    Post([this, text] { FMonitor.SetNotify(text); });
}

// --- TOutputUIPackage ---

void TOutputUIPackage::BindControls(QWidget* owner) {
    pbConvert = FindRequired<QProgressBar>(owner, QStringLiteral("pbConvert"));
    lblMessage = FindRequired<QLabel>(owner, QStringLiteral("lblMessage"));
    lblNotify = FindRequired<QLabel>(owner, QStringLiteral("lblNotify"));
    lblPercent = FindRequired<QLabel>(owner, QStringLiteral("lblPercent"));
    memOutput = FindRequired<QPlainTextEdit>(owner, QStringLiteral("memOutput"));
    btnView = FindRequired<QPushButton>(owner, QStringLiteral("btnView"));
    pbBatch = FindOptional<QProgressBar>(owner, QStringLiteral("pbBatch"));
    // The batch bar decides for its whole group: a page without it needs none of the batch labels,
    // a page with it must have all three or binding raises.
    if (pbBatch != nullptr) {
        lblBatchMessage = FindRequired<QLabel>(owner, QStringLiteral("lblBatchMessage"));
        lblBatchNotify = FindRequired<QLabel>(owner, QStringLiteral("lblBatchNotify"));
        lblBatchPercent = FindRequired<QLabel>(owner, QStringLiteral("lblBatchPercent"));
    }
}

// --- TConvertSessionExecuteController ---

TConvertSessionExecuteController::TConvertSessionExecuteController()
    : FContext(std::make_unique<QObject>()), FExecutor(std::make_unique<TConvertSessionExecutor>()),
      FOutputer(std::make_unique<TProgressConvertOutputer>(FContext.get())) {
    // The executor gets a plain pointer; the outputer stays owned by this controller and must last
    // as long as the executor may report to it.
    FExecutor->SetOutputer(FOutputer.get());
}

TConvertSessionExecuteController::~TConvertSessionExecuteController() = default;

std::unique_ptr<TDataConvertView>
TConvertSessionExecuteController::CreateView(TUIPackage* package) {
    auto* output = dynamic_cast<TOutputUIPackage*>(package);
    if (output == nullptr)
        throw Exception(QStringLiteral("Cast Error: TPartUIPackage to TOutputUIPackage"));
    // Only a page with a batch bar gives the executor a batch outputer.
    if (output->pbBatch != nullptr) {
        FBatchOutputer = std::make_unique<TProgressBatchOutputer>(FContext.get());
        FBatchOutputer->SetControls(output->pbBatch, output->lblBatchMessage,
                                    QStringLiteral("files"), output->lblBatchPercent,
                                    output->lblBatchNotify);
        FExecutor->SetBatchOutputer(FBatchOutputer.get());
    }
    FOutputer->SetControls(output->pbConvert, output->lblMessage, output->memOutput,
                           output->lblPercent, output->lblNotify);
    // The outputers drive these controls, so there is no view: InitUI hooks no change and Validate
    // goes straight to CheckOptions.
    return nullptr;
}

void TConvertSessionExecuteController::SetSession(TConvertSession* session) {
    FSession = session;
    FExecutor->SetSession(session);
}

// SetSession must have been called with a session first. Returns false when the target is not
// connected or the run raised, otherwise what the executor returned.
bool TConvertSessionExecuteController::Execute() {
    auto* factory = dynamic_cast<TDBObjectFactory*>(DestDBFactory());
    if (factory != nullptr && !factory->GetConnection().Connected()) {
        ShowMessage(QStringLiteral("Not connected to the target database; log on first."));
        return false;
    }
    FOutputer->LogFileName = FSession->MiscOptions()->LogFile;
    FOutputer->Clear();
    FOutputer->Output(QStringLiteral("Converting..."));
    // the record loop runs off the window's thread: it must not pump the window's events
    const std::function<void()> pump = AppHooks().ProcessEvents;
    AppHooks().ProcessEvents = nullptr;
    // The flag is shared by the converters, so it is cleared before the run, and again after it,
    // to keep one stop from ending the next run.
    TIterativeConverter::StopRequested.store(false);
    FRunning = true;
    bool result = false;
    QString failure;
    QEventLoop loop;
    // An exception leaving a thread's function would end the program, so failures are kept as text
    // and shown after the join. The locals captured by reference outlive the thread because of
    // that join.
    std::thread worker([&] {
        try {
            result = FExecutor->Execute();
        } catch (const Exception& e) {
            failure = e.Message();
        } catch (const std::exception& e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        // Quitting is queued rather than called directly: a worker that finishes before loop.exec
        // has begun would otherwise have its quit lost, and the wait would not end.
        QMetaObject::invokeMethod(
            FContext.get(), [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    // Joining before result and failure are read guarantees that the worker's writes to them are
    // complete and visible.
    worker.join();
    FRunning = false;
    TIterativeConverter::StopRequested.store(false);
    AppHooks().ProcessEvents = pump;
    // what the run reported after the end was queued is shown before the run page reopens
    QCoreApplication::sendPostedEvents(FContext.get());
    if (!failure.isEmpty()) {
        FOutputer->Output(failure);
        ShowMessage(failure);
        return false;
    }
    return result;
}

void TConvertSessionExecuteController::Stop() {
    if (!FRunning)
        return;
    // every record loop stops at its next record; a statement that keeps the run waiting (a
    // lock, a slow server) is cancelled when the run has not ended soon after
    TIterativeConverter::StopRequested.store(true);
    // The qualified name bypasses the override, so this text goes to the base class and is not
    // appended to the memo.
    FOutputer->TOutputer::Output(QStringLiteral("Stopped"));
    // The timer fires on the window's thread through the loop Execute is waiting in, and Qt drops
    // it if the context object is destroyed first.
    QTimer::singleShot(StopGraceMs, FContext.get(), [this] {
        if (!FRunning)
            return;
        if (auto* factory = dynamic_cast<TDBObjectFactory*>(DestDBFactory()))
            factory->GetConnection().CancelRunning();
    });
}

} // namespace quarvel
