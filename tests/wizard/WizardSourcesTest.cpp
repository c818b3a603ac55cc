// The wizard's other sources: a folder of files into one table, and a file downloaded from a
// URL; and the batch file that replays a saved session without the window.
#include "DoubleLogon.h"
#include "WizardRun.h"

#include "app/Settings.h"
#include "db/DBLogon.h"
#include "mainwindow/BatchFileCreateDlg.h"
#include "mainwindow/FileViewerForm.h"
#include "mainwindow/NewTaskWizard.h"
#include "mainwindow/Scintilla.h"
#include "mainwindow/SelectSourceFileTypeDlg.h"
#include "mainwindow/TaskListForm.h"
#include "wizard/ExecuteController.h"
#include "wizard/FolderChoiceController.h"
#include "wizard/OpenUrlDlg.h"
#include "wizard/SessionSaveDlg.h"
#include "wizard/StartTaskDlg.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>

using namespace quarvel;

namespace {

class WizardSourcesTest : public test::TWizardTest {
protected:
    static QString Text(QWidget* page, const char* name) {
        if (auto* label = page->findChild<QLabel*>(QString::fromLatin1(name)))
            return label->text();
        return QString();
    }
    static void SetFolder(QWidget* page, const char* name, const QString& folder) {
        Control<QLineEdit>(page, QString::fromLatin1(name))->setText(folder);
    }
    static QStringList Memo(QWidget* page) {
        return Control<QPlainTextEdit>(page, QStringLiteral("memOutput"))
            ->toPlainText()
            .split(QLatin1Char('\n'));
    }
    static void WriteText(const QString& file, const QByteArray& text) {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << file.toStdString();
        f.write(text);
    }
    // The application's logon to the double, as the logon dialog leaves it.
    static void FillLogon() {
        TDBLogonOption& option = DB()->GetLogon().GetLogonOption();
        auto& logon = dynamic_cast<TMsSqlDBLogonOption&>(option);
        test::FillDoubleLogon(logon);
        logon.SavePassword = true;
    }
};

// A folder of three files, one of which reads and two that do not (empty files are never the
// first file, so the source page shows the good one): the folder page counts them, the first
// file names the columns, the run imports one file, moves it on, and the files' bar stands at 1
// of 3. The saved session opens on its summary, and Back walks to the folder page.
TEST_F(WizardSourcesTest, FolderOfThreeFilesWithOneGoodMovesItOn) {
    const QString in = Path(QStringLiteral("in"));
    const QString done = Path(QStringLiteral("done"));
    QDir().mkpath(done);
    WriteText(in + QStringLiteral("/b1.xml"), QByteArray());
    WriteText(in + QStringLiteral("/b2.xml"), QByteArray());
    ASSERT_TRUE(QFile::copy(Example(), in + QStringLiteral("/good.xml")));
    WriteText(in + QStringLiteral("/notes.txt"), "not xml");
    const QStringList columns = ColumnsOf(Example(), QStringLiteral("<Orders>|<Order>"));
    CreateTable(QStringLiteral("Orders"), columns);

    TNTo1Wizard w;
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Open Source"));
    QWidget* folderPage = w.Page(0);
    EXPECT_FALSE(folderPage->findChild<QPushButton*>(QStringLiteral("btnBack"))->isVisible());
    auto* filter = Control<QComboBox>(folderPage, QStringLiteral("cbbFilter"));
    EXPECT_EQ(filter->currentText(), QStringLiteral("*.xml"));
    EXPECT_EQ(filter->count(), 2);
    SetFolder(folderPage, "edtDataFolder", in);
    // a stale count says so until Preview scans
    EXPECT_EQ(Text(folderPage, "lblFileCount"), QStringLiteral("Files :"));
    EXPECT_TRUE(
        Control<QLabel>(folderPage, QStringLiteral("hintPreview"))->isVisibleTo(folderPage));
    Control<QPushButton>(folderPage, QStringLiteral("btnPreview"))->click();
    EXPECT_EQ(Text(folderPage, "lblFileCount"), QStringLiteral("Files : 3"));
    EXPECT_EQ(Text(folderPage, "lblFirstFile"),
              QStringLiteral("First File : ") + in + QStringLiteral("/good.xml"));
    // moving into the data folder itself, by another spelling, is refused
    auto* move = Control<QCheckBox>(folderPage, QStringLiteral("chkMoveFiles"));
    move->click();
    EXPECT_TRUE(Control<QLineEdit>(folderPage, QStringLiteral("edtMoveToFolder"))->isEnabled());
    SetFolder(folderPage, "edtMoveToFolder", in + QStringLiteral("/"));
    Next(w);
    EXPECT_EQ(w.CurrentPage(), 0);
    EXPECT_EQ(Messages.value(0), QStringLiteral("The Move To Folder can not same to Data Folder."));
    Messages.clear();
    SetFolder(folderPage, "edtMoveToFolder", done);
    Control<QCheckBox>(folderPage, QStringLiteral("chkFileNameAsColumn"))->click();
    EXPECT_TRUE(Control<QCheckBox>(folderPage, QStringLiteral("chkWithoutExt"))->isEnabled());

    Next(w);
    ASSERT_EQ(w.CurrentPage(), 1) << Messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Source Config"));
    EXPECT_TRUE(w.Page(1)->BackButton()->isVisible());
    auto* file = Control<QLineEdit>(w.Page(1), QStringLiteral("edtDataFile"));
    EXPECT_EQ(file->text(), in + QStringLiteral("/good.xml"));
    EXPECT_FALSE(file->isEnabled());
    EXPECT_EQ(Text(w.Page(1), "lblRows"), QStringLiteral("3 Rows"));

    Next(w);
    ASSERT_EQ(w.CurrentPage(), 2) << Messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Control<QComboBox>(w.Page(2), QStringLiteral("cbbDestTable"))->currentText(),
              QStringLiteral("Orders"));
    Next(w);
    ASSERT_EQ(w.CurrentPage(), 3) << Messages.join(QLatin1Char('|')).toStdString();
    const QString summary =
        Control<QPlainTextEdit>(w.Page(3), QStringLiteral("memSummary"))->toPlainText();
    EXPECT_TRUE(summary.contains(in)) << summary.toStdString();

