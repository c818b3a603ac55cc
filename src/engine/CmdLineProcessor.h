#pragma once

#include "app/Log.h"
#include "app/RttiUtil.h"
#include "platform/NameValueList.h"

#include <QHash>
#include <QStringList>
#include <memory>

namespace quarvel {

class TConvertSession;
class TConvertSessionObjectFactory;
class TDBObjectFactory;
struct TTableInfo;

// How a command-line run ends, for schedulers and scripts.
enum class TExitCode : int {
    Ok = 0,            // everything ran and every row was stored
    StartFailed = 1,   // the program could not start
    BadParameters = 2, // a parameter is missing, unknown or has a value that cannot be used
    LogonFailed = 3,   // no connection to the database
    RunFailed = 4,     // a session, a file of it, or a script failed, or stopped at its error limit
    RowsRejected = 5,  // everything ran, but rows went to a bad-record file
    Stopped = 6,       // stopped by a signal (SIGINT, SIGTERM) after its current batch
};

// The "name=value" arguments of a headless run: a lookup takes the first argument of that name
// (letter case ignored) and trims its value; the "cmdline" logger writes into "logfile".
class TCmdLineProcessor : public TObject {
public:
    QUARVEL_CLASS(TCmdLineProcessor)
    explicit TCmdLineProcessor(QStringList arguments);
    ~TCmdLineProcessor() override;

    // ParseParams, then Execute; an error that escapes Execute is logged.
    bool Process();
    virtual bool Execute() { return false; }

    QString Param(const QString& name) const;
    bool HasParam(const QString& name) const;
    TNameValueList Params; // first occurrence of each name
    QString LogFileName;
    TLogger& Log;
    // The most severe outcome so far.
    TExitCode ExitCode = TExitCode::Ok;
    void Worsen(TExitCode code);
    // Reports a parameter that cannot be used: exit code 2.
    void BadParameter(const QString& message);

protected:
    bool ParseParams();
    QStringList FArguments;

private:
    std::unique_ptr<TFileLogAppender> FLogAppender;
    std::unique_ptr<TLogAppender> FErrorAppender;
    std::unique_ptr<TLogAppender> FVerboseAppender;
};

// Logs on to the destination database and runs a session, a workspace of sessions, an SQL
// script, or an import described by its parameters alone.
class TDBConvertCmdLineProcessor : public TCmdLineProcessor {
public:
    QUARVEL_CLASS(TDBConvertCmdLineProcessor)
    using TCmdLineProcessor::TCmdLineProcessor;
    ~TDBConvertCmdLineProcessor() override;

    bool Execute() override;
    // Logs on from the mssql_ parameters, or from the "TargetDB" section of the session file.
    bool Logon();
    void RunWorkspace();
    void RunSession();
    void RunSqlFile();
    // source=, record=, table= ...: a session made in memory from the parameters.
    void RunImport();

    QString WorkspaceFile;
    QString SessionFile;
    QString SqlFile;
    QString SqlTarget;
    // What the run did, for its summary line.
    qint64 Stored = 0;    // rows in tables
    qint64 Written = 0;   // statements written into SQL files
    qint64 Checked = 0;   // rows a dry run found good
    qint64 Rejected = 0;  // rows in bad-record files
    int Unread = 0;       // elements and attributes whose values no column took
    int ScriptsRun = 0;   // statements of sql= that ran
    int ScriptFailed = 0; // statements of sql= that failed
    QStringList SqlFiles; // the SQL files written
    bool Quiet = false;

    // The last line on standard output: what was stored, written or run.
    QString Summary(double elapsedMs) const;

    // The help text: parameters, exit codes, examples.
    static QString HelpText();
    // The parameter names this program knows.
    static QStringList KnownParameters();

private:
    // Every parameter known and of a usable value, before anything runs.
    bool CheckParameters();
    // The files the run writes are none of its sources and can be written.
    bool CheckOutputFiles();
    // source=- : standard input into a private file.
    bool ReadStandardInput();
    // mssql_password_file=, or a prompt on a terminal.
    bool ReadPassword();
    void RunLoadedSession(TConvertSession& session, const QString& name);
    std::unique_ptr<TConvertSession> ImportSession();
    // The table as create=1 would make it; created unless the run is a dry run or a script.
    void CreateTableFromProposal(TConvertSession& session, const QString& schema,
                                 const QString& table, bool create);
    // source column → the name of its column in the table this run created
    QHash<QString, QString> FCreatedNames;
    std::shared_ptr<TTableInfo> FPlannedTable;
    QString FCreateSql;
    struct TStdin;
    std::unique_ptr<TStdin> FStdin;
};

// Makes the command line the application's headless run (the RunCmdLine hook).
void InstallCmdLine();

} // namespace quarvel
