/*
 * Runs the wizards that import XML from a file, a URL or a folder into a database table. A derived
 * wizard creates the session and calls Build, which makes the pages and then a configuration
 * object that binds one controller to each part of them. The pages' Next handlers validate and
 * move on, until the summary page saves the options, checks them again and runs the conversion.
 * Changes travel from the source to the target, the field map and the preview. Controllers and
 * pages share the options objects inside the session, so the session must outlive the
 * configuration.
 */
#include "wizard/ConvertWizard.h"

#include "app/App.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "db/DBObjectFactory.h"
#include "engine/DestOptions.h"
#include "mainwindow/FileViewerForm.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/SqlForm.h"
#include "session/ConvertOptions.h"
#include "session/SessionObjectFactory.h"
#include "source/FileSourceOptions.h"
#include "source/SourceSetOptions.h"
#include "source/XmlSourceOptions.h"
#include "wizard/ConvertRowsSelectController.h"
#include "wizard/ExecuteController.h"
#include "wizard/FieldMapController.h"
#include "wizard/FolderChoiceController.h"
#include "wizard/OpenUrlDlg.h"
#include "wizard/PreviewController.h"
#include "wizard/SessionSaveDlg.h"
#include "wizard/StartTaskDlg.h"
#include "wizard/TableDestController.h"
#include "wizard/WizardDlg.h"
#include "wizard/XmlSourceController.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quarvel {

namespace {

// Looks up the current source options at each call and reports options of another type as an
// Exception, so callers get a reference they need not test.
TXmlSourceOptions& SourceOf(TConvertSession& session) {
    auto* source =
        dynamic_cast<TXmlSourceOptions*>(session.SourceSetOptions()->CurrentSourceOptions());
    if (source == nullptr)
        throw Exception(QStringLiteral("Cast Error: TDataConvertModel to TXmlSourceOptions"));
    return *source;
}

TTableDestOptions& DestOf(TConvertSession& session) {
    auto* dest = dynamic_cast<TTableDestOptions*>(session.DestSetOptions()->CurrentDestOptions());
    if (dest == nullptr)
        throw Exception(QStringLiteral("Cast Error: TDataConvertModel to TTableDestOptions"));
    return *dest;
}

// Prefers the application's session manager and makes one in own when there is no application, or
// one of another type. The result may point into own, which the caller must keep as long as the
// manager is used. A prompt that is already set stays in place.
TSessionManager& ManagerFor(std::unique_ptr<TSessionManager>& own) {
    TSessionManager* manager = nullptr;
    if (TApp::HasInstance())
        if (auto* app = dynamic_cast<TConvertApp*>(TApp::GetInstance()))
            manager = dynamic_cast<TSessionManager*>(app->SessionManager());
    if (manager == nullptr) {
        own = std::make_unique<TSessionManager>();
        manager = own.get();
    }
    if (manager->Prompt() == nullptr)
        manager->SetPrompt(&WindowSessionPrompt());
    return *manager;
}

} // namespace

// Managers are handed the bare address of this prompt, so it is a function static: built at first
// use and alive until the program ends.
TSessionPrompt& WindowSessionPrompt() {
    static TWindowSessionPrompt prompt;
    return prompt;
}

// --- TConvertSessionViewConfiguration ---

