// Cost per value of date detection, number normalisation and the SQL Server date rewrite.
#include "values/DateFormatParser.h"
#include "values/NumberFormatParser.h"

#include <benchmark/benchmark.h>

namespace {

// The shapes take turns, so the figure is an average over ISO, day-first, month-first, named-month
// and digits-only dates, not the cost of one of them.
const QStringList Dates = {
    QStringLiteral("2021-03-15T10:20:30.123Z"),
    QStringLiteral("2021-03-15 10:20:30"),
    QStringLiteral("15/03/2021"),
    QStringLiteral("03/15/2021 10:20:30 PM"),
    QStringLiteral("15 Mar 2021"),
    QStringLiteral("Mon, 15 Mar 2021 10:20:30 +0800"),
    QStringLiteral("Mar 15, 2021"),
    QStringLiteral("2021-03-15T10:20:30+08:00"),
    QStringLiteral("15.03.2021 10:20:30"),
    QStringLiteral("20210315"),
};
// Plain text and near misses: nine digits where a compact date has eight, a year inside an order
// number, a null string and one of blanks only.
const QStringList NotDates = {
    QStringLiteral("1234.5"),
    QStringLiteral("987654321"),
    QStringLiteral("-42"),
    QStringLiteral("Zoë Müller"),
    QStringLiteral("Leave at the door & ring twice"),
    QString(),
    QStringLiteral("ORD-2021-000123"),
    QStringLiteral("true"),
    QStringLiteral("ab12cd"),
    QStringLiteral("   "),
};

// Shared loop of both date benchmarks. One detector serves all iterations, so its construction is
// not timed. The index wraps around: with ten values, iteration 12 takes index 2. DoNotOptimize
// keeps the compiler from dropping a call whose result nobody reads.
void Detect(benchmark::State& state, const QStringList& values) {
    quarvel::TDateFormatDetector detector;
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            detector.Detect(values.at(static_cast<qsizetype>(i++ % values.size()))));
    // Each iteration handles one value, so items per second are values per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_DetectDate(benchmark::State& state) {
    Detect(state, Dates);
}
void BM_DetectNotDate(benchmark::State& state) {
    Detect(state, NotDates);
}

// Parser and values are built before the timed loop, and the six spellings weigh equally in the
// average.
void BM_NumberNormalise(benchmark::State& state) {
    const quarvel::TNumberFormatParser parser(QLatin1Char('.'));
    const QStringList values = {
        QStringLiteral("1,234.56"), QStringLiteral("7,654,321"),      QStringLiteral("FF"),
        QStringLiteral("US$12"),    QStringLiteral("NumberLong(42)"), QStringLiteral("3.5")};
    size_t i = 0;
    for (auto _ : state) {
        const QString& v = values.at(static_cast<qsizetype>(i++ % values.size()));
        benchmark::DoNotOptimize(parser.Convert(v, QStringLiteral("DB")));
    }
    state.SetItemsProcessed(state.iterations());
}

// Each text is paired with a format that fits it, so the figure covers the rewrite with a known
// format and no detection.
void BM_MsSqlRewrite(benchmark::State& state) {
    quarvel::TMsSqlDateFormatParser parser(QLocale(QLocale::English, QLocale::UnitedStates));
    const QList<QPair<QString, QString>> values = {
        {QStringLiteral("15/03/2021"), QStringLiteral("dd/mm/yyyy")},
        {QStringLiteral("15 Mar 2021"), QStringLiteral("dd mon yyyy")},
        {QStringLiteral("2021-03-15T10:20:30+08:00"), QStringLiteral("yyyy-mm-ddThh24:mi:ssTZR")},
        {QStringLiteral("20210315102030"), QStringLiteral("yyyymmddhh24miss")},
        {QStringLiteral("2021-03-15 10:20:30"), QStringLiteral("yyyy-mm-dd hh:mi:ss")},
    };
    size_t i = 0;
    for (auto _ : state) {
        const auto& v = values.at(static_cast<qsizetype>(i++ % values.size()));
        benchmark::DoNotOptimize(parser.ConvertDate(v.first, v.second));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// These register the functions during static initialisation; the main that BENCHMARK_MAIN supplies
// then runs them.
BENCHMARK(BM_DetectDate);
BENCHMARK(BM_DetectNotDate);
BENCHMARK(BM_NumberNormalise);
BENCHMARK(BM_MsSqlRewrite);
BENCHMARK_MAIN();
