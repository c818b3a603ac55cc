#include "source/XmlDocument.h"

#include "app/Settings.h"
#include "app/Units.h"
#include "platform/Exception.h"
#include "platform/Paths.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QStringDecoder>
#include <cstdlib>
#include <cstring>

namespace quarvel {

namespace {

// The encoding named by the XML declaration of an 8-bit document, or empty text.
QString DeclaredEncoding(const QByteArray& bytes) {
    if (!bytes.startsWith("<?xml"))
        return QString();
    const qsizetype end = bytes.indexOf("?>");
    const QString declaration = QString::fromLatin1(bytes.left(end < 0 ? 200 : end));
    static const QRegularExpression encoding(
        QStringLiteral(R"(encoding\s*=\s*["']([A-Za-z0-9._:-]+)["'])"));
    const QRegularExpressionMatch m = encoding.match(declaration);
    return m.hasMatch() ? m.captured(1) : QString();
}

bool IsUtf8Name(const QString& name) {
    const QString n = name.toLower();
    return n.isEmpty() || n == QStringLiteral("utf-8") || n == QStringLiteral("utf8") ||
           n == QStringLiteral("us-ascii") || n == QStringLiteral("ascii");
}

} // namespace

void TXmlDocument::LineAndColumn(const char* buffer, size_t size, size_t offset, int& line,
                                 int& column) {
    line = 1;
    column = 1;
    const size_t end = offset < size ? offset : size;
    for (size_t i = 0; i < end; ++i) {
        if (buffer[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(buffer[i]) & 0xC0) != 0x80) {
            ++column; // count characters, not the continuation bytes of UTF-8
        }
    }
}

namespace {
// A buffer from pugixml's allocator; handed over to the document, or freed here.
struct TBuffer {
    char* Data = nullptr;
    size_t Size = 0;
    ~TBuffer() {
        if (Data != nullptr)
            pugi::get_memory_deallocation_function()(Data);
    }
    void Allocate(size_t size) {
        Data = static_cast<char*>(pugi::get_memory_allocation_function()(size == 0 ? 1 : size));
        Size = size;
    }
    char* Release() {
        char* data = Data;
        Data = nullptr;
        return data;
    }
};
} // namespace

TXmlDocument::TXmlDocument(const QString& fileName) : FFileName(fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Can not open file \"%1\": %2").arg(fileName, file.errorString()));
    // Read straight into the buffer pugixml parses in place: a UTF-8 document costs its size
    // once, not twice.
    TBuffer buffer;
    buffer.Allocate(static_cast<size_t>(file.size()));
    if (buffer.Data == nullptr)
        throw Exception(QStringLiteral("Not enough memory to read \"%1\".").arg(fileName));
    const qint64 got = file.read(buffer.Data, static_cast<qint64>(buffer.Size));
    if (got < 0)
        throw Exception(
            QStringLiteral("Can not read file \"%1\": %2").arg(fileName, file.errorString()));
    buffer.Size = static_cast<size_t>(got);
    file.close();

    // Bring every document to UTF-8 so that error positions can be told in lines and columns.
    const QByteArray head = QByteArray::fromRawData(
        buffer.Data, static_cast<qsizetype>(std::min<size_t>(buffer.Size, 4096)));
    auto replaceWith = [&](const QByteArray& utf8) {
        TBuffer converted;
        converted.Allocate(static_cast<size_t>(utf8.size()));
        if (converted.Data == nullptr)
            throw Exception(QStringLiteral("Not enough memory to read \"%1\".").arg(fileName));
        std::memcpy(converted.Data, utf8.constData(), static_cast<size_t>(utf8.size()));
        std::swap(buffer.Data, converted.Data);
        std::swap(buffer.Size, converted.Size);
    };
    if (head.startsWith("\xEF\xBB\xBF")) {
        std::memmove(buffer.Data, buffer.Data + 3, buffer.Size - 3);
        buffer.Size -= 3;
    } else if (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF") ||
               (head.size() >= 4 && head.at(0) == '<' && head.at(1) == 0) ||
               (head.size() >= 4 && head.at(0) == 0 && head.at(1) == '<')) {
        const bool big = head.startsWith("\xFE\xFF") || head.at(0) == 0;
        const size_t skip = (head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF")) ? 2 : 0;
        QStringDecoder decoder(big ? QStringConverter::Utf16BE : QStringConverter::Utf16LE);
        const QString text =
            decoder(QByteArrayView(buffer.Data + skip, static_cast<qsizetype>(buffer.Size - skip)));
        if (decoder.hasError())
            throw Exception(QStringLiteral("File \"%1\" is not valid UTF-16 text.").arg(fileName));
        replaceWith(text.toUtf8());
    } else {
        const QString declared = DeclaredEncoding(head);
        if (!IsUtf8Name(declared)) {
            QStringDecoder decoder(declared.toLatin1().constData());
            if (!decoder.isValid())
                throw Exception(
                    QStringLiteral("File \"%1\" declares the encoding \"%2\", which this program "
                                   "cannot read.")
                        .arg(fileName, declared));
            const QString text =
                decoder(QByteArrayView(buffer.Data, static_cast<qsizetype>(buffer.Size)));
            replaceWith(text.toUtf8());
        }
    }

    // The positions of a parse error are counted on a copy of the text before the parse, which
    // changes the buffer in place; the copy is only made when the parse fails.
    const size_t size = buffer.Size;
    char* data = buffer.Release();
    const pugi::xml_parse_result result = FDocument.load_buffer_inplace_own(
        data, size, pugi::parse_default | pugi::parse_doctype, pugi::encoding_utf8);
    if (result.status == pugi::status_no_document_element)
        return; // no root element: the reader names the file
    if (!result) {
        int line = 0, column = 0;
        QFile again(fileName);
        QByteArray original;
        if (again.open(QIODevice::ReadOnly))
            original = again.read(static_cast<qint64>(result.offset) + 4096);
        // the offset is one of the UTF-8 text; for other encodings the line is still right
        LineAndColumn(original.constData(), static_cast<size_t>(original.size()),
                      static_cast<size_t>(result.offset), line, column);
        throw Exception(QStringLiteral("Error reading XML file \"%1\" at line %2, column %3: %4")
                            .arg(fileName)
                            .arg(line)
                            .arg(column)
                            .arg(QString::fromUtf8(result.description())));
    }
}

