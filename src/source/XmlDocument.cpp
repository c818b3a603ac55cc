#include "source/XmlDocument.h"

#include "app/Settings.h"
#include "app/TextEncoding.h"
#include "app/Units.h"
#include "platform/Exception.h"
#include "platform/Paths.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRegularExpression>
#include <QStringDecoder>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <unordered_set>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool IsUtf16Name(const QString& name) {
    const QString n = name.toLower();
    return n.startsWith(QStringLiteral("utf-16")) || n.startsWith(QStringLiteral("utf16")) ||
           n == QStringLiteral("ucs-2") || n == QStringLiteral("unicode");
}

// The offset of the first byte that is no part of well-formed UTF-8 (overlong forms, encoded
// surrogates and values beyond U+10FFFF included), or -1.
qint64 InvalidUtf8At(const char* text, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < size) {
        // plain ASCII, eight bytes at a time
        while (i + 8 <= size) {
            uint64_t chunk = 0;
            std::memcpy(&chunk, p + i, 8);
            if (chunk & 0x8080808080808080ULL)
                break;
            i += 8;
        }
        if (i >= size)
            break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t extra = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                low = 0xA0;
            if (c == 0xED)
                high = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                low = 0x90;
            if (c == 0xF4)
                high = 0x8F;
        } else {
            return static_cast<qint64>(i);
        }
        if (i + extra >= size)
            return static_cast<qint64>(i);
        if (p[i + 1] < low || p[i + 1] > high)
            return static_cast<qint64>(i);
        for (size_t k = 2; k <= extra; ++k)
            if (i + k >= size || (p[i + k] & 0xC0) != 0x80)
                return static_cast<qint64>(i);
        i += extra + 1;
    }
    return -1;
}

bool IsXmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The offset of a character reference that names no XML character ("&#0;"), outside comments,
// CDATA sections and processing instructions; -1 when there is none.
// The offset of the first control character the XML rules refuse anywhere in a document (U+0001
// to U+001F but tab, line feed and carriage return), or -1. UTF-8 text: every byte below 0x20 is
// such a character itself. Sixteen bytes at a time where the processor can.
qint64 ControlCharacterAt(const char* text, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    auto refused = [](unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; };
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    // the bytes of 16 that are at most 0x1F (unsigned) and none of the three allowed ones
    auto hits = [&](size_t at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(x, below), x);
        const __m128i allowed = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(x, lf)), _mm_cmpeq_epi8(x, cr));
        return _mm_andnot_si128(allowed, low);
    };
    // 64 bytes to a branch; the block that has one is then looked at byte by byte
    for (; i + 64 <= size; i += 64)
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(hits(i), hits(i + 16)),
                                           _mm_or_si128(hits(i + 32), hits(i + 48)))) != 0)
            break;
#endif
    for (; i < size; ++i)
        if (refused(p[i]))
            return static_cast<qint64>(i);
    return -1;
}

qint64 BadCharacterReferenceAt(const char* text, size_t size, QString& reference) {
    // Only "&#" needs a look at what surrounds it, so the markup is skipped up to each such
    // candidate and not tag by tag: a file without character references costs one memchr.
    size_t scanned = 0; // the markup before this offset has been skipped
    size_t from = 0;
    auto skipTo = [&](const char* end, size_t at) {
        const size_t length = std::strlen(end);
        const char* found = static_cast<const char*>(memmem(text + at, size - at, end, length));
        return found == nullptr ? size : static_cast<size_t>(found - text) + length;
    };
    while (from < size) {
        const void* next = std::memchr(text + from, '&', size - from);
        if (next == nullptr)
            return -1;
        const size_t amp = static_cast<size_t>(static_cast<const char*>(next) - text);
        from = amp + 1;
        if (amp < scanned || from >= size || text[from] != '#')
            continue;
        // skip what may hold a literal "&#": comments, CDATA sections, processing instructions
        bool hidden = false;
        while (scanned < amp) {
            const void* open = std::memchr(text + scanned, '<', amp - scanned);
            if (open == nullptr) {
                scanned = amp;
                break;
            }
            const size_t lt = static_cast<size_t>(static_cast<const char*>(open) - text);
            if (size - lt >= 4 && std::memcmp(text + lt, "<!--", 4) == 0)
                scanned = skipTo("-->", lt + 4);
            else if (size - lt >= 9 && std::memcmp(text + lt, "<![CDATA[", 9) == 0)
                scanned = skipTo("]]>", lt + 9);
            else if (size - lt >= 2 && text[lt + 1] == '?')
                scanned = skipTo("?>", lt + 2);
            else
                scanned = lt + 1;
            if (scanned > amp)
                hidden = true;
        }
        if (hidden)
            continue;
        size_t k = from + 1;
        const bool hex = k < size && (text[k] == 'x' || text[k] == 'X');
        if (hex)
            ++k;
        uint64_t value = 0;
        size_t digits = 0;
        for (; k < size && digits < 12; ++k, ++digits) {
            const char d = text[k];
            if (d >= '0' && d <= '9')
                value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d - '0');
            else if (hex && ((d >= 'a' && d <= 'f') || (d >= 'A' && d <= 'F')))
                value = value * 16 + static_cast<uint64_t>((d | 0x20) - 'a' + 10);
            else
                break;
        }
        if (digits == 0 || k >= size || text[k] != ';')
            continue;
        if (!IsXmlChar(static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFF)))) {
            reference = QString::fromLatin1(text + amp, static_cast<qsizetype>(k - amp + 1));
            return static_cast<qint64>(amp);
        }
    }
    return -1;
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

