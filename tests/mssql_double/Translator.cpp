// T-SQL statements to SQLite: names to physical tables, T-SQL functions to the double's SQL
// functions, "+", "/" and "%" to typed operators, and every stored value through q_store, which
// converts it to the column's type by SQL Server's rules.
#include "Internal.h"

#include <algorithm>
#include <set>

namespace mssql_double {

namespace {

// Words that IsKeyword takes as syntax instead of names. They are compared with a token's Upper,
// so entries must be in capitals. Adding a word here means that an unquoted column or alias of
// that name is no longer seen as a name by IsNameToken, which changes how aliases are found and
// how Region translates it.
const std::set<std::string>& Keywords() {
    static const std::set<std::string> words = {"SELECT",       "FROM",      "WHERE",
                                                "AND",          "OR",        "NOT",
                                                "IN",           "IS",        "NULL",
                                                "LIKE",         "BETWEEN",   "EXISTS",
                                                "AS",           "ON",        "JOIN",
                                                "INNER",        "LEFT",      "RIGHT",
                                                "FULL",         "OUTER",     "CROSS",
                                                "APPLY",        "GROUP",     "BY",
                                                "ORDER",        "HAVING",    "UNION",
                                                "ALL",          "DISTINCT",  "TOP",
                                                "PERCENT",      "TIES",      "INTO",
                                                "VALUES",       "INSERT",    "UPDATE",
                                                "DELETE",       "SET",       "CASE",
                                                "WHEN",         "THEN",      "ELSE",
                                                "END",          "ASC",       "DESC",
                                                "WITH",         "OVER",      "PARTITION",
                                                "EXCEPT",       "INTERSECT", "ESCAPE",
                                                "COLLATE",      "DEFAULT",   "TABLE",
                                                "OPTION",       "ANY",       "SOME",
                                                "UNIQUE",       "PRIMARY",   "KEY",
                                                "REFERENCES",   "CHECK",     "CONSTRAINT",
                                                "FOREIGN",      "IDENTITY",  "CLUSTERED",
                                                "NONCLUSTERED", "INCLUDE",   "CURRENT_TIMESTAMP"};
    return words;
}

// Words that may stand before "(" without being a function call, as in "IN (1, 2)" or "VALUES
// (1)". IsKeyword consults this set to tell them from words such as LEFT, which is a keyword in
// "LEFT JOIN" and a function in "LEFT(a, 2)".
const std::set<std::string>& NotFunctions() {
    static const std::set<std::string> words = {
        "IN",    "EXISTS", "VALUES",    "AS",         "OVER",    "ON",      "AND",     "OR",
        "NOT",   "THEN",   "ELSE",      "WHEN",       "FROM",    "JOIN",    "WHERE",   "SELECT",
        "TABLE", "INTO",   "KEY",       "REFERENCES", "CHECK",   "UNIQUE",  "DEFAULT", "INCLUDE",
        "WITH",  "OPTION", "USING",     "APPLY",      "BY",      "ALL",     "ANY",     "SOME",
        "UNION", "EXCEPT", "INTERSECT", "IS",         "LIKE",    "BETWEEN", "CASE",    "END",
        "SET",   "TOP",    "DISTINCT",  "PRIMARY",    "IDENTITY"};
    return words;
}

// CheckGroupBy uses these names twice: one of them in a select list makes the query an aggregate
// query even without GROUP BY, and the columns inside its parentheses need not be grouped.
const std::set<std::string>& Aggregates() {
    static const std::set<std::string> words = {
        "COUNT",  "SUM", "AVG",  "MIN",        "MAX",      "COUNT_BIG",   "STDEV",
        "STDEVP", "VAR", "VARP", "STRING_AGG", "GROUPING", "CHECKSUM_AGG"};
    return words;
}

// The database names that Name may drop from the front of a dotted name. The comparison ignores
// case, so "QUARVEL.dbo.t" is recognised as well.
bool IsDatabase(const std::string& name) {
    const std::string n = ToLower(name);
    return n == "quarvel" || n == "master" || n == "tempdb" || n == "model" || n == "msdb";
}

// The end of a select list: the next clause keyword at this level.
bool EndsSelectList(const TToken& t) {
    // Callers ask only at parenthesis depth 0, so the FROM of a subquery inside the list does not
    // end it. FOR is not in Keywords, which is why this set is checked directly and not through
    // IsKeyword. A quoted [from] is no Word token and does not match.
    static const std::set<std::string> words = {"FROM",      "INTO",   "WHERE", "GROUP",
                                                "HAVING",    "ORDER",  "UNION", "EXCEPT",
                                                "INTERSECT", "OPTION", "FOR"};
    return t.Kind == TToken::TKind::Word && words.count(t.Upper) > 0;
}

// "+", "/" and "%" depend on the operand types in T-SQL, for example "+" also joins strings, so
// they become function calls. "-" and "*" stay operators, and their parentheses keep the grouping
// when the result becomes an operand of a further call.
std::string Apply(char op, const std::string& a, const std::string& b) {
    switch (op) {
    case '+':
        return "q_add(" + a + ", " + b + ")";
    case '/':
        return "q_div(" + a + ", " + b + ")";
    case '%':
        return "q_mod(" + a + ", " + b + ")";
    default:
        return "(" + a + " " + op + " " + b + ")";
    }
}

// Operands joined by arithmetic operators, "*", "/" and "%" before "+" and "-".
std::string Combine(const std::vector<std::string>& operands, const std::vector<char>& ops) {
    // There must be one operand more than operators; the first is read without a check. First the
    // products are folded, then the sums from left to right. For a + b * c - d the terms are a, (b
    // * c) and d, and the result is (q_add(a, (b * c)) - d).
    std::vector<std::string> terms;
    std::vector<char> additive;
    std::string current = operands[0];
    for (size_t j = 0; j < ops.size(); ++j) {
        if (ops[j] == '*' || ops[j] == '/' || ops[j] == '%') {
            current = Apply(ops[j], current, operands[j + 1]);
        } else {
            terms.push_back(current);
            additive.push_back(ops[j]);
            current = operands[j + 1];
        }
    }
    terms.push_back(current);
    std::string result = terms[0];
    for (size_t j = 0; j < additive.size(); ++j)
        result = Apply(additive[j], result, terms[j + 1]);
    return result;
}

} // namespace

// The first error wins, so a later failure caused by the same bad text cannot hide the real one.
// Errors 102 and 156 get severity 15, other numbers 16. Fail does not stop the translation: a
// method has to return by itself, and the caller has to look at Error before it uses a plan.
void TTranslator::Fail(int number, const std::string& message, int state) {
    if (!Error)
        Error = TError{number, number == 102 || number == 156 ? 15 : 16, state, message};
}

// Finds the ")" that closes the "(" at open. Only Symbol tokens count, so a parenthesis inside a
// string literal does not disturb the depth. An unclosed "(" gives W.size(), and callers that work
// on a part of the tokens therefore clamp the result to their own end.
size_t TTranslator::Match(size_t open) const {
    int depth = 0;
    for (size_t k = open; k < W.size(); ++k) {
        if (W[k].Kind != TToken::TKind::Symbol)
            continue;
        if (W[k].Text == "(")
            ++depth;
        else if (W[k].Text == ")" && --depth == 0)
            return k;
    }
    return W.size();
}

bool TTranslator::IsKeyword(size_t i) const {
    if (W[i].Kind != TToken::TKind::Word || Keywords().count(W[i].Upper) == 0)
        return false;
    // LEFT followed by "(" is a call and thus no keyword here, while IN followed by "(" stays one
    // because NotFunctions lists it. Without this test "LEFT(a, 2)" would be translated as the
    // start of a join.
    const bool call = i + 1 < W.size() && W[i + 1].Text == "(" &&
                      W[i + 1].Kind == TToken::TKind::Symbol &&
                      NotFunctions().count(W[i].Upper) == 0;
    return !call;
}

// Tells whether a token can be a table, column or alias name. A quoted token is one whatever it
// says, so [order] counts. The bound is tested here because IsKeyword indexes W directly, and
// callers may pass the index just after the last token.
bool TTranslator::IsNameToken(size_t i) const {
    return i < W.size() && (W[i].Kind == TToken::TKind::Quoted ||
                            (W[i].Kind == TToken::TKind::Word && !IsKeyword(i)));
}

// Reads a dotted table name at i, moves i past it and looks the table up in the engine. It returns
// null after setting an error: 102 when there is no name at i, 208 when the table is unknown.
// Callers can therefore just hand back their unfinished plan on null.
std::shared_ptr<const TTableMeta> TTranslator::ReadTable(size_t& i) {
    std::vector<std::string> parts;
    if (i < W.size() && (W[i].Kind == TToken::TKind::Word || W[i].Kind == TToken::TKind::Quoted))
        parts.push_back(W[i++].Text);
    while (i + 1 < W.size() && W[i].Text == "." &&
           (W[i + 1].Kind == TToken::TKind::Word || W[i + 1].Kind == TToken::TKind::Quoted)) {
        parts.push_back(W[i + 1].Text);
        i += 2;
    }
    if (parts.empty()) {
        Fail(102, "Incorrect syntax near '" + (i < W.size() ? W[i].Text : std::string()) + "'.");
        return nullptr;
    }
    // Only schema and table matter: "quarvel.dbo.Orders" is cut to dbo and Orders, and a single
    // name is looked up in dbo. The message of error 208 shows the name after this cut.
    while (parts.size() > 2)
        parts.erase(parts.begin());
    const std::string schema = parts.size() == 2 ? parts[0] : "dbo";
    auto table = E.Table(schema, parts.back());
    if (!table)
        Fail(208, "Invalid object name '" +
                      (parts.size() == 2 ? parts[0] + "." + parts[1] : parts[0]) + "'.");
    return table;
}

// Translates the dotted name at i into quoted SQLite identifiers and moves i past it. The position
// decides the meaning: "a.b" is schema and table where a table is expected, and table and column
// elsewhere. The token at i must be part of a name already, as it is taken unchecked. The steps
// below go from the most special form to the plain one, and their order matters.
std::string TTranslator::Name(size_t& i, size_t to, bool tablePosition) {
    std::vector<std::string> parts{W[i].Text};
    ++i;
    bool star = false;
    while (i + 1 < to && W[i].Text == "." && W[i].Kind == TToken::TKind::Symbol) {
        if (W[i + 1].Kind == TToken::TKind::Word || W[i + 1].Kind == TToken::TKind::Quoted) {
            parts.push_back(W[i + 1].Text);
            i += 2;
        } else if (W[i + 1].Text == "*") {
            star = true;
            i += 2;
            break;
        } else {
            break;
        }
    }
    // These objects exist under one SQLite name that contains the dots. The test has to come
    // before the database prefix is removed, or "master.dbo.x" would lose its first part and be
    // taken for dbo.x.
    if (parts.size() >= 3 && ToLower(parts[0]) == "master" && ToLower(parts[1]) == "dbo")
        return QuoteIdentifier("master.dbo." + parts[2]);
    // With three parts outside a table position the first one is a schema, as in
    // schema.table.column, even if it has the name of a database. So the database is dropped there
    // only from four parts, while in a table position "quarvel.dbo.t" becomes dbo.t.
    if (parts.size() >= 3 && IsDatabase(parts[0]) && (tablePosition || parts.size() == 4))
        parts.erase(parts.begin());
    // Reached with four parts only when the first was not a known database. It is dropped too,
    // since the rest of the method handles at most three.
    if (parts.size() == 4)
        parts.erase(parts.begin());
    auto column = [&](std::vector<std::string> rest) {
        std::string out;
        for (const std::string& p : rest)
            out += "." + QuoteIdentifier(p);
        return out + (star ? ".*" : "");
    };
    const std::string first = ToLower(parts[0]);
    // Catalog views are single SQLite names with a dot inside, so schema and view go into one pair
    // of quotes: sys.objects.name becomes "sys.objects"."name". The schema gets a fixed spelling,
    // lower case for sys and capitals for INFORMATION_SCHEMA, whatever the text uses; the view
    // name stays as written.
    if (parts.size() >= 2 && (first == "sys" || first == "information_schema"))
        return QuoteIdentifier((first == "sys" ? std::string("sys") : "INFORMATION_SCHEMA") +
                               std::string(".") + parts[1]) +
               column({parts.begin() + 2, parts.end()});
    if (tablePosition) {
        const std::string physical =
            parts.size() >= 2 ? TEngine::PhysicalName(parts[parts.size() - 2], parts.back())
                              : parts.back();
        std::string out = QuoteIdentifier(physical);
        // "schema.table" is one SQLite table: give it the bare name as alias, so that
        // "table.column" finds it, unless the text names an alias itself
        const bool aliased =
            i < to && (W[i].Upper == "AS" || (IsNameToken(i) && W[i].Upper != "WITH"));
        if (physical != parts.back() && !aliased)
            out += " AS " + QuoteIdentifier(parts.back());
        return out;
    }
    // The schema can be left out because the table was given its bare name as an alias in the
    // table position below FROM: dbo.Orders.Id becomes "Orders"."Id".
    if (parts.size() == 3) // schema.table.column
        return QuoteIdentifier(parts[1]) + column({parts[2]});
    return QuoteIdentifier(parts[0]) + column({parts.begin() + 1, parts.end()});
}

// Works out the SQL Server type of one select item from its tokens alone, without running
// anything. It knows single literals, some server variables and an item that is one function call.
// Where the text does not tell the type it returns nullopt, and SelectList stores that as an empty
// hint.
std::optional<TSqlType> TTranslator::TypeHint(size_t from, size_t to) const {
    TSqlType type;
    if (to - from == 1) {
        const TToken& t = W[from];
        if (t.Kind == TToken::TKind::String) {
            // The length is counted on the text as it will be stored, in UTF-16 units: N'abc'
            // gives nvarchar(3) and 'abc' gives varchar(3). An empty string has length 1, as a
            // declared length cannot be 0. Beyond 4000 or 8000 units the length is set to -1 in
            // place of a number over the limit.
            const std::string text = t.National ? t.Text : ToCodePage1252(t.Text);
            ParseSqlType(t.National ? "nvarchar" : "varchar", type);
            type.Length = std::max<int>(1, static_cast<int>(Utf16Units(text)));
            if (type.Length > (t.National ? 4000 : 8000))
                type.Length = -1;
            return type;
        }
        if (t.Kind == TToken::TKind::Variable) {
            if (t.Upper == "@@IDENTITY") {
                ParseSqlType("numeric(38,0)", type);
                return type;
            }
            if (t.Upper == "@@TRANCOUNT" || t.Upper == "@@SPID" || t.Upper == "@@ERROR" ||
                t.Upper == "@@ROWCOUNT" || t.Upper == "@@DATEFIRST") {
                ParseSqlType("int", type);
                return type;
            }
            if (t.Upper == "@@VERSION" || t.Upper == "@@SERVERNAME" || t.Upper == "@@LANGUAGE") {
                ParseSqlType("nvarchar(300)", type);
                return type;
            }
        }
        if (t.Upper == "CURRENT_TIMESTAMP") {
            ParseSqlType("datetime", type);
            return type;
        }
        return std::nullopt;
    }
    // The closing parenthesis must be the last token, so that the call is the entire expression.
    // In "LEN(a) + 1" the match lies two tokens earlier, and the type of LEN is not taken for that
    // of the sum.
    if (to - from < 3 || W[from].Kind != TToken::TKind::Word || W[from + 1].Text != "(" ||
        Match(from + 1) != to - 1)
        return std::nullopt;
    const std::string& f = W[from].Upper;
    if (f == "CONVERT" || f == "TRY_CONVERT") {
        size_t k = from + 2;
        std::string text;
        int depth = 0;
        // The type ends at the first comma outside parentheses. For CONVERT(decimal(10, 2), x) the
        // comma between 10 and 2 is at depth 1 and is kept, so the text handed on is
        // "decimal(10,2)".
        for (; k < to - 1 && !(depth == 0 && W[k].Text == ","); ++k) {
            if (W[k].Text == "(")
                ++depth;
            if (W[k].Text == ")")
                --depth;
            text += W[k].Text;
        }
        if (!ParseSqlType(text, type))
            return std::nullopt;
        // In CAST and CONVERT a character type without a length means 30 characters in T-SQL,
        // unlike in a column declaration, so CONVERT(varchar, x) is hinted as varchar(30).
        if (text.find('(') == std::string::npos &&
            (type.Name == "varchar" || type.Name == "nvarchar" || type.Name == "char" ||
             type.Name == "nchar"))
            type.Length = 30;
        return type;
    }
    if (f == "CAST" || f == "TRY_CAST") {
        int depth = 0;
        size_t as = to;
        for (size_t k = from + 2; k < to - 1; ++k) {
            if (W[k].Text == "(")
                ++depth;
            if (W[k].Text == ")")
                --depth;
            // Only an AS directly inside this call counts. In CAST(CAST(a AS int) AS bigint) the
            // inner AS is at depth 1 and is passed over, so the type is bigint. Without an AS the
            // index keeps its start value, which the check below the loop turns into nullopt.
            if (depth == 0 && W[k].Upper == "AS")
                as = k;
        }
        std::string text;
        for (size_t k = as + 1; k < to - 1; ++k)
            text += W[k].Text;
        if (as == to || !ParseSqlType(text, type))
            return std::nullopt;
        if (text.find('(') == std::string::npos &&
            (type.Name == "varchar" || type.Name == "nvarchar" || type.Name == "char" ||
             type.Name == "nchar"))
            type.Length = 30;
        return type;
    }
    if ((f == "MIN" || f == "MAX" || f == "SUM" || f == "AVG") && to - from >= 4) {
        // an aggregate of a column has the column's type (SUM of decimals is decimal(38, s))
        std::vector<std::string> parts;
        // The argument must be a plain, possibly qualified, column name. SUM(a * 2) or COUNT-like
        // use with "*" has no single column to take a type from, so the first other symbol ends
        // the attempt.
        for (size_t k = from + 2; k < to - 1; ++k) {
            if (W[k].Kind == TToken::TKind::Word || W[k].Kind == TToken::TKind::Quoted)
                parts.push_back(W[k].Text);
            else if (W[k].Text != ".")
                return std::nullopt;
        }
        // Tables are tried in the order of the text, and the first one with such a column decides.
        // A qualifier must match the alias or name under which the table is exposed: for FROM
        // dbo.Orders o, "o.Total" matches "o". Tables the engine does not know have a null entry
        // and are passed over.
        for (const auto& [exposed, table] : FFromTables) {
            if (parts.empty() || !table ||
                (parts.size() >= 2 && ToLower(parts[parts.size() - 2]) != ToLower(exposed)))
                continue;
            const int c = table->Find(parts.back());
            if (c < 0)
                continue;
            type = table->Columns[static_cast<size_t>(c)].Type;
            // A sum may outgrow its column, so a decimal(10,2) column gives decimal(38,2) for SUM
            // and decimal(38,6) for AVG, while tinyint and smallint become int. MIN and MAX keep
            // the column's type unchanged. SUM or AVG of a type that is not numeric gets no hint.
            if ((f == "SUM" || f == "AVG") && (type.Name == "decimal" || type.Name == "numeric")) {
                type.Precision = 38;
                if (f == "AVG")
                    type.Scale = std::max(6, type.Scale);
            } else if ((f == "SUM" || f == "AVG") &&
                       (type.Name == "tinyint" || type.Name == "smallint")) {
                ParseSqlType("int", type);
            } else if ((f == "SUM" || f == "AVG") && !type.IsInteger() && !type.IsExact() &&
                       !type.IsApprox()) {
                return std::nullopt;
            }
            return type;
        }
        return std::nullopt;
    }
    // For these functions the name alone gives the hint; the arguments are not looked at. A
    // function that is missing from the list has no hint, which is not an error.
    const char* name = nullptr;
    if (f == "GETDATE" || f == "GETUTCDATE" || f == "DATEADD")
        name = "datetime";
    else if (f == "SYSDATETIME" || f == "SYSUTCDATETIME")
        name = "datetime2";
    else if (f == "COUNT" || f == "LEN" || f == "DATALENGTH" || f == "CHARINDEX" ||
             f == "DATEPART" || f == "YEAR" || f == "MONTH" || f == "DAY" || f == "DATEDIFF" ||
             f == "COLUMNPROPERTY" || f == "OBJECT_ID" || f == "ISNUMERIC")
        name = "int";
    else if (f == "COUNT_BIG")
        name = "bigint";
    else if (f == "SCOPE_IDENTITY" || f == "IDENT_CURRENT")
        name = "numeric(38,0)";
    else if (f == "NEWID")
        name = "uniqueidentifier";
    if (name == nullptr)
        return std::nullopt;
    ParseSqlType(name, type);
    return type;
}

// Translates the call at i and leaves i behind its ")". The caller must have seen the "(" at i +
// 1. Arguments are translated through Region, so nested calls, operators and subqueries inside
// them are converted as well. Functions without a rule of their own are passed to SQLite by their
// lower-case name.
std::string TTranslator::Function(size_t& i, size_t to) {
    const std::string f = W[i].Upper;
    const size_t open = i + 1;
    const size_t close = std::min(Match(open), to);
    i = close + 1;
    std::vector<std::pair<size_t, size_t>> args;
    {
        // Splits the arguments at commas outside nested parentheses: f(a, g(b, c)) has two, a and
        // g(b, c). An empty list, as in GETDATE(), leaves args empty, because start equals close.
        int depth = 0;
        size_t start = open + 1;
        for (size_t k = open + 1; k < close; ++k) {
            if (W[k].Text == "(")
                ++depth;
            else if (W[k].Text == ")")
                --depth;
            else if (depth == 0 && W[k].Text == "," && W[k].Kind == TToken::TKind::Symbol) {
                args.emplace_back(start, k);
                start = k + 1;
            }
        }
        if (start < close)
            args.emplace_back(start, close);
    }
    // A missing argument becomes NULL, so a call with too few arguments can still be written out
    // without reading past args.
    auto arg = [&](size_t n) {
        return n < args.size() ? Region(args[n].first, args[n].second) : std::string("NULL");
    };
    // Joins the tokens without translating them. It is for arguments that are words of T-SQL and
    // not expressions, such as a type or the "day" of DATEADD; through Region these would be
    // quoted as column names.
    auto raw = [&](size_t n) {
        std::string text;
        if (n < args.size())
            for (size_t k = args[n].first; k < args[n].second; ++k)
                text += W[k].Text;
        return text;
    };
    // Renames the function and keeps its arguments in number and order, each one translated. It
    // fits only where the target takes the same arguments as the T-SQL function.
    auto all = [&](const std::string& name) {
        std::string out = name + "(";
        for (size_t n = 0; n < args.size(); ++n)
            out += (n ? ", " : "") + arg(n);
        return out + ")";
    };
    if (f == "CONVERT" || f == "TRY_CONVERT") {
        // The type travels as a string literal in the first argument, because SQLite has no syntax
        // for it. The optional third argument is the T-SQL style and is added only when the text
        // has it.
        std::string out = std::string(f == "CONVERT" ? "q_convert(" : "q_try_convert(") +
                          Literal(raw(0)) + ", " + arg(1);
        if (args.size() > 2)
            out += ", " + arg(2);
        return out + ")";
    }
    if (f == "CAST" || f == "TRY_CAST") {
        int depth = 0;
        size_t as = close;
        for (size_t k = open + 1; k < close; ++k) {
            if (W[k].Text == "(")
                ++depth;
            if (W[k].Text == ")")
                --depth;
            if (depth == 0 && W[k].Upper == "AS")
                as = k;
        }
        std::string type;
        for (size_t k = as + 1; k < close; ++k)
            type += W[k].Text;
        // CAST names the type last, but it is written as the same call as CONVERT with the type
        // first, so CAST(x AS int) and CONVERT(int, x) share one implementation.
        return std::string(f == "CAST" ? "q_convert(" : "q_try_convert(") + Literal(type) + ", " +
               Region(open + 1, as) + ")";
    }
    if (f == "ISNULL")
        return all("ifnull");
    if (f == "LEN")
        return all("q_len");
    if (f == "DATALENGTH") {
        // the declared type of a plain column tells its bytes per character
        std::string hint;
        if (!args.empty()) {
            // Only a bare column such as c or t.c can give a declared type. On another symbol the
            // names are cleared and k is moved to the end of the argument, so the loop stops and
            // DATALENGTH(a + b) is called without a hint.
            std::vector<std::string> parts;
            for (size_t k = args[0].first; k < args[0].second; ++k)
                if (W[k].Kind == TToken::TKind::Word || W[k].Kind == TToken::TKind::Quoted)
                    parts.push_back(W[k].Text);
                else if (W[k].Text != ".")
                    parts.clear(), k = args[0].second;
            if (!parts.empty())
                for (const auto& [exposed, table] : FFromTables) {
                    // A qualified column is searched just in the table exposed under that name. An
                    // unqualified one takes the first table in text order that has it, the same
                    // rule as in TypeHint.
                    if (parts.size() >= 2 && ToLower(parts[parts.size() - 2]) != ToLower(exposed))
                        continue;
                    const int c = table ? table->Find(parts.back()) : -1;
                    if (c >= 0) {
                        hint = table->Columns[static_cast<size_t>(c)].Type.Text();
                        break;
                    }
                }
        }
        return "q_datalength(" + arg(0) + (hint.empty() ? "" : ", " + Literal(hint)) + ")";
    }
    if (f == "DATEPART")
        return "q_datepart(" + Literal(raw(0)) + ", " + arg(1) + ")";
    if (f == "YEAR" || f == "MONTH" || f == "DAY")
        return "q_datepart(" + Literal(f) + ", " + arg(0) + ")";
    if (f == "DATEADD")
        return "q_dateadd(" + Literal(raw(0)) + ", " + arg(1) + ", " + arg(2) + ")";
    if (f == "DATEDIFF")
        return "q_datediff(" + Literal(raw(0)) + ", " + arg(1) + ", " + arg(2) + ")";
    if (f == "GETDATE")
        return "q_now('datetime')";
    if (f == "SYSDATETIME")
        return "q_now('datetime2')";
    if (f == "GETUTCDATE" || f == "SYSUTCDATETIME")
        return "q_now('utc')";
    if (f == "NEWID")
        return "q_newid()";
    if (f == "SCOPE_IDENTITY")
        return "q_var('SCOPE_IDENTITY')";
    if (f == "IDENT_CURRENT")
        return all("q_ident_current");
    if (f == "COLUMNPROPERTY")
        return all("q_columnproperty");
    if (f == "OBJECT_ID")
        return "object_id(" + arg(0) + ")";
    // Only the form without arguments has a fixed answer. With an argument the call falls through
    // to the last line and is passed on under its lower-case name.
    if (f == "DB_NAME" && args.empty())
        return "'quarvel'";
    if ((f == "USER_NAME" || f == "SUSER_NAME" || f == "SUSER_SNAME" || f == "SCHEMA_NAME") &&
        args.empty())
        return "'dbo'";
    if (f == "UPPER")
        return all("q_upper");
    if (f == "LOWER")
        return all("q_lower");
    if (f == "SUBSTRING")
        return all("substr");
    if (f == "CHARINDEX")
        return all("q_charindex");
    if (f == "CONCAT")
        return all("q_concat");
    if (f == "ISNUMERIC")
        return all("q_isnumeric");
    if (f == "FLOOR")
        return all("q_floor");
    if (f == "CEILING")
        return all("q_ceiling");
    if (f == "COUNT_BIG")
        return all("count");
    // LEFT and RIGHT are join words in SQLite too, so the function name is quoted to keep the
    // parser from reading it as part of a join.
    if (f == "LEFT" || f == "RIGHT")
        return all(QuoteIdentifier(ToLower(f)));
    return all(ToLower(f));
}

// Translates the items between SELECT and the next clause. For each one it separates the alias
// from the expression, translates the expression through Region and gives the column its name.
// When hints is not null it also receives one entry per item, in the same order, so that a type
// can be matched to its item by position.
std::string TTranslator::SelectList(size_t from, size_t to,
                                    std::vector<std::optional<TSqlType>>* hints) {
    std::vector<std::pair<size_t, size_t>> items;
    int depth = 0;
    size_t start = from;
    for (size_t k = from; k < to; ++k) {
        if (W[k].Text == "(")
            ++depth;
        else if (W[k].Text == ")")
            --depth;
        else if (depth == 0 && W[k].Text == "," && W[k].Kind == TToken::TKind::Symbol) {
            items.emplace_back(start, k);
            start = k + 1;
        }
    }
    if (start < to)
        items.emplace_back(start, to);
    std::string out;
    for (const auto& [a, b] : items) {
        size_t exprFrom = a, exprTo = b;
        std::optional<std::string> alias;
        // The T-SQL form "total = a + b" names the column first. At the top of a select item "="
        // cannot be a comparison, so the name becomes the alias and the expression starts two
        // tokens later.
        if (b - a >= 3 && IsNameToken(a) && W[a + 1].Text == "=" &&
            W[a + 1].Kind == TToken::TKind::Symbol) {
            alias = W[a].Text;
            exprFrom = a + 2;
        } else if (b - a >= 2) {
            const size_t last = b - 1;
            const TToken& l = W[last];
            // A string literal may be an alias only after AS. Without AS, "SELECT a 'b'" would
            // otherwise be hard to tell from two operands, so there just words and quoted names
            // are accepted.
            const bool nameLike = l.Kind == TToken::TKind::Quoted ||
                                  (l.Kind == TToken::TKind::Word && !IsKeyword(last)) ||
                                  (l.Kind == TToken::TKind::String && W[last - 1].Upper == "AS");
            if (nameLike && W[last - 1].Upper == "AS") {
                alias = l.Text;
                exprTo = last - 1;
            } else if (nameLike && W[last - 1].Text != ".") {
                const TToken& p = W[last - 1];
                // An alias without AS is accepted when the token before it can end an expression.
                // In "COUNT(*) n" the ")" does, so n is the alias; in "a + b" the "+" does not, so
                // b stays an operand. In "t.c" the dot was already ruled out by the condition
                // above.
                const bool ends = p.Kind == TToken::TKind::Number ||
                                  p.Kind == TToken::TKind::String ||
                                  p.Kind == TToken::TKind::Variable ||
                                  p.Kind == TToken::TKind::Quoted || p.Text == ")" ||
                                  (p.Kind == TToken::TKind::Word &&
                                   (!IsKeyword(last - 1) || p.Upper == "END" || p.Upper == "NULL"));
                if (ends) {
                    alias = l.Text;
                    exprTo = last;
                }
            }
        }
        // a plain column (or "*", "t.*") keeps its name; any other expression has none
        bool plain = true;
        // One token that cannot be part of a column name is enough to make the item an expression.
        // A word directly before "(" is a function name and counts as such. The item then gets an
        // empty alias, since SQLite would otherwise derive a column name from the text, where SQL
        // Server returns none.
        for (size_t k = exprFrom; k < exprTo && plain; ++k)
            plain = W[k].Kind == TToken::TKind::Quoted ||
                    (W[k].Kind == TToken::TKind::Word && !IsKeyword(k) &&
                     !(k + 1 < exprTo && W[k + 1].Text == "(")) ||
                    (W[k].Kind == TToken::TKind::Symbol && (W[k].Text == "." || W[k].Text == "*"));
        if (exprTo - exprFrom == 1 && W[exprFrom].Kind == TToken::TKind::Variable)
            plain = false;
        std::string text = Region(exprFrom, exprTo);
        if (alias)
            text += " AS " + QuoteIdentifier(*alias);
        else if (!plain)
            text += " AS \"\"";
        out += (out.empty() ? "" : ", ") + text;
        // The hint is taken from the expression without its alias, because TypeHint expects the
        // item to be exactly one token or one call.
        if (hints != nullptr)
            hints->push_back(TypeHint(exprFrom, exprTo));
    }
    return out;
}

// Translates the tokens from from up to, not including, to. It works in two passes: the first
// turns tokens into operands, arithmetic operators and other text, the second folds runs of
// operands and operators through Combine. Parentheses, CASE, function arguments and select items
// come back here recursively, so each nested part is a finished operand before it is combined.
// Errors are recorded with Fail while the walk goes on.
std::string TTranslator::Region(size_t from, size_t to) {
    struct TElement {
        // Unit is a finished operand, Operator an arithmetic sign between two of them, and Other a
        // keyword, comma or comparison. An Other element ends an arithmetic run, which is how "a +
        // b = c" keeps its "=" outside q_add.
        enum class TKind { Unit, Operator, Other } Kind;
        std::string Text;
        char Op = 0;
    };
    std::vector<TElement> elements;
    // True at the start and after an operator or other text, that is, where an operand must
    // follow. It tells a sign from a subtraction and the "*" of COUNT(*) from a multiplication.
    bool expectUnit = true;
    // Signs and "~" wait here until the next operand takes them: in "a - -b" the first "-" is an
    // operator, and the second one becomes part of the operand b.
    std::string prefix;
    // TOP stands after SELECT, but SQLite wants LIMIT at the end, so the clause is held here and
    // appended last. Because a subquery in parentheses has its own call of Region, its limit lands
    // inside its own parentheses.
    std::string limit;
    bool inFrom = false;
    std::string previous; // the last keyword or ","
    auto unit = [&](const std::string& text) {
        elements.push_back({TElement::TKind::Unit, prefix + text});
        prefix.clear();
        expectUnit = false;
    };
    auto other = [&](const std::string& text) {
        elements.push_back({TElement::TKind::Other, text});
        expectUnit = true;
    };
    // Counts how deep Region is nested on this thread, also across translators made for column
    // defaults. Only the outermost call may collect type hints, so a subquery does not mix its
    // columns into them. The decrement after the loop must run once for each increment, so do not
    // add a return inside the loop.
    static thread_local int level = 0;
    ++level;
    const bool outer = level == 1;
    size_t i = from;
    while (i < to) {
        const TToken& t = W[i];
        switch (t.Kind) {
        case TToken::TKind::Space:
            ++i;
            break;
        case TToken::TKind::Symbol: {
            const std::string& s = t.Text;
            if (s == "(") {
                // A group is translated on its own and becomes one operand, which keeps its
                // precedence whatever stands around it. If the closing parenthesis is missing, the
                // clamp ends the group at to, and the loop ends with it.
                const size_t close = std::min(Match(i), to);
                unit("(" + Region(i + 1, close) + ")");
                i = close + 1;
                previous.clear();
                break;
            }
            if (s == "+" || s == "-" || s == "*" || s == "/" || s == "%") {
                if (expectUnit) {
                    if (s == "*")
                        unit("*");
                    else
                        prefix += s;
                } else {
                    elements.push_back({TElement::TKind::Operator, std::string(), s[0]});
                    expectUnit = true;
                }
                ++i;
                break;
            }
            if (s == "~") {
                prefix += "~";
                ++i;
                break;
            }
            if (s == ";") {
                ++i;
                break;
            }
            if (s == "!=") {
                other("<>");
            } else {
                other(s);
            }
            // Name needs to know about a comma, because in "FROM a, b" the word after it is a
            // table. Other symbols leave previous as it was.
            if (s == ",")
                previous = ",";
            ++i;
            break;
        }
        case TToken::TKind::Number: {
            std::string text = t.Text;
            if (text.size() > 1 && (text[1] == 'x' || text[1] == 'X')) {
                // A binary literal becomes a SQLite blob, which needs two digits per byte: 0xABC
                // is padded to X'0ABC'. A bare 0x gives the empty blob X''.
                std::string hex = text.substr(2);
                if (hex.size() % 2 != 0)
                    hex.insert(0, "0");
                text = "X'" + hex + "'";
            } else {
                const auto digits = std::count_if(text.begin(), text.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c)) != 0;
                });
                // Numbers with an exponent are excluded, since T-SQL reads them as floating point
                // anyway and nothing is lost by leaving them as numbers.
                if (digits > 15 && text.find_first_of("eE") == std::string::npos)
                    text = Literal(text); // more digits than a double holds: exact as text
            }
            unit(text);
            ++i;
            break;
        }
        case TToken::TKind::String:
            unit(Literal(t.National ? t.Text : ToCodePage1252(t.Text)));
            ++i;
            break;
        case TToken::TKind::Variable:
            // Server variables have no counterpart in SQLite, so @@ROWCOUNT is read through q_var
            // by its name without the "@@". A plain variable such as @id is left alone, because
            // SQLite accepts that spelling as a bound parameter.
            if (t.Upper.rfind("@@", 0) == 0)
                unit("q_var(" + Literal(t.Upper.substr(2)) + ")");
            else
                unit(t.Text);
            ++i;
            break;
        case TToken::TKind::Word:
        case TToken::TKind::Quoted: {
            const std::string& u = t.Upper;
            const bool word = t.Kind == TToken::TKind::Word;
            if (word && u == "SELECT") {
                other("SELECT");
                ++i;
                while (i < to && (W[i].Upper == "DISTINCT" || W[i].Upper == "ALL")) {
                    other(W[i].Upper);
                    ++i;
                }
                // Both "TOP (5)" and "TOP 5" are accepted. "SELECT TOP 5 a FROM t ORDER BY a" thus
                // ends in "ORDER BY ... LIMIT 5", which is applied after the sort as TOP is.
                if (i < to && W[i].Upper == "TOP") {
                    ++i;
                    if (i < to && W[i].Text == "(") {
                        const size_t close = std::min(Match(i), to);
                        limit = " LIMIT " + Region(i + 1, close);
                        i = close + 1;
                    } else if (i < to) {
                        limit = " LIMIT " + W[i].Text;
                        ++i;
                    }
                    while (i < to && (W[i].Upper == "PERCENT" || W[i].Upper == "WITH" ||
                                      W[i].Upper == "TIES"))
                        ++i;
                }
                // The list is cut out here and given to SelectList, because commas and aliases
                // mean something else there than in the rest of the statement. The search counts
                // parentheses, so it does not stop at a FROM inside a subquery.
                size_t end = i;
                int depth = 0;
                for (; end < to; ++end) {
                    if (W[end].Text == "(")
                        ++depth;
                    else if (W[end].Text == ")")
                        --depth;
                    else if (depth == 0 && EndsSelectList(W[end]))
                        break;
                }
                // Hints come from the first select list of the outermost call. The test for an
                // empty vector keeps the second half of a UNION from adding its items, and the
                // empty entry pushed below for an empty list makes that hold in this case too.
                std::vector<std::optional<TSqlType>>* hints =
                    outer && FHints != nullptr && FHints->empty() ? FHints : nullptr;
                other(SelectList(i, end, hints));
                if (hints != nullptr && hints->empty())
                    hints->push_back(std::nullopt);
                i = end;
                previous = "SELECT";
                inFrom = false;
                break;
            }
            if (word && u == "TOP") { // DELETE TOP, UPDATE TOP: not supported by SQLite
                ++i;
                if (i < to && W[i].Text == "(")
                    i = std::min(Match(i), to) + 1;
                else
                    ++i;
                Fail(50000, "TOP in UPDATE and DELETE is not supported by the test double.");
                break;
            }
            if (word && u == "CASE") {
                // Counts nested CASE words to find the END that belongs to this one. The inner
                // part is translated without its own CASE and END, and the result is an operand,
                // so "CASE ... END + 1" becomes a q_add call. The search looks at Word tokens
                // only, so a quoted [end] does not close it.
                int depth = 0;
                size_t end = i;
                for (; end < to; ++end) {
                    if (W[end].Kind != TToken::TKind::Word)
                        continue;
                    if (W[end].Upper == "CASE")
                        ++depth;
                    else if (W[end].Upper == "END" && --depth == 0)
                        break;
                }
                unit("CASE " + Region(i + 1, end) + " END");
                i = std::min(end, to) + 1;
                break;
            }
            // NULL is in Keywords, but it has to be an operand. If it went through the keyword
            // branch below, "a + NULL" would not form an arithmetic run. The same holds for
            // CURRENT_TIMESTAMP, so both are handled before that branch.
            if (word && u == "NULL") {
                unit("NULL");
                ++i;
                break;
            }
            if (word && u == "CURRENT_TIMESTAMP") {
                unit("q_now('datetime')");
                ++i;
                break;
            }
            if (word && u == "OFFSET" && !expectUnit) {
                // OFFSET n ROWS [FETCH NEXT m ROWS ONLY]
                size_t k = i + 1;
                // "OFFSET 20 ROWS FETCH NEXT 10 ROWS ONLY" becomes "LIMIT 10 OFFSET 20". SQLite
                // has no OFFSET without LIMIT, so when FETCH is missing the count stays -1, which
                // SQLite takes as no limit.
                std::string offset, fetch = "-1";
                size_t e = k;
                while (e < to && W[e].Upper != "ROW" && W[e].Upper != "ROWS")
                    ++e;
                offset = Region(k, e);
                k = e + 1;
                if (k < to && W[k].Upper == "FETCH") {
                    k += 2; // FETCH NEXT|FIRST
                    e = k;
                    while (e < to && W[e].Upper != "ROW" && W[e].Upper != "ROWS")
                        ++e;
                    fetch = Region(k, e);
                    k = e + 2; // ROWS ONLY
                }
                limit = " LIMIT " + fetch + " OFFSET " + offset;
                i = std::min(k, to);
                break;
            }
            if (word && u == "COLLATE" && i + 1 < to) {
                // Only the kind of comparison is kept: a name with "_CS" or "BIN", such as
                // Latin1_General_BIN2, compares bytes, and the others use CI_AS. SQLite has no
                // collation of that name itself, so the connection must have one registered before
                // the SQL is run.
                const std::string name = ToUpper(W[i + 1].Text);
                other(name.find("_CS") != std::string::npos || name.find("BIN") != std::string::npos
                          ? "COLLATE BINARY"
                          : "COLLATE CI_AS");
                i += 2;
                break;
            }
            if (word && u == "OPTION" && i + 1 < to && W[i + 1].Text == "(") {
                i = std::min(Match(i + 1), to) + 1; // query hints
                break;
            }
            if (word && IsKeyword(i)) {
                // Remembers whether a comma now separates tables. In "FROM a, b" it does, while in
                // "GROUP BY a, b" it separates columns, so the later clauses switch the flag off.
                if (u == "FROM") {
                    inFrom = true;
                } else if (u == "WHERE" || u == "GROUP" || u == "HAVING" || u == "ORDER" ||
                           u == "UNION" || u == "EXCEPT" || u == "INTERSECT" || u == "ON" ||
                           u == "SET" || u == "VALUES") {
                    inFrom = false;
                }
                other(u == "!=" ? "<>" : t.Text);
                previous = u;
                ++i;
                break;
            }
            // This test must stay below the keyword branch: "IN (1, 2)" also has a word before
            // "(", and it would otherwise be written as a call of a function named in.
            if (word && i + 1 < to && W[i + 1].Text == "(" &&
                W[i + 1].Kind == TToken::TKind::Symbol) {
                unit(Function(i, to));
                break;
            }
            // A name is a table only directly after one of these words, or after a comma in FROM.
            // Since previous is cleared after each name, the x in "FROM t x" is translated as a
            // plain name, which makes it the alias.
            const bool tablePosition = previous == "FROM" || previous == "JOIN" ||
                                       previous == "INTO" || previous == "UPDATE" ||
                                       previous == "TABLE" || previous == "APPLY" ||
                                       (inFrom && previous == ",");
            std::string name = Name(i, to, tablePosition);
            if (tablePosition) {
                // table hints: WITH (NOLOCK), (NOLOCK)
                if (i + 1 < to && W[i].Upper == "WITH" && W[i + 1].Text == "(")
                    i = std::min(Match(i + 1), to) + 1;
                else if (i + 1 < to && W[i].Text == "(" && W[i + 1].Upper == "NOLOCK")
                    i = std::min(Match(i), to) + 1;
            }
            unit(name);
            previous.clear();
            break;
        }
        }
    }
    --level;
    // arithmetic runs with their precedence
    std::string out;
    for (size_t k = 0; k < elements.size(); ++k) {
        std::string piece;
        // Collects the longest run of operand, operator, operand and gives it to Combine as a
        // whole, because precedence can be settled only with the full run in view. Setting k to m
        // - 1 lets the loop go on with the first element after the run: for "a + b AND c" that is
        // AND.
        if (elements[k].Kind == TElement::TKind::Unit && k + 2 < elements.size() &&
            elements[k + 1].Kind == TElement::TKind::Operator &&
            elements[k + 2].Kind == TElement::TKind::Unit) {
            std::vector<std::string> operands{elements[k].Text};
            std::vector<char> ops;
            size_t m = k + 1;
            while (m + 1 < elements.size() && elements[m].Kind == TElement::TKind::Operator &&
                   elements[m + 1].Kind == TElement::TKind::Unit) {
                ops.push_back(elements[m].Op);
                operands.push_back(elements[m + 1].Text);
                m += 2;
            }
            piece = Combine(operands, ops);
            k = m - 1;
        } else if (elements[k].Kind == TElement::TKind::Operator) {
            piece = std::string(1, elements[k].Op);
        } else {
            piece = elements[k].Text;
        }
        out += (out.empty() ? "" : " ") + piece;
    }
    return out + limit;
}

