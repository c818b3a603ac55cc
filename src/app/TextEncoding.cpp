/*
 * Recognises the encoding of text files, converts between bytes and QString, counts lines, and
 * reads a file line by line or from its ends. A byte-order mark decides first; without one,
 * DetectFileEncoding looks at the first four bytes, while DecodeTextFile tries the whole content.
 * TBlockTextReader has to be opened before it is used, and an encoding should be set before the
 * first line is read, since lines already decoded are not decoded again. Line counts are kept in
 * one process-wide cache and counted anew when a file's time or size changes.
 */
#include "app/TextEncoding.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "app/Log.h"
#include "app/Settings.h"
#include "platform/Exception.h"

#include <QFileInfo>
#include <algorithm>
#include <bit>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarvel {

// Three bytes are enough to tell the marks apart. A head that is too short for a mark counts as
// having none.
QByteArray ByteOrderMarkOf(const QByteArray& head) {
    if (head.startsWith("\xEF\xBB\xBF"))
        return head.left(3);
    if (head.startsWith("\xFE\xFF") || head.startsWith("\xFF\xFE"))
        return head.left(2);
    return QByteArray();
}

// A file that cannot be opened looks like one without a mark; no error is raised here.
QByteArray ReadByteOrderMark(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return ByteOrderMarkOf(file.read(3));
}

// No mark gives Ansi, which ConverterOf turns into the system encoding. DetectFileEncoding avoids
// this answer by calling here only when there is a mark.
QString EncodingOfMark(const QByteArray& mark) {
    if (mark == QByteArray("\xEF\xBB\xBF"))
        return encoding::Utf8;
    if (mark == QByteArray("\xFF\xFE"))
        return encoding::Unicode;
    if (mark == QByteArray("\xFE\xFF"))
        return encoding::UnicodeBigEndian;
    return encoding::Ansi;
}

QString DetectFileEncoding(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return encoding::Utf8;
    const QByteArray head = file.read(4);
    const QByteArray mark = ByteOrderMarkOf(head);
    if (!mark.isEmpty())
        return EncodingOfMark(mark);
    // Too few bytes to compare two UTF-16 units, so short files without a mark count as UTF-8.
    if (head.size() < 4)
        return encoding::Utf8;
    // Characters below U+0100 have a zero high byte in UTF-16. "AB" is 00 41 00 42 in big-endian
    // order, with zeros at 0 and 2, and 41 00 42 00 in little-endian order, with zeros at 1 and 3.
    // Text without such characters at its start is not recognised this way.
    if (head.at(0) == 0 && head.at(2) == 0)
        return encoding::UnicodeBigEndian;
    if (head.at(1) == 0 && head.at(3) == 0)
        return encoding::Unicode;
    return encoding::Utf8;
}

namespace {

QStringConverter::Encoding ConverterOf(const QString& name) {
    if (name == encoding::UnicodeBigEndian)
        return QStringConverter::Utf16BE;
    if (name == encoding::Unicode)
        return QStringConverter::Utf16LE;
    if (name == encoding::Utf8)
        return QStringConverter::Utf8;
    // Ansi and names not listed above end up here.
    return QStringConverter::System;
}

// Lines of the 8-bit encodings end with byte 0A; UTF-16 with the unit 000A at an even offset.
qint64 CountBytes(const char* data, qint64 size, char byte) {
    qint64 count = 0;
    qint64 i = 0;
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(byte);
    // Each round compares 64 bytes in four vectors. movemask turns each vector into 16 bits, one
    // for each byte that matches.
    for (; i + 64 <= size; i += 64) {
        const auto* p = reinterpret_cast<const __m128i*>(data + i);
        const unsigned m0 =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p), needle)));
        const unsigned m1 = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p + 1), needle)));
        const unsigned m2 = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p + 2), needle)));
        const unsigned m3 = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(p + 3), needle)));
        // The four masks are shifted side by side so that no bits overlap, and one popcount then
        // gives the matches of all 64 bytes.
        const std::uint64_t mask = std::uint64_t(m0) | (std::uint64_t(m1) << 16) |
                                   (std::uint64_t(m2) << 32) | (std::uint64_t(m3) << 48);
        count += std::popcount(mask);
    }
