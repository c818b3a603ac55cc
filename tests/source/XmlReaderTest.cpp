/*
 * Checks the document-based XML reader by writing small texts or taking fixture files, opening
 * them with a data item, a sublevel and an optional record-on path, and comparing columns, rows
 * and error messages with exact expectations. Texts opened through the fixture's helper, and the
 * malformed files, are also run through the streaming reader, so a rule changed in one reader
 * alone fails here too. A reader takes its settings before it is opened, and rows are then walked
 * from index 1. The last tests leave the reader aside and look at the document cache, which is
 * reached through static calls and therefore starts from an emptied state in them.
 */
#include "source/XmlReader.h"
#include "ReaderEquivalence.h"
#include "app/Log.h"
#include "platform/Exception.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QThread>
#include <filesystem>

using namespace quarvel;

namespace {

// The macro must expand to a string literal, since QStringLiteral builds its data at compile time.
// Paths are made by appending a name that begins with a slash.
const QString Data = QStringLiteral(QUARVEL_TEST_DATA);

// Owns one reader at a time for a test and numbers the files it writes. Tests that need settings
// or a failure outside the usual pattern make their own reader instead of calling Open.
class XmlReaderTest : public test::TTempHome {
protected:
    // Opens a reader on an XML text written to a file.
    TXmlReader& Open(const QByteArray& xml, const QString& dataItem, int sublevel = 1,
                     const QString& recordOn = QString()) {
        // The previous reader is destroyed here, so a reference returned by an earlier Open
        // dangles after this call. Tests finish with one result before they open the next text.
        FReader = std::make_unique<TXmlReader>();
        // The counter gives doc1.xml, doc2.xml and so on, so two texts of one test never share a
        // path and a cached document of one cannot stand in for the other.
        const QString file = WriteFile(QStringLiteral("doc%1.xml").arg(++FCount), xml);
        // every text of these tests reads alike with the streaming reader
        EXPECT_EQ(test::StreamDifference(file, dataItem, sublevel, recordOn), QString());
        // All settings go in before Open, because the columns and rows depend on them: the same
        // book text gives two columns at sublevel 1 and five at sublevel 2.
        FReader->SetFileName(file);
        FReader->DataItem = dataItem;
        FReader->Sublevel = sublevel;
        FReader->RecordOn = recordOn;
        FReader->Open();
        return *FReader;
    }
    // Every row as "column=value" pairs, from GotoIndex(1) on, as the record loop reads them.
    static QStringList Rows(TXmlReader& r) {
        // The loop trusts GetRowCount, so this helper suits a reader that knows its count. One
        // that answers -1 would yield an empty list without any error.
        QStringList rows;
        // With no rows there is no index 1 to go to, and the result is an empty list.
        if (r.GetRowCount() > 0)
            r.GotoIndex(1);
        // The loop counts from 0 only to make the right number of steps; the reader's own position
        // starts at 1. Next is also called after the last row, so it must tolerate moving past the
        // end.
        for (int row = 0; row < r.GetRowCount(); ++row) {
            QStringList cells;
            for (int c = 0; c < r.GetColumnCount(); ++c)
                cells.append(r.GetColumnName(c) + QLatin1Char('=') + r.GetValue(c));
            rows.append(cells.join(QLatin1Char(';')));
            r.Next();
        }
        return rows;
    }
    std::unique_ptr<TXmlReader> FReader;
    int FCount = 0;
};

// Sublevel 2 is what brings in Address/City and Address/Zip, which lie one element below the
// order's direct children.
TEST_F(XmlReaderTest, ColumnsAndValuesOfARealFeed) {
    TXmlReader r;
    r.SetFileName(Data + QStringLiteral("/orders.xml"));
    r.DataItem = QStringLiteral("<shop:Orders>|<shop:Order>");
    r.Sublevel = 2;
    r.Open();
    // The value node is the last step of the data item, the element that makes a row.
    EXPECT_EQ(r.ValueNode(), QStringLiteral("<shop:Order>"));
    // the attributes of value elements come after every other column
    EXPECT_EQ(
        r.Columns(),
        QStringList({QStringLiteral("id"), QStringLiteral("status"), QStringLiteral("Customer"),
                     QStringLiteral("Total"), QStringLiteral("Note"),
                     QStringLiteral("Address/City"), QStringLiteral("Address/Zip"),
                     QStringLiteral("Customer/vip"), QStringLiteral("Total/currency")}));
    // The first row shows entities decoded to plain characters. The second shows that a column
    // without a value in its record reads as empty text, as Customer/vip does, and keeps its
    // place.
    EXPECT_EQ(
        Rows(r),
        QStringList({QStringLiteral("id=1001;status=shipped;Customer=Zoë Müller;Total=1234.50;"
                                    "Note=<fragile> & heavy;Address/City=Köln;Address/Zip=50667;"
                                    "Customer/vip=yes;Total/currency=EUR"),
                     QStringLiteral("id=1002;status=open;Customer=O'Brien & Sons é;Total=-15.00;"
                                    "Note=;Address/City=Cork;Address/Zip=;Customer/vip=;"
                                    "Total/currency=USD")}));
    // Lines holds a run of Line elements: a record-on candidate
    EXPECT_EQ(r.RecordOnCandidates(), QStringList({QString(), QStringLiteral("Lines/Line")}));
    // The root name is filled by this call and read afterwards through RootName. It keeps the
    // prefix, as the data item does.
    r.ReadRootName();
    EXPECT_EQ(r.RootName(), QStringLiteral("shop:Orders"));
}

// With a record-on path, a row stands for one sub-record and not for one record, and the values of
// the enclosing record are repeated on it.
TEST_F(XmlReaderTest, RecordOnRowsCountEverySubRecordAndNeverBorrowAnothersValue) {
    TXmlReader r;
    r.SetFileName(Data + QStringLiteral("/orders.xml"));
    r.DataItem = QStringLiteral("<shop:Orders>|<shop:Order>");
    // The columns below Lines/Line need a third level: Lines is the first, Line the second, and
    // Price lies inside that.
    r.Sublevel = 3;
    r.RecordOn = QStringLiteral("Lines/Line");
    r.Open();
    EXPECT_EQ(r.GetRowCount(), 4); // 3 lines in the first order, 1 in the second
    EXPECT_TRUE(r.RecordOnCandidates().contains(QStringLiteral("Lines/Line")));
    QStringList seen;
    r.GotoIndex(1);
    // Columns are looked up by name, so this test does not depend on their order.
    const int id = static_cast<int>(r.Columns().indexOf(QStringLiteral("id")));
    const int price = static_cast<int>(r.Columns().indexOf(QStringLiteral("Lines/Line/Price")));
    const int sku = static_cast<int>(r.Columns().indexOf(QStringLiteral("Lines/Line/sku")));
    // A missing column gives -1 here, which the loop would pass on to GetValue, so the test stops
    // at once instead of going on.
    ASSERT_GE(price, 0);
    for (int row = 0; row < r.GetRowCount(); ++row) {
        seen.append(r.GetValue(id) + QLatin1Char('/') + r.GetValue(sku) + QLatin1Char('/') +
                    r.GetValue(price));
        r.Next();
    }
    // C-3 has no price of its own and shows none; the record's id falls back to every line
    EXPECT_EQ(seen, QStringList({QStringLiteral("1001/A-1/10.00"), QStringLiteral("1001/B-2/5.25"),
                                 QStringLiteral("1001/C-3/"), QStringLiteral("1002/D-4/1.50")}));

    // later records with more sub-records than the first keep all their rows
    auto& more = Open("<r><o id='1'><l>a</l></o><o id='2'><l>b</l><l>c</l><l>d</l></o></r>",
                      QStringLiteral("<r>|<o>"), 1, QStringLiteral("l"));
    // The first record gives one row and the second three. Sizing by the first record alone would
    // give two rows and lose c and d.
    EXPECT_EQ(more.GetRowCount(), 4);
    // (the record-level column l keeps the first l of its record)
    EXPECT_EQ(Rows(more),
              QStringList({QStringLiteral("id=1;l=a;l/l=a"), QStringLiteral("id=2;l=b;l/l=b"),
                           QStringLiteral("id=2;l=b;l/l=c"), QStringLiteral("id=2;l=b;l/l=d")}));
}

// At the top of a record the first of a repeated name wins, and below the top the last one wins.
// Both rules are fixed here side by side, since merging them would change the values users see.
TEST_F(XmlReaderTest, EveryChildPathIsReadAndRepeatedNamesKeepTheirValue) {
    // a, item, b, item: b is read; at the top a repeated element keeps its first value
    EXPECT_EQ(Rows(Open("<r><rec><a>1</a><item>x</item><b>2</b><item>y</item></rec></r>",
                        QStringLiteral("<r>|<rec>"))),
              QStringList{QStringLiteral("a=1;item=x;b=2")});
    // deeper down the later element of the same path is stored
    EXPECT_EQ(
        Rows(Open("<r><rec><g><v>1</v><v>2</v></g></rec></r>", QStringLiteral("<r>|<rec>"), 2)),
        QStringList{QStringLiteral("g/v=2")});
    // letter case does not make two columns
    EXPECT_EQ(Open("<r><rec><Name>a</Name></rec><rec><name>b</name></rec></r>",
                   QStringLiteral("<r>|<rec>"))
                  .Columns(),
              QStringList{QStringLiteral("Name")});
    // text-only records, attributes with text, attributes on value nodes
    EXPECT_EQ(Rows(Open("<r><t>one</t><t>two</t></r>", QStringLiteral("<r>|<t>"))),
              QStringList({QStringLiteral("t=one"), QStringLiteral("t=two")}));
    // Compare this with the case above: once a text-only record has an attribute, the attribute is
    // the column and the text makes none.
    EXPECT_EQ(Rows(Open("<r><t k='1'>text</t></r>", QStringLiteral("<r>|<t>"))),
              QStringList{QStringLiteral("k=1")});
    // The empty link element still makes a column of its own, without a value. The attribute
    // columns follow after both elements, in the order of their owners.
    EXPECT_EQ(Rows(Open("<r><t><v unit='kg'>5</v><link href='x.html'/></t></r>",
                        QStringLiteral("<r>|<t>"))),
              QStringList{QStringLiteral("v=5;link=;v/unit=kg;link/href=x.html")});
    // column naming by depth
    const QByteArray book = "<c><book id='7'><title>T</title><author "
                            "role='x'><first>F</first><last>L</last></author></book></c>";
    // At sublevel 1 the author has child elements and so is no value. It makes no column, and its
    // role attribute is left out along with it.
    EXPECT_EQ(Open(book, QStringLiteral("<c>|<book>"), 1).Columns(),
              QStringList({QStringLiteral("id"), QStringLiteral("title")}));
    // One level deeper the author is opened up. Its attribute comes before its children here,
    // unlike the attributes of value elements, which go to the end.
    EXPECT_EQ(
        Open(book, QStringLiteral("<c>|<book>"), 2).Columns(),
        QStringList({QStringLiteral("id"), QStringLiteral("title"), QStringLiteral("author/role"),
                     QStringLiteral("author/first"), QStringLiteral("author/last")}));
    // an attribute that bears a child's name is no step and no record
    EXPECT_EQ(Rows(Open("<r item='attr'><item><v>1</v></item></r>", QStringLiteral("<r>|<item>"))),
              QStringList{QStringLiteral("v=1")});
}

TEST_F(XmlReaderTest, LongRunsAreVisitedOncePerRunAndNothingStandingLastIsLost) {
    // With the tail element the record has 500, 501 and 701 children, so the sizes lie at and
    // above the length of 500 where long runs begin.
    for (int n : {499, 500, 700}) {
        QByteArray xml = "<r><rec>";
        for (int i = 0; i < n; ++i)
            xml += "<v>" + QByteArray::number(i) + "</v>";
        // The tail stands behind the whole run. Skipping over the repeated v elements must stop at
        // it and not at the end of the record.
        xml += "<tail>end</tail></rec></r>";
        auto& r = Open(xml, QStringLiteral("<r>|<rec>"));
        EXPECT_EQ(Rows(r), QStringList{QStringLiteral("v=0;tail=end")}) << n;
    }
    // Two runs of 300 and a single last element make 601 children. Leaving the first run has to
    // land on the first b, and leaving the second on c.
    QByteArray runs = "<r><rec>";
    for (int i = 0; i < 300; ++i)
        runs += "<a>a</a>";
    for (int i = 0; i < 300; ++i)
        runs += "<b>b</b>";
    runs += "<c>c</c></rec></r>";
    EXPECT_EQ(Open(runs, QStringLiteral("<r>|<rec>")).Columns(),
              QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
}

// One file with the rules that meet in a record: a later empty value removes an earlier one of
// the same path (letter case ignored), names in other scripts fold their case too, the top-level
// repeat keeps its first value, CDATA joins its text, and a record without children is a value.
TEST_F(XmlReaderTest, TheRulesMeetInOneRecord) {
    // The fixture is copied through Open and not read in place, so that the comparison with the
    // streaming reader covers it as well.
    TXmlReader& r = Open(ReadFile(QStringLiteral(QUARVEL_TEST_DATA) + QStringLiteral("/rules.xml")),
                         QStringLiteral("<root>|<rec>"), 2);
    // The column rec exists because the fourth record holds only text, which takes the record's
    // own name. The three records with children leave it empty. Name is empty in the first row
    // because the later empty value removed the earlier one.
    EXPECT_EQ(Rows(r),
              QStringList({QStringLiteral("id=dup;Name=;Total=5;Addr/Street=s2;Addr/City=c;Tag=t1;"
                                          "Ünï=;rec=;Total/currency=EUR"),
                           QStringLiteral("id=2;Name=cdmore;Total=;Addr/Street=;Addr/City=;Tag=t3;"
                                          "Ünï=u;rec=;Total/currency="),
                           QStringLiteral("id=;Name=n3;Total=;Addr/Street=;Addr/City=;Tag=;Ünï=;"
                                          "rec=;Total/currency="),
                           QStringLiteral("id=;Name=;Total=;Addr/Street=;Addr/City=;Tag=;Ünï=;"
                                          "rec=plain;Total/currency=")}));
}

// Covers the data item from empty to a path with a missing step, and the calls that work on a
// changed data item without a new Open.
TEST_F(XmlReaderTest, DataItemShapes) {
    const QByteArray xml = "<root v='1'><x>2</x><rec><y>3</y></rec></root>";
    // An empty data item makes the root itself the one record. Its child rec holds an element, so
    // at sublevel 1 it adds no column.
    auto& whole = Open(xml, QString());
    EXPECT_EQ(whole.ValueNode(), QStringLiteral("<>"));
    EXPECT_EQ(Rows(whole), QStringList{QStringLiteral("v=1;x=2")});
    auto& single = Open(xml, QStringLiteral("<root>"));
    EXPECT_EQ(single.ValueNode(), QStringLiteral("<root>"));
    EXPECT_EQ(single.GetRowCount(), 1);
    // A last step that matches nothing falls back to the element before it, so the row is that of
    // the root. The missing middle step tried below is an error instead.
    EXPECT_EQ(Rows(Open(xml, QStringLiteral("<root>|<nothing>"))),
              QStringList{QStringLiteral("v=1;x=2")});
    // An empty first step stands for the root whatever its name, and a step may be written without
    // angle brackets.
    EXPECT_EQ(Rows(Open(xml, QStringLiteral("|rec"))), QStringList{QStringLiteral("y=3")});
    // The message must name the step that failed, here the second of three, and not just the whole
    // path.
    try {
        Open(xml, QStringLiteral("<root>|<missing>|<rec>"));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("\"missing\"")))
            << e.Message().toStdString();
    }
    auto& r = Open(xml, QStringLiteral("<root>|<rec>"));
    // The number shown is one higher than the row index: after Open it is 1, and at index 1 it
    // becomes 2.
    EXPECT_EQ(r.GetRowDesc(), QStringLiteral(" Row 1"));
    r.GotoIndex(1);
    EXPECT_EQ(r.GetRowDesc(), QStringLiteral(" Row 2"));
    r.DataItem = QStringLiteral("<root>");
    // The names come from the data item set just before, although the reader was opened with
    // another one. The attribute v is not listed, since it is no element.
    r.ListChildElementNames();
    EXPECT_EQ(r.ChildElementNames(), QStringList({QStringLiteral("x"), QStringLiteral("rec")}));
    EXPECT_TRUE(r.TestDataItem(QStringLiteral("<root>|<rec>")));
}

