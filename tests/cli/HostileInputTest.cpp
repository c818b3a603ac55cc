// Inputs made to be slow, to crash or to hide an error, and a server or disk that fails in the
// middle: each run ends in seconds, says what went wrong, and stores nothing twice.
#include "CmdLineRun.h"
#include "platform/IniFile.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>

using namespace quarvel;
using namespace quarvel::test;

namespace {

class HostileInputTest : public CmdLineTest {
protected:
    QStringList Import(const QString& source, const QString& table) const {
        return QStringList{QStringLiteral("source=") + source, QStringLiteral("record=r"),
                           QStringLiteral("table=") + table} +
               Logon();
    }
    // Both readers: the whole document, and the stream every file gets above StreamingAboveMB.
    void Streaming(bool on) {
        const QString config = QStringLiteral("data/Quarvel/config.ini");
        if (on)
            WriteFile(config, "[Source]\nStreamingAboveMB=0\n");
        else
            QFile::remove(Path(config));
    }
    static QByteArray Repeat(const QByteArray& piece, int times) {
        QByteArray out;
        out.reserve(piece.size() * times);
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    }
};

// Hundreds of thousands of wrappers above the record element: found without recursion, by both
// readers.
TEST_F(HostileInputTest, DeepWrappersAboveTheRecord) {
    const int levels = 400000;
    const QString feed =
        WriteFile(QStringLiteral("deep.xml"),
                  Repeat("<w>", levels) + "<r id=\"1\" v=\"2\"/>" + Repeat("</w>", levels));
    for (bool streaming : {false, true}) {
        Streaming(streaming);
        Run(QStringLiteral("drop table if exists Deep; create table Deep (id int, v int)"));
        const TRun r = Quarvel(Import(feed, QStringLiteral("Deep")), Environment(), 60);
        EXPECT_EQ(r.Code, 0) << streaming << r.Err.toStdString();
        EXPECT_EQ(Count(QStringLiteral("Deep")), 1) << streaming;
    }
}

// Wide records: 30,000 attributes are read in seconds, a duplicate among them is found by both
// readers, and a table of more columns than SQL Server allows is refused before it is asked for,
// with the count.
TEST_F(HostileInputTest, WideRecordsEndInSeconds) {
    QByteArray attributes;
    for (int i = 0; i < 30000; ++i)
        attributes += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + '"';
    const QString wide =
        WriteFile(QStringLiteral("wide.xml"), "<Rows><r" + attributes + "/></Rows>");
    const QString twice = WriteFile(QStringLiteral("twice.xml"),
                                    "<Rows>\n<r" + attributes + " a29999=\"1\"/></Rows>");
    for (bool streaming : {false, true}) {
        Streaming(streaming);
        Run(QStringLiteral("drop table if exists Wide; create table Wide (a0 int, a29999 int)"));
        TRun r = Quarvel(Import(wide, QStringLiteral("Wide")), Environment(), 60);
        EXPECT_EQ(r.Code, 0) << streaming << r.Err.toStdString();
        EXPECT_EQ(Select(QStringLiteral("select a0, a29999 from Wide")),
                  (QList<QVariantList>{{0, 29999}}))
            << streaming;
        EXPECT_TRUE(
            r.Err.contains(QStringLiteral("the source column \"a1\" has no column in dbo.Wide")))
            << r.Err.toStdString();

        r = Quarvel(Import(twice, QStringLiteral("Wide")), Environment(), 60);
        EXPECT_EQ(r.Code, 4) << streaming << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(QStringLiteral("line 2"))) << r.Err.toStdString();
    }
    Streaming(false);

    // 100,000 element names, or 1,025: a new table of them is refused with the count
    QByteArray names;
    for (int i = 0; i < 100000; ++i)
        names += "<e" + QByteArray::number(i) + ">1</e" + QByteArray::number(i) + '>';
    const QString many = WriteFile(QStringLiteral("many.xml"), "<Rows><r>" + names + "</r></Rows>");
    Run(QStringLiteral("drop table if exists Many"));
    TRun r = Quarvel(Import(many, QStringLiteral("Many")) + QStringList{QStringLiteral("create=1")},
                     Environment(), 60);
    EXPECT_EQ(r.Code, 4) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(
        QStringLiteral("A table holds at most 1,024 columns; this one would have 100000")))
        << r.Err.toStdString();
    EXPECT_EQ(Count(QStringLiteral("INFORMATION_SCHEMA.TABLES where TABLE_NAME = 'Many'")), 0);

    // the server refuses them as SQL Server does
    QString create = QStringLiteral("create table Many (c0 int");
    for (int i = 1; i < 1025; ++i)
        create += QStringLiteral(", c%1 int").arg(i);
    try {
        Run(create + QLatin1Char(')'));
        ADD_FAILURE() << "a table of 1,025 columns was created";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("exceeds the maximum of 1024 columns")))
            << e.Message().toStdString();
    }
}

