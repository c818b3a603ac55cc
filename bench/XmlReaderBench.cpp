// Reads every row and every column of a generated orders file (about 100 MB: attributes, nested
// elements, non-ASCII text, entities) through TXmlReader, beside pugixml alone loading and
// walking the same file. Each measurement runs in a child process of its own, so that its peak
// memory is its own.
//
//   build/bench/bench_xml_reader            (file in $QUARVEL_BENCH_DIR or /tmp, made once)
//   QUARVEL_BENCH_MB=20 build/bench/bench_xml_reader
#include "Child.h"
#include "OrdersFile.h"
#include "source/XmlReader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <pugixml.hpp>

int main() {
    const QString file = bench::OrdersFile(bench::MegabytesAsked());
    const double size = static_cast<double>(QFileInfo(file).size());
    const double mib = size / (1024.0 * 1024.0);

    const bench::TResult pugi = bench::InChild([&] {
        QElapsedTimer timer;
        timer.start();
        pugi::xml_document doc;
        doc.load_file(file.toLocal8Bit().constData());
        size_t bytes = 0;
        bench::TResult r;
        r.Rows = bench::Walk(doc, bytes);
        r.Seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        return r;
    });
    const bench::TResult reader = bench::InChild([&] {
        QElapsedTimer timer;
        timer.start();
        quarvel::TXmlReader r;
        r.SetFileName(file);
        r.DataItem = QStringLiteral("<Orders>|<Order>");
        r.Sublevel = 2;
        r.Open();
        const int rows = r.GetRowCount();
        r.GotoIndex(1);
        size_t chars = 0;
        for (int row = 0; row < rows; ++row) {
            for (int c = 0; c < r.GetColumnCount(); ++c)
                chars += static_cast<size_t>(r.FilteredValue(c).size());
            r.Next();
        }
        bench::TResult result;
        result.Rows = rows;
        result.Seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        return result;
    });
    std::printf("file: %s, %.1f MiB\n", qPrintable(file), mib);
    std::printf("pugixml load and walk: %.2f s, %.1f MiB/s, peak memory %.2f x file\n",
                pugi.Seconds, mib / pugi.Seconds, pugi.PeakKb * 1024.0 / size);
    std::printf("TXmlReader full read:  %.2f s, %.1f MiB/s, %.0f rows/s (%ld rows), peak memory "
                "%.2f x file\n",
                reader.Seconds, mib / reader.Seconds, reader.Rows / reader.Seconds, reader.Rows,
                reader.PeakKb * 1024.0 / size);
    std::printf("reader / pugixml time: %.2f\n", reader.Seconds / pugi.Seconds);
    return 0;
}
