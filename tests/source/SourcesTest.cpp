#include "app/Log.h"
#include "platform/Exception.h"
#include "source/FileDownloader.h"
#include "source/FileSourceOptions.h"
#include "source/FolderScanner.h"
#include "source/XmlSourceOptions.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <sys/stat.h>

using namespace quarvel;

namespace {

const QString Here = QStringLiteral(QUARVEL_TEST_SOURCE_DIR);

class TRecordingMonitor : public IDownloadProgress {
public:
    QList<qint64> Steps;
    qint64 Total = -1;
    QString Message;
    void Reset() override { Steps.clear(); }
    void SetTotal(qint64 total) override { Total = total; }
    void SetStartTick(qint64) override {}
    void Progress(qint64 done) override { Steps.append(done); }
    void Finish(qint64 total) override { Steps.append(total); }
    void SetMessage(const QString& message) override { Message = message; }
};

// The test HTTP server on a loopback port, stopped with the object.
class TServer {
public:
    TServer(const QString& body, const QStringList& tls = {}) {
        FProcess.start(QStringLiteral("python3"),
                       QStringList{Here + QStringLiteral("/http_server.py"), body} + tls);
        if (FProcess.waitForReadyRead(10000))
            Port = FProcess.readLine().trimmed().toInt();
    }
    ~TServer() {
        FProcess.kill();
        FProcess.waitForFinished();
    }
    int Port = 0;

private:
    QProcess FProcess;
};

class SourcesTest : public test::TTempHome {};

TEST_F(SourcesTest, DownloadsOverHttp) {
    QByteArray body = "<orders>";
    for (int i = 0; i < 2000; ++i)
        body += "<order id=\"" + QByteArray::number(i) + "\">Zoë</order>";
    body += "</orders>";
    const QString bodyFile = WriteFile(QStringLiteral("served.xml"), body);
    TServer server(bodyFile);
    ASSERT_GT(server.Port, 0) << "python3 could not start the test server";
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.Port);

    TRecordingMonitor monitor;
    TFileDownloader downloader;
    downloader.SetMonitor(&monitor);
    for (const char* path : {"/orders.xml", "/redirect"}) {
        const QString target = Path(QStringLiteral("out/a.xml"));
        downloader.Download(base + QLatin1String(path), target);
        EXPECT_EQ(ReadFile(target), body) << path;
        EXPECT_EQ(monitor.Total, body.size()) << path;
        EXPECT_EQ(monitor.Steps.last(), body.size());
        EXPECT_EQ(monitor.Message, QStringLiteral("Download Complete."));
        QFile::remove(target);
    }
    // unknown size: simulated progress that never reaches 100 before the end
    downloader.Download(base + QStringLiteral("/chunked"), Path(QStringLiteral("chunked.xml")));
    EXPECT_EQ(ReadFile(Path(QStringLiteral("chunked.xml"))), body);
    EXPECT_EQ(monitor.Total, 100);
    for (int i = 0; i + 1 < monitor.Steps.size(); ++i)
        EXPECT_LE(monitor.Steps[i], 95);
    EXPECT_EQ(monitor.Steps.last(), 100);

    struct Case {
        const char* path;
        const char* message;
    };
    for (const Case& c : {Case{"/missing", "404"}, Case{"/cut", ""}}) {
        const QString target = Path(QStringLiteral("failed.xml"));
        try {
            downloader.Download(base + QLatin1String(c.path), target);
            ADD_FAILURE() << c.path;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.message)))
                << e.Message().toStdString();
        }
        EXPECT_FALSE(QFile::exists(target)) << c.path; // nothing half written
        EXPECT_EQ(monitor.Message, QStringLiteral("Download Failed."));
    }
    // only the web is fetched
    EXPECT_THROW(
        downloader.Download(QStringLiteral("file://") + bodyFile, Path(QStringLiteral("x.xml"))),
        Exception);
}

