#include "app/App.h"
#include "app/Log.h"
#include "platform/Exception.h"
#include "source/XmlReader.h"
#include "source/XmlSourceOptions.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

using namespace quarvel;

namespace {

const QString Data = QStringLiteral(QUARVEL_TEST_DATA);
const QString Here = QStringLiteral(QUARVEL_TEST_SOURCE_DIR);

class SourceOptionsTest : public test::TTempHome {};

TEST_F(SourceOptionsTest, XmlOptionsKeysRoundTripAndLegacyForms) {
    const QString session = Path(QStringLiteral("s.xif"));
    TXmlSourceOptions a;
    a.SetSourceFile(Data + QStringLiteral("/orders.xml"));
    a.SetDataItem(QStringLiteral("<shop:Orders>|<shop:Order>"));
    a.Sublevel = 2;
    a.RecordOn = QStringLiteral("Lines/Line");
    a.ColumnIndexes = {QStringLiteral("0"), QStringLiteral("2")};
    a.SelectedColumnNames = {QStringLiteral("id"), QStringLiteral("Customer")};
    a.SaveToFile(session, QStringLiteral("Load"));
    EXPECT_EQ(ReadFile(session), QByteArray("[Load]\r\nColumns=1|3\r\nSelectedColumnNames=id|"
                                            "Customer\r\nMapColumns=0\r\nSourceFile=") +
                                     (Data + QStringLiteral("/orders.xml")).toUtf8() +
                                     "\r\nSourceUrl=\r\nDataItem=<shop:Orders>|<shop:Order>"
                                     "\r\nSublevel=2\r\nRecordOn=Lines/Line\r\n");
    EXPECT_EQ(a.SourceName, QStringLiteral("shop:Orders"));
    TXmlSourceOptions b;
    b.LoadFromFile(session, QStringLiteral("Load"));
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_EQ(b.ColumnIndexes, QStringList({QStringLiteral("0"), QStringLiteral("2")}));
    b.RecordOn = QStringLiteral("lines/line");
    EXPECT_FALSE(a.IsEqual(b)); // letter case counts

    // RecordTag and DataFile of older files; a missing Sublevel is 1
    TXmlSourceOptions old;
    old.LoadFromFile(
        WriteFile(QStringLiteral("old.xif"), "[Load]\nRecordTag=book\nDataFile=/d/books.xml\n"),
        QStringLiteral("Load"));
    EXPECT_EQ(old.DataItem, QStringLiteral("|book"));
    EXPECT_EQ(old.SourceName, QStringLiteral("|book"));
    EXPECT_EQ(old.GetSourceFile(), QStringLiteral("/d/books.xml"));
    EXPECT_EQ(old.SourceTitle, QStringLiteral("books"));
    EXPECT_EQ(old.Sublevel, 1);
    EXPECT_EQ(old.GetParam(QStringLiteral("DataFile")), QStringLiteral("/d/books.xml"));
    EXPECT_EQ(old.GetSourcePath(), QStringLiteral("/d/books.xml"));
}

TEST_F(SourceOptionsTest, DataItemNamesAndColumnLookups) {
    struct Case {
        const char* path;
        const char* name;
    };
    for (const Case& c :
         {Case{"<catalog>|<books>|<book>", "books"}, Case{"<catalog>|<book>", "catalog"},
          Case{"<catalog>", "catalog"}, Case{"|book", "|book"}})
        EXPECT_EQ(TXmlSourceOptions::GetDataItemName(QString::fromLatin1(c.path)),
                  QString::fromLatin1(c.name))
            << c.path;
    TXmlSourceOptions o;
    o.OriginColumnNames = {QStringLiteral("a"), QStringLiteral("price^1"), QStringLiteral("b")};
    EXPECT_EQ(o.FindColumnIndex(QStringLiteral("A")), 0);
    EXPECT_EQ(o.FindColumnIndex(QStringLiteral("price")), 1);
    EXPECT_EQ(o.FindColumnIndex(QStringLiteral("b^2")), 2);
    EXPECT_EQ(o.FindColumnIndex(QStringLiteral("zzz")), -1);
}

TEST_F(SourceOptionsTest, SamplingAndTheReaderForConverting) {
    TXmlSourceOptions o;
    o.SetSourceFile(Data + QStringLiteral("/orders.xml"));
    o.SetDataItem(QStringLiteral("<shop:Orders>|<shop:Order>"));
    o.PrepareConvert();
    EXPECT_EQ(
        o.OriginColumnNames,
        QStringList({QStringLiteral("id"), QStringLiteral("status"), QStringLiteral("Customer"),
                     QStringLiteral("Total"), QStringLiteral("Note"),
                     QStringLiteral("Customer/vip"), QStringLiteral("Total/currency")}));
    ASSERT_EQ(o.SampleRows.size(), 2);
    EXPECT_EQ(o.SampleRows[1][2], QStringLiteral("O'Brien & Sons é"));
    EXPECT_EQ(o.GetDataReader(), o.DataReader()); // all columns: the reader itself
    o.ClearSelection();
    o.AddSelectedColumn(3, QStringLiteral("Total"));
    o.AddSelectedColumn(0, QStringLiteral("id"));
    TDataReader* subset = o.GetDataReader();
    ASSERT_NE(subset, o.DataReader());
    subset->Open();
    subset->GotoIndex(1);
    EXPECT_EQ(subset->GetColumnName(0), QStringLiteral("Total"));
    EXPECT_EQ(subset->GetValue(1), QStringLiteral("1001"));
}

TEST_F(SourceOptionsTest, NToNTriesTheStoredDataItemOnEachFile) {
    TXmlSourceOptions o;
    o.SetType = QStringLiteral("SetTypeNToN");
    // the first entry is never compared with the real root: the path still finds its records
    o.SetDataItem(QStringLiteral("<root>|<row>"));
    o.SetSourceFile(
        WriteFile(QStringLiteral("other.xml"), "<other><row a='1'/><row a='2'/></other>"));
    o.PrepareDataReader();
    EXPECT_EQ(o.XmlReader()->DataItem, QStringLiteral("<root>|<row>"));
    EXPECT_EQ(o.SourceName, QStringLiteral("root"));
    // a step that this file does not have fails the file
    o.SetDataItem(QStringLiteral("<root>|<missing>|<row>"));
    EXPECT_THROW(o.PrepareDataReader(), Exception);
}

// "Sublevel" takes what the source page offers; a deep document is safe at every level.
TEST_F(SourceOptionsTest, TheSublevelIsBoundedAndDeepDocumentsAreSafe) {
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    deep += "x";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    const QString xml = WriteFile(QStringLiteral("deep.xml"), deep);
    for (const char* level : {"0", "11", "1000000", "x"}) {
        const QString session =
            WriteFile(QStringLiteral("deep.xif"),
                      QStringLiteral("[Load]\nSourceFile=%1\nDataItem=<a>|<a>\nSublevel=%2\n")
                          .arg(xml, QString::fromLatin1(level))
                          .toUtf8());
        TXmlSourceOptions o;
        try {
            o.LoadFromFile(session, QStringLiteral("Load"));
            ADD_FAILURE() << level;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QStringLiteral("\"Sublevel\"")))
                << e.Message().toStdString();
        }
    }
    TXmlReader r;
    r.SetFileName(xml);
    r.DataItem = QStringLiteral("<a>|<a>");
    r.Sublevel = 10;
    EXPECT_NO_THROW(r.Open()); // ten levels down a hundred thousand, without a crash
    r.Close();
}

