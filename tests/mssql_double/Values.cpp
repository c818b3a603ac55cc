/*
 * Converts SQL values into one canonical stored form per column type, following SQL Server's
 * conversion rules, and formats and compares those forms. ParseSqlType resolves a declared type
 * into a name, sizes and a bit mask of classes, and ToStorage picks its branch from that mask.
 * Decimals travel as separate whole and fraction digit strings, dates as a day number plus ticks
 * of 100 nanoseconds, so neither loses digits to a double when it arrives as text. Quick readers
 * take the frequent shapes and leave the rest to the general parsers. Parsers hand results back
 * through reference parameters, which can be half written when they return false.
 */
#include "Values.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <vector>

namespace mssql_double {

namespace {

std::string Lower(std::string s) {
    // The cast to unsigned char is needed here and in the other character tests: the C
    // classification functions are undefined for negative values, and a UTF-8 byte above 0x7F is
    // negative where char is signed.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    // The range [a, b) shrinks from both ends and never crosses, so text made of blanks only ends
    // with a == b and gives an empty string.
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a])))
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1])))
        --b;
    return s.substr(a, b - a);
}

bool IsDigits(const std::string& s) {
    // The emptiness test comes first because all_of is true for an empty range, which would let a
    // missing number pass as digits.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// --- UTF-8 ---

uint32_t NextCodePoint(const char* s, int n, int& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        ++i;
        return b;
    }
    // The lead byte tells how many bytes follow: 110xxxxx one, 1110xxxx two, anything else three.
    // Bytes C3 A9 give extra = 1 and c = 3, then (3 << 6) | 0x29 = 0xE9.
    int extra = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : 3;
    uint32_t c = b & (extra == 1 ? 0x1F : extra == 2 ? 0x0F : 0x07);
    ++i;
    for (int k = 0; k < extra && i < n; ++k, ++i)
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

// The inverse of NextCodePoint: the size of the code point picks a sequence of one to four bytes,
// with six bits in each byte after the first. For 0xE9 the second branch writes 0xC0 | 3 and 0x80
// | 0x29, which is C3 A9.
void AppendUtf8(std::string& out, uint32_t c) {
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

// Code page 1252 bytes 0x80..0x9F (0 where the code page has no character).
const uint16_t Cp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                 0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

int Cp1252Byte(uint32_t c) {
    // ASCII and 0xA0 to 0xFF have the same number in Unicode and in the code page, so just the 32
    // positions between them need the table.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    // A linear search is enough for 32 entries. The test for 0 skips the unassigned positions, and
    // the index is the distance from 0x80: 0x20AC sits at index 0 and becomes byte 0x80.
    for (int i = 0; i < 32; ++i)
        if (Cp1252High[i] != 0 && Cp1252High[i] == c)
            return 0x80 + i;
    // No byte stands for this character; the callers turn -1 into a question mark.
    return -1;
}

// Lower case for comparisons, the same in every process locale: Latin, Greek and Cyrillic.
uint32_t Fold(uint32_t c) {
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // In these blocks the small letters lie 32 places after the capitals. 0xD7 is the
    // multiplication sign and 0x3A2 is unassigned, so both are left out of the shift.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 32;
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    // Here capitals and small letters alternate, the capital on the even number, so setting the
    // lowest bit gives the small one and leaves a small letter as it is.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177) || (c >= 0x460 && c <= 0x4BF))
        return c | 1;
    // The pairs in these two ranges start on an odd number instead, so an odd value moves up by
    // one: 0x179 becomes 0x17A, and 0x17A stays.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c & 1) ? c + 1 : c;
    // The small letter of this capital lies back in the Latin-1 range, outside the pair pattern
    // around it.
    if (c == 0x178)
        return 0xFF;
    return static_cast<uint32_t>(std::towlower(static_cast<wint_t>(c)));
}

// --- decimals ---

// Adds one to a digit string (for rounding away from zero).
std::string Increment(std::string digits) {
    // Works from the last digit: each 9 turns to 0 and carries on, and the first other digit takes
    // the carry and ends the loop. "199" becomes "200". The loop tests i before lowering it, so
    // the unsigned index doesn't wrap below zero.
    for (size_t i = digits.size(); i-- > 0;) {
        if (digits[i] == '9') {
            digits[i] = '0';
        } else {
            ++digits[i];
            return digits;
        }
    }
    // The carry left the front, so the text grows by one digit: "99" becomes "100", and the empty
    // string, which stands for zero, becomes "1". DecimalCanonical relies on both results.
    return "1" + digits;
}

// Zero comes back as an empty string. Callers use that as their test for zero, and equal lengths
// then mean equal magnitude ranges.
std::string StripLeadingZeros(const std::string& s) {
    const size_t at = s.find_first_not_of('0');
    return at == std::string::npos ? std::string() : s.substr(at);
}

// Scientific or plain text (as "%.17g" writes doubles) into whole and fraction digits.
bool ParseAnyNumber(const std::string& text, bool& negative, std::string& whole,
                    std::string& fraction) {
    const std::string t = Trim(text);
    // Text without an exponent goes straight to ParseDecimalText, which also rejects words such as
    // "inf" and "nan" that printf can write for a double.
    size_t e = t.find_first_of("eE");
    if (e == std::string::npos)
        return ParseDecimalText(t, false, negative, whole, fraction);
    if (!ParseDecimalText(t.substr(0, e), false, negative, whole, fraction))
        return false;
    const std::string exponentText = t.substr(e + 1);
    if (exponentText.empty())
        return false;
    char* end = nullptr;
    const long exponent = std::strtol(exponentText.c_str(), &end, 10);
    // The end check refuses trailing characters after the exponent. The limit of 400 covers the
    // whole range of a double and bounds the number of zeros added below.
    if (*end != '\0' || exponent > 400 || exponent < -400)
        return false;
    // The exponent moves the point within the joined digits. "1.5e3" gives digits "15" and point 1
    // + 3 = 4, so two zeros are appended and whole is "1500" with no fraction. "1.5e-3" gives
    // point -2, so two zeros go in front and the fraction is "0015".
    std::string digits = whole + fraction;
    long point = static_cast<long>(whole.size()) + exponent;
    if (point < 0) {
        digits.insert(0, static_cast<size_t>(-point), '0');
        point = 0;
    }
    if (point > static_cast<long>(digits.size()))
        digits.append(static_cast<size_t>(point) - digits.size(), '0');
    whole = digits.substr(0, static_cast<size_t>(point));
    fraction = digits.substr(static_cast<size_t>(point));
    return true;
}

// Rounds to the scale (half away from zero) and checks the precision; the canonical text.
bool DecimalCanonical(bool negative, std::string whole, std::string fraction, int precision,
                      int scale, std::string& out) {
    // Leading zeros must go before the digits are counted against the precision, otherwise
    // "000123" would not fit a decimal(3,0).
    whole = StripLeadingZeros(whole);
    if (static_cast<int>(fraction.size()) > scale) {
        // Just the first dropped digit decides, which rounds a half away from zero, as the sign is
        // kept apart. For 123.456 at scale 2 that digit is 6, so "12345" is incremented to "12346"
        // and split again into "123" and "46".
        const bool up = fraction[static_cast<size_t>(scale)] >= '5';
        fraction.resize(static_cast<size_t>(scale));
        if (up) {
            std::string digits = Increment(whole + fraction);
            // The split counts from the right, because the increment can add a digit: whole "" and
            // fraction "99" become "100", that is "1" and "00".
            whole = digits.substr(0, digits.size() - fraction.size());
            fraction = digits.substr(digits.size() - fraction.size());
            whole = StripLeadingZeros(whole);
        }
    }
    fraction.append(static_cast<size_t>(scale) - fraction.size(), '0');
    // This check has to follow the rounding, which can lengthen the whole part. 9.99 as
    // decimal(2,1) turns into 10.0, needs two whole digits where precision - scale allows one, and
    // fails.
    if (static_cast<int>(whole.size()) > precision - scale)
        return false;
    // A negative value that rounds to nothing loses its sign: -0.004 at scale 2 is stored as
    // "0.00". Otherwise zero would have two stored texts.
    const bool zero = whole.empty() && fraction.find_first_not_of('0') == std::string::npos;
    out = (negative && !zero ? "-" : "") + (whole.empty() ? std::string("0") : whole);
    if (scale > 0)
        out += "." + fraction;
    return true;
}

std::string SourceWord(TSource source) {
    return source == TSource::VarChar ? "varchar" : "nvarchar";
}

std::string FloatText(double d) {
    // the style SQL Server uses when a float becomes text: at most 6 significant digits
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", d);
    std::string text = buffer;
    const size_t e = text.find('e');
    // printf writes at least two exponent digits on common platforms, while the target style has
    // three: "1e+20" becomes "1e+020". The exponent digits begin two places after the "e", behind
    // the sign. The min keeps the subtraction from going below zero for an exponent that already
    // has three digits or more.
    if (e != std::string::npos) {
        std::string exponent = text.substr(e + 2);
        exponent.insert(0, 3 - std::min<size_t>(3, exponent.size()), '0');
        text = text.substr(0, e + 2) + exponent;
    }
    return text;
}

// --- dates ---

const char* const MonthNames[12] = {"january",   "february", "march",    "april",
                                    "may",       "june",     "july",     "august",
                                    "september", "october",  "november", "december"};

int MonthOfWord(const std::string& word) {
    const std::string w = Lower(word);
    for (int m = 0; m < 12; ++m) {
        const std::string full = MonthNames[m];
        // A word counts as a month when it is the full name or a prefix of at least three letters,
        // so "mar" and "sept" give 3 and 9 while "ma" gives 0. Three letters already tell all
        // twelve names apart.
        if (w == full || (w.size() >= 3 && full.compare(0, w.size(), w) == 0))
            return m + 1;
    }
    return 0;
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int y, int m) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month indexes the table directly, so it must be from 1 to 12. MakeDate and
    // PlainIsoDateTime test the month before they call this.
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// One token of a date text: a run of digits, a run of letters, or a single other character.
// Separators are never joined, so two blanks make two pieces.
struct TPiece {
    enum class TKind { Number, Word, Sep } Kind;
    std::string Text;
};

// Splits the text without losing a character and without judging it. "15T10" becomes number, word,
// number, and each byte of a non-ASCII character that isn't classed as a letter becomes a
// separator of its own, which the date reader later refuses.
std::vector<TPiece> Pieces(const std::string& s) {
    std::vector<TPiece> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (std::isdigit(c)) {
            size_t j = i;
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])))
                ++j;
            out.push_back({TPiece::TKind::Number, s.substr(i, j - i)});
            i = j;
        } else if (std::isalpha(c)) {
            size_t j = i;
            while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j])))
                ++j;
            out.push_back({TPiece::TKind::Word, s.substr(i, j - i)});
            i = j;
        } else {
            out.push_back({TPiece::TKind::Sep, std::string(1, static_cast<char>(c))});
            ++i;
        }
    }
    return out;
}

