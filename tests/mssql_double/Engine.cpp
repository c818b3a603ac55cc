/*
 * Runs T-SQL batches on a SQLite database and answers with SQL Server's results, error numbers and
 * texts. RunBatch splits a batch and RunStatement sends each statement either through a cached
 * plan to ExecuteBound or to RunControl, which handles settings, transactions and DDL. DDL changes
 * the SQLite object and the double's own catalog tables together, and then raises a shared version
 * that makes engines drop their plans, table descriptions and slots. Failures pass through
 * ErrorOf, and AfterError decides whether the batch goes on. A bulk load takes two steps:
 * InsertBulk records the target and BulkLoad consumes it.
 */
#include "Internal.h"
#include "Rpc.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace mssql_double {

namespace {

// Whether the statement's first word is word (upper case), without tokenising it.
bool StartsWithWord(const std::string& statement, const char* word) {
    // Works on the raw characters because RunStatement asks this for statements that may already
    // have a plan, where tokenising would be wasted work.
    size_t i = 0;
    while (i < statement.size() && std::isspace(static_cast<unsigned char>(statement[i])))
        ++i;
    size_t k = 0;
    for (; word[k] != 0; ++k, ++i)
        if (i >= statement.size() ||
            std::toupper(static_cast<unsigned char>(statement[i])) != word[k])
            return false;
    // The word has to end here as well: SET matches "set nocount on" and a bare "SET", but neither
    // "SETTINGS" nor "SET_X".
    return i == statement.size() ||
           !(std::isalnum(static_cast<unsigned char>(statement[i])) || statement[i] == '_');
}

// database-scoped configuration, shared by every connection
std::atomic<bool> GVerboseTruncation{true};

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
  is_identity INTEGER, seed INTEGER, increment INTEGER, default_text TEXT, type_text TEXT);
CREATE TABLE IF NOT EXISTS __indexes(object_id INTEGER, index_id INTEGER, name TEXT COLLATE NOCASE, is_unique INTEGER,
  is_primary_key INTEGER, type INTEGER, is_unique_constraint INTEGER);
CREATE TABLE IF NOT EXISTS __index_columns(object_id INTEGER, index_id INTEGER, index_column_id INTEGER,
  column_id INTEGER);
CREATE TABLE IF NOT EXISTS __foreign_keys(fk_id INTEGER, object_id INTEGER, name TEXT COLLATE NOCASE,
  ordinal INTEGER, column_name TEXT, referenced_object_id INTEGER, referenced_column TEXT);
CREATE TABLE IF NOT EXISTS __checks(object_id INTEGER, name TEXT COLLATE NOCASE, definition TEXT);
CREATE VIEW IF NOT EXISTS "INFORMATION_SCHEMA.SCHEMATA" AS SELECT 'quarvel' AS CATALOG_NAME, name AS SCHEMA_NAME,
  'dbo' AS SCHEMA_OWNER FROM __schemas ORDER BY schema_id;
CREATE VIEW IF NOT EXISTS "INFORMATION_SCHEMA.TABLES" AS SELECT 'quarvel' AS TABLE_CATALOG, s.name AS TABLE_SCHEMA,
  o.name AS TABLE_NAME, CASE o.type WHEN 'V' THEN 'VIEW' ELSE 'BASE TABLE' END AS TABLE_TYPE
  FROM __objects o JOIN __schemas s ON s.schema_id = o.schema_id WHERE o.type IN ('U','V');
CREATE VIEW IF NOT EXISTS "INFORMATION_SCHEMA.VIEWS" AS SELECT 'quarvel' AS TABLE_CATALOG, s.name AS TABLE_SCHEMA,
  o.name AS TABLE_NAME FROM __objects o JOIN __schemas s ON s.schema_id = o.schema_id WHERE o.type = 'V';
CREATE VIEW IF NOT EXISTS "INFORMATION_SCHEMA.COLUMNS" AS SELECT 'quarvel' AS TABLE_CATALOG, s.name AS TABLE_SCHEMA,
  o.name AS TABLE_NAME, c.name AS COLUMN_NAME, c.column_id AS ORDINAL_POSITION, c.default_text AS COLUMN_DEFAULT,
  CASE c.is_nullable WHEN 1 THEN 'YES' ELSE 'NO' END AS IS_NULLABLE, c.type_name AS DATA_TYPE,
  c.char_length AS CHARACTER_MAXIMUM_LENGTH,
  CASE WHEN c.char_length IS NULL THEN NULL WHEN c.max_length = -1 THEN -1 ELSE c.max_length END AS CHARACTER_OCTET_LENGTH,
  c.precision AS NUMERIC_PRECISION, c.scale AS NUMERIC_SCALE,
  CASE WHEN c.type_name IN ('datetime2','time','datetimeoffset') THEN c.scale
       WHEN c.type_name = 'datetime' THEN 3 WHEN c.type_name IN ('date','smalldatetime') THEN 0 END AS DATETIME_PRECISION
  FROM __columns c JOIN __objects o ON o.object_id = c.object_id JOIN __schemas s ON s.schema_id = o.schema_id;
CREATE VIEW IF NOT EXISTS "INFORMATION_SCHEMA.TABLE_CONSTRAINTS" AS SELECT 'quarvel' AS CONSTRAINT_CATALOG,
  s.name AS CONSTRAINT_SCHEMA, i.name AS CONSTRAINT_NAME, s.name AS TABLE_SCHEMA, o.name AS TABLE_NAME,
  CASE i.is_primary_key WHEN 1 THEN 'PRIMARY KEY' ELSE 'UNIQUE' END AS CONSTRAINT_TYPE
  FROM __indexes i JOIN __objects o ON o.object_id = i.object_id JOIN __schemas s ON s.schema_id = o.schema_id
  WHERE i.is_primary_key = 1 OR i.is_unique_constraint = 1
  UNION ALL SELECT DISTINCT 'quarvel', s.name, f.name, s.name, o.name, 'FOREIGN KEY'
  FROM __foreign_keys f JOIN __objects o ON o.object_id = f.object_id JOIN __schemas s ON s.schema_id = o.schema_id
  UNION ALL SELECT 'quarvel', s.name, k.name, s.name, o.name, 'CHECK'
  FROM __checks k JOIN __objects o ON o.object_id = k.object_id JOIN __schemas s ON s.schema_id = o.schema_id;
CREATE VIEW IF NOT EXISTS "INFORMATION_SCHEMA.KEY_COLUMN_USAGE" AS SELECT s.name AS CONSTRAINT_SCHEMA,
  i.name AS CONSTRAINT_NAME, s.name AS TABLE_SCHEMA, o.name AS TABLE_NAME, c.name AS COLUMN_NAME,
  ic.index_column_id AS ORDINAL_POSITION
  FROM __indexes i JOIN __objects o ON o.object_id = i.object_id JOIN __schemas s ON s.schema_id = o.schema_id
  JOIN __index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id
  JOIN __columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id
  WHERE i.is_primary_key = 1 OR i.is_unique_constraint = 1;
CREATE VIEW IF NOT EXISTS "sys.schemas" AS SELECT name, schema_id, 1 AS principal_id FROM __schemas;
CREATE VIEW IF NOT EXISTS "sys.objects" AS SELECT name, object_id, schema_id, type,
  CASE type WHEN 'U' THEN 'USER_TABLE' WHEN 'V' THEN 'VIEW' ELSE type END AS type_desc, 0 AS parent_object_id,
  0 AS is_ms_shipped FROM __objects;
CREATE VIEW IF NOT EXISTS "sys.tables" AS SELECT name, object_id, schema_id, type, 'USER_TABLE' AS type_desc
  FROM __objects WHERE type = 'U';
CREATE VIEW IF NOT EXISTS "sys.views" AS SELECT name, object_id, schema_id, type, 'VIEW' AS type_desc
  FROM __objects WHERE type = 'V';
CREATE VIEW IF NOT EXISTS "sys.columns" AS SELECT c.object_id, c.name, c.column_id,
  (SELECT system_type_id FROM "sys.types" t WHERE t.name = c.type_name) AS system_type_id,
  (SELECT user_type_id FROM "sys.types" t WHERE t.name = c.type_name) AS user_type_id,
  c.max_length, coalesce(c.precision, 0) AS precision, coalesce(c.scale, 0) AS scale, c.is_nullable, c.is_identity,
  0 AS is_computed, CASE WHEN c.char_length IS NOT NULL AND c.type_name NOT IN ('varbinary','binary','image')
  THEN 'SQL_Latin1_General_CP1_CI_AS' END AS collation_name
  FROM __columns c;
CREATE VIEW IF NOT EXISTS "sys.types" AS WITH t(name, system_type_id, user_type_id, max_length, precision, scale) AS (VALUES
  ('image',34,34,16,0,0),('text',35,35,16,0,0),('uniqueidentifier',36,36,16,0,0),('date',40,40,3,10,0),
  ('time',41,41,5,16,7),('datetime2',42,42,8,27,7),('datetimeoffset',43,43,10,34,7),('tinyint',48,48,1,3,0),
  ('smallint',52,52,2,5,0),('int',56,56,4,10,0),('smalldatetime',58,58,4,16,0),('real',59,59,4,24,0),
  ('money',60,60,8,19,4),('datetime',61,61,8,23,3),('float',62,62,8,53,0),('ntext',99,99,16,0,0),
  ('bit',104,104,1,1,0),('decimal',106,106,17,38,38),('numeric',108,108,17,38,38),('smallmoney',122,122,4,10,4),
  ('bigint',127,127,8,19,0),('varbinary',165,165,8000,0,0),('varchar',167,167,8000,0,0),('binary',173,173,8000,0,0),
  ('char',175,175,8000,0,0),('timestamp',189,189,8,0,0),('nvarchar',231,231,8000,0,0),('nchar',239,239,8000,0,0),
  ('xml',241,241,-1,0,0),('sysname',231,256,256,0,0)) SELECT * FROM t;
CREATE VIEW IF NOT EXISTS "sys.indexes" AS SELECT object_id, name, index_id, type, is_unique, is_primary_key,
  is_unique_constraint FROM __indexes;
CREATE VIEW IF NOT EXISTS "sys.index_columns" AS SELECT object_id, index_id, index_column_id, column_id,
  index_column_id AS key_ordinal, 0 AS is_included_column FROM __index_columns;
CREATE VIEW IF NOT EXISTS "sys.identity_columns" AS SELECT object_id, name, column_id, seed AS seed_value,
  increment AS increment_value, NULL AS last_value FROM __columns WHERE is_identity = 1;
CREATE VIEW IF NOT EXISTS "sys.foreign_keys" AS SELECT DISTINCT name, fk_id AS object_id, object_id AS parent_object_id,
  referenced_object_id FROM __foreign_keys;
CREATE VIEW IF NOT EXISTS "sys.foreign_key_columns" AS SELECT f.fk_id AS constraint_object_id,
  f.ordinal AS constraint_column_id, f.object_id AS parent_object_id,
  (SELECT column_id FROM __columns c WHERE c.object_id = f.object_id AND c.name = f.column_name) AS parent_column_id,
  f.referenced_object_id,
  (SELECT column_id FROM __columns c WHERE c.object_id = f.referenced_object_id AND c.name = f.referenced_column)
  AS referenced_column_id FROM __foreign_keys f;
CREATE VIEW IF NOT EXISTS "master.dbo.sysdatabases" AS WITH d(name, dbid) AS (VALUES ('master',1),('tempdb',2),
  ('model',3),('msdb',4),('quarvel',5)) SELECT * FROM d;
CREATE VIEW IF NOT EXISTS "sys.databases" AS WITH d(name, database_id) AS (VALUES ('master',1),('tempdb',2),
  ('model',3),('msdb',4),('quarvel',5)) SELECT * FROM d;
)SQL";

// --- CREATE TABLE ---

struct TColumnDef {
    std::string Name;
    std::string TypeName;
    // The bracketed arguments with their brackets, such as (10,3), or empty. They stay text until
    // ParseSqlType combines them with TypeName.
    std::string TypeArgs;
    // Not filled by ParseCreateTable. CreateTable and AlterTable set it and report error 2715 when
    // the type name is unknown.
    TSqlType Type;
    bool Nullable = true;
    // Remembers that NULL was written out. Identity and primary key columns silently become NOT
    // NULL when nothing was written, but a written NULL is an error there (2749 and 8111).
    bool ExplicitNull = false;
    bool Identity = false;
    // IDENTITY without brackets counts 1, 2, 3, which is what these initial values give.
    int64_t Seed = 1, Increment = 1;
    std::string Default; // T-SQL text
};

// A PRIMARY KEY or UNIQUE constraint, whether written after a column or as an element of its own.
// An empty name is replaced by a generated one in CreateTable before it is used.
struct TKeyDef {
    std::string Name;
    bool Primary = false;
    std::vector<std::string> Columns;
};

struct TForeignDef {
    std::string Name;
    std::vector<std::string> Columns;
    std::string Schema = "dbo", Table;
    // Empty when REFERENCES names just the table. CreateTable then takes the primary key columns
    // of the parent.
    std::vector<std::string> Referenced;
    std::string OnDelete; // CASCADE, SET NULL, ...
};

struct TCheckDef {
    std::string Name;
    // Empty for a CHECK that stands as its own element. The error text then leaves out the column.
    std::string Column;
    // A half-open range, without the brackets, of indexes into the very word list that
    // ParseCreateTable was given. CreateTable must translate it from the same list, or the range
    // points at other words.
    size_t From = 0, To = 0; // the expression's words
};

// The parsed form of a CREATE TABLE, with names as written and nothing checked against the
// database yet. The order of Columns becomes the column_id, counted from 1.
struct TTableDef {
    std::string Schema = "dbo";
    std::string Name;
    std::vector<TColumnDef> Columns;
    std::vector<TKeyDef> Keys;
    std::vector<TCheckDef> Checks;
    std::vector<TForeignDef> ForeignKeys;
};

// Reads "[s].[t]" or "s.t" or "t" (a database part is dropped) from position i.
bool ReadName(const std::vector<TToken>& w, size_t& i, std::string& schema, std::string& name) {
    // On failure nothing is changed, so the caller keeps its default schema and can still name the
    // word at i in its error.
    if (i >= w.size() || (w[i].Kind != TToken::TKind::Word && w[i].Kind != TToken::TKind::Quoted))
        return false;
    std::vector<std::string> parts{w[i++].Text};
    // A dot counts only when a name follows it, so a trailing dot is left for the caller, which
    // then sees an unexpected word.
    while (i + 1 < w.size() && w[i].Text == "." &&
           (w[i + 1].Kind == TToken::TKind::Word || w[i + 1].Kind == TToken::TKind::Quoted)) {
        parts.push_back(w[i + 1].Text);
        i += 2;
    }
    // For quarvel.dbo.Orders the parts are three: the last is the table and the one before it the
    // schema, and the first is dropped. With a single part the caller's schema stays.
    name = parts.back();
    if (parts.size() >= 2)
        schema = parts[parts.size() - 2];
    return true;
}

// Finds the bracket that closes the one at open. Brackets inside strings or quoted names are not
// symbols and do not count. An unclosed bracket gives w.size(), so a caller that steps past the
// result must test its index before reading on.
size_t MatchParen(const std::vector<TToken>& w, size_t open) {
    int depth = 0;
    for (size_t k = open; k < w.size(); ++k) {
        if (w[k].Kind != TToken::TKind::Symbol)
            continue;
        if (w[k].Text == "(")
            ++depth;
        else if (w[k].Text == ")" && --depth == 0)
            return k;
    }
    return w.size();
}

// Collects the names between two brackets and passes over commas and sort directions: (a ASC, b
// DESC) gives a and b.
std::vector<std::string> NameList(const std::vector<TToken>& w, size_t open, size_t close) {
    std::vector<std::string> names;
    for (size_t k = open + 1; k < close; ++k)
        if ((w[k].Kind == TToken::TKind::Word || w[k].Kind == TToken::TKind::Quoted) &&
            w[k].Upper != "ASC" && w[k].Upper != "DESC")
            names.push_back(w[k].Text);
    return names;
}

// The catalog's text of a default: "((0))", "(getdate())", "('x')".
std::string DefaultText(std::string text) {
    auto trim = [](std::string s) {
        const size_t a = s.find_first_not_of(' ');
        if (a == std::string::npos)
            return std::string();
        return s.substr(a, s.find_last_not_of(' ') - a + 1);
    };
    text = trim(text);
    // Peels off outer brackets as long as they enclose the whole text: ((0)) becomes 0. In (1)+(2)
    // the first bracket closes before the last word, so the text is kept as it is.
    for (;;) {
        if (text.size() < 2 || text.front() != '(' || text.back() != ')')
            break;
        const std::vector<TToken> words = Words(Tokenize(text));
        if (MatchParen(words, 0) != words.size() - 1)
            break;
        text = trim(text.substr(1, text.size() - 2));
    }
    const std::vector<TToken> words = Words(Tokenize(text));
    // A plain number, with or without a sign, gets double brackets: -1 becomes ((-1)). Other
    // expressions get a single pair.
    const bool number = (words.size() == 1 && words[0].Kind == TToken::TKind::Number) ||
                        (words.size() == 2 && (words[0].Text == "-" || words[0].Text == "+") &&
                         words[1].Kind == TToken::TKind::Number);
    if (number)
        return "((" + JoinTokens(words, 0, words.size()) + "))";
    std::string out;
    for (size_t k = 0; k < words.size(); ++k) {
        const TToken& t = words[k];
        // A word before an opening bracket is a function name and is shown in lower case, so
        // GETDATE() becomes (getdate()).
        if (t.Kind == TToken::TKind::Word && k + 1 < words.size() && words[k + 1].Text == "(")
            out += ToLower(t.Text);
        else
            out += JoinTokens(words, k, k + 1);
        // The words arrive without the blanks between them. One is put back just where two
        // neighbours would otherwise run together, and symbols need none.
        if (k + 1 < words.size() && t.Kind != TToken::TKind::Symbol &&
            words[k + 1].Kind != TToken::TKind::Symbol)
            out += " ";
    }
    return "(" + out + ")";
}

std::string Hex8(int64_t v) {
    char b[24];
    // The product wraps at 64 bits, and because the factor is odd, different ids give different
    // results. The text has 16 digits, which fit the buffer with their terminator.
    std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(v * 2654435761ULL));
    return b;
}

