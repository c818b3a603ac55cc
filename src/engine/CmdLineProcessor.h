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

// How a command-line run ends, for schedulers and scripts.
enum class TExitCode : int {
    Ok = 0,            // everything ran and every row was stored
    StartFailed = 1,   // the program could not start
    BadParameters = 2, // a parameter is missing, unknown or has a value that cannot be used
    LogonFailed = 3,   // no connection to the database
    RunFailed = 4,     // a session, a file of it, or a script failed
    RowsRejected = 5,  // everything ran, but rows went to a bad-record file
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

protected:
    bool ParseParams();
    QStringList FArguments;

private:
    std::unique_ptr<TFileLogAppender> FLogAppender;
    std::unique_ptr<TLogAppender> FErrorAppender;
};

// Logs on to the destination database and runs a session, a workspace of sessions, an SQL
// script, or an import described by its parameters alone.
class TDBConvertCmdLineProcessor : public TCmdLineProcessor {
public:
    QUARVEL_CLASS(TDBConvertCmdLineProcessor)
    using TCmdLineProcessor::TCmdLineProcessor;

    bool Execute() override;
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
    qint64 Stored = 0;
    qint64 Rejected = 0;
    int Unread = 0; // elements and attributes whose values no column took

    // The help text: parameters, exit codes, examples.
    static QString HelpText();

private:
    void RunLoadedSession(TConvertSession& session, const QString& name);
    std::unique_ptr<TConvertSession> ImportSession();
    void CreateTableFromProposal(TConvertSession& session, const QString& schema,
                                 const QString& table);
    // source column → the name of its column in the table this run created
    QHash<QString, QString> FCreatedNames;
};

// Makes the command line the application's headless run (the RunCmdLine hook).
void InstallCmdLine();

} // namespace quarvel
