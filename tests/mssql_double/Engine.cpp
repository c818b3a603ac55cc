#include "Engine.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <stdexcept>

namespace mssql_double {

struct TToken {
    enum class TKind { Word, Quoted, String, Number, Symbol, Variable, Space } Kind;
    std::string Text; // words upper-cased in Upper; strings without quotes in Text
    std::string Upper;
};

namespace {

std::string ToLower(std::string s);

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

// A name in brackets again, with every "]" doubled.
std::string Bracket(const std::string& name) {
    std::string out = "[";
    for (char c : name) {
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

bool IsStatementStart(const std::string& upper) {
    static const char* const words[] = {"SELECT",   "INSERT",  "UPDATE",   "DELETE", "CREATE",
                                        "DROP",     "SET",     "TRUNCATE", "BEGIN",  "COMMIT",
                                        "ROLLBACK", "SAVE",    "IF",       "USE",    "DECLARE",
                                        "EXEC",     "EXECUTE", "ALTER",    "PRINT",  "WHILE"};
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
            out += Bracket(t.Text);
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

// --- the catalog: what exists, with the types as declared ---

const char* const CatalogSql = R"SQL(
CREATE TABLE IF NOT EXISTS __settings(name TEXT PRIMARY KEY COLLATE NOCASE, value TEXT);
INSERT OR IGNORE INTO __settings VALUES ('VERBOSE_TRUNCATION_WARNINGS', 'ON');
CREATE TABLE IF NOT EXISTS __schemas(schema_id INTEGER PRIMARY KEY, name TEXT UNIQUE COLLATE NOCASE);
INSERT OR IGNORE INTO __schemas VALUES (1,'dbo'),(2,'guest'),(3,'INFORMATION_SCHEMA'),(4,'sys'),
  (16384,'db_owner'),(16385,'db_accessadmin'),(16386,'db_securityadmin'),(16387,'db_ddladmin');
CREATE TABLE IF NOT EXISTS __objects(object_id INTEGER PRIMARY KEY, name TEXT COLLATE NOCASE, schema_id INTEGER,
  type TEXT, physical TEXT COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS __columns(object_id INTEGER, column_id INTEGER, name TEXT COLLATE NOCASE, type_name TEXT,
  max_length INTEGER, char_length INTEGER, precision INTEGER, scale INTEGER, is_nullable INTEGER,
  is_identity INTEGER, seed INTEGER, increment INTEGER, default_text TEXT);
CREATE TABLE IF NOT EXISTS __indexes(object_id INTEGER, index_id INTEGER, name TEXT, is_unique INTEGER,
  is_primary_key INTEGER, type INTEGER, is_unique_constraint INTEGER);
CREATE TABLE IF NOT EXISTS __index_columns(object_id INTEGER, index_id INTEGER, index_column_id INTEGER,
  column_id INTEGER);
CREATE VIEW IF NOT EXISTS "INFORMATION_SCHEMA.SCHEMATA" AS SELECT 'quarvel' AS CATALOG_NAME, name AS SCHEMA_NAME,
  'dbo' AS SCHEMA_OWNER FROM __schemas ORDER BY schema_id;
CREATE VIEW IF NOT EXISTS "INFORMATION_SCHEMA.TABLES" AS SELECT 'quarvel' AS TABLE_CATALOG, s.name AS TABLE_SCHEMA,
  o.name AS TABLE_NAME, CASE o.type WHEN 'V' THEN 'VIEW' ELSE 'BASE TABLE' END AS TABLE_TYPE
  FROM __objects o JOIN __schemas s ON s.schema_id = o.schema_id WHERE o.type IN ('U','V');
CREATE VIEW IF NOT EXISTS "INFORMATION_SCHEMA.COLUMNS" AS SELECT 'quarvel' AS TABLE_CATALOG, s.name AS TABLE_SCHEMA,
  o.name AS TABLE_NAME, c.name AS COLUMN_NAME, c.column_id AS ORDINAL_POSITION, c.default_text AS COLUMN_DEFAULT,
  CASE c.is_nullable WHEN 1 THEN 'YES' ELSE 'NO' END AS IS_NULLABLE, c.type_name AS DATA_TYPE,
  c.char_length AS CHARACTER_MAXIMUM_LENGTH,
  CASE WHEN c.char_length IS NULL THEN NULL WHEN c.max_length = -1 THEN -1 ELSE c.max_length END AS CHARACTER_OCTET_LENGTH,
  c.precision AS NUMERIC_PRECISION, c.scale AS NUMERIC_SCALE
  FROM __columns c JOIN __objects o ON o.object_id = c.object_id JOIN __schemas s ON s.schema_id = o.schema_id;
CREATE VIEW IF NOT EXISTS "INFORMATION_SCHEMA.TABLE_CONSTRAINTS" AS SELECT 'quarvel' AS CONSTRAINT_CATALOG,
  s.name AS CONSTRAINT_SCHEMA, i.name AS CONSTRAINT_NAME, s.name AS TABLE_SCHEMA, o.name AS TABLE_NAME,
  CASE i.is_primary_key WHEN 1 THEN 'PRIMARY KEY' ELSE 'UNIQUE' END AS CONSTRAINT_TYPE
  FROM __indexes i JOIN __objects o ON o.object_id = i.object_id JOIN __schemas s ON s.schema_id = o.schema_id
  WHERE i.is_primary_key = 1 OR i.is_unique_constraint = 1;
CREATE VIEW IF NOT EXISTS "INFORMATION_SCHEMA.KEY_COLUMN_USAGE" AS SELECT s.name AS CONSTRAINT_SCHEMA,
  i.name AS CONSTRAINT_NAME, s.name AS TABLE_SCHEMA, o.name AS TABLE_NAME, c.name AS COLUMN_NAME,
  ic.index_column_id AS ORDINAL_POSITION
  FROM __indexes i JOIN __objects o ON o.object_id = i.object_id JOIN __schemas s ON s.schema_id = o.schema_id
  JOIN __index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id
  JOIN __columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id
  WHERE i.is_primary_key = 1 OR i.is_unique_constraint = 1;
CREATE VIEW IF NOT EXISTS "sys.schemas" AS SELECT name, schema_id, 1 AS principal_id FROM __schemas;
CREATE VIEW IF NOT EXISTS "sys.objects" AS SELECT name, object_id, schema_id, type,
  CASE type WHEN 'U' THEN 'USER_TABLE' WHEN 'V' THEN 'VIEW' ELSE type END AS type_desc FROM __objects;
CREATE VIEW IF NOT EXISTS "sys.tables" AS SELECT name, object_id, schema_id, type, 'USER_TABLE' AS type_desc
  FROM __objects WHERE type = 'U';
CREATE VIEW IF NOT EXISTS "sys.views" AS SELECT name, object_id, schema_id, type, 'VIEW' AS type_desc
  FROM __objects WHERE type = 'V';
CREATE VIEW IF NOT EXISTS "sys.columns" AS SELECT c.object_id, c.name, c.column_id,
  (SELECT system_type_id FROM "sys.types" t WHERE t.name = c.type_name) AS system_type_id,
  (SELECT user_type_id FROM "sys.types" t WHERE t.name = c.type_name) AS user_type_id,
  c.max_length, coalesce(c.precision, 0) AS precision, coalesce(c.scale, 0) AS scale, c.is_nullable, c.is_identity
  FROM __columns c;
CREATE VIEW IF NOT EXISTS "sys.types" AS WITH t(name, system_type_id, user_type_id, max_length, precision, scale) AS (VALUES
  ('image',34,34,16,0,0),('text',35,35,16,0,0),('uniqueidentifier',36,36,16,0,0),('date',40,40,3,10,0),
  ('time',41,41,5,16,7),('datetime2',42,42,8,27,7),('datetimeoffset',43,43,10,34,7),('tinyint',48,48,1,3,0),
  ('smallint',52,52,2,5,0),('int',56,56,4,10,0),('smalldatetime',58,58,4,16,0),('real',59,59,4,24,0),
  ('money',60,60,8,19,4),('datetime',61,61,8,23,3),('float',62,62,8,53,0),('ntext',99,99,16,0,0),
  ('bit',104,104,1,1,0),('decimal',106,106,17,38,38),('numeric',108,108,17,38,38),('smallmoney',122,122,4,10,4),
  ('bigint',127,127,8,19,0),('varbinary',165,165,8000,0,0),('varchar',167,167,8000,0,0),('binary',173,173,8000,0,0),
  ('char',175,175,8000,0,0),('nvarchar',231,231,8000,0,0),('nchar',239,239,8000,0,0)) SELECT * FROM t;
CREATE VIEW IF NOT EXISTS "sys.indexes" AS SELECT object_id, name, index_id, type, is_unique, is_primary_key,
  is_unique_constraint FROM __indexes;
CREATE VIEW IF NOT EXISTS "sys.index_columns" AS SELECT object_id, index_id, index_column_id, column_id,
  index_column_id AS key_ordinal, 0 AS is_included_column FROM __index_columns;
CREATE VIEW IF NOT EXISTS "sys.identity_columns" AS SELECT object_id, name, column_id, seed AS seed_value,
  increment AS increment_value, NULL AS last_value FROM __columns WHERE is_identity = 1;
CREATE VIEW IF NOT EXISTS "master.dbo.sysdatabases" AS WITH d(name, dbid) AS (VALUES ('master',1),('tempdb',2),
  ('model',3),('msdb',4),('quarvel',5)) SELECT * FROM d;
)SQL";

// OBJECT_ID('name'), OBJECT_ID('schema.name'), SCHEMA_NAME(id), OBJECT_NAME(id)
void ObjectIdFunction(sqlite3_context* context, int, sqlite3_value** argv) {
    const unsigned char* text = sqlite3_value_text(argv[0]);
    if (text == nullptr) {
        sqlite3_result_null(context);
        return;
    }
    std::string name(reinterpret_cast<const char*>(text)), schema = "dbo";
    for (char& c : name)
        if (c == '[' || c == ']')
            c = ' ';
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    if (name.find('.') != std::string::npos) {
        schema = name.substr(0, name.rfind('.'));
        name = name.substr(name.rfind('.') + 1);
        if (schema.find('.') != std::string::npos)
            schema = schema.substr(schema.rfind('.') + 1);
    }
    sqlite3* db = sqlite3_context_db_handle(context);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT o.object_id FROM __objects o JOIN __schemas s ON s.schema_id = o.schema_id "
        "WHERE o.name = ?1 AND s.name = ?2",
        -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW)
        sqlite3_result_int64(context, sqlite3_column_int64(stmt, 0));
    else
        sqlite3_result_null(context);
    sqlite3_finalize(stmt);
}

void NameFunction(sqlite3_context* context, int, sqlite3_value** argv, const char* sql) {
    sqlite3* db = sqlite3_context_db_handle(context);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    sqlite3_bind_value(stmt, 1, argv[0]);
    if (sqlite3_step(stmt) == SQLITE_ROW)
        sqlite3_result_value(context, sqlite3_column_value(stmt, 0));
    else
        sqlite3_result_null(context);
    sqlite3_finalize(stmt);
}

// --- CREATE TABLE ---

struct TColumnDef {
    std::string Name;
    std::string Type; // lower case: nvarchar, int, ...
    std::string Args; // "50", "10,2", "max"
    bool Nullable = true;
    bool Identity = false;
    int64_t Seed = 1, Increment = 1;
    bool PrimaryKey = false, Unique = false;
    std::string Default;
};

struct TKeyDef {
    std::string Name;
    bool Primary = false;
    std::vector<std::string> Columns;
};

struct TTableDef {
    std::string Schema = "dbo";
    std::string Name;
    std::vector<TColumnDef> Columns;
    std::vector<TKeyDef> Keys;
    std::vector<std::pair<std::string, std::string>> Checks; // constraint name, expression
    std::vector<std::string> ForeignKeys;                    // clauses with the referenced names
};

// The tokens of a parenthesised expression at position i (on "("), as SQLite text.
std::string ParenthesisedText(const std::vector<TToken>& w, size_t& i) {
    std::string text;
    int depth = 0;
    for (; i < w.size(); ++i) {
        if (w[i].Text == "(")
            ++depth;
        if (w[i].Text == ")")
            --depth;
        text += w[i].Kind == TToken::TKind::String   ? Literal(w[i].Text)
                : w[i].Kind == TToken::TKind::Quoted ? Quote(w[i].Text)
                                                     : w[i].Text;
        text += ' ';
        if (depth == 0) {
            ++i;
            break;
        }
    }
    return text;
}

std::string ToLower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads "[s].[t]" or "s.t" or "t" from position i of tokens without blanks.
bool ReadName(const std::vector<TToken>& w, size_t& i, std::string& schema, std::string& name) {
    if (i >= w.size() || (w[i].Kind != TToken::TKind::Word && w[i].Kind != TToken::TKind::Quoted))
        return false;
    name = w[i++].Text;
    while (i + 1 < w.size() && w[i].Text == "." &&
           (w[i + 1].Kind == TToken::TKind::Word || w[i + 1].Kind == TToken::TKind::Quoted)) {
        schema = name;
        name = w[i + 1].Text;
        i += 2;
    }
    return true;
}

std::string ParseCreateTable(const std::vector<TToken>& w, TTableDef& table) {
    size_t i = 2;
    if (!ReadName(w, i, table.Schema, table.Name))
        return "a table name";
    if (i >= w.size() || w[i].Text != "(")
        return "(";
    ++i;
    while (i < w.size() && w[i].Text != ")") {
        std::string constraintName;
        if (w[i].Upper == "CONSTRAINT" && i + 1 < w.size()) {
            constraintName = w[i + 1].Text;
            i += 2;
        }
        if (w[i].Upper == "CHECK") {
            ++i;
            table.Checks.push_back({constraintName.empty() ? "CK_" + table.Name : constraintName,
                                    ParenthesisedText(w, i)});
        } else if (w[i].Upper == "FOREIGN") {
            i += 2; // FOREIGN KEY
            const std::string columns = ParenthesisedText(w, i);
            if (i < w.size() && w[i].Upper == "REFERENCES") {
                ++i;
                std::string schema = "dbo", target;
                ReadName(w, i, schema, target);
                const std::string physical =
                    ToLower(schema) == "dbo" ? target : schema + "." + target;
                table.ForeignKeys.push_back(
                    "FOREIGN KEY " + columns + " REFERENCES \"" + physical + "\" " +
                    (i < w.size() && w[i].Text == "(" ? ParenthesisedText(w, i) : std::string()));
            }
        } else if (w[i].Upper == "PRIMARY" || w[i].Upper == "UNIQUE") {
            TKeyDef key;
            key.Name = constraintName;
            key.Primary = w[i].Upper == "PRIMARY";
            i += key.Primary ? 2 : 1;
            while (i < w.size() && (w[i].Upper == "CLUSTERED" || w[i].Upper == "NONCLUSTERED"))
                ++i;
            if (i >= w.size() || w[i].Text != "(")
                return "(";
            ++i;
            while (i < w.size() && w[i].Text != ")") {
                if (w[i].Text != "," && w[i].Upper != "ASC" && w[i].Upper != "DESC")
                    key.Columns.push_back(w[i].Text);
                ++i;
            }
            ++i;
            table.Keys.push_back(key);
        } else {
            TColumnDef column;
            column.Name = w[i++].Text;
            if (i >= w.size())
                return "a type";
            column.Type = ToLower(w[i++].Text);
            if (i < w.size() && w[i].Text == "(") {
                ++i;
                while (i < w.size() && w[i].Text != ")")
                    column.Args += ToLower(w[i++].Text);
                ++i;
            }
            while (i < w.size() && w[i].Text != "," && w[i].Text != ")") {
                const std::string& u = w[i].Upper;
                if (u == "NOT" && i + 1 < w.size() && w[i + 1].Upper == "NULL") {
                    column.Nullable = false;
                    i += 2;
                } else if (u == "NULL") {
                    ++i;
                } else if (u == "IDENTITY") {
                    column.Identity = true;
                    column.Nullable = false;
                    ++i;
                    if (i < w.size() && w[i].Text == "(") {
                        std::vector<int64_t> numbers;
                        bool negative = false;
                        for (++i; i < w.size() && w[i].Text != ")"; ++i) {
                            if (w[i].Text == "-")
                                negative = true;
                            if (w[i].Kind == TToken::TKind::Number) {
                                numbers.push_back((negative ? -1 : 1) *
                                                  std::atoll(w[i].Text.c_str()));
                                negative = false;
                            }
                        }
                        ++i;
                        if (numbers.size() == 2) {
                            column.Seed = numbers[0];
                            column.Increment = numbers[1];
                        }
                    }
                } else if (u == "PRIMARY") {
                    column.PrimaryKey = true;
                    column.Nullable = false;
                    i += 2;
                } else if (u == "UNIQUE") {
                    column.Unique = true;
                    ++i;
                } else if (u == "CLUSTERED" || u == "NONCLUSTERED") {
                    ++i;
                } else if (u == "CONSTRAINT") {
                    i += 2;
                } else if (u == "CHECK") {
                    ++i;
                    table.Checks.push_back(
                        {"CK_" + table.Name + "_" + column.Name, ParenthesisedText(w, i)});
                } else if (u == "REFERENCES") {
                    ++i;
                    std::string schema = "dbo", target;
                    ReadName(w, i, schema, target);
                    const std::string physical =
                        ToLower(schema) == "dbo" ? target : schema + "." + target;
                    table.ForeignKeys.push_back(
                        "FOREIGN KEY (\"" + column.Name + "\") REFERENCES \"" + physical + "\" " +
                        (i < w.size() && w[i].Text == "(" ? ParenthesisedText(w, i)
                                                          : std::string()));
                } else if (u == "COLLATE") {
                    i += 2;
                } else if (u == "DEFAULT") {
                    ++i;
                    int depth = 0;
                    while (i < w.size() &&
                           (depth > 0 ||
                            (w[i].Text != "," && w[i].Text != ")" && w[i].Upper != "NOT" &&
                             w[i].Upper != "NULL" && w[i].Upper != "PRIMARY" &&
                             w[i].Upper != "UNIQUE" && w[i].Upper != "CONSTRAINT"))) {
                        if (w[i].Text == "(")
                            ++depth;
                        if (w[i].Text == ")")
                            --depth;
                        column.Default +=
                            w[i].Kind == TToken::TKind::String ? Literal(w[i].Text) : w[i].Text;
                        ++i;
                    }
                } else {
                    return w[i].Text;
                }
            }
            table.Columns.push_back(column);
        }
        if (i < w.size() && w[i].Text == ",")
            ++i;
    }
    if (table.Columns.empty())
        return ")";
    return std::string();
}

// CONVERT(type, value [, style]) with SQL Server's results and errors; errors travel as
// "q$<number>$<message>".
void ConvertFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
    if (argc < 2) {
        sqlite3_result_error(context, "q$174$The convert function requires 2 to 3 arguments.", -1);
        return;
    }
    std::string type = ToLower(reinterpret_cast<const char*>(sqlite3_value_text(argv[0])));
    std::string args;
    if (type.find('(') != std::string::npos) {
        args = type.substr(type.find('(') + 1);
        args = args.substr(0, args.find(')'));
        type = type.substr(0, type.find('('));
    }
    sqlite3_value* value = argv[1];
    if (sqlite3_value_type(value) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const std::string text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    auto fail = [&](int number, const std::string& message) {
        const std::string m = "q$" + std::to_string(number) + "$" + message;
        sqlite3_result_error(context, m.c_str(), -1);
    };
    if (type == "int" || type == "bigint" || type == "smallint" || type == "tinyint" ||
        type == "bit") {
        std::string t = text;
        t.erase(0, t.find_first_not_of(" \t"));
        t.erase(t.find_last_not_of(" \t") + 1);
        char* end = nullptr;
        errno = 0;
        const double d = sqlite3_value_type(value) == SQLITE_TEXT ? std::strtod(t.c_str(), &end)
                                                                  : sqlite3_value_double(value);
        const bool number = sqlite3_value_type(value) != SQLITE_TEXT ||
                            (!t.empty() && end != nullptr && *end == '\0' &&
                             t.find_first_of(".eE") == std::string::npos);
        if (!number) {
            fail(245, "Conversion failed when converting the varchar value '" + text +
                          "' to data type " + type + ".");
            return;
        }
        const double lo = type == "int"        ? -2147483648.0
                          : type == "smallint" ? -32768.0
                          : type == "tinyint"  ? 0.0
                          : type == "bit"      ? -1e300
                                               : -9223372036854775808.0;
        const double hi = type == "int"        ? 2147483647.0
                          : type == "smallint" ? 32767.0
                          : type == "tinyint"  ? 255.0
                          : type == "bit"      ? 1e300
                                               : 9223372036854775807.0;
        if (d < lo || d > hi) {
            fail(8115,
                 "Arithmetic overflow error converting expression to data type " + type + ".");
            return;
        }
        if (type == "bit")
            sqlite3_result_int(context, d != 0 ? 1 : 0);
        else
            sqlite3_result_int64(context, sqlite3_value_type(value) == SQLITE_TEXT
                                              ? std::atoll(t.c_str())
                                              : static_cast<int64_t>(d));
        return;
    }
    if (type == "float" || type == "real") {
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0') {
            fail(8114, "Error converting data type varchar to float.");
            return;
        }
        sqlite3_result_double(context, d);
        return;
    }
    if (type == "decimal" || type == "numeric" || type == "money") {
        const int precision = args.empty() ? (type == "money" ? 19 : 18) : std::atoi(args.c_str());
        const int scale = args.find(',') == std::string::npos
                              ? (type == "money" ? 4 : 0)
                              : std::atoi(args.c_str() + args.find(',') + 1);
        char* end = nullptr;
        const double d = std::strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0') {
            fail(8114, "Error converting data type varchar to numeric.");
            return;
        }
        if (std::fabs(d) >= std::pow(10.0, precision - scale)) {
            fail(8115, "Arithmetic overflow error converting varchar to data type numeric.");
            return;
        }
        char buffer[128];
        std::snprintf(buffer, sizeof buffer, "%.*f", scale, d);
        sqlite3_result_text(context, buffer, -1, SQLITE_TRANSIENT);
        return;
    }
    if (type == "date" || type == "datetime" || type == "datetime2" || type == "smalldatetime") {
        sqlite3* db = sqlite3_context_db_handle(context);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT date(?1, '+0 days') = substr(?1, 1, 10), datetime(?1)", -1,
                           &st, nullptr);
        sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 1;
        sqlite3_finalize(st);
        if (!ok) {
            fail(241, "Conversion failed when converting date and/or time from character string.");
            return;
        }
        if (type == "datetime" && text < "1753-01-01") {
            fail(242, "The conversion of a varchar data type to a datetime data type resulted in "
                      "an out-of-range value.");
            return;
        }
        sqlite3_result_text(context, (type == "date" ? text.substr(0, 10) : text).c_str(), -1,
                            SQLITE_TRANSIENT);
        return;
    }
    // character types: cut to the length, as CONVERT does without an error
    std::string result = text;
    if (!args.empty() && args != "max") {
        const size_t n = static_cast<size_t>(std::atoi(args.c_str()));
        size_t chars = 0, at = 0;
        for (; at < result.size(); ++at)
            if ((static_cast<unsigned char>(result[at]) & 0xC0) != 0x80 && chars++ == n)
                break;
        result = result.substr(0, at);
    }
    sqlite3_result_text(context, result.c_str(), -1, SQLITE_TRANSIENT);
}
} // namespace

