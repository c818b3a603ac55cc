#pragma once

// The pieces the engine's source files share: table descriptions read from the catalog, the
// translated plan of a statement, the T-SQL to SQLite translator and the SQL functions.
#include "Engine.h"

#include <sqlite3.h>

namespace mssql_double {

struct TColumnMeta {
    std::string Name;
    TSqlType Type;
    int ColumnId = 0;
    bool Nullable = true;
    bool Identity = false;
    int64_t Seed = 1, Increment = 1;
    std::string Default; // as the catalog shows it: "((0))", "(getdate())"
};

struct TForeignKeyMeta {
    std::string Name;
    std::vector<std::string> Columns;
    int64_t Referenced = 0;
    std::string ReferencedTable; // "dbo.parent"
    std::vector<std::string> ReferencedColumns;
};

struct TTableMeta {
    int64_t ObjectId = 0;
    std::string Schema, Name, Physical;
    char Type = 'U'; // 'U' table, 'V' view
    std::vector<TColumnMeta> Columns;
    int Identity = -1;   // the identity column
    int RowVersion = -1; // the rowversion column
    std::vector<TForeignKeyMeta> ForeignKeys;
    int Find(const std::string& column) const;
    std::string MessageName() const { return "quarvel." + Schema + "." + Name; } // 2628, 515
    std::string QualifiedName; // MessageName(), kept for the conversions of every stored value
    std::string ShortName() const { return Schema + "." + Name; }
};

struct TPlan {
    enum class TKind { Statement, If, SelectInto } Kind = TKind::Statement;
    std::string Sql; // SQLite text
    sqlite3_stmt* Stmt = nullptr;
    std::optional<TError> Error; // found while translating; raised when run
    std::string Verb;            // SELECT, INSERT, UPDATE, DELETE
    int64_t Table = 0;           // the table an INSERT, UPDATE or DELETE changes
    // an INSERT: what the identity rules need when it runs
    bool Listed = false, IdentityListed = false, HasIdentity = false;
    std::string TableName;
    std::vector<std::optional<TSqlType>> Hints; // result types known from the text
    std::vector<TColumn> Columns;               // the result's description, read at the first run
    // IF <Condition> <Then> [ELSE <Else>]
    std::string Condition, Then, Else;
    bool HasElse = false;
    // SELECT ... INTO <Into> ...: the query without INTO
    std::string Into;
    TPlan() = default;
    // the parameter names of the last run and their SQLite indexes, used again while the names
    // stay the same
    std::vector<std::string> BoundNames;
    std::vector<int> BoundIndexes;
    TPlan(const TPlan&) = delete;
    TPlan& operator=(const TPlan&) = delete;
    ~TPlan() {
        if (Stmt != nullptr)
            sqlite3_finalize(Stmt);
    }
};

// Translates one T-SQL statement (its words, without blanks) to SQLite.
class TTranslator {
public:
    TTranslator(TEngine& engine, const std::vector<TToken>& words) : E(engine), W(words) {}
    // SELECT, WITH ... SELECT, INSERT, UPDATE, DELETE
    std::unique_ptr<TPlan> Statement();
    // An expression or a query part, as SQLite text.
    std::string Region(size_t from, size_t to);
    // The T-SQL type of CONVERT, CAST and literals at the top of an expression.
    std::optional<TSqlType> TypeHint(size_t from, size_t to) const;
    std::optional<TError> Error; // the first translation error

private:
    std::unique_ptr<TPlan> Insert();
    std::unique_ptr<TPlan> Update();
    std::unique_ptr<TPlan> Delete();
    std::string SelectList(size_t from, size_t to, std::vector<std::optional<TSqlType>>* hints);
    std::string Function(size_t& i, size_t to);
    std::string Name(size_t& i, size_t to, bool tablePosition);
    std::string ValueFor(const std::shared_ptr<const TTableMeta>& table, int column, size_t from,
                         size_t to);
    std::optional<TError> CheckGroupBy(size_t from, size_t to) const;
    size_t Match(size_t open) const; // the ")" of the "(" at open
    bool IsKeyword(size_t i) const;
    bool IsNameToken(size_t i) const;
    void Fail(int number, const std::string& message, int state = 1);
    std::shared_ptr<const TTableMeta> ReadTable(size_t& i);

    TEngine& E;
    const std::vector<TToken>& W;
    std::vector<std::pair<std::string, std::shared_ptr<const TTableMeta>>> FFromTables;
    std::vector<std::optional<TSqlType>>* FHints = nullptr; // the outer select's result types
};

// Registers the functions and collations of T-SQL on a connection.
void RegisterFunctions(sqlite3* db, TEngine* engine);

// Process-wide state that every connection shares.
struct TShared {
    static uint64_t CatalogVersion();
    static void CatalogChanged();
    static int64_t NextRowVersion();
    // identity values per table: not transactional, as in SQL Server
    static int64_t NextIdentity(int64_t objectId, int64_t seed, int64_t increment,
                                const std::function<std::optional<int64_t>()>& current);
    static void SeenIdentity(int64_t objectId, int64_t value, int64_t increment);
    static void ResetIdentity(int64_t objectId);
    static std::optional<int64_t> CurrentIdentity(int64_t objectId);
    // failures a test asks for (EXEC quarvel_double_fail)
    static void AddFailure(int number, const std::string& match, int skip, int count);
    static void ClearFailures();
    static std::optional<int> TakeFailure(const std::string& statement);
};

} // namespace mssql_double