int TwoDigitYear(int y) {
    // 49 becomes 2049 and 50 becomes 1950.
    return y < 50 ? 2000 + y : 1900 + y; // the two-digit year cut-off 2049
}

// Reads "hh[:mi[:ss[.fffffff]]] [AM|PM]" and an offset from pieces [from, to).
bool ParseTimePieces(const std::vector<TPiece>& p, size_t from, size_t to, TDateTimeValue& v,
                     bool& hasOffset, int& offset) {
    size_t i = from;
    auto skipSpaces = [&] {
        while (i < to && p[i].Kind == TPiece::TKind::Sep && p[i].Text == " ")
            ++i;
    };
    skipSpaces();
    int64_t parts[3] = {0, 0, 0};
    int count = 0;
    std::string fraction;
    // Takes up to three numbers joined by colons. A colon is consumed only when a number follows
    // and fewer than three parts are filled, so the colon before milliseconds stays in place for
    // the fraction step below.
    while (i < to && p[i].Kind == TPiece::TKind::Number && count < 3) {
        if (p[i].Text.size() > 2)
            return false;
        parts[count++] = std::atoi(p[i].Text.c_str());
        ++i;
        if (i < to && p[i].Text == ":" && i + 1 < to && p[i + 1].Kind == TPiece::TKind::Number &&
            count < 3) {
            ++i;
            continue;
        }
        break;
    }
    if (count == 0)
        return false;
    // A fraction is accepted only after seconds. A value behind a colon is padded on the left to
    // three digits, since it counts milliseconds: "10:30:15:5" has fraction "005", whereas
    // "10:30:15.5" has fraction "5", half a second.
    if (count == 3 && i + 1 < to && (p[i].Text == "." || p[i].Text == ":") &&
        p[i + 1].Kind == TPiece::TKind::Number) {
        // ".fff" is a fraction; ":fff" are milliseconds
        fraction =
            p[i].Text == ":"
                ? std::string(3 - std::min<size_t>(3, p[i + 1].Text.size()), '0') + p[i + 1].Text
                : p[i + 1].Text;
        i += 2;
    }
    skipSpaces();
    if (i < to && p[i].Kind == TPiece::TKind::Word) {
        const std::string w = Lower(p[i].Text);
        if (w == "am" || w == "pm") {
            // With AM or PM the hour may not exceed 12. 12 AM is hour 0, 12 PM stays 12, and 3 PM
            // becomes 15.
            if (parts[0] > 12 || parts[0] < 0)
                return false;
            if (w == "am" && parts[0] == 12)
                parts[0] = 0;
            else if (w == "pm" && parts[0] < 12)
                parts[0] += 12;
            ++i;
        } else if (w == "z" || w == "Z") {
            hasOffset = true;
            offset = 0;
            ++i;
        } else {
            return false;
        }
    }
    skipSpaces();
    if (i < to && (p[i].Text == "+" || p[i].Text == "-")) {
        const int sign = p[i].Text == "-" ? -1 : 1;
        ++i;
        if (i >= to || p[i].Kind != TPiece::TKind::Number)
            return false;
        int hours = 0, minutes = 0;
        // An offset comes as four digits together or as hours with optional minutes behind a
        // colon. "+0530" and "+05:30" both give 330 minutes, and "-08:00" gives -480.
        if (p[i].Text.size() == 4) {
            hours = std::atoi(p[i].Text.substr(0, 2).c_str());
            minutes = std::atoi(p[i].Text.substr(2).c_str());
            ++i;
        } else {
            hours = std::atoi(p[i].Text.c_str());
            ++i;
            if (i + 1 < to && p[i].Text == ":" && p[i + 1].Kind == TPiece::TKind::Number) {
                minutes = std::atoi(p[i + 1].Text.c_str());
                i += 2;
            }
        }
        if (hours > 14 || minutes > 59)
            return false;
        hasOffset = true;
        offset = sign * (hours * 60 + minutes);
    }
    skipSpaces();
    if (i != to)
        return false;
    // The upper limits are checked after the AM/PM adjustment, so they apply to the 24-hour value.
    // The parts come from digits only and can't be negative.
    if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59)
        return false;
    if (fraction.size() > 9)
        return false;
    // The number of digits as written is kept because ToStorage accepts fewer of them for the
    // legacy types than for the newer ones.
    v.FractionDigits = static_cast<int>(fraction.size());
    // Padding with zeros and cutting to seven digits makes the fraction a tick count: ".5" becomes
    // "5000000". An eighth digit of 5 or more adds one tick; the ninth has no effect.
    std::string seven = (fraction + "0000000").substr(0, 7);
    int64_t ticks = (parts[0] * 3600 + parts[1] * 60 + parts[2]) * 10000000LL;
    ticks += std::atoll(seven.c_str());
    if (fraction.size() > 7 && fraction[7] >= '5')
        ticks += 1; // a nanosecond rest rounds the last unit
    v.Ticks = ticks;
    v.HasTime = true;
    return true;
}

// A civil date from year, month, day numbers; out-of-range parts give false (range = true).
bool MakeDate(int y, int m, int d, TDateTimeValue& v, bool& range) {
    range = false;
    // The order of the tests matters: the month is known to be from 1 to 12 before DaysInMonth
    // uses it as an index. The flag range tells a date that doesn't exist, such as 30 February,
    // from text that isn't a date, and ToStorage picks its error number by it.
    if (m < 1 || m > 12 || d < 1 || y < 1 || y > 9999 || d > DaysInMonth(y, m)) {
        range = true;
        return false;
    }
    v.Days = DaysFromCivil(y, m, d);
    v.HasDate = true;
    return true;
}

} // namespace

// --- types ---

namespace {
// Packs what the code asks about a type name into 16 bits, so a parsed type answers by a mask
// instead of comparing strings. KClassified is set in every computed mask, which lets 0 mean "not
// computed yet" even for names without a class, such as uniqueidentifier.
enum : uint16_t {
    KClassified = 0x8000,
    KInteger = 0x01,
    KExact = 0x02,
    KApprox = 0x04,
    KCharacter = 0x08,
    KUnicode = 0x10,
    KBinary = 0x20,
    KDateTime = 0x40,
    KFixed = 0x80,
    KIdShift = 8, // bits 8 to 11: the TTypeId
};
} // namespace

// Classes overlap: "nchar" gets character, Unicode and fixed length. "bit" gets no integer class,
// so callers that treat it like an integer name it separately. Names are compared exactly, in
// lower case, as ParseSqlType stores them.
uint16_t TSqlType::ClassesOf(const std::string& n) {
    uint16_t c = KClassified;
    if (n == "int" || n == "bigint" || n == "smallint" || n == "tinyint")
        c |= KInteger;
    if (n == "decimal" || n == "numeric" || n == "money" || n == "smallmoney")
        c |= KExact;
    if (n == "float" || n == "real")
        c |= KApprox;
    if (n == "char" || n == "varchar" || n == "nchar" || n == "nvarchar" || n == "text" ||
        n == "ntext" || n == "xml" || n == "sysname")
        c |= KCharacter;
    if (n == "nchar" || n == "nvarchar" || n == "ntext" || n == "xml" || n == "sysname")
        c |= KUnicode;
    if (n == "binary" || n == "varbinary" || n == "image" || n == "rowversion" || n == "timestamp")
        c |= KBinary;
    if (n == "date" || n == "time" || n == "datetime" || n == "datetime2" || n == "smalldatetime" ||
        n == "datetimeoffset")
        c |= KDateTime;
    if (n == "char" || n == "nchar" || n == "binary")
        c |= KFixed;
    // The id allows a switch or a plain comparison for the types that need their own rules. A name
    // missing here, such as "decimal" or "varchar", leaves the four id bits at zero. An id has to
    // fit in these four bits, or it would spill into the bits above.
    static const std::pair<const char*, TTypeId> ids[] = {
        {"bit", TTypeId::Bit},
        {"tinyint", TTypeId::TinyInt},
        {"smallint", TTypeId::SmallInt},
        {"int", TTypeId::Int},
        {"bigint", TTypeId::BigInt},
        {"money", TTypeId::Money},
        {"smallmoney", TTypeId::SmallMoney},
        {"real", TTypeId::Real},
        {"date", TTypeId::Date},
        {"time", TTypeId::Time},
        {"datetime", TTypeId::DateTime},
        {"smalldatetime", TTypeId::SmallDateTime},
        {"datetime2", TTypeId::DateTime2},
        {"datetimeoffset", TTypeId::DateTimeOffset},
    };
    for (const auto& [name, id] : ids)
        if (n == name)
            c |= static_cast<uint16_t>(static_cast<uint16_t>(id) << KIdShift);
    return c;
}

