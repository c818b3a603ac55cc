/*
 * Drives the XML-to-table import wizard through its own windows, with the import tests writing to
 * a live SQL Server database, and checks what the pages show, which messages appear and which rows
 * arrive. The pages are addressed by index: 0 source, 1 target, 2 summary, 3 run; Next moves on
 * when the current page accepts its input. Two things from the base fixture are shared by the
 * steps of a test: Messages collects the texts shown to the user, and DialogHook answers modal
 * dialogs in place of a user. The hook therefore has to be set before the click that opens a
 * dialog, and Messages has to be cleared before a check that expects an exact list. Tables are
 * created before the target page opens, because that page chooses one by name from those that
 * exist.
 */
#include "WizardRun.h"

#include "app/Settings.h"
#include "mainwindow/CreateTableDlg.h"
#include "mainwindow/SelectSourceFileTypeDlg.h"
#include "mainwindow/SqlForm.h"
#include "platform/IniFile.h"
#include "platform/UniQuery.h"
#include "session/ConvertOptions.h"
#include "source/XmlStreamReader.h"
#include "wizard/SessionSaveDlg.h"
#include "wizard/StartTaskDlg.h"
#include "wizard/XmlSourceController.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

using namespace quarvel;

namespace {

// Adds just a label reader; the controls, the message list, the dialog hook and the database
// helpers used below come from the base fixture.
class WizardTest : public test::TWizardTest {
protected:
    // Finds a label by its object name below the page. A missing label gives an empty string
    // instead of a crash, so a comparison with a non-empty text then fails in the ordinary way.
    static QString Text(QWidget* page, const char* name) {
        if (auto* label = page->findChild<QLabel*>(QString::fromLatin1(name)))
            return label->text();
        return QString();
    }
};

// A first import as a user makes it: the example file, its only list element chosen by itself,
// a table of the same name chosen by itself and mapped by name, the summary, the run, the rows
// in the table and in View; then the saved session opens again on its summary, and Back walks
// to the earlier pages.
TEST_F(WizardTest, ImportsTheExampleAndReopensItsSession) {
    const QStringList columns = ColumnsOf(Example(), QStringLiteral("<Orders>|<Order>"));
    // The mapping checks below loop over this list and would pass without testing anything if it
    // were empty.
    ASSERT_GE(columns.size(), 5);
    CreateTable(QStringLiteral("Orders"), columns);

    T1To1Wizard w;
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Source"));
    EXPECT_FALSE(w.Page(0)->BackButton()->isVisible());
    ChooseFile(w, Example());
    auto* tree = Control<QTreeWidget>(w.Page(0), QStringLiteral("tvNodes"));
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), QStringLiteral("<Orders>"));
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("<Order>"));
    EXPECT_EQ(tree->currentItem()->text(1), QStringLiteral("3")); // occurrences under <Orders>
    EXPECT_EQ(Text(w.Page(0), "lblValueNode"), QStringLiteral("<Order>"));
    EXPECT_EQ(Text(w.Page(0), "lblRows"), QStringLiteral("3 Rows"));
    auto* sheet = Control<QTableWidget>(w.Page(0), QStringLiteral("grdSheet"));
    EXPECT_EQ(sheet->rowCount(), 3);
    // The sheet has one column more than there are fields: column 0 holds the record number, so
    // the first field's header is at index 1.
    EXPECT_EQ(sheet->columnCount(), columns.size() + 1);
    EXPECT_EQ(sheet->horizontalHeaderItem(1)->text(), columns[0]);

    Next(w);
    // A page that refuses its input leaves the index unchanged and reports why, so the collected
    // messages are printed with the failure.
    ASSERT_EQ(w.CurrentPage(), 1) << Messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Target"));
    // the table named after the record's container is chosen, its columns mapped by name
    EXPECT_EQ(Control<QComboBox>(w.Page(1), QStringLiteral("cbbDestTable"))->currentText(),
              QStringLiteral("Orders"));
    auto* fields = Control<QTableWidget>(w.Page(1), QStringLiteral("grdFields"));
    ASSERT_EQ(fields->rowCount(), columns.size());
    // Grid cells are read by position: column 2 holds the combo box with the target field and
    // column 4 a plain text cell. The row count is asserted first because the cells are used here
    // without a null test.
    for (int row = 0; row < columns.size(); ++row) {
        EXPECT_EQ(static_cast<QComboBox*>(fields->cellWidget(row, 2))->currentText(), columns[row]);
        EXPECT_EQ(fields->item(row, 4)->text(), QStringLiteral("NULL"));
    }

    Next(w);
    ASSERT_EQ(w.CurrentPage(), 2) << Messages.join(QLatin1Char('|')).toStdString();
    const QString summary =
        Control<QPlainTextEdit>(w.Page(2), QStringLiteral("memSummary"))->toPlainText();
    // The start and the end of the summary are compared separately; what stands between "To : "
    // and the table depends on the connection and is left open.
    EXPECT_TRUE(summary.startsWith(QStringLiteral("From : %1\nTo : ").arg(Example())))
        << summary.toStdString();
    EXPECT_TRUE(summary.endsWith(QStringLiteral("Table: dbo.Orders"))) << summary.toStdString();
    EXPECT_EQ(Control<QTableWidget>(w.Page(2), QStringLiteral("grdPreview"))->rowCount(), 3);
    // The untouched default, which has to come back as ErrorsToAllow=50 in the saved session
    // further down.
    EXPECT_EQ(Control<QSpinBox>(w.Page(2), QStringLiteral("edtErrorsToAllow"))->value(), 50);

    Next(w);
    ASSERT_EQ(w.CurrentPage(), 3);
    // Next returns once the run has ended, because the page handles events while it works. The
    // memo and the row count can therefore be read right away.
    const QStringList memo = MemoLines(w);
    EXPECT_EQ(memo.value(0), QStringLiteral("Converting..."));
    EXPECT_TRUE(memo.contains(QStringLiteral("Start Convert"))) << memo.join('\n').toStdString();
    EXPECT_EQ(memo.last(), QStringLiteral("End Convert")) << memo.join('\n').toStdString();
    EXPECT_EQ(Count(QStringLiteral("dbo.Orders")), 3);
    EXPECT_TRUE(w.Page(3)->findChild<QPushButton*>(QStringLiteral("btnView"))->isEnabled());
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(QLatin1Char('|')).toStdString();

    // View: the table's rows in a query window
    int viewed = -1;
    // Called with the dialog in place of a user's input. The local variable is captured by
    // reference, so the row count is still there after the dialog has closed.
    DialogHook() = [&viewed](QDialog& d) {
        if (auto* form = d.findChild<TSqlForm*>()) {
            QElapsedTimer t;
            t.start();
            // The query finishes in the background and its result arrives through the event loop,
            // so events have to be processed while waiting. The limit of 20 seconds turns a
            // hanging query into a failed check instead of a hanging test.
            while (form->IsBusy() && t.elapsed() < 20000)
                QApplication::processEvents(QEventLoop::AllEvents, 20);
            if (form->ResultCount() > 0)
                viewed = form->ResultGrid(0)->model()->rowCount();
        }
        return 0;
    };
    // The cast relies on the page order: index 3 is the run page, which owns the View, Save
    // Session and Close buttons.
    static_cast<TConvertDlg*>(w.Page(3))->ViewButton()->click();
    EXPECT_EQ(viewed, 3);

    const QString sessionFile = Path(QStringLiteral("orders.xif"));
    DialogHook() = SaveAs(sessionFile);
    static_cast<TConvertDlg*>(w.Page(3))->SaveSessionButton()->click();
    ASSERT_TRUE(QFile::exists(sessionFile)) << Messages.join(QLatin1Char('|')).toStdString();
    // the keys as the session layer writes them
    const QByteArray saved = ReadFile(sessionFile);
    // Writes the same session straight from the wizard's models and compares the two files as a
    // whole, which fixes the order of the keys as well as their values. Trimming ignores blank
    // space at the two ends.
    w.Session().SaveModels(Path(QStringLiteral("direct.xif")));
    EXPECT_EQ(saved.trimmed(), ReadFile(Path(QStringLiteral("direct.xif"))).trimmed());
    // Entries with a value are checked with it; "LoadType=" and "MapColumns=" just have to be
    // present, whatever follows them.
    for (const char* key : {"ConvertType=XmlToTable", "DataItem=<Orders>|<Order>",
                            "DestTable=Orders", "LoadType=", "ErrorsToAllow=50", "MapColumns="})
        EXPECT_TRUE(saved.contains(key)) << key << "\n" << saved.constData();
    EXPECT_TRUE(saved.contains(("SourceFile=" + Example()).toUtf8())) << saved.constData();

    // saved and unchanged: Close asks nothing
    DialogHook() = [](QDialog&) {
        ADD_FAILURE() << "no question expected";
        return 0;
    };
    static_cast<TConvertDlg*>(w.Page(3))->CloseButton()->click();
    EXPECT_FALSE(w.isVisible());

    T1To1Wizard reopened;
    QStringList walked;
    // LoadSession opens the wizard as a dialog, so the hook receives the wizard itself. The cast
    // is to a reference, so another kind of dialog throws and fails the test instead of being
    // walked through by mistake.
    DialogHook() = [&](QDialog& d) {
        auto& wizard = dynamic_cast<TConvertWizard&>(d);
        walked.append(wizard.windowTitle());
        Back(wizard);
        walked.append(wizard.windowTitle());
        Back(wizard);
        walked.append(wizard.windowTitle());
        // By now page 0 is the current one. The table on page 1 is still read afterwards, which
        // shows that going Back does not clear the choices of the page that was left.
        walked.append(Control<QLineEdit>(wizard.Page(0), QStringLiteral("edtDataFile"))->text());
        walked.append(
            Control<QComboBox>(wizard.Page(1), QStringLiteral("cbbDestTable"))->currentText());
        return 0;
    };
    reopened.LoadSession(sessionFile);
    EXPECT_EQ(walked, (QStringList{QStringLiteral("Summary"), QStringLiteral("Target"),
                                   QStringLiteral("Source"), Example(), QStringLiteral("Orders")}));
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(QLatin1Char('|')).toStdString();
}

