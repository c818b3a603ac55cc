// The cost of reading one date value into the text the server gets, for every shape real feeds
// carry: the column's format (ConvertDate) and then its type (DateText), as the writers read a
// date column (TDateColumn). bench/callgrind-dates.sh counts the instructions per value of each
// shape.
//   bench_dates                 the shapes and the wall time per value of each
//   bench_dates SHAPE COUNT     converts COUNT values of one shape (for callgrind)
// QUARVEL_BENCH_GENERAL=1 reads every value by the general rules, without the format's plan.
#include "values/ColumnType.h"
#include "values/DateFormatParser.h"

#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>

namespace {

struct TShape {
    const char* Name;
    const char* Format; // the column's format, as the detector names it
    const char* Type;   // the column's type
    const char* Values[4];
};

const TShape Shapes[] = {
    {"iso-t",
     "yyyy-mm-ddThh24:mi:ss",
     "datetime2(0)",
     {"2021-10-13T03:18:52", "2022-01-31T23:59:59", "1999-12-31T00:00:00", "2024-02-29T12:00:01"}},
    {"iso-space",
     "yyyy-mm-dd hh24:mi:ss",
     "datetime",
     {"2021-10-13 03:18:52", "2022-01-31 23:59:59", "1999-12-31 00:00:00", "2024-02-29 12:00:01"}},
    {"iso-date", "yyyy-mm-dd", "date", {"2021-10-13", "2022-01-31", "1999-12-31", "2024-02-29"}},
    {"compact", "yyyymmdd", "date", {"20211013", "20220131", "19991231", "20240229"}},
    {"day-first-slash",
     "dd/mm/yyyy",
     "date",
     {"24/05/2022", "13/10/2021", "1/2/2020", "31/12/1999"}},
    {"day-first-dash",
     "dd-mm-yyyy",
     "date",
     {"24-05-2022", "13-10-2021", "01-02-2020", "31-12-1999"}},
    {"day-first-dot-time",
     "dd.mm.yyyy hh24:mi:ss",
     "datetime2(0)",
     {"24.05.2022 10:20:30", "13.10.2021 03:18:52", "01.02.2020 00:00:00", "31.12.1999 23:59:59"}},
    {"month-first-slash",
     "mm/dd/yyyy",
     "date",
     {"05/24/2022", "10/13/2021", "2/1/2020", "12/31/1999"}},
    {"month-first-dash",
     "mm-dd-yyyy",
     "date",
     {"05-24-2022", "10-13-2021", "02-01-2020", "12-31-1999"}},
    {"month-first-ampm",
     "mm/dd/yyyy hh:mi:ss AM",
     "datetime2(0)",
     {"05/24/2022 10:20:30 PM", "10/13/2021 03:18:52 AM", "2/1/2020 12:00:00 AM",
      "12/31/1999 11:59:59 PM"}},
    {"month-name",
     "dd mon yyyy",
     "date",
     {"24 May 2022", "13 Oct 2021", "1 February 2020", "31 DEC 1999"}},
    {"month-name-first",
     "mon dd, yyyy",
     "date",
     {"May 24, 2022", "Oct 13, 2021", "February 1, 2020", "Dec 31, 1999"}},
    {"fraction-1",
     "yyyy-mm-dd hh24:mi:ss.f",
     "datetime2(7)",
     {"2021-10-13 03:18:52.1", "2022-01-31 23:59:59.9", "1999-12-31 00:00:00.0",
      "2024-02-29 12:00:01.5"}},
    {"fraction-3",
     "yyyy-mm-dd hh24:mi:ss.fff",
     "datetime2(3)",
     {"2021-10-13 03:18:52.123", "2022-01-31 23:59:59.999", "1999-12-31 00:00:00.000",
      "2024-02-29 12:00:01.500"}},
    {"fraction-7",
     "yyyy-mm-dd hh24:mi:ss.fffffff",
     "datetime2(7)",
     {"2021-10-13 03:18:52.1234567", "2022-01-31 23:59:59.9999999", "1999-12-31 00:00:00.0000000",
      "2024-02-29 12:00:01.5000000"}},
    {"offset",
     "yyyy-mm-ddThh24:mi:ssTZR",
     "datetime2(0)",
     {"2021-10-13T03:18:52+02:00", "2022-01-31T23:59:59-05:00", "1999-12-31T00:00:00+00:00",
      "2024-02-29T12:00:01+0530"}},
    {"zulu",
     "yyyy-mm-ddThh24:mi:ss.fffZ",
     "datetime2(3)",
     {"2021-10-13T03:18:52.123Z", "2022-01-31T23:59:59.999Z", "1999-12-31T00:00:00.000Z",
      "2024-02-29T12:00:01.500Z"}},
};

int Run(const TShape& shape, long count) {
    quarvel::TMsSqlDateFormatParser parser(QLocale(QLocale::English, QLocale::UnitedStates));
    // QUARVEL_BENCH_GENERAL=1: the general rules only, for the reference
    parser.UseQuickPath = !qEnvironmentVariableIsSet("QUARVEL_BENCH_GENERAL");
    const quarvel::TColumnType type = quarvel::TColumnType::Parse(QString::fromLatin1(shape.Type));
    const QString format = QString::fromLatin1(shape.Format);
    QString values[4];
    for (int i = 0; i < 4; ++i)
        values[i] = QString::fromLatin1(shape.Values[i]);
    // the column as a writer reads it, into a text it keeps
    const quarvel::TDateColumn column(parser, type, format);
    QString text;
    qsizetype total = 0;
    for (long i = 0; i < count; ++i) {
        column.TextInto(values[i % 4], text);
        total += text.size();
    }
    return static_cast<int>(total % 7);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        for (const TShape& shape : Shapes)
            if (std::strcmp(shape.Name, argv[1]) == 0)
                return Run(shape, std::atol(argv[2])) == 99 ? 1 : 0;
        std::fprintf(stderr, "unknown shape %s\n", argv[1]);
        return 2;
    }
    for (const TShape& shape : Shapes) {
        QElapsedTimer timer;
        timer.start();
        const long count = 200000;
        Run(shape, count);
        std::printf("%-20s %-32s %7.1f ns/value\n", shape.Name, shape.Format,
                    static_cast<double>(timer.nsecsElapsed()) / count);
    }
    return 0;
}
