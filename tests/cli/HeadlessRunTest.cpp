// A headless run as a scheduled job relies on it: the exit code, standard error, the summary
// and the table afterwards, for every rule of the command line; stops by signal; a dry run.
#include "CmdLineRun.h"
#include "engine/CmdLineProcessor.h"
#include "platform/IniFile.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QStringEncoder>
#include <QTextStream>
#include <QThread>
#include <csignal>
#include <sys/stat.h>
#include <thread>

using namespace quarvel;
using namespace quarvel::test;

namespace {

class HeadlessRunTest : public CmdLineTest {
protected:
    // An XML feed of n records <r id=".." v=".."/> with the given values for rows listed.
    QString Feed(const QString& name, int n, const QHash<int, QString>& values = {}) {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<Rows>\n";
        xml.reserve(n * 40);
        for (int i = 1; i <= n; ++i)
            xml += QStringLiteral("<r id=\"%1\" v=\"%2\"/>\n")
                       .arg(i)
                       .arg(values.value(i, QString::number(i % 1000)))
                       .toUtf8();
        xml += "</Rows>\n";
        return WriteFile(name, xml);
    }
    QStringList Import(const QString& source, const QString& table) const {
        return QStringList{QStringLiteral("source=") + source, QStringLiteral("record=r"),
                           QStringLiteral("table=") + table};
    }
    void Table(const QString& name, int oldRows = 0) {
        Run(QStringLiteral("drop table if exists %1;\ncreate table %1 (id int, v int)").arg(name));
        // old rows (1, -1), at most 1,000 to a VALUES list
        for (int done = 0; done < oldRows; done += 1000) {
            QStringList values(std::min(1000, oldRows - done), QStringLiteral("(1, -1)"));
            Run(QStringLiteral("insert into %1 (id, v) values %2")
                    .arg(name, values.join(QStringLiteral(", "))));
        }
    }
    QString LastLine(const TRun& r) const {
        return r.Out.trimmed().split(QLatin1Char('\n')).last();
    }
};

// The rules of parameters and files: each a command line, its exit code, what standard error
// says and how many rows the table holds afterwards.
TEST_F(HeadlessRunTest, ParametersAndFilesAreCheckedBeforeAnythingRuns) {
    const QString feed = Feed(QStringLiteral("feed.xml"), 3);
    const QString feedBytes = QString::fromLatin1(ReadFile(feed).toHex());
    const QString folder = Path(QStringLiteral("afolder"));
    QDir().mkpath(folder);
    const QString secret = WriteFile(QStringLiteral("secret.txt"), "Quarvel-Test-1\n");
    ::chmod(secret.toLocal8Bit().constData(), 0644);
    struct Case {
        QStringList arguments;
        int code;
        const char* err;
    };
    const QList<Case> cases = {
        {Import(feed, QStringLiteral("P")) + QStringList{QStringLiteral("loadtpye=replace")}, 2,
         "The parameter \"loadtpye\" is unknown: did you mean loadtype=?"},
        {Import(feed, QStringLiteral("P")) + QStringList{QStringLiteral("sqlfle=x.sql")}, 2,
         "did you mean sqlfile=?"},
        {Import(feed, QStringLiteral("P")) + QStringList{QStringLiteral("stray")}, 2,
         "\"stray\" is no name=value parameter"},
        {Import(feed, QStringLiteral("P")) + QStringList{QStringLiteral("create=yes")}, 2,
         "create=yes is neither 0 nor 1."},
        {Import(feed, QStringLiteral("P")) + QStringList{QStringLiteral("maxerrors=-1")}, 2,
         "maxerrors=-1 is no number from 0 to"},
        {Import(feed, QStringLiteral("P")) + QStringList{QStringLiteral("logfile=") + feed}, 2,
         "names "},
        {Import(feed, QStringLiteral("P")) +
             QStringList{QStringLiteral("logfile=") + Path(QStringLiteral("no/such/run.log"))},
         2, "The folder of logfile="},
        {Import(feed, QStringLiteral("P")) + QStringList{QStringLiteral("sqlfile=") + folder}, 2,
         "is a folder; give the name of a file."},
        {Import(feed, QStringLiteral("P")) +
             QStringList{QStringLiteral("dryrun=1"), QStringLiteral("sqlfile=x.sql")},
         2, "give one of them"},
        {Import(feed, QStringLiteral("P")) +
             QStringList{QStringLiteral("mssql_password_file=") + secret},
         2, "can be read by other users (mode 0644)"},
    };
    for (const Case& c : cases) {
        Table(QStringLiteral("P"), 2);
        const TRun r = Quarvel(c.arguments + Logon());
        EXPECT_EQ(r.Code, c.code) << c.arguments.join(' ').toStdString() << "\n"
                                  << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(QLatin1String(c.err))) << c.err << "\n" << r.Err.toStdString();
        EXPECT_EQ(Count(QStringLiteral("P")), 2) << c.arguments.join(' ').toStdString();
    }
    // the source and the folder stay as they were
    EXPECT_EQ(QString::fromLatin1(ReadFile(feed).toHex()), feedBytes);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral(".bak")));

    // logon values that are no values, never replaced by others
    for (const char* bad : {"mssql_auth=sql", "mssql_port=35223x", "mssql_port=0"}) {
        // (the first of a name counts: the wrong value before the right one)
        QStringList line = Import(feed, QStringLiteral("P"));
        line.append(QLatin1String(bad));
        line += Logon();
        const TRun r = Quarvel(line);
        EXPECT_EQ(r.Code, 2) << bad << r.Err.toStdString();
    }
    // a password file of its user's only
    ::chmod(secret.toLocal8Bit().constData(), 0600);
    QStringList line = Import(feed, QStringLiteral("P"));
    for (const QString& p : Logon())
        if (!p.startsWith(QStringLiteral("mssql_password=")))
            line.append(p);
    line.append(QStringLiteral("mssql_password_file=") + secret);
    TRun r = Quarvel(line);
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_EQ(Count(QStringLiteral("P")), 5);

    // the help lists every parameter the program knows, and so does the README
    r = Quarvel({QStringLiteral("--help")});
    const QString readme = QString::fromUtf8(ReadFile(Tests + QStringLiteral("/../README.md")));
    for (const QString& name : TDBConvertCmdLineProcessor::KnownParameters()) {
        EXPECT_TRUE(r.Out.contains(name + QLatin1Char('='))) << name.toStdString();
        EXPECT_TRUE(readme.contains(name + QLatin1Char('='))) << "README: " << name.toStdString();
    }
    for (int code = 0; code <= 6; ++code)
        EXPECT_TRUE(readme.contains(QStringLiteral("| %1 |").arg(code))) << code;
}