    Next(w);
    ASSERT_EQ(w.CurrentPage(), 4);
    QWidget* run = w.Page(4);
    EXPECT_EQ(run->objectName(), QStringLiteral("TOutputAllDlg"));
    const QStringList memo = Memo(run);
    EXPECT_EQ(memo.value(0), QStringLiteral("Converting..."));
    EXPECT_EQ(memo.count(QStringLiteral("Convert Failed")), 2) << memo.join('\n').toStdString();
    EXPECT_EQ(Count(QStringLiteral("dbo.Orders")), 3);
    auto* files = Control<QProgressBar>(run, QStringLiteral("pbBatch"));
    EXPECT_EQ(files->maximum(), 3);
    EXPECT_EQ(files->value(), 1);
    EXPECT_TRUE(Text(run, "lblBatchMessage").contains(QStringLiteral("Total Records: 3")))
        << Text(run, "lblBatchMessage").toStdString();
    // only the file that converted moved on
    EXPECT_TRUE(QFile::exists(done + QStringLiteral("/good.xml")));
    EXPECT_FALSE(QFile::exists(in + QStringLiteral("/good.xml")));
    EXPECT_TRUE(QFile::exists(in + QStringLiteral("/b1.xml")));
    EXPECT_TRUE(QFile::exists(in + QStringLiteral("/b2.xml")));

    const QString sessionFile = Path(QStringLiteral("folder.xin"));
    DialogHook() = SaveAs(sessionFile);
    static_cast<TConvertDlg*>(run)->SaveSessionButton()->click();
    ASSERT_TRUE(QFile::exists(sessionFile)) << Messages.join(QLatin1Char('|')).toStdString();
    const QByteArray saved = ReadFile(sessionFile);
    for (const char* key : {"ConvertType=XmlSetToTable", "MoveFiles=1", "FileNameAsColumn=1"})
        EXPECT_TRUE(saved.contains(key)) << key << "\n" << saved.constData();

