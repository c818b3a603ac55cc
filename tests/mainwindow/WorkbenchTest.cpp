// The database workbench as a user meets it: real widgets offscreen, the SQL Server test double
// as the server. Modal dialogs are answered through DialogHook, messages read through
// MessageHook.
#include "DoubleConnection.h"
#include "GuiTest.h"
#include "app/App.h"
#include "app/Settings.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "mainwindow/CreateTableDlg.h"
#include "mainwindow/DBInfoDlg.h"
#include "mainwindow/DBObjectView.h"
#include "mainwindow/LoadOptionDlg.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/MdiPager.h"
#include "mainwindow/MsSqlLogonForm.h"
#include "mainwindow/Scintilla.h"
#include "mainwindow/SqlForm.h"
#include "mainwindow/ViewDataForm.h"
#include "platform/IniFile.h"
#include "platform/RegistryStore.h"
#include "platform/UniQuery.h"
#include "support/TestSupport.h"
#include "table/TableCreator.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

using namespace quarvel;

namespace {

class WorkbenchTest : public test::TGuiTest {
protected:
    void SetUp() override {
        test::TGuiTest::SetUp();
        if (IsSkipped())
            return;
        MessageHook() = [this](const QString& m) { Messages.append(m); };
        DialogHook() = [](QDialog&) { return int(QDialog::Rejected); };
        Factory = std::make_unique<TDBObjectFactory>(QStringLiteral("MsSql"));
    }
    void TearDown() override {
        Form.reset();
        if (Factory)
            Factory->GetConnection().Disconnect();
        Factory.reset();
        test::TGuiTest::TearDown();
    }
    // A logged-on main window.
    TMainForm& Open() {
        Factory->GetConnection().Connect(test::TMssqlServer::Instance().ConnectionString());
        Form = std::make_unique<TMainForm>(Factory.get());
        Form->show();
        QTest::qWait(20);
        return *Form;
    }
    void Run(const QString& sql) { Factory->GetSqlExecutor().Execute(sql); }
    qint64 Count(const QString& table) {
        platform::TUniQuery q(Factory->GetConnection());
        q.SQL = QStringLiteral("select count(*) from ") + table;
        q.Open();
        return q.Rows().value(0).value(0).toLongLong();
    }
    QStringList TreeNames(int group) {
        QStringList names;
        QTreeWidgetItem* g = Form->Tree()->topLevelItem(0)->child(group);
        for (int i = 0; i < g->childCount(); ++i)
            if (!g->child(i)->data(0, Qt::UserRole).toBool()) // not the "(no tables)" line
                names.append(g->child(i)->text(0));
        return names;
    }
    // Waits for a query window's run to end, the window's events going on meanwhile.
    static bool WaitIdle(TSqlForm* q, int ms = 60000) {
        QElapsedTimer timer;
        timer.start();
        while (q->IsBusy() && timer.elapsed() < ms)
            QTest::qWait(5);
        QTest::qWait(5);
        return !q->IsBusy();
    }
    // Runs a window's text and waits for the end.
    static void RunAndWait(TSqlForm* q, const QString& sql) {
        q->SetSql(sql);
        q->Run();
        ASSERT_TRUE(WaitIdle(q));
    }