namespace {
// a type made by ParseSqlType knows its classes; another one works them out each time
uint16_t ClassesOfType(const TSqlType& t) {
    // The stored mask wins over the name. Code that changes Name on a parsed type must therefore
    // set Classes again or clear it, or the old answers stay in force.
    return t.Classes != 0 ? t.Classes : TSqlType::ClassesOf(t.Name);
}
} // namespace

TTypeId TSqlType::Id() const {
    return static_cast<TTypeId>((ClassesOfType(*this) >> KIdShift) & 0x0F);
}

bool TSqlType::IsInteger() const {
    return (ClassesOfType(*this) & KInteger) != 0;
}
bool TSqlType::IsExact() const {
    return (ClassesOfType(*this) & KExact) != 0;
}
bool TSqlType::IsApprox() const {
    return (ClassesOfType(*this) & KApprox) != 0;
}
bool TSqlType::IsCharacter() const {
    return (ClassesOfType(*this) & KCharacter) != 0;
}
bool TSqlType::IsUnicode() const {
    return (ClassesOfType(*this) & KUnicode) != 0;
}
bool TSqlType::IsBinary() const {
    return (ClassesOfType(*this) & KBinary) != 0;
}
bool TSqlType::IsFixedLength() const {
    return (ClassesOfType(*this) & KFixed) != 0;
}
bool TSqlType::IsDateTime() const {
    return (ClassesOfType(*this) & KDateTime) != 0;
}

std::string TSqlType::Text() const {
    // A negative length is the marker for max, so varchar with Length -1 is written as
    // "varchar(max)".
    if (Name == "char" || Name == "varchar" || Name == "nchar" || Name == "nvarchar" ||
        Name == "binary" || Name == "varbinary")
        return Name + "(" + (Length < 0 ? std::string("max") : std::to_string(Length)) + ")";
    if (Name == "decimal" || Name == "numeric")
        return Name + "(" + std::to_string(Precision) + "," + std::to_string(Scale) + ")";
    if (Name == "datetime2" || Name == "time" || Name == "datetimeoffset")
        return Name + "(" + std::to_string(Scale) + ")";
    return Name;
}

// Exact decimals and dates fall through to TEXT on purpose: ToStorage writes them as canonical
// text, and Collation names the comparison that orders that text by value.
const char* TSqlType::Storage() const {
    if (IsInteger() || Name == "bit")
        return "INT";
    if (IsApprox())
        return "REAL";
    if (IsBinary())
        return "BLOB";
    return "TEXT";
}

const char* TSqlType::Collation() const {
    if (IsCharacter() || Name == "uniqueidentifier")
        return "CI_AS";
    if (IsExact())
        return "QDEC";
    // A type for which both date tests hold must get QDT, so the legacy test stands before the
    // wider one.
    if (IsLegacyDate())
        return "QDT";
    if (IsDateTime())
        return "QDT2";
    return "";
}

bool ParseSqlType(const std::string& nameIn, const std::string& arguments, TSqlType& type) {
    static const char* const known[] = {"bigint",
                                        "int",
                                        "smallint",
                                        "tinyint",
                                        "bit",
                                        "decimal",
                                        "numeric",
                                        "money",
                                        "smallmoney",
                                        "float",
                                        "real",
                                        "char",
                                        "varchar",
                                        "nchar",
                                        "nvarchar",
                                        "text",
                                        "ntext",
                                        "binary",
                                        "varbinary",
                                        "image",
                                        "date",
                                        "time",
                                        "datetime",
                                        "datetime2",
                                        "smalldatetime",
                                        "datetimeoffset",
                                        "uniqueidentifier",
                                        "rowversion",
                                        "timestamp",
                                        "xml",
                                        "sysname",
                                        "sql_variant"};
    std::string name = Lower(nameIn);
    // Synonyms are replaced before the lookup, so the list of known names needs just one spelling
    // of each.
    if (name == "integer")
        name = "int";
    if (name == "dec")
        name = "decimal";
    if (name == "double") // "double precision"
        name = "float";
    if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return name == k; }))
        return false;
    // From here on the output is overwritten, so a later refusal of a length, precision or scale
    // leaves a partly filled type behind.
    type = TSqlType();
    type.Name = name;
    std::vector<std::string> args;
    {
        // Parentheses are dropped and commas separate, so "(10, 2)" gives "10" and "2". Empty
        // parentheses add nothing and the type keeps its defaults.
        std::string current;
        for (char c : arguments) {
            if (c == ',') {
                args.push_back(Trim(current));
                current.clear();
            } else if (c != '(' && c != ')') {
                current += c;
            }
        }
        if (!Trim(current).empty())
            args.push_back(Trim(current));
    }
    // A missing argument and one that isn't all digits both take the fallback, which is how the
    // default sizes below are applied.
    auto number = [&](size_t i, int fallback) {
        return i < args.size() && IsDigits(args[i]) ? std::atoi(args[i].c_str()) : fallback;
    };
    if (name == "char" || name == "varchar" || name == "nchar" || name == "nvarchar" ||
        name == "binary" || name == "varbinary") {
        // Without an argument the length is 1, and max is stored as -1. Names starting with "n"
        // hold two bytes per unit and stop at 4000; the others stop at 8000.
        type.Length = !args.empty() && Lower(args[0]) == "max" ? -1 : number(0, 1);
        if (type.Length == 0 || type.Length > (name[0] == 'n' ? 4000 : 8000))
            return false;
    } else if (name == "text" || name == "ntext" || name == "image" || name == "xml") {
        type.Length = -1;
    } else if (name == "sysname") {
        // Stored under the name it stands for, so later code and Text see an ordinary
        // nvarchar(128).
        type.Name = "nvarchar";
        type.Length = 128;
    } else if (name == "decimal" || name == "numeric") {
        // The defaults are 18 and 0. The scale may equal the precision, which leaves no whole
        // digits: decimal(2,2) holds values below 1 in magnitude.
        type.Precision = number(0, 18);
        type.Scale = number(1, 0);
        if (type.Precision < 1 || type.Precision > 38 || type.Scale > type.Precision)
            return false;
    } else if (name == "money") {
        // Fixed sizes let money run through the same rounding and precision check as decimal;
        // ToStorage adds the tighter value limits afterwards.
        type.Precision = 19;
        type.Scale = 4;
    } else if (name == "smallmoney") {
        type.Precision = 10;
        type.Scale = 4;
    } else if (name == "float") {
        // A requested precision has just two outcomes: up to 24 bits becomes "real", everything
        // else, including none, becomes 53. float(10) is therefore reported as real.
        type.Precision = number(0, 53) <= 24 ? 24 : 53;
        if (type.Precision == 24)
            type.Name = "real";
    } else if (name == "real") {
        type.Precision = 24;
    } else if (name == "datetime2" || name == "time" || name == "datetimeoffset") {
        type.Scale = number(0, 7);
        if (type.Scale > 7)
            return false;
    } else if (name == "datetime") {
        // Three digits describe the written form; ToStorage applies the coarser steps of this type
        // itself.
        type.Scale = 3;
    } else if (name == "timestamp") {
        type.Name = "rowversion";
    }
    // The mask has to come last, from type.Name and not from name, because several branches above
    // replace the name. float(24) must be classified as "real".
    type.Classes = TSqlType::ClassesOf(type.Name);
    return true;
}

bool ParseSqlType(const std::string& text, TSqlType& type) {
    // Splits "decimal(10,2)" into "decimal" and "(10,2)". Without a parenthesis, open is npos and
    // substr takes the whole text as the name.
    const size_t open = text.find('(');
    return ParseSqlType(Trim(text.substr(0, open)),
                        open == std::string::npos ? std::string() : text.substr(open), type);
}

// --- decimals ---

bool ParseDecimalText(const std::string& textIn, bool money, bool& negative, std::string& whole,
                      std::string& fraction) {
    std::string t = Trim(textIn);
    negative = false;
    whole.clear();
    fraction.clear();
    size_t i = 0;
    auto sign = [&] {
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
            negative = t[i] == '-';
            ++i;
        }
    };
    sign();
    if (money) {
        static const char* const currencies[] = {"$", "\xE2\x82\xAC", "\xC2\xA3", "\xC2\xA5"};
        // The marks are compared as whole byte sequences, since some take more than one byte in
        // UTF-8. compare at i accepts i == t.size(), so a bare sign doesn't read past the end.
        for (const char* c : currencies)
            if (t.compare(i, std::strlen(c), c) == 0) {
                i += std::strlen(c);
                // A minus can stand before or after the currency mark, as in "-$5" and "$-5", but
                // not on both sides: for "-$-5" the second sign is left unread and the text fails.
                if (!negative)
                    sign();
                break;
            }
    }
    bool digits = false;
    // For money, commas after the first digit are skipped wherever they stand in the whole part,
    // so "1,234" and "12,34" both read as 1234. A comma before any digit or after the point ends
    // the loop and makes the text invalid.
    for (; i < t.size() &&
           (std::isdigit(static_cast<unsigned char>(t[i])) || (money && t[i] == ',' && digits));
         ++i)
        if (t[i] != ',') {
            whole += t[i];
            digits = true;
        }
    if (i < t.size() && t[i] == '.') {
        ++i;
        for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i) {
            fraction += t[i];
            digits = true;
        }
    }
    // Requires at least one digit on either side and nothing unread, so "12abc" fails although its
    // digits are already in whole.
    return digits && i == t.size();
}

