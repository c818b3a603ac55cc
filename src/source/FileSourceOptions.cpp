/*
 * Keeps the source settings of an import in session files, for one file or for a folder of files.
 * TFileSourceOptions describes a single file, which may come from a URL: loading a session can
 * download it, after checks on where it would go. TFolderChoiceOptions scans a folder through
 * FScanner, shows its files as names relative to that folder, and hands one at a time to a
 * TFileSourceOptions through ApplyItem. Refresh must run after a change of folder, filter or
 * recursion, since item indexes refer to its last scan.
 */
#include "source/FileSourceOptions.h"

#include "app/App.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "db/PasswordCipher.h"
#include "platform/Paths.h"
#include "source/FileDownloader.h"

#include <QDir>
#include <QFileInfo>

namespace quarvel {

namespace {
// One value for the whole process; while it is empty, DownloadAtLoad leaves the downloader's
// default authorities in use.
QString& DownloadCaFile() {
    static QString file;
    return file;
}

// Reports nothing: the command line downloads silently.
class TSilentProgress : public IDownloadProgress {
public:
    void Reset() override {}
    void SetTotal(qint64) override {}
    void SetStartTick(qint64) override {}
    void Progress(qint64) override {}
    void Finish(qint64) override {}
    void SetMessage(const QString&) override {}
};

// Removes a whole run of separators of both kinds, so "\/a/b" becomes "a/b".
QString StripLeadingSeparators(QString text) {
    while (text.startsWith(QLatin1Char('\\')) || text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    return text;
}
} // namespace

// Only the last extension goes: "orders.2024.csv" gives "orders.2024". A name without a dot is
// kept whole.
QString FileTitleOf(const QString& path) {
    QString name = QFileInfo(platform::NormalizeSeparators(path)).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QString ext = name.mid(dot);
        name.remove(name.indexOf(ext), ext.size());
    }
    return name;
}

// --- TFileSourceOptions ---

void TFileSourceOptions::SetDownloadCaFile(const QString& file) {
    DownloadCaFile() = file;
}

void TFileSourceOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    TSourceOptions::SaveToFile(fileName, sectionName);
    platform::TIniFile ini(fileName);
    ini.WriteString(sectionName, QStringLiteral("SourceFile"), FSourceFile);
    // a user and password in the URL are kept enciphered, as stored passwords are
    const QString userInfo = UrlUserInfo(SourceUrl);
    ini.WriteString(sectionName, QStringLiteral("SourceUrl"), UrlWithUserInfo(SourceUrl, {}));
    // The key is deleted when there is no user-info; a logon left from an earlier save would
    // otherwise be joined to the new URL at the next load.
    if (userInfo.isEmpty())
        ini.DeleteKey(sectionName, QStringLiteral("SourceUrlLogon"));
    else
        ini.WriteString(sectionName, QStringLiteral("SourceUrlLogon"), EncryptPassword(userInfo));
}

// Restores the settings and may then fetch the file, so it can block on the network and throws
// when the download is refused or fails. The fields are already set by then.
void TFileSourceOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    TSourceOptions::LoadFromFile(fileName, sectionName);
    TMyIniFile ini(FullPath(fileName));
    SetSourceFile(ini.ReadString(sectionName, QStringLiteral("SourceFile"), QString()));
    // "DataFile" is read only when "SourceFile" is missing or empty.
    if (GetSourceFile().isEmpty())
        SetSourceFile(ini.ReadString(sectionName, QStringLiteral("DataFile"), QString()));
    SourceUrl = ini.ReadString(sectionName, QStringLiteral("SourceUrl"), QString());
    const QString logon = ini.ReadString(sectionName, QStringLiteral("SourceUrlLogon"), QString());
    if (!logon.isEmpty())
        SourceUrl = UrlWithUserInfo(SourceUrl, DecryptPassword(logon));
    const bool windowMode = TApp::HasInstance() && TApp::GetInstance()->IsGUIMode();
    // Without a window, each load fetches the file again, replacing the one there. In window mode
    // an existing file is kept and only a missing one is fetched.
    if (!SourceUrl.isEmpty() && (!windowMode || !QFileInfo::exists(FSourceFile)))
        DownloadAtLoad();
}

