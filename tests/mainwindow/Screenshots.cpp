// Takes the screenshots of the workbench that the user guide shows: the logged-on main window
// with the tree and a query result, a query with two result sets and its messages, a query with
// a red error, a long statement stopped, the table design dialog and View Table Struct. Run it
// under a real display (scripts/screenshots.sh uses xvfb-run):
//   workbench_screenshots <folder>
#include "DoubleConnection.h"
#include "app/App.h"
#include "app/Settings.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "mainwindow/CreateTableDlg.h"
#include "mainwindow/DBObjectView.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/MdiPager.h"
#include "mainwindow/NewTaskWizard.h"
#include "mainwindow/SqlForm.h"
#include "mainwindow/TaskListForm.h"
#include "mainwindow/TriggerPanel.h"
#include "support/Screenshot.h"
#include "support/TestSupport.h"
#include "table/TableCreator.h"
#include "wizard/ConvertWizard.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTreeWidget>
#include <cstdio>

using namespace quarvel;

namespace {
// Waits for a query window's run to end, the window painting meanwhile.
void Wait(TSqlForm* q) {
    // Polls up to 2000 times for 10 ms each, so it gives up after about 20 seconds. It reports
    // nothing when it gives up, and the caller then takes its picture of whatever the window
    // shows.
    for (int i = 0; i < 2000 && q->IsBusy(); ++i)
        QTest::qWait(10);
}

void Save(QWidget& w, const QString& folder, const QString& name) {
    test::SaveScreenshot(w, folder, name);
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The argument arrives in the locale's encoding, hence fromLocal8Bit. Without one the pictures
    // go to the current folder.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // Makes missing parent folders too, and is content when the folder exists.
    QDir().mkpath(folder);
    RegisterDBClasses();
    RegisterTableClasses();
    InstallGuiHooks();
    // the main window as the program shows it: with the wizard's tasks, without the start dialog
    InstallWizardHooks();
    InitializeUnits();
    TSettings::ShowLaunch = false;
    TDBObjectFactory factory(QStringLiteral("MsSql"));
    // Connecting before TMainForm is built makes the window start logged on. On a closed
    // connection it would open its logon dialog as soon as it is shown.
    factory.GetConnection().Connect(test::TMssqlServer::Instance().ConnectionString());
    TUniSqlExecutor& sql = factory.GetSqlExecutor();
    // Orders has a foreign key to Customers, and SQL Server refuses to drop a table that is still
    // referenced, so Orders must go first. "if exists" lets the first run on an empty database
    // pass.
    sql.Execute(QStringLiteral(
        "drop table if exists dbo.OrderLines; drop table if exists dbo.Orders; drop table if "
        "exists dbo.Customers"));
    // The identity numbers the three customers inserted below 1 to 3, the ids that the orders
    // refer to.
    sql.Execute(QStringLiteral("create table dbo.Customers (id int identity(1,1) primary key, "
                               "name nvarchar(60) not null, city nvarchar(40))"));
    sql.Execute(QStringLiteral("create table dbo.Orders (id int primary key, customer int "
                               "references dbo.Customers(id), placed datetime2(0), amount "
                               "decimal(10,2), note nvarchar(200))"));
    // With names unique, "group by c.name" in the query further down gives one row for each
    // customer.
    sql.Execute(QStringLiteral("create unique index ux_customers_name on dbo.Customers (name)"));
    sql.Execute(QStringLiteral("create table dbo.OrderLines (order_id int, line int, sku "
                               "nvarchar(20), qty int)"));
    // The N prefix keeps letters such as Ł, which a plain literal could lose in the database's
    // code page.
    sql.Execute(
        QStringLiteral("insert into dbo.Customers (name, city) values (N'Zoë Müller', "
                       "N'Zürich'), (N'Ana Silva', N'Porto'), (N'Łukasz Nowak', N'Kraków')"));
    // i % 3 + 1 stays within 1 to 3, so the foreign key holds for each row. Order 1 gets customer
    // 2, day 02, minute 01 and amount 17.50; order 40 gets customer 2, day 13, minute 40 and
    // 680.50. %1 stands twice in the text, and the first arg fills both places.
    for (int i = 1; i <= 40; ++i)
        sql.Execute(QStringLiteral("insert into dbo.Orders values (%1, %2, '2026-03-%3 10:%4:00', "
                                   "%5.50, N'order %1')")
                        .arg(i)
                        .arg(i % 3 + 1)
                        .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                        .arg(i % 60, 2, 10, QLatin1Char('0'))
                        .arg(i * 17));

    TMainForm form(&factory);
    form.resize(1200, 720);
    form.show();
    QTest::qWait(200);
    // ViewTableData opens the selected object, so the selection must come first; with no table or
    // view selected it only shows a message.
    form.ObjectView().Select(QStringLiteral("Orders"));
    form.ViewTableData();
    // The tab is found by its caption, which is the statement with a leading blank. If the caption
    // differs, the cast gives null, the wait is skipped and the picture is taken at once.
    if (auto* data = dynamic_cast<TSqlForm*>(
            form.Pager().ChildOf(QStringLiteral(" select * from [dbo].[Orders]"))))
        Wait(data);
    Save(form, folder, QStringLiteral("main-window"));

    TSqlForm* query = form.OpenQuery(QStringLiteral(" Query"));
    // The window replaces &&tbl with dbo.Orders itself and does not send the DEFINE line. The
    // totals put customer 2 first with 14 orders and 4886.00, then customer 1 with 4647.50 and
    // customer 3 with 4426.50.
    query->SetSql(QStringLiteral("DEFINE tbl = dbo.Orders\n"
                                 "select c.name, count(*) as orders, sum(o.amount) as total\n"
                                 "from &&tbl o join dbo.Customers c on c.id = o.customer\n"
                                 "group by c.name\norder by total desc"));
    query->Run();
    Wait(query);
    Save(form, folder, QStringLiteral("query-grid"));

    TSqlForm* results = form.OpenQuery(QStringLiteral(" Results"));
    // One run that yields two grids, an update count and a printed text. The update reaches orders
    // 30 to 40, 11 rows: order 30 has 510.50, order 29 only 493.50.
    results->SetSql(QStringLiteral("select name, city from dbo.Customers order by name;\n"
                                   "select top 5 id, amount from dbo.Orders order by amount desc;\n"
                                   "update dbo.Orders set note = N'checked' where amount > 500;\n"
                                   "print 'The orders over 500 are checked.'"));
    results->Run();
    Wait(results);
    // Tabs count from 0, so this is the second result set.
    results->ResultTabs()->setCurrentIndex(1);
    Save(form, folder, QStringLiteral("query-results"));
    // The messages tab follows the grids, so it is taken from the end and not by a fixed number.
    results->ResultTabs()->setCurrentIndex(results->ResultTabs()->count() - 1);
    Save(form, folder, QStringLiteral("query-messages"));

    TSqlForm* slow = form.OpenQuery(QStringLiteral(" Slow"));
    slow->SetSql(QStringLiteral("waitfor delay '00:00:30'"));
    slow->Run();
    // Wait() would hold on until the run ends or its time is up. This short pause leaves the
    // 30-second statement still running for the picture.
    QTest::qWait(1200);
    Save(form, folder, QStringLiteral("query-running"));
    slow->StopRun();
    // Lets the window take in the end of the run, so the next picture shows it stopped. Logoff at
    // the end of main also refuses while a query runs.
    Wait(slow);
    Save(form, folder, QStringLiteral("query-stopped"));

    TSqlForm* failing = form.OpenQuery(QStringLiteral(" Script"));
    // Ids 1 to 40 are taken, so only the second insert breaks the primary key. SQL Server ends
    // that statement alone and goes on, and 41 and 42 are stored.
    failing->SetSql(QStringLiteral("insert into dbo.Orders (id, customer) values (41, 1);\n"
                                   "insert into dbo.Orders (id, customer) values (1, 1);\n"
                                   "insert into dbo.Orders (id, customer) values (42, 1);"));
    failing->Run();
    Wait(failing);
    Save(form, folder, QStringLiteral("query-error"));

    // Declared before the dialog, which works with it by reference, so that it is destroyed after
    // the dialog.
    std::unique_ptr<TTableCreator> creator = CreateTableCreator(QStringLiteral("MsSql"));
    creator->SetExecutor(&sql);
    TCreateTableDlg design(&form);
    design.PrepareCreator(*creator);
    design.PrepareDictionary(factory.GetDictionary(), QStringLiteral("dbo"));
    TNameValueList columns;
    columns.SetValue(QStringLiteral("id"), QStringLiteral("int"));
    columns.SetValue(QStringLiteral("customer"), QStringLiteral("nvarchar(60)"));
    columns.SetValue(QStringLiteral("placed"), QStringLiteral("datetime2(0)"));
    columns.SetValue(QStringLiteral("amount"), QStringLiteral("decimal(10,2)"));
    design.FillColumns(columns);
    design.SetTableName(QStringLiteral("Invoices"));
    // Row 0 is "id"; cell 3 is Not Null and cell 4 the primary key. Not Null is ticked first
    // because a key needs it: unticking it clears the key.
    design.ColumnGrid()->item(0, 3)->setCheckState(Qt::Checked);
    design.ColumnGrid()->item(0, 4)->setCheckState(Qt::Checked);
    // show() returns at once, where exec() would block main before the pictures are taken.
    design.show();
    Save(design, folder, QStringLiteral("design-dialog"));
    design.ShowSql(true);
    Save(design, folder, QStringLiteral("design-dialog-sql"));
    design.hide();

    form.Tree()->expandAll();
    form.ObjectView().Select(QStringLiteral("Customers"));
    Save(*form.Tree(), folder, QStringLiteral("tree"));

    // scheduled tasks, in a crontab of its own
    {
        // Must exist before the scheduler is used, and stays until the block ends, so that the
        // tasks saved here go to this table.
        test::TFakeCrontab crontab(QDir::homePath() + QStringLiteral("/bin"));
        crontab.SetTable("# backups\n30 6 * * 1-5 /home/ann/backup.sh\n");
        platform::TTaskScheduler scheduler;
        const QString script = QDir::homePath() + QStringLiteral("/sessions/daily orders.sh");
        platform::TScheduledTask nightly;
        nightly.Name = QStringLiteral("Daily orders");
        nightly.Application = script;
        nightly.Creator = QStringLiteral("ann");
        nightly.Trigger.BeginDate = QDate::currentDate();
        nightly.Trigger.StartTime = QTime(2, 0);
        scheduler.Save(nightly);
        // A copy, so the program, creator, begin date and 02:00 start carry over and only the
        // fields set below differ.
        platform::TScheduledTask monthly = nightly;
        monthly.Name = QStringLiteral("Month end");
        monthly.Trigger.Kind = platform::TTaskTrigger::TKind::MonthlyDow;
        monthly.Trigger.WhichWeek = 5;
        // The mask has a single bit set, so one weekday is chosen.
        monthly.Trigger.WeekdayMask = 32;
        monthly.Trigger.MonthMask = platform::TTaskTrigger::AllMonths;
        // Gives the list a Disabled row beside the Ready one.
        monthly.Enabled = false;
        scheduler.Save(monthly);
        // Built after both saves, so its rows are there without a refresh.
        TTaskListForm list;
        list.show();
        Save(list, folder, QStringLiteral("task-list"));
        // Works on the list's own scheduler. The script is passed in because a wizard made without
        // one proposes the running program's path.
        TNewTaskWizard wizard(list.Scheduler(), script);
        wizard.show();
        Save(wizard, folder, QStringLiteral("task-wizard-program"));
        wizard.Next();
        wizard.NameEdit()->setText(QStringLiteral("Orders every quarter hour"));
        // Row 1 is the daily kind, which the trigger page then offers details for.
        wizard.Kinds()->setCurrentRow(1);
        Save(wizard, folder, QStringLiteral("task-wizard-name"));
        wizard.Next();
        wizard.TriggerPanel()->StartTime()->setTime(QTime(6, 0));
        wizard.TriggerPanel()->Repeat()->setChecked(true);
        wizard.TriggerPanel()->RepeatNumber()->setValue(15);
        Save(wizard, folder, QStringLiteral("task-wizard-trigger"));
        wizard.Next();
        Save(wizard, folder, QStringLiteral("task-wizard-finish"));
        // Next on the finish page would save the task. Hiding the wizard instead leaves the
        // crontab with the two tasks saved above.
        wizard.hide();
        list.hide();
    }
    // Closes the query tabs and ends the session while the units are still initialized.
    form.Logoff();
    FinalizeUnits();
    return 0;
}
