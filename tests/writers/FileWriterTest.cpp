// The script writer and the bad-record file; the scripts are run back through the script
// executor against the test double.
#include "writers/FileWriter.h"
#include "DoubleConnection.h"
#include "WriterRun.h"
#include "app/Settings.h"
#include "app/TextEncoding.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "platform/LocaleInfo.h"
#include "support/TestSupport.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace quarvel;

namespace {

// Gives an empty array for a file that cannot be opened, so a missing file fails any comparison
// with non-empty content instead of stopping the test.
QByteArray ReadAll(const QString& name) {
    QFile f(name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fixture for tests with and without a database. SetUp registers the classes and units the
// writers need, and a test that wants a connection calls Connect itself, so the encoding and
// bad-record tests run without one.
class FileWriterTest : public test::TTempHome {
protected:
    void SetUp() override {
        test::TTempHome::SetUp();
        // The rows below spell numbers and months the English way ("1,234.50", "5 March 2021"), so
        // the locale is fixed here and the results do not hang on the machine's own.
        platform::TLocaleInfo::Pin(QLocale(QLocale::English));
        RegisterDBClasses();
        RegisterWriterClasses();
        InitializeUnits();
    }
    void TearDown() override {
        // Factory is null unless the test called Connect. The connection is closed before the
        // units are finalized, and the rest is undone in the reverse order of SetUp.
        if (Factory)
            Factory->GetConnection().Disconnect();
        FinalizeUnits();
        platform::TLocaleInfo::Unpin();
        test::TTempHome::TearDown();
    }
    void Connect() {
        Factory = std::make_unique<TDBObjectFactory>(QStringLiteral("MsSql"));
        Factory->GetConnection().Connect(test::TMssqlServer::Instance().ConnectionString());
        // Convert is handed the address of the connection inside Factory, so Connect has to build
        // the factory first, and Factory must not be replaced while Convert is in use.
        Convert.SetConnection(&Factory->GetConnection());
    }
    void Run(const QString& sql) { Factory->GetSqlExecutor().Execute(sql); }
    QList<QVariantList> Select(const QString& sql) {
        platform::TUniQuery q(Factory->GetConnection());
        q.SQL = sql;
        q.Open();
        return q.Rows();
    }
    // Describes an existing table for one load type. The factory, schema and table name are set
    // before FillStruct runs, and FieldNames is assigned after it so that the caller's column list
    // is the one that stands. The result carries a raw pointer to Factory and must not outlive it.
    std::unique_ptr<TDBTableStruct> Describe(const QString& table, const QStringList& columns,
                                             const QString& load) {
        auto s = std::make_unique<TDBTableStruct>();
        s->SetFactory(Factory.get());
        s->Clear();
        s->SchemaName = QStringLiteral("dbo");
        s->TableName = table;
        s->LoadType = load;
        s->UpdateKey = QStringLiteral("id");
        s->FillStruct();
        s->FieldNames = columns;
        return s;
    }

    // Declared before Convert so that it is destroyed after it: members go in reverse order, and
    // Convert was given an address inside this object.
    std::unique_ptr<TDBObjectFactory> Factory;
    TDBConvertObjectFactory Convert;
};

TEST_F(FileWriterTest, EncodingsMarksNamesAndBackups) {
    struct Case {
        const char* encoding;
        QByteArray mark;
        QByteArray text; // of "aé"
    };
    // The UTF-16 texts give their length of 4 because a QByteArray made from a plain C string ends
    // at the first zero byte: "a\0\xE9\0" would shrink to one byte and "\0a\0\xE9" to none. The
    // last row fixes the fallback: an encoding name the writer does not know yields little-endian
    // UTF-16 without a mark.
    const Case cases[] = {
        {"UTF-8", QByteArray(), QByteArray("a\xC3\xA9")},
        {"UTF-8 + BOM", QByteArray("\xEF\xBB\xBF"), QByteArray("a\xC3\xA9")},
        {"Unicode", QByteArray("\xFF\xFE"), QByteArray("a\0\xE9\0", 4)},
        {"Unicode Big Endian", QByteArray("\xFE\xFF"), QByteArray("\0a\0\xE9", 4)},
        {"Something", QByteArray(), QByteArray("a\0\xE9\0", 4)},
    };
    for (const Case& c : cases) {
        TTxtWriter w;
        w.SetEncoding(QString::fromLatin1(c.encoding));
        // The same file name serves all the cases, so a case also fails if bytes of the one before
        // it are still in the file.
        w.SetFileName(Path(QStringLiteral("enc.txt")));
        w.SetFieldNames({QStringLiteral("a")});
        w.BeforeWork();
        w.WriteText(QStringLiteral("aé"));
        w.AfterWork();
        // The comparison is exact: WriteText adds no line break, and no header appears because
        // none was asked for.
        EXPECT_EQ(ReadAll(w.FileName), c.mark + c.text) << c.encoding;
    }

    TTxtWriter w;
    w.SetEncoding(QStringLiteral("UTF-8"));
    // Each date part stands between its own pair of "#", and the text outside the pairs is kept.
    // On 5 March 2021 the name becomes out/load_20210305.txt. It is resolved as soon as it is set,
    // before BeforeWork, which the check on FileName relies on.
    w.SetFileName(Path(QStringLiteral("out/load_#yyyy##MM##dd#.txt")));
    const QString expected = Path(QStringLiteral("out/load_")) +
                             QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                             QStringLiteral(".txt");
    EXPECT_EQ(w.FileName, expected);
    w.SetFieldNames({QStringLiteral("a"), QStringLiteral("b")});
    w.SetWriteHeader(true);
    // Three runs are needed to pin the backup rule: after the third, the file holds "third" and
    // the .bak holds "second", so an existing backup is replaced rather than kept from the first
    // run.
    for (const char* generation : {"first", "second", "third"}) {
        w.BeforeWork();
        w.BeginRecord();
        w.SetValue(0, QString::fromLatin1(generation));
        w.SetValue(1, QStringLiteral("say \"hi\"\r\nthere"));
        w.Write();
        w.AfterWork();
    }
    // One header and one record: a run starts the file afresh instead of appending. Inside a value
    // the quotes are doubled and the CR LF pair becomes a single space, which keeps a record on
    // one line.
    EXPECT_EQ(QString::fromUtf8(ReadAll(expected)),
              QStringLiteral("\"a\",\"b\"\r\n\"third\",\"say \"\"hi\"\" there\"\r\n"));
    EXPECT_TRUE(QString::fromUtf8(ReadAll(expected + QStringLiteral(".bak")))
                    .contains(QStringLiteral("second")));
}

// The bad-record file is UTF-8 throughout, keeps every kind of entry in one file, gives each
// record its reason, and is gone after a run without bad records.
TEST_F(FileWriterTest, BadRecordFile) {
    const QString name = Path(QStringLiteral("src/orders_bad.txt"));
    QDir().mkpath(Path(QStringLiteral("src")));
    test::TRowsReader reader({QStringLiteral("id"), QStringLiteral("name")},
                             {{"1", "Ωmega, \"quoted\"\nline"}}, name);
    TBadFileCreator bad;
    // Init ties the creator to the reader, which supplies the file name, the column names and the
    // current record. The order used is Init, StartCreate, then opening the reader.
    bad.Init(&reader);
    bad.StartCreate();
    reader.Open();
    bad.WriteText(QStringLiteral("a text of its own: é"));
    // WriteRecord gets just the reason and takes the values from the reader's current record,
    // while WriteRow brings its own values and needs no record.
    bad.WriteRecord(QStringLiteral("refused:\r\nwhy"));
    bad.WriteRow({QStringLiteral("2"), QStringLiteral("中文")}, QStringLiteral("too long"));
    bad.Finish();
    EXPECT_TRUE(bad.HasRecords);
    // The header comes first even though the first entry was free text. A lone line feed in a
    // value is dropped, giving ""quoted""line, whereas the CR LF in the reason turns into a space.
    EXPECT_EQ(ReadAll(name),
              QStringLiteral("\uFEFF\"id\",\"name\",\"Reason\"\r\na text of its own: é\r\n"
                             "\"1\",\"Ωmega, \"\"quoted\"\"line\",\"refused: why\"\r\n"
                             "\"2\",\"中文\",\"too long\"\r\n")
                  .toUtf8());
    EXPECT_FALSE(QFile::exists(name + QStringLiteral(".bak")));

    // a run without bad records leaves no file behind
    bad.Init(&reader);
    // The file of the first run is still there at this point, so the check below shows that a run
    // with nothing to report removes an old file too.
    bad.StartCreate();
    bad.Finish();
    EXPECT_FALSE(QFile::exists(name));

    // a folder that cannot be written: Documents/Quarvel
    QFile blocker(Path(QStringLiteral("blocker")));
    // A plain file named "blocker" makes the path blocker/x_bad.txt impossible to create, whatever
    // rights the test runs with.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    test::TRowsReader elsewhere({QStringLiteral("id")}, {{"1"}},
                                Path(QStringLiteral("blocker/x_bad.txt")));
    TBadFileCreator moved;
    moved.Init(&elsewhere);
    moved.StartCreate();
    elsewhere.Open();
    moved.WriteRecord(QStringLiteral("r"));
    moved.Finish();
    // Just the file's base name moves to the fallback folder, and BadFileName is updated so that
    // callers can find it.
    EXPECT_EQ(moved.BadFileName, GetDocumentsDir() + QStringLiteral("/Quarvel/x_bad.txt"));
    EXPECT_TRUE(QFile::exists(moved.BadFileName));
}

// The script of each load type, run back through the script executor into a fresh table, gives
// the rows a direct import gives.
TEST_F(FileWriterTest, ScriptsRunBackLikeADirectImport) {
    Connect();
    const QStringList columns = {QStringLiteral("id"), QStringLiteral("name"),
                                 QStringLiteral("born"), QStringLiteral("qty")};
    const QString definition = QStringLiteral(
        "id int primary key, name nvarchar(40), born datetime2(3), qty decimal(10,2)");
    // Row 1 holds what a script reader could mistake for syntax: a quote, a semicolon, GO on a
    // line of its own and a comment sign. Rows 2 and 3 add characters outside the Latin range and
    // three spellings of NULL: "N/A" for a number, "null" for a text and "-" for a date.
    const QList<QStringList> rows = {
        {"1", "O'Brien; GO\nGO\n -- not a comment", "2021-03-05 10:20:30.5", "1,234.50"},
        {"2", "中文 😀", "5 March 2021", "N/A"},
        {"3", "null", "-", "7"},
    };
    struct Case {
        const char* load;
        const char* encoding;
        const char* start; // the script's first statement
    };
    const Case cases[] = {
        {"Append", "UTF-8", "insert into [dbo].[Script]"},
        {"Replace", "UTF-8 + BOM", "delete from [dbo].[Script];"},
        {"Update", "Unicode", "update [dbo].[Script] set"},
        {"Upsert", "Unicode Big Endian", "if not exists (select 1 from [dbo].[Script]"},
        {"Append", "ANSI", "insert into [dbo].[Script]"},
    };
    for (const Case& c : cases) {
        const QString load = QString::fromLatin1(c.load);
        // the direct import
        for (const char* table : {"Direct", "Script"}) {
            Run(QStringLiteral("drop table if exists %1;\ncreate table %1 (%2)")
                    .arg(QString::fromLatin1(table), definition));
            // An update changes existing rows only, so ids 1 to 3 must be there beforehand. Id 9
            // is in no input row: it has to survive Update and vanish with Replace. Upsert starts
            // from an empty table and therefore takes its insert branch.
            if (load == QStringLiteral("Update") || load == QStringLiteral("Replace"))
                Run(QStringLiteral(
                        "insert into %1 (id, name) values (1, N'a'), (2, N'b'), (3, N'c'), "
                        "(9, N'gone unless replaced')")
                        .arg(QString::fromLatin1(table)));
        }
        auto direct = Describe(QStringLiteral("Direct"), columns, load);
        auto writer = CreateWriter(Convert);
        writer->SetTableStruct(direct.get());
        test::TRowsReader reader(columns, rows, Path(QStringLiteral("direct_bad.txt")));
        TBadFileCreator bad;
        EXPECT_EQ(test::RunWriter(*writer, reader, bad).Failed, 0) << c.load;

        auto script = Describe(QStringLiteral("Script"), columns, load);
        TSqlWriter sql;
        sql.SetTableStruct(script.get());
        sql.SetEncoding(QString::fromLatin1(c.encoding));
        sql.SetFileName(Path(QStringLiteral("script.sql")));
        test::TRowsReader again(columns, rows, Path(QStringLiteral("script_bad.txt")));
        TBadFileCreator none;
        // This run produces the script file; the rows reach the table when the text is executed
        // below.
        EXPECT_EQ(test::RunWriter(sql, again, none).Failed, 0) << c.load;
        const QByteArray bytes = ReadAll(sql.FileName);
        const QByteArray mark = TFileWriter::ByteOrderMark(QString::fromLatin1(c.encoding));
        ASSERT_TRUE(bytes.startsWith(mark)) << c.encoding;
        const QString encodingName = QString::fromLatin1(c.encoding) == QStringLiteral("ANSI")
                                         ? encoding::Utf8
                                         : EncodingOfMark(mark);
        // The mark is cut off before decoding, otherwise it would stand in front of the first
        // statement and the check on the start of the text would fail.
        const QString text = DecodeText(bytes.mid(mark.size()), encodingName);
        EXPECT_TRUE(text.startsWith(QString::fromLatin1(c.start))) << text.left(80).toStdString();
        Run(text);
        const QString order = QStringLiteral(" order by id");
        // Both selects are ordered by the key, as SQL promises no row order without it and the two
        // lists are compared position by position.
        EXPECT_EQ(Select(QStringLiteral("select * from Script") + order),
                  Select(QStringLiteral("select * from Direct") + order))
            << c.load;
    }
    // the direct import stored what the rows say
    const auto stored = Select(QStringLiteral("select name, born, qty from Direct where id = 1"));
    // Equal tables could still be wrong in the same way, so one row is checked against fixed
    // texts. Direct holds the rows of the last case here: ".5" is read back as .500 from
    // datetime2(3), and the grouping comma of "1,234.50" is gone.
    EXPECT_EQ(stored[0][0].toString(), QStringLiteral("O'Brien; GO\nGO\n -- not a comment"));
    EXPECT_EQ(stored[0][1].toString(), QStringLiteral("2021-03-05 10:20:30.500"));
    EXPECT_EQ(stored[0][2].toString(), QStringLiteral("1234.50"));
}

} // namespace
