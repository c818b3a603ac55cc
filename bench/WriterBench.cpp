// The writers end to end, in one run, on a narrow table (int, nvarchar(40), decimal(12,2)) and a
// wide one (30 columns, 5 of them dates), against the SQL Server test double (or the server of
// QUARVEL_TEST_MSSQL) through unixODBC and FreeTDS:
//   one by one (a prepared statement per record, a commit every 100), parameter arrays, and the
//   "Save To SQL File" script;
// then SubstituteValue in ns per value on a 30-column template, and on the same template with
// every value ten times as long (the cost must grow no faster than the text).
//
//   build/bench/bench_writers                     (20,000 narrow and 5,000 wide rows)
//   QUARVEL_BENCH_ROWS=5000 build/bench/bench_writers
#include "DoubleConnection.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "platform/LocaleInfo.h"
#include "writers/FileWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

using namespace quarvel;

namespace {

// The SQL Server writer held to one record at a time.
class TOneByOneWriter : public TMsSqlWriter {
public:
    // Nothing else of TMsSqlWriter is overridden, so apart from this fixed mode the writer runs
    // the inherited code.
    void SetWriteMode() override { WriteMode = QStringLiteral("one_by_one"); }
};

// A test table as plain data. Columns must name the columns in the order of Definition, because
// values are set by index.
struct TTable {
    QString Name;
    QString Definition;
    QStringList Columns;
    // Must give the same text for the same row and column each time, so that the three writers are
    // timed on identical records. Numbers and dates come as text too.
    std::function<QString(int row, int column)> Value;
};

// Row 5 becomes "5", "customer 5 Müller" and "5.25".
TTable Narrow() {
    return {QStringLiteral("bench_narrow"),
            QStringLiteral("id int, name nvarchar(40), amount decimal(12,2)"),
            {QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("amount")},
            [](int row, int column) {
                switch (column) {
                case 0:
                    return QString::number(row);
                case 1:
                    return QStringLiteral("customer %1 Müller").arg(row);
                default:
                    // The remainder keeps the amount below 100,000, well within decimal(12,2),
                    // however many rows are asked for: row 100,000 gives 9.25.
                    return QStringLiteral("%1.25").arg(row % 99991);
                }
            }};
}

TTable Wide() {
    TTable t;
    t.Name = QStringLiteral("bench_wide");
    QStringList definition;
    for (int c = 0; c < 30; ++c) {
        // Padded to two digits, so the names run from c00 to c29.
        const QString name = QStringLiteral("c%1").arg(c, 2, 10, QLatin1Char('0'));
        t.Columns.append(name);
        // Columns 5, 11, 17, 23 and 29 are dates, the ten multiples of 3 are ints, and the other
        // fifteen are text.
        definition.append(name + (c % 6 == 5   ? QStringLiteral(" datetime2(3)")
                                  : c % 3 == 0 ? QStringLiteral(" int")
                                               : QStringLiteral(" nvarchar(30)")));
    }
    t.Definition = definition.join(QStringLiteral(", "));
    // The tests must stay in step with the column types above. For row 13, column 5 gives month 13
    // % 12 + 1 = 2 and day 13 % 28 + 1 = 14, so "2021-02-14 10:20:30.5"; column 6 gives 396 and
    // column 7 "value 13/7". Days stop at 28, so every month has them.
    t.Value = [](int row, int column) {
        if (column % 6 == 5)
            return QStringLiteral("2021-%1-%2 10:20:30.5")
                .arg(row % 12 + 1, 2, 10, QLatin1Char('0'))
                .arg(row % 28 + 1, 2, 10, QLatin1Char('0'));
        if (column % 3 == 0)
            return QString::number(row * 30 + column);
        return QStringLiteral("value %1/%2").arg(row).arg(column);
    };
    return t;
}

// Holds the one connection that table setup, database writers and row counts share.
class TBench {
public:
    TBench() {
        Factory = std::make_unique<TDBObjectFactory>(QStringLiteral("MsSql"));
        Factory->GetConnection().Connect(test::TMssqlServer::Instance().ConnectionString());
        Convert.SetConnection(&Factory->GetConnection());
    }
    ~TBench() { Factory->GetConnection().Disconnect(); }

    // Leaves an empty table, which is what lets Count be compared with the rows of a single
    // writer. The one arg call fills both places of %1.
    void Reset(const TTable& t) {
        Factory->GetSqlExecutor().Execute(QStringLiteral("drop table if exists %1;\ncreate table "
                                                         "%1 (%2)")
                                              .arg(t.Name, t.Definition));
    }
    // FillStruct comes last, after the factory, the names and the load type are set. The caller
    // owns the result and must keep it longer than the writer, which is given a bare pointer;
    // hence s is declared before w below.
    std::unique_ptr<TDBTableStruct> Describe(const TTable& t) {
        auto s = std::make_unique<TDBTableStruct>();
        s->SetFactory(Factory.get());
        s->Clear();
        s->SchemaName = QStringLiteral("dbo");
        s->TableName = t.Name;
        s->LoadType = QStringLiteral("Append");
        s->FillStruct();
        return s;
    }
    qint64 Count(const TTable& t) {
        platform::TUniQuery q(Factory->GetConnection());
        q.SQL = QStringLiteral("select count(*) as n from ") + t.Name;
        q.Open();
        return q.Value(0, QStringLiteral("n")).toLongLong();
    }
    // Rows per second of one writer over the table's rows.
    double Time(TDataWriter& w, const TTable& t, int rows) {
        QElapsedTimer timer;
        timer.start();
        w.BeforeWork();
        for (int r = 0; r < rows; ++r) {
            w.BeginRecord();
            for (int c = 0; c < t.Columns.size(); ++c)
                w.SetValue(c, t.Value(r, c));
            w.Write();
        }
        // A batch writer may still hold the last records when the loop ends.
        if (w.IsBatchMode())
            w.Flush();
        w.AfterWork();
        // elapsed() is in milliseconds: 20,000 rows in 4,000 ms are 5,000 rows/s. The floor of 1
        // avoids a division by zero on tiny runs.
        return rows * 1000.0 / std::max<qint64>(1, timer.elapsed());
    }

