// The T-SQL functions, operators and collations of the double, as SQLite functions.
#include "Internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>

namespace mssql_double {

// --- shared state ---

namespace {
// Process-wide counters: they are atomic, so they can be read and bumped from several threads
// without a mutex.
std::atomic<uint64_t> GCatalogVersion{1};
// NextRowVersion increments before it returns, so the first value handed out is 2001 and 2000
// itself is never given.
std::atomic<int64_t> GRowVersion{2000};
// Guards GIdentities. NextIdentity also holds it while it runs the caller's callback.
std::mutex GIdentityMutex;
std::map<int64_t, int64_t> GIdentities; // the last value given per table
std::mutex GFailureMutex;
// A planned failure: statements whose upper-cased text contains Match get Number, after Skip
// matching statements have passed, until Count of them have failed. The entries are guarded by
// GFailureMutex and kept in the order they were added.
struct TFailure {
    int Number;
    std::string Match;
    int Skip;
    int Count;
};
std::vector<TFailure> GFailures;
} // namespace

uint64_t TShared::CatalogVersion() {
    return GCatalogVersion.load();
}
// The increment is atomic, so two changes at once still move the version by two and neither is
// lost.
void TShared::CatalogChanged() {
    ++GCatalogVersion;
}
int64_t TShared::NextRowVersion() {
    return ++GRowVersion;
}

// Gives the next identity value of a table. The map entry, once there, is the truth; current is
// asked only when the table has no entry yet. It runs with GIdentityMutex held, and that mutex is
// not recursive, so the callback must not call NextIdentity, SeenIdentity, ResetIdentity or
// CurrentIdentity.
int64_t TShared::NextIdentity(int64_t objectId, int64_t seed, int64_t increment,
                              const std::function<std::optional<int64_t>()>& current) {
    std::lock_guard<std::mutex> lock(GIdentityMutex);
    auto it = GIdentities.find(objectId);
    if (it == GIdentities.end()) {
        const std::optional<int64_t> now = current();
        // Without a current value the entry starts one step before the seed, so that the addition
        // below lands on the seed itself: seed 100 and increment 10 store 90 and return 100. With
        // a current value of 41 and increment 1 the result is 42.
        it = GIdentities.emplace(objectId, now ? *now : seed - increment).first;
    }
    it->second += increment;
    return it->second;
}

// Takes note of a value that did not come from NextIdentity. A known entry only moves in the
// direction of the increment: with increment 1 and entry 10, a value of 15 moves it to 15 and a
// value of 7 leaves it. With a negative increment the test is mirrored.
void TShared::SeenIdentity(int64_t objectId, int64_t value, int64_t increment) {
    std::lock_guard<std::mutex> lock(GIdentityMutex);
    auto it = GIdentities.find(objectId);
    if (it == GIdentities.end())
        GIdentities[objectId] = value;
    else if ((increment > 0 && value > it->second) || (increment < 0 && value < it->second))
        it->second = value;
}

// Drops the entry instead of setting it, so the next NextIdentity call asks its callback for the
// starting point again.
void TShared::ResetIdentity(int64_t objectId) {
    std::lock_guard<std::mutex> lock(GIdentityMutex);
    GIdentities.erase(objectId);
}

// Empty until a value has been given or seen for the table since the start of the process or the
// last reset.
std::optional<int64_t> TShared::CurrentIdentity(int64_t objectId) {
    std::lock_guard<std::mutex> lock(GIdentityMutex);
    const auto it = GIdentities.find(objectId);
    if (it == GIdentities.end())
        return std::nullopt;
    return it->second;
}

void TShared::AddFailure(int number, const std::string& match, int skip, int count) {
    std::lock_guard<std::mutex> lock(GFailureMutex);
    // The pattern is upper-cased here once, because TakeFailure searches in the upper-cased
    // statement; both sides must be folded the same way for the match to ignore case.
    GFailures.push_back({number, ToUpper(match), skip, count});
}

void TShared::ClearFailures() {
    std::lock_guard<std::mutex> lock(GFailureMutex);
    GFailures.clear();
}

// Decides whether a statement shall fail and uses up one planned failure if so. With Skip 1 and
// Count 2, the first matching statement passes, the second and third return the number, and the
// entry is then gone.
std::optional<int> TShared::TakeFailure(const std::string& statement) {
    std::lock_guard<std::mutex> lock(GFailureMutex);
    // Leaves early so that ordinary statements are not copied and upper-cased when no failure is
    // planned.
    if (GFailures.empty())
        return std::nullopt;
    const std::string upper = ToUpper(statement);
    for (auto it = GFailures.begin(); it != GFailures.end(); ++it) {
        if (upper.find(it->Match) == std::string::npos)
            continue;
        // An entry that is still skipping counts the statement and lets the search go on, so a
        // later entry that also matches can still fail it.
        if (it->Skip > 0) {
            --it->Skip;
            continue;
        }
        // Copied before the erase below, which destroys the entry and invalidates the iterator.
        const int number = it->Number;
        // The entry goes when its count is used up. A Count of 0 or less therefore still fails one
        // statement, just as 1 does.
        if (--it->Count <= 0)
            GFailures.erase(it);
        return number;
    }
    return std::nullopt;
}

namespace {

// The user data is the engine pointer that RegisterFunctions gave to SQLite. It is not owned here,
// so the engine has to live as long as its functions can be called.
TEngine& EngineOf(sqlite3_context* c) {
    return *static_cast<TEngine*>(sqlite3_user_data(c));
}

// Reads a value into out, whose text keeps its room from the last value.
void ReadValue(sqlite3_value* v, TValue& out) {
    // Null is set first, so the default branch has nothing left to do. Integer and Real are not
    // cleared and may hold the value of an earlier call; only the member that belongs to Kind may
    // be read.
    out.Kind = TValue::TKind::Null;
    out.Text.clear();
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
        out.Kind = TValue::TKind::Integer;
        out.Integer = sqlite3_value_int64(v);
        break;
    case SQLITE_FLOAT:
        out.Kind = TValue::TKind::Real;
        out.Real = sqlite3_value_double(v);
        break;
    case SQLITE_TEXT:
        out.Kind = TValue::TKind::Text;
        // Copied by length and not up to a NUL, so text with an embedded zero byte arrives whole.
        out.Text.assign(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                        static_cast<size_t>(sqlite3_value_bytes(v)));
        break;
    case SQLITE_BLOB:
        out.Kind = TValue::TKind::Blob;
        out.Text.assign(static_cast<const char*>(sqlite3_value_blob(v)),
                        static_cast<size_t>(sqlite3_value_bytes(v)));
        break;
    default:
        break;
    }
}

TValue ValueOf(sqlite3_value* v) {
    TValue out;
    ReadValue(v, out);
    return out;
}

// The counterpart of ReadValue. Text and blobs are passed as SQLITE_TRANSIENT, which makes SQLite
// take its own copy; callers can thus hand over locals or a buffer they will reuse.
void Result(sqlite3_context* c, const TValue& v) {
    switch (v.Kind) {
    case TValue::TKind::Null:
        sqlite3_result_null(c);
        break;
    case TValue::TKind::Integer:
        sqlite3_result_int64(c, v.Integer);
        break;
    case TValue::TKind::Real:
        sqlite3_result_double(c, v.Real);
        break;
    case TValue::TKind::Text:
        sqlite3_result_text(c, v.Text.data(), static_cast<int>(v.Text.size()), SQLITE_TRANSIENT);
        break;
    case TValue::TKind::Blob:
        sqlite3_result_blob(c, v.Text.data(), static_cast<int>(v.Text.size()), SQLITE_TRANSIENT);
        break;
    }
}

// Errors travel through SQLite as "q$<number>$<state>$<message>".
void Raise(sqlite3_context* c, const TError& e) {
    // The message stands last, so it may itself contain a "$": a reader has to split at the first
    // three only. A zero divisor, for example, starts with "q$8134$" and ends with the message
    // text.
    const std::string m =
        "q$" + std::to_string(e.Number) + "$" + std::to_string(e.State) + "$" + e.Message;
    sqlite3_result_error(c, m.c_str(), static_cast<int>(m.size()));
}

// NULL becomes an empty string here, so functions that must tell the two apart check the value's
// type first. Numbers come back as their text. Unlike ReadValue, this stops at the first zero
// byte.
std::string Text(sqlite3_value* v) {
    const unsigned char* t = sqlite3_value_text(v);
    return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t));
}