    // the good file is back for the reopened session's first file
    ASSERT_TRUE(
        QFile::rename(done + QStringLiteral("/good.xml"), in + QStringLiteral("/good.xml")));
    TNTo1Wizard reopened;
    QStringList walked;
    DialogHook() = [&](QDialog& d) {
        auto& wizard = dynamic_cast<TConvertWizard&>(d);
        for (int step = 0; step < 4; ++step) {
            walked.append(wizard.windowTitle());
            Back(wizard);
        }
        walked.append(Control<QLineEdit>(wizard.Page(0), QStringLiteral("edtDataFolder"))->text());
        walked.append(
            Control<QCheckBox>(wizard.Page(0), QStringLiteral("chkMoveFiles"))->isChecked()
                ? QStringLiteral("move")
                : QStringLiteral("stay"));
        return 0;
    };
    reopened.LoadSession(sessionFile);
    EXPECT_EQ(walked, (QStringList{QStringLiteral("Summary"), QStringLiteral("Target"),
                                   QStringLiteral("Source Config"), QStringLiteral("Open Source"),
                                   in, QStringLiteral("move")}));
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join(QLatin1Char('|')).toStdString();
}

// The folder page says what is missing and scans nothing it was not given.
TEST_F(WizardSourcesTest, FolderPageSaysWhatIsMissing) {
    const QString in = Path(QStringLiteral("in"));
    QDir().mkpath(in);
    WriteText(in + QStringLiteral("/a.txt"), "text");
    TNTo1Wizard w;
    QWidget* page = w.Page(0);
    struct TCase {
        QString folder, moveTo;
        bool move, recursive;
        QString message;
    };
    const QList<TCase> cases{
        {QString(), QString(), false, false, QStringLiteral("Please select data folder.")},
        {in, QString(), true, false, QStringLiteral("Please select Move To Folder.")},
        {in, in + QStringLiteral("/gone"), true, false,
         QStringLiteral("The Move To Folder \"%1/gone\" not exists.").arg(in)},
        {in, in + QStringLiteral("/./"), true, false,
         QStringLiteral("The Move To Folder can not same to Data Folder.")},
        // no *.xml file: Next stays without a message
        {in, QString(), false, false, QString()},
    };
    for (const TCase& c : cases) {
        Messages.clear();
        SetFolder(page, "edtDataFolder", c.folder);
        Control<QCheckBox>(page, QStringLiteral("chkMoveFiles"))->setChecked(c.move);
        SetFolder(page, "edtMoveToFolder", c.moveTo);
        Next(w);
        EXPECT_EQ(w.CurrentPage(), 0);
        EXPECT_EQ(Messages.value(0), c.message) << c.folder.toStdString();
    }
    // a folder inside the data folder, with its subfolders read
    QDir().mkpath(in + QStringLiteral("/sub"));
    WriteText(in + QStringLiteral("/x.xml"), "<a><b>1</b></a>");
    Messages.clear();
    SetFolder(page, "edtMoveToFolder", in + QStringLiteral("/sub"));
    Control<QCheckBox>(page, QStringLiteral("chkMoveFiles"))->setChecked(true);
    Control<QCheckBox>(page, QStringLiteral("chkRecursive"))->setChecked(true);
    Next(w);
    EXPECT_EQ(w.CurrentPage(), 0);
    EXPECT_TRUE(Messages.value(0).contains(QStringLiteral("inside the Data Folder")))
        << Messages.join('|').toStdString();
    // Preview of an empty name lists nothing; of a folder without matches says so
    Messages.clear();
    SetFolder(page, "edtDataFolder", QString());
    Control<QPushButton>(page, QStringLiteral("btnPreview"))->click();
    EXPECT_EQ(Messages.value(0), QStringLiteral("Please select data folder."));
    SetFolder(page, "edtDataFolder", Path(QStringLiteral("empty")));
    QDir().mkpath(Path(QStringLiteral("empty")));
    Control<QPushButton>(page, QStringLiteral("btnPreview"))->click();
    EXPECT_EQ(Messages.value(1), QStringLiteral("No *.xml file in this folder."));
    EXPECT_EQ(Text(page, "lblFileCount"), QStringLiteral("Files : 0"));
}

