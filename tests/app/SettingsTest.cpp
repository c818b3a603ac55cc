/*
 * Checks settings storage and the general helpers for folders, text, files and system
 * descriptions. The settings tests write a config file or a registry value in the temporary home,
 * call a load function and look at the static members of TSettings, then save and read back. Those
 * statics and the pinned locale are shared by the whole process, so the fixture puts them back
 * after each test.
 */
#include "app/Settings.h"
#include "platform/Exception.h"
#include "platform/LocaleInfo.h"
#include "platform/RegistryStore.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

using namespace quarvel;

namespace {

class SettingsTest : public test::TTempHome {
protected:
    // Statics survive from one test to the next, so a value left here would make a later check of
    // the defaults depend on test order. The base class is torn down last.
    void TearDown() override {
        platform::TLocaleInfo::Unpin();
        TSettings::DefaultFieldType.clear();
        TSettings::NotCreateEmptyExportFile = false;
        TSettings::ShowLaunch = true;
        TTempHome::TearDown();
    }
};

TEST_F(SettingsTest, ConfigIniLivesInTheProductFolderAndFallsBackToDefaults) {
    EXPECT_EQ(ConfigIniPath(), Path(QStringLiteral("data/Quarvel/config.ini")));
    // No config file has been written yet, so both loads must succeed and leave the defaults.
    LoadDBImportSettings();
    LoadDBExportSettings();
    EXPECT_TRUE(TSettings::DefaultFieldType.isEmpty());
    EXPECT_FALSE(TSettings::NotCreateEmptyExportFile);

    WriteFile(
        QStringLiteral("data/Quarvel/config.ini"),
        "[DBImport]\nDefaultFieldType=nvarchar(400)\n[DBExport]\nNotCreateEmptyExportFile=1\n");
    LoadDBImportSettings();
    LoadDBExportSettings();
    EXPECT_EQ(TSettings::DefaultFieldType, QStringLiteral("nvarchar(400)"));
    EXPECT_TRUE(TSettings::NotCreateEmptyExportFile);

    WriteFile(QStringLiteral("data/Quarvel/config.ini"),
              "[DBExport]\nNotCreateEmptyExportFile=yes\n");
    LoadDBExportSettings();
    // The flag was true from the load before, so false shows that loading assigns the default and
    // does not merely keep the old value.
    EXPECT_FALSE(TSettings::NotCreateEmptyExportFile); // letters read as the default

    TSettings::DefaultFieldType = QStringLiteral("varchar(50)");
    SaveDBImportSettings();
    // Cleared so that the text compared below can only have come from the file.
    TSettings::DefaultFieldType.clear();
    LoadDBImportSettings();
    EXPECT_EQ(TSettings::DefaultFieldType, QStringLiteral("varchar(50)"));
}

TEST_F(SettingsTest, NotShowLaunchIsCreatedEmptyWhenMissingAndWrittenAsMinusOneOrZero) {
    auto& store = platform::TRegistryStore::CurrentUser();
    LoadAppSettings();
    EXPECT_TRUE(TSettings::ShowLaunch);
    EXPECT_EQ(store.ReadString(RegistryRoot, QStringLiteral("NotShowLaunch")), QString());

    // The stored value has the opposite sense: ShowLaunch false is written as -1 and true as 0.
    TSettings::ShowLaunch = false;
    SaveAppSettings();
    EXPECT_EQ(store.ReadString(RegistryRoot, QStringLiteral("NotShowLaunch")),
              QStringLiteral("-1"));
    // Set to the opposite of what was stored, so the load has to change it for the check to pass.
    TSettings::ShowLaunch = true;
    LoadAppSettings();
    EXPECT_FALSE(TSettings::ShowLaunch);
    TSettings::ShowLaunch = true;
    SaveAppSettings();
    EXPECT_EQ(store.ReadString(RegistryRoot, QStringLiteral("NotShowLaunch")), QStringLiteral("0"));
}

TEST_F(SettingsTest, AppDataDirIsCreatedAndAFailureNamesTheFolder) {
    const QString dir = GetAppDataDir(QStringLiteral("Quarvel"));
    EXPECT_EQ(dir, Path(QStringLiteral("data/Quarvel")) + QDir::separator());
    EXPECT_TRUE(QDir(dir).exists());
    EXPECT_EQ(GetExceptionLogPath(QStringLiteral("quarvel2")),
              Path(QStringLiteral("data/quarvel2/exception.log")));

    // A folder cannot be made beneath a plain file whatever the user's rights, so this failure
    // also occurs when the tests run as root.
    WriteFile(QStringLiteral("blocked"), "a file where a folder should be");
    qputenv("XDG_DATA_HOME", Path(QStringLiteral("blocked")).toLocal8Bit());
    try {
        GetAppDataDir(QStringLiteral("Quarvel"));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Cannot create \"%1\"")
                      .arg(QDir::toNativeSeparators(Path(QStringLiteral("blocked/Quarvel")))));
    }
}

