// Sessions run end to end: session files written by the session layer, XML files and a URL, the
// SQL Server test double through ODBC, the log file the run writes.
#include "EngineRun.h"
#include "WriterRun.h"
#include "app/Settings.h"
#include "platform/IniFile.h"
#include "values/ValueHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace quarvel;

namespace {

const QString Here = QStringLiteral(QUARVEL_TEST_SOURCE_DIR);

// An orders file: id, customer, placed, amount, note per order.
QByteArray OrdersXml(int first, int count, const std::function<QString(int, int)>& value = {}) {
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orders>\n";
    for (int i = first; i < first + count; ++i) {
        // A null string from value means "keep the standard text", while an empty string that is
        // not null would be written as an empty value. Columns count from 0 (id) to 4 (note).
        // Nothing is escaped, so a replacement must not contain markup.
        auto v = [&](int column, const QString& standard) {
            const QString s = value ? value(i, column) : QString();
            return (s.isNull() ? standard : s).toUtf8();
        };
        // Each order takes one line, after two lines of heading. The day is i % 28 + 1, which
        // stays within 1 to 28: order 4 is placed on 2021-03-05. The note is "n/a" for each i that
        // 3 divides, so orders 1 to 30 hold 10 of them.
        xml += "  <order id=\"" + v(0, QString::number(i)) + "\"><customer>" +
               v(1, QStringLiteral("Customer %1 Zoë").arg(i)) + "</customer><placed>" +
               v(2, QStringLiteral("2021-03-%1").arg(i % 28 + 1, 2, 10, QLatin1Char('0'))) +
               "</placed><amount>" + v(3, QStringLiteral("%1.50").arg(i)) + "</amount><note>" +
               v(4, i % 3 == 0 ? QStringLiteral("n/a") : QStringLiteral("note %1").arg(i)) +
               "</note></order>\n";
    }
    return xml + "</orders>\n";
}

// Pairs in the form Map reads: placed has the format "auto detect", note has an empty format and
// the NULLIF text "n/a".
const QStringList OrderColumns = {QStringLiteral("id=id"), QStringLiteral("customer=customer"),
                                  QStringLiteral("placed=placed:auto detect"),
                                  QStringLiteral("amount=amount"),
                                  QStringLiteral("note=note::n/a")};

class EngineTest : public test::TEngineTest {
protected:
    void MakeOrders() {
        // The drop lets a test call this again for an empty table. The tests get their rejected
        // rows from these limits: the primary key, the 40 characters of customer and the decimal
        // amount.
        Run(QStringLiteral("drop table if exists Orders;\ncreate table Orders (id int primary key, "
                           "customer nvarchar(40), placed datetime, amount decimal(10,2), "
                           "note nvarchar(20))"));
    }
    // An N-to-1 session of the XML files of "in" into Orders, saved as folder.xin.
    void FolderSession(const std::function<void(TFolderChoiceOptions&)>& more = {}) {
        // The files of "in" must be written before this is called, because Refresh looks for them
        // and Map reads the first one. That first file has to be well formed, whatever the others
        // are.
        auto s = NewSession(QStringLiteral("XmlSetToTable"));
        auto& set = dynamic_cast<TNItemSourceSetOptions&>(*s->SourceSetOptions());
        auto& choice = dynamic_cast<TFolderChoiceOptions&>(set.ChoiceOptions());
        choice.DataFolder = Path(QStringLiteral("in"));
        choice.Filter = QStringLiteral("*.xml");
        // Runs before Refresh, so the folder and filter it may change are the ones searched.
        if (more)
            more(choice);
        choice.Refresh();
        // The first file found stands for the whole set while the columns are mapped.
        Source(*s).SetSourcePath(choice.GetFirstItemPath());
        Source(*s).SetDataItem(QStringLiteral("<orders>|<order>"));
        Map(*s, QStringLiteral("Orders"), QStringLiteral("Append"), OrderColumns);
        s->SaveToFile(Path(QStringLiteral("folder.xin")));
    }
    // A 1-to-1 session of the orders file into Orders.
    QString OrdersSession(const QString& xml, const QString& load,
                          const std::function<void(TConvertSession&)>& more = {}) {
        auto s = NewSession(QStringLiteral("XmlToTable"));
        Source(*s).SetSourceFile(xml);
        Source(*s).SetDataItem(QStringLiteral("<orders>|<order>"));
        // The key is passed for every load type, though Append and Replace do not look rows up by
        // it.
        Map(*s, QStringLiteral("Orders"), load, OrderColumns, QStringLiteral("id"));
        // Runs after Map and before the save, so it can undo part of the mapping, such as dropping
        // a field, and the change still reaches the file.
        if (more)
            more(*s);
        // Each call overwrites the same session file, so a session has to be run before the next
        // one is built.
        const QString file = Path(QStringLiteral("orders.xif"));
        s->SaveToFile(file);
        return file;
    }
};

TEST_F(EngineTest, OneFileIntoATable) {
    MakeOrders();
    const QString xml = WriteFile(QStringLiteral("orders.xml"), OrdersXml(1, 30));
    const auto r = RunSession(OrdersSession(xml, QStringLiteral("Append")));
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(Count(QStringLiteral("Orders")), 30);
    EXPECT_EQ(r.Converted, 30);
    // The complete log of a run that rejects nothing: a line too many or in another place fails
    // the test as well.
    EXPECT_EQ(
        test::WithoutTimes(r.Lines),
        QStringList({QStringLiteral("Start Convert"), QStringLiteral("From File: ") + xml,
                     QStringLiteral("To Table: [dbo].[Orders]"),
                     QStringLiteral("30 records    Elapsed: hh:mm:ss.zzz"),
                     QStringLiteral("Total Convert Records: 30"), QStringLiteral("End Convert")}));
    // the NULLIF text "n/a" is NULL; the date column was detected
    EXPECT_EQ(Count(QStringLiteral("Orders where note is null")), 10);
    // Order 4 has the day 4 % 28 + 1 = 5; the text had no time, so the datetime column gives
    // midnight.
    EXPECT_EQ(Select(QStringLiteral("select placed from Orders where id = 4"))[0][0].toString(),
              QStringLiteral("2021-03-05 00:00:00.000"));
    // The "ë" has to come through the UTF-8 file, the reader and the nvarchar column unchanged.
    EXPECT_EQ(Select(QStringLiteral("select customer from Orders where id = 4"))[0][0].toString(),
              QStringLiteral("Customer 4 Zoë"));
}

TEST_F(EngineTest, OneUrlIntoATable) {
    MakeOrders();
    const QString served = WriteFile(QStringLiteral("served.xml"), OrdersXml(1, 12));
    test::THttpServer server(served);
    ASSERT_GT(server.Port, 0) << "python3 could not start the test server";
    // the session names where the download goes; mapping reads a copy there first
    const QString local = WriteFile(QStringLiteral("download/orders.xml"), OrdersXml(1, 12));
    // The url is set by the callback, after Map has read its columns from the local copy.
    const QString session = OrdersSession(local, QStringLiteral("Append"), [&](TConvertSession& s) {
        Source(s).SetParam(QStringLiteral("url"),
                           QStringLiteral("http://127.0.0.1:%1/orders.xml").arg(server.Port));
    });
    // With the copy gone, the file found after the run can come from nowhere but the download.
    QFile::remove(local);
    const auto r = RunSession(session);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(r.Converted, 12);
    EXPECT_EQ(Count(QStringLiteral("Orders")), 12);
    EXPECT_TRUE(QFile::exists(local));
}

// Each load type against rows already there; a date in "auto detect" and a NULLIF column.
TEST_F(EngineTest, LoadTypes) {
    struct Case {
        const char* load;
        int rows;    // after the run
        int updated; // rows whose customer the file gave
        int rejected;
    };
    // The table holds ids 1 to 4 and the file ids 3 to 12. Append refuses 3 and 4 and adds 8 rows,
    // which makes 12. Replace empties the table first and keeps the 10 of the file. Update changes
    // 3 and 4 and rejects 5 to 12, for which there is no row. Upsert changes 2 and adds 8, so 10
    // of the 12 rows carry a customer from the file.
    const Case cases[] = {{"Append", 12, 8, 2}, // 2 keys are there already
                          {"Replace", 10, 10, 0},
                          {"Update", 4, 2, 8}, // 8 keys are not there to update
                          {"Upsert", 12, 10, 0}};
    const QString xml = WriteFile(QStringLiteral("orders.xml"), OrdersXml(3, 10));
    for (const Case& c : cases) {
        // A new table per case, so no case sees the rows of the one before.
        MakeOrders();
        Run(QStringLiteral("insert into Orders (id, customer) values (1, N'old'), (2, N'old'), "
                           "(3, N'old'), (4, N'old')"));
        const auto r = RunSession(OrdersSession(xml, QString::fromLatin1(c.load)));
        EXPECT_EQ(Count(QStringLiteral("Orders")), c.rows) << c.load;
        // The rows put in beforehand are named "old", so the pattern matches just those whose
        // customer came from the file.
        EXPECT_EQ(Count(QStringLiteral("Orders where customer like N'Customer%'")), c.updated)
            << c.load;
        EXPECT_EQ(r.Rejected, c.rejected) << c.load;
        EXPECT_EQ(r.Converted, 10 - c.rejected) << c.load;
        // Every case uses the same bad-record file. Replace expects no lines although Append left
        // 2 there, so a run must not keep the records of an earlier one.
        const QStringList bad = test::BadLines(Path(QStringLiteral("orders_bad.txt")));
        EXPECT_EQ(bad.size(), c.rejected) << c.load;
        // The item is listed once, however many of its records were rejected.
        EXPECT_EQ(r.Failed.size(), c.rejected > 0 ? 1 : 0) << c.load;
    }
}

// About one row in twenty breaks a key or a type: what is in the table plus what is in the
// bad-record file is every record of the source.
TEST_F(EngineTest, EveryRecordIsStoredOrKept) {
    MakeOrders();
    const QString xml =
        WriteFile(QStringLiteral("orders.xml"), OrdersXml(1, 400, [](int row, int column) {
                      // Row 40 gets the id 39, which row 39 has too, so one of the two is refused.
                      // Rows 40, 80 and so on up to 400 make 10 such pairs.
                      if (row % 40 == 0 && column == 0)
                          return QString::number(row - 1); // a key that is there already
                      // Rows 20, 60 and so on up to 380: 10 more, which never meet the rows of the
                      // other two faults.
                      if (row % 40 == 20 && column == 3)
                          return QStringLiteral("twelve"); // no number
                      // One character over the nvarchar(40) of customer, in rows 30, 70 and so on
                      // up to 390. Together with the other faults that makes 30 rejected and 370
                      // stored.
                      if (row % 40 == 30 && column == 1)
                          return QString(41, QLatin1Char('c')); // too long for its column
                      return QString();
                  }));
    const auto r = RunSession(OrdersSession(xml, QStringLiteral("Append")));
    const QStringList bad = test::BadLines(Path(QStringLiteral("orders_bad.txt")));
    EXPECT_EQ(r.Rejected, 30);
    EXPECT_EQ(bad.size(), 30);
    // A record lost without a trace, or both stored and kept as bad, would break this sum.
    EXPECT_EQ(Count(QStringLiteral("Orders")) + bad.size(), 400);
    EXPECT_EQ(r.Converted, Count(QStringLiteral("Orders")));
    EXPECT_FALSE(r.Lines
                     .filter(QStringLiteral(", Please see the Bad File: ") +
                             Path(QStringLiteral("orders_bad.txt")) + QLatin1Char('.'))
                     .isEmpty())
        << r.Lines.join('\n').toStdString();
    EXPECT_EQ(r.Failed.size(), 1); // "Partly"
}

TEST_F(EngineTest, TheErrorLimitStopsAfterOneMore) {
    MakeOrders();
    const QString xml =
        WriteFile(QStringLiteral("orders.xml"), OrdersXml(1, 200, [](int row, int column) {
                      // Every odd row has an amount that is no number, so good and bad records
                      // alternate, starting with a bad one.
                      return row % 2 == 1 && column == 3 ? QStringLiteral("x") : QString();
                  }));
    const auto r = RunSession(OrdersSession(xml, QStringLiteral("Append"), [](TConvertSession& s) {
        // The number of errors still accepted: the 50th does not stop the run, the 51st does.
        s.MiscOptions()->ErrorsToAllow = 50;
    }));
    // The 51st bad record is row 101 (2 * 51 - 1). The even rows 2 to 100 come before it, which is
    // why 50 rows are stored.
    EXPECT_EQ(r.Rejected, 51);
    EXPECT_EQ(Count(QStringLiteral("Orders")), 50);
    // contains() on the list compares whole lines, so the text must match to the letter, trailing
    // space included.
    EXPECT_TRUE(r.Lines.contains(QStringLiteral("Maxinum error count (50) exceeded. ")));
}

TEST_F(EngineTest, RowWindowAndColumnCount) {
    MakeOrders();
    const QString xml = WriteFile(QStringLiteral("orders.xml"), OrdersXml(1, 10));
    auto window = [&](const char* type, int skip, int load) {
        // The inner lambda copies its values, because it is called after window has returned.
        return [=](TConvertSession& s) {
            s.RowsSelectOptions()->LoadRowsType = QString::fromLatin1(type);
            s.RowsSelectOptions()->SkipRows = skip;
            s.RowsSelectOptions()->LoadRows = load;
        };
    };
    // Skipping 5 and loading 3 of the 10 rows leaves ids 6, 7 and 8. The type is written "PART"
    // here and "part" further down, and both must switch the window on.
    auto r = RunSession(OrdersSession(xml, QStringLiteral("Replace"), window("PART", 5, 3)));
    EXPECT_EQ(r.Converted, 3);
    QStringList ids;
    for (const auto& row : Select(QStringLiteral("select id from Orders order by id")))
        ids.append(row[0].toString());
    EXPECT_EQ(ids, QStringList({QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")}));

    // With "All" the skip and load numbers are still set but have no effect.
    r = RunSession(OrdersSession(xml, QStringLiteral("Replace"), window("All", 5, 3)));
    EXPECT_EQ(r.Converted, 10);

    // Skipping exactly as many rows as there are is already refused, and before Replace empties
    // the table: the 10 rows of the run above are still there.
    r = RunSession(OrdersSession(xml, QStringLiteral("Replace"), window("part", 10, 3)));
    EXPECT_TRUE(r.Lines.contains(QStringLiteral("Error: Skip rows (10) >= Total rows (10)")))
        << r.Lines.join('\n').toStdString();
    EXPECT_EQ(Count(QStringLiteral("Orders")), 10); // nothing touched: the table is as it was

    // the reader gives a column that no field takes
    r = RunSession(OrdersSession(xml, QStringLiteral("Replace"),
                                 [](TConvertSession& s) { Dest(s).FieldNames.removeLast(); }));
    // Map selected five source columns; with the last field name removed, four fields are left to
    // take them.
    EXPECT_TRUE(r.Lines.contains(QStringLiteral(
        "ReadColumnCount: 5 > WriteColumnCount: 4, SourceOptions.SelectedColumnCount: 5, "
        "SourceOptions.OriginColumnCount: 5. ")))
        << r.Lines.join('\n').toStdString();
    EXPECT_EQ(r.Failed.size(), 1);
}

TEST_F(EngineTest, SaveToSqlFileWithoutAFileIsRefused) {
    MakeOrders();
    // A row that is not in the file. If Replace emptied the table before the refusal, this row
    // would be gone.
    Run(QStringLiteral("insert into Orders (id) values (99)"));
    const QString xml = WriteFile(QStringLiteral("orders.xml"), OrdersXml(1, 5));
    const auto r = RunSession(OrdersSession(xml, QStringLiteral("Replace"), [](TConvertSession& s) {
        Dest(s).TableOptions.SaveToSql = true;
    }));
    EXPECT_EQ(Count(QStringLiteral("Orders")), 1); // not emptied, nothing written
    EXPECT_TRUE(r.Lines.join('\n').contains(QStringLiteral("\"Save To SQL File\" is on, but no "
                                                           "file is given")));
    EXPECT_EQ(r.Failed.size(), 1);

    const QString script = Path(QStringLiteral("out/orders.sql"));
    // The same session with a file given: the statements go to the script and the table stays
    // untouched, so the count below is still 1.
    RunSession(OrdersSession(xml, QStringLiteral("Replace"), [&](TConvertSession& s) {
        Dest(s).TableOptions.SaveToSql = true;
        Dest(s).TableOptions.SaveToSqlFile = script;
        Dest(s).TableOptions.SqlToSqlEncoding = QStringLiteral("UTF-8");
    }));
    EXPECT_EQ(Count(QStringLiteral("Orders")), 1);
    // Running the script does what the load would have done: row 99 goes and the 5 orders of the
    // file come in.
    Run(QString::fromUtf8(ReadFile(script)));
    EXPECT_EQ(Count(QStringLiteral("Orders")), 5);
}

// A folder of three files, the second malformed, moving switched on.
TEST_F(EngineTest, AFolderIntoOneTable) {
    MakeOrders();
    const QString folder = Path(QStringLiteral("in"));
    const QString moved = Path(QStringLiteral("done"));
    WriteFile(QStringLiteral("in/a.xml"), OrdersXml(1, 10));
    // The order element is still open when the end tag of orders comes, so the parser fails on
    // this file.
    WriteFile(QStringLiteral("in/b.xml"), "<orders><order id=\"11\"></orders>");
    // Ids 21 to 25 do not meet the 1 to 10 of the first file, so no row is rejected for its key
    // and 10 + 5 = 15 are stored.
    WriteFile(QStringLiteral("in/c.xml"), OrdersXml(21, 5));
    FolderSession([&](TFolderChoiceOptions& choice) {
        choice.MoveFiles = true;
        choice.MoveToFolder = moved;
    });
    const QString file = Path(QStringLiteral("folder.xin"));
    const auto r = RunSession(file);
    // A failed item does not make the folder run itself fail.
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(Count(QStringLiteral("Orders")), 15);
    EXPECT_EQ(r.Converted, 15);
    const QString b = folder + QStringLiteral("/b.xml");
    const QStringList lines = test::WithoutTimes(r.Lines);
    const qsizetype failedAt = lines.indexOf(QStringLiteral("Convert Failed"));
    // Stops here when the line is missing, since the checks below count their positions from it.
    ASSERT_GE(failedAt, 0) << lines.join('\n').toStdString();
    // The item number counts from 0, so 1 is the second file, b.xml.
    EXPECT_EQ(
        lines.value(failedAt + 1),
        QStringLiteral("ConvertSessionExecutor.Convert ConvertSession.ConfigOne(1) Exception"));
    EXPECT_TRUE(lines.value(failedAt + 2).contains(QStringLiteral("b.xml")))
        << lines.value(failedAt + 2).toStdString();
    // The summary closes the log. "Converted" counts the files that were tried, the failed one
    // included, so 3 is 2 succeeded plus 1 failed; the paths of the failed files come last.
    EXPECT_EQ(
        lines.mid(lines.size() - 8),
        QStringList({QStringLiteral("Total Convert Records: 15"), QStringLiteral("End Convert"),
                     QStringLiteral("Total 3 files"), QStringLiteral("Converted 3 files"),
                     QStringLiteral("Succeeded 2 files"), QStringLiteral("Failed (partly) 1 files"),
                     QStringLiteral("Failed (partly) files:"), b}))
        << lines.join('\n').toStdString();
    // Files that succeeded are moved to the other folder. The failed one stays where it was, so a
    // later run over the folder finds it again.
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/a.xml")));
    EXPECT_TRUE(QFile::exists(moved + QStringLiteral("/a.xml")));
    EXPECT_TRUE(QFile::exists(b));
    EXPECT_TRUE(QFile::exists(moved + QStringLiteral("/c.xml")));
}

// The item map marks the first and the last file; an N-to-N session cannot be built.
TEST_F(EngineTest, SetsAndItemMaps) {
    for (const char* f : {"a.xml", "b.xml", "c.xml"})
        WriteFile(QStringLiteral("in/") + QLatin1String(f), OrdersXml(1, 2));
    auto s = NewSession(QStringLiteral("XmlSetToTable"));
    auto& set = dynamic_cast<TNItemSourceSetOptions&>(*s->SourceSetOptions());
    auto& choice = dynamic_cast<TFolderChoiceOptions&>(set.ChoiceOptions());
    choice.DataFolder = Path(QStringLiteral("in"));
    choice.Filter = QStringLiteral("*.xml");
    choice.Refresh();
    QStringList flags;
    for (int i = 0; i < 3; ++i) {
        s->ItemMapOptions()->SelectItem(i);
        // Fetched after SelectItem, which sets the flags and the source path for the item. The
        // three digits are N-to-1, first and last, so the middle file gives "100".
        const TDestOptions& d = Dest(*s);
        flags.append(
            QStringLiteral("%1%2%3").arg(d.IsNTo1Item).arg(d.IsFirstItem).arg(d.IsLastItem));
        EXPECT_TRUE(Source(*s).GetSourcePath().endsWith(QStringList{"a.xml", "b.xml", "c.xml"}[i]));
    }
    EXPECT_EQ(flags,
              QStringList({QStringLiteral("110"), QStringLiteral("100"), QStringLiteral("101")}));
    // a session naming another file still starts on the first one found
    Source(*s).SetSourcePath(Path(QStringLiteral("in/c.xml")));
    s->SaveToFile(Path(QStringLiteral("set.xin")));
    auto loaded = Factory().LoadSessionFromFile(Path(QStringLiteral("set.xin")));
    EXPECT_TRUE(Source(*loaded).GetSourcePath().endsWith(QStringLiteral("a.xml")));
    // the folder keys come first
    const QString text = QString::fromUtf8(ReadFile(Path(QStringLiteral("set.xin"))));
    EXPECT_LT(text.indexOf(QStringLiteral("MoveToFolder=")),
              text.indexOf(QStringLiteral("SourceFile=")));

    auto one = NewSession(QStringLiteral("XmlToTable"));
    EXPECT_EQ(one->ItemCount(), 1);
    // The source is a set already, so turning the destination into a set as well asks for N-to-N.
    // The refusal comes from the lookup of the destination class, as the message shows.
    EXPECT_EQ(test::ErrorOf([&] {
                  auto options =
                      TConvertTypeOptions::CreateByConvertType(QStringLiteral("XmlSetToTable"));
                  options->DestType = QStringLiteral("TableSet");
                  Factory().NewSession(std::move(options));
              }),
              QStringLiteral("TConvertSessionObjectFactory.GetDestTypeClass TryGetValue False "
                             "Error DestType/ClassType: Table/DestSetContainOptions"));
}

// The keys of the destination options, their old forms and defaults.
TEST_F(EngineTest, DestinationKeys) {
    struct Case {
        const char* ini;
        const char* fields;  // FieldNames|... after loading
        const char* formats; // name=format ...
        const char* nullifs;
        const char* table;
        const char* load;
        const char* error;
    };
    // DestFields puts '|' between fields and '*' between name, type, format and NULLIF text. In
    // the first case b has neither of the last two and so appears in neither list. The older
    // Fields key has no format part and takes ',' or '#' as its separator. "a*int" has too few
    // parts and is refused.
    const Case cases[] = {
        {"DestTable=T\nLoadType=2\nDestFields=a*int*yyyy-mm-dd*x|b***", "a|b", "a=yyyy-mm-dd",
         "a=x", "T", "Update", ""},
        {"Table=Old\nLoadType=0\nFields=a,int,NULL|b,int,", "a|b", "", "a=NULL", "Old", "Append",
         ""},
        // a load type out of range is refused, never taken as another
        {"DestTable=T\nLoadType=4", "", "", "", "T", "",
         "is none of 0 (Append), 1 (Replace), 2 "
         "(Update) and 3 (Upsert)."},
        {"DestTable=T\nLoadType=-1", "", "", "", "T", "",
         "is none of 0 (Append), 1 (Replace), 2 "
         "(Update) and 3 (Upsert)."},
        {"DestTable=T\nLoadType=3\nFields=a#int#-", "a", "", "a=-", "T", "Upsert", ""},
        {"DestTable=T\nDestFields=a*int", "", "", "", "T", "Append", "Parse Fields Error."},
        {"DestTable=T\nLoadType=1", "", "", "", "T", "Replace", ""},
    };
    for (const Case& c : cases) {
        const QString file =
            WriteFile(QStringLiteral("keys.xif"), QByteArray("[Load]\n") + c.ini + "\n");
        TTableDestOptions d;
        const QString error = test::ErrorOf([&] { d.LoadFromFile(file, QStringLiteral("Load")); });
        // Where no error is given, loading must raise none. Otherwise the end of the message is
        // compared, so the cases need not repeat how it begins.
        EXPECT_TRUE(QString::fromLatin1(c.error).isEmpty() ? error.isEmpty()
                                                           : error.endsWith(QLatin1String(c.error)))
            << c.ini << " " << error.toStdString();
        // For a refused file the remaining columns of the case are not compared.
        if (!error.isEmpty())
            continue;
        EXPECT_EQ(d.FieldNames.join(QLatin1Char('|')), QLatin1String(c.fields)) << c.ini;
        QStringList formats, nullifs;
        for (qsizetype i = 0; i < d.DateFormats.Count(); ++i)
            formats.append(d.DateFormats.NameAt(i) + QLatin1Char('=') + d.DateFormats.ValueAt(i));
        for (qsizetype i = 0; i < d.NullIfs.Count(); ++i)
            nullifs.append(d.NullIfs.NameAt(i) + QLatin1Char('=') + d.NullIfs.ValueAt(i));
        EXPECT_EQ(formats.join(QLatin1Char(' ')), QLatin1String(c.formats)) << c.ini;
        EXPECT_EQ(nullifs.join(QLatin1Char(' ')), QLatin1String(c.nullifs)) << c.ini;
        EXPECT_EQ(d.TableOptions.DestTable, QLatin1String(c.table)) << c.ini;
        EXPECT_EQ(d.TableOptions.LoadType, QLatin1String(c.load)) << c.ini;
    }
    // an empty load type is saved as Replace; the key only for Update and Upsert
    TTableDestOptions d;
    // The load type is left empty on purpose. It is written as 1 (Replace), while an empty
    // LoadType in a file is read as Append, so saving and loading does not keep it empty.
    d.TableOptions.UpdateKey = QStringLiteral("id");
    const QString out = Path(QStringLiteral("out.xif"));
    d.SaveToFile(out, QStringLiteral("Load"));
    const QString text = QString::fromUtf8(ReadFile(out));
    EXPECT_TRUE(text.contains(QStringLiteral("LoadType=1"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("UpdateKey"))) << text.toStdString();
    // No schema was set on this object, so "dbo" is the default.
    EXPECT_TRUE(text.contains(QStringLiteral("DestSchema=dbo"))) << text.toStdString();
}

TEST(Outputers, StepsAndTimes) {
    struct Case {
        qint64 total;
        int step;
    };
    // The step grows with the total: 1 below 100 records, 10 below 1000, 100 up to 10000. Above
    // that the values fit a hundredth of the total rounded up, 12345 giving 124, and 250000 gives
    // 1000 rather than 2500, which equals the second argument.
    for (const Case& c : {Case{99, 1}, Case{100, 10}, Case{999, 10}, Case{1000, 100},
                          Case{9999, 100}, Case{10000, 100}, Case{12345, 124}, Case{250000, 1000}})
        EXPECT_EQ(ProgressStep(c.total, 1000), c.step) << c.total;
    // 3723004 ms are 1 h (3600000), 2 min (120000), 3 s (3000) and 4 ms.
    EXPECT_EQ(FormatElapsed(3723004, true), QStringLiteral("01:02:03.004"));
    EXPECT_EQ(FormatElapsed(3723004, false), QStringLiteral("01:02:03"));
    // 90000000 ms are 25 hours: the hours run on past 24 instead of starting again at 0.
    EXPECT_EQ(FormatElapsed(90000000, false), QStringLiteral("25:00:00"));
    TMockProgressMonitor m;
    // With the start at 0, the tick passed to ProgressMessage is the elapsed time itself.
    m.StartTick = 0;
    // A total of -1 means it is not known: the message says "more than" the records so far, and no
    // remaining time is estimated.
    EXPECT_EQ(
        m.ProgressMessage(25, -1, 1000),
        QStringLiteral("25 records / > 25 records    Elapsed: 00:00:01    Remaining: 00:00:00"));
    // 25 records took 1 second, so the 75 still to come take 3 at the same pace.
    EXPECT_EQ(
        m.ProgressMessage(25, 100, 1000),
        QStringLiteral("25 records / 100 records    Elapsed: 00:00:01    Remaining: 00:00:03"));
    EXPECT_EQ(TProgressMonitor::PercentText(42, 100), QStringLiteral("42 %"));
    // A total of 0 gives an empty text instead of a division by zero.
    EXPECT_EQ(TProgressMonitor::PercentText(1, 0), QString());
}

using test::TPrivateDouble;

// Stops the server when the first item has ended.
class TStopAfterFirst : public TBatchOutputer {
public:
    explicit TStopAfterFirst(TPrivateDouble& server) : FServer(server) {}
    void BeginItem(const QString&) override {}
    void EndItem(const QString& result) override {
        Results.append(result);
        // EndItem is called for each file, but the server is stopped just once. Doing it here puts
        // the loss between two items: the first has reported its result and the second has not
        // ended.
        if (Results.size() == 1)
            FServer.Stop();
    }
    void SetItemRows(int) override {}
    void SetItemMessage(const QString&) override {}
    void Reset() override {}
    void SetItemCount(int) override {}
    void SetTotalRecords(qint64) override {}
    void SetNotify(const QString&) override {}
    QStringList Results;

private:
    // Not owned; the server has to outlive this object.
    TPrivateDouble& FServer;
};

// The server goes away in the middle of a folder run: the files after it fail, each with an
// error that names it and the step, and no row is counted that the table does not hold.
TEST_F(EngineTest, TheServerGoesAwayInAFolderRun) {
    // The double keeps its data in this file, so a second server started on it can show what the
    // first one stored.
    const QString db = Path(QStringLiteral("double.db"));
    auto server = std::make_unique<TPrivateDouble>(db);
    ASSERT_GT(server->Port, 0);
    Connect(server->ConnectionString());
    MakeOrders();
    WriteFile(QStringLiteral("in/a.xml"), OrdersXml(1, 10));
    WriteFile(QStringLiteral("in/b.xml"), OrdersXml(11, 10));
    WriteFile(QStringLiteral("in/c.xml"), OrdersXml(21, 10));
    FolderSession();

    // Declared after the server it refers to, so it is destroyed first.
    TStopAfterFirst stopper(*server);
    const auto r = RunSession(Path(QStringLiteral("folder.xin")), &stopper);
    EXPECT_EQ(stopper.Results, QStringList({QStringLiteral("Success"), QStringLiteral("Failed"),
                                            QStringLiteral("Failed")}));
    // The 10 records of a.xml. The other two files were read to their end as well, but nothing of
    // them was stored.
    EXPECT_EQ(r.Converted, 10);
    const QStringList lines = r.Lines;
    for (const char* file : {"b.xml", "c.xml"}) {
        // The loss shows in the step after the record loop, so all 10 records of the file have
        // been processed by then although none of them reached the table.
        const QStringList detail = lines.filter(
            QStringLiteral("Item: ") + Path(QStringLiteral("in/")) + QLatin1String(file) +
            QStringLiteral(", step: AfterLoop, records processed: 10"));
        EXPECT_EQ(detail.size(), 1) << file << "\n" << lines.join('\n').toStdString();
    }
    EXPECT_FALSE(
        lines.filter(QStringLiteral("The server did not answer, or the connection to it was lost"))
            .isEmpty())
        << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Succeeded 1 files")));
    EXPECT_TRUE(lines.contains(QStringLiteral("Failed (partly) 2 files")));

    // what the table holds is what was counted
    DB()->GetConnection().Disconnect();
    // The new server starts before the old object is destroyed. Both use the same data file, but
    // the old server was already stopped during the run.
    server = std::make_unique<TPrivateDouble>(db);
    Connect(server->ConnectionString());
    EXPECT_EQ(Count(QStringLiteral("Orders")), 10);
    DB()->GetConnection().Disconnect();
    server.reset();
    // Back on the shared server, as SetUp left it, before TearDown runs.
    Connect(test::TMssqlServer::Instance().ConnectionString());
}

// The server stops while a bulk batch is on its way: the item fails with the lost connection,
// and only the batches the server stored before are counted, which is what the table holds.
TEST_F(EngineTest, TheServerStopsInTheMiddleOfABulkBatch) {
    const QString db = Path(QStringLiteral("double.db"));
    auto server = std::make_unique<TPrivateDouble>(db);
    ASSERT_GT(server->Port, 0);
    Connect(server->ConnectionString());
    MakeOrders();
    // Enough records for more than two batches, so there is one stored before the failing batch
    // and more still to come after it.
    const QString xml = WriteFile(QStringLiteral("orders.xml"), OrdersXml(1, 25000));
    // Built before the failure is set up, so that nothing the mapping sends to the server can
    // trigger it.
    const QString session = OrdersSession(xml, QStringLiteral("Append"));
    // the second batch's data reaches the server, which dies before it stores any of it
    Run(QStringLiteral("EXEC quarvel_double_fail 0, N'BULK LOAD dbo.Orders', 1"));
    const auto r = RunSession(session);
    EXPECT_TRUE(r.Lines.contains(QStringLiteral("Convert Failed")));
    // The first batch alone was stored. The records of the second were sent but must not count,
    // and the rest never got that far.
    EXPECT_EQ(r.Converted, 10000);
    EXPECT_FALSE(
        r.Lines
            .filter(QStringLiteral("The server did not answer, or the connection to it was lost"))
            .isEmpty())
        << r.Lines.join('\n').toStdString();

    DB()->GetConnection().Disconnect();
    server = std::make_unique<TPrivateDouble>(db);
    Connect(server->ConnectionString());
    // Read through a new server on the same data file: the table must agree with the count the run
    // reported.
    EXPECT_EQ(Count(QStringLiteral("Orders")), 10000);
    DB()->GetConnection().Disconnect();
    server.reset();
    Connect(test::TMssqlServer::Instance().ConnectionString());
}

// The last commit of a one-by-one run fails twice: the records are not counted as stored, and
// every one of them is in the bad-record file.
TEST_F(EngineTest, ALostFinalCommitCountsItsRecordsAsFailed) {
    // The procedures that set up and clear the failure belong to the test double, so a real server
    // cannot run this test.
    if (!test::TMssqlServer::Instance().IsDouble())
        GTEST_SKIP() << "the failure is injected by the test double";
    MakeOrders();
    const QString xml = WriteFile(QStringLiteral("orders.xml"), OrdersXml(1, 30));
    // Upsert writes record by record inside a transaction, so the rows depend on a commit after
    // the last of them. The session is built before the failure is set up, as the mapping must not
    // use it up.
    const QString session = OrdersSession(xml, QStringLiteral("Upsert"));
    Run(QStringLiteral("EXEC quarvel_double_fail 1205, N'COMMIT TRANSACTION', 0, 2"));
    const auto r = RunSession(session);
    // Cleared before the table is read, so nothing left of the failure can hit a later statement.
    Run(QStringLiteral("EXEC quarvel_double_fail_clear"));
    // All 30 rows were waiting for the one commit. With it gone none is in the table, so none may
    // count as converted and each has to be in the bad-record file.
    EXPECT_EQ(Count(QStringLiteral("Orders")), 0);
    EXPECT_EQ(r.Converted, 0);
    EXPECT_EQ(r.Rejected, 30);
    EXPECT_EQ(test::BadLines(Path(QStringLiteral("orders_bad.txt"))).size(), 30);
    EXPECT_EQ(r.Failed.size(), 1);
}

// A loop over a number of rows that may be told to skip its item.
class TCountingLoop : public TIterativeConverter {
public:
    int Rows = 0;
    bool Skip = false;

protected:
    bool SkipConvert() override { return Skip; }
    // The index counts from 1: three rows give the passes 1, 2 and 3, and the loop ends at 4.
    bool HasNext() override { return FIndex <= Rows; }
    void Next() override { ++FIndex; }
    // Does nothing, as the counting is the base class's work: a record that raises no error counts
    // as converted.
    void ConvertOneRecord() override {}
    void CalcTotalRows() override {
        Status().TotalRows = Rows;
        // A finished loop leaves the index at Rows + 1, so it has to be put back before the same
        // object can run again.
        FIndex = 1;
    }
    int CurrentIndex() override { return FIndex; }

private:
    int FIndex = 1;
};

// An item the NotCreateEmptyExportFile setting skips reports no records, not those of the item
// before it.
TEST(RecordLoop, ASkippedItemReportsNothing) {
    TCountingLoop loop;
    loop.Rows = 3;
    loop.Execute();
    EXPECT_EQ(loop.Status().ConvertedCount, 3);
    // Rows is still 3 and the status still holds the first run's count. A zero below therefore
    // shows that the count was reset, not that there was nothing to convert.
    loop.Skip = true;
    loop.Execute();
    EXPECT_EQ(loop.Status().ConvertedCount, 0);
    EXPECT_EQ(loop.Status().ErrorCount, 0);
}

} // namespace

namespace {

// Files from this size on are streamed; 0 streams every file.
void StreamFilesFrom(qint64 megabytes) {
    // Goes into the program's own ini file, so the tests call this before they build or run a
    // session.
    platform::TIniFile(ConfigIniPath())
        .WriteString(QStringLiteral("Source"), QStringLiteral("StreamingAboveMB"),
                     QString::number(megabytes));
}

// Adds nothing to EngineTest but a suite name. Streaming is not switched on here; each test does
// that itself.
class StreamingEngineTest : public EngineTest {};

// A streamed file lands as the document reader lands it; a file broken at nine tenths keeps
// the rows before the fault (in batches they are sent before the item ends), names the fault's
// line and column, and fails, as a broken file read whole fails.
TEST_F(StreamingEngineTest, AStreamedFileAndOneBrokenNearItsEnd) {
    StreamFilesFrom(0);
    MakeOrders();
    const QString whole = WriteFile(QStringLiteral("orders.xml"), OrdersXml(1, 30));
    auto r = RunSession(OrdersSession(whole, QStringLiteral("Append")));
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(Count(QStringLiteral("Orders")), 30);
    EXPECT_EQ(r.Converted, 30);
    EXPECT_EQ(r.Rejected, 0);
    EXPECT_EQ(Count(QStringLiteral("Orders where note is null")), 10);
    EXPECT_EQ(Select(QStringLiteral("select placed from Orders where id = 4"))[0][0].toString(),
              QStringLiteral("2021-03-05 00:00:00.000"));

    // Drops the 30 rows from above, since the broken file starts at id 1 again and its keys would
    // be refused.
    MakeOrders();
    QByteArray broken = OrdersXml(1, 100);
    const qsizetype cut = broken.indexOf("<order id=\"91\">");
    // Makes sure the fault lies far into the file, so that many complete orders come before it.
    ASSERT_GT(cut, broken.size() * 85 / 100);
    // The start tag of order 91 is 15 characters long, so the extra tag lands right behind it. The
    // end tag of the customer closes the inner element and leaves the outer one open, which the
    // parser notices at the end tag of the order.
    broken.insert(cut + 15, "<customer>"); // never closed
    const QString bad = WriteFile(QStringLiteral("broken.xml"), broken);
    r = RunSession(OrdersSession(bad, QStringLiteral("Append")));
    // Orders 1 to 90 are complete before the fault, and they stay in the table although the item
    // fails.
    EXPECT_EQ(Count(QStringLiteral("Orders")), 90);
    EXPECT_EQ(r.Converted, 90);
    // The fault belongs to the file and not to a record, so nothing is rejected and the bad-record
    // file stays empty.
    EXPECT_EQ(r.Rejected, 0);
    EXPECT_EQ(r.Failed.size(), 1);
    EXPECT_TRUE(test::BadLines(Path(QStringLiteral("broken_bad.txt"))).isEmpty());
    const QString log = r.Lines.join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("Convert Failed")) &&
                log.contains(QStringLiteral("Error reading XML file")) && log.contains(bad) &&
                log.contains(QStringLiteral("at line 93, column 135: mismatched tag")))
        << log.toStdString();
}

} // namespace

namespace {

// Row windows over a streamed file: the rows of the window and nothing else; a window past
// the end stores nothing.
TEST_F(StreamingEngineTest, RowWindows) {
    StreamFilesFrom(0);
    MakeOrders();
    const QString xml = WriteFile(QStringLiteral("orders.xml"), OrdersXml(1, 10));
    auto window = [&](int skip, int load) {
        return [=](TConvertSession& s) {
            s.RowsSelectOptions()->LoadRowsType = QStringLiteral("PART");
            s.RowsSelectOptions()->SkipRows = skip;
            s.RowsSelectOptions()->LoadRows = load;
        };
    };
    auto r = RunSession(OrdersSession(xml, QStringLiteral("Replace"), window(5, 3)));
    EXPECT_EQ(r.Converted, 3);
    QStringList ids;
    for (const auto& row : Select(QStringLiteral("select id from Orders order by id")))
        ids.append(row[0].toString());
    EXPECT_EQ(ids, QStringList({QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")}));

    // A file read whole is refused for this window and its table left alone. Here the run goes
    // through: Replace removes the 3 rows of the run before and no row takes their place, so the
    // table ends up empty.
    r = RunSession(OrdersSession(xml, QStringLiteral("Replace"), window(10, 3)));
    EXPECT_EQ(r.Converted, 0) << r.Lines.join('\n').toStdString();
    EXPECT_EQ(r.Rejected, 0) << r.Lines.join('\n').toStdString();
    EXPECT_EQ(Count(QStringLiteral("Orders")), 0);
}

} // namespace

namespace {
// The table's "BulkCopy" key: written with the session, on when a file has none.
TEST(DestTableOptions, BulkCopyKey) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("s.xif"));
    TDestTableOptions o;
    o.DestTable = QStringLiteral("t");
    o.LoadType = QStringLiteral("Append");
    // The opposite of the default, so a false read back can come from nothing but the file.
    o.BulkCopy = false;
    o.SaveToFile(file, QStringLiteral("Dest"));
    TDestTableOptions back;
    back.LoadFromFile(file, QStringLiteral("Dest"));
    EXPECT_FALSE(back.BulkCopy);
    EXPECT_TRUE(back.IsEqual(o));
    platform::TIniFile(file).DeleteKey(QStringLiteral("Dest"), QStringLiteral("BulkCopy"));
    // The object still holds false from the load before. A missing key must set it to true and not
    // leave the old value standing.
    back.LoadFromFile(file, QStringLiteral("Dest"));
    EXPECT_TRUE(back.BulkCopy);
}
} // namespace

namespace {
// "LoadType": the stored number or a load type's name; other text is refused, never read as
// Append.
TEST(DestTableOptions, LoadTypeIsANumberOrAName) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("s.xif"));
    // An empty second value marks a text that must be refused. Names match without regard to case
    // ("replace"), and an empty entry in the file reads as Append.
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("3"), QStringLiteral("Upsert")},
        {QStringLiteral("Upsert"), QStringLiteral("Upsert")},
        {QStringLiteral("replace"), QStringLiteral("Replace")},
        {QString(), QStringLiteral("Append")},
        {QStringLiteral("Merge"), QString()},
        {QStringLiteral("7"), QString()}};
    for (const auto& [stored, read] : cases) {
        // Every case overwrites the same key of the same file.
        platform::TIniFile(file).WriteString(QStringLiteral("Load"), QStringLiteral("LoadType"),
                                             stored);
        // A new object each time, so a load type from the case before cannot pass for the one just
        // read.
        TDestTableOptions o;
        if (read.isEmpty()) {
            EXPECT_THROW(o.LoadFromFile(file, QStringLiteral("Load")), Exception)
                << stored.toStdString();
            continue;
        }
        o.LoadFromFile(file, QStringLiteral("Load"));
        EXPECT_EQ(o.LoadType, read) << stored.toStdString();
    }
}
} // namespace
