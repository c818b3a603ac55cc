/*
 * Reads and writes ini files as lists of classified lines, so that comments, blank lines and
 * unrecognised text survive a rewrite. Reads go through Load, which keeps the parsed lines while
 * the file's size and time stay the same; changes go through Modify, which rereads the file under
 * a lock file, applies the change and writes everything back. While a TUpdate is open, both work
 * on its shared lines in a process-wide table instead, and the outermost Commit writes them once.
 * A mutex guards that table between threads, the lock file guards the ini file between processes.
 */
#include "platform/IniFile.h"

#include "platform/Exception.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QSaveFile>
#include <QStringDecoder>
#include <atomic>
#include <filesystem>

namespace quarvel::platform {

namespace {

// CR, LF and CRLF each end a line: "a", CRLF, CRLF, "b" gives "a", "" and "b". A line break at the
// very end adds no empty line, so repeated reading and writing does not make the file grow.
QStringList SplitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The lock of one file across processes: a lock file beside it.
class TFileLock {
public:
    explicit TFileLock(const QString& fileName) : FLock(fileName + QStringLiteral(".lock")) {
        // The lock file needs its directory, which may not exist before the first write.
        QDir().mkpath(QFileInfo(fileName).absolutePath());
        // A lock file older than 30 seconds may be taken over as left behind, so a lock should be
        // held for less than that. Waiting for another holder ends after 20 seconds with an
        // exception.
        FLock.setStaleLockTime(30000);
        if (!FLock.tryLock(20000))
            throw Exception(QStringLiteral("Cannot write \"%1\": its lock file \"%1.lock\" is "
                                           "held by another program")
                                .arg(fileName));
    }

private:
    QLockFile FLock;
};

QMutex& OpenMutex() {
    // The mutex is not recursive: code that runs while it is held must not come back to Load,
    // Modify or a TUpdate.
    static QMutex mutex;
    return mutex;
}

QString KeyOf(const QString& fileName) {
    // A relative and an absolute spelling of a path must find the same open update; symbolic links
    // are not resolved.
    return QFileInfo(fileName).absoluteFilePath();
}

} // namespace

// The shared state of one file under update. Depth counts the TUpdate objects still open on it,
// and the file lock is held for as long as this object lives.
struct TIniFile::TOpen {
    QList<TLine> Lines;
    int Depth = 0;
    bool Dirty = false;
    std::unique_ptr<TFileLock> Lock;
};

QMap<QString, TIniFile::TOpen*>& TIniFile::OpenUpdates() {
    static QMap<QString, TOpen*> open;
    return open;
}

TIniFile::TUpdate::TUpdate(const QString& fileName) : FFileName(KeyOf(fileName)) {
    QMutexLocker lock(&OpenMutex());
    // The lookup inserts a null entry for a new file, which is why a failed lock has to remove it
    // again.
    TOpen*& open = OpenUpdates()[FFileName];
    if (open == nullptr) {
        auto fresh = std::make_unique<TOpen>();
        try {
            fresh->Lock = std::make_unique<TFileLock>(FFileName);
        } catch (...) {
            OpenUpdates().remove(FFileName);
            throw;
        }
        // Read only once the lock is held, so that no other program's write falls between reading
        // and writing back.
        fresh->Lines = ReadLines(FFileName);
        open = fresh.release();
    }
    ++open->Depth;
}

void TIniFile::TUpdate::Commit() {
    if (FDone)
        return;
    // Set before anything can throw, so that the destructor does not lower the depth a second
    // time.
    FDone = true;
    QMutexLocker lock(&OpenMutex());
    TOpen* open = OpenUpdates().value(FFileName);
    // With two nested updates the inner Commit lowers the depth from 2 to 1 and returns; the outer
    // one reaches 0 and writes.
    if (open == nullptr || --open->Depth > 0)
        return;
    // Ownership is taken before writing, so the file lock lasts through the write and is released
    // even when the write throws.
    std::unique_ptr<TOpen> owned(open);
    OpenUpdates().remove(FFileName);
    if (owned->Dirty)
        WriteLines(FFileName, owned->Lines);
}

TIniFile::TUpdate::~TUpdate() {
    if (FDone)
        return;
    QMutexLocker lock(&OpenMutex());
    TOpen* open = OpenUpdates().value(FFileName);
    // Only the last update to end discards the lines. An inner update that ends without Commit
    // leaves its changes in the shared lines, and an outer Commit still writes them.
    if (open != nullptr && --open->Depth == 0) {
        OpenUpdates().remove(FFileName);
        delete open; // an update that did not commit writes nothing
    }
}

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

// Tries byte order marks first, then strict UTF-8, then an 8-bit code page. The order matters
// because any bytes can be read as 8-bit text, while accented 8-bit text is rarely valid UTF-8: a
// byte E9 followed by a plain letter is an error there.
QString TIniFile::DecodeText(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return decoder(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringConverter::Utf16BE);
        return decoder(bytes.mid(2));
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being kept for a
    // next call.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    // an 8-bit file of an older tool: the Western code page
    QStringDecoder cp1252("windows-1252");
    if (cp1252.isValid())
        return cp1252(bytes);
    // Latin-1 differs from that code page only in the bytes 80 to 9F.
    return QString::fromLatin1(bytes);
}

QList<TIniFile::TLine> TIniFile::ReadLines(const QString& fileName) {
    QList<TLine> lines;
    QFile file(fileName);
    // A file that cannot be opened reads as empty, which lets the first write create it.
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QString& raw : SplitLines(DecodeText(file.readAll()))) {
        TLine line;
        // The raw text is kept beside the parsed parts, because WriteLines writes only the text.
        line.Text = raw;
        const QString trimmed = raw.trimmed();
        if (trimmed.startsWith(QLatin1Char('['))) {
            const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
            line.Kind = TLine::TKind::Section;
            // "[Main] note" gives "Main"; without a closing bracket the rest of the line is the
            // name.
            line.Name = (close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1)).trimmed();
        } else if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char(';')) &&
                   !trimmed.startsWith(QLatin1Char('#'))) {
            // The first equals sign splits the line, so "a=b=c" is key "a" with value "b=c". A
            // line that begins with one has no key and stays plain text.
            const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
            if (eq > 0) {
                line.Kind = TLine::TKind::Entry;
                line.Name = trimmed.left(eq).trimmed();
                line.Value = trimmed.mid(eq + 1).trimmed();
            }
        }
        lines.append(line);
    }
    return lines;
}

