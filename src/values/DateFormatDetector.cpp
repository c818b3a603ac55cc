/*
 * Finds the format a date or time text is written in by trying an ordered table of regular
 * expressions, and splits a text into its parts by one row of that table. The table is built once
 * from named fragments and shared by all detectors; a row's expressions are compiled at its first
 * use. Detect normalises the text, skips rows by character classes and length, and returns the
 * name of the first row that matches. IndexOfName turns that name into the row number Match takes.
 * The const methods overwrite one match buffer per detector, so two threads must not use the same
 * detector at once.
 */
#include "values/DateFormatDetector.h"

// Must stand before the include: it maps the generic pcre2_ names to the 16-bit library, which
// reads the UTF-16 units of a QString without conversion and counts offsets in the same units.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QHash>
#include <deque>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace quarvel {

namespace {

// Character classes of the pre-check. A row's "allowed" set holds every class its expression
// can match (a superset is safe), its "required" set only classes every match must hold.
enum : unsigned {
    cDigit = 1u << 0,
    cSpace = 1u << 1,
    cSlash = 1u << 2,
    cDash = 1u << 3,
    cDot = 1u << 4,
    cColon = 1u << 5,
    cComma = 1u << 6,
    cUnder = 1u << 7,
    cPlus = 1u << 8,
    // The bar has a class of its own because inside brackets it is a plain character: [1|2] in the
    // day expressions matches it too, so their allowed sets must hold it.
    cPipe = 1u << 9,
    // T and Z are kept apart from the other letters because rows use them as literals, so a text
    // without a T can skip the rows that need one.
    cT = 1u << 10,
    cZ = 1u << 11,
    cLetter = 1u << 12, // other ASCII letters
    cOther = 1u << 13,  // everything else
    // Covers bits 0 to 13. A new class needs the next bit and a larger shift here, or the rows
    // that allow everything would refuse it.
    cAll = (1u << 14) - 1,
};

// A quarter of the int range, so that adding two such lengths while a row is summed up cannot
// overflow before the sum is capped.
constexpr int Unbounded = std::numeric_limits<int>::max() / 4;

// Puts a character into exactly one class. The classes must agree with what \d, \s and \w match in
// the expressions, which are compiled without Unicode properties: ASCII only. A no-break space is
// therefore cOther, not cSpace.
unsigned ClassOf(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return cDigit;
    switch (c) {
    case u' ':
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
        return cSpace;
    case u'/':
        return cSlash;
    case u'-':
        return cDash;
    case u'.':
        return cDot;
    case u':':
        return cColon;
    case u',':
        return cComma;
    case u'_':
        return cUnder;
    case u'+':
        return cPlus;
    case u'|':
        return cPipe;
    case u'T':
        return cT;
    case u'Z':
        return cZ;
    default:
        break;
    }
    // T and Z have already returned from the switch, but their lower case forms land here;
    // Normalize has made the text upper case before Detect classifies it.
    if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))
        return cLetter;
    return cOther;
}

using TToken = TDateFormatDetector::TGroupToken;

// A building block of the rows: an expression with what the pre-check must know about it. Min and
// Max are the shortest and longest match in UTF-16 units. A fragment that can match nothing has
// Min 0 and no required class; TZ_REG, for example, runs from nothing to the six characters of
// "+02:00".
struct TFragment {
    const char* Name;
    const char* Regex;
    std::vector<TToken> Tokens; // one per capture group
    unsigned Allowed;
    unsigned Required;
    int Min;
    int Max;
};

