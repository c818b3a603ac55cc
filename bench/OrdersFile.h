#pragma once

// The generated orders file of the benchmarks: attributes, nested elements, numbers, booleans,
// non-ASCII text and entities, and dates in the shapes real feeds carry (ISO with "T" and with a
// blank, fraction digits and "Z", day-first with "/", month names), about `megabytes` MB; made
// once in $QUARVEL_BENCH_DIR (or /tmp) and reused.
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

namespace bench {

// n as two digits
inline QByteArray Two(int n) {
    return QByteArray::number(n).rightJustified(2, '0');
}

inline QString OrdersFile(qint64 megabytes) {
    static const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QByteArray dir = qgetenv("QUARVEL_BENCH_DIR");
    const QString name = QString::fromLocal8Bit(dir.isEmpty() ? QByteArray("/tmp") : dir) +
                         QStringLiteral("/quarvel-orders-v2-%1MB.xml").arg(megabytes);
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
            (i % 3 ? "shipped" : "open") + "\" created=\"2021-" + Two(1 + i % 12) + "-" +
            Two(1 + i % 28) + "T" + Two(i % 24) + ":" + Two(i % 60) + ":" + Two(i % 59) + "\">\n" +
            "    <Customer vip=\"" + (i % 7 ? "no" : "yes") + "\">Zoë Müller &amp; Söhne " +
            QByteArray::number(i % 1000) + "</Customer>\n" + "    <OrderDate>2026-11-" +
            QByteArray::number(10 + i % 18) + " 14:03:11</OrderDate>\n" +
            "    <Total currency=\"EUR\">" + QByteArray::number(i % 99991) + ".50</Total>\n" +
            "    <Address><Street>Hauptstraße " + QByteArray::number(i % 200) +
            "</Street><City>Köln</City><Zip>50667</Zip></Address>\n" + "    <Delivery>" +
            QByteArray::number(13 + i % 16) + "/" + Two(1 + i % 12) + "/2022</Delivery>\n" +
            "    <Invoiced>" + QByteArray::number(1 + i % 28) + " " + Months[i % 12] +
            " 2023</Invoiced>\n" + "    <Stamp>2024-02-" + Two(1 + i % 29) + "T10:" + Two(i % 60) +
            ":07." + QByteArray::number(100 + i % 900) + "Z</Stamp>\n" +
            "    <Note>&lt;fragile&gt; 渡辺 " + QByteArray(i % 30, 'x') + "</Note>\n  </Order>\n";
        file.write(order);
        written += order.size();
    }
    file.write("</Orders>\n");
    return name;
}

// The size of the orders file a benchmark runs on: QUARVEL_BENCH_MB, or 100.
inline qint64 MegabytesAsked() {
    return qEnvironmentVariableIsSet("QUARVEL_BENCH_MB")
               ? qEnvironmentVariableIntValue("QUARVEL_BENCH_MB")
               : 100;
}

// pugixml's load+walk reference: every name and value of the tree touched once; the elements
// below node counted.
inline long Walk(const pugi::xml_node& node, size_t& bytes) {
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

} // namespace bench
