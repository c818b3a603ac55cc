// The quarvel executable run as a user runs it, against the SQL Server test double: its exit
// codes, standard output and error, log files and the rows it leaves in the tables.
#include "CmdLineRun.h"

using namespace quarvel;
using namespace quarvel::test;

namespace {

// No call here passes Logon(), so each flag has to be answered before a connection is needed. The
// help text belongs on standard output, and any word on standard error fails the test.
TEST_F(CmdLineTest, HelpAndVersionNeedNoDisplayAndNoServer) {
    for (const char* flag : {"--help", "-h"}) {
        const TRun r = Quarvel({QLatin1String(flag)});
        EXPECT_EQ(r.Code, 0);
        EXPECT_TRUE(r.Out.contains(QStringLiteral("Exit codes:"))) << r.Out.toStdString();
        EXPECT_TRUE(r.Out.contains(QStringLiteral("quarvel session=/data/orders.xif")));
        EXPECT_TRUE(r.Err.isEmpty()) << r.Err.toStdString();
    }
    const TRun v = Quarvel({QStringLiteral("--version")});
    EXPECT_EQ(v.Code, 0);
    // Just the program's name and a blank are compared, so a new version number does not break the
    // test.
    EXPECT_TRUE(v.Out.startsWith(QStringLiteral("quarvel "))) << v.Out.toStdString();
}

// An import described by parameters alone: the table is made the first time, the same line
// again appends the rows once more.
TEST_F(CmdLineTest, ImportWithoutASessionFile) {
    // A table left from an earlier run would hide whether create=1 works and would upset the row
    // counts below, which start from no table at all.
    Run(QStringLiteral("drop table if exists Example"));
    // The record is named by its path Orders/Order and the table with its schema; the script run
    // further down uses plain Order and plain Example for the same two things, so both spellings
    // are covered.
    const QStringList line =
        QStringList{QStringLiteral("source=") + Example, QStringLiteral("record=Orders/Order"),
                    QStringLiteral("table=dbo.Example"), QStringLiteral("create=1")} +
        Logon();
    TRun r = Quarvel(line);
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    // Other lines may come before the summary, so the last line of the trimmed output is taken.
    // The comparison stops before the time, which differs from run to run.
    EXPECT_TRUE(r.Out.trimmed()
                    .split(QLatin1Char('\n'))
                    .last()
                    .startsWith(QStringLiteral("Stored 3 rows, rejected 0 rows, time ")))
        << r.Out.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("created the table dbo.Example")));
    // create=1 is still in the line although the table now exists: the second run must accept that
    // and append, which gives 3 + 3 = 6 rows.
    r = Quarvel(line);
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Example")), 6);
    const auto rows =
        Select(QStringLiteral("select Customer, OrderDate, Total, Total_currency from "
                              "Example where id = 1002"));
    // The order with id 1002 went in once per run, hence two rows. ASSERT ends the test here on a
    // wrong count, because the lines below index into the result.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0][0].toString(), QStringLiteral("Kenji Watanabe 渡辺"));
    EXPECT_EQ(rows[0][1].toString(), QStringLiteral("2026-11-29 09:15:00.000"));
    EXPECT_DOUBLE_EQ(rows[0][2].toDouble(), 98000);
    EXPECT_EQ(rows[0][3].toString(), QStringLiteral("JPY"));

    // the script of the same import
    const QString script = Path(QStringLiteral("example.sql"));
    // With sqlfile= the statements go to the file instead of the server, so the count must stay at
    // 6. The script writes the table as [dbo].[Example] though the parameter gives no schema.
    r = Quarvel(QStringList{QStringLiteral("source=") + Example, QStringLiteral("record=Order"),
                            QStringLiteral("table=Example"), QStringLiteral("sqlfile=") + script} +
                Logon());
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Example")), 6);
    EXPECT_TRUE(Log(script).startsWith(QStringLiteral("insert into [dbo].[Example]")))
        << Log(script).toStdString();
}