TEngine::TEngine(const std::string& path, bool install) {
    if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK)
        throw std::runtime_error("cannot open the database " + path);
    sqlite3_busy_timeout(FDb, 60000);
    sqlite3_exec(FDb, "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
    sqlite3_exec(FDb, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr,
                 nullptr);
    if (install) // once per server: it writes, and must not wait for a client's transaction
        sqlite3_exec(FDb, CatalogSql, nullptr, nullptr, nullptr);
    sqlite3_create_function(FDb, "q_convert", -1, SQLITE_UTF8, nullptr, &ConvertFunction, nullptr,
                            nullptr);
    sqlite3_create_function(FDb, "object_id", 1, SQLITE_UTF8, nullptr, &ObjectIdFunction, nullptr,
                            nullptr);
    sqlite3_create_function(
        FDb, "schema_name", 1, SQLITE_UTF8, nullptr,
        [](sqlite3_context* c, int n, sqlite3_value** v) {
            NameFunction(c, n, v, "SELECT name FROM __schemas WHERE schema_id = ?1");
        },
        nullptr, nullptr);
    sqlite3_create_function(
        FDb, "object_name", 1, SQLITE_UTF8, nullptr,
        [](sqlite3_context* c, int n, sqlite3_value** v) {
            NameFunction(c, n, v, "SELECT name FROM __objects WHERE object_id = ?1");
        },
        nullptr, nullptr);
    auto side = [](sqlite3_context* c, sqlite3_value** v, bool left) {
        const unsigned char* text = sqlite3_value_text(v[0]);
        if (text == nullptr) {
            sqlite3_result_null(c);
            return;
        }
        // count characters, not bytes
        std::vector<size_t> starts;
        const std::string value(reinterpret_cast<const char*>(text));
        for (size_t i = 0; i < value.size(); ++i)
            if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80)
                starts.push_back(i);
        const size_t n =
            std::min(starts.size(), static_cast<size_t>(std::max(0, sqlite3_value_int(v[1]))));
        const std::string result =
            left ? value.substr(0, n < starts.size() ? starts[n] : value.size())
                 : value.substr(n == 0 ? value.size() : starts[starts.size() - n]);
        sqlite3_result_text(c, result.c_str(), -1, SQLITE_TRANSIENT);
    };
    static decltype(side) sideFunction = side;
    sqlite3_create_function(
        FDb, "left", 2, SQLITE_UTF8, nullptr,
        [](sqlite3_context* c, int, sqlite3_value** v) { sideFunction(c, v, true); }, nullptr,
        nullptr);
    sqlite3_create_function(
        FDb, "right", 2, SQLITE_UTF8, nullptr,
        [](sqlite3_context* c, int, sqlite3_value** v) { sideFunction(c, v, false); }, nullptr,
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
                                   ((first == "UPDATE" || first == "ALTER") && t.Upper == "SET") ||
                                   previous == "TABLE" || previous == "UNION" ||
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
    if (m.rfind("q$", 0) == 0 && m.find('$', 2) != std::string::npos) {
        const int number = std::atoi(m.c_str() + 2);
        return {number, 16, 1, m.substr(m.find('$', 2) + 1)};
    }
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
    if (m.find("UNIQUE constraint failed: ") != std::string::npos)
        return KeyViolation(after("UNIQUE constraint failed: "));
    if (m.find("CHECK constraint failed: q$") != std::string::npos) {
        // q$<number>[$<type>]$<table>$<column>
        std::string rest = after("CHECK constraint failed: q$");
        std::vector<std::string> parts;
        for (size_t at; (at = rest.find('$')) != std::string::npos; rest = rest.substr(at + 1))
            parts.push_back(rest.substr(0, at));
        parts.push_back(rest);
        const int number = std::atoi(parts[0].c_str());
        const std::string column = parts.back();
        const std::string table = parts.size() >= 3 ? parts[parts.size() - 2] : std::string();
        switch (number) {
        case 2628: {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(
                FDb, "SELECT value FROM __settings WHERE name = 'VERBOSE_TRUNCATION_WARNINGS'", -1,
                &st, nullptr);
            const bool verbose =
                sqlite3_step(st) != SQLITE_ROW ||
                ToUpper(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) != "OFF";
            sqlite3_finalize(st);
            if (!verbose)
                return {8152, 16, 14, "String or binary data would be truncated."};
        }
            return {2628, 16, 1,
                    "String or binary data would be truncated in table 'quarvel." +
                        (table.find('.') == std::string::npos ? "dbo." + table : table) +
                        "', column '" + column + "'. Truncated value: ''."};
        case 8115:
            return {8115, 16, 2,
                    "Arithmetic overflow error converting expression to data type " +
                        (parts.size() >= 4 ? parts[1] : std::string("numeric")) + "."};
        case 8114:
            return {8114, 16, 5, "Error converting data type nvarchar to numeric."};
        case 547:
            return {547, 16, 0,
                    "The statement conflicted with the CHECK constraint \"" + parts[1] +
                        "\". The conflict occurred in database \"quarvel\", table \"" +
                        (column.find('.') == std::string::npos ? "dbo." + column : column) + "\"."};
        case 241:
            return {241, 16, 1,
                    "Conversion failed when converting date and/or time from character string."};
        case 242:
            return {242, 16, 3,
                    "The conversion of a nvarchar data type to a datetime data type resulted in an "
                    "out-of-range value."};
        default:
            break;
        }
    }
    if (m.find("FOREIGN KEY constraint failed") != std::string::npos)
        return {547, 16, 0,
                "The statement conflicted with the FOREIGN KEY constraint. The conflict occurred "
                "in database "
                "\"quarvel\"."};
    if (m.find("cannot store REAL value in INTEGER") != std::string::npos)
        return {8115, 16, 2, "Arithmetic overflow error converting expression to data type int."};
    if (m.find("cannot store") != std::string::npos)
        return {245, 16, 1,
                "Conversion failed when converting the value to the column's data type (" + m +
                    ")."};
    if (m.find("syntax error") != std::string::npos) {
        std::string near =
            m.find('"') != std::string::npos ? m.substr(m.find('"') + 1) : std::string();
        near = near.substr(0, near.find('"'));
        static const char* const keywords[] = {
            "SELECT", "FROM",   "WHERE", "INSERT", "INTO", "VALUES", "UPDATE", "SET",
            "DELETE", "CREATE", "TABLE", "ORDER",  "BY",   "GROUP",  "AND",    "OR",
            "NOT",    "NULL",   "ON",    "JOIN",   "AS",   "ELSE",   "END"};
        const std::string upper = ToUpper(near);
        if (std::any_of(std::begin(keywords), std::end(keywords),
                        [&](const char* k) { return upper == k; }))
            return {156, 15, 1, "Incorrect syntax near the keyword '" + near + "'."};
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
    // SAVE TRAN name and ROLLBACK TRAN name work with savepoints
    if (first == "SAVE" && words.size() >= 3)
        return "SAVEPOINT " + Quote(words[2].Text);
    if (first == "ROLLBACK" && words.size() >= 3 &&
        (words[1].Upper == "TRAN" || words[1].Upper == "TRANSACTION"))
        return "ROLLBACK TO " + Quote(words[2].Text);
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
        case TToken::TKind::Number: {
            // more digits than a double holds: keep the literal exact as text
            const auto digits = std::count_if(t.Text.begin(), t.Text.end(), [](char ch) {
                return std::isdigit(static_cast<unsigned char>(ch));
            });
            out += digits > 15 ? Literal(t.Text) : t.Text;
            break;
        }
        case TToken::TKind::Variable:
            if (t.Upper == "@@VERSION")
                out += Literal(Version);
            else if (t.Upper == "@@SPID")
                out += std::to_string(spid);
            else if (t.Upper == "@@TRANCOUNT")
                out += sqlite3_get_autocommit(FDb) ? "0" : "1";
            else if (t.Upper == "@@IDENTITY")
                out += FLastIdentity ? std::to_string(*FLastIdentity) : std::string("NULL");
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
            // catalog views, and tables of schemas other than dbo, are named "schema.name"
            const size_t dot = next(i + 1);
            if (dot < tokens.size() && tokens[dot].Text == "." && next(dot + 1) < tokens.size()) {
                const size_t second = next(dot + 1);
                const TToken& n2 = tokens[second];
                if (t.Upper == "MASTER" && n2.Upper == "DBO" && next(second + 1) < tokens.size() &&
                    tokens[next(second + 1)].Text == ".") {
                    const size_t third = next(next(second + 1) + 1);
                    out += Quote("master.dbo." + tokens[third].Text);
                    i = third;
                    break;
                }
                if ((n2.Kind == TToken::TKind::Word || n2.Kind == TToken::TKind::Quoted) &&
                    (t.Upper == "INFORMATION_SCHEMA" || t.Upper == "SYS" || IsUserSchema(t.Text))) {
                    out += Quote((t.Upper == "SYS" ? std::string("sys") : t.Text) + "." + n2.Text);
                    i = second;
                    break;
                }
            }
            // dbo. before a name is dropped: the tables of dbo are named plainly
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
            if (t.Kind == TToken::TKind::Word && (t.Upper == "LEFT" || t.Upper == "RIGHT") &&
                next(i + 1) < tokens.size() && tokens[next(i + 1)].Text == "(") {
                out += Quote(ToLower(t.Text)); // the functions, not the joins
                break;
            }
            if (t.Kind == TToken::TKind::Word && t.Upper == "CONVERT" &&
                next(i + 1) < tokens.size() && tokens[next(i + 1)].Text == "(") {
                // CONVERT(type[(args)], ...) → q_convert('type(args)', ...)
                size_t j = next(i + 1) + 1;
                std::string type;
                int level = 0;
                while (j < tokens.size() && !(level == 0 && tokens[j].Text == ",")) {
                    if (tokens[j].Text == "(")
                        ++level;
                    if (tokens[j].Text == ")")
                        --level;
                    if (tokens[j].Kind != TToken::TKind::Space)
                        type += tokens[j].Text;
                    ++j;
                }
                out += "q_convert(" + Literal(type) + ",";
                ++depth;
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
                out += FLastIdentity ? std::to_string(*FLastIdentity) : std::string("NULL");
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

namespace {
std::string StorageOf(const std::string& type) {
    static const char* const integers[] = {"int", "bigint", "smallint", "tinyint", "bit"};
    static const char* const reals[] = {"float", "real"};
    static const char* const blobs[] = {"binary", "varbinary", "image"};
    if (std::any_of(std::begin(integers), std::end(integers),
                    [&](const char* t) { return type == t; }))
        return "INT"; // not INTEGER: an INTEGER key would be the row id and number NULLs itself
    if (std::any_of(std::begin(reals), std::end(reals), [&](const char* t) { return type == t; }))
        return "REAL";
    if (std::any_of(std::begin(blobs), std::end(blobs), [&](const char* t) { return type == t; }))
        return "BLOB";
    return "TEXT";
}
bool IsCharType(const std::string& t) {
    return t == "char" || t == "varchar" || t == "nchar" || t == "nvarchar" || t == "binary" ||
           t == "varbinary";
}
bool IsDateType(const std::string& t) {
    return t == "date" || t == "datetime" || t == "datetime2" || t == "smalldatetime" ||
           t == "datetimeoffset";
}
} // namespace

std::string TEngine::PhysicalName(const std::string& schema, const std::string& name) const {
    return ToLower(schema) == "dbo" || schema.empty() ? name : schema + "." + name;
}

TStatementResult TEngine::CreateTable(const std::vector<TToken>& words) {
    TStatementResult result;
    TTableDef table;
    const std::string wrong = ParseCreateTable(words, table);
    if (!wrong.empty()) {
        result.Error = TError{102, 15, 1, "Incorrect syntax near '" + wrong + "'."};
        return result;
    }
    int64_t schemaId = 0;
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(FDb, "SELECT schema_id FROM __schemas WHERE name = ?1", -1, &st,
                           nullptr);
        sqlite3_bind_text(st, 1, table.Schema.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW)
            schemaId = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    if (schemaId == 0) {
        result.Error =
            TError{2760, 16, 1,
                   "The specified schema name \"" + table.Schema +
                       "\" either does not exist or you do not have permission to use it."};
        return result;
    }
    const std::string physical = PhysicalName(table.Schema, table.Name);
    std::string ddl = "CREATE TABLE " + Quote(physical) + " (";
    std::vector<std::string> triggers;
    for (size_t c = 0; c < table.Columns.size(); ++c) {
        const TColumnDef& col = table.Columns[c];
        const std::string q = Quote(col.Name);
        const std::string tag = "$" + physical + "$" + col.Name;
        ddl += (c ? ", " : "") + q + " " + StorageOf(col.Type);
        if (!col.Nullable && !col.Identity)
            ddl += " NOT NULL";
        if (!col.Default.empty()) {
            std::string value = col.Default;
            while (value.size() >= 2 && value.front() == '(' && value.back() == ')')
                value = value.substr(1, value.size() - 2);
            if (ToLower(value).find("getdate") != std::string::npos ||
                ToLower(value).find("sysdatetime") != std::string::npos)
                value = "datetime('now','localtime')";
            ddl += " DEFAULT (" + value + ")";
        }
        if (IsCharType(col.Type) && !col.Args.empty() && col.Args != "max")
            ddl += " CONSTRAINT " + Quote("q$2628" + tag) + " CHECK (length(" + q +
                   ") <= " + col.Args + ")";
        if (col.Type == "int")
            ddl += " CONSTRAINT " + Quote("q$8115$int" + tag) + " CHECK (" + q +
                   " BETWEEN -2147483648 AND 2147483647)";
        if (col.Type == "smallint")
            ddl += " CONSTRAINT " + Quote("q$8115$smallint" + tag) + " CHECK (" + q +
                   " BETWEEN -32768 AND 32767)";
        if (col.Type == "tinyint")
            ddl += " CONSTRAINT " + Quote("q$8115$tinyint" + tag) + " CHECK (" + q +
                   " BETWEEN 0 AND 255)";
        if (col.Type == "decimal" || col.Type == "numeric") {
            int precision = 18, scale = 0;
            if (!col.Args.empty()) {
                precision = std::atoi(col.Args.c_str());
                const size_t comma = col.Args.find(',');
                scale = comma == std::string::npos ? 0 : std::atoi(col.Args.c_str() + comma + 1);
            }
            ddl += " CONSTRAINT " + Quote("q$8114" + tag) + " CHECK (" + q + " IS NULL OR " + q +
                   " GLOB '[-+0-9.]*' AND NOT " + q + " GLOB '*[^-+0-9.eE]*')";
            ddl += " CONSTRAINT " + Quote("q$8115$numeric" + tag) + " CHECK (" + q +
                   " IS NULL OR abs(CAST(" + q + " AS REAL)) < 1e" +
                   std::to_string(precision - scale) + ")";
        }
        if (IsDateType(col.Type)) {
            ddl += " CONSTRAINT " + Quote("q$241" + tag) + " CHECK (" + q + " IS NULL OR date(" +
                   q + ", '+0 days') = substr(" + q + ", 1, 10))";
            if (col.Type == "datetime")
                ddl += " CONSTRAINT " + Quote("q$242" + tag) + " CHECK (" + q + " IS NULL OR " + q +
                       " >= '1753-01-01')";
        }
        if (col.Type == "time")
            ddl += " CONSTRAINT " + Quote("q$241" + tag) + " CHECK (" + q + " IS NULL OR time(" +
                   q + ") IS NOT NULL)";
        if (col.Identity)
            triggers.push_back(
                "CREATE TRIGGER " + Quote("q$identity$" + physical) + " AFTER INSERT ON " +
                Quote(physical) + " WHEN NEW." + q + " IS NULL BEGIN UPDATE " + Quote(physical) +
                " SET " + q + " = (SELECT coalesce(max(" + q + "), " +
                std::to_string(col.Seed - col.Increment) + ") + " + std::to_string(col.Increment) +
                " FROM " + Quote(physical) + ") WHERE rowid = NEW.rowid; END");
    }
    std::vector<TKeyDef> keys = table.Keys;
    for (const TColumnDef& col : table.Columns) {
        if (col.PrimaryKey)
            keys.push_back({std::string(), true, {col.Name}});
        if (col.Unique)
            keys.push_back({std::string(), false, {col.Name}});
    }
    for (const TKeyDef& key : keys) {
        std::string cols;
        for (const std::string& k : key.Columns)
            cols += (cols.empty() ? "" : ", ") + Quote(k);
        // a key over the identity column is kept as UNIQUE: the row is numbered just after it is
        // inserted, which a primary key of a strict table (never NULL) would refuse
        bool overIdentity = false;
        for (const std::string& k : key.Columns)
            for (const TColumnDef& col : table.Columns)
                overIdentity = overIdentity || (col.Identity && ToLower(col.Name) == ToLower(k));
        ddl += std::string(", ") + (key.Primary && !overIdentity ? "PRIMARY KEY (" : "UNIQUE (") +
               cols + ")";
    }
    for (const auto& [name, expression] : table.Checks)
        ddl += ", CONSTRAINT " + Quote("q$547$" + name + "$" + physical) + " CHECK (" + expression +
               ")";
    for (const std::string& foreign : table.ForeignKeys)
        ddl += ", " + foreign;
    ddl += ") STRICT";

    TError error;
    if (!Exec("SAVEPOINT create_table", error)) {
        result.Error = error;
        return result;
    }
    auto fail = [&](const TError& e) {
        TError ignored;
        Exec("ROLLBACK TO create_table; RELEASE create_table", ignored);
        result.Error = e;
        return result;
    };
    if (!Exec(ddl.c_str(), error))
        return fail(error);
    for (const std::string& trigger : triggers)
        if (!Exec(trigger.c_str(), error))
            return fail(error);
    auto run = [&](const std::string& sql, const std::vector<std::string>& texts,
                   const std::vector<int64_t>& numbers) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return false;
        int index = 1;
        for (int64_t n : numbers)
            sqlite3_bind_int64(st, index++, n);
        for (const std::string& t : texts)
            sqlite3_bind_text(st, index++, t.c_str(), -1, SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(st) == SQLITE_DONE;
        sqlite3_finalize(st);
        return ok;
    };
    int64_t objectId = 0;
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(FDb, "SELECT coalesce(max(object_id), 245575000) + 16000 FROM __objects",
                           -1, &st, nullptr);
        if (sqlite3_step(st) == SQLITE_ROW)
            objectId = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    run("INSERT INTO __objects VALUES (?1, ?2, ?3, 'U', ?4)", {table.Name}, {objectId});
    run("UPDATE __objects SET schema_id = ?1, physical = ?2 WHERE object_id = ?3", {physical},
        {schemaId});
    // (bind order: numbers first, then texts)
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(
            FDb, "UPDATE __objects SET schema_id = ?1, physical = ?2 WHERE object_id = ?3", -1, &st,
            nullptr);
        sqlite3_bind_int64(st, 1, schemaId);
        sqlite3_bind_text(st, 2, physical.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 3, objectId);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    for (size_t c = 0; c < table.Columns.size(); ++c) {
        const TColumnDef& col = table.Columns[c];
        int64_t maxLength = 0, charLength = -2, precision = -1, scale = -1;
        const bool wide = col.Type == "nvarchar" || col.Type == "nchar";
        if (IsCharType(col.Type)) {
            if (col.Args == "max") {
                maxLength = -1;
                charLength = -1;
            } else {
                const int64_t n = col.Args.empty() ? 1 : std::atoll(col.Args.c_str());
                charLength = n;
                maxLength = wide ? 2 * n : n;
            }
        } else if (col.Type == "int") {
            maxLength = 4;
            precision = 10;
            scale = 0;
        } else if (col.Type == "bigint") {
            maxLength = 8;
            precision = 19;
            scale = 0;
        } else if (col.Type == "smallint") {
            maxLength = 2;
            precision = 5;
            scale = 0;
        } else if (col.Type == "tinyint") {
            maxLength = 1;
            precision = 3;
            scale = 0;
        } else if (col.Type == "bit") {
            maxLength = 1;
            precision = 1;
            scale = 0;
        } else if (col.Type == "float") {
            maxLength = 8;
            precision = 53;
        } else if (col.Type == "real") {
            maxLength = 4;
            precision = 24;
        } else if (col.Type == "decimal" || col.Type == "numeric") {
            precision = col.Args.empty() ? 18 : std::atoi(col.Args.c_str());
            const size_t comma = col.Args.find(',');
            scale = comma == std::string::npos ? 0 : std::atoi(col.Args.c_str() + comma + 1);
            maxLength = precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
        } else if (col.Type == "money") {
            maxLength = 8;
            precision = 19;
            scale = 4;
        } else if (col.Type == "text" || col.Type == "ntext" || col.Type == "image") {
            maxLength = 16;
            charLength = col.Type == "image" ? -2 : 2147483647;
        } else if (col.Type == "datetime") {
            maxLength = 8;
        } else if (col.Type == "date") {
            maxLength = 3;
        } else if (col.Type == "datetime2") {
            maxLength = 8;
        } else if (col.Type == "uniqueidentifier") {
            maxLength = 16;
        }
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(
            FDb, "INSERT INTO __columns VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)", -1,
            &st, nullptr);
        sqlite3_bind_int64(st, 1, objectId);
        sqlite3_bind_int64(st, 2, static_cast<int64_t>(c + 1));
        sqlite3_bind_text(st, 3, col.Name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, col.Type.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 5, maxLength);
        if (charLength == -2)
            sqlite3_bind_null(st, 6);
        else
            sqlite3_bind_int64(st, 6, charLength);
        if (precision < 0)
            sqlite3_bind_null(st, 7);
        else
            sqlite3_bind_int64(st, 7, precision);
        if (scale < 0)
            sqlite3_bind_null(st, 8);
        else
            sqlite3_bind_int64(st, 8, scale);
        sqlite3_bind_int(st, 9, col.Nullable ? 1 : 0);
        sqlite3_bind_int(st, 10, col.Identity ? 1 : 0);
        sqlite3_bind_int64(st, 11, col.Seed);
        sqlite3_bind_int64(st, 12, col.Increment);
        if (col.Default.empty())
            sqlite3_bind_null(st, 13);
        else
            sqlite3_bind_text(st, 13, ("(" + col.Default + ")").c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    int indexId = 2;
    for (const TKeyDef& key : keys) {
        const int id = key.Primary ? 1 : indexId++;
        const std::string name = !key.Name.empty() ? key.Name
                                 : key.Primary     ? "PK_" + table.Name
                                                   : "UQ_" + table.Name + "_" + std::to_string(id);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(FDb, "INSERT INTO __indexes VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6)", -1, &st,
                           nullptr);
        sqlite3_bind_int64(st, 1, objectId);
        sqlite3_bind_int(st, 2, id);
        sqlite3_bind_text(st, 3, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 4, key.Primary ? 1 : 0);
        sqlite3_bind_int(st, 5, key.Primary ? 1 : 2);
        sqlite3_bind_int(st, 6, key.Primary ? 0 : 1);
        sqlite3_step(st);
        sqlite3_finalize(st);
        AddIndexColumns(objectId, id, key.Columns);
    }
    Exec("RELEASE create_table", error);
    return result;
}

void TEngine::AddIndexColumns(int64_t objectId, int indexId,
                              const std::vector<std::string>& columns) {
    int ordinal = 1;
    for (const std::string& column : columns) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(
            FDb,
            "INSERT INTO __index_columns SELECT ?1, ?2, ?3, column_id FROM __columns "
            "WHERE object_id = ?1 AND name = ?4",
            -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, objectId);
        sqlite3_bind_int(st, 2, indexId);
        sqlite3_bind_int(st, 3, ordinal++);
        sqlite3_bind_text(st, 4, column.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
}

bool TEngine::IsUserSchema(const std::string& name) const {
    if (ToLower(name) == "dbo")
        return false;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        FDb, "SELECT 1 FROM __schemas WHERE name = ?1 AND schema_id > 4 AND schema_id < 16384", -1,
        &st, nullptr);
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
}

int64_t TEngine::ObjectIdOf(const std::string& schema, const std::string& name) const {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        FDb,
        "SELECT o.object_id FROM __objects o JOIN __schemas s ON s.schema_id = o.schema_id "
        "WHERE o.name = ?1 AND s.name = ?2",
        -1, &st, nullptr);
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, schema.empty() ? "dbo" : schema.c_str(), -1, SQLITE_TRANSIENT);
    const int64_t id = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_finalize(st);
    return id;
}

TStatementResult TEngine::DropTable(const std::vector<TToken>& words) {
    TStatementResult result;
    size_t i = 2;
    bool ifExists = false;
    if (i + 1 < words.size() && words[i].Upper == "IF" && words[i + 1].Upper == "EXISTS") {
        ifExists = true;
        i += 2;
    }
    std::string schema = "dbo", name;
    if (!ReadName(words, i, schema, name)) {
        result.Error = TError{102, 15, 1, "Incorrect syntax near 'TABLE'."};
        return result;
    }
    const int64_t id = ObjectIdOf(schema, name);
    if (id == 0) {
        if (!ifExists)
            result.Error =
                TError{3701, 11, 5,
                       "Cannot drop the table '" + name +
                           "', because it does not exist or you do not have permission."};
        return result;
    }
    TError error;
    const std::string sql =
        "DROP TABLE " + Quote(PhysicalName(schema, name)) +
        "; DELETE FROM __objects WHERE object_id = " + std::to_string(id) +
        "; DELETE FROM __columns WHERE object_id = " + std::to_string(id) +
        "; DELETE FROM __indexes WHERE object_id = " + std::to_string(id) +
        "; DELETE FROM __index_columns WHERE object_id = " + std::to_string(id) + ";";
    if (!Exec(sql.c_str(), error))
        result.Error = error;
    return result;
}

TStatementResult TEngine::CreateIndex(const std::vector<TToken>& words) {
    TStatementResult result;
    size_t i = 1;
    bool unique = false;
    while (i < words.size() && words[i].Upper != "INDEX") {
        unique = unique || words[i].Upper == "UNIQUE";
        ++i;
    }
    if (i + 1 >= words.size()) {
        result.Error = TError{102, 15, 1, "Incorrect syntax near 'INDEX'."};
        return result;
    }
    const std::string indexName = words[i + 1].Text;
    i += 2;
    if (i >= words.size() || words[i].Upper != "ON") {
        result.Error = TError{102, 15, 1, "Incorrect syntax near '" + indexName + "'."};
        return result;
    }
    ++i;
    std::string schema = "dbo", table;
    ReadName(words, i, schema, table);
    std::vector<std::string> columns;
    if (i < words.size() && words[i].Text == "(")
        for (++i; i < words.size() && words[i].Text != ")"; ++i)
            if (words[i].Text != "," && words[i].Upper != "ASC" && words[i].Upper != "DESC")
                columns.push_back(words[i].Text);
    const int64_t id = ObjectIdOf(schema, table);
    if (id == 0) {
        result.Error = TError{1088, 16, 12,
                              "Cannot find the object \"" + table +
                                  "\" because it does not exist or you do not have permissions."};
        return result;
    }
    std::string cols;
    for (const std::string& c : columns)
        cols += (cols.empty() ? "" : ", ") + Quote(c);
    TError error;
    const std::string sql = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " +
                            Quote(PhysicalName(schema, table) + "$" + indexName) + " ON " +
                            Quote(PhysicalName(schema, table)) + " (" + cols + ")";
    if (!Exec(sql.c_str(), error)) {
        result.Error = error;
        return result;
    }
    int indexId = 2;
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(
            FDb, "SELECT coalesce(max(index_id), 1) + 1 FROM __indexes WHERE object_id = ?1", -1,
            &st, nullptr);
        sqlite3_bind_int64(st, 1, id);
        if (sqlite3_step(st) == SQLITE_ROW)
            indexId = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(FDb, "INSERT INTO __indexes VALUES (?1, ?2, ?3, ?4, 0, 2, 0)", -1, &st,
                       nullptr);
    sqlite3_bind_int64(st, 1, id);
    sqlite3_bind_int(st, 2, indexId);
    sqlite3_bind_text(st, 3, indexName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, unique ? 1 : 0);
    sqlite3_step(st);
    sqlite3_finalize(st);
    AddIndexColumns(id, indexId, columns);
    return result;
}

TStatementResult TEngine::CreateSchema(const std::vector<TToken>& words) {
    TStatementResult result;
    if (words.size() < 3) {
        result.Error = TError{102, 15, 1, "Incorrect syntax near 'SCHEMA'."};
        return result;
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(FDb,
                       "INSERT INTO __schemas(schema_id, name) SELECT max(5, (SELECT "
                       "max(schema_id) FROM __schemas "
                       "WHERE schema_id < 16384)) + 1, ?1",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, words[2].Text.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE)
        result.Error =
            TError{2714, 16, 6,
                   "There is already an object named '" + words[2].Text + "' in the database."};
    sqlite3_finalize(st);
    return result;
}

TStatementResult TEngine::RunIf(const std::vector<TToken>& tokens, int spid,
                                const std::vector<std::pair<std::string, TValue>>& parameters) {
    // IF <condition> <statement> [ELSE <statement>]: the condition ends where a statement begins
    size_t i = 0;
    while (i < tokens.size() && tokens[i].Upper != "IF")
        ++i;
    ++i;
    int depth = 0;
    size_t thenStart = tokens.size(), elseAt = tokens.size();
    for (size_t k = i; k < tokens.size(); ++k) {
        const TToken& t = tokens[k];
        if (t.Text == "(")
            ++depth;
        else if (t.Text == ")")
            --depth;
        else if (depth == 0 && t.Kind == TToken::TKind::Word) {
            if (thenStart == tokens.size() && IsStatementStart(t.Upper) && t.Upper != "IF")
                thenStart = k;
            else if (thenStart != tokens.size() && t.Upper == "ELSE") {
                elseAt = k;
                break;
            }
        }
    }
    TStatementResult result;
    if (thenStart == tokens.size()) {
        result.Error = TError{102, 15, 1, "Incorrect syntax near 'IF'."};
        return result;
    }
    auto text = [&](size_t from, size_t to) {
        std::string out;
        for (size_t k = from; k < to; ++k)
            out += tokens[k].Kind == TToken::TKind::String   ? "N" + Literal(tokens[k].Text)
                   : tokens[k].Kind == TToken::TKind::Quoted ? Bracket(tokens[k].Text)
                                                             : tokens[k].Text;
        return out;
    };
    const TStatementResult test =
        Run("SELECT CASE WHEN " + text(i, thenStart) + " THEN 1 ELSE 0 END", spid, parameters);
    if (test.Error)
        return test;
    const bool yes = !test.Rows.empty() && test.Rows[0][0].Kind == TValue::TKind::Integer &&
                     test.Rows[0][0].Integer == 1;
    if (!yes && elseAt == tokens.size())
        return result; // no ELSE: nothing runs
    return yes ? Run(text(thenStart, elseAt), spid, parameters)
               : Run(text(elseAt + 1, tokens.size()), spid, parameters);
}

bool TEngine::CheckIdentityInsert(const std::vector<TToken>& words, TStatementResult& result) {
    size_t i = 1;
    if (i < words.size() && words[i].Upper == "INTO")
        ++i;
    std::string schema = "dbo", name;
    if (!ReadName(words, i, schema, name))
        return true;
    const int64_t id = ObjectIdOf(schema, name);
    FInsertTarget = id;
    if (id == 0)
        return true;
    std::string identity;
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(FDb,
                           "SELECT name FROM __columns WHERE object_id = ?1 AND is_identity = 1",
                           -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, id);
        if (sqlite3_step(st) == SQLITE_ROW)
            identity = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    if (identity.empty())
        return true;
    bool listed = false;
    if (i < words.size() && words[i].Text == "(")
        for (size_t k = i + 1; k < words.size() && words[k].Text != ")"; ++k)
            listed = listed || ToLower(words[k].Text) == ToLower(identity);
    if (listed && FIdentityInsert != id) {
        result.Error = TError{544, 16, 1,
                              "Cannot insert explicit value for identity column in table '" + name +
                                  "' when IDENTITY_INSERT is set to OFF."};
        return false;
    }
    return true;
}

TError TEngine::KeyViolation(const std::string& target) const {
    // "T.a, T.b": the key or index over exactly these columns
    const std::string table = target.substr(0, target.find('.'));
    std::string wanted;
    for (size_t at = 0; at < target.size();) {
        const size_t comma = target.find(", ", at);
        const std::string part =
            target.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        wanted += (wanted.empty() ? "" : ",") + ToLower(part.substr(part.find('.') + 1));
        at = comma == std::string::npos ? target.size() : comma + 2;
    }
    const std::string name = table.find('.') == std::string::npos ? "dbo." + table : table;
    TError error{2627, 14, 1,
                 "Violation of PRIMARY KEY constraint 'PK_" + table +
                     "'. Cannot insert duplicate key in object '" + name + "'."};
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        FDb,
        "SELECT i.name, i.is_primary_key, i.is_unique_constraint, group_concat(lower(c.name), ',') "
        "FROM __indexes i JOIN __objects o ON o.object_id = i.object_id "
        "JOIN __index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id "
        "JOIN __columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id "
        "WHERE o.physical = ?1 GROUP BY i.index_id",
        -1, &st, nullptr);
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (wanted != reinterpret_cast<const char*>(sqlite3_column_text(st, 3)))
            continue;
        const std::string index = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        if (sqlite3_column_int(st, 1))
            error = {2627, 14, 1,
                     "Violation of PRIMARY KEY constraint '" + index +
                         "'. Cannot insert duplicate key in object '" + name + "'."};
        else if (sqlite3_column_int(st, 2))
            error = {2627, 14, 1,
                     "Violation of UNIQUE KEY constraint '" + index +
                         "'. Cannot insert duplicate key in object '" + name + "'."};
        else
            error = {2601, 14, 1,
                     "Cannot insert duplicate key row in object '" + name +
                         "' with unique index '" + index + "'."};
        break;
    }
    sqlite3_finalize(st);
    return error;
}

TStatementResult TEngine::Run(const std::string& statement, int spid,
                              const std::vector<std::pair<std::string, TValue>>& parameters) {
    TStatementResult result;
    {
        std::vector<TToken> words;
        for (const TToken& t : Tokenize(statement))
            if (t.Kind != TToken::TKind::Space)
                words.push_back(t);
        if (words.size() >= 2 && words[0].Upper == "CREATE" && words[1].Upper == "TABLE")
            return CreateTable(words);
        if (words.size() >= 8 && words[0].Upper == "ALTER" && words[1].Upper == "DATABASE" &&
            words[2].Upper == "SCOPED") {
            // ALTER DATABASE SCOPED CONFIGURATION SET name = value
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(FDb, "INSERT OR REPLACE INTO __settings VALUES (?1, ?2)", -1, &st,
                               nullptr);
            sqlite3_bind_text(st, 1, words[5].Text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, words[7].Text.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_finalize(st);
            return result;
        }
        if (words.size() >= 2 && (words[0].Upper == "EXEC" || words[0].Upper == "EXECUTE")) {
            result.Error =
                TError{2812, 16, 62, "Could not find stored procedure '" + words[1].Text + "'."};
            return result;
        }
        if (!words.empty() && words[0].Upper == "IF")
            return RunIf(Tokenize(statement), spid, parameters);
        if (words.size() >= 4 && words[0].Upper == "SET" && words[1].Upper == "IDENTITY_INSERT") {
            size_t i = 2;
            std::string schema = "dbo", name;
            ReadName(words, i, schema, name);
            const int64_t id = ObjectIdOf(schema, name);
            if (id == 0) {
                result.Error = TError{208, 16, 1, "Invalid object name '" + name + "'."};
                return result;
            }
            const bool on = i < words.size() && words[i].Upper == "ON";
            if (on && FIdentityInsert != 0 && FIdentityInsert != id) {
                result.Error =
                    TError{8107, 16, 1,
                           "IDENTITY_INSERT is already ON for another table. Cannot perform "
                           "SET operation for table '" +
                               name + "'."};
                return result;
            }
            FIdentityInsert = on ? id : (FIdentityInsert == id ? 0 : FIdentityInsert);
            return result;
        }
        FInsertTarget = 0;
        if (!words.empty() && words[0].Upper == "INSERT" && !CheckIdentityInsert(words, result))
            return result;
        if (words.size() >= 2 && words[0].Upper == "DROP" && words[1].Upper == "TABLE")
            return DropTable(words);
        if (words.size() >= 2 && words[0].Upper == "CREATE" && words[1].Upper == "SCHEMA")
            return CreateSchema(words);
        if (words.size() >= 2 && words[0].Upper == "CREATE" &&
            std::any_of(words.begin(), words.end(),
                        [](const TToken& t) { return t.Upper == "INDEX"; }) &&
            (words[1].Upper == "INDEX" || words[1].Upper == "UNIQUE" ||
             words[1].Upper == "CLUSTERED" || words[1].Upper == "NONCLUSTERED"))
            return CreateIndex(words);
    }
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
            column.Type = type == "INTEGER" || type == "INT" ? TColumn::TType::BigInt
                          : type == "REAL"                   ? TColumn::TType::Float
                          : type == "BLOB"                   ? TColumn::TType::VarBinary
                          : type == "TEXT"                   ? TColumn::TType::NVarChar
                                                             : TColumn::TType::NVarChar;
            // a column of a table gets the type it was declared with
            const char* table = sqlite3_column_table_name(stmt, c);
            const char* origin = sqlite3_column_origin_name(stmt, c);
            if (table != nullptr && origin != nullptr) {
                sqlite3_stmt* meta = nullptr;
                sqlite3_prepare_v2(FDb,
                                   "SELECT c.type_name, coalesce(c.precision, 0), "
                                   "coalesce(c.scale, 0) FROM __columns c "
                                   "JOIN __objects o ON o.object_id = c.object_id WHERE o.physical "
                                   "= ?1 AND c.name = ?2",
                                   -1, &meta, nullptr);
                sqlite3_bind_text(meta, 1, table, -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(meta, 2, origin, -1, SQLITE_TRANSIENT);
                if (sqlite3_step(meta) == SQLITE_ROW) {
                    const std::string declaredType =
                        reinterpret_cast<const char*>(sqlite3_column_text(meta, 0));
                    column.Precision = sqlite3_column_int(meta, 1);
                    column.Scale = sqlite3_column_int(meta, 2);
                    if (declaredType == "int")
                        column.Type = TColumn::TType::Int;
                    else if (declaredType == "smallint")
                        column.Type = TColumn::TType::SmallInt;
                    else if (declaredType == "tinyint")
                        column.Type = TColumn::TType::TinyInt;
                    else if (declaredType == "bit")
                        column.Type = TColumn::TType::Bit;
                    else if (declaredType == "decimal" || declaredType == "numeric")
                        column.Type = TColumn::TType::Decimal;
                    else if (declaredType == "money" || declaredType == "smallmoney") {
                        column.Type = TColumn::TType::Decimal;
                        column.Precision = 19;
                        column.Scale = 4;
                    } else if (declaredType == "datetime" || declaredType == "smalldatetime")
                        column.Type = TColumn::TType::DateTime;
                    else if (declaredType == "datetime2")
                        column.Type = TColumn::TType::DateTime2;
                    else if (declaredType == "date")
                        column.Type = TColumn::TType::Date;
                }
                sqlite3_finalize(meta);
            }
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
        const size_t begin = sql.find_first_not_of(' ');
        const std::string kind = begin == std::string::npos
                                     ? std::string()
                                     : ToUpper(sql.substr(begin, sql.find(' ', begin) - begin));
        if (kind == "INSERT" && sqlite3_changes(FDb) > 0) {
            // the identity value of the row just inserted, for @@IDENTITY and SCOPE_IDENTITY()
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(FDb,
                               "SELECT c.name, o.physical FROM __columns c JOIN __objects o ON "
                               "o.object_id = c.object_id "
                               "WHERE c.is_identity = 1 AND o.object_id = ?1",
                               -1, &st, nullptr);
            sqlite3_bind_int64(st, 1, FInsertTarget);
            if (sqlite3_step(st) == SQLITE_ROW) {
                const std::string column =
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                const std::string physical =
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
                sqlite3_stmt* value = nullptr;
                sqlite3_prepare_v2(FDb,
                                   ("SELECT " + Quote(column) + " FROM " + Quote(physical) +
                                    " WHERE rowid = last_insert_rowid()")
                                       .c_str(),
                                   -1, &value, nullptr);
                if (sqlite3_step(value) == SQLITE_ROW &&
                    sqlite3_column_type(value, 0) != SQLITE_NULL)
                    FLastIdentity = sqlite3_column_int64(value, 0);
                sqlite3_finalize(value);
            }
            sqlite3_finalize(st);
        }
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
