/*
 * Checks the SQL text that the SQL Server helper produces: quoted identifiers, string literals,
 * parameter expressions and the upsert statement. The first test compares strings and needs no
 * server. The second feeds the same helper's output to a live server, using a table and column
 * name that would break out of careless quoting, and then reads the row back.
 */
#include "db/DBHelper.h"
#include "DoubleConnection.h"
#include "support/TestSupport.h"

using namespace quarvel;

namespace {

TEST(MsSqlDBHelper, NamesLiteralsAndParameters) {
    TMsSqlDBHelper h;
    struct Case {
        const char* name;
        const char* quoted;
    };
    // A name already wrapped in brackets is kept if its inner closing brackets are doubled.
    // Otherwise each "]" is doubled and the whole is wrapped: "[x].[y]" becomes "[x]].[y]]" and
    // then "[[x]].[y]]]", a single odd identifier rather than a schema and a table.
    const Case cases[] = {
        {"Order Details", "[Order Details]"},
        {"[Order Details]", "[Order Details]"}, // already one identifier
        {"a]b", "[a]]b]"},                      // a "]" is doubled
        {"[a]]b]", "[a]]b]"},                   // already escaped
        {"[a]; drop table t; --",
         "[[a]]; drop table t; --]"}, // not one identifier: bracketed whole
        {"a]; drop table t; --", "[a]]; drop table t; --]"},
        {"[x].[y]", "[[x]].[y]]]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(h.QuoteName(QString::fromLatin1(c.name)), QString::fromLatin1(c.quoted))
            << c.name;
    // Both parts are trimmed before quoting, so blanks around them do not become part of the
    // identifier.
    EXPECT_EQ(h.GetQualifiedName(QStringLiteral(" dbo "), QStringLiteral(" Orders ")),
              QStringLiteral("[dbo].[Orders]"));
    // An empty schema drops the dot as well, leaving the server to resolve the name by its default
    // schema.
    EXPECT_EQ(h.GetQualifiedName(QString(), QStringLiteral("Orders")), QStringLiteral("[Orders]"));
    EXPECT_EQ(h.JoinQuotedNames({QStringLiteral("a"), QStringLiteral("b c")}),
              QStringLiteral("[a],[b c]"));
    EXPECT_EQ(h.EscapeString(QStringLiteral("O'Brien")), QStringLiteral("O''Brien"));
    // Other types are wrapped in a convert to the column's type, so the server does not have to
    // infer one from the parameter.
    EXPECT_EQ(h.GetParamExpr(QStringLiteral("p_Id_0"), QStringLiteral("int")),
              QStringLiteral("convert(int,:p_Id_0)"));
    // character columns take the parameter itself: no silent cut
    for (const char* type :
         {"nvarchar(50)", "VARCHAR(MAX)", "char(3)", "nchar(2)", "ntext", "text"})
        EXPECT_EQ(h.GetParamExpr(QStringLiteral("p"), QString::fromLatin1(type)),
                  QStringLiteral(":p"))
            << type;
    EXPECT_EQ(h.GetParamExpr(QStringLiteral("p"), QStringLiteral("datetime2(7)")),
              QStringLiteral("convert(datetime2(7),:p)"));
    // The N prefix makes the literal Unicode; without it the Chinese character could be lost in
    // the database's code page.
    EXPECT_EQ(h.StringLiteral(QStringLiteral("O'Brien 中")), QStringLiteral("N'O''Brien 中'"));
    // quotes anywhere in texts of every length, into a buffer that held a longer literal
    QString out = QString(40, QLatin1Char('x'));
    // The same buffer serves each round and begins with 40 characters, longer than any result
    // here, so leftovers from an earlier literal would show up in the comparison. The quotes sit
    // first, last and in between, and the texts run from empty to longer than sixteen characters.
    for (const QString& text :
         {QString(), QStringLiteral("'"), QStringLiteral("abcdefg'"), QStringLiteral("abcdefgh'"),
          QStringLiteral("''a'b'c'd'e'f'g'h'i'"), QStringLiteral("no quote in sixteen+")}) {
        h.StringLiteralInto(text, out);
        EXPECT_EQ(out, QStringLiteral("N'") +
                           QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) +
                           QLatin1Char('\''))
            << text.toStdString();
    }
    // These are fixed answers of the helper that need no connection.
    EXPECT_EQ(h.GetCommitInterval(), 100);
    EXPECT_EQ(h.GetTestSql(), QStringLiteral("select getdate()"));
    EXPECT_EQ(h.GetStringToDateFunction(0), QString());
    // The key "id" is matched to the column "Id" without regard to case, which yields its value
    // :p_Id_0 for both where clauses. The clause keeps the key's own spelling, and the update sets
    // the key column too.
    EXPECT_EQ(
        h.GetUpsertSql(QStringLiteral("dbo"), QStringLiteral("T"),
                       {QStringLiteral(":p_Id_0"), QStringLiteral(":p_Name_0")},
                       {QStringLiteral("Id"), QStringLiteral("Name")}, QStringLiteral("id")),
        QStringLiteral(
            "if not exists (select 1 from [dbo].[T] where [id]=:p_Id_0)\r\n\tinsert into [dbo].[T] "
            "([Id],[Name]) values (:p_Id_0,:p_Name_0)\r\nelse\r\n\tupdate [dbo].[T] set "
            "[Id]=:p_Id_0,[Name]=:p_Name_0 where [id]=:p_Id_0"));
    // The key "b" is not among the columns, so there is no value to compare it with and the call
    // throws.
    EXPECT_THROW(h.GetUpsertSql(QString(), QStringLiteral("T"), {QStringLiteral("1")},
                                {QStringLiteral("a")}, QStringLiteral("b")),
                 Exception);
}

// The statements the helper writes run on the server, a hostile name included.
TEST(MsSqlDBHelper, ItsStatementsRunOnTheServer) {
    platform::TUniConnection connection;
    connection.Connect(test::TMssqlServer::Instance().ConnectionString());
    TMsSqlDBHelper h;
    // Used both as table name and as column name; unquoted, its "]; drop table t; --" would end
    // the identifier and start a new statement.
    const QString name = QStringLiteral("a]; drop table t; --");
    const QString table = h.GetQualifiedName(QStringLiteral("dbo"), name);
    TUniSqlExecutor executor;
    executor.SetConnection(&connection);
    EXPECT_TRUE(executor.Execute(QStringLiteral("drop table if exists ") + table +
                                 QStringLiteral(";\ncreate table ") + table + QStringLiteral(" (") +
                                 h.QuoteName(QStringLiteral("id")) +
                                 QStringLiteral(" int primary key, ") + h.QuoteName(name) +
                                 QStringLiteral(" nvarchar(50))")));
    const QString upsert = h.GetUpsertSql(QStringLiteral("dbo"), name,
                                          {QStringLiteral(":p_id_0"), QStringLiteral(":p_v_0")},
                                          {QStringLiteral("id"), name}, QStringLiteral("id"));
    // The first round finds no row with id 1 and inserts; the second finds it and updates. Both
    // branches of the upsert thus run with the same SQL and bound parameters.
    for (const char* value : {"first", "second"}) {
        platform::TUniQuery q(connection);
        q.SQL = upsert;
        q.SetParam(QStringLiteral("p_id_0"), 1);
        q.SetParam(QStringLiteral("p_v_0"), QString::fromLatin1(value));
        q.Execute();
    }
    platform::TUniQuery read(connection);
    // One row holding "second" shows that the second round changed the row instead of adding one;
    // max() merely lets the value stand beside count(*).
    read.SQL = QStringLiteral("select max(") + h.QuoteName(name) +
               QStringLiteral(") as v, count(*) as n from ") + table;
    read.Open();
    EXPECT_EQ(read.Value(0, QStringLiteral("v")).toString(), QStringLiteral("second"));
    EXPECT_EQ(read.Value(0, QStringLiteral("n")).toLongLong(), 1);
    // a failing statement stops the script with the server's words
    try {
        // Id 1 is already taken, so the insert breaks the primary key and the exception must come
        // out of Execute rather than be swallowed.
        executor.Execute(QStringLiteral("insert into ") + table +
                         QStringLiteral(" values (1, N'x');\nselect 1"));
        FAIL();
    } catch (const platform::EDatabaseError& e) {
        // 2627 is SQL Server's error number for a violated primary key or unique constraint.
        EXPECT_EQ(e.NativeError(), 2627);
    }
    executor.Execute(QStringLiteral("drop table ") + table);
}

} // namespace