// A table with other names and as many fields is mapped by position; one with another count
// is not mapped. New Table creates the proposed table and selects it, mapped by name.
TEST_F(WizardTest, MapsByPositionAndCreatesANewTable) {
    const QStringList columns = ColumnsOf(Example(), QStringLiteral("<Orders>|<Order>"));
    QStringList positional, tooMany;
    // Names that follow the position: with N fields the first table has c1 to cN, and the second
    // has one more field, which makes the counts differ.
    for (int i = 0; i < columns.size(); ++i)
        positional.append(QStringLiteral("c%1").arg(i + 1));
    tooMany = positional;
    tooMany.append(QStringLiteral("extra"));
    CreateTable(QStringLiteral("Positional"), positional);
    CreateTable(QStringLiteral("TooMany"), tooMany);
    // A table left by another test would otherwise match the record's container by name and could
    // be chosen when the target page opens.
    Run(QStringLiteral("if object_id('dbo.Orders') is not null drop table dbo.Orders"));

    T1To1Wizard w;
    w.show();
    ChooseFile(w, Example());
    Next(w);
    ASSERT_EQ(w.CurrentPage(), 1);
    auto* table = Control<QComboBox>(w.Page(1), QStringLiteral("cbbDestTable"));
    auto* fields = Control<QTableWidget>(w.Page(1), QStringLiteral("grdFields"));
    // Looks the combo box up at each call instead of holding a pointer, so the answer stays right
    // if choosing another table replaces the cell widgets.
    auto target = [fields](int row) {
        return static_cast<QComboBox*>(fields->cellWidget(row, 2))->currentText();
    };
    Pick(table, QStringLiteral("Positional"));
    for (int row = 0; row < columns.size(); ++row)
        EXPECT_EQ(target(row), positional[row]);
    Pick(table, QStringLiteral("TooMany"));
    // An empty text means that no target is selected; no row may keep what the table picked before
    // had given it.
    for (int row = 0; row < columns.size(); ++row)
        EXPECT_EQ(target(row), QString());

    bool designed = false;
    DialogHook() = [&designed](QDialog& d) {
        // The hook receives whatever dialog opens, so anything other than the table designer is
        // passed over with 0.
        auto* design = dynamic_cast<TCreateTableDlg*>(&d);
        if (design == nullptr)
            return 0;
        designed = true;
        // The blanks around the name are deliberate: the table has to arrive as "NewOrders",
        // without them.
        design->SetTableName(QStringLiteral("  NewOrders "));
        // Hands back what the designer decided, so a refused design reaches the page as a cancel
        // and not as a created table.
        return design->Accept() ? int(QDialog::Accepted) : int(QDialog::Rejected);
    };
    Control<QToolButton>(w.Page(1), QStringLiteral("btnNewTable"))->click();
    ASSERT_TRUE(designed);
    EXPECT_EQ(table->currentText(), QStringLiteral("NewOrders"))
        << Messages.join(QLatin1Char('|')).toStdString();
    // The names are read back from the database and the mapping is compared with them, so the test
    // fixes the number of fields but not that their names stay as they were in the file.
    const QStringList created =
        DB()->GetDictionary().GetFieldNames(QStringLiteral("dbo"), QStringLiteral("NewOrders"));
    ASSERT_EQ(created.size(), columns.size());
    for (int row = 0; row < columns.size(); ++row)
        EXPECT_EQ(target(row), created[row]);
    Next(w);
    EXPECT_EQ(w.CurrentPage(), 2) << Messages.join(QLatin1Char('|')).toStdString();
}