// Returns error 8120 when a select list names a column that is neither grouped nor inside an
// aggregate. The check is made here because SQLite accepts such queries and takes the value from
// some row of the group. It works on the tokens, and each parenthesised part is checked by a
// recursive call, so a subquery is judged by its own GROUP BY.
std::optional<TError> TTranslator::CheckGroupBy(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i) {
        if (W[i].Text == "(" && W[i].Kind == TToken::TKind::Symbol) {
            const size_t close = std::min(Match(i), to);
            if (auto e = CheckGroupBy(i + 1, close))
                return e;
            // The recursive call has covered the group, so the loop goes on behind it. Tokens of a
            // subquery are thus not seen again as part of the outer query.
            i = close;
            continue;
        }
        if (W[i].Upper != "SELECT" || W[i].Kind != TToken::TKind::Word)
            continue;
        // the select list
        size_t a = i + 1;
        while (a < to && (W[a].Upper == "DISTINCT" || W[a].Upper == "ALL"))
            ++a;
        if (a < to && W[a].Upper == "TOP") {
            ++a;
            // The count is either one token or a group in parentheses; both are passed over so
            // that it is not taken for the first item.
            a = (a < to && W[a].Text == "(") ? Match(a) + 1 : a + 1;
            while (a < to &&
                   (W[a].Upper == "PERCENT" || W[a].Upper == "WITH" || W[a].Upper == "TIES"))
                ++a;
        }
        size_t end = a;
        for (int d = 0; end < to; ++end) {
            if (W[end].Text == "(")
                ++d;
            else if (W[end].Text == ")")
                --d;
            else if (d == 0 && EndsSelectList(W[end]))
                break;
        }
        // FROM's first table as the text names it, and GROUP BY
        std::string exposed;
        // Equal values mean that there is no GROUP BY; the test for an aggregate query below
        // relies on groupFrom still being to. When one is found, the range covers the tokens after
        // BY.
        size_t groupFrom = to, groupTo = to;
        for (size_t k = end, d = 0; k < to; ++k) {
            if (W[k].Text == "(")
                ++d;
            else if (W[k].Text == ")") {
                if (d == 0)
                    break;
                --d;
            } else if (d == 0 && W[k].Upper == "FROM" && exposed.empty() && k + 1 < to) {
                size_t n = k + 1;
                std::string chain = W[n].Text;
                while (n + 2 < to && W[n + 1].Text == ".") {
                    chain += "." + W[n + 2].Text;
                    n += 2;
                }
                ++n;
                if (n < to && W[n].Upper == "AS")
                    ++n;
                // The alias if there is one, else the name as written with its dots. It serves
                // only the error message, where an unqualified column is shown with its table, and
                // has no part in the check itself.
                exposed = n < to && IsNameToken(n) && W[n].Upper != "WHERE" ? W[n].Text : chain;
            } else if (d == 0 && W[k].Upper == "GROUP" && k + 1 < to && W[k + 1].Upper == "BY") {
                groupFrom = k + 2;
                groupTo = groupFrom;
                for (int gd = 0; groupTo < to; ++groupTo) {
                    if (W[groupTo].Text == "(")
                        ++gd;
                    else if (W[groupTo].Text == ")") {
                        if (gd == 0)
                            break;
                        --gd;
                    } else if (gd == 0 &&
                               (W[groupTo].Upper == "HAVING" || W[groupTo].Upper == "ORDER" ||
                                W[groupTo].Upper == "UNION" || W[groupTo].Upper == "OPTION"))
                        break;
                }
            }
        }
        std::vector<std::pair<size_t, size_t>> items;
        {
            size_t start = a;
            int d = 0;
            for (size_t k = a; k < end; ++k) {
                if (W[k].Text == "(")
                    ++d;
                else if (W[k].Text == ")")
                    --d;
                else if (d == 0 && W[k].Text == ",") {
                    items.emplace_back(start, k);
                    start = k + 1;
                }
            }
            if (start < end)
                items.emplace_back(start, end);
        }
        bool aggregate = false;
        for (size_t k = a; k < end; ++k)
            if (W[k].Kind == TToken::TKind::Word && Aggregates().count(W[k].Upper) && k + 1 < end &&
                W[k + 1].Text == "(")
                aggregate = true;
        // Without an aggregate and without GROUP BY the query returns plain rows, so there is no
        // rule to check. With an aggregate alone the sets below stay empty, and each column
        // outside an aggregate is an error.
        if (!aggregate && groupFrom == to)
            continue;
        // Two ways to be grouped: groupTexts has the whole text of each GROUP BY item, for
        // expressions that are repeated in the select list, and groupColumns has bare column
        // names. "GROUP BY t.City, b" gives the texts "t.city" and "b" and the columns "city" and
        // "b". Both are in lower case, as names are compared without case.
        std::set<std::string> groupColumns, groupTexts;
        {
            std::string text;
            int d = 0;
            for (size_t k = groupFrom; k < groupTo; ++k) {
                if (W[k].Text == "(")
                    ++d;
                if (W[k].Text == ")")
                    --d;
                if (d == 0 && W[k].Text == ",") {
                    groupTexts.insert(text);
                    text.clear();
                    continue;
                }
                text += ToLower(W[k].Text);
                if ((W[k].Kind == TToken::TKind::Word || W[k].Kind == TToken::TKind::Quoted) &&
                    !(k + 1 < groupTo && W[k + 1].Text == "."))
                    groupColumns.insert(ToLower(W[k].Text));
            }
            if (!text.empty())
                groupTexts.insert(text);
        }
        for (auto [ia, ib] : items) {
            // an alias is no column
            if (ib - ia >= 2 && W[ib - 2].Upper == "AS")
                ib -= 2;
            else if (ib - ia >= 2 && IsNameToken(ib - 1) &&
                     (W[ib - 2].Text == ")" || IsNameToken(ib - 2)) && W[ib - 2].Text != ".")
                ib -= 1;
            // Handles the form "name = expression", so that the name on the left is not reported
            // as an ungrouped column.
            if (ib - ia >= 3 && IsNameToken(ia) && W[ia + 1].Text == "=")
                ia += 2;
            std::string text;
            for (size_t k = ia; k < ib; ++k)
                text += ToLower(W[k].Text);
            // An item equal to a GROUP BY item passes as a whole, so YEAR(d) is valid with GROUP
            // BY YEAR(d). Token texts are joined without blanks on both sides, so spacing makes no
            // difference.
            if (groupTexts.count(text))
                continue;
            for (size_t k = ia; k < ib; ++k) {
                if (W[k].Kind == TToken::TKind::Word && k + 1 < ib && W[k + 1].Text == "(") {
                    // An aggregate is skipped up to its ")", since its columns need no grouping.
                    // For another function only the name is passed over, and the loop goes on into
                    // the arguments, so the a in UPPER(a) is still checked.
                    if (Aggregates().count(W[k].Upper) ||
                        (k + 2 < ib && W[k + 2].Upper == "SELECT"))
                        k = Match(k + 1);
                    continue;
                }
                // A subquery is left out here, because the outer loop reaches its parenthesis
                // later and checks it by itself.
                if (W[k].Text == "(" && k + 1 < ib && W[k + 1].Upper == "SELECT") {
                    k = Match(k);
                    continue;
                }
                if (!IsNameToken(k) || W[k].Kind == TToken::TKind::Variable)
                    continue;
                std::string chain = W[k].Text;
                std::string last = W[k].Text;
                while (k + 2 < ib && W[k + 1].Text == ".") {
                    chain += "." + W[k + 2].Text;
                    last = W[k + 2].Text;
                    k += 2;
                }
                // Only the last part of the name is compared, so "SELECT o.City" agrees with
                // "GROUP BY City" and the other way round.
                if (groupColumns.count(ToLower(last)))
                    continue;
                const std::string shown = chain.find('.') != std::string::npos || exposed.empty()
                                              ? chain
                                              : exposed + "." + chain;
                return TError{8120, 16, 1,
                              "Column '" + shown +
                                  "' is invalid in the select list because it is not contained "
                                  "in either an aggregate function or the GROUP BY clause."};
            }
        }
    }
    return std::nullopt;
}

