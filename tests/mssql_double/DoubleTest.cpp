// The test double through the real client stack: unixODBC and the FreeTDS driver, over TCP.
#include "DoubleConnection.h"
#include "Engine.h"
#include "OdbcClient.h"
#include "support/TestSupport.h"

#include <QStringList>
#include <algorithm>
#include <sql.h>
#include <sqlext.h>
#include <thread>
#include <vector>

using quarvel::test::TMssqlServer;

namespace {

using quarvel::test::DiagOf;
using quarvel::test::FromWide;
using quarvel::test::TOdbc;
using quarvel::test::Wide;

// Fixture whose tests each get a connection of their own to the one server that
// TMssqlServer::Instance() hands out. Tables therefore outlive a test, and a test that creates one
// drops it first and ignores the result, since the table is missing on a fresh server.
class MssqlDoubleTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp keeps the test body from running, so a server that cannot be
    // reached shows as one connection error with the driver's own message and not as a row of
    // failing queries.
    void SetUp() override {
        ASSERT_TRUE(Db.Connect(TMssqlServer::Instance().ConnectionString()))
            << Db.Last.Message.toStdString();
    }
    // The connection under test. Last is read straight after the call it describes, because the
    // next call on the same object can replace it.
    TOdbc Db;
};

// Tries a wrong password on a second client, so that the refused logon leaves Db untouched, and
// then asks Db for the version text.
TEST_F(MssqlDoubleTest, LogonIsCheckedAndTheVersionIsSqlServers) {
    TOdbc wrong;
    EXPECT_FALSE(wrong.Connect(
        TMssqlServer::Instance().ConnectionStringWithPassword(QStringLiteral("nope"))));
    // 18456 is SQL Server's number for a failed login. The SQLSTATE below may take two values, but
    // the native number must be exact.
    EXPECT_EQ(wrong.Last.Native, 18456);
    // FreeTDS reports a refused login with the class of access errors
    EXPECT_TRUE(wrong.Last.State == QStringLiteral("42000") ||
                wrong.Last.State == QStringLiteral("28000"))
        << wrong.Last.State.toStdString();
    EXPECT_TRUE(wrong.Last.Message.contains(QStringLiteral("Login failed for user")));
    QList<QStringList> rows;
    ASSERT_TRUE(Db.Exec(QStringLiteral("select @@version"), &rows));
    // A fatal check, because the next line indexes rows[0][0] and would read past an empty list.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0][0].startsWith(QStringLiteral("Microsoft SQL Server 2019")));
}

// Writes rows through literals in a batch and reads them back, covering text outside ASCII, a
// value too long for nvarchar(n), NULL in two column types and the affected-row count.
TEST_F(MssqlDoubleTest, TablesRoundTripTextNumbersAndNull) {
    Db.Exec(QStringLiteral("drop table [dbo].[RoundTrip]"));
    ASSERT_TRUE(Db.Exec(
        QStringLiteral("create table [dbo].[RoundTrip] ([id] int not null primary key, [name] "
                       "nvarchar(max) null, [amount] float null)")))
        << Db.Last.Message.toStdString();
    // 6,000 characters are more than the 4,000 that nvarchar(n) can declare, so this value has to
    // travel as nvarchar(max) in both directions.
    const QString longText(6000, QLatin1Char('x'));
    SQLLEN count = 0;
    // The text mixes characters of one, two, three and four UTF-8 bytes. The last one is a
    // surrogate pair in UTF-16, which shows whether lengths are counted in the right unit on the
    // way.
    ASSERT_TRUE(Db.Exec(
        QStringLiteral(
            "insert into [dbo].[RoundTrip] ([id], [name], [amount]) values (1, N'Zoë 漢字 😀', "
            "12.5)"),
        nullptr, &count));
    EXPECT_EQ(count, 1);
    // Two inserts in one batch, without a schema or a column list: the name must resolve to dbo
    // and the values must follow the order of the declared columns.
    ASSERT_TRUE(Db.Exec(
        QStringLiteral("insert into RoundTrip values (2, NULL, NULL); insert into RoundTrip values "
                       "(3, N'") +
        longText + QStringLiteral("', -1)")));
    QList<QStringList> rows;
    ASSERT_TRUE(Db.Exec(
        QStringLiteral("select id, name, amount from [dbo].[RoundTrip] order by id"), &rows));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], QStringList({QStringLiteral("1"), QStringLiteral("Zoë 漢字 😀"),
                                    QStringLiteral("12.5")}));
    // The client helper shows NULL as the text <null>, which keeps it apart from an empty string.
    EXPECT_EQ(rows[1], QStringList({QStringLiteral("2"), QStringLiteral("<null>"),
                                    QStringLiteral("<null>")}));
    EXPECT_EQ(rows[2][1], longText);
    // Rows 2 and 3 match, so the count is 2. Row 2 holds NULL in amount before the update and is
    // counted like the other.
    ASSERT_TRUE(
        Db.Exec(QStringLiteral("update RoundTrip set amount = 2 where id > 1"), nullptr, &count));
    EXPECT_EQ(count, 2);
}

