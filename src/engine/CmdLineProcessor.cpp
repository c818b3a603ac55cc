/*
 * Runs the program from name=value arguments: an import, a saved session, a workspace of sessions
 * or an SQL script, ending in an exit code and a summary line. InstallCmdLine puts a hook in place
 * that calls Process; ParseParams then fills Params and sets up the logs, and Execute checks
 * everything, sets the run-wide switches, logs on and picks one Run method. Imports and sessions
 * meet in RunLoadedSession, which adds up the counts that Summary prints. Params is shared state:
 * a password or standard input obtained on the way is written back into it, so later steps see
 * ordinary parameters. ExitCode changes through Worsen, which keeps the gravest result.
 */
#include "engine/CmdLineProcessor.h"

#include "app/App.h"
#include "app/Settings.h"
#include "db/DBObjectFactory.h"
#include "engine/ConvertItem.h"
#include "engine/DestOptions.h"
#include "engine/SessionExecutor.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "session/SessionObjectFactory.h"
#include "source/FileSourceOptions.h"
#include "source/SourceSetOptions.h"
#include "source/XmlSourceOptions.h"
#include "table/FieldTypeMap.h"
#include "table/TableCreator.h"
#include "table/TableDesign.h"
#include "values/ValueHelpers.h"
#include "writers/BadFileCreator.h"
#include "writers/DataWriter.h"
#include "writers/WriteExecutor.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace quarvel {

namespace {

// Error lines on standard error, without the log's level tag, each message with its own line
// breaks; after 20 of them only a pointer to the log file, and what ended an item.
class TStdErrAppender : public TLogAppender {
public:
    // The file name serves only for the pointer printed after too many errors. The verbose form
    // takes information lines as well and has no such limit.
    explicit TStdErrAppender(QString logFile, bool verbose = false)
        : FLogFile(std::move(logFile)), FVerbose(verbose) {
        if (verbose)
            SetInfoLevel();
        else
            SetErrorLevel();
    }
    bool PlainText() const override { return true; }
    void Append(const QString& text) override {
        QString line = text;
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        bool fatal = false;
        // A tag is taken to be whatever stands before the first tab of a line that begins with
        // "[". It is cut off together with the tab; a line without one stays whole.
        if (line.startsWith(QLatin1Char('[')) && tab > 0) {
            fatal = QStringView(line).left(tab).endsWith(QLatin1String("[fatal]"));
            line = line.mid(tab + 1);
        }
        // plain lines: line breaks stay, other control characters (a terminal's escape
        // sequences) are written as escapes
        line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QStringList lines = line.split(QLatin1Char('\n'));
        // Escaped piece by piece after the split, because escaping the whole text would also
        // change the line breaks that are meant to stay.
        for (QString& l : lines)
            l = EscapeControlCharacters(l);
        line = lines.join(QStringLiteral("\n"));
        if (!fatal)
            ++FCount;
        // Errors 1 to 20 are printed, number 21 prints the pointer to the log, and from 22 on
        // nothing comes. Fatal lines are not counted and are printed at any time.
        if (FCount > 20 && !FVerbose && !fatal) {
            if (FCount == 21)
                std::fprintf(stderr, "quarvel: more errors are in %s\n",
                             FLogFile.isEmpty() ? "no log file (give logfile=)"
                                                : FLogFile.toLocal8Bit().constData());
            return;
        }
        // The progress line has no line break at its end; without clearing it the message would
        // continue on the same line.
        EndProgressLine();
        std::fprintf(stderr, "quarvel: %s\n", line.toLocal8Bit().constData());
    }
    // Returns to the start of the line and erases it, but only if a progress line stands there, so
    // redirected output gets no escape sequence.
    static void EndProgressLine() {
        if (ProgressShown) {
            std::fputs("\r\033[K", stderr);
            ProgressShown = false;
        }
    }
    // Static because two classes share the one terminal: TCmdLineOutputer sets it when it draws,
    // and the appender clears it before it writes.
    static inline bool ProgressShown = false;

private:
    QString FLogFile;
    bool FVerbose;
    int FCount = 0;
};

// The log-file outputer, and on a terminal one progress line on standard error.
class TCmdLineOutputer : public TLogConvertOutputer {
public:
    // Progress needs a terminal on standard error. Redirected into a file, the repeated redrawing
    // would fill it with control characters.
    TCmdLineOutputer(const QString& logFile, bool quiet)
        : TLogConvertOutputer(logFile), FTerminal(!quiet && isatty(STDERR_FILENO) != 0) {}
    void OnStart() override { FLast = 0; }
    void OnProgress() override {
        if (!FTerminal)
            return;
        const double now = TConvertStatus::Now();
        // Times are in milliseconds, so the line is drawn at most four times a second however
        // often records are reported.
        if (now - FLast < 250)
            return;
        FLast = now;
        const TConvertStatus& s = *Status();
        // The lower limit keeps the division from a zero time. 5000 records after 2.5 seconds read
        // "5000 records, 2000 records/s".
        const double seconds = std::max(0.001, (now - s.StartTick) / 1000.0);
        QString line = QStringLiteral("%1 records, %2 records/s")
                           .arg(s.ConvertedCount)
                           .arg(static_cast<qint64>(s.ConvertedCount / seconds));
        // A known total gives the share of converted rows, so 250 of 1000 is 25 %. Otherwise the
        // share of the file read is used, and a negative PercentRead leaves the percentage out.
        if (s.TotalRows > 0)
            line += QStringLiteral(", ") + QString::number(s.ConvertedCount * 100 / s.TotalRows) +
                    QStringLiteral(" %");
        else if (s.PercentRead >= 0) // a streamed file: how much of it is read
            line += QStringLiteral(", ") + QString::number(s.PercentRead) + QStringLiteral(" %");
        std::fprintf(stderr, "\r\033[K%s", line.toLocal8Bit().constData());
        std::fflush(stderr);
        TStdErrAppender::ProgressShown = true;
    }
    // Clears the progress line first, so that whatever the base class writes at the end begins on
    // an empty line.
    void OnEnd() override {
        TStdErrAppender::EndProgressLine();
        TLogConvertOutputer::OnEnd();
    }

private:
    bool FTerminal;
    double FLast = 0;
};

QByteArray ReadFileBytes(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(fileName, file.errorString()));
    return file.readAll();
}

// Null when there is no destination factory or it is of another kind. ImportSession and
// CreateTableFromProposal use the result unchecked, because Execute reaches them only after Logon
// has succeeded with it.
TDBObjectFactory* DestFactory() {
    return dynamic_cast<TDBObjectFactory*>(DestDBFactory());
}

// --- the parameters of this program ---

enum class TKind { Text, Path, Flag, Number, Choice };

// Min and Max are both allowed values and count for Number alone; Choices counts for Choice alone.
// CheckParameters accepts any value of a Text or Path.
struct TParamSpec {
    const char* Name;
    TKind Kind;
    int Min = 0;
    int Max = 0;
    const char* Choices = nullptr; // "a|b|c", letter case ignored
};

// The one list of accepted names: a parameter missing here is refused as unknown even if code
// reads it. The order matters a little, since NearestParameter keeps the earlier of two equally
// near names.
const TParamSpec ParamSpecs[] = {
    {"session", TKind::Path},
    {"workspace", TKind::Path},
    {"logfile", TKind::Path},
    {"sql", TKind::Path},
    {"dest_sql", TKind::Path},
    {"source_sql", TKind::Path},
    {"source", TKind::Text},
    {"filter", TKind::Text},
    {"record", TKind::Text},
    {"sublevel", TKind::Number, 1, 10},
    {"recordon", TKind::Text},
    {"table", TKind::Text},
    {"loadtype", TKind::Choice, 0, 0, "Append|Replace|Update|Upsert"},
    {"key", TKind::Text},
    {"create", TKind::Flag},
    {"sqlfile", TKind::Path},
    {"save", TKind::Path},
    {"bulkcopy", TKind::Flag},
    {"dryrun", TKind::Flag},
    {"maxerrors", TKind::Number, 0, 2147483647},
    {"badfile", TKind::Path},
    {"batchsize", TKind::Number, 1, 1000000},
    {"timeout", TKind::Number, 0, 86400},
    {"quiet", TKind::Flag},
    {"verbose", TKind::Flag},
    {"mssql_server", TKind::Text},
    {"mssql_port", TKind::Number, 1, 65535},
    {"mssql_database", TKind::Text},
    {"mssql_auth", TKind::Choice, 0, 0, "server|windows"},
    {"mssql_username", TKind::Text},
    {"mssql_password", TKind::Text},
    {"mssql_password_file", TKind::Path},
    {"server", TKind::Text},
    {"port", TKind::Number, 1, 65535},
    {"database", TKind::Text},
    {"auth", TKind::Choice, 0, 0, "server|windows"},
    {"username", TKind::Text},
    {"password", TKind::Text},
};

