#pragma once

// Runs the T-SQL statements of one client connection on the SQLite database file of the server
// (write-ahead log, waiting for locks, so that clients writing at once queue up). Statements are
// translated to SQLite once and kept prepared; values are converted to each column's declared
// type by SQL Server's rules when they are stored.
#include "Lexer.h"
#include "Values.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace mssql_double {

// A result column with the SQL Server type it is described with.
struct TColumn {
    std::string Name;
    TSqlType Type;
    uint16_t Flags = 0x0009; // nullable, updatable; an identity column adds 0x0010
};

// The outcome of one statement.
struct TStatementResult {
    bool HasRows = false; // a result set (even an empty one)
    std::vector<TColumn> Columns;
    std::vector<std::vector<TValue>> Rows;
    bool Counted = false; // a statement that changes rows: the count travels with DONE
    uint64_t RowCount = 0;
    std::optional<TError> Error;
    std::vector<TError> Infos;     // informational messages (PRINT), before the result
    bool TransactionEnded = false; // the error rolled the open transaction back
    bool Cancelled = false;        // the client's attention stopped it
};

struct TTableMeta;
struct TPlan;
class TBulkReader;

class TEngine {
public:
    // install: create the catalog tables and views (the server does it once at start).
    explicit TEngine(const std::string& path, bool install = false);
    ~TEngine();
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    // The transaction-manager requests; false with the error when they cannot be done.
    bool Begin(TError& error);
    bool Commit(TError& error);
    bool Rollback(TError& error);
    bool InTransaction() const { return FTranCount > 0; }
    int TranCount() const { return FTranCount; }

    // Splits a batch into statements and runs them in order. A statement error ends only that
    // statement, unless SQL Server would end the batch (conversion errors, deadlocks, any error
    // under XACT_ABORT ON), which also rolls the open transaction back.
    std::vector<TStatementResult>
    RunBatch(const std::string& batch, int spid,
             const std::vector<std::pair<std::string, TValue>>& parameters = {});

    // The rows of a bulk-load message, into the table of the INSERT BULK before it: one batch
    // that is stored whole or not at all.
    TStatementResult BulkLoad(TBulkReader& reader);
    // Forgets the INSERT BULK whose data could not be read.
    void DropBulk() { FBulk = TBulkTarget{}; }

    // Asked while a statement waits (WAITFOR), so that an attention can stop it.
    void SetCancelCheck(std::function<bool()> check) { FCancelCheck = std::move(check); }

    static std::vector<std::string> SplitStatements(const std::string& batch) {
        return mssql_double::SplitStatements(batch);
    }

    // --- used by the SQL functions of the connection ---
    const TSessionOptions& Session() const { return FSession; }
    bool Store(int slot, const TValue& in, TSource source, TValue& out, TError& error);
    int64_t NextIdentity(int slot);
    std::optional<int64_t> LastIdentity() const { return FLastIdentity; }
    int64_t RowCountVariable() const { return FRowCount; }
    int ErrorVariable() const { return FLastError; }
    int Spid() const { return FSpid; }
    int64_t ColumnProperty(int64_t objectId, const std::string& column,
                           const std::string& property);
    int64_t IdentCurrent(const std::string& name);
    int64_t IdentityInsertTable() const { return FIdentityInsert; }
    sqlite3* Db() const { return FDb; }

private:
    using TParameters = std::vector<std::pair<std::string, TValue>>;
    // Runs one statement, appending its results; false when the batch must end.
    bool RunStatement(const std::string& statement, const TParameters& parameters,
                      std::vector<TStatementResult>& results);
    TStatementResult Execute(TPlan& plan, const TParameters& parameters);
    // Execute with the parameters bound by bind.
    template <typename TBind> TStatementResult ExecuteBound(TPlan& plan, const TBind& bind);
    // INSERT BULK <table> (<column> <type>, ...) [WITH (<option>, ...)]
    TStatementResult InsertBulk(const std::vector<TToken>& words);
    // SET FMTONLY ON: a SELECT is described, not run; other statements are skipped.
    bool RunFormatOnly(const std::string& statement, std::vector<TStatementResult>& results);
    TPlan* PlanOf(const std::string& statement);
    std::unique_ptr<TPlan> Translate(const std::string& statement);
    // After a statement error: ends the transaction and the batch where SQL Server does.
    bool AfterError(TStatementResult& result);
    void RollbackAll();
    // Starts the SQLite transaction of an open T-SQL transaction before its first statement.
    bool EnsureTransaction(TError& error);
    bool RunBlockOrStatement(const std::string& text, const TParameters& parameters,
                             std::vector<TStatementResult>& results);
    void AddIndexColumns(int64_t objectId, int indexId, const std::vector<std::string>& columns);

