// The double behaves like SQL Server where data is at stake: the default collation, unique keys
// and NULL, exact numbers and instants, date strings by language and DATEFORMAT, character
// lengths and code page 1252, how errors end batches and transactions, and the functions the
// program's statements meet. One rule per row, through unixODBC and FreeTDS.
//
// Where the server's documented behaviour was followed, the source is named beside the case
// (T-SQL reference pages of learn.microsoft.com unless noted).
#include "DoubleConnection.h"
#include "OdbcClient.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using quarvel::test::TMssqlServer;
using quarvel::test::TOdbc;

namespace {

// Runs tables of SQL statements through ODBC against the shared test server and compares each
// outcome with a fixed text. Every test gets a fresh fixture and so a new connection in Db, while
// the server from Instance() is common to them. A test first creates its tables with Make, then
// passes its cases to Check, which runs them in order on that one connection. Cases therefore
// build on the rows and SET options left by earlier ones, and reordering them changes the expected
// values.
class MssqlFidelityTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no case runs on a connection
    // that was not opened.
    void SetUp() override {
        ASSERT_TRUE(Db.Connect(TMssqlServer::Instance().ConnectionString()))
            << Db.Last.Message.toStdString();
    }
    // Leaves an empty table with the given columns, whatever an earlier run left behind. The
    // assertion returns only from Make, not from the test that called it.
    void Make(const QString& table, const QString& columns) {
        // The result is ignored on purpose: the drop fails when the table does not exist yet.
        Db.Exec(QStringLiteral("drop table ") + table);
        ASSERT_TRUE(Db.Exec(QStringLiteral("create table %1 (%2)").arg(table, columns)))
            << Db.Last.Message.toStdString();
    }
    // Statements and what each gives: its first value, "ok" for none, or "error <number>".
    struct TCase {
        // UTF-8 text, so cases can hold characters such as Ω or an emoji directly.
        const char* Sql;
        // For a query this is the whole first row, its columns joined with a bar, as in 1|9; later
        // rows are not compared.
        const char* Expected;
    };
    // Turns each outcome into text so that one comparison covers values, success and errors. A
    // query that finds no row gives "ok" just as an insert does, which is how the cases express
    // "no match". The expectation is not fatal: after a mismatch the remaining cases still run, so
    // one wrong insert can bring further failures behind it.
    void Check(std::initializer_list<TCase> cases) {
        for (const TCase& c : cases) {
            QList<QStringList> rows;
            const QString sql = QString::fromUtf8(c.Sql);
            QString got;
            if (!Db.Exec(sql, &rows))
                got = QStringLiteral("error %1").arg(Db.Last.Native);
            else if (rows.isEmpty())
                got = QStringLiteral("ok");
            else
                got = rows[0].join(QLatin1Char('|'));
            EXPECT_EQ(got.toStdString(), std::string(c.Expected))
                << c.Sql << (Db.Last.Message.isEmpty() ? "" : "  -- ")
                << Db.Last.Message.toStdString();
            // Clears the diagnostic so that the message of one case is not printed beside a later
            // one.
            Db.Last = {};
        }
    }
    // Asks the driver for the column names, which the row values collected by Check do not show.
    // It works on its own statement handle of the same connection. With no result set, columns
    // stays 0 and the list is empty.
    QStringList ColumnNames(const QString& sql) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, Db.Dbc, &stmt);
        // A named, writable copy is needed because the ODBC call takes a non-const pointer. The
        // cast relies on SQLWCHAR being 16 bits wide like char16_t, and SQL_NTS on the terminating
        // zero that the string keeps.
        std::u16string w = quarvel::test::Wide(sql);
        SQLExecDirectW(stmt, reinterpret_cast<SQLWCHAR*>(w.data()), SQL_NTS);
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        QStringList names;
        // ODBC numbers result columns from 1; number 0 is the bookmark column.
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            SQLWCHAR name[256];
            SQLSMALLINT length = 0, type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            // The buffer size counts characters, not bytes. An unnamed column reports length 0 and
            // becomes an empty string in the list.
            SQLDescribeColW(stmt, c, name, 256, &length, &type, &size, &digits, &nullable);
            names.append(quarvel::test::FromWide(name, length));
        }
        // Freeing the handle also closes its cursor, so the unread result does not hold up the
        // next statement on the connection.
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return names;
    }
    TOdbc Db;
};