QString NodeValue(const pugi::xml_node& node) {
    QByteArray text;
    int parts = 0;
    const char* single = nullptr;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        const pugi::xml_node_type type = child.type();
        if (type != pugi::node_pcdata && type != pugi::node_cdata)
            continue;
        if (parts == 0)
            single = child.value();
        else {
            if (parts == 1)
                text = single;
            text += child.value();
        }
        ++parts;
    }
    if (parts == 0)
        return QString();
    return parts == 1 ? QString::fromUtf8(single) : QString::fromUtf8(text);
}

// --- cache ---

namespace {
struct TEntry {
    QString FileName;
    QString Stamp;
    std::shared_ptr<const TXmlDocument> Document;
};
std::unique_ptr<QList<TEntry>>& Entries() {
    static std::unique_ptr<QList<TEntry>> entries;
    return entries;
}
} // namespace

void TXmlDocCache::Initialize() {
    if (!Entries())
        Entries() = std::make_unique<QList<TEntry>>();
}

void TXmlDocCache::Finalize() {
    Entries().reset();
}

int TXmlDocCache::Count() {
    return Entries() ? static_cast<int>(Entries()->size()) : 0;
}

std::shared_ptr<const TXmlDocument> TXmlDocCache::GetDocument(const QString& fileName) {
    Initialize();
    auto& entries = *Entries();
    const QFileInfo info(fileName);
    const QString stamp =
        GetFileModifiedTime(fileName).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) +
        QLatin1Char('/') + QString::number(info.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i].FileName.compare(fileName, platform::FileNameCase()) != 0)
            continue;
        if (entries[i].Stamp == stamp)
            return entries[i].Document;
        // changed: reload in the same position; a failed load keeps no document
        try {
            entries[i].Document = std::make_shared<const TXmlDocument>(fileName);
            entries[i].Stamp = stamp;
        } catch (...) {
            entries.removeAt(i);
            throw;
        }
        return entries[i].Document;
    }
    auto document = std::make_shared<const TXmlDocument>(fileName);
    if (entries.size() > 20)
        entries.removeFirst();
    entries.append({fileName, stamp, document});
    return document;
}

void RegisterSourceLayer() {
    AddUnit(TUnitStage::XmlDocCache, QStringLiteral("XmlDocCache"), &TXmlDocCache::Initialize,
            &TXmlDocCache::Finalize);
}

} // namespace quarvel