// Codes other than 1 and 2 count as NVarChar, which is also what StoreFunction takes when the
// source argument is left out.
TSource SourceOf(int code) {
    return code == 1 ? TSource::VarChar : code == 2 ? TSource::Numeric : TSource::NVarChar;
}

// q_store(slot, value [, source]): the value as the column stores it
void StoreFunction(sqlite3_context* c, int argc, sqlite3_value** argv) {
    // called for every stored value: the values keep their room from one call to the next
    thread_local TValue in, out;
    TError error;
    const TSource source = argc > 2 ? SourceOf(sqlite3_value_int(argv[2])) : TSource::NVarChar;
    // ReadValue resets the kind and text of the reused value, so nothing of the previous row shows
    // through. Since in and out are shared by all calls on this thread, they must not be needed
    // after the function returns; Result copies out before that.
    ReadValue(argv[1], in);
    if (!EngineOf(c).Store(sqlite3_value_int(argv[0]), in, source, out, error)) {
        Raise(c, error);
        return;
    }
    Result(c, out);
}

// The argument is a slot, as in q_store, and not an object id; the engine finds the table behind
// it.
void IdentityFunction(sqlite3_context* c, int, sqlite3_value** argv) {
    sqlite3_result_int64(c, EngineOf(c).NextIdentity(sqlite3_value_int(argv[0])));
}

void RowVersionFunction(sqlite3_context* c, int, sqlite3_value**) {
    const int64_t n = TShared::NextRowVersion();
    unsigned char bytes[8];
    // The highest byte goes first, so comparing the blobs byte by byte gives the same order as
    // comparing the numbers. 2001 is 0x7D1 and becomes 00 00 00 00 00 00 07 D1.
    for (int b = 0; b < 8; ++b)
        bytes[b] = static_cast<unsigned char>((n >> (8 * (7 - b))) & 0xFF);
    sqlite3_result_blob(c, bytes, 8, SQLITE_TRANSIENT);
}

// The canonical date of a value: a stored form or a string read by the session's rules.
bool DateOf(sqlite3_context* c, sqlite3_value* v, TDateTimeValue& out) {
    // False stands for NULL as well as for an unreadable value, so callers test for NULL
    // themselves before they turn false into an error.
    if (sqlite3_value_type(v) == SQLITE_NULL)
        return false;
    // A number is taken as a datetime: ToStorage turns it into the stored text, which is then
    // parsed like any other canonical date.
    if (sqlite3_value_type(v) == SQLITE_INTEGER || sqlite3_value_type(v) == SQLITE_FLOAT) {
        TSqlType t;
        ParseSqlType("datetime", t);
        TValue stored;
        TError e;
        if (!ToStorage(t, ValueOf(v), TSource::Other, EngineOf(c).Session(), nullptr, stored, e))
            return false;
        return ParseCanonicalDateTime(stored.Text, out);
    }
    const std::string text = Text(v);
    // The canonical shape is tried before the session's rules, so that a stored value is not
    // reread in the session's order of day and month. The length check comes first because
    // positions 4 and 10 are read after it. A text of this shape that does not parse still gets
    // its chance below.
    if (text.size() >= 11 && text[4] == '-' && (text[10] == 'T' || text[10] == ' ') &&
        ParseCanonicalDateTime(text, out))
        return true;
    return ParseDateTimeString(text, true, EngineOf(c).Session().DateFormat, out);
}

