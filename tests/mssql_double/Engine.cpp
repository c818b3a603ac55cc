#include "Engine.h"

#include <algorithm>
#include <cctype>
#include <sqlite3.h>
#include <stdexcept>

namespace mssql_double {

namespace {

struct TToken {
    enum class TKind { Word, Quoted, String, Number, Symbol, Variable, Space } Kind;
    std::string Text; // words upper-cased in Upper; strings without quotes in Text
    std::string Upper;
};

std::string ToUpper(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$' ||
           (static_cast<unsigned char>(c) & 0x80) != 0;
}

// T-SQL tokens; comments are dropped.
std::vector<TToken> Tokenize(const std::string& s) {
    std::vector<TToken> out;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < n && std::isspace(static_cast<unsigned char>(s[j])))
                ++j;
            out.push_back({TToken::TKind::Space, " ", " "});
            i = j;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const size_t end = s.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
        } else if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'')) {
            if (c != '\'')
                ++i;
            std::string text;
            ++i;
            while (i < n) {
                if (s[i] == '\'') {
                    if (i + 1 < n && s[i + 1] == '\'') {
                        text += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += s[i++];
            }
            out.push_back({TToken::TKind::String, text, text});
        } else if (c == '[' || c == '"') {
            const char close = c == '[' ? ']' : '"';
            std::string text;
            ++i;
            while (i < n) {
                if (s[i] == close) {
                    if (i + 1 < n && s[i + 1] == close) {
                        text += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += s[i++];
            }
            out.push_back({TToken::TKind::Quoted, text, ToUpper(text)});
        } else if (c == '@') {
            size_t j = i + 1;
            while (j < n && (s[j] == '@' || IsWordChar(s[j])))
                ++j;
            const std::string text = s.substr(i, j - i);
            out.push_back({TToken::TKind::Variable, text, ToUpper(text)});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t j = i;
            while (j < n && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.'))
                ++j;
            out.push_back({TToken::TKind::Number, s.substr(i, j - i), s.substr(i, j - i)});
            i = j;
        } else if (IsWordChar(c)) {
            size_t j = i;
            while (j < n && IsWordChar(s[j]))
                ++j;
            const std::string text = s.substr(i, j - i);
            out.push_back({TToken::TKind::Word, text, ToUpper(text)});
            i = j;
        } else {
            std::string text(1, c);
            if (i + 1 < n && ((c == '<' && (s[i + 1] == '>' || s[i + 1] == '=')) ||
                              (c == '>' && s[i + 1] == '=') || (c == '!' && s[i + 1] == '=')))
                text += s[i + 1];
            out.push_back({TToken::TKind::Symbol, text, text});
            i += text.size();
        }
    }
    return out;
}

std::string Quote(const std::string& identifier) {
    std::string out = "\"";
    for (char c : identifier) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string Literal(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out + "'";
}

bool IsStatementStart(const std::string& upper) {
    static const char* const words[] = {"SELECT",   "INSERT", "UPDATE",   "DELETE",  "CREATE",
                                        "DROP",     "SET",    "TRUNCATE", "BEGIN",   "COMMIT",
                                        "ROLLBACK", "IF",     "USE",      "DECLARE", "EXEC",
                                        "EXECUTE",  "ALTER",  "PRINT",    "WHILE"};
    return std::any_of(std::begin(words), std::end(words),
                       [&](const char* w) { return upper == w; });
}

std::string Join(const std::vector<TToken>& tokens, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        switch (t.Kind) {
        case TToken::TKind::String:
            out += "N" + Literal(t.Text);
            break;
        case TToken::TKind::Quoted:
            out += "[" + t.Text + "]";
            break;
        default:
            out += t.Text;
        }
    }
    return out;
}

const char* const Version = "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) \n\tSep 24 2019 "
                            "13:48:23 \n\tCopyright (C) 2019 "
                            "Microsoft Corporation\n\tQuarvel test double on Linux";

// The storage type of a declared SQL Server type.
std::string StorageType(const std::string& upper) {
    static const char* const integers[] = {"INT", "BIGINT", "SMALLINT", "TINYINT", "BIT"};
    static const char* const reals[] = {"FLOAT",   "REAL",  "DECIMAL",
                                        "NUMERIC", "MONEY", "SMALLMONEY"};
    static const char* const blobs[] = {"BINARY", "VARBINARY", "IMAGE"};
    if (std::any_of(std::begin(integers), std::end(integers),
                    [&](const char* t) { return upper == t; }))
        return "INTEGER";
    if (std::any_of(std::begin(reals), std::end(reals), [&](const char* t) { return upper == t; }))
        return "REAL";
    if (std::any_of(std::begin(blobs), std::end(blobs), [&](const char* t) { return upper == t; }))
        return "BLOB";
    return "TEXT";
}

} // namespace

TEngine::TEngine(const std::string& path) {
    if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK)
        throw std::runtime_error("cannot open the database " + path);
    sqlite3_busy_timeout(FDb, 60000);
    sqlite3_exec(FDb, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr,
                 nullptr);
}

bool TEngine::Exec(const char* sql, TError& error) {
    char* message = nullptr;
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    error = ErrorOf(message ? message : "error", sqlite3_errcode(FDb));
    sqlite3_free(message);
    return false;
}

bool TEngine::Begin(TError& error) {
    return Exec("BEGIN IMMEDIATE", error);
}

bool TEngine::Commit(TError& error) {
    if (sqlite3_get_autocommit(FDb)) {
        error = {3902, 16, 1,
                 "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."};
        return false;
    }
    return Exec("COMMIT", error);
}

bool TEngine::Rollback(TError& error) {
    if (sqlite3_get_autocommit(FDb)) {
        error = {3903, 16, 1,
                 "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."};
        return false;
    }
    return Exec("ROLLBACK", error);
}

bool TEngine::InTransaction() const {
    return !sqlite3_get_autocommit(FDb);
}

TEngine::~TEngine() {
    sqlite3_close(FDb);
}

std::vector<std::string> TEngine::SplitStatements(const std::string& batch) {
    const std::vector<TToken> tokens = Tokenize(batch);
    std::vector<std::string> statements;
    size_t start = 0;
    int depth = 0;
    std::string first; // the first word of the current statement
    std::string previous;
    bool hasValues = false; // an INSERT with a VALUES list is not continued by a SELECT
    auto flush = [&](size_t end) {
        std::string text = Join(tokens, start, end);
        const size_t a = text.find_first_not_of(' ');
        if (a != std::string::npos)
            statements.push_back(text.substr(a, text.find_last_not_of(' ') - a + 1));
        start = end;
        first.clear();
        hasValues = false;
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        if (t.Kind == TToken::TKind::Symbol) {
            if (t.Text == "(")
                ++depth;
            else if (t.Text == ")")
                --depth;
            else if (t.Text == ";" && depth <= 0) {
                flush(i);
                start = i + 1;
                continue;
            }
        }
        if (t.Kind != TToken::TKind::Word) {
            if (t.Kind != TToken::TKind::Space)
                previous = t.Upper;
            continue;
        }
        if (depth <= 0 && IsStatementStart(t.Upper) && !first.empty()) {
            const bool continues = (first == "INSERT" && t.Upper == "SELECT" && !hasValues) ||
                                   (first == "UPDATE" && t.Upper == "SET") || previous == "UNION" ||
                                   previous == "ALL" || previous == "EXCEPT" ||
                                   previous == "INTERSECT" || previous == "ELSE" || first == "IF" ||
                                   (first == "BEGIN" && previous == "BEGIN");
            if (!continues)
                flush(i);
        }
        if (first.empty())
            first = t.Upper;
        if (depth <= 0 && t.Upper == "VALUES")
            hasValues = true;
        previous = t.Upper;
    }
    flush(tokens.size());
    return statements;
}

TError TEngine::ErrorOf(const std::string& m, int code) const {
    auto after = [&](const std::string& prefix) {
        return m.substr(m.find(prefix) + prefix.size());
    };
    if (m.find("no such table: ") != std::string::npos)
        return {208, 16, 1, "Invalid object name '" + after("no such table: ") + "'."};
    if (m.find("no such column: ") != std::string::npos)
        return {207, 16, 1, "Invalid column name '" + after("no such column: ") + "'."};
    if (m.find("already exists") != std::string::npos) {
        std::string name = m.substr(0, m.find(" already exists"));
        name = name.substr(name.rfind(' ') + 1);
        return {2714, 16, 6, "There is already an object named '" + name + "' in the database."};
    }
    if (m.find("NOT NULL constraint failed: ") != std::string::npos) {
        const std::string target = after("NOT NULL constraint failed: ");
        const std::string table = target.substr(0, target.find('.'));
        const std::string column = target.substr(target.find('.') + 1);
        return {515, 16, 2,
                "Cannot insert the value NULL into column '" + column + "', table 'quarvel.dbo." +
                    table + "'; column does not allow nulls. INSERT fails."};
    }
    if (m.find("UNIQUE constraint failed: ") != std::string::npos) {
        const std::string target = after("UNIQUE constraint failed: ");
        const std::string table = target.substr(0, target.find('.'));
        return {2627, 14, 1,
                "Violation of PRIMARY KEY constraint 'PK_" + table +
                    "'. Cannot insert duplicate key in object 'dbo." + table + "'."};
    }
    if (m.find("cannot store") != std::string::npos)
        return {245, 16, 1, "Conversion failed: " + m};
    if (m.find("syntax error") != std::string::npos) {
        std::string near =
            m.find('"') != std::string::npos ? m.substr(m.find('"') + 1) : std::string();
        near = near.substr(0, near.find('"'));
        return {102, 15, 1, "Incorrect syntax near '" + near + "'."};
    }
    return {50000, 16, 1, m + " (SQLite " + std::to_string(code) + ")"};
}

std::string TEngine::Translate(const std::string& statement, int spid, bool& ignored,
                               TStatementResult& early) {
    std::vector<TToken> tokens = Tokenize(statement);
    std::vector<TToken> words;
    for (const TToken& t : tokens)
        if (t.Kind != TToken::TKind::Space)
            words.push_back(t);
    ignored = false;
    if (words.empty()) {
        ignored = true;
        return std::string();
    }
    const std::string& first = words[0].Upper;
    if (first == "SET" || first == "USE" || first == "PRINT") {
        ignored = true;
        return std::string();
    }
    if (first == "BEGIN" && words.size() >= 2 &&
        (words[1].Upper == "TRAN" || words[1].Upper == "TRANSACTION"))
        return "BEGIN IMMEDIATE";
    if ((first == "COMMIT" || first == "ROLLBACK"))
        return first;

    std::string out;
    std::string limit;
    bool createTable = first == "CREATE" && words.size() > 2 && words[1].Upper == "TABLE";
    int depth = 0;
    bool inColumnType = false; // inside CREATE TABLE: the next word is a column type
    bool expectColumn = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        auto next = [&](size_t from) {
            size_t j = from;
            while (j < tokens.size() && tokens[j].Kind == TToken::TKind::Space)
                ++j;
            return j;
        };
        switch (t.Kind) {
        case TToken::TKind::Space:
            out += ' ';
            break;
        case TToken::TKind::String:
            out += Literal(t.Text);
            break;
        case TToken::TKind::Number:
            out += t.Text;
            break;
        case TToken::TKind::Variable:
            if (t.Upper == "@@VERSION")
                out += Literal(Version);
            else if (t.Upper == "@@SPID")
                out += std::to_string(spid);
            else if (t.Upper == "@@TRANCOUNT")
                out += sqlite3_get_autocommit(FDb) ? "0" : "1";
            else if (t.Upper == "@@IDENTITY")
                out += "last_insert_rowid()";
            else if (t.Upper.rfind("@@", 0) != 0)
                out += t.Text; // a statement parameter, bound below
            else
                out += "NULL";
            break;
        case TToken::TKind::Symbol:
            if (t.Text == "(")
                ++depth;
            if (t.Text == ")")
                --depth;
            if (createTable && depth == 1 && (t.Text == "(" || t.Text == ","))
                expectColumn = true;
            out += t.Text;
            if (createTable && depth == 0 && t.Text == ")") {
                out += " STRICT";
                createTable = false;
            }
            break;
        case TToken::TKind::Quoted:
        case TToken::TKind::Word: {
            // dbo. before a name is dropped: every table lives in the one schema
            const size_t dot = next(i + 1);
            if (t.Upper == "DBO" && dot < tokens.size() && tokens[dot].Text == ".") {
                i = dot;
                break;
            }
            if (t.Kind == TToken::TKind::Word && t.Upper == "TOP" && next(i + 1) < tokens.size()) {
                size_t j = next(i + 1);
                bool paren = tokens[j].Text == "(";
                if (paren)
                    j = next(j + 1);
                limit = tokens[j].Text;
                if (paren)
                    j = next(j + 1);
                i = j;
                break;
            }
            if (t.Kind == TToken::TKind::Word &&
                (t.Upper == "GETDATE" || t.Upper == "SYSDATETIME")) {
                out += "datetime('now','localtime')";
                i = next(next(i + 1) + 1); // skip "()"
                break;
            }
            if (t.Kind == TToken::TKind::Word && t.Upper == "SCOPE_IDENTITY") {
                out += "last_insert_rowid()";
                i = next(next(i + 1) + 1);
                break;
            }
            if (createTable && depth == 1 && expectColumn) {
                expectColumn = false;
                if (t.Kind == TToken::TKind::Word &&
                    (t.Upper == "CONSTRAINT" || t.Upper == "PRIMARY" || t.Upper == "UNIQUE" ||
                     t.Upper == "FOREIGN" || t.Upper == "CHECK")) {
                    out += t.Text;
                    break;
                }
                out += Quote(t.Text);
                inColumnType = true;
                break;
            }
            if (createTable && inColumnType) {
                inColumnType = false;
                out += StorageType(t.Upper);
                // the type's arguments, (50) or (10, 2) or (max), are not stored
                size_t j = next(i + 1);
                if (j < tokens.size() && tokens[j].Text == "(") {
                    while (j < tokens.size() && tokens[j].Text != ")")
                        ++j;
                    i = j;
                }
                break;
            }
            if (createTable && t.Kind == TToken::TKind::Word && t.Upper == "IDENTITY") {
                size_t j = next(i + 1);
                if (j < tokens.size() && tokens[j].Text == "(") {
                    while (j < tokens.size() && tokens[j].Text != ")")
                        ++j;
                    i = j;
                }
                break;
            }
            if (t.Kind == TToken::TKind::Word && t.Upper == "TRUNCATE" && first == "TRUNCATE") {
                out += "DELETE FROM";
                i = next(i + 1); // TABLE
                break;
            }
            out += t.Kind == TToken::TKind::Quoted ? Quote(t.Text) : t.Text;
            break;
        }
        }
    }
    if (!limit.empty())
        out += " LIMIT " + limit;
    (void)early;
    return out;
}

