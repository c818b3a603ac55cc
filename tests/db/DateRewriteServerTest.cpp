// The dates the SQL Server date rewrite sends are read alike by the server under every language:
// each value of every rewrite rule (and of the day-first and month-first formats that have none)
// goes into datetime and datetime2 columns under SET LANGUAGE us_english and british, and comes
// back as the instant the format names.
#include "DoubleConnection.h"
#include "platform/UniQuery.h"
#include "support/TestSupport.h"
#include "values/ColumnType.h"
#include "values/DateFormatParser.h"

using namespace quarvel;

namespace {

// ConvertDate gives the text to send and ParseDate the instant it has to mean. Both come from the
// same parser, so the test shows that the server agrees with the parser about each value.
TEST(MsSqlDateRewrite, EveryRuleReadsAlikeUnderEveryLanguage) {
    platform::TUniConnection connection;
    connection.Connect(test::TMssqlServer::Instance().ConnectionString());
    // The deduced return type is a value, so the rows outlive the query that fetched them.
    auto run = [&](const QString& sql) {
        platform::TUniQuery q(connection);
        q.SQL = sql;
        q.Execute();
        return q.Rows();
    };
    // Removes a table left by a run that stopped at the ASSERT below and never reached the final
    // drop.
    run(QStringLiteral("drop table if exists DateRewrite"));
    run(QStringLiteral("create table DateRewrite (id int primary key, dt datetime null, "
                       "dt2 datetime2(7) null)"));
    // A fixed locale keeps names such as Mon and May readable whatever locale the machine has.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    TMsSqlDateFormatParser parser(english);
    struct Case {
        const char* format;
        const char* value;
    };
    // days and months that cannot be swapped unseen: the 3rd of May against the 5th of March
    const Case cases[] = {
        {"dd/mm/yyyy", "03/05/2021"},
        {"dd.mm.yyyy", "03.05.2021"},
        {"dd-mm-yyyy", "03-05-2021"},
        {"dd.mm.yyyy.", "03.05.2021."},
        {"yy.mm.dd", "21.05.03"},
        {"yy/mm/dd", "21/05/03"},
        {"dd/mm/yy", "03/05/21"},
        {"dd.mm.yy", "03.05.21"},
        {"dd-mm-yy", "03-05-21"},
        {"mm/dd/yy", "05/03/21"},
        {"mm-dd-yy", "05-03-21"},
        {"mm.dd.yyyy hh24.mi.ss", "05.03.2021 10.20.30"},
        {"dd.mm.yyyy hh24:mi:ss", "03.05.2021 10:20:30"},
        {"dd.mm.yyyy. hh24:mi:ss", "03.05.2021. 10:20:30"},
        {"dd/mm/yyyy hh24.mi", "03/05/2021 10.20"},
        {"dd-mm-yy hh24:mi", "03-05-21 10:20"},
        {"yyyy_mm_dd_hh24:mi:ss", "2021_05_03_10:20:30"},
        {"yyyy_mm_dd hh24:mi:ss", "2021_05_03 10:20:30"},
        {"yyyy_mm_dd hh24_mi_ss", "2021_05_03 10_20_30"},
        {"yyyy mm dd hh24:mi:ss", "2021 05 03 10:20:30"},
        {"yyyymmddhh24miss", "20210503102030"},
        {"yyyymm", "202105"},
        {"yyyy-mm", "2021-05"},
        {"yyyy:mm:dd", "2021:05:03"},
        {"yyyy:mm:dd hh24:mi:ss", "2021:05:03 10:20:30"},
        {"yyyy:mm:dd hh24:mi:ssTZR", "2021:05:03 10:20:30+08:00"},
        {"yyyy-mm-dd-hh24.mi.ss.ffffff", "2021-05-03-10.20.30.123456"},
        {"yyyy/mm/dd AM hh:mi:ss", "2021/05/03 PM 10:20:30"},
        {"dd/mm/yyyy hh:mi:ss AM", "03/05/2021 10:20:30 PM"},
        {"mm/dd/yy hh:mi AM", "05/03/21 10:20 PM"},
        {"mm/dd/yy hh:mi:ss AM", "05/03/21 10:20:30 PM"},
        {"mm/dd/yy hh24:mi:ss", "05/03/21 10:20:30"},
        {"dd mon yy", "03 May 21"},
        {"dd-mon-yy", "03-May-21"},
        {"dd mon yyyy", "03 May 2021"},
        {"dd mon yyyy hh24:mi:ss:fff", "03 May 2021 10:20:30:123"},
        {"dy, dd mon yyyy", "Mon, 03 May 2021"},
        {"dy, dd mon yyyy hh24:mi:ss TZR", "Mon, 03 May 2021 10:20:30 +0800"},
        {"dy mon dd yyyy hh24:mi:ss GMTTZR", "Mon May 03 2021 10:20:30 GMT+0800"},
        {"dy mon dd hh24:mi:ss TZR yyyy", "Mon May 03 10:20:30 +0800 2021"},
        {"dd/mon/yyyy:hh24:mi:ss TZR", "03/May/2021:10:20:30 +0800"},
        {"yyyy-mm-dd hh24:mi:ss UTC", "2021-05-03 10:20:30 UTC"},
        // formats without a rule of their own
        {"yyyy-mm-dd", "2021-05-03"},
        {"yyyy-mm-dd hh24:mi:ss", "2021-05-03 10:20:30"},
        {"dd/mm/yyyy hh24:mi:ss", "03/05/2021 10:20:30"},
        {"dd/mm/yyyy hh:mi:ss", "03/05/2021 10:20:30"},
        {"mm/dd/yyyy", "05/03/2021"},
    };
    // Runs on across both languages, because id is the primary key and the table is not emptied in
    // between: the 47 cases take 1 to 47 under us_english and 48 to 94 under british.
    int id = 0;
    // us_english reads 03/05/2021 as the 5th of March and british as the 3rd of May, so an
    // ambiguous text cannot pass both rounds.
    for (const char* language : {"us_english", "british"}) {
        for (const Case& c : cases) {
            const QString format = QString::fromLatin1(c.format);
            const QString value = QString::fromLatin1(c.value);
            const QString sent = parser.ConvertDate(value, format);
            const QDateTime expected = parser.ParseDate(value, format);
            ++id;
            platform::TUniQuery insert(connection);
            // The language is set in the same batch as the insert, so it is in force when the
            // server turns the two texts into dates.
            insert.SQL = QStringLiteral("set language %1; insert into DateRewrite values (:id, "
                                        ":v, :v2)")
                             .arg(QString::fromLatin1(language));
            insert.SetParam(QStringLiteral("id"), id);
            // datetime reads at most three fraction digits
            insert.SetParam(QStringLiteral("v"),
                            TColumnType::Parse(QStringLiteral("datetime")).DateText(sent, value));
            // datetime2(7) holds up to seven fraction digits, so this column gets the text just as
            // ConvertDate gave it.
            insert.SetParam(QStringLiteral("v2"), sent);
            insert.Execute();
            // Styles 121 and 120 have a fixed numeric layout, 2021-05-03 10:20:30.123 and
            // 2021-05-03 10:20:30, so reading back does not depend on the language set above.
            const auto rows =
                run(QStringLiteral("select convert(varchar(23), dt, 121), convert(varchar(19), "
                                   "dt2, 120) from DateRewrite where id = %1")
                        .arg(id));
            // Ends the test here, since rows[0] below needs the row to exist.
            ASSERT_EQ(rows.size(), 1) << c.format;
            // datetime stores steps of 1/300 second, so milliseconds compare equal only when they
            // fall on a step. The cases use .123, which does; a new case with .125 would come back
            // as .127 and fail.
            EXPECT_EQ(rows[0][0].toString(),
                      expected.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")))
                << language << ": " << c.format << " | " << c.value << " sent as "
                << sent.toStdString();
            // The datetime2 column is compared to the second only, so its fraction is not checked
            // here.
            EXPECT_EQ(rows[0][1].toString(),
                      expected.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                << language << ": " << c.format << " | " << c.value;
        }
    }
    run(QStringLiteral("drop table DateRewrite"));
}

} // namespace
