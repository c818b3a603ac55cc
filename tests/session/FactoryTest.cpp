/*
 * Checks how the session factory turns type names into objects. A source or destination type and a
 * class kind are looked up in name tables, the class found is created by its name, and the result
 * is cast to the expected base. Other objects are chosen by the shape of a conversion, such as
 * many to one, which is taken from a text like XmlSetToTable. Stub classes stand in for the real
 * ones and record their arguments, so the tests can see what was created and with what. Error
 * texts are compared word for word.
 */
#include "StubModels.h"

using namespace quarvel;

namespace {

// Adds nothing to the session fixture, which supplies Factory, but gives these tests a suite name
// of their own.
class FactoryTest : public test::SessionFixture {};

// Turns a call into its error text. A call that does not throw gives "(no error)", so a missing
// error shows up as an ordinary mismatch. Exceptions of other types are not caught and fail the
// test.
QString MessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("(no error)");
}

TEST_F(FactoryTest, NameTablesAndTheirErrorTexts) {
    Factory.AddSourceClassName(QStringLiteral("Txt"), QStringLiteral("SourceOptions"),
                               QStringLiteral("TxtSourceOptions"));
    // Csv answers with the class name of Txt, so a name cannot be built from the type alone,
    // although Xml below looks as if it could.
    EXPECT_EQ(Factory.GetSourceTypeClass(QStringLiteral("Csv"), QStringLiteral("SourceOptions")),
              QStringLiteral("TxtSourceOptions"));
    EXPECT_EQ(Factory.GetSourceTypeClass(QStringLiteral("Xml"), QStringLiteral("SourceOptions")),
              QStringLiteral("XmlSourceOptions"));
    EXPECT_EQ(Factory.GetDestTypeClass(QStringLiteral("Table"), QStringLiteral("DestController")),
              QStringLiteral("TableDestController"));

    struct Case {
        std::function<void()> call;
        QString message;
    };
    const QString prefix = QStringLiteral("TConvertSessionObjectFactory.");
    // A lookup has two ways to fail. Xml with the unknown kind Nope reports "TryGetValue False",
    // while Json or an empty type with the known kind SourceOptions reports "Result Empty". Both
    // texts end with the pair that was asked for.
    const Case cases[] = {
        {[&] { Factory.GetSourceTypeClass(QStringLiteral("Xml"), QStringLiteral("Nope")); },
         prefix + QStringLiteral(
                      "GetSourceTypeClass TryGetValue False Error SourceType/ClassType: Xml/Nope")},
        {[&] {
             // Json serves as a destination in XmlToJson further down, but as a source it has no
             // class name.
             Factory.GetSourceTypeClass(QStringLiteral("Json"), QStringLiteral("SourceOptions"));
         },
         prefix +
             QStringLiteral(
                 "GetSourceTypeClass Result Empty Error SourceType/ClassType: Json/SourceOptions")},
        {[&] { Factory.NewSourceOptions(QString()); },
         prefix +
             QStringLiteral(
                 "GetSourceTypeClass Result Empty Error SourceType/ClassType: /SourceOptions")},
        {[&] { Factory.GetDestTypeClass(QStringLiteral("Table"), QStringLiteral("Nope")); },
         prefix + QStringLiteral(
                      "GetDestTypeClass TryGetValue False Error DestType/ClassType: Table/Nope")},
        {[&] { Factory.GetDestTypeClass(QStringLiteral("Mongo"), QStringLiteral("DestOptions")); },
         prefix + QStringLiteral(
                      "GetDestTypeClass Result Empty Error DestType/ClassType: Mongo/DestOptions")},
        {[&] { Factory.NewFileExportOptions(QStringLiteral("Table")); },
         prefix + QStringLiteral("GetDestTypeClass TryGetValue False Error DestType/ClassType: "
                                 "Table/FileExportOptions")},
        // a registered name whose class is not in the program
        {[&] { Factory.NewSourceOptions(QStringLiteral("Xml")); },
         QStringLiteral("Can not find class type: UXmlSourceOptions.TXmlSourceOptions")},
        {[&] { Factory.NewWizardDialog(QStringLiteral("Xml"), QStringLiteral("Dest")); },
         QStringLiteral("Error ItemType/DlgType: Xml/Dest")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageOf(c.call), c.message);
}

TEST_F(FactoryTest, ObjectsOfTheWrongClassAreRefusedByTheCast) {
    // Registered under the very name the table gives for Xml, so lookup and creation succeed and
    // only the cast is left to fail. The message names the real class as well as the two types of
    // the cast.
    test::RegisterStubObject(QStringLiteral("TXmlSourceOptions")); // not a model
    EXPECT_EQ(
        MessageOf([&] { Factory.NewSourceOptions(QStringLiteral("Xml")); }),
        QStringLiteral("Cast Error: TObject to TDataConvertModel, Real type: TXmlSourceOptions"));
    // The class registry is reached through static calls and outlives this test. Left registered,
    // the class would break the check that TXmlSourceOptions can not be found. The EXPECT above
    // does not end the test, so this line is reached even after a mismatch.
    TRttiUtil::UnregisterClass(QStringLiteral("TXmlSourceOptions"));
}

TEST_F(FactoryTest, EveryShapeChosenOperationRefusesATypePairWithoutShape) {
    // One source to a set of tables is the pair without a shape. Many to one and many to many,
    // used in the next test, do have one.
    const auto options = TConvertTypeOptions::CreateByConvertType(QStringLiteral("XmlToTableSet"));
    const QString tail = QStringLiteral(" Error ConvertTypeOptions: ") + options->ToText();
    // The names are part of the expected messages, so their spelling must match the factory's
    // texts, NewExcuteController included.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"NewSourceAreaUIPackage", [&] { Factory.NewSourceAreaUIPackage(*options); }},
        {"NewDestAreaUIPackage", [&] { Factory.NewDestAreaUIPackage(*options); }},
        {"NewSourceSetOptions", [&] { Factory.NewSourceSetOptions(*options); }},
        {"NewDestSetOptions", [&] { Factory.NewDestSetOptions(*options); }},
        {"NewSourceSetController", [&] { Factory.NewSourceSetController(*options); }},
        {"NewDestSetController", [&] { Factory.NewDestSetController(*options); }},
        {"NewExecuteUIPackage", [&] { Factory.NewExecuteUIPackage(*options); }},
        {"NewExcuteController", [&] { Factory.NewExcuteController(*options); }},
        {"NewItemMapUIPackage", [&] { Factory.NewItemMapUIPackage(*options); }},
        {"NewItemMapOptions", [&] { Factory.NewItemMapOptions(*options); }},
    };
    for (const auto& [name, call] : cases)
        EXPECT_EQ(MessageOf(call),
                  QStringLiteral("TConvertSessionObjectFactory.") + QLatin1String(name) + tail);
    // The exception among these operations: it returns null instead of throwing, so a caller has
    // to test the result.
    EXPECT_EQ(Factory.NewItemMapController(*options), nullptr);

    // the field map controller is chosen by the destination type
    const auto json = TConvertTypeOptions::CreateByConvertType(QStringLiteral("XmlToJson"));
    // Json is refused here, while XmlToTable gets its controller in the dialog test below.
    EXPECT_EQ(MessageOf([&] { Factory.NewFieldMapController(*json); }),
              QStringLiteral(
                  "TConvertSessionObjectFactory.NewFieldMapController Error ConvertTypeOptions: ") +
                  json->ToText());
}