// Provokes one server error per case and compares the native number and the SQLSTATE that the
// driver derives from it. The cases are refused statements, so they leave the data as it was and
// do not depend on each other.
TEST_F(MssqlDoubleTest, ServerErrorsKeepTheirNumbers) {
    // The child goes first: a table that a foreign key of another table refers to cannot be
    // dropped.
    for (const char* drop : {"drop table ErrsChild", "drop table Errs"})
        Db.Exec(QString::fromLatin1(drop));
    // The columns carry one rule each for the cases below: a key, NOT NULL with a short length, a
    // column for a unique index, an identity and a CHECK.
    ASSERT_TRUE(Db.Exec(
        QStringLiteral("create table Errs (id int not null primary key, v nvarchar(10) not null, "
                       "u int null, n int identity(1,1), c int null check (c > 0))")));
    // Uniqueness made by CREATE INDEX is reported as 2601, while the primary key reports 2627. The
    // cases with u = 1 and with id = 1 tell the two apart.
    ASSERT_TRUE(Db.Exec(QStringLiteral("create unique index ux_u on Errs (u)")));
    ASSERT_TRUE(Db.Exec(QStringLiteral(
        "create table ErrsChild (id int primary key, parent int references Errs(id))")));
    // The row that the duplicate cases collide with: id 1 and u 1 are both taken from here on.
    ASSERT_TRUE(Db.Exec(QStringLiteral("insert into Errs (id, v, u) values (1, N'a', 1)")));
    struct Case {
        const char* sql;
        int number;
        const char* state; // as FreeTDS maps the number
    };
    const Case cases[] = {
        {"select * from NoSuchTable", 208, "42S02"},
        {"select nosuchcolumn from Errs", 207, "42S22"},
        {"create table Errs (id int)", 2714, "42S01"},
        {"insert into Errs (id, v) values (2, NULL)", 515, "23000"},
        {"insert into Errs (id, v) values (1, N'b')", 2627, "23000"},
        {"insert into Errs (id, v, u) values (3, N'b', 1)", 2601, "23000"},
        {"insert into Errs (id, v, c) values (4, N'b', -1)", 547, "23000"},
        {"insert into ErrsChild values (1, 99)", 547, "23000"},
        {"insert into Errs (id, v, n) values (5, N'b', 5)", 544, "23000"},
        {"insert into Errs (id, v) values (6, N'01234567890')", 2628, "42000"},
        {"insert into Errs (id, v) values (N'x', N'b')", 245, "22018"},
        {"select convert(int, 'abc')", 245, "22018"},
        {"insert into Errs (id, v) values (3000000000, N'b')", 8115, "HY019"},
        // a well-formed but impossible date is 242 for datetime (241 is for text that is no
        // date at all): SQL Server's messages 241 and 242
        {"select convert(datetime, '2021-02-30')", 242, "22007"},
        {"select convert(datetime, 'no date')", 241, "22007"},
        {"select convert(datetime, '1700-01-01')", 242, "22007"},
        {"selec * from Errs", 102, "42000"},
        {"select from Errs", 156, "42000"},
        {"exec sp_nosuchprocedure", 2812, "42000"},
    };
    // The checks in the loop are not fatal, so one wrong number does not hide the results of the
    // remaining cases.
    for (const Case& c : cases) {
        EXPECT_FALSE(Db.Exec(QString::fromUtf8(c.sql))) << c.sql;
        EXPECT_EQ(Db.Last.Native, c.number) << c.sql << ": " << Db.Last.Message.toStdString();
        EXPECT_EQ(Db.Last.State, QString::fromLatin1(c.state))
            << c.sql << ": " << Db.Last.State.toStdString();
    }
    // with verbose truncation warnings off the older number comes back
    ASSERT_TRUE(Db.Exec(QStringLiteral(
        "alter database scoped configuration set verbose_truncation_warnings = off")));
    // The same kind of overlong value as in case 6 above, 11 characters for nvarchar(10), now
    // gives 8152 with state 22001 in place of 2628 with 42000.
    EXPECT_FALSE(Db.Exec(QStringLiteral("insert into Errs (id, v) values (7, N'01234567890')")));
    EXPECT_EQ(Db.Last.Native, 8152);
    EXPECT_EQ(Db.Last.State, QStringLiteral("22001"));
    // The switch holds for the whole server and not just for this connection, so it must be turned
    // back on for tests that expect 2628. The checks before it are non-fatal, which lets this line
    // run after a mismatch.
    ASSERT_TRUE(Db.Exec(QStringLiteral(
        "alter database scoped configuration set verbose_truncation_warnings = on")));
}