// The preview shows at most 20 records, and a value cut at 600 characters.
TEST_F(WizardTest, PreviewShowsTwentyRecordsWithValuesCut) {
    QByteArray xml = "<feed><items>";
    // 25 records go past the limit of 20. The first one has a text of 700 characters, past the
    // limit of 600, and the others have 5.
    for (int i = 0; i < 25; ++i)
        xml += "<item><id>" + QByteArray::number(i) + "</id><text>" +
               QByteArray(i == 0 ? 700 : 5, 'x') + "</text></item>";
    xml += "</items></feed>";
    const QString file = WriteFile(QStringLiteral("feed.xml"), xml);
    T1To1Wizard w;
    ChooseFile(w, file);
    // down through <feed> and <items>, which occur once, to <item>, which repeats
    auto* tree = Control<QTreeWidget>(w.Page(0), QStringLiteral("tvNodes"));
    QTreeWidgetItem* item = tree->currentItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(0), QStringLiteral("<item>"));
    EXPECT_EQ(item->text(1), QStringLiteral("25"));
    // an element without children loses its expand marker when it is opened
    item->setExpanded(true);
    ASSERT_EQ(item->childCount(), 2);
    QTreeWidgetItem* id = item->child(0);
    EXPECT_EQ(id->text(0), QStringLiteral("<id>"));
    EXPECT_EQ(id->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    id->setExpanded(true);
    EXPECT_EQ(id->childCount(), 0);
    EXPECT_EQ(id->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);

    auto* sheet = Control<QTableWidget>(w.Page(0), QStringLiteral("grdSheet"));
    // The label counts all 25 records although the sheet stops at 20.
    EXPECT_EQ(Text(w.Page(0), "lblRows"), QStringLiteral("25 Rows"));
    EXPECT_EQ(sheet->rowCount(), 20);
    // Column 0 is the record number and column 1 the id, so the long text is in column 2. The
    // length is exactly 600, so nothing is added to mark the cut.
    EXPECT_EQ(sheet->item(0, 2)->text().size(), 600);
    // Record numbers start at 1: row 19 shows 20, while the id in that record is 19.
    EXPECT_EQ(sheet->item(19, 0)->text(), QStringLiteral("20"));
}