const TParamSpec* SpecOf(const QString& name) {
    for (const TParamSpec& spec : ParamSpecs)
        if (name.compare(QLatin1String(spec.Name), Qt::CaseInsensitive) == 0)
            return &spec;
    return nullptr;
}

// The edit distance of two names, letter case ignored.
int Distance(const QString& a, const QString& b) {
    // Keeps a single row of the distance table: after round i, row[j] is the number of edits from
    // the first i letters of x to the first j of y. "tabel" and "table" are 2 apart, as a swap
    // counts as two changes.
    const QString x = a.toLower(), y = b.toLower();
    std::vector<int> row(static_cast<size_t>(y.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = static_cast<int>(j);
    for (qsizetype i = 1; i <= x.size(); ++i) {
        // Holds the value from the row before at j - 1, which the single row has already
        // overwritten by the time it is needed.
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (qsizetype j = 1; j <= y.size(); ++j) {
            const int above = row[static_cast<size_t>(j)];
            row[static_cast<size_t>(j)] =
                std::min({above + 1, row[static_cast<size_t>(j - 1)] + 1,
                          diagonal + (x.at(i - 1) == y.at(j - 1) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

// The known parameter a mistyped name most likely meant; empty when none is near.
QString NearestParameter(const QString& name) {
    QString best;
    // Starting at 3, a name has to be at most 2 edits away to be suggested, and a later name has
    // to be strictly nearer to replace it.
    int bestDistance = 3;
    for (const TParamSpec& spec : ParamSpecs) {
        const QString known = QLatin1String(spec.Name);
        const int d = Distance(name, known);
        // The second condition admits a distance of 3 for a shortened name of at least three
        // letters when nothing has been found so far: "verb" leads to "verbose" this way.
        if (d < bestDistance || (d <= 3 && known.startsWith(name, Qt::CaseInsensitive) &&
                                 name.size() >= 3 && best.isEmpty())) {
            best = known;
            bestDistance = d;
        }
    }
    return best;
}

// Why a file cannot be written as an output of the run; empty when it can.
QString OutputFileProblem(const QString& parameter, const QString& path) {
    // The checks go from the plainest reason to the finest, and the first that applies is
    // returned. Nothing is created or opened here.
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("%1=%2 is a folder; give the name of a file.").arg(parameter, path);
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("The folder of %1=%2 does not exist.").arg(parameter, path);
    // An existing file must itself be writable; for a new one the folder must be, since the file
    // has yet to be created in it.
    if (info.exists() ? !info.isWritable() : !folder.isWritable())
        return QStringLiteral("%1=%2 cannot be written (no permission).").arg(parameter, path);
    return QString();
}

// A download of source= of its own for each run: two runs whose URLs end in the same name never
// share one file.
QString DownloadFileOf(const QString& url) {
    QString name = QUrl(url).fileName();
    // A URL that ends in a slash has no file name, and the result still needs a readable first
    // part.
    if (name.isEmpty())
        name = QStringLiteral("download");
    if (!name.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive))
        name += QStringLiteral(".xml");
    // The hash separates URLs that end in the same name, the process id further down separates two
    // runs of the same URL. "prices.xml" becomes "prices-", 12 hex digits, "-", the process id and
    // ".xml".
    const QString hash = QString::fromLatin1(
        QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
    const QString folder = GetAppDataDir(QStringLiteral("Quarvel")) + QStringLiteral("downloads");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + QFileInfo(name).completeBaseName() + QLatin1Char('-') +
           hash + QLatin1Char('-') + QString::number(QCoreApplication::applicationPid()) +
           QStringLiteral(".xml");
}

// SIGINT and SIGTERM stop every record loop at its next record; a second signal ends the
// process at once.
void OnStopSignal(int) {
    // Does nothing but set an atomic flag, because little else is allowed inside a signal handler.
    // The loops look at the flag themselves.
    TIterativeConverter::StopRequested.store(true);
}

// Changes the handling for the whole process, so it belongs to a command-line run and is called
// from the hook as that run begins.
void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND; // the second one is the default: the end
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // a file beyond the size limit of the process fails its write, as a full disk does, and
    // is reported; it does not end the process
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace

// --- TCmdLineProcessor ---

TCmdLineProcessor::TCmdLineProcessor(QStringList arguments)
    : Log(TLog::GetLogger(QStringLiteral("cmdline"))), FArguments(std::move(arguments)) {}

// The loggers hold plain pointers to appenders owned by this object. They have to be taken out
// before the members are destroyed, or the next log line would use freed memory.
TCmdLineProcessor::~TCmdLineProcessor() {
    if (FLogAppender)
        Log.RemoveAppender(FLogAppender.get());
    for (TLogAppender* appender : {FErrorAppender.get(), FVerboseAppender.get()}) {
        if (appender == nullptr)
            continue;
        Log.RemoveAppender(appender);
        TLog::GlobalLogger().RemoveAppender(appender);
    }
}

void TCmdLineProcessor::Worsen(TExitCode code) {
    // a stop outweighs a failure, a failure rejected rows, rejected rows success
    auto rank = [](TExitCode c) {
        switch (c) {
        case TExitCode::Ok:
            return 0;
        case TExitCode::RowsRejected:
            return 1;
        case TExitCode::Stopped:
            return 3;
        // Covers the remaining codes, among them BadParameters, LogonFailed and RunFailed, which
        // count as equally grave.
        default:
            return 2;
        }
    };
    // Of two equally grave codes the first stays: after LogonFailed a RunFailed changes nothing.
    // Rejected rows followed by a failed session give RunFailed, and a stop then replaces that.
    if (rank(code) > rank(ExitCode) || (rank(code) == 2 && ExitCode == TExitCode::Ok))
        ExitCode = code;
}

// Reports and sets the exit code but does not throw, so the caller still has to leave by itself.
void TCmdLineProcessor::BadParameter(const QString& message) {
    Log.Error(message);
    Worsen(TExitCode::BadParameters);
}

// Gives an empty text both for a parameter that was not given and for one given without a value;
// HasParam tells the two apart.
QString TCmdLineProcessor::Param(const QString& name) const {
    return Params.Value(name).trimmed();
}

bool TCmdLineProcessor::HasParam(const QString& name) const {
    return Params.Contains(name);
}

// False means there were no arguments at all. A log file that can not be used returns true with
// ExitCode set, which Process looks at next.
bool TCmdLineProcessor::ParseParams() {
    if (FArguments.isEmpty())
        return false;
    for (const QString& argument : FArguments) {
        // Split at the first "=", so the value may contain more of them: "filter=a=b.xml" gives
        // the name filter and the value "a=b.xml".
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue; // no name: never found
        const QString name = argument.left(equals);
        // The first of two arguments with the same name counts; later ones are dropped without a
        // message.
        if (!Params.Contains(name))
            Params.SetValue(name, argument.mid(equals + 1));
    }
    // Set up before any check that can fail, so that a bad log file is itself reported on standard
    // error.
    FErrorAppender = std::make_unique<TStdErrAppender>(Param(QStringLiteral("logfile")));
    Log.AddAppender(FErrorAppender.get());
    TLog::GlobalLogger().AddAppender(FErrorAppender.get());
    // Compared directly, as the flags are checked later in CheckParameters; any other value simply
    // leaves the verbose output off here.
    if (Param(QStringLiteral("verbose")) == QStringLiteral("1")) {
        // the lines of the log file also on standard error
        FVerboseAppender = std::make_unique<TStdErrAppender>(QString(), true);
        FVerboseAppender->SetLevel(TLogLevel::Info);
        Log.AddAppender(FVerboseAppender.get());
    }
    // the log file is checked before anything runs: nothing may run without the log asked for
    const QString logFile = Param(QStringLiteral("logfile"));
    if (!logFile.isEmpty()) {
        QString problem = OutputFileProblem(QStringLiteral("logfile"), logFile);
        // never a file the run reads: its lines would go into the user's XML
        for (const char* input : {"source", "session", "workspace", "sql", "dest_sql"})
            if (problem.isEmpty() && platform::SameFile(logFile, Param(QLatin1String(input))))
                problem = QStringLiteral("logfile=%1 names %2, which the run reads: it would be "
                                         "written into.")
                              .arg(logFile, Param(QLatin1String(input)));
        if (problem.isEmpty()) {
            // Opening for append tests the permission without cutting an existing log, and creates
            // the file if it is missing.
            QFile probe(logFile);
            if (!probe.open(QIODevice::Append))
                problem = QStringLiteral("logfile=%1 cannot be written: %2")
                              .arg(logFile, probe.errorString());
        }
        if (!problem.isEmpty()) {
            BadParameter(problem);
            return true;
        }
        // Set only after all checks have passed. RunLoadedSession hands it to the outputer, where
        // an empty name goes with a run without a log file.
        LogFileName = logFile;
        FLogAppender = std::make_unique<TFileLogAppender>(LogFileName);
        FLogAppender->SetInfoLevel();
        Log.AddAppender(FLogAppender.get());
    }
    return true;
}

// Every exception of the kinds caught here ends as a log line and an exit code. The result is
// still true then: the command line was dealt with, even if badly.
bool TCmdLineProcessor::Process() {
    if (!ParseParams())
        return false;
    // ParseParams has already reported the log file; nothing may run without it.
    if (ExitCode == TExitCode::BadParameters)
        return true;
    try {
        return Execute();
    } catch (const EBadSetting& e) {
        // A setting that can not be used gets the exit code of a bad parameter, while other
        // exceptions count as a failed run.
        BadParameter(e.Message());
        return true;
    } catch (const Exception& e) {
        Log.Error(e.Message());
        Worsen(TExitCode::RunFailed);
        return true;
    }
}

// --- TDBConvertCmdLineProcessor ---

struct TDBConvertCmdLineProcessor::TStdin {
    // Removes itself with its contents when destroyed, so the copy of standard input exists as
    // long as the processor holds FStdin.
    QTemporaryDir Folder;
    QString File;
};

// Defaulted here and not where the class is declared, because destroying FStdin needs the complete
// type TStdin.
TDBConvertCmdLineProcessor::~TDBConvertCmdLineProcessor() = default;

// Taken from ParamSpecs, so the list can not differ from what CheckParameters accepts.
QStringList TDBConvertCmdLineProcessor::KnownParameters() {
    QStringList names;
    for (const TParamSpec& spec : ParamSpecs)
        names.append(QLatin1String(spec.Name));
    return names;
}

// Nothing ties this text to ParamSpecs or to the exit codes, so a changed name, range or default
// has to be changed here by hand. Inside the raw string line breaks and backslashes are printed as
// they stand.
QString TDBConvertCmdLineProcessor::HelpText() {
    return QStringLiteral(
        R"(Usage: quarvel [name=value ...]
Imports XML files into Microsoft SQL Server tables. Without parameters it opens its window.

Run a saved session:
  session=FILE        a session file (.xif: one file or URL, .xin: every file of a folder)
  workspace=FILE      a text file listing session files, one per line; each session logs on
                      from its own "TargetDB" section unless mssql_ parameters are given
  logfile=FILE        the log of the run (errors also go to standard error); its folder must
                      exist, and it must not be a source of the run

Import without a session file:
  source=FILE|URL|FOLDER|-  an XML file, an http(s) URL, a folder of XML files, or - for
                      standard input
  filter=PATTERN      the files of a folder to import (default *.xml)
  record=NAME|PATH    the element of each record: Order, or Orders/Order
  sublevel=N          how deep nested elements become columns (1 to 10, default 1)
  recordon=PATH       a repeated element inside each record that makes one row each
  table=[SCHEMA.]TABLE  the destination table (schema dbo when none is given)
  loadtype=TYPE       Append (default), Replace, Update or Upsert
  key=COLUMN          the key column of Update and Upsert
  create=0|1          create the table from the source's columns when it is missing
  sqlfile=FILE        write the SQL statements into FILE instead of the database; with create=1
                      the CREATE TABLE of a missing table goes into FILE too
  save=FILE.xif       also save the import as a session file (a folder import as .xin), with
                      the logon in its "TargetDB" section, the password enciphered, mode 0600
  Source columns go into the table columns of the same name.

For every import and session:
  dryrun=0|1          read everything and check every value against the table's column types,
                      write the bad-record file, and write nothing to the database
  maxerrors=N         stop an item after more than N rejected rows (0: no limit; default the
                      session's ErrorsToAllow)
  badfile=FILE        one bad-record file for the whole run (default <source>_bad.txt)
  batchsize=N         rows per bulk-copy batch and at most per parameter array
  bulkcopy=0|1        0 writes Append and Replace with parameter arrays, not bulk copy
                      (config.ini [Database] BulkCopy=0 does it always)
  timeout=SECONDS     the logon and each statement wait at most this long (0: no limit on
                      statements; default config.ini [Database] QueryTimeoutSeconds)
  quiet=0|1           no progress line and no summary line; errors still go to standard error
  verbose=0|1         the lines of the log file also on standard error

Run an SQL script:
  sql=FILE            on the destination database (dest_sql= the same; source_sql= has no
                      database in this program); UTF-8, UTF-16 with a byte-order mark, or
                      Windows-1252; statements end at lines holding only GO and at ";"

Log on to SQL Server (or from the "TargetDB" section of the session file):
  mssql_server=HOST[\INSTANCE]  mssql_port=N  mssql_database=NAME
  mssql_username=NAME  mssql_auth=server|windows    (server when a user name is given)
  mssql_password=SECRET   visible to other users of the machine while the program runs:
                          prefer one of these
  mssql_password_file=FILE  the first line of a file only you can read (mode 0600 or 0400)
  QUARVEL_MSSQL_PASSWORD    an environment variable, which other users cannot read
  On a terminal, a logon without any of them asks for the password without showing it.
  server=, port=, database=, username=, password=, auth= are the same without "mssql_".

  --help, -h          this text        --version    the version

Exit codes:
  0  everything ran and every row was stored
  1  the program could not start (for the window: no display)
  2  a parameter is missing, unknown or has a value that cannot be used
  3  no connection to the database
  4  a session, a file of it, or a script failed, a converted file could not be moved, or an
     item stopped at its error limit
  5  everything ran, but rows were rejected (see the bad-record file)
  6  stopped by SIGINT or SIGTERM after the current batch; a Replace keeps its old rows

Examples:
  quarvel session=/data/orders.xif logfile=/var/log/orders.log
  quarvel source=orders.xml record=Order table=dbo.Orders create=1 \
          mssql_server=db1 mssql_database=sales mssql_username=loader
  quarvel source=/data/in filter=*.xml record=Orders/Order table=Orders loadtype=Upsert \
          key=id session=/data/logon.xif

From cron (crontab -e; cron's environment is minimal, so give full paths):
  15 2 * * * /usr/bin/quarvel session=/data/orders.xif logfile=/var/log/quarvel/orders.log
  */30 * * * * /usr/bin/quarvel source=https://feeds.example/prices.xml record=Price \
      table=dbo.Prices loadtype=Replace session=/data/logon.xif quiet=1 \
      logfile=/var/log/quarvel/prices.log
  0 6 * * 1-5 /usr/bin/quarvel workspace=/data/daily.txt maxerrors=100 \
      logfile=/var/log/quarvel/daily.log || mail -s "quarvel failed" ops@example.com
)");
}

// Goes through all arguments before it gives up, so a user sees every mistake in one run; that is
// why the loops note ok instead of returning.
bool TDBConvertCmdLineProcessor::CheckParameters() {
    bool ok = true;
    for (const QString& argument : FArguments) {
        // ParseParams passed over arguments without "="; here they become errors. Execute has
        // already dealt with the help and version arguments, which would fail this test.
        if (argument.contains(QLatin1Char('=')))
            continue;
        BadParameter(QStringLiteral("\"%1\" is no name=value parameter (see quarvel --help).")
                         .arg(argument));
        ok = false;
    }
    for (qsizetype i = 0; i < Params.Count(); ++i) {
        const QString& name = Params.NameAt(i);
        const QString value = Params.ValueAt(i).trimmed();
        const TParamSpec* spec = SpecOf(name);
        if (spec == nullptr) {
            // An unknown name has no kind to check its value by, so the loop goes on with the next
            // parameter after the suggestion.
            const QString near = NearestParameter(name);
            BadParameter(near.isEmpty()
                             ? QStringLiteral("The parameter \"%1\" is unknown (see quarvel "
                                              "--help).")
                                   .arg(name)
                             : QStringLiteral("The parameter \"%1\" is unknown: did you mean "
                                              "%2=?")
                                   .arg(name, near));
            ok = false;
            continue;
        }
        switch (spec->Kind) {
        case TKind::Flag:
            // A flag given without a value is refused as well, since an empty text is neither of
            // the two.
            if (value != QStringLiteral("0") && value != QStringLiteral("1")) {
                BadParameter(QStringLiteral("%1=%2 is neither 0 nor 1.").arg(name, value));
                ok = false;
            }
            break;
        case TKind::Number: {
            bool number = false;
            // Read as 64 bits so that 3000000000 is refused by the range and not by an overflow.
            // All the ranges fit an int, so the later toInt calls can not fail on a checked value.
            const qint64 n = value.toLongLong(&number);
            if (!number || n < spec->Min || n > spec->Max) {
                BadParameter(QStringLiteral("%1=%2 is no number from %3 to %4.")
                                 .arg(name, value)
                                 .arg(spec->Min)
                                 .arg(spec->Max));
                ok = false;
            }
            break;
        }
        case TKind::Choice: {
            const QStringList choices = QString::fromLatin1(spec->Choices).split(QLatin1Char('|'));
            // Letter case is ignored here, so code that uses the value has to do the same or bring
            // it into the listed spelling, as ImportSession does with loadtype.
            if (!choices.contains(value, Qt::CaseInsensitive)) {
                BadParameter(QStringLiteral("%1=%2 is none of %3.")
                                 .arg(name, value, choices.join(QStringLiteral(", "))));
                ok = false;
            }
            break;
        }
        default:
            break;
        }
    }
    if (!ok)
        return false;
    // Looked at only when each value is good by itself, so the comparison with "1" is enough.
    if (Param(QStringLiteral("dryrun")) == QStringLiteral("1") &&
        HasParam(QStringLiteral("sqlfile"))) {
        BadParameter(QStringLiteral("dryrun=1 writes nothing, and sqlfile= writes a script: give "
                                    "one of them."));
        return false;
    }
    return true;
}

// Compares the outputs with the files the run reads and with one another, before anything is
// opened for writing. The first clash ends the check.
bool TDBConvertCmdLineProcessor::CheckOutputFiles() {
    const QString source = Param(QStringLiteral("source"));
    // Only an existing regular file can be overwritten by mistake in this way; a folder, a URL or
    // "-" gives an empty name here.
    const QString sourceFile = QFileInfo(source).isFile() ? source : QString();
    const QStringList outputs = {QStringLiteral("logfile"), QStringLiteral("sqlfile"),
                                 QStringLiteral("badfile")};
    for (const QString& name : outputs) {
        const QString path = Param(name);
        if (path.isEmpty())
            continue;
        // ParseParams has already checked the log file, which exists by now because its test
        // created it.
        if (name != QStringLiteral("logfile")) {
            const QString problem = OutputFileProblem(name, path);
            if (!problem.isEmpty()) {
                BadParameter(problem);
                return false;
            }
        }
        for (const QString& other :
             {sourceFile, Param(QStringLiteral("session")), Param(QStringLiteral("workspace"))})
            if (platform::SameFile(path, other)) {
                BadParameter(QStringLiteral("%1=%2 names %3, which the run reads: it would be "
                                            "written over.")
                                 .arg(name, path, other));
                return false;
            }
        // Two outputs in one file would mix their contents, for example bad records between SQL
        // statements.
        for (const QString& other : outputs)
            if (other != name && platform::SameFile(path, Param(other))) {
                BadParameter(
                    QStringLiteral("%1= and %2= name the same file %3.").arg(name, other, path));
                return false;
            }
    }
    // a session's own sources are compared as each item begins
    QStringList written;
    // Collects what was really given and leaves it with TConvertSession, because the files a saved
    // session reads are not known at this point.
    for (const QString& name : outputs)
        if (!Param(name).isEmpty())
            written.append(Param(name));
    TConvertSession::SetRunOutputFiles(written);
    return true;
}

// Copies standard input into a private file, since the import opens its source by name and a pipe
// can not be read a second time. On success "source" names the copy and the run goes on like one
// of an ordinary file.
bool TDBConvertCmdLineProcessor::ReadStandardInput() {
    FStdin = std::make_unique<TStdin>();
    FStdin->Folder.setAutoRemove(true);
    if (!FStdin->Folder.isValid()) {
        Log.Error(QStringLiteral("Cannot make a folder for standard input: ") +
                  FStdin->Folder.errorString());
        Worsen(TExitCode::RunFailed);
        return false;
    }
    FStdin->File = FStdin->Folder.path() + QStringLiteral("/stdin.xml");
    QFile in, out(FStdin->File);
    if (!in.open(stdin, QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)) {
        Log.Error(QStringLiteral("Cannot read standard input."));
        Worsen(TExitCode::RunFailed);
        return false;
    }
    // Done while the file is still empty, before the first block of the data is written.
    platform::MakePrivate(FStdin->File);
    qint64 total = 0;
    for (;;) {
        // Takes up to 1 MiB (1 << 20 bytes) at a time, so the size of the input does not decide
        // how much memory is used. An empty block ends the loop.
        const QByteArray block = in.read(1 << 20);
        if (block.isEmpty())
            break;
        total += block.size();
        // A short write, as on a full disk, ends the run; going on would import a cut-off
        // document.
        if (out.write(block) != block.size()) {
            Log.Error(QStringLiteral("Cannot keep standard input: ") + out.errorString());
            Worsen(TExitCode::RunFailed);
            return false;
        }
    }
    // Closing writes out what is still buffered; the import reads the file by its name afterwards.
    out.close();
    if (total == 0) {
        Log.Error(QStringLiteral("source=- : standard input is empty."));
        Worsen(TExitCode::RunFailed);
        return false;
    }
    // its bad records go into the working folder, not into the folder that goes at the end
    if (TBadFileCreator::RunFileName.isEmpty())
        TBadFileCreator::RunFileName =
            QDir::current().absoluteFilePath(QStringLiteral("stdin_bad.txt"));
    // From here on nothing sees "-" any more: ImportSession finds a regular file under this name.
    Params.SetValue(QStringLiteral("source"), FStdin->File);
    return true;
}

// The sources have an order: the password file wins and replaces a mssql_password given beside it,
// then come the parameters and the environment, and last a question on the terminal. False is
// returned only for a password file that can not be used.
bool TDBConvertCmdLineProcessor::ReadPassword() {
    const QString file = Param(QStringLiteral("mssql_password_file"));
    if (!file.isEmpty()) {
        struct stat st {};
        // stat follows links, so the type and mode are those of the file that will be read. A
        // folder or a device is refused here.
        if (::stat(QFile::encodeName(file).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            BadParameter(
                QStringLiteral("mssql_password_file=%1 is no file that can be read.").arg(file));
            return false;
        }
        // 077 covers all rights of the group and of others: mode 0640 leaves 040 and is refused,
        // 0600 and 0400 leave 0.
        if ((st.st_mode & 077) != 0) {
            BadParameter(QStringLiteral("mssql_password_file=%1 can be read by other users "
                                        "(mode %2): make it yours alone, chmod 600 %1.")
                             .arg(file)
                             .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0')));
            return false;
        }
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            BadParameter(QStringLiteral("mssql_password_file=%1 cannot be read: %2")
                             .arg(file, f.errorString()));
            return false;
        }
        // Only the first line counts. The loop removes its line end in either form, so "abc\r\n"
        // gives "abc".
        QString line = QString::fromUtf8(f.readLine());
        while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        Params.SetValue(QStringLiteral("mssql_password"), line);
        return true;
    }
    const bool named = !Param(QStringLiteral("mssql_username")).isEmpty() ||
                       !Param(QStringLiteral("username")).isEmpty();
    // A password parameter counts as given even when it is empty, so an account without a password
    // can be used without being asked.
    const bool given = HasParam(QStringLiteral("mssql_password")) ||
                       HasParam(QStringLiteral("password")) ||
                       !qEnvironmentVariableIsEmpty("QUARVEL_MSSQL_PASSWORD");
    // Without a user name there is nobody to ask for, and without a terminal, as under cron, the
    // question would wait for nothing. The logon then goes ahead with what there is.
    if (!named || given || isatty(STDIN_FILENO) == 0)
        return true;
    // a terminal: ask, without showing what is typed
    std::fprintf(stderr, "Password for %s: ",
                 (Param(QStringLiteral("mssql_username")) + Param(QStringLiteral("username")))
                     .toLocal8Bit()
                     .constData());
    std::fflush(stderr);
    termios old{};
    // The old state is kept to be put back. If it can not be read, the settings are left alone and
    // not restored either.
    const bool terminal = tcgetattr(STDIN_FILENO, &old) == 0;
    if (terminal) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    char buffer[1024] = {};
    // Reads at most 1023 characters, the last place being for the closing zero.
    const bool read = std::fgets(buffer, sizeof buffer, stdin) != nullptr;
    if (terminal)
        tcsetattr(STDIN_FILENO, TCSANOW, &old);
    // The Enter key was not echoed, so the line break is written here to move the cursor on.
    std::fputs("\n", stderr);
    // An end of input instead of a line gives an empty password, which is stored like a typed one.
    QString password = read ? QString::fromLocal8Bit(buffer) : QString();
    while (password.endsWith(QLatin1Char('\n')) || password.endsWith(QLatin1Char('\r')))
        password.chop(1);
    Params.SetValue(QStringLiteral("mssql_password"), password);
    return true;
}

// The order is part of the contract: parameters are checked before any switch is set, switches and
// files before the logon, and the logon before any work. False means that the run did not get as
// far as its work.
bool TDBConvertCmdLineProcessor::Execute() {
    // Looked for before the parameter check, which would refuse these arguments for lacking a "=".
    // They win over everything else on the command line.
    for (const QString& argument : FArguments) {
        if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h")) {
            std::fputs(HelpText().toLocal8Bit().constData(), stdout);
            return true;
        }
        if (argument == QStringLiteral("--version")) {
            std::printf("quarvel %s\n", GetAppVersion().toLocal8Bit().constData());
            return true;
        }
    }
    if (!CheckParameters())
        return false;
    Quiet = Param(QStringLiteral("quiet")) == QStringLiteral("1");
    SessionFile = Param(QStringLiteral("session"));
    WorkspaceFile = Param(QStringLiteral("workspace"));
    // Taken before ReadStandardInput replaces the value of source, so it describes what the user
    // gave.
    const bool import = !Param(QStringLiteral("source")).isEmpty();
    if (import &&
        (Param(QStringLiteral("table")).isEmpty() || Param(QStringLiteral("record")).isEmpty())) {
        BadParameter(QStringLiteral("An import needs source=, record= and table="));
        return false;
    }
    // This and the following settings are static and hold for every session of the run. They have
    // to be set before the first session is loaded or executed.
    if (HasParam(QStringLiteral("bulkcopy")))
        TMsSqlWriter::SetBulkCopyOff(Param(QStringLiteral("bulkcopy")) == QStringLiteral("0"));
    TUniDBWriter::SetDryRun(Param(QStringLiteral("dryrun")) == QStringLiteral("1"));
    if (HasParam(QStringLiteral("maxerrors")))
        TConvertItem::RunMaxErrors = Param(QStringLiteral("maxerrors")).toInt();
    if (HasParam(QStringLiteral("batchsize")))
        TBatchOperateExecutor::RunBatchRows = Param(QStringLiteral("batchsize")).toInt();
    // Made absolute at once, so the name no longer depends on the working folder.
    if (HasParam(QStringLiteral("badfile")))
        TBadFileCreator::RunFileName =
            QFileInfo(Param(QStringLiteral("badfile"))).absoluteFilePath();
    if (!CheckOutputFiles())
        return false;
    if (!ReadPassword())
        return false;
    // The last preparation before the logon, so that a mistake in the parameters is reported
    // without first waiting for the end of a pipe.
    if (import && Param(QStringLiteral("source")) == QStringLiteral("-") && !ReadStandardInput())
        return false;

    // a workspace without logon parameters logs on per session, from its own "TargetDB"
    const bool perSession = !WorkspaceFile.isEmpty() && !import && ![this] {
        for (qsizetype i = 0; i < Params.Count(); ++i)
            if (Params.NameAt(i).startsWith(QStringLiteral("mssql_"), Qt::CaseInsensitive) ||
                QStringList{QStringLiteral("server"), QStringLiteral("port"),
                            QStringLiteral("database"), QStringLiteral("username"),
                            QStringLiteral("password"), QStringLiteral("auth")}
                    .contains(Params.NameAt(i), Qt::CaseInsensitive))
                return true;
        return false;
    }();
    // A workspace that logs on per session skips this; RunWorkspace then calls Logon itself for
    // each file.
    if (!perSession && !Logon()) {
        Worsen(TExitCode::LogonFailed);
        return false;
    }
    // With several jobs given, one runs: workspace before import before session before script. A
    // session= beside source= is therefore not run and only lends its "TargetDB" section to Logon.
    if (!WorkspaceFile.isEmpty()) {
        RunWorkspace();
    } else if (import) {
        RunImport();
    } else if (!SessionFile.isEmpty()) {
        RunSession();
    } else {
        // The pairs join a parameter to the target that RunSqlFile looks at. The first one with a
        // value is taken and the others are ignored.
        const std::pair<const char*, const char*> sql[] = {
            {"source_sql", "source"}, {"dest_sql", "dest"}, {"sql", "check"}};
        for (const auto& [name, target] : sql) {
            const QString file = Param(QLatin1String(name));
            if (!file.isEmpty()) {
                SqlFile = file;
                SqlTarget = QLatin1String(target);
                break;
            }
        }
        if (SqlFile.isEmpty()) {
            BadParameter(QStringLiteral("Nothing to run: give session=, workspace=, sql= or "
                                        "source= (see quarvel --help)."));
            return false;
        }
        RunSqlFile();
    }
    // Looked at after the work, because a stopped loop returns normally. The code for a stop
    // outranks the others in Worsen, so it is what the caller sees.
    if (TIterativeConverter::StopRequested.load()) {
        Log.Error(QStringLiteral("Stopped by a signal after the current batch; the rows above "
                                 "were stored, a Replace kept its old rows."));
        Worsen(TExitCode::Stopped);
    }
    return true;
}

// Tries the command line first and then the session file. Failures are logged and returned as
// false; choosing the exit code is left to the caller.
bool TDBConvertCmdLineProcessor::Logon() {
    TDBObjectFactory* dest = DestFactory();
    if (dest == nullptr) {
        Log.Error(QStringLiteral("No destination database kind is available."));
        return false;
    }
    platform::TUniConnection& connection = dest->GetConnection();
    if (HasParam(QStringLiteral("timeout"))) {
        const int seconds = Param(QStringLiteral("timeout")).toInt();
        platform::TUniConnection::SetDefaultQueryTimeout(seconds);
        connection.QueryTimeout = seconds;
        // 0 means no limit for statements, but the logon still ends after 15 seconds. A timeout of
        // 30 sets both to 30.
        connection.LoginTimeout = seconds == 0 ? 15 : seconds;
    }
    // the environment's password, where other users of the machine cannot read it
    if (Param(QStringLiteral("mssql_password")).isEmpty() &&
        Param(QStringLiteral("password")).isEmpty() &&
        !qEnvironmentVariableIsEmpty("QUARVEL_MSSQL_PASSWORD"))
        Params.SetValue(QStringLiteral("mssql_password"),
                        qEnvironmentVariable("QUARVEL_MSSQL_PASSWORD"));
    // A server or database parameter is what makes a logon by command line. A user name alone is
    // not enough, and the "TargetDB" section is tried instead.
    bool hasParams = false;
    for (qsizetype i = 0; i < Params.Count(); ++i) {
        const QString& name = Params.NameAt(i);
        hasParams = hasParams || name.contains(QStringLiteral("database"), Qt::CaseInsensitive) ||
                    name.contains(QStringLiteral("server"), Qt::CaseInsensitive);
    }
    try {
        // In a workspace the session before may have left its logon open; it must not be kept for
        // a session with another target.
        if (dest->GetLogon().Connection().Connected())
            dest->GetLogon().Logoff();
        if (hasParams)
            return dest->GetLogon().LoginByCmd(Params);
        // Checked for existence first, so that a missing file or section ends in the message
        // below.
        if (!SessionFile.isEmpty() && QFileInfo::exists(SessionFile) &&
            platform::TIniFile(SessionFile).SectionExists(QStringLiteral("TargetDB")))
            return dest->GetLogon().LoginByIni(SessionFile, QStringLiteral("TargetDB"));
        Log.Error(QStringLiteral("Can not logon Target DB, no cmd params, no ini values."));
        return false;
    } catch (const Exception& e) {
        Log.Error(e.Message());
        return false;
    }
}

// Runs the listed sessions one after the other. A failing one is noted in ExitCode and does not
// keep the next from running.
void TDBConvertCmdLineProcessor::RunWorkspace() {
    if (!QFileInfo::exists(WorkspaceFile)) {
        Log.Error(QStringLiteral("workspace file: ") + WorkspaceFile +
                  QStringLiteral(" not exists."));
        Worsen(TExitCode::RunFailed);
        return;
    }
    Log.Info(WorkspaceFile);
    QString text;
    try {
        text = platform::TIniFile::DecodeText(ReadFileBytes(WorkspaceFile));
    } catch (const Exception& e) {
        Log.Error(e.Message());
        Worsen(TExitCode::RunFailed);
        return;
    }
    // Asked once before the loop and not inside it: the per-session logons connect too, and after
    // the first of them the answer would be true for all the rest.
    const bool ownLogon = DestFactory() != nullptr && DestFactory()->GetConnection().Connected();
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        // Empty lines are skipped; the trimming also takes off the "\r" of a file with Windows
        // line ends.
        if (line.trimmed().isEmpty())
            continue;
        // Asked between sessions, so that after a signal no further session is begun.
        if (TIterativeConverter::StopRequested.load())
            break;
        // Logon and RunSession both read this member, so it has to be set before either is called.
        SessionFile = line.trimmed();
        // each session on its own target, unless the command line named one for all
        if (!ownLogon && QFileInfo::exists(SessionFile) && !Logon()) {
            // A session file that does not exist skips the logon and goes on to RunSession, which
            // reports it; this message is thus about a target that refused.
            Log.Error(SessionFile + QStringLiteral(": no logon to its target database."));
            Worsen(TExitCode::LogonFailed);
            continue;
        }
        RunSession();
    }
}

// Turns every failure caught here into a log line and an exit code and returns normally, which
// RunWorkspace needs to go on with its list.
void TDBConvertCmdLineProcessor::RunSession() {
    if (!QFileInfo::exists(SessionFile)) {
        Log.Error(QStringLiteral("session file: ") + SessionFile + QStringLiteral(" not exists."));
        Worsen(TExitCode::RunFailed);
        return;
    }
    Log.Info(SessionFile);
    TConvertSessionObjectFactory& factory = RequiredSessionObjectFactory();
    // Tested before loading, so a file of another kind gets a plain message instead of an error
    // from the middle of the loading.
    if (!factory.IsSessionFile(SessionFile)) {
        Log.Error(QStringLiteral("invalid session file: ") + SessionFile);
        Worsen(TExitCode::RunFailed);
        return;
    }
    try {
        std::unique_ptr<TConvertSession> session = factory.LoadSessionFromFile(SessionFile);
        RunLoadedSession(*session, SessionFile);
    } catch (const EBadSetting& e) {
        // The file name goes in front, because in a workspace the message alone would not tell
        // which session it belongs to.
        Log.Error(SessionFile + QStringLiteral(": ") + e.Message());
        Worsen(TExitCode::BadParameters);
    } catch (const Exception& e) {
        // the next session of a workspace still runs
        Log.Error(SessionFile + QStringLiteral(": ") + e.Message());
        Worsen(TExitCode::RunFailed);
    }
}

// Executes a session and adds its counts to the totals of the run. Both a loaded session and an
// import without a file end up here, so exit codes and summary follow the same rules.
void TDBConvertCmdLineProcessor::RunLoadedSession(TConvertSession& session, const QString& name) {
    TConvertSessionObjectFactory& factory = RequiredSessionObjectFactory();
    // release() gives up the ownership for the cast, and the new unique_ptr takes it again under
    // the wanted type.
    std::unique_ptr<TConvertSessionExecutor> executor(
        TRttiUtil::VerifiedCast<TConvertSessionExecutor>(
            factory.NewExecutor().release(), QStringLiteral("TObject"),
            QStringLiteral("TConvertSessionExecutor")));
    auto outputer = std::make_unique<TCmdLineOutputer>(LogFileName, Quiet);
    // Session and outputer are handed over as plain pointers; both have to stay alive until
    // Execute has returned and the counts are read.
    executor->SetSession(&session);
    executor->SetOutputer(outputer.get());
    const bool ran = executor->Execute();
    // what the rows went into: the table, a script, or nothing (a dry run)
    QString script;
    if (const auto* dest =
            dynamic_cast<const TTableDestOptions*>(session.DestSetOptions()->CurrentDestOptions()))
        if (dest->TableOptions.SaveToSql)
            script = dest->TableOptions.SaveToSqlFile;
    // The converted rows go into just one of three totals: Written for a script, Checked for a dry
    // run, Stored for the table. Summary words each of them differently.
    if (!script.isEmpty()) {
        Written += executor->TotalConverted;
        // Several sessions of a workspace may write the same script; its name is listed once.
        if (!SqlFiles.contains(script))
            SqlFiles.append(script);
    } else if (TUniDBWriter::DryRun()) {
        Checked += executor->TotalConverted;
    } else {
        Stored += executor->TotalConverted;
    }
    Rejected += executor->TotalRejected;
    Unread += executor->TotalUnread;
    // A failure is looked for first and rejected rows only otherwise, since a failed item matters
    // more than its rows. A file that could not be moved and an item stopped at its limit count as
    // failures too.
    if (!ran || executor->FailedItems > 0 || !executor->MoveFailures.isEmpty() ||
        !executor->ErrorLimitStops.isEmpty())
        Worsen(TExitCode::RunFailed);
    else if (executor->PartlyItems > 0 || executor->TotalRejected > 0)
        Worsen(TExitCode::RowsRejected);
    for (const QString& stop : executor->ErrorLimitStops)
        Log.Error(stop);
    // Failed and partly converted items are added up: 1 failed and 2 partly converted out of 10
    // are reported as 3 of 10.
    if (!ran || executor->FailedItems > 0 || executor->PartlyItems > 0)
        Log.Error(QStringLiteral("%1: %2 of %3 items failed or were converted in part.")
                      .arg(name)
                      .arg(executor->FailedItems + executor->PartlyItems)
                      .arg(executor->ItemCount));
}

// Picks the database by SqlTarget: "source" and "dest" name one side, while "check", used for
// plain sql=, takes the source side if there is one and the destination otherwise.
void TDBConvertCmdLineProcessor::RunSqlFile() {
    TDBObjectFactory* factory = SqlTarget == QStringLiteral("source")
                                    ? dynamic_cast<TDBObjectFactory*>(SourceDBFactory())
                                    : nullptr;
    if (SqlTarget == QStringLiteral("dest"))
        factory = DestFactory();
    if (SqlTarget == QStringLiteral("check"))
        factory = SourceDBFactory() != nullptr ? dynamic_cast<TDBObjectFactory*>(SourceDBFactory())
                                               : DestFactory();
    // Reached for source_sql= when no source factory of this kind is there, and reported as a
    // mistake in the parameters.
    if (factory == nullptr) {
        BadParameter(QStringLiteral("can not execute sql file, check your parameter "
                                    "sql/source_sql/dest_sql."));
        return;
    }
    Log.Info(QStringLiteral("start execute sql."));
    try {
        // UTF-8, UTF-16 with its mark, or an 8-bit file of the Western code page
        const QString text = platform::TIniFile::DecodeText(ReadFileBytes(SqlFile));
        Log.Info(text);
        platform::TUniScript script(factory->GetConnection());
        // The inner handler exists for the counts: the statements that ran before the failure are
        // kept for Summary, and the exception goes on to the outer one, which reports it.
        try {
            script.Execute(text);
            ScriptsRun = script.Ran;
        } catch (const Exception&) {
            ScriptsRun = script.Ran;
            ScriptFailed = 1;
            throw;
        }
    } catch (const Exception& e) {
        Log.Error(QStringLiteral("exception: ") + e.Message());
        Worsen(TExitCode::RunFailed);
    }
    Log.Info(QStringLiteral("end execute sql."));
}

// Builds the session first, saves it if asked, and then runs it. An error while building ends the
// import before any row is read for the table.
void TDBConvertCmdLineProcessor::RunImport() {
    std::unique_ptr<TConvertSession> session;
    try {
        session = ImportSession();
    } catch (const EBadSetting& e) {
        BadParameter(e.Message());
        return;
    } catch (const Exception& e) {
        Log.Error(e.Message());
        if (ExitCode == TExitCode::Ok)
            Worsen(TExitCode::RunFailed);
        return;
    }
    QString save = Param(QStringLiteral("save"));
    if (!save.isEmpty()) {
        // a folder import is an N To 1 session: its file says so by its extension
        const QString ext = session->DefaultExt();
        // The extension has to fit the kind of session. For a folder import "job" becomes
        // "job.xin" and "job.xif" becomes "job.xin" as well.
        if (QFileInfo(save).suffix().compare(ext, Qt::CaseInsensitive) != 0) {
            const QString wanted =
                QFileInfo(save).suffix().isEmpty()
                    ? save + QLatin1Char('.') + ext
                    : save.left(save.size() - QFileInfo(save).suffix().size()) + ext;
            // Logged as an error so that it shows on standard error, which takes no plain
            // information lines; the exit code is not touched.
            Log.Error(QStringLiteral("Warning: the session is saved as %1: a %2 session file "
                                     "ends in .%3.")
                          .arg(wanted,
                               ext == QStringLiteral("xin") ? QStringLiteral("folder")
                                                            : QStringLiteral("file"),
                               ext));
            save = wanted;
        }
        // Saved before the run, so the file is there even when the import itself fails, and can be
        // run again.
        session->SaveToFile(save);
        // the logon goes with it, its password enciphered, so the file runs on its own
        if (TDBObjectFactory* dest = DestFactory())
            dest->GetLogon().GetLogonOption().SaveToIni(save, QStringLiteral("TargetDB"));
        // Comes after both writes, when the file holds the session and the logon.
        platform::MakePrivate(save);
        Log.Info(QStringLiteral("Saved the import as ") + save);
    }
    RunLoadedSession(*session, Param(QStringLiteral("source")));
}

// Builds from the parameters the session that a session file would otherwise describe: load type,
// source, destination table and the pairs of columns. Throws EBadSetting for parameters that do
// not go together and Exception for what the source or the database lacks.
std::unique_ptr<TConvertSession> TDBConvertCmdLineProcessor::ImportSession() {
    const QString source = Param(QStringLiteral("source"));
    const QString record = Param(QStringLiteral("record"));
    QString load = Param(QStringLiteral("loadtype"));
    const QString key = Param(QStringLiteral("key"));
    if (load.isEmpty())
        load = QStringLiteral("Append");
    // Brings "upsert" into the listed spelling "Upsert"; the comparisons below and the stored
    // option are sensitive to letter case.
    for (const QString& known : TDestTableOptions::LoadTypes())
        if (known.compare(load, Qt::CaseInsensitive) == 0)
            load = known;
    if (!TDestTableOptions::LoadTypes().contains(load))
        throw EBadSetting(
            QStringLiteral("loadtype=%1 is none of Append, Replace, Update, Upsert.").arg(load));
    // Both types look for an existing row by its key, so without a column for it there is nothing
    // to compare.
    if ((load == QStringLiteral("Update") || load == QStringLiteral("Upsert")) && key.isEmpty())
        throw EBadSetting(QStringLiteral("loadtype=%1 needs key= (the key column).").arg(load));
    const int sublevel =
        HasParam(QStringLiteral("sublevel")) ? Param(QStringLiteral("sublevel")).toInt() : 1;
    QString schema, table = Param(QStringLiteral("table"));
    // Split at the first dot: "sales.Orders" gives the schema sales and the table Orders. A name
    // without a dot keeps an empty schema, which is then filled with the database's default.
    const qsizetype dot = table.indexOf(QLatin1Char('.'));
    if (dot > 0) {
        schema = table.left(dot).trimmed();
        table = table.mid(dot + 1).trimmed();
    }
    TDBObjectFactory* db = DestFactory();
    if (schema.isEmpty())
        schema = db->GetDictionary().GetDefaultSchema();

    const bool url = source.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
                     source.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
    // A URL is ruled out first, so it is never looked up as a path on the disk.
    const bool folder = !url && QFileInfo(source).isDir();
    TConvertSessionObjectFactory& factory = RequiredSessionObjectFactory();
    std::unique_ptr<TConvertSession> session =
        factory.NewSession(TConvertTypeOptions::CreateByConvertType(
            folder ? QStringLiteral("XmlSetToTable") : QStringLiteral("XmlToTable")));
    // A cast to a reference throws if the session has other options than expected, so the code
    // below needs no test for null.
    auto& xml =
        dynamic_cast<TXmlSourceOptions&>(*session->SourceSetOptions()->CurrentSourceOptions());
    QString sampleFile;
    if (folder) {
        auto& set = dynamic_cast<TNItemSourceSetOptions&>(*session->SourceSetOptions());
        auto& choice = dynamic_cast<TFolderChoiceOptions&>(set.ChoiceOptions());
        choice.DataFolder = QFileInfo(source).absoluteFilePath();
        choice.Filter = HasParam(QStringLiteral("filter")) ? Param(QStringLiteral("filter"))
                                                           : QStringLiteral("*.xml");
        // Reads the folder with the new filter; the count and the file list below are those of
        // this call.
        choice.Refresh();
        if (choice.GetItemCount() == 0)
            throw Exception(
                QStringLiteral("No file of the folder %1 matches %2.").arg(source, choice.Filter));
        // the first file that reads names the columns; a broken one fails only itself
        QString firstError;
        // Stops at the first file that reads. Files passed over are logged but do not end the
        // import; only when none is left does the first error go out as the reason.
        for (int i = 0; i < choice.GetItemCount() && sampleFile.isEmpty(); ++i) {
            const QString candidate = choice.Scanner().Files().value(i);
            try {
                xml.SetSourcePath(candidate);
                xml.SetDataItem(TXmlSourceOptions::FindDataItem(candidate, record));
                // Set last in the try block, so a file that throws in between leaves it empty and
                // the loop goes on.
                sampleFile = candidate;
            } catch (const Exception& e) {
                if (firstError.isEmpty())
                    firstError = e.Message();
                Log.Error(
                    QStringLiteral("%1 cannot name the columns: %2").arg(candidate, e.Message()));
            }
        }
        if (sampleFile.isEmpty())
            throw Exception(firstError);
    } else if (url) {
        // The file name and the URL have to be set before DownloadAtLoad, and the record element
        // is looked up in that file further down.
        sampleFile = DownloadFileOf(source);
        xml.SetSourceFile(sampleFile);
        xml.SetParam(QStringLiteral("url"), source);
        xml.DownloadAtLoad();
    } else {
        const QFileInfo info(source);
        if (!info.exists())
            throw Exception(QStringLiteral("Can not find file: ") + source);
        if (!info.isFile())
            throw Exception(QStringLiteral("%1 is not a regular file.").arg(source));
        // Stored as an absolute path, so a session saved with save= does not depend on the working
        // folder.
        sampleFile = info.absoluteFilePath();
        xml.SetSourceFile(sampleFile);
    }
    // For a folder the loop above has already set the record element from the sample file.
    if (!folder)
        xml.SetDataItem(TXmlSourceOptions::FindDataItem(sampleFile, record));
    // Depth and repeated element decide which columns there are, so both are set before Refresh.
    xml.Sublevel = sublevel;
    xml.RecordOn = Param(QStringLiteral("recordon"));
    xml.Refresh();

    auto& dest = dynamic_cast<TTableDestOptions&>(*session->DestSetOptions()->CurrentDestOptions());
    const QString sqlFile = Param(QStringLiteral("sqlfile"));
    // Letter case is ignored, so "orders" finds an existing Orders and no second table is
    // proposed.
    const bool exists =
        db->GetDictionary().GetTableNames(schema).contains(table, Qt::CaseInsensitive);
    if (!exists) {
        if (Param(QStringLiteral("create")) != QStringLiteral("1"))
            throw Exception(
                QStringLiteral("The table %1.%2 does not exist (create=1 creates it from "
                               "the source's columns).")
                    .arg(schema, table));
        // a dry run creates nothing, and a script creates the table when it runs
        const bool create = !TUniDBWriter::DryRun() && sqlFile.isEmpty();
        CreateTableFromProposal(*session, schema, table, create);
        if (!create) {
            // The database can not describe a table that does not exist yet, so the destination
            // gets the planned one for its columns. A script also gets the CREATE TABLE statement
            // in front of its rows.
            dest.PlannedTable = FPlannedTable;
            if (!sqlFile.isEmpty())
                dest.ScriptPrologue = FCreateSql + QLatin1Char(';');
        }
    }
    // Schema, table, load type and key are all set before dest.Refresh below; the field list is
    // read after it.
    dest.SchemaOptions.DestSchema = schema;
    dest.TableOptions.DestSchema = schema;
    dest.TableOptions.DestTable = table;
    dest.TableOptions.LoadType = load;
    dest.TableOptions.UpdateKey = key;
    if (!sqlFile.isEmpty()) {
        dest.TableOptions.SaveToSql = true;
        dest.TableOptions.SaveToSqlFile = QFileInfo(sqlFile).absoluteFilePath();
        dest.TableOptions.SqlToSqlEncoding = QStringLiteral("UTF-8");
    }
    dest.Refresh();

    // source columns into the table's columns of the same name, or the name a new table gave
    // them; no table column takes two source columns
    TMsSqlTableCreator names;
    const QStringList fields = dest.TableStruct().FieldNames;
    // One place per source column, empty until a table column is found. The index ties the two
    // lists together.
    QStringList targets(xml.OriginColumnNames.size());
    QSet<QString> used;
    // Gives source column i the first free table column with this name, letter case ignored. When
    // there is none, or it is taken, the place stays empty.
    auto take = [&](int i, const QString& candidate) {
        for (const QString& field : fields)
            if (field.compare(candidate, Qt::CaseInsensitive) == 0 &&
                !used.contains(field.toLower())) {
                targets[i] = field;
                used.insert(field.toLower());
                return;
            }
    };
    // Exact names go first for all columns and adapted names only in the second pass. With a table
    // column a_b and the source columns "a-b" and "a_b", the second gets it although it comes
    // later.
    for (int i = 0; i < xml.OriginColumnNames.size(); ++i) {
        const QString& column = xml.OriginColumnNames.at(i);
        take(i, FCreatedNames.contains(column) ? FCreatedNames.value(column) : column);
    }
    // Only for columns still without a target: the name is brought into the form a new table would
    // have used and tried again.
    for (int i = 0; i < xml.OriginColumnNames.size(); ++i)
        if (targets.at(i).isEmpty())
            take(i, names.NormalizeFieldName(xml.OriginColumnNames.at(i)));
    // Both selections are emptied and then filled in step, so that the n-th selected source column
    // belongs to the n-th destination item.
    xml.ClearSelection();
    dest.ClearItems();
    for (int i = 0; i < xml.OriginColumnNames.size(); ++i) {
        const QString column = xml.OriginColumnNames.at(i);
        const QString& field = targets.at(i);
        // A column without a target is left out with a warning. It goes out as an error line so
        // that it is seen, but it does not change the exit code.
        if (field.isEmpty()) {
            Log.Error(QStringLiteral("Warning: the source column \"%1\" has no column in %2.%3 "
                                     "and is not imported.")
                          .arg(column, schema, table));
            continue;
        }
        xml.AddSelectedColumn(i, column);
        dest.AddItemFromPage(TDestItemInfo{field, QStringLiteral("auto detect"), QString()});
    }
    // A session without a single pair of columns would have nothing to write, so it is refused
    // here instead of being run.
    if (dest.FieldNames.isEmpty())
        throw Exception(QStringLiteral("No column of %1 has the name of a source column.")
                            .arg(schema + QLatin1Char('.') + table));
    return session;
}

// Designs a table from the source's columns and either creates it or only keeps its plan. Either
// way it fills FCreatedNames, FPlannedTable and FCreateSql, which ImportSession reads afterwards.
void TDBConvertCmdLineProcessor::CreateTableFromProposal(TConvertSession& session,
                                                         const QString& schema,
                                                         const QString& table, bool create) {
    auto& xml =
        dynamic_cast<TXmlSourceOptions&>(*session.SourceSetOptions()->CurrentSourceOptions());
    xml.ResetColumns();
    TTableCreateHelper helper;
    helper.Prepare(xml.TableStruct().GetFieldTypeNames(), QStringLiteral("MsSql"),
                   xml.TableStruct().SampleTypes);
    TMsSqlTableCreator creator;
    TTableDesign design;
    design.SchemaName = schema;
    design.TableName = table;
    design.FillFromProposal(helper.ProposedTypes, creator);
    // the name each source column's table column got: "a-b" and "a_b" become a_b and a_b_001
    FCreatedNames.clear();
    // Proposals and columns match by position, which is how a changed name can be traced back to
    // its source column. The shorter of the two lists ends the loop.
    for (qsizetype i = 0; i < helper.ProposedTypes.Count() && i < design.Columns.size(); ++i)
        FCreatedNames.insert(helper.ProposedTypes.NameAt(i), design.Columns.at(i).Name);
    // Checked before any SQL is built, so a design that can not work is reported with its own
    // reason and not with an error of the server.
    const TTableDesign::TProblem problem = design.Validate(creator);
    if (!problem.Message.isEmpty())
        throw Exception(QStringLiteral("The table %1.%2 cannot be created: %3")
                            .arg(schema, table, problem.Message));
    // Kept in a member because the creator uses it through a plain pointer here, and the
    // destination options may still need it after this method has returned.
    FPlannedTable = design.ToTableInfo();
    creator.SetTableInfo(FPlannedTable.get());
    creator.BuildSql();
    FCreateSql = creator.GetSql();
    // For a dry run or a script nothing is sent to the database; the statement goes into the log.
    if (!create) {
        Log.Info(QStringLiteral("The table would be created as ") + FCreateSql);
        return;
    }
    creator.SetExecutor(&DestFactory()->GetSqlExecutor());
    // Failure comes back as a return value and not as an exception here, so it is turned into one
    // for RunImport to report.
    if (!creator.Execute())
        throw Exception(QStringLiteral("The table %1.%2 cannot be created: %3")
                            .arg(schema, table, creator.ErrorMessage()));
    Log.Info(QStringLiteral("Created the table ") + creator.GetSql());
    // Written straight to standard error, so a new table is announced even without a log file.
    std::fprintf(stderr, "quarvel: created the table %s.%s\n", schema.toLocal8Bit().constData(),
                 table.toLocal8Bit().constData());
}

// Joins only the parts that apply, for example "Stored 120 rows, rejected 3 rows, time" and the
// elapsed time. A script run reports statements instead of rows.
QString TDBConvertCmdLineProcessor::Summary(double elapsedMs) const {
    QStringList parts;
    if (!SqlFile.isEmpty()) {
        parts.append(
            QStringLiteral("Ran %1 statements, %2 failed").arg(ScriptsRun).arg(ScriptFailed));
    } else {
        if (TUniDBWriter::DryRun())
            parts.append(QStringLiteral("Dry run: %1 rows would be stored, nothing was written")
                             .arg(Checked));
        if (!SqlFiles.isEmpty())
            parts.append(QStringLiteral("Wrote %1 statements to %2")
                             .arg(Written)
                             .arg(SqlFiles.join(QStringLiteral(", "))));
        // After writing scripts alone no stored rows are mentioned; a workspace that did both
        // names both.
        if (!TUniDBWriter::DryRun() && (SqlFiles.isEmpty() || Stored > 0))
            parts.append(QStringLiteral("Stored %1 rows").arg(Stored));
        parts.append(QStringLiteral("rejected %1 rows").arg(Rejected));
        // Left out at zero, so the line speaks of unread parts of the source only when there were
        // some.
        if (Unread > 0)
            parts.append(QStringLiteral("%1 element(s) or attribute(s) not imported").arg(Unread));
    }
    QString line = parts.join(QStringLiteral(", "));
    // Puts the stop in front, so the counts behind it are read as those of an unfinished run.
    if (ExitCode == TExitCode::Stopped)
        line = QStringLiteral("Stopped: ") + line;
    return line + QStringLiteral(", time ") + FormatElapsed(elapsedMs, true);
}

// Only stores the hook; nothing runs until the application calls it. The processor is local to the
// hook, so its appenders are gone from the loggers before the application goes on.
void InstallCmdLine() {
    AppHooks().RunCmdLine = [](TDBConvertApp& app) {
        InstallStopSignals();
        TDBConvertCmdLineProcessor processor(TApp::CommandLine());
        const double start = TConvertStatus::Now();
        const bool done = processor.Process();
        // These arguments print their own text to standard output, and a line about stored rows
        // does not belong after it.
        const bool info = TApp::CommandLine().contains(QStringLiteral("--help")) ||
                          TApp::CommandLine().contains(QStringLiteral("-h")) ||
                          TApp::CommandLine().contains(QStringLiteral("--version"));
        if (!info && !processor.Quiet)
            std::printf("%s\n",
                        processor.Summary(TConvertStatus::Now() - start).toLocal8Bit().constData());
        // Writes out the buffered summary now, before the application carries on or ends.
        std::fflush(stdout);
        TApp::SetExitCode(static_cast<int>(processor.ExitCode));
        // Hands the result of Process to the application; the exit code has been set separately,
        // so a false result does not lose it.
        return done;
    };
}

} // namespace quarvel
