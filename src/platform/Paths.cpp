/*
 * Finds the per-user folders, narrows permissions on private files and compares paths. The two
 * root functions take their XDG variable first and fall back to the home folder, and IsPrivatePath
 * tests against the same roots, so a changed variable also moves what counts as private. SameFile
 * and IsThisProgram compare through FileSystemPath.
 */
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace quarvel::platform {

namespace {
// A variable set to empty text counts as unset. cleanPath drops a trailing slash, so "/srv/cfg/"
// becomes "/srv/cfg" and callers can append "/name".
QString EnvOrHome(const char* variable, const QString& homeRelative) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty())
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + homeRelative);
}
} // namespace

QString UserDataRoot() {
    return QDir::toNativeSeparators(EnvOrHome("XDG_DATA_HOME", QStringLiteral(".local/share")));
}

QString UserConfigRoot() {
    return QDir::toNativeSeparators(EnvOrHome("XDG_CONFIG_HOME", QStringLiteral(".config")) +
                                    QStringLiteral("/Kestrune"));
}

bool IsPrivatePath(const QString& fileName) {
    const QString path = QFileInfo(fileName).absoluteFilePath();
    for (const QString& root : {UserDataRoot() + QStringLiteral("/Quarvel"), UserConfigRoot()}) {
        const QString folder = QFileInfo(root).absoluteFilePath();
        // The added slash keeps siblings out: with the folder "/a/Kestrune", "/a/Kestrune/x"
        // matches and "/a/Kestrune2/x" does not.
        if (path == folder || path.startsWith(folder + QLatin1Char('/')))
            return true;
    }
    return false;
}

void MakePrivate(const QString& path) {
    const QFileInfo info(path);
    // A folder needs the execute bit for its owner to enter it. A path that does not exist is left
    // alone.
    if (info.isDir())
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ExeOwner);
    else if (info.exists())
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool MakePrivateFolder(const QString& folder) {
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return false;
    MakePrivate(folder);
    return true;
}

QString DocumentsDir() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty())
        dir = QDir::homePath();
    return QDir::toNativeSeparators(QDir::cleanPath(dir));
}

QString FileSystemPath(const QString& path) {
    const QFileInfo info(path.trimmed());
    // canonicalFilePath resolves links but is empty for a path that does not exist, hence the
    // fallback to the absolute path.
    const QString canonical = info.canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? info.absoluteFilePath() : canonical);
}

bool SameFile(const QString& a, const QString& b) {
    if (a.trimmed().isEmpty() || b.trimmed().isEmpty())
        return false;
    return FileSystemPath(a) == FileSystemPath(b);
}

bool IsThisProgram(const QString& path) {
    return SameFile(path, QCoreApplication::applicationFilePath());
}

bool HoldsLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

QString ExecutableBaseName() {
    QString path;
    // Qt knows the program's path only once the application object exists; before that the /proc
    // link is read.
    if (QCoreApplication::instance() != nullptr)
        path = QCoreApplication::applicationFilePath();
    if (path.isEmpty())
        path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    QString name = QFileInfo(path).fileName();
    const qsizetype exe = name.indexOf(QStringLiteral(".exe"));
    if (exe >= 0)
        name.remove(exe, 4);
    return name;
}

QString PathSeparator() {
    return QString(QDir::separator());
}

Qt::CaseSensitivity FileNameCase() {
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}

QString NormalizeSeparators(const QString& path) {
    QString result = path;
    result.replace(QLatin1Char('\\'), QDir::separator());
    result.replace(QLatin1Char('/'), QDir::separator());
    return result;
}

} // namespace quarvel::platform