// Checks that equality, unique keys, joins and LIKE share one idea of equal strings.
TEST_F(MssqlFidelityTest, StringsCompareByTheDefaultCollation) {
    // SQL_Latin1_General_CP1_CI_AS: case-insensitive, accent-sensitive; trailing blanks are
    // ignored in comparisons ("SET ANSI_PADDING", "How SQL Server compares strings with
    // trailing spaces", KB 316626)
    Make(QStringLiteral("Ci"), QStringLiteral("k nvarchar(10) primary key, v int"));
    // A separate table with an index rather than a key, because the two report duplicates
    // differently: 2627 for a constraint, 2601 for a unique index.
    Make(QStringLiteral("CiIdx"), QStringLiteral("name varchar(10) null"));
    // Has no key, so its differently cased spelling is stored as it is and the join has to match
    // it by collation.
    Make(QStringLiteral("CiOther"), QStringLiteral("k nvarchar(10)"));
    ASSERT_TRUE(Db.Exec(QStringLiteral("create unique index ux_name on CiIdx (name)")));
    // Both duplicate inserts into Ci fail, so it keeps the single row Alice with v = 1. The IF NOT
    // EXISTS therefore finds it under ALICE and takes the ELSE branch, which sets v to 9 and gives
    // the final 1|9.
    Check({
        {"insert into Ci values (N'Alice', 1)", "ok"},
        {"select v from Ci where k = 'alice'", "1"},
        {"select v from Ci where k = N'ALICE  '", "1"},
        {"select v from Ci where k = N'Alicé'", "ok"},
        {"insert into Ci values (N'alice', 2)", "error 2627"},
        {"insert into Ci values (N'ALICE ', 2)", "error 2627"},
        {"insert into CiIdx values ('ABC')", "ok"},
        {"insert into CiIdx values ('abc')", "error 2601"},
        {"insert into CiIdx values ('ABC  ')", "error 2601"},
        {"insert into CiOther values (N'aLiCe')", "ok"},
        {"select count(*) from Ci a join CiOther b on a.k = b.k", "1"},
        {"if not exists (select 1 from Ci where k = N'ALICE') insert into Ci values (N'ALICE', 9) "
         "else update Ci set v = 9 where k = N'ALICE'",
         "ok"},
        {"select count(*), max(v) from Ci", "1|9"},
        {"select count(*) from Ci where k like 'al%'", "1"},
    });
}

// SQLite by itself lets a unique index hold many NULLs, so this rule has to come from the engine.
// Column a has a constraint and b gets an index, to cover both error numbers.
TEST_F(MssqlFidelityTest, AUniqueKeyHoldsOneNull) {
    // "Create unique indexes": a unique index treats NULL as a value, so only one row may have it
    Make(QStringLiteral("UqNull"),
         QStringLiteral("id int primary key, a int null unique, b int null"));
    ASSERT_TRUE(Db.Exec(QStringLiteral("create unique index ux_b on UqNull (b)")));
    // Each rejected row repeats NULL in one column only: row 2 in a, row 3 in b. The error number
    // thus tells which of the two rules refused it.
    Check({
        {"insert into UqNull values (1, NULL, NULL)", "ok"},
        {"insert into UqNull values (2, NULL, 5)", "error 2627"},
        {"insert into UqNull values (3, 7, NULL)", "error 2601"},
        {"insert into UqNull values (4, 8, 9)", "ok"},
    });
}

