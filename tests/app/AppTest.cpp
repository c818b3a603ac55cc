#include "app/App.h"
#include "app/Settings.h"
#include "app/Units.h"
#include "platform/Exception.h"
#include "support/TestSupport.h"

#include <QFile>
#include <vector>

using namespace quarvel;

namespace {

// Points to the running fixture's event list from SetUp to TearDown and is null otherwise.
// Recorders reach the list through it because the application owns them, not the fixture.
std::vector<QString>* GEvents = nullptr;

// An owned part of the application that records its own end.
class TRecorder : public TObject {
public:
    explicit TRecorder(QString name) : FName(std::move(name)) {}
    // The null check keeps a recorder that is destroyed outside a test from writing to a list that
    // no longer exists.
    ~TRecorder() override {
        if (GEvents != nullptr)
            GEvents->push_back(QStringLiteral("free ") + FName);
    }
    QString FName;
};

class AppTest : public test::TTempHome {
protected:
    void SetUp() override {
        TTempHome::SetUp();
        GEvents = &FEvents;
        InitializeUnits();
        auto& h = AppHooks();
        // Starts from empty hooks, so a hook not assigned below, such as RunCmdLine, stays unset
        // until a test assigns it.
        h = TAppHooks{};
        h.CreateSessionObjectFactory = [] {
            return std::make_unique<TRecorder>(QStringLiteral("session object factory"));
        };
        // The one factory hook that also logs its creation: a type "MsSql" gives "db factory
        // MsSql" when made and "free db factory MsSql" when released.
        h.CreateDBObjectFactory = [this](const QString& type) {
            FEvents.push_back(QStringLiteral("db factory ") + type);
            return std::make_unique<TRecorder>(QStringLiteral("db factory ") + type);
        };
        // Tells the two convert factories apart by their database factory: with no source type
        // chosen the source side gets null, which names it "source".
        h.CreateDBConvertObjectFactory = [this](TObject* db) {
            const QString name = db == nullptr ? QStringLiteral("source") : QStringLiteral("dest");
            return std::make_unique<TRecorder>(QStringLiteral("convert factory ") + name);
        };
        h.CreateLogonBatchFileCreator = [](TObject*, TObject*) {
            return std::make_unique<TRecorder>(QStringLiteral("batch file creator"));
        };
        h.CreateSessionManager = [](TObject* creator) {
            EXPECT_NE(creator, nullptr);
            return std::make_unique<TRecorder>(QStringLiteral("session manager"));
        };
        h.ShowExceptionReport = [this](const QString& m) {
            FEvents.push_back(QStringLiteral("report ") + m);
        };
    }
    // The order matters. The application goes first, while GEvents still takes the releases of its
    // parts. The hooks are cleared next, since several capture this fixture, and units are
    // finalised once no application is left.
    void TearDown() override {
        // Run destroys the application itself and a failed start leaves none, so there may be
        // nothing to destroy here.
        if (TApp::HasInstance())
            TConvertApp::DestroyInstance();
        AppHooks() = TAppHooks{};
        TApp::SetCommandLine({});
        FinalizeUnits();
        GEvents = nullptr;
        TTempHome::TearDown();
    }
    std::vector<QString> FEvents;
};

// The same object answers both times, so the mode has to follow the current command line and not
// the one present at construction.
TEST_F(AppTest, AnyParameterSelectsTheCommandLineRun) {
    TApp::SetCommandLine({});
    EXPECT_FALSE(TQuarvel::GetInstance()->IsCmdLineMode());
    TApp::SetCommandLine({QStringLiteral("anything=1")});
    EXPECT_TRUE(TQuarvel::GetInstance()->IsCmdLineMode());
}

// Unlike TQuarvel::GetInstance, which creates the object on first use, these accessors throw. The
// test therefore must not create the application first.
TEST_F(AppTest, AccessorsWithoutTheApplicationRaiseTheirTexts) {
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {{[] { TApp::GetInstance(); }, "TApp not create."},
                          {[] { TConvertApp::Instance(); }, "TConvertApp not create."},
                          {[] { TDBConvertApp::Instance(); }, "TDBConvertApp not create."}};
    for (const Case& c : cases) {
        try {
            c.call();
            // Reached only when the accessor returned without throwing.
            ADD_FAILURE() << c.message;
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), QString::fromLatin1(c.message));
        }
    }
}

