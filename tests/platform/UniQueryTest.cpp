// The access layer through unixODBC and FreeTDS, against the SQL Server test double (or the server
// of QUARVEL_TEST_MSSQL).
#include "platform/UniQuery.h"
#include "DoubleConnection.h"
#include "support/TestSupport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quarvel::platform;
using quarvel::test::TMssqlServer;

namespace {

// Fixture for the tests that need a working logon. Each test gets its own connection, but the
// server is shared and keeps its tables, so the tests drop a table they are about to create before
// they create it.
class UniQueryTest : public ::testing::Test {
protected:
    // A failed logon throws here, so the test is reported as failed before its body starts.
    void SetUp() override { Connection.Connect(TMssqlServer::Instance().ConnectionString()); }
    // Runs one statement through a query object of its own, so no parameters or rows carry over to
    // the next one. The result is the count of affected rows, as the insert of one row at the end
    // of the block test shows with 1. Errors pass through to the caller as EDatabaseError.
    qint64 Run(const QString& sql) {
        TUniQuery q(Connection);
        q.SQL = sql;
        return q.Execute();
    }
    // Tests change its settings, such as QueryTimeout and autocommit. That stays within one test,
    // because gtest builds a new fixture object for each.
    TUniConnection Connection;
};

TEST(UniConnectionTest, LogonFailuresCarryTheServersWordsAndPasswordsStayOutOfLogs) {
    TUniConnection c;
    try {
        c.Connect(TMssqlServer::Instance().ConnectionStringWithPassword(QStringLiteral("wrong")));
        FAIL();
    } catch (const EDatabaseError& e) {
        // 18456 is SQL Server's own number for a failed login, so the error must come from the
        // server and not only from the driver.
        EXPECT_EQ(e.NativeError(), 18456);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("Login failed for user")))
            << e.Message().toStdString();
    }
    EXPECT_FALSE(c.DescriptionForLog().contains(QStringLiteral("wrong")));
    EXPECT_TRUE(c.DescriptionForLog().contains(QStringLiteral("PWD=***")));
    TUniConnection fields;
    fields.Server = QStringLiteral("db.example");
    fields.Username = QStringLiteral("sa");
    // The semicolon and the closing brace have a meaning in ODBC connection strings. Masking that
    // stopped at the first semicolon would leave "w}d" in the log text, so the whole description
    // is compared below.
    fields.Password = QStringLiteral("p;w}d");
    EXPECT_EQ(fields.DescriptionForLog(),
              QStringLiteral("Driver=FreeTDS;Server=db.example;Port=1433;UID=sa;PWD=***;TDS_"
                             "Version=7.4;ClientCharset=UTF-8"));
}

TEST(UniConnectionTest, AServerThatNeverAnswersTimesOut) {
    // a listener that lets the connection in and never says a word
    const int silent = socket(AF_INET, SOCK_STREAM, 0);
    // The braces leave the port at 0, which makes bind pick a free one. getsockname then reads
    // back the chosen port, still in network byte order, hence the ntohs further down.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes the TCP handshake for a listening socket even though accept is not
    // called. The client therefore gets its connection and then waits for a logon reply.
    ASSERT_EQ(listen(silent, 4), 0);
    socklen_t length = sizeof address;
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    TUniConnection c;
    c.Server = QStringLiteral("127.0.0.1");
    c.Port = ntohs(address.sin_port);
    c.Username = QStringLiteral("quarvel");
    c.Password = QStringLiteral("x");
    c.LoginTimeout = 2;
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    EXPECT_THROW(c.Connect(), EDatabaseError);
    // The bound is far above the two seconds of LoginTimeout to leave room for slow machines. It
    // only has to tell a timeout from a hang.
    EXPECT_LT(QDateTime::currentMSecsSinceEpoch() - started, 20000);
    // The socket stays open until Connect has given up. Closed earlier, it would turn the silence
    // into a refused or dropped connection, which is another failure.
    close(silent);
}