// The import in the environment cron gives (the C locale): the same rows as in a full one.
TEST_F(CmdLineTest, TheMinimalEnvironmentOfCron) {
    // A default QProcessEnvironment holds no variables, so HOME and PATH are the two set here and
    // no LANG or LC_ variable chooses a locale.
    QProcessEnvironment cron;
    cron.insert(QStringLiteral("HOME"), Root());
    cron.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    // Each environment gets a table of its own, made by its own run. A locale that changed how
    // numbers, dates or text are read would therefore show in the created columns as well as in
    // the values.
    for (const char* table : {"Cron", "Shell"}) {
        Run(QStringLiteral("drop table if exists ") + QLatin1String(table));
        const QStringList line =
            QStringList{QStringLiteral("source=") + Example, QStringLiteral("record=Order"),
                        QStringLiteral("table=") + QLatin1String(table),
                        QStringLiteral("create=1")} +
            Logon();
        const TRun r =
            QLatin1String(table) == QLatin1String("Cron") ? Quarvel(line, cron) : Quarvel(line);
        EXPECT_EQ(r.Code, 0) << table << r.Err.toStdString();
    }
    const QString columns =
        QStringLiteral("id, status, Customer, OrderDate, Total, Paid, Note, Total_currency");
    // Both queries sort by id because SQL Server promises no row order without it, and the two
    // results are compared position by position.
    EXPECT_EQ(Select(QStringLiteral("select %1 from Cron order by id").arg(columns)),
              Select(QStringLiteral("select %1 from Shell order by id").arg(columns)));
    // The comparison above would also pass if both runs spoiled the text in the same way, so one
    // name with letters outside ASCII is checked against its literal.
    EXPECT_EQ(Select(QStringLiteral("select Customer from Cron where id = 1001"))[0][0].toString(),
              QStringLiteral("Zoë Müller"));
}

TEST_F(CmdLineTest, ExitCodes) {
    // One command line, the exit code it must give and a piece of text that standard error must
    // contain.
    struct Case {
        QStringList arguments;
        int code;
        const char* err;
    };
    // No case passes create=1, so the table has to stand before the loop. Customer is kept to 12
    // characters on purpose: the case that expects code 5 needs a value that does not fit.
    Run(QStringLiteral("drop table if exists Strict;\ncreate table Strict (id int primary key, "
                       "Customer nvarchar(12), Total decimal(10,2))"));
    // Order is still open when Orders closes, so the file exists but is not well-formed XML.
    const QString broken =
        WriteFile(QStringLiteral("broken.xml"), "<Orders><Order id=\"1\"></Orders>");
    // The list goes from wrong parameters (2) through a failed logon (3) and unusable files (4) to
    // refused rows (5). The missing none.xif appears twice: without Logon() it gives 3, with it 4,
    // so the logon is settled before the absent file is reported. The cases share the table Strict
    // and run in this order; the last one empties it.
    const QList<Case> cases = {
        {QStringList{QStringLiteral("source=") + Example, QStringLiteral("record=Order")} + Logon(),
         2, "An import needs source=, record= and table="},
        {QStringList{QStringLiteral("source=") + Example, QStringLiteral("record=Order"),
                     QStringLiteral("table=Strict"), QStringLiteral("loadtype=Sideways")} +
             Logon(),
         2, "loadtype=Sideways is none of"},
        {QStringList{QStringLiteral("source=") + Example, QStringLiteral("record=Order"),
                     QStringLiteral("table=Strict"), QStringLiteral("bulkcopy=2")} +
             Logon(),
         2, "bulkcopy=2 is neither 0 nor 1."},
        {Logon(), 2, "Nothing to run"},
        {QStringList{QStringLiteral("source_sql=x.sql")} + Logon(), 2,
         "can not execute sql file, check your parameter sql/source_sql/dest_sql."},
        {{QStringLiteral("session=") + Path(QStringLiteral("none.xif"))},
         3,
         "Can not logon Target DB, no cmd params, no ini values."},
        {{QStringLiteral("mssql_server=127.0.0.1"),
          QStringLiteral("mssql_port=%1").arg(test::TMssqlServer::Instance().Port()),
          QStringLiteral("mssql_database=quarvel"), QStringLiteral("mssql_username=quarvel"),
          QStringLiteral("mssql_password=wrong"), QStringLiteral("sql=x.sql")},
         3,
         "Can not via cmd login database quarvel."},
        {QStringList{QStringLiteral("session=") + Path(QStringLiteral("none.xif"))} + Logon(), 4,
         "none.xif not exists."},
        {QStringList{QStringLiteral("source=") + broken, QStringLiteral("record=Order"),
                     QStringLiteral("table=Strict")} +
             Logon(),
         4, "broken.xml"},
        {QStringList{QStringLiteral("source=") + Example, QStringLiteral("record=Order"),
                     QStringLiteral("table=Strict")} +
             Logon(),
         5, "Please see the Bad File"}, // one customer is too long for nvarchar(12)
        {QStringList{QStringLiteral("sql=") +
                     WriteFile(QStringLiteral("fine.sql"), "delete from Strict")} +
             Logon(),
         0, ""},
    };
    // Each case is a process of its own. EXPECT lets the loop go on after a failure, and the
    // arguments are printed because the line number alone would not tell which case failed.
    for (const Case& c : cases) {
        const TRun r = Quarvel(c.arguments);
        EXPECT_EQ(r.Code, c.code) << c.arguments.join(' ').toStdString() << "\n"
                                  << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(QLatin1String(c.err))) << c.err << "\n" << r.Err.toStdString();
    }
}