// Orders decimals by value without turning them into doubles, so values of 38 digits compare
// exactly and "1.50" equals "1.5". The lengths are explicit, because the arguments need no
// terminating zero.
int CompareDecimalText(const char* a, int na, const char* b, int nb) {
    bool negA = false, negB = false;
    std::string wa, fa, wb, fb;
    const bool okA = ParseDecimalText(std::string(a, static_cast<size_t>(na)), false, negA, wa, fa);
    const bool okB = ParseDecimalText(std::string(b, static_cast<size_t>(nb)), false, negB, wb, fb);
    // If either side isn't plain decimal text, both are compared as doubles, where unreadable text
    // counts as 0.
    if (!okA || !okB) {
        const double x = std::strtod(std::string(a, static_cast<size_t>(na)).c_str(), nullptr);
        const double y = std::strtod(std::string(b, static_cast<size_t>(nb)).c_str(), nullptr);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    wa = StripLeadingZeros(wa);
    wb = StripLeadingZeros(wb);
    while (!fa.empty() && fa.back() == '0')
        fa.pop_back();
    while (!fb.empty() && fb.back() == '0')
        fb.pop_back();
    // Once the padding zeros are gone, zero is two empty strings. Its sign is cleared so that
    // "-0.0" equals "0".
    const bool zeroA = wa.empty() && fa.empty(), zeroB = wb.empty() && fb.empty();
    if (zeroA)
        negA = false;
    if (zeroB)
        negB = false;
    if (negA != negB)
        return negA ? -1 : 1;
    int magnitude = 0;
    // Without leading zeros the longer whole part is the larger number, and equal lengths compare
    // as text. Fractions compare as text at any length, because trailing zeros are gone: "45" <
    // "5" agrees with 0.45 < 0.5.
    if (wa.size() != wb.size())
        magnitude = wa.size() < wb.size() ? -1 : 1;
    else if (wa != wb)
        magnitude = wa < wb ? -1 : 1;
    else if (fa != fb)
        magnitude = fa < fb ? -1 : 1;
    // Among negatives the larger magnitude is the smaller value, so the result is turned around.
    return negA ? -magnitude : magnitude;
}

// --- dates ---

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    // The smaller dividend for negative years makes the division round down, as C++ division
    // rounds towards zero.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 719162; // 1970-01-01 is day 719162
}

// Undoes DaysFromCivil with the same March-based year. Day 693595 becomes z = 693901, era 4, day
// of era 109513, year of era 299 and day of year 306; mp = 10 then means January, so the year goes
// up from 1899 to 1900. The two functions must keep the same constants.
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
    const int64_t z = days - 719162 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The divisions take out the leap days passed so far in the 400-year era, so that the rest
    // divides evenly into years of 365 days.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(month <= 2 ? y + 1 : y);
}

namespace {
// The caller makes sure that at + n lies inside the text and that the number fits an int; the
// longest run asked for is seven digits. Unlike atoi it refuses anything but digits, blanks and
// signs included.
bool ReadDigits(const std::string& t, size_t at, size_t n, int& value) {
    value = 0;
    for (size_t k = at; k < at + n; ++k) {
        const char c = t[k];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// yyyy-mm-ddThh:mi:ss[.fffffff] and yyyy-mm-dd hh:mi:ss[.fffffff], the shapes clients and the
// double itself write most: read in one pass. False when the text has another shape; ok then
// says whether it names an instant. dayFirst: the blank form reads yyyy-dd-mm (datetime under a
// day-first DATEFORMAT).
bool ReadIsoDateTime(const std::string& t, bool dayFirst, TDateTimeValue& v, bool& range,
                     bool& ok) {
    const size_t n = t.size();
    // The length test comes first, so every fixed position below exists. Lengths 19 and 21 to 27
    // are possible; 20 would be a point with no digit behind it.
    if (n < 19 || n > 27 || n == 20 || t[4] != '-' || t[7] != '-' ||
        (t[10] != 'T' && t[10] != ' ') || t[13] != ':' || t[16] != ':' || (n > 19 && t[19] != '.'))
        return false;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (!ReadDigits(t, 0, 4, y) || !ReadDigits(t, 5, 2, mo) || !ReadDigits(t, 8, 2, d) ||
        !ReadDigits(t, 11, 2, h) || !ReadDigits(t, 14, 2, mi) || !ReadDigits(t, 17, 2, sec))
        return false;
    int fraction = 0;
    const int digits = n > 19 ? static_cast<int>(n - 20) : 0;
    if (digits > 0 && !ReadDigits(t, 20, static_cast<size_t>(digits), fraction))
        return false;
    // The shape matched but the clock time is impossible, so the answer is final: the general
    // reader isn't tried, and range stays false because the date isn't the cause.
    if (h > 23 || mi > 59 || sec > 59) {
        ok = false;
        return true;
    }
    int64_t ticks = fraction;
    // Scales the fraction to seven digits: ".5" is read as 5 with one digit and multiplied six
    // times to 5000000.
    for (int k = digits; k < 7; ++k)
        ticks *= 10;
    v.FractionDigits = digits;
    v.Ticks = (h * 3600LL + mi * 60 + sec) * 10000000LL + ticks;
    v.HasTime = true;
    // Only the blank form depends on DATEFORMAT; with "T" the order is year, month, day for every
    // setting. The swap must come before MakeDate, so that under dmy "2021-13-05 00:00:00" is read
    // as 13 May instead of being refused.
    if (dayFirst && t[10] == ' ')
        std::swap(mo, d);
    ok = MakeDate(y, mo, d, v, range);
    return true;
}
} // namespace

// Fails with range = true when the text is well formed but names no valid date.
static bool ParseDateTimeStringImpl(const std::string& textIn, bool legacy,
                                    const std::string& dateFormat, TDateTimeValue& v, bool& range) {
    range = false;
    v = TDateTimeValue();
    bool ok = false;
    const bool dayFirst =
        legacy && (dateFormat == "dmy" || dateFormat == "ydm" || dateFormat == "dym" ||
                   dateFormat == "DMY" || dateFormat == "YDM" || dateFormat == "DYM");
    // The quick reader sees the untrimmed text, so surrounding blanks send it down the general
    // path.
    if (ReadIsoDateTime(textIn, dayFirst, v, range, ok))
        return ok;
    v = TDateTimeValue();
    const std::string text = Trim(textIn);
    const int64_t day1900 = DaysFromCivil(1900, 1, 1);
    if (text.empty()) { // SQL Server reads an empty string as 1900-01-01
        v.Days = day1900;
        return true;
    }
    const std::vector<TPiece> p = Pieces(text);
    // the time begins at the first number followed by ":" or by AM/PM
    size_t timeAt = p.size();
    // A colon must follow the number directly, but blanks may stand before AM or PM: "3 PM" is a
    // time. In "Mar 15 2021 10:30" the numbers 15 and 2021 meet neither test, so the time starts
    // at 10. If none is found, timeAt stays at the end and there is no time.
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i].Kind != TPiece::TKind::Number)
            continue;
        size_t j = i + 1;
        while (j < p.size() && p[j].Kind == TPiece::TKind::Sep && p[j].Text == " ")
            ++j;
        const bool colon = i + 1 < p.size() && p[i + 1].Text == ":";
        const bool meridiem = j < p.size() && p[j].Kind == TPiece::TKind::Word &&
                              (Lower(p[j].Text) == "am" || Lower(p[j].Text) == "pm");
        if (colon || meridiem) {
            timeAt = i;
            break;
        }
    }
    // ISO 8601: yyyy-mm-ddThh:mi:ss[.f][Z|±hh:mm] reads the same under every DATEFORMAT
    size_t dateEnd = timeAt;
    bool iso = false;
    // This test overrides the search above. The word "T" is piece 5, so the date is pieces 0 to 4
    // and the time starts at 6. If nothing follows the "T", timeAt equals the number of pieces and
    // the time step is skipped.
    if (p.size() >= 6 && p[0].Kind == TPiece::TKind::Number && p[0].Text.size() == 4 &&
        p[1].Text == "-" && p[2].Kind == TPiece::TKind::Number && p[3].Text == "-" &&
        p[4].Kind == TPiece::TKind::Number && p[5].Kind == TPiece::TKind::Word &&
        (p[5].Text[0] == 'T' || p[5].Text[0] == 't')) {
        // "15T10" splits as number 15, word "T"; the time follows
        if (p[5].Text.size() != 1)
            return false;
        iso = true;
        dateEnd = 5;
        timeAt = 6;
    }
    int offset = 0;
    bool hasOffset = false;
    if (timeAt < p.size() && !ParseTimePieces(p, timeAt, p.size(), v, hasOffset, offset))
        return false;
    v.HasOffset = hasOffset;
    v.Offset = offset;
    // the date pieces without separators
    std::vector<std::string> numbers;
    std::vector<char> separators;
    int month = 0;
    int monthAt = -1;
    for (size_t i = 0; i < dateEnd; ++i) {
        if (p[i].Kind == TPiece::TKind::Number) {
            numbers.push_back(p[i].Text);
        } else if (p[i].Kind == TPiece::TKind::Word) {
            const int m = MonthOfWord(p[i].Text);
            // A second month word, or any word that isn't a month, such as a weekday, makes the
            // text invalid.
            if (m == 0 || month != 0)
                return false;
            month = m;
            monthAt = static_cast<int>(numbers.size());
        } else {
            const char s = p[i].Text[0];
            if (s != '-' && s != '/' && s != '.' && s != ' ' && s != ',')
                return false;
            // Blanks and commas are allowed but not counted, so the later test for exactly two
            // separators means two of "-", "/" or ".".
            if (s != ' ' && s != ',')
                separators.push_back(s);
        }
    }
    if (iso) {
        return MakeDate(std::atoi(numbers[0].c_str()), std::atoi(numbers[1].c_str()),
                        std::atoi(numbers[2].c_str()), v, range);
    }
    if (numbers.empty() && month == 0) {
        if (!v.HasTime)
            return false;
        v.Days = day1900; // a time alone is on 1900-01-01
        return true;
    }
    if (month != 0) {
        // alphabetic: "Mar 15 2021", "15 March 2021", "March 15, 2021", "2021 March 15"
        (void)monthAt;
        int day = 1, year = 0;
        // A month with one number needs a four-digit year and means the first of that month:
        // "March 2021" is 2021-03-01.
        if (numbers.size() == 1) {
            if (numbers[0].size() != 4)
                return false;
            year = std::atoi(numbers[0].c_str());
        } else if (numbers.size() == 2) {
            // With two numbers, the first is the year if it has four digits or is too large for a
            // day. "15 March 21" gives day 15 of 2021, and "99 March 15" gives day 15 of 1999.
            const bool firstYear = numbers[0].size() == 4 || std::atoi(numbers[0].c_str()) > 31;
            const std::string& y = firstYear ? numbers[0] : numbers[1];
            const std::string& d = firstYear ? numbers[1] : numbers[0];
            if (d.size() > 2 || (y.size() != 4 && y.size() != 2))
                return false;
            day = std::atoi(d.c_str());
            year = y.size() == 2 ? TwoDigitYear(std::atoi(y.c_str())) : std::atoi(y.c_str());
        } else {
            return false;
        }
        return MakeDate(year, month, day, v, range);
    }
    if (numbers.size() == 1) {
        const std::string& n = numbers[0];
        // A single run of digits is read by its length and ignores DATEFORMAT: "20210315" and
        // "210315" are the same day, and "2021" is 1 January of that year.
        if (n.size() == 8)
            return MakeDate(std::atoi(n.substr(0, 4).c_str()), std::atoi(n.substr(4, 2).c_str()),
                            std::atoi(n.substr(6, 2).c_str()), v, range);
        if (n.size() == 6)
            return MakeDate(TwoDigitYear(std::atoi(n.substr(0, 2).c_str())),
                            std::atoi(n.substr(2, 2).c_str()), std::atoi(n.substr(4, 2).c_str()), v,
                            range);
        if (n.size() == 4)
            return MakeDate(std::atoi(n.c_str()), 1, 1, v, range);
        return false;
    }
    if (numbers.size() != 3 || separators.size() != 2)
        return false;
    for (const std::string& n : numbers)
        if (n.size() > 4)
            return false;
    int y = 0, m = 0, d = 0;
    const std::string df = Lower(dateFormat);
    if (numbers[0].size() == 4) {
        // year first: the new types read y-m-d; datetime follows the day/month order of
        // DATEFORMAT (under dmy, "2021-03-05" is the 3rd of May)
        y = std::atoi(numbers[0].c_str());
        const bool dayFirst = legacy && (df == "dmy" || df == "ydm" || df == "dym");
        m = std::atoi(numbers[dayFirst ? 2 : 1].c_str());
        d = std::atoi(numbers[dayFirst ? 1 : 2].c_str());
    } else {
        std::string order = df.size() == 3 ? df : "mdy";
        // A four-digit number in last place is the year even if the format puts it elsewhere; the
        // relative order of day and month is kept. "03/04/2021" under ymd is read as mdy, 4 March,
        // and under ydm as dmy, 3 April.
        if (numbers[2].size() == 4 && order[2] != 'y')
            order = order.find('d') < order.find('m') ? "dmy" : "mdy";
        for (int k = 0; k < 3; ++k) {
            const int value = std::atoi(numbers[static_cast<size_t>(k)].c_str());
            if (order[static_cast<size_t>(k)] == 'y')
                y = numbers[static_cast<size_t>(k)].size() <= 2 ? TwoDigitYear(value) : value;
            else if (order[static_cast<size_t>(k)] == 'm')
                m = value;
            else
                d = value;
        }
    }
    return MakeDate(y, m, d, v, range);
}

