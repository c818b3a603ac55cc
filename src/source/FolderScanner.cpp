#include "source/FolderScanner.h"

#include "app/Log.h"
#include "platform/Exception.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quarvel {

void TFolderScanner::SetFolder(const QString& folder) {
    FFolder = platform::NormalizeSeparators(folder.trimmed());
    if (!FFolder.isEmpty() && !FFolder.endsWith(QDir::separator()))
        FFolder += QDir::separator();
}

void TFolderScanner::Clear() {
    FCount = 0;
    FFirstFile.clear();
    FFiles.clear();
}

void TFolderScanner::Scan() {
    const qsizetype dot = FFilter.lastIndexOf(QLatin1Char('.'));
    // a filter without a dot ("*", "README") is matched as a name: no extension to check
    const QString ext = dot < 0 ? QStringLiteral(".*") : FFilter.mid(dot);
    if (FFolder.isEmpty() || FFolder == QDir::separator())
        throw Exception(QStringLiteral("No folder to scan: the data folder is empty."));
    const QDir dir(FFolder);
    if (!dir.exists())
        return;
    // files of every kind, hidden ones included; the pattern is matched as the platform does
    // (letter case ignored), the extension then exactly
    // "*.*" takes every file, also one without an extension, as on Windows
    const QString pattern = FFilter == QStringLiteral("*.*") ? QStringLiteral("*") : FFilter;
    const QFileInfoList entries = dir.entryInfoList(
        QStringList{pattern}, QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.contains(QStringLiteral("DS_Store")))
            continue;
        // regular files only: a named pipe would block the scan, a broken link has no data
        if (!entry.isFile())
            continue;
        if (ext != QStringLiteral(".*") && QLatin1Char('.') + entry.suffix() != ext)
            continue;
        ++FCount;
        const QString path = FFolder + name;
        FFiles.append(path);
        if (FFirstFile.isEmpty()) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw Exception(
                    QStringLiteral("Can not open file \"%1\": %2").arg(path, file.errorString()));
            if (file.size() > 0)
                FFirstFile = path;
        }
    }
    if (!FRecursive)
        return;
    const QFileInfoList folders =
        dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    const QString saved = FFolder;
    for (const QFileInfo& sub : folders) {
        if (sub.isSymLink())
            continue; // a link back up the tree would never end
        FFolder = saved + sub.fileName() + QDir::separator();
        Scan();
    }
    FFolder = saved;
}

QStringList MoveConvertedFiles(const QStringList& paths, const QString& moveToFolder) {
    if (moveToFolder.trimmed().isEmpty())
        throw Exception(QStringLiteral("Converted files are to be moved, but no folder to move "
                                       "them to is set (session key \"MoveToFolder\")."));
    QString folder = platform::NormalizeSeparators(moveToFolder.trimmed());
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    // a file left behind would be imported again by the next run: say so
    QDir().mkpath(folder);
    QStringList failures;
    for (const QString& path : paths) {
        const QString target = folder + QFileInfo(path).fileName();
        const bool exists = QFileInfo::exists(target);
        QFile file(path);
        const bool moved = !exists && file.rename(target);
        LogDebug(QStringLiteral("Move file ") + path + QStringLiteral(" to ") + target);
        if (!moved)
            failures.append(QStringLiteral("Cannot move the converted file %1 to %2 (%3); it "
                                           "stays where it is and a later run imports it again.")
                                .arg(path, target,
                                     exists ? QStringLiteral("a file of that name is there")
                                            : file.errorString()));
    }
    return failures;
}

} // namespace quarvel