TConvertSessionViewConfiguration::TConvertSessionViewConfiguration(
    TConvertSession& session, TDBObjectFactory& factory, TSessionManager& manager,
    TOpenFolderDlg* folderPage, TOpenXmlDlg& sourcePage, TSetTableDlg& destPage,
    TPreviewSummaryDlg& summaryPage, TConvertDlg& runPage)
    : FSession(session), FFactory(factory), FSourcePackage(std::make_unique<TXmlSourceUIPackage>()),
      FDestPackage(std::make_unique<TTableDestUIPackage>()),
      FFieldMapPackage(std::make_unique<TFieldMapUIPackage>()),
      FPreviewPackage(std::make_unique<TGridPreviewUIPackage>()),
      FRowsPackage(std::make_unique<TConvertRowsSelectUIPackage>()),
      FMiscPackage(std::make_unique<TConvertMiscUIPackage>()),
      FOutputPackage(std::make_unique<TOutputUIPackage>()),
      FSource(std::make_unique<TXmlSourceController>()),
      FDest(std::make_unique<TTableDestController>(factory)),
      FFieldMap(std::make_unique<TTableFieldMapController>(factory)),
      FPreview(std::make_unique<TGridPreviewController>()),
      FRows(std::make_unique<TConvertRowsSelectController>()),
      FExecute(std::make_unique<TConvertSessionExecuteController>()),
      FMisc(std::make_unique<TConvertMiscController>()), FAgent(session, FFormMapper, manager) {
    // each part finds its controls on the page that shows it
    TFolderChoiceOptions* folder = nullptr;
    // A null folder page means an import without a folder: FFolder then stays empty, and later
    // code tests for that.
    if (folderPage != nullptr) {
        auto* set = dynamic_cast<TNItemSourceSetOptions*>(session.SourceSetOptions());
        folder =
            set != nullptr ? dynamic_cast<TFolderChoiceOptions*>(&set->ChoiceOptions()) : nullptr;
        // One test covers both casts: a source set of another type, and a set whose choice options
        // are not a folder's.
        if (folder == nullptr)
            throw Exception(
                QStringLiteral("Cast Error: TSourceSetOptions to TFolderChoiceOptions"));
        FFolderPackage = std::make_unique<TFolderChoiceUIPackage>();
        FFolderPackage->BindControls(folderPage);
        FFolder = std::make_unique<TFolderChoiceController>();
        FFolder->SetOptions(folder);
        FFormMapper.Add(FFolder.get());
        FFolder->InitUI(FFolderPackage.get());
        // the source page shows the folder's first file, which names the columns
        FSourcePackage->SetType = QStringLiteral("SetTypeNTo1");
    }
    // Seven packages share four pages: the target and the field map sit on one, and the preview,
    // the rows and the log settings on another. Binding comes before the InitUI calls below
    // because the parts use the bound widgets without testing them.
    FSourcePackage->BindControls(&sourcePage);
    FDestPackage->BindControls(&destPage);
    FFieldMapPackage->BindControls(&destPage);
    FPreviewPackage->BindControls(&summaryPage);
    FRowsPackage->BindControls(&summaryPage);
    FMiscPackage->BindControls(&summaryPage);
    FOutputPackage->BindControls(&runPage);

    // The controllers and the lambdas below hold on to these two objects. Loading a session
    // therefore has to fill them, not replace them.
    TXmlSourceOptions& source = SourceOf(session);
    TTableDestOptions& dest = DestOf(session);
    FSource->SetOptions(&source);
    FDest->SetOptions(&dest);
    FDest->SetSourceOptions(&source);
    // A function rather than a fixed list, so each call gives the names of that moment. The log
    // file comes from the options, so a name just typed counts once it has been saved.
    FDest->ProtectedFiles = [this, &source] {
        return QStringList{source.GetSourceFile(), FSession.MiscOptions()->LogFile};
    };
    FFieldMap->SetModels(&source, &dest);
    FPreview->SetModels(&source, &dest);
    FRows->SetOptions(session.RowsSelectOptions());
    FExecute->SetSession(&session);
    FMisc->SetOptions(session.MiscOptions());

    // The folder part, if there is one, was added to the mapper above, ahead of these.
    for (TDataConvertController* c : std::initializer_list<TDataConvertController*>{
             FSource.get(), FDest.get(), FFieldMap.get(), FPreview.get(), FRows.get(),
             FExecute.get(), FMisc.get()})
        FFormMapper.Add(c);

    // The controllers already have their options here but no OnChange handlers from this class, so
    // values set while the parts start up do not set off the chain of updates below.
    FSource->InitUI(FSourcePackage.get());
    FDest->InitUI(FDestPackage.get());
    FFieldMap->InitUI(FFieldMapPackage.get());
    FPreview->InitUI(FPreviewPackage.get());
    FRows->InitUI(FRowsPackage.get());
    FExecute->InitUI(FOutputPackage.get());
    FMisc->InitUI(FMiscPackage.get());

    // The parts that depend on the source are told in a fixed order, the preview last. They share
    // one guard: if a step throws, the message is shown and the steps after it are skipped.
    FSource->OnChange = [this] {
        Guarded([this] {
            FDest->SourceChanged();
            FFieldMap->SourceChanged();
            FPreview->SourceChanged();
        });
    };
    FDest->OnChange = [this] { Guarded([this] { FFieldMap->DestChanged(); }); };
    if (FFolder)
        FFolder->OnChange = [this, folder, &source] {
            Guarded([this, folder, &source] {
                const QString first = folder->GetFirstItemPath();
                // An empty path leaves the present source alone, and so does a first file that is
                // already open. Without the comparison, a folder change that keeps the same first
                // file would set it again.
                if (!first.isEmpty() && first != source.GetSourceFile())
                    FSource->SetDataFile(first);
            });
        };
    FFieldMap->OnChange = [this] { Guarded([this] { FPreview->MappingChanged(); }); };
}

