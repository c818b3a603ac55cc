// Counting the lines of a large file beside `wc -l` on the same file.
//
//   build/bench/bench_line_count            (file in $QUARVEL_BENCH_DIR or /tmp, made once)
//   QUARVEL_BENCH_MIB=1024 build/bench/bench_line_count
#include "app/TextEncoding.h"

#include <QFile>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Builds the file only when none of the exact size is there, so both benchmarks and later runs
// read the same bytes.
QString BenchFile() {
    const QByteArray dir = qgetenv("QUARVEL_BENCH_DIR");
    const qint64 mib = qEnvironmentVariableIsSet("QUARVEL_BENCH_MIB")
                           ? qEnvironmentVariableIntValue("QUARVEL_BENCH_MIB")
                           : 1024;
    const QString name = QString::fromLocal8Bit(dir.isEmpty() ? QByteArray("/tmp") : dir) +
                         QStringLiteral("/quarvel-lines-%1MiB.txt").arg(mib);
    const qint64 size = mib * 1024 * 1024;
    // A missing file counts as size 0, and one left short by an interrupted run differs too; both
    // are written from the start, as WriteOnly truncates.
    if (QFileInfo(name).size() == size)
        return name;
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    // order lines of varying length with some non-ASCII text
    QByteArray chunk;
    // The chunk ends on a whole line, so it runs slightly past 8 MiB and its repeats join cleanly.
    for (int i = 0; chunk.size() < 8 * 1024 * 1024; ++i)
        chunk += "<order id=\"" + QByteArray::number(i) + "\" customer=\"Zoë Müller\" total=\"" +
                 QByteArray::number(i % 977) + ".50\">" + QByteArray(i % 40, 'x') + "</order>\n";
    qint64 written = 0;
    while (written < size) {
        // The last piece is cut to reach the exact size that the reuse check compares, so the file
        // can end in mid-line.
        const qint64 n = std::min<qint64>(chunk.size(), size - written);
        file.write(chunk.constData(), n);
        written += n;
    }
    return name;
}

void BM_CountLines(benchmark::State& state) {
    const QString file = BenchFile();
    const qint64 size = QFileInfo(file).size();
    qint64 lines = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(lines = quarvel::TTxtFileLineCounter(file).CountLines());
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["lines"] = static_cast<double>(lines);
}

void BM_WcL(benchmark::State& state) {
    const QString file = BenchFile();
    const qint64 size = QFileInfo(file).size();
    // Reading from standard input makes wc print the number without a file name; the quotes keep a
    // directory with spaces in one piece.
    const std::string command = "wc -l < '" + file.toStdString() + "'";
    long long lines = 0;
    for (auto _ : state) {
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr || std::fscanf(pipe, "%lld", &lines) != 1)
            state.SkipWithError("wc -l failed");
        // SkipWithError does not leave the loop body, so a null pipe still gets here.
        if (pipe != nullptr)
            pclose(pipe);
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["lines"] = static_cast<double>(lines);
}

} // namespace

// Wall time is needed for the comparison, because wc's work runs in a child process outside this
// one's CPU time.
BENCHMARK(BM_CountLines)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_WcL)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_MAIN();
