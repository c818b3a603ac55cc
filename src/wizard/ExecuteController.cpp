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
    UnitWord = QStringLiteral("records");
    Reset();
}

void TGUIProgressMonitor::SetTotal(qint64 total) {
    FUnknownTotal = total == -1;
    if (FBar)
        FBar->setMaximum(FUnknownTotal ? 0 : static_cast<int>(std::min<qint64>(total, INT_MAX)));
    FTotal = total;
}

void TGUIProgressMonitor::SetPosition(qint64 done) {
    if (!FBar)
        return;
    if (FUnknownTotal)
        FBar->setMaximum(static_cast<int>(std::min<qint64>(done + 1, INT_MAX)));
    FBar->setValue(static_cast<int>(std::clamp<qint64>(done, 0, FBar->maximum())));
}

void TGUIProgressMonitor::Progress(qint64 done) {
    if (done % Step() != 0)
        return;
    SetPosition(done);
    if (FTotal > 0 && FPercent)
        FPercent->setText(PercentText(done, FTotal));
    SetMessage(ProgressMessage(done, FTotal, TConvertStatus::Now()));
}

void TGUIProgressMonitor::Finish(qint64 done) {
    SetPosition(done);
    if (FUnknownTotal && FBar)
        FBar->setMaximum(static_cast<int>(std::min<qint64>(std::max<qint64>(done, 1), INT_MAX)));
    if (FTotal > 0 && FPercent)
        FPercent->setText(PercentText(done, FTotal));
}

void TGUIProgressMonitor::Reset() {
    if (FBar) {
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

// --- TProgressConvertOutputer ---

void TProgressConvertOutputer::SetControls(QProgressBar* bar, QLabel* message, QPlainTextEdit* memo,
                                           QLabel* percent, QLabel* notify) {
    FMonitor.SetControls(bar, message, percent, notify);
    FMemo = memo;
}

void TProgressConvertOutputer::Post(std::function<void()> show) {
    if (FContext.isNull())
        return;
    if (QThread::currentThread() == FContext->thread())
        show();
    else
        QMetaObject::invokeMethod(FContext.data(), std::move(show), Qt::QueuedConnection);
}

void TProgressConvertOutputer::Clear() {
    if (FMemo)
        FMemo->clear();
    FMonitor.Reset();
}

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
    const qint64 total = Status()->TotalRows;
    Post([this, total] {
        FMonitor.StartTick = TConvertStatus::Now();
        FMonitor.SetTotal(total);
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
        FMonitor.SetTotal(total);
        FMonitor.Finish(done);
        FMonitor.SetMessage(summary);
        if (!notify.isEmpty())
            FMonitor.SetNotify(notify);
    });
    Output(summary);
}

// --- TOutputUIPackage ---

void TOutputUIPackage::BindControls(QWidget* owner) {
    pbConvert = FindRequired<QProgressBar>(owner, QStringLiteral("pbConvert"));
    lblMessage = FindRequired<QLabel>(owner, QStringLiteral("lblMessage"));
    lblNotify = FindRequired<QLabel>(owner, QStringLiteral("lblNotify"));
    lblPercent = FindRequired<QLabel>(owner, QStringLiteral("lblPercent"));
    memOutput = FindRequired<QPlainTextEdit>(owner, QStringLiteral("memOutput"));
    btnView = FindRequired<QPushButton>(owner, QStringLiteral("btnView"));
}

// --- TConvertSessionExecuteController ---

TConvertSessionExecuteController::TConvertSessionExecuteController()
    : FContext(std::make_unique<QObject>()), FExecutor(std::make_unique<TConvertSessionExecutor>()),
      FOutputer(std::make_unique<TProgressConvertOutputer>(FContext.get())) {
    FExecutor->SetOutputer(FOutputer.get());
}

TConvertSessionExecuteController::~TConvertSessionExecuteController() = default;

std::unique_ptr<TDataConvertView>
TConvertSessionExecuteController::CreateView(TUIPackage* package) {
    auto* output = dynamic_cast<TOutputUIPackage*>(package);
    if (output == nullptr)
        throw Exception(QStringLiteral("Cast Error: TPartUIPackage to TOutputUIPackage"));
    FOutputer->SetControls(output->pbConvert, output->lblMessage, output->memOutput,
                           output->lblPercent, output->lblNotify);
    return nullptr;
}

void TConvertSessionExecuteController::SetSession(TConvertSession* session) {
    FSession = session;
    FExecutor->SetSession(session);
}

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
    TIterativeConverter::StopRequested.store(false);
    FRunning = true;
    bool result = false;
    QString failure;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            result = FExecutor->Execute();
        } catch (const Exception& e) {
            failure = e.Message();
        } catch (const std::exception& e) {
            failure = QString::fromLocal8Bit(e.what());
        }
        QMetaObject::invokeMethod(
            FContext.get(), [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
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
    FOutputer->TOutputer::Output(QStringLiteral("Stopped"));
    QTimer::singleShot(StopGraceMs, FContext.get(), [this] {
        if (!FRunning)
            return;
        if (auto* factory = dynamic_cast<TDBObjectFactory*>(DestDBFactory()))
            factory->GetConnection().CancelRunning();
    });
}

} // namespace quarvel