// Checks the target, downloads, and raises each refusal or download error with the prefix
// "Download exception: ". The URL goes through MaskUrlUserInfo in the log and in the refusal text,
// so that no password appears there.
void TFileSourceOptions::DownloadAtLoad() {
    TLogger& log = TLog::GetLogger(QStringLiteral("cmdline"));
    log.Info(QStringLiteral("Start download"));
    log.Info(QStringLiteral("From ") + MaskUrlUserInfo(SourceUrl));
    log.Info(QStringLiteral("To ") + FSourceFile);
    // a session file names where the download goes: an .xml file, new or replaced, in a folder
    // that exists; never a link, which could lead to any other file of the user's
    const QFileInfo target(FSourceFile);
    // Throws in every case, so each check below can rely on the ones before it having passed.
    auto refuse = [&](const QString& why) {
        throw Exception(QStringLiteral("Download exception: the download of %1 cannot go to "
                                       "\"%2\" (session key \"SourceFile\"): %3")
                            .arg(MaskUrlUserInfo(SourceUrl), FSourceFile, why));
    };
    if (FSourceFile.trimmed().isEmpty())
        refuse(QStringLiteral("no file is named."));
    // Asked before exists() and isFile(), which follow a link and would describe the file it leads
    // to.
    if (target.isSymLink())
        refuse(QStringLiteral("it is a symbolic link."));
    // suffix() is the part after the last dot, in either case: "a.b.XML" passes, "a.xml.txt" does
    // not.
    if (target.suffix().compare(QStringLiteral("xml"), Qt::CaseInsensitive) != 0)
        refuse(QStringLiteral("a download makes or replaces an .xml file only."));
    if (target.exists() && !target.isFile())
        refuse(QStringLiteral("it is not a regular file."));
    // TFileDownloader::Download creates missing folders, so a wrong path has to be caught here.
    if (!target.absoluteDir().exists())
        refuse(QStringLiteral("its folder does not exist."));
    QString error;
    {
        // Declared before the downloader, which keeps only a pointer to it, so it is destroyed
        // after the downloader.
        TSilentProgress silent;
        TFileDownloader downloader;
        downloader.SetMonitor(&silent);
        if (!DownloadCaFile().isEmpty())
            downloader.SetCaFile(DownloadCaFile());
        try {
            downloader.Download(SourceUrl, FSourceFile);
        } catch (const Exception& e) {
            // The message is kept and thrown further down, so that "End download" is logged after
            // a failure too.
            error = e.Message();
        }
    }
    log.Info(QStringLiteral("End download"));
    if (!error.isEmpty())
        throw Exception(QStringLiteral("Download exception: ") + error);
}

// Outside "SetType1To1" the base comparison alone decides. Within it, a URL set here is compared
// in place of the file path, so two sessions with one URL and different target files can be equal.
// The cast throws std::bad_cast if the other model is not a TFileSourceOptions.
bool TFileSourceOptions::IsEqual(const TDataConvertModel& other) const {
    const bool base = TSourceOptions::IsEqual(other);
    if (SetType != QStringLiteral("SetType1To1"))
        return base;
    const auto& o = dynamic_cast<const TFileSourceOptions&>(other);
    if (!SourceUrl.isEmpty())
        return SourceUrl == o.SourceUrl && base;
    return GetSourceFile() == o.GetSourceFile() && base;
}

// Copies the present values of both flags into the reader; a reader that is not a TFileReader is
// left alone.
void TFileSourceOptions::PrepareDataReader() {
    if (auto* reader = dynamic_cast<TFileReader*>(DataReader())) {
        reader->FileNameAsColumn = FileNameAsColumn;
        reader->WithoutExt = WithoutExt;
    }
}

void TFileSourceOptions::ResetColumns() {
    SelectAllColumns();
    BuildTableStruct();
    TableStruct().ReadSourceSampleForFieldTypes(SampleRows);
}

QString TFileSourceOptions::GetSourceFileName() const {
    return QFileInfo(platform::NormalizeSeparators(GetSourceFile())).fileName();
}

// Keeps path, title and name in step: "/data/orders.csv" sets the last two to "orders". Assigning
// FSourceFile directly would leave the old ones behind.
void TFileSourceOptions::SetSourceFile(const QString& path) {
    FSourceFile = path;
    SourceTitle = FileTitleOf(path);
    SourceName = SourceTitle;
}

// Only "url" is taken, in upper or lower case; other names are ignored without an error. Setting
// it does not start a download.
void TFileSourceOptions::SetParam(const QString& name, const QString& value) {
    if (name.toLower() == QStringLiteral("url"))
        SourceUrl = value;
}

