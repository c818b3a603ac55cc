/*
 * Turns T-SQL text into tokens, cuts a batch into single statements and writes tokens back as
 * text. SplitStatements runs Tokenize over the whole batch, walks the tokens once with a small
 * state machine and passes each range it finds to JoinTokens, so its statements come out without
 * comments and with names in brackets. Keywords are compared through the Upper field, while Text
 * keeps the spelling of the source. Words and the quoting helpers hold no state and can be called
 * in any order.
 */
#include "Lexer.h"

#include <algorithm>
#include <cctype>

namespace mssql_double {

namespace {

// Bytes with the high bit set count as word characters, so a UTF-8 name stays in one token. Digits
// count too, but Tokenize tests for a number first, so a word never starts with one.
bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '#' || c == '$' ||
           (static_cast<unsigned char>(c) & 0x80) != 0;
}

} // namespace

std::string ToUpper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative char values,
    // which UTF-8 bytes can be.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string ToLower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string QuoteIdentifier(const std::string& identifier) {
    std::string out = "\"";
    for (char c : identifier) {
        // A quote inside the name is doubled, so a"b becomes "a""b" and can't end the identifier
        // early.
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string Bracket(const std::string& name) {
    std::string out = "[";
    for (char c : name) {
        // Only the closing bracket is doubled: a]b becomes [a]]b], while an opening bracket needs
        // no escape.
        if (c == ']')
            out += ']';
        out += c;
    }
    return out + "]";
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

// The order of the branches matters: comments are tried before symbols, N'...' before words, and
// numbers before words. A string, quoted name or block comment that is never closed runs to the
// end of the text without an error.
std::vector<TToken> Tokenize(const std::string& s) {
    std::vector<TToken> out;
    size_t i = 0;
    const size_t n = s.size();
    auto space = [&] {
        if (out.empty() || out.back().Kind != TToken::TKind::Space)
            out.push_back({TToken::TKind::Space, " ", " "});
    };
    while (i < n) {
        const char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            while (i < n && std::isspace(static_cast<unsigned char>(s[i])))
                ++i;
            space();
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n')
                ++i;
            space();
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            int depth = 0;
            while (i < n) {
                if (s[i] == '/' && i + 1 < n && s[i + 1] == '*') {
                    ++depth;
                    i += 2;
                } else if (s[i] == '*' && i + 1 < n && s[i + 1] == '/') {
                    i += 2;
                    if (--depth == 0)
                        break;
                } else {
                    ++i;
                }
            }
            space();
        } else if (c == '\'' || ((c == 'N' || c == 'n') && i + 1 < n && s[i + 1] == '\'')) {
            // The N prefix is not part of the text; it is remembered so that JoinTokens can put it
            // back.
            const bool national = c != '\'';
            if (national)
                ++i;
            std::string text;
            ++i;
            while (i < n) {
                if (s[i] == '\'') {
                    // Two quotes in a row are one quote of the text, so 'it''s' is read as it's; a
                    // single one ends the string.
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
            out.push_back({TToken::TKind::String, text, text, national});
        } else if (c == '[' || c == '"') {
            // Both quoting styles give the same Quoted kind, and the closing character is
            // undoubled: [a]]b] is read as a]b.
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
            // A further @ is accepted inside the name, which keeps @@ROWCOUNT in one token.
            while (j < n && (s[j] == '@' || IsWordChar(s[j])))
                ++j;
            const std::string text = s.substr(i, j - i);
            out.push_back({TToken::TKind::Variable, text, ToUpper(text)});
            i = j;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            size_t j = i;
            if (c == '0' && i + 1 < n && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                j = i + 2;
                while (j < n && std::isxdigit(static_cast<unsigned char>(s[j])))
                    ++j;
            } else {
                while (j < n && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.'))
                    ++j;
                if (j < n && (s[j] == 'e' || s[j] == 'E')) {
                    // The exponent is looked at through k first and taken only when a digit
                    // follows. "1.5e-3" is one number, but "1e" gives the number 1 and the word e.
                    size_t k = j + 1;
                    if (k < n && (s[k] == '+' || s[k] == '-'))
                        ++k;
                    if (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) {
                        j = k;
                        while (j < n && std::isdigit(static_cast<unsigned char>(s[j])))
                            ++j;
                    }
                }
            }
            out.push_back({TToken::TKind::Number, s.substr(i, j - i), ToUpper(s.substr(i, j - i))});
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
            // Only these five pairs become one symbol: <>, <=, >=, != and +=. Any other pair gives
            // two symbols side by side, which JoinTokens writes back without a blank between them.
            if (i + 1 < n && ((c == '<' && (s[i + 1] == '>' || s[i + 1] == '=')) ||
                              (c == '>' && s[i + 1] == '=') || (c == '!' && s[i + 1] == '=') ||
                              (c == '+' && s[i + 1] == '=')))
                text += s[i + 1];
            out.push_back({TToken::TKind::Symbol, text, text});
            i += text.size();
        }
    }
    return out;
}

std::vector<TToken> Words(const std::vector<TToken>& tokens) {
    std::vector<TToken> words;
    words.reserve(tokens.size());
    for (const TToken& t : tokens)
        if (t.Kind != TToken::TKind::Space)
            words.push_back(t);
    return words;
}

// The match is exact, so the word must already be in upper case. A match alone does not start a
// new statement: SplitStatements also looks at the words before it.
bool IsStatementStart(const std::string& upper) {
    static const char* const words[] = {
        "SELECT",   "INSERT", "UPDATE",  "DELETE",   "CREATE",    "DROP",  "SET",
        "TRUNCATE", "BEGIN",  "COMMIT",  "ROLLBACK", "SAVE",      "IF",    "USE",
        "DECLARE",  "EXEC",   "EXECUTE", "ALTER",    "PRINT",     "WHILE", "WAITFOR",
        "MERGE",    "WITH",   "GRANT",   "RETURN",   "RAISERROR", "THROW"};
    return std::any_of(std::begin(words), std::end(words),
                       [&](const char* w) { return upper == w; });
}

// The range excludes "to", and an end beyond the tokens is cut to their number. Strings get their
// quotes doubled again, and names that stood in double quotes come back in brackets.
std::string JoinTokens(const std::vector<TToken>& tokens, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        switch (t.Kind) {
        case TToken::TKind::String:
            out += (t.National ? "N" : "") + Literal(t.Text);
            break;
        case TToken::TKind::Quoted:
            out += Bracket(t.Text);
            break;
        default:
            out += t.Text;
        }
    }
    return out;
}

// Keywords split only outside parentheses and BEGIN blocks. For "IF @a = 1 SELECT 1 ELSE SELECT 2
// SELECT 3", ifState goes 1, 2, 3, 4; the last SELECT then finds a complete IF and starts a second
// unit.
std::vector<std::string> SplitStatements(const std::string& batch) {
    const std::vector<TToken> tokens = Tokenize(batch);
    std::vector<std::string> statements;
    size_t start = 0;
    int depth = 0;
    int blocks = 0;         // BEGIN ... END blocks (not BEGIN TRAN)
    std::string first;      // the first word of the unit
    std::string sub;        // the first word of the statement being read (an IF branch)
    std::string previous;   // the word or symbol before
    bool hasValues = false; // an INSERT with a VALUES list is not continued by a SELECT
    bool withCte = false;   // WITH name AS (...) continues into its statement
    int ifState = 0;        // 1 condition, 2 then-branch, 3 after ELSE, 4 else-branch
    // Emits the tokens from start up to, but not including, end. Text of blanks only is dropped,
    // so ";;" adds no statement. The state of the unit is cleared here, so callers set first, sub
    // and ifState after the call.
    auto flush = [&](size_t end) {
        std::string text = JoinTokens(tokens, start, end);
        const size_t a = text.find_first_not_of(' ');
        if (a != std::string::npos)
            statements.push_back(text.substr(a, text.find_last_not_of(' ') - a + 1));
        start = end;
        first.clear();
        sub.clear();
        hasValues = false;
        withCte = false;
        ifState = 0;
    };
    auto nextWord = [&](size_t i) {
        for (size_t j = i + 1; j < tokens.size(); ++j)
            if (tokens[j].Kind != TToken::TKind::Space)
                return tokens[j].Upper;
        return std::string();
    };
    // Called for each new statement and each IF branch, so that a VALUES list in the then-branch
    // does not affect an INSERT ... SELECT after ELSE.
    auto begin = [&](const std::string& word) {
        sub = word;
        hasValues = false;
        withCte = word == "WITH";
    };
    for (size_t i = 0; i < tokens.size(); ++i) {
        const TToken& t = tokens[i];
        if (t.Kind == TToken::TKind::Symbol) {
            if (t.Text == "(")
                ++depth;
            else if (t.Text == ")")
                --depth;
            else if (t.Text == ";" && depth <= 0 && blocks == 0 && ifState != 3) {
                // The ";" before ELSE stays inside the unit, because splitting there would leave
                // an ELSE without its IF.
                if (ifState == 2 && nextWord(i) == "ELSE") {
                    previous = ";";
                    continue; // "IF c stmt; ELSE stmt"
                }
                flush(i);
                start = i + 1;
                continue;
            }
        }
        // Quoted names and strings never act as keywords here, so a column called [SELECT] splits
        // nothing. Blanks leave previous alone, which keeps it at the last real token.
        if (t.Kind != TToken::TKind::Word) {
            if (t.Kind != TToken::TKind::Space)
                previous = t.Upper;
            continue;
        }
        // Words in parentheses belong to the statement around them, such as a subquery or the body
        // of a CTE.
        if (depth > 0) {
            previous = t.Upper;
            continue;
        }
        // BEGIN TRAN is a statement of its own with no END, so it must not raise the block count.
        const bool block = t.Upper == "BEGIN" && nextWord(i) != "TRAN" &&
                           nextWord(i) != "TRANSACTION" && nextWord(i) != "DISTRIBUTED";
        if (blocks > 0) {
            if (block)
                ++blocks;
            else if (t.Upper == "END" && nextWord(i) != "TRY" && nextWord(i) != "CATCH")
                --blocks;
            // The block is closed, and no continuation rule applies to "END", so in "BEGIN SELECT
            // 1 END SELECT 2" the second SELECT starts a new statement.
            if (blocks == 0)
                sub = "END";
            previous = t.Upper;
            continue;
        }
        if (first.empty()) {
            first = t.Upper;
            begin(t.Upper);
            ifState = t.Upper == "IF" ? 1 : 0;
            if (block)
                blocks = 1;
            previous = t.Upper;
            continue;
        }
        // The condition lasts until the first statement keyword outside parentheses: in "IF EXISTS
        // (SELECT 1) DROP TABLE t" the then-branch begins at DROP.
        if (ifState == 1 && IsStatementStart(t.Upper)) {
            ifState = 2;
            begin(t.Upper);
            if (block)
                blocks = 1;
            previous = t.Upper;
            continue;
        }
        if (t.Upper == "ELSE" && ifState == 2) {
            ifState = 3;
            previous = t.Upper;
            continue;
        }
        if (ifState == 3 && IsStatementStart(t.Upper)) {
            ifState = 4;
            begin(t.Upper);
            if (block)
                blocks = 1;
            previous = t.Upper;
            continue;
        }
        if (IsStatementStart(t.Upper) && ifState != 1) {
            // Cases where a statement keyword carries on the current statement. "INSERT INTO t
            // SELECT a FROM u" stays whole, while "INSERT INTO t VALUES (1) SELECT 2" is split
            // because hasValues is set.
            const bool continues =
                (sub == "INSERT" && t.Upper == "SELECT" && !hasValues) ||
                ((sub == "UPDATE" || sub == "ALTER" || sub == "MERGE") && t.Upper == "SET") ||
                (sub == "MERGE" &&
                 (t.Upper == "UPDATE" || t.Upper == "INSERT" || t.Upper == "DELETE")) ||
                (withCte && (t.Upper == "SELECT" || t.Upper == "INSERT" || t.Upper == "UPDATE" ||
                             t.Upper == "DELETE")) ||
                (sub == "CREATE" && (t.Upper == "SELECT" || t.Upper == "WITH")) ||
                (sub == "INSERT" && (t.Upper == "EXEC" || t.Upper == "EXECUTE")) ||
                (sub == "DROP" && t.Upper == "IF") || // DROP VIEW IF EXISTS
                previous == "TABLE" || previous == "UNION" || previous == "ALL" ||
                previous == "EXCEPT" || previous == "INTERSECT";
            if (!continues) {
                flush(i);
                first = t.Upper;
                begin(t.Upper);
                ifState = t.Upper == "IF" ? 1 : 0;
                if (block)
                    blocks = 1;
                previous = t.Upper;
                continue;
            }
            // The CTE has reached its statement, so another SELECT after that one starts a new
            // unit.
            if (withCte && t.Upper != "WITH")
                withCte = false;
        }
        if (t.Upper == "VALUES")
            hasValues = true;
        previous = t.Upper;
    }
    // The last statement needs no ";" to end it. A batch of blanks and comments gives an empty
    // list.
    flush(tokens.size());
    return statements;
}

} // namespace mssql_double
