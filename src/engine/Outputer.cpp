/*
 * Turns the status events of the record loop into log lines and works out the texts and the update
 * step of a progress display. An outputer must be given its status before AttachToStatus, which
 * otherwise does nothing. Once attached, errors and notices are written as they come and the
 * totals when the loop ends.
 */
#include "engine/Outputer.h"

#include "app/Log.h"
#include "values/ValueHelpers.h"

#include <cmath>

namespace quarvel {

void TOutputer::Output(const QString& text) {
    if (!LogFileName.isEmpty())
        TFileLogAppender(LogFileName).Append(text);
}

void TConvertOutputer::AttachToStatus() {
    if (FStatus == nullptr)
        return;
    // The handlers hold a bare pointer to this outputer, so it must outlive every event the status
    // still fires.
    FStatus->OnStart = [this](TConvertStatus&) { OnStart(); };
    FStatus->OnEnd = [this](TConvertStatus&) { OnEnd(); };
    FStatus->OnError = [this](TConvertStatus&) { OnError(); };
    FStatus->OnNotice = [this](TConvertStatus&) { OnNotice(); };
    FStatus->OnProgress = [this](TConvertStatus&) { OnProgress(); };
}

void TLogConvertOutputer::OnError() {
    Output(Status()->ErrorText);
}

void TLogConvertOutputer::OnNotice() {
    Output(Status()->Notice);
}

void TLogConvertOutputer::OnEnd() {
    const TConvertStatus& s = *Status();
    // With 120 rows converted and 3 rejected, the line begins "120 records" and ends ".  3 rows
    // can not convert."
    QString line = QString::number(s.ConvertedCount) + QStringLiteral(" records") +
                   QStringLiteral("    Elapsed: ") + FormatElapsed(s.EndTick - s.StartTick, true);
    if (s.ErrorCount > 0)
        line += QStringLiteral(".  ") + QString::number(s.ErrorCount) +
                QStringLiteral(" rows can not convert.");
    if (!s.SourceDesc.isEmpty() && !s.DestDesc.isEmpty()) {
        Output(s.SourceDesc);
        Output(s.DestDesc);
    }
    Output(line);
}

QString TProgressMonitor::PercentText(qint64 done, qint64 total) {
    // The early return also keeps zero out of the division below. 1 of 3 gives "33 %".
    if (total <= 0)
        return QString();
    return QString::asprintf("%.0f %%",
                             static_cast<double>(done) * 100.0 / static_cast<double>(total));
}

QString TProgressMonitor::ProgressMessage(qint64 done, qint64 total, double now) const {
    // An unknown total shows the count so far as a lower bound, such as "> 500", and reaches
    // EstimateRemaining as 0, never as a negative number.
    const QString totalText =
        total > 0 ? QString::number(total) : QStringLiteral("> ") + QString::number(done);
    const double elapsed = now - StartTick;
    return QString::number(done) + QLatin1Char(' ') + UnitWord + QStringLiteral(" / ") + totalText +
           QLatin1Char(' ') + UnitWord + QStringLiteral("    Elapsed: ") +
           FormatElapsed(elapsed, false) + QStringLiteral("    Remaining: ") +
           FormatElapsed(EstimateRemaining(static_cast<double>(done),
                                           static_cast<double>(std::max<qint64>(total, 0)),
                                           elapsed),
                         false);
}

int ProgressStep(qint64 total, int maxStep) {
    // From 10,000 on the step is rounded up: 25,050 records give 250.5 and so 251, which maxStep
    // may still lower. The outer max keeps the result at 1 or more even when maxStep is zero or
    // negative.
    qint64 step = total < 100    ? 1
                  : total < 1000 ? 10
                  : total < 10000
                      ? 100
                      : static_cast<qint64>(std::ceil(static_cast<double>(total) / 100.0));
    return static_cast<int>(std::max<qint64>(1, std::min<qint64>(step, maxStep)));
}

} // namespace quarvel
