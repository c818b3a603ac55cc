/*
 * Carries a conversion session through its life: its option models are made together, saved to and
 * loaded from one section of one file, and compared with that file to find unsaved changes. The
 * base class looks after the file name, the backup and the recent list; the derived class owns the
 * models and keeps plain pointers to them for typed access. Loading checks the file before it
 * touches the session and puts the earlier state back when a model fails. For a run, ConfigOne
 * selects an item, passes its options to the convert item and refuses a source file that the run
 * itself writes.
 */
#include "session/ConvertSession.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "session/SessionObjectFactory.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <exception>

namespace quarvel {

// --- TTaskSession ---

TTaskSession::~TTaskSession() = default;

// Until this has run there is no recent list, and saving and loading skip that step.
void TTaskSession::ApplyFileSetting(const TSessionFileSetting& setting) {
    FMruList = std::make_unique<platform::TMruList>(RegistryRoot + QLatin1Char('\\') +
                                                    setting.RegistryName);
    FFilter = setting.Filter;
    FDefaultExt = setting.DefaultExt;
    FSectionName = setting.SectionName;
}

void TTaskSession::AddToRecentList() {
    if (FMruList)
        FMruList->Add(FFileName);
}

// Does only the steps around a save; the content is written by the override. The name is stored
// even when no backup could be made.
void TTaskSession::SaveToFile(const QString& fileName) {
    FFileName = fileName;
    if (QFileInfo::exists(fileName)) {
        const QString backup = fileName + QStringLiteral(".bak");
        // QFile::copy does not overwrite an existing file, so the old backup has to go first.
        QFile::remove(backup);
        QFile::copy(fileName, backup); // a backup that cannot be written is ignored
    }
    AddToRecentList();
}

void TTaskSession::LoadFromFile(const QString& fileName) {
    FFileName = fileName;
    AddToRecentList();
}

bool TTaskSession::IsChanged() const {
    // a session whose file is gone (deleted or moved while open) is unsaved work
    if (FFileName.isEmpty() || !QFileInfo(FFileName).isFile())
        return true;
    // The file is loaded into a second session of the same type and compared from there, so this
    // session keeps its values. An error raised by that load reaches the caller.
    std::unique_ptr<TTaskSession> saved = NewSameTypeSession();
    saved->LoadFromFile(FFileName);
    return !IsEqual(*saved);
}

void TTaskSession::GetTitle(QString& text) const {
    if (!FFileName.isEmpty())
        text = FFileName;
    else
        GetDescription(text);
}

void TTaskSession::CheckSessionFile(const QString& fileName, const QString& sectionName) {
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile())
        throw Exception(QStringLiteral("Session file \"%1\" does not exist.").arg(fileName));
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Can not read session file \"%1\": %2")
                            .arg(fileName, file.errorString()));
    const QByteArray bytes = file.readAll();
    // read as the ini reader reads it: UTF-8 when valid, else the 8-bit code page; only binary
    // content (NUL bytes outside UTF-16) is refused
    const bool wide = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    if (!wide && bytes.contains('\0'))
        throw Exception(QStringLiteral("Session file \"%1\" is not a text file.").arg(fileName));
    QString text = platform::TIniFile::DecodeText(bytes);
    // Catches what the byte test lets through: content with a UTF-16 byte order mark that still
    // decodes to NUL characters.
    if (text.contains(QChar(0)))
        throw Exception(QStringLiteral("Session file \"%1\" is not a text file.").arg(fileName));
    // The pair goes first: replacing a lone CR before it would turn each CRLF into two line breaks
    // and make the line numbers in the errors below wrong.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\r'), QLatin1Char('\n'));

    const QString section = sectionName.isEmpty() ? QStringLiteral("Convert") : sectionName;
    const QStringList lines = text.split(QLatin1Char('\n'));
    bool inSection = false;
    bool found = false;
    for (int i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // For "[ Load ]" the "]" stands at 7, so mid(1, 6) gives " Load " and trimming leaves
            // "Load". Without a "]" the name does not matter, as the line is refused below.
            const QString name = line.mid(1, line.indexOf(QLatin1Char(']')) - 1).trimmed();
            inSection =
                line.contains(QLatin1Char(']')) && name.compare(section, Qt::CaseInsensitive) == 0;
            found = found || inSection;
            // A cut header is refused in whichever section it stands, while key lines are checked
            // only inside the wanted section.
            if (!line.contains(QLatin1Char(']')))
                throw Exception(QStringLiteral("Session file \"%1\" line %2: the section header "
                                               "\"%3\" is cut short; the file may be truncated.")
                                    .arg(fileName)
                                    .arg(i + 1)
                                    .arg(line));
            continue;
        }
        // The position of "=" must be above 0: "LoadRows=5" gives 8 and passes, "LoadRows" gives
        // -1 and "=5", a line with an empty key, gives 0. Blank lines and comments are passed
        // over.
        if (inSection && !line.isEmpty() && !line.startsWith(QLatin1Char(';')) &&
            !line.startsWith(QLatin1Char('#')) && line.indexOf(QLatin1Char('=')) <= 0)
            throw Exception(QStringLiteral("Session file \"%1\" line %2: \"%3\" is not a key=value "
                                           "line; the file may be truncated.")
                                .arg(fileName)
                                .arg(i + 1)
                                .arg(AbbreviateText(line, 60, 40, 10)));
    }
    if (!found && TDataConvertModel::DetectSectionName(fileName).isEmpty())
        throw Exception(
            QStringLiteral("Session file \"%1\" has no [%2] section.").arg(fileName, section));
}