// The edge cases of the parameter rules, as the log file shows them.
TEST_F(CmdLineTest, ParameterRulesInTheLog) {
    // All runs of this test log to this path. It is removed before the later runs whose text is
    // checked, so that a line found there can come from the latest run alone.
    const QString log = Path(QStringLiteral("run.log"));
    // a name the program does not know is refused, with the one it most likely means
    TRun r = Quarvel(
        {QStringLiteral("myserver=x"), QStringLiteral("logfile=  ") + log + QStringLiteral("  ")});
    EXPECT_EQ(r.Code, 2);
    // Finding the file at the plain path shows two things: the blanks around the value of logfile=
    // were cut off, and the log was opened even though an earlier parameter on the line was
    // refused.
    EXPECT_TRUE(Log(log).contains(
        QStringLiteral("The parameter \"myserver\" is unknown: did you mean server=?")))
        << Log(log).toStdString();

    QFile::remove(log);
    // This file does exist, so the refusal is for not being a session file and cannot be mistaken
    // for the "not exists" error.
    const QString other = WriteFile(QStringLiteral("orders.txt"), "x");
    r = Quarvel(QStringList{QStringLiteral("session=") + other, QStringLiteral("logfile=") + log} +
                Logon());
    EXPECT_EQ(r.Code, 4);
    EXPECT_TRUE(Log(log).contains(QStringLiteral("[error]\tinvalid session file: ") + other));

    // workspace and session: only the workspace's sessions run
    const QString good = SessionWithLogon(QStringLiteral("WsA"), QStringLiteral("a.xif"));
    const QString second = SessionWithLogon(QStringLiteral("WsB"), QStringLiteral("b.xif"));
    const QString alone = SessionWithLogon(QStringLiteral("WsC"), QStringLiteral("c.xif"));
    // A workspace lists one session path per line. The missing gone.xif stands between the two
    // good ones, so rows in WsB prove that the run goes on after a session it cannot find.
    const QString workspace = WriteFile(
        QStringLiteral("all.txt"), (good + QStringLiteral("\n") + Path(QStringLiteral("gone.xif")) +
                                    QStringLiteral("\n") + second + QStringLiteral("\n"))
                                       .toUtf8());
    QFile::remove(log);
    // Logon() is left out here, so the connection has to come from a session file.
    r = Quarvel({QStringLiteral("workspace=") + workspace, QStringLiteral("session=") + alone,
                 QStringLiteral("logfile=") + log});
    // One missing session decides the exit code, although the two others ran and stored their
    // rows.
    EXPECT_EQ(r.Code, 4) << r.Err.toStdString();
    // SessionWithLogon leaves 3 rows in its table, as the untouched WsC shows; running the session
    // adds 3 more, which makes 6.
    EXPECT_EQ(Count(QStringLiteral("WsA")), 6);
    EXPECT_EQ(Count(QStringLiteral("WsB")), 6);
    EXPECT_EQ(Count(QStringLiteral("WsC")), 3); // named for the logon only
    const QString text = Log(log);
    EXPECT_TRUE(text.contains(QStringLiteral("[error]\tsession file: ") +
                              Path(QStringLiteral("gone.xif")) + QStringLiteral(" not exists.")));
    EXPECT_TRUE(text.contains(QStringLiteral("] Total Convert Records: 3")));
    EXPECT_TRUE(text.contains(QStringLiteral("] End Convert")));

    // sql= and dest_sql= run on the destination
    for (const char* name : {"sql", "dest_sql"}) {
        // Both passes run the same script, so without the drop the second pass would meet the
        // table of the first and its "create table" would fail.
        Run(QStringLiteral("drop table if exists Made"));
        // GO is a batch separator of the client tools and no statement the server understands, so
        // the program must split the script there. The one row counted below needs both batches to
        // have run.
        const QString script =
            WriteFile(QStringLiteral("make.sql"),
                      "create table Made (a int)\nGO\ninsert into Made values (1);");
        QFile::remove(log);
        r = Quarvel(QStringList{QLatin1String(name) + QStringLiteral("=") + script,
                                QStringLiteral("logfile=") + log} +
                    Logon());
        EXPECT_EQ(r.Code, 0) << name << r.Err.toStdString();
        EXPECT_EQ(Count(QStringLiteral("Made")), 1) << name;
        EXPECT_TRUE(Log(log).contains(QStringLiteral("[info]\tstart execute sql.")));
        EXPECT_TRUE(Log(log).contains(QStringLiteral("[info]\tend execute sql.")));
    }
}