// Built at the first call and never changed afterwards, so the pointers FindFragment returns into
// it stay valid.
const std::vector<TFragment>& Fragments() {
    static const std::vector<TFragment> fragments = {
        {"YEAR_4_REG", R"((\d{4}))", {TToken::Year4}, cDigit, cDigit, 4, 4},
        {"YEAR_2_REG", R"((\d{2}))", {TToken::Year2}, cDigit, cDigit, 2, 2},
        // two fraction digits after the seconds: the same expression, read as a fraction
        {"F2_REG", R"((\d{2}))", {TToken::Fraction}, cDigit, cDigit, 2, 2},
        {"CENTURY_REG", R"((19|20))", {TToken::Century}, cDigit, cDigit, 2, 2},
        {"MONTH_D_REG", R"((1[0-2]|0?[0-9]))", {TToken::Month}, cDigit, cDigit, 1, 2},
        {"MONTH_D_2_REG", R"((1[0-2]|0[0-9]))", {TToken::Month}, cDigit, cDigit, 2, 2},
        {"MONTH_W_REG",
         R"(([^\d\s\-\\]*))",
         {TToken::MonthName},
         cAll & ~(cDigit | cSpace | cDash),
         0,
         0,
         Unbounded},
        {"DAY_REG", R"(([1|2][0-9]|3[0-1]|0?[0-9]))", {TToken::Day}, cDigit | cPipe, cDigit, 1, 2},
        {"DAY_2_REG", R"(([1|2][0-9]|3[0-1]|0[0-9]))", {TToken::Day}, cDigit | cPipe, cDigit, 2, 2},
        {"HOUR_REG", R"((2[0-4]|1[0-9]|0?[0-9]))", {TToken::Hour}, cDigit, cDigit, 1, 2},
        {"MINUTE_REG", R"(([0-5]?[0-9]))", {TToken::Minute}, cDigit, cDigit, 1, 2},
        {"SECOND_REG", R"((0?[0-9]|[1-5][0-9]))", {TToken::Second}, cDigit, cDigit, 1, 2},
        {"F1_REG", R"((\d))", {TToken::Fraction}, cDigit, cDigit, 1, 1},
        {"F3_REG", R"((\d{3}))", {TToken::Fraction}, cDigit, cDigit, 3, 3},
        {"F6_REG", R"((\d{6}))", {TToken::Fraction}, cDigit, cDigit, 6, 6},
        {"F7_REG", R"((\d{7}))", {TToken::Fraction}, cDigit, cDigit, 7, 7},
        {"F9_REG", R"((\d{9}))", {TToken::Fraction}, cDigit, cDigit, 9, 9},
        // an offset has its sign: without one, "10:20:35" would lend its last digit to a zone
        {"TZ_REG",
         R"((?:[+-](2[0-4]|1[0-9]|0?[0-9]):?([0-5]?[0-9])?)?)",
         {TToken::ZoneHour, TToken::ZoneMinute},
         cPlus | cDash | cDigit | cColon,
         0,
         0,
         6},
        {"AMPM_REG", R"(([^\d\s]*))", {TToken::AmPm}, cAll & ~(cDigit | cSpace), 0, 0, Unbounded},
        {"WEEKDAY_REG", R"(\w{3})", {}, cDigit | cLetter | cT | cZ | cUnder, 0, 3, 3},
        {"SERIAL_REG", R"((\d{1,5}))", {TToken::Other}, cDigit, cDigit, 1, 5},
        {"FRACTION_REG", R"((\d*))", {TToken::Other}, cDigit, 0, 0, Unbounded},
        {"SP", R"(\s+)", {}, cSpace, cSpace, 1, Unbounded},
        {"DOT", R"(\.)", {}, cDot, cDot, 1, 1},
        {"ANY", R"(.)", {}, cAll, 0, 1, 1},
    };
    return fragments;
}