TEST_F(SourcesTest, DownloadsOverHttpsWithTrustedCertificatesOnly) {
    const QString dir = Path(QStringLiteral("tls"));
    QDir().mkpath(dir);
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("sh"), {Here + QStringLiteral("/make_test_ca.sh"), dir}),
        0);
    const QString bodyFile = WriteFile(QStringLiteral("served.xml"), "<r><a>1</a></r>");
    TServer server(bodyFile,
                   {dir + QStringLiteral("/server.pem"), dir + QStringLiteral("/server.key")});
    ASSERT_GT(server.Port, 0);
    const QString url = QStringLiteral("https://127.0.0.1:%1/orders.xml").arg(server.Port);
    TFileDownloader downloader;
    try {
        downloader.Download(url, Path(QStringLiteral("untrusted.xml")));
        FAIL() << "an untrusted certificate was accepted";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
            << e.Message().toStdString();
    }
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("untrusted.xml"))));
    downloader.SetCaFile(dir + QStringLiteral("/ca.pem"));
    downloader.Download(url, Path(QStringLiteral("trusted.xml")));
    EXPECT_EQ(ReadFile(Path(QStringLiteral("trusted.xml"))), QByteArray("<r><a>1</a></r>"));
}

// An endless body stops at the size limit and a trickle at the low-speed limit; neither leaves
// a file, and the target keeps its old content.
TEST_F(SourcesTest, DownloadsStopAtTheirLimitsAndKeepTheOldFile) {
    const QString body = WriteFile(QStringLiteral("body.xml"), "<r><a>1</a></r>");
    TServer server(body);
    ASSERT_GT(server.Port, 0);
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.Port);
    const QString target = WriteFile(QStringLiteral("out/feed.xml"), "<old/>");
    TFileDownloader d;
    d.SetLimits(2 * 1048576, 1024, 3);
    try {
        d.Download(base + QStringLiteral("/endless"), target);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("MaxSizeMB"))) << e.Message().toStdString();
    }
    try {
        d.Download(base + QStringLiteral("/slow"), target);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("LowSpeedBytes")))
            << e.Message().toStdString();
    }
    EXPECT_EQ(ReadFile(target), QByteArray("<old/>"));
    EXPECT_EQ(QDir(Path(QStringLiteral("out"))).entryList(QDir::Files),
              QStringList{QStringLiteral("feed.xml")}); // no temporary file left
    // an exception in the progress callback is raised after the transfer, not through libcurl
    d.SetLimits(0, 0, 0);
    d.SetIdle([] { throw Exception(QStringLiteral("stop from the window")); });
    try {
        d.Download(base + QStringLiteral("/chunked"), target);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("stop from the window"));
    }
    EXPECT_EQ(ReadFile(target), QByteArray("<old/>"));
}

// The user and password of a URL never reach a log; a session file cannot make a download
// replace anything but an XML file.
TEST_F(SourcesTest, UrlCredentialsAreMaskedAndTheTargetIsChecked) {
    EXPECT_EQ(MaskUrlUserInfo(QStringLiteral("http://reader:secret@host:8080/a.xml?x=1")),
              QStringLiteral("http://***@host:8080/a.xml?x=1"));
    EXPECT_EQ(MaskUrlUserInfo(QStringLiteral("https://host/a@b.xml")),
              QStringLiteral("https://host/a@b.xml"));
    const QString body = WriteFile(QStringLiteral("body.xml"), "<r><a>1</a></r>");
    TServer server(body);
    ASSERT_GT(server.Port, 0);
    TLog::Initialize();
    TDebugHelper::Initialize();
    TMemoryLogAppender sink;
    TLog::GetLogger(QStringLiteral("cmdline")).AddAppender(&sink);
    const QString dotfile = WriteFile(QStringLiteral(".profile"), "export PATH=/bin");
    const QString session =
        WriteFile(QStringLiteral("s.xif"),
                  QStringLiteral("[Load]\r\nSourceUrl=http://reader:secret@127.0.0.1:%1/private\r\n"
                                 "SourceFile=%2\r\n")
                      .arg(server.Port)
                      .arg(dotfile)
                      .toUtf8());
    TXmlSourceOptions options;
    try {
        options.LoadFromFile(session, QStringLiteral("Load"));
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("\"SourceFile\"")))
            << e.Message().toStdString();
        EXPECT_FALSE(e.Message().contains(QStringLiteral("secret")));
    }
    EXPECT_EQ(ReadFile(dotfile), QByteArray("export PATH=/bin"));
    // an XML target may be replaced, and the credentials reach the server but not the log
    const QString xml = Path(QStringLiteral("feed.xml"));
    WriteFile(QStringLiteral("s2.xif"),
              QStringLiteral("[Load]\r\nSourceUrl=http://reader:secret@127.0.0.1:%1/private\r\n"
                             "SourceFile=%2\r\n")
                  .arg(server.Port)
                  .arg(xml)
                  .toUtf8());
    options.LoadFromFile(Path(QStringLiteral("s2.xif")), QStringLiteral("Load"));
    EXPECT_EQ(ReadFile(xml), ReadFile(body));
    TLog::GetLogger(QStringLiteral("cmdline")).RemoveAppender(&sink);
    EXPECT_FALSE(sink.GetText().contains(QStringLiteral("secret"))) << sink.GetText().toStdString();
    EXPECT_TRUE(sink.GetText().contains(QStringLiteral("http://***@127.0.0.1")));
    TDebugHelper::Finalize();
}