// The save-to name follows the URL: its last segment without the query, "a" when there is none,
// in the program's data folder, with the source type's extension.
TEST_F(WizardSourcesTest, SaveToNameFollowsTheUrl) {
    const QString dir = GetAppDataDir(QStringLiteral("Quarvel"));
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("http://h/feeds/feed.xml?day=1&x=/y"), QStringLiteral("feed.xml")},
        {QStringLiteral("http://h/feed.xml#part/2"), QStringLiteral("feed.xml")},
        {QStringLiteral("http://h/feeds/"), QStringLiteral("a.xml")},
        {QStringLiteral("http://h/export"), QStringLiteral("export.xml")},
        {QStringLiteral("http://h/.."), QStringLiteral("a.xml")},
        {QStringLiteral("http://h/data.tar.gz"), QStringLiteral("data.tar.xml")},
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ(TOpenUrlDlg::SaveToNameFor(url, QStringLiteral("Xml")), dir + name)
            << url.toStdString();
    EXPECT_EQ(
        TOpenUrlDlg::SaveToNameFor(QStringLiteral("http://h/book.x"), QStringLiteral("Excel")),
        dir + QStringLiteral("book.xls"));
}

// A URL import from the loopback server: the URL page comes first without Back, Next asks for
// the download first, Save File downloads, and Next hands the file to the source page (which
// has Back). A 404 writes no file; Stop against a slow server keeps the old file, and while the
// transfer runs only Stop is enabled.
TEST_F(WizardSourcesTest, UrlPageDownloadsStopsAndRefusesA404) {
    test::THttpServer server(Example());
    if (server.Port == 0)
        GTEST_SKIP() << "python3 is needed for the HTTP server";
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.Port);
    const QStringList columns = ColumnsOf(Example(), QStringLiteral("<Orders>|<Order>"));
    CreateTable(QStringLiteral("Orders"), columns);

    T1To1Wizard w(nullptr, nullptr, QStringLiteral("Url"));
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Url"));
    TOpenUrlDlg* url = w.UrlDialog();
    ASSERT_NE(url, nullptr);
    EXPECT_FALSE(url->BackButton()->isVisible());
    url->UrlEdit()->setText(base + QStringLiteral("/missing"));
    const QString missing = url->SaveToFileName();
    EXPECT_EQ(missing, GetAppDataDir(QStringLiteral("Quarvel")) + QStringLiteral("missing.xml"));
    Next(w);
    EXPECT_EQ(w.CurrentPage(), 0);
    EXPECT_EQ(Messages.value(0),
              QStringLiteral("File ") + missing + QStringLiteral(" not exists."));
    Messages.clear();
    EXPECT_FALSE(url->SaveFile());
    EXPECT_TRUE(Messages.value(0).contains(QStringLiteral("404")))
        << Messages.join('|').toStdString();
    EXPECT_EQ(Text(url, "lblSaveMessage"), QStringLiteral("Download Failed."));
    EXPECT_FALSE(QFile::exists(missing));

    // Stop: the old file stays as it was; during the transfer only Stop acts
    url->UrlEdit()->setText(base + QStringLiteral("/slow"));
    const QString slow = url->SaveToFileName();
    WriteText(slow, "<old/>");
    Messages.clear();
    QList<bool> during;
    QTimer::singleShot(400, url, [&] {
        during = {url->NextButton()->isEnabled(), url->BackButton()->isEnabled(),
                  url->CancelButton()->isEnabled(), url->SaveFileButton()->isEnabled(),
                  url->StopButton()->isEnabled()};
        // closing the wizard waits for the transfer
        w.reject();
        url->StopButton()->click();
    });
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(url->SaveFile());
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(during, (QList<bool>{false, false, false, false, true}));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(Messages.value(0), QStringLiteral("Download Stopped."));
    EXPECT_EQ(ReadFile(slow), QByteArray("<old/>"));
    EXPECT_TRUE(url->NextButton()->isEnabled());
    EXPECT_FALSE(url->StopButton()->isEnabled());

    // a whole download, then the source page with the file
    url->UrlEdit()->setText(base + QStringLiteral("/orders.xml"));
    Messages.clear();
    EXPECT_TRUE(url->SaveFile()) << Messages.join('|').toStdString();
    Next(w);
    ASSERT_EQ(w.CurrentPage(), 1) << Messages.join('|').toStdString();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Source"));
    EXPECT_TRUE(w.Page(1)->BackButton()->isVisible());
    EXPECT_EQ(Control<QLineEdit>(w.Page(1), QStringLiteral("edtDataFile"))->text(),
              GetAppDataDir(QStringLiteral("Quarvel")) + QStringLiteral("orders.xml"));
    EXPECT_EQ(Text(w.Page(1), "lblRows"), QStringLiteral("3 Rows"));
    Next(w);
    Next(w);
    ASSERT_EQ(w.CurrentPage(), 3) << Messages.join('|').toStdString();
    Next(w);
    EXPECT_EQ(Count(QStringLiteral("dbo.Orders")), 3) << Memo(w.Page(4)).join('\n').toStdString();

    // the saved session keeps the address and opens on the URL page
    const QString sessionFile = Path(QStringLiteral("feed.xif"));
    DialogHook() = SaveAs(sessionFile);
    static_cast<TConvertDlg*>(w.Page(4))->SaveSessionButton()->click();
    EXPECT_TRUE(ReadFile(sessionFile).contains("SourceStoreType=Url"));
    QStringList shown;
    DialogHook() = [&shown](QDialog& d) {
        auto& wizard = dynamic_cast<TConvertWizard&>(d);
        shown = {wizard.windowTitle(), wizard.UrlDialog()->Url(),
                 wizard.UrlDialog()->SaveToFileName()};
        return 0;
    };
    TaskHooks().Open1To1Session(nullptr, sessionFile);
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Url"), base + QStringLiteral("/orders.xml"),
                                  GetAppDataDir(QStringLiteral("Quarvel")) +
                                      QStringLiteral("orders.xml")}));
    EXPECT_TRUE(Messages.isEmpty()) << Messages.join('|').toStdString();
}

