// The SQL Server writer through ODBC against the test double (or QUARVEL_TEST_MSSQL).
#include "DoubleConnection.h"
#include "WriterRun.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "platform/LocaleInfo.h"
#include "support/TestSupport.h"
#include "table/TableCreator.h"
#include "writers/WriteExecutor.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace quarvel;

namespace {

class WriterServerTest : public test::TTempHome {
protected:
    void SetUp() override {
        test::TTempHome::SetUp();
        platform::TLocaleInfo::Pin(QLocale(QLocale::English));
        RegisterDBClasses();
        RegisterTableClasses();
        RegisterWriterClasses();
        InitializeUnits();
        Factory = std::make_unique<TDBObjectFactory>(QStringLiteral("MsSql"));
        Factory->GetConnection().Connect(test::TMssqlServer::Instance().ConnectionString());
        Convert.SetConnection(&Factory->GetConnection());
    }
    void TearDown() override {
        if (test::TMssqlServer::Instance().IsDouble())
            Run(QStringLiteral("EXEC quarvel_double_fail_clear"));
        Writer.reset();
        Struct.reset();
        Factory->GetConnection().Disconnect();
        Factory.reset();
        FinalizeUnits();
        platform::TLocaleInfo::Unpin();
        test::TTempHome::TearDown();
    }
    void Run(const QString& sql) { Factory->GetSqlExecutor().Execute(sql); }
    void Make(const QString& table, const QString& columns) {
        Run(QStringLiteral("drop table if exists ") + table + QStringLiteral(";\ncreate table ") +
            table + QStringLiteral(" (") + columns + QStringLiteral(")"));
    }
    QList<QVariantList> Select(const QString& sql) {
        return test::SelectRows(Factory->GetConnection(), sql);
    }
    qint64 Count(const QString& table) { return test::CountRows(Factory->GetConnection(), table); }
    // A writer for the table with the given columns mapped, in the given order.
    TUniDBWriter& Prepare(const QString& table, const QStringList& columns, const QString& load,
                          const QString& key = QString()) {
        Writer.reset();
        Struct = std::make_unique<TDBTableStruct>();
        Struct->SetFactory(Factory.get());
        Struct->Clear();
        Struct->SchemaName = QStringLiteral("dbo");
        Struct->TableName = table;
        Struct->LoadType = load;
        Struct->UpdateKey = key;
        Struct->FillStruct();
        Struct->FieldNames = columns;
        Writer = CreateWriter(Convert);
        Writer->SetTableStruct(Struct.get());
        return *Writer;
    }
    test::TRunResult Import(const QStringList& columns, const QList<QStringList>& rows) {
        test::TRowsReader reader(columns, rows, Path(QStringLiteral("bad.txt")));
        TBadFileCreator bad;
        Result = test::RunWriter(*Writer, reader, bad);
        BadFile = bad.BadFileName;
        return Result;
    }
    QStringList Bad() const { return test::BadLines(BadFile); }

