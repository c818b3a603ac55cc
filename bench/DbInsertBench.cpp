// Inserts narrow rows (int, nvarchar(40), decimal(12,2)) into a table of the SQL Server test
// double (or the server of QUARVEL_TEST_MSSQL) three ways, through unixODBC and FreeTDS:
//   1. one statement per row, autocommit;
//   2. one prepared statement per row with parameters, one commit per 100 rows;
//   3. parameter arrays of 1,000 rows.
// It prints rows per second for each and the ratio of arrays to one-by-one.
//
//   build/bench/bench_db_insert            (100,000 rows)
//   QUARVEL_BENCH_ROWS=20000 build/bench/bench_db_insert
#include "DoubleConnection.h"
#include "platform/UniQuery.h"

#include <QElapsedTimer>
#include <cstdio>

using namespace quarvel;
using platform::TUniConnection;
using platform::TUniQuery;

namespace {

constexpr int KArraySize = 1000;
constexpr int KCommitInterval = 100;

QVariantList RowValues(int i) {
    return {i, QStringLiteral("customer %1 Müller").arg(i), QStringLiteral("%1.25").arg(i % 99991)};
}

void ResetTable(TUniConnection& c) {
    TUniQuery q(c);
    q.SQL = QStringLiteral("drop table if exists dbo.bench_insert");
    q.Execute();
    q.SQL = QStringLiteral(
        "create table dbo.bench_insert (id int, name nvarchar(40), amount decimal(12,2))");
    q.Execute();
}

qint64 CountRows(TUniConnection& c) {
    TUniQuery q(c);
    q.SQL = QStringLiteral("select count(*) as n from dbo.bench_insert");
    q.Open();
    return q.Value(0, QStringLiteral("n")).toLongLong();
}

const QString KInsert =
    QStringLiteral("insert into dbo.bench_insert (id, name, amount) values (:id, :name, :amount)");

void OneByOne(TUniConnection& c, int rows) {
    for (int i = 0; i < rows; ++i) {
        const QVariantList v = RowValues(i);
        TUniQuery q(c);
        q.SQL =
            QStringLiteral("insert into dbo.bench_insert (id, name, amount) values (%1, N'%2', %3)")
                .arg(v[0].toInt())
                .arg(v[1].toString(), v[2].toString());
        q.Execute();
    }
}

void PreparedWithCommits(TUniConnection& c, int rows) {
    c.SetAutoCommit(false);
    for (int i = 0; i < rows; ++i) {
        const QVariantList v = RowValues(i);
        TUniQuery q(c);
        q.SQL = KInsert;
        q.SetParam(QStringLiteral("id"), v[0]);
        q.SetParam(QStringLiteral("name"), v[1]);
        q.SetParam(QStringLiteral("amount"), v[2]);
        q.Execute();
        if ((i + 1) % KCommitInterval == 0)
            c.Commit();
    }
    c.SetAutoCommit(true);
}

void Arrays(TUniConnection& c, int rows) {
    TUniQuery q(c);
    q.SQL = KInsert;
    for (int start = 0; start < rows; start += KArraySize) {
        QList<QVariantList> batch;
        for (int i = start; i < std::min(rows, start + KArraySize); ++i)
            batch.append(RowValues(i));
        const TUniQuery::TArrayResult result = q.ExecuteArray(batch);
        if (!result.Ok) {
            std::fprintf(stderr, "array failed: %s\n", qPrintable(result.Error));
            std::exit(1);
        }
    }
}

double Measure(const char* name, TUniConnection& c, int rows, void (*run)(TUniConnection&, int)) {
    ResetTable(c);
    QElapsedTimer timer;
    timer.start();
    run(c, rows);
    const double seconds = timer.nsecsElapsed() / 1e9;
    const qint64 stored = CountRows(c);
    if (stored != rows) {
        std::fprintf(stderr, "%s stored %lld rows of %d\n", name, static_cast<long long>(stored),
                     rows);
        std::exit(1);
    }
    const double perSecond = rows / seconds;
    std::printf("%-32s %8d rows  %8.2f s  %10.0f rows/s\n", name, rows, seconds, perSecond);
    return perSecond;
}

} // namespace

int main() {
    const QByteArray rowsText = qgetenv("QUARVEL_BENCH_ROWS");
    const int rows = rowsText.isEmpty() ? 100000 : rowsText.toInt();
    TUniConnection c;
    c.Connect(test::TMssqlServer::Instance().ConnectionString());
    std::printf("server: %s\n", qPrintable(c.ServerVersion()));
    const double single = Measure("one statement per row", c, rows, OneByOne);
    Measure("prepared, commit per 100 rows", c, rows, PreparedWithCommits);
    const double arrays = Measure("arrays of 1,000 rows", c, rows, Arrays);
    std::printf("arrays / one-by-one: %.1fx\n", arrays / single);
    ResetTable(c);
    return 0;
}