// A session whose load type is out of range runs as none: the table keeps its rows.
TEST_F(HeadlessRunTest, ALoadTypeOutOfRangeIsRefused) {
    Table(QStringLiteral("Lt"), 4);
    const QString feed = Feed(QStringLiteral("lt.xml"), 3);
    const QString session = Path(QStringLiteral("lt.xif"));
    TRun r = Quarvel(Import(feed, QStringLiteral("Lt")) +
                     QStringList{QStringLiteral("save=") + session, QStringLiteral("dryrun=1")} +
                     Logon());
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    for (const char* load : {"4", "-1"}) {
        platform::TIniFile(session).WriteString(QStringLiteral("Load"), QStringLiteral("LoadType"),
                                                QLatin1String(load));
        r = Quarvel({QStringLiteral("session=") + session});
        EXPECT_EQ(r.Code, 2) << load << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(QStringLiteral("LoadType=%1 in").arg(QLatin1String(load))))
            << r.Err.toStdString();
        EXPECT_EQ(Count(QStringLiteral("Lt")), 4);
    }
}

// save= keeps the logon in the session file, its password enciphered, the file its user's
// alone; a folder import becomes an N To 1 session file; an upper-case extension is a session
// file too.
TEST_F(HeadlessRunTest, SavedSessionsRunOnTheirOwn) {
    Table(QStringLiteral("Sv"));
    const QString feed = Feed(QStringLiteral("sv.xml"), 3);
    const QString session = Path(QStringLiteral("SV.XIF"));
    TRun r = Quarvel(Import(feed, QStringLiteral("Sv")) +
                     QStringList{QStringLiteral("save=") + session} + Logon());
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    const QString text = QString::fromUtf8(ReadFile(session));
    EXPECT_TRUE(text.contains(QStringLiteral("[TargetDB]"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Quarvel-Test-1")));
    struct stat st {};
    ASSERT_EQ(::stat(session.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    r = Quarvel({QStringLiteral("session=") + session});
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Sv")), 6);

    const QString in = Path(QStringLiteral("in"));
    QDir().mkpath(in);
    Feed(QStringLiteral("in/a.xml"), 2);
    r = Quarvel(Import(in, QStringLiteral("Sv")) +
                QStringList{QStringLiteral("save=") + Path(QStringLiteral("folder.xif"))} +
                Logon());
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("folder.xin"))));
    EXPECT_TRUE(r.Err.contains(QStringLiteral("the session is saved as"))) << r.Err.toStdString();
}

// Feeds and folders: a feed without a record stores nothing; a broken first file of a folder
// fails only itself; a file cut in the middle fails alike streamed and read whole; a converted
// file that cannot be moved is said and fails the run.
TEST_F(HeadlessRunTest, FeedsAndFoldersEndAsTheyShould) {
    Table(QStringLiteral("Fd"));
    const QString empty = WriteFile(QStringLiteral("empty.xml"), "<Rows></Rows>");
    const QString one = Feed(QStringLiteral("one.xml"), 1);
    const QString session = Path(QStringLiteral("fd.xif"));
    TRun r = Quarvel(Import(one, QStringLiteral("Fd")) +
                     QStringList{QStringLiteral("save=") + session} + Logon());
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    platform::TIniFile(session).WriteString(QStringLiteral("Load"), QStringLiteral("SourceFile"),
                                            empty);
    Run(QStringLiteral("delete from Fd"));
    r = Quarvel({QStringLiteral("session=") + session});
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_TRUE(LastLine(r).startsWith(QStringLiteral("Stored 0 rows, rejected 0 rows")))
        << r.Out.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Fd")), 0);

    // a folder whose first file is broken: the others go in, the broken one fails with its own
    // error
    const QString in = Path(QStringLiteral("in"));
    QDir().mkpath(in);
    WriteFile(QStringLiteral("in/a.xml"), "<Rows><r id=\"1\" v=\"1\"></Rows>");
    Feed(QStringLiteral("in/b.xml"), 3);
    Feed(QStringLiteral("in/c.xml"), 2);
    r = Quarvel(Import(in, QStringLiteral("Fd")) + Logon());
    EXPECT_EQ(r.Code, 4) << r.Err.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Fd")), 5);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("mismatch"))) << r.Err.toStdString();
    EXPECT_FALSE(r.Err.contains(QStringLiteral("Can not find file"))) << r.Err.toStdString();

    // cut in the middle, read whole and streamed: the same exit code
    QByteArray cut = ReadFile(Feed(QStringLiteral("cut.xml"), 40));
    cut.truncate(cut.size() / 2);
    const QString cutFile = WriteFile(QStringLiteral("cut.xml"), cut);
    for (const char* streaming : {"64", "0"}) {
        WriteFile(QStringLiteral("data/Quarvel/config.ini"),
                  QByteArray("[Source]\nStreamingAboveMB=") + streaming + "\n");
        r = Quarvel(Import(cutFile, QStringLiteral("Fd")) + Logon());
        EXPECT_EQ(r.Code, 4) << streaming << r.Err.toStdString();
    }
    QFile::remove(Path(QStringLiteral("data/Quarvel/config.ini")));

    // a converted file that cannot be moved: said in the log, exit 4
    const QString moveSession = Path(QStringLiteral("move.xin"));
    r = Quarvel(Import(Path(QStringLiteral("in")), QStringLiteral("Fd")) +
                QStringList{QStringLiteral("save=") + moveSession} + Logon());
    QFile::remove(Path(QStringLiteral("in/a.xml")));
    const QString done = Path(QStringLiteral("done"));
    QDir().mkpath(done);
    WriteFile(QStringLiteral("done/b.xml"), "already here");
    platform::TIniFile ini(moveSession);
    ini.WriteString(QStringLiteral("Load"), QStringLiteral("MoveFiles"), QStringLiteral("1"));
    ini.WriteString(QStringLiteral("Load"), QStringLiteral("MoveToFolder"), done);
    const QString log = Path(QStringLiteral("move.log"));
    r = Quarvel({QStringLiteral("session=") + moveSession, QStringLiteral("logfile=") + log});
    EXPECT_EQ(r.Code, 4) << r.Err.toStdString();
    EXPECT_TRUE(Log(log).contains(QStringLiteral("Cannot move the converted file ") + in +
                                  QStringLiteral("/b.xml")))
        << Log(log).toStdString();
    EXPECT_TRUE(QFileInfo::exists(done + QStringLiteral("/c.xml")));

    // the data folder itself, spelt another way, is no folder to move to: refused before any
    // file is read or moved
    ini.WriteString(QStringLiteral("Load"), QStringLiteral("MoveToFolder"),
                    in + QStringLiteral("/"));
    WriteFile(QStringLiteral("in/d.xml"), ReadFile(Feed(QStringLiteral("d.xml"), 2)));
    r = Quarvel({QStringLiteral("session=") + moveSession});
    EXPECT_NE(r.Code, 0);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("The Move To Folder can not same to Data Folder.")))
        << r.Err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(in + QStringLiteral("/d.xml")));
}