#endif
    // Counts what the vector loop left over, or everything where it is not compiled in. Of 150
    // bytes, 128 are handled above and 22 here.
    for (; i < size; ++i)
        count += data[i] == byte ? 1 : 0;
    return count;
}

qint64 CountUnits(const char* data, qint64 size, bool bigEndian) {
    // The line feed unit as its two bytes lie in the file. data must begin at a unit boundary: the
    // bytes 41 0A 00 01 hold 0A 00 in the middle, but as little-endian units they are U+0A41 and
    // U+0100 and contain no line feed.
    const unsigned char first = bigEndian ? 0x00 : 0x0A;
    const unsigned char second = bigEndian ? 0x0A : 0x00;
    qint64 count = 0;
    qint64 i = 0;
#if defined(__SSE2__)
    // The processor stores the low byte first, so putting first in the low half gives the needle
    // the same byte order as the file in both cases.
    const __m128i needle = _mm_set1_epi16(static_cast<short>(first | (second << 8)));
    for (; i + 32 <= size; i += 32) {
        const auto* p = reinterpret_cast<const __m128i*>(data + i);
        const unsigned m0 =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(p), needle)));
        const unsigned m1 = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_loadu_si128(p + 1), needle)));
        // A matching unit sets two bits in the byte mask, hence the division by two.
        count += (std::popcount(m0) + std::popcount(m1)) / 2;
    }
#endif
    // Stops before an odd last byte, which is no full unit.
    for (; i + 1 < size; i += 2)
        count += (static_cast<unsigned char>(data[i]) == first &&
                  static_cast<unsigned char>(data[i + 1]) == second)
                     ? 1
                     : 0;
    return count;
}

} // namespace

