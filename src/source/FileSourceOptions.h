#pragma once

#include "session/SetOptions.h"
#include "source/FolderScanner.h"
#include "source/SourceOptions.h"

#include <memory>

namespace quarvel {

// The source options of one file, given directly or as a URL downloaded into that file.
class TFileSourceOptions : public TSourceOptions, public IFileSource {
public:
    QUARVEL_CLASS(TFileSourceOptions)

    QString SourceUrl;
    bool FileNameAsColumn = false;
    bool WithoutExt = false;

    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    // Also downloads a URL source: always in a command-line run, in the window only when the
    // local file is missing. A failed download raises "Download exception: " + its message.
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;
    void PrepareDataReader() override;
    void ValidateColumns() override {}
    void ResetColumns() override;
    QString GetSourcePath() const override { return SourceUrl.isEmpty() ? FSourceFile : SourceUrl; }
    QString GetSourceFileName() const override;
    void SetSourcePath(const QString& path) override { SetSourceFile(path); }
    void SetParam(const QString& name, const QString& value) override;
    QString GetParam(const QString& name) const override;
    virtual QString GetSourceFile() const { return FSourceFile; }
    virtual void SetSourceFile(const QString& path);
    QString SourceFileName() const override { return GetSourceFile(); }

    // A file of trusted certificate authorities for downloads, in place of the system's.
    static void SetDownloadCaFile(const QString& file);
    // Downloads SourceUrl into the source file; raises "Download exception: " + the reason.
    void DownloadAtLoad();

private:
    QString FSourceFile;
};

// The folder choice of N-to-1 and N-to-N sessions: the files of a folder matching a pattern,
// and the moving of the files that converted successfully.
class TFolderChoiceOptions : public TSourceSetChoiceOptions {
public:
    QUARVEL_CLASS(TFolderChoiceOptions)
    TFolderChoiceOptions();

    QString DataFolder;
    QString Filter;
    bool Recursive = false;
    bool FileNameAsColumn = false;
    bool WithoutExt = false;
    bool MoveFiles = false;
    QString MoveToFolder;
    // Raises an error naming the session key when the data folder is empty, or when moving is on
    // without a folder to move to.
    void CheckFolders() const;
    // Why files of dataFolder cannot be moved to moveToFolder (the same folder, or one inside
    // it when subfolders are read); empty when they can.
    static QString MoveFolderConflict(const QString& dataFolder, const QString& moveToFolder,
                                      bool recursive);

    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;
    // Scans the folder again.
    void Refresh() override;
    QString ToItemName(const QString& path) const override;
    QString ToItemPath(const QString& name) const override;
    QString GetFirstItemPath() const override { return FScanner->FirstFile(); }
    int GetItemCount() const override { return FScanner->Count(); }
    void ApplyItem(TDataConvertModel& sourceOptions, int index) override;
    int IndexOfItem(const QString& name) const override;
    const QStringList& GetItemNames() const override { return FItemNames; }
    void GetDescription(QString& text) const override { text = DataFolder; }
    QString DeriveDestName(const QString& sourceItemName) const override;
    QStringList ItemsConverted(const QStringList& paths) override;

    const TFolderScanner& Scanner() const { return *FScanner; }

private:
    QStringList FItemNames;
    std::unique_ptr<TFolderScanner> FScanner;
};

// The file name without folder and with the first occurrence of its extension removed.
QString FileTitleOf(const QString& path);

} // namespace quarvel