TEST_F(MssqlFidelityTest, NumbersAndInstantsAreExactValues) {
    // The decimal column is the key, so 12.50 and '12.5' collide only if they are stored as the
    // same value.
    Make(QStringLiteral("Ex"), QStringLiteral("d decimal(10,2) primary key, m money null, "
                                              "sm smallmoney null, r real null"));
    Make(QStringLiteral("Inst"), QStringLiteral("t datetime primary key, t2 datetime2(3) null, "
                                                "sd smalldatetime null"));
    // The values 12.50, 9.50 and -3.00 expose ordering by text, where 9.50 would come out above
    // 12.50. 123456789.5 needs nine integer digits and decimal(10,2) has room for eight, hence
    // 8115; the smallmoney and money overflows lie one ten-thousandth above the largest value. For
    // datetime, .001 rounds to .000 and hits the existing key, while 23:59:59.999 rounds into the
    // next day. The filter on 2000-01-01 keeps the updates off the 1753 row.
    Check({
        {"insert into Ex (d) values (12.50)", "ok"},
        {"insert into Ex (d) values ('12.5')", "error 2627"},
        {"insert into Ex (d) values (9.5)", "ok"},
        {"insert into Ex (d) values (-3)", "ok"},
        {"insert into Ex (d) values (N'1e3')", "error 8114"},
        {"insert into Ex (d) values (123456789.5)", "error 8115"},
        {"select max(d) from Ex", "12.50"},
        {"select top 1 d from Ex order by d", "-3.00"},
        {"select top 1 d from Ex order by d desc", "12.50"},
        {"select count(*) from Ex where d > 9.49 and d < 12.5", "1"},
        {"update Ex set m = '$1,234.56', sm = 214748.3647, r = 0.1 where d = 12.5", "ok"},
        {"select m, sm from Ex where d = 12.5", "1234.5600|214748.3647"},
        {"update Ex set sm = 214748.3648 where d = 12.5", "error 8115"},
        {"update Ex set m = 922337203685477.5808 where d = 12.5", "error 8115"},
        {"select convert(decimal(38,10), '1234567890123456789012345678.0123456789')",
         "1234567890123456789012345678.0123456789"},
        {"select convert(decimal(5,2), '12.345')", "12.35"},
        // datetime: 1/300 s, 1753 to 9999 ("datetime (Transact-SQL)", rounding table)
        {"insert into Inst (t) values ('2021-03-15 10:20:30')", "ok"},
        {"insert into Inst (t) values ('20210315 10:20:30')", "error 2627"},
        {"insert into Inst (t) values ('2021-03-15T10:20:30.000')", "error 2627"},
        {"insert into Inst (t) values ('2021-03-15 10:20:30.001')", "error 2627"},
        {"insert into Inst (t) values ('1753-01-01')", "ok"},
        {"insert into Inst (t) values ('1752-12-31')", "error 242"},
        {"select min(t), max(t) from Inst", "1753-01-01 00:00:00.000|2021-03-15 10:20:30.000"},
        {"update Inst set t2 = '2021-03-15 10:20:30.1235', sd = '2021-03-15 10:20:29.999' where "
         "t > '2000-01-01'",
         "ok"},
        {"select t2, sd from Inst where t > '2000-01-01'",
         "2021-03-15 10:20:30.124|2021-03-15 10:21:00"},
        {"select convert(datetime, '2021-03-15 23:59:59.999')", "2021-03-16 00:00:00.000"},
    });
}