// Writes UTF-8 without a terminating zero and returns the number of bytes. The caller must provide
// room for three bytes per UTF-16 unit; a surrogate pair needs four bytes for two units and so
// stays within that.
qsizetype Utf8BytesTo(QStringView value, char* const out) {
    char* o = out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        char32_t c = value[i].unicode();
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        // A valid pair becomes one code point, and ++i consumes its second half so that the loop
        // does not meet it again.
        if (QChar::isHighSurrogate(c) && i + 1 < value.size() && value[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(static_cast<char16_t>(c), value[++i].unicode());
        else if (QChar::isSurrogate(c)) {
            // a lone half of a pair: whatever QString writes for it (at most three bytes a unit)
            const QByteArray bytes = value.toUtf8();
            // The copy starts at out, not at o, because bytes holds the whole value: what was
            // written so far is overwritten.
            std::memcpy(out, bytes.constData(), static_cast<size_t>(bytes.size()));
            return bytes.size();
        }
        // The lead byte carries the length and the top bits, and each following byte carries six
        // bits. For U+00E9, 0xE9 >> 6 is 3, giving C3, and the low six bits 29 give A9. The last
        // byte is the same for all lengths and is written after the branches.
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *o++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return o - out;
}

void Utf8Into(QByteArrayView utf8, QString& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const qsizetype size = utf8.size();
    // Only a mark at the very start is dropped. The same three bytes further on are decoded below
    // as the character U+FEFF.
    if (size == 0 || (size >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)) {
        out = QString::fromUtf8(utf8); // which drops a leading byte order mark
        return;
    }
    // UTF-16 never needs more units than UTF-8 has bytes. Well-formed sequences are decoded
    // here; anything else (a bad or cut sequence) is left to QString::fromUtf8, whose
    // replacement characters are then the result.
    // a text shared with another (a row kept for a batch) or too short is not copied first:
    // nothing of it is kept
    if (!out.isDetached() || out.capacity() < size)
        out = QString(size, Qt::Uninitialized);
    else if (out.size() != size)
        out.resize(size);
    // Taken after out has its final buffer, since a resize may move the data. start serves to work
    // out the length at the end.
    char16_t* d = reinterpret_cast<char16_t*>(out.data());
    char16_t* const start = d;
    qsizetype i = 0;
    while (i < size) {
        const unsigned c = p[i];
        if (c < 0x80) {
            // a run of ASCII, sixteen or eight bytes at a time: all of them are written, and
            // those from the first byte that is not ASCII on are written again as what they are
            // (there is room: d is never further on than i)
#if defined(__SSE2__) || defined(_M_X64)
            if (i + 16 <= size) {
                const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_unpacklo_epi8(chunk, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), _mm_unpackhi_epi8(chunk, zero));
                // One bit for each byte whose top bit is set, so the lowest set bit is the index
                // of the first byte that is not ASCII. For "abc" followed by C3 the mask ends in
                // 1000 and ascii is 3. The byte at i is ASCII here, so ascii is at least 1 and the
                // loop moves on.
                const auto high = static_cast<unsigned>(_mm_movemask_epi8(chunk));
                const int ascii = high != 0 ? std::countr_zero(high) : 16;
                d += ascii;
                i += ascii;
                continue;
            }
#endif
            // Takes the last 8 to 15 bytes after the vector step, or does all the long runs where
            // that step is not compiled in.
            if (i + 8 <= size) {
                uint64_t chunk = 0;
                std::memcpy(&chunk, p + i, 8);
                for (int k = 0; k < 8; ++k)
                    d[k] = p[i + k];
                // Keeps the top bit of each byte. If the byte at index 2 is the first that is not
                // ASCII, on a little-endian processor the lowest set bit is 23, and 23 / 8 gives
                // 2.
                const uint64_t high = chunk & 0x8080808080808080ULL;
                // the first byte in memory is the lowest on a little-endian processor
                const int ascii = high == 0 ? 8
                                            : (std::endian::native == std::endian::little
                                                   ? std::countr_zero(high)
                                                   : std::countl_zero(high)) /
                                                  8;
                d += ascii;
                i += ascii;
                continue;
            }
            *d++ = static_cast<char16_t>(c);
            ++i;
            continue;
        }
        // Gives the six payload bits of a continuation byte. A byte that is missing or of another
        // kind gives 0x100, which the callers notice as more than 0x3F, so reading past the end is
        // avoided as well.
        auto next = [&](qsizetype k) -> unsigned {
            return i + k < size && (p[i + k] & 0xC0) == 0x80 ? p[i + k] & 0x3F : 0x100;
        };
        char32_t code = 0;
        // C0 and C1 are left out because they could only encode characters below 0x80 in two
        // bytes, which UTF-8 forbids. C3 A9 gives (3 << 6) | 0x29, that is U+00E9.
        if (c >= 0xC2 && c <= 0xDF) {
            const unsigned b = next(1);
            if (b > 0x3F)
                break;
            code = ((c & 0x1F) << 6) | b;
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            const unsigned b = next(1), e = next(2);
            if (b > 0x3F || e > 0x3F)
                break;
            code = ((c & 0x0F) << 12) | (b << 6) | e;
            // Rejects characters that fit in two bytes, and surrogates, which have no place in
            // UTF-8.
            if (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))
                break;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            const unsigned b = next(1), e = next(2), f = next(3);
            if (b > 0x3F || e > 0x3F || f > 0x3F)
                break;
            code = ((c & 0x07) << 18) | (b << 12) | (e << 6) | f;
            // The lead bytes F0 and F4 also allow values below U+10000 and above U+10FFFF, which
            // are not valid in four bytes.
            if (code < 0x10000 || code > 0x10FFFF)
                break;
            i += 4;
        } else {
            // A continuation byte without a lead, or a byte that never begins a sequence. Each
            // break leaves i below size, which is the sign of failure after the loop.
            break;
        }
        // Beyond U+FFFF two units are needed. For U+1F600 the rest is 0xF600: its upper part 0x3D
        // gives D83D and its low ten bits 0x200 give DE00.
        if (code >= 0x10000) {
            *d++ = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            *d++ = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            *d++ = static_cast<char16_t>(code);
        }
    }
    // The whole input is decoded again, not just the rest, so the units written so far are thrown
    // away.
    if (i < size) {
        out = QString::fromUtf8(utf8);
        return;
    }
    // Text with sequences of several bytes has fewer units than bytes, so the unused end is cut
    // off. Pure ASCII needs no resize.
    if (d - start != size)
        out.resize(d - start);
}