    std::unique_ptr<TDBObjectFactory> Factory;
    std::unique_ptr<TMainForm> Form;
    QStringList Messages;
};

// At start the logon-dependent actions are disabled; a cancelled logon changes nothing; after
// a logon the tree shows the tables and views of the default schema, and another schema
// refills it.
TEST_F(WorkbenchTest, StartLogonAndTheTree) {
    Factory->GetConnection().Connect(test::TMssqlServer::Instance().ConnectionString());
    Run(QStringLiteral("drop view if exists dbo.wb_view; drop table if exists dbo.wb_t; drop "
                       "table if exists wb_sales.wb_order"));
    Run(QStringLiteral("create table dbo.wb_t (id int)"));
    Run(QStringLiteral("create view dbo.wb_view as select id from dbo.wb_t"));
    try {
        Run(QStringLiteral("create schema wb_sales"));
    } catch (const Exception&) {
        // there from an earlier run
    }
    Run(QStringLiteral("create table wb_sales.wb_order (id int)"));
    Factory->GetConnection().Disconnect();

    int logons = 0;
    DialogHook() = [&](QDialog& d) {
        if (dynamic_cast<TMsSqlLogonForm*>(&d) != nullptr)
            ++logons;
        return int(QDialog::Rejected);
    };
    Form = std::make_unique<TMainForm>(Factory.get());
    Form->show();
    QTest::qWait(20);
    EXPECT_EQ(logons, 1);
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Quarvel -- Not Logged On"));
    EXPECT_TRUE(Form->Action(QStringLiteral("actLogon"))->isEnabled());
    for (QAction* a : Form->LogonActions())
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_FALSE(Form->SchemaBox()->isEnabled());
    EXPECT_EQ(Form->Tree()->topLevelItemCount(), 0);

    DialogHook() = [](QDialog& d) {
        auto* logon = dynamic_cast<TMsSqlLogonForm*>(&d);
        if (logon == nullptr)
            return int(QDialog::Rejected);
        d.findChild<QLineEdit*>(QStringLiteral("edServer"))->setText(QStringLiteral("127.0.0.1"));
        d.findChild<QSpinBox*>(QStringLiteral("edtPort"))
            ->setValue(test::TMssqlServer::Instance().Port());
        d.findChild<QComboBox*>(QStringLiteral("cbbAuthentication"))->setCurrentIndex(1);
        d.findChild<QLineEdit*>(QStringLiteral("edUsername"))->setText(QStringLiteral("quarvel"));
        d.findChild<QLineEdit*>(QStringLiteral("edPassword"))
            ->setText(QStringLiteral("Quarvel-Test-1"));
        d.findChild<QComboBox*>(QStringLiteral("cbbDatabase"))
            ->setEditText(QStringLiteral("quarvel"));
        logon->DoConnect();
        return int(QDialog::Accepted);
    };
    Form->Action(QStringLiteral("actLogon"))->trigger();
    ASSERT_TRUE(Form->LoggedOn());
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Quarvel"));
    EXPECT_FALSE(Form->Action(QStringLiteral("actLogon"))->isEnabled());
    for (QAction* a : Form->LogonActions())
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    EXPECT_EQ(Form->SchemaBox()->currentText(), QStringLiteral("dbo"));
    EXPECT_EQ(Form->Tree()->topLevelItem(0)->text(0), QStringLiteral("quarvel"));
    EXPECT_TRUE(TreeNames(0).contains(QStringLiteral("wb_t")));
    EXPECT_TRUE(TreeNames(1).contains(QStringLiteral("wb_view")));
    EXPECT_FALSE(TreeNames(0).contains(QStringLiteral("wb_order")));
    Form->SchemaBox()->setCurrentText(QStringLiteral("wb_sales"));
    EXPECT_EQ(TreeNames(0), QStringList{QStringLiteral("wb_order")});
    EXPECT_TRUE(TreeNames(1).isEmpty());
}

// Closing the first of three tabs activates the new last tab, closing a middle one the tab
// before it; a rename to blanks changes nothing; logoff closes every tab.
TEST_F(WorkbenchTest, Tabs) {
    TMainForm& form = Open();
    TMDIPager& pager = form.Pager();
    EXPECT_FALSE(form.findChild<QTabBar*>(QStringLiteral("pgcChild"))->isVisible());
    for (const char* name : {" A", " B", " C"})
        form.OpenQuery(QString::fromLatin1(name));
    EXPECT_TRUE(form.findChild<QTabBar*>(QStringLiteral("pgcChild"))->isVisible());
    pager.SetActiveTab(0);
    pager.CloseTab(0);
    QTest::qWait(10);
    ASSERT_EQ(pager.TabCount(), 2);
    EXPECT_EQ(pager.ActiveTab(), 1);
    EXPECT_EQ(form.MdiArea()->activeSubWindow()->windowTitle(), QStringLiteral(" C"));
    form.OpenQuery(QStringLiteral(" D")); // B C D
    pager.SetActiveTab(1);
    pager.CloseTab(1);
    QTest::qWait(10);
    EXPECT_EQ(pager.TabText(pager.ActiveTab()), QStringLiteral(" B"));
    pager.RenameTab(0, QStringLiteral("   "));
    EXPECT_EQ(pager.TabText(0), QStringLiteral(" B"));
    pager.RenameTab(0, QStringLiteral("Orders "));
    EXPECT_EQ(pager.TabText(0), QStringLiteral("Orders "));
    EXPECT_EQ(form.MdiArea()->subWindowList().first()->windowTitle(), QStringLiteral("Orders "));

    // the tab and the active window are one state: Ctrl+Tab moves both, a click on the marked
    // tab after Minimize All brings its window back, Ctrl+W closes the marked tab
    auto* tabs = form.findChild<QTabBar*>(QStringLiteral("pgcChild"));
    EXPECT_TRUE(tabs->tabsClosable());
    pager.SetActiveTab(0);
    form.MdiArea()->activateNextSubWindow();
    QTest::qWait(10);
    EXPECT_EQ(pager.TabText(pager.ActiveTab()), form.MdiArea()->activeSubWindow()->windowTitle());
    for (QMdiSubWindow* w : form.MdiArea()->subWindowList())
        w->showMinimized();
    QTest::qWait(10);
    const int marked = pager.ActiveTab();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(marked).center());
    QTest::qWait(10);
    ASSERT_NE(form.MdiArea()->activeSubWindow(), nullptr);
    EXPECT_TRUE(form.MdiArea()->activeSubWindow()->isMaximized());
    EXPECT_EQ(form.MdiArea()->activeSubWindow()->windowTitle(), pager.TabText(marked));
    const QString kept = pager.TabText(marked == 0 ? 1 : 0);
    form.Action(QStringLiteral("actCloseTab"))->trigger();
    QTest::qWait(10);
    ASSERT_EQ(pager.TabCount(), 1);
    EXPECT_EQ(pager.TabText(0), kept);
    ASSERT_TRUE(form.Logoff());
    QTest::qWait(10);
    EXPECT_EQ(pager.TabCount(), 0);
    EXPECT_TRUE(form.MdiArea()->subWindowList().isEmpty());
    EXPECT_FALSE(form.findChild<QTabBar*>(QStringLiteral("pgcChild"))->isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Quarvel -- Not Logged On"));
}

// A select shows its grid and count; a batch of 2,500 inserts counts each, with F5 and a direct
// call turned away while it runs; an error in the second statement of a batch is shown in red
// with its number, and the batch goes on as on SQL Server; DEFINE values replace whole tokens
// and are not sent; the selection runs alone.
TEST_F(WorkbenchTest, QueryWindowRuns) {
    TMainForm& form = Open();
    Run(QStringLiteral("drop table if exists dbo.wb_q; create table dbo.wb_q (id int primary key, "
                       "name nvarchar(20))"));
    Run(QStringLiteral("insert into dbo.wb_q values (1, N'a'), (2, N'b'), (3, N'c')"));
    TSqlForm* q = form.OpenQuery(QStringLiteral(" Query"));
    ASSERT_NE(q, nullptr);
    RunAndWait(q, QStringLiteral("select id, name from dbo.wb_q order by id"));
    EXPECT_TRUE(q->GridVisible());
    EXPECT_TRUE(q->StatusText().startsWith(QStringLiteral("3 record(s)  ")))
        << q->StatusText().toStdString();
    EXPECT_TRUE(q->StatusText().endsWith(QStringLiteral(" second(s)")));
    EXPECT_EQ(q->Grid()->model()->rowCount(), 3);

    QString script;
    for (int i = 1; i <= 2500; ++i)
        script += QStringLiteral("insert into dbo.wb_q values (%1, N'x');\n").arg(i + 100);
    q->SetSql(script);
    q->Run();
    EXPECT_TRUE(q->IsBusy());
    EXPECT_FALSE(q->RunAction()->isEnabled());
    QTest::keyClick(q->Editor(), Qt::Key_F5);
    q->Run(); // a direct call is turned away too
    ASSERT_TRUE(WaitIdle(q));
    EXPECT_EQ(q->InfoText().count(QStringLiteral("(1 row(s) affected)")), 2500);
    EXPECT_TRUE(q->StatusText().startsWith(QStringLiteral("2500 Affected")))
        << q->StatusText().toStdString();
    EXPECT_EQ(Count(QStringLiteral("dbo.wb_q")), 2503); // each once

    // an error in statement 2 of 3: SQL Server ends that statement and runs the next
    RunAndWait(q, QStringLiteral("insert into dbo.wb_q values (9001, N'ok');\ninsert into "
                                 "dbo.wb_q values (1, N'dup');\ninsert into dbo.wb_q values "
                                 "(9003, N'next')"));
    // the message's number, as the driver tells it (FreeTDS through unixODBC gives no level,
    // state or line)
    EXPECT_TRUE(q->InfoText().contains(QStringLiteral("Msg 2627"))) << q->InfoText().toStdString();
    EXPECT_TRUE(q->InfoText().contains(QStringLiteral("Violation of PRIMARY KEY")));
    EXPECT_TRUE(q->InfoHtml().contains(QStringLiteral("#ff0000")));
    EXPECT_EQ(Count(QStringLiteral("dbo.wb_q where id in (9001, 9003)")), 2);

    // DEFINE: t and tt, whole tokens; the DEFINE lines never reach the server; "&" is AND
    QStringList asked;
    q->AskValue = [&](const QString& name) -> std::optional<QString> {
        asked.append(name);
        return QStringLiteral("2");
    };
    RunAndWait(q, QStringLiteral("DEFINE t = wb_nothere\ndefine tt=dbo.wb_q\nselect id & 1 as "
                                 "odd, name from &&tt where id = &&n"));
    EXPECT_EQ(asked, QStringList{QStringLiteral("n")});
    ASSERT_TRUE(q->GridVisible()) << q->InfoText().toStdString();
    EXPECT_EQ(q->Grid()->model()->rowCount(), 1);
    EXPECT_EQ(q->Grid()->model()->index(0, 1).data().toString(), QStringLiteral("b"));

    // the selection alone
    q->SetSql(
        QStringLiteral("delete from dbo.wb_q where id = 9001;\nselect count(*) from dbo.wb_q"));
    q->Editor()->setSelection(1, 0, 1, 30);
    q->Run();
    ASSERT_TRUE(WaitIdle(q));
    EXPECT_TRUE(q->GridVisible());
    EXPECT_EQ(Count(QStringLiteral("dbo.wb_q where id = 9001")), 1);

    // typed over a selection: nothing is selected any more, and the whole text runs
    q->SetSql(QStringLiteral("select 1 as a"));
    q->Editor()->selectAll();
    QTest::keyClicks(q->Editor(), QStringLiteral("select 2 as b"));
    ASSERT_EQ(q->Sql(), QStringLiteral("select 2 as b"));
    q->Run();
    ASSERT_TRUE(WaitIdle(q));
    ASSERT_EQ(q->ResultCount(), 1) << q->InfoText().toStdString();
    EXPECT_EQ(q->ResultGrid(0)->model()->headerData(0, Qt::Horizontal).toString(),
              QStringLiteral("b"));
}

// Every result of a run: two result sets each in a grid of their own with their row counts, an
// update count and a PRINT text in the messages; batches split only at GO lines, "GO 2" runs its
// batch twice, and ";" inside IF ... BEGIN ... END stays in the statement.
TEST_F(WorkbenchTest, QueryWindowShowsEveryResult) {
    TMainForm& form = Open();
    Run(QStringLiteral("drop table if exists dbo.wb_r; create table dbo.wb_r (id int, v int)"));
    TSqlForm* q = form.OpenQuery(QStringLiteral(" Results"));
    RunAndWait(q, QStringLiteral("insert into dbo.wb_r values (1, 10), (2, 20);\nselect 1 as a;\n"
                                 "select id, v from dbo.wb_r order by id;\nupdate dbo.wb_r set v = "
                                 "v + 1;\nprint 'all done'"));
    ASSERT_EQ(q->ResultCount(), 2) << q->InfoText().toStdString();
    EXPECT_EQ(q->ResultGrid(0)->model()->rowCount(), 1);
    EXPECT_EQ(q->ResultGrid(0)->model()->headerData(0, Qt::Horizontal).toString(),
              QStringLiteral("a"));
    EXPECT_EQ(q->ResultGrid(1)->model()->rowCount(), 2);
    EXPECT_EQ(q->ResultTabs()->tabText(1), QStringLiteral("Result 2 (2 row(s))"));
    const QString info = q->InfoText();
    EXPECT_EQ(info.count(QStringLiteral("(2 row(s) affected)")), 2) << info.toStdString();
    EXPECT_TRUE(info.contains(QStringLiteral("all done"))) << info.toStdString();
    EXPECT_TRUE(q->StatusText().startsWith(QStringLiteral("3 record(s) in 2 results")))
        << q->StatusText().toStdString();

    // batches at GO lines only
    RunAndWait(q, QStringLiteral("if not exists (select * from dbo.wb_r where id = 5)\nbegin\n"
                                 "  insert into dbo.wb_r values (5, 50);\n  insert into dbo.wb_r "
                                 "values (6, 60);\nend\nGO -- the first\ninsert into dbo.wb_r "
                                 "values (7, 70)\ngo 2\nselect count(*) as n from dbo.wb_r\n"));
    EXPECT_FALSE(q->InfoText().contains(QStringLiteral("Msg "))) << q->InfoText().toStdString();
    EXPECT_EQ(Count(QStringLiteral("dbo.wb_r where id = 7")), 2);
    EXPECT_EQ(Count(QStringLiteral("dbo.wb_r")), 6);
    ASSERT_EQ(q->ResultCount(), 1);
    EXPECT_EQ(q->ResultGrid(0)->model()->index(0, 0).data().toInt(), 6);

    // binary values as SQL Server's tools write them
    RunAndWait(q, QStringLiteral("select 0x0102 as b"));
    ASSERT_EQ(q->ResultCount(), 1);
    EXPECT_EQ(q->ResultGrid(0)->model()->index(0, 0).data().toString(), QStringLiteral("0x0102"));
}

// A long statement leaves the window painting, and Stop ends it within a second; an error does
// not reset the session: an open transaction lives on.
TEST_F(WorkbenchTest, QueryWindowStopsAndKeepsItsSession) {
    TMainForm& form = Open();
    TSqlForm* q = form.OpenQuery(QStringLiteral(" Long"));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);
    q->SetSql(QStringLiteral("waitfor delay '00:00:20'"));
    q->Run();
    QTest::qWait(500);
    EXPECT_TRUE(q->IsBusy());
    EXPECT_GT(ticks, 10) << "the window did not paint while the statement ran";
    EXPECT_TRUE(q->StatusText().startsWith(QStringLiteral("Executing...")))
        << q->StatusText().toStdString();
    QElapsedTimer stop;
    stop.start();
    q->StopAction()->trigger();
    ASSERT_TRUE(WaitIdle(q, 5000));
    EXPECT_LT(stop.elapsed(), 1000);
    EXPECT_TRUE(q->InfoText().contains(QStringLiteral("The run was stopped.")));
    ticker.stop();