// Counts that say what they count; the error limit; scripts in any encoding; messages as lines.
TEST_F(HeadlessRunTest, SummariesAndLimits) {
    Table(QStringLiteral("Sm"));
    const QString feed = Feed(QStringLiteral("sm.xml"), 3);
    const QString script = Path(QStringLiteral("sm.sql"));
    TRun r = Quarvel(Import(feed, QStringLiteral("Sm")) +
                     QStringList{QStringLiteral("sqlfile=") + script} + Logon());
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_TRUE(LastLine(r).startsWith(QStringLiteral("Wrote 3 statements to ") + script))
        << r.Out.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Sm")), 0);
    r = Quarvel(QStringList{QStringLiteral("sql=") + script} + Logon());
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_TRUE(LastLine(r).startsWith(QStringLiteral("Ran 3 statements, 0 failed")))
        << r.Out.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Sm")), 3);

    // the error limit stops an item: exit 4, and what was never tried is said
    const QString bad =
        Feed(QStringLiteral("bad.xml"), 10,
             {{2, QStringLiteral("x")}, {3, QStringLiteral("q")}, {4, QStringLiteral("z")}});
    r = Quarvel(Import(bad, QStringLiteral("Sm")) + QStringList{QStringLiteral("maxerrors=1")} +
                Logon());
    EXPECT_EQ(r.Code, 4) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("stopped at record"))) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("records were never tried"))) << r.Err.toStdString();
    // a message of several lines stays lines, without escapes
    EXPECT_FALSE(r.Err.contains(QStringLiteral("\\r\\n"))) << r.Err.toStdString();

    // one bad-record file for the run
    const QString badFile = Path(QStringLiteral("all_bad.csv"));
    r = Quarvel(Import(bad, QStringLiteral("Sm")) +
                QStringList{QStringLiteral("badfile=") + badFile} + Logon());
    EXPECT_EQ(r.Code, 5) << r.Err.toStdString();
    EXPECT_EQ(test::BadLines(badFile).size(), 3);

    // a script in UTF-16 and one in Windows-1252
    Run(QStringLiteral("drop table if exists Enc;\ncreate table Enc (t nvarchar(20))"));
    const QString text = QStringLiteral("insert into Enc values (N'Größe');\n");
    QStringEncoder utf16(QStringConverter::Utf16LE);
    WriteFile(QStringLiteral("u16.sql"), QByteArray("\xFF\xFE") + QByteArray(utf16(text)));
    WriteFile(QStringLiteral("w1252.sql"), text.toLatin1());
    for (const char* name : {"u16.sql", "w1252.sql"}) {
        r = Quarvel(QStringList{QStringLiteral("sql=") + Path(QLatin1String(name))} + Logon());
        EXPECT_EQ(r.Code, 0) << name << r.Err.toStdString();
    }
    EXPECT_EQ(Select(QStringLiteral("select t from Enc"))[0][0].toString(),
              QStringLiteral("Größe"));
    EXPECT_EQ(Select(QStringLiteral("select t from Enc"))[1][0].toString(),
              QStringLiteral("Größe"));

    // quiet: no summary
    r = Quarvel(Import(feed, QStringLiteral("Sm")) + QStringList{QStringLiteral("quiet=1")} +
                Logon());
    EXPECT_EQ(r.Code, 0);
    EXPECT_TRUE(r.Out.isEmpty()) << r.Out.toStdString();
}