// Backs q_convert and q_try_convert; the arguments are type text, value and an optional style.
// With tryOnly a value that cannot be converted gives NULL, but an unknown type name raises error
// 243 in both.
void ConvertFunction(sqlite3_context* c, int argc, sqlite3_value** argv, bool tryOnly) {
    TSqlType type;
    if (!ParseSqlType(Text(argv[0]), type)) {
        Raise(c, {243, 16, 1, "Type " + Text(argv[0]) + " is not a defined system type."});
        return;
    }
    if (type.Name == "varchar" || type.Name == "nvarchar" || type.Name == "char" ||
        type.Name == "nchar" || type.Name == "varbinary" || type.Name == "binary") {
        // CONVERT(varchar, x) without a length is 30 characters
        const std::string given = Text(argv[0]);
        // The raw type text is searched for a parenthesis, so a length that was written out, as in
        // varchar(5), stays as parsed.
        if (given.find('(') == std::string::npos)
            type.Length = 30;
    }
    TValue in = ValueOf(argv[1]);
    // dates as text in a chosen style
    if (type.IsCharacter() && in.Kind == TValue::TKind::Text && in.Text.size() >= 19 &&
        in.Text[4] == '-' && in.Text[10] == 'T') {
        // Dates are recognised by the shape of their text alone, so any string of this form gets
        // the style applied. For other values the style argument is not read. Without a style, 121
        // applies.
        const int style = argc > 2 ? sqlite3_value_int(argv[2]) : 121;
        TDateTimeValue d;
        if (ParseCanonicalDateTime(in.Text, d)) {
            int y = 0, m = 0, day = 0;
            CivilFromDays(d.Days, y, m, day);
            // Ticks are units of 100 ns since midnight, 10,000,000 to the second. 13:05:09 is
            // second 47109: 47109 / 3600 is 13, 47109 / 60 % 60 is 5 and 47109 % 60 is 9.
            const int64_t s = d.Ticks / 10000000;
            char b[64];
            switch (style) {
            case 23:
                std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, day);
                break;
            case 101:
                std::snprintf(b, sizeof b, "%02d/%02d/%04d", m, day, y);
                break;
            case 103:
                std::snprintf(b, sizeof b, "%02d/%02d/%04d", day, m, y);
                break;
            case 104:
                std::snprintf(b, sizeof b, "%02d.%02d.%04d", day, m, y);
                break;
            case 108:
                std::snprintf(b, sizeof b, "%02d:%02d:%02d", static_cast<int>(s / 3600),
                              static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
                break;
            case 112:
                std::snprintf(b, sizeof b, "%04d%02d%02d", y, m, day);
                break;
            case 20:
            case 120:
                std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", y, m, day,
                              static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60),
                              static_cast<int>(s % 60));
                break;
            case 126:
            case 127:
                in.Text = in.Text.substr(0, in.Text.size());
                b[0] = '\0';
                break;
            // Style numbers that have no case above end here too, without an error.
            default: // 121: the stored text with a blank for the "T"
                in.Text[10] = ' ';
                b[0] = '\0';
            }
            // An empty b means that the style works on in.Text directly, so the text must not be
            // overwritten. The other styles have put their result in b.
            if (b[0] != '\0')
                in.Text = b;
        }
    }
    TValue out;
    TError error;
    const TSource source = in.Kind == TValue::TKind::Text ? TSource::NVarChar : TSource::Other;
    // A styled date goes through the same conversion as any other value, so the length of the
    // target type is applied to the already formatted text.
    if (!ToStorage(type, in, source, EngineOf(c).Session(), nullptr, out, error)) {
        if (tryOnly)
            sqlite3_result_null(c);
        else
            Raise(c, error);
        return;
    }
    Result(c, out);
}

// Reads a value as a number for the arithmetic functions. On success d is set; n is meaningful
// only if integer is true, and a Real leaves it untouched. NULL and blobs return false.
bool NumberOf(const TValue& v, double& d, bool& integer, int64_t& n) {
    if (v.Kind == TValue::TKind::Integer) {
        integer = true;
        n = v.Integer;
        d = static_cast<double>(n);
        return true;
    }
    if (v.Kind == TValue::TKind::Real) {
        integer = false;
        d = v.Real;
        return true;
    }
    if (v.Kind == TValue::TKind::Text) {
        bool negative = false;
        std::string whole, fraction;
        // Text that is not a plain decimal gets a second try with strtod, which must consume all
        // of it: "12abc" stops at the "a" and is refused. What is read this way counts as a real,
        // never as an integer.
        if (!ParseDecimalText(v.Text, false, negative, whole, fraction)) {
            char* end = nullptr;
            d = std::strtod(v.Text.c_str(), &end);
            integer = false;
            return end != v.Text.c_str() && *end == '\0';
        }
        // The largest int64 has 19 digits, so up to 18 digits fit whatever they are. "42" becomes
        // the integer 42, while "1.5" and a 19-digit number are carried as doubles.
        integer = fraction.empty() && whole.size() < 19;
        d = std::strtod(v.Text.c_str(), nullptr);
        n = integer ? std::strtoll(v.Text.c_str(), nullptr, 10) : 0;
        return true;
    }
    return false;
}

// "+": texts are joined, numbers added; a text meeting a number must be a number
void AddFunction(sqlite3_context* c, int, sqlite3_value** argv) {
    // NULL is tested before anything else, so NULL plus a text that is no number is NULL and not
    // an error. After that the kinds decide: '1' + '2' joins to '12', but 1 + '2' adds to 3.
    const TValue a = ValueOf(argv[0]), b = ValueOf(argv[1]);
    if (a.Kind == TValue::TKind::Null || b.Kind == TValue::TKind::Null) {
        sqlite3_result_null(c);
        return;
    }
    if (a.Kind == TValue::TKind::Text && b.Kind == TValue::TKind::Text) {
        const std::string joined = a.Text + b.Text;
        sqlite3_result_text(c, joined.data(), static_cast<int>(joined.size()), SQLITE_TRANSIENT);
        return;
    }
    if (a.Kind == TValue::TKind::Blob && b.Kind == TValue::TKind::Blob) {
        const std::string joined = a.Text + b.Text;
        sqlite3_result_blob(c, joined.data(), static_cast<int>(joined.size()), SQLITE_TRANSIENT);
        return;
    }
    double x = 0, y = 0;
    int64_t m = 0, n = 0;
    bool xi = false, yi = false;
    // The operands are checked left to right, so the left one is named in the error if neither is
    // a number. A blob meeting text or a number also ends in this error, as NumberOf refuses
    // blobs.
    for (const TValue* v : {&a, &b}) {
        double d = 0;
        int64_t k = 0;
        bool integer = false;
        if (!NumberOf(*v, d, integer, k)) {
            // The message names the type of the other operand as the target: 'abc' + 1 fails to
            // convert to int, 'abc' + 1.5 to float.
            const TValue& other = v == &a ? b : a;
            Raise(c, {245, 16, 1,
                      "Conversion failed when converting the nvarchar value '" + v->Text +
                          "' to data type " +
                          (other.Kind == TValue::TKind::Integer ? "int" : "float") + "."});
            return;
        }
        if (v == &a) {
            x = d;
            m = k;
            xi = integer;
        } else {
            y = d;
            n = k;
            yi = integer;
        }
    }
    // The builtin writes its wrapped result to m even on overflow. That does no harm, as the
    // fallback below adds x and y, which hold the operands as doubles.
    if (xi && yi && !__builtin_add_overflow(m, n, &m)) {
        sqlite3_result_int64(c, m);
        return;
    }
    sqlite3_result_double(c, x + y);
}

