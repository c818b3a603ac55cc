#pragma once

// The set-up of the window tests: offscreen widgets, the window hooks, the database classes,
// and the test double's logon (a test is skipped without it).
#include "DoubleConnection.h"
#include "app/App.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "mainwindow/MainForm.h"
#include "support/TestSupport.h"
#include "table/TableCreator.h"

#include <QApplication>
#include <memory>

namespace quarvel::test {

class TGuiTest : public TTempHome {
protected:
    void SetUp() override {
        TTempHome::SetUp();
        if (TMssqlServer::Instance().Port() == 0)
            GTEST_SKIP() << "needs the test double's logon";
        qputenv("QT_QPA_PLATFORM", "offscreen");
        FApp = std::make_unique<QApplication>(FArgc, FArgv);
        AppHooks() = TAppHooks{};
        RegisterDBClasses();
        RegisterTableClasses();
        InstallGuiHooks();
        InitializeUnits();
    }
    void TearDown() override {
        MessageHook() = nullptr;
        DialogHook() = nullptr;
        FinalizeUnits();
        AppHooks() = TAppHooks{};
        FApp.reset();
        TTempHome::TearDown();
    }

private:
    int FArgc = 1;
    char FArg0[8] = "test";
    char* FArgv[2] = {FArg0, nullptr};
    std::unique_ptr<QApplication> FApp;
};

} // namespace quarvel::test