    Run(QStringLiteral("drop table if exists dbo.wb_tx; create table dbo.wb_tx (id int)"));
    RunAndWait(q, QStringLiteral("begin tran; insert into dbo.wb_tx values (1)"));
    RunAndWait(q, QStringLiteral("select * from dbo.wb_no_such_table"));
    EXPECT_TRUE(q->InfoText().contains(QStringLiteral("Invalid object name")))
        << q->InfoText().toStdString();
    RunAndWait(q, QStringLiteral("select @@trancount as n, (select count(*) from dbo.wb_tx) as c"));
    ASSERT_EQ(q->ResultCount(), 1);
    EXPECT_EQ(q->ResultGrid(0)->model()->index(0, 0).data().toInt(), 1);
    EXPECT_EQ(q->ResultGrid(0)->model()->index(0, 1).data().toInt(), 1);
    RunAndWait(q, QStringLiteral("rollback"));
}

// A lost connection is said, and a new logon offered; it is not made behind the user's back.
TEST_F(WorkbenchTest, QueryWindowSaysTheConnectionWasLost) {
    test::TPrivateDouble server;
    ASSERT_TRUE(server.Started());
    platform::TUniConnection target;
    target.Connect(server.ConnectionString());
    TSqlForm q(target, nullptr);
    int offered = 0;
    q.AskReconnect = [&] {
        ++offered;
        return false;
    };
    // the tree of a main window on the same server
    Factory->GetConnection().Connect(server.ConnectionString());
    Factory->GetSqlExecutor().Execute(QStringLiteral("create table dbo.wb_kept (id int)"));
    Form = std::make_unique<TMainForm>(Factory.get());
    Form->show();
    QTest::qWait(20);
    ASSERT_TRUE(TreeNames(0).contains(QStringLiteral("wb_kept")));

    server.Stop();
    RunAndWait(&q, QStringLiteral("select 1"));
    EXPECT_EQ(offered, 1);
    EXPECT_TRUE(q.InfoText().contains(QStringLiteral("The connection to the server was lost")))
        << q.InfoText().toStdString();
    // Refresh keeps the tree it has until a new one is read
    EXPECT_THROW(Form->ObjectView().Refresh(), Exception);
    EXPECT_TRUE(TreeNames(0).contains(QStringLiteral("wb_kept")));
    Form.reset();
}

