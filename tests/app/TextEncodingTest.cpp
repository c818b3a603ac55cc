#include "app/TextEncoding.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QThread>

using namespace quarvel;

namespace {

class TextEncodingTest : public test::TTempHome {};

QByteArray Encode(const QString& text, const QString& encodingName, bool mark) {
    QByteArray bytes;
    if (encodingName == encoding::Utf8) {
        if (mark)
            bytes = "\xEF\xBB\xBF";
        return bytes + text.toUtf8();
    }
    const bool big = encodingName == encoding::UnicodeBigEndian;
    if (mark)
        bytes = big ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (big)
            bytes.append(char(u >> 8)).append(char(u & 0xFF));
        else
            bytes.append(char(u & 0xFF)).append(char(u >> 8));
    }
    return bytes;
}

// Reads every line through the block reader with the detected encoding.
QStringList ReadAll(const QString& file) {
    TBlockTextReader reader;
    reader.Open(file);
    reader.SetEncoding(DetectFileEncoding(file));
    QStringList lines;
    while (reader.HasMoreLines())
        lines.append(reader.ReadLine());
    return lines;
}

TEST_F(TextEncodingTest, EncodingMatrix) {
    const QStringList lines = {QStringLiteral("ab id=1"), QStringLiteral("Zoë 漢字 😀"),
                               QStringLiteral("last")};
    const QString encodings[] = {encoding::Utf8, encoding::Unicode, encoding::UnicodeBigEndian};
    for (const QString& enc : encodings)
        for (bool mark : {true, false})
            for (bool finalLineFeed : {true, false}) {
                const QString text = lines.join(QLatin1Char('\n')) +
                                     (finalLineFeed ? QStringLiteral("\n") : QString());
                const QString file = WriteFile(QStringLiteral("m.txt"), Encode(text, enc, mark));
                const std::string label = enc.toStdString() + (mark ? " mark" : " no mark") +
                                          (finalLineFeed ? " lf" : " no lf");
                EXPECT_EQ(DetectFileEncoding(file), enc) << label;
                EXPECT_EQ(TTxtFileLineCounter(file).CountLines(), 3) << label;
                EXPECT_EQ(ReadAll(file), lines) << label;
                EXPECT_EQ(ReadFirstLines(file, 2),
                          lines[0] + QStringLiteral("\r\n") + lines[1] + QStringLiteral("\r\n"))
                    << label;
                EXPECT_EQ(ReadLastLines(file, 1), QStringLiteral("last\r\n")) << label;
            }
}

TEST_F(TextEncodingTest, MarksAndDetection) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* mark;
        const char* detected;
    };
    const Case cases[] = {
        {"utf8 mark", QByteArray("\xEF\xBB\xBFx"), "UTF-8", "UTF-8"},
        {"le mark", QByteArray("\xFF\xFEx\0", 4), "Unicode", "Unicode"},
        {"be mark", QByteArray("\xFE\xFF\0x", 4), "Unicode Big Endian", "Unicode Big Endian"},
        {"two bytes", QByteArray("ab"), "Ansi", "UTF-8"},
        {"one byte", QByteArray("\xFF"), "Ansi", "UTF-8"},
        {"empty", QByteArray(), "Ansi", "UTF-8"},
        {"le no mark", QByteArray("a\0b\0", 4), "Ansi", "Unicode"},
        {"be no mark", QByteArray("\0a\0b", 4), "Ansi", "Unicode Big Endian"},
        {"latin1", QByteArray("caf\xE9"), "Ansi", "UTF-8"},
    };
    for (const Case& c : cases) {
        const QString file = WriteFile(QStringLiteral("d.bin"), c.bytes);
        EXPECT_EQ(EncodingOfMark(ReadByteOrderMark(file)), QString::fromLatin1(c.mark)) << c.name;
        EXPECT_EQ(DetectFileEncoding(file), QString::fromLatin1(c.detected)) << c.name;
    }
}

