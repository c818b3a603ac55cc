#pragma once

#include "platform/IniFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace quarvel {

// The ini reader of session files. Our ini class already reads values whole (the old platform
// reader cut them at 2,047 characters), so this class only gives the role its name.
class TMyIniFile : public platform::TIniFile {
public:
    using TIniFile::TIniFile;
};

// --- program-wide settings (read at unit initialisation) ---

struct TSettings {
    // [DBImport] DefaultFieldType of config.ini: the column type used for text columns of new
    // tables instead of the table creator's own choice; empty means no override.
    static QString DefaultFieldType;
    // [DBExport] NotCreateEmptyExportFile: skip a convert item whose reader has no rows.
    static bool NotCreateEmptyExportFile;
    // Not the registry value "NotShowLaunch": whether the start-a-task dialog is shown.
    static bool ShowLaunch;
};

extern const QString RegistryRoot; // "Software\Kestrune\Quarvel"
extern const QString ProductName;  // "Quarvel"

QString ConfigIniPath();
// A setting of config.ini read when asked (a missing file or key gives the default).
qint64 ReadConfigInteger(const QString& section, const QString& key, qint64 defaultValue);
QString ReadConfigString(const QString& section, const QString& key, const QString& defaultValue);
void LoadDBImportSettings();
void SaveDBImportSettings();
void LoadDBExportSettings();
void LoadAppSettings();
void SaveAppSettings();

// --- registry helpers (current user) ---

// The value when present; a missing value is created empty and read as empty text.
QString ReadRegString(const QString& key, const QString& name);
void WriteRegString(const QString& key, const QString& name, const QString& value);

// --- folder and file helpers ---

// The per-user application data folder of a name, with a trailing separator; created when
// missing. Raises "Cannot create "<folder>"" when it cannot be created.
QString GetAppDataDir(const QString& name);
QString GetDocumentsDir();
// A help page shipped with the program: "<program folder>/help/<page>", or, for an installed
// program, "<prefix>/share/quarvel/help/<page>". Empty when neither exists.
QString GetHelpFilePath(const QString& page);
QString GetExceptionLogPath(const QString& appName);

// The whole text of a text file, its lines joined with "\r\n" after each line. The encoding is
// recognised by its byte-order mark, otherwise UTF-8 (the system code page of this platform).
QString ReadTextFile(const QString& fileName);
void WriteTextFile(const QString& text, const QString& fileName);
void AppendTextLine(const QString& text, const QString& fileName);
// Creates or overwrites the file with one empty line: empty text on success, else the error.
QString TryCreateFile(const QString& fileName);
// Creates each missing level of a path; "\" and "/" both separate levels.
void ForceFolders(const QString& path);
QString GetFileSizeText(const QString& fileName);
QString FileSizeText(qint64 size);
QString GetFilePreviewText(const QString& fileName, qint64 lineCount);
QString GetFileNameNoExt(const QString& fileName);
QDateTime GetFileModifiedTime(const QString& fileName);

// --- version and system helpers ---

QString GetFileVersion(const QString& fileName);
QString GetAppVersion();
QString GetOSVersion();
bool IsWin64();
QString GetOSBits();
QString GetSystemLanguage();
QChar GetDecimalSeparator();

// --- string helpers ---

QStringList SplitText(const QString& text, QChar separator);
QString TextBefore(const QString& text, const QString& sub);
QString TextAfter(const QString& text, const QString& sub);
QString TextBetween(const QString& text, const QString& before, const QString& after);
QString TextAfterLast(const QString& text, QChar ch);
QString PadLeft(const QString& text, int width, QChar ch);
QString LineBreaksToSpaces(const QString& text);
QString RightText(const QString& text, int n);
QString DropRight(const QString& text, int n);
QString StripTrailingChar(const QString& text, QChar ch);
QString AbbreviateText(const QString& text, int maxLength, int head, int tail);
QString BytesToHex(const QByteArray& bytes);
QString LastLines(const QString& text, int n);

} // namespace quarvel