// The same strings are stored under different session settings and must give different dates.
TEST_F(MssqlFidelityTest, DateStringsAreReadByLanguageAndDateFormat) {
    // "SET LANGUAGE", "SET DATEFORMAT", "datetime": us_english is mdy, british dmy; yyyy-mm-dd
    // follows DATEFORMAT for datetime and smalldatetime only; yyyymmdd and ISO 8601 with T never
    Make(QStringLiteral("Lang"), QStringLiteral("id int primary key, t datetime null, "
                                                "t2 datetime2 null, d date null, "
                                                "o datetimeoffset null"));
    // Under us_english '05/03/2021' is 3 May, under british 5 March. '2021-03-05' moves the other
    // way for datetime, from 5 March to 3 May, while datetime2 keeps 5 March. That is why
    // '2021-03-15' fails under british: 15 is read as the month. The SET statements last until the
    // next one, so each insert depends on its place in the list. An id is used again after a
    // rejected insert, since nothing was stored. Of rows 3 and 4 only the latter is at midnight,
    // so the count is 1.
    Check({
        {"insert into Lang (id, t, t2, d) values (1, '2021-03-05', '2021-03-05', '05/03/2021')",
         "ok"},
        {"select t, t2, d from Lang where id = 1",
         "2021-03-05 00:00:00.000|2021-03-05 00:00:00.0000000|2021-05-03"},
        {"set language british", "ok"},
        {"insert into Lang (id, t, t2, d) values (2, '2021-03-05', '2021-03-05', '05/03/2021')",
         "ok"},
        {"select t, t2, d from Lang where id = 2",
         "2021-05-03 00:00:00.000|2021-03-05 00:00:00.0000000|2021-03-05"},
        {"insert into Lang (id, t) values (3, '2021-03-15')", "error 242"},
        {"insert into Lang (id, t) values (3, '2021-03-15T10:20:30')", "ok"},
        {"insert into Lang (id, t) values (4, '20210315')", "ok"},
        {"select count(*) from Lang where t = '2021-03-15T00:00:00'", "1"},
        {"set dateformat ymd", "ok"},
        {"insert into Lang (id, t) values (5, '21/03/15')", "ok"},
        {"select t from Lang where id = 5", "2021-03-15 00:00:00.000"},
        {"set language us_english", "ok"},
        {"insert into Lang (id, t) values (6, 'Mar 15 2021 10:20AM')", "ok"},
        {"insert into Lang (id, t) values (7, '15 March 2021 10:20:30 PM')", "ok"},
        {"select t from Lang where id = 7", "2021-03-15 22:20:30.000"},
        {"insert into Lang (id, t) values (8, '2021-03-15 10:20:30.1234')", "error 241"},
        {"insert into Lang (id, t2) values (8, '2021-03-15 10:20:30.1234567')", "ok"},
        {"insert into Lang (id, o) values (9, '2021-03-15T10:20:30+02:00')", "ok"},
        {"select o from Lang where id = 9", "2021-03-15 10:20:30.0000000 +02:00"},
        {"insert into Lang (id, t) values (10, '2021-03-15T10:20:30+02:00')", "error 241"},
    });
}

TEST_F(MssqlFidelityTest, CharacterLengthsAndCodePages) {
    // "nchar and nvarchar": n is in byte-pairs, so a character outside the BMP takes two;
    // varchar holds the code page of the collation (1252), other characters become "?"
    Make(QStringLiteral("Chars"),
         QStringLiteral("id int primary key, n2 nvarchar(2) null, n1 nvarchar(1) null, "
                        "v varchar(10) null, c char(4) null"));
    // The emoji is a surrogate pair: two units and four bytes, so it fits nvarchar(2) but not
    // nvarchar(1). Code page 1252 has € but no Ω. The literal 'Ω' without N is varchar, so it is
    // already "?" before it reaches the nvarchar column. In char(4), 'ab' is padded to four bytes,
    // yet LEN leaves trailing blanks out and gives 2.
    Check({
        {"insert into Chars (id, n2) values (1, N'😀')", "ok"},
        {"insert into Chars (id, n1) values (2, N'😀')", "error 2628"},
        {"insert into Chars (id, v) values (3, N'Café Ω€')", "ok"},
        {"select v from Chars where id = 3", "Café ?€"},
        {"insert into Chars (id, n2) values (4, 'Ω')", "ok"}, // a varchar literal
        {"select n2 from Chars where id = 4", "?"},
        {"insert into Chars (id, c) values (5, 'ab')", "ok"},
        {"select c + '|', len(c), datalength(c) from Chars where id = 5", "ab  ||2|4"},
        {"select datalength(n2) from Chars where id = 1", "4"},
        // CONVERT and CAST cut silently; an assignment never does
        {"select convert(nvarchar(3), N'abcdef'), cast(N'abcdef' as nvarchar(2))", "abc|ab"},
        {"insert into Chars (id, v) values (6, N'01234567890')", "error 2628"},
    });
    // Run once more outside Check, which clears Db.Last after each case, because the full message
    // is compared next. Id 6 is still free, so only the length can make it fail.
    EXPECT_FALSE(Db.Exec(QStringLiteral("insert into Chars (id, v) values (6, N'01234567890')")));
    EXPECT_EQ(Db.Last.Message.toStdString(),
              "[FreeTDS][SQL Server]String or binary data would be truncated in table "
              "'quarvel.dbo.Chars', column 'v'. Truncated value: '0123456789'.");
}