// Backs q_div and q_mod. Two integers stay integers and are cut towards zero: 7 / 2 is 3, -7 / 2
// is -3 and -7 % 2 is -1. If either operand is a real, 7 / 2 is 3.5 and the remainder comes from
// fmod.
void DivideFunction(sqlite3_context* c, int, sqlite3_value** argv, bool modulo) {
    const TValue a = ValueOf(argv[0]), b = ValueOf(argv[1]);
    if (a.Kind == TValue::TKind::Null || b.Kind == TValue::TKind::Null) {
        sqlite3_result_null(c);
        return;
    }
    double x = 0, y = 0;
    int64_t m = 0, n = 0;
    bool xi = false, yi = false;
    if (!NumberOf(a, x, xi, m) || !NumberOf(b, y, yi, n)) {
        Raise(c, {245, 16, 1, "Conversion failed when converting a value to a number."});
        return;
    }
    // NumberOf sets y for integers too, so this one test also protects the integer division below.
    // NULL operands have already returned, which makes NULL / 0 NULL and not an error.
    if (y == 0) {
        Raise(c, {8134, 16, 1, "Divide by zero error encountered."});
        return;
    }
    if (xi && yi) {
        // This quotient is one more than int64 can hold, and C++ leaves both / and % undefined for
        // the pair, so the modulo is refused along with the division.
        if (n == -1 && m == INT64_MIN) {
            Raise(c, {8115, 16, 2,
                      "Arithmetic overflow error converting expression to data "
                      "type bigint."});
            return;
        }
        sqlite3_result_int64(c, modulo ? m % n : m / n);
        return;
    }
    sqlite3_result_double(c, modulo ? std::fmod(x, y) : x / y);
}

void LenFunction(sqlite3_context* c, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(c);
        return;
    }
    // Trailing blanks do not count, so 'ab  ' has length 2; leading ones do. A number is measured
    // by its text, which makes 1234 four long.
    std::string t = Text(argv[0]);
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    sqlite3_result_int64(c, static_cast<int64_t>(Utf16Units(t)));
}

void DataLengthFunction(sqlite3_context* c, int argc, sqlite3_value** argv) {
    const int kind = sqlite3_value_type(argv[0]);
    if (kind == SQLITE_NULL) {
        sqlite3_result_null(c);
        return;
    }
    TSqlType type;
    // The optional second argument names the column's type. If it is absent or cannot be parsed,
    // typed is false and the size follows from the kind of value alone.
    const bool typed = argc > 1 && ParseSqlType(Text(argv[1]), type);
    if (kind == SQLITE_BLOB) {
        sqlite3_result_int64(c, sqlite3_value_bytes(argv[0]));
    } else if (kind == SQLITE_INTEGER) {
        // An integer of unknown type counts as a 4-byte int.
        sqlite3_result_int64(c, !typed                                         ? 4
                                : type.Name == "bigint"                        ? 8
                                : type.Name == "smallint"                      ? 2
                                : type.Name == "tinyint" || type.Name == "bit" ? 1
                                                                               : 4);
    } else if (kind == SQLITE_FLOAT) {
        sqlite3_result_int64(c, typed && type.Name == "real" ? 4 : 8);
    } else {
        const std::string t = Text(argv[0]);
        // Trailing blanks count here, unlike in LenFunction. For strings the result is two bytes
        // per unit unless a non-Unicode type is given: 'abc' is 6 bytes without a type and 3 as
        // varchar.
        const auto units = static_cast<int64_t>(Utf16Units(t));
        // Exact numbers can arrive as text, so their size comes from the declared precision and
        // not from the digits present: decimal(18,2) takes 9 bytes whatever its value.
        if (typed && type.IsExact())
            sqlite3_result_int64(c, type.Precision <= 9    ? 5
                                    : type.Precision <= 19 ? 9
                                    : type.Precision <= 28 ? 13
                                                           : 17);
        else if (typed && type.IsDateTime())
            sqlite3_result_int64(c, type.Name == "date" ? 3 : 8);
        else
            sqlite3_result_int64(c, typed && !type.IsUnicode() ? units : 2 * units);
    }
}

// Picks one part of a date by its name or abbreviation in any letter case. An unknown name sets ok
// to false and returns 0, which is also a valid result for some parts, so callers must check ok.
int64_t PartOf(const std::string& partIn, const TDateTimeValue& d, bool& ok) {
    const std::string part = ToUpper(partIn);
    int y = 0, m = 0, day = 0;
    CivilFromDays(d.Days, y, m, day);
    const int64_t seconds = d.Ticks / 10000000;
    ok = true;
    if (part == "YEAR" || part == "YY" || part == "YYYY")
        return y;
    // May is month 5: (5 - 1) / 3 + 1 gives quarter 2.
    if (part == "QUARTER" || part == "QQ" || part == "Q")
        return (m - 1) / 3 + 1;
    if (part == "MONTH" || part == "MM" || part == "M")
        return m;
    // The 1 is added because January 1 is day 1: February 1 lies 31 days later and gives 32.
    if (part == "DAYOFYEAR" || part == "DY" || part == "Y")
        return d.Days - DaysFromCivil(y, 1, 1) + 1;
    if (part == "DAY" || part == "DD" || part == "D")
        return day;
    // The formula rests on day number 0 being a Monday: it gives (0 + 1) % 7 + 1 = 2, and day 6
    // gives 7 % 7 + 1 = 1, the Sunday.
    if (part == "WEEKDAY" || part == "DW") // DATEFIRST 7: Sunday is 1
        return (d.Days + 1) % 7 + 1;
    if (part == "HOUR" || part == "HH")
        return seconds / 3600;
    if (part == "MINUTE" || part == "MI" || part == "N")
        return seconds / 60 % 60;
    if (part == "SECOND" || part == "SS" || part == "S")
        return seconds % 60;
    // The remainder is the fraction of the second in ticks. For .1234567 it is 1234567, which
    // gives 123 milliseconds, 123456 microseconds or 123456700 nanoseconds; each part holds the
    // whole fraction, not just its own three digits.
    if (part == "MILLISECOND" || part == "MS")
        return d.Ticks % 10000000 / 10000;
    if (part == "MICROSECOND" || part == "MCS")
        return d.Ticks % 10000000 / 10;
    if (part == "NANOSECOND" || part == "NS")
        return d.Ticks % 10000000 * 100;
    ok = false;
    return 0;
}

