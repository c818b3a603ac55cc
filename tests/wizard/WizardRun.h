/*
 * Builds a complete running application around each test and takes it down again, so a test can
 * click through the wizard and then look into the database. The parts share global state: the hook
 * tables, the pinned locale, the application instance and its connection. SetUp fills these in
 * order and TearDown releases them, which lets the next test in the same process start fresh. The
 * helpers work on that connection or on the pages of a wizard that the test passes in.
 */
#pragma once

// The set-up of the wizard tests: offscreen widgets, every layer registered, the application
// object logged on to the SQL Server test double, and helpers that drive the pages as a user
// does (a test is skipped without the double).
#include "DoubleConnection.h"
#include "WriterRun.h"
#include "app/App.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "engine/DestOptions.h"
#include "engine/SessionExecutor.h"
#include "mainwindow/MainForm.h"
#include "platform/LocaleInfo.h"
#include "session/SessionObjectFactory.h"
#include "source/SourceSetOptions.h"
#include "source/XmlReader.h"
#include "source/XmlSourceOptions.h"
#include "support/TestSupport.h"
#include "table/TableCreator.h"
#include "wizard/ConvertWizard.h"
#include "wizard/SessionSaveDlg.h"
#include "wizard/WizardDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <memory>

namespace quarvel::test {

class TWizardTest : public TTempHome {
protected:
    void SetUp() override {
        TTempHome::SetUp();
        // Port 0 means the double is not there. GoogleTest still calls TearDown after a skip, so
        // TearDown must cope with a set-up that stopped here.
        if (TMssqlServer::Instance().Port() == 0)
            GTEST_SKIP() << "needs the test double's logon";
        // Qt reads this variable while QApplication is constructed, so it has to be set first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        FApp = std::make_unique<QApplication>(FArgc, FArgv);
        platform::TLocaleInfo::Pin(QLocale(QLocale::English));
        // The hooks are emptied before the layers and the GUI install theirs; in the other order
        // the new ones would be lost.
        AppHooks() = TAppHooks{};
        RegisterImportLayers();
        InstallGuiHooks();
        InstallWizardHooks();
        InitializeUnits();
        TQuarvel::GetInstance();
        DB()->GetConnection().Disconnect();
        DB()->GetConnection().Connect(TMssqlServer::Instance().ConnectionString());
        // The hook captures this fixture, so TearDown has to clear it before the object goes away.
        MessageHook() = [this](const QString& text) { Messages.append(text); };
    }
    void TearDown() override {
        MessageHook() = nullptr;
        DialogHook() = nullptr;
        if (auto* factory = DB())
            factory->GetConnection().Disconnect();
        TConvertApp::DestroyInstance();
        FinalizeUnits();
        AppHooks() = TAppHooks{};
        TaskHooks() = TTaskHooks{};
        platform::TLocaleInfo::Unpin();
        // The QApplication goes after the application instance, since widgets must not outlive it.
        FApp.reset();
        TTempHome::TearDown();
    }

    static TDBObjectFactory* DB() { return dynamic_cast<TDBObjectFactory*>(DestDBFactory()); }
    void Run(const QString& sql) { DB()->GetSqlExecutor().Execute(sql); }
    qint64 Count(const QString& table) { return CountRows(DB()->GetConnection(), table); }
    QList<QVariantList> Select(const QString& sql) {
        return SelectRows(DB()->GetConnection(), sql);
    }

    // The columns the reader finds under the record element of a file.
    static QStringList ColumnsOf(const QString& file, const QString& dataItem) {
        TXmlReader reader;
        reader.SetFileName(file);
        reader.DataItem = dataItem;
        reader.Open();
        QStringList names;
        for (int i = 0; i < reader.GetColumnCount(); ++i)
            names.append(reader.GetColumnName(i));
        return names;
    }
    // A table with a text column per name.
    void CreateTable(const QString& table, const QStringList& columns) {
        QStringList defs;
        for (const QString& c : columns)
            defs.append(QLatin1Char('[') + c + QStringLiteral("] nvarchar(800) null"));
        Run(QStringLiteral("if object_id('dbo.%1') is not null drop table dbo.[%1]").arg(table));
        // Both texts go into one arg call, so a %1 inside a column name is not replaced a second
        // time.
        Run(QStringLiteral("create table dbo.[%1] (%2)")
                .arg(table, defs.join(QStringLiteral(", "))));
    }
    QString Example() const { return QStringLiteral(QUARVEL_SOURCE_DIR "/examples/orders.xml"); }

    template <class T> static T* Control(QWidget* page, const QString& name) {
        T* found = page->findChild<T*>(name);
        // ASSERT works only in functions that return void, so EXPECT logs the missing name and
        // null is returned.
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }
    // Types a file name and commits it, as Enter does.
    static void ChooseFile(TConvertWizard& w, const QString& file) {
        auto* edit = Control<QLineEdit>(w.Page(0), QStringLiteral("edtDataFile"));
        // setText does not emit editingFinished, so the signal is sent by hand.
        edit->setText(file);
        Q_EMIT edit->editingFinished();
    }
    static void Next(TConvertWizard& w) { w.Page(w.CurrentPage())->NextButton()->click(); }
    static void Back(TConvertWizard& w) { w.Page(w.CurrentPage())->BackButton()->click(); }
    static void Pick(QComboBox* box, const QString& text) {
        const int at = box->findText(text);
        ASSERT_GE(at, 0) << text.toStdString();
        // setCurrentIndex emits currentIndexChanged but not activated, which Qt keeps for choices
        // made by the user.
        box->setCurrentIndex(at);
        Q_EMIT box->activated(at);
    }
    static QStringList MemoLines(TConvertWizard& w) {
        return Control<QPlainTextEdit>(w.Page(3), QStringLiteral("memOutput"))
            ->toPlainText()
            .split(QLatin1Char('\n'));
    }
    // Keeps the event loop running for at least ms milliseconds, so timers and queued signals are
    // served, which a plain sleep would block.
    static void Wait(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Answers the save dialog with fileName and its OK button.
    static std::function<int(QDialog&)> SaveAs(const QString& fileName) {
        // The name is captured by value because the function is called after SaveAs has returned.
        // A different dialog gets 0, which is QDialog's Rejected.
        return [fileName](QDialog& d) {
            auto* save = dynamic_cast<TSessionSaveDlg*>(&d);
            if (save == nullptr)
                return 0;
            save->SetFileName(fileName);
            save->Accept(TSessionPrompt::TSaveChoice::Ok);
            return save->result();
        };
    }

    QStringList Messages;

private:
    // QApplication refers to argc and argv for its whole life, so they are members, declared
    // before FApp and thus destroyed after it.
    int FArgc = 1;
    char FArg0[8] = "test";
    char* FArgv[2] = {FArg0, nullptr};
    std::unique_ptr<QApplication> FApp;
};

} // namespace quarvel::test