namespace {
std::atomic<qint64> GFileWrites{0};
}

qint64 TIniFile::FileWrites() {
    return GFileWrites.load();
}

void TIniFile::WriteLines(const QString& fileName, const QList<TLine>& lines) {
    // Counted before the file is opened, so failed attempts count too.
    ++GFileWrites;
    QString text;
    for (const TLine& line : lines) {
        text += line.Text;
        // Lines end in CRLF and the text is UTF-8 without a mark, whatever the file used before.
        text += QStringLiteral("\r\n");
    }
    const QFileInfo info(fileName);
    QDir().mkpath(info.absolutePath());
    // The text goes to a temporary file that replaces the old one at commit, so a failed write
    // leaves the old file whole.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0 || !file.commit())
        throw Exception(
            QStringLiteral("Cannot write \"%1\": %2").arg(fileName, file.errorString()));
    if (IsPrivatePath(fileName))
        MakePrivate(fileName);
}

// Runs change on fresh lines in FLines; it returns whether it altered them, and false means that
// nothing is stored. With an update open on the file, the lines are copied from it and back and
// the disk is not touched. In that case change runs with the mutex held, so it may use the Find
// helpers but not the reading methods.
void TIniFile::Modify(const std::function<bool()>& change) {
    {
        QMutexLocker lock(&OpenMutex());
        if (TOpen* open = OpenUpdates().value(KeyOf(FFileName))) {
            FLines = open->Lines;
            if (change()) {
                open->Lines = FLines;
                open->Dirty = true;
            }
            FLoaded = false;
            return;
        }
    }
    // The mutex is already released here, so waiting for another program does not block the other
    // threads.
    TFileLock lock(FFileName);
    // The cached lines are not used: another program may have written since, and its changes would
    // be lost.
    FLines = ReadLines(FFileName);
    if (change())
        WriteLines(FFileName, FLines);
    FLoaded = false; // the next read takes the file as written
}