namespace {
// The offset of the first text that stands outside the root element (before it, among the
// declaration, comments, processing instructions and the document type, or after it), or -1.
// The parser drops such text without a word; the XML rules make it an error.
bool IsXmlBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The offset just past the first end after at; size when there is none.
size_t SkipPast(const char* text, size_t size, size_t at, const char* end) {
    const size_t n = std::strlen(end);
    const void* found = at <= size ? memmem(text + at, size - at, end, n) : nullptr;
    return found == nullptr ? size
                            : static_cast<size_t>(static_cast<const char*>(found) - text) + n;
}

} // namespace

size_t SkipXmlProlog(const char* text, size_t size) {
    auto startsWith = [&](size_t at, const char* what, bool anyCase = false) {
        const size_t n = std::strlen(what);
        return size - at >= n && (anyCase ? qstrnicmp(text + at, what, n) == 0
                                          : std::memcmp(text + at, what, n) == 0);
    };
    size_t i = 0;
    for (;;) {
        while (i < size && IsXmlBlank(text[i]))
            ++i;
        if (i >= size)
            return size;
        if (startsWith(i, "<?")) {
            i = SkipPast(text, size, i + 2, "?>");
        } else if (startsWith(i, "<!--")) {
            i = SkipPast(text, size, i + 4, "-->");
        } else if (startsWith(i, "<!DOCTYPE", true)) {
            // to the ">" outside quotes and outside the internal subset
            int depth = 0;
            char quote = 0;
            for (i += 9; i < size; ++i) {
                const char c = text[i];
                if (quote != 0) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++depth;
                } else if (c == ']') {
                    --depth;
                } else if (c == '>' && depth <= 0) {
                    ++i;
                    break;
                }
            }
        } else {
            return i;
        }
    }
}

namespace {

qint64 TextOutsideRootAt(const char* text, size_t size) {
    auto isSpace = IsXmlBlank;
    auto skipPast = [&](size_t at, const char* end) { return SkipPast(text, size, at, end); };
    // before the root: the prolog, then the root's "<" and nothing else (CDATA is no root)
    const size_t i = SkipXmlProlog(text, size);
    if (i >= size)
        return -1; // no root: the parser says so
    if (text[i] != '<' || (size - i >= 9 && std::memcmp(text + i, "<![CDATA[", 9) == 0))
        return static_cast<qint64>(i);
    // after the root: from the end back over blanks, comments and processing instructions
    size_t j = size;
    auto trailingText = [&] { // where the text that ends at j begins
        size_t start = j - 1;
        while (start > i && text[start - 1] != '>')
            --start;
        while (start < j && isSpace(text[start]))
            ++start;
        return static_cast<qint64>(start);
    };
    for (;;) {
        while (j > i && isSpace(text[j - 1]))
            --j;
        if (j <= i)
            return -1;
        if (j >= 3 && std::memcmp(text + j - 3, "-->", 3) == 0) {
            const char* open = nullptr;
            for (size_t k = j - 3; k-- > i;)
                if (k + 4 <= j - 3 && std::memcmp(text + k, "<!--", 4) == 0) {
                    open = text + k;
                    break;
                }
            // the comment must close here, not earlier (a "-->" of text after the root)
            if (open == nullptr || skipPast(static_cast<size_t>(open - text) + 4, "-->") != j)
                return trailingText();
            j = static_cast<size_t>(open - text);
        } else if (j >= 2 && std::memcmp(text + j - 2, "?>", 2) == 0) {
            const char* open = nullptr;
            for (size_t k = j - 2; k-- > i;)
                if (std::memcmp(text + k, "<?", 2) == 0) {
                    open = text + k;
                    break;
                }
            if (open == nullptr || skipPast(static_cast<size_t>(open - text) + 2, "?>") != j)
                return trailingText();
            j = static_cast<size_t>(open - text);
        } else if (text[j - 1] == '>') {
            // the root's end, if the last tag ends here and nothing follows it
            const void* lt = memrchr(text + i, '<', j - i);
            if (lt == nullptr)
                return trailingText();
            char quote = 0;
            for (size_t q = static_cast<size_t>(static_cast<const char*>(lt) - text); q < j; ++q) {
                const char c = text[q];
                if (quote != 0) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    if (q == j - 1)
                        return -1;
                    size_t start = q + 1;
                    while (start < j && isSpace(text[start]))
                        ++start;
                    return static_cast<qint64>(start);
                }
            }
            return -1;
        } else {
            return trailingText();
        }
    }
}

