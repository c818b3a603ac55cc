#pragma once

// Expat alone, the reference of the streaming reader: the file through the parser in 64 KiB
// pieces, with empty handlers for elements and text.
#include <QFile>
#include <QString>
#include <expat.h>

namespace bench {

inline bool ExpatParse(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetElementHandler(
        parser, [](void*, const XML_Char*, const XML_Char**) {}, [](void*, const XML_Char*) {});
    XML_SetCharacterDataHandler(parser, [](void*, const XML_Char*, int) {});
    bool ok = true;
    for (;;) {
        void* buffer = XML_GetBuffer(parser, 65536);
        const qint64 got = in.read(static_cast<char*>(buffer), 65536);
        if (XML_ParseBuffer(parser, static_cast<int>(got), got == 0) == XML_STATUS_ERROR) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
    }
    XML_ParserFree(parser);
    return ok;
}

} // namespace bench