TConvertSessionViewConfiguration::~TConvertSessionViewConfiguration() = default;

// Used for the change handlers, which can start from a widget's signal: an exception must not
// travel through Qt's event handling. Exceptions of other types still pass.
void TConvertSessionViewConfiguration::Guarded(const std::function<void()>& step) {
    try {
        step();
    } catch (const Exception& e) {
        ShowMessage(e.Message());
    }
}

// Exceptions pass to the wizard, which then does not open its window on a session read in part.
void TConvertSessionViewConfiguration::LoadSession(const QString& fileName) {
    FAgent.LoadSession(fileName);
}

// A failed save is reported here and returns false, so a caller needs no try block of its own.
bool TConvertSessionViewConfiguration::SaveSession() {
    try {
        return FAgent.SaveSession();
    } catch (const Exception& e) {
        ShowMessage(e.Message());
        return false;
    }
}

bool TConvertSessionViewConfiguration::SaveOnClose() {
    return FAgent.SaveOnClose();
}

bool TConvertSessionViewConfiguration::Execute() {
    return FExecute->Execute();
}

void TConvertSessionViewConfiguration::Stop() {
    FExecute->Stop();
}

// Shows what the conversion produced: the script file when the target is written as SQL, otherwise
// the rows of the target table.
void TConvertSessionViewConfiguration::ViewDestData() {
    TTableDestOptions& dest = DestOf(FSession);
    if (dest.TableOptions.SaveToSql) {
        ShowFileViewer(dest.TableOptions.SaveToSqlFile);
        return;
    }
    const QString sql = FFactory.GetDictionary().GetSelectAllSql(dest.SchemaOptions.DestSchema,
                                                                 dest.TableOptions.DestTable);
    QDialog window(QApplication::activeWindow());
    window.setObjectName(QStringLiteral("ViewDestData"));
    window.setWindowTitle(sql);
    window.resize(900, 560);
    // The window lives on the stack, while the layout and the form are its children and are
    // deleted with it.
    auto* layout = new QVBoxLayout(&window);
    auto* form = new TSqlForm(FFactory.GetConnection(), &FFactory.GetDictionary(), &window);
    layout->addWidget(form);
    form->SetSql(sql);
    form->Run();
    ExecDialog(window);
    // the query's thread is stopped before its window goes
    if (form->IsBusy())
        form->StopRun();
}

// --- TConvertWizard ---

