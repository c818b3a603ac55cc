#pragma once

#include "platform/SqlText.h"
#include "platform/UniQuery.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace quarvel {

// Runs the batches of a query window on a thread of its own, over the window's own connection,
// so that the window keeps painting while the server works and Stop reaches the statement that
// runs. Every result reaches the window in the server's order, through the events, which are
// called on the window's thread: the rows of each result set (the first 50 at once, then in
// blocks as they are read), the count of each statement, and every message.
class TQueryRunner {
public:
    struct TEvents {
        // A result set: its columns come with its first block of rows.
        std::function<void(int result, const QStringList& columns)> ResultStarted;
        std::function<void(int result, const QList<QVariantList>& rows)> Rows;
        std::function<void(qint64 count)> Count;
        // line: the script's line the message's batch begins on (its own line counts from there)
        std::function<void(const platform::TServerMessage& message, bool error, int firstLine)>
            Message;
        // stopped: Stop ended the run; lost: the connection is gone (the session with it)
        std::function<void(bool stopped, bool lost)> Finished;
    };

    // connection: connected; the runner owns it from now on. receiver: the window, on whose
    // thread the events run (none run once it is gone).
    TQueryRunner(std::unique_ptr<platform::TUniConnection> connection, QObject& receiver,
                 TEvents events);
    ~TQueryRunner();
    TQueryRunner(const TQueryRunner&) = delete;
    TQueryRunner& operator=(const TQueryRunner&) = delete;

    // Starts the batches; nothing while a run goes on.
    void Run(const QList<platform::TSqlBatch>& batches);
    // Asks the server to stop the statement that runs; the run ends after it.
    void Stop();
    bool Running() const { return FRunning.load(); }
    // A new connection like the one that was lost; only while no run goes on. Raises the
    // logon's error.
    void Reconnect();

    static constexpr int FirstBlockRows = 50;
    static constexpr int BlockRows = 1000;

private:
    void Work(const QList<platform::TSqlBatch>& batches);
    // Runs a function on the window's thread.
    void Post(std::function<void()> call);

    std::unique_ptr<platform::TUniConnection> FConnection;
    std::unique_ptr<platform::TUniQuery> FQuery;
    QObject& FReceiver;
    TEvents FEvents;
    std::unique_ptr<QThread> FThread;
    std::unique_ptr<QObject> FWorker; // lives on FThread: what runs there is queued to it
    std::atomic<bool> FRunning{false};
    std::atomic<bool> FStop{false};
};

} // namespace quarvel