// The 88 rows. Each pattern is a list of parts separated by blanks: a fragment name, SP, DOT,
// ANY, or a literal expression text. "!" at the start means no end anchor.
struct TRowText {
    const char* Name;
    const char* Parts;
};
// The order decides between formats that fit the same text, as the first match wins. "03/04/2020"
// is taken as mm/dd/yyyy, while "25/12/2020" fails there, having no month 25, and goes on to
// dd/mm/yyyy. "201012" is taken as yymmdd, but "202012" has no month 20 and becomes yyyymm. The
// position here is also the row number used by the whole class, so moving a row changes both.
const TRowText RowTexts[] = {
    {"dd/mon/yyyy:hh24:mi:ss TZR",
     "DAY_REG / MONTH_W_REG / YEAR_4_REG : HOUR_REG : MINUTE_REG : SECOND_REG SP TZ_REG"},
    {"mon dd yyyy hh:miAM",
     "MONTH_W_REG SP DAY_REG SP YEAR_4_REG SP HOUR_REG : MINUTE_REG AMPM_REG"},
    {"mm/dd/yyyy", "MONTH_D_REG / DAY_REG / YEAR_4_REG"},
    {"yyyy.mm.dd", "YEAR_4_REG DOT MONTH_D_REG DOT DAY_REG"},
    {"dd/mm/yyyy", "DAY_REG / MONTH_D_REG / YEAR_4_REG"},
    {"dd.mm.yyyy", "DAY_REG DOT MONTH_D_REG DOT YEAR_4_REG"},
    {"dd-mm-yyyy", "DAY_REG - MONTH_D_REG - YEAR_4_REG"},
    {"dd mon yyyy", "DAY_REG SP MONTH_W_REG SP YEAR_4_REG"},
    {"mon dd, yyyy", "MONTH_W_REG SP DAY_REG , SP YEAR_4_REG"},
    {"hh24:mi:ss", "HOUR_REG : MINUTE_REG : SECOND_REG"},
    {"mon dd yyyy hh:mi:ss:fffAM", "MONTH_W_REG SP DAY_REG SP YEAR_4_REG SP HOUR_REG : MINUTE_REG "
                                   ": SECOND_REG : F3_REG AMPM_REG"},
    {"mm-dd-yyyy", "MONTH_D_REG - DAY_REG - YEAR_4_REG"},
    {"yyyy/mm/dd", "YEAR_4_REG / MONTH_D_REG / DAY_REG"},
    {"yyyymmdd", "CENTURY_REG YEAR_2_REG MONTH_D_2_REG DAY_2_REG"},
    {"yyyymmddhh24miss", "YEAR_4_REG MONTH_D_2_REG DAY_2_REG HOUR_REG MINUTE_REG SECOND_REG"},
    {"dd mon yyyy hh24:mi:ss:fff",
     "DAY_REG SP MONTH_W_REG SP YEAR_4_REG SP HOUR_REG : MINUTE_REG : SECOND_REG : F3_REG"},
    {"hh24:mi:ss:fff", "HOUR_REG : MINUTE_REG : SECOND_REG : F3_REG"},
    {"hh24:mi:ss AM", "HOUR_REG : MINUTE_REG : SECOND_REG SP AMPM_REG"},
    {"yyyy-mm-dd hh24:mi:ss",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG"},
    {"yyyy-mm-dd hh24:mi", "YEAR_4_REG - MONTH_D_REG - DAY_REG SP HOUR_REG : MINUTE_REG"},
    {"yyyymmdd hh24:mi:ss",
     "YEAR_4_REG MONTH_D_2_REG DAY_2_REG SP HOUR_REG : MINUTE_REG : SECOND_REG"},
    {"yyyy-mm-dd hh24:mi:ss.f",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG DOT F1_REG"},
    {"yyyy-mm-dd hh24:mi:ss.ff",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG DOT F2_REG"},
    {"yyyy-mm-dd hh24:mi:ss.fff",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG DOT F3_REG"},
    {"yyyy-mm-ddThh24:mi:ss.fff",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG T HOUR_REG : MINUTE_REG : SECOND_REG DOT F3_REG"},
    {"yyyy.mm.dd hh24:mi:ss.fff",
     "YEAR_4_REG ANY MONTH_D_REG ANY DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG DOT F3_REG"},
    {"yyyy mm dd hh24:mi:ss",
     "YEAR_4_REG SP MONTH_D_REG SP DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG"},
    {"mm/dd/yy", "MONTH_D_REG / DAY_REG / YEAR_2_REG"},
    {"yy.mm.dd", "YEAR_2_REG DOT MONTH_D_REG DOT DAY_REG"},
    {"dd/mm/yy", "DAY_REG / MONTH_D_REG / YEAR_2_REG"},
    {"dd.mm.yy", "DAY_REG DOT MONTH_D_REG DOT YEAR_2_REG"},
    {"dd-mm-yy", "DAY_REG - MONTH_D_REG - YEAR_2_REG"},
    {"dd mon yy", "DAY_REG SP MONTH_W_REG SP YEAR_2_REG"},
    {"mon dd, yy", "MONTH_W_REG SP DAY_REG , SP YEAR_2_REG"},
    {"mm-dd-yy", "MONTH_D_REG - DAY_REG - YEAR_2_REG"},
    {"yy/mm/dd", "YEAR_2_REG / MONTH_D_REG / DAY_REG"},
    {"yymmdd", "YEAR_2_REG MONTH_D_2_REG DAY_2_REG"},
    {"yyyymm", "YEAR_4_REG MONTH_D_2_REG"},
    {"yyyy-mm", "YEAR_4_REG - MONTH_D_2_REG"},
    {"mm/dd/yy hh:mi:ss AM",
     "MONTH_D_REG / DAY_REG / YEAR_2_REG SP HOUR_REG : MINUTE_REG : SECOND_REG SP AMPM_REG"},
    {"yyyy-mm-dd", "YEAR_4_REG - MONTH_D_REG - DAY_REG"},
    {"dd/mm/yyyy hh24:mi:ss",
     "DAY_REG / MONTH_D_REG / YEAR_4_REG SP HOUR_REG : MINUTE_REG : SECOND_REG"},
    {"mm.dd.yyyy hh24.mi.ss",
     "MONTH_D_REG DOT DAY_REG DOT YEAR_4_REG SP HOUR_REG DOT MINUTE_REG DOT SECOND_REG"},
    {"yyyy/mm/dd hh24:mi", "YEAR_4_REG / MONTH_D_REG / DAY_REG SP HOUR_REG : MINUTE_REG"},
    {"dd/mm/yyyy hh24:mi", "DAY_REG / MONTH_D_REG / YEAR_4_REG SP HOUR_REG : MINUTE_REG"},
    {"dd-mon-yy", "DAY_REG - MONTH_W_REG - YEAR_2_REG"},
    {"yyyy/mm/dd AM hh:mi:ss",
     "YEAR_4_REG / MONTH_D_REG / DAY_REG SP AMPM_REG SP HOUR_REG : MINUTE_REG : SECOND_REG"},
    {"yyyy-mm-dd AM hh:mi:ss",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG SP AMPM_REG SP HOUR_REG : MINUTE_REG : SECOND_REG"},
    {"yyyy-mm-dd-hh24.mi.ss.ffffff",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG - HOUR_REG DOT MINUTE_REG DOT SECOND_REG DOT F6_REG"},
    {"yyyy-mm-dd hh24:mi:ss.ffffff",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG DOT F6_REG"},
    {"yyyy-mm-dd hh24:mi:ss.fffffff",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG DOT F7_REG"},
    {"yyyy-mm-dd hh24:mi:ss.fffffffff",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG DOT F9_REG"},
    {"yyyy-mm-dd hh24:mi:ss.fffffff TZR", "YEAR_4_REG - MONTH_D_REG - DAY_REG SP HOUR_REG : "
                                          "MINUTE_REG : SECOND_REG DOT F7_REG SP TZ_REG"},
    {"yyyy-mm-dd hh24:mi:ss.ffffffTZR",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG DOT F6_REG TZ_REG"},
    {"dy, dd mon yyyy", "WEEKDAY_REG , SP DAY_REG SP MONTH_W_REG SP YEAR_4_REG"},
    {"dy, dd mon yyyy hh24:mi:ss TZR", "WEEKDAY_REG , SP DAY_REG SP MONTH_W_REG SP YEAR_4_REG SP "
                                       "HOUR_REG : MINUTE_REG : SECOND_REG SP TZ_REG"},
    {"dy mon dd yyyy hh24:mi:ss GMTTZR", "WEEKDAY_REG SP MONTH_W_REG SP DAY_REG SP YEAR_4_REG SP "
                                         "HOUR_REG : MINUTE_REG : SECOND_REG SP (GMT) TZ_REG"},
    {"dy mon dd hh24:mi:ss TZR yyyy", "WEEKDAY_REG SP MONTH_W_REG SP DAY_REG SP HOUR_REG : "
                                      "MINUTE_REG : SECOND_REG SP TZ_REG SP YEAR_4_REG"},
    {"ISODate", "! ISODATE"},
    {"yyyy-mm-dd hh24:mi:ssTZR",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG TZ_REG"},
    {"yyyy-mm-dd hh24:mi:ssZ",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG Z"},
    {"yyyy-mm-ddThh24:mi:ssZ",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG T HOUR_REG : MINUTE_REG : SECOND_REG Z"},
    {"yyyy-mm-ddThh24:mi:ss.fffZ",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG T HOUR_REG : MINUTE_REG : SECOND_REG DOT F3_REG Z"},
    {"yyyy-mm-ddThh24:mi:ss.ffffffZ",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG T HOUR_REG : MINUTE_REG : SECOND_REG DOT F6_REG Z"},
    {"yyyy-mm-ddThh24:mi:ss.ffffff",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG T HOUR_REG : MINUTE_REG : SECOND_REG DOT F6_REG"},
    {"yyyy-mm-ddThh24:mi:ss",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG T HOUR_REG : MINUTE_REG : SECOND_REG"},
    {"yyyy-mm-ddThh24:mi:ssTZR",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG T HOUR_REG : MINUTE_REG : SECOND_REG TZ_REG"},
    {"yyyy-mm-ddThh24:mi:ss.fffTZR",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG T HOUR_REG : MINUTE_REG : SECOND_REG DOT F3_REG TZ_REG"},
    {"dd.mm.yyyy.", "DAY_REG DOT MONTH_D_REG DOT YEAR_4_REG DOT"},
    {"dd.mm.yyyy. hh24:mi:ss",
     "DAY_REG DOT MONTH_D_REG DOT YEAR_4_REG DOT SP HOUR_REG : MINUTE_REG : SECOND_REG"},
    {"dd.mm.yyyy hh24:mi:ss",
     "DAY_REG DOT MONTH_D_REG DOT YEAR_4_REG SP HOUR_REG : MINUTE_REG : SECOND_REG"},
    {"yyyy/mm/dd hh24:mi:ss",
     "YEAR_4_REG / MONTH_D_REG / DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG"},
    {"mm/dd/yy hh24:mi:ss",
     "MONTH_D_REG / DAY_REG / YEAR_2_REG SP HOUR_REG : MINUTE_REG : SECOND_REG"},
    // The name says day-month-year; the expression reads the parts in that order too.
    {"dd-mm-yy hh24:mi", "DAY_REG - MONTH_D_REG - YEAR_2_REG SP HOUR_REG : MINUTE_REG"},
    {"mm/dd/yyyy hh:mi:ss AM",
     "MONTH_D_REG / DAY_REG / YEAR_4_REG SP HOUR_REG : MINUTE_REG : SECOND_REG SP AMPM_REG"},
    {"dd/mm/yyyy hh:mi:ss AM",
     "DAY_REG / MONTH_D_REG / YEAR_4_REG SP HOUR_REG : MINUTE_REG : SECOND_REG SP AMPM_REG"},
    {"mm/dd/yy hh:mi AM",
     "MONTH_D_REG / DAY_REG / YEAR_2_REG SP HOUR_REG : MINUTE_REG SP AMPM_REG"},
    {"dd/mm/yyyy hh24.mi", "DAY_REG / MONTH_D_REG / YEAR_4_REG SP HOUR_REG DOT MINUTE_REG"},
    {"yyyy_mm_dd_hh24:mi:ss",
     "YEAR_4_REG _ MONTH_D_REG _ DAY_REG _ HOUR_REG : MINUTE_REG : SECOND_REG"},
    {"yyyy_mm_dd hh24:mi:ss",
     "YEAR_4_REG _ MONTH_D_REG _ DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG"},
    {"yyyy_mm_dd hh24_mi_ss",
     "YEAR_4_REG _ MONTH_D_REG _ DAY_REG SP HOUR_REG _ MINUTE_REG _ SECOND_REG"},
    {"yyyy:mm:dd", "YEAR_4_REG : MONTH_D_REG : DAY_REG"},
    {"yyyy:mm:dd hh24:mi:ss",
     "YEAR_4_REG : MONTH_D_REG : DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG"},
    {"yyyy:mm:dd hh24:mi:ssTZR",
     "YEAR_4_REG : MONTH_D_REG : DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG TZ_REG"},
    {"yyyy-mm-dd hh24:mi:ss UTC",
     "YEAR_4_REG - MONTH_D_REG - DAY_REG SP HOUR_REG : MINUTE_REG : SECOND_REG SP (UTC)"},
    {"Excel Time", "0 DOT FRACTION_REG"},
    {"Excel Date", "SERIAL_REG"},
    {"Excel DateTime", "SERIAL_REG DOT FRACTION_REG"},
};

// A row ready for matching. Allowed, Required, Min and Max are the sums of its parts and let
// Detect refuse a text without running the expression. The once flag makes the row neither
// copyable nor movable.
struct TRow {
    QString Name;
    QString Expression;
    // Token i describes capture group i + 1 of Expression, so each capturing group needs exactly
    // one entry.
    std::vector<TToken> Tokens;
    unsigned Allowed = 0;
    unsigned Required = 0;
    int Min = 0;
    int Max = 0;
    QString ZoneExpression; // the same with the offset as the named group "tz", or empty
    // compiled at first use: most runs need a few rows only
    mutable std::once_flag Compiled;
    // Null until CompiledRow has run for this row; mutable because the shared table is const by
    // then. The table owns and frees both codes.
    mutable pcre2_code* Code = nullptr;
    // Stays null for a row without an offset, which is how Match knows to leave out the second
    // pass.
    mutable pcre2_code* ZoneCode = nullptr;
};

// Compiles with no options, so matching is case-sensitive, \d means ASCII digits and a character
// outside the BMP counts as two units, as it does in QString. An expression that does not compile
// is a mistake in the table, hence the logic_error; thrown inside call_once, it leaves the flag
// unset and the next use tries again.
pcre2_code* Compile(const QString& expression) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.utf16()),
                      static_cast<PCRE2_SIZE>(expression.size()), 0, &error, &offset, nullptr);
    if (code == nullptr)
        throw std::logic_error("date format expression does not compile: " +
                               expression.toStdString());
    // The result can be ignored: pcre2_match uses the JIT code by itself when there is some.
    pcre2_jit_compile(code,
                      PCRE2_JIT_COMPLETE); // falls back to the interpreter where JIT is absent
    return code;
}

struct TTable {
    std::deque<TRow> Rows; // rows stay in place: they hold their once flags
    // Row number by name. Names must be unique: for a repeated one this would keep the last row,
    // while Detect finds the first that matches.
    QHash<QString, int> ByName;
    TTable();
    // A copy would free the same compiled codes twice.
    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;
    ~TTable() {
        for (TRow& row : Rows) {
            // Rows that were never used hold null here, which pcre2_code_free accepts.
            pcre2_code_free(row.Code);
            pcre2_code_free(row.ZoneCode);
        }
    }
};

// Null means that the part is no fragment and is read as literal expression text. A misspelt
// fragment name is therefore not reported: its letters simply become text the row must match.
const TFragment* FindFragment(const QString& name) {
    for (const TFragment& f : Fragments())
        if (name == QLatin1String(f.Name))
            return &f;
    return nullptr;
}

// Joins the parts of each row into its expression and adds up the pre-check data on the way.
// "HOUR_REG : MINUTE_REG : SECOND_REG" gives three tokens, digits and colon as both allowed and
// required classes, Min 1+1+1+1+1 = 5 and Max 2+1+2+1+2 = 8.
TTable::TTable() {
    for (const TRowText& text : RowTexts) {
        TRow& row = Rows.emplace_back();
        row.Name = QString::fromUtf8(text.Name);
        QString body, zoneBody;
        bool anchorEnd = true;
        bool hasZone = false;
        int max = 0;
        for (const QString& part :
             QString::fromLatin1(text.Parts).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (part == QStringLiteral("!")) {
                anchorEnd = false;
                continue;
            }
            if (const TFragment* f = FindFragment(part)) {
                const QString regex = QString::fromLatin1(f->Regex);
                body += regex;
                if (part == QStringLiteral("TZ_REG")) {
                    // The named group takes in the whole offset with its sign, and so shifts the
                    // numbers of the groups from there on: in "dy mon dd hh24:mi:ss TZR yyyy" the
                    // year is group 8 without it and 9 with it. A separate expression keeps Tokens
                    // in step with the plain one.
                    zoneBody += QStringLiteral("(?<tz>") + regex + QLatin1Char(')');
                    hasZone = true;
                } else {
                    zoneBody += regex;
                }
                row.Tokens.insert(row.Tokens.end(), f->Tokens.begin(), f->Tokens.end());
                row.Allowed |= f->Allowed;
                row.Required |= f->Required;
                row.Min += f->Min;
                // Capped after each part, since a row can hold more than one unbounded fragment.
                max = std::min(Unbounded, max + f->Max);
                continue;
            }
            // a literal expression text; "(GMT)" and "(UTC)" are groups of literal letters
            body += part;
            zoneBody += part;
            // Counts each character as one that must occur in the text, which holds only for plain
            // characters. An escape such as \. would count as two and require a backslash, so the
            // dot, blanks and the wildcard are fragments with their own figures.
            for (const QChar c : part) {
                // Parentheses only group; they match no character and must not add to the length.
                if (c == QLatin1Char('(') || c == QLatin1Char(')'))
                    continue;
                row.Allowed |= ClassOf(c.unicode());
                row.Required |= ClassOf(c.unicode());
                ++row.Min;
                ++max;
            }
            // The literal group is a capture group as well. Without a token for it, the offset
            // groups after "(GMT)" would be read one place off.
            if (part.startsWith(QLatin1Char('(')))
                row.Tokens.push_back(TToken::Other);
        }
        // Without an end anchor anything may follow, so the allowed classes and the longest length
        // no longer limit the text. Required and Min still hold: "ISODATE" needs at least 7
        // characters.
        if (!anchorEnd) {
            row.Allowed = cAll;
            max = Unbounded;
        }
        row.Max = max;
        row.Expression = QLatin1Char('^') + body + (anchorEnd ? QStringLiteral("$") : QString());
        if (hasZone)
            row.ZoneExpression =
                QLatin1Char('^') + zoneBody + (anchorEnd ? QStringLiteral("$") : QString());
        ByName.insert(row.Name, static_cast<int>(Rows.size()) - 1);
    }
}

// The table is built by the first call, and other threads wait for it. References to its rows and
// names stay valid until the program ends.
const TTable& Table() {
    static const TTable table;
    return table;
}

// The row with its expressions compiled.
const TRow& CompiledRow(int row) {
    // The row number is not checked here; callers must pass one from 0 to RowCount() - 1.
    const TRow& r = Table().Rows[static_cast<size_t>(row)];
    // Detectors in several threads share the rows, so the flag lets one of them compile while the
    // others wait until both codes are set.
    std::call_once(r.Compiled, [&r] {
        r.Code = Compile(r.Expression);
        if (!r.ZoneExpression.isEmpty())
            r.ZoneCode = Compile(r.ZoneExpression);
    });
    return r;
}

} // namespace

// Owns the PCRE2 buffer that receives the group positions. It is reused for each match, so
// positions must be copied out before the next one.
struct TDateFormatDetector::TState {
    pcre2_match_data* MatchData = nullptr;
    ~TState() { pcre2_match_data_free(MatchData); }
};

TDateFormatDetector::TDateFormatDetector() : FState(std::make_unique<TState>()) {
    // Builds the shared table now instead of during the first detection.
    Table();
    // Room for the whole match and 31 groups. The longest rows have nine groups, ten with the
    // named offset; a row that outgrew the buffer would make pcre2_match return 0, and Match would
    // then give null for each group.
    FState->MatchData = pcre2_match_data_create(32, nullptr);
}

// Defined here, where TState is complete, because destroying FState needs its full definition.
TDateFormatDetector::~TDateFormatDetector() = default;

// Trims, turns to upper case and removes one pair of double quotes, then one pair of single
// quotes. Upper case is needed because the literals T, Z, GMT and UTC of the rows are. The order
// matters for nested quotes: single quotes inside double ones both go, but double quotes inside
// single ones stay. Blanks inside the quotes are kept.
QString TDateFormatDetector::Normalize(const QString& text) {
    QString s = text.trimmed().toUpper();
    for (const QChar quote : {QLatin1Char('"'), QLatin1Char('\'')}) {
        // The size test keeps a lone quote, which both starts and ends with itself, from being
        // taken as a pair.
        if (s.size() >= 2 && s.startsWith(quote) && s.endsWith(quote)) {
            s = s.mid(1, s.size() - 2);
            // A quote inside a quoted text is written twice, so 'A''B' becomes A'B.
            s.replace(QString(2, quote), QString(quote));
        }
    }
    return s;
}

// Runs one expression over the text as given, without normalising it. A negative result is no
// match or a matching error, and both count as false.
bool TDateFormatDetector::RunRow(int row, const QString& text) const {
    // Counts the expressions run, matched or not, which shows how many the pre-check saves.
    ++FRuns;
    const int rc =
        pcre2_match(CompiledRow(row).Code, reinterpret_cast<PCRE2_SPTR>(text.utf16()),
                    static_cast<PCRE2_SIZE>(text.size()), 0, 0, FState->MatchData, nullptr);
    return rc >= 0;
}

// For "10:20:35" the mask holds digit and colon and the length is 8. The nine rows before
// "hh24:mi:ss" need a slash, dot, dash or blank and are skipped, so the first expression run is
// already the one that matches.
QString TDateFormatDetector::Detect(const QString& text) const {
    const QString s = Normalize(text);
    if (s.isEmpty())
        return CannotDetect;
    unsigned mask = 0;
    for (const QChar c : s)
        mask |= ClassOf(c.unicode());
    const int length = static_cast<int>(s.size());
    const auto& rows = Table().Rows;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TRow& row = rows[i];
        // Skips a row if the text has a class it cannot match, lacks a class it needs, or is too
        // short or too long. These tests may let a text through for nothing, but must not refuse
        // one the expression would match, or a later row would win.
        if ((mask & ~row.Allowed) != 0 || (row.Required & ~mask) != 0 || length < row.Min ||
            length > row.Max)
            continue;
        if (RunRow(static_cast<int>(i), s))
            return row.Name;
    }
    return CannotDetect;
}

// Detect without the pre-check: it runs, and so compiles, each row up to the first match. Both
// give the same answer as long as the sets and lengths of the rows cover all that their
// expressions match, so a difference points to a row with wrong figures. An empty text matches no
// row.
QString TDateFormatDetector::DetectByScan(const QString& text) const {
    const QString s = Normalize(text);
    const auto& rows = Table().Rows;
    for (size_t i = 0; i < rows.size(); ++i)
        if (RunRow(static_cast<int>(i), s))
            return rows[i].Name;
    return CannotDetect;
}

int TDateFormatDetector::RowCount() {
    return static_cast<int>(Table().Rows.size());
}

const QString& TDateFormatDetector::RowName(int row) {
    // at() throws std::out_of_range for a number outside the table.
    return Table().Rows.at(static_cast<size_t>(row)).Name;
}

const QString& TDateFormatDetector::RowExpression(int row) {
    return Table().Rows.at(static_cast<size_t>(row)).Expression;
}

// Reads the source list, which has the same order as the built rows. The index is not checked, so
// it must be from 0 to RowCount() - 1.
QString TDateFormatDetector::RowParts(int row) {
    return QString::fromLatin1(RowTexts[row].Parts);
}

// Compares the whole name, case included. An unknown name gives -1, which Match accepts and
// answers with no match.
int TDateFormatDetector::IndexOfName(const QString& name) {
    return Table().ByName.value(name, -1);
}

// In table order, so a name's position in the list is its row number.
QStringList TDateFormatDetector::FormatNames() {
    QStringList names;
    for (const TRow& row : Table().Rows)
        names.append(row.Name);
    return names;
}

// The order is that of the names below, not that of Fragments(). Each name must exist there, since
// the pointer found is used without a test.
QStringList TDateFormatDetector::FragmentExpressions() {
    QStringList list;
    for (const char* name : {"YEAR_4_REG", "YEAR_2_REG", "MONTH_D_REG", "MONTH_D_2_REG",
                             "MONTH_W_REG", "DAY_REG", "DAY_2_REG", "HOUR_REG", "MINUTE_REG",
                             "SECOND_REG", "F3_REG", "F6_REG", "F7_REG", "F9_REG"})
        list.append(QString::fromLatin1(FindFragment(QString::fromLatin1(name))->Regex));
    return list;
}

// Splits a text by one row, giving one group and one token for each capture group. "20240131" by
// "yyyymmdd" gives "20", "24", "01" and "31" with the tokens Century, Year2, Month and Day. The
// text is not normalised, so rows with literal letters need it in upper case, and ZoneStart counts
// from the start of the text passed in.
TDateFormatDetector::TMatch TDateFormatDetector::Match(int row, const QString& text) const {
    TMatch match;
    if (row < 0 || row >= RowCount())
        return match;
    const TRow& r = CompiledRow(row);
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.utf16());
    const auto length = static_cast<PCRE2_SIZE>(text.size());
    ++FRuns;
    const int rc = pcre2_match(r.Code, subject, length, 0, 0, FState->MatchData, nullptr);
    if (rc < 0)
        return match;
    match.Matched = true;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(FState->MatchData);
    for (size_t g = 1; g <= r.Tokens.size(); ++g) {
        const PCRE2_SIZE start = ovector[2 * g];
        const PCRE2_SIZE end = ovector[2 * g + 1];
        // Groups from rc on took no part in the match, and earlier ones that did not are
        // PCRE2_UNSET. Both become a null text, which keeps Groups and Tokens the same length:
        // with the offset "+02" the zone minute is such a group.
        if (static_cast<int>(g) >= rc || start == PCRE2_UNSET)
            match.Groups.append(QString());
        else
            match.Groups.append(
                text.mid(static_cast<qsizetype>(start), static_cast<qsizetype>(end - start)));
        match.Tokens.append(r.Tokens[g - 1]);
    }
    // The second pass finds where the offset stands as a whole. It overwrites the positions of the
    // first, so it must come after the groups have been copied. FRuns does not count it.
    if (r.ZoneCode != nullptr &&
        pcre2_match(r.ZoneCode, subject, length, 0, 0, FState->MatchData, nullptr) >= 0) {
        const int number =
            pcre2_substring_number_from_name(r.ZoneCode, reinterpret_cast<PCRE2_SPTR>(u"tz"));
        if (number > 0) {
            const PCRE2_SIZE* zv = pcre2_get_ovector_pointer(FState->MatchData);
            // The group wraps an optional expression, so it is set even when no offset is written.
            // By "yyyy-mm-dd hh24:mi:ssTZR", "2024-01-31 10:20:30+02:00" gives start 19 and length
            // 6; without the offset it gives start 19 and length 0.
            if (zv[2 * number] != PCRE2_UNSET) {
                match.ZoneStart = static_cast<qsizetype>(zv[2 * number]);
                match.ZoneLength = static_cast<qsizetype>(zv[2 * number + 1] - zv[2 * number]);
            }
        }
    }
    return match;
}

} // namespace quarvel