// A stored address's user and password are never shown: the edit has the address without them,
// the download still logs on, and another host never gets them.
TEST_F(WizardSourcesTest, UrlPageKeepsAStoredLogonOutOfSight) {
    test::THttpServer server(Example());
    if (server.Port == 0)
        GTEST_SKIP() << "python3 is needed for the HTTP server";
    T1To1Wizard w(nullptr, nullptr, QStringLiteral("Url"));
    TOpenUrlDlg* url = w.UrlDialog();
    const QString plain = QStringLiteral("http://127.0.0.1:%1/private").arg(server.Port);
    url->SetStoredUrl(QStringLiteral("http://reader:secret@127.0.0.1:%1/private").arg(server.Port));
    EXPECT_EQ(url->UrlEdit()->text(), plain);
    EXPECT_TRUE(url->SaveFile()) << Messages.join('|').toStdString();
    EXPECT_EQ(ReadFile(url->SaveToFileName()), ReadFile(Example()));
    url->UrlEdit()->setText(QStringLiteral("http://localhost:%1/private").arg(server.Port));
    EXPECT_EQ(url->Url(), url->UrlEdit()->text());
}

// "Save && Make Batch File" leads to the batch file dialog with the names beside the session;
// the dialog never shows the password, writes the logon into the session file (private to its
// user) and a script that runs the session headless: a session path holding blanks, $HOME, a
// backtick command and a quote runs that session and nothing else.
TEST_F(WizardSourcesTest, BatchFileRunsTheSavedSessionHeadless) {
    const QStringList columns = ColumnsOf(Example(), QStringLiteral("<Orders>|<Order>"));
    CreateTable(QStringLiteral("Orders"), columns);
    FillLogon();
    const QString folder = Path(QStringLiteral("my $HOME `touch pwned` \"q\""));
    QDir().mkpath(folder);
    const QString sessionFile = folder + QStringLiteral("/orders.v1.xif");

    T1To1Wizard w;
    w.show();
    ChooseFile(w, Example());
    Next(w);
    Next(w);
    Next(w);
    ASSERT_EQ(w.CurrentPage(), 3) << Messages.join('|').toStdString();
    ASSERT_EQ(Count(QStringLiteral("dbo.Orders")), 3);
    QString shownParams, viewed;
    QStringList presets;
    DialogHook() = [&](QDialog& d) {
        if (auto* save = dynamic_cast<TSessionSaveDlg*>(&d)) {
            save->SetFileName(sessionFile);
            save->Accept(TSessionPrompt::TSaveChoice::SaveAndMakeBatch);
            return save->result();
        }
        if (auto* viewer = dynamic_cast<TFileViewerForm*>(&d)) {
            viewed = viewer->Editor()->text();
            return 0;
        }
        auto* dialog = dynamic_cast<TLogonBatchFileCreateDlg*>(&d);
        if (dialog == nullptr)
            return 0;
        shownParams = dialog->TargetParams()->text();
        presets = {dialog->LogEdit()->FileName(), dialog->BatchEdit()->FileName()};
        dialog->Options().ProgramFile = QStringLiteral(QUARVEL_EXE);
        dialog->OkButton()->click();
        return dialog->result();
    };
    static_cast<TConvertDlg*>(w.Page(3))->SaveSessionButton()->click();
    // the suffix alone is replaced, not the first ".v1" or ".xif" in the path
    EXPECT_EQ(presets, (QStringList{folder + QStringLiteral("/orders.v1.log"),
                                    folder + QStringLiteral("/orders.v1.sh")}));
    EXPECT_TRUE(shownParams.contains(QStringLiteral("mssql_password=\"******\"")))
        << shownParams.toStdString();
    EXPECT_FALSE(shownParams.contains(QStringLiteral("Quarvel-Test-1")));
    const QString script = presets.value(1);
    ASSERT_TRUE(QFile::exists(script)) << Messages.join('|').toStdString();
    EXPECT_EQ(Messages.value(0), QStringLiteral("File ") + script + QStringLiteral(" Created."));
    EXPECT_TRUE(viewed.startsWith(QStringLiteral("#!/bin/sh\n"))) << viewed.toStdString();
    EXPECT_FALSE(viewed.contains(QStringLiteral("mssql_"))) << viewed.toStdString();
    EXPECT_TRUE(QFileInfo(script).isExecutable());
    EXPECT_EQ(QFileInfo(sessionFile).permissions() & 0x0077, QFileDevice::Permissions());
    const QByteArray saved = ReadFile(sessionFile);
    EXPECT_TRUE(saved.contains("[TargetDB]")) << saved.constData();
    EXPECT_FALSE(saved.contains("Quarvel-Test-1"));

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(Path(QString()));
    run.start(script, {});
    ASSERT_TRUE(run.waitForFinished(120000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();
    EXPECT_EQ(Count(QStringLiteral("dbo.Orders")), 6);
    const QByteArray log = ReadFile(presets.value(0));
    EXPECT_TRUE(log.contains("End Convert")) << log.constData();
    // nothing but the session ran: no command from the name
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("pwned"))));
    EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));

    // "Create && Schedule Task": the wizard with the script as its program, then the list; the
    // task's line runs the script, which leaves its log
    test::TFakeCrontab crontab(Path(QStringLiteral("bin")));
    QFile::remove(presets.value(0));
    QStringList listed;
    DialogHook() = [&](QDialog& d) {
        if (auto* wizard = dynamic_cast<TNewTaskWizard*>(&d)) {
            EXPECT_EQ(wizard->Application()->FileName(), script);
            EXPECT_TRUE(wizard->Parameters()->text().isEmpty());
            wizard->Next();
            wizard->NameEdit()->setText(QStringLiteral("Orders nightly"));
            wizard->Next();
            wizard->Next();
            wizard->Next();
            return wizard->result();
        }
        if (auto* list = dynamic_cast<TTaskListForm*>(&d))
            for (int i = 0; i < list->List()->topLevelItemCount(); ++i)
                listed.append(list->List()->topLevelItem(i)->text(0));
        return 0;
    };
    TLogonBatchFileCreateDlg batch(nullptr, &DB()->GetLogon().GetLogonOption());
    batch.SetSessionFile(sessionFile);
    batch.Options().ProgramFile = QStringLiteral(QUARVEL_EXE);
    ASSERT_FALSE(batch.ScheduleButton()->isHidden());
    batch.ScheduleButton()->click();
    EXPECT_EQ(listed, QStringList{QStringLiteral("Orders nightly")})
        << Messages.join('|').toStdString();
    const QString line = QString::fromUtf8(crontab.Table()).trimmed();
    EXPECT_TRUE(line.contains(QStringLiteral("# quarvel-task:"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("Quarvel-Test-1")));
    QProcess cron;
    cron.setProcessEnvironment(env);
    cron.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), platform::TTaskScheduler::CronCommand(line)});
    ASSERT_TRUE(cron.waitForFinished(120000));
    EXPECT_EQ(cron.exitCode(), 0) << cron.readAllStandardError().constData();
    EXPECT_TRUE(ReadFile(presets.value(0)).contains("End Convert"));
    EXPECT_EQ(Count(QStringLiteral("dbo.Orders")), 9);
}

