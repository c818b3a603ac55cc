#pragma once

#include "platform/Object.h"

#include <QString>
#include <QStringList>

namespace quarvel {

// Lists the files of a folder that match a file name pattern, optionally with its sub-folders
// (depth-first, after the folder's own files), in the order the file system gives them.
class TFolderScanner : public TObject {
public:
    QString ClassName() const override { return QStringLiteral("TFolderScanner"); }

    // The folder, with or without a trailing separator.
    void SetFolder(const QString& folder);
    void SetFilter(const QString& filter) { FFilter = filter; }
    void SetRecursive(bool recursive) { FRecursive = recursive; }
    void Clear();
    // Appends what it finds to what is there.
    void Scan();

    const QString& Folder() const { return FFolder; }
    int Count() const { return FCount; }
    // The first file found that is not empty.
    const QString& FirstFile() const { return FFirstFile; }
    const QStringList& Files() const { return FFiles; }

private:
    QString FFolder; // ends with the separator
    QString FFilter = QStringLiteral("*.*");
    bool FRecursive = false;
    int FCount = 0;
    QString FFirstFile;
    QStringList FFiles;
};

// Moves each file into moveToFolder (no overwrite; a failed move leaves the file where it was),
// logging "Move file <path> to <target>" for each. Returns a text for each file not moved.
QStringList MoveConvertedFiles(const QStringList& paths, const QString& moveToFolder);

} // namespace quarvel
