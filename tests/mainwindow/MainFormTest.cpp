#include "mainwindow/MainForm.h"
#include "app/App.h"
#include "app/Units.h"
#include "platform/Exception.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTimer>

using namespace quarvel;

namespace {

class MainFormTest : public test::TTempHome {};

// With no parameter the program opens its main window; an exception that escapes an event
// handler goes to exception.log (in the folder named after the executable) and is reported,
// and the window run goes on.
TEST_F(MainFormTest, WindowRunShowsTheMainWindowAndRoutesExceptions) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    InitializeUnits();
    TApp::SetCommandLine({});
    QString title;
    bool guiModeDuringRun = false;
    QStringList reports;
    AppHooks() = TAppHooks{};
    AppHooks().ShowExceptionReport = [&](const QString& m) { reports.append(m); };
    AppHooks().RunGUI = [&](TApp& app) {
        RunMainWindow(app, [&](TMainForm& form) {
            title = form.windowTitle();
            guiModeDuringRun = app.IsGUIMode();
            QTimer::singleShot(0, &form,
                               [] { throw Exception(QStringLiteral("boom in a handler")); });
            QTimer::singleShot(50, &form, [&form] { form.close(); });
        });
    };
    TQuarvel::GetInstance()->Run();
    EXPECT_FALSE(TApp::HasInstance());
    EXPECT_EQ(title, QStringLiteral("Quarvel"));
    EXPECT_TRUE(guiModeDuringRun);
    EXPECT_EQ(reports, QStringList{QStringLiteral("boom in a handler")});
    const QByteArray log = ReadFile(Path(QStringLiteral("data/test_mainwindow/exception.log")));
    EXPECT_TRUE(log.contains("] [error]\tboom in a handler\n")) << log.constData();
    AppHooks() = TAppHooks{};
    FinalizeUnits();
}

} // namespace
