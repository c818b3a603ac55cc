/*
 * Holds the program-wide settings and the helpers for folders, text files, versions and strings.
 * The Load functions fill TSettings from config.ini or the registry, and the Save functions write
 * their part back; until a load runs, the defaults below hold. The paths of config.ini and the
 * exception log go through GetAppDataDir, which creates the folder and throws when it cannot, so
 * even reading a setting can throw. The functions that read or write a whole text file throw on
 * failure, while TryCreateFile returns the error as text.
 */
#include "app/Settings.h"

#include "app/TextEncoding.h"
#include "platform/Exception.h"
#include "platform/LocaleInfo.h"
#include "platform/Paths.h"
#include "platform/RegistryStore.h"
#include "platform/UniConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>

#ifndef QUARVEL_VERSION
// Stands in when the build defines no version, so the version functions still have a text to
// return.
#define QUARVEL_VERSION "0.0.0.0"
#endif

namespace quarvel {

QString TSettings::DefaultFieldType;
bool TSettings::NotCreateEmptyExportFile = false;
bool TSettings::ShowLaunch = true;

const QString RegistryRoot = QStringLiteral("Software\\Kestrune\\Quarvel");
const QString ProductName = QStringLiteral("Quarvel");

namespace {
const QString DBImportSection = QStringLiteral("DBImport");
const QString DBExportSection = QStringLiteral("DBExport");
} // namespace

// Asking for the path already creates the program's data folder, but not the file itself.
QString ConfigIniPath() {
    return GetAppDataDir(ProductName) + QStringLiteral("config.ini");
}

QString ReadConfigString(const QString& section, const QString& key, const QString& defaultValue) {
    const QString path = ConfigIniPath();
    if (!QFileInfo::exists(path))
        return defaultValue;
    return platform::TIniFile(path).ReadString(section, key, defaultValue);
}

// The key is read with an empty default, which does not convert, so a missing key, an empty value
// and a text such as "abc" all end at defaultValue. Blanks around the number are allowed: " 30 "
// gives 30.
qint64 ReadConfigInteger(const QString& section, const QString& key, qint64 defaultValue) {
    const QString text = ReadConfigString(section, key, QString()).trimmed();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : defaultValue;
}

void LoadDBImportSettings() {
    const QString path = ConfigIniPath();
    // Set before the test for the file, so the timeout becomes 600 even when there is no
    // config.ini.
    platform::TUniConnection::SetDefaultQueryTimeout(static_cast<int>(
        ReadConfigInteger(QStringLiteral("Database"), QStringLiteral("QueryTimeoutSeconds"), 600)));
    // Without a file the field type keeps the value it has in memory; it is not reset to empty.
    if (!QFileInfo::exists(path))
        return;
    platform::TIniFile ini(path);
    TSettings::DefaultFieldType =
        ini.ReadString(DBImportSection, QStringLiteral("DefaultFieldType"), QString());
}

void SaveDBImportSettings() {
    platform::TIniFile ini(ConfigIniPath());
    ini.WriteString(DBImportSection, QStringLiteral("DefaultFieldType"),
                    TSettings::DefaultFieldType);
}

void LoadDBExportSettings() {
    const QString path = ConfigIniPath();
    // As with the import settings, a missing file leaves the current value alone.
    if (!QFileInfo::exists(path))
        return;
    platform::TIniFile ini(path);
    TSettings::NotCreateEmptyExportFile =
        ini.ReadBool(DBExportSection, QStringLiteral("NotCreateEmptyExportFile"), false);
}

void LoadAppSettings() {
    // "-1" is true, "0" false; a missing or unreadable value reads false (show the dialog).
    const QString stored = ReadRegString(RegistryRoot, QStringLiteral("NotShowLaunch")).trimmed();
    bool ok = false;
    const int value = stored.toInt(&ok);
    TSettings::ShowLaunch = !(ok && value != 0);
}

void SaveAppSettings() {
    // The stored value is the negation of ShowLaunch, written in the form LoadAppSettings reads:
    // true is saved as "0", false as "-1".
    WriteRegString(RegistryRoot, QStringLiteral("NotShowLaunch"),
                   TSettings::ShowLaunch ? QStringLiteral("0") : QStringLiteral("-1"));
}

// --- registry ---

QString ReadRegString(const QString& key, const QString& name) {
    // An existing but empty value is returned at once. Only a missing one leads to the write
    // below, so reading can change the registry.
    auto& store = platform::TRegistryStore::CurrentUser();
    if (const auto value = store.ReadString(key, name))
        return *value;
    store.WriteString(key, name, QString());
    return QString();
}

void WriteRegString(const QString& key, const QString& name, const QString& value) {
    platform::TRegistryStore::CurrentUser().WriteString(key, name, value);
}

// --- folders and files ---

QString GetHelpFilePath(const QString& page) {
    // The folders are tried in order and the first one that holds the page wins. cleanPath
    // resolves the ".." of the second folder, so the returned path is free of it.
    const QString program = QCoreApplication::applicationDirPath();
    for (const QString& folder : {program + QStringLiteral("/help/"),
                                  program + QStringLiteral("/../share/quarvel/help/")}) {
        const QString path = QDir::cleanPath(folder + page);
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

QString GetAppDataDir(const QString& name) {
    const QString folder = platform::UserDataRoot() + QDir::separator() + name;
    // the program's folder holds settings and enciphered passwords: its owner's only
    if (!platform::MakePrivateFolder(folder))
        throw Exception(QStringLiteral("Cannot create \"%1\"").arg(folder));
    return folder + QDir::separator();
}

QString GetDocumentsDir() {
    return platform::DocumentsDir();
}

QString GetExceptionLogPath(const QString& appName) {
    return GetAppDataDir(appName) + QStringLiteral("exception.log");
}

QString ReadTextFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("Cannot open file \"%1\": %2").arg(fileName, file.errorString()));
    // The mark is cut off before decoding and only chooses the encoding, so it cannot show up as a
    // character at the start of the text.
    const QByteArray bytes = file.readAll();
    const QByteArray mark = ByteOrderMarkOf(bytes);
    QString text = DecodeText(bytes.mid(mark.size()), EncodingOfMark(mark));
    QString result;
    result.reserve(text.size() + 16);
    // start is the first character not yet copied. Each break copies the text from start up to it
    // and writes "\r\n" instead, so "a\rb\nc" becomes three lines with the same ending.
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            result += QStringView(text).mid(start, i - start);
            result += QStringLiteral("\r\n");
            // A "\r\n" pair is one break; without skipping its second half an empty line would
            // follow each line.
            if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // Reached by a last line without a break. Text that ends with a break has start equal to its
    // size here and gets no extra line.
    if (start < text.size()) {
        result += QStringView(text).mid(start);
        result += QStringLiteral("\r\n");
    }
    return result;
}

void WriteTextFile(const QString& text, const QString& fileName) {
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // write leaves the old file as it was. One "\r\n" is added after the text, and the bytes are
    // UTF-8 without a mark.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write((text + QStringLiteral("\r\n")).toUtf8()) < 0 || !file.commit())
        throw Exception(
            QStringLiteral("Cannot write file \"%1\": %2").arg(fileName, file.errorString()));
}

// Adds to the end and creates the file when it is missing. Unlike WriteTextFile it works on the
// file directly, so there is no old copy to fall back on.
void AppendTextLine(const QString& text, const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) ||
        file.write((text + QStringLiteral("\r\n")).toUtf8()) < 0)
        throw Exception(
            QStringLiteral("Cannot write file \"%1\": %2").arg(fileName, file.errorString()));
}