// Each refused value breaks the range, length or format of one typed column. The accepted row then
// sits exactly on several of those limits.
TEST_F(MssqlDoubleTest, TypesAreEnforcedWithSqlServersErrors) {
    Db.Exec(QStringLiteral("drop table Typed"));
    ASSERT_TRUE(Db.Exec(QStringLiteral(
        "create table Typed (n nvarchar(5) null, i int null, s smallint null, d decimal(5,2) "
        "null, t datetime null, t2 datetime2 null)")))
        << Db.Last.Message.toStdString();
    struct Case {
        const char* sql;
        int number;
    };
    // Worked limits: decimal(5,2) leaves three digits before the point, so 1234.5 overflows, and
    // 40000 is above smallint's 32767. The same impossible date gives 242 for datetime and 241 for
    // datetime2.
    const Case cases[] = {
        {"insert into Typed (n) values (N'123456')", 2628},
        {"insert into Typed (i) values (3000000000)", 8115},
        {"insert into Typed (s) values (40000)", 8115},
        {"insert into Typed (d) values (1234.5)", 8115},
        {"insert into Typed (d) values (N'abc')", 8114},
        {"insert into Typed (t) values ('2021-02-30')", 242},
        {"insert into Typed (t2) values ('2021-02-30')", 241},
        {"insert into Typed (t) values ('1700-01-01')", 242},
        {"insert into Typed (i) values (N'abc')", 245},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Db.Exec(QString::fromUtf8(c.sql))) << c.sql;
        EXPECT_EQ(Db.Last.Native, c.number) << c.sql << ": " << Db.Last.Message.toStdString();
    }
    // Values at the edge that must pass: five characters in nvarchar(5), the smallest int, the
    // largest smallint and 999.99 in decimal(5,2), with seven fractional digits for datetime2.
    ASSERT_TRUE(
        Db.Exec(QStringLiteral("insert into Typed values (N'12345', -2147483648, 32767, 999.99, "
                               "'2021-03-15 10:20:30', '2021-03-15 10:20:30.1234567')")))
        << Db.Last.Message.toStdString();
    QList<QStringList> rows;
    ASSERT_TRUE(Db.Exec(QStringLiteral("select n, i, t2 from Typed"), &rows));
    // The comparison covers the whole result, so it also proves that none of the refused inserts
    // above left a row behind.
    EXPECT_EQ(rows, QList<QStringList>{
                        QStringList({QStringLiteral("12345"), QStringLiteral("-2147483648"),
                                     QStringLiteral("2021-03-15 10:20:30.1234567")})});
}