// The line a batch file holds: the program, the session, the log file; the logon comes from
// the session's "TargetDB" section.
TEST_F(CmdLineTest, TheBatchFileLine) {
    const QString session =
        SessionWithLogon(QStringLiteral("Batched"), QStringLiteral("batched.xif"));
    const QString log = Path(QStringLiteral("batch log.txt"));
    // The paths are quoted because the log file's name contains a blank. Without the quotes the
    // shell would cut logfile= short and pass "log.txt" as an argument of its own.
    const QString line =
        QStringLiteral("\"%1\"  session=\"%2\" logfile=\"%3\"").arg(Exe, session, log);
    // The line goes through "sh -c" and not through Quarvel(), so that quotes and doubled blanks
    // are handled by a real shell. The shell ends with the status of its last command, so the exit
    // code read below is that of the program.
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), line});
    // ASSERT, since the exit code and the log mean nothing while the process is still running. The
    // limit is two minutes.
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // As with the workspace, 3 rows come from preparing the session and 3 from this run.
    EXPECT_EQ(Count(QStringLiteral("Batched")), 6);
    const QString text = Log(log);
    EXPECT_TRUE(text.contains(QStringLiteral("[info]\t") + session)) << text.toStdString();
    for (const char* expected : {"] Start Convert", "] Total Convert Records: 3", "] End Convert"})
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected;
}

TEST_F(CmdLineTest, AUrlSource) {
    // The server is a local object and must stay alive until Quarvel() has returned, because the
    // program fetches the feed from it during the run.
    test::THttpServer server(Example);
    ASSERT_GT(server.Port, 0);
    Run(QStringLiteral("drop table if exists FromUrl"));
    const TRun r = Quarvel(
        QStringList{QStringLiteral("source=http://127.0.0.1:%1/orders.xml").arg(server.Port),
                    QStringLiteral("record=Order"), QStringLiteral("table=FromUrl"),
                    QStringLiteral("create=1")} +
        Logon());
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    // The same 3 rows as when the Example file is read from disk.
    EXPECT_EQ(Count(QStringLiteral("FromUrl")), 3);
}

} // namespace