// Only the head of a file is needed for the root name, so these texts try what may stand before
// the first tag and what may end its name.
TEST_F(XmlReaderTest, RootNameFromTheHeadOfTheFile) {
    struct Case {
        QByteArray head;
        const char* name;
    };
    // The first case hides a bracket and a closing angle bracket inside a quoted entity value, so
    // a scan that ignores quotes would leave the DOCTYPE too early. The last case has no element
    // at all and must give an empty name, not an error.
    const Case cases[] = {
        {"<?xml version='1.0'?>\n<!-- c --><!DOCTYPE r [ <!ENTITY e \"] >\"> ]>\n<r a='1'>x</r>",
         "r"},
        {"<?xml version='1.0'?><?pi data?><root/>", "root"},
        {"<root\tattr='1'></root>", "root"},
        {"<root\n/>", "root"},
        {"<ns:root>x</ns:root>", "ns:root"},
        {"   ", ""},
    };
    // The same file name is written anew in each round, so the name has to come from the present
    // bytes and not from an earlier round.
    for (const Case& c : cases) {
        TXmlReader r;
        r.SetFileName(WriteFile(QStringLiteral("head.xml"), c.head));
        r.ReadRootName();
        EXPECT_EQ(r.RootName(), QString::fromLatin1(c.name)) << c.head.constData();
    }
}

