#pragma once

// Runs the T-SQL statements of one client connection on the SQLite database file of the server
// (write-ahead log, waiting for locks, so that clients writing at once queue up).
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace mssql_double {

struct TValue {
    enum class TKind { Null, Integer, Real, Text, Blob } Kind = TKind::Null;
    int64_t Integer = 0;
    double Real = 0;
    std::string Text; // UTF-8, or the bytes of a blob
};

struct TColumn {
    std::string Name;
    enum class TType {
        BigInt,
        Float,
        NVarChar,
        VarBinary,
        Int,
        SmallInt,
        TinyInt,
        Bit,
        Decimal,
        DateTime,
        DateTime2,
        Date
    } Type = TType::NVarChar;
    int Precision = 0;
    int Scale = 0;
};

struct TError {
    int Number = 0;
    int Severity = 16;
    int State = 1;
    std::string Message;
};

// The outcome of one statement.
struct TToken;

struct TStatementResult {
    bool HasRows = false; // a result set (even an empty one)
    std::vector<TColumn> Columns;
    std::vector<std::vector<TValue>> Rows;
    bool Counted = false; // a statement that changes rows: the count travels with DONE
    uint64_t RowCount = 0;
    std::optional<TError> Error;
};

class TEngine {
public:
    // install: create the catalog tables and views (the server does it once at start).
    explicit TEngine(const std::string& path, bool install = false);
    ~TEngine();
    TEngine(const TEngine&) = delete;
    TEngine& operator=(const TEngine&) = delete;

    // Transaction control of the transaction-manager requests; false with the error when SQLite
    // refuses.
    bool Begin(TError& error);
    bool Commit(TError& error);
    bool Rollback(TError& error);
    bool InTransaction() const;

    // Splits a batch into statements and runs them in order; a failing statement does not stop
    // the rest.
    std::vector<TStatementResult>
    RunBatch(const std::string& batch, int spid,
             const std::vector<std::pair<std::string, TValue>>& parameters = {});

    // The statements of a batch: split at ";" and at the keywords that begin a statement, an
    // "if ... else ..." kept as one unit.
    static std::vector<std::string> SplitStatements(const std::string& batch);

private:
    TStatementResult Run(const std::string& statement, int spid,
                         const std::vector<std::pair<std::string, TValue>>& parameters);
    std::string Translate(const std::string& statement, int spid, bool& ignored,
                          TStatementResult& early);
    TError ErrorOf(const std::string& sqliteMessage, int code) const;

    bool Exec(const char* sql, TError& error);
    TStatementResult CreateTable(const std::vector<TToken>& words);
    TStatementResult DropTable(const std::vector<TToken>& words);
    TStatementResult CreateIndex(const std::vector<TToken>& words);
    TStatementResult CreateSchema(const std::vector<TToken>& words);
    void AddIndexColumns(int64_t objectId, int indexId, const std::vector<std::string>& columns);
    int64_t ObjectIdOf(const std::string& schema, const std::string& name) const;
    bool IsUserSchema(const std::string& name) const;
    TStatementResult RunIf(const std::vector<TToken>& tokens, int spid,
                           const std::vector<std::pair<std::string, TValue>>& parameters);
    bool CheckIdentityInsert(const std::vector<TToken>& words, TStatementResult& result);
    TError KeyViolation(const std::string& target) const;
    int64_t FIdentityInsert = 0; // the table whose identity column takes explicit values
    int64_t FInsertTarget = 0;   // the table of the INSERT being run
    std::optional<int64_t> FLastIdentity;
    std::string PhysicalName(const std::string& schema, const std::string& name) const;
    sqlite3* FDb = nullptr;
};

} // namespace mssql_double