// The values of a feed through the executable: each stored as it is meant, or its row refused
// with the column and the value named.
class ValuesCmdLineTest : public CmdLineTest {
protected:
    // Wraps the records in a Rows element and returns the path of the file. The record text goes
    // in unescaped, so a caller must pass well-formed XML. Using a name again gives that feed new
    // content, which the update test below relies on.
    QString Feed(const QString& name, const QStringList& records) {
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Rows>\n";
        for (const QString& r : records)
            xml += "  " + r.toUtf8() + "\n";
        xml += "</Rows>\n";
        return WriteFile(name, xml);
    }
    // Gives the first column of each row as text, in the order of the query, so a caller that
    // compares several rows needs an "order by". value(0) yields an empty text for a row without
    // columns, where an index would be out of range.
    QStringList Column(const QString& sql) {
        QStringList values;
        for (const QVariantList& row : Select(sql))
            values.append(row.value(0).toString());
        return values;
    }
};

TEST_F(ValuesCmdLineTest, ARefusedValueStoresItsNeighboursOnce) {
    // The bad value sits in the middle: one good row comes before it and one after it, so losing
    // or repeating either neighbour shows.
    const QString feed =
        Feed(QStringLiteral("three.xml"),
             {QStringLiteral("<r id=\"1\" v=\"42\"/>"), QStringLiteral("<r id=\"2\" v=\"1.5\"/>"),
              QStringLiteral("<r id=\"3\" v=\"43\"/>")});
    // Bulk copy and plain inserts must give the same result. The table is made anew for each, so
    // the rows of the first pass cannot count in the second.
    for (const char* bulk : {"bulkcopy=1", "bulkcopy=0"}) {
        Run(QStringLiteral("drop table if exists Three;\ncreate table Three (id int, v int)"));
        const TRun r =
            Quarvel(QStringList{QStringLiteral("source=") + feed, QStringLiteral("record=r"),
                                QStringLiteral("table=Three"), QLatin1String(bulk)} +
                    Logon());
        EXPECT_EQ(r.Code, 5) << bulk << r.Err.toStdString();
        EXPECT_TRUE(r.Out.contains(QStringLiteral("Stored 2 rows, rejected 1 rows")))
            << r.Out.toStdString();
        // The whole list is compared and not just its size: a retry that sent the first row again
        // would give 42, 42, 43.
        EXPECT_EQ(Column(QStringLiteral("select v from Three order by id")),
                  QStringList({QStringLiteral("42"), QStringLiteral("43")}));
        // The name of the bad-record file comes from the feed: three.xml gives three_bad.txt. Its
        // line holds the values of the record and then the reason, each in quotes, with quotes
        // inside the reason doubled.
        const QString bad = Log(Path(QStringLiteral("three_bad.txt")));
        EXPECT_TRUE(
            bad.contains(QStringLiteral("\"2\",\"1.5\",\"Record 2: Column \"\"v\"\": '1.5' is "
                                        "not a whole number, which int holds\"")))
            << bad.toStdString();
    }
}