TEST_F(AppTest, ConstructionBuildsTheDestinationSideOnlyAndASecondObjectAbortsSilently) {
    TQuarvel* app = TQuarvel::GetInstance();
    EXPECT_EQ(app, TQuarvel::GetInstance());
    EXPECT_EQ(TApp::GetInstance(), app);
    EXPECT_EQ(TDBConvertApp::Instance(), app);
    EXPECT_EQ(app->DestDBType(), QStringLiteral("MsSql"));
    EXPECT_TRUE(app->SourceDBType().isEmpty());
    EXPECT_EQ(app->SourceDBFactory(), nullptr);
    EXPECT_EQ(SourceDBFactory(), nullptr);
    EXPECT_NE(DestDBFactory(), nullptr);
    EXPECT_EQ(app->GetSourceLogonOption(), nullptr);
    // Comparing the whole list also proves that no factory was requested for the source side.
    EXPECT_EQ(FEvents, std::vector<QString>{QStringLiteral("db factory MsSql")});
    // The throwing constructor must leave the first object registered, which the next line checks.
    EXPECT_THROW(TQuarvel second, EAbort);
    EXPECT_EQ(TApp::GetInstance(), app);
}

TEST_F(AppTest, RunLogsStartAndFreesEverythingInOrder) {
    TApp::SetCommandLine({QStringLiteral("session=x.xif")});
    AppHooks().RunCmdLine = [this](TDBConvertApp& app) {
        // The parameter is a TDBConvertApp reference, yet "run TQuarvel" is expected below:
        // ClassName has to name the object's actual class.
        FEvents.push_back(QStringLiteral("run ") + app.ClassName());
        return true;
    };
    TDebugHelper::ClearLog();
    TQuarvel::GetInstance()->Run();
    // Run has freed the application, so a pointer obtained before it would now dangle.
    EXPECT_FALSE(TApp::HasInstance());
    EXPECT_EQ(MaxProgressStep, 1000);
    EXPECT_TRUE(TDebugHelper::GetLogText().contains(QStringLiteral("[debug]\tStart test_app\n")));
    // The full sequence is compared, so a missing, extra or moved release fails. Convert
    // factories, managers and creators appear only when freed, as their hooks log nothing on
    // creation.
    const std::vector<QString> expected = {QStringLiteral("db factory MsSql"),
                                           QStringLiteral("run TQuarvel"),
                                           QStringLiteral("free session object factory"),
                                           QStringLiteral("free db factory MsSql"),
                                           QStringLiteral("free convert factory source"),
                                           QStringLiteral("free convert factory dest"),
                                           QStringLiteral("free session manager"),
                                           QStringLiteral("free batch file creator")};
    EXPECT_EQ(FEvents, expected);
    EXPECT_EQ(DestDBFactory(), nullptr);
}

// What escapes the command-line run fails it (exit 4) and is said; it is no crash to report.
TEST_F(AppTest, AnExceptionOfTheCommandLineRunFailsTheRun) {
    TApp::SetCommandLine({QStringLiteral("unread=1")});
    AppHooks().RunCmdLine = [](TDBConvertApp&) -> bool {
        throw Exception(QStringLiteral("no such session"));
    };
    TDebugHelper::ClearLog();
    // The exit code is static: cleared here so that the 4 can only come from this run, and again
    // below so that it does not leak out of the test.
    TApp::SetExitCode(0);
    TQuarvel::GetInstance()->Run();
    EXPECT_TRUE(TDebugHelper::GetLogText().contains(QStringLiteral("[error]\tno such session")));
    EXPECT_EQ(TApp::ExitCode(), 4);
    TApp::SetExitCode(0);
    EXPECT_FALSE(TExceptionStat::HasException());
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("data/test_app/exception.log"))));
    for (const QString& e : FEvents)
        EXPECT_FALSE(e.startsWith(QStringLiteral("report"))) << e.toStdString();
}