// Translates one value that is written to a column and wraps it in q_store with the number the
// engine gives that column. Literals keep a mark of what they were: 1 for a string without N, 2
// for a number and none for the rest. Other expressions go through Region, and their result is
// converted when the statement runs.
std::string TTranslator::ValueFor(const std::shared_ptr<const TTableMeta>& table, int column,
                                  size_t from, size_t to) {
    const std::string slot = std::to_string(E.SlotOf(table, column));
    if (to - from == 1) {
        const TToken& t = W[from];
        if (t.Kind == TToken::TKind::Word && t.Upper == "NULL")
            return "NULL";
        if (t.Kind == TToken::TKind::String)
            return "q_store(" + slot + ", " +
                   Literal(t.National ? t.Text : ToCodePage1252(t.Text)) +
                   (t.National ? ")" : ", 1)");
        // The number is passed as text, so that its digits do not go through a double before they
        // reach the column's type. A 0x literal is left to Region, which makes a blob of it.
        if (t.Kind == TToken::TKind::Number &&
            !(t.Text.size() > 1 && (t.Text[1] == 'x' || t.Text[1] == 'X')))
            return "q_store(" + slot + ", " + Literal(t.Text) + ", 2)";
    }
    // A sign is a token of its own, so "-5" arrives as two. It is put back together here to take
    // the same exact route as a positive number.
    if (to - from == 2 && W[from].Text == "-" && W[from + 1].Kind == TToken::TKind::Number)
        return "q_store(" + slot + ", " + Literal("-" + W[from + 1].Text) + ", 2)";
    if (to - from == 1 && W[from].Kind == TToken::TKind::Word && W[from].Upper == "DEFAULT") {
        // The default is stored as T-SQL text, so it is split into tokens and translated by a
        // translator of its own, since this one's indexes refer to the statement. A column without
        // a default gets NULL.
        const TColumnMeta& c = table->Columns[static_cast<size_t>(column)];
        if (c.Default.empty())
            return "NULL";
        const std::vector<TToken> words = Words(Tokenize(c.Default));
        TTranslator sub(E, words);
        return "q_store(" + slot + ", " + sub.Region(0, words.size()) + ")";
    }
    return "q_store(" + slot + ", " + Region(from, to) + ")";
}

