// The SQL Server writer through ODBC against the test double (or QUARVEL_TEST_MSSQL).
#include "DoubleConnection.h"
#include "WriterRun.h"
#include "app/Settings.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "platform/IniFile.h"
#include "platform/LocaleInfo.h"
#include "support/TestSupport.h"
#include "table/TableCreator.h"
#include "writers/WriteExecutor.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace quarvel;

namespace {

// Fixture whose tests follow one path: Make creates a table, Prepare builds Struct and Writer for
// it, Import runs rows through that Writer, and the test then inspects Writer, Result, the
// bad-record lines and the table. Writer stays alive after Import so that its mode and executor
// can still be examined. Convert refers to the connection owned by Factory, so Factory must
// outlive the writers made from it.
class WriterServerTest : public test::TTempHome {
protected:
    void SetUp() override {
        test::TTempHome::SetUp();
        // The pinned locale is process-wide state and is released by Unpin in TearDown.
        platform::TLocaleInfo::Pin(QLocale(QLocale::English));
        RegisterDBClasses();
        RegisterTableClasses();
        RegisterWriterClasses();
        InitializeUnits();
        Factory = std::make_unique<TDBObjectFactory>(QStringLiteral("MsSql"));
        Factory->GetConnection().Connect(test::TMssqlServer::Instance().ConnectionString());
        Convert.SetConnection(&Factory->GetConnection());
    }
    // Injected failures are cleared first, while the connection is still open, because a test that
    // stopped early may have left some behind.
    void TearDown() override {
        if (test::TMssqlServer::Instance().IsDouble())
            Run(QStringLiteral("EXEC quarvel_double_fail_clear"));
        // Objects go in reverse order of dependence: Writer was given a raw pointer to Struct, and
        // Struct one to Factory.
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
        // Dropping first lets a test call Make again for the same name and start from an empty
        // table. The drop is refused while another table's foreign key refers to this one.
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
        // The old writer goes before Struct is replaced, since it was given a raw pointer to the
        // old structure.
        Writer.reset();
        Struct = std::make_unique<TDBTableStruct>();
        Struct->SetFactory(Factory.get());
        Struct->Clear();
        Struct->SchemaName = QStringLiteral("dbo");
        Struct->TableName = table;
        Struct->LoadType = load;
        Struct->UpdateKey = key;
        Struct->FillStruct();
        // The mapped columns are assigned after FillStruct, so the caller's list and order are
        // what the writer finds, even when the table has more columns.
        Struct->FieldNames = columns;
        Writer = CreateWriter(Convert);
        Writer->SetTableStruct(Struct.get());
        // The reference is good until the next Prepare or TearDown, both of which destroy the
        // writer.
        return *Writer;
    }
    // Needs a Prepare beforehand. Each call replaces Result and BadFile and uses the same file
    // name, so a test must check the outcome of one import before it starts the next.
    test::TRunResult Import(const QStringList& columns, const QList<QStringList>& rows) {
        test::TRowsReader reader(columns, rows, Path(QStringLiteral("bad.txt")));
        TBadFileCreator bad;
        Result = test::RunWriter(*Writer, reader, bad);
        BadFile = bad.BadFileName;
        return Result;
    }
    // Reads the file anew at each call, so it reflects the latest Import.
    QStringList Bad() const { return test::BadLines(BadFile); }