// Element names longer than 128 characters that begin alike: each gets a column of its own,
// and each value lands in its own column.
TEST_F(HostileInputTest, LongNamesThatBeginAlikeKeepTheirOwnColumns) {
    const QByteArray stem(128, 'L');
    const QString feed =
        WriteFile(QStringLiteral("long.xml"), "<Rows><r><" + stem + "A>one</" + stem + "A><" +
                                                  stem + "B>two</" + stem + "B></r></Rows>");
    Run(QStringLiteral("drop table if exists LongNames"));
    const TRun r = Quarvel(Import(feed, QStringLiteral("LongNames")) +
                           QStringList{QStringLiteral("create=1")});
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    const QList<QVariantList> columns =
        Select(QStringLiteral("select COLUMN_NAME from INFORMATION_SCHEMA.COLUMNS where "
                              "TABLE_NAME = 'LongNames' order by ORDINAL_POSITION"));
    ASSERT_EQ(columns.size(), 2);
    const QString first = columns.at(0).at(0).toString();
    const QString second = columns.at(1).at(0).toString();
    EXPECT_EQ(first.size(), 128);
    EXPECT_NE(first, second);
    EXPECT_EQ(Select(QStringLiteral("select [%1], [%2] from LongNames").arg(first, second)),
              (QList<QVariantList>{{QStringLiteral("one"), QStringLiteral("two")}}));

    // the server refuses a column named twice in an INSERT, as SQL Server does
    try {
        Run(QStringLiteral("insert into LongNames ([%1], [%1]) values ('a', 'b')").arg(first));
        ADD_FAILURE() << "a column named twice was accepted";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("is specified more than once")))
            << e.Message().toStdString();
    }
}

// A value above config.ini's limit refuses its own row, in both readers; the rows around it are
// stored. A streamed record that large is not kept in memory.
TEST_F(HostileInputTest, AValueAboveTheLimitRefusesItsRow) {
    const QByteArray big(3 * 1024 * 1024, 'x');
    const QString feed =
        WriteFile(QStringLiteral("big.xml"), "<Rows><r><id>1</id><v>a</v></r><r><id>2</id><v>" +
                                                 big + "</v></r><r><id>3</id><v>c</v></r></Rows>");
    for (const char* streaming : {"64", "0"}) {
        WriteFile(QStringLiteral("data/Quarvel/config.ini"),
                  QByteArray("[Source]\nMaxValueMB=1\nStreamingAboveMB=") + streaming + "\n");
        Run(QStringLiteral("drop table if exists Big; create table Big (id int, v nvarchar(max))"));
        const QString bad = Path(QStringLiteral("big.bad"));
        const TRun r = Quarvel(Import(feed, QStringLiteral("Big")) +
                               QStringList{QStringLiteral("badfile=") + bad});
        EXPECT_EQ(r.Code, 5) << streaming << r.Err.toStdString();
        EXPECT_EQ(Select(QStringLiteral("select id, v from Big order by id")),
                  (QList<QVariantList>{{1, QStringLiteral("a")}, {3, QStringLiteral("c")}}))
            << streaming;
        EXPECT_TRUE(r.Err.contains(QStringLiteral("Record 2: ")) &&
                    r.Err.contains(QStringLiteral("more than 1 MiB")))
            << streaming << r.Err.toStdString();
        EXPECT_EQ(BadLines(bad).size(), 1) << streaming;
    }
}