// The file view reads a bounded head and tail in every case.
TEST_F(WizardTest, FileTextIsBoundedInEveryBranch) {
    // Stands where text was left out. It is 8 characters long, so a text cut by length may have
    // 100008 characters in total.
    const QString marker = QStringLiteral("\n\n...\n\n\n");
    // This file has two lines and 150012 characters, so it is its length and not its number of
    // lines that makes the cut necessary.
    const QString twoLines =
        WriteFile(QStringLiteral("two.xml"), "<a>" + QByteArray(150000, 'x') + "</a>\n<b/>");
    EXPECT_EQ(TXmlSourceView::FileText(twoLines).size(), 100000 + marker.size());
    // three long lines: no branch takes the whole file
    const QString threeLines = WriteFile(
        QStringLiteral("three.xml"), QByteArray(3000000, 'y') + "\n" + QByteArray(3000000, 'z') +
                                         "\n" + QByteArray(3000000, 'w'));
    EXPECT_LE(TXmlSourceView::FileText(threeLines).size(), 100000 + marker.size());
    QByteArray lines;
    for (int i = 1; i <= 101; ++i)
        lines += "line " + QByteArray::number(i) + "\n";
    const QString text = TXmlSourceView::FileText(WriteFile(QStringLiteral("101.xml"), lines));
    EXPECT_TRUE(text.startsWith(QStringLiteral("line 1\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("line 80") + marker + QStringLiteral("line 82\n")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("line 101")));
    lines.clear();
    // Exactly 100 lines are still returned unchanged, including the last newline.
    for (int i = 1; i <= 100; ++i)
        lines += "line " + QByteArray::number(i) + "\n";
    EXPECT_EQ(TXmlSourceView::FileText(WriteFile(QStringLiteral("100.xml"), lines)),
              QString::fromLatin1(lines));
}

// Each page refuses what it cannot use, with its message, and stays.
TEST_F(WizardTest, EveryPageSaysWhatIsMissing) {
    const QStringList columns = ColumnsOf(Example(), QStringLiteral("<Orders>|<Order>"));
    CreateTable(QStringLiteral("Orders"), columns);
    T1To1Wizard w;
    Next(w);
    // The whole list is compared, so a second message would fail the check as well.
    EXPECT_EQ(Messages, QStringList{QStringLiteral("Please select data file.")});
    Messages.clear();
    // A file that does not exist is reported when it is chosen, before Next, and the tree stays
    // empty.
    ChooseFile(w, Path(QStringLiteral("missing.xml")));
    EXPECT_EQ(Messages, QStringList{QStringLiteral("Xml File: \"%1\" not exists.")
                                        .arg(Path(QStringLiteral("missing.xml")))});
    EXPECT_EQ(Control<QTreeWidget>(w.Page(0), QStringLiteral("tvNodes"))->topLevelItemCount(), 0);
    ChooseFile(w, Example());
    Next(w);
    ASSERT_EQ(w.CurrentPage(), 1);

    QWidget* page = w.Page(1);
    auto* table = Control<QComboBox>(page, QStringLiteral("cbbDestTable"));
    auto* load = Control<QComboBox>(page, QStringLiteral("cbbLoadType"));
    auto* key = Control<QComboBox>(page, QStringLiteral("cbbUpdateKey"));
    auto* toSql = Control<QCheckBox>(page, QStringLiteral("chkSaveToSql"));
    auto* sqlFile = Control<QLineEdit>(page, QStringLiteral("edtSqlFile"));
    auto* fields = Control<QTableWidget>(page, QStringLiteral("grdFields"));
    auto field = [fields](int row) { return static_cast<QComboBox*>(fields->cellWidget(row, 2)); };
    // Clears the messages first, so that those caused by setting up a case do not count, then
    // expects Next to stay on page 1 with exactly one message. The cases below depend on their
    // order: a later check is reached only when the earlier ones pass, so each case mends what the
    // one before it broke.
    auto expectStays = [&](const QString& message) {
        Messages.clear();
        Next(w);
        EXPECT_EQ(w.CurrentPage(), 1);
        EXPECT_EQ(Messages, QStringList{message});
    };

    // Changing the index in code does not send activated, which Qt keeps for a choice made by the
    // user, so the signal is sent by hand.
    table->setCurrentIndex(-1);
    Q_EMIT table->activated(-1);
    expectStays(QStringLiteral("select table name"));
    Pick(table, QStringLiteral("Orders"));
    Pick(load, QStringLiteral("Update"));
    // The window is not shown in this test, so isVisible would be false for any control.
    // isVisibleTo tells whether the box would show if its page did.
    EXPECT_TRUE(key->isVisibleTo(page));
    expectStays(QStringLiteral("select update key"));
    // Append needs no update key. It hides the box and ends that demand, so the next refusal can
    // come from the SQL file.
    Pick(load, QStringLiteral("Append"));
    EXPECT_FALSE(key->isVisibleTo(page));
    toSql->setChecked(true);
    expectStays(QStringLiteral("enter SQL file name"));
    // the statements may not overwrite the source
    sqlFile->setText(Example());
    // Setting the text in code does not send editingFinished, which normally follows Enter or the
    // loss of focus.
    Q_EMIT sqlFile->editingFinished();
    Messages.clear();
    Next(w);
    EXPECT_EQ(w.CurrentPage(), 1);
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].startsWith(QStringLiteral("The SQL file")))
        << Messages[0].toStdString();
    // With the SQL file switched off again, Next gets as far as the field checks below.
    toSql->setChecked(false);

    Control<QPushButton>(page, QStringLiteral("btnSelectNone"))->click();
    expectStays(QStringLiteral("please select table fields."));
    Control<QPushButton>(page, QStringLiteral("btnSelectAll"))->click();
    // Index -1 leaves the row included but without a target. Messages number the rows from 1, so
    // row 0 is field #1.
    field(0)->setCurrentIndex(-1);
    expectStays(QStringLiteral("please config field #1"));
    // Row 1 already has columns[1] from the mapping by name, so giving it to row 0 as well makes
    // two rows with one target. The message names the later row first.
    field(0)->setCurrentIndex(field(0)->findText(columns[1]));
    expectStays(QStringLiteral("field #2 should not same as field #1 please change it."));
    field(0)->setCurrentIndex(field(0)->findText(columns[0]));
    // Upsert finds existing rows by the update key. With the key set to columns[0] and row 0,
    // which fills that field, switched off, the key would have no value.
    Pick(load, QStringLiteral("Upsert"));
    key->setEditText(columns[0]);
    fields->item(0, 0)->setCheckState(Qt::Unchecked);
    expectStays(QStringLiteral("Please check Update Key: ") + columns[0]);
    fields->item(0, 0)->setCheckState(Qt::Checked);
    Messages.clear();
    Next(w);
    EXPECT_EQ(w.CurrentPage(), 2) << Messages.join(QLatin1Char('|')).toStdString();
}

// A loaded session is checked page by page before it runs: an update key that is not mapped
// stops on the target page, and nothing is written.
TEST_F(WizardTest, SummaryValidatesALoadedSessionBeforeItRuns) {
    const QStringList columns = ColumnsOf(Example(), QStringLiteral("<Orders>|<Order>"));
    CreateTable(QStringLiteral("Orders"), columns);
    const QString session = Path(QStringLiteral("upsert.xif"));
    // One entry per field, made of three parts between commas: the target field, an empty part and
    // NULL. The entries are joined with a vertical bar.
    QStringList fields;
    for (const QString& c : columns)
        fields.append(c + QStringLiteral(",,NULL"));
    // Passing the values to one call of arg replaces the markers in a single pass, so a percent
    // sign inside a path or a field name is not taken for another marker. With this LoadType the
    // update key is checked, as the expected message shows.
    WriteFile(QStringLiteral("upsert.xif"),
              QStringLiteral("[Load]\r\nConvertType=XmlToTable\r\nSourceFile=%1\r\n"
                             "DataItem=<Orders>|<Order>\r\nDestSchema=dbo\r\nDestTable=Orders\r\n"
                             "LoadType=3\r\nUpdateKey=%2\r\nDestFields=%3\r\n")
                  .arg(Example(), columns[0], fields.join(QLatin1Char('|')))
                  .toUtf8());
    T1To1Wizard w;
    QStringList seen;
    DialogHook() = [&](QDialog& d) {
        auto& wizard = dynamic_cast<TConvertWizard&>(d);
        seen.append(wizard.windowTitle());
        // leave the key's row out, as an edited session might
        auto* grid = Control<QTableWidget>(wizard.Page(1), QStringLiteral("grdFields"));
        grid->item(0, 0)->setCheckState(Qt::Unchecked);
        Next(wizard);
        seen.append(wizard.windowTitle());
        return 0;
    };
    w.LoadSession(session);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Summary"), QStringLiteral("Target")}));
    EXPECT_EQ(Messages, QStringList{QStringLiteral("Please check Update Key: ") + columns[0]});
    // An empty table confirms that the run did not start.
    EXPECT_EQ(Count(QStringLiteral("dbo.Orders")), 0);
}

// An older session file lists its fields without their columns: the page opens, the rows past
// the listed fields stay included without a target, and Next asks for them.
TEST_F(WizardTest, AnOlderSessionWithoutColumnsOpensAndAsksForTheRest) {
    const QStringList columns = ColumnsOf(Example(), QStringLiteral("<Orders>|<Order>"));
    CreateTable(QStringLiteral("Orders"), columns);
    // The session lists one field for several columns and gives no schema, so the page has to fill
    // in the remaining rows itself.
    WriteFile(QStringLiteral("old.xif"),
              QStringLiteral("[Load]\r\nConvertType=XmlToTable\r\nSourceFile=%1\r\n"
                             "DataItem=<Orders>|<Order>\r\nDestTable=Orders\r\nLoadType=0\r\n"
                             "DestFields=%2,,NULL\r\n")
                  .arg(Example(), columns[0])
                  .toUtf8());
    T1To1Wizard w;
    DialogHook() = [&](QDialog& d) {
        auto& wizard = dynamic_cast<TConvertWizard&>(d);
        Back(wizard);
        auto* grid = Control<QTableWidget>(wizard.Page(1), QStringLiteral("grdFields"));
        // The checks in this hook are EXPECT ones: an ASSERT returns without a value, which does
        // not compile in a lambda that returns an int.
        EXPECT_EQ(grid->rowCount(), columns.size());
        EXPECT_EQ(static_cast<QComboBox*>(grid->cellWidget(0, 2))->currentText(), columns[0]);
        // Row 1 has no entry in the session. It stays checked with an empty target, so Next asks
        // about field #2 instead of silently leaving the column out.
        EXPECT_EQ(grid->item(1, 0)->checkState(), Qt::Checked);
        EXPECT_EQ(static_cast<QComboBox*>(grid->cellWidget(1, 2))->currentText(), QString());
        Next(wizard);
        EXPECT_EQ(wizard.CurrentPage(), 1);
        return 0;
    };
    w.LoadSession(Path(QStringLiteral("old.xif")));
    EXPECT_EQ(Messages, QStringList{QStringLiteral("please config field #2")});
}

// Stop during a long run: "Stopped" at once, Close enabled, the rest disabled until the run
// has ended; the window keeps painting meanwhile.
TEST_F(WizardTest, StopEndsALongRunAndTheButtonsFollow) {
    QByteArray xml = "<rows>";
    // Enough records for the run to be still going when the timer below presses Stop.
    for (int i = 0; i < 150000; ++i)
        xml += "<row><id>" + QByteArray::number(i) + "</id><name>n" + QByteArray::number(i) +
               "</name></row>";
    xml += "</rows>";
    const QString file = WriteFile(QStringLiteral("long.xml"), xml);
    // The table is named after the container element and its fields after the record's children,
    // so both are chosen automatically and two calls of Next lead to the summary.
    CreateTable(QStringLiteral("rows"), {QStringLiteral("id"), QStringLiteral("name")});
    T1To1Wizard w;
    w.show();
    ChooseFile(w, file);
    Next(w);
    ASSERT_EQ(w.CurrentPage(), 1);
    Next(w);
    ASSERT_EQ(w.CurrentPage(), 2) << Messages.join(QLatin1Char('|')).toStdString();
    auto* run = static_cast<TConvertDlg*>(w.Page(3));
    // Back, Save and View start as true and are combined with each tick after Stop, so one tick
    // that finds the button enabled makes them false for good. Close is overwritten instead and
    // keeps the last state seen.
    struct TSeen {
        bool Stopped = false, Close = false, Back = true, Save = true, View = true;
        int Ticks = 0;
    } seen;
    // The timer fires from the event loop that runs inside Next, so it can act in the middle of
    // the run. If the window's thread were blocked there would be no ticks and Stop would never be
    // pressed.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ++seen.Ticks;
        if (seen.Stopped) {
            // after Stop, until the end
            seen.Back = seen.Back && !run->BackButton()->isEnabled();
            seen.Save = seen.Save && !run->SaveSessionButton()->isEnabled();
            seen.View = seen.View && !run->ViewButton()->isEnabled();
            seen.Close = run->CloseButton()->isEnabled();
            return;
        }
        // Waits for the run to have really begun: "Start Convert" is in the memo, and more than 10
        // ticks of 5 ms have passed, so the click comes at about 55 ms at the earliest.
        if (run->Running() && MemoLines(w).contains(QStringLiteral("Start Convert")) &&
            seen.Ticks > 10) {
            run->StopButton()->click();
            seen.Stopped = true;
            seen.Close = run->CloseButton()->isEnabled();
            // Read directly after the click, with no events handled in between, so the line has to
            // be written by the click itself and not by the end of the run.
            EXPECT_TRUE(MemoLines(w).contains(QStringLiteral("Stopped")));
        }
    });
    poll.start();
    Next(w);
    // Stopped before anything else, because a tick after the end would find the buttons enabled
    // again and turn the flags false.
    poll.stop();
    // If the run had ended before Stop was pressed, the flags below would still have their
    // starting values and prove nothing.
    ASSERT_TRUE(seen.Stopped);
    EXPECT_TRUE(seen.Close);
    EXPECT_TRUE(seen.Back);
    EXPECT_TRUE(seen.Save);
    EXPECT_TRUE(seen.View);
    EXPECT_FALSE(run->Running());
    EXPECT_TRUE(run->BackButton()->isEnabled());
    EXPECT_TRUE(run->SaveSessionButton()->isEnabled());
    // How many records were written before the stop depends on timing, so the check is just that
    // the run did not reach the end.
    EXPECT_LT(Count(QStringLiteral("dbo.rows")), 150000);
}

