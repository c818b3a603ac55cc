#pragma once

#include <QString>

namespace quarvel::platform {

// The per-user folder under which each product keeps its application data:
// $XDG_DATA_HOME, or ~/.local/share when unset. No trailing separator.
QString UserDataRoot();

// The per-user configuration folder of the company ($XDG_CONFIG_HOME/Kestrune, default
// ~/.config/Kestrune). No trailing separator.
QString UserConfigRoot();

// The user's documents folder, no trailing separator.
QString DocumentsDir();

// The file name of the running executable with ".exe" removed where present.
QString ExecutableBaseName();

// How file names compare on this platform: letter case counts on Linux, not on Windows.
Qt::CaseSensitivity FileNameCase();

// Whether a file lies in the program's own folders (UserDataRoot()/Quarvel or UserConfigRoot()),
// whose files hold settings and enciphered passwords.
bool IsPrivatePath(const QString& fileName);
// Makes a file readable and writable by its owner only (0600), a folder 0700.
void MakePrivate(const QString& path);
// Creates a folder (and its parents) and makes it readable by its owner only; false when it
// cannot be created.
bool MakePrivateFolder(const QString& folder);

// A path as the file system names it: the canonical path of a file or folder that exists, else
// the cleaned absolute path. Two spellings of one file ("/data/in/", "/data/./in", a link) give
// the same text.
QString FileSystemPath(const QString& path);
// Whether two paths name one file or folder; never for an empty path.
bool SameFile(const QString& a, const QString& b);
// Whether a path is the running program's own file.
bool IsThisProgram(const QString& path);
// Whether a text holds a line break, which a one-line command (a script's, a crontab's) cannot
// carry.
bool HoldsLineBreak(const QString& text);

// The platform's path separator as a one-character text.
QString PathSeparator();

// Turns every "\" and "/" of a path read from a file into the platform's separator.
QString NormalizeSeparators(const QString& path);

} // namespace quarvel::platform