    std::unique_ptr<TDBObjectFactory> Factory;
    TDBConvertObjectFactory Convert;
    std::unique_ptr<TDBTableStruct> Struct;
    std::unique_ptr<TUniDBWriter> Writer;
    test::TRunResult Result;
    QString BadFile;
};

QList<QStringList> Numbered(int count, const std::function<QStringList(int)>& row) {
    QList<QStringList> rows;
    for (int i = 1; i <= count; ++i)
        rows.append(row(i));
    return rows;
}

// Each load type in the mode SQL Server gets; a refused row goes to the bad-record file, and the
// rows stored plus the rows kept there are the rows sent.
TEST_F(WriterServerTest, LoadTypes) {
    struct Case {
        const char* load;
        bool foreignKey;
        const char* mode;
        const char* after; // id:name of every row, in id order
        int failed;
    };
    const Case cases[] = {
        {"Append", false, "bulk_copy", "1:old 2:old 3:c", 1}, // 2 is a duplicate key
        {"Replace", false, "bulk_copy", "2:b 3:c", 0},
        {"Replace", true, "bulk_copy", "2:b 3:c", 0}, // TRUNCATE refused, DELETE works
        {"Update", false, "one_by_one", "1:old 2:b", 1},  // no row 3 to update
        {"Upsert", false, "one_by_one", "1:old 2:b 3:c", 0},
    };
    for (const Case& c : cases) {
        Run(QStringLiteral("drop table if exists Child"));
        Make(QStringLiteral("Item"), QStringLiteral("id int primary key, name nvarchar(20), "
                                                    "qty decimal(10,2)"));
        Run(QStringLiteral("insert into Item values (1, N'old', 1), (2, N'old', 2)"));
        if (c.foreignKey)
            Make(QStringLiteral("Child"), QStringLiteral("id int references Item(id)"));
        const QStringList columns = {QStringLiteral("id"), QStringLiteral("name"),
                                     QStringLiteral("qty")};
        Prepare(QStringLiteral("Item"), columns, QString::fromLatin1(c.load), QStringLiteral("ID"));
        const auto r = Import(columns, {{"2", "b", "20.5"}, {"3", "c", "30"}});
        EXPECT_EQ(Writer->WriteMode, QString::fromLatin1(c.mode)) << c.load;
        QStringList after;
        for (const QVariantList& row :
             Select(QStringLiteral("select id, name from Item order by id")))
            after.append(row[0].toString() + QLatin1Char(':') + row[1].toString());
        EXPECT_EQ(after.join(QLatin1Char(' ')), QString::fromLatin1(c.after)) << c.load;
        EXPECT_EQ(r.Failed, c.failed) << c.load << " " << r.Errors.join(' ').toStdString();
        EXPECT_EQ(Bad().size(), c.failed) << c.load;
        if (c.failed == 1) {
            EXPECT_TRUE(Bad().value(0).startsWith(QStringLiteral("\"")))
                << Bad().value(0).toStdString();
        }
    }
    Run(QStringLiteral("drop table if exists Child"));
}

TEST_F(WriterServerTest, UpdateWithoutItsKeyIsRefusedBeforeWriting) {
    Make(QStringLiteral("Item"), QStringLiteral("id int primary key, name nvarchar(20)"));
    Run(QStringLiteral("insert into Item values (1, N'keep')"));
    Prepare(QStringLiteral("Item"), {QStringLiteral("name")}, QStringLiteral("Update"),
            QStringLiteral("id"));
    try {
        Writer->BeforeWork();
        FAIL() << "no error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("[dbo].[Item]")));
        EXPECT_TRUE(e.Message().contains(QStringLiteral("\"id\"")));
    }
    EXPECT_EQ(Select(QStringLiteral("select name from Item"))[0][0].toString(),
              QStringLiteral("keep"));
}

// IDENTITY_INSERT goes ON before the first row and OFF after the last, and only when the
// identity column is mapped.
TEST_F(WriterServerTest, IdentityColumns) {
    Make(QStringLiteral("Ident"), QStringLiteral("id int identity primary key, v nvarchar(10)"));
    Prepare(QStringLiteral("Ident"), {QStringLiteral("id"), QStringLiteral("v")},
            QStringLiteral("Append"));
    Import({QStringLiteral("id"), QStringLiteral("v")}, {{"10", "a"}, {"20", "b"}});
    EXPECT_TRUE(dynamic_cast<TMsSqlWriter&>(*Writer).IdentityInsert);
    EXPECT_EQ(Count(QStringLiteral("Ident where id in (10, 20)")), 2);
    // OFF again: an explicit id is refused (544)
    EXPECT_THROW(Run(QStringLiteral("insert into Ident (id, v) values (30, N'x')")), Exception);

    Prepare(QStringLiteral("Ident"), {QStringLiteral("v")}, QStringLiteral("Append"));
    Import({QStringLiteral("v")}, {{"c"}});
    EXPECT_FALSE(dynamic_cast<TMsSqlWriter&>(*Writer).IdentityInsert);
    EXPECT_EQ(Select(QStringLiteral("select id from Ident where v = N'c'"))[0][0].toInt(), 21);
}

TEST_F(WriterServerTest, TimestampColumnsAndLargeObjects) {
    Make(QStringLiteral("Stamped"), QStringLiteral("id int, v nvarchar(10), rv rowversion"));
    Prepare(QStringLiteral("Stamped"), {QStringLiteral("id"), QStringLiteral("v")},
            QStringLiteral("Append"));
    EXPECT_EQ(Import({QStringLiteral("id"), QStringLiteral("v")}, {{"1", "a"}}).Failed, 0);
    EXPECT_EQ(Count(QStringLiteral("Stamped")), 1); // the server fills the rowversion
    Prepare(QStringLiteral("Stamped"), {QStringLiteral("id"), QStringLiteral("rv")},
            QStringLiteral("Append"));
    EXPECT_THROW(
        {
            try {
                Writer->BeforeWork();
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), QStringLiteral("Cannot insert an explicit value into a "
                                                      "timestamp column."));
                throw;
            }
        },
        Exception);

    Make(QStringLiteral("Blob"), QStringLiteral("id int, data varbinary(max), note nvarchar(max)"));
    Prepare(QStringLiteral("Blob"), {QStringLiteral("id"), QStringLiteral("data")},
            QStringLiteral("Append"));
    Import({QStringLiteral("id"), QStringLiteral("data")}, {{"1", "ab"}});
    EXPECT_EQ(Writer->WriteMode, QStringLiteral("one_by_one"));
    EXPECT_EQ(Select(QStringLiteral("select data from Blob"))[0][0].toByteArray(),
              QByteArray("ab"));
    Prepare(QStringLiteral("Blob"), {QStringLiteral("id"), QStringLiteral("note")},
            QStringLiteral("Append"));
    Import({QStringLiteral("id"), QStringLiteral("note")}, {{"2", "text"}});
    EXPECT_EQ(Writer->WriteMode, QStringLiteral("batch_operate"));
}

