/*
 * Sends SQL batches to the server from a worker thread and hands what comes back to a receiver
 * through queued calls. Run queues Work to the worker object; Work walks the steps of each batch,
 * posts messages, counts and rows as they come, and posts Finished last. The worker uses the
 * connection and the query while FRunning is set, so Reconnect replaces them only when it is
 * clear. FStop is the shared request to end early, read between steps, blocks of rows and batches.
 */
#include "mainwindow/QueryRunner.h"

#include "app/Log.h"

#include <QThread>

namespace quarvel {

TQueryRunner::TQueryRunner(std::unique_ptr<platform::TUniConnection> connection, QObject& receiver,
                           TEvents events)
    : FConnection(std::move(connection)),
      FQuery(std::make_unique<platform::TUniQuery>(*FConnection)), FReceiver(receiver),
      FEvents(std::move(events)), FThread(std::make_unique<QThread>()),
      FWorker(std::make_unique<QObject>()) {
    FThread->setObjectName(QStringLiteral("QueryRunner"));
    FWorker->moveToThread(FThread.get());
    FThread->start();
}

TQueryRunner::~TQueryRunner() {
    // The running statement is cancelled first: quit takes effect only once Work has returned to
    // the thread's event loop, so wait would otherwise last as long as the statement.
    Stop();
    FThread->quit();
    FThread->wait();
    // what the thread ran on is let go here, after it ended
    FWorker.reset();
    FQuery.reset();
}

void TQueryRunner::Post(std::function<void()> call) {
    QMetaObject::invokeMethod(&FReceiver, std::move(call), Qt::QueuedConnection);
}

void TQueryRunner::Run(const QList<platform::TSqlBatch>& batches) {
    // The exchange tests and sets in one step, so a second call cannot queue another run behind
    // the first.
    if (FRunning.exchange(true))
        return;
    FStop = false;
    QMetaObject::invokeMethod(
        FWorker.get(), [this, batches] { Work(batches); }, Qt::QueuedConnection);
}

void TQueryRunner::Stop() {
    if (!FRunning.load())
        return;
    FStop = true;
    FQuery->Cancel(); // safe from any thread: it reaches the statement that runs
}

void TQueryRunner::Reconnect() {
    if (FRunning.load())
        return;
    auto fresh = std::make_unique<platform::TUniConnection>();
    fresh->ConnectLike(*FConnection);
    // The old query goes before the connection it was built on, which the next line replaces.
    FQuery = std::make_unique<platform::TUniQuery>(*fresh);
    FConnection = std::move(fresh);
}

void TQueryRunner::Work(const QList<platform::TSqlBatch>& batches) {
    using Kind = platform::TUniQuery::TStepKind;
    bool lost = false;
    // Result numbers start at 1 and run on across batches and repeats, so each is unique within a
    // run.
    int result = 0;
    for (const platform::TSqlBatch& batch : batches) {
        for (int turn = 0; turn < batch.Repeat && !FStop && !lost; ++turn) {
            FQuery->SQL = batch.Text;
            const int line = batch.FirstLine;
            try {
                FQuery->StartBatch();
                platform::TUniQuery::TBatchStep step;
                while (!FStop && FQuery->NextStep(step)) {
                    for (const platform::TServerMessage& m : step.Messages) {
                        // An error step can carry informational messages too; those are not passed
                        // on as errors.
                        const bool error = step.Kind == Kind::Error && !m.IsInfo();
                        Post([this, m, error, line] { FEvents.Message(m, error, line); });
                    }
                    if (step.Kind == Kind::Error) {
                        if (step.Fatal) {
                            // SQLSTATE class 08 stands for connection exceptions. While the
                            // connection holds, a fatal error ends only this turn, and later turns
                            // and batches still run.
                            lost = !FConnection->Connected() || FConnection->IsDead() ||
                                   (!step.Messages.isEmpty() &&
                                    step.Messages.last().SqlState.startsWith(QLatin1String("08")));
                            break;
                        }
                        continue;
                    }
                    if (step.Kind == Kind::Count) {
                        // A negative count is not reported; a count of zero is.
                        if (step.Count >= 0)
                            Post([this, n = step.Count] { FEvents.Count(n); });
                        continue;
                    }
                    // a result set: its first rows at once, the rest in blocks
                    const int id = ++result;
                    Post([this, id, columns = FQuery->FieldNames()] {
                        FEvents.ResultStarted(id, columns);
                    });
                    int block = FirstBlockRows;
                    while (!FStop && !FQuery->CursorAtEnd()) {
                        FQuery->FetchRows(block);
                        // the rows are the window's now: the query keeps none of them
                        QList<QVariantList> rows = FQuery->TakeRows();
                        if (!rows.isEmpty())
                            Post([this, id, rows = std::move(rows)] { FEvents.Rows(id, rows); });
                        block = BlockRows;
                    }
                }
            } catch (const platform::EDatabaseError& e) {
                // reading a result failed: the statement's messages, then the end of the batch
                for (const platform::TServerMessage& m : e.Messages)
                    Post([this, m, line] { FEvents.Message(m, !m.IsInfo(), line); });
                if (e.Messages.isEmpty()) {
                    platform::TServerMessage m;
                    m.Text = e.Message();
                    Post([this, m, line] { FEvents.Message(m, true, line); });
                }
                lost = e.NoAnswer() || !FConnection->Connected() || FConnection->IsDead();
            } catch (const std::exception& e) {
                platform::TServerMessage m;
                m.Text = MessageOf(e);
                Post([this, m, line] { FEvents.Message(m, true, line); });
            }
        }
        if (FStop || lost)
            break;
    }
    // The cursor is closed while FRunning is still set, because afterwards the window may reuse or
    // replace the query.
    FQuery->CloseCursor();
    // Read before FRunning is cleared, because a new Run resets FStop.
    const bool stopped = FStop.load();
    LogDebug(QStringLiteral("TQueryRunner: %1 batch(es) ended%2%3")
                 .arg(batches.size())
                 .arg(stopped ? QStringLiteral(", stopped") : QString())
                 .arg(lost ? QStringLiteral(", connection lost") : QString()));
    // the run is over before the window hears of it: a new run may start from Finished
    FRunning = false;
    Post([this, stopped, lost] { FEvents.Finished(stopped, lost); });
}

} // namespace quarvel
