// Inserts rows into a table of the SQL Server test double (or the server of QUARVEL_TEST_MSSQL)
// through unixODBC and FreeTDS, three ways, on a narrow table (int, nvarchar(40), decimal(12,2))
// and on a wide one (30 columns: ints, texts, decimals, dates, a bit):
//   1. one statement per row, autocommit;
//   2. parameter arrays of 1,000 rows (1,000 narrow rows, 200 wide ones, as the writer sizes
//      them);
//   3. bulk copy in batches of 10,000 rows.
// It prints rows per second for each and the ratios bulk / arrays and arrays / one-by-one. A
// prepared statement per row with a commit per 100 rows (the writer's one-by-one mode) is shown
// for the narrow table too. The ways take turns three times, each time into an empty table, and
// the fastest run of each way counts, so that a spell of load on the machine does not decide a
// ratio.
//
//   build/bench/bench_db_insert            (100,000 rows; 20,000 one by one)
//   QUARVEL_BENCH_ROWS=20000 QUARVEL_BENCH_REPEAT=1 build/bench/bench_db_insert
#include "DoubleConnection.h"
#include "platform/BulkCopy.h"
#include "platform/UniQuery.h"

#include <QElapsedTimer>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace quarvel;
using platform::TBulkCopy;
using platform::TUniConnection;
using platform::TUniQuery;