// Turns UTF-8 text into UTF-16 bytes of either byte order, with or without a byte order mark. The
// declaration inside the text is not adapted, so the caller must pass one that says UTF-16.
QByteArray Utf16(const QByteArray& utf8, bool big, bool mark) {
    QByteArray out;
    if (mark)
        out = big ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    // The loop runs over UTF-16 code units, so a character outside the basic plane comes as two
    // surrogates, each written in the chosen byte order. For é, U+00E9, the bytes are 00 E9 in big
    // endian and E9 00 in little endian.
    for (QChar c : QString::fromUtf8(utf8)) {
        const char16_t u = c.unicode();
        if (big)
            out.append(char(u >> 8)).append(char(u & 0xFF));
        else
            out.append(char(u & 0xFF)).append(char(u >> 8));
    }
    return out;
}

// With 500 children or more the same rules hold: names compare without letter case, and at the
// top of a record the first element of a repeated name keeps its value.
TEST_F(XmlReaderTest, LongRunsFollowTheSameRulesAsShortOnes) {
    // 300 lower-case and 200 upper-case elements make exactly 500 children. Neither run reaches
    // that length alone, so the two spellings have to be treated as one name within a long record.
    QByteArray mixed = "<r><rec>";
    for (int i = 0; i < 300; ++i)
        mixed += "<x>" + QByteArray::number(i) + "</x>";
    for (int i = 0; i < 200; ++i)
        mixed += "<X>" + QByteArray::number(i) + "</X>";
    mixed += "</rec></r>";
    TXmlReader& a = Open(mixed, QStringLiteral("<r>|<rec>"));
    // The column takes the spelling that came first, and the first value, 0, is kept when the
    // second spelling starts again from 0.
    EXPECT_EQ(a.Columns(), QStringList{QStringLiteral("x")});
    EXPECT_EQ(Rows(a), QStringList{QStringLiteral("x=0")});
    // One x, 498 y and one more x again make 500 children. The last x comes back after another
    // run, so the rule has to hold for the whole record and not just within a run of neighbours.
    QByteArray first = "<r><rec><x>first</x>";
    for (int i = 0; i < 498; ++i)
        first += "<y>" + QByteArray::number(i) + "</y>";
    first += "<x>last</x></rec></r>";
    EXPECT_EQ(Rows(Open(first, QStringLiteral("<r>|<rec>"))),
              QStringList{QStringLiteral("x=first;y=0")});
}

