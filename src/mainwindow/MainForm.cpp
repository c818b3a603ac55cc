/*
 * Runs the main window, in which query forms open as tabs over an MDI area and the logon state
 * decides which commands are enabled. RunMainWindow shows the window, its first show queues a
 * logon, and a successful logon enables the actions and binds the database tree to the factory.
 * Logging off and closing both go through the pager's CloseAll, which can refuse. Import tasks are
 * reached through TaskHooks, which must be filled before the window is built, because the menus
 * read them once. ShowMessage and ExecDialog try a replaceable hook before they show anything.
 */
#include "mainwindow/MainForm.h"
#include "mainwindow/BatchFileCreateDlg.h"
#include "mainwindow/CreateTableDlg.h"
#include "mainwindow/DBInfoDlg.h"
#include "mainwindow/DBObjectView.h"
#include "mainwindow/LoadOptionDlg.h"
#include "mainwindow/MdiPager.h"
#include "mainwindow/MsSqlLogonForm.h"
#include "mainwindow/SelectSourceFileTypeDlg.h"
#include "mainwindow/SqlForm.h"
#include "mainwindow/TaskListForm.h"

#include "app/App.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "db/DBLogon.h"
#include "db/DBObjectFactory.h"
#include "platform/Exception.h"
#include "table/TableCreator.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <memory>

namespace quarvel {

TQuarvelApplication::TQuarvelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Qt delivers events through this call, so an exception thrown in a slot is caught here before it
// can unwind through Qt's event loop, which does not support that. EAbort is caught ahead of
// std::exception so that a deliberate abort is not reported as an error. After either one the
// event counts as not handled and the program runs on.
bool TQuarvelApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const EAbort&) {
        return false; // silent by definition
    } catch (const std::exception& e) {
        if (TApp::HasInstance())
            TApp::GetInstance()->HandleException(e);
        else
            ShowExceptionDialog(QString::fromLocal8Bit(e.what()));
    }
    return false;
}

// Without a factory argument the destination factory is taken. The cast gives null when there is
// none or it is of another type, so FFactory can be null, and Logon, Logoff and OpenQuery test for
// that.
TMainForm::TMainForm(TDBObjectFactory* factory, QWidget* parent)
    : QMainWindow(parent),
      FFactory(factory != nullptr ? factory : dynamic_cast<TDBObjectFactory*>(DestDBFactory())) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Quarvel"));

    // the left panel: the schema choice over the database tree
    auto* left = new QWidget(this);
    left->setObjectName(QStringLiteral("pnlBg"));
    FSchemaLabel = new QLabel(QStringLiteral("Schema"), left);
    FSchemas = new QComboBox(left);
    FSchemas->setObjectName(QStringLiteral("cbbSchema"));
    FSchemas->setEnabled(false);
    FTree = new QTreeWidget(left);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(2, 2, 2, 2);
    auto* schemaRow = new QHBoxLayout;
    schemaRow->addWidget(FSchemaLabel);
    schemaRow->addWidget(FSchemas, 1);
    leftLayout->addLayout(schemaRow);
    leftLayout->addWidget(FTree);

    // the client area: the tab row over the child windows
    auto* client = new QWidget(this);
    FTabs = new QTabBar(client);
    FTabs->setDocumentMode(true);
    FTabs->setExpanding(false);
    FArea = new QMdiArea(client);
    FArea->setObjectName(QStringLiteral("MdiArea"));
    auto* clientLayout = new QVBoxLayout(client);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->setSpacing(0);
    clientLayout->addWidget(FTabs);
    clientLayout->addWidget(FArea);

    auto* splitter = new QSplitter(this);
    splitter->addWidget(left);
    splitter->addWidget(client);
    // Index 1 is the client area. With the left panel at the default factor of 0, widening the
    // window widens the tabs and leaves the tree near its 233 pixels.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({233, 800});
    setCentralWidget(splitter);

    // The pager takes references to the area and the tab row, so both have to exist by now.
    FPager = new TMDIPager(*FArea, *FTabs, this);
    // a query window says whether it may close: not while it runs, and its edited SQL is saved
    // or dropped as the user chooses
    FPager->AskChild = [](QWidget* child) {
        // A child that is no query form gives null here and may close without being asked.
        auto* form = dynamic_cast<TSqlForm*>(child);
        return form == nullptr || form->CanClose();
    };
    FPager->ForgetChild = [](QWidget* child) {
        if (auto* form = dynamic_cast<TSqlForm*>(child))
            form->ForgetCloseAnswer();
    };
    FTreeMenu = new QMenu(this);
    FObjectView = new TDBObjectView(*FTree, *FSchemaLabel, *FSchemas, *FTreeMenu, this);
    FObjectView->OnViewData = [this] { ViewTableData(); };
    // The actions must exist before SetLoggedOn, which finds them by name and uses the results
    // without a null test. The window then starts as logged off, and the first show event sorts
    // out the real state.
    BuildMenus();
    SetLoggedOn(false);
    setWindowTitle(QStringLiteral("Quarvel"));
    statusBar();
    resize(1100, 700);
}