bool ParseDateTimeString(const std::string& text, bool legacy, const std::string& dateFormat,
                         TDateTimeValue& value) {
    // The reason for a failure is dropped here; ToStorage calls the inner function to learn it.
    bool range = false;
    return ParseDateTimeStringImpl(text, legacy, dateFormat, value, range);
}

bool ParseCanonicalDateTime(const std::string& text, TDateTimeValue& value) {
    // The fixed arguments make stored text read the same whatever DATEFORMAT the session has.
    return ParseDateTimeString(text, false, "ymd", value);
}

namespace {
// Writes value as width digits at out, zeros first.
void PutDigits(char* out, int64_t value, int width) {
    for (int k = width - 1; k >= 0; --k) {
        out[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}
} // namespace

std::string FormatDateTime(const TDateTimeValue& v, const TSqlType& type) {
    int y = 0, m = 0, d = 0;
    CivilFromDays(v.Days, y, m, d);
    // yyyy-mm-ddThh:mi:ss.fffffff
    char text[40] = "0000-00-00T00:00:00.0000000";
    PutDigits(text, y, 4);
    PutDigits(text + 5, m, 2);
    PutDigits(text + 8, d, 2);
    const int64_t seconds = v.Ticks / 10000000;
    PutDigits(text + 11, seconds / 3600, 2);
    PutDigits(text + 14, seconds / 60 % 60, 2);
    PutDigits(text + 17, seconds % 60, 2);
    PutDigits(text + 20, v.Ticks % 10000000, 7);
    // Digits past the scale are cut off, not rounded, so the ticks have to be rounded beforehand,
    // as ToStorage does. A scale of 0 also drops the point: time(3) takes 9 + 3 characters,
    // time(0) takes 8.
    auto timeWith = [&](int digits) {
        return digits <= 0 ? std::string(text + 11, 8)
                           : std::string(text + 11, 9 + static_cast<size_t>(digits));
    };
    auto dateTimeWith = [&](int digits) {
        return digits <= 0 ? std::string(text, 19)
                           : std::string(text, 20 + static_cast<size_t>(digits));
    };
    if (type.Id() == TTypeId::Date)
        return std::string(text, 10);
    if (type.Id() == TTypeId::Time)
        return timeWith(type.Scale);
    if (type.Id() == TTypeId::DateTime)
        return dateTimeWith(3);
    if (type.Id() == TTypeId::SmallDateTime)
        return dateTimeWith(0);
    std::string out = dateTimeWith(type.Scale);
    if (type.Id() == TTypeId::DateTimeOffset) {
        char zone[16];
        // The sign is written apart from the magnitude, so -30 minutes comes out as "-00:30"; the
        // hours alone would lose the minus.
        const int off = std::abs(v.Offset);
        std::snprintf(zone, sizeof zone, "%c%02d:%02d", v.Offset < 0 ? '-' : '+', off / 60,
                      off % 60);
        out += zone;
    }
    return out;
}

int CompareDateTimeText(const char* a, int na, const char* b, int nb, bool legacy,
                        const std::string& dateFormat) {
    // two stored values of one column have the same shape: compare them as they are
    if (na == nb && na >= 10 && a[4] == '-' && b[4] == '-' && a[na - 1] != 'Z' &&
        (na < 20 || (a[na - 6] != '+' && a[na - 6] != '-')))
        return std::memcmp(a, b, static_cast<size_t>(na));
    TDateTimeValue x, y;
    // If either text can't be read, the order falls back to bytes and then length, which still
    // gives a definite result.
    if (!ParseDateTimeString(std::string(a, static_cast<size_t>(na)), legacy, dateFormat, x) ||
        !ParseDateTimeString(std::string(b, static_cast<size_t>(nb)), legacy, dateFormat, y)) {
        const int c = std::memcmp(a, b, static_cast<size_t>(std::min(na, nb)));
        return c != 0 ? c : na - nb;
    }
    // Subtracting the offset brings both to UTC, so 12:00+02:00 equals 10:00+00:00. Offsets are in
    // minutes, hence the factor 60.
    const int64_t tx = (x.Days * 86400LL - x.Offset * 60LL) * 10000000LL + x.Ticks;
    const int64_t ty = (y.Days * 86400LL - y.Offset * 60LL) * 10000000LL + y.Ticks;
    return tx < ty ? -1 : tx > ty ? 1 : 0;
}

// --- text ---

size_t Utf16Units(const std::string& s) {
    size_t units = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80)
            units += b >= 0xF0 ? 2 : 1;
    }
    return units;
}

std::string CutToUtf16Units(const std::string& s, size_t units) {
    size_t used = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) == 0x80)
            continue;
        const size_t need = b >= 0xF0 ? 2 : 1;
        // Cuts in front of the first character that doesn't fit, never inside one. With one unit
        // left and a character that needs two, the result is one unit short of the limit, and
        // padding for fixed-length types takes that into account.
        if (used + need > units)
            return s.substr(0, i);
        used += need;
    }
    return s;
}

// The result is still UTF-8; only characters the code page lacks become "?". Use Utf8ToCp1252Bytes
// for the single-byte form. Pure ASCII is returned at once, as it can't change.
std::string ToCodePage1252(const std::string& utf8) {
    bool plain = true;
    for (char c : utf8)
        if (static_cast<unsigned char>(c) >= 0x80) {
            plain = false;
            break;
        }
    if (plain)
        return utf8;
    std::string out;
    const int n = static_cast<int>(utf8.size());
    for (int i = 0; i < n;) {
        const uint32_t c = NextCodePoint(utf8.data(), n, i);
        AppendUtf8(out, Cp1252Byte(c) < 0 ? static_cast<uint32_t>('?') : c);
    }
    return out;
}

std::string Utf8ToCp1252Bytes(const std::string& utf8) {
    std::string out;
    const int n = static_cast<int>(utf8.size());
    for (int i = 0; i < n;) {
        const int b = Cp1252Byte(NextCodePoint(utf8.data(), n, i));
        out += static_cast<char>(b < 0 ? '?' : b);
    }
    return out;
}

