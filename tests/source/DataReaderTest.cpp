#include "source/DataReader.h"
#include "platform/Exception.h"
#include "support/TestSupport.h"

using namespace quarvel;

namespace {

// A file reader over a fixed grid: rows × columns of "r<row>c<col>".
class TGridReader : public TFileReader {
public:
    QString ClassName() const override { return QStringLiteral("TGridReader"); }
    TGridReader(int rows, int columns) : FRows(rows) {
        for (int c = 0; c < columns; ++c)
            FColumns.append(QStringLiteral("c%1").arg(c));
    }
    void Open() override { FRowIndex = 0; }
    void Close() override {}
    void GotoIndex(int k) override { FRowIndex = k; }
    bool HasNext() override { return FRowIndex < FRows; }
    void Next() override { ++FRowIndex; }
    int GetRowCount() const override { return FRows; }
    QString GetFieldValue(int i) override { return QStringLiteral("r%1c%2").arg(FRowIndex).arg(i); }

private:
    int FRows;
};

class DataReaderTest : public test::TTempHome {};

TEST_F(DataReaderTest, FileChecksAndTheFileNameColumn) {
    TGridReader reader(3, 5);
    try {
        reader.SetFileName(Path(QStringLiteral("missing.xml")));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Can not find file: ") + Path(QStringLiteral("missing.xml")));
    }
    const QString empty = WriteFile(QStringLiteral("empty.xml"), QByteArray());
    try {
        reader.SetFileName(empty);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("The file is empty: ") + empty);
    }
    EXPECT_TRUE(reader.FileName().isEmpty()); // the previous file name is kept

    const QString orders = WriteFile(QStringLiteral("orders.xml"), "<a/>\n<b/>\n");
    reader.SetFileName(orders);
    EXPECT_EQ(reader.LineCount(), 2);
    reader.FileNameAsColumn = true;
    EXPECT_EQ(reader.GetColumnCount(), 6);
    EXPECT_EQ(reader.GetColumnName(5), QStringLiteral("FileName"));
    EXPECT_EQ(reader.GetValue(5), QStringLiteral("orders.xml"));
    reader.WithoutExt = true;
    EXPECT_EQ(reader.GetValue(5), QStringLiteral("orders"));
    EXPECT_EQ(reader.GetValue(1), QStringLiteral("r0c1"));
    EXPECT_EQ(reader.GetDesc(), QStringLiteral("From File: ") + orders);
    EXPECT_EQ(reader.GetDebugInfo(),
              QStringLiteral("DataReader class TGridReader\r\n Desc: From File: ") + orders);
}

TEST_F(DataReaderTest, BadRecordFileNames) {
    struct Case {
        const char* file;
        const char* bad;
    };
    const Case cases[] = {
        {"/d/orders.xml", "/d/orders_bad.txt"}, {"/d/report.XML", "/d/report_bad.txt"},
        {"/d/data.xlsx", "/d/data_bad.csv"},    {"/d/data.txt", "/d/data_bad.csv"},
        {"/d/data", "/d/data_bad.txt"},         {"/d.v1/data", "/d.v1/data_bad.txt"}};
    for (const Case& c : cases)
        EXPECT_EQ(TFileReader::BadFileNameOf(QString::fromLatin1(c.file)),
                  QString::fromLatin1(c.bad))
            << c.file;
}

TEST_F(DataReaderTest, ColumnSubsetAndRowWindow) {
    TGridReader grid(100, 3);
    const QStringList indexes = {QStringLiteral("2"), QStringLiteral("-1"), QStringLiteral("0")};
    TPartColumnDataReaderAdapter adapter;
    TPartColumnDataReader* columns = adapter.Wrap(&grid, &indexes);
    EXPECT_EQ(columns->GetColumnCount(), 3);
    EXPECT_EQ(columns->GetColumnName(0), QStringLiteral("c2"));
    EXPECT_EQ(columns->GetColumnName(1), QString());
    EXPECT_EQ(columns->FilteredValue(2), QStringLiteral("r0c0"));
    EXPECT_TRUE(columns->GetDebugInfo().startsWith(QStringLiteral(
        "FilterDataReader class TPartColumnDataReader\r\n DataReader class TGridReader")));

    TPartRowDataReader window(columns, 3, 2);
    EXPECT_EQ(window.GetRowCount(), 3);
    window.GotoIndex(1);
    EXPECT_EQ(grid.GetRowIndex(), 3);
    EXPECT_EQ(window.GetRowIndex(), 1);
    EXPECT_EQ(window.GetValue(0), QStringLiteral("r3c2"));

    TGridReader eight(8, 1);
    EXPECT_EQ(TPartRowDataReader(&eight, 5, 10).GetRowCount(), 0);
    EXPECT_EQ(TPartRowDataReader(&eight, 0, 0).GetRowCount(), 0);
    EXPECT_EQ(TPartRowDataReader(&eight, 100, 3).GetRowCount(), 5);

    // a stale selection (made for another file) names the column it cannot find
    const QStringList stale = {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("8")};
    TPartColumnDataReader* old = adapter.Wrap(&grid, &stale);
    EXPECT_EQ(old->GetColumnName(1), QStringLiteral("c1"));
    EXPECT_EQ(test::ErrorOf([&] { old->GetColumnName(2); }),
              QStringLiteral("The session selects source column 9, but From File:  has 3 columns: "
                             "choose the columns again (session key \"Columns\")."));
    EXPECT_FALSE(test::ErrorOf([&] { old->GetValue(2); }).isEmpty());
}

} // namespace