// The comment lines add up to 9390 bytes, so the root tag starts more than nine thousand bytes
// into the file, and a name search limited to a short first block would miss it.
TEST_F(XmlReaderTest, TheRootIsFoundAfterALongProlog) {
    QByteArray bytes = "<?xml version=\"1.0\"?>\n<!--\n";
    for (int i = 0; i < 500; ++i)
        bytes += "a comment line " + QByteArray::number(i) + "\n";
    bytes += "-->\n<Catalog><Item>1</Item></Catalog>\n";
    TXmlReader r;
    r.SetFileName(WriteFile(QStringLiteral("prolog.xml"), bytes));
    r.ReadRootName();
    EXPECT_EQ(r.RootName(), QStringLiteral("Catalog"));
}

// The same content has to come out equal whatever its encoding. The sample mixes characters of
// two, three and four UTF-8 bytes, the last of which needs a surrogate pair in UTF-16.
TEST_F(XmlReaderTest, EncodingMatrix) {
    const QByteArray utf8 =
        "<?xml version=\"1.0\"?>\n<list><item name=\"café\">crème brûlée 漢字 😀</item></list>\n";
    // The UTF-16 files need a declaration of their own, because declaring UTF-16 in 8-bit text is
    // an error, as the last case of the bad files shows.
    const QByteArray utf16decl = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<list><item "
                                 "name=\"café\">crème brûlée 漢字 😀</item></list>\n";
    // The last two files have no mark, so their byte order has to be found from the bytes of the
    // content itself.
    const std::pair<const char*, QByteArray> files[] = {
        {"utf8", utf8},
        {"utf8 mark", "\xEF\xBB\xBF" + utf8},
        {"utf16le mark", Utf16(utf16decl, false, true)},
        {"utf16be mark", Utf16(utf16decl, true, true)},
        {"utf16le", Utf16(utf16decl, false, false)},
        {"utf16be", Utf16(utf16decl, true, false)},
    };
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(Rows(Open(bytes, QStringLiteral("<list>|<item>"))),
                  QStringList{QStringLiteral("name=café")})
            << name;
    // With item as the record, its text makes no column beside the attribute. Reading the same
    // files with list as the record turns item into a value, so the long text is compared too.
    for (const auto& [name, bytes] : files) {
        auto& r = Open(bytes, QStringLiteral("<list>"), 1);
        EXPECT_EQ(Rows(r), QStringList{QStringLiteral("item=crème brûlée 漢字 😀;item/name=café")})
            << name;
    }
    // These fixtures are read in place with a reader of their own, so the comparison with the
    // streaming reader that Open would make is called directly.
    for (const char* file : {"/latin1.xml", "/cp1252.xml"}) {
        for (const char* item : {"<list>|<item>", "<list>"})
            EXPECT_EQ(test::StreamDifference(Data + QLatin1String(file), QLatin1String(item), 1,
                                             QString()),
                      QString());
        TXmlReader r;
        r.SetFileName(Data + QLatin1String(file));
        r.DataItem = QStringLiteral("<list>|<item>");
        r.Open();
        r.GotoIndex(1);
        EXPECT_EQ(r.GetValue(0), QStringLiteral("café")) << file;
        r.DataItem = QStringLiteral("<list>");
        // A new data item takes effect with another Open on the same reader, and the position has
        // to be set again before a value is read.
        r.Open();
        r.GotoIndex(1);
        EXPECT_TRUE(r.GetValue(0).startsWith(QStringLiteral("crème brûlée"))) << file;
    }
}

