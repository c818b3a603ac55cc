// The table layer against SQL Server (the test double unless QUARVEL_TEST_MSSQL names a server).
#include "DesignRows.h"
#include "DoubleConnection.h"
#include "app/Units.h"
#include "db/DBObjectFactory.h"
#include "support/TestSupport.h"
#include "table/TableCreator.h"
#include "table/TableDesign.h"
#include "table/TableStruct.h"

#include <gtest/gtest.h>

using namespace quarvel;

namespace {

// Runs statements on the real executor and remembers each one.
class TRecordingExecutor : public TSqlExecutor {
public:
    // The inner executor is held by reference and has to outlive this object.
    explicit TRecordingExecutor(TSqlExecutor& inner) : FInner(inner) {}
    // The statement is noted before it runs, so a failing one is in the list too. The inner result
    // is passed on unchanged.
    bool Execute(const QString& sql) override {
        Statements.append(sql);
        return FInner.Execute(sql);
    }
    QStringList Statements;

private:
    TSqlExecutor& FInner;
};

// Gives each test a factory with an open SQL Server connection. Classes are registered and units
// initialized before the factory is made, and teardown goes backwards: the connection is closed
// and the factory destroyed before FinalizeUnits and before the base home goes.
class TableServerTest : public test::TTempHome {
protected:
    void SetUp() override {
        test::TTempHome::SetUp();
        RegisterDBClasses();
        RegisterTableClasses();
        InitializeUnits();
        Factory = std::make_unique<TDBObjectFactory>(QStringLiteral("MsSql"));
        Factory->GetConnection().Connect(test::TMssqlServer::Instance().ConnectionString());
    }
    void TearDown() override {
        Factory->GetConnection().Disconnect();
        Factory.reset();
        FinalizeUnits();
        test::TTempHome::TearDown();
    }
    // The executor's result is ignored; the effect of a statement shows in the checks that follow.
    void Run(const QString& sql) { Factory->GetSqlExecutor().Execute(sql); }
    // GetQualifiedName does the quoting, which names with brackets or semicolons need. Tests drop
    // before creating as well as at the end, because a failed ASSERT leaves the test early and its
    // table would be in the way of the next run.
    void Drop(const QString& schema, const QString& table) {
        Run(QStringLiteral("drop table if exists ") +
            Factory->GetDictionary().GetQualifiedName(schema, table));
    }

