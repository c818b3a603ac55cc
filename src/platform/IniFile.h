#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace quarvel::platform {

// An ini file with the private-profile rules: section and key names ignore letter case and the
// blanks around them; a write replaces the key's line in place, appends a new key after the last
// entry of its section and a new section at the end of the file, and leaves every other line as
// it was; the file and the section are created on the first write. Every write reaches the disk
// at once. Values are read whole, whatever their length.
//
// Reading accepts a UTF-8 or UTF-16 byte-order mark, UTF-8 without a mark (falling back to
// code page 1252 for bytes that are not UTF-8) and CRLF, LF or CR line ends; lines beginning
// with ";" or "#" are comments, kept as they are. Writing produces one form: UTF-8 without a
// mark, CRLF line ends, replacing the file at once.
//
// Every write takes a lock across processes (a lock file beside the ini file), reads the file
// again and applies its change to what is there, so that two programs writing one file lose
// nothing. Inside a TUpdate every write of every TIniFile of that file stays in memory and the
// file is written once, when the outermost update commits. Files in the program's own folders
// are readable by their owner only.
class TIniFile {
public:
    // Holds the writes to one file until Commit of the outermost update of that file; other
    // processes wait for it meanwhile. Without Commit the writes are dropped.
    class TUpdate {
    public:
        explicit TUpdate(const QString& fileName);
        ~TUpdate();
        TUpdate(const TUpdate&) = delete;
        TUpdate& operator=(const TUpdate&) = delete;
        // Writes the file when this is the outermost update; raises when it cannot.
        void Commit();

    private:
        QString FFileName;
        bool FDone = false;
    };

    explicit TIniFile(QString fileName);
    // The text of an ini file's bytes: a byte-order mark, else UTF-8 when valid, else code page
    // 1252.
    static QString DecodeText(const QByteArray& bytes);
    // How many times this process has written an ini file.
    static qint64 FileWrites();
    virtual ~TIniFile() = default;
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const QString& FileName() const { return FFileName; }

    virtual QString ReadString(const QString& section, const QString& key,
                               const QString& defaultValue);
    // A decimal (or "0x"/"$" hexadecimal) integer; any other text yields the default.
    int ReadInteger(const QString& section, const QString& key, int defaultValue);
    // ReadInteger with the default as 0 or 1; any non-zero value is true.
    bool ReadBool(const QString& section, const QString& key, bool defaultValue);

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    // Writes "1" or "0".
    void WriteBool(const QString& section, const QString& key, bool value);

    bool SectionExists(const QString& section);
    bool ValueExists(const QString& section, const QString& key);
    QStringList ReadSections();
    // The key names of a section, in file order.
    QStringList ReadSection(const QString& section);
    // The name=value pairs of a section, in file order.
    QList<QPair<QString, QString>> ReadSectionValues(const QString& section);
    void DeleteKey(const QString& section, const QString& key);
    void EraseSection(const QString& section);

private:
    struct TLine {
        enum class TKind { Other, Section, Entry } Kind = TKind::Other;
        QString Text; // the line as read, written back untouched unless replaced
        QString Name; // section name or key name, trimmed
        QString Value;
    };

    struct TOpen;
    // The updates open in this process, by file name.
    static QMap<QString, TOpen*>& OpenUpdates();
    void Load();
    // Applies a change under the file's lock to the file as it is now, or to the open update.
    void Modify(const std::function<bool()>& change);
    bool PutEntry(const QString& section, const QString& key, const QString& value);
    void CheckName(const QString& name, const QString& what) const;
    static QList<TLine> ReadLines(const QString& fileName);
    static void WriteLines(const QString& fileName, const QList<TLine>& lines);
    int FindSection(const QString& section) const;
    // Index of the entry line of key inside the section starting at sectionLine, or -1.
    int FindEntry(int sectionLine, const QString& key) const;
    int SectionEnd(int sectionLine) const;

    QString FFileName;
    QList<TLine> FLines;
    bool FLoaded = false;
    std::int64_t FStampSize = -1;
    std::int64_t FStampTime = 0;
};

} // namespace quarvel::platform
