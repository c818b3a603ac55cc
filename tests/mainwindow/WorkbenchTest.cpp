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
            names.append(g->child(i)->text(0));
        return names;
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
    ASSERT_TRUE(form.Logoff());
    QTest::qWait(10);
    EXPECT_EQ(pager.TabCount(), 0);
    EXPECT_TRUE(form.MdiArea()->subWindowList().isEmpty());
    EXPECT_FALSE(form.findChild<QTabBar*>(QStringLiteral("pgcChild"))->isVisible());
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Quarvel -- Not Logged On"));
}

// A select shows the grid and its count; 2,500 updates show the running total; an error stops
// the script in red; DEFINE values replace whole tokens and are not sent; the selection runs
// alone; F5 during a run does nothing.
TEST_F(WorkbenchTest, QueryWindowRuns) {
    TMainForm& form = Open();
    Run(QStringLiteral("drop table if exists dbo.wb_q; create table dbo.wb_q (id int primary key, "
                       "name nvarchar(20))"));
    Run(QStringLiteral("insert into dbo.wb_q values (1, N'a'), (2, N'b'), (3, N'c')"));
    TSqlForm* q = form.OpenQuery(QStringLiteral(" Query"));
    ASSERT_NE(q, nullptr);
    q->SetSql(QStringLiteral("select id, name from dbo.wb_q order by id"));
    q->Run();
    EXPECT_TRUE(q->GridVisible());
    EXPECT_TRUE(q->StatusText().startsWith(QStringLiteral("3 record(s)  ")))
        << q->StatusText().toStdString();
    EXPECT_TRUE(q->StatusText().endsWith(QStringLiteral(" second(s)")));
    EXPECT_EQ(q->Grid()->model()->rowCount(), 3);

    // 2,500 single-row inserts, with F5 pressed while they run
    QString script;
    for (int i = 1; i <= 2500; ++i)
        script += QStringLiteral("insert into dbo.wb_q values (%1, N'x');\n").arg(i + 100);
    q->SetSql(script);
    int reentered = 0;
    bool disabledWhileBusy = false;
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, [&] {
        if (!q->IsBusy())
            return;
        disabledWhileBusy = !q->RunAction()->isEnabled();
        QTest::keyClick(q->Editor(), Qt::Key_F5);
        q->Run(); // a direct call is turned away too
        ++reentered;
    });
    poke.start(0);
    q->Run();
    poke.stop();
    EXPECT_EQ(q->Progress, QStringList({QStringLiteral("Executing... 1000 Affected"),
                                        QStringLiteral("Executing... 2000 Affected")}));
    EXPECT_TRUE(q->InfoText().startsWith(QStringLiteral("2500 Affected\n")))
        << q->InfoText().toStdString();
    EXPECT_GT(reentered, 0);
    EXPECT_TRUE(disabledWhileBusy);
    EXPECT_EQ(Count(QStringLiteral("dbo.wb_q")), 2503); // each once
    script.clear();
    for (int i = 1; i <= 2500; ++i)
        script += QStringLiteral("update dbo.wb_q set name = N'u' where id = %1;\n").arg(i + 100);
    q->SetSql(script);
    q->Run();
    EXPECT_EQ(q->Progress, QStringList({QStringLiteral("Executing... 1000 Affected"),
                                        QStringLiteral("Executing... 2000 Affected")}));
    EXPECT_TRUE(q->InfoText().startsWith(QStringLiteral("2500 Affected\n")));

    // an error in statement 2 of 3
    q->SetSql(QStringLiteral("insert into dbo.wb_q values (9001, N'ok');\ninsert into dbo.wb_q "
                             "values (1, N'dup');\ninsert into dbo.wb_q values (9003, N'never')"));
    q->Run();
    EXPECT_TRUE(q->InfoText().contains(QStringLiteral("Violation of PRIMARY KEY")))
        << q->InfoText().toStdString();
    EXPECT_TRUE(q->InfoHtml().contains(QStringLiteral("#ff0000")));
    EXPECT_TRUE(q->InfoText().contains(QStringLiteral("Statement 2 of 3 failed")));
    EXPECT_EQ(Count(QStringLiteral("dbo.wb_q where id = 9001")), 1);
    EXPECT_EQ(Count(QStringLiteral("dbo.wb_q where id = 9003")), 0);

    // DEFINE: t and tt, whole tokens; the DEFINE lines never reach the server; "&" is AND
    QStringList asked;
    q->AskValue = [&](const QString& name) {
        asked.append(name);
        return QStringLiteral("2");
    };
    q->SetSql(QStringLiteral("DEFINE t = wb_nothere\nDEFINE tt=dbo.wb_q\nselect id & 1 as odd, "
                             "name from &&tt where id = &&n"));
    q->Run();
    EXPECT_EQ(asked, QStringList{QStringLiteral("n")});
    ASSERT_TRUE(q->GridVisible()) << q->InfoText().toStdString();
    EXPECT_EQ(q->Grid()->model()->rowCount(), 1);
    EXPECT_EQ(q->Grid()->model()->index(0, 1).data().toString(), QStringLiteral("b"));

    // the selection alone
    q->SetSql(
        QStringLiteral("delete from dbo.wb_q where id = 9001;\nselect count(*) from dbo.wb_q"));
    q->Editor()->setSelection(1, 0, 1, 30);
    q->Run();
    EXPECT_TRUE(q->GridVisible());
    EXPECT_EQ(Count(QStringLiteral("dbo.wb_q where id = 9001")), 1);
}

// While a script runs (the window lets events in between statements), closing its tab and
// logging off are refused; both work once it has ended, and nothing is freed under the run.
TEST_F(WorkbenchTest, ABusyWindowIsNotClosedUnderItsRun) {
    TMainForm& form = Open();
    Run(QStringLiteral("drop table if exists dbo.wb_busy; create table dbo.wb_busy (id int)"));
    TSqlForm* q = form.OpenQuery(QStringLiteral(" Busy"));
    QString script;
    for (int i = 1; i <= 2000; ++i)
        script += QStringLiteral("insert into dbo.wb_busy values (%1);\n").arg(i);
    q->SetSql(script);
    bool tried = false, logoffRefused = false, tabKept = false;
    QTimer poke;
    QObject::connect(&poke, &QTimer::timeout, [&] {
        if (!q->IsBusy() || tried)
            return;
        tried = true;
        form.Pager().CloseTab(0);
        QCoreApplication::processEvents();
        tabKept = form.Pager().TabCount() == 1;
        logoffRefused = !form.Logoff();
    });
    poke.start(0);
    q->Run();
    poke.stop();
    EXPECT_TRUE(tried);
    EXPECT_TRUE(tabKept);
    EXPECT_TRUE(logoffRefused);
    EXPECT_TRUE(form.LoggedOn());
    EXPECT_EQ(Count(QStringLiteral("dbo.wb_busy")), 2000);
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
        return int(QDialog::Accepted);
    };
    view.ViewTableStruct();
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