// Creates a table in a schema of its own and asks the INFORMATION_SCHEMA and sys views about it,
// with queries that join them the way catalog readers do. It ends by dropping the table and
// checking that the name is gone.
TEST_F(MssqlDoubleTest, TheCatalogDescribesWhatDdlCreated) {
    Db.Exec(QStringLiteral("drop table [sales].[Orders]"));
    // The result is ignored because the schema stays behind after a run: nothing here drops it,
    // and creating it a second time fails.
    Db.Exec(QStringLiteral("create schema sales"));
    ASSERT_TRUE(Db.Exec(QStringLiteral(
        "create table [sales].[Orders] ([id] int identity(1,1) not null primary key, "
        "[name] nvarchar(50) null, [notes] varchar(max), [amount] decimal(10,3) not null "
        "default 0, [code] char(10) unique)")))
        << Db.Last.Message.toStdString();
    ASSERT_TRUE(Db.Exec(QStringLiteral("create index ix_name on [sales].[Orders] ([name])")));
    // code is left out and becomes NULL. That is the one NULL its UNIQUE constraint accepts, so
    // the next insert without a code has to fail.
    ASSERT_TRUE(Db.Exec(
        QStringLiteral("insert into [sales].[Orders] ([name], [amount]) values (N'a', 1.5)")));
    // a unique key holds one NULL only
    EXPECT_FALSE(Db.Exec(
        QStringLiteral("insert into [sales].[Orders] ([name], [amount]) values (N'b', 2)")));
    EXPECT_EQ(Db.Last.Native, 2627);
    ASSERT_TRUE(Db.Exec(QStringLiteral(
        "insert into [sales].[Orders] ([name], [amount], [code]) values (N'b', 2, 'B')")));
    QList<QStringList> rows;
    ASSERT_TRUE(Db.Exec(QStringLiteral("select id, name from sales.Orders order by id"), &rows));
    // the failed insert used identity value 2: identity values are not given back
    EXPECT_EQ(rows, QList<QStringList>({{QStringLiteral("1"), QStringLiteral("a")},
                                        {QStringLiteral("3"), QStringLiteral("b")}}));

    rows.clear();
    ASSERT_TRUE(Db.Exec(
        QStringLiteral(
            "SELECT COLUMN_NAME, DATA_TYPE, COLUMN_DEFAULT, IS_NULLABLE, NUMERIC_PRECISION, "
            "NUMERIC_SCALE, CHARACTER_MAXIMUM_LENGTH FROM INFORMATION_SCHEMA.COLUMNS WHERE "
            "TABLE_SCHEMA='sales' and TABLE_NAME ='Orders'"),
        &rows))
        << Db.Last.Message.toStdString();
    const QString n = QStringLiteral("<null>");
    // Expected forms: a default of 0 is shown as ((0)), a max type has length -1, int has
    // precision 10 and scale 0, and columns without a number type have NULL in both.
    EXPECT_EQ(rows,
              QList<QStringList>(
                  {{QStringLiteral("id"), QStringLiteral("int"), n, QStringLiteral("NO"),
                    QStringLiteral("10"), QStringLiteral("0"), n},
                   {QStringLiteral("name"), QStringLiteral("nvarchar"), n, QStringLiteral("YES"), n,
                    n, QStringLiteral("50")},
                   {QStringLiteral("notes"), QStringLiteral("varchar"), n, QStringLiteral("YES"), n,
                    n, QStringLiteral("-1")},
                   {QStringLiteral("amount"), QStringLiteral("decimal"), QStringLiteral("((0))"),
                    QStringLiteral("NO"), QStringLiteral("10"), QStringLiteral("3"), n},
                   {QStringLiteral("code"), QStringLiteral("char"), n, QStringLiteral("YES"), n, n,
                    QStringLiteral("10")}}));
    rows.clear();
    ASSERT_TRUE(Db.Exec(
        QStringLiteral(
            "select i.is_unique,i.is_primary_key, i.name as IndexName, o.name as TableName,  "
            "co.[name] as ColumnName from sys.indexes i  join sys.objects o on i.object_id = "
            "o.object_id join sys.schemas s on s.schema_id = o.schema_id join sys.index_columns "
            "ic on ic.object_id = i.object_id  and ic.index_id = i.index_id join sys.columns co "
            "on co.object_id = i.object_id  and co.column_id = ic.column_id where "
            "ic.is_included_column = 0 and s.name='sales' and o.name='Orders'"),
        &rows))
        << Db.Last.Message.toStdString();
    // One row per index column: the primary key on id, the UNIQUE constraint on code and ix_name
    // on name.
    EXPECT_EQ(rows.size(), 3);
    // a key without a name gets SQL Server's pattern: PK__<table>__<hex>
    const auto pk = std::find_if(rows.begin(), rows.end(), [](const QStringList& r) {
        // Field 1 is is_primary_key. value() gives an empty string for a field that does not
        // exist, so a short row cannot crash the search.
        return r.value(1) == QStringLiteral("1");
    });
    ASSERT_NE(pk, rows.end());
    EXPECT_TRUE(pk->value(2).startsWith(QStringLiteral("PK__Orders__")))
        << pk->value(2).toStdString();
    // mid(3) drops the two flags and the generated name, which contains an id that differs between
    // runs, and leaves the table and the column.
    EXPECT_EQ(pk->mid(3), QStringList({QStringLiteral("Orders"), QStringLiteral("id")}));
    EXPECT_TRUE(rows.contains(
        QStringList({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("ix_name"),
                     QStringLiteral("Orders"), QStringLiteral("name")})));
    rows.clear();
    ASSERT_TRUE(Db.Exec(
        QStringLiteral(
            "select c.name as column_name from sys.objects o inner join sys.columns c on "
            "o.object_id = c.object_id join sys.schemas s on s.schema_id = o.schema_id where "
            "c.is_identity = 1 and s.name='sales' and o.name='Orders'"),
        &rows));
    EXPECT_EQ(rows, QList<QStringList>{QStringList{QStringLiteral("id")}});
    rows.clear();
    ASSERT_TRUE(Db.Exec(
        QStringLiteral(
            "select SCHEMA_NAME from INFORMATION_SCHEMA.SCHEMATA where left(schema_name,3)<>'db_'"),
        &rows));
    // The left(...) condition must remove the db_ roles and keep sales, which checks the function
    // and the letter case of the column name in one query.
    EXPECT_TRUE(rows.contains(QStringList{QStringLiteral("sales")}));
    EXPECT_FALSE(rows.contains(QStringList{QStringLiteral("db_owner")}));
    rows.clear();
    ASSERT_TRUE(
        Db.Exec(QStringLiteral("SELECT name AS DATABASENAME FROM master.dbo.sysdatabases"), &rows));
    EXPECT_TRUE(rows.contains(QStringList{QStringLiteral("quarvel")}));
    rows.clear();
    ASSERT_TRUE(Db.Exec(
        QStringLiteral(
            "select max_length from sys.columns where object_id = object_id('sales.Orders') "
            "order by column_id"),
        &rows));
    EXPECT_EQ(rows.value(1), QStringList{QStringLiteral("100")}); // nvarchar(50): bytes
    EXPECT_EQ(rows.value(2), QStringList{QStringLiteral("-1")});  // max
    ASSERT_TRUE(Db.Exec(QStringLiteral("drop table sales.Orders")));
    EXPECT_FALSE(Db.Exec(QStringLiteral("select * from sales.Orders")));
    // After the drop the name must be unknown again, so a description or plan cached while the
    // table existed may not answer.
    EXPECT_EQ(Db.Last.Native, 208);
}