TEST_F(SourceOptionsTest, UrlSourcesDownloadWhenASessionIsLoaded) {
    const QString served = WriteFile(QStringLiteral("served.xml"), "<r><a>1</a></r>");
    QProcess server;
    server.start(QStringLiteral("python3"), {Here + QStringLiteral("/http_server.py"), served});
    ASSERT_TRUE(server.waitForReadyRead(10000));
    const int port = server.readLine().trimmed().toInt();
    TLog::Initialize();
    TMemoryLogAppender cmdline;
    TLog::GetLogger(QStringLiteral("cmdline")).AddAppender(&cmdline);
    const QString local = Path(QStringLiteral("local/copy.xml"));
    QDir().mkpath(Path(QStringLiteral("local")));
    const QString session = WriteFile(
        QStringLiteral("url.xif"),
        QStringLiteral("[Load]\nSourceFile=%1\nSourceUrl=http://127.0.0.1:%2/orders.xml\n")
            .arg(local)
            .arg(port)
            .toUtf8());
    TXmlSourceOptions o;
    o.LoadFromFile(session, QStringLiteral("Load"));
    EXPECT_EQ(ReadFile(local), QByteArray("<r><a>1</a></r>"));
    EXPECT_EQ(o.GetSourcePath(), QStringLiteral("http://127.0.0.1:%1/orders.xml").arg(port));
    EXPECT_EQ(o.GetSourceFileName(), QStringLiteral("copy.xml"));
    EXPECT_TRUE(cmdline.GetText().contains(QStringLiteral("[info]\tStart download")));
    EXPECT_TRUE(cmdline.GetText().contains(QStringLiteral("[info]\tEnd download")));

    WriteFile(QStringLiteral("bad.xif"),
              QStringLiteral("[Load]\nSourceFile=%1\nSourceUrl=http://127.0.0.1:%2/missing\n")
                  .arg(Path(QStringLiteral("none.xml")))
                  .arg(port)
                  .toUtf8());
    try {
        TXmlSourceOptions failing;
        failing.LoadFromFile(Path(QStringLiteral("bad.xif")), QStringLiteral("Load"));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Download exception: ")))
            << e.Message().toStdString();
    }
    TLog::GetLogger(QStringLiteral("cmdline")).RemoveAppender(&cmdline);
    server.kill();
    server.waitForFinished();
}