void TIniFile::Load() {
    {
        QMutexLocker lock(&OpenMutex());
        if (TOpen* open = OpenUpdates().value(KeyOf(FFileName))) {
            FLines = open->Lines;
            // These lines belong to the update, so the first read after it ends must go to the
            // file.
            FLoaded = false;
            return;
        }
    }
    std::error_code ec;
    const std::filesystem::path path(FFileName.toStdU16String());
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path, ec));
    if (ec) {
        FLines.clear();
        FLoaded = true;
        // No real size equals -1, so the file is read once it appears.
        FStampSize = -1;
        return;
    }
    const auto time = std::filesystem::last_write_time(path, ec).time_since_epoch().count();
    // Both must match, since a value replaced by one of the same length shows only in the time.
    if (FLoaded && size == FStampSize && time == FStampTime)
        return;
    // Size and time were taken before reading: if the file changes in between, the older stamp no
    // longer matches and the next Load reads again.
    FLines = ReadLines(FFileName);
    FLoaded = true;
    FStampSize = size;
    FStampTime = time;
}

int TIniFile::FindSection(const QString& section) const {
    const QString name = section.trimmed();
    // The first section of a name wins; entries under a later duplicate are not found.
    for (int i = 0; i < FLines.size(); ++i)
        if (FLines.at(i).Kind == TLine::TKind::Section && SameName(FLines.at(i).Name, name))
            return i;
    return -1;
}

// Gives the index after the section's last line, which is the next header or the end of the list.
// With "[A]", "x=1", "[B]" and sectionLine 0 it is 2.
int TIniFile::SectionEnd(int sectionLine) const {
    int i = sectionLine + 1;
    while (i < FLines.size() && FLines.at(i).Kind != TLine::TKind::Section)
        ++i;
    return i;
}

int TIniFile::FindEntry(int sectionLine, const QString& key) const {
    const QString name = key.trimmed();
    const int end = SectionEnd(sectionLine);
    for (int i = sectionLine + 1; i < end; ++i)
        if (FLines.at(i).Kind == TLine::TKind::Entry && SameName(FLines.at(i).Name, name))
            return i;
    return -1;
}