TMainForm::~TMainForm() = default;

// Creates the actions first and then puts the same QAction objects into the menus and the tool
// bar, so enabling or hiding an action takes effect in both places at once.
void TMainForm::BuildMenus() {
    // Makes an action owned by the window and gives it an object name. Action() and LogonActions()
    // look it up by that name, so a name changed here has to be changed there too.
    auto action = [this](const QString& name, const QString& caption, auto slot) {
        auto* a = new QAction(caption, this);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    QAction* logon =
        action(QStringLiteral("actLogon"), QStringLiteral("Logon"), [this] { Logon(); });
    QAction* logoff =
        action(QStringLiteral("actLogoff"), QStringLiteral("Logoff"), [this] { Logoff(); });
    QAction* query = action(QStringLiteral("actQuery"), QStringLiteral("Sql Query"),
                            [this] { OpenQuery(QStringLiteral(" Query")); });
    QAction* openSql =
        action(QStringLiteral("actOpenSql"), QStringLiteral("Open Sql File"), [this] {
            const QString file =
                QFileDialog::getOpenFileName(this, QStringLiteral("Open Sql File"), QString(),
                                             QStringLiteral("Sql File (*.sql)"));
            if (!file.isEmpty())
                OpenSqlFile(file);
        });
    QAction* exit = action(QStringLiteral("actExit"), QStringLiteral("Exit"), [this] { close(); });
    QAction* import1To1 =
        action(QStringLiteral("act1To1"), QStringLiteral("Import 1 File To 1 Table"),
               [this] { Start1To1(); });
    QAction* open1To1 =
        action(QStringLiteral("actOpen1To1Session"), QStringLiteral("Open 1 To 1 Session"),
               [this] { Open1To1Session(); });
    QAction* selectTask =
        action(QStringLiteral("actSelectTask"), QStringLiteral("Select Task"), [this] {
            // Calls the hook directly and not through ShowStartDialog(), so neither the once-only
            // flag nor the ShowLaunch setting holds the dialog back when the user asks for it.
            if (TaskHooks().ShowStartDialog)
                TaskHooks().ShowStartDialog(*this);
        });
    QAction* importNTo1 =
        action(QStringLiteral("actNTo1"), QStringLiteral("Import N Files To 1 Table"),
               [this] { StartNTo1(); });
    QAction* openNTo1 =
        action(QStringLiteral("actOpenNTo1Session"), QStringLiteral("Open N To 1 Session"),
               [this] { OpenNTo1Session(); });
    QAction* batchFile = action(QStringLiteral("actCreateBatchFile"),
                                QStringLiteral("Create Batch File"), [this] { CreateBatchFile(); });
    // A task whose hook is empty is hidden instead of being shown without effect. The hooks are
    // tested only this once, so one that is filled after the window is built does not bring its
    // action back. LogonActions() later reads the same visible flag.
    importNTo1->setVisible(static_cast<bool>(TaskHooks().StartNTo1));
    openNTo1->setVisible(static_cast<bool>(TaskHooks().OpenNTo1Session));
    import1To1->setVisible(static_cast<bool>(TaskHooks().Start1To1));
    open1To1->setVisible(static_cast<bool>(TaskHooks().Open1To1Session));
    selectTask->setVisible(static_cast<bool>(TaskHooks().ShowStartDialog));
    // Ctrl+Q quits, as everywhere on Linux; Ctrl+N opens a query, Ctrl+W closes the tab
    query->setShortcut(QKeySequence::New);
    exit->setShortcut(QKeySequence::Quit);

    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->addAction(import1To1);
    file->addAction(importNTo1);
    file->addAction(query);
    file->addAction(openSql);
    file->addAction(open1To1);
    file->addAction(openNTo1);
    file->addSeparator();
    file->addAction(exit);
    QMenu* database = menuBar()->addMenu(QStringLiteral("Database"));
    database->addAction(logon);
    database->addAction(logoff);
    database->addAction(QStringLiteral("Database Information"), this,
                        [this] { ShowDatabaseInformation(); });
    QMenu* tools = menuBar()->addMenu(QStringLiteral("Tools"));
    tools->addAction(batchFile);
    tools->addAction(QStringLiteral("Scheduled Tasks"), this, [this] { ShowScheduledTasks(); })
        ->setObjectName(QStringLiteral("actScheduledTasks"));
    QMenu* options = menuBar()->addMenu(QStringLiteral("Options"));
    options->addAction(QStringLiteral("Settings"), this, [this] { ShowSettings(); })
        ->setObjectName(QStringLiteral("actSettings"));
    FWindowMenu = menuBar()->addMenu(QStringLiteral("Window"));
    FWindowMenu->addAction(QStringLiteral("&Arrange"), FArea, &QMdiArea::tileSubWindows);
    FWindowMenu->addAction(QStringLiteral("&Cascade"), FArea, &QMdiArea::cascadeSubWindows);
    QAction* closeTab = FWindowMenu->addAction(QStringLiteral("C&lose"), this,
                                               [this] { FPager->CloseTab(FPager->ActiveTab()); });
    closeTab->setObjectName(QStringLiteral("actCloseTab"));
    closeTab->setShortcut(QKeySequence::Close);
    addAction(closeTab);
    FWindowMenu->addAction(QStringLiteral("&Minimize All"), this, [this] {
        for (QMdiSubWindow* w : FArea->subWindowList())
            w->showMinimized();
    });
    FWindowMenu->addAction(QStringLiteral("Tile &Horizontally"), FArea, &QMdiArea::tileSubWindows);
    FWindowMenu->addAction(QStringLiteral("&Tile Vertically"), FArea, &QMdiArea::tileSubWindows);
    connect(FWindowMenu, &QMenu::aboutToShow, this, [this] {
        const bool children = !FArea->subWindowList().isEmpty();
        for (QAction* a : FWindowMenu->actions())
            a->setEnabled(children);
    });
    QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
    help->addAction(QStringLiteral("Content"), this, [] {
        const QString page = GetHelpFilePath(QStringLiteral("index.html"));
        if (page.isEmpty())
            ShowMessage(QStringLiteral("The help pages are not installed."));
        else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
            ShowMessage(
                QStringLiteral("No program is set to show web pages. The help is in %1").arg(page));
    });
    help->addSeparator();
    help->addAction(QStringLiteral("Show Log"), this, [this] { ShowLog(); })
        ->setObjectName(QStringLiteral("actShowLog"));
    help->addAction(QStringLiteral("Open Exception File"), this, [this] { OpenExceptionFile(); });
    help->addSeparator();
    help->addAction(QStringLiteral("About Quarvel"), this, [this] {
        QMessageBox::about(this, QStringLiteral("About Quarvel"),
                           QStringLiteral("<b>Quarvel</b> %1<br>Imports XML documents into SQL "
                                          "Server tables.")
                               .arg(GetAppVersion()));
    });

    QToolBar* bar = addToolBar(QStringLiteral("Main"));
    bar->setObjectName(QStringLiteral("tlbMain"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addAction(logon);
    bar->addAction(logoff);
    bar->addAction(import1To1);
    bar->addAction(importNTo1);
    bar->addAction(query);
    bar->addAction(open1To1);
    bar->addAction(openNTo1);
    bar->addAction(openSql);
    bar->addAction(selectTask);
    // The tool bar makes its own button for an action, and that button does not take over the
    // action's object name, so it gets one of its own here.
    if (QWidget* button = bar->widgetForAction(import1To1))
        button->setObjectName(QStringLiteral("btnImport"));
    if (QWidget* button = bar->widgetForAction(open1To1))
        button->setObjectName(QStringLiteral("btnOpenSession"));
    if (QWidget* button = bar->widgetForAction(selectTask))
        button->setObjectName(QStringLiteral("btnTaskList"));
}

// The static object is built at the first call, so the hooks can be filled from anywhere without
// regard to the order in which globals are initialized. The reference lets callers assign to the
// one shared set.
TTaskHooks& TaskHooks() {
    static TTaskHooks hooks;
    return hooks;
}

// The logon and the hook are tested here as well as in the menu, since the method can be called
// without going through the action. Cancelling the file type choice ends the task before the hook
// is called.
void TMainForm::Start1To1() {
    if (!FLoggedOn || !TaskHooks().Start1To1)
        return;
    TSelectSourceFileTypeDlg select(this);
    if (ExecDialog(select) != QDialog::Accepted)
        return;
    // The dialog has closed by now but is still a live local object, so its choice can be read.
    // The window is brought to the front once the hook returns.
    TaskHooks().Start1To1(this, select.StoreType());
    raise();
    activateWindow();
}

// Shared by both kinds of session, which differ in caption, filter and hook. A given file name is
// opened straight away, while an empty one brings up the file dialog. The second test for an empty
// name catches a cancelled dialog.
void TMainForm::OpenSession(const QString& fileName, const QString& caption, const QString& filter,
                            const std::function<void(QWidget*, const QString&)>& open) {
    if (!FLoggedOn || !open)
        return;
    QString file = fileName;
    if (file.isEmpty())
        file = QFileDialog::getOpenFileName(this, caption, QString(), filter);
    if (file.isEmpty())
        return;
    open(this, file);
    raise();
    activateWindow();
}

void TMainForm::Open1To1Session(const QString& fileName) {
    OpenSession(fileName, QStringLiteral("Open 1 To 1 Session"),
                QStringLiteral("1 To 1 Xml Import Session (*.xif)"), TaskHooks().Open1To1Session);
}

void TMainForm::StartNTo1() {
    if (!FLoggedOn || !TaskHooks().StartNTo1)
        return;
    TaskHooks().StartNTo1(this);
    raise();
    activateWindow();
}

void TMainForm::OpenNTo1Session(const QString& fileName) {
    OpenSession(fileName, QStringLiteral("Open N To 1 Session"),
                QStringLiteral("N To 1 Xml Import Session (*.xin)"), TaskHooks().OpenNTo1Session);
}

void TMainForm::CreateBatchFile() {
    if (!FLoggedOn)
        return;
    // Both casts can give null: the application may be of another type, or its creator may be. In
    // either case, and when there is no application instance, the window builds a creator of its
    // own below. That one gets null as its source logon and the window's logon as its target, the
    // same argument order as in the hook set by InstallGuiHooks.
    TLogonBatchFileCreator* creator = nullptr;
    if (TApp::HasInstance())
        if (auto* app = dynamic_cast<TConvertApp*>(TApp::GetInstance()))
            creator = dynamic_cast<TLogonBatchFileCreator*>(app->LogonBatchFileCreator());
    if (creator != nullptr) {
        creator->ShowDialog();
        return;
    }
    // without the application's creator: the window's own logon
    TLogonBatchFileCreator own(nullptr, FFactory != nullptr ? &FFactory->GetLogon().GetLogonOption()
                                                            : nullptr);
    own.ShowDialog();
}

void TMainForm::ShowScheduledTasks() {
    TTaskListForm list(this);
    ExecDialog(list);
}

// Shows the start dialog at most once per window. A call made while logged off, or with ShowLaunch
// off, returns before the flag is set, so a later call can still show it.
void TMainForm::ShowStartDialog() {
    if (FStartDialogShown || !FLoggedOn || !TSettings::ShowLaunch || !TaskHooks().ShowStartDialog)
        return;
    // Set before the hook runs, because a dialog has its own event loop and a call arriving during
    // it must find the flag already set.
    FStartDialogShown = true;
    TaskHooks().ShowStartDialog(*this);
}

// Searches the window's children at any depth and gives null for an unknown name.
QAction* TMainForm::Action(const QString& objectName) const {
    return findChild<QAction*>(objectName);
}

// Lists the actions that need a logon. actLogon is left out because SetLoggedOn switches it the
// opposite way.
QList<QAction*> TMainForm::LogonActions() const {
    QList<QAction*> actions{Action(QStringLiteral("actLogoff")), Action(QStringLiteral("actQuery")),
                            Action(QStringLiteral("actOpenSql")),
                            Action(QStringLiteral("actCreateBatchFile"))};
    // the tasks of the wizard layer, when the program has it
    for (const char* task :
         {"act1To1", "actNTo1", "actOpen1To1Session", "actOpenNTo1Session", "actSelectTask"})
        if (QAction* a = Action(QString::fromLatin1(task)); a->isVisible())
            actions.append(a);
    return actions;
}

// Changes the flag and the actions together so that they cannot disagree. It does not touch the
// connection: callers connect or disconnect first and then record the result here.
void TMainForm::SetLoggedOn(bool on) {
    FLoggedOn = on;
    Action(QStringLiteral("actLogon"))->setEnabled(!on);
    for (QAction* a : LogonActions())
        a->setEnabled(on);
}

// Show events can come again, for instance after the window was hidden, so FShown limits the logon
// to the first one.
void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FShown)
        return;
    FShown = true;
    // The zero timer puts the logon off until the event loop runs, so its modal dialog does not
    // open from inside show(). With the window as context object, the call is dropped if the
    // window is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // A connection that is already open is taken over without asking for a logon.
        if (FFactory != nullptr && FFactory->GetConnection().Connected()) {
            SetLoggedOn(true);
            FObjectView->Bind(*FFactory);
        } else {
            Logon();
        }
        // Called whether or not the logon succeeded, since ShowStartDialog itself returns when
        // FLoggedOn is false.
        ShowStartDialog();
    });
}