// Logoff asks every tab before it closes any: a running one refuses, an edited one asks to save;
// when one says no, every tab stays with its text. A tab asks before it closes its edited SQL.
TEST_F(WorkbenchTest, TabsAskBeforeTheyClose) {
    TMainForm& form = Open();
    TSqlForm* clean = form.OpenQuery(QStringLiteral(" Clean"));
    TSqlForm* edited = form.OpenQuery(QStringLiteral(" Edited"));
    TSqlForm* busy = form.OpenQuery(QStringLiteral(" Busy"));
    QTest::keyClicks(edited->Editor(), QStringLiteral("select 42"));
    ASSERT_TRUE(edited->IsModified());
    QStringList asked;
    int answer = -1;
    for (TSqlForm* f : {clean, edited, busy})
        f->AskSave = [&](const QString& caption) {
            asked.append(caption);
            return answer;
        };
    busy->SetSql(QStringLiteral("waitfor delay '00:00:10'"));
    busy->Run();
    EXPECT_FALSE(form.Logoff());
    QTest::qWait(10);
    EXPECT_EQ(form.Pager().TabCount(), 3);
    EXPECT_EQ(edited->Sql(), QStringLiteral("select 42"));
    EXPECT_TRUE(Messages.contains(
        QStringLiteral("A query is running. Stop it or wait for it to end, then log off.")));
    busy->StopRun();
    ASSERT_TRUE(WaitIdle(busy));

    // the edited tab: Cancel keeps everything open; Ctrl+W on it asks too
    asked.clear();
    EXPECT_FALSE(form.Logoff());
    EXPECT_EQ(asked, QStringList{QStringLiteral(" Edited")});
    EXPECT_EQ(form.Pager().TabCount(), 3);
    for (int i = 0; i < form.Pager().TabCount(); ++i)
        if (form.Pager().TabText(i) == QStringLiteral(" Edited"))
            form.Pager().SetActiveTab(i);
    form.Action(QStringLiteral("actCloseTab"))->trigger();
    QTest::qWait(10);
    EXPECT_EQ(form.Pager().TabCount(), 3);
    EXPECT_EQ(asked.size(), 2);

    // "Don't save": every tab closes
    answer = 0;
    EXPECT_TRUE(form.Logoff());
    QTest::qWait(10);
    EXPECT_EQ(form.Pager().TabCount(), 0);
}