// Builds the INSERT in stages: find the table, settle the target columns, add the columns the
// server fills itself, then translate the source of the rows. A plan returned after an error found
// here has no SQL text, so Error must be checked before Sql is used. The steps share one rule:
// names and values are built in the same order, first the target columns and then the extras.
std::unique_ptr<TPlan> TTranslator::Insert() {
    auto plan = std::make_unique<TPlan>();
    plan->Verb = "INSERT";
    size_t i = 1;
    if (i < W.size() && W[i].Upper == "INTO")
        ++i;
    const auto table = ReadTable(i);
    if (!table)
        return plan;
    plan->Table = table->ObjectId;
    const std::string name = table->Name;
    // Indexes into the table's columns in the order of the statement, not of the table. The values
    // are matched to them by position.
    std::vector<int> columns;
    const bool listed = i < W.size() && W[i].Text == "(";
    if (listed) {
        const size_t close = Match(i);
        for (size_t k = i + 1; k < close; ++k) {
            if (W[k].Text == ",")
                continue;
            // "[t].[c]" may name the column with its table
            if (k + 2 < close && W[k + 1].Text == ".")
                continue;
            const int c = table->Find(W[k].Text);
            if (c < 0) {
                Fail(207, "Invalid column name '" + W[k].Text + "'.");
                return plan;
            }
            if (std::find(columns.begin(), columns.end(), c) != columns.end()) {
                Fail(264, "The column name '" + W[k].Text +
                              "' is specified more than once in the SET clause or column list "
                              "of an INSERT. A column cannot be assigned more than one value in "
                              "the same clause. Modify the clause to make sure that a column is "
                              "updated only once. If this statement updates or inserts columns "
                              "into a view, column name aliasing can conceal the duplication in "
                              "your code.");
                return plan;
            }
            columns.push_back(c);
        }
        i = close + 1;
    } else {
        // Without a column list the values stand for the columns in table order, but identity and
        // rowversion are left out, as the server fills them. They are then picked up by the loop
        // for omitted columns below.
        for (int c = 0; c < static_cast<int>(table->Columns.size()); ++c)
            if (c != table->Identity && c != table->RowVersion)
                columns.push_back(c);
    }
    // IDENTITY_INSERT is a setting of the session: checked when the plan runs
    plan->Listed = listed;
    plan->IdentityListed = table->Identity >= 0 && std::find(columns.begin(), columns.end(),
                                                             table->Identity) != columns.end();
    plan->HasIdentity = table->Identity >= 0;
    plan->TableName = name;
    if (table->RowVersion >= 0 &&
        std::find(columns.begin(), columns.end(), table->RowVersion) != columns.end()) {
        Fail(273, "Cannot insert an explicit value into a timestamp column. Use INSERT with a "
                  "column list to exclude the timestamp column, or insert a DEFAULT into the "
                  "timestamp column.");
        return plan;
    }
    // what the server fills itself: identity, rowversion and defaults of omitted columns
    std::vector<std::string> extraNames, extraValues;
    for (int c = 0; c < static_cast<int>(table->Columns.size()); ++c) {
        if (std::find(columns.begin(), columns.end(), c) != columns.end())
            continue;
        const TColumnMeta& meta = table->Columns[static_cast<size_t>(c)];
        if (c == table->Identity) {
            extraNames.push_back(QuoteIdentifier(meta.Name));
            extraValues.push_back("q_identity(" + std::to_string(E.SlotOf(table, c)) + ")");
        } else if (c == table->RowVersion) {
            extraNames.push_back(QuoteIdentifier(meta.Name));
            extraValues.push_back("q_rowversion()");
        } else if (!meta.Default.empty()) {
            const std::vector<TToken> words = Words(Tokenize(meta.Default));
            TTranslator sub(E, words);
            extraNames.push_back(QuoteIdentifier(meta.Name));
            extraValues.push_back("q_store(" + std::to_string(E.SlotOf(table, c)) + ", " +
                                  sub.Region(0, words.size()) + ")");
        }
    }
    std::string names;
    for (int c : columns)
        names += (names.empty() ? "" : ", ") +
                 QuoteIdentifier(table->Columns[static_cast<size_t>(c)].Name);
    for (const std::string& n : extraNames)
        names += (names.empty() ? "" : ", ") + n;
    // Appends the server-filled values to the values of one row. It must follow the order used for
    // names above, or a value would land in the wrong column.
    auto extras = [&](std::string values) {
        for (const std::string& v : extraValues)
            values += (values.empty() ? "" : ", ") + v;
        return values;
    };
    const std::string target = "INSERT INTO " + QuoteIdentifier(table->Physical);
    if (i + 1 < W.size() && W[i].Upper == "DEFAULT" && W[i + 1].Upper == "VALUES") {
        plan->Sql = names.empty() ? target + " DEFAULT VALUES"
                                  : target + " (" + names + ") VALUES (" + extras("") + ")";
        return plan;
    }
    if (i < W.size() && W[i].Upper == "VALUES") {
        ++i;
        std::string rows;
        // Each group in parentheses is one row. The items are split at commas outside nested
        // parentheses, so that "(1, f(2, 3))" has two values.
        while (i < W.size() && W[i].Text == "(") {
            const size_t close = Match(i);
            std::vector<std::pair<size_t, size_t>> items;
            size_t start = i + 1;
            int depth = 0;
            for (size_t k = i + 1; k < close; ++k) {
                if (W[k].Text == "(")
                    ++depth;
                else if (W[k].Text == ")")
                    --depth;
                else if (depth == 0 && W[k].Text == "," && W[k].Kind == TToken::TKind::Symbol) {
                    items.emplace_back(start, k);
                    start = k + 1;
                }
            }
            if (start < close)
                items.emplace_back(start, close);
            // The count is checked row by row before the values are translated, because columns is
            // indexed by the item's position and a surplus item would read past it. Too few values
            // give 109, too many 110.
            if (items.size() < columns.size()) {
                Fail(109, "There are more columns in the INSERT statement than values specified "
                          "in the VALUES clause. The number of values in the VALUES clause must "
                          "match the number of columns specified in the INSERT statement.");
                return plan;
            }
            if (items.size() > columns.size()) {
                Fail(110, "There are fewer columns in the INSERT statement than values specified "
                          "in the VALUES clause. The number of values in the VALUES clause must "
                          "match the number of columns specified in the INSERT statement.");
                return plan;
            }
            std::string values;
            for (size_t k = 0; k < items.size(); ++k)
                values +=
                    (k ? ", " : "") + ValueFor(table, columns[k], items[k].first, items[k].second);
            // Every row gets the extras after its own values. With Id as identity and the list
            // (Name), the names are Name, Id, and each row is written as a stored value followed
            // by a q_identity call.
            rows += (rows.empty() ? "" : ", ") + ("(" + extras(values) + ")");
            i = close + 1;
            if (i < W.size() && W[i].Text == ",")
                ++i;
        }
        plan->Sql = target + " (" + names + ") VALUES " + rows;
        return plan;
    }
    if (i < W.size() && (W[i].Upper == "SELECT" || W[i].Upper == "WITH" || W[i].Text == "(")) {
        // The source query is translated as a whole and put into a common table expression whose
        // columns are called c1, c2 and so on. Each one can then be wrapped in q_store by name,
        // without looking into the query, which may be a UNION or use "*". For (a, b) the final
        // SELECT stores c1 into a and c2 into b.
        const std::string source = Region(i, W.size());
        std::string cte, values;
        for (size_t k = 0; k < columns.size(); ++k) {
            const std::string c = QuoteIdentifier("c" + std::to_string(k + 1));
            cte += (k ? ", " : "") + c;
            values += (k ? ", " : "") +
                      ("q_store(" + std::to_string(E.SlotOf(table, columns[k])) + ", " + c + ")");
        }
        plan->Sql = "WITH \"q$src\"(" + cte + ") AS (" + source + ") " + target + " (" + names +
                    ") SELECT " + extras(values) + " FROM \"q$src\"";
        return plan;
    }
    Fail(102, "Incorrect syntax near '" + (i < W.size() ? W[i].Text : name) + "'.");
    return plan;
}