// Each file must fail in both readers alike, and the message must name the file along with the
// cause.
TEST_F(XmlReaderTest, BadFilesGiveClearErrors) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* message;
    };
    // Byte arrays with NUL inside are given a length, since a plain literal would end at the first
    // one. Columns count from 1: in the second line of cp1252.xml the tag takes 1 to 3 and Caf 4
    // to 6, so the bad byte is at 7. For a repeated attribute or a second root, the place is that
    // of the element name, just after the angle bracket.
    const Case cases[] = {
        {"malformed.xml", "<r>\n  <a>1</b>\n</r>", "at line 2, column"},
        {"binary.xml", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
         "maybe not a valid XML file."},
        {"binarytag.xml", QByteArray("<\x89PNG\0\0\0\rIHDR>", 13), "maybe not a valid XML file."},
        {"noroot.xml", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n",
         "maybe not a valid XML file."},
        {"truncated.xml", "<r><a>1</a><a>2", "Error reading XML file"},
        {"encoding.xml", "<?xml version=\"1.0\" encoding=\"x-unknown-42\"?><r/>", "cannot read"},
        // what the XML rules make fatal is an error with its place, never a changed value
        {"cp1252.xml", "<r>\n<a>Caf\xE9</a>\n</r>",
         "at line 2, column 7: the bytes are not UTF-8 text, and the file declares no encoding. "
         "A file in another encoding must name it in its XML declaration"},
        {"badutf8.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xC3\x28</r>",
         "at line 1, column 42: the bytes are not UTF-8 text"},
        {"surrogate8.xml", "<r>\xED\xA0\x80</r>", "the bytes are not UTF-8 text"},
        {"nul.xml", "<r>\n<a>x&#0;y</a></r>",
         "at line 2, column 5: the character reference \"&#0;\" names no XML character"},
        {"nulhex.xml", "<r a=\"&#x0;\"/>", "\"&#x0;\" names no XML character"},
        {"twice.xml", "<r>\n<a id=\"1\" id=\"2\"/></r>",
         "at line 2, column 2: the attribute \"id\" appears twice in element \"a\""},
        {"twicelater.xml", "<r><a><b/>t</a>\n<c x=\"1\" y=\"\" x=\"2\"/></r>",
         "at line 2, column 2: the attribute \"x\" appears twice in element \"c\""},
        {"tworoots.xml", "<r/>\n<s/>", "at line 2, column 2: a second root element \"s\""},
        {"textafter.xml", "<r/>\n x`",
         "at line 2, column 2: the text \"x`\" stands outside the root"},
        {"tagafter.xml", "<r a=\"x>y\"><a/></r>c/>",
         "the text \"c/>\" stands outside the root element"},
        {"junk2.xml",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<A><c><b id0=\"1\" "
         "id1=\"1\"/></c></A>:\xEF\xBB\xFF\t\xB9\xBF",
         "the bytes are not UTF-8 text"},
        {"junkafter.xml", "<A><c/></A>:\xEF\xBB\xFF\t\xB9\xBF\n", "the bytes are not UTF-8 text"},
        {"endafter2.xml", "<r><!--c--></r> x -->", "the text \"x -->\" stands outside the root"},
        {"endafter.xml", "<r/>-->", "the text \"-->\" stands outside the root element"},
        {"cdatabefore.xml", "<![CDATA[c]]><r/>",
         "the text \"<![CDATA[c]]>\" stands outside the root"},
        {"declared16.xml", "<?xml version=\"1.0\" encoding=\"utf-16\"?><r/>",
         "declares the encoding \"utf-16\", but its content is 8-bit text"},
    };
    for (const Case& c : cases) {
        TXmlReader r;
        const QString file = WriteFile(QString::fromLatin1(c.name), c.bytes);
        EXPECT_EQ(test::StreamDifference(file, QString(), 1, QString()), QString()) << c.name;
        r.SetFileName(file);
        try {
            r.Open();
            // This records the failure and goes on, so one file that opens unexpectedly does not
            // hide the remaining cases.
            ADD_FAILURE() << c.name;
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromLatin1(c.message)))
                << e.Message().toStdString();
            EXPECT_TRUE(e.Message().contains(file)) << e.Message().toStdString();
        }
    }
}