TStatementResult TEngine::Run(const std::string& statement, int spid,
                              const std::vector<std::pair<std::string, TValue>>& parameters) {
    TStatementResult result;
    bool ignored = false;
    const std::string sql = Translate(statement, spid, ignored, result);
    if (ignored)
        return result;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        result.Error = ErrorOf(sqlite3_errmsg(FDb), sqlite3_errcode(FDb));
        return result;
    }
    for (const auto& [name, value] : parameters) {
        int index = sqlite3_bind_parameter_index(stmt, name.c_str());
        if (index == 0) {
            // parameter names ignore letter case in T-SQL
            for (int k = 1; k <= sqlite3_bind_parameter_count(stmt); ++k) {
                const char* bound = sqlite3_bind_parameter_name(stmt, k);
                if (bound != nullptr && ToUpper(bound) == ToUpper(name))
                    index = k;
            }
        }
        if (index == 0)
            continue;
        switch (value.Kind) {
        case TValue::TKind::Null:
            sqlite3_bind_null(stmt, index);
            break;
        case TValue::TKind::Integer:
            sqlite3_bind_int64(stmt, index, value.Integer);
            break;
        case TValue::TKind::Real:
            sqlite3_bind_double(stmt, index, value.Real);
            break;
        case TValue::TKind::Text:
            sqlite3_bind_text(stmt, index, value.Text.c_str(), static_cast<int>(value.Text.size()),
                              SQLITE_TRANSIENT);
            break;
        case TValue::TKind::Blob:
            sqlite3_bind_blob(stmt, index, value.Text.data(), static_cast<int>(value.Text.size()),
                              SQLITE_TRANSIENT);
            break;
        }
    }
    const int columns = sqlite3_column_count(stmt);
    if (columns > 0) {
        result.HasRows = true;
        for (int c = 0; c < columns; ++c) {
            TColumn column;
            column.Name = sqlite3_column_name(stmt, c);
            const char* declared = sqlite3_column_decltype(stmt, c);
            const std::string type = declared ? ToUpper(declared) : std::string();
            column.Type = type == "INTEGER" ? TColumn::TType::BigInt
                          : type == "REAL"  ? TColumn::TType::Float
                          : type == "BLOB"  ? TColumn::TType::VarBinary
                          : type == "TEXT"  ? TColumn::TType::NVarChar
                                            : TColumn::TType::NVarChar;
            if (!declared) // an expression: typed by its first value below
                column.Name = column.Name;
            result.Columns.push_back(column);
        }
    }
    std::vector<bool> typed(static_cast<size_t>(columns), false);
    for (int c = 0; c < columns; ++c)
        typed[static_cast<size_t>(c)] = sqlite3_column_decltype(stmt, c) != nullptr;
    int rc = 0;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<TValue> row;
        for (int c = 0; c < columns; ++c) {
            TValue v;
            switch (sqlite3_column_type(stmt, c)) {
            case SQLITE_INTEGER:
                v.Kind = TValue::TKind::Integer;
                v.Integer = sqlite3_column_int64(stmt, c);
                break;
            case SQLITE_FLOAT:
                v.Kind = TValue::TKind::Real;
                v.Real = sqlite3_column_double(stmt, c);
                break;
            case SQLITE_TEXT:
                v.Kind = TValue::TKind::Text;
                v.Text.assign(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                              static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
                break;
            case SQLITE_BLOB:
                v.Kind = TValue::TKind::Blob;
                v.Text.assign(static_cast<const char*>(sqlite3_column_blob(stmt, c)),
                              static_cast<size_t>(sqlite3_column_bytes(stmt, c)));
                break;
            default:
                break;
            }
            auto& column = result.Columns[static_cast<size_t>(c)];
            if (!typed[static_cast<size_t>(c)] && v.Kind != TValue::TKind::Null) {
                typed[static_cast<size_t>(c)] = true;
                column.Type = v.Kind == TValue::TKind::Integer ? TColumn::TType::BigInt
                              : v.Kind == TValue::TKind::Real  ? TColumn::TType::Float
                              : v.Kind == TValue::TKind::Blob  ? TColumn::TType::VarBinary
                                                               : TColumn::TType::NVarChar;
            }
            row.push_back(std::move(v));
        }
        result.Rows.push_back(std::move(row));
    }
    if (rc != SQLITE_DONE)
        result.Error = ErrorOf(sqlite3_errmsg(FDb), sqlite3_errcode(FDb));
    else if (columns == 0 && !sqlite3_stmt_readonly(stmt)) {
        const std::string kind = ToUpper(sql.substr(0, sql.find(' ')));
        if (kind == "INSERT" || kind == "UPDATE" || kind == "DELETE") {
            result.Counted = true;
            result.RowCount = static_cast<uint64_t>(sqlite3_changes(FDb));
        }
    }
    sqlite3_finalize(stmt);
    return result;
}

std::vector<TStatementResult>
TEngine::RunBatch(const std::string& batch, int spid,
                  const std::vector<std::pair<std::string, TValue>>& parameters) {
    std::vector<TStatementResult> results;
    for (const std::string& statement : SplitStatements(batch))
        results.push_back(Run(statement, spid, parameters));
    return results;
}

} // namespace mssql_double