// Returns the text with the name of its encoding. EncodeTextFile accepts these names and writes
// the mark back, so a file can be saved as it was read.
TTextFile DecodeTextFile(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return {QString::fromUtf8(bytes.mid(3)), QStringLiteral("UTF-8 + BOM")};
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return {decoder(bytes.mid(2)), encoding::Unicode};
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringConverter::Utf16BE);
        return {decoder(bytes.mid(2)), encoding::UnicodeBigEndian};
    }
    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back for a further call and the text would pass as UTF-8.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = utf8(bytes);
    if (!utf8.hasError())
        return {text, encoding::Utf8};
    QStringDecoder cp1252("windows-1252");
    if (cp1252.isValid())
        return {cp1252(bytes), QStringLiteral("windows-1252")};
    // Used when no converter of that name is available. Latin-1 maps each byte to a character, so
    // it cannot fail.
    return {QString::fromLatin1(bytes), QStringLiteral("windows-1252")};
}

bool EncodeTextFile(const QString& text, const QString& encodingName, QByteArray& out,
                    QString& error) {
    // Emptied first and set only on success, so after a false result out is empty and error says
    // why.
    out.clear();
    if (encodingName == encoding::Unicode || encodingName == encoding::UnicodeBigEndian) {
        const bool big = encodingName == encoding::UnicodeBigEndian;
        QStringEncoder encoder(big ? QStringConverter::Utf16BE : QStringConverter::Utf16LE);
        out = (big ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE")) + QByteArray(encoder(text));
        return true;
    }
    if (encodingName == QStringLiteral("windows-1252")) {
        QStringEncoder encoder("windows-1252", QStringConverter::Flag::Stateless);
        QByteArray bytes = encoder(text);
        // a character the code page lacks: named, so that nothing is saved as "?"
        QStringDecoder back("windows-1252");
        // The bytes are decoded again and compared with the text, which reveals a character that
        // was replaced on the way even if the encoder reports no error.
        const QString again = back(bytes);
        if (encoder.hasError() || again != text) {
            // Finds the first place where the two texts differ. U+%2 is the UTF-16 unit there as
            // four hex digits.
            for (qsizetype i = 0; i < text.size(); ++i)
                if (i >= again.size() || again.at(i) != text.at(i)) {
                    error = QStringLiteral("the character \"%1\" (U+%2) has no place in "
                                           "windows-1252")
                                .arg(text.at(i))
                                .arg(text.at(i).unicode(), 4, 16, QLatin1Char('0'));
                    return false;
                }
            error = QStringLiteral("the text has characters windows-1252 lacks");
            return false;
        }
        out = bytes;
        return true;
    }
    // Other names, known or not, are written as UTF-8; only this one gets the mark.
    out = (encodingName == QStringLiteral("UTF-8 + BOM") ? QByteArray("\xEF\xBB\xBF")
                                                         : QByteArray()) +
          text.toUtf8();
    return true;
}

QString DecodeText(const QByteArray& bytes, const QString& encodingName) {
    QStringDecoder decoder(ConverterOf(encodingName));
    return decoder(bytes);
}

// --- line counting ---

namespace {
// Counts the runs of CountLines, including those that end in an exception. Answers from
// TFileLineCountCache do not raise it, so it shows whether the cache was used.
std::atomic<qint64> GCountsMade{0};
}

qint64 TTxtFileLineCounter::CountsMade() {
    return GCountsMade.load();
}

qint64 TTxtFileLineCounter::CountLines() const {
    ++GCountsMade;
    const QString encodingName = DetectFileEncoding(FFileName);
    const bool wide =
        encodingName == encoding::Unicode || encodingName == encoding::UnicodeBigEndian;
    const bool bigEndian = encodingName == encoding::UnicodeBigEndian;
    QFile file(FFileName);
    // Unbuffered because the reads below are large already, and QFile's own buffer would only add
    // a copy.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw Exception(
            QStringLiteral("Cannot open file \"%1\": %2").arg(FFileName, file.errorString()));
    // One sequential read through a buffer small enough to stay in the processor's cache keeps
    // counting at the speed of reading the file.
    constexpr qint64 pieceSize = 256 * 1024;
    std::vector<char> buffer(static_cast<size_t>(pieceSize));
    qint64 lines = 0;
    // Keeps the last two bytes of the file across the reads; UTF-16 needs both to recognise a
    // final line feed.
    char last[2] = {0, 0};
    qint64 total = 0;
    for (;;) {
        const qint64 got = file.read(buffer.data(), pieceSize);
        if (got < 0)
            throw Exception(
                QStringLiteral("Cannot read file \"%1\": %2").arg(FFileName, file.errorString()));
        if (got == 0)
            break;
        lines +=
            wide ? CountUnits(buffer.data(), got, bigEndian) : CountBytes(buffer.data(), got, '\n');
        if (got >= 2) {
            last[0] = buffer[static_cast<size_t>(got - 2)];
            last[1] = buffer[static_cast<size_t>(got - 1)];
        } else {
            // A piece of one byte moves the earlier last byte forward, so the pair stays right
            // even when its halves come from different reads.
            last[0] = last[1];
            last[1] = buffer[0];
        }
        total += got;
    }
    // An unterminated last line counts too, also when the size is a multiple of the chunk.
    if (total > 0) {
        bool endsWithLineFeed = false;
        if (!wide)
            endsWithLineFeed = last[1] == '\n';
        else if (bigEndian)
            endsWithLineFeed = total >= 2 && last[0] == 0 && last[1] == '\n';
        else
            endsWithLineFeed = total >= 2 && last[0] == '\n' && last[1] == 0;
        // "a\nb" holds one line feed and gives 2; "a\nb\n" holds two and also gives 2. An empty
        // file skips this block and gives 0.
        if (!endsWithLineFeed)
            ++lines;
    }
    return lines;
}

