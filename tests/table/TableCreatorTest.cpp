/*
 * Compares generated create table and create index text with exact strings, without a server, and
 * then checks the design model that comes before it. A TTableInfo keeps the column order in one
 * list and types, flags and defaults in lists keyed by name. The creator gets a pointer to that
 * info, then builds, and only then is its SQL read. The design tests lead from proposed types to
 * rows that are validated against the creator's rules.
 */
#include "table/TableCreator.h"

#include "DesignRows.h"
#include "app/Settings.h"
#include "table/TableDesign.h"

#include <gtest/gtest.h>

using namespace quarvel;

namespace {

// A design built column by column: name, type, flags "n" (not null), "k" (key), "i" (identity)
// and a default.
struct TDesigner {
    // The creator works on a pointer to this member, so the designer has to live until the SQL has
    // been read.
    TTableInfo Info;
    TDesigner(const QString& schema, const QString& table) {
        Info.SchemaName = schema;
        Info.TableName = table;
    }
    // A flag is an entry with the value -1, and a column without it has no entry. So id with flags
    // "ki" lands in the key and identity lists but not in NotNullFields, and its not null has to
    // come from the key.
    TDesigner& Column(const QString& name, const QString& type, const QString& flags = QString(),
                      const QString& defaultValue = QString()) {
        Info.FieldNames.append(name);
        Info.FieldTypes.SetValue(name, type);
        if (flags.contains(QLatin1Char('n')))
            Info.NotNullFields.SetValue(name, QStringLiteral("-1"));
        if (flags.contains(QLatin1Char('k')))
            Info.PrimaryKeyFields.SetValue(name, QStringLiteral("-1"));
        if (flags.contains(QLatin1Char('i')))
            Info.IdentityFields.SetValue(name, QStringLiteral("-1"));
        if (!defaultValue.isEmpty())
            Info.DefaultValues.SetValue(name, defaultValue);
        return *this;
    }
    // Columns and kind are kept in two lists under the same index name, so both have to be filled
    // together.
    TDesigner& Index(const QString& name, const QString& columns, const QString& kind) {
        Info.IndexFields.SetValue(name, columns);
        Info.IndexKinds.SetValue(name, kind);
        return *this;
    }
    // GetSql ends the statement with a line end, which the Sql field compared in other tests does
    // not have.
    QString Sql() {
        TMsSqlTableCreator creator;
        creator.SetTableInfo(&Info);
        creator.BuildSql();
        return creator.GetSql();
    }
};

TEST(TableCreator, NameRules) {
    TMsSqlTableCreator c;
    struct Case {
        bool field;
        QString name, normalized;
    };
    // Some characters vanish and others become underscores: "it's;--" loses its quote and turns
    // the semicolon and both hyphens into "its___". ASCII parentheses go, but full-width ones are
    // replaced. A field name of three dotted parts loses the first, so orders.order.id gives
    // order_id, while dc.title keeps both parts as dc_title.
    const QList<Case> cases = {
        {false, QStringLiteral("  Order Details (2021) "), QStringLiteral("Order_Details_2021")},
        {false, QStringLiteral("a#b"), QStringLiteral("ab")},
        {false, QStringLiteral("x<br>y"), QStringLiteral("x_y")},
        {false, QStringLiteral("x<br/>y"), QStringLiteral("x<br_>y")},
        {false, QStringLiteral("[dbo].\"t\""), QStringLiteral("dbo_t")},
        {false, QStringLiteral("a\uFF08b\uFF09"), QStringLiteral("a_b_")},
        {true, QStringLiteral("author/name"), QStringLiteral("author_name")},
        {true, QStringLiteral("orders.order.id"), QStringLiteral("order_id")},
        {true, QStringLiteral("dc.title"), QStringLiteral("dc_title")},
        {true, QStringLiteral("x-item.items"), QStringLiteral("x_items")},
        {true, QStringLiteral("price$"), QStringLiteral("price")},
        {true, QStringLiteral("it's;--"), QStringLiteral("its___")},
        {true, QString(200, QLatin1Char('f')), QString(128, QLatin1Char('f'))},
        {false, QString(300, QLatin1Char('t')), QString(255, QLatin1Char('t'))},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.field ? c.NormalizeFieldName(k.name) : c.NormalizeTableName(k.name),
                  k.normalized)
            << k.name.toStdString();

    // Fields and indexes are limited to 128 characters, but a table name of 200 passes;
    // normalizing cuts tables at 255.
    EXPECT_EQ(c.CheckTableName(QString(200, QLatin1Char('t'))), QString());
    EXPECT_EQ(c.CheckFieldName(QString(129, QLatin1Char('f'))),
              QStringLiteral("Field Name length can not > 128."));
    EXPECT_EQ(c.CheckIndexName(QString(129, QLatin1Char('i'))),
              QStringLiteral("Index Name length can not > 128."));
    // The message lists each offending character followed by a blank, with one more blank at
    // either end. For "a(b) c" the last offender is itself a blank, which makes four blanks before
    // the closing quote.
    EXPECT_EQ(c.CheckFieldName(QStringLiteral("a-b")),
              QStringLiteral("Field Name can not contain char \" -  \"."));
    EXPECT_EQ(c.CheckTableName(QStringLiteral("a(b) c")),
              QStringLiteral("Table Name can not contain char \" ( )    \"."));
    EXPECT_EQ(c.CheckFieldName(QStringLiteral("[ok]\"")), QString()); // quotes are not checked
    // A max length rules a type out as a key, also in capitals; a bounded length does not.
    EXPECT_FALSE(c.IsKeyType(QStringLiteral("NVARCHAR(max)")));
    EXPECT_TRUE(c.IsKeyType(QStringLiteral("varbinary(50)")));
}

TEST(TableCreator, ChoicesAndTheDefaultTypeSetting) {
    {
        TMsSqlTableCreator c;
        EXPECT_EQ(c.TypeNames.size(), 29);
        EXPECT_EQ(c.DefaultType, QStringLiteral("nvarchar(255)"));
        EXPECT_EQ(c.DefaultTypeChoices,
                  QStringList({QStringLiteral("nvarchar(255)"), QStringLiteral("nvarchar(max)")}));
    }
    // The setting is read in the constructor, so clearing it right afterwards leaves DefaultType
    // at varchar(80) and keeps the static value out of later tests. The list of choices still
    // begins with nvarchar(255).
    TSettings::DefaultFieldType = QStringLiteral("varchar(80)");
    TMsSqlTableCreator c;
    TSettings::DefaultFieldType.clear();
    EXPECT_EQ(c.DefaultType, QStringLiteral("varchar(80)"));
    EXPECT_EQ(c.DefaultTypeChoices.first(), QStringLiteral("nvarchar(255)"));
}

// A column line takes a comma when another line follows, be it a column or the key constraint. The
// k flag alone is enough for not null, and IDENTITY comes after it.
TEST(TableCreator, TableStatement) {
    EXPECT_EQ(TDesigner(QStringLiteral("dbo"), QStringLiteral("Orders"))
                  .Column(QStringLiteral("id"), QStringLiteral("int"), QStringLiteral("ki"))
                  .Column(QStringLiteral("name"), QStringLiteral("nvarchar(255)"), QString(),
                          QStringLiteral("x"))
                  .Sql(),
              QStringLiteral("create table [dbo].[Orders] (\r\n[id] int not null  IDENTITY,\r\n"
                             "[name] nvarchar(255) DEFAULT 'x' ,\r\nCONSTRAINT [pk_Orders] "
                             "PRIMARY KEY([id])\r\n)\r\n"));
    // without a key the last column ends the list; a column without a type gets the default
    EXPECT_EQ(TDesigner(QString(), QStringLiteral("T"))
                  .Column(QStringLiteral("a"), QStringLiteral("int"), QStringLiteral("n"))
                  .Column(QStringLiteral("b"), QString())
                  .Sql(),
              QStringLiteral("create table [T] (\r\n[a] int not null ,\r\n"
                             "[b] nvarchar(255)\r\n)\r\n"));
    // The table keeps its spelling inside the brackets, but the constraint name is derived from
    // it: the blank goes and the hyphen becomes an underscore, giving pk_mytable_1. Both key
    // columns share one constraint.
    EXPECT_EQ(TDesigner(QStringLiteral("dbo"), QStringLiteral("my table-1"))
                  .Column(QStringLiteral("a"), QStringLiteral("int"), QStringLiteral("k"))
                  .Column(QStringLiteral("b"), QStringLiteral("int"), QStringLiteral("k"))
                  .Sql(),
              QStringLiteral("create table [dbo].[my table-1] (\r\n[a] int not null ,\r\n"
                             "[b] int not null ,\r\nCONSTRAINT [pk_mytable_1] "
                             "PRIMARY KEY([a],[b])\r\n)\r\n"));
    // a type that carries its own key: no constraint, and no comma after the last column
    EXPECT_EQ(
        TDesigner(QString(), QStringLiteral("T"))
            .Column(QStringLiteral("a"), QStringLiteral("int primary key"), QStringLiteral("k"))
            .Sql(),
        QStringLiteral("create table [T] (\r\n[a] int primary key not null \r\n)\r\n"));
    // names cut to 128 characters and made unique; the design's entries still apply
    const QString longName(130, QLatin1Char('c'));
    // Names are compared without case, so "a" after "A" becomes a_2. The long names have 130 and
    // 131 characters and are equal once cut to 128; the second is cut to 126 to make room for
    // "_2". Their types are still found under the uncut names, date for the first and real for the
    // second.
    EXPECT_EQ(
        TDesigner(QString(), QStringLiteral("T"))
            .Column(QStringLiteral("A"), QStringLiteral("bit"), QStringLiteral("n"))
            .Column(QStringLiteral("a"), QStringLiteral("bit"), QStringLiteral("n"))
            .Column(longName, QStringLiteral("date"))
            .Column(longName + QLatin1Char('x'), QStringLiteral("real"))
            .Sql(),
        QStringLiteral("create table [T] (\r\n[A] bit not null ,\r\n[a_2] bit not null ,\r\n[") +
            QString(128, QLatin1Char('c')) + QStringLiteral("] date,\r\n[") +
            QString(126, QLatin1Char('c')) + QStringLiteral("_2] real\r\n)\r\n"));
}

// Defaults are literals with their quotes doubled, except numbers and the server's own
// functions.
TEST(TableCreator, DefaultClauses) {
    struct Case {
        QString value, clause;
    };
    // The clause brings its own blank at both ends. A function counts only when it is the whole
    // value: "NEWID( )" passes despite its capitals and inner blank, but "getdate() + 1" becomes a
    // text literal. So does 1e5, since the exponent form is not taken as a number.
    const QList<Case> cases = {
        {QStringLiteral("it's"), QStringLiteral(" DEFAULT 'it''s' ")},
        {QStringLiteral("x'); drop table t; --"),
         QStringLiteral(" DEFAULT 'x''); drop table t; --' ")},
        {QStringLiteral("getdate()"), QStringLiteral(" DEFAULT getdate() ")},
        {QStringLiteral("NEWID( )"), QStringLiteral(" DEFAULT NEWID( ) ")},
        {QStringLiteral("-1.5"), QStringLiteral(" DEFAULT -1.5 ")},
        {QStringLiteral("getdate() + 1"), QStringLiteral(" DEFAULT 'getdate() + 1' ")},
        {QStringLiteral("1e5"), QStringLiteral(" DEFAULT '1e5' ")},
    };
    TMsSqlTableCreator c;
    for (const Case& k : cases) {
        // The clause is built from the creator's current field, so no table info is needed here.
        c.FieldInfo.DefaultValue = k.value;
        EXPECT_EQ(c.GetDefaultClause(), k.clause) << k.value.toStdString();
    }
}

// Columns of a primary key or unique index become not null although none has the n flag. Here code
// and b get it from unique indexes, while a, found only in plain ones, stays nullable.
TEST(TableCreator, KeysMakeColumnsNotNullAndIndexesGetDistinctNames) {
    TDesigner d(QStringLiteral("s"), QStringLiteral("T"));
    d.Column(QStringLiteral("id"), QStringLiteral("int"), QStringLiteral("k"))
        .Column(QStringLiteral("code"), QStringLiteral("nvarchar(10)"))
        .Column(QStringLiteral("a"), QStringLiteral("int"))
        .Column(QStringLiteral("b"), QStringLiteral("int"))
        .Index(QStringLiteral("ux code"), QStringLiteral("code"), QStringLiteral("UNIQUE"))
        .Index(QStringLiteral("uxcode"), QStringLiteral(" a, b "), QStringLiteral("NON_UNIQUE"))
        .Index(QStringLiteral("u.xcode"), QStringLiteral("b"), QStringLiteral("UNIQUE"))
        .Index(QStringLiteral("pkx"), QStringLiteral("b,id"), QStringLiteral("UNIQUE"))
        .Index(QStringLiteral("i j"), QStringLiteral("a"), QStringLiteral("NON_UNIQUE"))
        .Index(QStringLiteral("ij"), QStringLiteral("b"), QStringLiteral("NON_UNIQUE"));
    TMsSqlTableCreator c;
    c.SetTableInfo(&d.Info);
    c.BuildSql();
    EXPECT_EQ(c.Sql,
              QStringLiteral("create table [s].[T] (\r\n[id] int not null ,\r\n"
                             "[code] nvarchar(10) not null ,\r\n[a] int,\r\n"
                             "[b] int not null ,\r\nCONSTRAINT [pk_T] PRIMARY KEY([id])\r\n)"));
    // Index names lose blanks and turn dots into underscores, so "ux code" and "uxcode" meet at
    // uxcode; the second becomes uxc_0, with its last three characters replaced. The list " a, b "
    // is split at the comma and trimmed before each column gets its brackets. No statement is
    // expected for pkx.
    EXPECT_EQ(c.IndexSqls,
              QStringList({QStringLiteral("create unique index [uxcode] on [s].[T] ([code])"),
                           QStringLiteral("create index [uxc_0] on [s].[T] ([a],[b])"),
                           QStringLiteral("create unique index [u_xcode] on [s].[T] ([b])"),
                           QStringLiteral("create index [ij] on [s].[T] ([a])"),
                           QStringLiteral("create index [ij] on [s].[T] ([b])")}));
}

// Names from an XML file may hold anything: each reaches the statement as one bracketed name.
TEST(TableCreator, AwkwardNamesStayNames) {
    // A closing bracket is doubled, so a]b is written [a]]b]; a single one would end the name
    // early. Quotes and semicolons have no meaning inside brackets and stay. The derived
    // constraint name also loses its blanks and gets underscores for hyphens, whereas the index
    // name keeps its hyphens.
    TDesigner d(QStringLiteral("my]schema"), QStringLiteral("t]'; drop table x; --"));
    d.Column(QStringLiteral("a]b"), QStringLiteral("int"), QStringLiteral("k"))
        .Column(QStringLiteral("c'd"), QStringLiteral("int"))
        .Index(QStringLiteral("ix]--"), QStringLiteral("c'd"), QStringLiteral("NON_UNIQUE"));
    TMsSqlTableCreator c;
    c.SetTableInfo(&d.Info);
    c.BuildSql();
    EXPECT_EQ(c.Sql, QStringLiteral("create table [my]]schema].[t]]'; drop table x; --] (\r\n"
                                    "[a]]b] int not null ,\r\n[c'd] int,\r\n"
                                    "CONSTRAINT [pk_t]]';droptablex;__] PRIMARY KEY([a]]b])\r\n)"));
    EXPECT_EQ(c.IndexSqls.value(0),
              QStringLiteral("create index [ix]]--] on [my]]schema].[t]]'; drop table x; --] "
                             "([c'd])"));
}

TEST(TableCreator, CreatedByRoleName) {
    // Registration comes first because the creator is then asked for by role name instead of by
    // class.
    RegisterTableClasses();
    EXPECT_EQ(CreateTableCreator(QStringLiteral("SQL Server"))->ClassName(),
              QStringLiteral("TMsSqlTableCreator"));
}

TEST(TableDesign, UniqueNamesAndTypeModes) {
    // The comparison ignores case, and the suffix counts up from _001 until a name is free. It
    // takes four characters, so with a limit of 8 abcdefgh is first cut to abcd.
    EXPECT_EQ(TTableDesign::UniqueName(QStringLiteral("id"), {}, 128), QStringLiteral("id"));
    EXPECT_EQ(TTableDesign::UniqueName(QStringLiteral("id"), {QStringLiteral("ID")}, 128),
              QStringLiteral("id_001"));
    EXPECT_EQ(TTableDesign::UniqueName(QStringLiteral("id"),
                                       {QStringLiteral("id"), QStringLiteral("id_001")}, 128),
              QStringLiteral("id_002"));
    EXPECT_EQ(TTableDesign::UniqueName(QStringLiteral("abcdefgh"), {QStringLiteral("abcdefgh")}, 8),
              QStringLiteral("abcd_001"));

    TMsSqlTableCreator c;
    TNameValueList proposal;
    proposal.SetValue(QStringLiteral("a.b"), QStringLiteral("int"));
    proposal.SetValue(QStringLiteral("a_b"), QStringLiteral("float"));
    proposal.SetValue(QStringLiteral("c"), QString());
    TTableDesign design;
    // Names are normalized before they are made unique: "a.b" becomes a_b, so the column that was
    // really called a_b ends up as a_b_001. An empty type is filled with the creator's default.
    design.FillFromProposal(proposal, c);
    ASSERT_EQ(design.Columns.size(), 3);
    EXPECT_EQ(design.Columns[0].Name, QStringLiteral("a_b"));
    EXPECT_EQ(design.Columns[1].Name, QStringLiteral("a_b_001"));
    EXPECT_EQ(design.Columns[2].DataType, QStringLiteral("nvarchar(255)"));
    // A fixed mode overwrites the types, and Auto Detect brings the proposed ones back, so the
    // design has to remember what it was filled with.
    design.ApplyTypeMode(QStringLiteral("nvarchar(max)"));
    EXPECT_EQ(design.Columns[0].DataType, QStringLiteral("nvarchar(max)"));
    design.ApplyTypeMode(QStringLiteral("Auto Detect"));
    EXPECT_EQ(design.Columns[1].DataType, QStringLiteral("float"));
}

TEST(TableDesign, ValidationStopsAtTheFirstProblem) {
    TMsSqlTableCreator c;
    using C = TTableDesign::TColumn;
    using I = TTableDesign::TIndex;
    struct Case {
        QString table;
        QList<C> columns;
        QList<I> indexes;
        QString message;
    };
    const C ok = test::Col(QStringLiteral("id"), QStringLiteral("int"), QStringLiteral("k"));
    // Rows in messages count from 1. A blank row lacks both name and type, yet only the name is
    // reported, as it is checked first. Duplicates are compared trimmed and without case, and the
    // message shows the later name: " ID " in row 3 meets "id" in row 1 and is reported as "ID".
    // An empty message means the design passed.
    const QList<Case> cases = {
        {QStringLiteral("  "), {ok}, {}, QStringLiteral("Please input Table Name")},
        {QStringLiteral("a;b"),
         {ok},
         {},
         QStringLiteral("Table Name can not contain char \" ;  \".")},
        {QStringLiteral("t"), {}, {}, QStringLiteral("No Field, Please add")},
        {QStringLiteral("t"), {ok, C()}, {}, QStringLiteral("Please input Field Name, Row: 2")},
        {QStringLiteral("t"),
         {test::Col(QStringLiteral("a b"), QStringLiteral("int"))},
         {},
         QStringLiteral("Field Name can not contain char \"    \". Row: 1")},
        {QStringLiteral("t"),
         {test::Col(QStringLiteral("a"), QString())},
         {},
         QStringLiteral("Please select Data Type, Row: 1")},
        {QStringLiteral("t"),
         {test::Col(QStringLiteral("a"), QStringLiteral("nvarchar(MAX)"), QStringLiteral("k"))},
         {},
         QStringLiteral("can not set primary key to data type nvarchar(MAX)")},
        {QStringLiteral("t"),
         {ok, test::Col(QStringLiteral("x"), QStringLiteral("int")),
          test::Col(QStringLiteral(" ID "), QStringLiteral("int"))},
         {},
         QStringLiteral("Duplicate column name \"ID\" at row 1 and row 3")},
        {QStringLiteral("t"), {ok}, {I()}, QStringLiteral("Please input Index Name, Row: 1")},
        {QStringLiteral("t"),
         {ok},
         {test::Idx(QStringLiteral("ix"))},
         QStringLiteral("Please input Columns, Row: 1")},
        {QStringLiteral("t"),
         {ok},
         {test::Idx(QStringLiteral("ix"), QStringLiteral("id")),
          test::Idx(QStringLiteral("IX"), QStringLiteral("id"))},
         QStringLiteral("Duplicate index name \"IX\" at row 1 and row 2")},
        {QStringLiteral("t"),
         {ok},
         {test::Idx(QStringLiteral("ix"), QStringLiteral("id"))},
         QString()},
    };
    for (const Case& k : cases) {
        // Validate may alter the design it checks, so each case fills a new one.
        TTableDesign design;
        design.TableName = k.table;
        design.Columns = k.columns;
        design.Indexes = k.indexes;
        EXPECT_EQ(design.Validate(c).Message, k.message) << k.message.toStdString();
        if (k.message.startsWith(QStringLiteral("can not set"))) {
            EXPECT_FALSE(design.Columns[0].PrimaryKey); // the check is cleared
        }
    }
}

} // namespace