TEST_F(MssqlFidelityTest, ErrorsEndTransactionsAsSqlServersDo) {
    // Batch-aborting errors: conversion errors end the batch and roll the transaction back;
    // with XACT_ABORT ON every error does ("SET XACT_ABORT"); a deadlock victim's transaction is
    // rolled back (error 1205)
    Make(QStringLiteral("Tx2"), QStringLiteral("id int primary key, n int null"));
    // One batch with what must hold after it: the error numbers in order, the rows left and the
    // open transaction count.
    struct Batch {
        const char* sql;
        QList<int> errors;
        const char* count; // rows in Tx2 after the batch
        const char* trancount;
    };
    // The batches share Tx2, so each count includes earlier rows. The first loses everything to
    // the conversion error. In the second a duplicate key ends only its own statement, so rows 1
    // and 3 are committed. The third deletes before BEGIN TRAN, so that delete survives the
    // rollback. The fourth must turn XACT_ABORT off again, and its third COMMIT has no transaction
    // left. In the last, the simulated deadlock on row 6 removes row 7 and stops row 8, leaving
    // row 5 from before.
    const Batch batches[] = {
        {"begin tran; insert into Tx2 values (1, 1); insert into Tx2 values (2, 'x'); insert "
         "into Tx2 values (3, 3)",
         {245},
         "0",
         "0"},
        {"begin tran; insert into Tx2 values (1, 1); insert into Tx2 values (1, 1); insert into "
         "Tx2 values (3, 3); commit",
         {2627},
         "2",
         "0"},
        {"delete from Tx2; set xact_abort on; begin tran; insert into Tx2 values (1, 1); insert "
         "into Tx2 values (1, 1); insert into Tx2 values (3, 3)",
         {2627},
         "0",
         "0"},
        {"set xact_abort off; begin tran; begin tran; insert into Tx2 values (5, 5); commit; "
         "commit; commit",
         {3902},
         "1",
         "0"},
        {"exec quarvel_double_fail 1205, N'insert into Tx2 values (6'; begin tran; insert into "
         "Tx2 values (7, 7); insert into Tx2 values (6, 6); insert into Tx2 values (8, 8)",
         {1205},
         "1",
         "0"},
    };
    for (const Batch& b : batches) {
        EXPECT_EQ(Db.ExecAll(QString::fromUtf8(b.sql)), b.errors) << b.sql;
        EXPECT_EQ(Db.One(QStringLiteral("select count(*) from Tx2")).toStdString(), b.count)
            << b.sql;
        EXPECT_EQ(Db.One(QStringLiteral("select @@trancount")).toStdString(), b.trancount) << b.sql;
        // Keeps a transaction left open by a failing batch from changing the results of the next
        // one.
        Db.ExecAll(QStringLiteral("if @@trancount > 0 rollback"));
    }
    // nested BEGIN TRAN counts up; one ROLLBACK ends them all
    EXPECT_EQ(Db.One(QStringLiteral("begin tran; begin tran; select @@trancount")),
              QStringLiteral("2"));
    // Relies on the two levels that the previous call left open on this connection; a COMMIT would
    // only lower the count to 1.
    EXPECT_EQ(Db.One(QStringLiteral("rollback; select @@trancount")), QStringLiteral("0"));
}