namespace {
// Both tables use the file name as key and are filled together; Times holds the stamp that a count
// belongs to.
struct TLineCountState {
    QHash<QString, qint64> Counts;
    QHash<QString, QString> Times;
};
// Held by pointer so that Finalize can free the tables and a later Initialize can start afresh.
std::unique_ptr<TLineCountState>& LineCountState() {
    static std::unique_ptr<TLineCountState> state;
    return state;
}
} // namespace

void TFileLineCountCache::Initialize() {
    if (!LineCountState())
        LineCountState() = std::make_unique<TLineCountState>();
}

void TFileLineCountCache::Finalize() {
    LineCountState().reset();
}

qint64 TFileLineCountCache::GetLineCount(const QString& fileName) {
    Initialize();
    auto& state = *LineCountState();
    // Time and size together form the stamp, so a change of size is noticed even if the time stays
    // equal. It is taken before counting: if the file changes meanwhile, the next call sees
    // another stamp and counts again.
    const QString time =
        GetFileModifiedTime(fileName).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) +
        QLatin1Char('/') + QString::number(QFileInfo(fileName).size());
    if (state.Times.value(fileName) == time && state.Counts.contains(fileName))
        return state.Counts.value(fileName);
    // If counting throws, nothing has been stored yet and the next call tries again.
    const qint64 count = TTxtFileLineCounter(fileName).CountLines();
    state.Counts.insert(fileName, count);
    state.Times.insert(fileName, time);
    return count;
}

// --- block reader ---

TBlockTextReader::~TBlockTextReader() = default;

void TBlockTextReader::Open(const QString& fileName) {
    FFileName = fileName;
    FByteOrderMark = ReadByteOrderMark(fileName);
    FFileStream = std::make_unique<QFile>(fileName);
    if (!FFileStream->open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file \"%1\": %2")
                            .arg(fileName, FFileStream->errorString()));
    // The size is fixed here and bounds all later reading, so bytes appended afterwards are not
    // read. It must be set before Seek, which clamps to it.
    FFileSize = FFileStream->size();
    // Relies on the mark read above. A caller that knows better can call SetEncoding again before
    // the first ReadLine.
    SetEncoding(encoding::AutoDetect);
    Seek(0);
}

void TBlockTextReader::SetEncoding(const QString& name) {
    // An empty name and AutoDetect both mean the encoding of the mark.
    FEncodingName =
        (!name.isEmpty() && name != encoding::AutoDetect) ? name : EncodingOfMark(FByteOrderMark);
    LogDebug(QStringLiteral("BlockTextReader EncodingName ") + FEncodingName);
    FDecoder = std::make_unique<QStringDecoder>(ConverterOf(FEncodingName));
}