TConvertWizard::TConvertWizard(QWidget* parent)
    : QDialog(parent), FSteps(new TWizardImage(this)), FStack(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("TConvertWizard"));
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(FSteps);
    layout->addWidget(FStack, 1);
    resize(980, 640);
}

TConvertWizard::~TConvertWizard() {
    // the pages' parts go before the pages they are bound to
    FConfiguration.reset();
}

// Adds the page to the list and the stack together, so one index is valid in both; ShowPage,
// CurrentPage and the indexOf calls rely on this. Back and Cancel are alike on every page, and
// Build sets Next for each.
void TConvertWizard::AddPage(TWizardDlg* page) {
    FDialogs.append(page);
    FStack->addWidget(page);
    page->OnBack = [this] { Back(); };
    page->OnCancel = [this] { reject(); };
}

// Called from the constructors of the derived wizards. The order matters: the session first, then
// the pages, then the configuration that binds to them, and last the handlers that use the
// configuration.
void TConvertWizard::Build(std::unique_ptr<TConvertSession> session, TDBObjectFactory& factory,
                           TSourceKind kind) {
    FSession = std::move(session);
    if (kind == TSourceKind::Url) {
        FUrlDialog = new TOpenUrlDlg(FSession->ConvertTypeOptions()->SourceType, FStack);
        FUrlDialog->BackButton()->setVisible(false);
        FUrlDialog->OnNext = [this] { UrlNext(); };
        AddPage(FUrlDialog);
    }
    if (kind == TSourceKind::Folder) {
        FFolderDialog = new TOpenFolderDlg(FStack);
        FFolderDialog->OnNext = [this] { FolderNext(); };
        AddPage(FFolderDialog);
        // The filter entries go in before the configuration is made, so its folder part finds them
        // when it binds to this page. The first of the two, "*.xml", is preselected.
        auto* filter = FFolderDialog->findChild<QComboBox*>(QStringLiteral("cbbFilter"));
        filter->addItems(QStringLiteral("*.xml;*.*").split(QLatin1Char(';')));
        filter->setCurrentIndex(0);
    }
    FSourceDialog = new TOpenXmlDlg(FStack);
    FDestDialog = new TSetTableDlg(FStack);
    FSummaryDialog = new TPreviewSummaryDlg(FStack);
    if (kind == TSourceKind::Folder)
        FConvertDialog = new TOutputAllDlg(FStack);
    else
        FConvertDialog = new TOutputDlg(FStack);
    // Pages are added in the order in which the user walks them, and the step list below must keep
    // the same order and length.
    for (TWizardDlg* page : std::initializer_list<TWizardDlg*>{FSourceDialog, FDestDialog,
                                                               FSummaryDialog, FConvertDialog})
        AddPage(page);
    // For a single file this is the first page, with nothing to go back to.
    FSourceDialog->BackButton()->setVisible(kind != TSourceKind::File);
    FSourceDialog->OnNext = [this] { SourceNext(); };
    FDestDialog->OnNext = [this] { DestPageNext(); };
    FSummaryDialog->OnNext = [this] { SummaryNext(); };
    // FFolderDialog is null unless the source is a folder, which tells the configuration to leave
    // the folder part out.
    FConfiguration = std::make_unique<TConvertSessionViewConfiguration>(
        *FSession, factory, ManagerFor(FOwnManager), FFolderDialog, *FSourceDialog, *FDestDialog,
        *FSummaryDialog, *FConvertDialog);
    FConvertDialog->OnStop = [this] { FConfiguration->Stop(); };
    FConvertDialog->OnSaveSession = [this] { FConfiguration->SaveSession(); };
    FConvertDialog->OnCanClose = [this] { return FConfiguration->SaveOnClose(); };
    FConvertDialog->OnView = [this] {
        try {
            FConfiguration->ViewDestData();
        } catch (const Exception& e) {
            ShowMessage(e.Message());
        }
    };
    FConvertDialog->OnCloseWizard = [this] { done(QDialog::Accepted); };
    // The first text of a pair becomes the window title in ShowPage. The entries must match the
    // pages one to one: a file has 1 + 3 steps for four pages, a URL or a folder 2 + 3 for five.
    switch (kind) {
    case TSourceKind::File:
        FPageList = {{QStringLiteral("Source"), QStringLiteral("Open Source")}};
        break;
    case TSourceKind::Url:
        FPageList = {{QStringLiteral("Url"), QStringLiteral("Open Url")},
                     {QStringLiteral("Source"), QStringLiteral("Config Source")}};
        break;
    case TSourceKind::Folder:
        FPageList = {{QStringLiteral("Open Source"), QStringLiteral("Open Source Set")},
                     {QStringLiteral("Source Config"), QStringLiteral("Config Source")}};
        break;
    }
    FPageList += {{QStringLiteral("Target"), QStringLiteral("Set Target")},
                  {QStringLiteral("Summary"), QStringLiteral("Summary")},
                  {QStringLiteral("Convert"), QStringLiteral("Convert Data")}};
    FSteps->SetSteps(FPageList);
    ShowPage(0);
}

