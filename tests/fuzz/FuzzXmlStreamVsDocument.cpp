// The streaming reader against the document reader on generated documents: the input bytes
// drive a small generator of mostly well-formed XML (names differing in letter case, repeated
// names, attributes, text, CDATA, comments, references, nesting), and the first byte picks the
// data item, the sublevel and the record-on path. Any difference in columns, rows or errors
// stops the run.
#include "ReaderEquivalence.h"

#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

namespace {

struct TGenerator {
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
    int Next() { return At < Size ? Data[At++] : -1; }
};

const char* const Names[] = {"r", "a", "b", "c", "A", "B", "x:y", "Line", "line"};
const char* const Texts[] = {"1",        "é",     "&amp;",        " ",   "\n  ",    "<![CDATA[z]]>",
                             "<!--c-->", "&#65;", "<![CDATA[]]>", "2,5", "<?p q?>", "x y"};

void Element(TGenerator& g, QByteArray& out, int depth) {
    const int pick = g.Next();
    if (pick < 0) {
        out += "<a/>";
        return;
    }
    const char* name = Names[pick % std::size(Names)];
    out += '<';
    out += name;
    for (int k = 0; k < (pick >> 4) % 3; ++k) {
        const int a = g.Next();
        out += ' ';
        out += a % 2 ? "id" : "Kind";
        out += QByteArray::number(k);
        out += "=\"";
        out += Texts[(a < 0 ? 0 : a) % std::size(Texts)][0] == '<'
                   ? "v"
                   : Texts[(a < 0 ? 0 : a) % std::size(Texts)];
        out += '"';
    }
    const int children = depth >= 4 ? 0 : g.Next();
    if (children <= 0 || children % 5 == 0) {
        out += "/>";
        return;
    }
    out += '>';
    for (int k = 0; k < children % 7; ++k) {
        const int what = g.Next();
        if (what < 0)
            break;
        if (what % 3 == 0)
            out += Texts[(what / 3) % std::size(Texts)];
        else
            Element(g, out, depth + 1);
    }
    out += "</";
    out += name;
    out += '>';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    TGenerator g{data + 1, size - 1};
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    Element(g, xml, 0);
    if (data[0] & 0x40) // now and then a tail that is not XML
        xml.append(reinterpret_cast<const char*>(data + 1),
                   static_cast<qsizetype>(std::min<size_t>(size - 1, 8)));
    static const QString file =
        QDir::tempPath() + QStringLiteral("/quarvel-fuzz-stream-%1.xml").arg(getpid());
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return 0;
        out.write(xml);
    }
    static const QStringList items = {QString(),
                                      QStringLiteral("<r>"),
                                      QStringLiteral("<r>|<a>"),
                                      QStringLiteral("<r>|<a>|<b>"),
                                      QStringLiteral("<a>|<B>"),
                                      QStringLiteral("<r>|<line>")};
    const int pick = data[0];
    const QString item = items.at(pick % items.size());
    const int sublevel = 1 + (pick >> 3) % 3;
    const QString recordOn = (pick & 0x80) ? QStringLiteral("b") : QString();
    const QString difference = quarvel::test::StreamDifference(file, item, sublevel, recordOn);
    if (!difference.isEmpty()) {
        std::fprintf(stderr, "%s\n%s\n", xml.constData(), difference.toUtf8().constData());
        __builtin_trap();
    }
    return 0;
}