// A day-first feed whose last sample could be month-first: every date is read day-first, as
// the samples that cannot be month-first say. When every sample could be either, the run says
// which order it took.
TEST_F(ValuesCmdLineTest, DayFirstDatesWithAnAmbiguousLastSample) {
    QStringList records;
    // Three of the twelve settle the order, because no month is above 12: 24/05/2022, 13/01/2022
    // and 31/12/2021. The other nine, the last one among them, could be read either way.
    const char* const dates[] = {"24/05/2022", "13/01/2022", "02/03/2022", "01/12/2021",
                                 "05/06/2022", "07/08/2022", "09/10/2022", "11/11/2022",
                                 "12/01/2023", "05/03/2021", "31/12/2021", "06/07/2021"};
    for (int i = 0; i < 12; ++i)
        records.append(QStringLiteral("<r id=\"%1\"><d>%2</d></r>").arg(i + 1).arg(dates[i]));
    const QString feed = Feed(QStringLiteral("dmy.xml"), records);
    Run(QStringLiteral("drop table if exists Dmy;\ncreate table Dmy (id int, d date)"));
    TRun r = Quarvel(QStringList{QStringLiteral("source=") + feed, QStringLiteral("record=r"),
                                 QStringLiteral("table=Dmy")} +
                     Logon());
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    QStringList expected;
    for (const char* d : dates) {
        // The expected text is cut from the sample by position: "24/05/2022" gives 2022 from
        // position 6, 05 from position 3 and 24 from the left, hence 2022-05-24.
        const QString t = QString::fromLatin1(d);
        expected.append(t.mid(6, 4) + QLatin1Char('-') + t.mid(3, 2) + QLatin1Char('-') +
                        t.left(2));
    }
    // The ids run from 1 to 12 in the order of the array, so sorting by id lines the rows up with
    // the expected list.
    EXPECT_EQ(Column(QStringLiteral("select d from Dmy order by id")), expected);

    // every sample fits both orders: month-first is taken, and said
    const QString both =
        Feed(QStringLiteral("both.xml"), {QStringLiteral("<r id=\"1\"><d>05/03/2021</d></r>"),
                                          QStringLiteral("<r id=\"2\"><d>01/02/2021</d></r>")});
    Run(QStringLiteral("delete from Dmy"));
    r = Quarvel(QStringList{QStringLiteral("source=") + both, QStringLiteral("record=r"),
                            QStringLiteral("table=Dmy")} +
                Logon());
    // Taking one of two possible orders is a notice on standard error and no failure, so the code
    // stays 0.
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral(
        "The dates of column d are read as mm/dd/yyyy (ambiguous: the samples also fit "
        "dd/mm/yyyy")))
        << r.Err.toStdString();
}

// create=1 proposes types that give back every sampled value as it was written.
TEST_F(ValuesCmdLineTest, ANewTableKeepsEveryValueExactly) {
    // Each column has a trap for a type chosen too narrowly. As a number 01234 would lose its
    // zero; 3000000000 is above the int limit of 2147483647; 12345678901234567890 is above the
    // bigint limit of 9223372036854775807; seven decimals of a second are more than datetime
    // keeps.
    const QString feed = Feed(
        QStringLiteral("exact.xml"),
        {QStringLiteral("<r><code>01234</code><big>3000000000</big><long>1234567890123</long>"
                        "<huge>12345678901234567890</huge><price>19.99</price><tenth>1.10</tenth>"
                        "<ts>2021-03-05T10:20:30.1234567</ts><sci>1.5e3</sci></r>"),
         QStringLiteral("<r><code>00007</code><big>-3000000000</big><long>9999999999999</long>"
                        "<huge>-99999999999999999999</huge><price>5</price><tenth>0.25</tenth>"
                        "<ts>2021-03-05T10:20:30.5</ts><sci>2.5E-3</sci></r>")});
    Run(QStringLiteral("drop table if exists Exact"));
    const TRun r = Quarvel(QStringList{QStringLiteral("source=") + feed, QStringLiteral("record=r"),
                                       QStringLiteral("table=Exact"), QStringLiteral("create=1")} +
                           Logon());
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    QStringList types;
    // ORDINAL_POSITION gives the columns in table order. Joined into one text, a column that is
    // missing, added or out of place fails the comparison just as a wrong type does.
    for (const QVariantList& row :
         Select(QStringLiteral("select COLUMN_NAME, DATA_TYPE from INFORMATION_SCHEMA.COLUMNS "
                               "where TABLE_NAME = 'Exact' order by ORDINAL_POSITION")))
        types.append(row[0].toString() + QLatin1Char('=') + row[1].toString());
    EXPECT_EQ(types.join(QLatin1Char(' ')),
              QStringLiteral("code=nvarchar big=bigint long=bigint huge=decimal price=decimal "
                             "tenth=decimal ts=datetime2 sci=float"));
    // Sorting by long puts the first record first, as 1234567890123 is less than 9999999999999.
    // The code column is text and would sort 00007 before 01234, the other way round.
    const auto rows = Select(QStringLiteral(
        "select code, big, long, huge, price, tenth, ts, sci from Exact order by long"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0][0].toString(), QStringLiteral("01234"));
    EXPECT_EQ(rows[0][1].toString(), QStringLiteral("3000000000"));
    EXPECT_EQ(rows[0][3].toString(), QStringLiteral("12345678901234567890"));
    EXPECT_EQ(rows[0][4].toString(), QStringLiteral("19.99"));
    // Compared as text, because 1.1 would be the same number but not what the feed wrote.
    EXPECT_EQ(rows[0][5].toString(), QStringLiteral("1.10"));
    EXPECT_EQ(rows[0][6].toString(), QStringLiteral("2021-03-05 10:20:30.1234567"));
    // A float keeps the number and not its spelling, so 1.5e3 is checked as 1500.
    EXPECT_DOUBLE_EQ(rows[0][7].toDouble(), 1500);
    EXPECT_EQ(rows[1][0].toString(), QStringLiteral("00007"));
    EXPECT_EQ(rows[1][3].toString(), QStringLiteral("-99999999999999999999"));
    // All values of a decimal column share one scale. 19.99 needs two places, so the 5 of the
    // second record reads back as 5.00.
    EXPECT_EQ(rows[1][4].toString(), QStringLiteral("5.00"));
    // The fraction is filled up to the seven digits that the first record's time needs.
    EXPECT_EQ(rows[1][6].toString(), QStringLiteral("2021-03-05 10:20:30.5000000"));
}

