// The whole import of the generated orders file (about 100 MB), in one run, each step in a
// process of its own so that its time and peak memory are its own:
//   Expat alone parsing the file with empty handlers, and pugixml loading and walking it (the
//   references);
//   quarvel importing it into an SQL script (sqlfile=; above 64 MiB through the streaming
//   reader), with dates of five shapes, numbers and booleans converted for a typed table;
//   quarvel importing it into that table of the SQL Server test double (bulk copy).
// It prints wall and CPU time, peak memory and the ratio to Expat of each.
//
//   build/bench/bench_import                 the whole run (QUARVEL_BENCH_MB=100, the file in
//                                            $QUARVEL_BENCH_DIR or /tmp): each step
//                                            QUARVEL_BENCH_RUNS=5 times, the median run shown;
//                                            QUARVEL_BENCH_REFERENCE=<another build's quarvel>
//                                            runs that program in turn with this one
//   build/bench/bench_import pugi FILE       only the pugixml walk (for callgrind)
//   build/bench/bench_import file MB         prints the generated file's name
//   build/bench/bench_import table FILE      only the import into a double of its own (bulk copy);
//                                            the single runs print quarvel's wall, CPU and system
//                                            time
//   build/bench/bench_import script FILE     only the script import, against a double of its own
//                                            (QUARVEL_BENCH_STREAM=1: through the streaming reader)
//   build/bench/bench_import expat FILE      only Expat's parse with empty handlers
// bench/callgrind-import.sh counts the instructions of the script import against pugixml's.
// QUARVEL_BENCH_EXE=<another build's quarvel> runs that program instead, as a reference.
#include "ExpatParse.h"
#include "OrdersFile.h"
#include "platform/UniConnection.h"
#include "platform/UniQuery.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct TResult {
    double Seconds = 0;
    double CpuSeconds = 0; // user and system
    double SystemSeconds = 0;
    long PeakKb = 0;
    int Code = 0;
};