TEST_F(TextEncodingTest, LineCountsOfSmallFiles) {
    struct Case {
        QByteArray bytes;
        qint64 lines;
    };
    const Case cases[] = {{"", 0},
                          {"a", 1},
                          {"a\n", 1},
                          {"a\nb", 2},
                          {"\n\n", 2},
                          {"a\r\nb\r\n", 2},
                          {QByteArray("a\0\n\0", 4), 1}};
    for (const Case& c : cases)
        EXPECT_EQ(TTxtFileLineCounter(WriteFile(QStringLiteral("c.txt"), c.bytes)).CountLines(),
                  c.lines)
            << c.bytes.toHex().toStdString();
}

// Files around the 4 MiB block boundary: a character, a surrogate pair and a CRLF split across
// it must come back whole, and no line is lost or doubled.
TEST_F(TextEncodingTest, BlockBoundarySplitsNothing) {
    const qint64 block = TBlockTextReader::BlockSize;
    struct Case {
        const char* name;
        QString encodingName;
        QString splitText;   // placed so that its bytes straddle the boundary
        qint64 offsetBefore; // bytes of splitText before the boundary
        QString lineBreak;
    };
    const Case cases[] = {
        {"utf8 euro", encoding::Utf8, QStringLiteral("€"), 1, QStringLiteral("\n")},
        {"utf8 euro 2", encoding::Utf8, QStringLiteral("€"), 2, QStringLiteral("\n")},
        {"utf8 crlf", encoding::Utf8, QStringLiteral("x"), 1, QStringLiteral("\r\n")},
        {"utf16 emoji", encoding::Unicode, QStringLiteral("😀"), 2, QStringLiteral("\n")},
        {"utf16be crlf", encoding::UnicodeBigEndian, QStringLiteral("y"), 2,
         QStringLiteral("\r\n")},
    };
    for (const Case& c : cases) {
        for (qint64 delta : {0, 1}) { // without and with a final line break
            const bool wide = c.encodingName != encoding::Utf8;
            const qint64 unit = wide ? 2 : 1;
            const qint64 markSize = wide ? 2 : 3;
            const QString line(60, QLatin1Char('a'));
            QString text;
            QStringList expected;
            qint64 bytes = markSize;
            const qint64 lineBytes = (line.size() + c.lineBreak.size()) * unit;
            while (bytes + lineBytes < block - 200) {
                text += line + c.lineBreak;
                expected.append(line);
                bytes += lineBytes;
            }
            // pad so that the split text starts offsetBefore bytes before the boundary
            const qint64 padBytes = block - c.offsetBefore - bytes;
            const QString pad(padBytes / unit, QLatin1Char('p'));
            QString special = pad + c.splitText;
            if (c.splitText == QStringLiteral("x") || c.splitText == QStringLiteral("y")) {
                // the CR stands right before the boundary and the LF right after it
                special = pad;
            }
            text += special + c.lineBreak;
            expected.append(special);
            const QString tail = QStringLiteral("tail %1").arg(delta + 1);
            text += tail;
            expected.append(tail);
            if (delta > 0) {
                text += c.lineBreak;
            }
            const QString file =
                WriteFile(QStringLiteral("b.txt"), Encode(text, c.encodingName, true));
            EXPECT_EQ(ReadAll(file), expected) << c.name << " " << delta;
            EXPECT_EQ(TTxtFileLineCounter(file).CountLines(), expected.size()) << c.name;
        }
    }
}

TEST_F(TextEncodingTest, LineCountCacheCountsAgainOnlyWhenTheFileChanged) {
    TFileLineCountCache::Initialize();
    const QString file = WriteFile(QStringLiteral("c.txt"), "1\n2\n");
    const qint64 before = TTxtFileLineCounter::CountsMade();
    EXPECT_EQ(TFileLineCountCache::GetLineCount(file), 2);
    EXPECT_EQ(TFileLineCountCache::GetLineCount(file), 2);
    EXPECT_EQ(TTxtFileLineCounter::CountsMade() - before, 1); // the second answer was kept
    QThread::msleep(20);
    WriteFile(QStringLiteral("c.txt"), "1\n2\n3\n4\n5\n");
    EXPECT_EQ(TFileLineCountCache::GetLineCount(file), 5);
    EXPECT_EQ(TTxtFileLineCounter::CountsMade() - before, 2);
    TFileLineCountCache::Finalize();
}