namespace {

constexpr int KBulkBatch = 10000;
constexpr int KCommitInterval = 100;

// One of the two tables: its columns and the text values of row i.
struct TShape {
    const char* Name;
    QString Columns;   // for CREATE TABLE
    QStringList Names; // column names
    int ArraySize;
    QStringList (*Make)(int i);
    // The rows are made before the clock starts: 10,000 of them, each used again with its own
    // id, so that what is measured is the way into the table, not the making of test data. They
    // are kept in the form each way takes: texts, variants for arrays, UTF-8 for bulk copy.
    QList<QStringList> Made;
    QList<QVariantList> MadeVariants;
    QList<QList<QByteArray>> MadeUtf8;
    QStringList Row(int i) const {
        QStringList row = Made.at(i % Made.size());
        row[0] = QString::number(i);
        return row;
    }
    QVariantList VariantRow(int i) const {
        QVariantList row = MadeVariants.at(i % MadeVariants.size());
        row[0] = QString::number(i);
        return row;
    }
    // into keeps its room from one row to the next
    void Utf8Row(int i, QList<QByteArray>& into) const {
        const QList<QByteArray>& made = MadeUtf8.at(i % MadeUtf8.size());
        into.resize(made.size());
        for (qsizetype k = 1; k < made.size(); ++k)
            into[k] = made.at(k);
        into[0] = QByteArray::number(i);
    }
    void MakeRows() {
        for (int i = 0; i < 10000; ++i) {
            Made.append(Make(i));
            QVariantList variants;
            QList<QByteArray> utf8;
            for (const QString& v : Made.back()) {
                variants.append(v);
                utf8.append(v.toUtf8());
            }
            MadeVariants.append(variants);
            MadeUtf8.append(utf8);
        }
    }
};

QStringList NarrowRow(int i) {
    return {QString::number(i), QStringLiteral("customer %1 Müller").arg(i),
            QStringLiteral("%1.25").arg(i % 99991)};
}

QStringList WideRow(int i) {
    QStringList v{QString::number(i)};
    for (int k = 0; k < 8; ++k)
        v << QString::number(i * 7 + k);
    for (int k = 0; k < 8; ++k)
        v << QStringLiteral("text %1 of %2").arg(k).arg(i);
    for (int k = 0; k < 6; ++k)
        v << QStringLiteral("%1.%2").arg(i % 100000 + k).arg(k * 11 % 100, 2, 10, QLatin1Char('0'));
    for (int k = 0; k < 6; ++k)
        v << QStringLiteral("2021-%1-%2 10:%3:00")
                 .arg(k + 1, 2, 10, QLatin1Char('0'))
                 .arg(i % 28 + 1, 2, 10, QLatin1Char('0'))
                 .arg(i % 60, 2, 10, QLatin1Char('0'));
    v << QString::number(i % 2);
    return v;
}

TShape Narrow() {
    return {"narrow",
            QStringLiteral("id int, name nvarchar(40), amount decimal(12,2)"),
            {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("amount")},
            1000,
            NarrowRow,
            {},
            {},
            {}};
}

TShape Wide() {
    TShape s{
        "30 columns", QStringLiteral("id int"), {QStringLiteral("id")}, 200, WideRow, {}, {}, {}};
    const char* types[] = {"int", "nvarchar(40)", "decimal(12,2)", "datetime2(0)", "bit"};
    const int counts[] = {8, 8, 6, 6, 1};
    int n = 1;
    for (int t = 0; t < 5; ++t)
        for (int k = 0; k < counts[t]; ++k, ++n) {
            const QString name = QStringLiteral("c%1").arg(n);
            s.Columns += QStringLiteral(", ") + name + QLatin1Char(' ') + QLatin1String(types[t]);
            s.Names << name;
        }
    return s;
}

void ResetTable(TUniConnection& c, const TShape& s) {
    TUniQuery q(c);
    q.SQL = QStringLiteral("drop table if exists dbo.bench_insert");
    q.Execute();
    q.SQL = QStringLiteral("create table dbo.bench_insert (") + s.Columns + QLatin1Char(')');
    q.Execute();
}

qint64 CountRows(TUniConnection& c) {
    TUniQuery q(c);
    q.SQL = QStringLiteral("select count(*) as n from dbo.bench_insert");
    q.Open();
    return q.Value(0, QStringLiteral("n")).toLongLong();
}

QString InsertSql(const TShape& s) {
    QStringList params;
    for (const QString& n : s.Names)
        params << QLatin1Char(':') + n;
    return QStringLiteral("insert into dbo.bench_insert (") + s.Names.join(QStringLiteral(", ")) +
           QStringLiteral(") values (") + params.join(QStringLiteral(", ")) + QLatin1Char(')');
}

void OneByOne(TUniConnection& c, const TShape& s, int rows) {
    for (int i = 0; i < rows; ++i) {
        QStringList literals;
        for (const QString& v : s.Row(i))
            literals << QStringLiteral("N'") + v + QLatin1Char('\'');
        TUniQuery q(c);
        q.SQL = QStringLiteral("insert into dbo.bench_insert (") +
                s.Names.join(QStringLiteral(", ")) + QStringLiteral(") values (") +
                literals.join(QStringLiteral(", ")) + QLatin1Char(')');
        q.Execute();
    }
}

void PreparedWithCommits(TUniConnection& c, const TShape& s, int rows) {
    c.SetAutoCommit(false);
    for (int i = 0; i < rows; ++i) {
        const QStringList v = s.Row(i);
        TUniQuery q(c);
        q.SQL = InsertSql(s);
        for (qsizetype k = 0; k < s.Names.size(); ++k)
            q.SetParam(s.Names.at(k), v.at(k));
        q.Execute();
        if ((i + 1) % KCommitInterval == 0)
            c.Commit();
    }
    c.SetAutoCommit(true);
}

void Arrays(TUniConnection& c, const TShape& s, int rows) {
    TUniQuery q(c);
    q.SQL = InsertSql(s);
    for (int start = 0; start < rows; start += s.ArraySize) {
        QList<QVariantList> batch;
        batch.reserve(s.ArraySize);
        for (int i = start; i < std::min(rows, start + s.ArraySize); ++i)
            batch.append(s.VariantRow(i));
        const TUniQuery::TArrayResult result = q.ExecuteArray(batch);
        if (!result.Ok) {
            std::fprintf(stderr, "array failed: %s\n", qPrintable(result.Error));
            std::exit(1);
        }
    }
}

void Bulk(TUniConnection& c, const TShape& s, int rows) {
    TBulkCopy bulk(c);
    QList<int> columns;
    for (int k = 1; k <= s.Names.size(); ++k)
        columns << k;
    for (int start = 0; start < rows; start += KBulkBatch) {
        bulk.Init(QStringLiteral("dbo.bench_insert"), static_cast<int>(s.Names.size()), columns,
                  QStringLiteral("CHECK_CONSTRAINTS, FIRE_TRIGGERS, KEEP_NULLS"), false);
        QList<QByteArray> row;
        for (int i = start; i < std::min(rows, start + KBulkBatch); ++i) {
            s.Utf8Row(i, row);
            bulk.SendRow(row);
        }
        bulk.Done();
    }
}

using TRun = void (*)(TUniConnection&, const TShape&, int);

// One way into the table, and its fastest run so far.
struct TWay {
    const char* Name;
    int Rows;
    TRun Run;
    double Seconds = 0;
};

// Seconds of one run of a way into an empty table, after checking what the table holds.
double Time(TUniConnection& c, const TShape& s, const TWay& way) {
    ResetTable(c, s);
    QElapsedTimer timer;
    timer.start();
    way.Run(c, s, way.Rows);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const qint64 stored = CountRows(c);
    if (stored != way.Rows) {
        std::fprintf(stderr, "%s stored %lld rows of %d\n", way.Name,
                     static_cast<long long>(stored), way.Rows);
        std::exit(1);
    }
    return seconds;
}

} // namespace