// Reads the words of CREATE TABLE into table by one forward pass. An empty answer means success;
// otherwise the answer is the word to show in "Incorrect syntax near", and table is then half
// filled and must not be used.
std::string ParseCreateTable(const std::vector<TToken>& w, TTableDef& table) {
    // Words 0 and 1 are CREATE and TABLE. AlterTable relies on this when it builds a statement of
    // the same shape from an added column.
    size_t i = 2;
    if (!ReadName(w, i, table.Schema, table.Name))
        return "TABLE";
    if (i >= w.size() || w[i].Text != "(")
        return i < w.size() ? w[i].Text : table.Name;
    ++i;
    // One round reads one element, a table constraint or a column with its options, and then its
    // comma. The closing bracket of the list ends the loop because inner brackets are skipped as a
    // whole.
    while (i < w.size() && w[i].Text != ")") {
        std::string constraintName;
        // The name is held until the kind of constraint is known. If a CHECK, FOREIGN KEY, PRIMARY
        // KEY or UNIQUE follows, it takes the name.
        if (w[i].Upper == "CONSTRAINT" && i + 1 < w.size()) {
            constraintName = w[i + 1].Text;
            i += 2;
        }
        if (i >= w.size())
            return ")";
        if (w[i].Upper == "CHECK") {
            ++i;
            if (i >= w.size() || w[i].Text != "(")
                return "CHECK";
            const size_t close = MatchParen(w, i);
            // The expression is stored as a range of words and not as text, because it still has
            // to be translated to SQLite.
            table.Checks.push_back({constraintName, std::string(), i + 1, close});
            i = close + 1;
        } else if (w[i].Upper == "FOREIGN") {
            i += 2; // FOREIGN KEY
            if (i >= w.size() || w[i].Text != "(")
                return "KEY";
            TForeignDef f;
            f.Name = constraintName;
            const size_t close = MatchParen(w, i);
            f.Columns = NameList(w, i, close);
            i = close + 1;
            if (i >= w.size() || w[i].Upper != "REFERENCES")
                return i < w.size() ? w[i].Text : ")";
            ++i;
            ReadName(w, i, f.Schema, f.Table);
            if (i < w.size() && w[i].Text == "(") {
                const size_t c = MatchParen(w, i);
                f.Referenced = NameList(w, i, c);
                i = c + 1;
            }
            // Reads ON DELETE and ON UPDATE in either order. CASCADE is one word, while SET NULL,
            // SET DEFAULT and NO ACTION are two and are joined with a blank.
            while (i + 2 < w.size() && w[i].Upper == "ON") {
                const bool del = w[i + 1].Upper == "DELETE";
                std::string action = w[i + 2].Upper;
                i += 3;
                if ((action == "SET" || action == "NO") && i < w.size()) {
                    action += " " + w[i].Upper;
                    ++i;
                }
                // The action of ON UPDATE is read so that parsing can go on, but it is not kept.
                if (del)
                    f.OnDelete = action;
            }
            table.ForeignKeys.push_back(f);
        } else if (w[i].Upper == "PRIMARY" || w[i].Upper == "UNIQUE") {
            TKeyDef key;
            key.Name = constraintName;
            key.Primary = w[i].Upper == "PRIMARY";
            // PRIMARY KEY takes two words, UNIQUE one.
            i += key.Primary ? 2 : 1;
            while (i < w.size() && (w[i].Upper == "CLUSTERED" || w[i].Upper == "NONCLUSTERED"))
                ++i;
            if (i >= w.size() || w[i].Text != "(")
                return i < w.size() ? w[i].Text : ")";
            const size_t close = MatchParen(w, i);
            key.Columns = NameList(w, i, close);
            i = close + 1;
            // Index options in WITH (...) are stepped over. They have no counterpart in the SQLite
            // table.
            if (i < w.size() && w[i].Upper == "WITH" && i + 1 < w.size() && w[i + 1].Text == "(")
                i = MatchParen(w, i + 1) + 1;
            table.Keys.push_back(key);
        } else {
            TColumnDef column;
            if (w[i].Kind != TToken::TKind::Word && w[i].Kind != TToken::TKind::Quoted)
                return w[i].Text;
            column.Name = w[i++].Text;
            if (i >= w.size())
                return column.Name;
            if (w[i].Upper == "AS")
                return "AS"; // computed columns are not supported
            column.TypeName = w[i++].Text;
            // DOUBLE PRECISION is the one type name of two words handled here. The second word is
            // swallowed so that it is not taken for a column option.
            if (ToLower(column.TypeName) == "double" && i < w.size() && w[i].Upper == "PRECISION")
                ++i;
            if (i < w.size() && w[i].Text == "(") {
                const size_t close = MatchParen(w, i);
                column.TypeArgs = JoinTokens(w, i, close + 1);
                i = close + 1;
            }
            // Options may come in any order. A comma or bracket at this level ends the column,
            // since those inside an option's own brackets are jumped over by MatchParen.
            while (i < w.size() && w[i].Text != "," && w[i].Text != ")") {
                const std::string& u = w[i].Upper;
                if (u == "NOT" && i + 1 < w.size() && w[i + 1].Upper == "NULL") {
                    column.Nullable = false;
                    i += 2;
                } else if (u == "NULL") {
                    column.ExplicitNull = true;
                    ++i;
                } else if (u == "IDENTITY") {
                    column.Identity = true;
                    ++i;
                    if (i < w.size() && w[i].Text == "(") {
                        const size_t close = MatchParen(w, i);
                        std::vector<int64_t> numbers;
                        bool negative = false;
                        // Collects the signed integers between the brackets: (10,5) gives 10 and
                        // 5, (-1,-1) gives -1 twice. A minus applies to the next number and is
                        // then forgotten.
                        for (size_t k = i + 1; k < close; ++k) {
                            if (w[k].Text == "-")
                                negative = true;
                            if (w[k].Kind == TToken::TKind::Number) {
                                numbers.push_back((negative ? -1 : 1) *
                                                  std::atoll(w[k].Text.c_str()));
                                negative = false;
                            }
                        }
                        i = close + 1;
                        // Other than two numbers leaves the seed and the increment at 1.
                        if (numbers.size() == 2) {
                            column.Seed = numbers[0];
                            column.Increment = numbers[1];
                        }
                    }
                } else if (u == "PRIMARY") {
                    // A key written after a column is stored like a table constraint over that one
                    // column, so CreateTable has a single path for both.
                    table.Keys.push_back({constraintName, true, {column.Name}});
                    // Cleared once used, otherwise the next unnamed constraint of the same column
                    // would get the same name and clash with it.
                    constraintName.clear();
                    i += 2;
                } else if (u == "UNIQUE") {
                    table.Keys.push_back({constraintName, false, {column.Name}});
                    constraintName.clear();
                    ++i;
                } else if (u == "CLUSTERED" || u == "NONCLUSTERED" || u == "ROWGUIDCOL" ||
                           u == "SPARSE") {
                    // Storage hints without an effect on behaviour here. They are accepted and
                    // dropped.
                    ++i;
                } else if (u == "CONSTRAINT") {
                    constraintName = i + 1 < w.size() ? w[i + 1].Text : std::string();
                    i += 2;
                } else if (u == "CHECK") {
                    ++i;
                    if (i >= w.size() || w[i].Text != "(")
                        return "CHECK";
                    const size_t close = MatchParen(w, i);
                    table.Checks.push_back({constraintName, column.Name, i + 1, close});
                    constraintName.clear();
                    i = close + 1;
                } else if (u == "REFERENCES" || u == "FOREIGN") {
                    // A column may say REFERENCES alone or FOREIGN KEY REFERENCES. In the second
                    // form two words are passed first, so that i stands on REFERENCES in both
                    // cases before the next step.
                    if (u == "FOREIGN")
                        i += 2;
                    ++i;
                    TForeignDef f;
                    f.Name = constraintName;
                    constraintName.clear();
                    f.Columns = {column.Name};
                    ReadName(w, i, f.Schema, f.Table);
                    if (i < w.size() && w[i].Text == "(") {
                        const size_t close = MatchParen(w, i);
                        f.Referenced = NameList(w, i, close);
                        i = close + 1;
                    }
                    while (i + 2 < w.size() && w[i].Upper == "ON") {
                        const bool del = w[i + 1].Upper == "DELETE";
                        std::string action = w[i + 2].Upper;
                        i += 3;
                        if ((action == "SET" || action == "NO") && i < w.size()) {
                            action += " " + w[i].Upper;
                            ++i;
                        }
                        if (del)
                            f.OnDelete = action;
                    }
                    table.ForeignKeys.push_back(f);
                } else if (u == "COLLATE") {
                    // The collation name is skipped. Text columns get the collation that their
                    // type brings along.
                    i += 2;
                } else if (u == "DEFAULT") {
                    ++i;
                    size_t end = i;
                    // Finds the end of a default without parsing it: a bracketed expression, a
                    // literal with an optional sign such as -1, or a function call such as
                    // getdate(), where the brackets belong to it.
                    if (end < w.size() && w[end].Text == "(") {
                        end = MatchParen(w, end) + 1;
                    } else {
                        if (end < w.size() && (w[end].Text == "-" || w[end].Text == "+"))
                            ++end;
                        if (end < w.size())
                            ++end;
                        if (end < w.size() && w[end].Text == "(") // getdate()
                            end = MatchParen(w, end) + 1;
                    }
                    column.Default = JoinTokens(w, i, end);
                    i = end;
                } else {
                    // An option that is not known here ends the parse, and the word goes into the
                    // syntax error.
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

// Tells the types that cannot be key columns. The max types are recognised by their negative
// length, the older large types and xml by name.
bool IsLob(const TSqlType& t) {
    return t.Length < 0 || t.Name == "text" || t.Name == "ntext" || t.Name == "image" ||
           t.Name == "xml";
}

} // namespace

// Gives the index into Columns, counted from 0, which is not the ColumnId. The comparison is the
// one CreateTable uses to refuse duplicate names, so at most one column of a created table can
// match. -1 means there is none.
int TTableMeta::Find(const std::string& column) const {
    for (size_t c = 0; c < Columns.size(); ++c)
        if (CompareCiAs(Columns[c].Name.data(), static_cast<int>(Columns[c].Name.size()),
                        column.data(), static_cast<int>(column.size())) == 0)
            return static_cast<int>(c);
    return -1;
}

// --- the engine ---

TEngine::TEngine(const std::string& path, bool install) {
    // The locale belongs to the process, so it is set once, by the first engine. The
    // initialisation of a static local is thread-safe, which matters when connections start at the
    // same time.
    static const bool localeSet = [] {
        std::setlocale(LC_CTYPE, "C.UTF-8"); // for the letter case of every character
        return true;
    }();
    (void)localeSet;
    // NOMUTEX means SQLite does not guard this connection itself, so an engine may be used by one
    // thread at a time. Parallel clients need an engine each.
    if (sqlite3_open_v2(path.c_str(), &FDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open the database " + path);
    // a writer waits for another connection's lock up to 60 s, as under SQL Server's default
    // lock timeout here; the client's attention ends the wait, as it ends SQL Server's
    sqlite3_busy_handler(
        FDb,
        [](void* self, int calls) -> int {
            auto* engine = static_cast<TEngine*>(self);
            // Asked before each pause, so a cancel takes effect within about 10 ms. The flag tells
            // AfterError that the busy error that follows was the client's wish and must not be
            // reported as a lock timeout.
            if (engine->FCancelCheck && engine->FCancelCheck()) {
                engine->FBusyCancelled = true;
                return 0;
            }
            // calls counts the earlier waits for the same lock: 6,000 pauses of 10 ms make the 60
            // seconds. Returning 0 makes SQLite give up with a busy error, which ErrorOf turns
            // into 1222.
            if (calls >= 6000)
                return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return 1;
        },
        this);
    // Without this SQLite reads a double-quoted name that fits no column as a string. A misspelt
    // column would then give text in place of error 207.
    sqlite3_db_config(FDb, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(FDb, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // SQLite leaves foreign keys unchecked unless each connection asks for it. BulkLoad turns this
    // off for a while and relies on it being on otherwise.
    sqlite3_exec(FDb, "PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
    // Pages of 64 KiB (for a new file; an existing one keeps its own): a bulk load writes a
    // tenth of the log frames it writes with SQLite's 4 KiB, each one a system call.
    sqlite3_exec(FDb, "PRAGMA page_size=65536;", nullptr, nullptr, nullptr);
    // The page size has to be set before this, as a database in WAL mode cannot change it. WAL
    // lets readers see the last committed state while another connection writes, so an open
    // transaction does not block them. Without synchronous writes a power cut can lose data, which
    // a test database can bear.
    sqlite3_exec(FDb, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr,
                 nullptr);
    RegisterFunctions(FDb, this);
    if (install) // once per server: it writes, and must not wait for a client's transaction
        sqlite3_exec(FDb, CatalogSql, nullptr, nullptr, nullptr);
}

TEngine::~TEngine() {
    // The plans hold prepared statements, and sqlite3_close refuses to close a connection that
    // still has some. Members would be destroyed only after this body, so they are cleared by hand
    // first.
    FPlans.clear();
    sqlite3_close(FDb);
}

// Runs one or more SQL statements that need neither parameters nor rows. SQLite stops at the first
// that fails, and the ones before it stay done unless a transaction or savepoint encloses them.
// error is written on failure only.
bool TEngine::Exec(const std::string& sql, TError& error) {
    char* message = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // No verb or table is known here, so a constraint error from this path is worded as for an
    // INSERT.
    error = ErrorOf(message ? message : "error", sqlite3_errcode(FDb), std::string(), 0);
    sqlite3_free(message);
    return false;
}

// To be called after a change to tables, views, indexes or schemas. Other connections notice it
// too, because they compare the same shared version before they use their caches.
void TEngine::SchemaChanged() {
    TShared::CatalogChanged();
}

void TEngine::CheckCatalogVersion() {
    const uint64_t now = TShared::CatalogVersion();
    if (now == FCatalogVersion)
        return;
    // Plans, tables and slots go together. Translated SQL holds slot numbers, so a plan that
    // outlived its slots could store into the wrong column. Pointers that PlanOf returned earlier
    // are dead after this.
    FPlans.clear();
    FTables.clear();
    FSlots.clear();
    FCatalogVersion = now;
}

// --- transactions ---

bool TEngine::EnsureTransaction(TError& error) {
    // Two states are kept apart: FTranCount is the depth the client sees, FSqliteOpen says whether
    // SQLite has really begun. At depth 0 a statement commits on its own and needs nothing here.
    if (FTranCount == 0 || FSqliteOpen)
        return true;
    // IMMEDIATE takes the write lock at once, where the busy handler can wait for it. A deferred
    // transaction would ask at its first write, and SQLite refuses that without waiting when
    // another connection has committed since the first read.
    if (!Exec("BEGIN IMMEDIATE", error))
        return false;
    FSqliteOpen = true;
    return true;
}

bool TEngine::Begin(TError& error) {
    (void)error;
    ++FTranCount; // the SQLite transaction starts with the first statement
    return true;
}

bool TEngine::Commit(TError& error) {
    if (FTranCount == 0) {
        error = {3902, 16, 1,
                 "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION."};
        return false;
    }
    // An inner COMMIT just lowers the depth: after two BEGIN TRAN the first COMMIT leaves 1 and
    // writes nothing, and the second one commits.
    if (--FTranCount > 0)
        return true;
    FSavepoints.clear();
    FTranName.clear();
    // No statement ran since BEGIN, so SQLite was never asked to start and there is nothing to
    // commit.
    if (!FSqliteOpen)
        return true;
    FSqliteOpen = false;
    return Exec("COMMIT", error);
}

bool TEngine::Rollback(TError& error) {
    if (FTranCount == 0) {
        error = {3903, 16, 1,
                 "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION."};
        return false;
    }
    // Undoes the whole nest, whatever its depth. A return to a savepoint is handled in RunControl
    // and does not come here.
    RollbackAll();
    return true;
}

void TEngine::RollbackAll() {
    // Brings the session back to depth 0 and forgets savepoints and the transaction name. It is
    // harmless without an open SQLite transaction, as the ROLLBACK is sent just when one was
    // begun.
    FTranCount = 0;
    FSavepoints.clear();
    FTranName.clear();
    if (FSqliteOpen) {
        FSqliteOpen = false;
        sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

// --- the catalog ---

std::string TEngine::PhysicalName(const std::string& schema, const std::string& name) {
    // SQLite has one flat set of table names, so the schema becomes part of the name: sales.Orders
    // is a single table called "sales.Orders", while dbo tables keep their bare name. The result
    // has to be quoted in SQL because of the dot.
    return ToLower(schema) == "dbo" || schema.empty() ? name : schema + "." + name;
}

bool TEngine::IsSchema(const std::string& name) {
    sqlite3_stmt* st = nullptr;
    // The name column is declared NOCASE, so DBO and dbo find the same schema.
    sqlite3_prepare_v2(FDb, "SELECT 1 FROM __schemas WHERE name = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    const bool found = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return found;
}

std::shared_ptr<const TTableMeta> TEngine::TableById(int64_t objectId) {
    // Looks up the physical name and goes on through TableByPhysical, so a table reached by id and
    // by name shares one cached description. An unknown id gives nullptr.
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(FDb, "SELECT physical FROM __objects WHERE object_id = ?1", -1, &st,
                       nullptr);
    sqlite3_bind_int64(st, 1, objectId);
    std::string physical;
    if (sqlite3_step(st) == SQLITE_ROW)
        physical = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return physical.empty() ? nullptr : TableByPhysical(physical);
}

std::shared_ptr<const TTableMeta> TEngine::Table(const std::string& schema,
                                                 const std::string& name) {
    return TableByPhysical(PhysicalName(schema, name));
}

std::shared_ptr<const TTableMeta> TEngine::TableByPhysical(const std::string& physical) {
    // Must come before the lookup, or a description from before another connection's DDL would be
    // returned.
    CheckCatalogVersion();
    const std::string key = ToLower(physical);
    const auto it = FTables.find(key);
    if (it != FTables.end())
        return it->second;
    auto meta = std::make_shared<TTableMeta>();
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(FDb,
                           "SELECT o.object_id, s.name, o.name, o.physical, o.type FROM __objects "
                           "o JOIN __schemas s ON s.schema_id = o.schema_id WHERE o.physical = ?1",
                           -1, &st, nullptr);
        sqlite3_bind_text(st, 1, physical.c_str(), -1, SQLITE_TRANSIENT);
        // A missing table is not remembered, so it is found as soon as it exists. The catalog
        // views such as sys.objects have no row in __objects either and give nullptr here.
        if (sqlite3_step(st) != SQLITE_ROW) {
            sqlite3_finalize(st);
            return nullptr;
        }
        meta->ObjectId = sqlite3_column_int64(st, 0);
        meta->Schema = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        meta->Name = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
        meta->Physical = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
        // The first letter is enough: U for a table and V for a view.
        meta->Type = reinterpret_cast<const char*>(sqlite3_column_text(st, 4))[0];
        meta->QualifiedName = meta->MessageName();
        sqlite3_finalize(st);
    }
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(FDb,
                           "SELECT name, type_text, is_nullable, is_identity, seed, increment, "
                           "default_text, column_id FROM __columns WHERE object_id = ?1 ORDER BY "
                           "column_id",
                           -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, meta->ObjectId);
        while (sqlite3_step(st) == SQLITE_ROW) {
            TColumnMeta c;
            c.Name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            const unsigned char* type = sqlite3_column_text(st, 1);
            // The declared type is kept as text and parsed again here. A text that is missing or
            // not understood counts as nvarchar(max), so the column remains readable.
            if (type == nullptr || !ParseSqlType(reinterpret_cast<const char*>(type), c.Type))
                ParseSqlType("nvarchar(max)", c.Type);
            c.Nullable = sqlite3_column_int(st, 2) != 0;
            c.Identity = sqlite3_column_int(st, 3) != 0;
            c.Seed = sqlite3_column_int64(st, 4);
            c.Increment = sqlite3_column_int64(st, 5);
            // NULL in the catalog means no default and leaves the text empty, which later code
            // uses as its test.
            if (sqlite3_column_type(st, 6) != SQLITE_NULL)
                c.Default = reinterpret_cast<const char*>(sqlite3_column_text(st, 6));
            c.ColumnId = sqlite3_column_int(st, 7);
            // Both positions are indexes into Columns. They are taken before the push, when the
            // size equals the index the column is about to get.
            if (c.Identity)
                meta->Identity = static_cast<int>(meta->Columns.size());
            if (c.Type.Name == "rowversion")
                meta->RowVersion = static_cast<int>(meta->Columns.size());
            meta->Columns.push_back(c);
        }
        sqlite3_finalize(st);
    }
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(FDb,
                           "SELECT f.name, f.column_name, f.referenced_object_id, "
                           "f.referenced_column, s.name || '.' || o.name FROM __foreign_keys f "
                           "JOIN __objects o ON o.object_id = f.referenced_object_id JOIN "
                           "__schemas s ON s.schema_id = o.schema_id WHERE f.object_id = ?1 "
                           "ORDER BY f.fk_id, f.ordinal",
                           -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, meta->ObjectId);
        while (sqlite3_step(st) == SQLITE_ROW) {
            const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            // The rows come sorted by key and position, so the columns of one key stand together
            // and a new name starts the next key. For a key over two columns the first row creates
            // the entry and the second one adds to it.
            if (meta->ForeignKeys.empty() || meta->ForeignKeys.back().Name != name) {
                meta->ForeignKeys.push_back({});
                meta->ForeignKeys.back().Name = name;
                meta->ForeignKeys.back().Referenced = sqlite3_column_int64(st, 2);
                meta->ForeignKeys.back().ReferencedTable =
                    reinterpret_cast<const char*>(sqlite3_column_text(st, 4));
            }
            meta->ForeignKeys.back().Columns.push_back(
                reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
            meta->ForeignKeys.back().ReferencedColumns.push_back(
                reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
        }
        sqlite3_finalize(st);
    }
    // The description is shared and constant. Whoever still holds it after the cache is cleared
    // keeps a valid, if outdated, copy.
    FTables[key] = meta;
    return meta;
}

int TEngine::SlotOf(const std::shared_ptr<const TTableMeta>& table, int column) {
    // A slot is the small number that stands for a table's column inside generated SQL, as in
    // q_identity(3). An existing slot is reused; tables are compared by pointer, so a reloaded
    // description gets slots of its own.
    for (size_t s = 0; s < FSlots.size(); ++s)
        if (FSlots[s].Table == table && FSlots[s].Column == column)
            return static_cast<int>(s);
    FSlots.push_back({table, column});
    return static_cast<int>(FSlots.size() - 1);
}

bool TEngine::Store(int slot, const TValue& in, TSource source, TValue& out, TError& error) {
    // Checked because the number comes back from SQL text. A slot that is no longer known becomes
    // an error for the client and not a read outside the vector.
    if (slot < 0 || static_cast<size_t>(slot) >= FSlots.size()) {
        error = {50000, 16, 1, "The test double lost a column description."};
        return false;
    }
    const TSlot& s = FSlots[static_cast<size_t>(slot)];
    const TColumnMeta& column = s.Table->Columns[static_cast<size_t>(s.Column)];
    // Copied for each value, so a change of the server-wide switch by another connection applies
    // from the next value on.
    FSession.VerboseTruncation = GVerboseTruncation.load();
    const TStoreTarget target{s.Table->QualifiedName, column.Name};
    if (!ToStorage(column.Type, in, source, FSession, &target, out, error))
        return false;
    // A stored identity value, even one the client supplied, is reported to the shared counter and
    // becomes this connection's last identity. The storage conversion comes first, so a refused
    // value moves neither.
    if (column.Identity && out.Kind == TValue::TKind::Integer) {
        TShared::SeenIdentity(s.Table->ObjectId, out.Integer, column.Increment);
        FLastIdentity = out.Integer;
    }
    return true;
}

int64_t TEngine::NextIdentity(int slot) {
    const TSlot& s = FSlots.at(static_cast<size_t>(slot));
    const TColumnMeta& column = s.Table->Columns[static_cast<size_t>(s.Column)];
    const std::string physical = s.Table->Physical;
    // The callback finds where the table stands: the largest stored value, or the smallest when
    // the increment is negative. An empty table gives NULL and so no value. It reads through this
    // connection and therefore sees rows of the open transaction.
    const int64_t value = TShared::NextIdentity(
        s.Table->ObjectId, column.Seed, column.Increment, [&]() -> std::optional<int64_t> {
            sqlite3_stmt* st = nullptr;
            const std::string sql =
                std::string("SELECT ") + (column.Increment > 0 ? "max" : "min") + "(" +
                QuoteIdentifier(column.Name) + ") FROM " + QuoteIdentifier(physical);
            sqlite3_prepare_v2(FDb, sql.c_str(), -1, &st, nullptr);
            std::optional<int64_t> v;
            if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
                v = sqlite3_column_int64(st, 0);
            sqlite3_finalize(st);
            return v;
        });
    // Kept per connection, so inserts of other clients do not change what this one is told.
    FLastIdentity = value;
    return value;
}

// INT64_MIN stands for no answer: an unknown table, column or property. It cannot be confused with
// the real answers, which are flags, lengths, precisions and column numbers.
int64_t TEngine::ColumnProperty(int64_t objectId, const std::string& column,
                                const std::string& property) {
    const auto table = TableById(objectId);
    if (!table)
        return INT64_MIN;
    const int c = table->Find(column);
    if (c < 0)
        return INT64_MIN;
    const TColumnMeta& m = table->Columns[static_cast<size_t>(c)];
    const std::string p = ToLower(property);
    if (p == "isidentity")
        return m.Identity ? 1 : 0;
    if (p == "allowsnull")
        return m.Nullable ? 1 : 0;
    if (p == "iscomputed")
        return 0;
    // For a character column the precision is its length, -1 for a max type.
    if (p == "precision")
        return m.Type.IsCharacter() ? m.Type.Length : m.Type.Precision;
    if (p == "scale")
        return m.Type.Scale;
    if (p == "columnid")
        return m.ColumnId;
    return INT64_MIN;
}

int64_t TEngine::IdentCurrent(const std::string& name) {
    // The name goes through the tokeniser, so T, dbo.T and [dbo].[T] all lead to the same table.
    const std::vector<TToken> words = Words(Tokenize(name));
    size_t i = 0;
    std::string schema = "dbo", table;
    if (!ReadName(words, i, schema, table))
        return INT64_MIN;
    const auto meta = Table(schema, table);
    if (!meta || meta->Identity < 0)
        return INT64_MIN;
    const auto current = TShared::CurrentIdentity(meta->ObjectId);
    // Before a first value was given out the seed is the answer. A table without an identity
    // column has already returned INT64_MIN above.
    return current ? *current : meta->Columns[static_cast<size_t>(meta->Identity)].Seed;
}

int64_t TEngine::NewObjectId() {
    // Ids grow in steps of 16,000 from the highest in use; the first is 245575000 + 16000 =
    // 245591000. The gap leaves room for the ids that CreateTable gives to foreign keys, counted
    // up from the table's id.
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(FDb, "SELECT coalesce(max(object_id), 245575000) + 16000 FROM __objects", -1,
                       &st, nullptr);
    int64_t id = 245591000;
    if (sqlite3_step(st) == SQLITE_ROW)
        id = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return id;
}

// 0 means that no such object exists. NewObjectId starts far above it, so 0 is free for this.
int64_t TEngine::ObjectIdOf(const std::string& schema, const std::string& name) {
    const auto t = Table(schema, name);
    return t ? t->ObjectId : 0;
}

// --- errors ---

TError TEngine::KeyViolation(const std::string& target, const std::string& index) const {
    // Finds the T-SQL name of the violated key from what SQLite reports, which is either the
    // internal index name or the list of columns. Both ways end in one catalog query, which is
    // narrowed by index id or by column list.
    std::string wanted, physical;
    int64_t objectId = 0;
    int indexId = -1;
    if (!index.empty()) {
        // q$ux$<object>$<index>
        const size_t a = index.find('$', 2);
        // For q$ux$245591000$2 the search from position 2 finds the dollar before the object id,
        // and the next one precedes the index id. The number conversion stops by itself at the
        // following dollar.
        const size_t b = index.find('$', a + 1);
        objectId = std::atoll(index.c_str() + a + 1);
        indexId = std::atoi(index.c_str() + b + 1);
    } else {
        // "T.a, T.b": the key or index over exactly these columns
        physical = target.substr(0, target.find('.'));
        // Reduces each part to its column name in lower case: "T.a, T.b" becomes "a,b", the form
        // that the query below builds from the catalog.
        for (size_t at = 0; at < target.size();) {
            const size_t comma = target.find(", ", at);
            const std::string part =
                target.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            wanted += (wanted.empty() ? "" : ",") + ToLower(part.substr(part.rfind('.') + 1));
            at = comma == std::string::npos ? target.size() : comma + 2;
        }
        // Cutting at the first dot is wrong for a table outside dbo. For "sales.Orders.code" it
        // gives sales, so the name is cut again at the last dot of the first part, which gives
        // sales.Orders.
        if (physical.find('.') != std::string::npos || target.rfind('.') > physical.size())
            physical = target.substr(0, target.rfind('.', target.find(", ") == std::string::npos
                                                              ? std::string::npos
                                                              : target.find(", ")));
    }
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        FDb,
        "SELECT i.name, i.is_primary_key, i.is_unique_constraint, group_concat(lower(c.name), "
        "','), "
        "s.name || '.' || o.name, i.index_id, o.object_id "
        "FROM __indexes i JOIN __objects o ON o.object_id = i.object_id "
        "JOIN __schemas s ON s.schema_id = o.schema_id "
        "JOIN __index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id "
        "JOIN __columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id "
        "WHERE (o.physical = ?1 OR o.object_id = ?2) AND i.is_unique = 1 GROUP BY i.index_id "
        "ORDER BY i.index_id",
        -1, &st, nullptr);
    sqlite3_bind_text(st, 1, physical.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, objectId);
    // The answer when no index matches, for example while CREATE UNIQUE INDEX is still running and
    // has no catalog row. CreateIndex relies on receiving a key error then.
    TError error{2627, 14, 1, "Violation of PRIMARY KEY constraint. Cannot insert duplicate key."};
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (indexId >= 0 ? sqlite3_column_int(st, 5) != indexId
                         : wanted != reinterpret_cast<const char*>(sqlite3_column_text(st, 3)))
            continue;
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const std::string object = reinterpret_cast<const char*>(sqlite3_column_text(st, 4));
        // A primary key and a UNIQUE constraint both report 2627 with different words. An index
        // made by CREATE UNIQUE INDEX reports 2601.
        if (sqlite3_column_int(st, 1))
            error = {2627, 14, 1,
                     "Violation of PRIMARY KEY constraint '" + name +
                         "'. Cannot insert duplicate key in object '" + object + "'."};
        else if (sqlite3_column_int(st, 2))
            error = {2627, 14, 1,
                     "Violation of UNIQUE KEY constraint '" + name +
                         "'. Cannot insert duplicate key in object '" + object + "'."};
        else
            error = {2601, 14, 1,
                     "Cannot insert duplicate key row in object '" + object +
                         "' with unique index '" + name + "'."};
        break;
    }
    sqlite3_finalize(st);
    return error;
}

TError TEngine::ErrorOf(const std::string& m, int code, const std::string& verb,
                        int64_t tableId) const {
    // Errors raised on purpose inside SQL carry their number and state in the text: q$245$1$Some
    // text gives error 245 with state 1 and the rest as message. A text that does not have both
    // dollars falls through to the rules below.
    if (m.rfind("q$", 0) == 0) {
        // q$<number>$<state>$<message>
        const size_t a = m.find('$', 2), b = a == std::string::npos ? a : m.find('$', a + 1);
        if (b != std::string::npos) {
            const int number = std::atoi(m.c_str() + 2);
            return {number, number == 155 ? 15 : 16, std::atoi(m.c_str() + a + 1), m.substr(b + 1)};
        }
    }
    // Returns what follows the prefix. It is meant for use after a successful search for the same
    // prefix, as an absent one would give a wrong position.
    auto after = [&](const std::string& prefix) {
        return m.substr(m.find(prefix) + prefix.size());
    };
    const std::string shownVerb = verb.empty() ? "INSERT" : verb;
    if (m.find("no such table: ") != std::string::npos)
        return {208, 16, 1, "Invalid object name '" + after("no such table: ") + "'."};
    if (m.find("no such column: ") != std::string::npos) {
        // A dotted name gets SQL Server's error for multi-part identifiers, a plain one the error
        // for an unknown column.
        const std::string name = after("no such column: ");
        if (name.find('.') != std::string::npos)
            return {4104, 16, 1, "The multi-part identifier \"" + name + "\" could not be bound."};
        return {207, 16, 1, "Invalid column name '" + name + "'."};
    }
    if (m.find("ambiguous column name: ") != std::string::npos)
        return {209, 16, 1, "Ambiguous column name '" + after("ambiguous column name: ") + "'."};
    if (m.find("no such function: ") != std::string::npos)
        return {195, 15, 10,
                "'" + after("no such function: ") +
                    "' is not a recognized built-in function name."};
    // In "table Errs already exists" the name is the last word before the phrase.
    if (m.find("already exists") != std::string::npos) {
        std::string name = m.substr(0, m.find(" already exists"));
        name = name.substr(name.rfind(' ') + 1);
        return {2714, 16, 6, "There is already an object named '" + name + "' in the database."};
    }
    if (m.find("NOT NULL constraint failed: ") != std::string::npos) {
        const std::string target = after("NOT NULL constraint failed: ");
        // The column is what follows the last dot: sales.Orders.amount splits into sales.Orders
        // and amount. A physical name without a dot belongs to dbo, and the schema is added for
        // the message.
        const std::string physical = target.substr(0, target.rfind('.'));
        const std::string column = target.substr(target.rfind('.') + 1);
        const std::string schemaTable =
            physical.find('.') == std::string::npos ? "dbo." + physical : physical;
        return {515, 16, 2,
                "Cannot insert the value NULL into column '" + column + "', table 'quarvel." +
                    schemaTable + "'; column does not allow nulls. " +
                    (shownVerb == "UPDATE" ? "UPDATE" : "INSERT") + " fails."};
    }
    // Has to be tested before the general form, whose prefix this message also contains. SQLite
    // names the index when it is built on expressions, as the unique indexes made here are.
    if (m.find("UNIQUE constraint failed: index '") != std::string::npos) {
        std::string index = after("UNIQUE constraint failed: index '");
        return KeyViolation(std::string(), index.substr(0, index.find('\'')));
    }
    if (m.find("UNIQUE constraint failed: ") != std::string::npos)
        return KeyViolation(after("UNIQUE constraint failed: "), std::string());
    // CreateTable puts the constraint's name, the table and the column into the name SQLite sees,
    // because SQLite reports nothing but that name.
    if (m.find("CHECK constraint failed: q$547$") != std::string::npos) {
        // q$547$<name>$<physical>$<column>
        std::string rest = after("CHECK constraint failed: q$547$");
        std::vector<std::string> parts;
        // Cuts at each dollar, so CK_a$Errs$c gives three parts. The last is empty for a CHECK
        // that belongs to no column, and the message then omits it.
        for (size_t at; (at = rest.find('$')) != std::string::npos; rest = rest.substr(at + 1))
            parts.push_back(rest.substr(0, at));
        parts.push_back(rest);
        const std::string physical = parts.size() > 1 ? parts[1] : std::string();
        const std::string table =
            physical.find('.') == std::string::npos ? "dbo." + physical : physical;
        std::string message =
            "The " + shownVerb +
            " statement conflicted with the CHECK "
            "constraint \"" +
            parts[0] + "\". The conflict occurred in database \"quarvel\", table \"" + table + "\"";
        if (parts.size() > 2 && !parts[2].empty())
            message += ", column '" + parts[2] + "'";
        return {547, 16, 0, message + "."};
    }
    if (m.find("FOREIGN KEY constraint failed") != std::string::npos) {
        // TableById may fill the cache, which a const method cannot do. The cast is confined to
        // this lookup.
        auto self = const_cast<TEngine*>(this);
        // SQLite does not say which foreign key failed. With a known table the message names the
        // first key in catalog order: for a DELETE one that refers to this table, otherwise one of
        // the table's own.
        const auto table = tableId != 0 ? self->TableById(tableId) : nullptr;
        if (table && shownVerb == "DELETE") {
            // the first table whose key refers to this one
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(FDb,
                               "SELECT f.name, s.name || '.' || o.name, f.column_name FROM "
                               "__foreign_keys f JOIN __objects o ON o.object_id = f.object_id "
                               "JOIN __schemas s ON s.schema_id = o.schema_id WHERE "
                               "f.referenced_object_id = ?1 ORDER BY f.fk_id LIMIT 1",
                               -1, &st, nullptr);
            sqlite3_bind_int64(st, 1, tableId);
            TError e{547, 16, 0, "The DELETE statement conflicted with the REFERENCE constraint."};
            if (sqlite3_step(st) == SQLITE_ROW)
                e.Message = std::string("The DELETE statement conflicted with the REFERENCE "
                                        "constraint \"") +
                            reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) +
                            "\". The conflict occurred in database \"quarvel\", table \"" +
                            reinterpret_cast<const char*>(sqlite3_column_text(st, 1)) +
                            "\", column '" +
                            reinterpret_cast<const char*>(sqlite3_column_text(st, 2)) + "'.";
            sqlite3_finalize(st);
            return e;
        }
        if (table && !table->ForeignKeys.empty()) {
            const TForeignKeyMeta& f = table->ForeignKeys.front();
            return {
                547, 16, 0,
                "The " + shownVerb + " statement conflicted with the FOREIGN KEY constraint \"" +
                    f.Name + "\". The conflict occurred in database \"quarvel\", table \"" +
                    f.ReferencedTable + "\", column '" +
                    (f.ReferencedColumns.empty() ? std::string() : f.ReferencedColumns[0]) + "'."};
        }
        return {547, 16, 0,
                "The " + shownVerb + " statement conflicted with a FOREIGN KEY constraint."};
    }
    // Fits SQLite's message "2 values for 3 columns".
    if (m.find("values for") != std::string::npos && m.find("columns") != std::string::npos)
        return {213, 16, 1,
                "Column name or number of supplied values does not match table definition."};
    if (m.find("interrupted") != std::string::npos)
        return {3617, 25, 1, "The query was cancelled."};
    // Reached after the busy handler has given up, or when SQLite refuses to wait at all.
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        return {1222, 16, 56, "Lock request time out period exceeded."};
    if (m.find("syntax error") != std::string::npos ||
        m.find("incomplete input") != std::string::npos) {
        // SQLite quotes the word it stopped at: near "from": syntax error. Incomplete input has no
        // such word and leaves the name empty.
        std::string near =
            m.find('"') != std::string::npos ? m.substr(m.find('"') + 1) : std::string();
        near = near.substr(0, near.find('"'));
        static const char* const keywords[] = {
            "SELECT", "FROM",   "WHERE", "INSERT", "INTO", "VALUES", "UPDATE", "SET",
            "DELETE", "CREATE", "TABLE", "ORDER",  "BY",   "GROUP",  "AND",    "OR",
            "NOT",    "NULL",   "ON",    "JOIN",   "AS",   "ELSE",   "END"};
        const std::string upper = ToUpper(near);
        // SQL Server has a number of its own, 156, for a keyword in the wrong place, and 102 for
        // other words. "select from Up" gives 156 and "selec * from Errs" gives 102.
        if (std::any_of(std::begin(keywords), std::end(keywords),
                        [&](const char* k) { return upper == k; }))
            return {156, 15, 1, "Incorrect syntax near the keyword '" + near + "'."};
        return {102, 15, 1, "Incorrect syntax near '" + near + "'."};
    }
    // Unmapped failures keep SQLite's text and code, so a gap in the rules above shows up in the
    // test's output.
    return {50000, 16, 1, m + " (SQLite " + std::to_string(code) + ")"};
}

// --- running statements ---

std::vector<TStatementResult> TEngine::RunBatch(const std::string& batch, int spid,
                                                const TParameters& parameters) {
    // Kept for the trace line and for the deadlock message, which both name the session.
    FSpid = spid;
    std::vector<TStatementResult> results;
    const std::vector<std::string>* statements = nullptr;
    std::vector<std::string> split;
    // Batches are looked up by their exact text. The split depends on the text alone, so this
    // cache survives changes of the catalog, unlike the plans.
    const auto cached = FBatches.find(batch);
    if (cached != FBatches.end()) {
        statements = &cached->second;
    } else {
        // INSERT BULK is a statement of its own, WITH options and all
        const std::vector<TToken> head = Words(Tokenize(batch.substr(0, 64)));
        // The first 64 characters are enough to recognise the two words, and a long batch is not
        // tokenised twice.
        split = head.size() > 1 && head[0].Upper == "INSERT" && head[1].Upper == "BULK"
                    ? std::vector<std::string>{batch}
                    : SplitStatements(batch);
        // Emptied as a whole once it holds more than 256 texts, before the new one goes in, so the
        // pointer taken on the next line stays valid.
        if (FBatches.size() > 256)
            FBatches.clear();
        statements = &(FBatches[batch] = split);
    }
    const std::vector<std::string> copy = *statements; // the cache may change while running
    // Results of the statements before a stop are still returned, followed by the one that caused
    // it.
    for (const std::string& statement : copy)
        if (!RunStatement(statement, parameters, results))
            break;
    return results;
}

// Decides what an error means for the rest of the batch and returns whether it goes on. result
// must hold an error, which is removed when the failure was really a cancelled wait.
bool TEngine::AfterError(TStatementResult& result) {
    if (FBusyCancelled) {
        // the wait for a lock was cancelled: the statement ends without an error of its own
        FBusyCancelled = false;
        result.Error.reset();
        result.Cancelled = true;
        return false;
    }
    const int n = result.Error->Number;
    FLastError = n;
    // conversion errors end the batch and roll the transaction back, as does a deadlock, and
    // under XACT_ABORT ON every error
    const bool conversion = n == 245 || n == 8114 || n == 241 || n == 242 || n == 296 ||
                            n == 8169 || n == 248 || n == 244 || n == 235;
    // After a duplicate key the answer is true and the next statement runs, as in SQL Server. A
    // failed conversion gives false and takes an open transaction with it, and with XACT_ABORT ON
    // the duplicate key does so too.
    if (conversion || n == 1205 || FXactAbort) {
        if (FTranCount > 0) {
            RollbackAll();
            // Tells the caller that the server ended the transaction, as the client did not ask
            // for it and would otherwise still count on it.
            result.TransactionEnded = true;
        }
        return false;
    }
    return n != 102 && n != 156; // a syntax error stops the batch too
}

// Runs one statement, appends what it produces to results and returns whether the batch may
// continue. The checks come in a fixed order: injected failure, format-only mode, INSERT BULK,
// then the plan, and control statements last.
bool TEngine::RunStatement(const std::string& statement, const TParameters& parameters,
                           std::vector<TStatementResult>& results) {
    // Cleared first, so that a cancel from an earlier statement cannot swallow the error of this
    // one.
    FBusyCancelled = false;
    CheckCatalogVersion();
    // Read once per process, so changing the variable later has no effect.
    static const bool trace = std::getenv("MSSQL_DOUBLE_TRACE") != nullptr;
    if (trace) {
        std::string line = "[" + std::to_string(FSpid) + "] " + statement;
        for (const auto& [name, value] : parameters)
            line += "  " + name + "=" +
                    (value.Kind == TValue::TKind::Null ? "NULL"
                     : value.Text.empty()              ? std::to_string(value.Integer)
                                                       : value.Text);
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    // Comes before any work, so a statement failed on request changes nothing. Conditions and
    // branches of an IF pass through here as well and can be hit one by one.
    if (const auto failure = TShared::TakeFailure(statement)) {
        TStatementResult r;
        // A deadlock needs its own wording and severity 13, since clients recognise it and retry.
        // AfterError then rolls the transaction back as for a real one.
        if (*failure == 1205)
            r.Error = TError{1205, 13, 51,
                             "Transaction (Process ID " + std::to_string(FSpid) +
                                 ") was deadlocked on lock resources with another process and "
                                 "has been chosen as the deadlock victim. Rerun the transaction."};
        else
            r.Error = TError{*failure, 16, 1,
                             "The test double failed this statement with error " +
                                 std::to_string(*failure) + " as asked."};
        // Judged before the move, because the result is empty afterwards.
        const bool go = AfterError(r);
        results.push_back(std::move(r));
        return go;
    }
    // SET has to get through, otherwise SET FMTONLY OFF could not end this mode.
    if (FFmtOnly && !StartsWithWord(statement, "SET"))
        return RunFormatOnly(statement, results);
    // An insert that already has a plan cannot be INSERT BULK, so repeated inserts are spared the
    // tokenising.
    if (StartsWithWord(statement, "INSERT") && FPlans.find(statement) == FPlans.end()) {
        const std::vector<TToken> words = Words(Tokenize(statement));
        if (words.size() > 1 && words[1].Upper == "BULK") {
            TStatementResult r = InsertBulk(words);
            const bool failed = r.Error.has_value();
            results.push_back(std::move(r));
            return failed ? AfterError(results.back()) : true;
        }
    }
    TPlan* plan = PlanOf(statement);
    if (plan == nullptr) {
        // not a cached statement: control, DDL and settings
        const std::vector<TToken> words = Words(Tokenize(statement));
        // A statement of blanks or comments does nothing and is not an error.
        if (words.empty())
            return true;
        bool handled = false, keepGoing = true;
        TStatementResult r = RunControl(words, statement, parameters, results, handled, keepGoing);
        // A BEGIN ... END block has already added the results of its statements, so the empty one
        // returned here is dropped.
        if (!handled)
            return keepGoing;
        if (r.Error) {
            const bool go = AfterError(r);
            results.push_back(std::move(r));
            return go && keepGoing;
        }
        FLastError = 0;
        results.push_back(std::move(r));
        return keepGoing;
    }
    if (plan->Kind == TPlan::TKind::If) {
        // Copied out because the statements run below can empty the plan cache, by DDL or by its
        // size limit, and plan would then point to freed memory.
        const std::string condition = plan->Condition, thenText = plan->Then, elseText = plan->Else;
        const bool hasElse = plan->HasElse;
        // The condition runs as a query of its own into a separate list, so its single row is not
        // sent to the client as a result set.
        std::vector<TStatementResult> test;
        if (!RunStatement(condition, parameters, test) || test.empty() || test[0].Error) {
            for (TStatementResult& r : test)
                results.push_back(std::move(r));
            return !results.empty() && results.back().Error ? AfterError(results.back()) : false;
        }
        // Translate wraps the condition in CASE WHEN ... THEN 1 ELSE 0, so a condition that is
        // unknown because of NULL counts as false.
        const bool yes = !test[0].Rows.empty() &&
                         test[0].Rows[0][0].Kind == TValue::TKind::Integer &&
                         test[0].Rows[0][0].Integer == 1;
        if (!yes && !hasElse)
            return true;
        return RunBlockOrStatement(yes ? thenText : elseText, parameters, results);
    }
    if (plan->Kind == TPlan::TKind::SelectInto) {
        // Copied for the same reason as above: SelectInto creates a table, and that makes the plan
        // cache stale.
        const std::string into = plan->Into, query = plan->Sql;
        TStatementResult r = SelectInto(into, query, parameters);
        if (r.Error) {
            const bool go = AfterError(r);
            results.push_back(std::move(r));
            return go;
        }
        results.push_back(std::move(r));
        return true;
    }
    TError error;
    // With a transaction open in the client's view this starts SQLite's at the first statement
    // that needs it. Without one it does nothing, and the statement commits by itself.
    if (!EnsureTransaction(error)) {
        TStatementResult r;
        r.Error = error;
        const bool go = AfterError(r);
        results.push_back(std::move(r));
        return go;
    }
    TStatementResult r = Execute(*plan, parameters);
    if (r.Error) {
        const bool go = AfterError(r);
        results.push_back(std::move(r));
        return go;
    }
    FLastError = 0;
    results.push_back(std::move(r));
    return true;
}

bool TEngine::RunBlockOrStatement(const std::string& text, const TParameters& parameters,
                                  std::vector<TStatementResult>& results) {
    const std::vector<TToken> tokens = Tokenize(text);
    const std::vector<TToken> words = Words(tokens);
    // BEGIN TRAN starts a transaction and has no END, so it is run as an ordinary statement.
    if (!words.empty() && words[0].Upper == "BEGIN" &&
        (words.size() < 2 || (words[1].Upper != "TRAN" && words[1].Upper != "TRANSACTION"))) {
        // BEGIN ... END: the statements inside, with the blanks between their words
        size_t begin = 0;
        // Searches for BEGIN from the front and for the last END from the back. What lies between
        // is split and run as a batch of its own, and inner blocks come back here through
        // RunStatement.
        while (begin < tokens.size() && tokens[begin].Upper != "BEGIN")
            ++begin;
        size_t end = tokens.size();
        while (end > begin + 1 && tokens[end - 1].Upper != "END")
            --end;
        const std::string inner =
            JoinTokens(tokens, begin + 1, end > begin + 1 ? end - 1 : tokens.size());
        // A false answer from one statement leaves the block and, passed on by the callers, the
        // batch around it.
        for (const std::string& s : SplitStatements(inner))
            if (!RunStatement(s, parameters, results))
                return false;
        return true;
    }
    return RunStatement(text, parameters, results);
}

// The returned pointer belongs to the cache and is good until the cache is emptied, by a catalog
// change or by its limit. Callers that run further statements must copy what they need first.
// nullptr means that this is no query or data change.
TPlan* TEngine::PlanOf(const std::string& statement) {
    const auto it = FPlans.find(statement);
    if (it != FPlans.end())
        return it->second.get();
    // A missing plan is not stored, so control statements come through here each time. A plan that
    // holds just an error is stored like the others.
    std::unique_ptr<TPlan> plan = Translate(statement);
    if (!plan)
        return nullptr;
    // Emptied before the new plan is added, so the pointer returned below is never among those
    // freed.
    if (FPlans.size() > 2000)
        FPlans.clear();
    TPlan* raw = plan.get();
    FPlans[statement] = std::move(plan);
    return raw;
}

namespace {
// SQL Server's identifiers hold at most 128 characters (error 103).
std::optional<TError> LongIdentifier(const std::vector<TToken>& words) {
    // Length is counted in UTF-16 units, as nvarchar counts it, so one character outside the basic
    // plane takes two of the 128. String literals are of another kind and are not limited.
    for (const TToken& w : words)
        if ((w.Kind == TToken::TKind::Quoted || w.Kind == TToken::TKind::Word) &&
            Utf16Units(w.Text) > 128)
            return TError{103, 15, 4,
                          "The identifier that starts with '" + CutToUtf16Units(w.Text, 128) +
                              "' is too long. Maximum length is 128."};
    return std::nullopt;
}
} // namespace

// Turns one statement into a plan without running it. nullptr hands the statement to RunControl.
// Something recognised but wrong becomes a plan with Error set, which ExecuteBound reports, so
// errors appear when the statement's turn comes.
std::unique_ptr<TPlan> TEngine::Translate(const std::string& statement) {
    const std::vector<TToken> tokens = Tokenize(statement);
    const std::vector<TToken> words = Words(tokens);
    if (words.empty())
        return nullptr;
    if (const auto e = LongIdentifier(words)) {
        auto plan = std::make_unique<TPlan>();
        plan->Error = e;
        return plan;
    }
    const std::string& first = words[0].Upper;
    if (first == "IF") {
        // IF <condition> <statement> [ELSE <statement>]: the condition ends where a statement
        // begins outside brackets
        size_t thenAt = tokens.size(), elseAt = tokens.size();
        int depth = 0, blocks = 0;
        bool seenIf = false;
        // In "if not exists (select 1 from T where k=1) insert ... else update ..." the select is
        // inside brackets and does not count, insert becomes thenAt and else becomes elseAt.
        for (size_t k = 0; k < tokens.size(); ++k) {
            const TToken& t = tokens[k];
            if (t.Kind == TToken::TKind::Symbol) {
                if (t.Text == "(")
                    ++depth;
                else if (t.Text == ")")
                    --depth;
                continue;
            }
            if (t.Kind != TToken::TKind::Word || depth != 0)
                continue;
            // The first word outside brackets is the IF itself.
            if (!seenIf) {
                seenIf = true;
                continue;
            }
            if (thenAt == tokens.size()) {
                if (IsStatementStart(t.Upper))
                    thenAt = k;
                // When the branch is a block, an ELSE inside it belongs to an inner IF. blocks
                // holds the depth, and ELSE counts again when it is back at 0.
                if (t.Upper == "BEGIN")
                    blocks = 1;
                continue;
            }
            if (t.Upper == "BEGIN") {
                size_t n = k + 1;
                while (n < tokens.size() && tokens[n].Kind == TToken::TKind::Space)
                    ++n;
                // BEGIN TRAN opens no block. Counting it would wait for an END that does not come,
                // and the ELSE would be missed.
                if (n >= tokens.size() ||
                    (tokens[n].Upper != "TRAN" && tokens[n].Upper != "TRANSACTION"))
                    ++blocks;
            } else if (t.Upper == "END" && blocks > 0) {
                --blocks;
            } else if (t.Upper == "ELSE" && blocks == 0) {
                elseAt = k;
                break;
            }
        }
        auto plan = std::make_unique<TPlan>();
        plan->Kind = TPlan::TKind::If;
        // No statement follows the condition. The kind is set back so that the plan goes through
        // ExecuteBound, which reports the error.
        if (thenAt == tokens.size()) {
            plan->Kind = TPlan::TKind::Statement;
            plan->Error = TError{102, 15, 1, "Incorrect syntax near 'IF'."};
            return plan;
        }
        size_t ifAt = 0;
        while (tokens[ifAt].Kind != TToken::TKind::Word)
            ++ifAt;
        // Writing the condition as a query lets it take the normal path of translation, parameters
        // and error mapping.
        plan->Condition =
            "SELECT CASE WHEN " + JoinTokens(tokens, ifAt + 1, thenAt) + " THEN 1 ELSE 0 END";
        plan->Then = JoinTokens(tokens, thenAt, elseAt);
        // Without ELSE elseAt is still tokens.size(), so the Then text has run to the end.
        plan->HasElse = elseAt < tokens.size();
        if (plan->HasElse)
            plan->Else = JoinTokens(tokens, elseAt + 1, tokens.size());
        return plan;
    }
    // Other first words have no plan. An opening bracket counts just before SELECT, as in a
    // bracketed UNION.
    if (first != "SELECT" && first != "WITH" && first != "INSERT" && first != "UPDATE" &&
        first != "DELETE" && !(first == "(" && words.size() > 1 && words[1].Upper == "SELECT"))
        return nullptr;
    if (first == "INSERT" && std::any_of(words.begin(), words.end(), [](const TToken& t) {
            return t.Upper == "EXEC" || t.Upper == "EXECUTE";
        })) {
        auto plan = std::make_unique<TPlan>();
        plan->Error = TError{50000, 16, 1, "INSERT ... EXEC is not supported by the test double."};
        return plan;
    }
    // SELECT ... INTO <table> FROM ...
    if (first == "SELECT") {
        int depth = 0;
        // INTO is looked for outside brackets and before FROM, so neither a subquery nor a later
        // part of the statement can match. A quoted column called into is excluded by its kind.
        for (size_t k = 1; k + 1 < words.size(); ++k) {
            if (words[k].Text == "(")
                ++depth;
            else if (words[k].Text == ")")
                --depth;
            else if (depth == 0 && words[k].Upper == "FROM")
                break;
            else if (depth == 0 && words[k].Upper == "INTO" &&
                     words[k].Kind == TToken::TKind::Word) {
                size_t n = k + 1;
                std::string schema = "dbo", name;
                ReadName(words, n, schema, name);
                // Cuts INTO and the table out: "select a into T from U" leaves "select a from U"
                // as the query and [dbo].[T] as the target.
                std::vector<TToken> query(words.begin(), words.begin() + static_cast<long>(k));
                query.insert(query.end(), words.begin() + static_cast<long>(n), words.end());
                auto plan = std::make_unique<TPlan>();
                plan->Kind = TPlan::TKind::SelectInto;
                plan->Into = Bracket(schema) + "." + Bracket(name);
                std::string text;
                // The words carry no blanks, so one is put between them. Joined directly, select
                // and a would become one word.
                for (size_t q = 0; q < query.size(); ++q)
                    text += (q ? " " : "") + JoinTokens(query, q, q + 1);
                plan->Sql = text;
                return plan;
            }
        }
    }
    TTranslator translator(*this, words);
    std::unique_ptr<TPlan> plan = translator.Statement();
    // An error found during translation replaces whatever SQL was produced.
    if (translator.Error)
        plan->Error = translator.Error;
    return plan;
}

template <typename TBind> TStatementResult TEngine::ExecuteBound(TPlan& plan, const TBind& bind) {
    // Shared by ordinary statements and the bulk load, which differ in how they bind. bind is
    // called after the old values are cleared and before the first step; the memory it binds must
    // stay valid until this method returns.
    TStatementResult result;
    if (plan.Error) {
        result.Error = plan.Error;
        return result;
    }
    if (plan.Verb == "INSERT" && plan.HasIdentity) {
        // Checked at each run and not during translation, because the switch belongs to the
        // session and can change while the plan stays cached. FIdentityInsert holds the id of the
        // one table it is on for, or 0.
        const bool on = FIdentityInsert == plan.Table;
        if (plan.IdentityListed && !on) {
            result.Error = TError{544, 16, 1,
                                  "Cannot insert explicit value for identity column in table '" +
                                      plan.TableName + "' when IDENTITY_INSERT is set to OFF."};
            return result;
        }
        // With the switch on, the value must be given and the columns must be listed. INSERT INTO
        // T VALUES (...) is refused with 8101, and a list without the identity column with 545.
        if (on && !plan.Listed) {
            result.Error =
                TError{8101, 16, 1,
                       "An explicit value for the identity column in table '" + plan.TableName +
                           "' can only be specified when a column list is used and "
                           "IDENTITY_INSERT is ON."};
            return result;
        }
        if (on && !plan.IdentityListed) {
            result.Error = TError{
                545, 16, 1,
                "Explicit value must be specified for identity column in table '" + plan.TableName +
                    "' either when IDENTITY_INSERT is set to ON or when a "
                    "replication user is inserting into a NOT FOR REPLICATION "
                    "identity column."};
            return result;
        }
    }
    // Prepared at the first run and kept in the plan, so a repeated statement costs a reset and
    // new bindings.
    if (plan.Stmt == nullptr) {
        if (sqlite3_prepare_v2(FDb, plan.Sql.c_str(), -1, &plan.Stmt, nullptr) != SQLITE_OK) {
            result.Error =
                ErrorOf(sqlite3_errmsg(FDb), sqlite3_errcode(FDb), plan.Verb, plan.Table);
            sqlite3_finalize(plan.Stmt);
            // Left null after a failure, so the next run tries again and does not use a dead
            // statement.
            plan.Stmt = nullptr;
            return result;
        }
    }
    sqlite3_stmt* stmt = plan.Stmt;
    // SQLite refuses to bind to a statement that is still in the middle of a run. Clearing makes a
    // parameter that is not supplied this time NULL, where it would otherwise keep its last value.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    bind(stmt);
    const int columns = sqlite3_column_count(stmt);
    if (columns > 0) {
        result.HasRows = true;
        // Worked out at the first run and kept with the plan. A catalog change discards the plan,
        // so the types cannot outlast the table.
        if (plan.Columns.empty()) {
            // the declared type of each column of a table; expressions by their text or values
            for (int c = 0; c < columns; ++c) {
                TColumn column;
                column.Name = sqlite3_column_name(stmt, c);
                std::optional<TSqlType> type;
                const char* table = sqlite3_column_table_name(stmt, c);
                const char* origin = sqlite3_column_origin_name(stmt, c);
                // SQLite names an origin when a result column comes straight from a table column,
                // through aliases and views. An expression has none and falls back to the hint
                // from the translation.
                if (table != nullptr && origin != nullptr) {
                    const auto meta = TableByPhysical(table);
                    const int k = meta ? meta->Find(origin) : -1;
                    if (k >= 0)
                        type = meta->Columns[static_cast<size_t>(k)].Type;
                }
                if (!type && static_cast<size_t>(c) < plan.Hints.size())
                    type = plan.Hints[static_cast<size_t>(c)];
                // A type that is still unknown is stored with an empty name, the mark that the
                // pass over the values below looks for.
                plan.Columns.push_back({column.Name, type ? *type : TSqlType()});
            }
        }
        for (const auto& c : plan.Columns)
            result.Columns.push_back(c);
    }
    int rc = 0;
    // Each value is copied, because SQLite's pointers are valid only until the next step.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<TValue> row;
        row.reserve(static_cast<size_t>(columns));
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
            row.push_back(std::move(v));
        }
        result.Rows.push_back(std::move(row));
    }
    // Rows read before the failure are thrown away, and the client gets the error alone. The error
    // is read before the reset.
    if (rc != SQLITE_DONE) {
        result.Error = ErrorOf(sqlite3_errmsg(FDb), sqlite3_errcode(FDb), plan.Verb, plan.Table);
        result.Rows.clear();
        result.HasRows = false;
        result.Columns.clear();
        sqlite3_reset(stmt);
        return result;
    }
    // expressions without a known type: by their values
    for (size_t c = 0; c < result.Columns.size(); ++c) {
        // Changes the result's copy and not the plan. The same query may return whole numbers now
        // and text next time, and each run then describes its own values.
        TSqlType& type = result.Columns[c].Type;
        if (!type.Name.empty())
            continue;
        bool text = false, real = false, blob = false, big = false, any = false;
        // Starts at 1, because a column that holds nothing but empty strings still needs a valid
        // length.
        size_t longest = 1;
        for (const auto& row : result.Rows) {
            const TValue& v = row[c];
            any = any || v.Kind != TValue::TKind::Null;
            text = text || v.Kind == TValue::TKind::Text;
            real = real || v.Kind == TValue::TKind::Real;
            blob = blob || v.Kind == TValue::TKind::Blob;
            if (v.Kind == TValue::TKind::Integer &&
                (v.Integer > INT32_MAX || v.Integer < INT32_MIN))
                big = true;
            if (v.Kind == TValue::TKind::Text)
                longest = std::max(longest, Utf16Units(v.Text));
        }
        // Text wins over binary, binary over float and float over integer. The values 1 and
        // 3000000000 give bigint; a column of NULLs or a result without rows gives int.
        if (text) {
            ParseSqlType("nvarchar", type);
            // Beyond 4,000 units a sized nvarchar is not possible, and -1 makes it nvarchar(max).
            type.Length = longest > 4000 ? -1 : static_cast<int>(longest);
        } else if (blob) {
            ParseSqlType("varbinary(max)", type);
        } else if (real) {
            ParseSqlType("float", type);
        } else {
            ParseSqlType(big ? "bigint" : "int", type);
        }
        (void)any;
    }
    if (columns == 0 && !sqlite3_stmt_readonly(stmt)) {
        if (plan.Verb == "INSERT" || plan.Verb == "UPDATE" || plan.Verb == "DELETE") {
            // NOCOUNT keeps the count from being reported, but RowCount is still filled, and the
            // bulk load adds it up.
            result.Counted = !FNoCount;
            result.RowCount = static_cast<uint64_t>(sqlite3_changes(FDb));
        }
    }
    // Remembered for the session after each successful run: the number of rows returned by a
    // query, or of rows changed.
    FRowCount = columns > 0 ? static_cast<int64_t>(result.Rows.size())
                            : static_cast<int64_t>(sqlite3_changes(FDb));
    sqlite3_reset(stmt);
    return result;
}

namespace {
// Binds without copying, so value has to stay alive and unchanged while the statement is stepped.
// Temporaries must not be passed.
void BindValue(sqlite3_stmt* stmt, int index, const TValue& value) {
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
        // bound with its terminator when it holds no NUL, so that reading it as text (as the
        // conversion functions do) needs no terminated copy
        sqlite3_bind_text(stmt, index, value.Text.c_str(),
                          std::memchr(value.Text.data(), 0, value.Text.size()) == nullptr
                              ? -1
                              : static_cast<int>(value.Text.size()),
                          SQLITE_STATIC);
        break;
    case TValue::TKind::Blob:
        // The length is given separately since binary data may contain zero bytes. An empty value
        // still has a valid pointer and so stays an empty blob; a null pointer would bind NULL.
        sqlite3_bind_blob(stmt, index, value.Text.data(), static_cast<int>(value.Text.size()),
                          SQLITE_STATIC);
        break;
    }
}
} // namespace

TStatementResult TEngine::Execute(TPlan& plan, const TParameters& parameters) {
    return ExecuteBound(plan, [&](sqlite3_stmt* stmt) {
        // The positions of the parameters are kept with the plan. As long as the names arrive in
        // the same order, a repeated execution skips the search by name.
        bool same = plan.BoundNames.size() == parameters.size();
        for (size_t k = 0; same && k < parameters.size(); ++k)
            same = plan.BoundNames[k] == parameters[k].first;
        if (!same) {
            plan.BoundNames.clear();
            plan.BoundIndexes.clear();
            for (const auto& [name, value] : parameters) {
                int index = sqlite3_bind_parameter_index(stmt, name.c_str());
                // Index 0 is SQLite's answer for an unknown name, and its own search is exact. The
                // slower comparison without letter case then finds @ID for @id.
                if (index == 0) {
                    // parameter names ignore letter case in T-SQL
                    for (int k = 1; k <= sqlite3_bind_parameter_count(stmt); ++k) {
                        const char* bound = sqlite3_bind_parameter_name(stmt, k);
                        if (bound != nullptr && ToUpper(bound) == ToUpper(name))
                            index = k;
                    }
                }
                plan.BoundNames.push_back(name);
                plan.BoundIndexes.push_back(index);
            }
        }
        for (size_t k = 0; k < parameters.size(); ++k)
            if (plan.BoundIndexes[k] != 0)
                BindValue(stmt, plan.BoundIndexes[k], parameters[k].second);
    });
}

// --- control statements, settings and DDL ---

TStatementResult TEngine::RunControl(const std::vector<TToken>& w, const std::string& statement,
                                     const TParameters& parameters,
                                     std::vector<TStatementResult>& results, bool& handled,
                                     bool& keepGoing) {
    // Both flags start as the common case: the returned result counts, and the batch goes on. A
    // BEGIN ... END block clears handled, and a cancelled WAITFOR clears keepGoing.
    handled = true;
    keepGoing = true;
    TStatementResult result;
    // Sets the error and returns the result, so a refusal can be written as one return. Severity
    // 15 is passed for syntax errors.
    auto fail = [&](int number, const std::string& message, int severity = 16) {
        result.Error = TError{number, severity, 1, message};
        return result;
    };
    if (const auto e = LongIdentifier(w)) {
        result.Error = e;
        return result;
    }
    const std::string& first = w[0].Upper;
    const std::string second = w.size() > 1 ? w[1].Upper : std::string();
    TError error;
    auto ddl = [&]() {
        // DDL runs inside the open transaction, as SQL Server's does
        return EnsureTransaction(error);
    };
    if (first == "SET") {
        if (second == "IDENTITY_INSERT") {
            size_t i = 2;
            std::string schema = "dbo", name;
            ReadName(w, i, schema, name);
            const auto table = Table(schema, name);
            if (!table)
                return fail(208, "Invalid object name '" + name + "'.");
            if (table->Identity < 0)
                return fail(8106, "Table '" + table->ShortName() +
                                      "' does not have the identity property. Cannot perform SET "
                                      "operation.");
            const bool on = i < w.size() && w[i].Upper == "ON";
            // One table per session can have the switch on. Asking for a second one is an error,
            // while repeating it for the same table is allowed.
            if (on && FIdentityInsert != 0 && FIdentityInsert != table->ObjectId) {
                const auto other = TableById(FIdentityInsert);
                return fail(8107, "IDENTITY_INSERT is already ON for table '" +
                                      (other ? other->MessageName() : std::string("?")) +
                                      "'. Cannot perform SET operation for table '" +
                                      table->ShortName() + "'.");
            }
            // OFF for a table that does not hold the switch changes nothing: with it on for A,
            // "set identity_insert B off" leaves A on.
            FIdentityInsert =
                on ? table->ObjectId : (FIdentityInsert == table->ObjectId ? 0 : FIdentityInsert);
            return result;
        }
        const std::string value =
            w.size() > 2 ? ToLower(w[2].Kind == TToken::TKind::String ? w[2].Text : w[2].Text)
                         : std::string();
        // The language brings its order of day and month with it, so 03/04 is 4 March after
        // us_english and 3 April after british. A SET DATEFORMAT sent later replaces that order.
        if (second == "LANGUAGE") {
            if (value == "us_english" || value == "english") {
                FSession.Language = "us_english";
                FSession.DateFormat = "mdy";
            } else if (value == "british") {
                FSession.Language = "british";
                FSession.DateFormat = "dmy";
            } else {
                return fail(2008, "The language '" + value +
                                      "' is not known to the test double (us_english, british).");
            }
            return result;
        }
        if (second == "DATEFORMAT") {
            static const char* const formats[] = {"mdy", "dmy", "ymd", "ydm", "myd", "dym"};
            if (std::none_of(std::begin(formats), std::end(formats),
                             [&](const char* f) { return value == f; }))
                return fail(2741, "SET DATEFORMAT date order '" + value + "' is invalid.");
            FSession.DateFormat = value;
            return result;
        }
        // Read by AfterError. Values other than ON switch the setting off, here and for the two
        // below.
        if (second == "XACT_ABORT") {
            FXactAbort = value == "on";
            return result;
        }
        if (second == "NOCOUNT") {
            FNoCount = value == "on";
            return result;
        }
        if (second == "FMTONLY") {
            FFmtOnly = value == "on";
            return result;
        }
        return result; // other settings are accepted and ignored
    }
    if (first == "BEGIN" &&
        (second == "TRAN" || second == "TRANSACTION" || second == "DISTRIBUTED")) {
        // The name counts on the outermost BEGIN alone. ROLLBACK with this name undoes everything,
        // while names on inner levels are not stored.
        if (FTranCount == 0 && w.size() > 2 && w[2].Kind != TToken::TKind::Symbol)
            FTranName = ToUpper(w[2].Text);
        ++FTranCount;
        // The write lock is taken now, so a client that cannot get it hears of it at BEGIN. The
        // depth is raised first because EnsureTransaction does nothing at 0, and it is lowered
        // again on failure.
        if (!EnsureTransaction(error)) {
            --FTranCount;
            result.Error = error;
        }
        return result;
    }
    if (first == "BEGIN") {
        // The statements of the block put their results into the list themselves. Clearing handled
        // keeps the caller from adding the empty one.
        handled = false;
        keepGoing = RunBlockOrStatement(statement, parameters, results);
        return result;
    }
    if (first == "COMMIT") {
        if (!Commit(error))
            result.Error = error;
        return result;
    }
    if (first == "ROLLBACK") {
        std::string name;
        if (w.size() > 2 && (second == "TRAN" || second == "TRANSACTION"))
            name = ToUpper(w[2].Text);
        // A name other than the transaction's must be a savepoint. Going back to it undoes the
        // later work but leaves the transaction open and its depth as it was.
        if (!name.empty() && name != FTranName) {
            if (FSavepoints.count(name) == 0)
                return fail(6401, "Cannot roll back " + w[2].Text +
                                      ". No transaction or savepoint of that name was found.");
            if (!Exec("ROLLBACK TO " + QuoteIdentifier(name), error))
                result.Error = error;
            return result;
        }
        if (FTranCount == 0)
            return fail(3903,
                        "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
        RollbackAll();
        return result;
    }
    if (first == "SAVE") {
        if (w.size() < 3)
            return fail(102, "Incorrect syntax near 'SAVE'.", 15);
        if (FTranCount == 0)
            return fail(628, "Cannot issue SAVE TRANSACTION when there is no active transaction.");
        // SQLite would open a transaction by itself for a savepoint outside one, and FSqliteOpen
        // would not know of it. So the transaction has to be begun first.
        if (!EnsureTransaction(error)) {
            result.Error = error;
            return result;
        }
        const std::string name = ToUpper(w[2].Text);
        if (!Exec("SAVEPOINT " + QuoteIdentifier(name), error))
            result.Error = error;
        else
            FSavepoints.insert(name);
        return result;
    }
    if (first == "CREATE" || first == "DROP" || first == "ALTER" || first == "TRUNCATE") {
        if (first == "ALTER" && second == "DATABASE") {
            // ALTER DATABASE SCOPED CONFIGURATION SET name = value
            if (w.size() >= 8 && w[2].Upper == "SCOPED" &&
                w[5].Upper == "VERBOSE_TRUNCATION_WARNINGS")
                GVerboseTruncation = w[7].Upper != "OFF";
            return result;
        }
        if (!ddl()) {
            result.Error = error;
            return result;
        }
        size_t k = 1;
        // Moves past the words that may stand between CREATE and INDEX, so the kind of object can
        // be read from one place.
        while (k < w.size() && (w[k].Upper == "UNIQUE" || w[k].Upper == "CLUSTERED" ||
                                w[k].Upper == "NONCLUSTERED"))
            ++k;
        const std::string what = k < w.size() ? w[k].Upper : std::string();
        if (first == "CREATE" && what == "TABLE")
            return CreateTable(w);
        if (first == "CREATE" && what == "INDEX")
            return CreateIndex(w);
        if (first == "CREATE" && what == "SCHEMA")
            return CreateSchema(w);
        if (first == "CREATE" && what == "VIEW")
            return CreateView(w, statement);
        if (first == "DROP" && what == "TABLE")
            return DropTable(w);
        if (first == "DROP" && what == "INDEX")
            return DropIndex(w);
        if (first == "DROP" && what == "VIEW")
            return DropView(w);
        if (first == "ALTER" && what == "TABLE")
            return AlterTable(w);
        if (first == "TRUNCATE" && what == "TABLE")
            return Truncate(w);
        return fail(50000, "This statement is not supported by the test double: " +
                               JoinTokens(w, 0, std::min<size_t>(3, w.size())));
    }
    if (first == "EXEC" || first == "EXECUTE") {
        const std::string name = w.size() > 1 ? ToLower(w[1].Text) : std::string();
        if (name == "quarvel_double_fail") {
            // EXEC quarvel_double_fail <number>, N'<text of the statement>' [, skip [, count]]
            // A bulk load's data is matched as "BULK LOAD <schema>.<table>"; number 0 there
            // stops the whole server, as a crash in the middle of the batch would.
            std::vector<std::string> args;
            // Takes the numbers and strings in their order and ignores commas: "2627, N'insert
            // into T', 1, 2" means error 2627 with skip 1 and count 2. Left out, they are 0 and 1.
            for (size_t k = 2; k < w.size(); ++k)
                if (w[k].Kind == TToken::TKind::Number || w[k].Kind == TToken::TKind::String)
                    args.push_back(w[k].Text);
            if (args.size() < 2)
                return fail(201, "Procedure quarvel_double_fail expects @number and @match.");
            TShared::AddFailure(std::atoi(args[0].c_str()), args[1],
                                args.size() > 2 ? std::atoi(args[2].c_str()) : 0,
                                args.size() > 3 ? std::atoi(args[3].c_str()) : 1);
            return result;
        }
        if (name == "quarvel_double_fail_clear") {
            TShared::ClearFailures();
            return result;
        }
        return fail(2812, "Could not find stored procedure '" +
                              (w.size() > 1 ? w[1].Text : std::string()) + "'.");
    }
    if (first == "WAITFOR") {
        // WAITFOR DELAY 'hh:mm:ss[.mmm]', stopped by an attention
        if (w.size() < 3 || w[1].Upper != "DELAY")
            return fail(102, "Incorrect syntax near 'WAITFOR'.", 15);
        int h = 0, m = 0;
        double s = 0;
        // 00:01:02.5 gives 0, 1 and 2.5, and so 62,500 ms. Parts that cannot be read stay 0.
        std::sscanf(w[2].Text.c_str(), "%d:%d:%lf", &h, &m, &s);
        const auto until =
            std::chrono::steady_clock::now() +
            std::chrono::milliseconds(static_cast<int64_t>(((h * 60 + m) * 60 + s) * 1000));
        // Waits in short steps so that a cancel is noticed within about 10 ms. It is measured on
        // the steady clock, which a change of the system time does not move.
        while (std::chrono::steady_clock::now() < until) {
            if (FCancelCheck && FCancelCheck()) {
                result.Cancelled = true;
                keepGoing = false;
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return result;
    }
    if (first == "USE") {
        const std::string db = w.size() > 1 ? ToLower(w[1].Text) : std::string();
        // The two names are accepted, but nothing is switched: table names resolve the same way
        // afterwards.
        if (db != "quarvel" && db != "master")
            return fail(911, "Database '" + (w.size() > 1 ? w[1].Text : std::string()) +
                                 "' does not exist. Make sure that the name is entered correctly.");
        return result;
    }
    if (first == "PRINT") {
        // an informational message (number 0, severity 0) of the text, cut at 8,000 bytes
        std::string text;
        // Joins the literals of the statement. Other words, such as variables, are passed over.
        for (size_t k = 1; k < w.size(); ++k)
            if (w[k].Kind == TToken::TKind::String || w[k].Kind == TToken::TKind::Number)
                text += w[k].Text;
        result.Infos.push_back(TError{0, 0, 1, CutToUtf16Units(text, 4000)});
        return result;
    }
    // Permissions are not modelled, so these succeed without doing anything.
    if (first == "GRANT" || first == "DENY" || first == "REVOKE")
        return result;
    if (first == "RAISERROR" || first == "THROW") {
        std::string message = "Error raised by the script.";
        int number = 50000;
        int severity = 16;
        bool textSeen = false;
        for (size_t k = 1; k < w.size(); ++k) {
            if (w[k].Kind == TToken::TKind::String && !textSeen) {
                message = w[k].Text;
                textSeen = true;
                continue;
            }
            if (first == "THROW" && w[k].Kind == TToken::TKind::Number && number == 50000)
                number = std::atoi(w[k].Text.c_str());
            // RAISERROR (text, severity, state): a severity of 10 or less is a message only
            if (first == "RAISERROR" && textSeen && w[k].Kind == TToken::TKind::Number) {
                severity = std::atoi(w[k].Text.c_str());
                textSeen = false; // the state after it is not read
                break;
            }
        }
        // RAISERROR shows at most 2,047 characters: of a longer text the first 2,044 and an
        // ellipsis; THROW's message is an nvarchar(2048)
        if (first == "RAISERROR" && Utf16Units(message) > 2047)
            message = CutToUtf16Units(message, 2044) + "...";
        else if (first == "THROW" && Utf16Units(message) > 2048)
            message = CutToUtf16Units(message, 2048);
        // A low severity makes a message and not an error, so AfterError is not involved and the
        // batch goes on.
        if (first == "RAISERROR" && severity <= 10) {
            result.Infos.push_back(TError{number, severity, 1, message});
            return result;
        }
        return fail(number, message);
    }
    // Known T-SQL that cannot be run here gets a clear message, so it is not mistaken for a syntax
    // error in the statement.
    if (first == "DECLARE" || first == "MERGE" || first == "WHILE" || first == "RETURN")
        return fail(50000, first + " is not supported by the test double.");
    return fail(102, "Incorrect syntax near '" + (w.size() > 1 ? w[1].Text : w[0].Text) + "'.", 15);
}

TStatementResult TEngine::CreateSchema(const std::vector<TToken>& words) {
    TStatementResult result;
    if (words.size() < 3) {
        result.Error = TError{102, 15, 1, "Incorrect syntax near 'SCHEMA'."};
        return result;
    }
    sqlite3_stmt* st = nullptr;
    // User schemas are numbered between the built-in ones and the roles from 16384 on. The first
    // gets max(5, 4) + 1 = 6, the next 7.
    sqlite3_prepare_v2(FDb,
                       "INSERT INTO __schemas(schema_id, name) SELECT max(5, (SELECT "
                       "max(schema_id) FROM __schemas WHERE schema_id < 16384)) + 1, ?1",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, words[2].Text.c_str(), -1, SQLITE_TRANSIENT);
    // The name column is unique without regard to letter case, so a failed insert is reported as a
    // name already in use.
    if (sqlite3_step(st) != SQLITE_DONE)
        result.Error =
            TError{2714, 16, 6,
                   "There is already an object named '" + words[2].Text + "' in the database."};
    sqlite3_finalize(st);
    SchemaChanged();
    return result;
}

// Checks the definition completely before it touches the database. Then it creates the SQLite
// table and writes the catalog rows inside one savepoint, so the two cannot drift apart when a
// step fails.
TStatementResult TEngine::CreateTable(const std::vector<TToken>& words) {
    TStatementResult result;
    auto fail = [&](int number, const std::string& message, int state = 1) {
        result.Error = TError{number, number == 102 ? 15 : 16, state, message};
        return result;
    };
    TTableDef table;
    const std::string wrong = ParseCreateTable(words, table);
    if (!wrong.empty())
        return fail(102, "Incorrect syntax near '" + wrong + "'.");
    sqlite3_stmt* st = nullptr;
    int64_t schemaId = 0;
    // Also fetches the spelling under which the schema was created, so SALES.Orders and
    // sales.Orders lead to the same physical name.
    sqlite3_prepare_v2(FDb, "SELECT schema_id, name FROM __schemas WHERE name = ?1", -1, &st,
                       nullptr);
    sqlite3_bind_text(st, 1, table.Schema.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
        schemaId = sqlite3_column_int64(st, 0);
        table.Schema = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    }
    sqlite3_finalize(st);
    if (schemaId == 0)
        return fail(2760, "The specified schema name \"" + table.Schema +
                              "\" either does not exist or you do not have permission to use it.");
    // Views are found here too, since they share the names with tables.
    if (Table(table.Schema, table.Name))
        return fail(2714, "There is already an object named '" + table.Name + "' in the database.",
                    6);
    if (table.Columns.size() > 1024)
        return fail(1702, "CREATE TABLE failed because column '" + table.Columns[1024].Name +
                              "' in table '" + table.Name +
                              "' exceeds the maximum of 1024 columns.");
    // types, names and keys as SQL Server checks them
    for (size_t c = 0; c < table.Columns.size(); ++c) {
        TColumnDef& col = table.Columns[c];
        if (!ParseSqlType(col.TypeName, col.TypeArgs, col.Type))
            return fail(2715,
                        "Column, parameter, or variable #" + std::to_string(c + 1) +
                            ": Cannot find data type " + col.TypeName + ".",
                        6);
        // Compares with the columns before it, so the second of two equal names is the one
        // reported.
        for (size_t d = 0; d < c; ++d)
            if (CompareCiAs(table.Columns[d].Name.data(),
                            static_cast<int>(table.Columns[d].Name.size()), col.Name.data(),
                            static_cast<int>(col.Name.size())) == 0)
                return fail(2705,
                            "Column names in each table must be unique. Column name '" + col.Name +
                                "' in table '" + table.Name + "' is specified more than once.",
                            3);
        if (col.Identity) {
            // Whole-number types qualify, and decimal or numeric without decimals. A written NULL
            // is refused, while an unwritten one becomes NOT NULL below.
            if (!(col.Type.IsInteger() ||
                  ((col.Type.Name == "decimal" || col.Type.Name == "numeric") &&
                   col.Type.Scale == 0)) ||
                col.ExplicitNull)
                return fail(2749,
                            "Identity column '" + col.Name +
                                "' must be of data type int, bigint, smallint, tinyint, or "
                                "decimal or numeric with a scale of 0, and constrained to be "
                                "nonnullable.",
                            2);
            col.Nullable = false;
        }
        if (col.Type.Name == "rowversion")
            col.Nullable = false;
    }
    if (std::count_if(table.Columns.begin(), table.Columns.end(),
                      [](const TColumnDef& c) { return c.Identity; }) > 1)
        return fail(2744, "Multiple identity columns specified for table '" + table.Name +
                              "'. Only one identity column per table is allowed.");
    if (std::count_if(table.Keys.begin(), table.Keys.end(),
                      [](const TKeyDef& k) { return k.Primary; }) > 1)
        return fail(8110,
                    "Cannot add multiple PRIMARY KEY constraints to table '" + table.Name + "'.");
    // Returns a pointer into table.Columns, so that the key rules can change the column. The
    // vector does not grow any more from here on, which keeps these pointers valid.
    auto columnOf = [&](const std::string& name) -> TColumnDef* {
        for (TColumnDef& c : table.Columns)
            if (CompareCiAs(c.Name.data(), static_cast<int>(c.Name.size()), name.data(),
                            static_cast<int>(name.size())) == 0)
                return &c;
        return nullptr;
    };
    const int64_t objectId = NewObjectId();
    const std::string physical = PhysicalName(table.Schema, table.Name);
    // constraint names: given, or SQL Server's own pattern
    int serial = 0;
    for (TKeyDef& key : table.Keys) {
        for (const std::string& k : key.Columns) {
            TColumnDef* col = columnOf(k);
            if (col == nullptr)
                return fail(1911,
                            "Column name '" + k + "' does not exist in the target table or view.");
            if (IsLob(col->Type))
                return fail(1919, "Column '" + col->Name + "' in table '" + table.Name +
                                      "' is of a type that is invalid for use as a key column in "
                                      "an index.");
            // Being part of a primary key implies NOT NULL. This must happen before the column
            // text is built below.
            if (key.Primary) {
                if (col->ExplicitNull)
                    return fail(8111, "Cannot define PRIMARY KEY constraint on nullable column "
                                      "in table '" +
                                          table.Name + "'.");
                col->Nullable = false;
            }
        }
        if (key.Name.empty())
            key.Name = std::string(key.Primary ? "PK__" : "UQ__") + table.Name.substr(0, 8) + "__" +
                       Hex8(objectId + ++serial);
    }
    for (TForeignDef& f : table.ForeignKeys)
        if (f.Name.empty())
            f.Name = "FK__" + table.Name.substr(0, 8) + "__" +
                     (f.Columns.empty() ? std::string() : f.Columns[0].substr(0, 8)) + "__" +
                     Hex8(objectId + ++serial);
    for (TCheckDef& k : table.Checks)
        if (k.Name.empty())
            k.Name = "CK__" + table.Name.substr(0, 8) + "__" + k.Column.substr(0, 8) + "__" +
                     Hex8(objectId + ++serial);
    // a constraint name is an object of the schema
    {
        std::vector<std::string> names;
        for (const TKeyDef& k : table.Keys)
            names.push_back(k.Name);
        for (const TForeignDef& f : table.ForeignKeys)
            names.push_back(f.Name);
        for (const TCheckDef& k : table.Checks)
            names.push_back(k.Name);
        // A name must be new within this statement and in the catalog. Plain indexes are left out
        // of the query, because their names have to be unique per table only.
        for (size_t a = 0; a < names.size(); ++a) {
            bool clash = false;
            for (size_t b = 0; b < a; ++b)
                clash = clash || ToLower(names[a]) == ToLower(names[b]);
            sqlite3_prepare_v2(FDb,
                               "SELECT 1 FROM __indexes WHERE name = ?1 AND (is_primary_key = 1 OR "
                               "is_unique_constraint = 1) UNION ALL SELECT 1 FROM __foreign_keys "
                               "WHERE name = ?1 UNION ALL SELECT 1 FROM __checks WHERE name = ?1 "
                               "UNION ALL SELECT 1 FROM __objects WHERE name = ?1",
                               -1, &st, nullptr);
            sqlite3_bind_text(st, 1, names[a].c_str(), -1, SQLITE_TRANSIENT);
            clash = clash || sqlite3_step(st) == SQLITE_ROW;
            sqlite3_finalize(st);
            if (clash) {
                result.Error =
                    TError{2714, 16, 5,
                           "There is already an object named '" + names[a] + "' in the database."};
                return result;
            }
        }
    }
    // the SQLite table
    std::string ddl = "CREATE TABLE " + QuoteIdentifier(physical) + " (";
    for (size_t c = 0; c < table.Columns.size(); ++c) {
        const TColumnDef& col = table.Columns[c];
        // Storage() gives the SQLite type and Collation() the comparison rule for the column. The
        // declared SQL Server type goes into the catalog alone.
        ddl += (c ? ", " : "") + QuoteIdentifier(col.Name) + " " + col.Type.Storage();
        if (*col.Type.Collation())
            ddl += std::string(" COLLATE ") + col.Type.Collation();
        if (!col.Nullable)
            ddl += " NOT NULL";
    }
    for (const TKeyDef& key : table.Keys) {
        std::string cols;
        for (const std::string& k : key.Columns)
            cols += (cols.empty() ? "" : ", ") + QuoteIdentifier(columnOf(k)->Name);
        // Declared as a real key in SQLite even though UNIQUE gets an extra index further down: a
        // foreign key can refer to such a key but not to an index on expressions.
        ddl += std::string(", ") + (key.Primary ? "PRIMARY KEY (" : "UNIQUE (") + cols + ")";
    }
    for (const TCheckDef& k : table.Checks) {
        TTranslator translator(*this, words);
        const std::string expression = translator.Region(k.From, k.To);
        // The name carries what ErrorOf needs for message 547, for example q$547$CK_a$Errs$c.
        ddl += ", CONSTRAINT " +
               QuoteIdentifier("q$547$" + k.Name + "$" + physical + "$" + k.Column) + " CHECK (" +
               expression + ")";
    }
    std::vector<std::pair<int64_t, std::vector<std::string>>> references;
    for (const TForeignDef& f : table.ForeignKeys) {
        // A table that refers to itself is not in the catalog yet, so it is recognised by name and
        // uses its own id and physical name.
        const bool self =
            ToLower(f.Table) == ToLower(table.Name) && ToLower(f.Schema) == ToLower(table.Schema);
        const auto parent = self ? nullptr : Table(f.Schema, f.Table);
        if (!self && !parent)
            return fail(1767,
                        "Foreign key '" + f.Name + "' references invalid table '" + f.Table + "'.");
        std::vector<std::string> referenced = f.Referenced;
        if (referenced.empty() && parent) {
            // the primary key of the parent
            sqlite3_prepare_v2(FDb,
                               "SELECT c.name FROM __indexes i JOIN __index_columns ic ON "
                               "ic.object_id = i.object_id AND ic.index_id = i.index_id JOIN "
                               "__columns c ON c.object_id = ic.object_id AND c.column_id = "
                               "ic.column_id WHERE i.object_id = ?1 AND i.is_primary_key = 1 "
                               "ORDER BY ic.index_column_id",
                               -1, &st, nullptr);
            sqlite3_bind_int64(st, 1, parent->ObjectId);
            while (sqlite3_step(st) == SQLITE_ROW)
                referenced.push_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
        }
        std::string cols, refs;
        for (const std::string& c : f.Columns)
            cols += (cols.empty() ? "" : ", ") + QuoteIdentifier(c);
        for (const std::string& c : referenced)
            refs += (refs.empty() ? "" : ", ") + QuoteIdentifier(c);
        ddl += ", FOREIGN KEY (" + cols + ") REFERENCES " +
               QuoteIdentifier(self ? physical : parent->Physical) + " (" + refs + ")";
        if (!f.OnDelete.empty() && f.OnDelete != "NO ACTION")
            ddl += " ON DELETE " + f.OnDelete;
        // Runs parallel to table.ForeignKeys. The catalog rows written later read the parent's id
        // and columns from here by the same index.
        references.emplace_back(self ? objectId : parent->ObjectId, referenced);
    }
    // STRICT makes SQLite reject a value of the wrong storage class, where it would normally store
    // it as it is.
    ddl += ") STRICT";

    TError error;
    // Works inside a client's transaction as well as without one. Outside, SQLite starts a
    // transaction for the savepoint and commits it on release.
    if (!Exec("SAVEPOINT create_table", error)) {
        result.Error = error;
        return result;
    }
    auto undo = [&](const TError& e) {
        TError ignored;
        // Rolling back to a savepoint leaves it open, so it is released too. Otherwise it would
        // stay on the connection and keep later work uncommitted.
        Exec("ROLLBACK TO create_table; RELEASE create_table", ignored);
        result.Error = e;
        return result;
    };
    if (!Exec(ddl, error))
        return undo(error);
    sqlite3_prepare_v2(FDb, "INSERT INTO __objects VALUES (?1, ?2, ?3, 'U', ?4)", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, objectId);
    sqlite3_bind_text(st, 2, table.Name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 3, schemaId);
    sqlite3_bind_text(st, 4, physical.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
    for (size_t c = 0; c < table.Columns.size(); ++c) {
        const TColumnDef& col = table.Columns[c];
        const TSqlType& t = col.Type;
        // The starting values mean NULL in the catalog. charLength needs -2 for that, because -1
        // is the real answer for a max type.
        int64_t maxLength = 0, charLength = -2, precision = -1, scale = -1;
        if (t.Name == "char" || t.Name == "varchar" || t.Name == "nchar" || t.Name == "nvarchar" ||
            t.Name == "binary" || t.Name == "varbinary") {
            charLength = t.Length;
            // Length in bytes against length in characters: nvarchar(50) has 100 and 50,
            // varchar(50) has 50 twice, and a max type has -1 for both.
            maxLength = t.Length < 0 ? -1 : t.IsUnicode() ? 2 * t.Length : t.Length;
        } else if (t.Name == "text" || t.Name == "ntext" || t.Name == "image") {
            maxLength = 16;
            charLength = t.Name == "ntext" ? 1073741823 : 2147483647;
        } else if (t.Name == "xml") {
            maxLength = -1;
            charLength = -1;
        } else if (t.IsInteger() || t.Name == "bit") {
            maxLength = t.Name == "bigint" ? 8 : t.Name == "int" ? 4 : t.Name == "smallint" ? 2 : 1;
            precision = t.Name == "bigint"     ? 19
                        : t.Name == "int"      ? 10
                        : t.Name == "smallint" ? 5
                        : t.Name == "tinyint"  ? 3
                                               : 1;
            scale = 0;
        } else if (t.IsApprox()) {
            maxLength = t.Name == "real" ? 4 : 8;
            precision = t.Name == "real" ? 24 : 53;
        } else if (t.IsExact()) {
            precision = t.Precision;
            scale = t.Scale;
            // The bytes of a decimal depend on its precision: decimal(5,2) takes 5, decimal(10,3)
            // takes 9 and decimal(38,10) takes 17.
            maxLength = t.Name == "money"        ? 8
                        : t.Name == "smallmoney" ? 4
                        : precision <= 9         ? 5
                        : precision <= 19        ? 9
                        : precision <= 28        ? 13
                                                 : 17;
        } else if (t.IsDateTime()) {
            maxLength = t.Name == "date"             ? 3
                        : t.Name == "smalldatetime"  ? 4
                        : t.Name == "datetimeoffset" ? 10
                        : t.Name == "time"           ? 5
                                                     : 8;
            scale = t.Name == "date" || t.Name == "smalldatetime" ? 0
                    : t.Name == "datetime"                        ? 3
                                                                  : t.Scale;
        } else if (t.Name == "uniqueidentifier") {
            maxLength = 16;
        } else if (t.Name == "rowversion") {
            maxLength = 8;
        }
        sqlite3_prepare_v2(
            FDb, "INSERT INTO __columns VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
            -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, objectId);
        sqlite3_bind_int64(st, 2, static_cast<int64_t>(c + 1));
        sqlite3_bind_text(st, 3, col.Name.c_str(), -1, SQLITE_TRANSIENT);
        // The catalog shows rowversion under the name timestamp. The full type text in the last
        // column keeps the type's own form, because TableByPhysical parses that one.
        const std::string typeName = t.Name == "rowversion" ? "timestamp" : t.Name;
        sqlite3_bind_text(st, 4, typeName.c_str(), -1, SQLITE_TRANSIENT);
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
        // An empty default is stored as NULL, the sign for none. A given one is brought into the
        // catalog's bracketed form first.
        if (col.Default.empty())
            sqlite3_bind_null(st, 13);
        else
            sqlite3_bind_text(st, 13, DefaultText(col.Default).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 14, t.Text().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    int indexId = 2;
    for (const TKeyDef& key : table.Keys) {
        // Id 1 is kept for the primary key, and the UNIQUE constraints count from 2. CreateIndex
        // continues after the highest.
        const int id = key.Primary ? 1 : indexId++;
        sqlite3_prepare_v2(FDb, "INSERT INTO __indexes VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6)", -1, &st,
                           nullptr);
        sqlite3_bind_int64(st, 1, objectId);
        sqlite3_bind_int(st, 2, id);
        sqlite3_bind_text(st, 3, key.Name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 4, key.Primary ? 1 : 0);
        sqlite3_bind_int(st, 5, key.Primary ? 1 : 2);
        sqlite3_bind_int(st, 6, key.Primary ? 0 : 1);
        sqlite3_step(st);
        sqlite3_finalize(st);
        std::vector<std::string> names;
        for (const std::string& k : key.Columns)
            names.push_back(columnOf(k)->Name);
        // Finds the columns through __columns by name, so it has to come after the loop that wrote
        // them.
        AddIndexColumns(objectId, id, names);
        if (!key.Primary) {
            // SQL Server lets a unique key hold one NULL only
            std::string exprs;
            for (const std::string& k : key.Columns) {
                const TColumnDef* col = columnOf(k);
                // SQLite treats NULLs in a unique index as different from each other. The index
                // therefore holds a substitute of another storage class, a blob for text and
                // numbers or a text for blobs, which two NULLs share and a real value cannot
                // equal.
                exprs += (exprs.empty() ? "" : ", ") + std::string("ifnull(") +
                         QuoteIdentifier(col->Name) + ", " +
                         (std::string(col->Type.Storage()) == "BLOB" ? "''" : "X'00'") + ")";
                // An expression does not inherit the column's collation. Without this, A and a
                // would count as different in the index although the column treats them as equal.
                if (*col->Type.Collation())
                    exprs += std::string(" COLLATE ") + col->Type.Collation();
            }
            if (!Exec("CREATE UNIQUE INDEX " +
                          QuoteIdentifier("q$ux$" + std::to_string(objectId) + "$" +
                                          std::to_string(id)) +
                          " ON " + QuoteIdentifier(physical) + " (" + exprs + ")",
                      error))
                return undo(error);
        }
    }
    for (size_t f = 0; f < table.ForeignKeys.size(); ++f) {
        const TForeignDef& fk = table.ForeignKeys[f];
        for (size_t k = 0; k < fk.Columns.size(); ++k) {
            sqlite3_prepare_v2(FDb,
                               "INSERT INTO __foreign_keys VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", -1,
                               &st, nullptr);
            // Keys are numbered from the table's id plus 1, inside the gap that NewObjectId
            // leaves. A key over two columns writes two rows with the same id and positions 1 and
            // 2.
            sqlite3_bind_int64(st, 1, objectId + 1 + static_cast<int64_t>(f));
            sqlite3_bind_int64(st, 2, objectId);
            sqlite3_bind_text(st, 3, fk.Name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 4, static_cast<int64_t>(k + 1));
            sqlite3_bind_text(st, 5, fk.Columns[k].c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 6, references[f].first);
            const std::string ref =
                k < references[f].second.size() ? references[f].second[k] : std::string();
            sqlite3_bind_text(st, 7, ref.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_finalize(st);
        }
    }
    for (const TCheckDef& k : table.Checks) {
        sqlite3_prepare_v2(FDb, "INSERT INTO __checks VALUES (?1, ?2, ?3)", -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, objectId);
        sqlite3_bind_text(st, 2, k.Name.c_str(), -1, SQLITE_TRANSIENT);
        // The catalog keeps the CHECK in its T-SQL form, while the SQLite table above has the
        // translated one.
        sqlite3_bind_text(st, 3, ("(" + JoinTokens(words, k.From, k.To) + ")").c_str(), -1,
                          SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    Exec("RELEASE create_table", error);
    // NewObjectId counts from the highest id in use, so a new table can get the id of one just
    // dropped. Its identity counter must not carry over.
    TShared::ResetIdentity(objectId);
    SchemaChanged();
    return result;
}

void TEngine::AddIndexColumns(int64_t objectId, int indexId,
                              const std::vector<std::string>& columns) {
    // Writes the key columns in order, with positions from 1. A name that __columns does not hold
    // adds no row, so callers pass the names as stored.
    int ordinal = 1;
    for (const std::string& column : columns) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(FDb,
                           "INSERT INTO __index_columns SELECT ?1, ?2, ?3, column_id FROM "
                           "__columns WHERE object_id = ?1 AND name = ?4",
                           -1, &st, nullptr);
        sqlite3_bind_int64(st, 1, objectId);
        sqlite3_bind_int(st, 2, indexId);
        sqlite3_bind_int(st, 3, ordinal++);
        sqlite3_bind_text(st, 4, column.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
}

TStatementResult TEngine::DropTable(const std::vector<TToken>& words) {
    TStatementResult result;
    size_t i = 2;
    bool ifExists = false;
    if (i + 1 < words.size() && words[i].Upper == "IF" && words[i + 1].Upper == "EXISTS") {
        ifExists = true;
        i += 2;
    }
    // Several tables may be named. One that does not exist sets the error, but the names after it
    // are still processed.
    while (i < words.size()) {
        std::string schema = "dbo", name;
        if (!ReadName(words, i, schema, name)) {
            result.Error = TError{102, 15, 1, "Incorrect syntax near 'TABLE'."};
            return result;
        }
        const auto table = Table(schema, name);
        // A view of that name does not count, as it needs DROP VIEW.
        if (!table || table->Type != 'U') {
            if (!ifExists)
                result.Error = TError{3701, 11, 5,
                                      "Cannot drop the table '" + name +
                                          "', because it does not exist or you do not have "
                                          "permission."};
        } else {
            sqlite3_stmt* st = nullptr;
            // A key of the table to itself does not stand in the way. One from another table does,
            // and the drop is then refused before anything is changed.
            sqlite3_prepare_v2(FDb,
                               "SELECT 1 FROM __foreign_keys WHERE referenced_object_id = ?1 AND "
                               "object_id <> ?1",
                               -1, &st, nullptr);
            sqlite3_bind_int64(st, 1, table->ObjectId);
            const bool referenced = sqlite3_step(st) == SQLITE_ROW;
            sqlite3_finalize(st);
            if (referenced) {
                result.Error = TError{3726, 16, 1,
                                      "Could not drop object '" + table->ShortName() +
                                          "' because it is referenced by a FOREIGN KEY "
                                          "constraint."};
                return result;
            }
            const std::string id = std::to_string(table->ObjectId);
            TError error;
            // Removes the table and its traces in the six catalog tables by one call. If the drop
            // itself fails, SQLite does not go on to the deletes.
            if (!Exec("DROP TABLE " + QuoteIdentifier(table->Physical) +
                          "; DELETE FROM __objects WHERE object_id = " + id +
                          "; DELETE FROM __columns WHERE object_id = " + id +
                          "; DELETE FROM __indexes WHERE object_id = " + id +
                          "; DELETE FROM __index_columns WHERE object_id = " + id +
                          "; DELETE FROM __foreign_keys WHERE object_id = " + id +
                          "; DELETE FROM __checks WHERE object_id = " + id + ";",
                      error)) {
                result.Error = error;
                return result;
            }
            // Done once the drop has succeeded, so that a table created later under the same id
            // starts at its own seed.
            TShared::ResetIdentity(table->ObjectId);
            SchemaChanged();
        }
        if (i < words.size() && words[i].Text == ",")
            ++i;
        else
            break;
    }
    return result;
}

TStatementResult TEngine::CreateIndex(const std::vector<TToken>& words) {
    TStatementResult result;
    size_t i = 1;
    bool unique = false;
    // Passes over the words before INDEX, notes UNIQUE and ignores CLUSTERED and NONCLUSTERED.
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
    std::string schema = "dbo", name;
    ReadName(words, i, schema, name);
    const auto table = Table(schema, name);
    if (!table) {
        result.Error = TError{1088, 16, 12,
                              "Cannot find the object \"" + name +
                                  "\" because it does not exist or you do not have permissions."};
        return result;
    }
    std::vector<std::string> columns;
    if (i < words.size() && words[i].Text == "(") {
        const size_t close = MatchParen(words, i);
        columns = NameList(words, i, close);
    }
    std::string exprs;
    for (std::string& c : columns) {
        // Each column is checked before SQLite sees the statement, so the client gets SQL Server's
        // 1911 or 1919.
        const int k = table->Find(c);
        if (k < 0) {
            result.Error = TError{
                1911, 16, 1, "Column name '" + c + "' does not exist in the target table or view."};
            return result;
        }
        const TColumnMeta& col = table->Columns[static_cast<size_t>(k)];
        if (IsLob(col.Type)) {
            result.Error = TError{1919, 16, 1,
                                  "Column '" + col.Name + "' in table '" + table->ShortName() +
                                      "' is of a type that is invalid for use as a key column in "
                                      "an index."};
            return result;
        }
        // Replaced by the stored spelling, which AddIndexColumns later uses for its lookup.
        c = col.Name;
        if (unique) {
            // The same substitute for NULL as for UNIQUE constraints: two rows with NULL in the
            // column are duplicates here. An ordinary index has no need of it.
            exprs += (exprs.empty() ? "" : ", ") + std::string("ifnull(") +
                     QuoteIdentifier(col.Name) + ", " +
                     (std::string(col.Type.Storage()) == "BLOB" ? "''" : "X'00'") + ")";
            if (*col.Type.Collation())
                exprs += std::string(" COLLATE ") + col.Type.Collation();
        } else {
            exprs += (exprs.empty() ? "" : ", ") + QuoteIdentifier(col.Name);
        }
    }
    sqlite3_stmt* st = nullptr;
    // The aggregate gives one row even for a table without indexes: 2 for the next id and NULL,
    // read as 0, for the count of equal names. Id 1 stays free for a primary key.
    sqlite3_prepare_v2(FDb,
                       "SELECT coalesce(max(index_id), 1) + 1, sum(name = ?2) FROM __indexes "
                       "WHERE object_id = ?1",
                       -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, table->ObjectId);
    sqlite3_bind_text(st, 2, indexName.c_str(), -1, SQLITE_TRANSIENT);
    int indexId = 2;
    bool exists = false;
    if (sqlite3_step(st) == SQLITE_ROW) {
        indexId = std::max(2, sqlite3_column_int(st, 0));
        exists = sqlite3_column_int(st, 1) > 0;
    }
    sqlite3_finalize(st);
    if (exists) {
        result.Error =
            TError{1913, 16, 1,
                   "The operation failed because an index or statistics with name '" + indexName +
                       "' already exists on table '" + table->ShortName() + "'."};
        return result;
    }
    // SQLite keeps index names in one set for the whole database, while T-SQL needs them unique
    // per table. A name made from the two ids cannot collide.
    const std::string sqliteName = std::string(unique ? "q$ux$" : "q$ix$") +
                                   std::to_string(table->ObjectId) + "$" + std::to_string(indexId);
    TError error;
    if (!Exec(std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " +
                  QuoteIdentifier(sqliteName) + " ON " + QuoteIdentifier(table->Physical) + " (" +
                  exprs + ")",
              error)) {
        // Rows already in the table break the new rule. The index is not in the catalog yet, so
        // KeyViolation answers with its general 2627, which is turned into the error of the CREATE
        // statement here.
        if (error.Number == 2627 || error.Number == 2601)
            error = {1505, 16, 1,
                     "The CREATE UNIQUE INDEX statement terminated because a duplicate key was "
                     "found for the object name '" +
                         table->ShortName() + "' and the index name '" + indexName + "'."};
        result.Error = error;
        return result;
    }
    // The fixed values say: not a primary key, type 2 and not a constraint. DropIndex reads them
    // to see that this index may be dropped.
    sqlite3_prepare_v2(FDb, "INSERT INTO __indexes VALUES (?1, ?2, ?3, ?4, 0, 2, 0)", -1, &st,
                       nullptr);
    sqlite3_bind_int64(st, 1, table->ObjectId);
    sqlite3_bind_int(st, 2, indexId);
    sqlite3_bind_text(st, 3, indexName.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, unique ? 1 : 0);
    sqlite3_step(st);
    sqlite3_finalize(st);
    AddIndexColumns(table->ObjectId, indexId, columns);
    SchemaChanged();
    return result;
}

TStatementResult TEngine::DropIndex(const std::vector<TToken>& words) {
    TStatementResult result;
    // DROP INDEX name ON table | DROP INDEX table.name
    size_t i = 2;
    std::string schema = "dbo", first, indexName, tableName;
    // ReadName treats ix alone and T.ix alike. If no ON follows, what it took for the schema is
    // really the table, and the values are moved accordingly.
    ReadName(words, i, schema, first);
    if (i < words.size() && words[i].Upper == "ON") {
        indexName = first;
        ++i;
        schema = "dbo";
        ReadName(words, i, schema, tableName);
    } else {
        indexName = first;
        tableName = schema;
        schema = "dbo";
    }
    const auto table = Table(schema, tableName);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(FDb,
                       "SELECT index_id, is_unique, is_primary_key + is_unique_constraint FROM "
                       "__indexes WHERE object_id = ?1 AND name = ?2",
                       -1, &st, nullptr);
    // An unknown table is searched as id 0, which matches nothing, so a missing table and a
    // missing index end in the same error 3701.
    sqlite3_bind_int64(st, 1, table ? table->ObjectId : 0);
    sqlite3_bind_text(st, 2, indexName.c_str(), -1, SQLITE_TRANSIENT);
    int indexId = -1;
    bool unique = false, constraint = false;
    if (sqlite3_step(st) == SQLITE_ROW) {
        indexId = sqlite3_column_int(st, 0);
        unique = sqlite3_column_int(st, 1) != 0;
        constraint = sqlite3_column_int(st, 2) != 0;
    }
    sqlite3_finalize(st);
    if (indexId < 0) {
        result.Error = TError{3701, 11, 7,
                              "Cannot drop the index '" + tableName + "." + indexName +
                                  "', because it does not exist or you do not have permission."};
        return result;
    }
    // The index of a key goes away with its constraint and not by DROP INDEX.
    if (constraint) {
        result.Error = TError{3723, 16, 4,
                              "An explicit DROP INDEX is not allowed on index '" + tableName + "." +
                                  indexName +
                                  "'. It is being used for PRIMARY KEY or UNIQUE constraint "
                                  "enforcement."};
        return result;
    }
    // table is not null here, since an index was found under its id.
    const std::string id = std::to_string(table->ObjectId);
    TError error;
    if (!Exec("DROP INDEX " +
                  QuoteIdentifier(std::string(unique ? "q$ux$" : "q$ix$") + id + "$" +
                                  std::to_string(indexId)) +
                  "; DELETE FROM __indexes WHERE object_id = " + id +
                  " AND index_id = " + std::to_string(indexId) +
                  "; DELETE FROM __index_columns WHERE object_id = " + id +
                  " AND index_id = " + std::to_string(indexId) + ";",
              error))
        result.Error = error;
    SchemaChanged();
    return result;
}

TStatementResult TEngine::CreateView(const std::vector<TToken>& words,
                                     const std::string& statement) {
    (void)statement;
    TStatementResult result;
    size_t i = 2;
    std::string schema = "dbo", name;
    if (!ReadName(words, i, schema, name)) {
        result.Error = TError{102, 15, 1, "Incorrect syntax near 'VIEW'."};
        return result;
    }
    if (Table(schema, name)) {
        result.Error =
            TError{2714, 16, 3, "There is already an object named '" + name + "' in the database."};
        return result;
    }
    while (i < words.size() && words[i].Upper != "AS")
        ++i;
    if (i >= words.size()) {
        result.Error = TError{102, 15, 1, "Incorrect syntax near '" + name + "'."};
        return result;
    }
    // The words after AS form a list of their own, so the range passed to Region starts at 0.
    const std::vector<TToken> query(words.begin() + static_cast<long>(i) + 1, words.end());
    TTranslator translator(*this, query);
    const std::string select = translator.Region(0, query.size());
    if (translator.Error) {
        result.Error = translator.Error;
        return result;
    }
    const std::string physical = PhysicalName(schema, name);
    TError error;
    if (!Exec("CREATE VIEW " + QuoteIdentifier(physical) + " AS " + select, error)) {
        result.Error = error;
        return result;
    }
    const int64_t objectId = NewObjectId();
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(FDb,
                       "INSERT INTO __objects SELECT ?1, ?2, schema_id, 'V', ?3 FROM __schemas "
                       "WHERE name = ?4",
                       -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, objectId);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, physical.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 4, schema.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_finalize(st);
    // the view's columns with the types of the columns they come from
    sqlite3_prepare_v2(FDb, ("SELECT * FROM " + QuoteIdentifier(physical)).c_str(), -1, &st,
                       nullptr);
    const int n = sqlite3_column_count(st);
    for (int c = 0; c < n; ++c) {
        TSqlType type;
        // The type for columns that are expressions and have no origin in a table.
        ParseSqlType("nvarchar(max)", type);
        const char* table = sqlite3_column_table_name(st, c);
        const char* origin = sqlite3_column_origin_name(st, c);
        if (table != nullptr && origin != nullptr) {
            const auto meta = TableByPhysical(table);
            const int k = meta ? meta->Find(origin) : -1;
            // The origin is followed through the view down to the base table, so a column of
            // nvarchar(50) is described as that in the view as well.
            if (k >= 0)
                type = meta->Columns[static_cast<size_t>(k)].Type;
        }
        sqlite3_stmt* ins = nullptr;
        // Columns of a view are recorded as nullable, without identity, default, precision or
        // scale.
        sqlite3_prepare_v2(FDb,
                           "INSERT INTO __columns VALUES (?1,?2,?3,?4,?5,?6,NULL,NULL,1,0,1,1,"
                           "NULL,?7)",
                           -1, &ins, nullptr);
        sqlite3_bind_int64(ins, 1, objectId);
        sqlite3_bind_int(ins, 2, c + 1);
        sqlite3_bind_text(ins, 3, sqlite3_column_name(st, c), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, type.Name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 5,
                         type.Length < 0    ? -1
                         : type.IsUnicode() ? 2 * type.Length
                                            : type.Length);
        if (type.IsCharacter())
            sqlite3_bind_int(ins, 6, type.Length);
        else
            sqlite3_bind_null(ins, 6);
        sqlite3_bind_text(ins, 7, type.Text().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(ins);
        sqlite3_finalize(ins);
    }
    // st is still needed inside the loop for the column names, so it is finalised after it.
    sqlite3_finalize(st);
    SchemaChanged();
    return result;
}

TStatementResult TEngine::DropView(const std::vector<TToken>& words) {
    TStatementResult result;
    size_t i = 2;
    bool ifExists = false;
    if (i + 1 < words.size() && words[i].Upper == "IF" && words[i + 1].Upper == "EXISTS") {
        ifExists = true;
        i += 2;
    }
    std::string schema = "dbo", name;
    ReadName(words, i, schema, name);
    const auto view = Table(schema, name);
    // A table of that name is refused as well. With IF EXISTS both cases succeed silently.
    if (!view || view->Type != 'V') {
        if (!ifExists)
            result.Error = TError{3701, 11, 5,
                                  "Cannot drop the view '" + name +
                                      "', because it does not exist or you do not have "
                                      "permission."};
        return result;
    }
    const std::string id = std::to_string(view->ObjectId);
    TError error;
    // A view has rows in two of the catalog tables alone, as it owns no indexes, keys or checks.
    if (!Exec("DROP VIEW " + QuoteIdentifier(view->Physical) +
                  "; DELETE FROM __objects WHERE object_id = " + id +
                  "; DELETE FROM __columns WHERE object_id = " + id + ";",
              error))
        result.Error = error;
    SchemaChanged();
    return result;
}

// Supports one form, adding a single column. Everything else gets an explicit error, so a test
// does not go on with a table that was not changed.
TStatementResult TEngine::AlterTable(const std::vector<TToken>& words) {
    TStatementResult result;
    size_t i = 2;
    std::string schema = "dbo", name;
    ReadName(words, i, schema, name);
    const auto table = Table(schema, name);
    if (!table) {
        result.Error = TError{4902, 16, 1,
                              "Cannot find the object \"" + name +
                                  "\" because it does not exist or you do not have permissions."};
        return result;
    }
    if (i + 1 < words.size() && words[i].Upper == "ADD" && words[i + 1].Upper != "CONSTRAINT" &&
        words[i + 1].Upper != "PRIMARY" && words[i + 1].Upper != "FOREIGN" &&
        words[i + 1].Upper != "UNIQUE" && words[i + 1].Upper != "CHECK") {
        // ADD column type [NULL | NOT NULL] [DEFAULT value]
        std::vector<TToken> create = Words(Tokenize("CREATE TABLE t ("));
        create.insert(create.end(), words.begin() + static_cast<long>(i) + 1, words.end());
        create.push_back({TToken::TKind::Symbol, ")", ")"});
        TTableDef def;
        const std::string wrong = ParseCreateTable(create, def);
        // Two columns or a key in the added part go beyond what is done below and are refused
        // before any change.
        if (!wrong.empty() || def.Columns.size() != 1 || !def.Keys.empty()) {
            result.Error =
                TError{50000, 16, 1, "This ALTER TABLE is not supported by the test double."};
            return result;
        }
        TColumnDef& col = def.Columns[0];
        if (!ParseSqlType(col.TypeName, col.TypeArgs, col.Type)) {
            result.Error = TError{2715, 16, 6,
                                  "Column, parameter, or variable #1: Cannot find data type " +
                                      col.TypeName + "."};
            return result;
        }
        if (table->Find(col.Name) >= 0) {
            result.Error =
                TError{2705, 16, 4,
                       "Column names in each table must be unique. Column name '" + col.Name +
                           "' in table '" + name + "' is specified more than once."};
            return result;
        }
        std::string ddl = "ALTER TABLE " + QuoteIdentifier(table->Physical) + " ADD COLUMN " +
                          QuoteIdentifier(col.Name) + " " + col.Type.Storage();
        if (*col.Type.Collation())
            ddl += std::string(" COLLATE ") + col.Type.Collation();
        TError error;
        if (!Exec(ddl, error)) {
            result.Error = error;
            return result;
        }
        sqlite3_stmt* st = nullptr;
        // The aggregate over the table's own columns gives one row with the next free column_id,
        // after three columns 4.
        sqlite3_prepare_v2(FDb,
                           "INSERT INTO __columns SELECT ?1, coalesce(max(column_id), 0) + 1, ?2, "
                           "?3, ?4, ?5, ?6, ?7, ?8, 0, 1, 1, ?9, ?10 FROM __columns WHERE "
                           "object_id = ?1",
                           -1, &st, nullptr);
        const TSqlType& t = col.Type;
        sqlite3_bind_int64(st, 1, table->ObjectId);
        sqlite3_bind_text(st, 2, col.Name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, t.Name.c_str(), -1, SQLITE_TRANSIENT);
        // Bytes for the maximum length, two per character for Unicode types, and -1 for the max
        // types.
        sqlite3_bind_int(st, 4, t.Length < 0 ? -1 : t.IsUnicode() ? 2 * t.Length : t.Length);
        if (t.IsCharacter())
            sqlite3_bind_int(st, 5, t.Length);
        else
            sqlite3_bind_null(st, 5);
        if (t.IsExact() || t.IsInteger()) {
            sqlite3_bind_int(st, 6, t.Precision);
            sqlite3_bind_int(st, 7, t.Scale);
        } else {
            sqlite3_bind_null(st, 6);
            sqlite3_bind_null(st, 7);
        }
        sqlite3_bind_int(st, 8, col.Nullable ? 1 : 0);
        if (col.Default.empty())
            sqlite3_bind_null(st, 9);
        else
            sqlite3_bind_text(st, 9, DefaultText(col.Default).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 10, t.Text().c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
        // Cached plans with a star or without a column list were built for the old set of columns.
        SchemaChanged();
        return result;
    }
    result.Error = TError{50000, 16, 1, "This ALTER TABLE is not supported by the test double."};
    return result;
}

TStatementResult TEngine::Truncate(const std::vector<TToken>& words) {
    TStatementResult result;
    size_t i = 2;
    std::string schema = "dbo", name;
    ReadName(words, i, schema, name);
    const auto table = Table(schema, name);
    if (!table || table->Type != 'U') {
        result.Error = TError{4701, 16, 1,
                              "Cannot find the object \"" + name +
                                  "\" because it does not exist or you do not have permissions."};
        return result;
    }
    sqlite3_stmt* st = nullptr;
    // A key that refers to this table prevents the truncation even when no row uses it, and one
    // from the table to itself counts too. DropTable is more lenient there.
    sqlite3_prepare_v2(FDb, "SELECT 1 FROM __foreign_keys WHERE referenced_object_id = ?1", -1, &st,
                       nullptr);
    sqlite3_bind_int64(st, 1, table->ObjectId);
    const bool referenced = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    if (referenced) {
        result.Error = TError{4712, 16, 1,
                              "Cannot truncate table '" + table->ShortName() +
                                  "' because it is being referenced by a FOREIGN KEY constraint."};
        return result;
    }
    TError error;
    // A DELETE without a condition. The catalog does not change, so the cached plans stay valid.
    if (!Exec("DELETE FROM " + QuoteIdentifier(table->Physical), error)) {
        result.Error = error;
        return result;
    }
    TShared::ResetIdentity(table->ObjectId); // TRUNCATE starts the identity at its seed again
    return result;
}

TStatementResult TEngine::SelectInto(const std::string& into, const std::string& query,
                                     const TParameters& parameters) {
    // Runs the query first and keeps its rows in memory, then creates the table from the column
    // types of that result and inserts the rows.
    TStatementResult result;
    TError error;
    if (!EnsureTransaction(error)) {
        result.Error = error;
        return result;
    }
    // The query without INTO gets a plan like any other. It is not used after Execute, because the
    // CREATE TABLE below makes the cache stale.
    TPlan* plan = PlanOf(query);
    if (plan == nullptr) {
        result.Error = TError{102, 15, 1, "Incorrect syntax near 'INTO'."};
        return result;
    }
    TStatementResult rows = Execute(*plan, parameters);
    if (rows.Error) {
        result.Error = rows.Error;
        return result;
    }
    std::string ddl = "CREATE TABLE " + into + " (";
    for (size_t c = 0; c < rows.Columns.size(); ++c) {
        if (rows.Columns[c].Name.empty()) {
            result.Error = TError{1038, 15, 5,
                                  "An object or column name is missing or empty. For SELECT INTO "
                                  "statements, verify each column has a name."};
            return result;
        }
        // Each column takes its type from the query's result, which for an expression may come
        // from the values. Going through T-SQL text and CreateTable fills the catalog as for a
        // table written by hand.
        ddl += (c ? ", " : "") + Bracket(rows.Columns[c].Name) + " " + rows.Columns[c].Type.Text() +
               " NULL";
    }
    ddl += ")";
    const std::vector<TToken> words = Words(Tokenize(ddl));
    TStatementResult created = CreateTable(words);
    if (created.Error) {
        result.Error = created.Error;
        return result;
    }
    size_t i = 2;
    std::string schema = "dbo", name;
    ReadName(words, i, schema, name);
    const auto table = Table(schema, name);
    // One mark per column: three columns give "?, ?, ?".
    std::string marks;
    for (size_t c = 0; c < rows.Columns.size(); ++c)
        marks += c ? ", ?" : "?";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        FDb,
        ("INSERT INTO " + QuoteIdentifier(table->Physical) + " VALUES (" + marks + ")").c_str(), -1,
        &st, nullptr);
    for (const auto& row : rows.Rows) {
        sqlite3_reset(st);
        // The values were converted when the query ran, so they go straight into the SQLite table.
        // rows lives until the end of the method, which the binding without a copy needs.
        for (size_t c = 0; c < row.size(); ++c)
            BindValue(st, static_cast<int>(c + 1), row[c]);
        if (sqlite3_step(st) != SQLITE_DONE) {
            result.Error =
                ErrorOf(sqlite3_errmsg(FDb), sqlite3_errcode(FDb), "INSERT", table->ObjectId);
            sqlite3_finalize(st);
            return result;
        }
    }
    sqlite3_finalize(st);
    result.Counted = !FNoCount;
    result.RowCount = rows.Rows.size();
    FRowCount = static_cast<int64_t>(rows.Rows.size());
    return result;
}

// --- bulk load ---

namespace {
// Puts a name into brackets and doubles a closing one: a]b becomes [a]]b], which reads back as the
// same name.
std::string Bracketed(const std::string& name) {
    std::string quoted = "[";
    for (char ch : name) {
        quoted += ch;
        if (ch == ']')
            quoted += ']';
    }
    return quoted + "]";
}
} // namespace

// Only checks the statement and notes its target. The rows arrive afterwards in a separate message
// and are stored by BulkLoad.
TStatementResult TEngine::InsertBulk(const std::vector<TToken>& w) {
    TStatementResult result;
    // Cleared first, so a refused INSERT BULK does not leave an older target that the next data
    // could go into.
    FBulk = TBulkTarget{};
    auto fail = [&](int number, const std::string& message) {
        result.Error = TError{number, 16, 1, message};
        return result;
    };
    size_t i = 2;
    std::string schema = "dbo", name;
    if (!ReadName(w, i, schema, name))
        return fail(102, "Incorrect syntax near 'BULK'.");
    const auto table = Table(schema, name);
    if (!table || table->Type != 'U')
        return fail(208, "Invalid object name '" + name + "'.");
    if (i < w.size() && w[i].Text == "(") {
        const size_t close = MatchParen(w, i);
        // In "(id int, amount decimal(10,3))" a name is expected at the start and after a comma
        // outside inner brackets. The words of the type in between are skipped, and so is the
        // comma in (10,3).
        bool expectName = true;
        int depth = 0;
        for (size_t k = i + 1; k < close && k < w.size(); ++k) {
            if (w[k].Kind == TToken::TKind::Symbol) {
                if (w[k].Text == "(")
                    ++depth;
                else if (w[k].Text == ")")
                    --depth;
                else if (w[k].Text == "," && depth == 0)
                    expectName = true;
                continue;
            }
            if (expectName && depth == 0) {
                // Checked now, so a wrong column is reported before the client starts to send
                // rows.
                if (table->Find(w[k].Text) < 0)
                    return fail(207, "Invalid column name '" + w[k].Text + "'.");
                expectName = false;
            }
        }
        i = close + 1;
    }
    if (i < w.size() && w[i].Upper == "WITH") {
        ++i;
        if (i >= w.size() || w[i].Text != "(")
            return fail(102, "Incorrect syntax near 'WITH'.");
        const size_t close = MatchParen(w, i);
        // Options are read word by word. Two of them change how BulkLoad stores rows, the others
        // are accepted, and an unknown one is a syntax error.
        for (size_t k = i + 1; k < close && k < w.size(); ++k) {
            const std::string& option = w[k].Upper;
            if (option == ",")
                continue;
            if (option == "CHECK_CONSTRAINTS")
                FBulk.CheckConstraints = true;
            else if (option == "KEEP_NULLS")
                FBulk.KeepNulls = true;
            else if (option == "FIRE_TRIGGERS" || option == "TABLOCK" || option == "KEEP_IDENTITY")
                continue; // the double has no triggers and no lock modes
            else if ((option == "ROWS_PER_BATCH" || option == "KILOBYTES_PER_BATCH") &&
                     k + 2 < close && w[k + 1].Text == "=")
                k += 2;
            else if (option == "ORDER" && k + 1 < close && w[k + 1].Text == "(")
                k = MatchParen(w, k + 1);
            else
                return fail(102, "Incorrect syntax near '" + w[k].Text + "'.");
        }
        i = close + 1;
    }
    if (i < w.size())
        return fail(102, "Incorrect syntax near '" + w[i].Text + "'.");
    // Set last, when nothing can fail any more. It is the sign BulkLoad looks for.
    FBulk.Pending = true;
    FBulk.Table = table->ObjectId;
    return result;
}

bool TEngine::RunFormatOnly(const std::string& statement, std::vector<TStatementResult>& results) {
    const std::vector<TToken> w = Words(Tokenize(statement));
    // Other statements are passed over in this mode: they neither run nor report an error.
    if (w.empty() || w[0].Upper != "SELECT")
        return true;
    // SELECT * FROM <table>: the columns as the bulk-copy client needs them, with identity and
    // nullability
    if (w.size() >= 4 && w[1].Text == "*" && w[2].Upper == "FROM") {
        size_t i = 3;
        std::string schema = "dbo", name;
        // Applies when nothing follows the table name. A query with a condition or a join takes
        // the general way below.
        if (ReadName(w, i, schema, name) && i == w.size()) {
            if (const auto table = Table(schema, name)) {
                TStatementResult r;
                r.HasRows = true;
                for (const TColumnMeta& m : table->Columns) {
                    TColumn column{m.Name, m.Type};
                    // Bit 0x0001 says nullable, 0x0010 identity, and 0x0008 is set for each
                    // column. An identity column that is NOT NULL gets 0x0018, an ordinary
                    // nullable one 0x0009.
                    column.Flags = static_cast<uint16_t>(0x0008 | (m.Nullable ? 0x0001 : 0) |
                                                         (m.Identity ? 0x0010 : 0));
                    r.Columns.push_back(std::move(column));
                }
                results.push_back(std::move(r));
                return true;
            }
        }
    }
    TPlan* plan = PlanOf(statement);
    if (plan == nullptr || plan->Kind != TPlan::TKind::Statement)
        return true;
    // The query really runs, without parameters, because the types of expressions may depend on
    // the values. Its rows are then dropped, and the columns remain.
    TStatementResult r = Execute(*plan, {});
    r.Rows.clear();
    const bool failed = r.Error.has_value();
    results.push_back(std::move(r));
    return failed ? AfterError(results.back()) : true;
}

// Stores the rows of one bulk load in a single unit. Rows normally go through one prepared insert
// with the values converted here; a row that needs a default goes through a translated INSERT.
TStatementResult TEngine::BulkLoad(TBulkReader& reader) {
    TStatementResult result;
    auto fail = [&](int number, const std::string& message) {
        result.Error = TError{number, 16, 1, message};
        return result;
    };
    const TBulkTarget bulk = FBulk;
    // Taken and cleared at once, so one INSERT BULK serves one load and a failure below leaves
    // nothing pending.
    FBulk = TBulkTarget{};
    if (!bulk.Pending)
        return fail(4002, "The incoming tabular data stream (TDS) protocol stream is incorrect. "
                          "Bulk-load data came without an INSERT BULK statement.");
    CheckCatalogVersion();
    // Looked up again by id, as the table can have been dropped between the two messages.
    const auto table = TableById(bulk.Table);
    if (!table)
        return fail(208, "Invalid object name.");
    if (const auto failure = TShared::TakeFailure("BULK LOAD " + table->ShortName())) {
        if (*failure == 0)
            std::_Exit(3);
        return fail(*failure, "The test double failed this bulk load with error " +
                                  std::to_string(*failure) + " as asked.");
    }
    // Entry k is the index in the table's columns for the k-th value of each row. The client may
    // send them in another order or leave some out.
    std::vector<int> columns;
    for (const std::string& name : reader.Names()) {
        const int c = table->Find(name);
        if (c < 0)
            return fail(207, "Invalid column name '" + name + "'.");
        columns.push_back(c);
    }
    // one batch: all rows or none. Without CHECK_CONSTRAINTS, SQL Server does not check CHECK
    // and FOREIGN KEY constraints of a bulk load.
    TError error;
    const bool own = FTranCount == 0;
    const bool skipKeys = own && !bulk.CheckConstraints;
    if (skipKeys)
        sqlite3_exec(FDb, "PRAGMA foreign_keys=OFF", nullptr, nullptr, nullptr);
    if (!bulk.CheckConstraints)
        sqlite3_exec(FDb, "PRAGMA ignore_check_constraints=ON", nullptr, nullptr, nullptr);
    // Restores both settings on every way out. The transaction has been ended by then through
    // COMMIT or undo, which foreign_keys needs in order to take effect.
    struct TRestore {
        sqlite3* Db;
        bool Keys, Checks;
        ~TRestore() {
            if (Checks)
                sqlite3_exec(Db, "PRAGMA ignore_check_constraints=OFF", nullptr, nullptr, nullptr);
            if (Keys)
                sqlite3_exec(Db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
        }
    } restore{FDb, skipKeys, !bulk.CheckConstraints};
    // Without a client transaction the load is one of its own. Inside one it is a savepoint, so
    // its failure leaves the client's earlier work in place.
    const bool begun = own ? Exec("BEGIN IMMEDIATE", error)
                           : EnsureTransaction(error) && Exec("SAVEPOINT q_bulk", error);
    if (!begun) {
        result.Error = error;
        return result;
    }
    // To be called before each return after this point that reports a failure. Otherwise the
    // transaction or savepoint would stay open on the connection.
    auto undo = [&] {
        TError ignored;
        if (own) {
            Exec("ROLLBACK", ignored);
        } else {
            Exec("ROLLBACK TO q_bulk", ignored);
            Exec("RELEASE q_bulk", ignored);
        }
    };

    const std::string head =
        "INSERT INTO " + Bracketed(table->Schema) + "." + Bracketed(table->Name);
    // omit marks the columns of the current row that take their default, planned is the set for
    // which the present plan was made.
    std::vector<bool> omit(columns.size()), planned;
    TPlan* plan = nullptr;
    sqlite3_stmt* indexedFor = nullptr;
    std::vector<int> indexes(columns.size());
    uint64_t stored = 0;

    // The rows of the common case go straight in: every value converted here by the rules of
    // its column (what q_store does inside a translated INSERT), into a plain SQLite INSERT.
    // Not when an explicit identity value is sent (IDENTITY_INSERT rules) or when a column the
    // load leaves out has a default of its own to compute.
    bool direct = true;
    std::string directNames, directValues;
    for (size_t k = 0; k < columns.size(); ++k) {
        // A supplied identity or rowversion value needs the checks of the translated INSERT, so
        // the short way is closed for the whole load.
        if (columns[k] == table->Identity || columns[k] == table->RowVersion)
            direct = false;
        directNames += (k == 0 ? "" : ", ") +
                       QuoteIdentifier(table->Columns[static_cast<size_t>(columns[k])].Name);
        directValues += (k == 0 ? "?" : ", ?") + std::to_string(k + 1);
    }
    for (int c = 0; c < static_cast<int>(table->Columns.size()); ++c) {
        if (std::find(columns.begin(), columns.end(), c) != columns.end())
            continue;
        const TColumnMeta& meta = table->Columns[static_cast<size_t>(c)];
        // An identity column that the client does not send gets its value from a function inside
        // the insert, with the slot telling it which column to count for.
        const std::string extra = c == table->Identity
                                      ? "q_identity(" + std::to_string(SlotOf(table, c)) + ")"
                                  : c == table->RowVersion ? std::string("q_rowversion()")
                                                           : std::string();
        if (!extra.empty()) {
            directNames += (directNames.empty() ? "" : ", ") + QuoteIdentifier(meta.Name);
            directValues += (directValues.empty() ? "" : ", ") + extra;
        } else if (!meta.Default.empty()) {
            direct = false;
        }
    }
    sqlite3_stmt* straight = nullptr;
    if (direct && !directNames.empty() &&
        sqlite3_prepare_v2(FDb,
                           ("INSERT INTO " + QuoteIdentifier(table->Physical) + " (" + directNames +
                            ") VALUES (" + directValues + ")")
                               .c_str(),
                           -1, &straight, nullptr) != SQLITE_OK) {
        // If the short insert cannot be prepared, straight stays null and each row takes the
        // longer way, which also produces the proper error.
        sqlite3_finalize(straight);
        straight = nullptr;
    }
    // Holds a reference, so it finalises whatever straight points to at the end. A null statement
    // is accepted by SQLite.
    struct TFinalize {
        sqlite3_stmt*& Stmt;
        ~TFinalize() { sqlite3_finalize(Stmt); }
    } finalize{straight};
    FSession.VerboseTruncation = GVerboseTruncation.load();
    const TStoreTarget target{table->QualifiedName, std::string_view()};
    std::vector<TValue> converted(columns.size()); // alive while the row is stepped
    std::vector<TValue> row;
    for (;;) {
        // The reader throws when the data is cut short or malformed. Rows stored so far are
        // undone, as a bulk load is stored whole or not at all.
        try {
            if (!reader.NextRow(row))
                break;
        } catch (const std::exception& e) {
            undo();
            return fail(4002, BrokenStreamMessage(e.what()));
        }
        // a value longer than its column: the client should have refused it
        for (size_t k = 0; k < columns.size(); ++k) {
            const TValue& v = row[k];
            const TSqlType& type = table->Columns[static_cast<size_t>(columns[k])].Type;
            // A quick test first: UTF-8 never has fewer bytes than the text has UTF-16 units or
            // code page bytes, so a value whose bytes fit the length needs no counting.
            if ((v.Kind != TValue::TKind::Text && v.Kind != TValue::TKind::Blob) ||
                type.Length <= 0 || v.Text.size() <= static_cast<size_t>(type.Length) ||
                !(type.IsCharacter() || type.IsBinary()))
                continue;
            // Counted in the unit of the type. Five letters of which three are accented take 8
            // bytes in UTF-8 but 5 units, and so they fit nvarchar(5).
            const size_t length = type.IsUnicode()     ? Utf16Units(v.Text)
                                  : type.IsCharacter() ? Utf8ToCp1252Bytes(v.Text).size()
                                                       : v.Text.size();
            if (length > static_cast<size_t>(type.Length)) {
                undo();
                return fail(4815, "Received an invalid column length from the bcp client for "
                                  "colid " +
                                      std::to_string(k + 1) + ".");
            }
        }
        // without KEEP_NULLS a NULL takes the column's default
        bool defaults = false;
        for (size_t k = 0; k < columns.size(); ++k) {
            omit[k] = !bulk.KeepNulls && row[k].Kind == TValue::TKind::Null &&
                      !table->Columns[static_cast<size_t>(columns[k])].Default.empty();
            defaults = defaults || omit[k];
        }
        // defaults is decided per row, so a load can mix both ways, and the order of the rows is
        // kept.
        if (straight != nullptr && !defaults) {
            sqlite3_reset(straight);
            for (size_t k = 0; k < columns.size(); ++k) {
                const TColumnMeta& meta = table->Columns[static_cast<size_t>(columns[k])];
                const TStoreTarget column{target.Table, meta.Name};
                TError storeError;
                // The conversion follows the declared type, since the plain insert contains no
                // conversion of its own. The first refused value ends the load.
                if (!ToStorage(meta.Type, row[k], TSource::NVarChar, FSession, &column,
                               converted[k], storeError)) {
                    undo();
                    result.Error = storeError;
                    FLastError = storeError.Number;
                    return result;
                }
                // Bound without a copy. converted keeps one entry per column, which stays in place
                // until the next row overwrites it after the reset.
                BindValue(straight, static_cast<int>(k + 1), converted[k]);
            }
            if (sqlite3_step(straight) != SQLITE_DONE) {
                const TError e =
                    ErrorOf(sqlite3_errmsg(FDb), sqlite3_errcode(FDb), "INSERT", table->ObjectId);
                // The error was read above, as undo runs further statements that would replace it.
                // The reset ends the failed insert before the rollback.
                sqlite3_reset(straight);
                undo();
                result.Error = e;
                FLastError = e.Number;
                return result;
            }
            ++stored;
            continue;
        }
        // The text of the INSERT depends on which columns are left out. Rows with the same pattern
        // share a plan, and a new pattern asks for another.
        if (plan == nullptr || omit != planned) {
            std::string names, values;
            for (size_t k = 0; k < columns.size(); ++k) {
                if (omit[k])
                    continue;
                names += (names.empty() ? "" : ", ") +
                         Bracketed(table->Columns[static_cast<size_t>(columns[k])].Name);
                // Parameters are named after the position in the stream. With columns id, name and
                // amount and a NULL in name, the text has @b0 and @b2, and the binding needs no
                // second mapping.
                values += (values.empty() ? "@b" : ", @b") + std::to_string(k);
            }
            // When each value of a row falls back to its default there is no column left to list,
            // and SQL has a form of its own for that.
            plan = PlanOf(names.empty() ? head + " DEFAULT VALUES"
                                        : head + " (" + names + ") VALUES (" + values + ")");
            planned = omit;
            // Forces the parameter positions to be looked up again for the new plan.
            indexedFor = nullptr;
        }
        TStatementResult r = ExecuteBound(*plan, [&](sqlite3_stmt* stmt) {
            // The positions belong to one prepared statement, and the lookup by name is done once
            // for it and not for each row.
            if (stmt != indexedFor) {
                for (size_t k = 0; k < columns.size(); ++k)
                    indexes[k] = omit[k] ? 0
                                         : sqlite3_bind_parameter_index(
                                               stmt, ("@b" + std::to_string(k)).c_str());
                indexedFor = stmt;
            }
            for (size_t k = 0; k < columns.size(); ++k)
                if (indexes[k] > 0)
                    BindValue(stmt, indexes[k], row[k]);
        });
        if (r.Error) {
            undo();
            result.Error = r.Error;
            FLastError = r.Error->Number;
            return result;
        }
        stored += r.RowCount;
    }
    // A failed COMMIT, for example because of a deferred rule or a lock, is undone like a failed
    // row, and the client gets the error.
    if (!Exec(own ? "COMMIT" : "RELEASE q_bulk", error)) {
        undo();
        result.Error = error;
        return result;
    }
    // The count is reported here whatever NOCOUNT says.
    result.Counted = true;
    result.RowCount = stored;
    FRowCount = static_cast<int64_t>(stored);
    FLastError = 0;
    return result;
}

} // namespace mssql_double