// The copy formats of the grid, and the SQL file with its recent list.
TEST_F(WorkbenchTest, QueryWindowCopyAndFiles) {
    TMainForm& form = Open();
    Run(QStringLiteral("drop table if exists dbo.wb_c; create table dbo.wb_c (id int, name "
                       "nvarchar(20))"));
    Run(QStringLiteral("insert into dbo.wb_c values (1, N'a'), (2, N'b'), (3, N'c')"));
    TSqlForm* q =
        form.OpenQuery(QStringLiteral(" Query"), QStringLiteral("select * from dbo.wb_c"), true);
    ASSERT_TRUE(WaitIdle(q));
    QTableView* grid = q->Grid();
    QClipboard* clip = QApplication::clipboard();
    grid->selectColumn(1);
    q->CopyFromGrid();
    EXPECT_EQ(clip->text(), QStringLiteral("name\r\na\r\nb\r\nc"));
    grid->selectRow(1);
    q->CopyFromGrid();
    EXPECT_EQ(clip->text(), QStringLiteral("2\tb"));
    grid->selectAll();
    q->CopyFromGrid();
    EXPECT_EQ(clip->text(), QStringLiteral("id\tname\r\n1\ta\r\n2\tb\r\n3\tc\r\n"));
    grid->clearSelection();
    grid->setCurrentIndex(grid->model()->index(2, 0));
    grid->selectionModel()->select(grid->model()->index(2, 0), QItemSelectionModel::ClearAndSelect);
    q->CopyFromGrid();
    EXPECT_EQ(clip->text(), QStringLiteral("3"));

    // save, open, and the recent list ("&" shown doubled, the path kept whole)
    const QString file = Path(QStringLiteral("R&D queries.sql"));
    q->SaveFile(file);
    EXPECT_EQ(QString::fromUtf8(ReadFile(file)), QStringLiteral("select * from dbo.wb_c"));
    EXPECT_EQ(platform::TMruList(QStringLiteral("Software\\Kestrune\\Quarvel\\SqlFileList"))
                  .Items()
                  .value(0),
              file);
    TSqlForm* other = form.OpenQuery(QStringLiteral(" Other"));
    ASSERT_FALSE(other->RecentMenu()->actions().isEmpty());
    QAction* recent = other->RecentMenu()->actions().first();
    EXPECT_EQ(recent->text(), QString(file).replace(QStringLiteral("&"), QStringLiteral("&&")));
    recent->trigger();
    EXPECT_EQ(other->Sql(), QStringLiteral("select * from dbo.wb_c"));

    // a UTF-16 file and a windows-1252 file open as text and are saved back as they were
    const QString sixteen = Path(QStringLiteral("wide.sql"));
    const QString text = QStringLiteral("select N'Größe Ωmega' as t");
    QByteArray utf16("\xFF\xFE");
    for (QChar c : text)
        utf16 += QByteArray(reinterpret_cast<const char*>(&c), 2);
    WriteFile(QStringLiteral("wide.sql"), utf16);
    other->LoadFile(sixteen);
    EXPECT_EQ(other->Sql(), text);
    EXPECT_EQ(other->FileEncoding(), QStringLiteral("Unicode"));
    other->SaveFile(sixteen);
    EXPECT_EQ(ReadFile(sixteen), utf16);
    const QString latin = WriteFile(QStringLiteral("latin.sql"), "select 'Gr\xF6\xDF"
                                                                 "e'");
    other->LoadFile(latin);
    EXPECT_EQ(other->Sql(), QStringLiteral("select 'Größe'"));
    other->SaveFile(latin);
    EXPECT_EQ(ReadFile(latin), QByteArray("select 'Gr\xF6\xDF"
                                          "e'"));
    other->SetSql(QStringLiteral("select 'Ωmega'"));
    EXPECT_THROW(other->SaveFile(latin), Exception); // windows-1252 has no Ω: nothing is lost
    EXPECT_EQ(ReadFile(latin), QByteArray("select 'Gr\xF6\xDF"
                                          "e'"));

    // the keys: F5, F8 and Ctrl+Enter run from the editor, Ctrl+S saves, Ctrl+N opens a query,
    // Ctrl+Q quits rather than opening one
    other->SetSql(QStringLiteral("select 1 as k"));
    other->Editor()->setFocus();
    for (const QKeySequence& key : {QKeySequence(Qt::Key_F5), QKeySequence(Qt::Key_F8),
                                    QKeySequence(Qt::CTRL | Qt::Key_Return)}) {
        other->ResultTabs()->setCurrentIndex(other->ResultTabs()->count() - 1);
        QTest::keySequence(other->Editor(), key);
        ASSERT_TRUE(WaitIdle(other));
        EXPECT_EQ(other->ResultCount(), 1) << key.toString().toStdString();
    }
    QTest::keyClicks(other->Editor(), QStringLiteral(" "));
    other->SaveFile(Path(QStringLiteral("keys.sql")));
    QTest::keyClicks(other->Editor(), QStringLiteral("-- saved by key"));
    QTest::keySequence(other->Editor(), QKeySequence::Save);
    EXPECT_TRUE(ReadFile(Path(QStringLiteral("keys.sql"))).contains("-- saved by key"));
    const int tabs = form.Pager().TabCount();
    QTest::keySequence(&form, QKeySequence::New);
    EXPECT_EQ(form.Pager().TabCount(), tabs + 1);
    EXPECT_EQ(form.Action(QStringLiteral("actExit"))->shortcut(), QKeySequence(QKeySequence::Quit));
}