TEST_F(XmlReaderTest, LoneUtf16SurrogatesAndLiteralReferencesInCdata) {
    // a lone surrogate in a UTF-16 file is an error
    QByteArray lone = "\xFF\xFE";
    // A literal cannot hold a surrogate as an escape, so the unit is added as a number. The low
    // byte is written first, to agree with the little-endian mark above.
    for (const char16_t u : std::u16string(u"<r>") + char16_t(0xD800) + u"</r>")
        lone.append(char(u & 0xFF)).append(char(u >> 8));
    TXmlReader r;
    r.SetFileName(WriteFile(QStringLiteral("lone.xml"), lone));
    try {
        r.Open();
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("lone UTF-16 surrogate (U+D800)")))
            << e.Message().toStdString();
    }
    // "&#0;" inside CDATA and comments is text, not a reference
    EXPECT_EQ(Rows(Open("<r><!-- &#0; --><t><![CDATA[&#0;]]></t></r>", QStringLiteral("<r>|<t>"))),
              QStringList{QStringLiteral("t=&#0;")});
}

// A file rewritten with the same size within one tick of the clock is read again.
TEST_F(XmlReaderTest, TheDocumentCacheSeesARewriteOfTheSameSizeAtOnce) {
    // Documents left by earlier tests are dropped first, as the cache outlives a test.
    TXmlDocCache::Finalize();
    const QString file = WriteFile(QStringLiteral("same.xml"), "<r><a>1</a></r>");
    // Holding the first document matters for the comparison below: while it is alive, a newly
    // loaded one cannot be given the same address, so different pointers prove a reload.
    const auto first = TXmlDocCache::GetDocument(file);
    WriteFile(QStringLiteral("same.xml"), "<r><a>2</a></r>");
    // the same size and, within the same clock tick, the same time
    const auto written = std::filesystem::last_write_time(file.toStdString());
    std::filesystem::last_write_time(file.toStdString(), written);
    const auto second = TXmlDocCache::GetDocument(file);
    EXPECT_NE(second, first);
    // The pointers alone would not show which text was parsed, so the value is checked as well.
    EXPECT_EQ(QString::fromUtf8(second->Root().child("a").child_value()), QStringLiteral("2"));
}

