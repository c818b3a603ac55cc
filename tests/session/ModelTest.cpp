/*
 * Checks the option models on small ini files: which section a file is about, how a convert type
 * name splits into source and destination types, and what is saved, loaded and compared. Most
 * expectations sit in case tables, and each loop prints or compares one row at a time. Files are
 * written through the fixture's helpers, and the path they return goes straight into the function
 * under test. No session or factory takes part here.
 */
#include "StubModels.h"

#include "session/ConvertOptions.h"

using namespace quarvel;

namespace {

class ModelTest : public test::TTempHome {};

// The first row puts [Unload] ahead of [Load] and still expects Load, so file order does not
// decide. [LOAD] comes back as "Load": the result is the known spelling, not the text of the file.
// A file with just an unrelated section, or an empty one, gives an empty name.
TEST_F(ModelTest, SectionDetectionTakesLoadFirstInAnyCase) {
    struct Case {
        const char* text;
        const char* section;
    };
    const Case cases[] = {
        {"[Unload]\nA=1\n[Load]\nB=2\n", "Load"}, {"[LOAD]\n", "Load"},
        {"[export]\n[Import]\n", "Import"},       {"[Convert]\n", "Convert"},
        {"[TargetDB]\nServer=x\n", ""},           {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDataConvertModel::DetectSectionName(WriteFile(QStringLiteral("s.xif"), c.text)),
                  QString::fromLatin1(c.section))
            << c.text;
}

TEST_F(ModelTest, ConvertTypeOptionsDeriveTypesAndShapes) {
    struct Case {
        const char* convertType;
        const char* source;
        const char* dest;
        bool oneToOne, nToOne, nToN;
    };
    // The name splits at "To", and a type ending in "Set" stands for many items: XmlSetToTable
    // gives XmlSet and Table, so N to 1. One item to a set, as in XmlToTableSet, has no shape and
    // all three tests are false. A name that does not split leaves both types empty and still
    // counts as 1 to 1.
    const Case cases[] = {
        {"XmlToTable", "Xml", "Table", true, false, false},
        {"XmlSetToTable", "XmlSet", "Table", false, true, false},
        {"XmlSetToTableSet", "XmlSet", "TableSet", false, false, true},
        {"XmlToTableSet", "Xml", "TableSet", false, false, false},
        {"Nothing", "", "", true, false, false},
    };
    for (const Case& c : cases) {
        const auto o = TConvertTypeOptions::CreateByConvertType(QString::fromLatin1(c.convertType));
        EXPECT_EQ(o->SourceType, QString::fromLatin1(c.source)) << c.convertType;
        EXPECT_EQ(o->DestType, QString::fromLatin1(c.dest)) << c.convertType;
        EXPECT_EQ(o->IsOneToOne(), c.oneToOne) << c.convertType;
        EXPECT_EQ(o->IsNToOne(), c.nToOne) << c.convertType;
        EXPECT_EQ(o->IsNToN(), c.nToN) << c.convertType;
    }
    // SetItemType drops the "Set" ending. SetNoun picks the plural word by the kind of item, so
    // XmlSet gives "files" and not a word made from "Xml".
    EXPECT_EQ(TConvertTypeOptions::SetItemType(QStringLiteral("XmlSet")), QStringLiteral("Xml"));
    EXPECT_EQ(TConvertTypeOptions::SetNoun(QStringLiteral("TableSet")), QStringLiteral("tables"));
    EXPECT_EQ(TConvertTypeOptions::SetNoun(QStringLiteral("MongoCollectionSet")),
              QStringLiteral("collections"));
    EXPECT_EQ(TConvertTypeOptions::SetNoun(QStringLiteral("XmlSet")), QStringLiteral("files"));
    const auto o = TConvertTypeOptions::CreateByConvertType(QStringLiteral("XmlToTable"));
    // SourceStoreType is not part of the convert type name, so it is empty here and the text ends
    // right after its label and a space.
    EXPECT_EQ(o->ToText(),
              QStringLiteral(
                  "ConvertType: XmlToTable, SourceType: Xml, DestType: Table, SourceStoreType: "));
}

TEST_F(ModelTest, ConvertTypeOptionsPersistAndCompare) {
    const QString file = Path(QStringLiteral("s.xif"));
    auto a = TConvertTypeOptions::CreateByConvertType(QStringLiteral("XmlToTable"));
    a->SourceStoreType = QStringLiteral("Url");
    a->SaveToFile(file, QStringLiteral("Load"));
    // The bytes are compared whole, so key order and CRLF line ends are part of what is checked.
    EXPECT_EQ(ReadFile(file), QByteArray("[Load]\r\nConvertType=XmlToTable\r\nSourceType=Xml\r\n"
                                         "DestType=Table\r\nSourceStoreType=Url\r\n"));
    auto b = TConvertTypeOptions::CreateFromFile(file);
    // Stops the test when nothing was created, since the next lines dereference b.
    ASSERT_TRUE(b);
    EXPECT_TRUE(a->IsEqual(*b));
    // Changing just the store type must be enough to make two models unequal; the convert type and
    // both item types still match.
    b->SourceStoreType = QStringLiteral("File");
    EXPECT_FALSE(a->IsEqual(*b));

    TConvertTypeOptions read;
    read.ReadSourceStoreType(file);
    EXPECT_EQ(read.SourceStoreType, QStringLiteral("Url"));

    // a section without SourceType gives none; Clone fills empty types from ConvertType
    EXPECT_FALSE(TConvertTypeOptions::CreateFromFile(WriteFile(
        QStringLiteral("t.xif"), "[Load]\r\nConvertType=XmlToTable\r\nDestType=Table\r\n")));
    TConvertTypeOptions partial;
    // Only ConvertType is set, so both types of the clone must be worked out from it:
    // XmlSetToTable gives XmlSet and Table.
    partial.ConvertType = QStringLiteral("XmlSetToTable");
    const auto clone = TConvertTypeOptions::Clone(partial);
    EXPECT_EQ(clone->SourceType, QStringLiteral("XmlSet"));
    EXPECT_EQ(clone->DestType, QStringLiteral("Table"));

    // comparing with a model of another class is refused with the cast error
    TConvertMiscOptions misc;
    // The message text is checked, so the exception is caught by hand. FAIL() is reached when
    // IsEqual returns instead of throwing.
    try {
        a->IsEqual(misc);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Cast Error: TDataConvertModel to TConvertTypeOptions, "
                                 "Real type: TConvertMiscOptions"));
    }
}