    std::unique_ptr<TDBObjectFactory> Factory;
};

// What the design says is what the catalog reads back.
TEST_F(TableServerTest, ADesignIsCreatedAndReadBack) {
    Drop(QStringLiteral("dbo"), QStringLiteral("Design"));
    TTableDesign design;
    design.SchemaName = QStringLiteral("dbo");
    design.TableName = QStringLiteral("Design");
    design.Columns = {
        test::Col(QStringLiteral("Region"), QStringLiteral("nvarchar(20)"), QStringLiteral("k")),
        test::Col(QStringLiteral("No"), QStringLiteral("int"), QStringLiteral("k")),
        test::Col(QStringLiteral("Seq"), QStringLiteral("bigint"), QStringLiteral("ni")),
        test::Col(QStringLiteral("Created"), QStringLiteral("datetime"), QString(),
                  QStringLiteral("getdate()")),
        test::Col(QStringLiteral("Note"), QStringLiteral("nvarchar(30)"), QString(),
                  QStringLiteral("it's")),
        test::Col(QStringLiteral("Qty"), QStringLiteral("decimal(18, 2)"), QStringLiteral("n"),
                  QStringLiteral("0")),
        test::Col(QStringLiteral("Code"), QStringLiteral("varchar(10)")),
    };
    design.Indexes = {
        {QStringLiteral("ux_code"), QStringLiteral("Code"), QStringLiteral("UNIQUE")},
        {QStringLiteral("ix_note"), QStringLiteral("Note, Qty"), QStringLiteral("NON_UNIQUE")},
    };
    TMsSqlTableCreator creator;
    ASSERT_EQ(design.Validate(creator).Message, QString());
    // The creator is given only a raw pointer, so info has to stay alive through Execute.
    const std::unique_ptr<TTableInfo> info = design.ToTableInfo();
    creator.SetTableInfo(info.get());
    creator.SetExecutor(&Factory->GetSqlExecutor());
    ASSERT_TRUE(creator.Execute()) << creator.ErrorMessage().toStdString();
    // Index failures do not change the result of Execute, so they need a check of their own.
    EXPECT_TRUE(creator.IndexErrors().isEmpty()) << creator.IndexErrors().join(' ').toStdString();

    const std::unique_ptr<TTableInfo> read =
        Factory->GetDictionary().GetTableInfo(QStringLiteral("dbo"), QStringLiteral("Design"));
    EXPECT_EQ(read->FieldNames, info->FieldNames);
    // Gives one entry per column in table order. Nothing follows the equals sign when a list has
    // no value for the column, which keeps a missing entry apart from a stored 0.
    auto all = [&](const TNameValueList& list) {
        QStringList entries;
        for (const QString& name : read->FieldNames)
            entries.append(name + QLatin1Char('=') + list.Value(name));
        return entries.join(QLatin1Char(' '));
    };
    EXPECT_EQ(all(read->FieldTypes), QStringLiteral("Region=nvarchar(20) No=int Seq=bigint "
                                                    "Created=datetime Note=nvarchar(30) "
                                                    "Qty=decimal(18,2) Code=varchar(10)"));
    // Nullable columns read back as 0 rather than as missing. Code has no n flag but is -1 through
    // its unique index, while Note stays nullable under a plain one.
    EXPECT_EQ(all(read->NotNullFields),
              QStringLiteral("Region=-1 No=-1 Seq=-1 Created=0 Note=0 Qty=-1 Code=-1"));
    EXPECT_EQ(all(read->PrimaryKeyFields), QStringLiteral("Region=-1 No=-1 Seq= Created= Note= "
                                                          "Qty= Code="));
    EXPECT_EQ(all(read->IdentityFields),
              QStringLiteral("Region= No= Seq=-1 Created= Note= Qty= Code="));
    // SQL Server stores a default as an expression in parentheses and gives a number two pairs, so
    // 0 reads back as ((0)). The text keeps its doubled quote.
    EXPECT_EQ(all(read->DefaultValues), QStringLiteral("Region= No= Seq= Created=(getdate()) "
                                                       "Note=('it''s') Qty=((0)) Code="));
    EXPECT_EQ(read->IndexFields.Value(QStringLiteral("ux_code")), QStringLiteral("Code"));
    EXPECT_EQ(read->IndexKinds.Value(QStringLiteral("ux_code")), QStringLiteral("UNIQUE"));
    EXPECT_EQ(read->IndexFields.Value(QStringLiteral("ix_note")), QStringLiteral("Note,Qty"));
    EXPECT_EQ(read->IndexKinds.Value(QStringLiteral("ix_note")), QStringLiteral("NON_UNIQUE"));
    // The key has an index in sys.indexes as well, but the dictionary does not list it here, hence
    // 2 and not 3. The query below therefore reads its name from the catalog.
    EXPECT_EQ(read->IndexFields.Count(), 2);
    platform::TUniQuery key(Factory->GetConnection());
    key.SQL = QStringLiteral("select name from sys.indexes where is_primary_key = 1 and "
                             "object_id = object_id('dbo.Design')");
    key.Open();
    EXPECT_EQ(key.Value(0, QStringLiteral("name")).toString(), QStringLiteral("pk_Design"));

    // the defaults work: a row with only its key gets the time, the text and zero
    Run(QStringLiteral("insert into Design (Region, No, Code) values (N'north', 1, 'a')"));
    platform::TUniQuery q(Factory->GetConnection());
    // Seq comes from the identity, which starts at 1, and Qty shows its scale of two as 0.00.
    // datediff counts minute boundaries crossed, so a row inserted just before a full minute can
    // already have an Age of 1.
    q.SQL = QStringLiteral("select Note, Qty, Seq, datediff(minute, Created, getdate()) as Age "
                           "from Design");
    q.Open();
    ASSERT_EQ(q.Rows().size(), 1);
    EXPECT_EQ(q.Value(0, QStringLiteral("Note")).toString(), QStringLiteral("it's"));
    EXPECT_EQ(q.Value(0, QStringLiteral("Qty")).toString(), QStringLiteral("0.00"));
    EXPECT_EQ(q.Value(0, QStringLiteral("Seq")).toLongLong(), 1);
    EXPECT_LE(q.Value(0, QStringLiteral("Age")).toLongLong(), 1);
    Drop(QStringLiteral("dbo"), QStringLiteral("Design"));
}

// Names with brackets, quotes, statement ends, comment starts and blanks are created as they
// are, and nothing else runs.
TEST_F(TableServerTest, AwkwardNamesAreCreatedAsTheyAre) {
    // The info is filled by hand because design validation rejects such names, a blank in a field
    // name for instance. Victim is a real table: if the text inside the name ran as a statement,
    // it would be gone from the table list afterwards.
    const QString table = QStringLiteral("t]'; drop table Victim; --");
    Drop(QStringLiteral("dbo"), table);
    Drop(QStringLiteral("dbo"), QStringLiteral("Victim"));
    Run(QStringLiteral("create table Victim (a int)"));
    TTableInfo info;
    info.SchemaName = QStringLiteral("dbo");
    info.TableName = table;
    const QStringList names = {QStringLiteral("a]b"), QStringLiteral("c'd"), QStringLiteral("e;f"),
                               QStringLiteral("g--h"), QStringLiteral("i j")};
    for (const QString& name : names) {
        info.FieldNames.append(name);
        info.FieldTypes.SetValue(name, QStringLiteral("int"));
    }
    info.PrimaryKeyFields.SetValue(QStringLiteral("a]b"), QStringLiteral("-1"));
    info.DefaultValues.SetValue(QStringLiteral("c'd"), QStringLiteral("7"));
    // The column list is split at commas and not at semicolons, so e;f remains one column.
    info.IndexFields.SetValue(QStringLiteral("ix ]; --"), QStringLiteral("e;f,g--h"));
    info.IndexKinds.SetValue(QStringLiteral("ix ]; --"), QStringLiteral("NON_UNIQUE"));
    TMsSqlTableCreator creator;
    creator.SetTableInfo(&info);
    creator.SetExecutor(&Factory->GetSqlExecutor());
    ASSERT_TRUE(creator.Execute()) << creator.ErrorMessage().toStdString();
    EXPECT_TRUE(creator.IndexErrors().isEmpty()) << creator.IndexErrors().join(' ').toStdString();

    TDBDictionary& dictionary = Factory->GetDictionary();
    EXPECT_TRUE(dictionary.GetTableNames(QStringLiteral("dbo")).contains(QStringLiteral("Victim")));
    const auto read = dictionary.GetTableInfo(QStringLiteral("dbo"), table);
    EXPECT_EQ(read->FieldNames, names);
    // The index was created without the blanks of its given name and has to be looked up as
    // "ix];--"; table and column names keep theirs.
    EXPECT_EQ(read->IndexFields.Value(QStringLiteral("ix];--")), QStringLiteral("e;f,g--h"));
    EXPECT_EQ(read->PrimaryKeyFields.Value(QStringLiteral("a]b")), QStringLiteral("-1"));
    Drop(QStringLiteral("dbo"), table);
    Drop(QStringLiteral("dbo"), QStringLiteral("Victim"));
}

TEST_F(TableServerTest, AFailedTableStatementRunsNoIndexStatement) {
    Drop(QStringLiteral("dbo"), QStringLiteral("Twice"));
    TTableInfo info;
    info.SchemaName = QStringLiteral("dbo");
    info.TableName = QStringLiteral("Twice");
    info.FieldNames = QStringList{QStringLiteral("a")};
    info.FieldTypes.SetValue(QStringLiteral("a"), QStringLiteral("int"));
    info.IndexFields.SetValue(QStringLiteral("ix_a"), QStringLiteral("a"));
    info.IndexKinds.SetValue(QStringLiteral("ix_a"), QStringLiteral("NON_UNIQUE"));
    TRecordingExecutor executor(Factory->GetSqlExecutor());
    TMsSqlTableCreator creator;
    // The creator keeps the pointer and builds again on each Execute, so the later changes to info
    // take effect without another SetTableInfo.
    creator.SetTableInfo(&info);
    creator.SetExecutor(&executor);
    ASSERT_TRUE(creator.Execute());
    // One statement creates the table and one the index.
    EXPECT_EQ(executor.Statements.size(), 2);

    // the same table again: the server's words, and the index is not tried
    executor.Statements.clear();
    EXPECT_FALSE(creator.Execute());
    EXPECT_EQ(executor.Statements, QStringList{creator.Sql});
    EXPECT_TRUE(creator.ErrorMessage().contains(
        QStringLiteral("There is already an object named 'Twice' in the database.")))
        << creator.ErrorMessage().toStdString();

    // an unknown type
    info.TableName = QStringLiteral("Other");
    info.FieldTypes.SetValue(QStringLiteral("a"), QStringLiteral("nosuchtype"));
    executor.Statements.clear();
    EXPECT_FALSE(creator.Execute());
    // Only the create table was sent. It failed, so there is no table Other to drop at the end.
    EXPECT_EQ(executor.Statements.size(), 1);
    EXPECT_TRUE(creator.ErrorMessage().contains(QStringLiteral("nosuchtype")))
        << creator.ErrorMessage().toStdString();

    // a failing index leaves the table, and says why
    info.TableName = QStringLiteral("Third");
    Drop(QStringLiteral("dbo"), QStringLiteral("Third"));
    info.FieldTypes.SetValue(QStringLiteral("a"), QStringLiteral("int"));
    // SetValue replaces the columns stored under ix_a. The name can be used again because SQL
    // Server keeps index names unique per table, not per database.
    info.IndexFields.SetValue(QStringLiteral("ix_a"), QStringLiteral("nosuchcolumn"));
    // The result stands for the table alone, so it is true even though the index could not be
    // created.
    EXPECT_TRUE(creator.Execute());
    ASSERT_EQ(creator.IndexErrors().size(), 1);
    EXPECT_TRUE(creator.IndexErrors()[0].contains(QStringLiteral("nosuchcolumn")));
    Drop(QStringLiteral("dbo"), QStringLiteral("Twice"));
    Drop(QStringLiteral("dbo"), QStringLiteral("Third"));
}

// Every type the design offers, read back as the access layer reports it; no row travels.
TEST_F(TableServerTest, FieldTypesOfEveryOfferedType) {
    TMsSqlTableCreator creator;
    // Matched with TypeNames by position, so a type added or moved there needs the same change
    // here. The sizes are asserted first because one loop indexes both lists.
    const QList<TFieldType> expected = {
        TFieldType::ftLargeint, TFieldType::ftBytes,      TFieldType::ftBoolean,
        TFieldType::ftString,   TFieldType::ftDateTime,   TFieldType::ftBCD,
        TFieldType::ftFloat,    TFieldType::ftBlob,       TFieldType::ftInteger,
        TFieldType::ftCurrency, TFieldType::ftWideString, TFieldType::ftWideMemo,
        TFieldType::ftBCD,      TFieldType::ftWideString, TFieldType::ftWideMemo,
        TFieldType::ftFloat,    TFieldType::ftDateTime,   TFieldType::ftSmallint,
        TFieldType::ftCurrency, TFieldType::ftVariant,    TFieldType::ftMemo,
        TFieldType::ftBytes,    TFieldType::ftWord,       TFieldType::ftGuid,
        TFieldType::ftVarBytes, TFieldType::ftBlob,       TFieldType::ftString,
        TFieldType::ftMemo,     TFieldType::ftWideMemo,
    };
    ASSERT_EQ(expected.size(), creator.TypeNames.size());
    Drop(QStringLiteral("dbo"), QStringLiteral("Types"));
    TTableInfo info;
    info.SchemaName = QStringLiteral("dbo");
    info.TableName = QStringLiteral("Types");
    for (const QString& type : creator.TypeNames) {
        // The number is the count of fields so far, padded to two digits, and so equals the
        // position in TypeNames: the first type becomes c00, the sixth c05 and the last of the 29
        // c28.
        const QString name =
            QStringLiteral("c%1").arg(info.FieldNames.size(), 2, 10, QLatin1Char('0'));
        info.FieldNames.append(name);
        info.FieldTypes.SetValue(name, type);
    }
    creator.SetTableInfo(&info);
    creator.SetExecutor(&Factory->GetSqlExecutor());
    ASSERT_TRUE(creator.Execute()) << creator.ErrorMessage().toStdString();
    // No column was declared not null, so a single value is enough. With this row in the table, a
    // fetch would have something to return.
    Run(QStringLiteral("insert into Types (c08) values (1)"));

    TDBTableStruct s;
    // The factory determines the database-specific parts, here the date parser, so it is set
    // before they are asked for.
    s.SetFactory(Factory.get());
    EXPECT_NE(dynamic_cast<TMsSqlDateFormatParser*>(s.DateParser()), nullptr);
    s.Clear();
    // FillStruct takes its table from these two fields, so they are set after Clear and before the
    // call.
    s.SchemaName = QStringLiteral("dbo");
    s.TableName = QStringLiteral("Types");
    s.FillStruct();
    ASSERT_EQ(s.FieldNames, info.FieldNames);
    EXPECT_EQ(s.DBFieldNames, info.FieldNames);
    for (qsizetype i = 0; i < expected.size(); ++i)
        EXPECT_EQ(FieldTypeName(s.FieldTypes.Value(s.FieldNames[i])), FieldTypeName(expected[i]))
            << creator.TypeNames[i].toStdString();
    // DBFieldTypes holds the type as the server writes it, with length or scale, while FieldTypes
    // holds the access layer's own type for the same column.
    EXPECT_EQ(s.DBFieldTypes.Value(QStringLiteral("c05")), QStringLiteral("decimal(18,2)"));
    EXPECT_EQ(s.DBFieldTypes.Value(QStringLiteral("c14")), QStringLiteral("nvarchar(MAX)"));

    // the rows of a statement are not fetched
    s.FetchFieldNamesAndTypes(QStringLiteral("select c08, c28 from Types"));
    // The names from the statement replace the 29 earlier ones instead of being added to them.
    EXPECT_EQ(s.FieldNames, QStringList({QStringLiteral("c08"), QStringLiteral("c28")}));

    s.TableName = QStringLiteral("NoSuchTable");
    // A missing table is reported by an exception, not by empty lists.
    EXPECT_THROW(s.FillStruct(), Exception);
    Drop(QStringLiteral("dbo"), QStringLiteral("Types"));
}

} // namespace
