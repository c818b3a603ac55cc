/*
 * Hands warnings to one replaceable process-wide sink, or to standard error while none is set.
 */
#include "platform/Warning.h"

#include <QMutex>
#include <cstdio>

namespace quarvel::platform {

namespace {
QMutex& SinkMutex() {
    static QMutex mutex;
    return mutex;
}
TWarningSink& Sink() {
    static TWarningSink sink;
    return sink;
}
} // namespace

void SetWarningSink(TWarningSink sink) {
    QMutexLocker lock(&SinkMutex());
    Sink() = std::move(sink);
}

void Warn(const QString& text) {
    TWarningSink sink;
    {
        // The sink is copied under the lock and called after it, so a sink that itself warns does
        // not deadlock.
        QMutexLocker lock(&SinkMutex());
        sink = Sink();
    }
    if (sink)
        sink(text);
    else
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

} // namespace quarvel::platform
