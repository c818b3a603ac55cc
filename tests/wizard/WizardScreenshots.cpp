// Takes the screenshots of the user guide's imports: the start dialog, each page of the 1 To 1
// wizard on the bundled example, the save dialog, the URL page after a download from a loopback
// server, the folder page and the run of a folder, and the batch file dialog. Run it under a real
// display (scripts/screenshots.sh uses xvfb-run):
//   wizard_screenshots <folder>
#include "DoubleConnection.h"
#include "app/App.h"
#include "app/Units.h"
#include "db/DBLogon.h"
#include "db/DBObjectFactory.h"
#include "engine/SessionExecutor.h"
#include "mainwindow/BatchFileCreateDlg.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/SelectSourceFileTypeDlg.h"
#include "session/SessionObjectFactory.h"
#include "source/XmlReader.h"
#include "source/XmlSourceOptions.h"
#include "support/Screenshot.h"
#include "support/TestSupport.h"
#include "table/TableCreator.h"
#include "wizard/ConvertWizard.h"
#include "wizard/OpenUrlDlg.h"
#include "wizard/SessionSaveDlg.h"
#include "wizard/StartTaskDlg.h"
#include "wizard/WizardDlg.h"
#include "writers/DataWriter.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cstdio>

using namespace quarvel;

namespace {
void Save(QWidget& w, const QString& folder, const QString& name) {
    test::SaveScreenshot(w, folder, name);
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(folder);
    RegisterImportLayers();
    InstallGuiHooks();
    InstallWizardHooks();
    InitializeUnits();
    TQuarvel::GetInstance();
    auto* factory = dynamic_cast<TDBObjectFactory*>(DestDBFactory());
    factory->GetConnection().Connect(test::TMssqlServer::Instance().ConnectionString());
    const QString example = QStringLiteral(QUARVEL_SOURCE_DIR "/examples/orders.xml");

    // a table for the example's orders, with the types a user would choose
    TXmlReader reader;
    reader.SetFileName(example);
    reader.DataItem = QStringLiteral("<Orders>|<Order>");
    reader.Open();
    QStringList columns;
    for (int i = 0; i < reader.GetColumnCount(); ++i) {
        const QString name = reader.GetColumnName(i);
        const QString type = name == QStringLiteral("id")          ? QStringLiteral("int")
                             : name == QStringLiteral("OrderDate") ? QStringLiteral("datetime2(0)")
                             : name == QStringLiteral("Total")     ? QStringLiteral("decimal(12,2)")
                             : name == QStringLiteral("Paid")      ? QStringLiteral("bit")
                                                              : QStringLiteral("nvarchar(100)");
        columns.append(QLatin1Char('[') + name + QStringLiteral("] ") + type);
    }
    TUniSqlExecutor& sql = factory->GetSqlExecutor();
    sql.Execute(QStringLiteral("drop table if exists dbo.Orders"));
    sql.Execute(QStringLiteral("create table dbo.Orders (") + columns.join(QStringLiteral(", ")) +
                QLatin1Char(')'));

    {
        TMainForm form(factory);
        TStartTaskDlg start(form);
        start.show();
        Save(start, folder, QStringLiteral("start-dialog"));
    }

    T1To1Wizard wizard;
    wizard.show();
    auto* file = wizard.Page(0)->findChild<QLineEdit*>(QStringLiteral("edtDataFile"));
    file->setText(example);
    Q_EMIT file->editingFinished();
    Save(wizard, folder, QStringLiteral("wizard-source"));
    auto* showAs = wizard.Page(0)->findChild<QComboBox*>(QStringLiteral("cbbShowAs"));
    showAs->setCurrentIndex(1);
    Save(wizard, folder, QStringLiteral("wizard-source-file"));
    showAs->setCurrentIndex(0);
    wizard.Page(0)->NextButton()->click();
    Save(wizard, folder, QStringLiteral("wizard-target"));
    wizard.Page(1)->NextButton()->click();
    Save(wizard, folder, QStringLiteral("wizard-summary"));
    wizard.Page(2)->NextButton()->click();
    Save(wizard, folder, QStringLiteral("wizard-run"));

    TSessionPrompt::TSaveRequest request;
    request.Caption = QStringLiteral("Save Session");
    QString title;
    wizard.Session().GetTitle(title);
    request.Label = QStringLiteral("Save Session (") +
                    title.replace(QStringLiteral("\r\n"), QStringLiteral("  ")) + QLatin1Char(')');
    request.FileName = QStringLiteral("daily orders");
    request.Filter = wizard.Session().Filter();
    request.DefaultExt = wizard.Session().DefaultExt();
    TSessionSaveDlg save(request);
    save.show();
    Save(save, folder, QStringLiteral("wizard-save-session"));
    wizard.hide();

    {
        TSelectSourceFileTypeDlg select;
        select.UrlButton()->setChecked(true);
        select.show();
        Save(select, folder, QStringLiteral("select-convert-type"));
    }

    // a download from a server on the loopback
    {
        test::THttpServer server(example);
        T1To1Wizard url(nullptr, nullptr, QStringLiteral("Url"));
        url.show();
        url.UrlDialog()->UrlEdit()->setText(
            QStringLiteral("http://127.0.0.1:%1/orders.xml").arg(server.Port));
        if (server.Port != 0)
            url.UrlDialog()->SaveFile();
        Save(url, folder, QStringLiteral("wizard-url"));
        url.hide();
    }

    // a folder of three copies of the example, moved on after the import
    const QString data = QDir::homePath() + QStringLiteral("/incoming");
    const QString done = QDir::homePath() + QStringLiteral("/imported");
    QDir().mkpath(data);
    QDir().mkpath(done);
    for (const char* name : {"orders-0601.xml", "orders-0602.xml", "orders-0603.xml"})
        QFile::copy(example, data + QLatin1Char('/') + QLatin1String(name));
    {
        TNTo1Wizard set;
        set.show();
        QWidget* page = set.Page(0);
        page->findChild<QLineEdit*>(QStringLiteral("edtDataFolder"))->setText(data);
        page->findChild<QPushButton*>(QStringLiteral("btnPreview"))->click();
        page->findChild<QCheckBox*>(QStringLiteral("chkMoveFiles"))->click();
        page->findChild<QLineEdit*>(QStringLiteral("edtMoveToFolder"))->setText(done);
        Save(set, folder, QStringLiteral("wizard-folder"));
        for (int step = 0; step < 3; ++step)
            set.Page(step)->NextButton()->click();
        set.Page(3)->NextButton()->click();
        Save(set, folder, QStringLiteral("wizard-folder-run"));
        set.hide();
    }

    {
        auto& logon = dynamic_cast<TMsSqlDBLogonOption&>(factory->GetLogon().GetLogonOption());
        logon.Server = QStringLiteral("127.0.0.1");
        logon.Port = QStringLiteral("1433");
        logon.Database = QStringLiteral("sales");
        logon.Authentication = QStringLiteral("SQL Server Authentication");
        logon.Username = QStringLiteral("loader");
        logon.Password = QStringLiteral("secret");
        TLogonBatchFileCreateDlg batch(nullptr, &logon);
        batch.SetSessionFile(QDir::homePath() + QStringLiteral("/sessions/daily orders.xif"));
        batch.show();
        Save(batch, folder, QStringLiteral("batch-file"));
    }
    factory->GetConnection().Disconnect();
    TConvertApp::DestroyInstance();
    FinalizeUnits();
    return 0;
}
