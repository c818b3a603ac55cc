// Takes the screenshots of the user guide's first import: the start dialog, each page of the
// 1 To 1 wizard on the bundled example, and the save dialog. Run it under a real display
// (scripts/screenshots.sh uses xvfb-run):
//   wizard_screenshots <folder>
#include "DoubleConnection.h"
#include "app/App.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "engine/SessionExecutor.h"
#include "mainwindow/MainForm.h"
#include "session/SessionObjectFactory.h"
#include "source/XmlReader.h"
#include "source/XmlSourceOptions.h"
#include "support/Screenshot.h"
#include "table/TableCreator.h"
#include "wizard/ConvertWizard.h"
#include "wizard/SessionSaveDlg.h"
#include "wizard/StartTaskDlg.h"
#include "wizard/WizardDlg.h"
#include "writers/DataWriter.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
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
    factory->GetConnection().Disconnect();
    TConvertApp::DestroyInstance();
    FinalizeUnits();
    return 0;
}