// Standard input as the source; a run without a display and without parameters.
TEST_F(HeadlessRunTest, StandardInputAndNoDisplay) {
    Table(QStringLiteral("Si"));
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.setWorkingDirectory(Root());
    p.start(Exe, Import(QStringLiteral("-"), QStringLiteral("Si")) + Logon());
    p.write("<Rows><r id=\"1\" v=\"5\"/><r id=\"2\" v=\"6\"/></Rows>");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(Count(QStringLiteral("Si")), 2);

    const TRun r = Quarvel({});
    EXPECT_EQ(r.Code, 1);
    EXPECT_TRUE(r.Err.contains(QStringLiteral("the window needs a display")))
        << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("--help")));
}

// Two runs whose URLs end in the same name, at once: each table holds its own feed.
TEST_F(HeadlessRunTest, UrlsOfTheSameNameDownloadApart) {
    const QString a = Feed(QStringLiteral("a/export.xml"), 30);
    const QString b = Feed(QStringLiteral("b/export.xml"), 40);
    test::THttpServer serverA(a), serverB(b);
    ASSERT_GT(serverA.Port, 0);
    ASSERT_GT(serverB.Port, 0);
    Table(QStringLiteral("Ua"));
    Table(QStringLiteral("Ub"));
    QProcess pa, pb;
    for (auto [process, port, table] :
         {std::tuple{&pa, serverA.Port, "Ua"}, std::tuple{&pb, serverB.Port, "Ub"}}) {
        process->setProcessEnvironment(Environment());
        process->start(Exe, Import(QStringLiteral("http://127.0.0.1:%1/orders.xml").arg(port),
                                   QLatin1String(table)) +
                                Logon());
    }
    ASSERT_TRUE(pa.waitForFinished(60000));
    ASSERT_TRUE(pb.waitForFinished(60000));
    EXPECT_EQ(pa.exitCode(), 0) << pa.readAllStandardError().toStdString();
    EXPECT_EQ(pb.exitCode(), 0) << pb.readAllStandardError().toStdString();
    EXPECT_EQ(Count(QStringLiteral("Ua")), 30);
    EXPECT_EQ(Count(QStringLiteral("Ub")), 40);
}