void DatePartFunction(sqlite3_context* c, int, sqlite3_value** argv) {
    TDateTimeValue d;
    // A NULL date returns before the part name is looked at, so a wrong name goes unnoticed there.
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(c);
        return;
    }
    if (!DateOf(c, argv[1], d)) {
        Raise(c, {241, 16, 1,
                  "Conversion failed when converting date and/or time from character string."});
        return;
    }
    bool ok = false;
    const int64_t v = PartOf(Text(argv[0]), d, ok);
    if (!ok) {
        Raise(c, {155, 15, 1, "'" + Text(argv[0]) + "' is not a recognized datepart option."});
        return;
    }
    sqlite3_result_int64(c, v);
}

// The arguments are part, count and date. Years, quarters and months have no fixed length and go
// through the calendar; the other parts are a number of ticks added to the time of day, with the
// overflow carried into the days.
void DateAddFunction(sqlite3_context* c, int, sqlite3_value** argv) {
    TDateTimeValue d;
    if (sqlite3_value_type(argv[2]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(c);
        return;
    }
    if (!DateOf(c, argv[2], d)) {
        Raise(c, {241, 16, 1,
                  "Conversion failed when converting date and/or time from character string."});
        return;
    }
    const std::string part = ToUpper(Text(argv[0]));
    // Read as an integer, so the fraction of a count such as 1.9 is dropped.
    const int64_t n = sqlite3_value_int64(argv[1]);
    int y = 0, m = 0, day = 0;
    CivilFromDays(d.Days, y, m, day);
    int64_t unit = 0;
    if (part == "YEAR" || part == "YY" || part == "YYYY" || part == "MONTH" || part == "MM" ||
        part == "M" || part == "QUARTER" || part == "QQ" || part == "Q") {
        // The names admitted by the condition above make the first letter enough: Y is 12 months,
        // Q is 3, and M is 1.
        int64_t months = (part[0] == 'Y' ? 12 : part[0] == 'Q' ? 3 : 1) * n;
        // Months are counted through from year 0 so that a year's end needs no special case.
        // January 2024 plus 1 is 24288 + 0 + 1 = 24289, which splits into year 2024 and month
        // 24289 % 12 + 1 = 2.
        int64_t total = y * 12 + (m - 1) + months;
        y = static_cast<int>(total / 12);
        m = static_cast<int>(total % 12 + 1);
        static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // The day is cut to the length of the target month: January 31 plus one month is February
        // 29 in 2024 and February 28 in 2023. The time of day stays as it was.
        day = std::min(day, m == 2 && leap ? 29 : lengths[m - 1]);
        d.Days = DaysFromCivil(y, m, day);
    } else {
        // A single "Y" is the day of the year here, while "YY" and "YYYY" were taken as years
        // above. The units below are in ticks of 100 ns; a day has 864,000,000,000 of them.
        if (part == "DAY" || part == "DD" || part == "D" || part == "DAYOFYEAR" || part == "DY" ||
            part == "Y" || part == "WEEKDAY" || part == "DW")
            unit = 864000000000LL;
        else if (part == "WEEK" || part == "WK" || part == "WW")
            unit = 7 * 864000000000LL;
        else if (part == "HOUR" || part == "HH")
            unit = 36000000000LL;
        else if (part == "MINUTE" || part == "MI" || part == "N")
            unit = 600000000LL;
        else if (part == "SECOND" || part == "SS" || part == "S")
            unit = 10000000LL;
        else if (part == "MILLISECOND" || part == "MS")
            unit = 10000LL;
        else {
            Raise(c, {155, 15, 1, "'" + Text(argv[0]) + "' is not a recognized dateadd option."});
            return;
        }
        int64_t total = d.Ticks + n * unit;
        int64_t days = total / 864000000000LL;
        total %= 864000000000LL;
        // C++ division cuts towards zero, so going back past midnight leaves a negative remainder,
        // which has to borrow a day. 01:00 minus 2 hours is -36,000,000,000 ticks; adding a day
        // gives 828,000,000,000, which is 23:00 of the day before.
        if (total < 0) {
            total += 864000000000LL;
            --days;
        }
        d.Days += days;
        d.Ticks = total;
    }
    TSqlType t;
    // The result type follows the precision of the input: a date with more than 3 fraction digits
    // is written as datetime2 so that they are not lost.
    ParseSqlType(d.FractionDigits > 3 ? "datetime2" : "datetime", t);
    // The temporary string lives only to the end of this statement, so SQLite has to copy it,
    // hence SQLITE_TRANSIENT.
    sqlite3_result_text(c, FormatDateTime(d, t).c_str(), -1, SQLITE_TRANSIENT);
}

// Counts the boundaries crossed between the two dates, not the full units elapsed: from 2023-12-31
// to 2024-01-01 is 1 whether asked in years, quarters, months or days. The result is negative if
// the second date is the earlier one.
void DateDiffFunction(sqlite3_context* c, int, sqlite3_value** argv) {
    TDateTimeValue a, b;
    if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[2]) == SQLITE_NULL) {
        sqlite3_result_null(c);
        return;
    }
    if (!DateOf(c, argv[1], a) || !DateOf(c, argv[2], b)) {
        Raise(c, {241, 16, 1,
                  "Conversion failed when converting date and/or time from character string."});
        return;
    }
    const std::string part = ToUpper(Text(argv[0]));
    int ya = 0, ma = 0, da = 0, yb = 0, mb = 0, db = 0;
    CivilFromDays(a.Days, ya, ma, da);
    CivilFromDays(b.Days, yb, mb, db);
    // Ticks over days and time together. The time parts below divide each side before they
    // subtract, so 10:59 to 11:01 is one hour although only two minutes have passed.
    const int64_t ta = a.Days * 864000000000LL + a.Ticks, tb = b.Days * 864000000000LL + b.Ticks;
    int64_t v = 0;
    if (part == "YEAR" || part == "YY" || part == "YYYY")
        v = yb - ya;
    else if (part == "QUARTER" || part == "QQ" || part == "Q")
        v = (yb * 4 + (mb - 1) / 3) - (ya * 4 + (ma - 1) / 3);
    else if (part == "MONTH" || part == "MM" || part == "M")
        v = (yb * 12 + mb) - (ya * 12 + ma);
    else if (part == "DAY" || part == "DD" || part == "D" || part == "DAYOFYEAR" || part == "DY")
        v = b.Days - a.Days;
    else if (part == "HOUR" || part == "HH")
        v = tb / 36000000000LL - ta / 36000000000LL;
    else if (part == "MINUTE" || part == "MI" || part == "N")
        v = tb / 600000000LL - ta / 600000000LL;
    else if (part == "SECOND" || part == "SS" || part == "S")
        v = tb / 10000000LL - ta / 10000000LL;
    else if (part == "MILLISECOND" || part == "MS")
        v = tb / 10000LL - ta / 10000LL;
    else {
        Raise(c, {155, 15, 1, "'" + Text(argv[0]) + "' is not a recognized datediff option."});
        return;
    }
    sqlite3_result_int64(c, v);
}

