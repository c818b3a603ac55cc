/*
 * Puts INI files on disk, opens them through TIniFile and checks either the values read or the
 * exact bytes left behind. Reading is lenient about encoding, line ends, blanks and letter case,
 * while writing produces a single form with CRLF line ends and no blanks around the equals sign.
 * Objects opened on the same path must see each other's changes, so a value kept from an earlier
 * read cannot be relied on.
 */
#include "platform/IniFile.h"
#include "platform/Exception.h"
#include "support/TestSupport.h"

#include <QFile>

using quarvel::platform::TIniFile;

namespace {

// Adds nothing to its base and only names the suite. Path, WriteFile and ReadFile are inherited.
class IniFileTest : public quarvel::test::TTempHome {};

TEST_F(IniFileTest, FileAndSectionAreCreatedOnFirstWriteInOneForm) {
    const QString file = Path(QStringLiteral("sub/dir/a.ini"));
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Load"), QStringLiteral("A"), QStringLiteral("def")),
              QStringLiteral("def"));
    // The read above answered with its default and must not have created the file.
    EXPECT_FALSE(QFile::exists(file));
    ini.WriteString(QStringLiteral("Load"), QStringLiteral("A"), QStringLiteral("1"));
    ini.WriteBool(QStringLiteral("Load"), QStringLiteral("B"), true);
    ini.WriteInteger(QStringLiteral("Other"), QStringLiteral("C"), -7);
    // Sections and keys stand in the order of their first write with no blank line between
    // sections, and true is written as 1.
    EXPECT_EQ(ReadFile(file), QByteArray("[Load]\r\nA=1\r\nB=1\r\n[Other]\r\nC=-7\r\n"));
}

// The input has LF line ends, stray blanks and a comment. A write turns all line ends into CRLF,
// and only the matched line loses its indentation and blanks.
TEST_F(IniFileTest, WritesReplaceInPlaceAndKeepEveryOtherLine) {
    const QString file = WriteFile(QStringLiteral("s.xif"),
                                   "; hand-written\n[TargetDB]\nServer=db1\n\n[Load]\nKeep=me\n"
                                   "  SourceFile = a.xml \nOld=x\n\n[Tail]\nZ=1\n");
    TIniFile ini(file);
    // The names match in any letter case, and the spelling already in the file wins: the line
    // stays SourceFile, not sourcefile.
    ini.WriteString(QStringLiteral("LOAD"), QStringLiteral("sourcefile"), QStringLiteral("b.xml"));
    // A new key goes directly after the last entry of its section, ahead of the blank line that
    // separates it from [Tail].
    ini.WriteString(QStringLiteral("load"), QStringLiteral("New"), QStringLiteral("n"));
    EXPECT_EQ(ReadFile(file),
              QByteArray("; hand-written\r\n[TargetDB]\r\nServer=db1\r\n\r\n[Load]\r\n"
                         "Keep=me\r\nSourceFile=b.xml\r\nOld=x\r\nNew=n\r\n\r\n"
                         "[Tail]\r\nZ=1\r\n"));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("Load")),
              QStringList({QStringLiteral("Keep"), QStringLiteral("SourceFile"),
                           QStringLiteral("Old"), QStringLiteral("New")}));
    EXPECT_EQ(ini.ReadSections(), QStringList({QStringLiteral("TargetDB"), QStringLiteral("Load"),
                                               QStringLiteral("Tail")}));
}

TEST_F(IniFileTest, LongValuesAreReadWhole) {
    const QString file = Path(QStringLiteral("long.ini"));
    // Longer than a 16-bit length can express, so a fixed buffer or a short counter would cut it.
    const QString value(300000, QLatin1Char('x'));
    // Written through a temporary object that is gone after this line, so the value read next has
    // to come from the file.
    TIniFile(file).WriteString(QStringLiteral("Load"), QStringLiteral("Fields"), value);
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Load"), QStringLiteral("Fields"), QString()).size(),
              300000);
}

TEST_F(IniFileTest, ReadsAnyMarkAndLineEndWithNamesInAnyCase) {
    struct Case {
        const char* name;
        // A QByteArray and not a C string, because the UTF-16 texts contain zero bytes.
        QByteArray bytes;
    };
    const QByteArray body = "[Load]\r\nName=Zoë\r\n";
    QByteArray utf16le("\xFF\xFE", 2), utf16be("\xFE\xFF", 2);
    // Builds both byte orders by hand, so they are the same on any machine. The letter ë is U+00EB
    // and becomes EB 00 in little endian and 00 EB in big endian.
    for (QChar c : QString::fromUtf8(body)) {
        const char16_t u = c.unicode();
        utf16le.append(char(u & 0xFF)).append(char(u >> 8));
        utf16be.append(char(u >> 8)).append(char(u & 0xFF));
    }
    // In the latin1 row the byte EB is followed by a line end, which is not valid UTF-8, so the
    // reader has to fall back to one byte per character. The cr row also ends without a line end.
    const Case cases[] = {
        {"crlf", body},
        {"lf", "[Load]\nName=Zoë\n"},
        {"cr", "[Load]\rName=Zoë"},
        {"utf8 mark", "\xEF\xBB\xBF" + body},
        {"utf16le", utf16le},
        {"utf16be", utf16be},
        {"latin1", "[load]\nNAME=Zo\xEB\n"},
    };
    for (const Case& c : cases) {
        TIniFile ini(WriteFile(QStringLiteral("enc.ini"), c.bytes));
        EXPECT_EQ(ini.ReadString(QStringLiteral("LOAD"), QStringLiteral("name"), QString()),
                  QStringLiteral("Zoë"))
            << c.name;
    }
}

