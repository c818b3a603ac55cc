#pragma once

// T-SQL tokens and the statements of a batch.
#include <string>
#include <vector>

namespace mssql_double {

struct TToken {
    enum class TKind { Word, Quoted, String, Number, Symbol, Variable, Space } Kind;
    std::string Text;      // strings without quotes, names without brackets
    std::string Upper;     // Text in upper case
    bool National = false; // an N'...' string
};

// Comments are dropped (block comments nest, as in T-SQL); runs of blanks become one Space.
std::vector<TToken> Tokenize(const std::string& text);
// The tokens without blanks.
std::vector<TToken> Words(const std::vector<TToken>& tokens);
// The statements of a batch: split at ";" and at the keywords that begin a statement; an
// "IF ... ELSE ..." stays one unit, as do INSERT ... SELECT and UPDATE ... SET.
std::vector<std::string> SplitStatements(const std::string& batch);
// Tokens back to T-SQL text.
std::string JoinTokens(const std::vector<TToken>& tokens, size_t from, size_t to);

std::string ToUpper(std::string s);
std::string ToLower(std::string s);
std::string QuoteIdentifier(const std::string& name); // "name" for SQLite
std::string Bracket(const std::string& name);         // [name] for T-SQL
std::string Literal(const std::string& text);         // 'text' with quotes doubled
bool IsStatementStart(const std::string& upper);

} // namespace mssql_double