// The dialog's checks: every name given, an existing session file of a known kind, three
// different files, no line breaks; nothing is written while a check fails.
TEST_F(WizardSourcesTest, BatchFileChecksBeforeItWrites) {
    FillLogon();
    const QString session = Path(QStringLiteral("s.xif"));
    WriteText(session, "[Convert]\n");
    WriteText(Path(QStringLiteral("notes.txt")), "x");
    TLogonBatchOptions options;
    options.TargetLogon = &DB()->GetLogon().GetLogonOption();
    struct TCase {
        QString session, log, batch, error;
    };
    const QString three = QStringLiteral("The session file, the log file and the batch file must "
                                         "be three different files.");
    const QList<TCase> cases{
        {QString(), QStringLiteral("l.log"), QStringLiteral("b.sh"),
         QStringLiteral("Please enter sessoin file name.")},
        {session, QString(), QStringLiteral("b.sh"), QStringLiteral("Please enter log file name.")},
        {session, QStringLiteral("l.log"), QString(),
         QStringLiteral("Please enter batch file name.")},
        {Path(QStringLiteral("typo.xif")), Path(QStringLiteral("l.log")),
         Path(QStringLiteral("b.sh")),
         QStringLiteral("The session file \"%1\" does not exist. Save the session first.")
             .arg(Path(QStringLiteral("typo.xif")))},
        {Path(QStringLiteral("notes.txt")), Path(QStringLiteral("l.log")),
         Path(QStringLiteral("b.sh")), QStringLiteral("not a session file")},
        {session, Path(QStringLiteral("l.log")), session, three},
        {session, Path(QStringLiteral("./s.xif")), Path(QStringLiteral("b.sh")), three},
        {session, Path(QStringLiteral("x.log")), Path(QStringLiteral("x.log")), three},
        {session, Path(QStringLiteral("l\n.log")), Path(QStringLiteral("b.sh")),
         QStringLiteral("line break")},
    };
    for (const TCase& c : cases) {
        options.SessionFile = c.session;
        options.LogFile = c.log;
        options.BatchFile = c.batch;
        EXPECT_FALSE(options.Check()) << c.session.toStdString();
        EXPECT_TRUE(options.ErrorText.contains(c.error)) << options.ErrorText.toStdString();
    }
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("typo.xif"))));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("b.sh"))));
    EXPECT_EQ(ReadFile(session), QByteArray("[Convert]\n"));
    // a logon whose own check fails stops it with that logon's message
    auto& logon = dynamic_cast<TMsSqlDBLogonOption&>(DB()->GetLogon().GetLogonOption());
    logon.Server.clear();
    options.SessionFile = session;
    options.LogFile = Path(QStringLiteral("l.log"));
    options.BatchFile = Path(QStringLiteral("b.sh"));
    EXPECT_FALSE(options.Check());
    EXPECT_FALSE(options.ErrorText.isEmpty());
}

