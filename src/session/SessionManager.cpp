/*
 * Checks the file name typed into the save dialog and carries a session from the wizard's pages to
 * its file. On a save the agent validates the pages, copies them into the models and hands the
 * session to the manager, whose saver runs the dialog through the prompt and writes the session.
 * On closing, the pages are copied first, so that the question whether to save takes the latest
 * edits into account. Without a prompt the manager asks nothing and writes nothing.
 */
#include "session/SessionManager.h"

#include "app/Log.h"
#include "app/Settings.h"

#include <QDir>
#include <QFileInfo>

namespace quarvel {

TSessionFileNameCheck CheckSessionFileName(const QString& typed, const QString& defaultExt) {
    TSessionFileNameCheck check;
    QString name = typed.trimmed();
    if (name.isEmpty()) {
        check.Message = QStringLiteral("Please choose/enter Sessoin file.");
        return check;
    }
    // Either kind of slash makes the name a path, which keeps its spaces and folder. A bare "my
    // load" with the default extension "xif" becomes my_load.xif in the Quarvel folder.
    if (!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))) {
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString folder = GetDocumentsDir() + QDir::separator() + QStringLiteral("Quarvel");
        QDir().mkpath(folder);
        name = folder + QDir::separator() + name;
    }
    // The suffix is what follows the last dot, so "load.v2" already counts as having an extension
    // and gets none added.
    if (QFileInfo(name).suffix().isEmpty())
        name += QLatin1Char('.') + defaultExt;
    check.FileName = name;
    if (QFileInfo::exists(name)) {
        check.Ok = true;
        return check;
    }
    // Names of existing files have returned above, so the trial creation is not run on an earlier
    // session.
    const QString error = TryCreateFile(name);
    if (!error.isEmpty()) {
        check.Message =
            QStringLiteral("Can not create Session file \"%1\": %2, please select another file.")
                .arg(name, error);
        return check;
    }
    check.Ok = true;
    return check;
}

// --- TSessionSaver ---

TSessionPrompt::TSaveRequest TSessionSaver::Request() const {
    QString title;
    FSession.GetTitle(title);
    TSessionPrompt::TSaveRequest request;
    request.Caption = QStringLiteral("Save Session");
    request.Label = QStringLiteral("Save Session (") +
                    title.replace(QStringLiteral("\r\n"), QStringLiteral("  ")) + QLatin1Char(')');
    request.FileName = FSession.FileName();
    request.Filter = FSession.Filter();
    request.DefaultExt = FSession.DefaultExt();
    return request;
}

bool TSessionSaver::Execute() {
    QString fileName;
    const TSessionPrompt::TSaveChoice choice = FPrompt.RunSaveDialog(Request(), fileName);
    if (choice == TSessionPrompt::TSaveChoice::Cancel || fileName.isEmpty())
        return false;
    // Reached only with an accepted dialog and a name; after a cancel the flag keeps its initial
    // false.
    FMakeBatch = choice == TSessionPrompt::TSaveChoice::SaveAndMakeBatch;
    FSession.SaveToFile(fileName);
    return true;
}

// --- TSessionManager ---

bool TSessionManager::AskSaveChanged(TTaskSession& session) {
    if (session.IsBlank() || !session.IsChanged() || FPrompt == nullptr)
        return false;
    QString title;
    session.GetTitle(title);
    QString question = QStringLiteral("Save changed session now?\r\n") + title;
    if (!session.FileName().isEmpty() && !QFileInfo(session.FileName()).isFile())
        question +=
            QStringLiteral("\r\nThe session file \"%1\" no longer exists.").arg(session.FileName());
    return FPrompt->ConfirmYesNo(question);
}

bool TSessionManager::SaveSessionAs(TTaskSession& session) {
    if (FPrompt == nullptr)
        return false;
    TSessionSaver saver(session, *FPrompt);
    // a cancelled dialog saved nothing, even when an earlier file of the session exists
    const bool written = saver.Execute();
    if (saver.MakeBatch() && written && FBatchFileCreator != nullptr)
        FBatchFileCreator->ShowDialogForSession(session.FileName());
    return written;
}

// --- TConvertSessionSaveLoadAgent ---

void TConvertSessionSaveLoadAgent::LoadSession(const QString& fileName) {
    FSession.LoadFromFile(fileName);
    FFormMapper.LoadAll();
}

bool TConvertSessionSaveLoadAgent::SaveSession() {
    // Validation comes before the copy, so a page that fails leaves the models as they were.
    if (!FFormMapper.ValidateAll())
        return false;
    FFormMapper.SaveAll();
    return FManager.SaveSessionAs(FSession);
}

bool TConvertSessionSaveLoadAgent::SaveOnClose() {
    bool asked = false;
    try {
        FFormMapper.SaveAll();
        if (!FManager.AskSaveChanged(FSession))
            return true;
        // From here on an exception means that a wanted save failed, which keeps the wizard open.
        // One thrown earlier is only logged, and the wizard may close.
        asked = true;
        if (!FFormMapper.ValidateAll())
            return false;
        FManager.SaveSessionAs(FSession);
    } catch (const std::exception& e) {
        // The application's Exception supplies its text as a QString; other exceptions give bytes,
        // which are read in the local 8-bit encoding.
        const auto* own = dynamic_cast<const Exception*>(&e);
        const QString message = own != nullptr ? own->Message() : QString::fromLocal8Bit(e.what());
        LogDebug(QStringLiteral("TConvertSessionSaveLoadAgent.SaveOnClose ") + message);
        // a save the user asked for failed: the edits stay, and so does the wizard
        if (asked) {
            if (FManager.Prompt() != nullptr)
                FManager.Prompt()->ShowError(message);
            return false;
        }
    }
    return true;
}

} // namespace quarvel
