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

// The platform's path separator as a one-character text.
QString PathSeparator();

// Turns every "\" and "/" of a path read from a file into the platform's separator.
QString NormalizeSeparators(const QString& path);

} // namespace quarvel::platform