int TConvertWizard::PageCount() const {
    return static_cast<int>(FDialogs.size());
}
// An index outside the list gives null, which ShowPage tests for.
TWizardDlg* TConvertWizard::Page(int index) const {
    return FDialogs.value(index);
}
int TConvertWizard::CurrentPage() const {
    return FStack->currentIndex();
}

// Page changes go through here so that the stack, the marked step and the title stay together. The
// page's Next button becomes the default, so Enter presses it.
void TConvertWizard::ShowPage(int index) {
    FStack->setCurrentIndex(index);
    FSteps->SelectStep(index);
    setWindowTitle(FPageList.value(index).first);
    if (TWizardDlg* page = Page(index))
        page->NextButton()->setDefault(true);
}

// A download counts as running too. Both pointers are tested because they are null before Build,
// and the URL page exists for URL imports alone.
bool TConvertWizard::Running() const {
    return (FConvertDialog != nullptr && FConvertDialog->Running()) ||
           (FUrlDialog != nullptr && FUrlDialog->Downloading());
}

void TConvertWizard::reject() {
    // Esc and Cancel do nothing while a conversion runs
    if (Running())
        return;
    QDialog::reject();
}

void TConvertWizard::closeEvent(QCloseEvent* event) {
    if (Running()) {
        event->ignore();
        return;
    }
    // On the last page the user may still be asked about saving the session; a false answer keeps
    // the window open. On other pages this question is skipped.
    if (CurrentPage() == FDialogs.indexOf(FConvertDialog) && FConvertDialog->OnCanClose &&
        !FConvertDialog->OnCanClose()) {
        event->ignore();
        return;
    }
    // The base handler calls reject(), which tests Running() once more.
    QDialog::closeEvent(event);
}

void TConvertWizard::Start() {
    ExecDialog(*this);
}

// Returns false without opening the window when the session cannot be read. Otherwise it returns
// true once the window has closed, whatever the user did in it.
bool TConvertWizard::LoadSession(const QString& fileName) {
    LogDebug(QStringLiteral("Load session file: ") + fileName);
    try {
        FConfiguration->LoadSession(fileName);
    } catch (const Exception& e) {
        // a session that cannot be read whole is not shown half read
        ShowMessage(
            QStringLiteral("Can not open the session \"%1\": %2").arg(fileName, e.Message()));
        return false;
    }
    if (FUrlDialog != nullptr) {
        // the user downloads the current data again before going on
        auto* file = dynamic_cast<TFileSourceOptions*>(&SourceOf(*FSession));
        // the address's user and password stay out of sight
        FUrlDialog->SetStoredUrl(file->SourceUrl);
        // The session's own file is offered as the download's target, so the new data takes the
        // place the session already refers to.
        FUrlDialog->SaveToEdit()->Edit()->setText(file->GetSourceFile());
        ShowPage(FDialogs.indexOf(FUrlDialog));
    } else {
        ShowSummary();
    }
    ExecDialog(*this);
    return true;
}