// Two source names that make one column name each fill their own column of a new table.
TEST_F(ValuesCmdLineTest, NamesThatNormaliseAlikeFillTheirOwnColumns) {
    // A hyphen becomes an underscore in a column name, so a-b and a_b both ask for a_b. The
    // different values 1 and 2 tell which element went where.
    const QString feed =
        Feed(QStringLiteral("names.xml"), {QStringLiteral("<r><a-b>1</a-b><a_b>2</a_b></r>")});
    Run(QStringLiteral("drop table if exists Names"));
    const TRun r = Quarvel(QStringList{QStringLiteral("source=") + feed, QStringLiteral("record=r"),
                                       QStringLiteral("table=Names"), QStringLiteral("create=1")} +
                           Logon());
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    // The first element in the record gets the plain name and the later one the suffix _001, even
    // though a_b is the exact name of the later one.
    const auto rows = Select(QStringLiteral("select a_b, a_b_001 from Names"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][0].toInt(), 1);
    EXPECT_EQ(rows[0][1].toInt(), 2);
}

// An element that the first records lack is reported with its first record and its count.
TEST_F(ValuesCmdLineTest, AnElementFirstSeenAfterTheSamplesIsReported) {
    QStringList records;
    // The ids start at 1 and so equal the record numbers. Records 20 to 25 carry the element,
    // which makes the 6 records of the expected message.
    for (int i = 1; i <= 25; ++i)
        records.append(i >= 20 ? QStringLiteral("<r id=\"%1\"><Discount>5</Discount></r>").arg(i)
                               : QStringLiteral("<r id=\"%1\"/>").arg(i));
    const QString feed = Feed(QStringLiteral("late.xml"), records);
    // The table does have a Discount column. The value is left out because the element was absent
    // when the columns were matched, not because the table lacks a place for it.
    Run(QStringLiteral("drop table if exists Late;\ncreate table Late (id int, Discount int)"));
    const QString log = Path(QStringLiteral("late.log"));
    const TRun r =
        Quarvel(QStringList{QStringLiteral("source=") + feed, QStringLiteral("record=r"),
                            QStringLiteral("table=Late"), QStringLiteral("logfile=") + log} +
                Logon());
    const QString says = QStringLiteral("The element \"Discount\" holds values in 6 record(s) from "
                                        "record 20 on, but no column takes it");
    EXPECT_TRUE(r.Err.contains(says)) << r.Err.toStdString();
    EXPECT_TRUE(Log(log).contains(says)) << Log(log).toStdString();
    // The summary counts names and not occurrences: six records hold Discount, yet it says 1.
    EXPECT_TRUE(r.Out.contains(QStringLiteral("1 element(s) or attribute(s) not imported")))
        << r.Out.toStdString();
    // The unmatched element costs no rows; all 25 records are stored.
    EXPECT_EQ(Count(QStringLiteral("Late")), 25);
}

