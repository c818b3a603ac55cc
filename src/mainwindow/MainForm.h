#pragma once

#include <QApplication>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QDialog;
class QLabel;
class QMdiArea;
class QMenu;
class QTabBar;
class QTreeWidget;

namespace quarvel {

class TApp;
class TDBObjectFactory;
class TDBObjectView;
class TMDIPager;
class TSqlForm;

// The window framework's application object: an exception that escapes an event handler is
// routed to the application's HandleException, and the message loop goes on.
class TQuarvelApplication : public QApplication {
public:
    TQuarvelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The main window of the window run: logon and logoff of the target database, the database
// tree on the left, query windows as tabs, the settings, the log and help.
class TMainForm : public QMainWindow {
public:
    // factory: the target database's (the application's when none is given); not owned.
    explicit TMainForm(TDBObjectFactory* factory = nullptr, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Logs on through the logon dialog; nothing changes when it is cancelled or fails.
    void Logon();
    // Logs off; refused (false, with a message) while a query window is busy.
    bool Logoff();
    bool LoggedOn() const { return FLoggedOn; }
    // A query window as a new tab; run: run sql at once.
    TSqlForm* OpenQuery(const QString& caption, const QString& sql = QString(), bool run = false);
    void OpenSqlFile(const QString& fileName);
    // "select * from" the tree's selected table or view, in a new tab, run at once.
    void ViewTableData();
    void ShowDatabaseInformation();
    void ShowSettings();
    void ShowLog();
    // The exception log the window run writes, opened with its program.
    QString ExceptionFilePath() const;
    void OpenExceptionFile();

    TMDIPager& Pager() const { return *FPager; }
    TDBObjectView& ObjectView() const { return *FObjectView; }
    QMdiArea* MdiArea() const { return FArea; }
    QTreeWidget* Tree() const { return FTree; }
    QComboBox* SchemaBox() const { return FSchemas; }
    QAction* Action(const QString& objectName) const;
    // The actions that need a logon.
    QList<QAction*> LogonActions() const;
    // "Import 1 File To 1 Table": "Select Convert Type" (a file or a URL), then the 1-to-1 wizard.
    void Start1To1();
    // "Open 1 To 1 Session": a session file chosen in a file dialog, or fileName.
    void Open1To1Session(const QString& fileName = QString());
    // "Import N Files To 1 Table": the N-to-1 wizard.
    void StartNTo1();
    // "Open N To 1 Session": a session file chosen in a file dialog, or fileName.
    void OpenNTo1Session(const QString& fileName = QString());
    // "Create Batch File": the batch file dialog with the application's logon.
    void CreateBatchFile();
    // "Scheduled Tasks": the task list, modally.
    void ShowScheduledTasks();
    // The start-a-task dialog; at start-up only once, and only when the setting asks for it.
    void ShowStartDialog();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetLoggedOn(bool on);
    bool AnyQueryBusy() const;
    void BuildMenus();
    // A saved session (chosen in a file dialog when no name is given) opened by open.
    void OpenSession(const QString& fileName, const QString& caption, const QString& filter,
                     const std::function<void(QWidget*, const QString&)>& open);

    TDBObjectFactory* FFactory;
    TMDIPager* FPager;
    TDBObjectView* FObjectView;
    QMdiArea* FArea;
    QTabBar* FTabs;
    QTreeWidget* FTree;
    QLabel* FSchemaLabel;
    QComboBox* FSchemas;
    QMenu* FTreeMenu;
    QMenu* FWindowMenu;
    bool FLoggedOn = false;
    bool FShown = false;
    bool FStartDialogShown = false;
};

// What the main window starts that lives in the wizard layer above it: the two wizards, a saved
// session in each, and the start-a-task dialog. Unset, the window offers none of them.
struct TTaskHooks {
    // storeType: "File" or "Url"
    std::function<void(QWidget* parent, const QString& storeType)> Start1To1;
    std::function<void(QWidget* parent, const QString& sessionFile)> Open1To1Session;
    std::function<void(QWidget* parent)> StartNTo1;
    std::function<void(QWidget* parent, const QString& sessionFile)> OpenNTo1Session;
    std::function<void(TMainForm& form)> ShowStartDialog;
};
TTaskHooks& TaskHooks();

// Shows an error with its message; the details hold the debug log, with a button that copies
// message and log to the clipboard.
void ShowExceptionDialog(const QString& message);
// An OK/Cancel confirmation box; nothing when there is no window framework to show it in.
std::optional<bool> AskOkCancelDialog(const QString& question);
// A bold heading label, its font scale times the normal size.
QLabel* HeadingLabel(const QString& text, QWidget* parent, qreal scale = 1.2);
// A Yes/No question (a box named "ConfirmYesNo", run through ExecDialog); true for Yes.
bool AskYesNo(const QString& text, bool warning = false);
// An information box. A test replaces MessageHook to read the text instead.
void ShowMessage(const QString& text);
std::function<void(const QString&)>& MessageHook();
// Runs a dialog modally and returns its result. A test sets DialogHook to act on the dialog
// instead of running its message loop; the hook's answer is the result.
int ExecDialog(QDialog& dialog);
std::function<int(QDialog&)>& DialogHook();

// Runs the window mode of app: creates the application object of the window framework (unless
// one exists), titles it "Quarvel", shows TMainForm and runs the message loop until it closes.
// afterShow, when given, is called with the main window once it is shown (tests use it).
void RunMainWindow(TApp& app, const std::function<void(TMainForm&)>& afterShow = {});

// Installs the window hooks of the application object (RunGUI, ShowExceptionReport) and
// registers the dialog classes the lower layers make by name.
void InstallGuiHooks();

} // namespace quarvel