void TConvertWizard::Back() {
    const int at = CurrentPage();
    if (at > 0)
        ShowPage(at - 1);
}

// The source page is shown before the file is read, so after a failure the user is already where
// another file can be chosen. The address is stored after the file was accepted.
void TConvertWizard::UrlNext() {
    if (!FUrlDialog->FinishDownload())
        return;
    ShowPage(FDialogs.indexOf(FSourceDialog));
    try {
        FConfiguration->Source().SetDataFile(FUrlDialog->SaveToFileName());
        SourceOf(*FSession).SetParam(QStringLiteral("Url"), FUrlDialog->Url());
    } catch (const Exception& e) {
        ShowMessage(e.Message());
    }
}

// Connected for folder imports alone, so Folder() is not null here. Unlike UrlNext, the page
// changes last: if saving fails, the user stays on the folder page.
void TConvertWizard::FolderNext() {
    TFolderChoiceController& folder = *FConfiguration->Folder();
    if (!folder.Validate())
        return;
    try {
        folder.SaveAndNotify();
    } catch (const Exception& e) {
        ShowMessage(e.Message());
        return;
    }
    ShowPage(FDialogs.indexOf(FSourceDialog));
}

void TConvertWizard::SourceNext() {
    if (FConfiguration->Source().Validate())
        ShowPage(FDialogs.indexOf(FDestDialog));
}

void TConvertWizard::DestPageNext() {
    // Two parts share this page, and the field map is checked once the target is valid.
    if (!FConfiguration->Dest().Validate() || !FConfiguration->FieldMap().Validate())
        return;
    try {
        // The mapping is saved before the summary is shown because that text is built from the
        // session, not from the controls.
        FConfiguration->FieldMap().SaveAndNotify();
    } catch (const Exception& e) {
        ShowMessage(e.Message());
        return;
    }
    ShowSummary();
}

