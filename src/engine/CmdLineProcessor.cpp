#include "engine/CmdLineProcessor.h"

#include "app/App.h"
#include "app/Settings.h"
#include "db/DBObjectFactory.h"
#include "engine/DestOptions.h"
#include "engine/SessionExecutor.h"
#include "platform/IniFile.h"
#include "session/SessionObjectFactory.h"
#include "source/FileSourceOptions.h"
#include "source/SourceSetOptions.h"
#include "source/XmlSourceOptions.h"
#include "table/FieldTypeMap.h"
#include "table/TableCreator.h"
#include "table/TableDesign.h"
#include "values/ValueHelpers.h"
#include "writers/DataWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QUrl>
#include <cstdio>
#include <unistd.h>

namespace quarvel {

namespace {

// Error lines on standard error, without the log's level tag; after 20 of them only a pointer
// to the log file.
class TStdErrAppender : public TLogAppender {
public:
    explicit TStdErrAppender(QString logFile) : FLogFile(std::move(logFile)) { SetErrorLevel(); }
    bool PlainText() const override { return true; }
    void Append(const QString& text) override {
        QString line = text;
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (line.startsWith(QLatin1Char('[')) && tab > 0)
            line = line.mid(tab + 1);
        // plain lines: line breaks stay, other control characters (a terminal's escape
        // sequences) are written as escapes
        line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        QStringList lines = line.split(QLatin1Char('\n'));
        for (QString& l : lines)
            l = EscapeControlCharacters(l);
        line = lines.join(QStringLiteral("\n"));
        ++FCount;
        if (FCount > 20) {
            if (FCount == 21)
                std::fprintf(stderr, "quarvel: more errors are in %s\n",
                             FLogFile.isEmpty() ? "no log file (give logfile=)"
                                                : FLogFile.toLocal8Bit().constData());
            return;
        }
        EndProgressLine();
        std::fprintf(stderr, "quarvel: %s\n", line.toLocal8Bit().constData());
    }
    static void EndProgressLine() {
        if (ProgressShown) {
            std::fputs("\r\033[K", stderr);
            ProgressShown = false;
        }
    }
    static inline bool ProgressShown = false;

private:
    QString FLogFile;
    int FCount = 0;
};

// The log-file outputer, and on a terminal one progress line on standard error.
class TCmdLineOutputer : public TLogConvertOutputer {
public:
    explicit TCmdLineOutputer(const QString& logFile)
        : TLogConvertOutputer(logFile), FTerminal(isatty(STDERR_FILENO) != 0) {}
    void OnStart() override { FLast = 0; }
    void OnProgress() override {
        if (!FTerminal)
            return;
        const double now = TConvertStatus::Now();
        if (now - FLast < 250)
            return;
        FLast = now;
        const TConvertStatus& s = *Status();
        const double seconds = std::max(0.001, (now - s.StartTick) / 1000.0);
        QString line = QStringLiteral("%1 records, %2 records/s")
                           .arg(s.ConvertedCount)
                           .arg(static_cast<qint64>(s.ConvertedCount / seconds));
        if (s.TotalRows > 0)
            line += QStringLiteral(", ") + QString::number(s.ConvertedCount * 100 / s.TotalRows) +
                    QStringLiteral(" %");
        else if (s.PercentRead >= 0) // a streamed file: how much of it is read
            line += QStringLiteral(", ") + QString::number(s.PercentRead) + QStringLiteral(" %");
        std::fprintf(stderr, "\r\033[K%s", line.toLocal8Bit().constData());
        std::fflush(stderr);
        TStdErrAppender::ProgressShown = true;
    }
    void OnEnd() override {
        TStdErrAppender::EndProgressLine();
        TLogConvertOutputer::OnEnd();
    }

private:
    bool FTerminal;
    double FLast = 0;
};

TDBObjectFactory* DestFactory() {
    return dynamic_cast<TDBObjectFactory*>(DestDBFactory());
}

[[noreturn]] void BadParameter(const QString& message) {
    throw Exception(message);
}

// The parameters of this program, for the warning about names it does not know.
const QStringList KnownParams = {
    QStringLiteral("session"),        QStringLiteral("workspace"),
    QStringLiteral("logfile"),        QStringLiteral("source_sql"),
    QStringLiteral("dest_sql"),       QStringLiteral("sql"),
    QStringLiteral("source"),         QStringLiteral("filter"),
    QStringLiteral("record"),         QStringLiteral("sublevel"),
    QStringLiteral("recordon"),       QStringLiteral("table"),
    QStringLiteral("loadtype"),       QStringLiteral("key"),
    QStringLiteral("create"),         QStringLiteral("sqlfile"),
    QStringLiteral("save"),           QStringLiteral("mssql_server"),
    QStringLiteral("mssql_port"),     QStringLiteral("mssql_database"),
    QStringLiteral("mssql_auth"),     QStringLiteral("mssql_username"),
    QStringLiteral("mssql_password"), QStringLiteral("server"),
    QStringLiteral("port"),           QStringLiteral("database"),
    QStringLiteral("username"),       QStringLiteral("password"),
    QStringLiteral("bulkcopy"),
};

} // namespace

// --- TCmdLineProcessor ---

TCmdLineProcessor::TCmdLineProcessor(QStringList arguments)
    : Log(TLog::GetLogger(QStringLiteral("cmdline"))), FArguments(std::move(arguments)) {}

TCmdLineProcessor::~TCmdLineProcessor() {
    if (FLogAppender)
        Log.RemoveAppender(FLogAppender.get());
    if (FErrorAppender) {
        Log.RemoveAppender(FErrorAppender.get());
        TLog::GlobalLogger().RemoveAppender(FErrorAppender.get());
    }
}

void TCmdLineProcessor::Worsen(TExitCode code) {
    // a failure outweighs rejected rows, which outweigh success
    auto rank = [](TExitCode c) {
        switch (c) {
        case TExitCode::Ok:
            return 0;
        case TExitCode::RowsRejected:
            return 1;
        default:
            return 2;
        }
    };
    if (rank(code) > rank(ExitCode) || (rank(code) == 2 && ExitCode == TExitCode::Ok))
        ExitCode = code;
}

QString TCmdLineProcessor::Param(const QString& name) const {
    return Params.Value(name).trimmed();
}

bool TCmdLineProcessor::HasParam(const QString& name) const {
    return Params.Contains(name);
}

bool TCmdLineProcessor::ParseParams() {
    if (FArguments.isEmpty())
        return false;
    for (const QString& argument : FArguments) {
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        if (equals < 0)
            continue; // no name: never found
        const QString name = argument.left(equals);
        if (!Params.Contains(name))
            Params.SetValue(name, argument.mid(equals + 1));
    }
    LogFileName = Param(QStringLiteral("logfile"));
    FLogAppender = std::make_unique<TFileLogAppender>(LogFileName);
    FLogAppender->SetInfoLevel();
    Log.AddAppender(FLogAppender.get());
    FErrorAppender = std::make_unique<TStdErrAppender>(LogFileName);
    Log.AddAppender(FErrorAppender.get());
    TLog::GlobalLogger().AddAppender(FErrorAppender.get());
    return true;
}

bool TCmdLineProcessor::Process() {
    if (!ParseParams())
        return false;
    try {
        return Execute();
    } catch (const Exception& e) {
        Log.Error(e.Message());
        Worsen(TExitCode::RunFailed);
        return true;
    }
}

// --- TDBConvertCmdLineProcessor ---

QString TDBConvertCmdLineProcessor::HelpText() {
    return QStringLiteral(
        R"(Usage: quarvel [name=value ...]
Imports XML files into Microsoft SQL Server tables. Without parameters it opens its window.

Run a saved session:
  session=FILE        a session file (.xif: one file or URL, .xin: every file of a folder)
  workspace=FILE      a text file listing session files, one per line
  logfile=FILE        the log of the run (errors also go to standard error)

Import without a session file:
  source=FILE|URL|FOLDER   an XML file, an http(s) URL, or a folder of XML files
  filter=PATTERN      the files of a folder to import (default *.xml)
  record=NAME|PATH    the element of each record: Order, or Orders/Order
  sublevel=N          how deep nested elements become columns (1 to 10, default 1)
  recordon=PATH       a repeated element inside each record that makes one row each
  table=[SCHEMA.]TABLE  the destination table (schema dbo when none is given)
  loadtype=TYPE       Append (default), Replace, Update or Upsert
  key=COLUMN          the key column of Update and Upsert
  create=1            create the table from the source's columns when it is missing
  sqlfile=FILE        write the SQL statements into FILE instead of the database
  save=FILE.xif       also save the import as a session file
  bulkcopy=0          write Append and Replace with parameter arrays, not bulk copy (also for
                      session= and workspace=; config.ini [Database] BulkCopy=0 does it always)
  Source columns go into the table columns of the same name.

Run an SQL script:
  sql=FILE            on the destination database (dest_sql= the same; source_sql= has no
                      database in this program)

Log on to SQL Server (or from the "TargetDB" section of the session file):
  mssql_server=HOST[\INSTANCE]  mssql_port=N  mssql_database=NAME
  mssql_username=NAME  mssql_password=SECRET
  mssql_auth=server|windows    (server when a user name is given)
  The password may come from the environment variable QUARVEL_MSSQL_PASSWORD instead,
  where other users of the machine cannot read it.

  --help, -h          this text        --version    the version

Exit codes:
  0  everything ran and every row was stored
  1  the program could not start
  2  a parameter is missing, unknown or has a value that cannot be used
  3  no connection to the database
  4  a session, a file of it, or a script failed
  5  everything ran, but rows were rejected (see the bad-record file)

Examples:
  quarvel session=/data/orders.xif logfile=/var/log/orders.log
  quarvel source=orders.xml record=Order table=dbo.Orders create=1 \
          mssql_server=db1 mssql_database=sales mssql_username=loader
  quarvel source=/data/in filter=*.xml record=Orders/Order table=Orders loadtype=Upsert \
          key=id session=/data/logon.xif
)");
}

bool TDBConvertCmdLineProcessor::Execute() {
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
    for (qsizetype i = 0; i < Params.Count(); ++i)
        if (!KnownParams.contains(Params.NameAt(i), Qt::CaseInsensitive))
            std::fprintf(stderr, "quarvel: warning: the parameter \"%s\" is unknown and ignored\n",
                         Params.NameAt(i).toLocal8Bit().constData());
    for (const QString& argument : FArguments)
        if (!argument.contains(QLatin1Char('=')))
            std::fprintf(stderr,
                         "quarvel: warning: \"%s\" is no name=value parameter and is "
                         "ignored\n",
                         argument.toLocal8Bit().constData());
    SessionFile = Param(QStringLiteral("session"));
    const bool import = !Param(QStringLiteral("source")).isEmpty();
    if (import &&
        (Param(QStringLiteral("table")).isEmpty() || Param(QStringLiteral("record")).isEmpty())) {
        Log.Error(QStringLiteral("An import needs source=, record= and table=."));
        Worsen(TExitCode::BadParameters);
        return false;
    }
    if (HasParam(QStringLiteral("bulkcopy"))) {
        const QString bulk = Param(QStringLiteral("bulkcopy"));
        if (bulk != QStringLiteral("0") && bulk != QStringLiteral("1")) {
            Log.Error(QStringLiteral("bulkcopy=%1 is neither 0 nor 1.").arg(bulk));
            Worsen(TExitCode::BadParameters);
            return false;
        }
        TMsSqlWriter::SetBulkCopyOff(bulk == QStringLiteral("0"));
    }
    const bool ok = Logon();
    if (!ok) {
        Worsen(TExitCode::LogonFailed);
        return false;
    }
    WorkspaceFile = Param(QStringLiteral("workspace"));
    if (!WorkspaceFile.isEmpty()) {
        RunWorkspace();
    } else if (import) {
        RunImport();
    } else if (!SessionFile.isEmpty()) {
        RunSession();
    } else {
        const std::pair<const char*, const char*> sql[] = {
            {"source_sql", "source"}, {"dest_sql", "dest"}, {"sql", "check"}};
        for (const auto& [name, target] : sql)
            if (HasParam(QLatin1String(name))) {
                SqlFile = Param(QLatin1String(name));
                SqlTarget = QLatin1String(target);
                RunSqlFile();
                return ok;
            }
        Log.Error(QStringLiteral("Nothing to run: give session=, workspace=, source= or sql= "
                                 "(quarvel --help lists them)."));
        Worsen(TExitCode::BadParameters);
    }
    return ok;
}

bool TDBConvertCmdLineProcessor::Logon() {
    TDBObjectFactory* dest = DestFactory();
    if (dest == nullptr)
        return true;
    // the password from the environment: other users cannot read it there
    if (!HasParam(QStringLiteral("mssql_password")) && !HasParam(QStringLiteral("password")) &&
        qEnvironmentVariableIsSet("QUARVEL_MSSQL_PASSWORD"))
        Params.SetValue(QStringLiteral("mssql_password"),
                        qEnvironmentVariable("QUARVEL_MSSQL_PASSWORD"));
    bool hasParams = false;
    for (qsizetype i = 0; i < Params.Count(); ++i)
        hasParams = hasParams ||
                    Params.NameAt(i).contains(QStringLiteral("database"), Qt::CaseInsensitive) ||
                    Params.NameAt(i).contains(QStringLiteral("server"), Qt::CaseInsensitive);
    try {
        if (hasParams)
            return dest->GetLogon().LoginByCmd(Params);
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

void TDBConvertCmdLineProcessor::RunWorkspace() {
    if (!QFileInfo::exists(WorkspaceFile)) {
        Log.Error(QStringLiteral("workspace file: ") + WorkspaceFile +
                  QStringLiteral(" not exists."));
        Worsen(TExitCode::RunFailed);
        return;
    }
    Log.Info(WorkspaceFile);
    QFile file(WorkspaceFile);
    if (!file.open(QIODevice::ReadOnly)) {
        Log.Error(QStringLiteral("Cannot read \"%1\": %2").arg(WorkspaceFile, file.errorString()));
        Worsen(TExitCode::RunFailed);
        return;
    }
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        SessionFile = line.trimmed();
        RunSession();
    }
}

void TDBConvertCmdLineProcessor::RunSession() {
    if (!QFileInfo::exists(SessionFile)) {
        Log.Error(QStringLiteral("session file: ") + SessionFile + QStringLiteral(" not exists."));
        Worsen(TExitCode::RunFailed);
        return;
    }
    Log.Info(SessionFile);
    TConvertSessionObjectFactory& factory = RequiredSessionObjectFactory();
    if (!factory.IsSessionFile(SessionFile)) {
        Log.Error(QStringLiteral("invalid session file: ") + SessionFile);
        Worsen(TExitCode::RunFailed);
        return;
    }
    try {
        std::unique_ptr<TConvertSession> session = factory.LoadSessionFromFile(SessionFile);
        RunLoadedSession(*session, SessionFile);
    } catch (const Exception& e) {
        // the next session of a workspace still runs
        Log.Error(SessionFile + QStringLiteral(": ") + e.Message());
        Worsen(TExitCode::RunFailed);
    }
}

void TDBConvertCmdLineProcessor::RunLoadedSession(TConvertSession& session, const QString& name) {
    TConvertSessionObjectFactory& factory = RequiredSessionObjectFactory();
    std::unique_ptr<TConvertSessionExecutor> executor(
        TRttiUtil::VerifiedCast<TConvertSessionExecutor>(
            factory.NewExecutor().release(), QStringLiteral("TObject"),
            QStringLiteral("TConvertSessionExecutor")));
    auto outputer = std::make_unique<TCmdLineOutputer>(LogFileName);
    executor->SetSession(&session);
    executor->SetOutputer(outputer.get());
    const bool ran = executor->Execute();
    Stored += executor->TotalConverted;
    Rejected += executor->TotalRejected;
    Unread += executor->TotalUnread;
    if (!ran || executor->FailedItems > 0)
        Worsen(TExitCode::RunFailed);
    else if (executor->PartlyItems > 0 || executor->TotalRejected > 0)
        Worsen(TExitCode::RowsRejected);
    if (!ran || executor->FailedItems > 0 || executor->PartlyItems > 0)
        Log.Error(QStringLiteral("%1: %2 of %3 items failed or were converted in part.")
                      .arg(name)
                      .arg(executor->FailedItems + executor->PartlyItems)
                      .arg(executor->ItemCount));
}

void TDBConvertCmdLineProcessor::RunSqlFile() {
    TDBObjectFactory* factory = SqlTarget == QStringLiteral("source")
                                    ? dynamic_cast<TDBObjectFactory*>(SourceDBFactory())
                                    : nullptr;
    if (SqlTarget == QStringLiteral("dest"))
        factory = DestFactory();
    if (SqlTarget == QStringLiteral("check"))
        factory = SourceDBFactory() != nullptr ? dynamic_cast<TDBObjectFactory*>(SourceDBFactory())
                                               : DestFactory();
    if (factory == nullptr) {
        Log.Error(QStringLiteral("can not execute sql file, check your parameter "
                                 "sql/source_sql/dest_sql."));
        Worsen(TExitCode::BadParameters);
        return;
    }
    Log.Info(QStringLiteral("start execute sql."));
    try {
        QFile file(SqlFile);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(
                QStringLiteral("Cannot read \"%1\": %2").arg(SqlFile, file.errorString()));
        const QString text = QString::fromUtf8(file.readAll());
        Log.Info(text);
        TUniSqlExecutor executor;
        executor.SetConnection(&factory->GetConnection());
        executor.Execute(text);
    } catch (const Exception& e) {
        Log.Error(QStringLiteral("exception: ") + e.Message());
        Worsen(TExitCode::RunFailed);
    }
    Log.Info(QStringLiteral("end execute sql."));
}

void TDBConvertCmdLineProcessor::RunImport() {
    std::unique_ptr<TConvertSession> session;
    try {
        session = ImportSession();
    } catch (const Exception& e) {
        Log.Error(e.Message());
        if (ExitCode == TExitCode::Ok)
            Worsen(TExitCode::RunFailed);
        return;
    }
    const QString save = Param(QStringLiteral("save"));
    if (!save.isEmpty()) {
        session->SaveToFile(save);
        Log.Info(QStringLiteral("Saved the import as ") + save);
    }
    RunLoadedSession(*session, Param(QStringLiteral("source")));
}

std::unique_ptr<TConvertSession> TDBConvertCmdLineProcessor::ImportSession() {
    const QString source = Param(QStringLiteral("source"));
    const QString record = Param(QStringLiteral("record"));
    QString load = Param(QStringLiteral("loadtype"));
    const QString key = Param(QStringLiteral("key"));
    auto bad = [this](const QString& message) {
        Worsen(TExitCode::BadParameters);
        BadParameter(message);
    };
    if (load.isEmpty())
        load = QStringLiteral("Append");
    for (const QString& known : TDestTableOptions::LoadTypes())
        if (known.compare(load, Qt::CaseInsensitive) == 0)
            load = known;
    if (!TDestTableOptions::LoadTypes().contains(load))
        bad(QStringLiteral("loadtype=%1 is none of Append, Replace, Update, Upsert.").arg(load));
    if ((load == QStringLiteral("Update") || load == QStringLiteral("Upsert")) && key.isEmpty())
        bad(QStringLiteral("loadtype=%1 needs key= (the key column).").arg(load));
    int sublevel = 1;
    if (HasParam(QStringLiteral("sublevel"))) {
        bool ok = false;
        sublevel = Param(QStringLiteral("sublevel")).toInt(&ok);
        if (!ok || sublevel < 1 || sublevel > 10)
            bad(QStringLiteral("sublevel=%1 is no number from 1 to 10.")
                    .arg(Param(QStringLiteral("sublevel"))));
    }
    QString schema, table = Param(QStringLiteral("table"));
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
    const bool folder = !url && QFileInfo(source).isDir();
    TConvertSessionObjectFactory& factory = RequiredSessionObjectFactory();
    std::unique_ptr<TConvertSession> session =
        factory.NewSession(TConvertTypeOptions::CreateByConvertType(
            folder ? QStringLiteral("XmlSetToTable") : QStringLiteral("XmlToTable")));
    auto& xml =
        dynamic_cast<TXmlSourceOptions&>(*session->SourceSetOptions()->CurrentSourceOptions());
    QString sampleFile;
    if (folder) {
        auto& set = dynamic_cast<TNItemSourceSetOptions&>(*session->SourceSetOptions());
        auto& choice = dynamic_cast<TFolderChoiceOptions&>(set.ChoiceOptions());
        choice.DataFolder = QFileInfo(source).absoluteFilePath();
        choice.Filter = HasParam(QStringLiteral("filter")) ? Param(QStringLiteral("filter"))
                                                           : QStringLiteral("*.xml");
        choice.Refresh();
        if (choice.GetItemCount() == 0)
            throw Exception(QStringLiteral("No file of %1 matches %2.").arg(source, choice.Filter));
        sampleFile = choice.GetFirstItemPath();
        xml.SetSourcePath(sampleFile);
    } else if (url) {
        QString name = QUrl(source).fileName();
        if (name.isEmpty())
            name = QStringLiteral("download");
        if (!name.endsWith(QStringLiteral(".xml"), Qt::CaseInsensitive))
            name += QStringLiteral(".xml");
        const QString folderName =
            GetAppDataDir(QStringLiteral("Quarvel")) + QStringLiteral("downloads");
        QDir().mkpath(folderName);
        sampleFile = folderName + QLatin1Char('/') + name;
        xml.SetSourceFile(sampleFile);
        xml.SetParam(QStringLiteral("url"), source);
        xml.DownloadAtLoad();
    } else {
        if (!QFileInfo(source).isFile())
            throw Exception(QStringLiteral("Can not find file: ") + source);
        sampleFile = QFileInfo(source).absoluteFilePath();
        xml.SetSourceFile(sampleFile);
    }
    xml.SetDataItem(TXmlSourceOptions::FindDataItem(sampleFile, record));
    xml.Sublevel = sublevel;
    xml.RecordOn = Param(QStringLiteral("recordon"));
    xml.Refresh();

    const bool exists =
        db->GetDictionary().GetTableNames(schema).contains(table, Qt::CaseInsensitive);
    if (!exists) {
        if (Param(QStringLiteral("create")) != QStringLiteral("1"))
            throw Exception(
                QStringLiteral("The table %1.%2 does not exist (create=1 creates it from "
                               "the source's columns).")
                    .arg(schema, table));
        CreateTableFromProposal(*session, schema, table);
    }
    auto& dest = dynamic_cast<TTableDestOptions&>(*session->DestSetOptions()->CurrentDestOptions());
    dest.SchemaOptions.DestSchema = schema;
    dest.TableOptions.DestSchema = schema;
    dest.TableOptions.DestTable = table;
    dest.TableOptions.LoadType = load;
    dest.TableOptions.UpdateKey = key;
    const QString sqlFile = Param(QStringLiteral("sqlfile"));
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
    QStringList targets(xml.OriginColumnNames.size());
    QSet<QString> used;
    auto take = [&](int i, const QString& candidate) {
        for (const QString& field : fields)
            if (field.compare(candidate, Qt::CaseInsensitive) == 0 &&
                !used.contains(field.toLower())) {
                targets[i] = field;
                used.insert(field.toLower());
                return;
            }
    };
    for (int i = 0; i < xml.OriginColumnNames.size(); ++i) {
        const QString& column = xml.OriginColumnNames.at(i);
        take(i, FCreatedNames.contains(column) ? FCreatedNames.value(column) : column);
    }
    for (int i = 0; i < xml.OriginColumnNames.size(); ++i)
        if (targets.at(i).isEmpty())
            take(i, names.NormalizeFieldName(xml.OriginColumnNames.at(i)));
    xml.ClearSelection();
    dest.ClearItems();
    for (int i = 0; i < xml.OriginColumnNames.size(); ++i) {
        const QString column = xml.OriginColumnNames.at(i);
        const QString& field = targets.at(i);
        if (field.isEmpty()) {
            std::fprintf(stderr,
                         "quarvel: warning: the source column \"%s\" has no column in %s "
                         "and is not imported\n",
                         column.toLocal8Bit().constData(),
                         (schema + QLatin1Char('.') + table).toLocal8Bit().constData());
            continue;
        }
        xml.AddSelectedColumn(i, column);
        dest.AddItemFromPage(TDestItemInfo{field, QStringLiteral("auto detect"), QString()});
    }
    if (dest.FieldNames.isEmpty())
        throw Exception(QStringLiteral("No column of %1 has the name of a source column.")
                            .arg(schema + QLatin1Char('.') + table));
    return session;
}

void TDBConvertCmdLineProcessor::CreateTableFromProposal(TConvertSession& session,
                                                         const QString& schema,
                                                         const QString& table) {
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
    for (qsizetype i = 0; i < helper.ProposedTypes.Count() && i < design.Columns.size(); ++i)
        FCreatedNames.insert(helper.ProposedTypes.NameAt(i), design.Columns.at(i).Name);
    const TTableDesign::TProblem problem = design.Validate(creator);
    if (!problem.Message.isEmpty())
        throw Exception(QStringLiteral("The table %1.%2 cannot be created: %3")
                            .arg(schema, table, problem.Message));
    const std::unique_ptr<TTableInfo> info = design.ToTableInfo();
    creator.SetTableInfo(info.get());
    creator.SetExecutor(&DestFactory()->GetSqlExecutor());
    if (!creator.Execute())
        throw Exception(QStringLiteral("The table %1.%2 cannot be created: %3")
                            .arg(schema, table, creator.ErrorMessage()));
    Log.Info(QStringLiteral("Created the table ") + creator.GetSql());
    std::fprintf(stderr, "quarvel: created the table %s.%s\n", schema.toLocal8Bit().constData(),
                 table.toLocal8Bit().constData());
}

void InstallCmdLine() {
    AppHooks().RunCmdLine = [](TDBConvertApp& app) {
        TDBConvertCmdLineProcessor processor(TApp::CommandLine());
        const double start = TConvertStatus::Now();
        const bool done = processor.Process();
        const bool info = TApp::CommandLine().contains(QStringLiteral("--help")) ||
                          TApp::CommandLine().contains(QStringLiteral("-h")) ||
                          TApp::CommandLine().contains(QStringLiteral("--version"));
        if (!info)
            std::printf(
                "Stored %lld rows, rejected %lld rows%s, time %s\n",
                static_cast<long long>(processor.Stored),
                static_cast<long long>(processor.Rejected),
                processor.Unread > 0
                    ? QStringLiteral(", %1 element(s) or attribute(s) not imported")
                          .arg(processor.Unread)
                          .toLocal8Bit()
                          .constData()
                    : "",
                FormatElapsed(TConvertStatus::Now() - start, true).toLocal8Bit().constData());
        std::fflush(stdout);
        TApp::SetExitCode(static_cast<int>(processor.ExitCode));
        return done;
    };
}

} // namespace quarvel