// Starts by logging off, so a window that refuses to close also stops the new logon and the old
// state stays. Once that has succeeded, a cancelled logon dialog leaves the program logged off,
// because the earlier connection is already gone.
void TMainForm::Logon() {
    if (FFactory == nullptr)
        return;
    if (!Logoff())
        return;
    if (!FFactory->GetLogon().ShowLogon()) {
        setWindowTitle(QStringLiteral("Quarvel -- Not Logged On"));
        return;
    }
    SetLoggedOn(true);
    FObjectView->Bind(*FFactory);
    setWindowTitle(QStringLiteral("Quarvel"));
}

// Returns true when the caller may go on to a new logon, which includes having no factory at all.
// The order matters: the query windows hold the factory's connection, so they have to be closed
// before it is dropped.
bool TMainForm::Logoff() {
    if (FFactory == nullptr)
        return true;
    // every window is asked first (a busy one refuses, an edited one asks to save); none
    // closes unless all may
    if (!FPager->CloseAll()) {
        // CloseAll also fails when the user cancels a save question. That needs no message, so
        // only a running query is explained.
        if (AnyQueryBusy())
            ShowMessage(QStringLiteral("A query is running. Stop it or wait for it to end, then "
                                       "log off."));
        return false;
    }
    FFactory->GetLogon().Logoff();
    // The connection is asked directly whether the logoff worked. While it is still open, the
    // actions and the tree keep their logged-on state.
    if (FFactory->GetConnection().Connected())
        return false;
    SetLoggedOn(false);
    FObjectView->Unbind();
    setWindowTitle(QStringLiteral("Quarvel -- Not Logged On"));
    return true;
}