// --- TConvertSession ---

TConvertSession::TConvertSession(std::unique_ptr<TConvertTypeOptions> options,
                                 TConvertSessionObjectFactory& factory)
    : FFactory(factory) {
    // The plain pointer is taken before the move, which leaves options null; the object lives on
    // in FModels.
    FConvertTypeOptions = options.get();
    FModels.push_back(std::move(options));
    auto sourceSet = factory.NewSourceSetOptions(*FConvertTypeOptions);
    auto destSet = factory.NewDestSetOptions(*FConvertTypeOptions);
    auto itemMap = factory.NewItemMapOptions(*FConvertTypeOptions);
    auto rows = TRttiUtil::CreateAs<TConvertRowsSelectOptions>(
        TRttiUtil::QualifiedClassName(QStringLiteral("ConvertRowsSelectOptions")),
        QStringLiteral("TConvertRowsSelectOptions"));
    auto misc = TRttiUtil::CreateAs<TConvertMiscOptions>(
        TRttiUtil::QualifiedClassName(QStringLiteral("ConvertMiscOptions")),
        QStringLiteral("TConvertMiscOptions"));
    // The item map works on the same two set objects that the session owns, so they are connected
    // before ownership moves into FModels.
    itemMap->SetSourceSet(sourceSet.get());
    itemMap->SetDestSet(destSet.get());
    FSourceSetOptions = sourceSet.get();
    FDestSetOptions = destSet.get();
    FItemMapOptions = itemMap.get();
    FRowsSelectOptions = rows.get();
    FMiscOptions = misc.get();
    // With the type options already in front, this is the order in which models are saved, loaded
    // and compared. IsEqual pairs them by index, so every session has to be built in the same
    // order.
    FModels.push_back(std::move(sourceSet));
    FModels.push_back(std::move(destSet));
    FModels.push_back(std::move(itemMap));
    FModels.push_back(std::move(rows));
    FModels.push_back(std::move(misc));
    FConvertItem = TRttiUtil::CreateAs<TConvertItemBase>(
        TRttiUtil::QualifiedClassName(QStringLiteral("ConvertItem")),
        QStringLiteral("TConvertItem"));
}

TConvertSession::~TConvertSession() {
    // The convert item goes first, because Configure passed it pointers to the models freed next.
    FConvertItem.reset();
    FModels.clear();
}

void TConvertSession::SaveToFile(const QString& fileName) {
    // This runs while the file still has its old content, which is what the backup must hold.
    TTaskSession::SaveToFile(fileName);
    SaveModels(fileName);
    // a session file may hold a logon and a URL's user: its user's alone
    platform::MakePrivate(fileName);
    // The backup is a copy of an earlier session file and may hold the same kind of logon; after a
    // first save there may be none.
    if (QFileInfo::exists(fileName + QStringLiteral(".bak")))
        platform::MakePrivate(fileName + QStringLiteral(".bak"));
}

void TConvertSession::SaveModels(const QString& fileName) {
    if (FSectionName.isEmpty())
        FSectionName = QStringLiteral("Convert");
    // every model's keys in one write of the file
    platform::TIniFile::TUpdate update(fileName);
    // Each model is given only the file name, so update has to exist before this loop and Commit
    // has to follow it for the keys to go out together.
    for (const auto& model : FModels)
        model->SaveToFile(fileName, FSectionName);
    update.Commit();
}

void TConvertSession::LoadFromFile(const QString& fileName) {
    if (FSectionName.isEmpty())
        FSectionName = QStringLiteral("Convert");
    CheckSessionFile(fileName, FSectionName);
    // A model that fails to load must not leave the session half changed: keep what it holds
    // now and put it back on failure.
    QTemporaryDir snapshotDir;
    const QString snapshot = snapshotDir.filePath(QStringLiteral("snapshot.ini"));
    const QString previousName = FileName();
    // Without a usable temporary folder the load still goes on, but a failure then brings back
    // only the file name.
    if (snapshotDir.isValid())
        SaveModels(snapshot);
    TTaskSession::LoadFromFile(fileName);
    try {
        for (const auto& model : FModels) {
            model->LoadFromFile(fileName, FSectionName);
            model->Refresh();
        }
    } catch (...) {
        // the state before the load comes back; the load's own error is the one reported
        const std::exception_ptr failure = std::current_exception();
        if (snapshotDir.isValid()) {
            // Each model is restored in a try of its own, so one that fails does not keep the
            // others from coming back.
            for (const auto& model : FModels) {
                try {
                    model->LoadFromFile(snapshot, FSectionName);
                    model->Refresh();
                } catch (const std::exception&) {
                    // the state before the load could not be restored whole; keep its keys
                }
            }
        }
        // TTaskSession::LoadFromFile had already stored the new name before the models were read.
        SetFileName(previousName);
        std::rethrow_exception(failure);
    }
    // A file without a stored type gets one from its extension. suffix() returns what follows the
    // last dot without the dot itself, so "job.v2.ini" asks the factory for ".ini".
    if (FConvertTypeOptions->ConvertType.isEmpty())
        FConvertTypeOptions->ConvertType =
            FFactory.ConvertTypeOfExtension(QLatin1Char('.') + QFileInfo(fileName).suffix());
}

