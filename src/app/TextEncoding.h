#pragma once

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QStringView>
#include <memory>

namespace quarvel {

// Encoding names of text files.
namespace encoding {
inline const QString Utf8 = QStringLiteral("UTF-8");
inline const QString Unicode = QStringLiteral("Unicode");                     // UTF-16 LE
inline const QString UnicodeBigEndian = QStringLiteral("Unicode Big Endian"); // UTF-16 BE
inline const QString Ansi = QStringLiteral("Ansi"); // the system code page
inline const QString AutoDetect = QStringLiteral("Auto Detect");
} // namespace encoding

// The byte-order mark at the start of bytes: EF BB BF, FE FF or FF FE; empty when none.
QByteArray ByteOrderMarkOf(const QByteArray& head);
QByteArray ReadByteOrderMark(const QString& fileName);
// "UTF-8", "Unicode", "Unicode Big Endian", or "Ansi" for anything else.
QString EncodingOfMark(const QByteArray& mark);
// By the mark; without one, by the zero bytes among the first four (never "Ansi").
QString DetectFileEncoding(const QString& fileName);
// Decodes bytes (without their mark) of the named encoding.
QString DecodeText(const QByteArray& bytes, const QString& encodingName);

// A whole text file as an editor opens it: by its byte-order mark (UTF-8, UTF-16 either way),
// else UTF-8 when the bytes are, else the Western 8-bit code page (windows-1252). Encoding names
// what was found, for writing the text back the same way.
struct TTextFile {
    QString Text;
    QString Encoding; // "UTF-8", "UTF-8 + BOM", "Unicode", "Unicode Big Endian", "windows-1252"
};
TTextFile DecodeTextFile(const QByteArray& bytes);
// The bytes of a text in one of those encodings, with its byte-order mark; false (and nothing
// in out) when a character has no place in it (windows-1252), naming it in error.
bool EncodeTextFile(const QString& text, const QString& encodingName, QByteArray& out,
                    QString& error);

// UTF-8 bytes into out as QString::fromUtf8 reads them, reusing out's buffer where it can; an
// empty text gives an empty, not a null, string. For the record loop, which decodes every value.
void Utf8Into(QByteArrayView utf8, QString& out);
// The other way: text as QString::toUtf8 writes it, to out, which has room for three bytes per
// UTF-16 unit; returns the bytes written.
qsizetype Utf8BytesTo(QStringView text, char* out);

// Counts the lines of a text file by scanning its raw bytes in one sequential read: line feeds
// (byte pairs at even offsets for UTF-16), plus one for an unterminated last line.
class TTxtFileLineCounter {
public:
    explicit TTxtFileLineCounter(QString fileName) : FFileName(std::move(fileName)) {}
    // Raises an error naming the file when it cannot be read.
    qint64 CountLines() const;
    // How many files this process has counted.
    static qint64 CountsMade();

private:
    QString FFileName;
};

// Line counts per file, counted again only when the file's last-write time changed.
class TFileLineCountCache {
public:
    static void Initialize();
    static void Finalize();
    static qint64 GetLineCount(const QString& fileName);
};

// Reads a text file line by line in 4 MiB blocks, decoding only the blocks it needs. Lines end
// at CR, LF or CRLF, also where a line, a line break or a character is split across blocks.
class TBlockTextReader {
public:
    static constexpr qint64 BlockSize = 4194304;

    TBlockTextReader() = default;
    ~TBlockTextReader();
    TBlockTextReader(const TBlockTextReader&) = delete;
    TBlockTextReader& operator=(const TBlockTextReader&) = delete;

    void Open(const QString& fileName);
    // A given name other than "Auto Detect" is used; otherwise the byte-order mark decides.
    void SetEncoding(const QString& name);
    void Seek(qint64 position);
    bool HasMoreLines() const;
    const QString& ReadLine();

    const QString& FileName() const { return FFileName; }
    const QString& CurrentLine() const { return FCurrentLine; }
    qint64 LineNumber() const { return FLineNumber; }
    const QString& EncodingName() const { return FEncodingName; }
    const QByteArray& ByteOrderMark() const { return FByteOrderMark; }
    qint64 FileSize() const { return FFileSize; }

private:
    void LoadBlock();

    QString FFileName;
    QString FCurrentLine;
    qint64 FLineNumber = 0;
    std::unique_ptr<QFile> FFileStream;
    qint64 FFileSize = 0;
    qint64 FPosition = 0;
    QStringList FLines;
    qsizetype FLineIndex = 0;
    QString FEncodingName;
    QByteArray FByteOrderMark;
    std::unique_ptr<QStringDecoder> FDecoder;
    QString FPartialLine;    // text after the last line break of the blocks read so far
    bool FPendingCR = false; // the last block ended with CR; a leading LF belongs to it
    bool FAtFileStart = true;
};

// The text of at most the first maxBytes of a file (its mark removed), decoded by its encoding;
// a character cut at the end is dropped.
QString ReadHeadText(const QString& fileName, qint64 maxBytes);
// The text of at most the last maxBytes of a file, decoded by its encoding; a character cut at
// the start is dropped.
QString ReadTailText(const QString& fileName, qint64 maxBytes);

// Up to n first lines with trailing blanks removed, each followed by "\r\n".
QString ReadFirstLines(const QString& fileName, int n);
// The last n lines among the last 1 MiB of the file, each followed by "\r\n".
QString ReadLastLines(const QString& fileName, int n);

} // namespace quarvel