// Returns null when there is no logon or the form cannot be built, so callers have to test the
// result before using it. An empty sql leaves the editor as the form created it, and run starts
// the query at once.
TSqlForm* TMainForm::OpenQuery(const QString& caption, const QString& sql, bool run) {
    if (FFactory == nullptr || !FLoggedOn)
        return nullptr;
    TSqlForm* form = nullptr;
    try {
        // If the constructor throws, C++ frees the memory of the new object itself, so the handler
        // has nothing to delete.
        form = new TSqlForm(FFactory->GetConnection(), &FFactory->GetDictionary());
    } catch (const Exception& e) {
        QMessageBox::critical(this, QStringLiteral("System Error"),
                              QStringLiteral("The query window cannot open: ") + e.Message());
        return nullptr;
    }
    // The form gets its tab before the SQL is set and run, so a query started here already belongs
    // to a window the pager knows.
    FPager->Open(form, caption);
    if (!sql.isEmpty())
        form->SetSql(sql);
    if (run)
        form->Run();
    return form;
}

void TMainForm::OpenSqlFile(const QString& fileName) {
    // The tab shows the name without its folder: "/tmp/report.sql" gives " report.sql". The file
    // is read only after the window has opened, so nothing is loaded while logged off.
    TSqlForm* form = OpenQuery(QLatin1Char(' ') + QFileInfo(fileName).fileName());
    if (form != nullptr)
        form->LoadFile(fileName);
}