// A markup token larger than the limit (a comment here) is a clear error, and one below it is
// read past in seconds: the stream does not scan it again for every piece of the file.
TEST_F(HostileInputTest, LongCommentsAreReadOnceOrRefused) {
    const QByteArray comment(40 * 1024 * 1024, 'x');
    const QString feed =
        WriteFile(QStringLiteral("comment.xml"),
                  "<Rows><r id=\"1\" v=\"1\"/><!--" + comment + "--><r id=\"2\" v=\"2\"/></Rows>");
    Run(QStringLiteral("drop table if exists Cm; create table Cm (id int, v int)"));
    WriteFile(QStringLiteral("data/Quarvel/config.ini"), "[Source]\nStreamingAboveMB=0\n");
    TRun r = Quarvel(Import(feed, QStringLiteral("Cm")), Environment(), 60);
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Cm")), 2);

    WriteFile(QStringLiteral("data/Quarvel/config.ini"),
              "[Source]\nStreamingAboveMB=0\nMaxValueMB=16\n");
    Run(QStringLiteral("delete from Cm"));
    r = Quarvel(Import(feed, QStringLiteral("Cm")), Environment(), 60);
    EXPECT_EQ(r.Code, 4) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("holds more than 16 MiB"))) << r.Err.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Cm")), 1);
}

// Raw control characters break the XML rules: both readers refuse them and say where.
TEST_F(HostileInputTest, ControlCharactersAreRefusedByBothReaders) {
    const QString raw = WriteFile(QStringLiteral("ctl.xml"), "<Rows>\n<r><id>1</id><v>a\x01"
                                                             "b</v></r>\n</Rows>");
    for (bool streaming : {false, true}) {
        Streaming(streaming);
        Run(QStringLiteral("drop table if exists Ctl; create table Ctl (id int, v nvarchar(10))"));
        const TRun r = Quarvel(Import(raw, QStringLiteral("Ctl")));
        EXPECT_EQ(r.Code, 4) << streaming << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(QStringLiteral("at line 2, column 18")))
            << streaming << r.Err.toStdString();
        EXPECT_EQ(Count(QStringLiteral("Ctl")), 0) << streaming;
    }
}

// A server message longer than any buffer reaches the user as the server sent it, not as an
// unknown error.
TEST_F(HostileInputTest, LongServerMessagesAreShown) {
    const QString text(40000, QLatin1Char('m'));
    const QString script = WriteFile(
        QStringLiteral("long.sql"), QStringLiteral("RAISERROR(N'%1', 16, 1)\n").arg(text).toUtf8());
    const TRun r = Quarvel(QStringList{QStringLiteral("sql=") + script} + Logon());
    EXPECT_EQ(r.Code, 4) << r.Err.left(300).toStdString();
    EXPECT_FALSE(r.Err.contains(QStringLiteral("unknown ODBC error")));
    EXPECT_TRUE(r.Err.contains(QString(2044, QLatin1Char('m')) + QStringLiteral("...")))
        << r.Err.left(300).toStdString();
}

// A FIFO or a device is no file to import, whether the command line or a session names it.
TEST_F(HostileInputTest, SpecialFilesAreNotRegularFiles) {
    const QString fifo = Path(QStringLiteral("feed.xml"));
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    Run(QStringLiteral("drop table if exists Sp; create table Sp (id int, v int)"));
    for (const QString& source : {fifo, QStringLiteral("/dev/zero")}) {
        const TRun r = Quarvel(Import(source, QStringLiteral("Sp")), Environment(), 30);
        EXPECT_NE(r.Code, 0) << source.toStdString();
        EXPECT_TRUE(r.Err.contains(source + QStringLiteral(" is not a regular file")))
            << r.Err.toStdString();
        EXPECT_FALSE(r.Err.contains(QStringLiteral("Can not find file"))) << r.Err.toStdString();
    }
    // a saved session whose file became a FIFO
    const QString real =
        WriteFile(QStringLiteral("real.xml"), "<Rows><r id=\"1\" v=\"1\"/></Rows>");
    const QString session = Path(QStringLiteral("sp.xif"));
    TRun r = Quarvel(Import(real, QStringLiteral("Sp")) +
                     QStringList{QStringLiteral("save=") + session});
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    QFile::remove(real);
    ASSERT_EQ(::mkfifo(real.toLocal8Bit().constData(), 0600), 0);
    r = Quarvel({QStringLiteral("session=") + session}, Environment(), 30);
    EXPECT_EQ(r.Code, 4) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(real + QStringLiteral(" is not a regular file")))
        << r.Err.toStdString();
}

