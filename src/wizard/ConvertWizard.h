#pragma once

#include "session/SessionManager.h"
#include "wizard/DataConvertController.h"

#include <QDialog>
#include <memory>

class QStackedWidget;

namespace quarvel {

class TConvertSession;
class TConvertSessionExecuteController;
class TConvertRowsSelectController;
class TConvertMiscController;
class TGridPreviewController;
class TTableDestController;
class TTableFieldMapController;
class TXmlSourceController;
class TDBObjectFactory;
class TWizardDlg;
class TWizardImage;
class TOpenXmlDlg;
class TOpenFolderDlg;
class TOpenUrlDlg;
class TSetTableDlg;
class TPreviewSummaryDlg;
class TConvertDlg;
class TFolderChoiceController;
class TFolderChoiceUIPackage;
class TXmlSourceUIPackage;
class TTableDestUIPackage;
class TFieldMapUIPackage;
class TGridPreviewUIPackage;
class TConvertRowsSelectUIPackage;
class TConvertMiscUIPackage;
class TOutputUIPackage;

// The page parts of a session: each bound to its model and to the page that shows it, and wired
// so that a change of the source refreshes the destination, the column map and the preview, and
// a change of the table refreshes the column map. A folder session has a folder page too, whose
// first file the source page shows.
class TConvertSessionViewConfiguration {
public:
    TConvertSessionViewConfiguration(TConvertSession& session, TDBObjectFactory& factory,
                                     TSessionManager& manager, TOpenFolderDlg* folderPage,
                                     TOpenXmlDlg& sourcePage, TSetTableDlg& destPage,
                                     TPreviewSummaryDlg& summaryPage, TConvertDlg& runPage);
    ~TConvertSessionViewConfiguration();

    void SaveAllOptions() { FFormMapper.SaveAll(); }
    void LoadSession(const QString& fileName);
    bool SaveSession();
    bool SaveOnClose();
    void ViewDestData();
    bool Execute();
    void Stop();

    // The folder page's part; null for one file.
    TFolderChoiceController* Folder() const { return FFolder.get(); }
    TXmlSourceController& Source() const { return *FSource; }
    TTableDestController& Dest() const { return *FDest; }
    TTableFieldMapController& FieldMap() const { return *FFieldMap; }
    TGridPreviewController& Preview() const { return *FPreview; }
    TConvertRowsSelectController& Rows() const { return *FRows; }
    TConvertSessionExecuteController& ExecuteController() const { return *FExecute; }
    TConvertMiscController& Misc() const { return *FMisc; }

private:
    // A page's change reaches the others; what fails on the way is shown, not raised.
    void Guarded(const std::function<void()>& step);

    TConvertSession& FSession;
    TDBObjectFactory& FFactory;
    std::unique_ptr<TFolderChoiceUIPackage> FFolderPackage;
    std::unique_ptr<TXmlSourceUIPackage> FSourcePackage;
    std::unique_ptr<TTableDestUIPackage> FDestPackage;
    std::unique_ptr<TFieldMapUIPackage> FFieldMapPackage;
    std::unique_ptr<TGridPreviewUIPackage> FPreviewPackage;
    std::unique_ptr<TConvertRowsSelectUIPackage> FRowsPackage;
    std::unique_ptr<TConvertMiscUIPackage> FMiscPackage;
    std::unique_ptr<TOutputUIPackage> FOutputPackage;
    std::unique_ptr<TFolderChoiceController> FFolder;
    std::unique_ptr<TXmlSourceController> FSource;
    std::unique_ptr<TTableDestController> FDest;
    std::unique_ptr<TTableFieldMapController> FFieldMap;
    std::unique_ptr<TGridPreviewController> FPreview;
    std::unique_ptr<TConvertRowsSelectController> FRows;
    std::unique_ptr<TConvertSessionExecuteController> FExecute;
    std::unique_ptr<TConvertMiscController> FMisc;
    TConvertSessionFormMapper FFormMapper;
    TConvertSessionSaveLoadAgent FAgent;
};

// The wizard: one window that shows its pages one at a time beside the list of steps. It runs
// once, modally; while a conversion runs it cannot be closed.
class TConvertWizard : public QDialog {
public:
    explicit TConvertWizard(QWidget* parent = nullptr);
    ~TConvertWizard() override;

    // Shows the first page; returns when the wizard has closed.
    void Start();
    // Loads a session file into the pages and opens on the summary; a file that cannot be read
    // whole is refused with a message (false), and nothing is shown.
    bool LoadSession(const QString& fileName);

    int PageCount() const;
    TWizardDlg* Page(int index) const;
    int CurrentPage() const;
    void ShowPage(int index);
    TWizardImage& StepList() const { return *FSteps; }
    TConvertSession& Session() const { return *FSession; }
    TConvertSessionViewConfiguration& Configuration() const { return *FConfiguration; }

    void reject() override;

    TOpenUrlDlg* UrlDialog() const { return FUrlDialog; }
    TOpenFolderDlg* FolderDialog() const { return FFolderDialog; }

protected:
    // Where the records come from: one file, a file downloaded from a URL, or a folder's files.
    enum class TSourceKind { File, Url, Folder };
    void closeEvent(QCloseEvent* event) override;
    // Fills the steps and the pages; called by the concrete wizard's constructor.
    void Build(std::unique_ptr<TConvertSession> session, TDBObjectFactory& factory,
               TSourceKind kind);

    TOpenUrlDlg* FUrlDialog = nullptr;
    TOpenFolderDlg* FFolderDialog = nullptr;
    TOpenXmlDlg* FSourceDialog = nullptr;
    TSetTableDlg* FDestDialog = nullptr;
    TPreviewSummaryDlg* FSummaryDialog = nullptr;
    TConvertDlg* FConvertDialog = nullptr;

private:
    void AddPage(TWizardDlg* page);
    void Back();
    void UrlNext();
    void FolderNext();
    void SourceNext();
    void DestPageNext();
    void SummaryNext();
    void ShowSummary();
    // Every page, in order; false at the first that does not validate, which is shown.
    bool ValidatePages();
    bool Running() const;

    TWizardImage* FSteps;
    QStackedWidget* FStack;
    QList<TWizardDlg*> FDialogs;
    QList<QPair<QString, QString>> FPageList;
    std::unique_ptr<TConvertSession> FSession;
    std::unique_ptr<TSessionManager> FOwnManager;
    std::unique_ptr<TConvertSessionViewConfiguration> FConfiguration;
};

// One XML file, or one downloaded from a URL, into one table.
class T1To1Wizard : public TConvertWizard {
public:
    // factory: the target database's (the application's when none is given); storeType: "File"
    // or "Url".
    explicit T1To1Wizard(QWidget* parent = nullptr, TDBObjectFactory* factory = nullptr,
                         const QString& storeType = QStringLiteral("File"));
};

// The XML files of a folder into one table.
class TNTo1Wizard : public TConvertWizard {
public:
    explicit TNTo1Wizard(QWidget* parent = nullptr, TDBObjectFactory* factory = nullptr);
};

// The window's prompt for session questions, kept for the life of the program.
TSessionPrompt& WindowSessionPrompt();

// Lets the main window start the wizards and show the start dialog; sets the application's
// session manager to ask through the window.
void InstallWizardHooks();

} // namespace quarvel