TEST_F(AppTest, AFailureWhileBuildingTheFactoriesIsReportedAndEndsTheStart) {
    AppHooks().CreateSessionManager = [](TObject*) -> std::unique_ptr<TObject> {
        throw Exception(QStringLiteral("factory broke"));
    };
    // The original exception goes to the report hook; the caller sees only EAbort.
    EXPECT_THROW(TQuarvel::GetInstance(), EAbort);
    EXPECT_FALSE(TApp::HasInstance());
    EXPECT_NE(std::find(FEvents.begin(), FEvents.end(), QStringLiteral("report factory broke")),
              FEvents.end());
    // what was built is freed again
    EXPECT_NE(
        std::find(FEvents.begin(), FEvents.end(), QStringLiteral("free session object factory")),
        FEvents.end());
}

TEST_F(AppTest, SystemInfoNamesTheDestinationVersionOnlyWhenConnected) {
    QString connected;
    // Captures the string by reference, so assigning it later simulates a connection without
    // replacing the hook. Empty means not connected.
    AppHooks().ConnectedServerVersion = [&](TObject*) { return connected; };
    TQuarvel* app = TQuarvel::GetInstance();
    QString info, dest;
    app->GetSystemInfo(info);
    EXPECT_TRUE(info.contains(QStringLiteral("\r\nSystem Language: ")));
    EXPECT_TRUE(info.contains(QStringLiteral("\r\nSystem Decimal Separator: ")));
    EXPECT_FALSE(info.contains(QStringLiteral("Dest DB Version: ")));
    app->GetDestDBInfo(dest);
    EXPECT_TRUE(dest.isEmpty());

    connected = QStringLiteral("16.0.1000");
    app->GetSystemInfo(info);
    EXPECT_TRUE(info.endsWith(QStringLiteral("\r\nDest DB Version: 16.0.1000")));
    EXPECT_FALSE(info.contains(QStringLiteral("Source DB Version: ")));
    app->GetDestDBInfo(dest);
    EXPECT_EQ(dest, QStringLiteral("DB Type: MsSql\r\nVersion: 16.0.1000"));
    // dest still holds the destination's text, so an empty result shows that the call overwrites
    // its argument even with nothing to tell.
    app->GetSourceDBInfo(dest);
    EXPECT_TRUE(dest.isEmpty());
}

TEST_F(AppTest, UnitsInitialiseInStageOrderAndFinaliseInReverse) {
    // SetUp has already initialised the units; they are stopped so that the two added below take
    // part in a fresh start.
    FinalizeUnits();
    std::vector<QString> order;
    // Registered before the cache unit though its stage comes later, so the expected order can
    // come only from the stages, not from registration.
    AddUnit(
        TUnitStage::ClassRegistrations, QStringLiteral("test classes"),
        [&] { order.push_back(QStringLiteral("init classes")); },
        [&] { order.push_back(QStringLiteral("final classes")); });
    AddUnit(
        TUnitStage::XmlDocCache, QStringLiteral("test cache"),
        [&] { order.push_back(QStringLiteral("init cache")); },
        [&] { order.push_back(QStringLiteral("final cache")); });
    InitializeUnits();
    const QStringList names = InitializedUnits();
    // Lists the built-in units too, so adding, renaming or moving one to another stage means
    // updating this list.
    EXPECT_EQ(names,
              QStringList({QStringLiteral("Log"), QStringLiteral("DebugHelper"),
                           QStringLiteral("DBImportSettings"), QStringLiteral("FileLineCountCache"),
                           QStringLiteral("DBExportSettings"), QStringLiteral("test cache"),
                           QStringLiteral("AppSettings"), QStringLiteral("test classes")}));
    FinalizeUnits();
    EXPECT_EQ(order, (std::vector<QString>{
                         QStringLiteral("init cache"), QStringLiteral("init classes"),
                         QStringLiteral("final classes"), QStringLiteral("final cache")}));
    // The callbacks refer to the local order list. Left registered, they would run again in
    // TearDown, after that list is gone.
    RemoveUnit(QStringLiteral("test classes"));
    RemoveUnit(QStringLiteral("test cache"));
    InitializeUnits(); // for TearDown
}

} // namespace