// Runs the insert-or-update batch through both branches, then follows identity values, the
// IDENTITY_INSERT switch and the difference between key errors, and finally checks that wide
// values lose nothing.
TEST_F(MssqlDoubleTest, UpsertIdentityAndKeys) {
    Db.Exec(QStringLiteral("drop table Up"));
    ASSERT_TRUE(Db.Exec(QStringLiteral(
        "create table Up (id int identity(10,5) primary key, k int not null, v nvarchar(20), "
        "big bigint, d decimal(38,10), t datetime2, dt datetime)")));
    ASSERT_TRUE(Db.Exec(QStringLiteral("create unique index ux_k on Up (k)")));
    // arg() replaces every occurrence of the lowest marker, so the first call fills the three %1
    // with the key and the second fills both %2 with the text.
    const QString upsert = QStringLiteral(
        "if not exists (select 1 from Up where k=%1) insert into Up (k, v) values (%1, N'%2') "
        "else update Up set v=N'%2' where k=%1");
    SQLLEN count = 0;
    ASSERT_TRUE(Db.Exec(upsert.arg(1).arg(QStringLiteral("first")), nullptr, &count))
        << Db.Last.Message.toStdString();
    // No row with k = 1 exists yet, so the insert branch runs. The next call finds the row and
    // updates it, and the count must be 1 both times.
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(Db.Exec(upsert.arg(1).arg(QStringLiteral("second")), nullptr, &count));
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(Db.Exec(upsert.arg(2).arg(QStringLiteral("third"))));
    QList<QStringList> rows;
    ASSERT_TRUE(Db.Exec(QStringLiteral("select id, k, v from Up order by k"), &rows));
    // identity(10,5) gives 10 and then 15. The update in between used no value, otherwise the
    // second row would have 20.
    EXPECT_EQ(rows, QList<QStringList>(
                        {{QStringLiteral("10"), QStringLiteral("1"), QStringLiteral("second")},
                         {QStringLiteral("15"), QStringLiteral("2"), QStringLiteral("third")}}));

    rows.clear();
    ASSERT_TRUE(Db.Exec(QStringLiteral("insert into Up (k) values (7)")));
    ASSERT_TRUE(Db.Exec(QStringLiteral("select @@identity"), &rows));
    // The third insert continues the sequence: 10, 15, 20.
    EXPECT_EQ(rows, QList<QStringList>{QStringList{QStringLiteral("20")}});
    ASSERT_TRUE(Db.Exec(QStringLiteral("delete from Up where k = 7")));
    EXPECT_FALSE(Db.Exec(QStringLiteral("insert into Up (id, k) values (99, 3)")));
    EXPECT_EQ(Db.Last.Native, 544);
    // Three statements separated by blanks alone. The setting made by the first must already hold
    // when the second of the same batch runs.
    ASSERT_TRUE(Db.Exec(QStringLiteral("set identity_insert Up on insert into Up (id, k) values "
                                       "(99, 3) set identity_insert Up off")))
        << Db.Last.Message.toStdString();
    // k = 3 was stored by the batch above. The unique rule on k comes from CREATE UNIQUE INDEX,
    // hence 2601 and not 2627.
    EXPECT_FALSE(Db.Exec(QStringLiteral("insert into Up (k) values (3)")));
    EXPECT_EQ(Db.Last.Native, 2601);
    EXPECT_FALSE(Db.Exec(QStringLiteral("select from Up")));
    EXPECT_EQ(Db.Last.Native, 156);

    // typed values come back exactly
    ASSERT_TRUE(Db.Exec(QStringLiteral(
        "update Up set big = 9223372036854775807, d = 1234567890123456789012345678.0123456789, "
        "t = '2021-03-15 10:20:30.1234567', dt = '2021-03-15 10:20:30.123' where k = 1")));
    rows.clear();
    ASSERT_TRUE(Db.Exec(QStringLiteral("select big, d, t, dt from Up where k = 1"), &rows));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][0], QStringLiteral("9223372036854775807"));
    // 38 significant digits are far beyond a double, so an exact match shows that the decimal was
    // not turned into floating point on its way.
    EXPECT_EQ(rows[0][1], QStringLiteral("1234567890123456789012345678.0123456789"));
    EXPECT_EQ(rows[0][2], QStringLiteral("2021-03-15 10:20:30.1234567"));
    EXPECT_EQ(rows[0][3], QStringLiteral("2021-03-15 10:20:30.123"));
}