TEST_F(SourceOptionsTest, FolderChoiceKeysItemsAndMoves) {
    WriteFile(QStringLiteral("data/a.xml"), "<r/>");
    WriteFile(QStringLiteral("data/sub/x.xml"), "<r/>");
    const QString folder = Path(QStringLiteral("data"));
    const QString sep = QDir::separator();
    const QString session = WriteFile(QStringLiteral("n.xin"),
                                      QStringLiteral("[Load]\nDataFolder=%1\nRecursive=1\nExt=xml\n"
                                                     "MoveFiles=1\nMoveToFolder=%2\n")
                                          .arg(folder, Path(QStringLiteral("done")))
                                          .toUtf8());
    TFolderChoiceOptions f;
    f.LoadFromFile(session, QStringLiteral("Load"));
    EXPECT_EQ(f.Filter, QStringLiteral("*.xml"));
    EXPECT_EQ(f.GetItemCount(), 2);
    QStringList names = f.GetItemNames();
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral("a.xml"),
                                  QStringLiteral("sub") + sep + QStringLiteral("x.xml")}));
    EXPECT_EQ(f.ToItemPath(QStringLiteral("sub/x.xml")),
              folder + sep + QStringLiteral("sub") + sep + QStringLiteral("x.xml"));
    EXPECT_EQ(f.DeriveDestName(folder + QStringLiteral("/sub/x.xml")),
              QStringLiteral("sub") + sep + QStringLiteral("x"));
    EXPECT_GE(f.IndexOfItem(QStringLiteral("A.XML")), 0);
    TXmlSourceOptions item;
    item.SetType = QStringLiteral("SetTypeNTo1");
    f.FileNameAsColumn = true;
    f.ApplyItem(item, f.IndexOfItem(QStringLiteral("a.xml")));
    EXPECT_EQ(item.GetSourceFile(), folder + sep + QStringLiteral("a.xml"));
    EXPECT_TRUE(item.FileNameAsColumn);
    QDir().mkpath(Path(QStringLiteral("done")));
    f.ItemsConverted({folder + sep + QStringLiteral("a.xml")});
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("done/a.xml"))));

    TFolderChoiceOptions all;
    all.LoadFromFile(WriteFile(QStringLiteral("m.xin"), "[Load]\nExt=all\n"),
                     QStringLiteral("Load"));
    EXPECT_EQ(all.Filter, QStringLiteral("*.*"));
    all.SaveToFile(Path(QStringLiteral("saved.xin")), QStringLiteral("Load"));
    EXPECT_EQ(ReadFile(Path(QStringLiteral("saved.xin"))),
              QByteArray("[Load]\r\nDataFolder=\r\nRecursive=0\r\nFilter=*.*\r\nMoveFiles="
                         "0\r\nMoveToFolder=\r\nFileNameAsColumn=0\r\nWithoutExt=0\r\n"));
    // the file name column's settings come back with the session; a change of any setting is
    // a change of the session
    all.FileNameAsColumn = true;
    all.WithoutExt = true;
    all.SaveToFile(Path(QStringLiteral("saved.xin")), QStringLiteral("Load"));
    TFolderChoiceOptions back;
    back.LoadFromFile(Path(QStringLiteral("saved.xin")), QStringLiteral("Load"));
    EXPECT_TRUE(back.FileNameAsColumn);
    EXPECT_TRUE(back.WithoutExt);
    EXPECT_TRUE(back.IsEqual(all));
    back.MoveFiles = true;
    EXPECT_FALSE(back.IsEqual(all));
}

} // namespace
