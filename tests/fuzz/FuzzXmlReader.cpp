// The parse-and-read path of an XML source on any file content: errors are allowed (they carry
// a message), crashes and sanitizer reports are not. The first byte picks the data item shape,
// the sublevel and the record-on path.
#include "platform/Exception.h"
#include "source/XmlReader.h"

#include <QDir>
#include <QFile>
#include <cstddef>
#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    static const QString file =
        QDir::tempPath() + QStringLiteral("/quarvel-fuzz-%1.xml").arg(getpid());
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly))
            return 0;
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<qint64>(size - 1));
    }
    const int pick = data[0];
    static const QStringList items = {QString(), QStringLiteral("<r>"), QStringLiteral("<r>|<a>"),
                                      QStringLiteral("<r>|<a>|<b>"), QStringLiteral("|a")};
    quarvel::TXmlReader reader;
    try {
        reader.SetFileName(file);
        reader.DataItem = items.at(pick % items.size());
        reader.Sublevel = 1 + (pick >> 3) % 4;
        reader.RecordOn = (pick & 0x80) ? QStringLiteral("b/c") : QString();
        reader.ReadRootName();
        reader.Open();
        const int rows = std::min(reader.GetRowCount(), 50);
        if (rows > 0)
            reader.GotoIndex(1);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < reader.GetColumnCount(); ++c)
                reader.GetValue(c);
            reader.Next();
        }
        reader.ListChildElementNames();
    } catch (const quarvel::Exception&) {
    }
    return 0;
}