// The script's quoting: ordinary names stay as they are, what the shell would read inside double
// quotes is escaped.
TEST(BatchFileQuoting, NamesReachTheProgramAsTheyStand) {
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("/data/s.xif"), QStringLiteral("\"/data/s.xif\"")},
        {QStringLiteral("/my data/s 1.xif"), QStringLiteral("\"/my data/s 1.xif\"")},
        {QStringLiteral("/d/$HOME/`id`/\"q\"\\x"),
         QStringLiteral("\"/d/\\$HOME/\\`id\\`/\\\"q\\\"\\\\x\"")},
    };
    for (const auto& [name, quoted] : cases)
        EXPECT_EQ(ShellDoubleQuoted(name), quoted);
    TBatchOptions options;
    options.ProgramFile = QStringLiteral("/apps/prog");
    options.SessionFile = QStringLiteral("s.xif");
    options.LogFile = QStringLiteral("s.log");
    EXPECT_EQ(options.CommandLine(),
              QStringLiteral("\"/apps/prog\"  session=\"s.xif\" logfile=\"s.log\""));
    EXPECT_EQ(ReplaceFileSuffix(QStringLiteral("/a.xif/b.xif"), QStringLiteral(".log")),
              QStringLiteral("/a.xif/b.log"));
    EXPECT_EQ(ReplaceFileSuffix(QStringLiteral("/a.b/c"), QStringLiteral(".sh")),
              QStringLiteral("/a.b/c.sh"));
}