QString TIniFile::ReadString(const QString& section, const QString& key,
                             const QString& defaultValue) {
    Load();
    const int s = FindSection(section);
    if (s < 0)
        return defaultValue;
    const int e = FindEntry(s, key);
    // A key written as "key=" gives the empty string, not the default.
    return e < 0 ? defaultValue : FLines.at(e).Value;
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int defaultValue) {
    const QString text = ReadString(section, key, QString()).trimmed();
    if (text.isEmpty())
        return defaultValue;
    bool ok = false;
    int value = 0;
    // "$1F" and "0x1F" both give 31. Text that is no number, or does not fit an int, gives the
    // default.
    if (text.startsWith(QLatin1Char('$')))
        value = text.mid(1).toInt(&ok, 16);
    else if (text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toInt(&ok, 16);
    else
        value = text.toInt(&ok, 10);
    return ok ? value : defaultValue;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) {
    // Numbers other than 0 are true; words such as "yes" are not numbers and give the default.
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    // A line break would turn the rest of the value into lines of their own at the next read. The
    // checks run before Modify, so a refused write takes no lock.
    if (value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n')) ||
        value.contains(QChar(0)))
        throw Exception(QStringLiteral("Cannot write key \"%1\" of section \"%2\" to \"%3\": "
                                       "the value holds a line break or a NUL character")
                            .arg(key, section, FFileName));
    CheckName(section, QStringLiteral("section"));
    CheckName(key, QStringLiteral("key"));
    Modify([&] { return PutEntry(section, key, value); });
}

// Changes FLines only and returns whether a line changed, so it must run inside Modify.
bool TIniFile::PutEntry(const QString& section, const QString& key, const QString& value) {
    TLine entry;
    entry.Kind = TLine::TKind::Entry;
    entry.Name = key.trimmed();
    // Value is trimmed as a reread would give it, while the line's text keeps the value as passed.
    entry.Value = value.trimmed();
    entry.Text = entry.Name + QLatin1Char('=') + value;
    int s = FindSection(section);
    if (s < 0) {
        TLine head;
        head.Kind = TLine::TKind::Section;
        head.Name = section.trimmed();
        head.Text = QLatin1Char('[') + head.Name + QLatin1Char(']');
        FLines.append(head);
        FLines.append(entry);
    } else if (const int e = FindEntry(s, key); e >= 0) {
        if (FLines.at(e).Text == entry.Text)
            return false;
        // The file's own spelling of the key is kept: writing "key" over "Key=1" gives "Key=2".
        entry.Name = FLines.at(e).Name;
        entry.Text = entry.Name + QLatin1Char('=') + value;
        FLines[e] = entry;
    } else {
        // after the last non-blank line of the section
        int insertAt = SectionEnd(s);
        // With "[A]", "x=1", a blank line and "[B]" the entry goes in at index 2, so the blank
        // line still separates the sections. The bound keeps it below the header.
        while (insertAt > s + 1 && FLines.at(insertAt - 1).Text.trimmed().isEmpty())
            --insertAt;
        FLines.insert(insertAt, entry);
    }
    return true;
}

// The text in what also selects the rule: "key" forbids an equals sign, other texts forbid a
// closing bracket, as ReadLines would cut the name there. Line breaks are shown escaped, to keep
// the message on one line.
void TIniFile::CheckName(const QString& name, const QString& what) const {
    // a name must not begin a line or a section of its own
    const bool key = what == QStringLiteral("key");
    if (name.contains(QLatin1Char('\r')) || name.contains(QLatin1Char('\n')) ||
        name.contains(QChar(0)) || (key && name.contains(QLatin1Char('='))) ||
        (!key && name.contains(QLatin1Char(']'))) || name.trimmed().isEmpty())
        throw Exception(
            QStringLiteral("Cannot write to \"%1\": the %2 name \"%3\" is not allowed in an ini "
                           "file")
                .arg(FFileName, what,
                     QString(name)
                         .replace(QLatin1Char('\r'), QStringLiteral("\\r"))
                         .replace(QLatin1Char('\n'), QStringLiteral("\\n"))));
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString& section) {
    Load();
    return FindSection(section) >= 0;
}

bool TIniFile::ValueExists(const QString& section, const QString& key) {
    Load();
    const int s = FindSection(section);
    // Tells a key with an empty value from a missing one, which ReadString with an empty default
    // cannot.
    return s >= 0 && FindEntry(s, key) >= 0;
}

QStringList TIniFile::ReadSections() {
    Load();
    QStringList names;
    // A repeated section is listed once, in its first spelling.
    for (const TLine& line : FLines)
        if (line.Kind == TLine::TKind::Section && !names.contains(line.Name, Qt::CaseInsensitive))
            names.append(line.Name);
    return names;
}

QStringList TIniFile::ReadSection(const QString& section) {
    QStringList names;
    for (const auto& pair : ReadSectionValues(section))
        names.append(pair.first);
    return names;
}

QList<QPair<QString, QString>> TIniFile::ReadSectionValues(const QString& section) {
    Load();
    QList<QPair<QString, QString>> values;
    const int s = FindSection(section);
    if (s < 0)
        return values;
    const int end = SectionEnd(s);
    for (int i = s + 1; i < end; ++i) {
        const TLine& line = FLines.at(i);
        if (line.Kind != TLine::TKind::Entry)
            continue;
        // The first of several equal keys counts, as in FindEntry, so the list agrees with
        // ReadString.
        const bool seen = std::any_of(values.begin(), values.end(),
                                      [&](const auto& p) { return SameName(p.first, line.Name); });
        if (!seen)
            values.append({line.Name, line.Value});
    }
    return values;
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
    Modify([&] {
        const int s = FindSection(section);
        // FindEntry needs a real header index: -1 would make it search the lines above the first
        // section.
        const int e = s < 0 ? -1 : FindEntry(s, key);
        if (e < 0)
            return false;
        // Only the first match goes; a duplicate further down then becomes the value that is read.
        FLines.removeAt(e);
        return true;
    });
}

void TIniFile::EraseSection(const QString& section) {
    Modify([&] {
        const int s = FindSection(section);
        if (s < 0)
            return false;
        // Takes the header and everything up to the next one, comments included: a header at 2 and
        // the next at 5 remove three lines.
        FLines.remove(s, SectionEnd(s) - s);
        return true;
    });
}

} // namespace quarvel::platform
