// Reads every row and every column of a generated orders file (about 100 MB: attributes, nested
// elements, non-ASCII text, entities) through TXmlReader, beside pugixml alone loading and
// walking the same file. Each measurement runs in a child process of its own, so that its peak
// memory is its own.
//
//   build/bench/bench_xml_reader            (file in $QUARVEL_BENCH_DIR or /tmp, made once)
//   QUARVEL_BENCH_MB=20 build/bench/bench_xml_reader
#include "source/XmlReader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <pugixml.hpp>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString BenchFile(qint64 megabytes) {
    const QByteArray dir = qgetenv("QUARVEL_BENCH_DIR");
    const QString name = QString::fromLocal8Bit(dir.isEmpty() ? QByteArray("/tmp") : dir) +
                         QStringLiteral("/quarvel-orders-%1MB.xml").arg(megabytes);
    if (QFileInfo(name).size() > megabytes * 1000 * 1000)
        return name;
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        std::abort();
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Orders>\n");
    qint64 written = 0;
    for (int i = 0; written < megabytes * 1000 * 1000; ++i) {
        QByteArray order =
            "  <Order id=\"" + QByteArray::number(i) + "\" status=\"" +
            (i % 3 ? "shipped" : "open") + "\">\n" + "    <Customer vip=\"" +
            (i % 7 ? "no" : "yes") + "\">Zoë Müller &amp; Söhne " + QByteArray::number(i % 1000) +
            "</Customer>\n" + "    <OrderDate>2026-11-" + QByteArray::number(10 + i % 18) +
            " 14:03:11</OrderDate>\n" + "    <Total currency=\"EUR\">" +
            QByteArray::number(i % 99991) + ".50</Total>\n" + "    <Address><Street>Hauptstraße " +
            QByteArray::number(i % 200) + "</Street><City>Köln</City><Zip>50667</Zip></Address>\n" +
            "    <Note>&lt;fragile&gt; 渡辺 " + QByteArray(i % 30, 'x') + "</Note>\n  </Order>\n";
        file.write(order);
        written += order.size();
    }
    file.write("</Orders>\n");
    return name;
}

long PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct TResult {
    double Seconds = 0;
    long Rows = 0;
    long PeakKb = 0;
};

template <class F> TResult InChild(F work) {
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        TResult r = work();
        r.PeakKb = PeakKilobytes();
        if (write(fds[1], &r, sizeof r) != sizeof r)
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    TResult r;
    if (read(fds[0], &r, sizeof r) != sizeof r)
        std::abort();
    waitpid(pid, nullptr, 0);
    return r;
}

long Walk(const pugi::xml_node& node, size_t& bytes) {
    long elements = 0;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        bytes += std::strlen(c.name()) + std::strlen(c.value());
        for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
            bytes += std::strlen(a.name()) + std::strlen(a.value());
        if (c.type() == pugi::node_element)
            elements += 1 + Walk(c, bytes);
    }
    return elements;
}

} // namespace

int main() {
    const qint64 mb = qEnvironmentVariableIsSet("QUARVEL_BENCH_MB")
                          ? qEnvironmentVariableIntValue("QUARVEL_BENCH_MB")
                          : 100;
    const QString file = BenchFile(mb);
    const double size = static_cast<double>(QFileInfo(file).size());
    const double mib = size / (1024.0 * 1024.0);

    const TResult pugi = InChild([&] {
        QElapsedTimer timer;
        timer.start();
        pugi::xml_document doc;
        doc.load_file(file.toLocal8Bit().constData());
        size_t bytes = 0;
        TResult r;
        r.Rows = Walk(doc, bytes);
        r.Seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        return r;
    });
    const TResult reader = InChild([&] {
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
        TResult result;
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