// Builds the UPDATE: the SET list is translated item by item, because each value must be stored by
// the type of its column, while the rest of the statement goes through Region in one piece. The
// checks for identity and rowversion columns are made per item, before its value is translated.
std::unique_ptr<TPlan> TTranslator::Update() {
    auto plan = std::make_unique<TPlan>();
    plan->Verb = "UPDATE";
    size_t i = 1;
    if (i < W.size() && W[i].Upper == "TOP") {
        Fail(50000, "TOP in UPDATE is not supported by the test double.");
        return plan;
    }
    const auto table = ReadTable(i);
    if (!table)
        return plan;
    plan->Table = table->ObjectId;
    if (i >= W.size() || W[i].Upper != "SET") {
        Fail(102, "Incorrect syntax near '" + table->Name + "'.");
        return plan;
    }
    ++i;
    size_t end = i;
    // The SET list ends at the first of these words outside parentheses, so the WHERE of a
    // subquery in a value is not taken for the end. If none follows, the list runs to the end of
    // the statement.
    for (int depth = 0; end < W.size(); ++end) {
        if (W[end].Text == "(")
            ++depth;
        else if (W[end].Text == ")")
            --depth;
        else if (depth == 0 && W[end].Kind == TToken::TKind::Word &&
                 (W[end].Upper == "FROM" || W[end].Upper == "WHERE" || W[end].Upper == "OPTION"))
            break;
    }
    std::string sets;
    size_t k = i;
    while (k < end) {
        size_t itemEnd = k;
        // Finds the comma that ends this assignment. Commas inside parentheses belong to the
        // value: "a = f(1, 2), b = 3" has two items.
        for (int depth = 0; itemEnd < end; ++itemEnd) {
            if (W[itemEnd].Text == "(")
                ++depth;
            else if (W[itemEnd].Text == ")")
                --depth;
            else if (depth == 0 && W[itemEnd].Text == "," &&
                     W[itemEnd].Kind == TToken::TKind::Symbol)
                break;
        }
        // [alias.]column = expression
        size_t n = k;
        std::string column = W[n].Text;
        // SQLite accepts only a bare column name on the left of SET, so a qualifier such as "t."
        // is read over and the last part is kept.
        while (n + 2 < itemEnd && W[n + 1].Text == ".") {
            column = W[n + 2].Text;
            n += 2;
        }
        ++n;
        const int c = table->Find(column);
        if (c < 0) {
            Fail(207, "Invalid column name '" + column + "'.");
            return plan;
        }
        if (c == table->Identity) {
            Fail(8102, "Cannot update identity column '" + table->Columns[c].Name + "'.");
            return plan;
        }
        if (c == table->RowVersion) {
            Fail(272, "Cannot update a timestamp column.");
            return plan;
        }
        std::string value;
        // The column itself is the left operand, and the right side is translated as one
        // expression, so "c += a * 2" adds the finished product. The sum goes through q_store
        // again, because it may not fit the column's type as it is.
        if (n < itemEnd && W[n].Text == "+=") {
            value = "q_store(" + std::to_string(E.SlotOf(table, c)) + ", q_add(" +
                    QuoteIdentifier(table->Columns[c].Name) + ", " + Region(n + 1, itemEnd) + "))";
        } else if (n < itemEnd && W[n].Text == "=") {
            value = ValueFor(table, c, n + 1, itemEnd);
        } else {
            Fail(102, "Incorrect syntax near '" + column + "'.");
            return plan;
        }
        sets +=
            (sets.empty() ? "" : ", ") + QuoteIdentifier(table->Columns[c].Name) + " = " + value;
        k = itemEnd + 1;
    }
    // SQL Server gives a row a new rowversion on each update, while SQLite knows no such column.
    // The assignment is therefore added to the statement, and clients that compare the value to
    // notice a change see one.
    if (table->RowVersion >= 0)
        sets +=
            ", " + QuoteIdentifier(table->Columns[table->RowVersion].Name) + " = q_rowversion()";
    plan->Sql =
        "UPDATE " + QuoteIdentifier(table->Physical) + " SET " + sets + " " + Region(end, W.size());
    return plan;
}