// Runs a program and waits for it: its time, its own peak memory, its exit code.
TResult Spawn(const QStringList& arguments) {
    std::vector<QByteArray> bytes;
    for (const QString& a : arguments)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        std::abort();
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    TResult r;
    r.Seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    r.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    r.SystemSeconds = static_cast<double>(usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
    r.PeakKb = usage.ru_maxrss;
    r.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A single run's times, to standard error.
void PrintRun(const TResult& r) {
    std::fprintf(stderr, "quarvel: wall %.2f s, CPU %.2f s, of which system %.2f s\n", r.Seconds,
                 r.CpuSeconds, r.SystemSeconds);
}

int PugiWalk(const char* file) {
    pugi::xml_document doc;
    if (!doc.load_file(file))
        return 1;
    size_t bytes = 0;
    const long elements = bench::Walk(doc, bytes);
    std::printf("%ld elements, %zu bytes of names and values\n", elements, bytes);
    return 0;
}

// A test double of this benchmark's own, with the typed table of the import.
class TDouble {
public:
    TDouble() {
        FProcess.start(QStringLiteral(QUARVEL_MSSQL_DOUBLE),
                       {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--user"),
                        QStringLiteral("quarvel"), QStringLiteral("--password"),
                        QStringLiteral("Quarvel-Test-1")});
        if (!FProcess.waitForReadyRead(10000))
            std::abort();
        Port = FProcess.readLine().trimmed().toInt();
        quarvel::platform::TUniConnection c;
        c.Connect(
            QStringLiteral("Driver=FreeTDS;Server=127.0.0.1;Port=%1;Database=quarvel;"
                           "UID=quarvel;PWD=Quarvel-Test-1;TDS_Version=7.4;ClientCharset=UTF-8")
                .arg(Port));
        quarvel::platform::TUniScript(c).Execute(QStringLiteral(
            "create table BenchOrders (id int, status nvarchar(10), Customer nvarchar(60), "
            "OrderDate datetime, Total decimal(12,2), Address_Street nvarchar(40), "
            "Address_City nvarchar(20), Address_Zip nvarchar(10), Note nvarchar(80), "
            "Customer_vip bit, Total_currency nvarchar(3), created datetime2(0), Delivery date, "
            "Invoiced date, Stamp datetime2(3))"));
        c.Disconnect();
    }
    ~TDouble() {
        FProcess.terminate();
        FProcess.waitForFinished();
    }
    QStringList Logon() const {
        return {QStringLiteral("mssql_server=127.0.0.1"), QStringLiteral("mssql_port=%1").arg(Port),
                QStringLiteral("mssql_database=quarvel"), QStringLiteral("mssql_username=quarvel"),
                QStringLiteral("mssql_password=Quarvel-Test-1")};
    }
    int Port = 0;

private:
    QProcess FProcess;
};

QStringList Import(const QString& file, const QStringList& more, const TDouble& server,
                   QString exe = QString()) {
    // QUARVEL_BENCH_EXE: another build's program instead of this one
    if (exe.isEmpty())
        exe = qEnvironmentVariableIsSet("QUARVEL_BENCH_EXE")
                  ? qEnvironmentVariable("QUARVEL_BENCH_EXE")
                  : QStringLiteral(QUARVEL_EXE);
    return QStringList{exe, QStringLiteral("source=") + file, QStringLiteral("record=Orders/Order"),
                       QStringLiteral("sublevel=2"), QStringLiteral("table=BenchOrders")} +
           more + server.Logon();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QStringLiteral("pugi"))
        return PugiWalk(argv[2]);
    if (args.size() == 3 && args[1] == QStringLiteral("expat"))
        return bench::ExpatParse(args[2]) ? 0 : 1;
    if (args.size() == 3 && args[1] == QStringLiteral("file")) {
        std::printf("%s\n", qPrintable(bench::OrdersFile(args[2].toInt())));
        return 0;
    }
    if (args.size() == 3 && args[1] == QStringLiteral("table")) {
        TDouble server;
        const TResult r = Spawn(Import(args[2], {}, server));
        PrintRun(r);
        return r.Code;
    }
    if (args.size() == 3 && args[1] == QStringLiteral("script")) {
        if (qEnvironmentVariableIsSet("QUARVEL_BENCH_STREAM")) {
            // the streaming reader whatever the file's size
            QDir().mkpath(home.path() + QStringLiteral("/data/Quarvel"));
            QFile config(home.path() + QStringLiteral("/data/Quarvel/config.ini"));
            if (!config.open(QIODevice::WriteOnly) ||
                config.write("[Source]\nStreamingAboveMB=0\n") < 0)
                return 1;
        }
        TDouble server;
        const TResult r = Spawn(Import(
            args[2], {QStringLiteral("sqlfile=") + home.path() + QStringLiteral("/bench.sql")},
            server));
        PrintRun(r);
        return r.Code;
    }
    const QString file = bench::OrdersFile(bench::MegabytesAsked());
    const double size = static_cast<double>(QFileInfo(file).size());
    const double mib = size / (1024.0 * 1024.0);
    long rows = 0;
    {
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        while (!f.atEnd())
            if (f.readLine().contains("<Order "))
                ++rows;
    }
    // the programs measured: this build's, and QUARVEL_BENCH_REFERENCE's (another build) in turn
    // with it, run for run
    QStringList programs = {QStringLiteral(QUARVEL_EXE)};
    if (qEnvironmentVariableIsSet("QUARVEL_BENCH_REFERENCE"))
        programs.append(qEnvironmentVariable("QUARVEL_BENCH_REFERENCE"));
    const int runs = qEnvironmentVariableIsSet("QUARVEL_BENCH_RUNS")
                         ? qEnvironmentVariableIntValue("QUARVEL_BENCH_RUNS")
                         : 5;
    const QString self = QCoreApplication::applicationFilePath();
    const QString script = home.path() + QStringLiteral("/bench.sql");
    std::vector<std::vector<TResult>> expat(1), pugi(1), scripts(programs.size()),
        tables(programs.size());
    for (int run = 0; run < runs; ++run) {
        expat[0].push_back(Spawn({self, QStringLiteral("expat"), file}));
        pugi[0].push_back(Spawn({self, QStringLiteral("pugi"), file}));
        for (qsizetype p = 0; p < programs.size(); ++p) {
            TDouble server; // a new table for every run
            scripts[p].push_back(
                Spawn(Import(file, {QStringLiteral("sqlfile=") + script}, server, programs[p])));
            tables[p].push_back(Spawn(Import(file, {}, server, programs[p])));
        }
    }
    // the median run by wall time
    auto median = [](std::vector<TResult> r) {
        std::sort(r.begin(), r.end(),
                  [](const TResult& a, const TResult& b) { return a.Seconds < b.Seconds; });
        TResult m = r[r.size() / 2];
        for (const TResult& one : r)
            m.Code = m.Code != 0 ? m.Code : one.Code;
        return m;
    };
    const TResult e = median(expat[0]);
    std::printf("file: %s, %.1f MiB, %ld orders; the median of %d runs\n", qPrintable(file), mib,
                rows, runs);
    std::printf("%-48s %8s %8s %8s %9s\n", "", "wall s", "CPU s", "peak MiB", "/ Expat");
    auto line = [&](const QString& name, const TResult& r) {
        std::printf("%-48s %8.2f %8.2f %8.1f %8.2fx%s\n", qPrintable(name), r.Seconds, r.CpuSeconds,
                    r.PeakKb / 1024.0, r.Seconds / e.Seconds, r.Code == 0 ? "" : "  (failed)");
    };
    line(QStringLiteral("Expat alone, empty handlers"), e);
    line(QStringLiteral("pugixml load and walk"), median(pugi[0]));
    for (qsizetype p = 0; p < programs.size(); ++p) {
        const QString who = p == 0 ? QStringLiteral("this build") : QStringLiteral("reference");
        const TResult sc = median(scripts[p]);
        const TResult tb = median(tables[p]);
        line(QStringLiteral("quarvel sqlfile= (%1)").arg(who), sc);
        line(QStringLiteral("quarvel into the double, bulk copy (%1)").arg(who), tb);
        std::printf("  %s: bulk copy CPU / script CPU %.2f (target at most 1.3)\n", qPrintable(who),
                    tb.CpuSeconds / sc.CpuSeconds);
    }
    if (programs.size() > 1)
        std::printf("this build / reference, wall: sqlfile= %.2f, bulk copy %.2f\n",
                    median(scripts[0]).Seconds / median(scripts[1]).Seconds,
                    median(tables[0]).Seconds / median(tables[1]).Seconds);
    return 0;
}