// The kind is compared exactly, in lower case: "utc" is a datetime in UTC, "datetime2" is local
// time in full precision, and anything else is local time as datetime.
void NowFunction(sqlite3_context* c, int, sqlite3_value** argv) {
    const std::string kind = Text(argv[0]);
    const auto now = std::chrono::system_clock::now();
    const auto since = now.time_since_epoch();
    int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
    int64_t offset = 0;
    if (kind != "utc") {
        const std::time_t t = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&t, &local);
        // Seconds east of UTC, with daylight saving time included for this moment.
        offset = local.tm_gmtoff;
    }
    ticks += offset * 10000000;
    TDateTimeValue d;
    // The offset is already in ticks, so the local date changes at local midnight. Division and
    // remainder both count on a clock past 1970, where ticks is not negative.
    d.Days = DaysFromCivil(1970, 1, 1) + ticks / 864000000000LL;
    d.Ticks = ticks % 864000000000LL;
    TSqlType t;
    ParseSqlType(kind == "datetime2" ? "datetime2" : "datetime", t);
    if (t.Name == "datetime") { // rounded to 1/300 s
        TValue in, out;
        TError e;
        in.Kind = TValue::TKind::Text;
        // datetime reads at most 3 fraction digits as text
        in.Text = FormatDateTime(d, TSqlType{"datetime2", 0, 0, 3});
        // The rounding is left to ToStorage, so the current time has the same form as a datetime
        // that is converted for a column.
        if (!ToStorage(t, in, TSource::Other, EngineOf(c).Session(), nullptr, out, e)) {
            Raise(c, e);
            return;
        }
        sqlite3_result_text(c, out.Text.c_str(), -1, SQLITE_TRANSIENT);
        return;
    }
    sqlite3_result_text(c, FormatDateTime(d, t).c_str(), -1, SQLITE_TRANSIENT);
}