TEST_F(FactoryTest, ShapeChosenObjectsGetTheirArguments) {
    const auto nToN = TConvertTypeOptions::CreateByConvertType(QStringLiteral("XmlSetToTableSet"));
    auto controller = Factory.NewItemMapController(*nToN);
    auto* stub = dynamic_cast<test::TStubObject*>(controller.get());
    // ASSERT rather than EXPECT, because the lines below dereference the pointer.
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(stub->Name, QStringLiteral("TNToNItemMapController"));
    // The addresses are compared: the controller is handed the options object itself and not a
    // copy.
    EXPECT_EQ(stub->Args.Objects.value(0), nToN.get());

    const auto nToOne = TConvertTypeOptions::CreateByConvertType(QStringLiteral("XmlSetToTable"));
    auto area = Factory.NewSourceAreaUIPackage(*nToOne);
    // The source arrives as "Xml" without its Set suffix, and the shape follows as a text of its
    // own. A cast to a reference throws when the class is wrong, so no null check is needed.
    EXPECT_EQ(dynamic_cast<test::TStubObject&>(*area).Args.Texts,
              QStringList({QStringLiteral("Xml"), QStringLiteral("SetTypeNTo1")}));
    auto dests = Factory.NewDestSetOptions(*nToN);
    EXPECT_EQ(dynamic_cast<test::TStubDestSet&>(*dests).Args, QStringList{QStringLiteral("Table")});
}