// Arrays of the batch size; a failed array stores its good rows one by one; at most 50 failures
// are described, all are counted.
TEST_F(WriterServerTest, BatchEdgeCases) {
    TMsSqlWriter::SetBulkCopyOff(true);
    struct TBulkBack {
        ~TBulkBack() { TMsSqlWriter::SetBulkCopyOff(false); }
    } bulkBack;
    const QStringList columns = {QStringLiteral("n"), QStringLiteral("s")};
    Make(QStringLiteral("Batch"), QStringLiteral("n int primary key, s nvarchar(20)"));
    Prepare(QStringLiteral("Batch"), columns, QStringLiteral("Append"));
    auto r = Import(columns, Numbered(2500, [](int i) {
                        return QStringList{QString::number(i), QStringLiteral("row %1").arg(i)};
                    }));
    auto* batch = dynamic_cast<TBatchOperateExecutor*>(Writer->Executor());
    ASSERT_NE(batch, nullptr);
    EXPECT_EQ(batch->ArraySizes, QList<int>({1000, 1000, 500}));
    EXPECT_EQ(Count(QStringLiteral("Batch")), 2500);
    EXPECT_EQ(r.Failed, 0);

    // exactly two arrays: nothing is left for Flush
    Prepare(QStringLiteral("Batch"), columns, QStringLiteral("Replace"));
    Import(columns, Numbered(2000, [](int i) {
               return QStringList{QString::number(i), QStringLiteral("x")};
           }));
    EXPECT_EQ(dynamic_cast<TBatchOperateExecutor*>(Writer->Executor())->ArraySizes,
              QList<int>({1000, 1000}));

    // row 1005 of 1200 is too long for its column
    Prepare(QStringLiteral("Batch"), columns, QStringLiteral("Replace"));
    r = Import(columns, Numbered(1200, [](int i) {
                   return QStringList{QString::number(i), i == 1005 ? QString(30, QLatin1Char('x'))
                                                                    : QStringLiteral("ok")};
               }));
    EXPECT_EQ(Count(QStringLiteral("Batch")), 1199);
    EXPECT_EQ(r.Failed, 1);
    ASSERT_FALSE(r.Errors.isEmpty());
    EXPECT_EQ(r.Errors.last(), QStringLiteral("Write error at index:  1005"));
    ASSERT_EQ(Bad().size(), 1);
    EXPECT_TRUE(Bad()[0].startsWith(QStringLiteral("\"1005\",\"xxx"))) << Bad()[0].toStdString();
    EXPECT_TRUE(Bad()[0].contains(QStringLiteral("truncated"))) << Bad()[0].toStdString();

    // 60 failing rows: 50 described, then "Write Error Count>50"; all 60 counted and kept
    Prepare(QStringLiteral("Batch"), columns, QStringLiteral("Replace"));
    r = Import(columns, Numbered(300, [](int i) {
                   return QStringList{QString::number(i), i % 5 == 0 ? QString(21, QLatin1Char('y'))
                                                                     : QStringLiteral("ok")};
               }));
    EXPECT_EQ(r.Failed, 60);
    EXPECT_EQ(Count(QStringLiteral("Batch")), 240);
    EXPECT_EQ(Bad().size(), 60);
    const QStringList errors = Writer->GetErrors().split(QStringLiteral("\r\n"));
    EXPECT_EQ(errors.filter(QRegularExpression(QStringLiteral("^At: "))).size(), 50);
    EXPECT_EQ(errors.last(), QStringLiteral("Write Error Count>50"));
}