QString TryCreateFile(const QString& fileName) {
    QFile file(fileName);
    // Truncate drops the content of an existing file as soon as it opens, before anything is
    // written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString());
    if (file.write("\r\n") < 0)
        return QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString());
    return QString();
}

void ForceFolders(const QString& path) {
    const QString native = platform::NormalizeSeparators(path);
    // An empty path and an existing folder count as done, so callers may ask repeatedly.
    if (native.isEmpty() || QFileInfo(native).isDir())
        return;
    if (!QDir().mkpath(native))
        throw Exception(QStringLiteral("Cannot create \"%1\"").arg(native));
}

// The unit changes at 1024, 1048576 and 1073741824 bytes, and above plain bytes there are three
// decimals: 1536 / 1024 gives "1.500 KB", with the point replaced by the locale's separator. Sizes
// in GB are also padded on the left to eight characters before the unit.
QString FileSizeText(qint64 size) {
    const QChar point = platform::TLocaleInfo::DecimalSeparator();
    auto fixed = [&](double value) {
        // The number is formatted with a point first, which is then swapped for the locale's
        // separator.
        QString text = QString::asprintf("%.3f", value);
        text.replace(QLatin1Char('.'), point);
        return text;
    };
    if (size < 1024)
        return QString::number(size) + QStringLiteral(" Bytes");
    if (size <= 1048575)
        return fixed(static_cast<double>(size) / 1024.0) + QStringLiteral(" KB");
    if (size > 1073741823)
        return fixed(static_cast<double>(size) / 1073741824.0).rightJustified(8) +
               QStringLiteral(" GB");
    return fixed(static_cast<double>(size) / 1048576.0) + QStringLiteral(" MB");
}