// Also the entry point for a loaded file or folder session, which skips the pages before it. Line
// ends are reduced to a single line feed for display.
void TConvertWizard::ShowSummary() {
    QString text;
    FSession->GetDescription(text);
    FSummaryDialog->ShowSummary(text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    ShowPage(FDialogs.indexOf(FSummaryDialog));
}

// Checks the parts in page order and turns to the page of the first that fails, so the user
// corrects the earliest problem first. The target and the field map lead to the same page.
bool TConvertWizard::ValidatePages() {
    QList<QPair<TDataConvertController*, TWizardDlg*>> pages;
    if (FConfiguration->Folder() != nullptr)
        pages.append({FConfiguration->Folder(), FFolderDialog});
    pages += {{&FConfiguration->Source(), FSourceDialog},
              {&FConfiguration->Dest(), FDestDialog},
              {&FConfiguration->FieldMap(), FDestDialog},
              {&FConfiguration->Rows(), FSummaryDialog}};
    for (const auto& [controller, page] : pages)
        if (!controller->Validate()) {
            ShowPage(FDialogs.indexOf(page));
            return false;
        }
    return true;
}

// Options are saved before they are checked, and both come before the last page appears. A failure
// in either leaves the conversion unstarted.
void TConvertWizard::SummaryNext() {
    try {
        FConfiguration->SaveAllOptions();
    } catch (const Exception& e) {
        ShowMessage(e.Message());
        return;
    }
    // a loaded session comes here without having passed the pages: they are checked first
    if (!ValidatePages())
        return;
    ShowPage(FDialogs.indexOf(FConvertDialog));
    // BeginRun and EndRun enclose the conversion. EndRun is also reached after an Exception from
    // Execute, because that is caught and shown in between.
    FConvertDialog->BeginRun();
    try {
        FConfiguration->Execute();
    } catch (const Exception& e) {
        ShowMessage(e.Message());
    }
    FConvertDialog->EndRun();
}

// --- T1To1Wizard ---

namespace {

// A factory passed in wins over the program's current target. The result is not owned: the
// configuration keeps a reference, so the factory must outlive the wizard.
TDBObjectFactory& TargetFactory(TDBObjectFactory* factory) {
    auto* target = factory != nullptr ? factory : dynamic_cast<TDBObjectFactory*>(DestDBFactory());
    if (target == nullptr)
        throw Exception(QStringLiteral("There is no target database to import into."));
    return *target;
}

} // namespace

T1To1Wizard::T1To1Wizard(QWidget* parent, TDBObjectFactory* factory, const QString& storeType)
    : TConvertWizard(parent) {
    auto options = TConvertTypeOptions::CreateByConvertType(QStringLiteral("XmlToTable"));
    // Anything but "Url" in any letter case counts as a file, an empty text included. The
    // normalised word goes into the options before the session is created from them.
    const bool url = storeType.compare(QStringLiteral("Url"), Qt::CaseInsensitive) == 0;
    options->SourceStoreType = url ? QStringLiteral("Url") : QStringLiteral("File");
    Build(RequiredSessionObjectFactory().NewSession(std::move(options)), TargetFactory(factory),
          url ? TSourceKind::Url : TSourceKind::File);
}

// --- TNTo1Wizard ---

TNTo1Wizard::TNTo1Wizard(QWidget* parent, TDBObjectFactory* factory) : TConvertWizard(parent) {
    // The convert type and the Folder kind belong together: for a folder page the configuration
    // requires a session whose source set offers folder options, and throws otherwise.
    Build(RequiredSessionObjectFactory().NewSession(
              TConvertTypeOptions::CreateByConvertType(QStringLiteral("XmlSetToTable"))),
          TargetFactory(factory), TSourceKind::Folder);
}

// --- hooks ---

void InstallWizardHooks() {
    // The creator may be null or of another type; the manager then receives null. The prompt is
    // set at once, so ManagerFor later finds one and keeps it.
    AppHooks().CreateSessionManager = [](TObject* batchFileCreator) -> std::unique_ptr<TObject> {
        auto manager =
            std::make_unique<TSessionManager>(dynamic_cast<TSessionBatchMaker*>(batchFileCreator));
        manager->SetPrompt(&WindowSessionPrompt());
        return manager;
    };
    // The wizard lives on the stack and Start returns when its window closes. The null factory
    // makes TargetFactory take the program's current target.
    TaskHooks().Start1To1 = [](QWidget* parent, const QString& storeType) {
        T1To1Wizard wizard(parent, nullptr, storeType);
        wizard.Start();
    };
    TaskHooks().Open1To1Session = [](QWidget* parent, const QString& fileName) {
        // a session of a download opens on its URL page
        TConvertTypeOptions options;
        // The kind of store is read ahead of the session itself because the wizard's pages are
        // fixed in its constructor.
        options.ReadSourceStoreType(fileName);
        T1To1Wizard wizard(parent, nullptr, options.SourceStoreType);
        wizard.LoadSession(fileName);
    };
    TaskHooks().StartNTo1 = [](QWidget* parent) {
        TNTo1Wizard wizard(parent);
        wizard.Start();
    };
    // Folder sessions have one set of pages, so nothing has to be read from the file beforehand.
    TaskHooks().OpenNTo1Session = [](QWidget* parent, const QString& fileName) {
        TNTo1Wizard wizard(parent);
        wizard.LoadSession(fileName);
    };
    TaskHooks().ShowStartDialog = [](TMainForm& form) {
        TStartTaskDlg dialog(form);
        ExecDialog(dialog);
    };
}

} // namespace quarvel