// The same values sent as a parameter array, as literal statements (the retry of a failed
// array) and one by one are stored alike, and exactly.
TEST_F(WriterServerTest, ValuesRoundTripAlikeEveryWay) {
    const QStringList columns = {
        QStringLiteral("id"), QStringLiteral("big"), QStringLiteral("dec"), QStringLiteral("dt2"),
        QStringLiteral("dt"), QStringLiteral("txt"), QStringLiteral("uni"), QStringLiteral("flag"),
        QStringLiteral("f"),  QStringLiteral("nul")};
    const QString definition =
        QStringLiteral("id int primary key, big bigint, dec decimal(38,10), dt2 datetime2(7), "
                       "dt datetime, txt nvarchar(max), uni nvarchar(50), flag bit, f float, "
                       "nul nvarchar(10)");
    const QString longText = QString(9999, QLatin1Char('l')) + QStringLiteral("!");
    const QList<QStringList> rows = {
        {"1", "9223372036854775807", "1234567890123456789012345678.0123456789",
         "2021-03-05 10:20:30.1234567", "2021-03-05 10:20:30.123", longText,
         QStringLiteral("中文 😀 Ελληνικά"), "true", "0.1", "x"},
        {"2", "-9223372036854775808", "-0.0000000001", "1753-01-01 00:00:00", "2021-03-05",
         "O'Brien '& Co", "null", "False", "1e300", "(null)"},
        {"3", "N/A", "-", "1900-01-01", "", "", "", "", "nan", "NONE"},
    };
    QList<QList<QVariantList>> stored;
    struct Way {
        const char* load;
        bool failArray;
    };
    for (const Way& way : {Way{"Append", false}, Way{"Append", true}, Way{"Upsert", false}}) {
        Make(QStringLiteral("Vals"), definition);
        if (way.failArray) // a row already there makes the array fail; the others are retried
            Run(QStringLiteral("insert into Vals (id) values (4)"));
        Prepare(QStringLiteral("Vals"), columns, QString::fromLatin1(way.load),
                QStringLiteral("id"));
        Struct->NullIfValues.SetValue(QStringLiteral("nul"), QStringLiteral("none"));
        QList<QStringList> sent = rows;
        if (way.failArray)
            sent.append({"4", "", "", "", "", "", "", "", "", ""});
        const auto r = Import(columns, sent);
        EXPECT_EQ(r.Failed, way.failArray ? 1 : 0) << r.Errors.join(' ').toStdString();
        stored.append(Select(QStringLiteral("select * from Vals where id < 4 order by id")));
    }
    ASSERT_EQ(stored[0].size(), 3);
    const QVariantList& first = stored[0][0];
    EXPECT_EQ(first[1].toLongLong(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(first[2].toString(), QStringLiteral("1234567890123456789012345678.0123456789"));
    EXPECT_EQ(first[3].toString(), QStringLiteral("2021-03-05 10:20:30.1234567"));
    EXPECT_EQ(first[4].toString(), QStringLiteral("2021-03-05 10:20:30.123"));
    EXPECT_EQ(first[5].toString(), longText);
    EXPECT_EQ(first[6].toString(), QStringLiteral("中文 😀 Ελληνικά"));
    EXPECT_EQ(first[7].toLongLong(), 1);
    EXPECT_DOUBLE_EQ(first[8].toDouble(), 0.1);
    EXPECT_EQ(stored[0][1][5].toString(), QStringLiteral("O'Brien '& Co"));
    for (int c : {6, 9}) // "null", "(null)"
        EXPECT_TRUE(stored[0][1][c].isNull()) << c;
    for (int c = 1; c < 10; ++c) { // N/A, -, 1900-01-01, empty date, empty bit, nan, NULLIF
        if (c != 5 && c != 6) {
            EXPECT_TRUE(stored[0][2][c].isNull()) << c;
        }
    }
    EXPECT_EQ(stored[0][2][5].toString(), QString()); // an empty text stays text
    EXPECT_FALSE(stored[0][2][5].isNull());
    EXPECT_EQ(stored[1], stored[0]);
    EXPECT_EQ(stored[2], stored[0]);
}

// One by one: a value the server refuses after the client let it through goes to the
// bad-record file; when that error rolled the transaction back, the records since the last
// commit are sent again and every other row is stored.
TEST_F(WriterServerTest, OneByOneSurvivesAServerRollback) {
    const QStringList columns = {QStringLiteral("id"), QStringLiteral("d"), QStringLiteral("s")};
    Make(QStringLiteral("Lines"), QStringLiteral("id int primary key, d datetime, s nvarchar(5)"));
    Prepare(QStringLiteral("Lines"), columns, QStringLiteral("Upsert"), QStringLiteral("id"));
    const auto r =
        Import(columns, Numbered(250, [](int i) {
                   return QStringList{QString::number(i),
                                      i == 150 ? QStringLiteral("1700-01-01")
                                               : QStringLiteral("2021-03-05"),
                                      i == 170 ? QStringLiteral("toolong") : QStringLiteral("ok")};
               }));
    auto* one = dynamic_cast<TOneByOneExecutor*>(Writer->Executor());
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(r.Failed, 2) << r.Errors.join(' ').toStdString();
    EXPECT_EQ(Count(QStringLiteral("Lines")), 248);
    EXPECT_EQ(one->Resent, 49); // 101 to 149 went again after 150 ended the transaction
    const QStringList bad = Bad();
    ASSERT_EQ(bad.size(), 2);
    EXPECT_TRUE(bad[0].startsWith(QStringLiteral("\"150\",\"1700-01-01\"")));
    EXPECT_TRUE(bad[1].startsWith(QStringLiteral("\"170\"")));
}

TEST_F(WriterServerTest, OneByOneSurvivesADeadlock) {
    if (!test::TMssqlServer::Instance().IsDouble())
        GTEST_SKIP() << "the failure is injected by the test double";
    const QStringList columns = {QStringLiteral("id"), QStringLiteral("s")};
    Make(QStringLiteral("Dead"), QStringLiteral("id int primary key, s nvarchar(20)"));
    Prepare(QStringLiteral("Dead"), columns, QStringLiteral("Upsert"), QStringLiteral("id"));
    // the 130th upsert is chosen as the deadlock victim
    Run(QStringLiteral(
        "EXEC quarvel_double_fail 1205, N'if not exists (select 1 from [dbo].[Dead]', 129"));
    const auto r = Import(columns, Numbered(200, [](int i) {
                              return QStringList{QString::number(i), QStringLiteral("v")};
                          }));
    EXPECT_EQ(r.Failed, 1);
    EXPECT_EQ(Count(QStringLiteral("Dead")), 199);
    ASSERT_EQ(Bad().size(), 1);
    EXPECT_TRUE(Bad()[0].startsWith(QStringLiteral("\"130\"")));
    EXPECT_TRUE(Bad()[0].contains(QStringLiteral("deadlock")));
    EXPECT_EQ(dynamic_cast<TOneByOneExecutor*>(Writer->Executor())->Resent, 29);
}

} // namespace
