#include "source/XmlStreamReader.h"
#include "ReaderEquivalence.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSet>

using namespace quarvel;

namespace {

const QString Data = QStringLiteral(QUARVEL_TEST_DATA);

class XmlStreamReaderTest : public test::TTempHome {};

// The data items a user can pick in a file: the root, and each distinct element path below it
// down to three levels, as "<a>|<b>|<c>".
QStringList DataItemsOf(const QString& file) {
    QStringList items;
    std::shared_ptr<const TXmlDocument> doc;
    try {
        doc = TXmlDocCache::GetDocument(file);
    } catch (const Exception&) {
        return {QString(), QStringLiteral("<r>"), QStringLiteral("<r>|<a>")};
    }
    if (!doc->Root())
        return {QString()};
    std::function<void(const pugi::xml_node&, const QString&, int)> walk =
        [&](const pugi::xml_node& node, const QString& path, int depth) {
            const QString here =
                path.isEmpty() ? QLatin1Char('<') + NodeName(node) + QLatin1Char('>')
                               : path + QStringLiteral("|<") + NodeName(node) + QLatin1Char('>');
            if (!items.contains(here))
                items.append(here);
            if (depth == 3)
                return;
            for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
                if (c.type() == pugi::node_element)
                    walk(c, here, depth + 1);
        };
    walk(doc->Root(), QString(), 1);
    items.append(QString());
    return items;
}

// Every data item, sublevel and record-on candidate of every fixture file gives the same
// columns, rows, row descriptions and values with both readers.
TEST_F(XmlStreamReaderTest, EveryFixtureFileReadsAlike) {
    QStringList files;
    for (const QString& name : QDir(Data).entryList({QStringLiteral("*.xml")}, QDir::Files))
        files.append(Data + QLatin1Char('/') + name);
    ASSERT_GE(files.size(), 4);
    int compared = 0;
    for (const QString& file : files) {
        for (const QString& item : DataItemsOf(file)) {
            for (int sublevel = 1; sublevel <= 3; ++sublevel) {
                QStringList recordOns = {QString()};
                TXmlReader probe;
                try {
                    test::Configure(probe, file, item, sublevel, QString());
                    probe.Open();
                    for (const QString& c : probe.RecordOnCandidates())
                        if (!c.isEmpty())
                            recordOns.append(c);
                } catch (const Exception&) {
                }
                for (const QString& recordOn : recordOns) {
                    EXPECT_EQ(test::StreamDifference(file, item, sublevel, recordOn), QString());
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 50);
}

// A file cut short near its end: the rows before the fault are read, then one row carries the
// parse error with its line and column, and nothing follows.
TEST_F(XmlStreamReaderTest, AFaultNearTheEndLeavesTheRowsBeforeIt) {
    QByteArray xml = "<?xml version=\"1.0\"?>\n<Orders>\n";
    for (int i = 1; i <= 90; ++i)
        xml += "  <Order id=\"" + QByteArray::number(i) + "\"><Total>" + QByteArray::number(i) +
               ".50</Total></Order>\n";
    xml += "  <Order id=\"91\"><Total>1</Tota></Order>\n";
    for (int i = 92; i <= 100; ++i)
        xml += "  <Order id=\"" + QByteArray::number(i) + "\"/>\n";
    xml += "</Orders>\n";
    const QString file = WriteFile(QStringLiteral("cut.xml"), xml);
    const test::TReadAll all =
        test::ReadStream(file, QStringLiteral("<Orders>|<Order>"), 1, QString());
    ASSERT_FALSE(all.OpenFailed) << all.FirstError.toStdString();
    ASSERT_EQ(all.Rows.size(), 91);
    EXPECT_EQ(all.Rows.at(89), QStringLiteral(" Row 91:id=90;Total=90.50"));
    EXPECT_TRUE(
        all.Rows.at(90).startsWith(QStringLiteral("error: Error reading XML file \"") + file +
                                   QStringLiteral("\" at line 93, column 28: mismatched tag")))
        << all.Rows.at(90).toStdString();
}

// What needs a look ahead is read only as far as it needs: the first rows of a file whose end
// is broken, the data item of the first matching element.
TEST_F(XmlStreamReaderTest, OpeningAndFindingReadOnlyAsFarAsNeeded) {
    QByteArray xml = "<r>";
    for (int i = 0; i < 20000; ++i)
        xml += "<a><b>" + QByteArray::number(i) + "</b></a>";
    xml += "<broken"; // never reached by what follows
    const QString file = WriteFile(QStringLiteral("long.xml"), xml);
    TXmlStreamReader r;
    test::Configure(r, file, QStringLiteral("<r>|<a>"), 1, QString());
    r.Open();
    EXPECT_EQ(r.Columns(), QStringList({QStringLiteral("b")}));
    EXPECT_EQ(r.GetValue(0), QStringLiteral("0"));
    EXPECT_LT(r.PercentRead(), 100);
    EXPECT_EQ(r.GetRowCount(), -1);
    r.GotoIndex(5);
    EXPECT_EQ(r.GetValue(0), QStringLiteral("4"));
    r.GotoIndex(2); // behind: read again from the start
    EXPECT_EQ(r.GetValue(0), QStringLiteral("1"));
    EXPECT_EQ(TXmlStreamReader::FindDataItem(file, {QStringLiteral("A"), QStringLiteral("b")}),
              QStringLiteral("<r>|<a>|<b>"));
    // not found: the whole file is read, and here its end is broken
    EXPECT_THROW(TXmlStreamReader::FindDataItem(file, {QStringLiteral("zz")}), Exception);
    EXPECT_EQ(TXmlStreamReader::FindDataItem(WriteFile(QStringLiteral("small.xml"), "<r><a/></r>"),
                                             {QStringLiteral("zz")}),
              QString());
}

// A path step that is missing is named as the document reader names it.
TEST_F(XmlStreamReaderTest, AMissingStepIsNamed) {
    const QString file = WriteFile(QStringLiteral("steps.xml"), "<r><x><a>1</a></x></r>");
    const test::TReadAll all = test::ReadStream(file, QStringLiteral("<r>|<y>|<a>"), 1, QString());
    EXPECT_EQ(all.FirstError,
              QStringLiteral("Can not find element \"y\" in element \"r\" (path \"<r>|<y>|<a>\") "
                             "of file \"") +
                  file + QStringLiteral("\"."));
}

} // namespace

namespace {

// References to the document's own entities stay as written, as the document reader keeps
// them; a reference that nothing declares is an error of the streaming reader only.
TEST_F(XmlStreamReaderTest, EntityReferences) {
    const QString own = WriteFile(
        QStringLiteral("own.xml"),
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e \"x\">]>\n"
        "<r><a t=\"&e;&amp;\">1&e;2&#65;<![CDATA[&e;]]></a><a t=\"z\"> <b>&lt;</b> </a></r>");
    for (const char* item : {"<r>|<a>", "<r>"})
        EXPECT_EQ(test::StreamDifference(own, QLatin1String(item), 2, QString()), QString());
    EXPECT_EQ(test::ReadStream(own, QStringLiteral("<r>|<a>"), 1, QString()).Rows.value(0),
              QStringLiteral(" Row 2:t=&e;&;b="));
    EXPECT_EQ(test::ReadStream(own, QStringLiteral("<r>"), 1, QString()).Rows.value(0),
              QStringLiteral(" Row 2:a=1&e;2A&e;;a/t=&e;&"));

    // a multi-byte encoding is refused with what to do about it
    const QString sjis = WriteFile(QStringLiteral("sjis.xml"),
                                   "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r><a>1</a></r>");
    EXPECT_TRUE(test::ReadStream(sjis, QStringLiteral("<r>|<a>"), 1, QString())
                    .FirstError.contains(QStringLiteral("save the file as UTF-8, or raise "
                                                        "config.ini [Source] StreamingAboveMB")));

    const QString undeclared = WriteFile(QStringLiteral("undeclared.xml"), "<r><a>&nbsp;</a></r>");
    EXPECT_TRUE(test::ReadStream(undeclared, QStringLiteral("<r>|<a>"), 1, QString())
                    .FirstError.contains(QStringLiteral("undefined entity")));
}

} // namespace

namespace {

// A row window over a reader that cannot count: the skipped rows are passed, the window ends
// after its last row, and a window past the end has no row.
TEST_F(XmlStreamReaderTest, RowWindows) {
    QByteArray xml = "<r>";
    for (int i = 1; i <= 10; ++i)
        xml += "<a>" + QByteArray::number(i) + "</a>";
    xml += "</r>";
    const QString file = WriteFile(QStringLiteral("ten.xml"), xml);
    struct Case {
        int load, skip;
        QStringList values;
    };
    const Case cases[] = {
        {3, 2, {QStringLiteral("3"), QStringLiteral("4"), QStringLiteral("5")}},
        {100, 8, {QStringLiteral("9"), QStringLiteral("10")}},
        {5, 10, {}},
        {5, 30, {}},
    };
    for (const Case& c : cases) {
        TXmlStreamReader inner;
        test::Configure(inner, file, QStringLiteral("<r>|<a>"), 1, QString());
        inner.Open();
        TPartRowDataReader window(&inner, c.load, c.skip);
        EXPECT_TRUE(window.IsStreaming());
        EXPECT_EQ(window.GetRowCount(), -1);
        QStringList values;
        while (window.HasNext() && values.size() < 50) {
            values.append(window.GetValue(0));
            EXPECT_EQ(window.GetRowIndex(), values.size());
            window.Next();
        }
        EXPECT_EQ(values, c.values) << c.skip;
    }
}

} // namespace