// Saving: a cancelled dialog saves nothing and says so; a save that fails on Close shows its
// error and keeps the wizard open; the log file is tested without being emptied.
TEST_F(WizardTest, SavingFailuresKeepTheWizardAndTheLogKeepsItsLines) {
    const QStringList columns = ColumnsOf(Example(), QStringLiteral("<Orders>|<Order>"));
    CreateTable(QStringLiteral("Orders"), columns);
    const QString log = WriteFile(QStringLiteral("today.log"), "earlier line\n");
    T1To1Wizard w;
    w.show();
    // A page's controls can be set before the page is reached, so the log file is chosen while the
    // source page is still the current one.
    auto* logEdit = Control<QLineEdit>(w.Page(2), QStringLiteral("edtLogFile"));
    logEdit->setText(log);
    Q_EMIT logEdit->editingFinished();
    // Finishing the edit makes the wizard test whether it can write to the file. The earlier line
    // has to survive that, and the name stays in the box because the file was accepted.
    EXPECT_EQ(ReadFile(log), QByteArray("earlier line\n"));
    EXPECT_EQ(logEdit->text(), log);
    ChooseFile(w, Example());
    Next(w);
    Next(w);
    ASSERT_EQ(w.CurrentPage(), 2);
    // The spin box does not go below its minimum, so -5 becomes 0.
    Control<QSpinBox>(w.Page(2), QStringLiteral("edtErrorsToAllow"))->setValue(-5);
    EXPECT_EQ(Control<QSpinBox>(w.Page(2), QStringLiteral("edtErrorsToAllow"))->value(), 0);
    Next(w);
    ASSERT_EQ(w.CurrentPage(), 3);
    // The run adds to the log: the earlier line is still the first, and the memo's opening line
    // follows behind a prefix that ends in a bracket.
    EXPECT_TRUE(ReadFile(log).startsWith("earlier line\n"));
    EXPECT_TRUE(ReadFile(log).contains("] Converting..."));

    DialogHook() = [](QDialog&) { return int(QDialog::Rejected); };
    EXPECT_FALSE(w.Configuration().SaveSession());

    // Close: Yes to saving, into a name the file cannot take (a folder holds it)
    const QString taken = Path(QStringLiteral("s.xif"));
    // A folder of that name makes writing the file fail whatever rights the user has.
    QDir().mkpath(taken);
    // Close opens two dialogs in turn: the question, known by its object name and answered with
    // Yes, and then the save dialog, which gets the taken name. The result that Accept leaves
    // behind is returned, so the hook does not claim a success of its own.
    DialogHook() = [&](QDialog& d) {
        if (d.objectName() == QStringLiteral("ConfirmYesNo"))
            return int(QMessageBox::Yes);
        if (auto* save = dynamic_cast<TSessionSaveDlg*>(&d)) {
            save->SetFileName(taken);
            save->Accept(TSessionPrompt::TSaveChoice::Ok);
            return save->result();
        }
        return 0;
    };
    Messages.clear();
    static_cast<TConvertDlg*>(w.Page(3))->CloseButton()->click();
    EXPECT_TRUE(w.isVisible());
    ASSERT_FALSE(Messages.isEmpty());
    EXPECT_TRUE(Messages.last().contains(QStringLiteral("s.xif"))) << Messages.last().toStdString();
}