QString GetFileSizeText(const QString& fileName) {
    return FileSizeText(QFileInfo(fileName).size());
}

QString GetFilePreviewText(const QString& fileName, qint64 lineCount) {
    const QString gap = QStringLiteral("\r\n\r\n...\r\n\r\n\r\n");
    // at most 64 KiB from each end, whatever the length of the file's lines
    constexpr qint64 Part = 65536;
    const qint64 size = QFileInfo(fileName).size();
    // Above 131072 bytes the two parts cannot overlap, and lineCount plays no role: 80 lines come
    // from the head and 20 from the tail. Smaller files are read by line, so their size limits the
    // cost.
    if (size > 2 * Part) {
        // A negative from takes the last count lines; otherwise the first count lines are taken.
        // The max keeps the start at 0 when there are fewer lines than asked for.
        auto lines = [](const QString& text, qsizetype from, qsizetype count) {
            QStringList all = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
            if (from < 0)
                all = all.mid(std::max<qsizetype>(0, all.size() - count));
            else
                all = all.mid(0, count);
            return all.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
        };
        return lines(ReadHeadText(fileName, Part), 0, 80) + gap +
               lines(ReadTailText(fileName, Part), -1, 20);
    }
    // Over 100 lines, the first 80 and last 20 are shown around the gap. With 100 or fewer the
    // whole file fits and needs no gap.
    if (lineCount > 100)
        return ReadFirstLines(fileName, 80) + gap + ReadLastLines(fileName, 20);
    return ReadFirstLines(fileName, 100);
}

QString GetFileNameNoExt(const QString& fileName) {
    QString name = QFileInfo(platform::NormalizeSeparators(fileName)).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return name;
    const QString ext = name.mid(dot);
    name.remove(name.indexOf(ext), ext.size());
    return name;
}

QDateTime GetFileModifiedTime(const QString& fileName) {
    return QFileInfo(fileName).lastModified().toLocalTime();
}

// --- version and system ---

QString GetFileVersion(const QString& fileName) {
    // The version is compiled into this program; other files carry none we can read.
    if (QFileInfo(fileName).canonicalFilePath() ==
        QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath())
        return QStringLiteral(QUARVEL_VERSION);
    return QStringLiteral("x.x.x.x");
}

QString GetAppVersion() {
    // the bits of this program's own build, not of the system
    return QStringLiteral(QUARVEL_VERSION) +
           (sizeof(void*) == 8 ? QStringLiteral(" (x64)") : QStringLiteral(" (x86)"));
}