void NewIdFunction(sqlite3_context* c, int, sqlite3_value**) {
    // One generator per thread, seeded on first use, so no lock is needed and the seeding is not
    // repeated for each value.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const uint64_t a = random(), b = random();
    char text[40];
    // Lays the bits out as a version 4 UUID: the third group starts with a fixed 4, and 0x8000
    // over 14 random bits makes the fourth start with 8, 9, A or B. The text has 36 characters, so
    // it fits the buffer with its end mark.
    std::snprintf(text, sizeof text, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
    sqlite3_result_text(c, text, -1, SQLITE_TRANSIENT);
}

// Answers for the server's variables by name, without the leading "@@" and in any letter case. An
// unknown name gives NULL, not an error. Literal texts are passed as SQLITE_STATIC, as they
// outlive the call; the session's language can change and is copied.
void VariableFunction(sqlite3_context* c, int, sqlite3_value** argv) {
    TEngine& e = EngineOf(c);
    const std::string name = ToUpper(Text(argv[0]));
    if (name == "TRANCOUNT")
        sqlite3_result_int(c, e.TranCount());
    else if (name == "IDENTITY" || name == "SCOPE_IDENTITY") {
        // Both names read the same engine value, which is NULL as long as no identity has been
        // recorded.
        if (e.LastIdentity())
            sqlite3_result_int64(c, *e.LastIdentity());
        else
            sqlite3_result_null(c);
    } else if (name == "ROWCOUNT")
        sqlite3_result_int64(c, e.RowCountVariable());
    else if (name == "ERROR")
        sqlite3_result_int(c, e.ErrorVariable());
    else if (name == "SPID")
        sqlite3_result_int(c, e.Spid());
    else if (name == "VERSION")
        sqlite3_result_text(c,
                            "Microsoft SQL Server 2019 (RTM) - 15.0.2000.5 (X64) \n\tSep 24 2019 "
                            "13:48:23 \n\tCopyright (C) 2019 Microsoft Corporation\n\tQuarvel "
                            "test double on Linux",
                            -1, SQLITE_STATIC);
    else if (name == "SERVERNAME" || name == "SERVICENAME")
        sqlite3_result_text(c, name == "SERVERNAME" ? "QUARVEL" : "MSSQLSERVER", -1, SQLITE_STATIC);
    else if (name == "LANGUAGE")
        sqlite3_result_text(c, e.Session().Language.c_str(), -1, SQLITE_TRANSIENT);
    else if (name == "DATEFIRST")
        sqlite3_result_int(c, 7);
    else if (name == "MAX_PRECISION")
        sqlite3_result_int(c, 38);
    else if (name == "TEXTSIZE")
        sqlite3_result_int(c, 2147483647);
    else
        sqlite3_result_null(c);
}

// Cuts by characters, not bytes. The offsets of all bytes that do not continue a UTF-8 sequence
// are collected first: "aéb" takes 4 bytes and gives the starts 0, 1 and 3. Left 2 then ends at
// byte 3 with "aé", and right 2 begins at byte 1 with "éb".
void SideFunction(sqlite3_context* c, sqlite3_value** v, bool left) {
    if (sqlite3_value_type(v[0]) == SQLITE_NULL) {
        sqlite3_result_null(c);
        return;
    }
    const std::string value = Text(v[0]);
    std::vector<size_t> starts;
    for (size_t i = 0; i < value.size(); ++i)
        if ((static_cast<unsigned char>(value[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    // The count is held between 0 and the number of characters, so a negative one gives an empty
    // text and one too large the whole value. These bounds also keep the indexing of starts below
    // in range.
    const size_t n =
        std::min(starts.size(), static_cast<size_t>(std::max(0, sqlite3_value_int(v[1]))));
    const std::string result =
        left ? value.substr(0, n < starts.size() ? starts[n] : value.size())
             : value.substr(n == 0 ? value.size() : starts[starts.size() - n]);
    sqlite3_result_text(c, result.c_str(), -1, SQLITE_TRANSIENT);
}

void ObjectIdFunction(sqlite3_context* c, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(c);
        return;
    }
    // Only names are kept from the tokens, which drops the dots between them. The last one is the
    // table and the one before it the schema, so further names in front are ignored; a single name
    // is looked up in dbo.
    const std::vector<TToken> words = Words(Tokenize(Text(argv[0])));
    std::vector<std::string> parts;
    for (const TToken& w : words)
        if (w.Kind == TToken::TKind::Word || w.Kind == TToken::TKind::Quoted)
            parts.push_back(w.Text);
    if (parts.empty()) {
        sqlite3_result_null(c);
        return;
    }
    const std::string name = parts.back();
    const std::string schema = parts.size() >= 2 ? parts[parts.size() - 2] : "dbo";
    // Only what the engine knows as a table is found; any other name gives NULL. Arguments after
    // the first are accepted by the registration but not read.
    const auto table = EngineOf(c).Table(schema, name);
    if (table)
        sqlite3_result_int64(c, table->ObjectId);
    else
        sqlite3_result_null(c);
}

// Runs a lookup on the connection that is calling the function. The query must take the id as its
// only parameter and return the name in its first column. No row gives NULL, and so does a query
// that cannot be prepared, since stepping a null statement does not return SQLITE_ROW.
void NameFunction(sqlite3_context* c, sqlite3_value** argv, const char* sql) {
    sqlite3* db = sqlite3_context_db_handle(c);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    sqlite3_bind_value(stmt, 1, argv[0]);
    // The column's value belongs to the statement, so it has to be handed to SQLite, which copies
    // it, before the statement is finalized.
    if (sqlite3_step(stmt) == SQLITE_ROW)
        sqlite3_result_value(c, sqlite3_column_value(stmt, 0));
    else
        sqlite3_result_null(c);
    sqlite3_finalize(stmt);
}

// Reads one UTF-8 character at i and moves i behind it. The caller must ensure i < s.size(). As i
// advances by at least one byte, loops driven by this function come to an end on any input.
uint32_t Decode(const std::string& s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
    // The shift leaves the payload bits of the first byte: 0x1F, 0x0F or 0x07 for 1, 2 or 3
    // further bytes. For "é", C3 A9, that is 3, and (3 << 6) | 0x29 is 0xE9.
    uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
    ++i;
    // Stops at the end of the string, so a sequence that is cut off does not read beyond it.
    for (int k = 0; k < extra && i < s.size(); ++k, ++i)
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

// The reverse of Decode: the limits are the largest values that fit in 7, 11 and 16 payload bits.
// 0xE9 is below 0x800 and becomes C3 A9 again.
void Encode(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void CaseFunction(sqlite3_context* c, sqlite3_value** argv, bool upper) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(c);
        return;
    }
    const std::string s = Text(argv[0]);
    std::string out;
    // Decode advances i. Each character is mapped to exactly one other, so a letter whose upper
    // case takes two letters cannot be expanded. Which letters beyond ASCII are changed depends on
    // the C locale of the process.
    for (size_t i = 0; i < s.size();) {
        const uint32_t ch = Decode(s, i);
        Encode(out, static_cast<uint32_t>(upper ? std::towupper(static_cast<wint_t>(ch))
                                                : std::towlower(static_cast<wint_t>(ch))));
    }
    sqlite3_result_text(c, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// --- collations ---

int CiAs(void*, int na, const void* a, int nb, const void* b) {
    // SQLite passes texts to a collation without an end mark, so the lengths must go along with
    // the pointers.
    return CompareCiAs(static_cast<const char*>(a), na, static_cast<const char*>(b), nb);
}
// For numbers kept as text, where an ordinary text comparison would put '10' before '9'.
int Decimal(void*, int na, const void* a, int nb, const void* b) {
    return CompareDecimalText(static_cast<const char*>(a), na, static_cast<const char*>(b), nb);
}
// The engine comes in as the collation's own data pointer, not through EngineOf, as there is no
// function context here. The date format is read at each comparison, so a change in the session
// takes effect at once.
int LegacyDate(void* engine, int na, const void* a, int nb, const void* b) {
    return CompareDateTimeText(static_cast<const char*>(a), na, static_cast<const char*>(b), nb,
                               true, static_cast<TEngine*>(engine)->Session().DateFormat);
}
// Differs from LegacyDate only in the flag passed on, which selects the other set of comparison
// rules.
int NewDate(void* engine, int na, const void* a, int nb, const void* b) {
    return CompareDateTimeText(static_cast<const char*>(a), na, static_cast<const char*>(b), nb,
                               false, static_cast<TEngine*>(engine)->Session().DateFormat);
}

} // namespace

// Has to run for each connection, as SQLite keeps functions and collations per connection. The
// engine pointer is stored without a destructor, so the engine stays with its owner and must
// outlive its use by db.
void RegisterFunctions(sqlite3* db, TEngine* engine) {
    const int utf8 = SQLITE_UTF8;
    // SQLITE_DETERMINISTIC lets SQLite evaluate a call once and reuse the result. It may only be
    // given to functions that depend on nothing but their arguments; those that read the session,
    // the clock, a counter or a table are registered with utf8.
    const int pure = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    // The function is taken as a plain pointer, so a lambda passed here must not capture anything
    // and gets the engine through its context. An argument count of -1 accepts any number, which
    // leaves the count to the function.
    auto add = [&](const char* name, int args, int flags,
                   void (*f)(sqlite3_context*, int, sqlite3_value**)) {
        sqlite3_create_function(db, name, args, flags, engine, f, nullptr, nullptr);
    };
    add("q_store", -1, utf8, StoreFunction);
    add("q_identity", 1, utf8, IdentityFunction);
    add("q_rowversion", 0, utf8, RowVersionFunction);
    add("q_convert", -1, utf8,
        [](sqlite3_context* c, int n, sqlite3_value** v) { ConvertFunction(c, n, v, false); });
    add("q_try_convert", -1, utf8,
        [](sqlite3_context* c, int n, sqlite3_value** v) { ConvertFunction(c, n, v, true); });
    add("q_add", 2, pure, AddFunction);
    add("q_div", 2, pure,
        [](sqlite3_context* c, int n, sqlite3_value** v) { DivideFunction(c, n, v, false); });
    add("q_mod", 2, pure,
        [](sqlite3_context* c, int n, sqlite3_value** v) { DivideFunction(c, n, v, true); });
    add("q_len", 1, pure, LenFunction);
    add("q_datalength", -1, pure, DataLengthFunction);
    // The date functions are not marked deterministic, because DateOf reads strings by the
    // session's date format and the same text can mean another day later.
    add("q_datepart", 2, utf8, DatePartFunction);
    add("q_dateadd", 3, utf8, DateAddFunction);
    add("q_datediff", 3, utf8, DateDiffFunction);
    add("q_now", 1, utf8, NowFunction);
    add("q_newid", 0, utf8, NewIdFunction);
    add("q_var", 1, utf8, VariableFunction);
    add("q_upper", 1, pure,
        [](sqlite3_context* c, int, sqlite3_value** v) { CaseFunction(c, v, true); });
    add("q_lower", 1, pure,
        [](sqlite3_context* c, int, sqlite3_value** v) { CaseFunction(c, v, false); });
    add("left", 2, pure,
        [](sqlite3_context* c, int, sqlite3_value** v) { SideFunction(c, v, true); });
    add("right", 2, pure,
        [](sqlite3_context* c, int, sqlite3_value** v) { SideFunction(c, v, false); });
    add("object_id", -1, utf8, ObjectIdFunction);
    add("schema_name", 1, utf8, [](sqlite3_context* c, int, sqlite3_value** v) {
        NameFunction(c, v, "SELECT name FROM __schemas WHERE schema_id = ?1");
    });
    add("object_name", 1, utf8, [](sqlite3_context* c, int, sqlite3_value** v) {
        NameFunction(c, v, "SELECT name FROM __objects WHERE object_id = ?1");
    });
    add("q_columnproperty", 3, utf8, [](sqlite3_context* c, int, sqlite3_value** v) {
        if (sqlite3_value_type(v[0]) == SQLITE_NULL) {
            sqlite3_result_null(c);
            return;
        }
        const int64_t r =
            EngineOf(c).ColumnProperty(sqlite3_value_int64(v[0]), Text(v[1]), Text(v[2]));
        // The engine uses INT64_MIN to say that there is no such property; it becomes NULL here
        // and must not reach the result as a number.
        if (r == INT64_MIN)
            sqlite3_result_null(c);
        else
            sqlite3_result_int64(c, r);
    });
    add("q_ident_current", 1, utf8, [](sqlite3_context* c, int, sqlite3_value** v) {
        const int64_t r = EngineOf(c).IdentCurrent(Text(v[0]));
        // The same mark as for q_columnproperty: INT64_MIN means no value.
        if (r == INT64_MIN)
            sqlite3_result_null(c);
        else
            sqlite3_result_int64(c, r);
    });
    // The arguments are the text to find, the text to search and an optional start. The result is
    // a position counted from 1, and 0 means not found.
    add("q_charindex", -1, pure, [](sqlite3_context* c, int n, sqlite3_value** v) {
        if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL) {
            sqlite3_result_null(c);
            return;
        }
        // collation-aware: letter case is ignored
        auto fold = [](const std::string& text) {
            std::string folded;
            for (size_t i = 0; i < text.size();) {
                const uint32_t ch = Decode(text, i);
                Encode(folded, static_cast<uint32_t>(std::towlower(static_cast<wint_t>(ch))));
            }
            return folded;
        };
        const std::string find = fold(Text(v[0])), in = fold(Text(v[1]));
        int64_t start = n > 2 ? std::max<int64_t>(1, sqlite3_value_int64(v[2])) : 1;
        size_t byteStart = 0;
        // Turns the start from characters into a byte offset: for start 3 in "aéb" two characters
        // are decoded, which leads to byte 3. A start past the end stops at the end, where nothing
        // is found.
        for (int64_t k = 1; k < start && byteStart < in.size(); ++k)
            Decode(in, byteStart);
        const size_t at = find.empty() ? std::string::npos : in.find(find, byteStart);
        // The byte position is turned back by counting the units before it: 'b' is found in "aéb"
        // at byte 3, "aé" has 2 units, and the result is 3.
        sqlite3_result_int64(c, at == std::string::npos
                                    ? 0
                                    : static_cast<int64_t>(Utf16Units(in.substr(0, at))) + 1);
    });
    add("q_concat", -1, pure, [](sqlite3_context* c, int n, sqlite3_value** v) {
        std::string out;
        // Text turns NULL into an empty string, so a NULL argument is skipped here, whereas in
        // q_add it makes the whole result NULL.
        for (int i = 0; i < n; ++i)
            out += Text(v[i]);
        sqlite3_result_text(c, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
    });
    add("q_isnumeric", 1, pure, [](sqlite3_context* c, int, sqlite3_value** v) {
        double d = 0;
        bool integer = false;
        int64_t k = 0;
        // Uses the same reading as the arithmetic functions, so a text counts as numeric exactly
        // when q_add or q_div would accept it as a number.
        sqlite3_result_int(c, sqlite3_value_type(v[0]) != SQLITE_NULL &&
                                      NumberOf(ValueOf(v[0]), d, integer, k)
                                  ? 1
                                  : 0);
    });
    add("q_floor", 1, pure, [](sqlite3_context* c, int, sqlite3_value** v) {
        // Integers are returned as they are: a detour over double would change values beyond 2^53.
        // Other values are rounded down as a double, so -1.5 becomes -2.
        if (sqlite3_value_type(v[0]) == SQLITE_INTEGER)
            sqlite3_result_int64(c, sqlite3_value_int64(v[0]));
        else if (sqlite3_value_type(v[0]) == SQLITE_NULL)
            sqlite3_result_null(c);
        else
            sqlite3_result_double(c, std::floor(sqlite3_value_double(v[0])));
    });
    add("q_ceiling", 1, pure, [](sqlite3_context* c, int, sqlite3_value** v) {
        // As in q_floor, integers bypass the double. Rounding goes up, so -1.5 becomes -1.
        if (sqlite3_value_type(v[0]) == SQLITE_INTEGER)
            sqlite3_result_int64(c, sqlite3_value_int64(v[0]));
        else if (sqlite3_value_type(v[0]) == SQLITE_NULL)
            sqlite3_result_null(c);
        else
            sqlite3_result_double(c, std::ceil(sqlite3_value_double(v[0])));
    });
    sqlite3_create_collation_v2(db, "CI_AS", SQLITE_UTF8, nullptr, CiAs, nullptr);
    sqlite3_create_collation_v2(db, "QDEC", SQLITE_UTF8, nullptr, Decimal, nullptr);
    // The date collations get the engine because they need its session; the two above compare by
    // the texts alone and get no data.
    sqlite3_create_collation_v2(db, "QDT", SQLITE_UTF8, engine, LegacyDate, nullptr);
    sqlite3_create_collation_v2(db, "QDT2", SQLITE_UTF8, engine, NewDate, nullptr);
}

} // namespace mssql_double