TEST_F(SettingsTest, FileSizeTextUsesTheLocaleSeparator) {
    struct Case {
        qint64 size;
        const char* english;
        const char* german;
    };
    // The unit follows from the raw size, before rounding: 1073741823 is one byte short of a
    // gigabyte, so it stays in MB although it rounds to 1024.000. Gigabyte figures are padded to
    // eight characters, hence the three leading spaces.
    const Case cases[] = {
        {0, "0 Bytes", "0 Bytes"},
        {1023, "1023 Bytes", "1023 Bytes"},
        {1024, "1.000 KB", "1,000 KB"},
        {1048575, "1023.999 KB", "1023,999 KB"},
        {1048576, "1.000 MB", "1,000 MB"},
        {1073741823, "1024.000 MB", "1024,000 MB"},
        {1073741824, "   1.000 GB", "   1,000 GB"},
        {5368709120LL, "   5.000 GB", "   5,000 GB"},
    };
    for (const Case& c : cases) {
        platform::TLocaleInfo::Pin(QLocale(QLocale::English, QLocale::UnitedStates));
        EXPECT_EQ(FileSizeText(c.size), QString::fromLatin1(c.english));
        platform::TLocaleInfo::Pin(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(FileSizeText(c.size), QString::fromLatin1(c.german));
    }
    // The German locale is still pinned from the loop, so just the first digit is compared, which
    // is the same under either separator.
    EXPECT_EQ(GetFileSizeText(WriteFile(QStringLiteral("k"), QByteArray(1024, 'x'))).left(1),
              QStringLiteral("1"));
}

TEST_F(SettingsTest, StringHelpers) {
    // Empty pieces are kept, so n separators give n + 1 pieces and even an empty text gives a list
    // of one. Outer blanks are trimmed, as the third case shows.
    EXPECT_EQ(SplitText(QStringLiteral("a|b|"), QLatin1Char('|')),
              QStringList({QStringLiteral("a"), QStringLiteral("b"), QString()}));
    EXPECT_EQ(SplitText(QStringLiteral("|"), QLatin1Char('|')),
              QStringList({QString(), QString()}));
    EXPECT_EQ(SplitText(QStringLiteral("  x  "), QLatin1Char('|')),
              QStringList{QStringLiteral("x")});
    EXPECT_EQ(SplitText(QString(), QLatin1Char('|')), QStringList{QString()});

    EXPECT_EQ(TextBefore(QStringLiteral("a=b=c"), QStringLiteral("=")), QStringLiteral("a"));
    // Without the separator, TextBefore and TextAfter both give an empty text, whereas
    // TextAfterLast below returns the whole input.
    EXPECT_EQ(TextBefore(QStringLiteral("abc"), QStringLiteral("=")), QString());
    EXPECT_EQ(TextAfter(QStringLiteral("a=b=c"), QStringLiteral("=")), QStringLiteral("b=c"));
    EXPECT_EQ(TextAfter(QStringLiteral("abc"), QStringLiteral("=")), QString());
    EXPECT_EQ(TextBetween(QStringLiteral("x(abc)y"), QStringLiteral("("), QStringLiteral(")")),
              QStringLiteral("abc"));
    EXPECT_EQ(TextAfterLast(QStringLiteral("a.b.c"), QLatin1Char('.')), QStringLiteral("c"));
    EXPECT_EQ(TextAfterLast(QStringLiteral("abc"), QLatin1Char('.')), QStringLiteral("abc"));
    EXPECT_EQ(PadLeft(QStringLiteral("7"), 3, QLatin1Char('0')), QStringLiteral("007"));
    EXPECT_EQ(PadLeft(QStringLiteral("1234"), 3, QLatin1Char('0')), QStringLiteral("1234"));
    // CR and LF are replaced one by one, so a CRLF leaves two spaces.
    EXPECT_EQ(LineBreaksToSpaces(QStringLiteral("a\r\nb\nc")), QStringLiteral("a  b c"));
    EXPECT_EQ(RightText(QStringLiteral("abcdef"), 2), QStringLiteral("ef"));
    EXPECT_EQ(DropRight(QStringLiteral("abcdef"), 2), QStringLiteral("abcd"));
    EXPECT_EQ(StripTrailingChar(QStringLiteral("a\\"), QLatin1Char('\\')), QStringLiteral("a"));
    // Ten characters exceed the limit of 5, so the first 2 and last 3 remain around the dots. The
    // result has 17 characters, longer than the input: the limit decides when to shorten, not how
    // long the result may be. A text of exactly 5 is left alone.
    EXPECT_EQ(AbbreviateText(QStringLiteral("0123456789"), 5, 2, 3),
              QStringLiteral("01   ......   789"));
    EXPECT_EQ(AbbreviateText(QStringLiteral("01234"), 5, 2, 3), QStringLiteral("01234"));
    EXPECT_EQ(BytesToHex(QByteArray("\x01\xAB", 2)), QStringLiteral("01AB"));
    EXPECT_EQ(LastLines(QStringLiteral("1\r\n2\r\n3\r\n"), 2), QStringLiteral("2\r\n3\r\n"));
    // A count of 0 means every line, and the result uses CRLF even where the input had a bare LF.
    EXPECT_EQ(LastLines(QStringLiteral("1\n2"), 0), QStringLiteral("1\r\n2\r\n"));
    // The backslash counts as a folder separator on every platform, and only the last extension is
    // removed.
    EXPECT_EQ(GetFileNameNoExt(QStringLiteral("C:\\data\\orders.v2.xml")),
              QStringLiteral("orders.v2"));
    EXPECT_EQ(GetFileNameNoExt(QStringLiteral("/data/readme")), QStringLiteral("readme"));
}

TEST_F(SettingsTest, TextFilesAndTryCreateFile) {
    const QString file = WriteFile(QStringLiteral("t.txt"), "\xEF\xBB\xBF"
                                                            "one\ntwo\r\nthree");
    // The byte order mark is dropped and each line ends in CRLF, including the last one, which had
    // no break in the file.
    EXPECT_EQ(ReadTextFile(file), QStringLiteral("one\r\ntwo\r\nthree\r\n"));
    const QString made = Path(QStringLiteral("made.txt"));
    // An empty result means success and a non-empty one reports the failure. The new file is not
    // empty: it holds one CRLF, which the appended line below follows.
    EXPECT_EQ(TryCreateFile(made), QString());
    EXPECT_EQ(ReadFile(made), QByteArray("\r\n"));
    EXPECT_FALSE(TryCreateFile(Path(QStringLiteral("no/such/dir/x.txt"))).isEmpty());
    AppendTextLine(QStringLiteral("x"), made);
    EXPECT_EQ(ReadFile(made), QByteArray("\r\nx\r\n"));
    // Both kinds of slash separate folders here, so three nested folders are expected.
    ForceFolders(Path(QStringLiteral("a\\b/c")));
    EXPECT_TRUE(QDir(Path(QStringLiteral("a/b/c"))).exists());
}

TEST_F(SettingsTest, SystemDescriptionHelpers) {
    platform::TLocaleInfo::Pin(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(GetSystemLanguage(), QStringLiteral("German"));
    EXPECT_EQ(GetDecimalSeparator(), QLatin1Char(','));
    EXPECT_FALSE(GetOSVersion().isEmpty());
    EXPECT_TRUE(GetAppVersion().endsWith(QStringLiteral(" (x64)")) ||
                GetAppVersion().endsWith(QStringLiteral(" (x86)")));
    // A missing file yields this fixed text, not an exception.
    EXPECT_EQ(GetFileVersion(Path(QStringLiteral("nothing"))), QStringLiteral("x.x.x.x"));
}

} // namespace