void TBlockTextReader::Seek(qint64 position) {
    // The position counts bytes and is limited to the file. What belonged to the old place is
    // dropped, and line numbers start again at 0 from here.
    FPosition = std::clamp<qint64>(position, 0, FFileSize);
    FLines.clear();
    FLineIndex = 0;
    FLineNumber = 0;
    FPartialLine.clear();
    FPendingCR = false;
    // Only a read from byte 0 may remove a mark.
    FAtFileStart = FPosition == 0;
    FCurrentLine.clear();
    // The old decoder may hold half a character from the previous place, which would be joined to
    // the first bytes of the new one.
    if (FDecoder)
        FDecoder = std::make_unique<QStringDecoder>(ConverterOf(FEncodingName));
}

bool TBlockTextReader::HasMoreLines() const {
    return FLineIndex < FLines.size() || FPosition < FFileSize || !FPartialLine.isEmpty();
}

void TBlockTextReader::LoadBlock() {
    FLines.clear();
    FLineIndex = 0;
    // Repeats until a block completes at least one line, so a line longer than a block grows in
    // FPartialLine over several rounds.
    while (FLines.isEmpty() && FPosition < FFileSize) {
        if (!FFileStream->seek(FPosition))
            throw Exception(QStringLiteral("Cannot read file \"%1\"").arg(FFileName));
        const QByteArray bytes = FFileStream->read(std::min(BlockSize, FFileSize - FPosition));
        if (bytes.isEmpty())
            throw Exception(QStringLiteral("Cannot read file \"%1\": %2")
                                .arg(FFileName, FFileStream->errorString()));
        FPosition += bytes.size();
        // The decoder is kept between blocks, so a character cut by the end of one block is
        // completed by the next.
        QString text = (*FDecoder)(bytes);
        if (FDecoder->hasError() && FEncodingName == encoding::Utf8) {
            // not UTF-8 after all: read this block as 8-bit text
            text = QString::fromLatin1(bytes);
            // The failed decoder is replaced, so the next block is tried as UTF-8 again.
            FDecoder = std::make_unique<QStringDecoder>(ConverterOf(FEncodingName));
        }
        if (FAtFileStart) {
            if (text.startsWith(QChar(0xFEFF)))
                text.remove(0, 1);
            FAtFileStart = false;
        }
        qsizetype start = 0;
        // The previous block ended with "\r" and its line is already in the list, so this "\n"
        // belongs to that break. Without the skip, "a\r" followed by "\nb" would give an empty
        // line between "a" and "b".
        if (FPendingCR && text.startsWith(QLatin1Char('\n')))
            start = 1;
        FPendingCR = false;
        for (qsizetype i = start; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
                continue;
            // FPartialLine holds the beginning of the line from earlier blocks: "ab" there and
            // "c\n" here give "abc".
            FLines.append(FPartialLine + text.mid(start, i - start));
            FPartialLine.clear();
            if (c == QLatin1Char('\r')) {
                if (i + 1 < text.size()) {
                    if (text.at(i + 1) == QLatin1Char('\n'))
                        ++i;
                } else {
                    // Whether a "\n" follows can only be seen in the next block.
                    FPendingCR = true;
                }
            }
            start = i + 1;
        }
        FPartialLine += QStringView(text).mid(start);
    }
    // At the end of the file no break will come any more, so the unterminated rest becomes the
    // last line.
    if (FPosition >= FFileSize && !FPartialLine.isEmpty()) {
        FLines.append(FPartialLine);
        FPartialLine.clear();
    }
}

const QString& TBlockTextReader::ReadLine() {
    // A new block is loaded only when the delivered lines are used up, which keeps about one block
    // of lines in memory.
    if (FLineIndex >= FLines.size() && (FPosition < FFileSize || !FPartialLine.isEmpty()))
        LoadBlock();
    // The returned reference points to this field and changes with the next ReadLine or Seek. Past
    // the end it is an empty line, so callers ask HasMoreLines first.
    FCurrentLine = FLineIndex < FLines.size() ? FLines.at(FLineIndex) : QString();
    ++FLineIndex;
    ++FLineNumber;
    return FCurrentLine;
}

// --- first and last lines ---