// Builds the DELETE. FROM is optional in T-SQL but required by SQLite, so it is skipped here and
// written back in a fixed form. The rest after the table name, usually a WHERE clause, goes
// through Region.
std::unique_ptr<TPlan> TTranslator::Delete() {
    auto plan = std::make_unique<TPlan>();
    plan->Verb = "DELETE";
    size_t i = 1;
    if (i < W.size() && W[i].Upper == "TOP") {
        Fail(50000, "TOP in DELETE is not supported by the test double.");
        return plan;
    }
    if (i < W.size() && W[i].Upper == "FROM")
        ++i;
    const auto table = ReadTable(i);
    if (!table)
        return plan;
    plan->Table = table->ObjectId;
    plan->Sql = "DELETE FROM " + QuoteIdentifier(table->Physical) + " " + Region(i, W.size());
    return plan;
}

// The entry point for one statement, whose first word chooses the method. The tables are gathered
// first, because TypeHint and the DATALENGTH rule look up column types in FFromTables during the
// translation, and a select list stands before its FROM.
std::unique_ptr<TPlan> TTranslator::Statement() {
    // the tables of FROM and JOIN with the names the text gives them
    for (size_t k = 0; k + 1 < W.size(); ++k) {
        if (W[k].Kind != TToken::TKind::Word || (W[k].Upper != "FROM" && W[k].Upper != "JOIN"))
            continue;
        size_t n = k + 1;
        // A derived table, as in "FROM (SELECT ...)", has no name to look up. The tables inside it
        // are still found, because the loop visits each FROM and JOIN at whatever depth.
        if (!(W[n].Kind == TToken::TKind::Word || W[n].Kind == TToken::TKind::Quoted))
            continue;
        std::vector<std::string> parts{W[n].Text};
        while (n + 2 < W.size() && W[n + 1].Text == ".") {
            parts.push_back(W[n + 2].Text);
            n += 2;
        }
        ++n;
        while (parts.size() > 2)
            parts.erase(parts.begin());
        auto table = E.Table(parts.size() == 2 ? parts[0] : "dbo", parts.back());
        if (n < W.size() && W[n].Upper == "AS")
            ++n;
        // The alias, if a name follows the table, else the table's bare name. For "FROM Orders
        // WHERE" the next word is a keyword, so "Orders" is kept. An unknown table is stored with
        // a null pointer, which the users of the list test for.
        const std::string exposed = n < W.size() && IsNameToken(n) ? W[n].Text : parts.back();
        FFromTables.emplace_back(exposed, table);
    }
    const std::string& first = W.empty() ? std::string() : W[0].Upper;
    if (first == "INSERT")
        return Insert();
    if (first == "UPDATE")
        return Update();
    if (first == "DELETE")
        return Delete();
    // Whatever is not one of the three verbs above is handled as a query, including a statement
    // that begins with WITH.
    auto plan = std::make_unique<TPlan>();
    plan->Verb = "SELECT";
    // The error is stored before the translation, and Fail does not replace an existing one, so
    // 8120 is the error that remains. The plan is still built.
    if (auto e = CheckGroupBy(0, W.size()))
        Error = e;
    // The pointer is set only while this Region call runs and leads into the plan's own vector. It
    // is reset afterwards because the plan is handed to the caller and may be gone before the
    // translator is. INSERT, UPDATE and DELETE return earlier and collect no hints.
    FHints = &plan->Hints;
    plan->Sql = Region(0, W.size());
    FHints = nullptr;
    return plan;
}

} // namespace mssql_double