// Reverses Utf8ToCp1252Bytes one byte at a time. An unassigned position, like a zero byte, comes
// out as "?".
std::string Cp1252BytesToUtf8(const std::string& bytes) {
    std::string out;
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        const uint32_t c = b >= 0x80 && b < 0xA0 ? Cp1252High[b - 0x80] : b;
        AppendUtf8(out, c == 0 ? static_cast<uint32_t>('?') : c);
    }
    return out;
}

// Compares without regard to case but with regard to accents, as Fold changes case and keeps the
// accented letter distinct. Trailing blanks don't count, so "ABC " equals "abc". The order is by
// folded code point.
int CompareCiAs(const char* a, int na, const char* b, int nb) {
    while (na > 0 && a[na - 1] == ' ')
        --na;
    while (nb > 0 && b[nb - 1] == ' ')
        --nb;
    int i = 0, j = 0;
    while (i < na && j < nb) {
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        // When both bytes are ASCII, each is a whole character and decoding is skipped. Otherwise
        // both sides are decoded, which also moves i and j by different lengths where needed.
        if (ca < 0x80 && cb < 0x80) {
            const uint32_t fa = Fold(ca), fb = Fold(cb);
            if (fa != fb)
                return fa < fb ? -1 : 1;
            ++i;
            ++j;
            continue;
        }
        const uint32_t fa = Fold(NextCodePoint(a, na, i)), fb = Fold(NextCodePoint(b, nb, j));
        if (fa != fb)
            return fa < fb ? -1 : 1;
    }
    // One side has run out: the longer text is greater, so "ab" against "abc" gives 0 - 1 = -1,
    // and equal ends give 0.
    return (i < na) - (j < nb);
}

// --- storage ---

namespace {
// The canonical form of the common decimal text, "-123.4", when it needs no rounding and fits:
// an optional sign, digits, and an optional point with at most scale digits after it. False
// for anything else, which the general reading handles.
bool PlainDecimal(const std::string& s, int precision, int scale, std::string& out) {
    auto digit = [&](size_t i) { return s[i] >= '0' && s[i] <= '9'; };
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i] == '-';
        ++i;
    }
    const size_t wholeBegin = i;
    while (i < s.size() && digit(i))
        ++i;
    const size_t wholeEnd = i;
    size_t fractionBegin = i, fractionEnd = i;
    if (i < s.size() && s[i] == '.') {
        fractionBegin = ++i;
        while (i < s.size() && digit(i))
            ++i;
        fractionEnd = i;
    }
    // Needs at least one digit on either side and no character left over, so blanks and exponents
    // go to the general reading.
    if (i != s.size() || (wholeEnd == wholeBegin && fractionEnd == fractionBegin))
        return false;
    size_t significant = wholeBegin;
    while (significant < wholeEnd && s[significant] == '0')
        ++significant;
    const size_t fractionLength = fractionEnd - fractionBegin;
    // Refuses when a digit would be rounded away or the whole part is too long. out hasn't been
    // touched by then, so ToStorage can go on as if this had not been tried.
    if (static_cast<int>(fractionLength) > scale ||
        static_cast<int>(wholeEnd - significant) > precision - scale)
        return false;
    // A zero must lose its minus here too, so that the quick and the general path store the same
    // text for "-0.0".
    bool zero = significant == wholeEnd;
    for (size_t k = fractionBegin; zero && k < fractionEnd; ++k)
        zero = s[k] == '0';
    out.clear();
    if (negative && !zero)
        out += '-';
    // Leading zeros are dropped and an empty whole part becomes "0": for decimal(10,2), "007.5"
    // gives "7.50" and ".5" gives "0.50".
    if (significant == wholeEnd)
        out += '0';
    else
        out.append(s, significant, wholeEnd - significant);
    if (scale > 0) {
        out += '.';
        out.append(s, fractionBegin, fractionLength);
        out.append(static_cast<size_t>(scale) - fractionLength, '0');
    }
    return true;
}
// The canonical form of an ISO date, "yyyy-mm-dd", or date and time, "yyyy-mm-dd hh:mi:ss" or
// with "T", with up to seven fraction digits, for a date or datetime2(scale) column: the text
// itself, checked and completed, when it needs no rounding (fraction digits past the scale are
// zeros). False for anything else, which the general reading handles.
bool PlainIsoDateTime(const std::string& s, TTypeId id, int scale, std::string& out) {
    auto digits = [&](size_t at, size_t n, int& value) {
        value = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return false;
            value = value * 10 + (s[i] - '0');
        }
        return true;
    };
    int y = 0, m = 0, d = 0;
    // The size test guards all fixed positions, and the month is checked before DaysInMonth uses
    // it as an index.
    if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !digits(0, 4, y) || !digits(5, 2, m) ||
        !digits(8, 2, d) || y < 1 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m))
        return false;
    if (id == TTypeId::Date) {
        if (s.size() != 10)
            return false;
        out = s;
        return true;
    }
    // From here the date is already in out, and a false return further down leaves it there.
    // ToStorage overwrites it on success, and out.Kind remains Null until then.
    out.assign(s, 0, 10);
    size_t fraction = 0;
    if (s.size() == 10) {
        out += "T00:00:00";
    } else {
        int h = 0, mi = 0, se = 0;
        if (s.size() < 19 || (s[10] != 'T' && s[10] != ' ') || s[13] != ':' || s[16] != ':' ||
            !digits(11, 2, h) || !digits(14, 2, mi) || !digits(17, 2, se) || h > 23 || mi > 59 ||
            se > 59)
            return false;
        if (s.size() > 19) {
            fraction = s.size() - 20;
            if (s[19] != '.' || fraction < 1 || fraction > 7)
                return false;
            for (size_t i = 20; i < s.size(); ++i)
                if (s[i] < '0' || s[i] > '9' ||
                    (i - 20 >= static_cast<size_t>(scale) && s[i] != '0'))
                    return false;
            // The surplus zeros are cut here and missing digits are added below, so the fraction
            // always ends up with exactly scale digits.
            fraction = std::min(fraction, static_cast<size_t>(scale));
        }
        out += 'T';
        out.append(s, 11, 8);
    }
    if (scale > 0) {
        out += '.';
        if (fraction > 0)
            out.append(s, 20, fraction);
        out.append(static_cast<size_t>(scale) - fraction, '0');
    }
    return true;
}

} // namespace