// The start dialog: shown once after the logon when the setting asks for it, its recent list
// holds a saved session, and its links open the wizard: new, or on that session's summary.
TEST_F(WizardTest, StartDialogOffersTheWizardAndTheRecentSessions) {
    const QStringList columns = ColumnsOf(Example(), QStringLiteral("<Orders>|<Order>"));
    CreateTable(QStringLiteral("Orders"), columns);
    // Qt menus read an ampersand as the mark of a shortcut letter, so this name checks that the
    // recent list gives back the whole path and that its menu entry still opens the file.
    const QString sessionFile = Path(QStringLiteral("a & b.xif"));
    {
        // Builds the session from its option objects without a wizard. Saving it is enough to
        // bring it into the recent list. The block ends its life before the main window opens, so
        // the file is read anew later.
        auto session = RequiredSessionObjectFactory().NewSession(
            TConvertTypeOptions::CreateByConvertType(QStringLiteral("XmlToTable")));
        auto& source =
            dynamic_cast<TXmlSourceOptions&>(*session->SourceSetOptions()->CurrentSourceOptions());
        source.SetSourceFile(Example());
        source.SetDataItem(QStringLiteral("<Orders>|<Order>"));
        auto& dest =
            dynamic_cast<TTableDestOptions&>(*session->DestSetOptions()->CurrentDestOptions());
        dest.SchemaOptions.DestSchema = QStringLiteral("dbo");
        dest.TableOptions.DestTable = QStringLiteral("Orders");
        dest.TableOptions.LoadType = QStringLiteral("Append");
        session->SaveToFile(sessionFile);
    }
    // A static setting, so it has to be set before the main window is created and shown.
    TSettings::ShowLaunch = true;
    int shown = 0;
    QStringList recent, opened;
    // Answers three kinds of dialog: a wizard has its title noted, the source type choice is
    // accepted, and the start dialog is used in two ways. The first time its link for a new wizard
    // is followed, the second time the first entry of its recent menu.
    DialogHook() = [&](QDialog& d) {
        if (auto* wizard = dynamic_cast<TConvertWizard*>(&d)) {
            opened.append(wizard->windowTitle());
            return 0;
        }
        // "Select Convert Type": from a file
        if (dynamic_cast<TSelectSourceFileTypeDlg*>(&d) != nullptr)
            return static_cast<int>(QDialog::Accepted);
        auto* start = dynamic_cast<TStartTaskDlg*>(&d);
        if (start == nullptr)
            return 0;
        ++shown;
        EXPECT_EQ(start->windowTitle(), QStringLiteral("Start a task - Quarvel"));
        recent = start->RecentSessions();
        // A label sends linkActivated when its link is clicked; sending it by hand does the same
        // without needing a position on the screen.
        if (shown == 1)
            Q_EMIT start->Link(QStringLiteral("lnkWizard1To1"))->linkActivated(QStringLiteral("#"));
        else
            start->RecentButton()->menu()->actions().value(0)->trigger();
        return start->result();
    };
    TMainForm form(DB());
    form.show();
    // The start dialog comes up from the event loop after the window is shown, so events have to
    // run for a while before the count is checked.
    Wait(300);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(recent.value(0), sessionFile);
    // shown once a run; the tool bar's "Select Task" shows it again
    form.Action(QStringLiteral("actSelectTask"))->trigger();
    EXPECT_EQ(shown, 2);
    // The order tells the two ways apart: a new wizard opens on Source, a recent session on
    // Summary.
    EXPECT_EQ(opened, (QStringList{QStringLiteral("Source"), QStringLiteral("Summary")}));
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(QLatin1Char('|')).toStdString();
    form.close();
}