// Also answers "datafile", which SetParam does not accept. The URL is returned with its user-info,
// so it needs MaskUrlUserInfo before it is logged.
QString TFileSourceOptions::GetParam(const QString& name) const {
    const QString lower = name.toLower();
    if (lower == QStringLiteral("url"))
        return SourceUrl;
    if (lower == QStringLiteral("datafile"))
        return FSourceFile;
    return QString();
}

// --- TFolderChoiceOptions ---

TFolderChoiceOptions::TFolderChoiceOptions() : FScanner(std::make_unique<TFolderScanner>()) {}

void TFolderChoiceOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    platform::TIniFile ini(fileName);
    ini.WriteString(sectionName, QStringLiteral("DataFolder"), DataFolder);
    ini.WriteBool(sectionName, QStringLiteral("Recursive"), Recursive);
    ini.WriteString(sectionName, QStringLiteral("Filter"), Filter);
    ini.WriteBool(sectionName, QStringLiteral("MoveFiles"), MoveFiles);
    ini.WriteString(sectionName, QStringLiteral("MoveToFolder"), MoveToFolder);
    // a replayed session fills a mapped file name column as the first run did
    ini.WriteBool(sectionName, QStringLiteral("FileNameAsColumn"), FileNameAsColumn);
    ini.WriteBool(sectionName, QStringLiteral("WithoutExt"), WithoutExt);
}

void TFolderChoiceOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    TMyIniFile ini(FullPath(fileName));
    DataFolder = ini.ReadString(sectionName, QStringLiteral("DataFolder"), QString());
    Recursive = ini.ReadBool(sectionName, QStringLiteral("Recursive"), false);
    Filter = ini.ReadString(sectionName, QStringLiteral("Filter"), QString());
    MoveFiles = ini.ReadBool(sectionName, QStringLiteral("MoveFiles"), false);
    MoveToFolder = ini.ReadString(sectionName, QStringLiteral("MoveToFolder"), QString());
    FileNameAsColumn = ini.ReadBool(sectionName, QStringLiteral("FileNameAsColumn"), false);
    WithoutExt = ini.ReadBool(sectionName, QStringLiteral("WithoutExt"), false);
    // Without a filter, one is made from "Ext": "csv" gives "*.csv", while "all" or an empty value
    // gives "*.*".
    if (Filter.isEmpty()) {
        const QString ext = ini.ReadString(sectionName, QStringLiteral("Ext"), QString());
        Filter = (!ext.isEmpty() && ext != QStringLiteral("all")) ? QStringLiteral("*.") + ext
                                                                  : QStringLiteral("*.*");
    }
    // Comes last because the scan uses the folder, filter and recursion just read.
    Refresh();
}

// Compares the settings, not the files found by the last scan.
bool TFolderChoiceOptions::IsEqual(const TDataConvertModel& other) const {
    const auto& o = dynamic_cast<const TFolderChoiceOptions&>(other);
    return DataFolder == o.DataFolder && Filter == o.Filter && Recursive == o.Recursive &&
           MoveFiles == o.MoveFiles && MoveToFolder == o.MoveToFolder &&
           FileNameAsColumn == o.FileNameAsColumn && WithoutExt == o.WithoutExt;
}

// Rebuilds the item names in the order of FScanner->Files(), so one index serves both lists. Both
// are cleared before the early return, so a blank folder leaves no old items.
void TFolderChoiceOptions::Refresh() {
    FScanner->Clear();
    FItemNames.clear();
    // no folder, no files: an empty setting never scans the file system's root
    if (DataFolder.trimmed().isEmpty())
        return;
    FScanner->SetFolder(DataFolder);
    FScanner->SetFilter(Filter);
    FScanner->SetRecursive(Recursive);
    FScanner->Scan();
    FItemNames.clear();
    for (const QString& path : FScanner->Files())
        FItemNames.append(ToItemName(path));
}

// With the folder "/data/in", the path "/data/in/2024/a.csv" loses 8 characters and then the
// leading separator, leaving "2024/a.csv". A path that does not contain the folder is returned as
// it came.
QString TFolderChoiceOptions::ToItemName(const QString& path) const {
    const QString folder = platform::NormalizeSeparators(DataFolder);
    const QString native = platform::NormalizeSeparators(path);
    const qsizetype at = folder.isEmpty() ? -1 : native.indexOf(folder);
    if (at < 0)
        return path;
    return StripLeadingSeparators(native.mid(at + folder.size()));
}