    std::unique_ptr<TDBObjectFactory> Factory;
    TDBConvertObjectFactory Convert;
    std::unique_ptr<TDBTableStruct> Struct;
    std::unique_ptr<TUniDBWriter> Writer;
    test::TRunResult Result;
    QString BadFile;
};

// The callback gets 1 to count, not 0 to count - 1, so the row made for i is found at index i - 1.
QList<QStringList> Numbered(int count, const std::function<QStringList(int)>& row) {
    QList<QStringList> rows;
    for (int i = 1; i <= count; ++i)
        rows.append(row(i));
    return rows;
}

// Each load type in the mode SQL Server gets; a refused row goes to the bad-record file, and the
// rows stored plus the rows kept there are the rows sent.
TEST_F(WriterServerTest, LoadTypes) {
    // The field failed serves two checks: the failures counted by the run and the lines in the
    // bad-record file.
    struct Case {
        const char* load;
        bool foreignKey;
        const char* mode;
        const char* after; // id:name of every row, in id order
        int failed;
    };
    // Every case starts with rows 1 and 2 named "old" and sends rows 2 and 3. With Append, row 2
    // hits the existing key and keeps its old name while row 3 is added: "1:old 2:old 3:c" and one
    // failure. Replace loses row 1 because it is not among the rows sent.
    const Case cases[] = {
        {"Append", false, "bulk_copy", "1:old 2:old 3:c", 1}, // 2 is a duplicate key
        {"Replace", false, "bulk_copy", "2:b 3:c", 0},
        {"Replace", true, "bulk_copy", "2:b 3:c", 0},    // TRUNCATE refused, DELETE works
        {"Update", false, "one_by_one", "1:old 2:b", 1}, // no row 3 to update
        {"Upsert", false, "one_by_one", "1:old 2:b 3:c", 0},
    };
    for (const Case& c : cases) {
        // Child must go before Item, because its foreign key from the previous case would block
        // the drop inside Make.
        Run(QStringLiteral("drop table if exists Child"));
        Make(QStringLiteral("Item"), QStringLiteral("id int primary key, name nvarchar(20), "
                                                    "qty decimal(10,2)"));
        Run(QStringLiteral("insert into Item values (1, N'old', 1), (2, N'old', 2)"));
        if (c.foreignKey)
            Make(QStringLiteral("Child"), QStringLiteral("id int references Item(id)"));
        const QStringList columns = {QStringLiteral("id"), QStringLiteral("name"),
                                     QStringLiteral("qty")};
        // The key is given as "ID" while the column is "id", so the Update and Upsert cases also
        // show that the key is matched without regard to case.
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
        // A refused row is kept with its first value in quotes at the start of the line.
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
    // Maps the name column alone while the update key is id, so no value could tell the writer
    // which row to update.
    Prepare(QStringLiteral("Item"), {QStringLiteral("name")}, QStringLiteral("Update"),
            QStringLiteral("id"));
    try {
        Writer->BeforeWork();
        // Reached when BeforeWork raises nothing; FAIL then ends the test at once. The error that
        // is expected has to name both the table and the absent key column.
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
    // Both halves use the same table, so the second import continues from the identity values left
    // by the first.
    Make(QStringLiteral("Ident"), QStringLiteral("id int identity primary key, v nvarchar(10)"));
    Prepare(QStringLiteral("Ident"), {QStringLiteral("id"), QStringLiteral("v")},
            QStringLiteral("Append"));
    Import({QStringLiteral("id"), QStringLiteral("v")}, {{"10", "a"}, {"20", "b"}});
    // The cast to a reference throws if the factory made another kind of writer, so the test
    // cannot pass by accident on the wrong class.
    EXPECT_TRUE(dynamic_cast<TMsSqlWriter&>(*Writer).IdentityInsert);
    EXPECT_EQ(Count(QStringLiteral("Ident where id in (10, 20)")), 2);
    // OFF again: an explicit id is refused (544)
    EXPECT_THROW(Run(QStringLiteral("insert into Ident (id, v) values (30, N'x')")), Exception);

    Prepare(QStringLiteral("Ident"), {QStringLiteral("v")}, QStringLiteral("Append"));
    Import({QStringLiteral("v")}, {{"c"}});
    EXPECT_FALSE(dynamic_cast<TMsSqlWriter&>(*Writer).IdentityInsert);
    // Storing an explicit 20 moved the identity counter to 20, and the refused row 30 did not
    // advance it, so the next number from the server is 21.
    EXPECT_EQ(Select(QStringLiteral("select id from Ident where v = N'c'"))[0][0].toInt(), 21);
}

TEST_F(WriterServerTest, TimestampColumnsAndLargeObjects) {
    Make(QStringLiteral("Stamped"), QStringLiteral("id int, v nvarchar(10), rv rowversion"));
    // The rowversion column exists in the table but is not mapped, which must not prevent the
    // import.
    Prepare(QStringLiteral("Stamped"), {QStringLiteral("id"), QStringLiteral("v")},
            QStringLiteral("Append"));
    EXPECT_EQ(Import({QStringLiteral("id"), QStringLiteral("v")}, {{"1", "a"}}).Failed, 0);
    EXPECT_EQ(Count(QStringLiteral("Stamped")), 1); // the server fills the rowversion
    Prepare(QStringLiteral("Stamped"), {QStringLiteral("id"), QStringLiteral("rv")},
            QStringLiteral("Append"));
    // The inner handler checks the text and throws again, because EXPECT_THROW has to see the
    // exception leave the block.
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

    // One table serves both imports, so the differing modes come from the column that is mapped:
    // varbinary(max) forces single statements, while nvarchar(max) still allows parameter arrays.
    // The unmapped data column does not hold back the second import.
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

// Bulk copy is switched off by the session's table, by config.ini and for a whole run.
TEST_F(WriterServerTest, BulkCopySwitches) {
    Make(QStringLiteral("Sw"), QStringLiteral("id int"));
    // The setter runs between Prepare and Import: by then the new Struct exists and can be
    // changed, and no row has been written yet. Each call adds one row to the table.
    auto mode = [&](const std::function<void()>& set) {
        Prepare(QStringLiteral("Sw"), {QStringLiteral("id")}, QStringLiteral("Append"));
        set();
        Import({QStringLiteral("id")}, {{"1"}});
        return Writer->WriteMode;
    };
    EXPECT_EQ(mode([] {}), QStringLiteral("bulk_copy"));
    EXPECT_EQ(mode([&] { Struct->BulkCopy = false; }), QStringLiteral("batch_operate"));
    EXPECT_EQ(mode([] { TMsSqlWriter::SetBulkCopyOff(true); }), QStringLiteral("batch_operate"));
    // The switch is static and would stay off for every later writer, so it is put back before the
    // config.ini setting is tried; otherwise that step would prove nothing.
    TMsSqlWriter::SetBulkCopyOff(false);
    platform::TIniFile(ConfigIniPath())
        .WriteString(QStringLiteral("Database"), QStringLiteral("BulkCopy"), QStringLiteral("0"));
    // The setter is empty here, so the value in config.ini is the one thing that differs from the
    // first call, which used bulk copy.
    EXPECT_EQ(mode([] {}), QStringLiteral("batch_operate"));
    platform::TIniFile(ConfigIniPath())
        .WriteString(QStringLiteral("Database"), QStringLiteral("BulkCopy"), QStringLiteral("1"));
    // Four imports of one row each into a table without a key: whichever way a row travels, it is
    // stored once.
    EXPECT_EQ(Count(QStringLiteral("Sw")), 4);
}

// Arrays of the batch size; a failed array stores its good rows one by one; at most 50 failures
// are described, all are counted.
TEST_F(WriterServerTest, BatchEdgeCases) {
    // With bulk copy off, Append uses parameter arrays, the path whose limits are tested here.
    TMsSqlWriter::SetBulkCopyOff(true);
    // Turns bulk copy on again in its destructor, so that a fatal assertion, which returns from
    // the test early, cannot leave the static switch off for later tests.
    struct TBulkBack {
        ~TBulkBack() { TMsSqlWriter::SetBulkCopyOff(false); }
    } bulkBack;
    const QStringList columns = {QStringLiteral("n"), QStringLiteral("s")};
    Make(QStringLiteral("Batch"), QStringLiteral("n int primary key, s nvarchar(20)"));
    Prepare(QStringLiteral("Batch"), columns, QStringLiteral("Append"));
    // 2500 rows fill two arrays of 1000 during the loop; the remaining 500 are sent by Flush.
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
    // Replace clears the 2500 rows stored before, so numbers 1 to 2000 do not collide with them.
    // An empty third array would show up in ArraySizes as an extra entry.
    Import(columns, Numbered(2000, [](int i) {
               return QStringList{QString::number(i), QStringLiteral("x")};
           }));
    EXPECT_EQ(dynamic_cast<TBatchOperateExecutor*>(Writer->Executor())->ArraySizes,
              QList<int>({1000, 1000}));

    // row 1005 of 1200 is already there: the server refuses it
    Make(QStringLiteral("Batch"), QStringLiteral("n int primary key, s nvarchar(20)"));
    // Row 1005 falls in the second array, which holds rows 1001 to 1200. When that array fails,
    // its other 199 rows must still be stored: 1000 + 199 are "ok", and the old row makes 1200 in
    // all.
    Run(QStringLiteral("insert into Batch values (1005, N'old')"));
    Prepare(QStringLiteral("Batch"), columns, QStringLiteral("Append"));
    r = Import(columns, Numbered(1200, [](int i) {
                   return QStringList{QString::number(i), QStringLiteral("ok")};
               }));
    EXPECT_EQ(Count(QStringLiteral("Batch")), 1200);
    EXPECT_EQ(Count(QStringLiteral("Batch where s = 'ok'")), 1199);
    EXPECT_EQ(r.Failed, 1);
    ASSERT_FALSE(r.Errors.isEmpty());
    // The index counts over the whole import: it is 1005, although the row is the fifth of its
    // array.
    EXPECT_EQ(r.Errors.last(), QStringLiteral("Write error at index:  1005"));
    ASSERT_EQ(Bad().size(), 1);
    EXPECT_TRUE(Bad()[0].startsWith(QStringLiteral("\"1005\",\"ok"))) << Bad()[0].toStdString();
    EXPECT_TRUE(Bad()[0].contains(QStringLiteral("PRIMARY KEY"))) << Bad()[0].toStdString();

    // 60 failing rows: 50 described, then "Write Error Count>50"; all 60 counted and kept
    Make(QStringLiteral("Batch"), QStringLiteral("n int primary key, s nvarchar(20)"));
    // Keys 5, 10, ... 300 make 60 collisions, 10 more than the number of errors described. The 300
    // rows sent fit in one array, so a single failed array has to yield them all, and 240 rows
    // remain to be stored.
    for (int i = 5; i <= 300; i += 5)
        Run(QStringLiteral("insert into Batch values (%1, N'old')").arg(i));
    Prepare(QStringLiteral("Batch"), columns, QStringLiteral("Append"));
    r = Import(columns, Numbered(300, [](int i) {
                   return QStringList{QString::number(i), QStringLiteral("ok")};
               }));
    EXPECT_EQ(r.Failed, 60);
    EXPECT_EQ(Count(QStringLiteral("Batch where s = 'ok'")), 240);
    EXPECT_EQ(Bad().size(), 60);
    // GetErrors joins its entries with CR LF. Beyond 50 entries starting with "At: " the text ends
    // in one closing line, while the count of failures and the bad-record file are not cut short.
    const QStringList errors = Writer->GetErrors().split(QStringLiteral("\r\n"));
    EXPECT_EQ(errors.filter(QRegularExpression(QStringLiteral("^At: "))).size(), 50);
    EXPECT_EQ(errors.last(), QStringLiteral("Write Error Count>50"));
}

// A row that makes the server end the batch and roll back the transaction of its array, first,
// in the middle or last: the rows after it in the array are not stored outside the transaction,
// so the row-by-row retry stores every good row once and counts no stored row as rejected.
TEST_F(WriterServerTest, AnArrayRolledBackByTheServerStoresNoRowTwice) {
    if (!test::TMssqlServer::Instance().IsDouble())
        GTEST_SKIP() << "the failure is injected by the test double";
    // Parameter arrays are the path under test, so bulk copy must stay off for all three
    // positions.
    TMsSqlWriter::SetBulkCopyOff(true);
    struct TBulkBack {
        ~TBulkBack() { TMsSqlWriter::SetBulkCopyOff(false); }
    } bulkBack;
    const QStringList columns = {QStringLiteral("n"), QStringLiteral("s")};
    // Positions count from 0 within the array of 1000, while the values of n count from 1:
    // position 499 is the row with n = 500.
    for (const int position : {0, 499, 999}) {
        Make(QStringLiteral("Twice"), QStringLiteral("n int, s nvarchar(20)")); // no key
        Prepare(QStringLiteral("Twice"), columns, QStringLiteral("Append"));
        // a conversion error, which ends the batch and rolls the transaction back, on the row
        // at the position, and again when that row is sent alone
        Run(QStringLiteral("EXEC quarvel_double_fail 245, N'insert into [dbo].[Twice]', %1, 1")
                .arg(position));
        // This rule matches the literal statement of the retry, which contains the row's own
        // number: for position 499 it looks for convert(int,N'500'). Without it the row would
        // succeed when sent alone, and no failure would be left to count.
        Run(QStringLiteral("EXEC quarvel_double_fail 245, N'convert(int,N''%1'')'")
                .arg(position + 1));
        const auto r = Import(columns, Numbered(1000, [](int i) {
                                  return QStringList{QString::number(i), QStringLiteral("v")};
                              }));
        // The table has no key, so the server would accept a repeated row without complaint.
        // Comparing all rows with the distinct values of n is what reveals it.
        const qint64 stored = Count(QStringLiteral("Twice"));
        const qint64 distinct =
            Select(QStringLiteral("select count(distinct n) from Twice"))[0][0].toLongLong();
        EXPECT_EQ(stored, distinct) << "rows stored twice, failure at " << position;
        EXPECT_EQ(r.Failed, Bad().size()) << position;
        // Nothing may be lost or counted twice: 999 stored plus 1 failed must give the 1000 sent.
        EXPECT_EQ(stored + r.Failed, 1000) << position;
        EXPECT_EQ(r.Failed, 1) << position;
        for (const QString& line : Bad())
            EXPECT_TRUE(line.contains(QStringLiteral("error 245"))) << line.toStdString();
        // Clears both rules before the next position, whose import must meet its own failures and
        // no leftovers.
        Run(QStringLiteral("EXEC quarvel_double_fail_clear"));
    }
}

// The same values sent as a parameter array, as literal statements (the retry of a failed
// array) and one by one are stored alike, and exactly.
TEST_F(WriterServerTest, ValuesRoundTripAlikeEveryWay) {
    const QStringList columns = {
        QStringLiteral("id"), QStringLiteral("big"), QStringLiteral("dec"), QStringLiteral("dt2"),
        QStringLiteral("dt"), QStringLiteral("txt"), QStringLiteral("uni"), QStringLiteral("flag"),
        QStringLiteral("f"),  QStringLiteral("nul")};
    // The nvarchar(max) column also steers Append to parameter arrays, so bulk copy need not be
    // switched off here.
    const QString definition =
        QStringLiteral("id int primary key, big bigint, dec decimal(38,10), dt2 datetime2(7), "
                       "dt datetime, txt nvarchar(max), uni nvarchar(50), flag bit, f float, "
                       "nul nvarchar(10)");
    // 10,000 characters with a different last one, so a value cut off at the end cannot compare
    // equal.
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
    // The three passes fill stored[0], stored[1] and stored[2] in this order; the first is checked
    // against literal values and the other two against the first.
    for (const Way& way : {Way{"Append", false}, Way{"Append", true}, Way{"Upsert", false}}) {
        Make(QStringLiteral("Vals"), definition);
        if (way.failArray) // a row already there makes the array fail; the others are retried
            Run(QStringLiteral("insert into Vals (id) values (4)"));
        Prepare(QStringLiteral("Vals"), columns, QString::fromLatin1(way.load),
                QStringLiteral("id"));
        // Row 3 sends "NONE" in this column and must come out as NULL, so the comparison with
        // "none" ignores case.
        Struct->NullIfValues.SetValue(QStringLiteral("nul"), QStringLiteral("none"));
        QList<QStringList> sent = rows;
        if (way.failArray)
            sent.append({"4", "", "", "", "", "", "", "", "", ""});
        const auto r = Import(columns, sent);
        // In the pass with the failing array, row 4 collides with the row already present and is
        // the one failure. Rows 1 to 3 shared its array and must arrive by the retry.
        EXPECT_EQ(r.Failed, way.failArray ? 1 : 0) << r.Errors.join(' ').toStdString();
        // Leaves out row 4, which exists in one pass only, so that the three results can be
        // compared whole.
        stored.append(Select(QStringLiteral("select * from Vals where id < 4 order by id")));
    }
    ASSERT_EQ(stored[0].size(), 3);
    const QVariantList& first = stored[0][0];
    EXPECT_EQ(first[1].toLongLong(), std::numeric_limits<qint64>::max());
    // Compared as text, because a double cannot hold 38 digits and would hide a loss in the last
    // places.
    EXPECT_EQ(first[2].toString(), QStringLiteral("1234567890123456789012345678.0123456789"));
    EXPECT_EQ(first[3].toString(), QStringLiteral("2021-03-05 10:20:30.1234567"));
    EXPECT_EQ(first[4].toString(), QStringLiteral("2021-03-05 10:20:30.123"));
    EXPECT_EQ(first[5].toString(), longText);
    EXPECT_EQ(first[6].toString(), QStringLiteral("中文 😀 Ελληνικά"));
    EXPECT_EQ(first[7].toLongLong(), 1);
    EXPECT_DOUBLE_EQ(first[8].toDouble(), 0.1);
    EXPECT_EQ(stored[0][1][5].toString(), QStringLiteral("O'Brien '& Co"));
    // Column 6 is uni and column 9 is nul: the words "null" and "(null)" become NULL even in text
    // columns.
    for (int c : {6, 9}) // "null", "(null)"
        EXPECT_TRUE(stored[0][1][c].isNull()) << c;
    for (int c = 1; c < 10; ++c) { // N/A, -, 1900-01-01, empty date, empty bit, nan, NULLIF
        // Columns 5 and 6 are the text columns that row 3 sends empty; an empty string is a value
        // there, whereas it means NULL for the date and bit columns.
        if (c != 5 && c != 6) {
            EXPECT_TRUE(stored[0][2][c].isNull()) << c;
        }
    }
    EXPECT_EQ(stored[0][2][5].toString(), QString()); // an empty text stays text
    EXPECT_FALSE(stored[0][2][5].isNull());
    // Compares all rows and columns at once, so a difference in any type between the ways of
    // sending fails here, including in columns without a check of their own above.
    EXPECT_EQ(stored[1], stored[0]);
    EXPECT_EQ(stored[2], stored[0]);
}

// Bulk copy stores exactly what parameter arrays store: every type it serves, dates in several
// formats, the NULL rules, Chinese and emoji. Rows whose values the driver could convert otherwise
// (a varchar value outside ASCII, a datetime fraction that
// rounds) go by array; a table with an nvarchar(max) column is written by arrays throughout.
TEST_F(WriterServerTest, BulkCopyStoresWhatArraysStore) {
    const QStringList columns = {
        QStringLiteral("id"),   QStringLiteral("big"),  QStringLiteral("dec"),
        QStringLiteral("dt2"),  QStringLiteral("dt"),   QStringLiteral("d"),
        QStringLiteral("sdt"),  QStringLiteral("uni"),  QStringLiteral("ansi"),
        QStringLiteral("flag"), QStringLiteral("f"),    QStringLiteral("m"),
        QStringLiteral("g"),    QStringLiteral("nul"),  QStringLiteral("dmy"),
        QStringLiteral("mdy"),  QStringLiteral("small")};
    const QString definition = QStringLiteral(
        "id int primary key, big bigint, dec decimal(38,10), dt2 datetime2(7), dt datetime, "
        "d date, sdt smalldatetime, uni nvarchar(50), ansi varchar(20), flag bit, f float, "
        "m money, g uniqueidentifier, nul nvarchar(10), dmy datetime2(3), mdy date, small "
        "smallint");
    QList<QStringList> rows = {
        {"1", "9223372036854775807", "1234567890123456789012345678.0123456789",
         "2021-03-05 10:20:30.1234567", "2021-03-05 10:20:30.120", "2021-03-05", "2021-03-05 10:20",
         QStringLiteral("中文 😀 Ελληνικά"), "plain", "true", "0.1", "12.3456",
         "6F9619FF-8B86-D011-B42D-00C04FC964FF", "x", "15/03/2021 13:14:15", "03/15/2021",
         "-32768"},
        {"2", "-9223372036854775808", "-0.0000000001", "1753-01-01 00:00:00",
         "2021-03-05 10:20:30.127", "1999-12-31", "2000-01-01 00:00:59", "O'Brien",
         QStringLiteral("Müller"), "False", "1e300", "-5", "null", "null", "1/2/2020 00:00:00",
         "12/31/1999", "32767"},
        {"3", "N/A", "-", "1900-01-01", "", "", "", "", "", "", "nan", "", "null", "NONE", "", "",
         ""},
        {"4", "12", "1.1234567890", "2021-03-05T23:59:59.9999999", "2021-03-05", "2021-03-05",
         "2021-03-05 10:20:00", "", "", "1", "-2.5E-3", "922337203685477.5807",
         "6f9619ff-8b86-d011-b42d-00c04fc964ff", "(null)", "28/02/2024 00:00:00", "2/29/2024", "0"},
    };
    // Filler rows to bring the total to 40. The day is i % 28 + 1, padded to two digits: 5 gives
    // 06, 28 gives 01 and 40 gives 13, so it stays a valid day of January.
    for (int i = 5; i <= 40; ++i)
        rows.append({QString::number(i), QString::number(i * 1000003LL),
                     QStringLiteral("%1.5").arg(i),
                     QStringLiteral("2020-01-%1 01:02:03").arg(i % 28 + 1, 2, 10, QLatin1Char('0')),
                     "", "", "", QStringLiteral("row %1 行").arg(i), "a", "0", QString::number(i),
                     "", "null", "", "", "", QString::number(i)});
    QList<QList<QVariantList>> stored;
    // The bulk pass comes first, so stored[0] holds its rows and stored[1] those of the parameter
    // arrays.
    for (const bool bulk : {true, false}) {
        TMsSqlWriter::SetBulkCopyOff(!bulk);
        Make(QStringLiteral("Vals"), definition);
        Prepare(QStringLiteral("Vals"), columns, QStringLiteral("Append"));
        Struct->NullIfValues.SetValue(QStringLiteral("nul"), QStringLiteral("none"));
        // These two columns need an explicit format since day and month are swapped between them:
        // "1/2/2020" in dmy is 1 February, while "12/31/1999" in mdy is 31 December.
        Struct->DateFormats.SetValue(QStringLiteral("dmy"),
                                     QStringLiteral("dd/mm/yyyy hh24:mi:ss"));
        Struct->DateFormats.SetValue(QStringLiteral("mdy"), QStringLiteral("mm/dd/yyyy"));
        const auto r = Import(columns, rows);
        EXPECT_EQ(r.Failed, 0) << r.Errors.join(QLatin1Char(' ')).toStdString()
                               << Bad().mid(0, 3).join(QLatin1Char('\n')).toStdString();
        if (bulk) {
            EXPECT_EQ(Writer->WriteMode, QStringLiteral("bulk_copy"));
            const auto* e = dynamic_cast<TBulkCopyExecutor*>(Writer->Executor());
            ASSERT_NE(e, nullptr);
            // The mode name alone does not prove that bulk copy took place, so the executor's own
            // flag and counters are checked too; NoBulkReason explains a failure here.
            EXPECT_TRUE(e->Bulk) << e->NoBulkReason.toStdString();
            EXPECT_EQ(e->BulkBatches, 1);
            // Every row must have gone by exactly one of the two routes: the two counts add up to
            // the 40 rows sent.
            EXPECT_EQ(e->RowsByBulk + e->RowsByArray, rows.size());
            EXPECT_EQ(e->RowsByArray, 2); // Müller in varchar and a datetime of .127; row 4 keeps
        }
        stored.append(Select(QStringLiteral("select * from Vals order by id")));
    }
    TMsSqlWriter::SetBulkCopyOff(false);
    ASSERT_EQ(stored[0].size(), rows.size());
    EXPECT_EQ(stored[0], stored[1]);
    // Repeats the comparison row by row so that a failure names the row. The bounds cover both
    // lists, as a non-fatal mismatch above does not stop the test.
    for (qsizetype i = 0; i < stored[0].size() && i < stored[1].size(); ++i)
        EXPECT_EQ(stored[0][i], stored[1][i]) << "row " << i + 1;
    EXPECT_EQ(stored[0][0][7].toString(), QStringLiteral("中文 😀 Ελληνικά"));
    EXPECT_EQ(stored[0][0][2].toString(),
              QStringLiteral("1234567890123456789012345678.0123456789"));
    EXPECT_EQ(stored[0][1][8].toString(), QStringLiteral("Müller"));

    // a large-object column: arrays carry its values whole
    Make(QStringLiteral("Vals"), QStringLiteral("id int, note nvarchar(max)"));
    Prepare(QStringLiteral("Vals"), {QStringLiteral("id"), QStringLiteral("note")},
            QStringLiteral("Append"));
    // 10,000 characters exceed the 4000 that a sized nvarchar column can hold, and the closing "!"
    // shows whether the end arrived.
    const QString longText = QString(9999, QChar(0x4E2D)) + QStringLiteral("!");
    Import({QStringLiteral("id"), QStringLiteral("note")}, {{"1", longText}});
    EXPECT_EQ(Writer->WriteMode, QStringLiteral("batch_operate"));
    EXPECT_EQ(Select(QStringLiteral("select note from Vals"))[0][0].toString(), longText);
}

// 100,000 rows of which 37 fail: duplicate keys fail their bulk batch, which goes again by
// arrays with their row-by-row retry; overlong texts and numbers out of range are refused before
// they are sent. Exactly the 37 are in the bad-record file, every other row is stored once.
TEST_F(WriterServerTest, BulkCopyKeepsExactlyTheBadRows) {
    const QStringList columns = {QStringLiteral("id"), QStringLiteral("name"),
                                 QStringLiteral("qty")};
    Make(QStringLiteral("Big"), QStringLiteral("id int primary key, name nvarchar(12), qty int"));
    Prepare(QStringLiteral("Big"), columns, QStringLiteral("Append"));
    // Collects the row numbers made bad below; they serve later to build the exact lines expected
    // in the file.
    QSet<int> bad;
    const auto rows = Numbered(100000, [&](int i) {
        QString id = QString::number(i), name = QStringLiteral("name %1").arg(i),
                qty = QString::number(i % 1000);
        // Matches 20017, 20417, ... 27617, which is 20 rows. Each takes the id of the row before
        // it, so 20016 is sent twice: the first is stored and the second, named "name 20017", is
        // refused.
        if (i > 20000 && i <= 28000 && i % 400 == 17) { // 20 duplicates, in one bulk batch
            id = QString::number(i - 1);
            bad.insert(i);
        } else if (i % 9000 == 5 && i > 9000) { // 11 texts too long
            // Matches 9005, 18005, ... 99005. The text has 24 characters against the column's 12,
            // while the longest regular name, "name 100000", has 11.
            name = QStringLiteral("much too long for twelve");
            bad.insert(i);
        } else if (i % 16000 == 3 && i > 16000) { // 6 numbers out of range
            // Matches 16003, 32003, ... 96003. The value lies above 2147483647, the largest int.
            qty = QStringLiteral("3000000000");
            bad.insert(i);
        }
        return QStringList{id, name, qty};
    });
    // Checks the generator itself: 20 + 11 + 6 = 37. If the conditions overlapped or were changed,
    // the later figures would mean nothing.
    ASSERT_EQ(bad.size(), 37);
    const auto r = Import(columns, rows);
    EXPECT_EQ(r.Failed, 37);
    const auto* e = dynamic_cast<TBulkCopyExecutor*>(Writer->Executor());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->BulkBatches, 9);
    // The duplicates all lie in one batch, so a single refusal is expected. The overlong texts and
    // large numbers must not cause further ones, as they are held back before sending.
    EXPECT_EQ(e->BulkBatchesRefused, 1);
    EXPECT_EQ(Count(QStringLiteral("Big")), 100000 - 37);
    // Regular rows have qty from 0 to 999, so any row found here would be a bad one that slipped
    // through.
    EXPECT_EQ(Count(QStringLiteral("Big where name = N'much too long for twelve' or qty > 1000")),
              0);
    const QStringList lines = Bad();
    ASSERT_EQ(lines.size(), 37);
    // each bad row once, with its values as the source gave them
    QSet<QString> expected;
    // Row i is at index i - 1 in the list. The values are taken from the rows as sent, so the file
    // must show the original text and not a converted one.
    for (int i : bad)
        expected.insert(QStringLiteral("\"%1\",\"%2\",\"%3\"")
                            .arg(rows[i - 1][0], rows[i - 1][1], rows[i - 1][2]));
    QSet<QString> inFile;
    // Keeps the first three fields and drops the error text after them. Splitting at commas works
    // because none of the values sent contains one.
    for (const QString& line : lines)
        inFile.insert(line.section(QLatin1Char(','), 0, 2));
    EXPECT_EQ(inFile, expected);
    // the server's own words
    EXPECT_EQ(lines.filter(QStringLiteral("Violation of PRIMARY KEY")).size(), 20);
    // the too long texts and the numbers out of range are refused before the server sees them
    EXPECT_EQ(lines.filter(QStringLiteral("more than the 12 of nvarchar(12)")).size(), 11);
    EXPECT_EQ(lines.filter(QStringLiteral("is outside the range of int")).size(), 6);
}

// Identity values: the ones the source gives are kept; without them the server numbers the rows
// as an array import would.
TEST_F(WriterServerTest, BulkCopyIdentity) {
    Make(QStringLiteral("Ident"), QStringLiteral("id int identity primary key, v nvarchar(10)"));
    // The identity column is mapped here, so the bulk batch must carry the ids 10 and 20 instead
    // of letting the server number the rows.
    Prepare(QStringLiteral("Ident"), {QStringLiteral("id"), QStringLiteral("v")},
            QStringLiteral("Append"));
    Import({QStringLiteral("id"), QStringLiteral("v")}, {{"10", "a"}, {"20", "b"}});
    EXPECT_EQ(Writer->WriteMode, QStringLiteral("bulk_copy"));
    // One bulk batch shows that the rows did not fall back to parameter arrays, which could have
    // stored the same ids.
    EXPECT_EQ(dynamic_cast<TBulkCopyExecutor*>(Writer->Executor())->BulkBatches, 1);
    EXPECT_EQ(Count(QStringLiteral("Ident where id in (10, 20)")), 2);
    // After the import an explicit id from an ordinary insert is still refused, so no identity
    // setting is left on in the session.
    EXPECT_THROW(Run(QStringLiteral("insert into Ident (id, v) values (30, N'x')")), Exception);

    Prepare(QStringLiteral("Ident"), {QStringLiteral("v")}, QStringLiteral("Append"));
    Import({QStringLiteral("v")}, {{"c"}, {"d"}});
    EXPECT_EQ(dynamic_cast<TBulkCopyExecutor*>(Writer->Executor())->BulkBatches, 1);
    // Leaves out the first import. Numbering continues after the highest stored id, 20, and
    // follows the order in which the rows were sent: c gets 21 and d gets 22.
    const auto rows = Select(QStringLiteral("select id, v from Ident where id > 20 order by id"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0], QVariantList({21, QStringLiteral("c")}));
    EXPECT_EQ(rows[1], QVariantList({22, QStringLiteral("d")}));
}

// One by one: values the column cannot keep are refused before they are sent, so the transaction
// of the records around them stays whole and nothing is sent twice.
TEST_F(WriterServerTest, OneByOneRefusesBadValuesBeforeTheServer) {
    const QStringList columns = {QStringLiteral("id"), QStringLiteral("d"), QStringLiteral("s")};
    Make(QStringLiteral("Lines"), QStringLiteral("id int primary key, d datetime, s nvarchar(5)"));
    // Upsert is what selects the one-by-one executor for this table.
    Prepare(QStringLiteral("Lines"), columns, QStringLiteral("Upsert"), QStringLiteral("id"));
    const auto r =
        Import(columns, Numbered(250, [](int i) {
                   // Row 150 has a date before 1753, where datetime begins, and row 170 has 7
                   // characters for nvarchar(5). Both come after many good rows, so an error at
                   // the server could undo work already done.
                   return QStringList{QString::number(i),
                                      i == 150 ? QStringLiteral("1700-01-01")
                                               : QStringLiteral("2021-03-05"),
                                      i == 170 ? QStringLiteral("toolong") : QStringLiteral("ok")};
               }));
    auto* one = dynamic_cast<TOneByOneExecutor*>(Writer->Executor());
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(r.Failed, 2) << r.Errors.join(' ').toStdString();
    EXPECT_EQ(Count(QStringLiteral("Lines")), 248);
    // Zero means that no earlier row had to be sent again, so the two refusals did not cost the
    // open transaction.
    EXPECT_EQ(one->Resent, 0);
    const QStringList bad = Bad();
    ASSERT_EQ(bad.size(), 2);
    // The lines stand in the order of the rows sent, so the date of row 150 comes before the text
    // of row 170.
    EXPECT_TRUE(bad[0].startsWith(QStringLiteral("\"150\",\"1700-01-01\"")));
    EXPECT_TRUE(bad[0].contains(QStringLiteral("outside the range of datetime")));
    EXPECT_TRUE(bad[1].startsWith(QStringLiteral("\"170\"")));
}

TEST_F(WriterServerTest, OneByOneSurvivesADeadlock) {
    if (!test::TMssqlServer::Instance().IsDouble())
        GTEST_SKIP() << "the failure is injected by the test double";
    const QStringList columns = {QStringLiteral("id"), QStringLiteral("s")};
    Make(QStringLiteral("Dead"), QStringLiteral("id int primary key, s nvarchar(20)"));
    // Upsert gives one statement per row, so a failure can be aimed at a single row by counting
    // statements: 129 pass and the next one fails.
    Prepare(QStringLiteral("Dead"), columns, QStringLiteral("Upsert"), QStringLiteral("id"));
    // the 130th upsert is chosen as the deadlock victim
    Run(QStringLiteral(
        "EXEC quarvel_double_fail 1205, N'if not exists (select 1 from [dbo].[Dead]', 129"));
    const auto r = Import(columns, Numbered(200, [](int i) {
                              return QStringList{QString::number(i), QStringLiteral("v")};
                          }));
    // The victim is counted as failed and is not tried again, while the rows around it must all be
    // stored: 200 - 1 = 199.
    EXPECT_EQ(r.Failed, 1);
    EXPECT_EQ(Count(QStringLiteral("Dead")), 199);
    ASSERT_EQ(Bad().size(), 1);
    EXPECT_TRUE(Bad()[0].startsWith(QStringLiteral("\"130\"")));
    EXPECT_TRUE(Bad()[0].contains(QStringLiteral("deadlock")));
    // A deadlock rolls back the victim's whole transaction, so good rows that were not yet
    // committed have to be sent again. The 29 correspond to rows 101 to 129; the first 100 were
    // already committed.
    EXPECT_EQ(dynamic_cast<TOneByOneExecutor*>(Writer->Executor())->Resent, 29);
}

} // namespace