// A password holding a quote is hidden whole.
TEST(BatchFileQuoting, ShownParametersHideTheWholePassword) {
    TMsSqlDBLogonOption logon;
    logon.Server = QStringLiteral("db");
    logon.Username = QStringLiteral("u");
    logon.Password = QStringLiteral("a\" mssql_server=\"b");
    const QString shown = logon.GetShownCmdLineParams();
    EXPECT_TRUE(shown.contains(QStringLiteral(" mssql_password=\"******\" mssql_server=\"db\"")))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("a\"")));
}

} // namespace

namespace {

// The window offers the folder tasks and the tools: "Import N Files To 1 Table" and the start
// dialog's N To 1 link open the N To 1 wizard, "Import 1 File To 1 Table" asks where the file
// comes from, and "Create Batch File" opens the batch dialog with the logon.
TEST_F(WizardSourcesTest, WindowStartsTheFolderWizardAndTheTools) {
    QStringList opened;
    DialogHook() = [&opened](QDialog& d) {
        if (auto* select = dynamic_cast<TSelectSourceFileTypeDlg*>(&d)) {
            select->UrlButton()->setChecked(true);
            return static_cast<int>(QDialog::Accepted);
        }
        if (auto* start = dynamic_cast<TStartTaskDlg*>(&d)) {
            Q_EMIT start->Link(QStringLiteral("lnkWizardNTo1"))->linkActivated(QStringLiteral("#"));
            return start->result();
        }
        opened.append(d.objectName() + QLatin1Char(':') + d.windowTitle());
        return 0;
    };
    TSettings::ShowLaunch = false;
    TMainForm form(DB());
    form.show();
    Wait(200);
    for (const char* name : {"actNTo1", "act1To1", "actSelectTask", "actCreateBatchFile"}) {
        QAction* action = form.Action(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        EXPECT_TRUE(action->isEnabled()) << name;
        action->trigger();
    }
    EXPECT_EQ(opened, (QStringList{QStringLiteral("TConvertWizard:Open Source"),
                                   QStringLiteral("TConvertWizard:Url"),
                                   QStringLiteral("TConvertWizard:Open Source"),
                                   QStringLiteral("TLogonBatchFileCreateDlg:Create Batch File")}));
    EXPECT_NE(form.Action(QStringLiteral("actScheduledTasks")), nullptr);
    form.close();
}

} // namespace