TEST_F(ModelTest, UnloadFileType) {
    struct Case {
        const char* text;
        const char* type;
    };
    // DestType decides when it names a file type. SelectFile passes the choice on to FileType,
    // where csv becomes Txt; without DestType, FileType is used as well. A file with no [Unload]
    // section gives an empty type.
    const Case cases[] = {{"[Unload]\nDestType=Json\n", "Json"},
                          {"[Unload]\nDestType=SelectFile\nFileType=csv\n", "Txt"},
                          {"[Unload]\nFileType=Excel\n", "Excel"},
                          {"[Load]\n", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(TConvertTypeOptions::ReadUnloadFileType(WriteFile(QStringLiteral("u.x"), c.text)),
                  QString::fromLatin1(c.type));
}

TEST_F(ModelTest, RowsAndMiscOptionsReadTheirDefaultsAndNumbers) {
    // PART must match without regard to letter case, 0x10 is read as hexadecimal 16, and abc is no
    // number, so SkipRows falls back to 0.
    const QString file = WriteFile(QStringLiteral("m.xif"),
                                   "[Load]\nLoadRowsType=PART\nLoadRows=0x10\nSkipRows=abc\n");
    TConvertRowsSelectOptions rows;
    rows.LoadFromFile(file, QStringLiteral("Load"));
    EXPECT_TRUE(rows.IsPart());
    EXPECT_EQ(rows.LoadRows, 16);
    EXPECT_EQ(rows.SkipRows, 0);
    TConvertMiscOptions misc;
    EXPECT_EQ(misc.ErrorsToAllow, 0); // a new session has no limit until the page sets one
    misc.LoadFromFile(file, QStringLiteral("Load"));
    EXPECT_EQ(misc.ErrorsToAllow, 50); // a session without the key allows 50
    WriteFile(QStringLiteral("m.xif"), "[Load]\nErrorsToAllow=2\n");
    // The same object is loaded a second time, so the 2 from the file has to replace the 50 left
    // by the load before it.
    misc.LoadFromFile(file, QStringLiteral("Load"));
    EXPECT_EQ(misc.ErrorsToAllow, 2);
}

} // namespace