bool TConvertSession::IsEqual(const TTaskSession& other) const {
    const auto* o = dynamic_cast<const TConvertSession*>(&other);
    // A session of another class is unequal, not an error. The size test also keeps the index into
    // the other list in range below.
    if (o == nullptr || o->FModels.size() != FModels.size())
        return false;
    for (size_t i = 0; i < FModels.size(); ++i)
        if (!FModels[i]->IsEqual(*o->FModels[i]))
            return false;
    return true;
}

// A session with a file name is never blank. Without one, a missing destination or an empty item
// list is enough, so a source chosen alone still counts as blank.
bool TConvertSession::IsBlank() const {
    if (!FileName().isEmpty())
        return false;
    QString description;
    FDestSetOptions->GetDescription(description);
    return description.isEmpty() || ItemCount() == 0;
}

// Only the type options are passed on, and as a clone, because a session owns the options it is
// built from.
std::unique_ptr<TTaskSession> TConvertSession::NewSameTypeSession() const {
    return FFactory.NewSession(TConvertTypeOptions::Clone(*FConvertTypeOptions));
}

// Replaces text rather than adding to it. GetTitle shows this text while the session has no file
// name.
void TConvertSession::GetDescription(QString& text) const {
    QString source, dest;
    FSourceSetOptions->GetDescription(source);
    FDestSetOptions->GetDescription(dest);
    text = QStringLiteral("From : ") + source + QStringLiteral("\r\nTo : ") + dest;
}

int TConvertSession::ItemCount() const {
    return FItemMapOptions->GetItemCount();
}

void TConvertSession::ConfigOne(int index) {
    // The selection goes through the item map, which was given the two set options whose current
    // entries are read below.
    FItemMapOptions->SelectItem(index);
    for (const auto& model : FModels) {
        QString info;
        model->GetDebugInfo(info);
        LogDebug(info);
    }
    TDataConvertModel* source = FSourceSetOptions->CurrentSourceOptions();
    FConvertItem->Configure(ItemCount() > 1, FConvertTypeOptions, source,
                            FDestSetOptions->CurrentDestOptions(), FRowsSelectOptions,
                            FMiscOptions);
    // The cast gives null when the source is not a file, and then neither clash check applies.
    if (const auto* file = dynamic_cast<const IFileSource*>(source)) {
        // This compares the names as written; the loop below compares resolved paths and so also
        // finds one file under two spellings.
        if (!FMiscOptions->LogFile.isEmpty() && FMiscOptions->LogFile == file->SourceFileName())
            throw Exception(QStringLiteral("Log File can not set to Source Data File."));
        // a file the run writes (its log, script or bad-record file) is never one it reads
        const QString sourcePath = QFileInfo(file->SourceFileName()).canonicalFilePath();
        // canonicalFilePath is empty for a file that does not exist, so without the empty test a
        // missing source would match an output not yet written.
        for (const QString& output : RunOutputFiles())
            if (!sourcePath.isEmpty() && QFileInfo(output).canonicalFilePath() == sourcePath)
                throw Exception(QStringLiteral("%1 is a source of the session and a file the run "
                                               "writes: it would be written over.")
                                    .arg(file->SourceFileName()));
    }
}

// One list for the whole process, shared by all sessions and empty until set. SetRunOutputFiles
// replaces it whole, and ConfigOne sees only what was set before it runs.
QStringList& TConvertSession::RunOutputFiles() {
    static QStringList files;
    return files;
}

void TConvertSession::SetRunOutputFiles(const QStringList& files) {
    RunOutputFiles() = files;
}

bool TConvertSession::WantsData() const {
    return FDestSetOptions->WantsData();
}

void TConvertSession::AfterConvertOne(int index) {
    FItemMapOptions->AfterConvertOne(index);
}

void TConvertSession::GetCurrentSourceName(QString& text) const {
    text = FSourceSetOptions->GetCurrentSourceName();
}

void TConvertSession::GetCurrentDestName(QString& text) const {
    text = FDestSetOptions->GetCurrentDestName();
}

} // namespace quarvel