// A schema change with a table selected is a table choice: the table of that name in the new
// schema is the one written, and New Table's schema is where the page goes.
TEST_F(WizardTest, TheSchemaAndTheTableMoveTogether) {
    const QStringList columns = ColumnsOf(Example(), QStringLiteral("<Orders>|<Order>"));
    CreateTable(QStringLiteral("Orders"), columns);
    // SQL Server wants CREATE SCHEMA to stand alone in its batch, so it is simply tried and the
    // error ignored. If the schema is then still not there, creating the table in it below fails.
    try {
        Run(QStringLiteral("create schema wz_other"));
    } catch (const Exception&) {
        // there from an earlier run
    }
    QStringList defs;
    // The brackets let a field name be a reserved word or contain special characters.
    for (const QString& c : columns)
        defs.append(QLatin1Char('[') + c + QStringLiteral("] nvarchar(800) null"));
    // Schema and table outlast a test run, so the table is made anew to begin empty and with the
    // present columns.
    Run(QStringLiteral("drop table if exists wz_other.Orders"));
    Run(QStringLiteral("create table wz_other.Orders (") + defs.join(QStringLiteral(", ")) +
        QLatin1Char(')'));

    T1To1Wizard w;
    w.show();
    ChooseFile(w, Example());
    Next(w);
    ASSERT_EQ(w.CurrentPage(), 1);
    auto* schema = Control<QComboBox>(w.Page(1), QStringLiteral("cbbDestSchema"));
    auto* table = Control<QComboBox>(w.Page(1), QStringLiteral("cbbDestTable"));
    EXPECT_EQ(schema->currentText(), QStringLiteral("dbo"));
    EXPECT_EQ(table->currentText(), QStringLiteral("Orders"));
    // The table box shows the same text before and after, so the page alone cannot show which
    // table is meant; the two counts at the end do.
    Pick(schema, QStringLiteral("wz_other"));
    EXPECT_EQ(table->currentText(), QStringLiteral("Orders"));
    Next(w);
    ASSERT_EQ(w.CurrentPage(), 2) << Messages.join(QLatin1Char('|')).toStdString();
    Next(w);
    EXPECT_EQ(Count(QStringLiteral("wz_other.Orders")), 3) << MemoLines(w).join('\n').toStdString();
    // Had the wizard kept the table chosen first, the three records would be here.
    EXPECT_EQ(Count(QStringLiteral("dbo.Orders")), 0);
}

} // namespace

namespace {

// A statement that waits (here for another connection's lock) is cancelled soon after Stop:
// the run ends long before the lock would be given up, and the window answers meanwhile.
TEST_F(WizardTest, StopCancelsAStatementThatWaits) {
    CreateTable(QStringLiteral("locked"), {QStringLiteral("id"), QStringLiteral("name")});
    // This committed row is the one the table must still have at the end.
    Run(QStringLiteral("insert into dbo.locked values ('0', 'kept')"));
    QByteArray xml = "<rows>";
    for (int i = 1; i <= 10; ++i)
        xml += "<row><id>" + QByteArray::number(i) + "</id><name>n</name></row>";
    xml += "</rows>";
    const QString file = WriteFile(QStringLiteral("locked.xml"), xml);

    platform::TUniConnection other;
    other.Connect(test::TMssqlServer::Instance().ConnectionString());
    // Without auto-commit the insert below stays in an open transaction. Its lock belongs to the
    // connection and not to the query object, so it holds after the block ends, until the
    // rollback.
    other.SetAutoCommit(false);
    {
        platform::TUniQuery hold(other);
        hold.SQL = QStringLiteral("insert into dbo.locked values ('x', 'held')");
        hold.Execute();
    }

    T1To1Wizard w;
    w.show();
    ChooseFile(w, file);
    Next(w);
    ASSERT_EQ(w.CurrentPage(), 1);
    // The table's name does not match the container <rows>, so it has to be picked by hand; its
    // fields still match by name.
    Pick(Control<QComboBox>(w.Page(1), QStringLiteral("cbbDestTable")), QStringLiteral("locked"));
    // Replace works on the rows already in the table and so runs into the one held by the other
    // connection.
    Pick(Control<QComboBox>(w.Page(1), QStringLiteral("cbbLoadType")), QStringLiteral("Replace"));
    Next(w);
    ASSERT_EQ(w.CurrentPage(), 2) << Messages.join(QLatin1Char('|')).toStdString();
    auto* run = static_cast<TConvertDlg*>(w.Page(3));
    QElapsedTimer sinceStop;
    int ticks = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        ++ticks; // the window's thread answers while the statement waits
        // Tick 25 comes after about 500 ms, when the statement is already waiting. The test for
        // equality presses Stop at most once.
        if (ticks == 25 && run->Running()) {
            run->StopButton()->click();
            sinceStop.start();
        }
    });
    poll.start();
    Next(w);
    poll.stop();
    // The timer is valid only if Stop was pressed; its elapsed time means nothing before that.
    ASSERT_TRUE(sinceStop.isValid());
    // The other connection still holds its lock here, so an end within 5 seconds comes from the
    // cancel and not from the lock being released.
    EXPECT_LT(sinceStop.elapsed(), 5000);
    EXPECT_GE(ticks, 25);
    EXPECT_TRUE(MemoLines(w).contains(QStringLiteral("Stopped")))
        << MemoLines(w).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(MemoLines(w).last(), QStringLiteral("End Convert"));
    // Has to come before the count, which could itself wait for the lock. It also removes the held
    // row, so of the rows 'kept', 'held' and the ten from the file just the first remains.
    other.Rollback();
    // nothing of the stopped run was kept: the table is as it was
    EXPECT_EQ(Count(QStringLiteral("dbo.locked")), 1);
}

} // namespace