    // Members are destroyed in reverse order, so Convert, which was given a pointer to this
    // factory's connection, goes first.
    std::unique_ptr<TDBObjectFactory> Factory;
    TDBConvertObjectFactory Convert;
};

// Each writer lives in a block of its own and is gone before the next one starts. A row count that
// falls short is printed, and the run goes on.
void WriterFigures(TBench& b, const TTable& t, int rows, const QString& folder) {
    double perSecond[3] = {};
    // one by one
    b.Reset(t);
    {
        auto s = b.Describe(t);
        TOneByOneWriter w;
        w.SetConnection(&b.Factory->GetConnection());
        w.SetTableStruct(s.get());
        perSecond[0] = b.Time(w, t, rows);
        if (b.Count(t) != rows)
            std::printf("  one by one stored %lld of %d rows\n", b.Count(t), rows);
    }
    // arrays
    b.Reset(t);
    {
        auto s = b.Describe(t);
        auto w = CreateWriter(b.Convert);
        w->SetTableStruct(s.get());
        perSecond[1] = b.Time(*w, t, rows);
        if (b.Count(t) != rows)
            std::printf("  arrays stored %lld of %d rows\n", b.Count(t), rows);
    }
    // the script
    {
        // No Reset here: the script goes to a file, and the table of the array run is still there
        // to describe.
        auto s = b.Describe(t);
        TSqlWriter w;
        w.SetTableStruct(s.get());
        w.SetEncoding(QStringLiteral("UTF-8"));
        w.SetFileName(folder + QStringLiteral("/") + t.Name + QStringLiteral(".sql"));
        perSecond[2] = b.Time(w, t, rows);
    }
    std::printf("%-13s %7d rows: one by one %9.0f rows/s, arrays %9.0f rows/s, script %9.0f "
                "rows/s; arrays/one by one %.1f, script/arrays %.1f\n",
                qPrintable(t.Name), rows, perSecond[0], perSecond[1], perSecond[2],
                perSecond[1] / perSecond[0], perSecond[2] / perSecond[1]);
}

// Each round starts from the untouched template and fills the columns one after another, so later
// calls work on a longer text. Nothing is sent to the server.
void SubstituteFigures(TBench& b) {
    const TTable t = Wide();
    b.Reset(t);
    auto s = b.Describe(t);
    TSqlCreator creator;
    creator.SetTableStruct(s.get());
    const QString statement = creator.GetWriteSql();
    for (int scale : {1, 10}) {
        QStringList values;
        // Dates keep their length, since a date repeated ten times is no date. "value 7/1" grows
        // from 9 to 90 characters.
        for (int c = 0; c < 30; ++c)
            values.append(c % 6 == 5 ? t.Value(7, c) : t.Value(7, c).repeated(scale));
        const int rounds = 2000;
        QElapsedTimer timer;
        timer.start();
        qsizetype length = 0;
        for (int r = 0; r < rounds; ++r) {
            QString text = statement;
            for (int c = 0; c < 30; ++c)
                text = creator.SubstituteValue(text, c, values.at(c));
            length = text.size();
        }
        // 2000 rounds of 30 columns are 60,000 calls, so 60 ms in total are 1000 ns per value.
        const double ns = timer.nsecsElapsed() / (rounds * 30.0);
        std::printf("SubstituteValue, 30-column template, values x%-2d: %7.0f ns per value "
                    "(statement of %lld characters)\n",
                    scale, ns, static_cast<long long>(length));
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QTemporaryDir home;
    // Set before the units are initialised, so code that looks for its folders through these
    // variables finds the temporary directory and not the user's own.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toUtf8());
    platform::TLocaleInfo::Pin(QLocale(QLocale::English));
    RegisterDBClasses();
    RegisterWriterClasses();
    InitializeUnits();
    const int rows = qEnvironmentVariableIsSet("QUARVEL_BENCH_ROWS")
                         ? qEnvironmentVariableIntValue("QUARVEL_BENCH_ROWS")
                         : 20000;
    {
        // The block destroys the bench, and so closes its connection, before FinalizeUnits runs.
        TBench b;
        WriterFigures(b, Narrow(), rows, home.path());
        // A quarter of the rows, as each has ten times the columns; at least one, since 3 / 4 is
        // 0.
        WriterFigures(b, Wide(), std::max(1, rows / 4), home.path());
        SubstituteFigures(b);
    }
    FinalizeUnits();
    return 0;
}