// A dry run finds what a real run refuses, writes the same bad-record file, and leaves the
// database as it was, creating nothing either; a script with create=1 creates the table when
// it runs, not before.
TEST_F(HeadlessRunTest, ADryRunWritesNothingButTheBadRecords) {
    QHash<int, QString> wrong;
    for (int i = 0; i < 30; ++i)
        wrong.insert(7 + i * 11, i % 2 ? QStringLiteral("1,5") : QStringLiteral("99999999999"));
    const QString feed = Feed(QStringLiteral("dry.xml"), 400, wrong);
    Table(QStringLiteral("Dry"), 3);
    TRun r = Quarvel(Import(feed, QStringLiteral("Dry")) +
                     QStringList{QStringLiteral("dryrun=1"), QStringLiteral("loadtype=Replace")} +
                     Logon());
    EXPECT_EQ(r.Code, 5) << r.Err.toStdString();
    EXPECT_TRUE(LastLine(r).startsWith(
        QStringLiteral("Dry run: 370 rows would be stored, nothing was written, rejected 30 rows")))
        << r.Out.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Dry")), 3);
    const QStringList dry = test::BadLines(Path(QStringLiteral("dry_bad.txt")));
    r = Quarvel(Import(feed, QStringLiteral("Dry")) + Logon());
    EXPECT_EQ(r.Code, 5) << r.Err.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Dry")), 373);
    EXPECT_EQ(test::BadLines(Path(QStringLiteral("dry_bad.txt"))), dry);
    EXPECT_EQ(dry.size(), 30);

    Run(QStringLiteral("drop table if exists DryNew"));
    r = Quarvel(Import(feed, QStringLiteral("DryNew")) +
                QStringList{QStringLiteral("dryrun=1"), QStringLiteral("create=1")} + Logon());
    EXPECT_EQ(r.Code, 5) << r.Err.toStdString();
    EXPECT_TRUE(Select(QStringLiteral("select 1 from INFORMATION_SCHEMA.TABLES where TABLE_NAME "
                                      "= 'DryNew'"))
                    .isEmpty());
    const QString script = Path(QStringLiteral("new.sql"));
    r = Quarvel(Import(feed, QStringLiteral("DryNew")) +
                QStringList{QStringLiteral("sqlfile=") + script, QStringLiteral("create=1")} +
                Logon());
    EXPECT_TRUE(Select(QStringLiteral("select 1 from INFORMATION_SCHEMA.TABLES where TABLE_NAME "
                                      "= 'DryNew'"))
                    .isEmpty());
    EXPECT_TRUE(
        Log(script).startsWith(QStringLiteral("create table [dbo].[DryNew]"), Qt::CaseInsensitive))
        << Log(script).left(200).toStdString();
    r = Quarvel(QStringList{QStringLiteral("sql=") + script} + Logon());
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    // the new table's v is bigint (its samples hold 99999999999): only "1,5" is refused
    EXPECT_EQ(Count(QStringLiteral("DryNew")), 385);
}

