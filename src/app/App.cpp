/*
 * Starts the program, chooses between a command-line and a window run, and takes everything down
 * in a fixed order. ProgramMain stores the arguments, initialises the units, has
 * TQuarvel::GetInstance build the one application object and calls its Run. Windows, databases and
 * sessions are reached through the function slots of AppHooks, and an empty slot means the program
 * goes without that ability. A static owner holds the object while FInstance points to it. The
 * object destroys itself at the end of a normal run, so arguments and exit code are reached
 * through static functions.
 */
#include "app/App.h"

#include "app/Settings.h"
#include "app/Units.h"
#include "platform/Exception.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

namespace quarvel {

// Stays 0 until TDataApp::Init sets it.
int MaxProgressStep = 0;
// Does not own the object; Owner() below does. The two are set and cleared together.
TApp* TApp::FInstance = nullptr;

namespace {
// A static inside a function is built on first use, so it does not depend on the initialisation
// order of other files.
std::unique_ptr<TApp>& Owner() {
    static std::unique_ptr<TApp> owner;
    return owner;
}
// Kept outside the application object because ProgramMain stores the arguments before that object
// exists.
QStringList& Arguments() {
    static QStringList arguments;
    return arguments;
}
// Borrowed copies of the pointers in TDBConvertApp, for callers that have no application object at
// hand. They are set at the end of CreateDBObjects and are null before it and from the start of
// FreeDBObjects.
TObject* GSourceDBFactory = nullptr;
TObject* GDestDBFactory = nullptr;
TObject* GSourceConvertFactory = nullptr;
TObject* GDestConvertFactory = nullptr;
} // namespace

// One table for the whole process. Any slot may be empty, so test it before calling, as the code
// below does.
TAppHooks& AppHooks() {
    static TAppHooks hooks;
    return hooks;
}

void ShowExceptionReport(const QString& message) {
    if (AppHooks().ShowExceptionReport) {
        AppHooks().ShowExceptionReport(message);
        return;
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

TObject* SourceDBFactory() {
    return GSourceDBFactory;
}
TObject* DestDBFactory() {
    return GDestDBFactory;
}
TObject* SourceConvertFactory() {
    return GSourceConvertFactory;
}
TObject* DestConvertFactory() {
    return GDestConvertFactory;
}

// --- TApp ---

TApp::TApp() {
    // The constructor only checks FInstance; GetInstance sets it afterwards. Setting it earlier
    // would make this test refuse the first object too.
    if (FInstance != nullptr)
        throw EAbort(); // no second application object ever exists
    FAppName = platform::ExecutableBaseName();
    // The exception hook is the window framework's: its application class routes exceptions
    // of the message loop to HandleException of the singleton.
}

TApp::~TApp() {
    // The logger has a bare pointer to the appender this object owns, so it must be detached
    // before the members are freed.
    StopLogs();
    if (FInstance == this)
        FInstance = nullptr;
}

TApp* TApp::GetInstance() {
    if (FInstance == nullptr)
        throw Exception(QStringLiteral("TApp not create."));
    return FInstance;
}

void TApp::SetCommandLine(const QStringList& arguments) {
    Arguments() = arguments;
}

const QStringList& TApp::CommandLine() {
    return Arguments();
}

// Any argument at all, even --help, selects the command-line run.
bool TApp::IsCmdLineMode() const {
    return !Arguments().isEmpty();
}

// The two modes treat failures differently: an exception of a command-line run is turned into an
// exit code here, while one from the windows travels on to ProgramMain.
void TApp::Run() {
    LogDebug(QStringLiteral("Start ") + FAppName);
    Init();
    if (IsCmdLineMode()) {
        try {
            RunCmdLine();
        } catch (const std::exception& e) {
            // what escaped the run is a failure of it, whatever it had counted
            LogError(MessageOf(e));
            std::fprintf(stderr, "%s\n", MessageOf(e).toLocal8Bit().constData());
            // Only 0 and 5 give way to 4; another code the run has already set, say 2, is kept.
            if (ExitCode() == 0 || ExitCode() == 5)
                SetExitCode(4);
        }
        return;
    }
    // Set only on this path, so HandleException opens no report during a command-line run.
    FIsGUIMode = true;
    StartLogs();
    try {
        RunGUI();
    } catch (...) {
        // Detaches the log on failure as well, then lets the exception go on.
        StopLogs();
        throw;
    }
    StopLogs();
}

void TApp::StartLogs() {
    FExceptionLog = std::make_unique<TFileLogAppender>(GetExceptionLogPath(FAppName));
    FExceptionLog->SetErrorLevel();
    // The logger gets a bare pointer; FExceptionLog remains the owner.
    TLog::GlobalLogger().AddAppender(FExceptionLog.get());
    TExceptionStat::Start();
}

// May be called repeatedly: Run calls it and the destructor calls it again, when the pointer is
// already null. The appender is removed before it is freed, or the logger would write through a
// dangling pointer.
void TApp::StopLogs() {
    if (FExceptionLog) {
        TLog::GlobalLogger().RemoveAppender(FExceptionLog.get());
        FExceptionLog.reset();
    }
    TExceptionStat::Stop();
}

void TApp::HandleException(const QString& message) {
    LogError(message);
    if (FIsGUIMode)
        ShowExceptionReport(message);
    TExceptionStat::Clear();
}

// The program's own exceptions carry a QString message; for others, what() is read in the local
// 8-bit encoding.
void TApp::HandleException(const std::exception& exception) {
    const auto* own = dynamic_cast<const Exception*>(&exception);
    HandleException(own != nullptr ? own->Message() : QString::fromLocal8Bit(exception.what()));
}

void TApp::GetSystemInfo(QString& text) {
    text = GetOSVersion() + QStringLiteral("\r\nSystem Language: ") + GetSystemLanguage() +
           QStringLiteral("\r\nSystem Decimal Separator: ") + QString(GetDecimalSeparator());
}

// --- TDataApp ---

void TDataApp::Init() {
    TApp::Init();
    MaxProgressStep = 1000;
}

// --- TConvertApp ---

TConvertApp* TConvertApp::Instance() {
    // The cast gives null both when there is no object and when it is of another class, so one
    // test covers both.
    auto* app = dynamic_cast<TConvertApp*>(FInstance);
    if (app == nullptr)
        throw Exception(QStringLiteral("TConvertApp not create."));
    return app;
}

// A step apart from the constructor, because virtual calls made there would not reach the derived
// classes. Database objects come first since the logon options are taken from them, and the
// session manager is handed the batch file creator made just before. An ordinary failure is shown
// here and turned into EAbort, which ProgramMain ends with code 1 and no second message.
void TConvertApp::Construct() {
    try {
        FSessionObjectFactory = CreateSessionObjectFactory();
        CreateDBObjects();
        if (AppHooks().CreateLogonBatchFileCreator)
            FLogonBatchFileCreator = AppHooks().CreateLogonBatchFileCreator(GetSourceLogonOption(),
                                                                            GetDestLogonOption());
        if (AppHooks().CreateSessionManager)
            FSessionManager = AppHooks().CreateSessionManager(FLogonBatchFileCreator.get());
    } catch (const EAbort&) {
        throw;
    } catch (const std::exception& e) {
        const auto* own = dynamic_cast<const Exception*>(&e);
        ShowExceptionReport(own != nullptr ? own->Message() : QString::fromLocal8Bit(e.what()));
        throw EAbort();
    }
}

void TConvertApp::FreeObjects() {
    FSessionObjectFactory.reset();
    FreeDBObjects();
    // Freed before the batch file creator, whose pointer it was given.
    FSessionManager.reset();
    FLogonBatchFileCreator.reset();
}

void TConvertApp::Run() {
    TDataApp::Run();
    DestroyInstance(); // nothing of this object may be touched after this line
}

// FreeObjects runs while the object is still whole, because FreeDBObjects is overridden and a base
// destructor would no longer reach that version. Without an object the call does nothing, so it
// can be repeated.
void TConvertApp::DestroyInstance() {
    if (auto* app = dynamic_cast<TConvertApp*>(FInstance))
        app->FreeObjects();
    Owner().reset();
    FInstance = nullptr;
}

// --- TDBConvertApp ---

TDBConvertApp* TDBConvertApp::Instance() {
    auto* app = dynamic_cast<TDBConvertApp*>(FInstance);
    if (app == nullptr)
        throw Exception(QStringLiteral("TDBConvertApp not create."));
    return app;
}

// Turns the short names used in conversion names into database type names. Unknown names pass
// unchanged.
QString MapDBShortName(const QString& name) {
    if (name == QStringLiteral("My"))
        return QStringLiteral("Mysql");
    if (name == QStringLiteral("Ora"))
        return QStringLiteral("Oracle");
    if (name == QStringLiteral("PG"))
        return QStringLiteral("Postgres");
    if (name == QStringLiteral("Sql"))
        return QStringLiteral("MsSql");
    if (name == QStringLiteral("Mdb"))
        return QStringLiteral("Access");
    return name;
}

// The first "To", with this capitalisation, splits the name: "MyToPG" has it at 2, so the source
// is "My", mapped to "Mysql", and the destination starts at 4, "PG", mapped to "Postgres". Without
// "To" both types stay empty and no factory is made.
void TDBConvertApp::InitSourceDBType() {
    const QString name = ConversionName();
    const qsizetype at = name.indexOf(QStringLiteral("To"));
    FSourceDBType = MapDBShortName(at < 0 ? QString() : name.left(at));
}

void TDBConvertApp::InitDestDBType() {
    const QString name = ConversionName();
    const qsizetype at = name.indexOf(QStringLiteral("To"));
    FDestDBType = MapDBShortName(at < 0 ? QString() : name.mid(at + 2));
}

void TDBConvertApp::CreateDBObjects() {
    InitSourceDBType();
    InitDestDBType();
    const auto& create = AppHooks().CreateDBObjectFactory;
    if (!FSourceDBType.isEmpty() && create)
        FOwnedSourceDBFactory = create(FSourceDBType);
    FSourceDBFactory = FOwnedSourceDBFactory.get();
    // With the same database on both sides there is one factory under two pointers, and only the
    // source side owns it.
    if (IsSameDB()) {
        FDestDBFactory = FSourceDBFactory;
    } else {
        if (!FDestDBType.isEmpty() && create)
            FOwnedDestDBFactory = create(FDestDBType);
        FDestDBFactory = FOwnedDestDBFactory.get();
    }
    if (const auto& createConvert = AppHooks().CreateDBConvertObjectFactory) {
        // The argument is null when that side has no database factory.
        FSourceConvertFactory = createConvert(FSourceDBFactory);
        FDestConvertFactory = createConvert(FDestDBFactory);
    }
    GSourceDBFactory = FSourceDBFactory;
    GDestDBFactory = FDestDBFactory;
    GSourceConvertFactory = FSourceConvertFactory.get();
    GDestConvertFactory = FDestConvertFactory.get();
}

void TDBConvertApp::FreeDBObjects() {
    // The global pointers are cleared first, so nobody can fetch an object that is about to be
    // freed.
    GSourceDBFactory = GDestDBFactory = GSourceConvertFactory = GDestConvertFactory = nullptr;
    FSourceDBFactory = nullptr;
    FOwnedSourceDBFactory.reset();
    FDestDBFactory = nullptr;
    FOwnedDestDBFactory.reset(); // with IsSameDB there is no second object to free
    FSourceConvertFactory.reset();
    FDestConvertFactory.reset();
}

TObject* TDBConvertApp::GetSourceLogonOption() {
    const auto& of = AppHooks().LogonOptionOf;
    return FSourceDBFactory != nullptr && of ? of(FSourceDBFactory) : nullptr;
}

TObject* TDBConvertApp::GetDestLogonOption() {
    const auto& of = AppHooks().LogonOptionOf;
    return FDestDBFactory != nullptr && of ? of(FDestDBFactory) : nullptr;
}

bool TDBConvertApp::RunCmdLine() {
    // False here means no command-line run is available, so nothing was done.
    if (!AppHooks().RunCmdLine)
        return false;
    if (QCoreApplication::instance() == nullptr) {
        // pending-message processing of the record loop needs an event dispatcher
        int argc = 1;
        // QCoreApplication keeps using argc and argv for its whole life, so they are declared
        // before it and outlive it. The name is an array because argv needs writable characters.
        char name[] = "quarvel";
        char* argv[] = {name, nullptr};
        QCoreApplication core(argc, argv);
        return AppHooks().RunCmdLine(*this);
    }
    // Qt allows one application object per process, so an existing one is used.
    return AppHooks().RunCmdLine(*this);
}

// Empty when the factory, the hook or the version is missing, so the caller gets either complete
// text or none.
QString TDBConvertApp::DBInfo(TObject* factory, const QString& kind) {
    if (factory == nullptr || !AppHooks().ConnectedServerVersion)
        return QString();
    const QString version = AppHooks().ConnectedServerVersion(factory);
    if (version.isEmpty())
        return QString();
    return QStringLiteral("DB Type: ") + kind + QStringLiteral("\r\nVersion: ") + version;
}

void TDBConvertApp::GetSourceDBInfo(QString& text) {
    text = DBInfo(FSourceDBFactory, FSourceDBType);
}

void TDBConvertApp::GetDestDBInfo(QString& text) {
    text = DBInfo(FDestDBFactory, FDestDBType);
}

// Appends to the text of the base class. When both sides share a factory, its version appears
// under both headings.
void TDBConvertApp::GetSystemInfo(QString& text) {
    TConvertApp::GetSystemInfo(text);
    const auto& version = AppHooks().ConnectedServerVersion;
    if (!version)
        return;
    if (FSourceDBFactory != nullptr)
        if (const QString v = version(FSourceDBFactory); !v.isEmpty())
            text += QStringLiteral("\r\nSource DB Version: ") + v;
    if (FDestDBFactory != nullptr)
        if (const QString v = version(FDestDBFactory); !v.isEmpty())
            text += QStringLiteral("\r\nDest DB Version: ") + v;
}

// --- TXmlImportApp ---

std::unique_ptr<TObject> TXmlImportApp::CreateSessionObjectFactory() {
    const auto& create = AppHooks().CreateSessionObjectFactory;
    return create ? create() : nullptr;
}

// Without window support this exception leaves Run and reaches ProgramMain, which prints it and
// ends with code 1.
void TXmlImportApp::RunGUI() {
    if (!AppHooks().RunGUI)
        throw Exception(QStringLiteral("This build of %1 has no windows; start it with parameters.")
                            .arg(AppName()));
    AppHooks().RunGUI(*this);
}

// --- TQuarvel ---

TQuarvel* TQuarvel::GetInstance() {
    if (FInstance == nullptr) {
        auto app = std::make_unique<TQuarvel>();
        // Set before Construct, so code called from there can already find the application through
        // Instance().
        FInstance = app.get();
        Owner() = std::move(app);
        try {
            static_cast<TQuarvel*>(FInstance)->Construct();
        } catch (...) {
            // Frees what Construct had built and clears FInstance, so a later call starts afresh.
            DestroyInstance();
            throw;
        }
    }
    auto* quarvel = dynamic_cast<TQuarvel*>(FInstance);
    if (quarvel == nullptr)
        throw Exception(QStringLiteral("TApp not create."));
    return quarvel;
}

// --- program entry ---

namespace {
// The file sink of QUARVEL_DEBUG_LOG: a write that fails later (a full disk) is told once on
// standard error and never ends the run.
class TDebugFileAppender : public TFileLogAppender {
public:
    using TFileLogAppender::TFileLogAppender;
    void Append(const QString& text) override {
        // After the first failure nothing more is written, so the message below appears once and
        // not for every log line.
        if (FFailed)
            return;
        try {
            TFileLogAppender::Append(text);
        } catch (const std::exception& e) {
            FFailed = true;
            std::fprintf(stderr, "quarvel: the debug log stopped: %s\n", e.what());
        }
    }

private:
    bool FFailed = false;
};

} // namespace

int ProgramMain(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    TApp::SetCommandLine(arguments);
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    // the window needs a display; ssh and cron have none
    if (arguments.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        // Leaves before InitializeUnits, so there is nothing to undo. A set QT_QPA_PLATFORM passes
        // the test even with no display.
        std::fprintf(stderr, "quarvel: the window needs a display, and none is set (DISPLAY, "
                             "WAYLAND_DISPLAY). Without a window, give parameters: see "
                             "quarvel --help.\n");
        return 1;
    }
#endif

    // a start that cannot go on says why, on standard error and in window mode in a box, and
    // ends with exit code 1
    auto cannotStart = [&](const QString& message) {
        std::fprintf(stderr, "quarvel: %s\n", message.toLocal8Bit().constData());
        if (arguments.isEmpty() && AppHooks().ShowStartupError)
            AppHooks().ShowStartupError(message);
        return 1;
    };
    try {
        InitializeUnits();
    } catch (const std::exception& e) {
        const QString message = MessageOf(e);
        try {
            // Runs after an incomplete initialisation too; an exception of its own is dropped so
            // that the first cause is the one reported.
            FinalizeUnits();
        } catch (...) {
        }
        return cannotStart(QStringLiteral("Cannot start: ") + message);
    }
    // QUARVEL_DEBUG_LOG names a file that receives the whole debug log of this run.
    std::unique_ptr<TFileLogAppender> debugFile;
    if (const QString name = qEnvironmentVariable("QUARVEL_DEBUG_LOG"); !name.isEmpty()) {
        QFile probe(name);
        // Append mode creates a missing file and keeps the content of an existing one. An unusable
        // path thus stops the start here, while a later write failure only ends the log.
        if (!probe.open(QIODevice::Append)) {
            const QString reason = probe.errorString();
            FinalizeUnits();
            return cannotStart(QStringLiteral("Cannot write the debug log \"%1\" named by "
                                              "QUARVEL_DEBUG_LOG: %2")
                                   .arg(name, reason));
        }
        probe.close();
        debugFile = std::make_unique<TDebugFileAppender>(name);
        TLog::GlobalLogger().AddAppender(debugFile.get());
    }
    int exitCode = 0;
    try {
        TQuarvel::GetInstance()->Run();
        // Run has destroyed the application object by now, so the code is read through the class.
        exitCode = TApp::ExitCode();
    } catch (const EAbort&) {
        exitCode = 1;
    } catch (const std::exception& e) {
        // escaped the window run: report it, free the application in order and end
        const QString message = MessageOf(e);
        LogError(message);
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
        // The exception skipped the call at the end of TConvertApp::Run, so the object is freed
        // here, after the error was logged.
        TConvertApp::DestroyInstance();
        exitCode = 1;
    }
    // Detached after the last message and before debugFile is destroyed on return.
    if (debugFile)
        TLog::GlobalLogger().RemoveAppender(debugFile.get());
    FinalizeUnits();
    return exitCode;
}

} // namespace quarvel
