// The streaming XML reader on generated orders files of 100 MB, 1 GB and 4 GB, reading every
// row and every column, beside Expat's own parse of the same file with empty handlers; and the
// document reader beside them on the 100 MB file. Each measurement runs in a child process of
// its own, so that its peak memory is its own. Files of 1 GB and more are removed afterwards
// unless QUARVEL_BENCH_KEEP is set. Time on a shared machine is noisy: each measurement runs
// QUARVEL_BENCH_REPEAT times (3, once for files above 1 GB), alternating, and the best counts.
//
//   build/bench/bench_xml_stream                    (100, 1000 and 4000 MB)
//   QUARVEL_BENCH_SIZES=100,1000 build/bench/bench_xml_stream
//   QUARVEL_BENCH_ONLY=stream perf record build/bench/bench_xml_stream   (the reader alone)
#include "Child.h"
#include "ExpatParse.h"
#include "OrdersFile.h"
#include "source/XmlStreamReader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace {

double Since(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// Expat alone: the file through the parser in 64 KiB pieces, with empty handlers.
bench::TResult ExpatParse(const QString& file) {
    QElapsedTimer timer;
    timer.start();
    if (!bench::ExpatParse(file))
        std::abort();
    bench::TResult r;
    r.Seconds = Since(timer);
    return r;
}

// A reader as the record loop reads it: every value of every row.
template <class R> bench::TResult ReadAll(const QString& file) {
    QElapsedTimer timer;
    timer.start();
    R r;
    r.SetFileName(file);
    r.DataItem = QStringLiteral("<Orders>|<Order>");
    r.Sublevel = 2;
    r.Open();
    if (!r.IsStreaming() && r.GetRowCount() > 0)
        r.GotoIndex(1);
    QString value;
    long rows = 0;
    size_t chars = 0;
    while (r.IsStreaming() ? r.HasNext() : rows < r.GetRowCount()) {
        for (int c = 0; c < r.GetColumnCount(); ++c) {
            r.FilteredValueInto(c, value);
            chars += static_cast<size_t>(value.size());
        }
        ++rows;
        r.Next();
    }
    bench::TResult result;
    result.Rows = chars > 0 ? rows : 0;
    result.Seconds = Since(timer);
    return result;
}

void Print(const char* what, const bench::TResult& r, double mib) {
    std::printf("  %-26s %7.2f s %7.1f MiB/s  peak memory %7.1f MiB", what, r.Seconds,
                mib / r.Seconds, r.PeakKb / 1024.0);
    if (r.Rows > 0)
        std::printf("  %ld rows", r.Rows);
    std::printf("\n");
}

} // namespace

int main() {
    // QUARVEL_BENCH_ONLY=stream: the streaming reader alone, in this process (for a profiler)
    if (qgetenv("QUARVEL_BENCH_ONLY") == "stream") {
        const QString file = bench::OrdersFile(bench::MegabytesAsked());
        const bench::TResult r = ReadAll<quarvel::TXmlStreamReader>(file);
        std::printf("%ld rows in %.2f s\n", r.Rows, r.Seconds);
        return 0;
    }
    QList<qint64> sizes = {100, 1000, 4000};
    const QByteArray asked = qgetenv("QUARVEL_BENCH_SIZES");
    if (!asked.isEmpty()) {
        sizes.clear();
        for (const QByteArray& s : asked.split(','))
            sizes.append(s.toLongLong());
    }
    for (const qint64 mb : sizes) {
        const QString file = bench::OrdersFile(mb);
        const double mib = static_cast<double>(QFileInfo(file).size()) / (1024.0 * 1024.0);
        std::printf("file: %s, %.1f MiB\n", qPrintable(file), mib);
        const int repeat = qEnvironmentVariableIsSet("QUARVEL_BENCH_REPEAT")
                               ? qEnvironmentVariableIntValue("QUARVEL_BENCH_REPEAT")
                               : (mb > 1000 ? 1 : 3);
        bench::TResult expat, stream;
        for (int k = 0; k < std::max(1, repeat); ++k) {
            const bench::TResult e = bench::InChild([&] { return ExpatParse(file); });
            const bench::TResult s =
                bench::InChild([&] { return ReadAll<quarvel::TXmlStreamReader>(file); });
            if (k == 0 || e.Seconds < expat.Seconds)
                expat = e;
            if (k == 0 || s.Seconds < stream.Seconds)
                stream = s;
        }
        Print("Expat, empty handlers", expat, mib);
        Print("streaming reader, all", stream, mib);
        if (mb <= 100) {
            const bench::TResult doc =
                bench::InChild([&] { return ReadAll<quarvel::TXmlReader>(file); });
            Print("document reader, all", doc, mib);
        }
        std::printf("  streaming speed / Expat's: %.0f %% (target at least 60 %%, goal 80 %%); "
                    "peak memory %.1f MiB (target at most 64 MiB)\n",
                    100.0 * expat.Seconds / stream.Seconds, stream.PeakKb / 1024.0);
        if (mb >= 1000 && qEnvironmentVariableIsEmpty("QUARVEL_BENCH_KEEP"))
            QFile::remove(file);
    }
    return 0;
}