TEST_F(UniQueryTest, ParametersResultsAndExactRoundTrips) {
    Run(QStringLiteral("drop table if exists Rt"));
    Run(QStringLiteral(
        "create table Rt (id int primary key, t nvarchar(max), big bigint, d decimal(38,10), "
        "ts datetime2, n nvarchar(10))"));
    TUniQuery insert(Connection);
    insert.SQL =
        QStringLiteral("insert into Rt (id, t, big, d, ts, n) values (:id, :t, :big, :d, :ts, :n)");
    // Names come without their colon and in the order in which the statement uses them.
    EXPECT_EQ(insert.ParamNames(),
              QStringList({QStringLiteral("id"), QStringLiteral("t"), QStringLiteral("big"),
                           QStringLiteral("d"), QStringLiteral("ts"), QStringLiteral("n")}));
    // 6000 characters of three UTF-8 bytes and one of four make 18004 bytes, and the last one is a
    // surrogate pair in the QString. This is beyond the 4000 characters a sized nvarchar can hold,
    // and it shows up a cut in the middle of a character.
    const QString longText = QString(6000, QChar(0x6F22)) + QStringLiteral("😀");
    insert.SetParam(QStringLiteral("id"), 1);
    insert.SetParam(QStringLiteral("t"), longText);
    // The largest bigint. On a way through double it would be rounded to 9223372036854775808 and
    // no longer fit.
    insert.SetParam(QStringLiteral("big"), QVariant(qint64(9223372036854775807LL)));
    // 28 digits before the point and 10 after it fill decimal(38,10) completely. The value travels
    // as text in both directions because a double keeps only about 17 digits.
    insert.SetParam(QStringLiteral("d"), QStringLiteral("1234567890123456789012345678.0123456789"));
    // datetime2 holds seven fractional digits, while QDateTime stops at milliseconds, so this
    // value is passed and compared as text too.
    insert.SetParam(QStringLiteral("ts"), QStringLiteral("2021-03-15 10:20:30.1234567"));
    // An invalid QVariant is stored as NULL, which the isNull check on the way back confirms.
    insert.SetParam(QStringLiteral("n"), QVariant());
    EXPECT_EQ(insert.Execute(), 1);
    TUniQuery select(Connection);
    // The colon inside the literal 'a:b' must not start a parameter. Only id is given a value, and
    // the query still has to run.
    select.SQL = QStringLiteral("select t, big, d, ts, n from Rt where id = :id and 'a:b' = 'a:b'");
    select.SetParam(QStringLiteral("id"), 1);
    select.Open();
    ASSERT_EQ(select.Rows().size(), 1);
    EXPECT_EQ(select.Value(0, QStringLiteral("t")).toString(), longText);
    EXPECT_EQ(select.Value(0, QStringLiteral("big")).toLongLong(), 9223372036854775807LL);
    EXPECT_EQ(select.Value(0, QStringLiteral("d")).toString(),
              QStringLiteral("1234567890123456789012345678.0123456789"));
    EXPECT_EQ(select.Value(0, QStringLiteral("ts")).toString(),
              QStringLiteral("2021-03-15 10:20:30.1234567"));
    EXPECT_TRUE(select.Value(0, QStringLiteral("n")).isNull());
    EXPECT_TRUE(Connection.ServerVersion().startsWith(QStringLiteral("Microsoft SQL Server")));
    // DDL and SET end without data, which is success
    EXPECT_NO_THROW(Run(QStringLiteral("set nocount on")));
    try {
        Run(QStringLiteral("select * from NoSuchTable"));
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.NativeError(), 208);
        // Equality, not contains: the message has to be the server's text without any prefix of
        // the driver.
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid object name 'NoSuchTable'."));
    }
}

TEST_F(UniQueryTest, AnArrayWithABadRowStoresNothingAndNamesTheRow) {
    Run(QStringLiteral("drop table if exists Arr"));
    Run(QStringLiteral("create table Arr (id int primary key, name nvarchar(20))"));
    QList<QVariantList> rows;
    // Row 499 repeats the id 0 of the first row and so breaks the primary key in the middle of the
    // array. The other 999 rows are valid.
    for (int i = 0; i < 1000; ++i)
        rows.append({i == 499 ? 0 : i, QStringLiteral("n%1").arg(i)});
    // With autocommit on, there is no open transaction of the caller that could take back the rows
    // before the bad one, so both modes are tried.
    for (const bool autoCommit : {true, false}) {
        Connection.SetAutoCommit(autoCommit);
        TUniQuery q(Connection);
        q.SQL = QStringLiteral("insert into Arr (id, name) values (:id, :name)");
        const TUniQuery::TArrayResult bad = q.ExecuteArray(rows);
        EXPECT_FALSE(bad.Ok);
        // Failed rows are counted from 0, as in the list that was passed in.
        EXPECT_EQ(bad.FailedRows, QList<int>{499});
        TUniQuery count(Connection);
        count.SQL = QStringLiteral("select count(*) as n from Arr");
        count.Open();
        EXPECT_EQ(count.Value(0, QStringLiteral("n")).toLongLong(), 0)
            << "autocommit " << autoCommit;
        // The count above ran inside a transaction in this mode. It is ended before autocommit is
        // switched back on for the next round.
        if (!autoCommit)
            Connection.Commit();
        Connection.SetAutoCommit(true);
    }
    // With its own id back, the row no longer collides, and the same list goes in as 1000 rows.
    rows[499][0] = 499;
    TUniQuery good(Connection);
    good.SQL = QStringLiteral("insert into Arr (id, name) values (:id, :name)");
    const TUniQuery::TArrayResult ok = good.ExecuteArray(rows);
    EXPECT_TRUE(ok.Ok) << ok.Error.toStdString();
    TUniQuery count(Connection);
    count.SQL = QStringLiteral("select count(*) as n from Arr");
    count.Open();
    EXPECT_EQ(count.Value(0, QStringLiteral("n")).toLongLong(), 1000);
}