QString ReadFirstLines(const QString& fileName, int n) {
    TBlockTextReader reader;
    reader.Open(fileName);
    // Replaces the choice Open made from the mark alone. This also recognises UTF-16 without a
    // mark, and names unmarked text UTF-8, which LoadBlock needs for its fall back to 8-bit text.
    reader.SetEncoding(DetectFileEncoding(fileName));
    QString text;
    for (int i = 0; i < n && reader.HasMoreLines(); ++i) {
        QString line = reader.ReadLine();
        qsizetype end = line.size();
        // White space at the end of each line is dropped; leading white space stays.
        while (end > 0 && line.at(end - 1).isSpace())
            --end;
        line.truncate(end);
        text += line + QStringLiteral("\r\n");
    }
    return text;
}

namespace {
// Decodes a piece cut from a file at any byte. atStart and atEnd say which edges are real file
// ends; at the others, incomplete characters are removed first, since one of them would make the
// whole piece fail as UTF-8.
QString DecodePart(QByteArray bytes, const QString& encodingName, bool atStart, bool atEnd) {
    const bool wide =
        encodingName == encoding::Unicode || encodingName == encoding::UnicodeBigEndian;
    if (atStart) {
        bytes.remove(0, ByteOrderMarkOf(bytes).size());
    } else if (!wide) { // do not begin inside a UTF-8 sequence
        qsizetype skip = 0;
        // A sequence has at most three continuation bytes, so the limit of 4 only stops the loop
        // in text that is not UTF-8.
        while (skip < bytes.size() && skip < 4 &&
               (static_cast<unsigned char>(bytes.at(skip)) & 0xC0) == 0x80)
            ++skip;
        bytes.remove(0, skip);
    }
    // Half a UTF-16 unit at the end cannot be decoded.
    if (wide && bytes.size() % 2 != 0)
        bytes.chop(1);
    if (!atEnd && !wide) {
        // nor end inside one
        qsizetype k = bytes.size();
        // back counts the continuation bytes at the end, and k - 1 is then the byte before them.
        qsizetype back = 0;
        while (k > 0 && back < 4 && (static_cast<unsigned char>(bytes.at(k - 1)) & 0xC0) == 0x80) {
            --k;
            ++back;
        }
        if (k > 0 && (static_cast<unsigned char>(bytes.at(k - 1)) & 0x80) != 0) {
            const auto lead = static_cast<unsigned char>(bytes.at(k - 1));
            // How many continuation bytes the lead asks for. A piece ending in E2 82 has one but
            // needs two, so both bytes go; E2 82 AC is complete and stays.
            const qsizetype need = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
            if (need > back)
                bytes.truncate(k - 1);
        }
    }
    QStringDecoder decoder(
        ConverterOf(encodingName == encoding::Ansi ? encoding::Utf8 : encodingName));
    QString text = decoder(bytes);
    // The piece is not UTF-8, so it is read as 8-bit text, as the block reader does.
    if (decoder.hasError() && !wide)
        text = QString::fromLatin1(bytes);
    return text;
}
} // namespace

QString ReadHeadText(const QString& fileName, qint64 maxBytes) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Cannot open file \"%1\": %2").arg(fileName, file.errorString()));
    const QByteArray bytes = file.read(maxBytes);
    // atEnd is true when the whole file fitted into maxBytes; then nothing is trimmed at the end.
    return DecodePart(bytes, DetectFileEncoding(fileName), true, file.atEnd());
}

QString ReadTailText(const QString& fileName, qint64 maxBytes) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Cannot open file \"%1\": %2").arg(fileName, file.errorString()));
    const QString encodingName = DetectFileEncoding(fileName);
    const qint64 size = file.size();
    qint64 start = std::max<qint64>(0, size - maxBytes);
    const bool wide =
        encodingName == encoding::Unicode || encodingName == encoding::UnicodeBigEndian;
    // Moves to the next unit boundary, for example from 7 to 8, because starting at an odd byte
    // would pair the wrong halves throughout.
    if (wide && start % 2 != 0)
        ++start;
    file.seek(start);
    // start is 0 when the file is no longer than maxBytes; only then is a mark looked for.
    return DecodePart(file.readAll(), encodingName, start == 0, true);
}

QString ReadLastLines(const QString& fileName, int n) {
    // Looks at the last 1048576 bytes at most, so a huge file costs no more. If the last n lines
    // are longer than that, the first one returned is cut or fewer come back.
    return LastLines(ReadTailText(fileName, 1048576), n);
}

} // namespace quarvel