QString GetOSVersion() {
    return platform::OSDescription();
}

bool IsWin64() {
    return GetOSVersion().contains(QStringLiteral("64"));
}

QString GetOSBits() {
    return IsWin64() ? QStringLiteral("x64") : QStringLiteral("x86");
}

QString GetSystemLanguage() {
    return platform::TLocaleInfo::LanguageName();
}

QChar GetDecimalSeparator() {
    return platform::TLocaleInfo::DecimalSeparator();
}

// --- strings ---

QStringList SplitText(const QString& text, QChar separator) {
    QStringList list;
    QString rest = text.trimmed();
    qsizetype at = rest.indexOf(separator);
    while (at >= 0) {
        list.append(rest.left(at));
        rest.remove(0, at + 1);
        at = rest.indexOf(separator);
    }
    list.append(rest);
    return list;
}

// Cuts at the first occurrence. A missing sub gives empty text, the same result as when text
// begins with sub.
QString TextBefore(const QString& text, const QString& sub) {
    const qsizetype at = text.indexOf(sub);
    return at < 0 ? QString() : text.left(at);
}

QString TextAfter(const QString& text, const QString& sub) {
    const qsizetype at = text.indexOf(sub);
    return at < 0 ? QString() : text.mid(at + sub.size());
}

// The second mark is searched only behind the first: "x]a[b]c" with "[" and "]" gives "b". If
// either mark is missing the result is empty.
QString TextBetween(const QString& text, const QString& before, const QString& after) {
    return TextBefore(TextAfter(text, before), after);
}

// Without ch the whole text comes back, unlike TextAfter, which then returns empty text.
QString TextAfterLast(const QString& text, QChar ch) {
    const qsizetype at = text.lastIndexOf(ch);
    return at < 0 ? text : text.mid(at + 1);
}

// Text already as long as width is returned whole, never cut.
QString PadLeft(const QString& text, int width, QChar ch) {
    return text.size() >= width ? text : QString(width - text.size(), ch) + text;
}

// Each character is replaced by itself, so the length stays the same and a "\r\n" pair becomes two
// spaces.
QString LineBreaksToSpaces(const QString& text) {
    QString result = text;
    for (QChar& c : result)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    return result;
}

QString RightText(const QString& text, int n) {
    // The guard is needed because QString::right returns the whole text for a negative count.
    return n <= 0 ? QString() : text.right(n);
}

QString DropRight(const QString& text, int n) {
    // The max matters when n exceeds the length: left would take a negative count as the whole
    // text, whereas here the result is empty.
    return n <= 0 ? text : text.left(std::max<qsizetype>(0, text.size() - n));
}

// Removes one character at most: "a//" becomes "a/".
QString StripTrailingChar(const QString& text, QChar ch) {
    return text.endsWith(ch) ? text.left(text.size() - 1) : text;
}

// maxLength decides only whether to shorten. The result is head plus tail characters plus the
// filler, so its length follows from those and not from maxLength.
QString AbbreviateText(const QString& text, int maxLength, int head, int tail) {
    if (text.size() <= maxLength)
        return text;
    return text.left(head) + QStringLiteral("   ......   ") + text.right(tail);
}

QString BytesToHex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// Ends each returned line with "\r\n", whatever breaks the text had. With n of 2, "a\nb\nc\n"
// gives "b\r\nc\r\n"; with n of 0 or less all lines are kept.
QString LastLines(const QString& text, int n) {
    // "\r\n" stands first in the pattern so that a pair is taken as one break, not two.
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    // A final break makes split add an empty piece after it, which is not a line and would use up
    // one of the n.
    if (!lines.isEmpty() && lines.last().isEmpty() &&
        (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))))
        lines.removeLast();
    if (n > 0 && lines.size() > n)
        lines = lines.mid(lines.size() - n);
    QString result;
    for (const QString& line : lines)
        result += line + QStringLiteral("\r\n");
    return result;
}

} // namespace quarvel