TEST_F(UniQueryTest, ScriptsSplitAtSemicolonsAndGoAndStopAtTheFirstFailure) {
    // The semicolons in the string and in the trailing comment do not split. The two GO lines, one
    // indented and in lower case, follow each other without leaving an empty statement between
    // them.
    EXPECT_EQ(
        TUniScript::Split(QStringLiteral("select 1; select ';'\nGO\n  go  \nselect 2 -- ; no\n")),
        QStringList({QStringLiteral("select 1"), QStringLiteral("select ';'"),
                     QStringLiteral("select 2 -- ; no")}));
    Run(QStringLiteral("drop table if exists Scr"));
    TUniScript script(Connection);
    try {
        // Statement 3 inserts the key 1 a second time. Statement 4 would succeed by itself, so a
        // final count of 1 shows both that the script stopped and that statement 2 was kept.
        script.Execute(
            QStringLiteral("create table Scr (id int primary key);\ninsert into Scr values (1);\n"
                           "insert into Scr values (1);\ninsert into Scr values (2);"));
        FAIL();
    } catch (const EDatabaseError& e) {
        // Statements are numbered from 1 in the message, and the server's error number, 2627 for a
        // duplicate key, is still available beside the added text.
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Statement 3 of the script: ")))
            << e.Message().toStdString();
        EXPECT_EQ(e.NativeError(), 2627);
    }
    TUniQuery q(Connection);
    q.SQL = QStringLiteral("select count(*) as n from Scr");
    q.Open();
    EXPECT_EQ(q.Value(0, QStringLiteral("n")).toLongLong(), 1);
}

// A message of the longest length the server sends (2,047 characters, with the driver's prefix
// beyond the first buffer) is read whole, and nothing beyond it.
TEST_F(UniQueryTest, ALongServerMessageIsReadWholeAndNothingElse) {
    const QString words(2047, QLatin1Char('m'));
    try {
        Run(QStringLiteral("raiserror('%1', 16, 1)").arg(words));
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        // Comparing the whole text catches a cut at the end as well as stray characters after it.
        EXPECT_EQ(e.Message(), words);
    }
    // a name longer than an identifier may be: the server's own error 103
    const QString name(3000, QLatin1Char('n'));
    try {
        Run(QStringLiteral("select * from [%1]").arg(name));
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.NativeError(), 103);
        EXPECT_TRUE(e.Message().endsWith(QStringLiteral("is too long. Maximum length is 128.")))
            << e.Message().toStdString();
    }
}

// A statement that runs past the query timeout is cancelled with an error naming the setting;
// the connection goes on working.
TEST_F(UniQueryTest, AStatementStopsAtTheQueryTimeout) {
    Connection.QueryTimeout = 1;
    QElapsedTimer timer;
    timer.start();
    try {
        Run(QStringLiteral("waitfor delay '00:00:20'"));
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        // HYT00 is the ODBC state for an expired timeout.
        EXPECT_EQ(e.SqlState(), QStringLiteral("HYT00"));
        EXPECT_TRUE(e.Message().contains(QStringLiteral("QueryTimeoutSeconds")))
            << e.Message().toStdString();
    }
    // Ten seconds is half of the delay asked for, so passing means the statement was cut short and
    // did not simply finish.
    EXPECT_LT(timer.elapsed(), 10000);
    TUniQuery q(Connection);
    q.SQL = QStringLiteral("select 7 as n");
    q.Open();
    EXPECT_EQ(q.Value(0, QStringLiteral("n")).toInt(), 7);
}