// A workspace runs each session on the server its own "TargetDB" names.
TEST_F(HeadlessRunTest, AWorkspaceLogsOnPerSession) {
    // a second server: a double of this test's own
    TPrivateDouble second;
    ASSERT_TRUE(second.Started());
    const QString feed = Feed(QStringLiteral("ws.xml"), 4);
    Table(QStringLiteral("Ws"));
    const QString first = Path(QStringLiteral("first.xif"));
    TRun r =
        Quarvel(Import(feed, QStringLiteral("Ws")) +
                QStringList{QStringLiteral("save=") + first, QStringLiteral("dryrun=1")} + Logon());
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    const QStringList secondLogon = second.Logon();
    platform::TUniConnection other;
    other.Connect(second.ConnectionString());
    platform::TUniScript(other).Execute(QStringLiteral("create table Ws (id int, v int)"));
    const QString secondSession = Path(QStringLiteral("second.xif"));
    r = Quarvel(Import(feed, QStringLiteral("Ws")) +
                QStringList{QStringLiteral("save=") + secondSession, QStringLiteral("dryrun=1")} +
                secondLogon);
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    const QString workspace =
        WriteFile(QStringLiteral("ws.txt"), (first + QLatin1Char('\n') + secondSession).toUtf8());
    r = Quarvel({QStringLiteral("workspace=") + workspace});
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Ws")), 4);
    platform::TUniQuery q(other);
    q.SQL = QStringLiteral("select count(*) as n from Ws");
    q.Open();
    EXPECT_EQ(q.Value(0, QStringLiteral("n")).toInt(), 4);
    other.Disconnect();
}

