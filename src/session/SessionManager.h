#pragma once

#include "session/ConvertSession.h"

#include <QString>

namespace quarvel {

// The questions the session layer asks the user. The windows answer them with dialogs; tests
// answer them from a script.
class TSessionPrompt {
public:
    enum class TSaveChoice { Cancel, Ok, SaveAndMakeBatch };
    struct TSaveRequest {
        QString Caption;  // "Save Session"
        QString Label;    // "Save Session (<title>)"
        QString FileName; // initial file name
        QString Filter;
        QString DefaultExt;
    };

    virtual ~TSessionPrompt() = default;
    // A confirmation with the buttons Yes and No; true for Yes.
    virtual bool ConfirmYesNo(const QString& text) = 0;
    // Runs the save dialog. Its OK and "Save && Make Batch File" buttons must accept a name only
    // through CheckSessionFileName, show the completed name, and show the message of a refused
    // one. Returns the choice and, when accepted, the completed file name.
    virtual TSaveChoice RunSaveDialog(const TSaveRequest& request, QString& fileName) = 0;
    // A failure the user must see (a save that could not be written).
    virtual void ShowError(const QString& message) {}
};

// The outcome of checking a file name typed into the save dialog.
struct TSessionFileNameCheck {
    bool Ok = false;
    QString FileName; // the completed name, to be shown in the edit
    QString Message;  // why the name was refused
};

// Completes and checks a typed session file name: an empty name is refused; a bare name goes
// into the documents folder's "Quarvel" subfolder with its spaces turned into "_"; a missing
// extension gets the default one; an existing file is accepted; otherwise the file is created
// as a test (leaving one empty line), and a failure refuses the name.
TSessionFileNameCheck CheckSessionFileName(const QString& typed, const QString& defaultExt);

// Makes the batch file of a saved session; the application hands the creator to the manager.
class TSessionBatchMaker {
public:
    virtual ~TSessionBatchMaker() = default;
    virtual void ShowDialogForSession(const QString& sessionFileName) = 0;
};

// Asks whether to save, and saves sessions through the save dialog (one per application).
class TSessionManager : public TObject {
public:
    QUARVEL_CLASS(TSessionManager)
    explicit TSessionManager(TSessionBatchMaker* batchFileCreator = nullptr)
        : FBatchFileCreator(batchFileCreator) {}

    void SetPrompt(TSessionPrompt* prompt) { FPrompt = prompt; }
    TSessionPrompt* Prompt() const { return FPrompt; }
    TSessionBatchMaker* BatchFileCreator() const { return FBatchFileCreator; }

    // True when the session is not blank, has changed, and the user answers Yes.
    bool AskSaveChanged(TTaskSession& session);
    // Shows the save dialog; true when the session was written (not when it was cancelled).
    bool SaveSessionAs(TTaskSession& session);

private:
    TSessionBatchMaker* FBatchFileCreator;
    TSessionPrompt* FPrompt = nullptr;
};

// One question or one save dialog for one session.
class TSessionSaver {
public:
    TSessionSaver(TTaskSession& session, TSessionPrompt& prompt)
        : FSession(session), FPrompt(prompt) {}
    // The save dialog; an accepted dialog saves the session to the chosen file.
    bool Execute();
    bool MakeBatch() const { return FMakeBatch; }
    TSessionPrompt::TSaveRequest Request() const;

private:
    TTaskSession& FSession;
    TSessionPrompt& FPrompt;
    bool FMakeBatch = false;
};

// The form side of a wizard: loads pages from models, saves pages into models, validates pages.
class TFormMapperBase {
public:
    virtual ~TFormMapperBase() = default;
    virtual void LoadAll() = 0;
    virtual void SaveAll() = 0;
    virtual bool ValidateAll() = 0;
};

// Loading and saving of a wizard's session (one per wizard).
class TConvertSessionSaveLoadAgent {
public:
    TConvertSessionSaveLoadAgent(TConvertSession& session, TFormMapperBase& formMapper,
                                 TSessionManager& manager)
        : FSession(session), FFormMapper(formMapper), FManager(manager) {}
    void LoadSession(const QString& fileName);
    bool SaveSession();
    // Whether the wizard may close: not when pages do not validate, nor when a save the user
    // asked for failed (its error is shown).
    bool SaveOnClose();

private:
    TConvertSession& FSession;
    TFormMapperBase& FFormMapper;
    TSessionManager& FManager;
};

} // namespace quarvel