// The default is 9, a value that no key holds, so a 9 shows that the default was used: for text
// that is no number, for an empty value and for a missing key. Blanks around 42 are ignored, 0x1F
// is 16 + 15 = 31, and $10 is hexadecimal for 16.
TEST_F(IniFileTest, IntegerAndBooleanRules) {
    TIniFile ini(WriteFile(QStringLiteral("n.ini"),
                           "[S]\nDec= 42 \nHex=0x1F\nDollar=$10\nBad=abc\nEmpty=\nNeg=-1\n"));
    struct Case {
        const char* key;
        int expected;
    };
    for (const Case& c : {Case{"Dec", 42}, Case{"Hex", 31}, Case{"Dollar", 16}, Case{"Bad", 9},
                          Case{"Empty", 9}, Case{"Missing", 9}, Case{"Neg", -1}})
        EXPECT_EQ(ini.ReadInteger(QStringLiteral("S"), QString::fromLatin1(c.key), 9), c.expected)
            << c.key;
    // A number other than zero counts as true, even a negative one. Text that is no number yields
    // the default.
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("Neg"), false));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("S"), QStringLiteral("Bad"), false));
}

TEST_F(IniFileTest, ValuesAndNamesThatWouldBreakTheFileAreRefusedAndTheFileIsUntouched) {
    const QString file = WriteFile(QStringLiteral("x.ini"), "[S]\r\nA=1\r\n");
    TIniFile ini(file);
    struct Case {
        // QString can carry the zero character of one of the rows, at which a C string would end.
        QString Section, Key, Value;
    };
    // Each row would read back as something else than was written. A line break could start a
    // section of its own, and the key "K=V" with value 1 would come back as key K with value
    // "V=1".
    const Case cases[] = {
        {QStringLiteral("S"), QStringLiteral("A"), QStringLiteral("1\r\n[Evil]\r\nB=2")},
        {QStringLiteral("S"), QStringLiteral("A"),
         QStringLiteral("x") + QChar(0) + QStringLiteral("y")},
        {QStringLiteral("S"), QStringLiteral("K\n[Evil]"), QStringLiteral("1")},
        {QStringLiteral("S"), QStringLiteral("K=V"), QStringLiteral("1")},
        {QStringLiteral("S]\r\n[Evil"), QStringLiteral("K"), QStringLiteral("1")},
        {QStringLiteral("S"), QStringLiteral(" "), QStringLiteral("1")},
    };
    for (const Case& c : cases)
        EXPECT_THROW(ini.WriteString(c.Section, c.Key, c.Value), quarvel::Exception)
            << c.Section.toStdString() << " / " << c.Key.toStdString();
    // Compared once after all attempts, so a refusal that came after a partial write would show
    // here.
    EXPECT_EQ(ReadFile(file), QByteArray("[S]\r\nA=1\r\n"));
}

// Both objects exist before the file does, and they take turns at writing and reading. An object
// that held on to its first reading would still answer "1" after the other one has written "22".
TEST_F(IniFileTest, SeesChangesMadeThroughAnotherObject) {
    const QString file = Path(QStringLiteral("shared.ini"));
    TIniFile first(file), second(file);
    first.WriteString(QStringLiteral("S"), QStringLiteral("A"), QStringLiteral("1"));
    EXPECT_EQ(second.ReadString(QStringLiteral("S"), QStringLiteral("A"), QString()),
              QStringLiteral("1"));
    second.WriteString(QStringLiteral("S"), QStringLiteral("A"), QStringLiteral("22"));
    EXPECT_EQ(first.ReadString(QStringLiteral("S"), QStringLiteral("A"), QString()),
              QStringLiteral("22"));
    first.DeleteKey(QStringLiteral("S"), QStringLiteral("A"));
    EXPECT_FALSE(second.ValueExists(QStringLiteral("S"), QStringLiteral("A")));
    second.EraseSection(QStringLiteral("S"));
    EXPECT_FALSE(first.SectionExists(QStringLiteral("S")));
}

} // namespace