void TMainForm::ViewTableData() {
    const QString object = FObjectView->SelectedObject();
    if (object.isEmpty()) {
        ShowMessage(QStringLiteral("Please select a table or view."));
        return;
    }
    const QString sql =
        FFactory->GetDictionary().GetSelectAllSql(FObjectView->SelectedSchema(), object);
    // the table's tab when one is open: shown and run again
    const QString caption = QLatin1Char(' ') + sql;
    // The caption holds the whole statement and serves as the key, so viewing the same table again
    // finds its tab and does not add a second one. A change to how the caption is built above
    // therefore also changes which tabs are reused.
    if (auto* open = dynamic_cast<TSqlForm*>(FPager->ChildOf(caption))) {
        // ChildOf gives the widget and not its position, so the tab is found again by its text.
        for (int i = 0; i < FPager->TabCount(); ++i)
            if (FPager->TabText(i) == caption)
                FPager->SetActiveTab(i);
        // A busy form is only brought forward, and its query goes on. Otherwise the statement is
        // set again before the run, which replaces whatever had been typed in that tab.
        if (!open->IsBusy()) {
            open->SetSql(sql);
            open->Run();
        }
        return;
    }
    OpenQuery(caption, sql, true);
}

void TMainForm::ShowDatabaseInformation() {
    TDBInfoDlg dialog(this);
    QString target;
    // Without a connection the target text stays empty, and the dialog still opens.
    if (FFactory != nullptr && FFactory->GetConnection().Connected()) {
        // the logon's name ("user@server:port:database") when the logon dialog made it
        const QString name = FFactory->GetLogon().GetConnectionName();
        // A name such as "user@server:1433:sales" becomes the first of three lines, above the
        // description and the server version. A name without "@" is left out, which gives two
        // lines.
        if (name.contains(QLatin1Char('@')))
            target = name + QLatin1Char('\n');
        target += FFactory->GetConnection().DescriptionForLog() + QLatin1Char('\n') +
                  FFactory->GetConnection().ServerVersion();
    }
    dialog.Fill(QString(), target);
    ExecDialog(dialog);
}