// A server that stops answering in the middle (a stalled process) cannot hang a statement.
TEST(UniConnectionTest, AStalledServerCannotHangAStatement) {
    // A server of its own, since pausing the shared one would stall the other tests.
    quarvel::test::TPrivateDouble server;
    ASSERT_TRUE(server.Started());
    TUniConnection c;
    c.Connect(server.ConnectionString());
    c.QueryTimeout = 1;
    // Paused only after the logon, so that it is the statement which meets the silence and not
    // Connect.
    server.Pause();
    QElapsedTimer timer;
    timer.start();
    TUniQuery q(c);
    q.SQL = QStringLiteral("select 1");
    EXPECT_THROW(q.Execute(), EDatabaseError);
    EXPECT_LT(timer.elapsed(), 15000);
    // The query and the connection are destroyed before the server object, so it is resumed while
    // they still exist.
    server.Resume();
}

TEST_F(UniQueryTest, OddNamesStayNames) {
    const QString name = QStringLiteral("b]; drop table t; --");
    Run(QStringLiteral("drop table if exists Victim"));
    Run(QStringLiteral("create table Victim (id int)"));
    QString quoted = name;
    // Inside brackets a closing bracket is written twice. The name becomes "b]]; drop table t; --"
    // and the server reads it back as the original, where a single bracket would end the name and
    // run the rest as SQL.
    quoted.replace(QStringLiteral("]"), QStringLiteral("]]"));
    Run(QStringLiteral("create table [%1] ([%1] int)").arg(quoted));
    Run(QStringLiteral("insert into [%1] values (7)").arg(quoted));
    TUniQuery q(Connection);
    q.SQL = QStringLiteral("select [%1] as v from [%1]").arg(quoted);
    q.Open();
    EXPECT_EQ(q.Value(0, QStringLiteral("v")).toLongLong(), 7);
    EXPECT_NO_THROW(Run(QStringLiteral("select * from Victim")));
    Run(QStringLiteral("drop table [%1]").arg(quoted));
    Run(QStringLiteral("drop table Victim"));
}

} // namespace

namespace {
// A window reads a result 50 rows at a time and goes through the results of a batch with their
// counts.
TEST_F(UniQueryTest, ResultsAreReadABlockAtATime) {
    Run(QStringLiteral("drop table if exists dbo.blocks"));
    Run(QStringLiteral("create table dbo.blocks (n int)"));
    TUniQuery q(Connection);
    q.SQL = QStringLiteral("insert into dbo.blocks values (1); insert into dbo.blocks values (2), "
                           "(3); select n from dbo.blocks order by n");
    // The cursor starts on the result of the first insert: one affected row and no columns.
    EXPECT_EQ(q.OpenCursor(), 1);
    EXPECT_TRUE(q.FieldNames().isEmpty());
    qint64 affected = 0;
    ASSERT_TRUE(q.NextResult(affected));
    EXPECT_EQ(affected, 2);
    ASSERT_TRUE(q.NextResult(affected));
    EXPECT_EQ(q.FieldNames(), QStringList{QStringLiteral("n")});
    // Two of the three rows are read, so the cursor is not yet at its end. The next call asks for
    // 50 and gets the one that is left.
    EXPECT_EQ(q.FetchRows(2), 2);
    EXPECT_FALSE(q.CursorAtEnd());
    EXPECT_EQ(q.FetchRows(50), 1);
    EXPECT_TRUE(q.CursorAtEnd());
    // Rows keeps the blocks of one result together: 2 and 1 make 3.
    EXPECT_EQ(q.Rows().size(), 3);
    EXPECT_FALSE(q.NextResult(affected));
    q.CloseCursor();

    // Brings the table to 120 rows, so that a block of 50 leaves 70 unread when the cursor is
    // cancelled.
    for (int i = 4; i <= 120; ++i)
        Run(QStringLiteral("insert into dbo.blocks values (%1)").arg(i));
    q.SQL = QStringLiteral("select n from dbo.blocks order by n");
    q.OpenCursor();
    EXPECT_EQ(q.FetchRows(50), 50);
    EXPECT_EQ(q.Rows().last().first().toInt(), 50);
    q.Cancel(); // stops reading: the statement can go, the connection stays usable
    q.CloseCursor();
    EXPECT_EQ(Run(QStringLiteral("insert into dbo.blocks values (121)")), 1);
}
} // namespace