// Sends an array of parameter rows in one execution and then one very long parameter, both through
// the ODBC handles directly because the Exec helper takes no parameters.
TEST_F(MssqlDoubleTest, PreparedStatementsWithParametersAndArrays) {
    Db.Exec(QStringLiteral("drop table Params"));
    ASSERT_TRUE(Db.Exec(QStringLiteral(
        "create table Params (id int not null primary key, name nvarchar(max) null)")));
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, Db.Dbc, &stmt);
    std::u16string sql = Wide(QStringLiteral("insert into Params (id, name) values (?, ?)"));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS)));
    // an array of 1,000 rows whose row 500 repeats a key
    constexpr SQLULEN rows = 1000;
    std::vector<SQLINTEGER> ids(rows);
    std::vector<SQLLEN> idLengths(rows, 0);
    // Column-wise binding steps through the names by a fixed stride, sizeof(names[0]) or 32 bytes,
    // so each name needs a slot of equal size. The longest, n999, takes 4 of the 16 units.
    std::vector<std::array<char16_t, 16>> names(rows);
    std::vector<SQLLEN> nameLengths(rows);
    for (SQLULEN i = 0; i < rows; ++i) {
        // Index 499 gets id 0, which index 0 already used. The other 999 ids are distinct.
        ids[i] = static_cast<SQLINTEGER>(i == 499 ? 0 : i);
        const std::u16string name = Wide(QStringLiteral("n%1").arg(i));
        std::copy(name.begin(), name.end(), names[i].begin());
        // ODBC wants the length of wide text in bytes, so the number of UTF-16 units is doubled.
        nameLengths[i] = static_cast<SQLLEN>(name.size() * 2);
    }
    std::vector<SQLUSMALLINT> status(rows);
    SQLULEN processed = 0;
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_BIND_TYPE, SQL_PARAM_BIND_BY_COLUMN, 0);
    // The array size travels in the pointer argument itself and is not an address. This and the
    // status pointers must be set before SQLExecute, which reads and fills them.
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(rows), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
    SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0,
                     idLengths.data());
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 15, 0, names.data(),
                     sizeof(names[0]), nameLengths.data());
    const SQLRETURN rc = SQLExecute(stmt);
    // The driver may answer with an error or with success plus information, so the check is just
    // that it does not claim full success.
    EXPECT_FALSE(rc == SQL_SUCCESS);
    int failed = 0;
    for (SQLULEN i = 0; i < rows; ++i)
        if (status[i] == SQL_PARAM_ERROR) {
            // The status array names the failing row: exactly one entry, at index 499.
            ++failed;
            EXPECT_EQ(i, 499u);
        }
    EXPECT_EQ(failed, 1);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    QList<QStringList> count;
    ASSERT_TRUE(Db.Exec(QStringLiteral("select count(*) from Params"), &count));
    // 1,000 rows less the refused one, so the rows after the failure were stored as well.
    EXPECT_EQ(count[0][0], QStringLiteral("999"));

    // a 6,000-character value through a parameter reaches the column whole
    SQLAllocHandle(SQL_HANDLE_STMT, Db.Dbc, &stmt);
    std::u16string update = Wide(QStringLiteral("update Params set name = ? where id = 7"));
    std::u16string longText = Wide(QString(6000, QChar(0x6F22)));
    // Passed to the driver by address and read when the statement runs, so it has to stay alive
    // until then. 6,000 characters make 12,000 bytes, above the 8,000 of a sized nvarchar.
    SQLLEN length = static_cast<SQLLEN>(longText.size() * 2);
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 6000, 0,
                     longText.data(), length, &length);
    EXPECT_TRUE(
        SQL_SUCCEEDED(SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(update.data()), SQL_NTS)))
        << DiagOf(SQL_HANDLE_STMT, stmt).Message.toStdString();
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    QList<QStringList> back;
    ASSERT_TRUE(Db.Exec(QStringLiteral("select name from Params where id = 7"), &back));
    EXPECT_EQ(back[0][0], QString(6000, QChar(0x6F22)));
}