namespace {

// A session that cannot be read whole is refused with the reason, and no page opens; a log
// file that cannot be written is refused on the summary page, and nothing is emptied.
TEST_F(WizardTest, ALoadedSessionSaysWhatCannotBeTaken) {
    // RecordOn has a value that cannot be read. The whole session is refused, and the message has
    // to name that value.
    WriteFile(QStringLiteral("odd.xif"),
              QStringLiteral("[Load]\r\nConvertType=XmlToTable\r\nSourceFile=%1\r\n"
                             "DataItem=<Orders>|<Order>\r\nRecordOn=Nothing\r\nLoadType=0\r\n")
                  .arg(Example())
                  .toUtf8());
    int opened = 0;
    // Counts dialogs, because a refused session must not open the wizard even for a moment.
    DialogHook() = [&opened](QDialog&) {
        ++opened;
        return 0;
    };
    {
        T1To1Wizard w;
        EXPECT_FALSE(w.LoadSession(Path(QStringLiteral("odd.xif"))));
    }
    EXPECT_EQ(opened, 0);
    ASSERT_EQ(Messages.size(), 1);
    EXPECT_TRUE(Messages[0].startsWith(
        QStringLiteral("Can not open the session \"%1\": ").arg(Path(QStringLiteral("odd.xif")))))
        << Messages[0].toStdString();
    EXPECT_TRUE(Messages[0].contains(QStringLiteral("Nothing"))) << Messages[0].toStdString();

    Messages.clear();
    // A plain file used as a folder: "afile/x.log" cannot be created below it, whatever rights the
    // user has.
    const QString blocked = WriteFile(QStringLiteral("afile"), "not a folder");
    WriteFile(QStringLiteral("log.xif"),
              QStringLiteral("[Load]\r\nConvertType=XmlToTable\r\nSourceFile=%1\r\n"
                             "DataItem=<Orders>|<Order>\r\nLoadType=0\r\nLogFile=%2/x.log\r\n")
                  .arg(Example(), blocked)
                  .toUtf8());
    // The starting text tells a hook that was never called from a log box that is really empty.
    QString logShown = QStringLiteral("unset");
    DialogHook() = [&](QDialog& d) {
        logShown = Control<QLineEdit>(static_cast<TConvertWizard&>(d).Page(2),
                                      QStringLiteral("edtLogFile"))
                       ->text();
        return 0;
    };
    T1To1Wizard w;
    // Unlike the first session this one opens: just the log file is refused, with one message, and
    // its box is emptied so that the refused name is not used.
    EXPECT_TRUE(w.LoadSession(Path(QStringLiteral("log.xif"))));
    ASSERT_EQ(Messages.size(), 1) << Messages.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(Messages[0].startsWith(
        QStringLiteral("Can not create log file \"%1/x.log\": ").arg(blocked)))
        << Messages[0].toStdString();
    EXPECT_TRUE(Messages[0].endsWith(QStringLiteral(", please select another file.")));
    EXPECT_EQ(logShown, QString());
    EXPECT_EQ(ReadFile(blocked), QByteArray("not a folder"));
}

} // namespace

namespace {

// A file of the streaming size is browsed without loading it: the tree counts the elements of
// its first pieces (marked "+" when the file goes on), and the preview reads only its first
// records.
TEST_F(WizardTest, ALargeFileIsBrowsedFrontToBack) {
    // Has to be written before the wizard chooses how to read the file. A limit of 0 MB makes even
    // this small file count as one to be streamed.
    platform::TIniFile(ConfigIniPath())
        .WriteString(QStringLiteral("Source"), QStringLiteral("StreamingAboveMB"),
                     QStringLiteral("0"));
    QByteArray xml = "<feed><x:items xmlns:x=\"urn:x\">";
    for (int i = 0; i < 30; ++i)
        xml += "<x:item id=\"" + QByteArray::number(i) + "\"><name>n" + QByteArray::number(i) +
               "</name></x:item>";
    xml += "</x:items></feed>";
    const QString file = WriteFile(QStringLiteral("big.xml"), xml);
    T1To1Wizard w;
    ChooseFile(w, file);
    auto* tree = Control<QTreeWidget>(w.Page(0), QStringLiteral("tvNodes"));
    ASSERT_NE(tree->currentItem(), nullptr);
    // the prefix as written
    EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("<x:item>"));
    // There is no "+" behind the number, so the pieces read for the tree reached the end of this
    // file.
    EXPECT_EQ(tree->currentItem()->text(1), QStringLiteral("30"));
    // The preview stops after its first records and does not know the total, so the label says
    // "More than 20" where a loaded file would show the exact count.
    EXPECT_EQ(Text(w.Page(0), "lblRows"), QStringLiteral("More than 20 Rows"));
    auto* sheet = Control<QTableWidget>(w.Page(0), QStringLiteral("grdSheet"));
    EXPECT_EQ(sheet->rowCount(), 20);
    EXPECT_EQ(sheet->item(19, 1)->text(), QStringLiteral("19"));
    // No document was loaded into the cache, which shows that both the tree and the preview came
    // from the stream.
    EXPECT_EQ(TXmlDocCache::Count(), 0);
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(QLatin1Char('|')).toStdString();

    // a budget smaller than the file: what was read so far, and not the whole
    QByteArray many = "<rows>";
    // Makes a file of about 449 thousand bytes, more than the smallest budget used below covers.
    for (int i = 0; i < 20000; ++i)
        many += "<row><v>" + QByteArray::number(i) + "</v></row>";
    many += "</rows>";
    QStringList names;
    QList<int> counts;
    // The result false says that the budget ended before the file did. The names and counts found
    // up to there are still filled in.
    EXPECT_FALSE(TXmlStreamReader::ListChildElements(WriteFile(QStringLiteral("many.xml"), many),
                                                     {QStringLiteral("rows")}, 1, names, counts));
    ASSERT_EQ(names, QStringList{QStringLiteral("row")});
    // Where the reading stops is not fixed, so the count is checked between its limits: something
    // was read, but not all 20000.
    EXPECT_GT(counts[0], 0);
    EXPECT_LT(counts[0], 20000);
}

} // namespace
