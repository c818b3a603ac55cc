#pragma once

#include "app/Log.h"
#include "platform/Object.h"

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quarvel {

class TApp;
class TDBConvertApp;

// The program-wide progress step cap, set by TDataApp::Init.
extern int MaxProgressStep;

// What the application object needs from the layers above it. The application frame is the
// bottom layer, so the session layer, the database layer and the windows hand it their
// creators here (at start-up, before the application object is constructed); a hook left
// empty means that part is absent from the build.
struct TAppHooks {
    std::function<std::unique_ptr<TObject>()> CreateSessionObjectFactory;
    std::function<std::unique_ptr<TObject>(const QString& dbType)> CreateDBObjectFactory;
    std::function<std::unique_ptr<TObject>(TObject* dbObjectFactory)> CreateDBConvertObjectFactory;
    std::function<std::unique_ptr<TObject>(TObject* sourceLogonOption, TObject* destLogonOption)>
        CreateLogonBatchFileCreator;
    std::function<std::unique_ptr<TObject>(TObject* batchFileCreator)> CreateSessionManager;
    // The logon option of a database object factory.
    std::function<TObject*(TObject* dbObjectFactory)> LogonOptionOf;
    // The server version of the factory's connection; empty when it is not connected.
    std::function<QString(TObject* dbObjectFactory)> ConnectedServerVersion;
    std::function<bool(TDBConvertApp& app)> RunCmdLine;
    // Initialises the window framework, shows the main window and runs the message loop.
    std::function<void(TApp& app)> RunGUI;
    std::function<void(const QString& message)> ShowExceptionReport;
    // Asks the user an OK/Cancel question (a confirmation box in window mode): true for OK,
    // false for Cancel, nothing when nobody can be asked.
    std::function<std::optional<bool>(const QString& question)> AskOkCancel;
    // Tells the user that the program cannot start (a message box in window mode).
    std::function<void(const QString& message)> ShowStartupError;
    // Lets the window framework handle pending events during a run (repaints, the Stop
    // button); empty on the command line, where there is no window.
    std::function<void()> ProcessEvents;
};

TAppHooks& AppHooks();

// Shows the exception report with message (the error dialog in window mode).
void ShowExceptionReport(const QString& message);

// Level 1: program name, the exception hook, the mode decision, the error logs of the window
// run and the system description.
class TApp : public TObject {
public:
    ~TApp() override;
    TApp(const TApp&) = delete;
    TApp& operator=(const TApp&) = delete;
    QString ClassName() const override { return QStringLiteral("TApp"); }

    // The singleton; raises "TApp not create." when there is none.
    static TApp* GetInstance();
    static bool HasInstance() { return FInstance != nullptr; }

    // The program's arguments without the program name; set by the program entry.
    static void SetCommandLine(const QStringList& arguments);
    // The exit code of the process; the command line sets it from how its work ended.
    static int ExitCode() { return FExitCode; }
    static void SetExitCode(int code) { FExitCode = code; }
    static const QStringList& CommandLine();

    virtual bool IsCmdLineMode() const;
    virtual void Init() {}
    virtual void Run();
    virtual bool RunCmdLine() { return false; }
    virtual void RunGUI() = 0;
    virtual void GetSystemInfo(QString& text);

    // Routes an exception that reached the message loop: logged at error level, shown in
    // window mode, and the error buffer cleared.
    void HandleException(const QString& message);
    void HandleException(const std::exception& exception);

    bool IsGUIMode() const { return FIsGUIMode; }
    const QString& AppName() const { return FAppName; }

protected:
    TApp();
    void StartLogs();
    void StopLogs();

    static TApp* FInstance;
    static inline int FExitCode = 0;

private:
    bool FIsGUIMode = false;
    std::unique_ptr<TFileLogAppender> FExceptionLog;
    QString FAppName;
};

// Level 2: conversion defaults.
class TDataApp : public TApp {
public:
    QString ClassName() const override { return QStringLiteral("TDataApp"); }
    void Init() override;
};

// Level 3: the singleton rule, the session object factory, the session manager, the batch-file
// creator, and freeing itself after the run.
class TConvertApp : public TDataApp {
public:
    QString ClassName() const override { return QStringLiteral("TConvertApp"); }
    // The singleton as this class; raises "TConvertApp not create." when there is none.
    static TConvertApp* Instance();

    void Run() override;

    TObject* SessionObjectFactory() const { return FSessionObjectFactory.get(); }
    TObject* SessionManager() const { return FSessionManager.get(); }
    TObject* LogonBatchFileCreator() const { return FLogonBatchFileCreator.get(); }

    virtual void CreateDBObjects() = 0;
    virtual void FreeDBObjects() = 0;
    virtual std::unique_ptr<TObject> CreateSessionObjectFactory() = 0;
    virtual TObject* GetSourceLogonOption() = 0;
    virtual TObject* GetDestLogonOption() = 0;

    // Frees the singleton in the fixed order; the program entry's last step after Run.
    static void DestroyInstance();

protected:
    // Step 4 of construction: the factories, the batch-file creator and the session manager.
    // An exception is shown through the exception report and the construction aborts silently.
    void Construct();
    // Frees the owned objects in order: session object factory, database factories, session
    // manager, batch-file creator.
    void FreeObjects();

private:
    std::unique_ptr<TObject> FSessionObjectFactory;
    std::unique_ptr<TObject> FSessionManager;
    std::unique_ptr<TObject> FLogonBatchFileCreator;
};

// Level 4: database kinds and factories, the command-line run, database version texts.
class TDBConvertApp : public TConvertApp {
public:
    QString ClassName() const override { return QStringLiteral("TDBConvertApp"); }
    // The singleton as this class; raises "TDBConvertApp not create." when there is none.
    static TDBConvertApp* Instance();

    bool RunCmdLine() override;
    void GetSystemInfo(QString& text) override;
    void CreateDBObjects() override;
    void FreeDBObjects() override;
    TObject* GetSourceLogonOption() override;
    TObject* GetDestLogonOption() override;
    virtual void InitSourceDBType();
    virtual void InitDestDBType();
    virtual bool IsSameDB() const { return false; }
    // Source part, "To", destination part ("XmlToMsSql").
    virtual QString ConversionName() const = 0;

    // "DB Type: <kind>\r\nVersion: <version>"; empty when the factory is none or not connected.
    void GetSourceDBInfo(QString& text);
    void GetDestDBInfo(QString& text);

    const QString& SourceDBType() const { return FSourceDBType; }
    const QString& DestDBType() const { return FDestDBType; }
    TObject* SourceDBFactory() const { return FSourceDBFactory; }
    TObject* DestDBFactory() const { return FDestDBFactory; }
    TObject* SourceConvertFactory() const { return FSourceConvertFactory.get(); }
    TObject* DestConvertFactory() const { return FDestConvertFactory.get(); }

protected:
    QString FSourceDBType;
    QString FDestDBType;

private:
    QString DBInfo(TObject* factory, const QString& kind);

    std::unique_ptr<TObject> FOwnedSourceDBFactory;
    std::unique_ptr<TObject> FOwnedDestDBFactory;
    TObject* FSourceDBFactory = nullptr;
    TObject* FDestDBFactory = nullptr;
    std::unique_ptr<TObject> FSourceConvertFactory;
    std::unique_ptr<TObject> FDestConvertFactory;
};

// "My" → "Mysql", "Ora" → "Oracle", "PG" → "Postgres", "Sql" → "MsSql", "Mdb" → "Access".
QString MapDBShortName(const QString& name);

// The program-wide database factories (none when absent).
TObject* SourceDBFactory();
TObject* DestDBFactory();
TObject* SourceConvertFactory();
TObject* DestConvertFactory();

// Level 5: XML import: no source database, the XML session object factory, the main window.
class TXmlImportApp : public TDBConvertApp {
public:
    QString ClassName() const override { return QStringLiteral("TXmlImportApp"); }
    QString ConversionName() const override { return QStringLiteral("XmlToMsSql"); }
    void InitSourceDBType() override { FSourceDBType.clear(); }
    std::unique_ptr<TObject> CreateSessionObjectFactory() override;
    void RunGUI() override;
};

// Level 6: the concrete application.
class TQuarvel : public TXmlImportApp {
public:
    // Aborts silently (EAbort) when an application object already exists.
    TQuarvel() = default;
    QString ClassName() const override { return QStringLiteral("TQuarvel"); }
    // The singleton, constructed on the first call.
    static TQuarvel* GetInstance();
};

// The program entry: unit initialisation, construction, Run, unit finalisation. Returns the
// process exit code.
int ProgramMain(int argc, char** argv);

} // namespace quarvel