// Uses the driver's manual-commit mode, with a second connection as the witness of what is visible
// from outside.
TEST_F(MssqlDoubleTest, CommitAndRollback) {
    Db.Exec(QStringLiteral("drop table Tx"));
    ASSERT_TRUE(Db.Exec(QStringLiteral("create table Tx (id int not null primary key)")));
    // With autocommit off, the work on Db stays in one open transaction until SQLEndTran ends it.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(
        Db.Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)));
    ASSERT_TRUE(Db.Exec(QStringLiteral("insert into Tx values (1)")));
    // another client does not see the open transaction's row and is not stopped by it
    TOdbc other;
    ASSERT_TRUE(other.Connect(TMssqlServer::Instance().ConnectionString()));
    QList<QStringList> rows;
    ASSERT_TRUE(other.Exec(QStringLiteral("select count(*) from Tx"), &rows));
    // The reader must get an answer while the insert is still uncommitted: a count of 0, not a
    // wait for the writer.
    EXPECT_EQ(rows[0][0], QStringLiteral("0"));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, Db.Dbc, SQL_ROLLBACK)));
    ASSERT_TRUE(Db.Exec(QStringLiteral("insert into Tx values (2)")));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, Db.Dbc, SQL_COMMIT)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(
        Db.Dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)));
    rows.clear();
    ASSERT_TRUE(other.Exec(QStringLiteral("select id from Tx"), &rows));
    // Row 1 was rolled back and row 2 committed, so the other client sees 2 alone.
    EXPECT_EQ(rows, QList<QStringList>{QStringList{QStringLiteral("2")}});
    // a batch may run its own transaction too
    ASSERT_TRUE(Db.Exec(QStringLiteral("begin tran insert into Tx values (3) rollback")));
    rows.clear();
    ASSERT_TRUE(Db.Exec(QStringLiteral("select count(*) from Tx"), &rows));
    EXPECT_EQ(rows[0][0], QStringLiteral("1"));
}

// Reads one of three rows and cancels. The query after it proves that the unread rows do not get
// mixed into the next answer.
TEST_F(MssqlDoubleTest, CancelWithUnreadResults) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, Db.Dbc, &stmt);
    std::u16string sql = Wide(QStringLiteral("select 1 union all select 2 union all select 3"));
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(stmt)));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(stmt)));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    QList<QStringList> rows;
    ASSERT_TRUE(Db.Exec(QStringLiteral("select 42"), &rows)); // the connection still works
    EXPECT_EQ(rows[0][0], QStringLiteral("42"));
}

