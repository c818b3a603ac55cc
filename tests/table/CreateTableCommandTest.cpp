// The create-table commands with the design dialog played by a script: what the window does on
// OK (validate the design, let the creator run it) without a window.
#include "table/CreateTableCommand.h"
#include "DesignRows.h"
#include "DoubleConnection.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "source/XmlSourceOptions.h"
#include "support/TestSupport.h"
#include "table/TableDesign.h"

#include <gtest/gtest.h>

using namespace quarvel;

namespace {

const QString Data = QStringLiteral(QUARVEL_TEST_DATA);

// The commands find the dialog by its registered name, and SetUp puts this class under that name.
// The preparing calls fill Design step by step, and ShowModal then stands for the user's changes
// and the OK button.
class TScriptedDialog : public TCreateTableDialog {
public:
    QUARVEL_CLASS(TScriptedDialog)
    static inline TScriptedDialog* Last = nullptr;
    static inline std::function<void(TTableDesign&)> Edit; // what the user changes before OK

    // A test does not make the dialog itself, so it reaches it through Last while the dialog
    // exists. The check in the destructor keeps an older dialog from clearing the pointer to a
    // newer one.
    TScriptedDialog() { Last = this; }
    ~TScriptedDialog() override {
        if (Last == this)
            Last = nullptr;
    }
    // Must come before FillColumns and ShowModal, which use Creator unchecked. The creator is
    // borrowed, not owned.
    void PrepareCreator(TTableCreator& creator) override { Creator = &creator; }
    void PrepareDictionary(TDBDictionary& dictionary, const QString& schema) override {
        Schemas = dictionary.GetSchemaNames();
        Design.SchemaName = schema.isEmpty() ? dictionary.GetDefaultSchema() : schema;
    }
    void SetTableName(const QString& name) override { Design.TableName = name; }
    QString GetTableName() const override { return Design.TableName; }
    void FillColumns(const TNameValueList& columns) override {
        Design.FillFromProposal(columns, *Creator);
    }
    bool ShowModal() override {
        // Edit runs before validation so that a test can also produce a bad design. A message from
        // Validate ends the call with false, and the creator is not run.
        if (Edit)
            Edit(Design);
        Problem = Design.Validate(*Creator).Message;
        if (!Problem.isEmpty())
            return false;
        const std::unique_ptr<TTableInfo> info = Design.ToTableInfo();
        Creator->SetTableInfo(info.get());
        const bool created = Creator->Execute();
        // info is freed on return, so the creator must not keep the pointer.
        Creator->SetTableInfo(nullptr);
        return created;
    }

    TTableCreator* Creator = nullptr;
    QStringList Schemas;
    TTableDesign Design;
    // Text from Validate only; a failure while the creator runs does not show here.
    QString Problem;
};

class CreateTableCommandTest : public test::TTempHome {
protected:
    void SetUp() override {
        test::TTempHome::SetUp();
        RegisterDBClasses();
        RegisterTableClasses();
        TRttiUtil::RegisterClass<TScriptedDialog>(QStringLiteral("TCreateTableDlg"));
        InitializeUnits();
        Factory = std::make_unique<TDBObjectFactory>(QStringLiteral("MsSql"));
        Factory->GetConnection().Connect(test::TMssqlServer::Instance().ConnectionString());
    }
    void TearDown() override {
        // Edit is static and would otherwise run in the next test's dialogs. The rest undoes SetUp
        // roughly backwards, closing the connection before its factory goes. The last test has
        // already unregistered the name, so unregistering must accept an unknown one.
        TScriptedDialog::Edit = nullptr;
        Factory->GetConnection().Disconnect();
        Factory.reset();
        TRttiUtil::UnregisterClass(QStringLiteral("TCreateTableDlg"));
        FinalizeUnits();
        test::TTempHome::TearDown();
    }
    void Run(const QString& sql) { Factory->GetSqlExecutor().Execute(sql); }

