#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace quarvel::platform {

// An ini file with the private-profile rules: section and key names ignore letter case and the
// blanks around them; a write replaces the key's line in place, appends a new key after the last
// entry of its section and a new section at the end of the file, and leaves every other line as
// it was; the file and the section are created on the first write. Every write reaches the disk
// at once. Values are read whole, whatever their length.
//
// Reading accepts a UTF-8 or UTF-16 byte-order mark, UTF-8 without a mark (falling back to
// Latin-1 for bytes that are not UTF-8) and CRLF, LF or CR line ends. Writing produces one form:
// UTF-8 without a mark, CRLF line ends.
class TIniFile {
public:
    explicit TIniFile(QString fileName);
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

    void Load();
    void Save();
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