// Executes one prepared insert several times with changed values, including a refused one in the
// middle, and then calls a procedure that does not exist.
TEST_F(MssqlDoubleTest, PreparedStatementRunTwiceAndUnknownProcedures) {
    Db.Exec(QStringLiteral("drop table Twice"));
    ASSERT_TRUE(
        Db.Exec(QStringLiteral("create table Twice (id int primary key, name nvarchar(20))")));
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, Db.Dbc, &stmt);
    std::u16string sql = Wide(QStringLiteral("insert into Twice values (?, ?)"));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepareW(stmt, reinterpret_cast<SQLWCHAR*>(sql.data()), SQL_NTS)));
    SQLINTEGER id = 0;
    std::u16string name = Wide(QStringLiteral("Zoë"));
    SQLLEN nameLength = static_cast<SQLLEN>(name.size() * 2);
    // Bound by address, so assigning id before each SQLExecute is enough to send a new value
    // without binding again.
    SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
    SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 20, 0, name.data(),
                     nameLength, &nameLength);
    // The loop variable is the bound buffer itself, and the two rounds insert ids 1 and 2.
    for (id = 1; id <= 2; ++id)
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt)))
            << DiagOf(SQL_HANDLE_STMT, stmt).Message.toStdString();
    id = 1; // a repeated key fails on the prepared statement and leaves it usable
    EXPECT_FALSE(SQL_SUCCEEDED(SQLExecute(stmt)));
    EXPECT_EQ(DiagOf(SQL_HANDLE_STMT, stmt).Native, 2627);
    id = 3;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(stmt)));
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    QList<QStringList> rows;
    ASSERT_TRUE(Db.Exec(QStringLiteral("select count(*) from Twice where name = N'Zoë'"), &rows));
    // Ids 1, 2 and 3 were stored with the same name, and the refused repeat of 1 added nothing.
    EXPECT_EQ(rows[0][0], QStringLiteral("3"));
    EXPECT_FALSE(Db.Exec(QStringLiteral("{call sp_nosuch}")));
    EXPECT_EQ(Db.Last.Native, 2812);
}

// Two threads insert at the same time through connections of their own, so the writers compete for
// the database and one has to wait for the other without an error.
TEST_F(MssqlDoubleTest, TwoClientsWriteAtOnce) {
    Db.Exec(QStringLiteral("drop table Busy"));
    ASSERT_TRUE(Db.Exec(QStringLiteral("create table Busy (id int not null primary key)")));
    auto writer = [](int first, bool* ok) {
        TOdbc db;
        *ok = db.Connect(TMssqlServer::Instance().ConnectionString());
        // The loop stops at its first failure and keeps it in ok, so a later success cannot cover
        // it.
        for (int i = 0; i < 200 && *ok; ++i)
            *ok = db.Exec(QStringLiteral("insert into Busy values (%1)").arg(first + i));
    };
    bool a = false, b = false;
    // The key ranges 0 to 199 and 1000 to 1199 do not overlap, so a failure here comes from
    // locking and not from a duplicate key.
    std::thread ta(writer, 0, &a), tb(writer, 1000, &b);
    // Joining before a and b are read gives the main thread the final values without a data race.
    ta.join();
    tb.join();
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
    QList<QStringList> count;
    ASSERT_TRUE(Db.Exec(QStringLiteral("select count(*) from Busy"), &count));
    EXPECT_EQ(count[0][0], QStringLiteral("400"));
}

// Tests the static splitter on its own, without a server or the fixture. The units it returns are
// what the engine later runs one by one.
TEST(MssqlDoubleSplitter, StatementsJoinedBySpacesAndIfElseUnits) {
    using mssql_double::TEngine;
    struct Case {
        const char* batch;
        std::vector<std::string> statements;
    };
    // The cases separate real borders from false ones: the select of INSERT ... SELECT, a UNION
    // ALL and both branches of IF ... ELSE stay in their statement, and a semicolon inside a
    // string ends nothing.
    const Case cases[] = {
        {"insert into T values (1) insert into T values (2)",
         {"insert into T values (1)", "insert into T values (2)"}},
        {"select 1; select 2;", {"select 1", "select 2"}},
        {"insert into T select * from U", {"insert into T select * from U"}},
        {"update T set a = 1 where b = 2 delete from T",
         {"update T set a = 1 where b = 2", "delete from T"}},
        {"select a from T union all select a from U",
         {"select a from T union all select a from U"}},
        {"if not exists (select 1 from T where k=1) insert into T values (1) else update T set v=2 "
         "where k=1",
         {"if not exists (select 1 from T where k=1) insert into T values (1) else update T set "
          "v=2 where k=1"}},
        {"insert into T values (N'a;b') -- comment\nselect 1",
         {"insert into T values (N'a;b')", "select 1"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TEngine::SplitStatements(c.batch), c.statements) << c.batch;
}

} // namespace