    std::unique_ptr<TDBObjectFactory> Factory;
};

// A table proposed from an XML file: named after the element that holds the records, a column per
// source column with the sampled type; text in nvarchar keeps Greek, Chinese and emoji.
TEST_F(CreateTableCommandTest, ATableFromAnXmlSource) {
    // A run that broke off before the final drop would leave its table behind and make this
    // creation fail.
    Run(QStringLiteral("drop table if exists dbo.catalog"));
    TXmlSourceOptions source;
    source.SetSourceFile(Data + QStringLiteral("/products.xml"));
    source.SetDataItem(QStringLiteral("<catalog>|<product>"));
    source.PrepareConvert();
    // a narrower selection from before is replaced by all columns
    source.ClearSelection();
    source.AddSelectedColumn(1, QStringLiteral("name"));

    TDestTableCreator creator(*Factory);
    creator.Schema = QStringLiteral("dbo");
    creator.SetSourceOptions(&source);
    // Columns[0] is id, the first proposed column; the check of PrimaryKeyFields below depends on
    // this change.
    TScriptedDialog::Edit = [](TTableDesign& design) { design.Columns[0].PrimaryKey = true; };
    ASSERT_TRUE(creator.Execute()) << TScriptedDialog::Last->Problem.toStdString()
                                   << creator.Creator().ErrorMessage().toStdString();
    EXPECT_EQ(creator.GetTableName(), QStringLiteral("catalog"));
    EXPECT_EQ(
        NameValueText(creator.CreateHelper().ProposedTypes),
        QStringLiteral("id=int\r\nname=nvarchar(255)\r\nprice=decimal(18,2)\r\nadded=datetime\r\n"
                       "stock=int\r\nnote=nvarchar(MAX)\r\n"));
    EXPECT_TRUE(TScriptedDialog::Last->Schemas.contains(QStringLiteral("dbo")));

    // Read back through the dictionary, so the checks cover the table as created and not the
    // design.
    const auto info =
        Factory->GetDictionary().GetTableInfo(QStringLiteral("dbo"), QStringLiteral("catalog"));
    EXPECT_EQ(info->FieldTypes.Value(QStringLiteral("name")), QStringLiteral("nvarchar(255)"));
    EXPECT_EQ(info->FieldTypes.Value(QStringLiteral("note")), QStringLiteral("nvarchar(MAX)"));
    EXPECT_EQ(info->PrimaryKeyFields.Value(QStringLiteral("id")), QStringLiteral("-1"));

    // First record, second column, which is name.
    const QString text = source.SampleRows[0][1];
    platform::TUniQuery insert(Factory->GetConnection());
    // Binding the text keeps it out of the statement, where a literal without N would pass through
    // the database's code page. The insert also needs the other four columns to do without a
    // value.
    insert.SQL = QStringLiteral("insert into dbo.catalog (id, name) values (1, :name)");
    insert.SetParam(QStringLiteral("name"), text);
    insert.Execute();
    platform::TUniQuery read(Factory->GetConnection());
    read.SQL = QStringLiteral("select name from dbo.catalog");
    read.Open();
    EXPECT_EQ(read.Value(0, QStringLiteral("name")).toString(), text);
    Run(QStringLiteral("drop table if exists dbo.catalog"));
}

// The same name again: the server refuses it, and the command reports no table.
TEST_F(CreateTableCommandTest, ANewTableFromTheTree) {
    Run(QStringLiteral("drop table if exists dbo.Fresh"));
    // This runs for both of the next two Execute calls, so it also shows that the second dialog
    // starts empty and takes nothing over from the first. The design is the same both times; only
    // the existing table makes the second call fail.
    TScriptedDialog::Edit = [](TTableDesign& design) {
        EXPECT_TRUE(design.TableName.isEmpty());
        EXPECT_TRUE(design.Columns.isEmpty());
        design.TableName = QStringLiteral("Fresh");
        design.Columns.append(test::Col(QStringLiteral("a"), QStringLiteral("int")));
    };
    TNewTableCreator creator;
    creator.SetFactory(Factory.get());
    EXPECT_TRUE(creator.Execute());
    EXPECT_EQ(creator.CreatedTableName, QStringLiteral("Fresh"));
    EXPECT_FALSE(creator.Execute());
    // Name and columns are both empty now, so this design is expected to stop at Validate.
    TScriptedDialog::Edit = [](TTableDesign& design) { design.TableName.clear(); };
    EXPECT_FALSE(creator.Execute());
    Run(QStringLiteral("drop table if exists dbo.Fresh"));

    // without a registered dialog there is no command
    TRttiUtil::UnregisterClass(QStringLiteral("TCreateTableDlg"));
    EXPECT_THROW(creator.Execute(), Exception);
}

} // namespace
