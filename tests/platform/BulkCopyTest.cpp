// Bulk copy through FreeTDS's driver into the SQL Server test double (or the server of
// QUARVEL_TEST_MSSQL): what a batch stores, the INSERT BULK options, and failed batches.
#include "platform/BulkCopy.h"
#include "DoubleConnection.h"
#include "platform/UniQuery.h"

#include <gtest/gtest.h>

using namespace quarvel::platform;
using quarvel::test::TMssqlServer;

namespace {

// Gives each test its own connection and no leftover tables. They are dropped before a test and
// not after it, so the tables of the last test stay on the server until the next run.
class BulkCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Connection.Connect(TMssqlServer::Instance().ConnectionString());
        // A fatal failure in SetUp keeps the test body from running, so without bulk copy there is
        // one clear failure instead of many that follow from it.
        ASSERT_TRUE(Connection.BulkCopyAvailable());
        // SQL Server refuses to drop a table that a foreign key still refers to, so a referring
        // table has to go first.
        Run(QStringLiteral("drop table if exists dbo.bulk_child"));
        Run(QStringLiteral("drop table if exists dbo.bulk_t"));
    }
    qint64 Run(const QString& sql) {
        TUniQuery q(Connection);
        q.SQL = sql;
        return q.Execute();
    }
    QList<QVariantList> Rows(const QString& sql) {
        TUniQuery q(Connection);
        q.SQL = sql;
        q.Open();
        return q.Rows();
    }
    // A null QByteArray is sent as NULL, whereas "" is sent as an empty string. Both have size
    // zero, so code that handles them must ask isNull().
    static QByteArray Null() { return QByteArray(); }
    TUniConnection Connection;
};

// Batch() stores the rows sent so far and leaves the copy open for more; Done() stores the
// remainder and ends it. All fields are sent as text, whatever the type of their column.
TEST_F(BulkCopyTest, BatchesStoreTheirRowsConvertedToTheColumnTypes) {
    Run(QStringLiteral("create table dbo.bulk_t (id int identity(1,1) primary key, name "
                       "nvarchar(20), amount decimal(12,2), at datetime2(7), big bigint, "
                       "flag bit, ratio float, note varchar(10))"));
    TBulkCopy bulk(Connection);
    // The list holds column numbers counted from 1, in the order of the fields given to SendRow.
    // Column 1, the identity, is left out, so the server numbers the rows itself.
    bulk.Init(QStringLiteral("[dbo].[bulk_t]"), 8, {2, 3, 4, 5, 6, 7, 8},
              QStringLiteral("CHECK_CONSTRAINTS, FIRE_TRIGGERS, KEEP_NULLS"), false);
    bulk.SendRow({"Müller 中文 😀", "1234.5", "2024-02-29 13:14:15.1234567", "9223372036854775807",
                  "1", "0.1", "plain"});
    bulk.SendRow({Null(), Null(), Null(), Null(), Null(), Null(), Null()});
    EXPECT_EQ(bulk.Batch(), 2);
    bulk.SendRow({"third", "-0.01", "1900-01-01 00:00:00", "-5", "0", "1e10", ""});
    // The count covers only the rows since the last Batch(), so it is 1 here and not 3.
    EXPECT_EQ(bulk.Done(), 1);
    // The server turns amount and at into text, so the check sees every stored digit and does not
    // depend on how the driver represents decimal and datetime2. Style 121 writes the date as
    // yyyy-mm-dd with all seven fraction digits.
    const QList<QVariantList> rows =
        Rows(QStringLiteral("select id, name, convert(nvarchar(40), amount), convert(nvarchar(40), "
                            "at, 121), big, flag, ratio, note from dbo.bulk_t order by id"));
    // Fatal, because the checks below index into the rows.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0][0].toInt(), 1);
    EXPECT_EQ(rows[0][1].toString(), QStringLiteral("Müller 中文 😀"));
    EXPECT_EQ(rows[0][2].toString(), QStringLiteral("1234.50"));
    EXPECT_EQ(rows[0][3].toString(), QStringLiteral("2024-02-29 13:14:15.1234567"));
    EXPECT_EQ(rows[0][4].toLongLong(), Q_INT64_C(9223372036854775807));
    EXPECT_EQ(rows[0][5].toInt(), 1);
    EXPECT_DOUBLE_EQ(rows[0][6].toDouble(), 0.1);
    EXPECT_EQ(rows[0][7].toString(), QStringLiteral("plain"));
    EXPECT_EQ(rows[1][0].toInt(), 2);
    // Starts at 1 because column 0 is the identity, which has a value even in the row of NULLs.
    for (int c = 1; c < 8; ++c)
        EXPECT_TRUE(rows[1][c].isNull()) << c;
    EXPECT_EQ(rows[2][2].toString(), QStringLiteral("-0.01"));
    EXPECT_EQ(rows[2][7].toString(), QString());
}