// An update whose session maps a column the source no longer has would write NULL over the
// table's values: it is refused and nothing is written.
TEST_F(ValuesCmdLineTest, AnUpdateThatLostASourceColumnIsRefused) {
    const QString feed =
        Feed(QStringLiteral("upd.xml"), {QStringLiteral("<r id=\"1\"><note>kept</note></r>")});
    Run(QStringLiteral("drop table if exists Upd;\ncreate table Upd (id int primary key, note "
                       "nvarchar(20))"));
    Run(QStringLiteral("insert into Upd values (1, N'old')"));
    const QString session = Path(QStringLiteral("upd.xif"));
    // This run does the update and, through save=, writes the session that maps both id and note.
    // The second run needs that mapping to find that note is gone.
    TRun r = Quarvel(QStringList{QStringLiteral("source=") + feed, QStringLiteral("record=r"),
                                 QStringLiteral("table=Upd"), QStringLiteral("loadtype=Update"),
                                 QStringLiteral("key=id"), QStringLiteral("save=") + session} +
                     Logon());
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    // The first run has set note to "kept". Putting "old" back gives the last check a value that
    // neither run would write.
    Run(QStringLiteral("update Upd set note = N'old'"));
    // The name must be the same as before, since the saved session points to this path.
    Feed(QStringLiteral("upd.xml"), {QStringLiteral("<r id=\"1\"/>")}); // no note any more
    r = Quarvel(QStringList{QStringLiteral("session=") + session} + Logon());
    EXPECT_EQ(r.Code, 4) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("has no column \"note\" (into note), which the "
                                              "session maps")))
        << r.Err.toStdString();
    // A NULL written over the row would come back from Column() as an empty text and fail this
    // comparison.
    EXPECT_EQ(Column(QStringLiteral("select note from Upd")), QStringList{QStringLiteral("old")});
}

// A later file of a folder that has a column the first file lacks: said, not dropped silently.
TEST_F(ValuesCmdLineTest, AColumnOnlyInALaterFileIsReported) {
    QDir().mkpath(Path(QStringLiteral("in")));
    // The file a.xml comes first and has no Discount, so the columns matched from it are id alone.
    Feed(QStringLiteral("in/a.xml"), {QStringLiteral("<r id=\"1\"/>")});
    Feed(QStringLiteral("in/b.xml"), {QStringLiteral("<r id=\"2\"><Discount>5</Discount></r>")});
    // As in the test before last, the table could hold Discount, so the notice is about the
    // matching of the files and not about the table.
    Run(QStringLiteral("drop table if exists Later;\ncreate table Later (id int, Discount int)"));
    const TRun r = Quarvel(QStringList{QStringLiteral("source=") + Path(QStringLiteral("in")),
                                       QStringLiteral("record=r"), QStringLiteral("table=Later")} +
                           Logon());
    EXPECT_TRUE(r.Err.contains(QStringLiteral("The column \"Discount\" of From File: ") +
                               Path(QStringLiteral("in/b.xml"))))
        << r.Err.toStdString();
    EXPECT_TRUE(r.Out.contains(QStringLiteral("1 element(s) or attribute(s) not imported")))
        << r.Out.toStdString();
    // Both files are imported; the row of b.xml is stored even though its Discount is not taken.
    EXPECT_EQ(Count(QStringLiteral("Later")), 2);
}