void TMainForm::ShowSettings() {
    // The creator is made only to supply the type choices and the default type. Without a factory
    // the "MsSql" one is used, so the settings can be opened before a logon. The dialog saves by
    // itself, so its result is not needed.
    std::unique_ptr<TTableCreator> creator =
        CreateTableCreator(FFactory != nullptr ? FFactory->GetDBType() : QStringLiteral("MsSql"));
    TLoadOptionDlg dialog(creator->DefaultTypeChoices, creator->DefaultType, this);
    ExecDialog(dialog);
}

void TMainForm::ShowLog() {
    TLogForm form(this);
    ExecDialog(form);
}

QString TMainForm::ExceptionFilePath() const {
    // the file the window run writes: in the folder of the application's name
    return GetExceptionLogPath(TApp::HasInstance() ? TApp::GetInstance()->AppName()
                                                   : QStringLiteral("Quarvel"));
}

void TMainForm::OpenExceptionFile() {
    const QString path = ExceptionFilePath();
    if (!QFile::exists(path)) {
        ShowMessage(QStringLiteral("No error has been logged: ") + path);
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        ShowMessage(
            QStringLiteral("No program is set to open text files. The file is %1").arg(path));
}

// Windows that hold no query form are passed over. Logoff and closeEvent call this after a refused
// CloseAll, to tell a running query from a choice the user made.
bool TMainForm::AnyQueryBusy() const {
    for (QMdiSubWindow* window : FArea->subWindowList())
        if (auto* form = dynamic_cast<TSqlForm*>(window->widget()); form && form->IsBusy())
            return true;
    return false;
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // CloseAll has to succeed before the window may go. Otherwise the ignored event keeps the
    // window open, and a message appears only if a query is running.
    if (!FPager->CloseAll()) {
        if (AnyQueryBusy())
            ShowMessage(QStringLiteral("A query is running. Stop it or wait for it to end."));
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void ShowExceptionDialog(const QString& message) {
    // The cast also fails for a plain QCoreApplication, which cannot show widgets, so such a run
    // writes the text to standard error.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        return;
    }
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Quarvel"), message, QMessageBox::Ok);
    box.setDetailedText(TDebugHelper::GetLogText());
    QPushButton* copy = box.addButton(QObject::tr("Copy Details"), QMessageBox::ActionRole);
    box.exec();
    // Checked after the box has closed. The log is read again at that point, so the clipboard gets
    // the entries present when the button was used.
    if (box.clickedButton() == copy)
        QApplication::clipboard()->setText(message + QStringLiteral("\n\n") +
                                           TDebugHelper::GetLogText());
}

// Has three answers: true for OK, false for Cancel, and no value when there is no window to ask
// in. Callers must test for a value and then read it, since an optional that holds false still
// converts to true.
std::optional<bool> AskOkCancelDialog(const QString& question) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return std::nullopt; // a run without a window: nobody to ask
    QString text = question;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text,
                    QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ConfirmBox"));
    // Makes Enter choose Cancel, so a hasty key press does not confirm.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

// The size is relative to the label's own font, so headings follow the desktop's setting: 10
// points with a scale of 1.4 become 14.
QLabel* HeadingLabel(const QString& text, QWidget* parent, qreal scale) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

// Runs through ExecDialog, so a dialog hook can answer in place of the user. It has to return
// QMessageBox::Yes to agree, and any other value counts as no. The box is built without testing
// for an application, so a QApplication must exist.
bool AskYesNo(const QString& text, bool warning) {
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question,
                    QStringLiteral("Confirm"), shown, QMessageBox::Yes | QMessageBox::No,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("ConfirmYesNo"));
    return ExecDialog(box) == QMessageBox::Yes;
}

std::function<void(const QString&)>& MessageHook() {
    static std::function<void(const QString&)> hook;
    return hook;
}

// The hook comes first and replaces all other output, even in a run without a window. Next comes
// standard error when there is no QApplication, and only then a message box.
void ShowMessage(const QString& text) {
    if (MessageHook()) {
        MessageHook()(text);
        return;
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    QMessageBox::information(QApplication::activeWindow(), QStringLiteral("Quarvel"), text);
}

std::function<int(QDialog&)>& DialogHook() {
    static std::function<int(QDialog&)> hook;
    return hook;
}

// With a hook set, the dialog is not run here, and the hook's return value stands for its result.
// Callers compare that value with QDialog::Accepted or, for a message box, with a button.
int ExecDialog(QDialog& dialog) {
    if (DialogHook())
        return DialogHook()(dialog);
    return dialog.exec();
}

void RunMainWindow(TApp& app, const std::function<void(TMainForm&)>& afterShow) {
    // Declared before the form so that it is destroyed after it, since widgets must not outlive
    // their QApplication. It stays empty when an application object already exists, and that one
    // is used.
    std::unique_ptr<TQuarvelApplication> owned;
    if (QCoreApplication::instance() == nullptr) {
        // QApplication keeps a reference to argc and the argv pointer for its whole life, so these
        // are static and not locals of this block. It also requires at least one argument, here
        // the program name.
        static int argc = 1;
        static char name[] = "quarvel";
        static char* argv[] = {name, nullptr};
        owned = std::make_unique<TQuarvelApplication>(argc, argv);
    }
    // no display name: the window system would add it to every title ("... — Quarvel")
    QApplication::setApplicationName(QStringLiteral("Quarvel"));
    TMainForm form;
    form.setWindowTitle(QStringLiteral("Quarvel"));
    form.show();
    // Runs before the event loop starts, so the logon queued by the first show is still waiting
    // unless the callback handles events itself.
    if (afterShow)
        afterShow(form);
    QApplication::exec();
    (void)app;
}

// Connects the application core to its windows by filling the hooks, so it has to run before the
// core uses any of them.
void InstallGuiHooks() {
    AppHooks().RunGUI = [](TApp& app) { RunMainWindow(app); };
    AppHooks().ShowStartupError = [](const QString& message) {
        // before the window run there may be no application object yet
        static int argc = 1;
        static char name[] = "quarvel";
        static char* argv[] = {name, nullptr};
        // Lives only until the box is closed. QApplication::instance() is null again afterwards,
        // and a later RunMainWindow can create its own object.
        std::unique_ptr<QApplication> own;
        if (QApplication::instance() == nullptr) {
            // Creating a QApplication without a reachable display ends the process, so the box is
            // skipped when none of these variables is set. QT_QPA_PLATFORM counts too, because it
            // can select a platform that needs no display.
            if (qEnvironmentVariableIsEmpty("DISPLAY") &&
                qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
                qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
                return; // nothing to show a box on: standard error has it
            own = std::make_unique<QApplication>(argc, argv);
        }
        QMessageBox::critical(nullptr, QStringLiteral("Quarvel"), message);
    };
    AppHooks().ShowExceptionReport = &ShowExceptionDialog;
    AppHooks().AskOkCancel = &AskOkCancelDialog;
    AppHooks().ProcessEvents = [] {
        // only a window run has events to handle
        if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
            QCoreApplication::processEvents();
    };
    AppHooks().CreateLogonBatchFileCreator = [](TObject* source,
                                                TObject* target) -> std::unique_ptr<TObject> {
        // The casts turn a null or an object of another type into null, so the creator may be
        // given null for either logon.
        return std::make_unique<TLogonBatchFileCreator>(dynamic_cast<TLogonOption*>(source),
                                                        dynamic_cast<TLogonOption*>(target));
    };
    // "Create && Schedule Task": the wizard for the new batch file, then the list
    BatchScheduleHook() = [](QWidget* parent, const QString& batchFile) {
        TTaskListForm list(parent);
        list.NewTask(batchFile);
        ExecDialog(list);
    };
    // The text is the key for looking a form up, so renaming a class must leave its text as it is,
    // or a look-up by the old name finds nothing.
    TRttiUtil::RegisterClass<TMsSqlLogonForm>(QStringLiteral("TMsSqlLogonForm"));
    TRttiUtil::RegisterClass<TCreateTableDlg>(QStringLiteral("TCreateTableDlg"));
}

} // namespace quarvel