TEST_F(MssqlFidelityTest, IdentityRowVersionAndArithmetic) {
    Make(QStringLiteral("Rv"), QStringLiteral("id int identity(1,1) primary key, v int null, "
                                              "rv rowversion"));
    // Only the first insert succeeds, so the DATALENGTH query sees one row. 7 / 2 stays an integer
    // division and gives 3, while the decimal operand in 7.0 / 2 keeps the fraction.
    Check({
        {"insert into Rv (v) values (1)", "ok"},
        {"update Rv set id = 5", "error 8102"},
        {"insert into Rv (v, rv) values (2, 0x01)", "error 273"},
        {"select datalength(rv) from Rv", "8"},
        {"select 1 / 0", "error 8134"},
        {"select 7 / 2, 7 % 3, 7.0 / 2", "3|1|3.5"},
    });
    const QString before = Db.One(QStringLiteral("select convert(bigint, rv) from Rv"));
    ASSERT_TRUE(Db.Exec(QStringLiteral("update Rv set v = 2")));
    EXPECT_NE(Db.One(QStringLiteral("select rv from Rv")), before);
}

TEST_F(MssqlFidelityTest, FunctionsAndFormsOfTheProgramsStatements) {
    // The insert below names only the name column, so id, qty and at must come from the identity
    // and the defaults.
    Make(QStringLiteral("Fn"), QStringLiteral("id int identity(1,1) primary key, "
                                              "name varchar(20) null, qty int not null default 0, "
                                              "at datetime null default getdate()"));
    // Length in characters and in bytes differ here: LEN of 'ab  ' drops the blanks and gives 2,
    // while N'ab' takes 4 bytes and the varchar 'pen' takes 3. The catalog returns a default in
    // the server's own spelling, not as declared: 0 becomes ((0)) and getdate() becomes
    // (getdate()).
    Check({
        {"insert into quarvel.dbo.Fn (name) values ('pen')", "ok"},
        {"select isnull(null, 'a'), coalesce(null, null, 3), len('ab  '), datalength(N'ab')",
         "a|3|2|4"},
        {"select datalength(name) from Fn", "3"},
        {"select datepart(year, '2021-03-15'), datepart(month, '2021-03-15'), "
         "datepart(day, '2021-03-15')",
         "2021|3|15"},
        {"select columnproperty(object_id('dbo.Fn'), 'id', 'IsIdentity'), "
         "columnproperty(object_id('Fn'), 'name', 'IsIdentity')",
         "1|0"},
        {"select 'a' + 'b' + name from Fn", "abpen"},
        {"select qty from quarvel.dbo.Fn", "0"},
        {"select count(*) from Fn where at is not null", "1"},
        {"select name, count(*) from Fn", "error 8120"},
        {"select name, count(*) from Fn group by name", "pen|1"},
        {"select COLUMN_DEFAULT from INFORMATION_SCHEMA.COLUMNS where TABLE_NAME = 'Fn' and "
         "COLUMN_NAME = 'qty'",
         "((0))"},
        {"select COLUMN_DEFAULT from INFORMATION_SCHEMA.COLUMNS where TABLE_NAME = 'Fn' and "
         "COLUMN_NAME = 'at'",
         "(getdate())"},
    });
    // Expressions without an alias must arrive unnamed, whereas SQLite would name them after their
    // text. A null QString compares equal to an empty one, so QString() matches the zero-length
    // names.
    EXPECT_EQ(ColumnNames(QStringLiteral("select 1, name, count(*) as n, qty + 1 from Fn group "
                                         "by name, qty")),
              QStringList({QString(), QStringLiteral("name"), QStringLiteral("n"), QString()}));
}

} // namespace