// A session's download goes to an .xml file in a folder that exists, never through a link:
// whatever a session file names, the user's other files stay as they are. A user and password in
// the URL are stored enciphered, in a file only its owner reads.
TEST_F(HostileInputTest, SessionDownloadsStayInTheirPlace) {
    test::THttpServer server(Example);
    ASSERT_GT(server.Port, 0);
    Run(QStringLiteral("drop table if exists Dl"));
    const QString session = Path(QStringLiteral("dl.xif"));
    TRun r = Quarvel(
        QStringList{
            QStringLiteral("source=http://reader:secret@127.0.0.1:%1/private").arg(server.Port),
            QStringLiteral("record=Order"), QStringLiteral("table=Dl"), QStringLiteral("create=1"),
            QStringLiteral("save=") + session} +
        Logon());
    ASSERT_EQ(r.Code, 0) << r.Err.toStdString();
    const QByteArray saved = ReadFile(session);
    EXPECT_FALSE(saved.contains("secret")) << saved.constData();
    EXPECT_FALSE(saved.contains("reader")) << saved.constData();
    struct stat mode {};
    ASSERT_EQ(::stat(session.toLocal8Bit().constData(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0600u);
    Run(QStringLiteral("delete from Dl"));
    r = Quarvel({QStringLiteral("session=") + session});
    EXPECT_EQ(r.Code, 0) << r.Err.toStdString();
    EXPECT_EQ(Count(QStringLiteral("Dl")), 3);

    // targets a session file may not name; the files and folders stay as they were
    const QString victim = WriteFile(QStringLiteral("victim.txt"), "precious");
    const QString link = Path(QStringLiteral("link.xml"));
    ASSERT_TRUE(QFile::link(victim, link));
    QDir().mkpath(Path(QStringLiteral("ssh")));
    struct Case {
        QString target;
        const char* why;
    };
    const QList<Case> cases = {
        {link, "it is a symbolic link"},
        {Path(QStringLiteral("ssh/authorized_keys")), "makes or replaces an .xml file only"},
        {Path(QStringLiteral("ssh/../../planted.desktop")), "makes or replaces an .xml file only"},
        {Path(QStringLiteral("nowhere/new.xml")), "its folder does not exist"},
        {Path(QStringLiteral("ssh")), "an .xml file only"},
    };
    for (const Case& c : cases) {
        platform::TIniFile(session).WriteString(QStringLiteral("Load"),
                                                QStringLiteral("SourceFile"), c.target);
        r = Quarvel({QStringLiteral("session=") + session});
        EXPECT_EQ(r.Code, 4) << c.target.toStdString() << r.Err.toStdString();
        EXPECT_TRUE(r.Err.contains(QLatin1String(c.why))) << r.Err.toStdString();
    }
    EXPECT_EQ(ReadFile(victim), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("ssh/authorized_keys"))));
    EXPECT_FALSE(QFileInfo::exists(
        QFileInfo(Root() + QStringLiteral("/../planted.desktop")).absoluteFilePath()));
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("nowhere"))));
    EXPECT_EQ(QDir(Path(QStringLiteral("ssh"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList());
}

// A disk that fills up (a file size limit here): the bad-record file and the script say so and
// fail the run; a script cut short is removed.
TEST_F(HostileInputTest, AFullDiskFailsTheRunAndSaysSo) {
    QByteArray rows, refused;
    for (int i = 1; i <= 3000; ++i) {
        rows += "<r id=\"" + QByteArray::number(i) + "\" v=\"" + QByteArray::number(i) + "\"/>";
        refused +=
            "<r id=\"" + QByteArray::number(i) + "\" v=\"bad" + QByteArray::number(i) + "\"/>";
    }
    const QString good = WriteFile(QStringLiteral("good.xml"), "<Rows>" + rows + "</Rows>");
    const QString bad = WriteFile(QStringLiteral("refused.xml"), "<Rows>" + refused + "</Rows>");
    Run(QStringLiteral("drop table if exists Fd; create table Fd (id int, v int)"));
    ChildSetup = [] {
        const rlimit limit{40000, 40000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    const QString badFile = Path(QStringLiteral("fd.bad"));
    TRun r = Quarvel(Import(bad, QStringLiteral("Fd")) +
                     QStringList{QStringLiteral("badfile=") + badFile});
    EXPECT_EQ(r.Code, 4) << r.Err.toStdString();
    EXPECT_TRUE(
        r.Err.contains(QStringLiteral("The bad-record file is incomplete: Cannot write \"") +
                       badFile + QStringLiteral("\": File too large")))
        << r.Err.toStdString();

    const QString script = Path(QStringLiteral("fd.sql"));
    r = Quarvel(Import(good, QStringLiteral("Fd")) +
                QStringList{QStringLiteral("sqlfile=") + script});
    EXPECT_EQ(r.Code, 4) << r.Err.toStdString();
    EXPECT_TRUE(r.Err.contains(QStringLiteral("The incomplete file \"") + script +
                               QStringLiteral("\" was removed.")))
        << r.Err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(script));
    ChildSetup = nullptr;
    EXPECT_EQ(Count(QStringLiteral("Fd")), 0);
}

// A server that stops answering in the middle of a run (SIGSTOP) and goes on after it: the run
// ends within its query timeout, sends nothing twice, counts as stored only what the table
// holds, and the rows in doubt say so. By bulk copy and by arrays.
TEST_F(HostileInputTest, AStalledServerStoresNothingTwice) {
    QByteArray xml = "<Rows>\n";
    const int records = 300000;
    for (int i = 1; i <= records; ++i)
        xml +=
            "<r id=\"" + QByteArray::number(i) + "\" v=\"" + QByteArray::number(i % 7) + "\"/>\n";
    const QString feed = WriteFile(QStringLiteral("stall.xml"), xml + "</Rows>\n");
    for (const char* bulk : {"1", "0"}) {
        TPrivateDouble server;
        ASSERT_TRUE(server.Started());
        platform::TUniConnection c;
        c.Connect(server.ConnectionString());
        platform::TUniScript(c).Execute(QStringLiteral("create table St (id int, v int)"));
        auto count = [&] {
            platform::TUniQuery q(c);
            q.SQL = QStringLiteral("select count(*) as n, count(distinct id) as d from St");
            q.Open();
            return std::make_pair(q.Value(0, QStringLiteral("n")).toLongLong(),
                                  q.Value(0, QStringLiteral("d")).toLongLong());
        };
        const QString bad = Path(QStringLiteral("stall_%1.bad").arg(QLatin1String(bulk)));
        QProcess p;
        p.setProcessEnvironment(Environment());
        p.start(Exe, QStringList{QStringLiteral("source=") + feed, QStringLiteral("record=r"),
                                 QStringLiteral("table=St")} +
                         server.Logon() +
                         QStringList{QStringLiteral("bulkcopy=") + QLatin1String(bulk),
                                     QStringLiteral("batchsize=2000"), QStringLiteral("timeout=2"),
                                     QStringLiteral("badfile=") + bad});
        ASSERT_TRUE(p.waitForStarted());
        // stopped once some rows are in
        for (int i = 0; i < 400 && count().first < 10000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(p.state(), QProcess::Running) << bulk;
        server.Pause();
        const bool ended = p.waitForFinished(90000);
        server.Resume();
        ASSERT_TRUE(ended) << bulk;
        const QString err = QString::fromUtf8(p.readAllStandardError());
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_EQ(p.exitCode(), 4) << bulk << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("did not answer"))) << bulk << err.toStdString();
        // what the server received before it stopped has been done once it goes on
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto [rows, distinct] = count();
        EXPECT_EQ(rows, distinct) << bulk << ": rows stored twice";
        const QRegularExpressionMatch stored =
            QRegularExpression(QStringLiteral("Stored (\\d+) rows")).match(out);
        ASSERT_TRUE(stored.hasMatch()) << out.toStdString();
        const QStringList badLines = BadLines(bad);
        qint64 inDoubt = 0;
        for (const QString& line : badLines) {
            const QString id = line.section(QLatin1Char(','), 0, 0).remove(QLatin1Char('"'));
            platform::TUniQuery q(c);
            q.SQL = QStringLiteral("select count(*) as n from St where id = ") + id;
            q.Open();
            if (line.contains(QStringLiteral("outcome unknown: check the table"))) {
                ++inDoubt;
                continue;
            }
            EXPECT_EQ(q.Value(0, QStringLiteral("n")).toInt(), 0)
                << bulk << ": a row said not stored is in the table: " << line.toStdString();
        }
        const qint64 said = stored.captured(1).toLongLong();
        EXPECT_LE(said, rows) << bulk;
        EXPECT_LE(rows, said + inDoubt) << bulk;
        if (inDoubt > 0) {
            EXPECT_TRUE(err.contains(QStringLiteral("outcome unknown: check the table")))
                << err.toStdString();
        }
        c.Disconnect();
    }
}

} // namespace