TEST_F(FactoryTest, WizardDialogs) {
    struct Case {
        const char* item;
        const char* dialog;
        const char* className;
    };
    // The dialog depends on the item as well as on the step. Summary opens a preview for Table but
    // the simple dialog for Xml, and Convert tells a set from a single file. The first step of a
    // set uses the same dialog as a single file.
    const Case cases[] = {
        {"Xml", "Source", "TOpenXmlDlg"},           {"XmlSet", "SourceFirst", "TOpenXmlDlg"},
        {"XmlSet", "SourceSet", "TOpenFolderDlg"},  {"Table", "Dest", "TSetTableDlg"},
        {"Table", "Summary", "TPreviewSummaryDlg"}, {"Xml", "Summary", "TSimpleSummaryDlg"},
        {"XmlSet", "Convert", "TOutputAllDlg"},     {"Xml", "Convert", "TOutputDlg"},
    };
    for (const Case& c : cases) {
        auto dialog =
            Factory.NewWizardDialog(QString::fromLatin1(c.item), QString::fromLatin1(c.dialog));
        EXPECT_EQ(dialog->ClassName(), QString::fromLatin1(c.className))
            << c.item << "/" << c.dialog;
    }
    // The folder dialog also gets a file filter that fits the type inside the set, here Xml.
    auto folder = Factory.NewWizardDialog(QStringLiteral("XmlSet"), QStringLiteral("SourceSet"));
    EXPECT_EQ(dynamic_cast<test::TStubObject&>(*folder).Args.Texts,
              QStringList{QStringLiteral("*.xml;*.*")});
    const auto table = TConvertTypeOptions::CreateByConvertType(QStringLiteral("XmlToTable"));
    EXPECT_EQ(Factory.NewFieldMapController(*table)->ClassName(),
              QStringLiteral("TTableFieldMapController"));
}

TEST_F(FactoryTest, SessionFilesAreRecognisedByTheirExtensionInAnyLetterCase) {
    EXPECT_TRUE(Factory.IsSessionFile(QStringLiteral("/x/a.xif")));
    EXPECT_TRUE(Factory.IsSessionFile(QStringLiteral("/x/a.xin")));
    // Letter case must not matter, but the dot does: a file named just "xif" has no extension and
    // is refused below.
    EXPECT_TRUE(Factory.IsSessionFile(QStringLiteral("/x/UP.XIF")));
    EXPECT_FALSE(Factory.IsSessionFile(QStringLiteral("/x/a.sql")));
    EXPECT_FALSE(Factory.IsSessionFile(QStringLiteral("/x/xif")));
    // The setting is found by the conversion, and many to one has a session list of its own in the
    // registry.
    EXPECT_EQ(Factory.GetSessionFileSetting(QStringLiteral("XmlSetToTable")).RegistryName,
              QStringLiteral("NTo1SessionList"));
    // An unknown conversion gives an empty setting and no error, unlike the class lookups above.
    EXPECT_TRUE(Factory.GetSessionFileSetting(QStringLiteral("Nope")).SectionName.isEmpty());
    EXPECT_EQ(TConvertSessionObjectFactory::OriginName(QStringLiteral("Xml")),
              QStringLiteral("Xml_Origin"));
    EXPECT_TRUE(TConvertSessionObjectFactory::IsFileType(QStringLiteral("Rdf")));
    EXPECT_FALSE(TConvertSessionObjectFactory::IsFileType(QStringLiteral("Table")));
}

} // namespace