    TStatementResult RunControl(const std::vector<TToken>& words, const std::string& statement,
                                const TParameters& parameters,
                                std::vector<TStatementResult>& results, bool& handled,
                                bool& keepGoing);
    TStatementResult CreateTable(const std::vector<TToken>& words);
    TStatementResult DropTable(const std::vector<TToken>& words);
    TStatementResult CreateIndex(const std::vector<TToken>& words);
    TStatementResult DropIndex(const std::vector<TToken>& words);
    TStatementResult CreateSchema(const std::vector<TToken>& words);
    TStatementResult CreateView(const std::vector<TToken>& words, const std::string& statement);
    TStatementResult DropView(const std::vector<TToken>& words);
    TStatementResult AlterTable(const std::vector<TToken>& words);
    TStatementResult Truncate(const std::vector<TToken>& words);
    TStatementResult SelectInto(const std::string& into, const std::string& query,
                                const TParameters& parameters);

    TError ErrorOf(const std::string& sqliteMessage, int code, const std::string& verb,
                   int64_t table) const;
    TError KeyViolation(const std::string& target, const std::string& index) const;
    bool Exec(const std::string& sql, TError& error);
    void SchemaChanged();

    // --- the catalog ---
public:
    std::shared_ptr<const TTableMeta> TableByPhysical(const std::string& physical);
    std::shared_ptr<const TTableMeta> Table(const std::string& schema, const std::string& name);
    std::shared_ptr<const TTableMeta> TableById(int64_t objectId);
    bool IsSchema(const std::string& name);
    static std::string PhysicalName(const std::string& schema, const std::string& name);
    // A slot for q_store: the column of a table (column -1: a CONVERT without a column).
    int SlotOf(const std::shared_ptr<const TTableMeta>& table, int column);

private:
    int64_t NewObjectId();
    int64_t ObjectIdOf(const std::string& schema, const std::string& name);

    sqlite3* FDb = nullptr;
    int FSpid = 0;
    TSessionOptions FSession;
    bool FXactAbort = false;
    bool FNoCount = false;
    int FTranCount = 0;
    bool FSqliteOpen = false; // the SQLite transaction behind FTranCount has begun
    std::string FTranName;    // the name of BEGIN TRAN, upper case
    std::set<std::string> FSavepoints;
    int64_t FIdentityInsert = 0; // the table whose identity column takes explicit values
    std::optional<int64_t> FLastIdentity;
    int64_t FRowCount = 0;
    bool FFmtOnly = false;
    struct TBulkTarget {
        bool Pending = false;
        int64_t Table = 0;
        bool CheckConstraints = false, KeepNulls = false;
    } FBulk;
    int FLastError = 0;
    std::function<bool()> FCancelCheck;
    bool FBusyCancelled = false; // a lock wait ended by the client's attention

    uint64_t FCatalogVersion = 0; // the shared schema version the caches below belong to
    std::unordered_map<std::string, std::unique_ptr<TPlan>> FPlans;
    std::unordered_map<std::string, std::vector<std::string>> FBatches; // statements of a batch
    std::map<std::string, std::shared_ptr<const TTableMeta>> FTables;   // by lower physical name
    struct TSlot {
        std::shared_ptr<const TTableMeta> Table;
        int Column = -1;
    };
    std::vector<TSlot> FSlots;
    void CheckCatalogVersion();
};

} // namespace mssql_double