[[noreturn]] void FailAt(const QString& fileName, const char* text, size_t size, size_t offset,
                         const QString& what) {
    int line = 0, column = 0;
    TXmlDocument::LineAndColumn(text, size, offset, line, column);
    throw Exception(QStringLiteral("Error reading XML file \"%1\" at line %2, column %3: %4")
                        .arg(fileName)
                        .arg(line)
                        .arg(column)
                        .arg(what));
}
const QString DeclareAdvice = QStringLiteral(
    "A file in another encoding must name it in its XML declaration, for example <?xml "
    "version=\"1.0\" encoding=\"windows-1252\"?>.");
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
        // a surrogate without its partner is no character
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            const bool paired =
                c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
            if (paired) {
                ++i;
            } else if (c.isSurrogate()) {
                const QByteArray before = text.left(i).toUtf8();
                FailAt(fileName, before.constData(), static_cast<size_t>(before.size()),
                       static_cast<size_t>(before.size()),
                       QStringLiteral("a lone UTF-16 surrogate (U+%1) is no character")
                           .arg(QString::number(c.unicode(), 16).toUpper()));
            }
        }
        replaceWith(text.toUtf8());
    } else {
        const QString declared = DeclaredEncoding(head);
        if (IsUtf16Name(declared))
            throw Exception(QStringLiteral("File \"%1\" declares the encoding \"%2\", but its "
                                           "content is 8-bit text (UTF-8, perhaps), not UTF-16. "
                                           "Correct the declaration, or save the file as UTF-16.")
                                .arg(fileName, declared));
        if (std::memchr(buffer.Data, 0, buffer.Size) != nullptr)
            throw Exception(
                QStringLiteral("File \"%1\" maybe not a valid XML file.").arg(fileName));
        if (IsUtf8Name(declared)) {
            const qint64 bad = InvalidUtf8At(buffer.Data, buffer.Size);
            if (bad >= 0)
                FailAt(fileName, buffer.Data, buffer.Size, static_cast<size_t>(bad),
                       (declared.isEmpty() ? QStringLiteral("the bytes are not UTF-8 text, and the "
                                                            "file declares no encoding. ")
                                           : QStringLiteral("the bytes are not UTF-8 text. ")) +
                           DeclareAdvice);
        } else {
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

    if (const qint64 at = ControlCharacterAt(buffer.Data, buffer.Size); at >= 0)
        FailAt(fileName, buffer.Data, buffer.Size, static_cast<size_t>(at),
               QStringLiteral("the control character U+%1 is not allowed in XML")
                   .arg(static_cast<unsigned char>(buffer.Data[at]), 4, 16, QLatin1Char('0')));
    {
        QString reference;
        const qint64 bad = BadCharacterReferenceAt(buffer.Data, buffer.Size, reference);
        if (bad >= 0)
            FailAt(fileName, buffer.Data, buffer.Size, static_cast<size_t>(bad),
                   QStringLiteral("the character reference \"%1\" names no XML character")
                       .arg(reference));
    }

    // text outside the root is told once the parse has found nothing worse; its place is
    // counted now, before the parse changes the buffer
    QString outside;
    if (const qint64 at = TextOutsideRootAt(buffer.Data, buffer.Size); at >= 0) {
        int line = 0, column = 0;
        LineAndColumn(buffer.Data, buffer.Size, static_cast<size_t>(at), line, column);
        size_t end = static_cast<size_t>(at) + 1;
        while (end < buffer.Size && buffer.Data[end] != '<' && end - static_cast<size_t>(at) < 200)
            ++end;
        outside =
            QStringLiteral("Error reading XML file \"%1\" at line %2, column %3: the text "
                           "\"%4\" stands outside the root element")
                .arg(fileName)
                .arg(line)
                .arg(column)
                .arg(AbbreviateText(
                    QString::fromUtf8(buffer.Data + at, static_cast<qsizetype>(end - at)).trimmed(),
                    40, 30, 5));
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
    if (!outside.isEmpty())
        throw Exception(outside);
    CheckStructure(fileName);
}

void TXmlDocument::CheckStructure(const QString& fileName) const {
    // what the parser lets pass and the XML rules do not: a second root element and an
    // attribute twice in one element
    auto failAtNode = [&](ptrdiff_t offset, const QString& what) {
        QFile again(fileName);
        QByteArray original;
        if (again.open(QIODevice::ReadOnly))
            original = again.read(static_cast<qint64>(offset) + 4096);
        if (original.startsWith("\xEF\xBB\xBF"))
            original.remove(0, 3); // offsets count from the text after the mark
        FailAt(fileName, original.constData(), static_cast<size_t>(original.size()),
               static_cast<size_t>(std::max<ptrdiff_t>(0, offset)), what);
    };
    pugi::xml_node root;
    for (pugi::xml_node c = FDocument.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        if (root)
            failAtNode(c.offset_debug(),
                       QStringLiteral("a second root element \"%1\"; an XML document has one")
                           .arg(QString::fromUtf8(c.name())));
        root = c;
    }
    if (!root)
        return;
    // every element; the parser's own walk needs no recursion, and documents may be deep
    struct TDuplicateAttributes : pugi::xml_tree_walker {
        pugi::xml_node Node;
        pugi::xml_attribute Twice;
        std::unordered_set<std::string_view> Seen;
        bool for_each(pugi::xml_node& node) override {
            const pugi::xml_attribute first = node.first_attribute();
            if (!first || !first.next_attribute())
                return true; // text, or fewer than two attributes
            // a few attributes pairwise; many through a set: 30,000 attributes stay linear
            int count = 0;
            for (pugi::xml_attribute a = first; a && count <= 8; a = a.next_attribute())
                ++count;
            if (count <= 8) {
                for (pugi::xml_attribute a = first; a; a = a.next_attribute())
                    for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
                        if (std::strcmp(a.name(), b.name()) == 0) {
                            Node = node;
                            Twice = a;
                            return false;
                        }
                return true;
            }
            Seen.clear();
            for (pugi::xml_attribute a = first; a; a = a.next_attribute())
                if (!Seen.insert(std::string_view(a.name())).second) {
                    Node = node;
                    Twice = a;
                    return false;
                }
            return true;
        }
    } walker;
    pugi::xml_node self = root; // the walk covers only what lies below the root
    if (walker.for_each(self))
        root.traverse(walker);
    if (walker.Node)
        failAtNode(walker.Node.offset_debug(),
                   QStringLiteral("the attribute \"%1\" appears twice in element \"%2\"")
                       .arg(QString::fromUtf8(walker.Twice.name()),
                            QString::fromUtf8(walker.Node.name())));
}

QString NodeValue(const pugi::xml_node& node) {
    QString out;
    NodeValueInto(node, out);
    return out;
}

void NodeValueInto(const pugi::xml_node& node, QString& out) {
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
        out = QString();
    else if (parts == 1)
        Utf8Into(QByteArrayView(single), out);
    else
        out = QString::fromUtf8(text);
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

namespace {
// Size and last-write time to the nanosecond; for a file written in the last seconds, whose time
// may not have moved on since the last read (a rewrite of the same size within one clock tick),
// its content's checksum as well.
QString StampOf(const QString& fileName) {
    std::error_code ec;
    const std::filesystem::path path(fileName.toStdU16String());
    const auto size = std::filesystem::file_size(path, ec);
    const auto written = std::filesystem::last_write_time(path, ec);
    QString stamp = QString::number(static_cast<qulonglong>(size)) + QLatin1Char('/') +
                    QString::number(static_cast<qlonglong>(written.time_since_epoch().count()));
    const auto age = std::filesystem::file_time_type::clock::now() - written;
    if (age < std::chrono::seconds(3)) {
        QFile file(fileName);
        QCryptographicHash hash(QCryptographicHash::Md5);
        if (file.open(QIODevice::ReadOnly) && hash.addData(&file))
            stamp += QLatin1Char('/') + QString::fromLatin1(hash.result().toHex());
    }
    return stamp;
}
} // namespace

std::shared_ptr<const TXmlDocument> TXmlDocCache::GetDocument(const QString& fileName) {
    Initialize();
    auto& entries = *Entries();
    const QString stamp = StampOf(fileName);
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