int main() {
    const QByteArray rowsText = qgetenv("QUARVEL_BENCH_ROWS");
    const int rows = rowsText.isEmpty() ? 100000 : rowsText.toInt();
    const int slowRows = std::max(1000, rows / 5);
    TUniConnection c;
    c.Connect(test::TMssqlServer::Instance().ConnectionString());
    std::printf("server: %s\n", qPrintable(c.ServerVersion()));
    if (!c.BulkCopyAvailable()) {
        std::fprintf(stderr, "the driver offers no bulk copy\n");
        return 1;
    }
    // QUARVEL_BENCH_ONLY=bulk (or arrays, ...) measures only the ways whose name holds it, for a
    // profiler
    const QByteArray only = qgetenv("QUARVEL_BENCH_ONLY");
    const QByteArray repeatText = qgetenv("QUARVEL_BENCH_REPEAT");
    const int repeat = repeatText.isEmpty() ? 3 : std::max(1, repeatText.toInt());
    for (TShape s : {Narrow(), Wide()}) {
        s.MakeRows();
        std::vector<TWay> ways{{"one statement per row", slowRows, OneByOne}};
        if (s.Names.size() < 10)
            ways.push_back({"prepared, commit per 100 rows", slowRows, PreparedWithCommits});
        ways.push_back({"parameter arrays", rows, Arrays});
        ways.push_back({"bulk copy", rows, Bulk});
        // the ways take turns, so that a spell of load on the machine slows all of them alike
        for (int round = 0; round < repeat; ++round)
            for (TWay& way : ways)
                if (only.isEmpty() || QByteArray(way.Name).contains(only)) {
                    const double seconds = Time(c, s, way);
                    way.Seconds = round == 0 ? seconds : std::min(way.Seconds, seconds);
                }
        auto perSecond = [&](const char* name) {
            for (const TWay& way : ways)
                if (std::strcmp(way.Name, name) == 0 && way.Seconds > 0)
                    return way.Rows / way.Seconds;
            return 1.0;
        };
        for (const TWay& way : ways)
            if (way.Seconds > 0)
                std::printf("%-11s %-30s %8d rows  %7.2f s  %9.0f rows/s\n", s.Name, way.Name,
                            way.Rows, way.Seconds, way.Rows / way.Seconds);
        std::printf("%-11s bulk / arrays: %.1fx   arrays / one-by-one: %.1fx\n", s.Name,
                    perSecond("bulk copy") / perSecond("parameter arrays"),
                    perSecond("parameter arrays") / perSecond("one statement per row"));
        std::fflush(stdout);
    }
    ResetTable(c, Narrow());
    return 0;
}