TEST_F(SourcesTest, FolderScanRulesAndMovingConvertedFiles) {
    WriteFile(QStringLiteral("in/a.xml"), ""); // empty: counted, not the first file
    WriteFile(QStringLiteral("in/b.XML"), "<b/>");
    WriteFile(QStringLiteral("in/.DS_Store"), "x");
    WriteFile(QStringLiteral("in/.hidden.xml"), "<h/>");
    WriteFile(QStringLiteral("in/notes.txt"), "n");
    WriteFile(QStringLiteral("in/sub/c.xml"), "<c/>");
    WriteFile(QStringLiteral("in/sub/deeper/d.xml"), "<d/>");
    const QString in = Path(QStringLiteral("in"));
    const QString sep = QDir::separator();
    auto scan = [&](const QString& filter, bool recursive) {
        TFolderScanner scanner;
        scanner.SetFolder(in);
        scanner.SetFilter(filter);
        scanner.SetRecursive(recursive);
        scanner.Scan();
        QStringList names;
        for (const QString& f : scanner.Files())
            names.append(f.mid(in.size() + 1));
        names.sort();
        return std::make_pair(names, scanner);
    };
    auto [xml, s1] = scan(QStringLiteral("*.xml"), false);
    EXPECT_EQ(xml, QStringList({QStringLiteral(".hidden.xml"), QStringLiteral("a.xml")}));
    EXPECT_EQ(s1.Count(), 2);
    EXPECT_EQ(s1.FirstFile(), in + sep + QStringLiteral(".hidden.xml"));
    auto [all, s2] = scan(QStringLiteral("*.*"), false);
    EXPECT_EQ(all, QStringList({QStringLiteral(".hidden.xml"), QStringLiteral("a.xml"),
                                QStringLiteral("b.XML"), QStringLiteral("notes.txt")}));
    auto [deep, s3] = scan(QStringLiteral("*.xml"), true);
    EXPECT_EQ(deep, QStringList({QStringLiteral(".hidden.xml"), QStringLiteral("a.xml"),
                                 QStringLiteral("sub") + sep + QStringLiteral("c.xml"),
                                 QStringLiteral("sub") + sep + QStringLiteral("deeper") + sep +
                                     QStringLiteral("d.xml")}));
    auto [none, s4] = scan(QStringLiteral("*.json"), true);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(s4.FirstFile().isEmpty());
    // a filter without a dot is a name: "*" takes every file, "README" the file without extension
    WriteFile(QStringLiteral("in/README"), "r");
    auto [star, s5] = scan(QStringLiteral("*"), false);
    EXPECT_EQ(star, QStringList({QStringLiteral(".hidden.xml"), QStringLiteral("README"),
                                 QStringLiteral("a.xml"), QStringLiteral("b.XML"),
                                 QStringLiteral("notes.txt")}));
    auto [readme, s6] = scan(QStringLiteral("README"), false);
    EXPECT_EQ(readme, QStringList{QStringLiteral("README")});
    QFile::remove(Path(QStringLiteral("in/README")));
    // regular files only: a named pipe would block the scan; a broken link has nothing to read
    ASSERT_EQ(mkfifo(Path(QStringLiteral("in/pipe.xml")).toLocal8Bit().constData(), 0600), 0);
    QFile::link(Path(QStringLiteral("in/gone.xml")), Path(QStringLiteral("in/broken.xml")));
    auto [regular, s7] = scan(QStringLiteral("*.xml"), false);
    EXPECT_EQ(regular, QStringList({QStringLiteral(".hidden.xml"), QStringLiteral("a.xml")}));
    QFile::remove(Path(QStringLiteral("in/pipe.xml")));
    QFile::remove(Path(QStringLiteral("in/broken.xml")));
    // an empty folder setting never means the file system's root
    TFolderScanner rootless;
    rootless.SetFolder(QString());
    EXPECT_THROW(rootless.Scan(), Exception);
    TFolderChoiceOptions choice;
    choice.DataFolder.clear();
    choice.Refresh();
    EXPECT_TRUE(choice.GetItemNames().isEmpty());
    try {
        choice.CheckFolders();
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("\"DataFolder\"")))
            << e.Message().toStdString();
    }
    choice.DataFolder = in;
    choice.MoveFiles = true;
    try {
        choice.CheckFolders();
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("\"MoveToFolder\"")))
            << e.Message().toStdString();
    }
    // the folder to move to is neither the data folder, however it is spelt, nor, when the
    // subfolders are read, one of them
    QDir().mkpath(in + QStringLiteral("/done"));
    const struct {
        QString MoveTo;
        bool Recursive;
        bool Refused;
    } moves[] = {{in + QStringLiteral("/"), false, true},
                 {in + QStringLiteral("/./"), true, true},
                 {in + QStringLiteral("/done"), true, true},
                 {in + QStringLiteral("/later"), true, true}, // not made yet
                 {in + QStringLiteral("/done"), false, false},
                 {Path(QStringLiteral("elsewhere")), true, false}};
    for (const auto& m : moves) {
        choice.MoveToFolder = m.MoveTo;
        choice.Recursive = m.Recursive;
        if (m.Refused)
            EXPECT_THROW(choice.CheckFolders(), Exception) << m.MoveTo.toStdString();
        else
            EXPECT_NO_THROW(choice.CheckFolders()) << m.MoveTo.toStdString();
    }
    choice.Recursive = false;
    choice.MoveToFolder.clear();
    EXPECT_THROW(MoveConvertedFiles({in + sep + QStringLiteral("a.xml")}, QStringLiteral("  ")),
                 Exception);
    EXPECT_TRUE(QFile::exists(in + sep + QStringLiteral("a.xml")));

    // moving: into the folder directly, made when missing; an existing target leaves the file,
    // and the mover says so
    QDir().mkpath(Path(QStringLiteral("done")));
    WriteFile(QStringLiteral("done/notes.txt"), "older");
    TLog::Initialize();
    TDebugHelper::Initialize();
    const QStringList failures =
        MoveConvertedFiles({in + sep + QStringLiteral("sub") + sep + QStringLiteral("c.xml"),
                            in + sep + QStringLiteral("notes.txt")},
                           Path(QStringLiteral("done")));
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("done/c.xml"))));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("in/sub/c.xml"))));
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("in/notes.txt"))));
    EXPECT_EQ(ReadFile(Path(QStringLiteral("done/notes.txt"))), QByteArray("older"));
    EXPECT_TRUE(TDebugHelper::GetLogText().contains(QStringLiteral("Move file ")));
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures[0].startsWith(QStringLiteral("Cannot move the converted file ") + in +
                                       sep + QStringLiteral("notes.txt")))
        << failures[0].toStdString();
    MoveConvertedFiles({in + sep + QStringLiteral("b.XML")}, Path(QStringLiteral("new/folder")));
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("new/folder/b.XML"))));
    TDebugHelper::Finalize();
}

} // namespace