// Drop asks first and shows the server's refusal; View Table Struct shows an identity key and a
// unique index; View Table Data opens a tab.
TEST_F(WorkbenchTest, TreeCommands) {
    TMainForm& form = Open();
    Run(QStringLiteral("drop table if exists dbo.wb_child; drop table if exists dbo.wb_parent; "
                       "drop table if exists dbo.wb_drop"));
    Run(QStringLiteral("create table dbo.wb_parent (id int identity(1,1) primary key, code "
                       "nvarchar(10))"));
    Run(QStringLiteral("create unique index ux_wb_parent_code on dbo.wb_parent (code)"));
    Run(QStringLiteral(
        "create table dbo.wb_child (id int, parent int references dbo.wb_parent(id))"));
    Run(QStringLiteral("create table dbo.wb_drop (id int)"));
    TDBObjectView& view = form.ObjectView();
    view.Refresh();
    ASSERT_TRUE(view.Select(QStringLiteral("wb_drop")));
    EXPECT_TRUE(view.DropAction()->isEnabled());
    std::optional<bool> answer = false;
    QStringList questions;
    AppHooks().AskOkCancel = [&](const QString& question) {
        questions.append(question);
        return answer;
    };
    view.DropTable();
    EXPECT_EQ(questions, QStringList{QStringLiteral("Drop table wb_drop?")});
    EXPECT_TRUE(TreeNames(0).contains(QStringLiteral("wb_drop")));
    answer = true;
    view.DropTable();
    EXPECT_FALSE(TreeNames(0).contains(QStringLiteral("wb_drop")));
    ASSERT_TRUE(view.Select(QStringLiteral("wb_parent")));
    try {
        view.DropTable();
        ADD_FAILURE() << "a referenced table was dropped";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("FOREIGN KEY")))
            << e.Message().toStdString();
    }
    EXPECT_TRUE(TreeNames(0).contains(QStringLiteral("wb_parent")));

    QStringList keys, identities, indexes;
    DialogHook() = [&](QDialog& d) {
        auto* dlg = dynamic_cast<TCreateTableDlg*>(&d);
        if (dlg == nullptr)
            return int(QDialog::Rejected);
        QTableWidget* g = dlg->ColumnGrid();
        for (int r = 0; r < g->rowCount(); ++r) {
            if (g->item(r, 4)->checkState() == Qt::Checked)
                keys.append(g->item(r, 0)->text());
            if (g->item(r, 5)->checkState() == Qt::Checked)
                identities.append(g->item(r, 0)->text());
        }
        QTableWidget* i = dlg->IndexGrid();
        for (int r = 0; r < i->rowCount(); ++r)
            indexes.append(i->item(r, 0)->text() + QLatin1Char(':') + i->item(r, 1)->text() +
                           QLatin1Char(':') +
                           qobject_cast<QComboBox*>(i->cellWidget(r, 2))->currentText());
        EXPECT_TRUE(dlg->Accept()); // view only: OK just closes
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Table Structure: wb_parent"));
        EXPECT_EQ(g->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_TRUE(dlg->TableNameEdit()->isReadOnly());
        return int(QDialog::Accepted);
    };
    view.ViewTableStruct();

    // every type as SQL Server's catalog scripts it
    Run(QStringLiteral("drop table if exists dbo.wb_types"));
    Run(QStringLiteral("create table dbo.wb_types (a datetime2(0), b binary(8), c time(3), d "
                       "datetimeoffset(2), e float, f varchar(max), g decimal(10,2), h datetime)"));
    view.Refresh();
    ASSERT_TRUE(view.Select(QStringLiteral("wb_types")));
    QStringList types;
    DialogHook() = [&](QDialog& d) {
        if (auto* dlg = dynamic_cast<TCreateTableDlg*>(&d))
            for (int r = 0; r < dlg->ColumnGrid()->rowCount(); ++r)
                types.append(qobject_cast<QComboBox*>(dlg->ColumnGrid()->cellWidget(r, 1))
                                 ->currentText()
                                 .toLower());
        return int(QDialog::Accepted);
    };
    view.ViewTableStruct();
    EXPECT_EQ(types, QStringList({QStringLiteral("datetime2(0)"), QStringLiteral("binary(8)"),
                                  QStringLiteral("time(3)"), QStringLiteral("datetimeoffset(2)"),
                                  QStringLiteral("float"), QStringLiteral("varchar(max)"),
                                  QStringLiteral("decimal(10,2)"), QStringLiteral("datetime")}));
    EXPECT_EQ(keys, QStringList{QStringLiteral("id")});
    EXPECT_EQ(identities, QStringList{QStringLiteral("id")});
    EXPECT_TRUE(indexes.filter(QStringLiteral("code:UNIQUE")).size() == 1)
        << indexes.join(' ').toStdString();

    // Create Table: the design dialog in creation mode, then the new table in the tree
    Run(QStringLiteral("drop table if exists dbo.wb_made"));
    DialogHook() = [&](QDialog& d) {
        auto* dlg = dynamic_cast<TCreateTableDlg*>(&d);
        if (dlg == nullptr)
            return int(QDialog::Accepted); // the Sql Message
        dlg->SetTableName(QStringLiteral("wb_made"));
        TNameValueList columns;
        columns.SetValue(QStringLiteral("id"), QStringLiteral("int"));
        dlg->FillColumns(columns);
        return dlg->Accept() ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    view.CreateTable();
    EXPECT_TRUE(TreeNames(0).contains(QStringLiteral("wb_made")));
    EXPECT_EQ(view.SelectedTable(), QStringLiteral("wb_made"));

    view.Select(QStringLiteral("wb_child"));
    view.DataAction()->trigger();
    EXPECT_EQ(form.Pager().TabText(form.Pager().ActiveTab()),
              QStringLiteral(" select * from [dbo].[wb_child]"));
    // the table's tab again, not a second one
    const int tabs = form.Pager().TabCount();
    view.DataAction()->trigger();
    EXPECT_EQ(form.Pager().TabCount(), tabs);
    form.Tree()->setCurrentItem(form.Tree()->topLevelItem(0));
    form.ViewTableData();
    EXPECT_EQ(Messages.last(), QStringLiteral("Please select a table or view."));
}

// The design dialog: its messages in order, a key on ntext refused, Id and id refused, a
// default with a quote, and a failed creation that keeps the dialog open with its SQL.
TEST_F(WorkbenchTest, DesignDialog) {
    Open();
    Run(QStringLiteral("drop table if exists dbo.wb_new"));
    std::unique_ptr<TTableCreator> creator = CreateTableCreator(QStringLiteral("MsSql"));
    creator->SetExecutor(&Factory->GetSqlExecutor());
    TCreateTableDlg dlg;
    dlg.PrepareCreator(*creator);
    dlg.PrepareDictionary(Factory->GetDictionary(), QStringLiteral("dbo"));
    EXPECT_EQ(dlg.TypeModes().value(0), QStringLiteral("Auto Detect"));
    EXPECT_TRUE(dlg.TypeModes().contains(QStringLiteral("nvarchar(max)")));
    EXPECT_FALSE(dlg.TypeModes().join(' ').contains(QStringLiteral("[n]")));
    auto type = [&](int row) {
        return qobject_cast<QComboBox*>(dlg.ColumnGrid()->cellWidget(row, 1));
    };
    auto expect = [&](const QString& message) {
        Messages.clear();
        EXPECT_FALSE(dlg.Accept());
        EXPECT_EQ(Messages.value(0), message);
    };
    dlg.FillColumns(TNameValueList());
    expect(QStringLiteral("Please input Table Name"));
    dlg.SetTableName(QStringLiteral("wb_new"));
    expect(QStringLiteral("No Field, Please add"));
    TNameValueList proposal;
    proposal.SetValue(QStringLiteral("Id"), QStringLiteral("int"));
    proposal.SetValue(QStringLiteral("note"), QStringLiteral("ntext"));
    dlg.FillColumns(proposal);
    dlg.SetTableName(QStringLiteral("wb_new"));
    dlg.ColumnGrid()->item(1, 0)->setText(QString());
    expect(QStringLiteral("Please input Field Name, Row: 2"));
    dlg.ColumnGrid()->item(1, 0)->setText(QStringLiteral("note"));
    type(1)->setCurrentText(QString());
    expect(QStringLiteral("Please select Data Type, Row: 2"));
    type(1)->setCurrentText(QStringLiteral("int); drop table x; --"));
    expect(QStringLiteral("Invalid Data Type int); drop table x; --, Row: 2"));
    type(1)->setCurrentText(QStringLiteral("ntext"));
    dlg.ColumnGrid()->item(1, 3)->setCheckState(Qt::Checked);
    dlg.ColumnGrid()->item(1, 4)->setCheckState(Qt::Checked);
    expect(QStringLiteral("can not set primary key to data type ntext"));
    EXPECT_EQ(dlg.ColumnGrid()->item(1, 4)->checkState(), Qt::Unchecked);
    dlg.ColumnGrid()->item(1, 0)->setText(QStringLiteral("id"));
    expect(QStringLiteral("Duplicate column name \"id\" at row 1 and row 2"));
    // View SQL shows the same refusal, never a statement that lost the first row's settings
    dlg.ShowSql(true);
    EXPECT_EQ(dlg.SqlText(),
              QStringLiteral("-- No statement: Duplicate column name \"id\" at row 1 and row 2"));
    dlg.ShowSql(false);
    dlg.ColumnGrid()->item(1, 0)->setText(QStringLiteral("owner"));
    type(1)->setCurrentText(QStringLiteral("nvarchar(40)"));
    // the indexes, in their order
    auto index = [&](const QString& name, const QString& columns) {
        const int row = dlg.IndexGrid()->rowCount();
        dlg.IndexGrid()->insertRow(row);
        dlg.IndexGrid()->setItem(row, 0, new QTableWidgetItem(name));
        dlg.IndexGrid()->setItem(row, 1, new QTableWidgetItem(columns));
        auto* kind = new QComboBox(dlg.IndexGrid());
        kind->addItems({QStringLiteral("UNIQUE"), QStringLiteral("NON_UNIQUE")});
        dlg.IndexGrid()->setCellWidget(row, 2, kind);
    };
    index(QString(), QStringLiteral("owner"));
    expect(QStringLiteral("Please input Index Name, Row: 1"));
    dlg.IndexGrid()->item(0, 0)->setText(QStringLiteral("ix owner"));
    Messages.clear();
    EXPECT_FALSE(dlg.Accept()); // the creator's name check
    EXPECT_TRUE(Messages.value(0).startsWith(QStringLiteral("Index Name can not contain char")))
        << Messages.value(0).toStdString();
    EXPECT_TRUE(Messages.value(0).endsWith(QStringLiteral(" Row: 1")));
    dlg.IndexGrid()->item(0, 0)->setText(QStringLiteral("ix_owner"));
    dlg.IndexGrid()->item(0, 1)->setText(QString());
    expect(QStringLiteral("Please input Columns, Row: 1"));
    dlg.IndexGrid()->item(0, 1)->setText(QStringLiteral("owner"));
    index(QStringLiteral("IX_OWNER"), QStringLiteral("Id"));
    expect(QStringLiteral("Duplicate index name \"IX_OWNER\" at row 1 and row 2"));
    dlg.IndexGrid()->removeRow(1);
    dlg.ColumnGrid()->item(1, 2)->setText(QStringLiteral("O'Brien"));
    // unticking Not Null clears key and identity; ticking it on an ordinary column keeps it
    dlg.ColumnGrid()->item(0, 3)->setCheckState(Qt::Checked);
    dlg.ColumnGrid()->item(0, 4)->setCheckState(Qt::Checked);
    dlg.ColumnGrid()->item(0, 3)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(dlg.ColumnGrid()->item(0, 4)->checkState(), Qt::Unchecked);
    dlg.ColumnGrid()->item(0, 3)->setCheckState(Qt::Checked);
    dlg.ColumnGrid()->item(0, 4)->setCheckState(Qt::Checked);
    ASSERT_TRUE(dlg.Accept()) << Messages.join(' ').toStdString();
    EXPECT_EQ(dlg.MessageForm()->Message(), QStringLiteral("Table created."));
    platform::TUniQuery q(Factory->GetConnection());
    Run(QStringLiteral("insert into dbo.wb_new (Id) values (1)"));
    q.SQL = QStringLiteral("select owner from dbo.wb_new");
    q.Open();
    EXPECT_EQ(q.Rows().value(0).value(0).toString(), QStringLiteral("O'Brien"));
    // "owner" was ticked Not Null: NULL is refused
    EXPECT_THROW(Run(QStringLiteral("insert into dbo.wb_new (Id, owner) values (2, null)")),
                 Exception);
    // the table exists now: the creation fails, and the dialog stays with its SQL
    EXPECT_FALSE(dlg.Accept());
    EXPECT_TRUE(dlg.MessageForm()->Message().startsWith(QStringLiteral("Table create failed.")));
    EXPECT_TRUE(
        dlg.MessageForm()->SqlText().contains(QStringLiteral("CREATE TABLE"), Qt::CaseInsensitive));
}

// View Data counts the rows it read; the database information and its Copy; the Options dialog
// reads and writes config.ini and takes only a type text; Show Log shows the debug log; the
// exception file is the one the window run writes.
TEST_F(WorkbenchTest, SmallerWindows) {
    TMainForm& form = Open();
    Run(QStringLiteral("drop table if exists dbo.wb_v; create table dbo.wb_v (id int)"));
    for (int i = 0; i < 120; ++i)
        Run(QStringLiteral("insert into dbo.wb_v values (%1)").arg(i));
    {
        TViewDataForm view(Factory->GetConnection());
        QString shown, scrolled;
        DialogHook() = [&](QDialog&) {
            shown = view.CountText();
            // scrolling to the end reads the next blocks
            view.Grid()->scrollToBottom();
            QAbstractItemModel* model = view.Grid()->model();
            if (model->canFetchMore(QModelIndex()))
                model->fetchMore(QModelIndex());
            scrolled = view.CountText();
            return int(QDialog::Accepted);
        };
        view.ShowSql(QStringLiteral("select * from dbo.wb_v where id < 3"));
        EXPECT_EQ(shown, QStringLiteral("3 Records"));
        view.ShowSql(QStringLiteral("select * from dbo.wb_v"));
        EXPECT_EQ(shown, QStringLiteral("50+ Records"));    // a block, not the whole table
        EXPECT_EQ(scrolled, QStringLiteral("120 Records")); // the rest, as the grid scrolled
    }
    QString info;
    DialogHook() = [&](QDialog& d) {
        if (auto* dlg = dynamic_cast<TDBInfoDlg*>(&d)) {
            info = dlg->Text();
            dlg->Copy();
        }
        return int(QDialog::Accepted);
    };
    form.ShowDatabaseInformation();
    EXPECT_TRUE(info.contains(QStringLiteral("Server=127.0.0.1"))) << info.toStdString();
    EXPECT_FALSE(info.contains(QStringLiteral("Quarvel-Test-1")));
    EXPECT_TRUE(info.startsWith(QStringLiteral("[Target DB]\n"))) << info.toStdString();
    EXPECT_EQ(QApplication::clipboard()->text(), info);

    QStringList choices;
    DialogHook() = [&](QDialog& d) {
        auto* dlg = dynamic_cast<TLoadOptionDlg*>(&d);
        if (dlg == nullptr)
            return int(QDialog::Rejected);
        for (int i = 0; i < dlg->TypeBox()->count(); ++i)
            choices.append(dlg->TypeBox()->itemText(i));
        dlg->TypeBox()->setEditText(QStringLiteral("nvarchar(100); drop table x"));
        EXPECT_FALSE(dlg->Save());
        dlg->TypeBox()->setEditText(QStringLiteral("nvarchar(100)"));
        EXPECT_TRUE(dlg->Save());
        return int(QDialog::Accepted);
    };
    form.ShowSettings();
    EXPECT_TRUE(choices.contains(QStringLiteral("nvarchar(max)")));
    EXPECT_EQ(Messages.size(), 1);
    EXPECT_EQ(TSettings::DefaultFieldType, QStringLiteral("nvarchar(100)"));
    EXPECT_EQ(
        platform::TIniFile(GetAppDataDir(QStringLiteral("Quarvel")) + QStringLiteral("config.ini"))
            .ReadString(QStringLiteral("DBImport"), QStringLiteral("DefaultFieldType"), QString()),
        QStringLiteral("nvarchar(100)"));

    LogDebug(QStringLiteral("a line for the log window"));
    QString log;
    DialogHook() = [&](QDialog& d) {
        if (auto* f = dynamic_cast<TLogForm*>(&d))
            log = f->Text();
        return int(QDialog::Accepted);
    };
    form.ShowLog();
    EXPECT_TRUE(log.contains(QStringLiteral("a line for the log window")));
    EXPECT_EQ(form.ExceptionFilePath(), GetExceptionLogPath(QStringLiteral("Quarvel")));
}

} // namespace
