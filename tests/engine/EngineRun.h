/*
 * Brings the whole program up for each engine test, takes it down again and runs saved sessions
 * against the database. A test builds a session with NewSession, sets its source through Source,
 * pairs columns with fields in Map and saves it. RunSession then loads that file afresh, so a run
 * sees what the file kept and not the object the test filled. Its result is a TSessionRun of
 * copied values, which can be read after the session and its executor are gone. The SQL helpers go
 * through the one connection behind DB(), which SetUp opens and Connect replaces.
 */
#pragma once

// The whole program below the window for the engine tests: every layer registered, the
// application object with its destination factories, logged on to the SQL Server test double,
// sessions written by the session layer and run by the session executor.
#include "DoubleConnection.h"
#include "WriterRun.h"
#include "app/App.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "engine/DestOptions.h"
#include "engine/SessionExecutor.h"
#include "platform/LocaleInfo.h"
#include "session/SessionObjectFactory.h"
#include "source/SourceSetOptions.h"
#include "source/XmlSourceOptions.h"
#include "support/TestSupport.h"
#include "table/TableCreator.h"

#include <QFile>
#include <QRegularExpression>

namespace quarvel::test {

struct TSessionRun {
    // Can be true although an item failed, as in a folder run with one malformed file; Failed
    // tells which items did.
    bool Ok = false;
    QStringList Lines; // of the log file, without their time stamps
    qint64 Converted = 0;
    qint64 Rejected = 0;
    QStringList Failed;
    QStringList Succeeded;
};

class TEngineTest : public TTempHome {
protected:
    void SetUp() override {
        TTempHome::SetUp();
        platform::TLocaleInfo::Pin(QLocale(QLocale::English));
        RegisterImportLayers();
        InitializeUnits();
        TQuarvel::GetInstance();
        // Connect uses DB() unchecked, so the destination factory has to exist by now.
        Connect(TMssqlServer::Instance().ConnectionString());
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so the factory may be
        // missing here.
        if (auto* factory = DB())
            factory->GetConnection().Disconnect();
        TConvertApp::DestroyInstance();
        FinalizeUnits();
        // Default hooks again, so that none set during this test reaches the next one.
        AppHooks() = TAppHooks{};
        platform::TLocaleInfo::Unpin();
        TTempHome::TearDown();
    }

    static TDBObjectFactory* DB() { return dynamic_cast<TDBObjectFactory*>(DestDBFactory()); }
    static TConvertSessionObjectFactory& Factory() { return *SessionObjectFactory(); }
    void Connect(const QString& connectionString) {
        // A test can switch servers while connected. SetUp also comes through here before any
        // connection was opened.
        DB()->GetConnection().Disconnect();
        DB()->GetConnection().Connect(connectionString);
    }
    void Run(const QString& sql) { DB()->GetSqlExecutor().Execute(sql); }
    QList<QVariantList> Select(const QString& sql) {
        return SelectRows(DB()->GetConnection(), sql);
    }
    qint64 Count(const QString& table) { return CountRows(DB()->GetConnection(), table); }

    // A new session of the convert type ("XmlToTable", "XmlSetToTable").
    std::unique_ptr<TConvertSession> NewSession(const QString& convertType) {
        return Factory().NewSession(TConvertTypeOptions::CreateByConvertType(convertType));
    }
    static TXmlSourceOptions& Source(TConvertSession& s) {
        return dynamic_cast<TXmlSourceOptions&>(*s.SourceSetOptions()->CurrentSourceOptions());
    }
    static TTableDestOptions& Dest(TConvertSession& s) {
        return dynamic_cast<TTableDestOptions&>(*s.DestSetOptions()->CurrentDestOptions());
    }
    // Maps source column names to table fields: "source=field[:format[:nullif]]".
    static void Map(TConvertSession& s, const QString& table, const QString& load,
                    const QStringList& pairs, const QString& key = QString()) {
        TXmlSourceOptions& source = Source(s);
        // The source path and data item must be set before Map, and the file must exist: the
        // columns looked up below are read from it.
        source.Refresh();
        TTableDestOptions& dest = Dest(s);
        dest.SchemaOptions.DestSchema = QStringLiteral("dbo");
        dest.TableOptions.DestSchema = QStringLiteral("dbo");
        dest.TableOptions.DestTable = table;
        dest.TableOptions.LoadType = load;
        dest.TableOptions.UpdateKey = key;
        dest.Refresh();
        source.ClearSelection();
        dest.ClearItems();
        for (const QString& pair : pairs) {
            const QStringList parts = pair.split(QLatin1Char('='));
            // value() gives an empty string for a missing part: "note=note::n/a" has an empty
            // format and the null text "n/a", "id=id" has neither. A format that itself holds ':'
            // or '=' would be cut.
            const QStringList field = parts.value(1).split(QLatin1Char(':'));
            // Column and field are added in the same pass, so both halves of a pair get the same
            // position in their lists.
            source.AddSelectedColumn(source.FindColumnIndex(parts.value(0)), parts.value(0));
            dest.AddItemFromFile(TDestItemInfo{field.value(0), field.value(1), field.value(2)});
        }
    }

    TSessionRun RunSession(const QString& sessionFile, TBatchOutputer* batch = nullptr) {
        TSessionRun r;
        const QString log = Path(QStringLiteral("run.log"));
        // Each run of a test logs to this one path; without the old file, Lines can hold nothing
        // of an earlier run.
        QFile::remove(log);
        std::unique_ptr<TConvertSession> session = Factory().LoadSessionFromFile(sessionFile);
        auto executor = TRttiUtil::VerifiedCast<TConvertSessionExecutor>(
            Factory().NewExecutor().release(), QStringLiteral("TObject"),
            QStringLiteral("TConvertSessionExecutor"));
        // Takes back the ownership released above. Declared after session, so the executor is
        // destroyed while its session still exists.
        std::unique_ptr<TConvertSessionExecutor> own(executor);
        std::unique_ptr<TObject> outputer = Factory().NewLogOutputer(sessionFile, log);
        executor->SetSession(session.get());
        executor->SetOutputer(dynamic_cast<TOutputer*>(outputer.get()));
        if (batch != nullptr)
            executor->SetBatchOutputer(batch);
        r.Ok = executor->Execute();
        r.Converted = executor->TotalConverted;
        r.Rejected = executor->TotalRejected;
        r.Failed = executor->Failed;
        r.Succeeded = executor->Succeeded;
        QFile f(log);
        if (f.open(QIODevice::ReadOnly)) {
            // Anchored to the line start, so a stamp inside a message stays. It has ':' before the
            // milliseconds, where elapsed times have '.'.
            static const QRegularExpression stamp(
                QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}\] )"));
            for (QString line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
                // Drops the empty piece after the last line break.
                if (line.isEmpty())
                    continue;
                line.remove(stamp);
                r.Lines.append(line);
            }
        }
        return r;
    }
};

// Log lines with elapsed times written as "hh:mm:ss.zzz".
inline QStringList WithoutTimes(QStringList lines) {
    static const QRegularExpression elapsed(QStringLiteral(R"(\d\d:\d\d:\d\d\.\d{3})"));
    for (QString& line : lines)
        line.replace(elapsed, QStringLiteral("hh:mm:ss.zzz"));
    return lines;
}

} // namespace quarvel::test