// The reverse of ToItemName: "2024/a.csv" becomes "/data/in/2024/a.csv", whether or not the folder
// setting ends with a separator. A name that already contains the folder is not joined again.
QString TFolderChoiceOptions::ToItemPath(const QString& name) const {
    const QString folder = platform::NormalizeSeparators(DataFolder);
    const QString native = platform::NormalizeSeparators(name);
    if (!folder.isEmpty() && native.contains(folder))
        return native;
    return folder + (folder.endsWith(QDir::separator()) ? QString() : QString(QDir::separator())) +
           StripLeadingSeparators(native);
}

// The index must come from the last Refresh and lie within its list, as at() requires. A model
// that is not a TFileSourceOptions raises std::bad_cast.
void TFolderChoiceOptions::ApplyItem(TDataConvertModel& sourceOptions, int index) {
    auto& file = dynamic_cast<TFileSourceOptions&>(sourceOptions);
    file.FileNameAsColumn = FileNameAsColumn;
    file.WithoutExt = WithoutExt;
    file.SetSourcePath(ToItemPath(FScanner->Files().at(index)));
}

// Takes an item name or a full path, since ToItemPath turns both into a path. Case is ignored and
// the first match wins; -1 means not found.
int TFolderChoiceOptions::IndexOfItem(const QString& name) const {
    const QString path = ToItemPath(name);
    const QStringList& files = FScanner->Files();
    for (qsizetype i = 0; i < files.size(); ++i)
        if (files.at(i).compare(path, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    return -1;
}

// Subfolders stay in the name: "/data/in/2024/a.csv" gives "2024/a", which keeps it apart from
// "2023/a".
QString TFolderChoiceOptions::DeriveDestName(const QString& sourceItemName) const {
    const QString folder = platform::NormalizeSeparators(DataFolder);
    QString name = platform::NormalizeSeparators(sourceItemName);
    const qsizetype at = folder.isEmpty() ? -1 : name.indexOf(folder);
    if (at >= 0)
        name = name.mid(at + folder.size());
    name = StripLeadingSeparators(name);
    // The dot is looked for in the file name alone, so "v1.2/readme" is not cut at the dot of its
    // folder.
    const QString fileName = QFileInfo(name).fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0) {
        const QString ext = fileName.mid(dot);
        name.remove(name.indexOf(ext), ext.size());
    }
    return name;
}

// Returns quietly when the settings can be used and throws otherwise. The move folder matters only
// while MoveFiles is on, and blank settings are ruled out before the paths are compared.
void TFolderChoiceOptions::CheckFolders() const {
    if (DataFolder.trimmed().isEmpty())
        throw Exception(QStringLiteral("No data folder is set (session key \"DataFolder\")."));
    if (MoveFiles && MoveToFolder.trimmed().isEmpty())
        throw Exception(QStringLiteral("Converted files are to be moved, but no folder to move "
                                       "them to is set (session key \"MoveToFolder\")."));
    if (!MoveFiles)
        return;
    const QString conflict = MoveFolderConflict(DataFolder, MoveToFolder, Recursive);
    if (!conflict.isEmpty())
        throw Exception(conflict);
}

// Returns the message to show, or a null string when the two folders can be used together.
QString TFolderChoiceOptions::MoveFolderConflict(const QString& dataFolder,
                                                 const QString& moveToFolder, bool recursive) {
    // the folders as the file system has them: "/data/in/" and "/data/in" are one folder, and so
    // are two names of it through a link
    const QString data = platform::FileSystemPath(dataFolder);
    const QString target = platform::FileSystemPath(moveToFolder);
    if (target == data)
        return QStringLiteral("The Move To Folder can not same to Data Folder.");
    // The added "/" limits the match to real subfolders: "/data/in/done" is inside "/data/in",
    // "/data/input" is not. Without recursion a subfolder is allowed, as its files are not read.
    if (recursive && target.startsWith(data + QLatin1Char('/')))
        return QStringLiteral("The Move To Folder \"%1\" is inside the Data Folder \"%2\", "
                              "whose subfolders are read too: the moved files would be "
                              "imported again. Choose a folder outside it.")
            .arg(moveToFolder, dataFolder);
    return QString();
}

// With MoveFiles off, the files stay where they are and the list is empty.
QStringList TFolderChoiceOptions::ItemsConverted(const QStringList& paths) {
    if (MoveFiles)
        return MoveConvertedFiles(paths, MoveToFolder);
    return {};
}

} // namespace quarvel