// Converts one value for a column or for CONVERT. A null target means an explicit conversion,
// which permits more and cuts silently; a target with a column name makes truncation an error. On
// success out has the one kind that the type is stored as; on failure error is filled and false
// returned. The branches are tried in order, and a type without a branch is copied at the end.
bool ToStorage(const TSqlType& type, const TValue& in, TSource source,
               const TSessionOptions& session, const TStoreTarget* target, TValue& out,
               TError& error) {
    // out is cleared before in is read, so the two must not be the same object. NULL then needs no
    // further work: it is accepted for every type, and whether the column allows it is not decided
    // here.
    out.Kind = TValue::TKind::Null;
    out.Integer = 0;
    out.Real = 0;
    out.Text.clear(); // keeps its room for the next value
    if (in.Kind == TValue::TKind::Null)
        return true;
    // Returns false so that a branch can fill the error and leave in a single statement.
    auto fail = [&](int number, const std::string& message, int state = 1) {
        error = TError{number, 16, state, message};
        return false;
    };
    const std::string& t = type.Name;
    const TTypeId id = type.Id();
    const bool textIn = in.Kind == TValue::TKind::Text;
    if (type.IsInteger() || id == TTypeId::Bit) {
        // The range of the column type. bigint needs no test because the value is already an
        // int64, and bit turns every nonzero number into 1.
        auto inRange = [id](int64_t n) {
            switch (id) {
            case TTypeId::Int:
                return n >= INT32_MIN && n <= INT32_MAX;
            case TTypeId::SmallInt:
                return n >= -32768 && n <= 32767;
            case TTypeId::TinyInt:
                return n >= 0 && n <= 255;
            default: // bigint; bit takes any number
                return true;
            }
        };
        int64_t n = 0;
        if (textIn && source != TSource::Numeric) {
            // the common text: an optional sign and up to 18 digits, which cannot overflow
            const std::string& s = in.Text;
            const size_t sign = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
            const size_t digits = s.size() - sign;
            bool plain = digits >= 1 && digits <= 18;
            int64_t m = 0;
            // The first character that isn't a digit clears plain and ends the loop, so the value
            // of m no longer matters.
            for (size_t i = sign; plain && i < s.size(); ++i) {
                plain = s[i] >= '0' && s[i] <= '9';
                m = m * 10 + (s[i] - '0');
            }
            // A number outside the range isn't an error yet: it goes on to the general reading,
            // which builds the message for the type. "300" for a tinyint takes that way and ends
            // in error 244.
            if (plain && inRange(s[0] == '-' ? -m : m)) {
                out.Kind = TValue::TKind::Integer;
                out.Integer = id == TTypeId::Bit ? (m != 0 ? 1 : 0) : (s[0] == '-' ? -m : m);
                return true;
            }
        }
        if (in.Kind == TValue::TKind::Integer) {
            n = in.Integer;
        } else if (in.Kind == TValue::TKind::Real) {
            // Written as a negated comparison so that NaN, for which every comparison is false, is
            // refused as well.
            if (!(std::fabs(in.Real) < 9.3e18))
                return fail(8115, "Arithmetic overflow error converting expression to data type " +
                                      t + ".");
            // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
            n = static_cast<int64_t>(in.Real);
        } else if (textIn && source == TSource::Numeric) {
            bool negative = false;
            std::string whole, fraction;
            if (!ParseAnyNumber(in.Text, negative, whole, fraction))
                return fail(8114, "Error converting data type numeric to " + t + ".");
            // The fraction of a numeric is ignored, so -2.9 gives -2 just as it does for a float.
            // An empty whole part reads as 0.
            whole = StripLeadingZeros(whole);
            if (whole.size() > 19)
                return fail(8115, "Arithmetic overflow error converting expression to data "
                                  "type " +
                                      t + ".");
            // Both strings have 19 digits, so comparing them as text compares their values, before
            // strtoll could overflow. The negative limit is one higher in magnitude.
            if (whole.size() == 19 &&
                whole > (negative ? "9223372036854775808" : "9223372036854775807"))
                return fail(8115, "Arithmetic overflow error converting expression to data "
                                  "type " +
                                      t + ".");
            n = std::strtoll((negative ? "-" + whole : whole).c_str(), nullptr, 10);
        } else if (textIn) {
            const std::string s = Trim(in.Text);
            if (id == TTypeId::Bit && (Lower(s) == "true" || Lower(s) == "false")) {
                out.Kind = TValue::TKind::Integer;
                out.Integer = Lower(s) == "true" ? 1 : 0;
                return true;
            }
            size_t i = s.size() > 0 && (s[0] == '+' || s[0] == '-') ? 1 : 0;
            // Text must be a whole number: "12.5" and blank text both fail here, though the
            // numeric 12.5 above is accepted.
            if (i >= s.size() || !IsDigits(s.substr(i)))
                return fail(245, "Conversion failed when converting the " + SourceWord(source) +
                                     " value '" + in.Text + "' to data type " + t + ".");
            const std::string digits = StripLeadingZeros(s.substr(i));
            if (digits.size() > 19 ||
                (digits.size() == 19 &&
                 digits > (s[0] == '-' ? "9223372036854775808" : "9223372036854775807"))) {
                // A number too large for an int64 is certainly not zero, and that is all a bit
                // needs to know.
                if (id == TTypeId::Bit) {
                    n = 1;
                } else {
                    return fail(8115, "Arithmetic overflow error converting expression to data "
                                      "type " +
                                          t + ".");
                }
            } else {
                n = std::strtoll(s.c_str(), nullptr, 10);
            }
            if (!inRange(n)) {
                // The error number depends on the column: int has its own message, and smallint
                // and tinyint share another. bigint doesn't come here, since inRange accepts every
                // int64.
                if (id == TTypeId::Int)
                    return fail(248, "The conversion of the " + SourceWord(source) + " value '" +
                                         in.Text + "' overflowed an int column.");
                return fail(244, "The conversion of the " + SourceWord(source) + " value '" +
                                     in.Text + "' overflowed an " +
                                     (id == TTypeId::SmallInt ? "INT2" : "INT1") +
                                     " column. Use a larger integer column.");
            }
        } else {
            return fail(206, "Operand type clash: varbinary is incompatible with " + t);
        }
        if (id == TTypeId::Bit) {
            // Integers, floats and numerics get their range check here with the general overflow
            // error; text has already passed its own.
            n = n != 0 ? 1 : 0;
        } else if (!inRange(n)) {
            return fail(8115,
                        "Arithmetic overflow error converting expression to data type " + t + ".");
        }
        out.Kind = TValue::TKind::Integer;
        out.Integer = n;
        return true;
    }
    if (type.IsExact()) {
        const bool money = id == TTypeId::Money || id == TTypeId::SmallMoney;
        // money skips the quick path because its text may carry currency marks and commas, and
        // because its value limits are tighter than its precision.
        if (textIn && source != TSource::Numeric && !money &&
            PlainDecimal(in.Text, type.Precision, type.Scale, out.Text)) {
            out.Kind = TValue::TKind::Text;
            return true;
        }
        bool negative = false;
        std::string whole, fraction;
        std::string from = "expression";
        if (in.Kind == TValue::TKind::Integer) {
            negative = in.Integer < 0;
            whole = std::to_string(in.Integer);
            // The sign is removed from the text instead of negating the number, since the smallest
            // int64 has no positive counterpart.
            if (negative)
                whole.erase(0, 1);
            from = "int";
        } else if (in.Kind == TValue::TKind::Real) {
            char buffer[64];
            // 17 significant digits are enough to identify a double, and the rounding to the scale
            // follows on the decimal digits. Infinity and NaN print as words, which the parser
            // refuses, and so end as overflow.
            std::snprintf(buffer, sizeof buffer, "%.17g", in.Real);
            if (!ParseAnyNumber(buffer, negative, whole, fraction))
                return fail(8115, "Arithmetic overflow error converting float to data type "
                                  "numeric.");
            from = "float";
        } else if (textIn) {
            const bool ok = source == TSource::Numeric
                                ? ParseAnyNumber(in.Text, negative, whole, fraction)
                                : ParseDecimalText(in.Text, money, negative, whole, fraction);
            if (!ok) {
                if (money)
                    return fail(235, "Cannot convert a char value to money. The char value has "
                                     "incorrect syntax.");
                return fail(8114,
                            "Error converting data type " + SourceWord(source) + " to numeric.", 5);
            }
            from = source == TSource::Numeric ? "numeric" : SourceWord(source);
        } else {
            return fail(206, "Operand type clash: varbinary is incompatible with " + t);
        }
        std::string canonical;
        if (!DecimalCanonical(negative, whole, fraction, type.Precision, type.Scale, canonical))
            return fail(8115,
                        money ? "Arithmetic overflow error converting expression to data "
                                "type " +
                                    t + "."
                              : "Arithmetic overflow error converting " + from +
                                    " to data type numeric.",
                        2);
        if (money) {
            // The precision of 19 would let through values up to 999999999999999.9999, so the real
            // limits are compared as exact decimals. The negative side reaches one unit further.
            // Both strings of a pair have the same length, so limit.size() serves for either.
            const std::string limit = t == "money" ? "922337203685477.5807" : "214748.3647";
            const std::string magnitude = canonical[0] == '-' ? canonical.substr(1) : canonical;
            const std::string lowest = t == "money" ? "922337203685477.5808" : "214748.3648";
            if (CompareDecimalText(magnitude.data(), static_cast<int>(magnitude.size()),
                                   (canonical[0] == '-' ? lowest : limit).data(),
                                   static_cast<int>(limit.size())) > 0)
                return fail(
                    8115, "Arithmetic overflow error converting expression to data type " + t + ".",
                    2);
        }
        out.Kind = TValue::TKind::Text;
        out.Text = std::move(canonical);
        return true;
    }
    if (type.IsApprox()) {
        double d = 0;
        if (in.Kind == TValue::TKind::Integer) {
            d = static_cast<double>(in.Integer);
        } else if (in.Kind == TValue::TKind::Real) {
            d = in.Real;
        } else if (textIn) {
            const std::string s = Trim(in.Text);
            bool negative = false;
            std::string whole, fraction;
            // The parse only decides whether the text is acceptable; its digits are not used.
            // strtod alone would accept "12abc", "inf" and hexadecimal text.
            if (!ParseAnyNumber(s, negative, whole, fraction))
                return fail(8114, "Error converting data type " + SourceWord(source) + " to float.",
                            5);
            d = std::strtod(s.c_str(), nullptr);
        } else {
            return fail(206, "Operand type clash: varbinary is incompatible with float");
        }
        if (std::isinf(d) || std::isnan(d) || (t == "real" && std::fabs(d) > 3.40e38))
            return fail(8115,
                        "Arithmetic overflow error converting expression to data type " + t + ".");
        out.Kind = TValue::TKind::Real;
        // Going through float drops the digits a real can't hold, so the stored double equals what
        // a four-byte column would give back. The size check above comes before this cast.
        out.Real = t == "real" ? static_cast<double>(static_cast<float>(d)) : d;
        return true;
    }
    // Fixed-length types are left out because they may need padding. Too many bytes doesn't mean
    // too many units, so such text goes on to the exact count below.
    if (textIn && type.IsCharacter() && !type.IsFixedLength() &&
        (type.Length < 0 || in.Text.size() <= static_cast<size_t>(type.Length))) {
        // fits as it is (a UTF-16 unit takes at least one byte), in a code page that has each
        // of its characters
        bool kept = type.IsUnicode() && source != TSource::VarChar;
        if (!kept)
            kept = std::all_of(in.Text.begin(), in.Text.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (kept) {
            out.Kind = TValue::TKind::Text;
            out.Text = in.Text;
            return true;
        }
    }
    if (type.IsCharacter() || t == "sql_variant") {
        std::string text;
        if (in.Kind == TValue::TKind::Integer)
            text = std::to_string(in.Integer);
        else if (in.Kind == TValue::TKind::Real)
            text = FloatText(in.Real);
        else
            text = in.Text;
        // The source matters as well as the column: a varchar value has already passed through the
        // code page, so what it lacks is "?" even when the column is nvarchar.
        if (source == TSource::VarChar || !type.IsUnicode())
            text = ToCodePage1252(text);
        if (type.Length > 0) {
            const size_t limit = static_cast<size_t>(type.Length);
            const size_t units = type.IsUnicode() ? Utf16Units(text) : Utf16Units(text);
            if (units > limit) {
                const std::string cut = CutToUtf16Units(text, limit);
                // Looks at the part behind the cut. Surplus blanks are dropped without an error,
                // so "abc  " goes into a varchar(3) column as "abc".
                const bool blanksOnly =
                    text.find_first_not_of(' ', cut.size()) == std::string::npos;
                if (target != nullptr && !target->Column.empty() && !blanksOnly) {
                    // The session setting picks between the short message and the one that names
                    // table, column and the text that fitted.
                    if (!session.VerboseTruncation)
                        return fail(8152, "String or binary data would be truncated.", 14);
                    return fail(2628, "String or binary data would be truncated in table '" +
                                          std::string(target->Table) + "', column '" +
                                          std::string(target->Column) + "'. Truncated value: '" +
                                          cut + "'.");
                }
                text = cut;
            }
            if (type.IsFixedLength()) {
                // The units are counted again because the cut may have shortened the text. "ab" in
                // a char(5) gets three blanks.
                const size_t now = Utf16Units(text);
                if (now < limit)
                    text.append(limit - now, ' ');
            }
        }
        out.Kind = TValue::TKind::Text;
        out.Text = std::move(text);
        return true;
    }
    if (type.IsBinary()) {
        std::string bytes;
        if (in.Kind == TValue::TKind::Blob) {
            // A blob needs no conversion. Text and integers are taken only without a target, that
            // is in an explicit CONVERT; storing them into a binary column is refused as an
            // implicit conversion.
            bytes = in.Text;
        } else if (textIn && target == nullptr) { // CONVERT(varbinary, 'text')
            bytes = source == TSource::VarChar ? Utf8ToCp1252Bytes(in.Text) : in.Text;
        } else if (in.Kind == TValue::TKind::Integer && target == nullptr) {
            // Writes eight bytes with the highest first, so 258 ends in 01 02.
            for (int b = 7; b >= 0; --b)
                bytes += static_cast<char>((in.Integer >> (8 * b)) & 0xFF);
        } else {
            return fail(257, "Implicit conversion from data type " + SourceWord(source) + " to " +
                                 type.Text() +
                                 " is not allowed. Use the CONVERT function to run this query.");
        }
        if (type.Length > 0 && bytes.size() > static_cast<size_t>(type.Length)) {
            if (target != nullptr && !target->Column.empty())
                return fail(2628, "String or binary data would be truncated in table '" +
                                      std::string(target->Table) + "', column '" +
                                      std::string(target->Column) + "'. Truncated value: ''.");
            bytes.resize(static_cast<size_t>(type.Length));
        }
        // Fixed-length binary is filled with zero bytes, not blanks: one byte AB in a binary(4)
        // becomes AB 00 00 00.
        if (type.IsFixedLength() && bytes.size() < static_cast<size_t>(type.Length))
            bytes.append(static_cast<size_t>(type.Length) - bytes.size(), '\0');
        out.Kind = TValue::TKind::Blob;
        out.Text = std::move(bytes);
        return true;
    }
    if (type.IsDateTime()) {
        // Just these two types are served, as the quick reader doesn't know the rounding steps of
        // datetime and smalldatetime or the formats of time and datetimeoffset.
        if (textIn && (id == TTypeId::DateTime2 || id == TTypeId::Date) &&
            PlainIsoDateTime(in.Text, id, type.Scale, out.Text)) {
            out.Kind = TValue::TKind::Text;
            return true;
        }
        TDateTimeValue v;
        const bool legacy = type.IsLegacyDate();
        const char* const word = source == TSource::VarChar ? "varchar" : "nvarchar";
        if (in.Kind == TValue::TKind::Integer || in.Kind == TValue::TKind::Real) {
            if (!legacy)
                return fail(206, std::string("Operand type clash: ") +
                                     (in.Kind == TValue::TKind::Integer ? "int" : "float") +
                                     " is incompatible with " + t);
            const double days =
                in.Kind == TValue::TKind::Integer ? static_cast<double>(in.Integer) : in.Real;
            // A number counts days from 1900-01-01, with the time of day as its fraction. floor
            // keeps the fraction positive for earlier dates: -0.25 is day -1 plus 0.75, that is
            // 1899-12-31 18:00.
            const double whole = std::floor(days);
            v.Days = DaysFromCivil(1900, 1, 1) + static_cast<int64_t>(whole);
            v.Ticks = static_cast<int64_t>(std::llround((days - whole) * 864000000000.0));
            v.HasDate = v.HasTime = true;
        } else if (textIn) {
            bool range = false;
            if (!ParseDateTimeStringImpl(in.Text, legacy, session.DateFormat, v, range)) {
                if (range && id == TTypeId::DateTime)
                    return fail(242,
                                std::string("The conversion of a ") + word +
                                    " data type to a datetime data type resulted in an "
                                    "out-of-range value.",
                                3);
                if (range && id == TTypeId::SmallDateTime)
                    return fail(296,
                                std::string("The conversion of a ") + word +
                                    " data type to a smalldatetime data type resulted in "
                                    "an out-of-range value.",
                                3);
                return fail(241, "Conversion failed when converting date and/or time from "
                                 "character string.");
            }
            // Tells a written offset from a "Z", since both can have the value 0. The search
            // starts at position 10, behind the hyphens of the date. Legacy types accept "Z" but
            // refuse "+00:00".
            const bool explicitOffset =
                v.HasOffset &&
                (v.Offset != 0 || in.Text.find_first_of("+-", 10) != std::string::npos);
            if ((legacy && (v.FractionDigits > 3 || explicitOffset)) ||
                (!legacy && v.FractionDigits > 7))
                return fail(241, "Conversion failed when converting date and/or time from "
                                 "character string.");
        } else {
            return fail(206, "Operand type clash: varbinary is incompatible with " + t);
        }
        if (id == TTypeId::Date) {
            v.Ticks = 0;
        } else if (id == TTypeId::DateTime) {
            // The type counts in steps of 1/300 second, so stored milliseconds end in 0, 3 or 7.
            // For .005, 50000 ticks give (150000 + 50000) / 100000 = 2 steps, and (20 + 1) / 3 = 7
            // ms.
            int64_t units300 = (v.Ticks * 3 + 50000) / 100000; // 1/300 s, rounded
            // .999 rounds up to a full second, so 23:59:59.999 reaches the end of the day and
            // becomes midnight of the next.
            if (units300 >= 300LL * 86400) {
                units300 -= 300LL * 86400;
                ++v.Days;
            }
            const int64_t ms = (units300 * 10 + 1) / 3;
            v.Ticks = ms * 10000;
        } else if (id == TTypeId::SmallDateTime) {
            int64_t minutes = v.Ticks / 600000000;
            // Rounds to the minute, upwards from 29.999 seconds: 12:00:29.998 stays at 12:00 and
            // 12:00:29.999 becomes 12:01. The last minute of a day can move into the next day.
            if (v.Ticks % 600000000 >= 299990000)
                ++minutes;
            if (minutes >= 1440) {
                minutes -= 1440;
                ++v.Days;
            }
            v.Ticks = minutes * 600000000;
        } else {
            // unit is the number of ticks in the last kept digit: scale 3 gives 10000, and 1234567
            // ticks become 1230000. At scale 7 the unit is 1 and nothing changes.
            int64_t unit = 1;
            for (int k = type.Scale; k < 7; ++k)
                unit *= 10;
            v.Ticks = (v.Ticks + unit / 2) / unit * unit;
            if (v.Ticks >= 864000000000LL) {
                v.Ticks -= 864000000000LL;
                // A time has no date to move, so it wraps to 00:00:00. The other types go on to
                // the next day.
                if (id != TTypeId::Time)
                    ++v.Days;
            }
        }
        // The offset is dropped without shifting the clock: a datetime2 keeps the local time as
        // written.
        if (id != TTypeId::DateTimeOffset) {
            v.HasOffset = false;
            v.Offset = 0;
        }
        int y = 0, m = 0, d = 0;
        // The year is taken after the rounding, which may have moved the day. 9999-12-31
        // 23:59:59.9999999 as datetime2(0) would be in year 10000 and fails.
        CivilFromDays(v.Days, y, m, d);
        if (id == TTypeId::DateTime && (y < 1753 || y > 9999))
            return fail(242,
                        std::string("The conversion of a ") + word +
                            " data type to a datetime data type resulted in an out-of-range "
                            "value.",
                        3);
        // The last valid day is 2079-06-06. A time that rounds up to midnight of the following day
        // is refused as well.
        if (id == TTypeId::SmallDateTime && (y < 1900 || v.Days > DaysFromCivil(2079, 6, 6)))
            return fail(296,
                        std::string("The conversion of a ") + word +
                            " data type to a smalldatetime data type resulted in an "
                            "out-of-range value.",
                        3);
        if (y < 1 || y > 9999)
            return fail(241, "Conversion failed when converting date and/or time from character "
                             "string.");
        out.Kind = TValue::TKind::Text;
        out.Text = FormatDateTime(v, type);
        return true;
    }
    if (t == "uniqueidentifier") {
        std::string s = Trim(in.Text);
        if (in.Kind == TValue::TKind::Blob && s.size() == 16) {
            const auto* b = reinterpret_cast<const unsigned char*>(in.Text.data());
            char buffer[40];
            // The first three groups are stored with the lowest byte first, so their bytes are
            // written in reverse; the last two groups are in plain order.
            std::snprintf(buffer, sizeof buffer,
                          "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                          b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11],
                          b[12], b[13], b[14], b[15]);
            out.Kind = TValue::TKind::Text;
            out.Text = buffer;
            return true;
        }
        // Braces are accepted only as a pair around the 36 characters.
        if (s.size() == 38 && s.front() == '{' && s.back() == '}')
            s = s.substr(1, 36);
        bool ok = in.Kind == TValue::TKind::Text && s.size() == 36;
        // Hyphens must stand at exactly four places and hexadecimal digits everywhere else, so the
        // form without hyphens is refused.
        for (size_t i = 0; ok && i < s.size(); ++i)
            ok = (i == 8 || i == 13 || i == 18 || i == 23)
                     ? s[i] == '-'
                     : std::isxdigit(static_cast<unsigned char>(s[i])) != 0;
        if (!ok)
            return fail(8169, "Conversion failed when converting from a character string to "
                              "uniqueidentifier.");
        // Upper case matches what the binary form above produces, so one identifier has one stored
        // text.
        for (char& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out.Kind = TValue::TKind::Text;
        out.Text = s;
        return true;
    }
    // No rule applies to the type, so the value is stored as it came.
    out = in;
    return true;
}

} // namespace mssql_double