// SIGTERM during a Replace: the current batch ends, the summary is written, the exit code is 6,
// and readers see the old rows throughout and afterwards. SIGINT on an Append keeps what was
// stored and says how much.
TEST_F(HeadlessRunTest, AStopBySignalKeepsTheOldRowsOfAReplace) {
    const QString feed = Feed(QStringLiteral("big.xml"), 200000);
    Table(QStringLiteral("Big"), 500);
    for (const int signal : {SIGTERM, SIGINT}) {
        const bool replace = signal == SIGTERM;
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(Exe, Import(feed, QStringLiteral("Big")) +
                         QStringList{QStringLiteral("bulkcopy=0"), QStringLiteral("batchsize=50"),
                                     replace ? QStringLiteral("loadtype=Replace")
                                             : QStringLiteral("loadtype=Append")} +
                         Logon());
        ASSERT_TRUE(p.waitForStarted());
        // readers see the old rows while it runs
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 1500)
            EXPECT_GE(Count(QStringLiteral("Big")), 500);
        // an Append is stopped once it has stored rows (a slow machine may take longer to start)
        while (!replace && Count(QStringLiteral("Big")) == 500 && timer.elapsed() < 60000)
            QThread::msleep(50);
        ASSERT_EQ(p.state(), QProcess::Running) << "the import ended before the signal";
        ::kill(static_cast<pid_t>(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 6) << p.readAllStandardError().toStdString();
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_TRUE(out.startsWith(QStringLiteral("Stopped: "))) << out.toStdString();
        if (replace) {
            EXPECT_EQ(Count(QStringLiteral("Big")), 500);
            EXPECT_EQ(Count(QStringLiteral("Big where v = -1")), 500);
            EXPECT_TRUE(out.startsWith(QStringLiteral("Stopped: Stored 0 rows")))
                << out.toStdString();
        } else {
            const qint64 stored = Count(QStringLiteral("Big")) - 500;
            EXPECT_GT(stored, 0);
            EXPECT_LT(stored, 200000);
            EXPECT_TRUE(out.startsWith(QStringLiteral("Stopped: Stored %1 rows").arg(stored)))
                << out.toStdString();
        }
    }
}

// A server that dies during a Replace: after it comes back, the table has its old rows.
TEST_F(HeadlessRunTest, AKilledServerKeepsTheOldRowsOfAReplace) {
    const QString db = Path(QStringLiteral("own.db"));
    TPrivateDouble server(db);
    ASSERT_TRUE(server.Started());
    {
        platform::TUniConnection c;
        c.Connect(server.ConnectionString());
        platform::TUniScript(c).Execute(QStringLiteral(
            "create table Kept (id int, v int);\ninsert into Kept values (1, -1), (2, -1)"));
    }
    const QString feed = Feed(QStringLiteral("kept.xml"), 200000);
    const QStringList logon = server.Logon();
    QProcess p;
    p.setProcessEnvironment(Environment());
    p.start(Exe, Import(feed, QStringLiteral("Kept")) +
                     QStringList{QStringLiteral("loadtype=Replace"), QStringLiteral("bulkcopy=0"),
                                 QStringLiteral("batchsize=50"), QStringLiteral("timeout=5")} +
                     logon);
    ASSERT_TRUE(p.waitForStarted());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(p.state(), QProcess::Running);
    server.Stop();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 4) << p.readAllStandardError().toStdString();
    TPrivateDouble again(db);
    ASSERT_TRUE(again.Started());
    platform::TUniConnection c;
    c.Connect(again.ConnectionString());
    platform::TUniQuery q(c);
    q.SQL = QStringLiteral("select count(*) as n, min(v) as lo, max(v) as hi from Kept");
    q.Open();
    EXPECT_EQ(q.Value(0, QStringLiteral("n")).toInt(), 2);
    EXPECT_EQ(q.Value(0, QStringLiteral("hi")).toInt(), -1);
    c.Disconnect();
}

} // namespace