// A key violation fails the whole batch with the server's number; the batches before it stay.
TEST_F(BulkCopyTest, AFailedBatchStoresNothing) {
    Run(QStringLiteral("create table dbo.bulk_t (id int primary key, name nvarchar(10) not null)"));
    TBulkCopy bulk(Connection);
    bulk.Init(QStringLiteral("dbo.bulk_t"), 2, {1, 2},
              QStringLiteral("CHECK_CONSTRAINTS, KEEP_NULLS"), false);
    bulk.SendRow({"1", "a"});
    EXPECT_EQ(bulk.Batch(), 1);
    // This row is valid by itself. It shares the batch with the duplicate below, so the single row
    // counted at the end shows that it was undone as well.
    bulk.SendRow({"2", "b"});
    bulk.SendRow({"1", "again"});
    // Written as try and catch because the error number matters too: 2627 is the violation of a
    // primary key or unique constraint.
    try {
        bulk.Batch();
        FAIL() << "a duplicate key was stored";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.NativeError(), 2627) << e.Message().toStdString();
    }
    // The failure has ended the copy, so Init has to be called again before more rows can be sent.
    EXPECT_FALSE(bulk.Active());
    bulk.Init(QStringLiteral("dbo.bulk_t"), 2, {1, 2},
              QStringLiteral("CHECK_CONSTRAINTS, KEEP_NULLS"), false);
    bulk.SendRow({"3", Null()});
    EXPECT_THROW(bulk.Batch(), EDatabaseError); // 515
    EXPECT_EQ(Rows(QStringLiteral("select id from dbo.bulk_t order by id")).size(), 1);
    // the connection goes on as before
    EXPECT_EQ(Run(QStringLiteral("insert into dbo.bulk_t values (4, 'd')")), 1);
}

// Without CHECK_CONSTRAINTS SQL Server skips CHECK and foreign keys; without KEEP_NULLS a NULL
// takes the column's default; with keep-identity the identity values are the ones sent.
TEST_F(BulkCopyTest, TheOptionsActAsOnSqlServer) {
    if (!TMssqlServer::Instance().IsDouble())
        GTEST_SKIP() << "leaves untrusted constraints behind on a real server";
    // The identity starts at 10, so the numbers the server hands out are easy to tell from the 100
    // sent explicitly later.
    Run(QStringLiteral("create table dbo.bulk_t (id int identity(10,1) primary key, qty int "
                       "check (qty > 0), state nvarchar(10) default 'new')"));
    const QString table = QStringLiteral("dbo.bulk_t");
    TBulkCopy bulk(Connection);
    // With no options the -1 passes the CHECK and the NULL state becomes 'new', which is the first
    // row expected below.
    bulk.Init(table, 3, {2, 3}, QString(), false);
    bulk.SendRow({"-1", Null()});
    EXPECT_EQ(bulk.Done(), 1);
    bulk.Init(table, 3, {2, 3}, QStringLiteral("CHECK_CONSTRAINTS, KEEP_NULLS"), false);
    bulk.SendRow({"-2", Null()});
    try {
        bulk.Batch();
        FAIL() << "a CHECK violation was stored";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.NativeError(), 547) << e.Message().toStdString();
    }
    bulk.Init(table, 3, {2, 3}, QStringLiteral("CHECK_CONSTRAINTS, KEEP_NULLS"), false);
    bulk.SendRow({"5", Null()});
    EXPECT_EQ(bulk.Done(), 1);
    // This setting belongs to the session. It reaches the bulk copy because Run and TBulkCopy work
    // on the same connection.
    Run(QStringLiteral("set identity_insert dbo.bulk_t on"));
    // Now column 1 is in the list and the last argument is true, so the first field, 100, becomes
    // the id.
    bulk.Init(table, 3, {1, 2, 3}, QStringLiteral("CHECK_CONSTRAINTS, KEEP_NULLS"), true);
    bulk.SendRow({"100", "7", "kept"});
    EXPECT_EQ(bulk.Done(), 1);
    Run(QStringLiteral("set identity_insert dbo.bulk_t off"));
    const QList<QVariantList> rows =
        Rows(QStringLiteral("select id, qty, state from dbo.bulk_t order by id"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], QVariantList({10, -1, QStringLiteral("new")}));
    EXPECT_EQ(rows[1][0].toInt(), 12); // the failed batch used a number, as SQL Server does
    EXPECT_EQ(rows[1][1].toInt(), 5);
    EXPECT_TRUE(rows[1][2].isNull());
    EXPECT_EQ(rows[2], QVariantList({100, 7, QStringLiteral("kept")}));
}

} // namespace