// The description of a large file written to the debug log reads a bounded part of each end,
// however long its lines.
TEST_F(TextEncodingTest, APreviewReadsAtMost64KiBFromEachEnd) {
    QByteArray one = "<r>";
    while (one.size() < 3 * 1024 * 1024)
        one += "<a>value é</a>";
    one += "</r>";
    const QString file = WriteFile(QStringLiteral("oneline.xml"), one);
    const QString preview = GetFilePreviewText(file, 1);
    EXPECT_LT(preview.size(), 140000);
    EXPECT_TRUE(preview.startsWith(QStringLiteral("<r><a>value é</a>")));
    EXPECT_TRUE(preview.trimmed().endsWith(QStringLiteral("<a>value é</a></r>")));
    // a head of a given size never ends inside a character
    EXPECT_FALSE(ReadHeadText(file, 11).contains(QChar::ReplacementCharacter));
    EXPECT_EQ(ReadHeadText(file, 11), QStringLiteral("<r><a>value"));
    EXPECT_EQ(ReadHeadText(file, 12), QStringLiteral("<r><a>value "));
    EXPECT_EQ(ReadHeadText(file, 13), QStringLiteral("<r><a>value "));
    EXPECT_EQ(ReadHeadText(file, 14), QStringLiteral("<r><a>value é"));
}

TEST_F(TextEncodingTest, FirstLinesOfAShortFileAndAMissingFile) {
    const QString file = WriteFile(QStringLiteral("s.txt"), "one  \ntwo\t\n");
    EXPECT_EQ(ReadFirstLines(file, 10), QStringLiteral("one\r\ntwo\r\n"));
    EXPECT_THROW(ReadFirstLines(Path(QStringLiteral("missing.txt")), 3), std::exception);
    EXPECT_THROW(TTxtFileLineCounter(Path(QStringLiteral("missing.txt"))).CountLines(),
                 std::exception);
}

} // namespace

// The record loop's decoder gives exactly what Qt gives, whatever the bytes, and reuses the
// buffer it is handed without touching a copy of it.
TEST(Utf8CodecTest, DecodesAsQtDoes) {
    const QList<QByteArray> bytes = {
        "",
        "plain",
        "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end", // 2, 3 and 4 bytes
        "\xEF\xBB\xBF"
        "after a mark",            // a leading byte order mark
        "bad \xFF byte",           // not UTF-8 at all
        "cut \xE2\x82",            // a sequence cut at the end
        "\xC0\xAF overlong",       // an overlong form
        "\xED\xA0\x80 surrogate",  // an encoded surrogate
        "\xF4\x90\x80\x80 beyond", // beyond U+10FFFF
        "lone \x80 continuation",
        // longer than sixteen bytes, with ASCII runs of every length between the others
        "Zo\xC3\xAB M\xC3\xBCller & S\xC3\xB6hne, Hauptstra\xC3\x9F"
        "e 12, 50667 K\xC3\xB6ln "
        "\xE2\x80\x94 \xE6\xB8\xA1\xE8\xBE\xBA and a long plain tail of forty bytes ....",
        "twenty plain bytes .\xFF then a bad one",
        "sixteen bytes ..\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9 end",
    };
    QString reused = QStringLiteral("an earlier, longer value that leaves its buffer behind");
    for (const QByteArray& b : bytes) {
        const QString copy = reused; // shares the buffer: must stay as it was
        const QString before = copy;
        Utf8Into(QByteArrayView(b), reused);
        EXPECT_EQ(reused, QString::fromUtf8(b)) << b.toHex().constData();
        EXPECT_EQ(reused.isNull(), QString::fromUtf8(b).isNull()) << b.toHex().constData();
        EXPECT_EQ(copy, before);
        // and back, over bytes that held something else
        QByteArray back(3 * reused.size() + 8, 'x');
        back.truncate(Utf8BytesTo(reused, back.data()));
        EXPECT_EQ(back, reused.toUtf8()) << b.toHex().constData();
    }
    // a lone half of a surrogate pair, as QString writes it
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    QByteArray encoded(3 * lone.size(), 'x');
    encoded.truncate(Utf8BytesTo(lone, encoded.data()));
    EXPECT_EQ(encoded, lone.toUtf8());
}