TEST_F(XmlReaderTest, TheDocumentCacheReloadsChangedFilesAndKeepsTwentyOne) {
    TXmlDocCache::Finalize();
    const QString file = WriteFile(QStringLiteral("c.xml"), "<r><a>1</a></r>");
    const auto first = TXmlDocCache::GetDocument(file);
    // An unchanged file gives back the very same document, which the pointer comparison shows.
    EXPECT_EQ(TXmlDocCache::GetDocument(file), first);
    // The pause lets the clock move on, so this rewrite differs in its time as well as in its
    // size.
    QThread::msleep(20);
    WriteFile(QStringLiteral("c.xml"), "<r><a>22</a></r>");
    const auto second = TXmlDocCache::GetDocument(file);
    EXPECT_NE(second, first);
    EXPECT_STREQ(second->Root().child("a").child_value(), "22");
    // With c.xml this makes 23 different files, two more than the cache keeps.
    for (int i = 0; i < 22; ++i)
        TXmlDocCache::GetDocument(WriteFile(QStringLiteral("f%1.xml").arg(i), "<r/>"));
    EXPECT_EQ(TXmlDocCache::Count(), 21);
    // a file that no longer parses keeps no document
    WriteFile(QStringLiteral("f21.xml"), "<r>");
    QThread::msleep(20);
    QFile::remove(Path(QStringLiteral("f21.xml")));
    WriteFile(QStringLiteral("f21.xml"), "<r><broken>");
    // The file loaded last is still among the 21 kept, so its failed reload has an entry to take
    // away and the count falls to 20. Keeping the old document would hand out content the file no
    // longer has.
    EXPECT_THROW(TXmlDocCache::GetDocument(Path(QStringLiteral("f21.xml"))), Exception);
    EXPECT_EQ(TXmlDocCache::Count(), 20);
    // Leaves no documents of this test behind for whatever runs next in the process.
    TXmlDocCache::Finalize();
}

} // namespace
