#include "values/DatePlan.h"

#include "values/ColumnType.h"
#include "values/DateFormatDetector.h"

#include <QLocale>
#include <QRegularExpression>
#include <cstring>
#include <utility>
#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace quarvel {

namespace {

using K = TDatePlan::TKind;

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool IsLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// \s of the expressions: ASCII blanks only
bool IsBlank(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// \w of the expressions
bool IsWord(char16_t c) {
    return IsDigit(c) || IsLetter(c) || c == u'_';
}

bool IsNumeric(K k) {
    return k == K::Year4 || k == K::Year2 || k == K::Century || k == K::Month || k == K::Month2 ||
           k == K::Day || k == K::Day2 || k == K::Hour || k == K::Minute || k == K::Second ||
           k == K::Fraction;
}

// The width a field takes in a run of digits without separators: the regular expression's first
// choice for a two-digit reading.
int RunWidth(K k) {
    return k == K::Year4 ? 4 : 2;
}

// Whether digits d[0..n) are what the field's expression matches whole, the way it first
// tries: a field of a run takes its two digits only when that is the expression's first choice.
[[gnu::always_inline]] inline bool FieldAccepts(K k, const char16_t* d, int n, bool inRun,
                                                bool last) {
    switch (k) {
    case K::Year4:
        return n == 4;
    case K::Year2:
        return n == 2;
    case K::Century: // (19|20)
        return n == 2 && ((d[0] == u'1' && d[1] == u'9') || (d[0] == u'2' && d[1] == u'0'));
    case K::Month: // (1[0-2]|0?[0-9])
        return n == 1 || (n == 2 && (d[0] == u'0' || (d[0] == u'1' && d[1] <= u'2')));
    case K::Month2: // (1[0-2]|0[0-9])
        return n == 2 && (d[0] == u'0' || (d[0] == u'1' && d[1] <= u'2'));
    case K::Day: // ([1|2][0-9]|3[0-1]|0?[0-9])
        return n == 1 || (n == 2 && (d[0] == u'0' || d[0] == u'1' || d[0] == u'2' ||
                                     (d[0] == u'3' && d[1] <= u'1')));
    case K::Day2:
        return n == 2 &&
               (d[0] == u'0' || d[0] == u'1' || d[0] == u'2' || (d[0] == u'3' && d[1] <= u'1'));
    case K::Hour: // (2[0-4]|1[0-9]|0?[0-9])
        return n == 1 ||
               (n == 2 && (d[0] == u'0' || d[0] == u'1' || (d[0] == u'2' && d[1] <= u'4')));
    case K::Minute: // ([0-5]?[0-9])
        return n == 1 || (n == 2 && d[0] <= u'5');
    case K::Second: // (0?[0-9]|[1-5][0-9]): "17" is read whole only as the last field, where
                    // the end anchor sends the expression to its second choice
        return n == 1 || (n == 2 && (d[0] == u'0' || (d[0] <= u'5' && (!inRun || last))));
    default:
        return false;
    }
}

// A letter in either case as 0 to 25; any other character comes out above 25.
unsigned LetterIndex(char16_t c) {
    return static_cast<char16_t>((c | 0x20) - u'a');
}

// A run of up to twelve letters as a number, five bits a letter in either case.
quint64 MonthKey(quint64 key, char16_t letter) {
    return key << 5 | (LetterIndex(letter) + 1);
}

// Whether the value from at (a "+" or "-") to its end is an offset the expression
// (?:[+-](2[0-4]|1[0-9]|0?[0-9]):?([0-5]?[0-9])?)? reads where it ends the value.
bool OffsetEnds(const char16_t* v, int n, int at) {
    const int k = at + 1;
    int digits = 0;
    while (k + digits < n && IsDigit(v[k + digits]))
        ++digits;
    const char16_t* d = v + k;
    if (k + digits == n) {
        // "+8", "+08", "+080", "+0800": the hour's two digits first, then the minutes
        if (digits == 0 || digits > 4)
            return false;
        if (digits <= 2)
            return FieldAccepts(K::Hour, d, digits, false, true);
        return FieldAccepts(K::Hour, d, 2, true, false) &&
               FieldAccepts(K::Minute, d + 2, digits - 2, false, true);
    }
    if (v[k + digits] != u':' || digits == 0 || digits > 2 ||
        !FieldAccepts(K::Hour, d, digits, false, false))
        return false;
    const int m = n - (k + digits + 1);
    if (m > 2 || (m > 0 && !FieldAccepts(K::Minute, v + k + digits + 1, m, false, true)))
        return false;
    for (int i = k + digits + 1; i < n; ++i)
        if (!IsDigit(v[i]))
            return false;
    return true;
}

// QDate::isValid for the years 1 to 9999
[[gnu::always_inline]] inline bool ExistingDate(int y, int m, int d) {
    static constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > days[m - 1])
        return false;
    return m != 2 || d < 29 || (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0));
}

[[gnu::always_inline]] inline int Number(const char16_t* d, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i)
        v = v * 10 + (d[i] - u'0');
    return v;
}

} // namespace

// What a value's fields say, in the order the format has them.
struct TDatePlan::TFields {
    // YearLow: the last two digits of a year of four, read by the fixed layout
    enum TSlot { Year, Month, Day, Hour, Minute, Second, Century, Year2, YearLow, None };
    int N[None] = {1900, 1, 1, 0, 0, 0, -1, -1, 0};
    const char16_t* Fraction = nullptr;
    int FractionDigits = 0;
    int AmPmFrom = 0, AmPmTo = 0; // the designator's run
    bool HaveDate = false, HaveTime = false;

    static TSlot SlotOf(TKind kind) {
        switch (kind) {
        case K::Year4:
            return Year;
        case K::Year2:
            return Year2;
        case K::Century:
            return Century;
        case K::Month:
        case K::Month2:
            return Month;
        case K::Day:
        case K::Day2:
            return Day;
        case K::Hour:
            return Hour;
        case K::Minute:
            return Minute;
        case K::Second:
            return Second;
        default:
            return None;
        }
    }
    static bool GivesDate(TSlot slot) { return slot <= Day || slot == Year2; }
    static bool GivesTime(TSlot slot) { return slot == Hour || slot == Second; }
};

std::unique_ptr<TDatePlan> TDatePlan::Compile(const QString& formatName,
                                              const std::function<int(const QString&)>& monthOf) {
    const int row = TDateFormatDetector::IndexOfName(formatName);
    if (row < 0 || formatName.startsWith(QStringLiteral("Excel")))
        return nullptr;
    auto plan = std::make_unique<TDatePlan>();
    bool monthNames = false;
    int amPmSteps = 0;
    struct TFragmentStep {
        const char* Name;
        K Kind;
        int Width;
    };
    static const TFragmentStep fragments[] = {
        {"YEAR_4_REG", K::Year4, 4},
        {"YEAR_2_REG", K::Year2, 2},
        {"F2_REG", K::Fraction, 2},
        {"CENTURY_REG", K::Century, 2},
        {"MONTH_D_REG", K::Month, 2},
        {"MONTH_D_2_REG", K::Month2, 2},
        {"MONTH_W_REG", K::MonthName, 0},
        {"DAY_REG", K::Day, 2},
        {"DAY_2_REG", K::Day2, 2},
        {"HOUR_REG", K::Hour, 2},
        {"MINUTE_REG", K::Minute, 2},
        {"SECOND_REG", K::Second, 2},
        {"F1_REG", K::Fraction, 1},
        {"F3_REG", K::Fraction, 3},
        {"F6_REG", K::Fraction, 6},
        {"F7_REG", K::Fraction, 7},
        {"F9_REG", K::Fraction, 9},
        {"TZ_REG", K::Zone, 0},
        {"AMPM_REG", K::AmPm, 0},
        {"WEEKDAY_REG", K::Weekday, 3},
        {"SP", K::Blanks, 0},
        {"DOT", K::Literal, 0},
        {"ANY", K::Any, 1},
    };
    for (const QString& part :
         TDateFormatDetector::RowParts(row).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (part == QStringLiteral("!"))
            return nullptr; // no end anchor (ISODate): the general rules read it
        TStep step;
        const TFragmentStep* fragment = nullptr;
        for (const TFragmentStep& f : fragments)
            if (part == QLatin1String(f.Name))
                fragment = &f;
        if (fragment != nullptr) {
            step.Kind = fragment->Kind;
            step.Width = fragment->Width;
            if (part == QStringLiteral("DOT"))
                step.Text = QStringLiteral(".");
        } else if (part.endsWith(QStringLiteral("_REG"))) {
            return nullptr; // a fragment no plan knows (the Excel serials)
        } else {
            // a literal: "/", "T", "(GMT)"
            step.Text = part;
            step.Text.remove(QLatin1Char('('));
            step.Text.remove(QLatin1Char(')'));
            for (const QChar c : step.Text)
                if (!c.isPrint() || c == QLatin1Char('\\'))
                    return nullptr;
        }
        if (step.Kind == K::Literal && step.Text.size() == 1)
            step.Single = Upper(step.Text.at(0).unicode());
        if (step.Kind == K::AmPm) {
            plan->FHasAmPm = true;
            ++amPmSteps;
        }
        // an "AM" or "PM" can only stand where letters may: digits, blanks, zones and literals
        // without those letters hold none, and a month name only if one of the names does
        if (step.Kind == K::Weekday || step.Kind == K::Any ||
            step.Text.contains(QRegularExpression(QStringLiteral("[AaPpMm]"))))
            plan->FMayHoldLetters = true;
        monthNames = monthNames || step.Kind == K::MonthName;
        const TFields::TSlot slot = TFields::SlotOf(step.Kind);
        plan->FGivesDate =
            plan->FGivesDate || step.Kind == K::MonthName || TFields::GivesDate(slot);
        plan->FGivesTime = plan->FGivesTime || TFields::GivesTime(slot);
        if (step.Kind == K::Fraction)
            plan->FFractionDigits = std::min(step.Width, 7);
        plan->FSteps.push_back(step);
    }
    if (plan->FSteps.empty())
        return nullptr;
    plan->FSteps.back().Last = true;
    // digits beside digits: a run the expression splits by the fields' first choices
    for (size_t i = 0; i < plan->FSteps.size(); ++i) {
        const bool before = i > 0 && IsNumeric(plan->FSteps[i - 1].Kind);
        const bool after = i + 1 < plan->FSteps.size() && IsNumeric(plan->FSteps[i + 1].Kind);
        if (IsNumeric(plan->FSteps[i].Kind) && (before || after))
            plan->FSteps[i].InRun = true;
    }
    // the fields' numbers: the first hour and minute count; and what a field standing alone
    // takes, as FieldAccepts has it
    bool hour = false, minute = false;
    for (TStep& step : plan->FSteps) {
        const TFields::TSlot slot = TFields::SlotOf(step.Kind);
        const bool again = (slot == TFields::Hour && std::exchange(hour, true)) ||
                           (slot == TFields::Minute && std::exchange(minute, true));
        step.Slot = slot == TFields::None || again ? -1 : static_cast<qint8>(slot);
        step.Least = 1;
        step.Most = 2;
        switch (step.Kind) {
        case K::Year4:
            step.Least = step.Most = 4;
            break;
        case K::Year2:
            step.Least = 2;
            break;
        case K::Century:
            step.Least = 2;
            step.Low = 19;
            step.Span = 1;
            break;
        case K::Month:
        case K::Month2:
            step.Least = step.Kind == K::Month2 ? 2 : 1;
            step.Span = 12;
            break;
        case K::Day:
        case K::Day2:
            step.Least = step.Kind == K::Day2 ? 2 : 1;
            step.Span = 31;
            break;
        case K::Hour:
            step.Span = 24;
            break;
        case K::Minute:
        case K::Second:
            step.Span = 59;
            break;
        case K::Fraction:
            step.Least = step.Most = static_cast<quint8>(step.Width);
            break;
        default:
            break;
        }
    }
    // the layout of a value whose fields all have their full width, as far as the steps have a
    // fixed width and no field comes twice: the whole format, or its first steps when the next
    // one takes no digits (the rest is then read step by step)
    struct TFixedCell {
        char16_t From, Span, Other;
    };
    std::vector<TFixedCell> cells;
    std::vector<TFixedField> fields;
    unsigned slots = 0;
    int fraction = -1, fractionWidth = 0;
    size_t stop = 0; // the first step outside the layout
    for (; stop < plan->FSteps.size(); ++stop) {
        const TStep& step = plan->FSteps[stop];
        const size_t before = cells.size();
        bool fits = true;
        if (step.Kind == K::Literal) {
            for (const QChar c : step.Text) {
                // a letter in either case, as the expressions read it
                const char16_t upper = Upper(c.unicode());
                const char16_t lower = IsLetter(upper) ? static_cast<char16_t>(upper + 32) : upper;
                fits = fits && !IsDigit(upper);
                cells.push_back({upper, 0, lower});
            }
        } else if (step.Kind == K::Blanks) {
            cells.push_back({u'\t', u'\r' - u'\t', u' '}); // one blank, \s of the expressions
        } else if (step.Kind == K::Fraction) {
            // a fraction reads every digit there is: one with digits after it is read step by step
            fits = fraction < 0 &&
                   !(stop + 1 < plan->FSteps.size() && IsNumeric(plan->FSteps[stop + 1].Kind));
            if (fits) {
                fraction = static_cast<int>(cells.size());
                fractionWidth = step.Width;
                cells.insert(cells.end(), static_cast<size_t>(step.Width),
                             TFixedCell{u'0', 9, u'0'});
            }
        } else if (IsNumeric(step.Kind)) {
            const int slot = TFields::SlotOf(step.Kind);
            fits = (slots & (1u << slot)) == 0;
            if (fits) {
                slots |= 1u << slot;
                const int width = RunWidth(step.Kind);
                // the two-digit numbers FieldAccepts takes at this width
                int least = 0, most = 99;
                switch (step.Kind) {
                case K::Century:
                    least = 19;
                    most = 20;
                    break;
                case K::Month:
                case K::Month2:
                    most = 12;
                    break;
                case K::Day:
                case K::Day2:
                    most = 31;
                    break;
                case K::Hour:
                    most = 24;
                    break;
                case K::Minute:
                    most = 59;
                    break;
                case K::Second:
                    most = !step.InRun || step.Last ? 59 : 9;
                    break;
                default:
                    break;
                }
                const int at = static_cast<int>(cells.size());
                if (width == 4) { // a year: its first two digits, then its last two
                    fields.push_back({slot, at, 0, 99});
                    fields.push_back({TFields::YearLow, at + 2, 0, 99});
                } else {
                    fields.push_back({slot, at, least, most - least});
                }
                cells.insert(cells.end(), static_cast<size_t>(width), TFixedCell{u'0', 9, u'0'});
            }
        } else {
            fits = false;
        }
        if (!fits || cells.size() > static_cast<size_t>(FixedMost)) {
            cells.resize(before);
            break;
        }
    }
    const bool whole = stop == plan->FSteps.size();
    // a part of the format is worth a layout when the step after it starts no run of digits
    if (!cells.empty() && (whole || !IsNumeric(plan->FSteps[stop].Kind))) {
        plan->FFixedLength = static_cast<int>(cells.size());
        plan->FFixedSteps = static_cast<int>(stop);
        plan->FFixedWhole = whole;
        plan->FFixedThenZone =
            !whole && stop + 1 == plan->FSteps.size() && plan->FSteps[stop].Kind == K::Zone;
        // the cells past the layout take anything, and every place not a field's any number
        plan->FSpan.fill(0xFFFF);
        plan->FRange.fill(0xFFFF);
        for (size_t k = 0; k < cells.size(); ++k) {
            plan->FFrom[k] = cells[k].From;
            plan->FSpan[k] = cells[k].Span;
            plan->FOther[k] = cells[k].Other;
        }
        // a field the layout could not hold is read with the rest
        while (!fields.empty() && fields.back().Offset + 2 > plan->FFixedLength)
            fields.pop_back();
        slots = 0;
        for (const TFixedField& field : fields)
            slots |= 1u << field.Slot;
        for (const TFixedField& field : fields) {
            plan->FLeast[field.Offset] = static_cast<char16_t>(field.Least);
            plan->FRange[field.Offset] = static_cast<char16_t>(field.Span);
        }
        plan->FFixedFields = std::move(fields);
        plan->FFixedAt.fill(-1);
        for (const TFixedField& field : plan->FFixedFields)
            plan->FFixedAt[static_cast<size_t>(field.Slot)] = field.Offset;
        plan->FFixedYear4 = (slots & (1u << TFields::YearLow)) != 0;
        plan->FFixedSlots = slots;
        // a value that starts or ends with a blank or a quote is not in the layout
        auto plain = [](const TFixedCell& cell) {
            for (const char16_t c : {u' ', u'\t', u'\n', u'\r', u'"', u'\''})
                if (static_cast<char16_t>(c - cell.From) <= cell.Span || c == cell.Other)
                    return false;
            return true;
        };
        plan->FFixedPlainCells = plain(cells.front()) && plain(cells.back());
        plan->FFixedPlainEdges = whole && plan->FFixedPlainCells;
        // what the layout ends with: a run of digits or blanks the rest must not go on with
        const TKind last = plan->FSteps[stop - 1].Kind;
        plan->FFixedEndsDigits = IsNumeric(last);
        plan->FFixedEndsBlank = last == K::Blanks;
        plan->FFixedFraction = fraction;
        plan->FFixedFractionWidth = fractionWidth;
    }
    for (int m = 1; m <= 12; ++m)
        for (const QString& name :
             {QLocale::c().monthName(m, QLocale::ShortFormat), QLocale::c().monthName(m)})
            if (monthOf(name) == m) {
                const QString upper = name.toUpper();
                quint64 key = 0;
                for (const QChar c : upper)
                    key = MonthKey(key, c.unicode());
                size_t slot = MonthSlot(key);
                while (plan->FMonthKeys[slot] != 0 && plan->FMonthKeys[slot] != key)
                    slot = (slot + 1) % MonthSlots;
                plan->FMonthKeys[slot] = key;
                plan->FMonthOf[slot] = m;
                if (monthNames &&
                    (upper.contains(QStringLiteral("AM")) || upper.contains(QStringLiteral("PM"))))
                    plan->FMayHoldLetters = true;
            }
    // the designator's own run is the only place of letters when nothing else may hold them
    plan->FAmPmRunOnly = !plan->FMayHoldLetters && amPmSteps == 1;
    plan->FMayHoldLetters = plan->FMayHoldLetters || amPmSteps > 0;
    return plan;
}

bool TDatePlan::CheckFixed(const char16_t* v, int n, int readable, char16_t* pairs) const {
    // every cell at once, without a branch per character
    unsigned bad = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // eight cells at a time; the two digits at a place are its character and the next, the one
    // past the value's end counting as 0
    __m128i wrong = _mm_setzero_si128();
    auto check = [&](const __m128i c, int b) {
        auto at = [b](const char16_t* cells) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + b));
        };
        // c - from > span where the saturated difference of the two is not zero
        const __m128i beyond = _mm_subs_epu16(_mm_sub_epi16(c, at(FFrom.data())), at(FSpan.data()));
        wrong =
            _mm_or_si128(wrong, _mm_andnot_si128(_mm_cmpeq_epi16(c, at(FOther.data())), beyond));
        const __m128i next = _mm_insert_epi16(_mm_srli_si128(c, 2), b + 8 < n ? v[b + 8] : 0, 7);
        const __m128i pair = _mm_sub_epi16(
            _mm_add_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(10)), next), _mm_set1_epi16(u'0' * 11));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs + b), pair);
        // and the numbers of the fields that start there
        wrong = _mm_or_si128(
            wrong, _mm_subs_epu16(_mm_sub_epi16(pair, at(FLeast.data())), at(FRange.data())));
    };
    if (n >= 8) {
        int b = 0;
        for (; b + 8 <= n; b += 8)
            check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + b)), b);
        // the last cells with the seven before them again, which were right or are wrong
        if (b < n)
            check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + n - 8)), n - 8);
    } else if (readable >= 8) {
        // the layout's first cells of a longer value: the cells past the layout take anything,
        // and no field starts at its last cell, so the characters after it do no harm
        check(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)), 0);
    } else {
        alignas(16) char16_t copy[8] = {};
        for (int k = 0; k < n; ++k)
            copy[k] = v[k];
        check(_mm_load_si128(reinterpret_cast<const __m128i*>(copy)), 0);
    }
    bad = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi16(wrong, _mm_setzero_si128())) !=
                                0xFFFF);
#else
    static_cast<void>(readable);
    for (int k = 0; k < n; ++k) {
        const char16_t c = v[k];
        bad |= static_cast<unsigned>(static_cast<char16_t>(c - FFrom[k]) > FSpan[k]) &
               static_cast<unsigned>(c != FOther[k]);
        pairs[k] = static_cast<char16_t>(c * 10 + (k + 1 < n ? v[k + 1] : 0) - u'0' * 11);
        bad |= static_cast<unsigned>(static_cast<char16_t>(pairs[k] - FLeast[k]) > FRange[k]);
    }
#endif
    return bad == 0;
}

bool TDatePlan::ReadFixed(const char16_t* v, int n, int readable, TFields& f) const {
    // the layout of the format with every field at its full width: a character for a
    // character, and the fields where they stand. Anything else is read step by step.
    if (n != FFixedLength || n == 0)
        return false; // (the layout's part of a longer value comes as n = FFixedLength)
    // the number of the two digits at each place
    alignas(16) char16_t pairs[FixedMost];
    const bool fits = CheckFixed(v, n, readable, pairs);
    for (const TFixedField& field : FFixedFields)
        f.N[field.Slot] = pairs[field.Offset];
    if (FFixedYear4)
        f.N[TFields::Year] = f.N[TFields::Year] * 100 + f.N[TFields::YearLow];
    if (!fits)
        return false;
    if (FFixedFraction >= 0) {
        f.Fraction = v + FFixedFraction;
        f.FractionDigits = FFixedFractionWidth;
    }
    // (the whole format's; as the first steps of a longer one, the steps read after say it again)
    f.HaveDate = FGivesDate;
    f.HaveTime = FGivesTime;
    return true;
}

bool TDatePlan::ReadSteps(const char16_t* v, int n, TFields& f, size_t first, int at) const {
    const TStep* steps = FSteps.data();
    const size_t count = FSteps.size();
    for (size_t s = first; s < count; ++s) {
        const TStep& step = steps[s];
        switch (step.Kind) {
        case K::Literal:
            if (step.Single != 0) {
                if (at >= n || Upper(v[at]) != step.Single)
                    return false;
                ++at;
                continue;
            }
            for (const QChar c : step.Text) {
                if (at >= n || Upper(v[at]) != Upper(c.unicode()))
                    return false;
                ++at;
            }
            continue;
        case K::Any: // "." of the expressions: not a line break
            if (at >= n || v[at] == u'\n' || v[at] == u'\r')
                return false;
            ++at;
            continue;
        case K::Blanks:
            if (at >= n || !IsBlank(v[at]))
                return false;
            ++at;
            while (at < n && IsBlank(v[at]))
                ++at;
            continue;
        case K::Weekday:
            for (int k = 0; k < 3; ++k, ++at)
                if (at >= n || !IsWord(v[at]))
                    return false;
            continue;
        case K::MonthName: {
            // letters only, and then what the format has next: the expression's greedy run
            // of other characters would end at the same place
            const int from = at;
            quint64 key = 0;
            for (; at < n && LetterIndex(v[at]) <= 25; ++at)
                key = MonthKey(key, v[at]);
            const int length = at - from;
            if (length < 3 || length > 9)
                return false;
            if (at < n && !IsBlank(v[at]) && !IsDigit(v[at]) && v[at] != u'-' && v[at] != u'\\') {
                // the run of the expression goes on: only a "/" the format wants next ends it alike
                const TStep* next = s + 1 < FSteps.size() ? &FSteps[s + 1] : nullptr;
                if (next == nullptr || next->Kind != K::Literal ||
                    next->Text != QStringLiteral("/") || v[at] != u'/')
                    return false;
                for (int k = at + 1;
                     k < n && !IsBlank(v[k]) && !IsDigit(v[k]) && v[k] != u'-' && v[k] != u'\\';
                     ++k)
                    if (v[k] == u'/')
                        return false; // another "/" later in the run: the expression would split
                                      // there
            }
            size_t slot = MonthSlot(key);
            while (FMonthKeys[slot] != 0 && FMonthKeys[slot] != key)
                slot = (slot + 1) % MonthSlots;
            const int found = FMonthOf[slot];
            if (FMonthKeys[slot] == 0)
                return false;
            f.N[TFields::Month] = found;
            continue;
        }
        case K::AmPm: {
            // ([^\d\s]*): whatever stands there; AM and PM are told from the whole value below
            f.AmPmFrom = at;
            while (at < n && !IsDigit(v[at]) && !IsBlank(v[at]))
                ++at;
            f.AmPmTo = at;
            continue;
        }
        case K::Zone: {
            // an offset where it ends the value, dropped
            if (at >= n || (v[at] != u'+' && v[at] != u'-'))
                continue;
            if (!step.Last || !OffsetEnds(v, n, at))
                return false;
            at = n;
            continue;
        }
        default:
            break;
        }
        // a field of digits: its width in a run of digits, or its own run up to a non-digit
        int digits = 0;
        unsigned number = 0; // (a fraction's ten digits wrap around: it is not read from here)
        if (step.InRun && step.Kind != K::Fraction) {
            digits = RunWidth(step.Kind);
            for (int k = 0; k < digits; ++k) {
                const unsigned digit = at + k < n ? v[at + k] - 48u : 10u;
                if (digit > 9)
                    return false;
                number = number * 10 + digit;
            }
            // the last field of a run ends where the digits end
            const bool runEnds = s + 1 >= count || !IsNumeric(steps[s + 1].Kind);
            if ((runEnds && at + digits < n && IsDigit(v[at + digits])) ||
                !FieldAccepts(step.Kind, v + at, digits, true, step.Last))
                return false;
        } else {
            // one digit more than the field takes is one too many
            const int most = step.Most;
            const int end = std::min(n, at + most + 1);
            for (int k = at; k < end; ++k, ++digits) {
                const unsigned digit = v[k] - 48u;
                if (digit > 9)
                    break;
                number = number * 10 + digit;
            }
            if (digits < step.Least || digits > most)
                return false;
            if (step.Kind == K::Fraction) {
                f.Fraction = v + at;
                f.FractionDigits = digits;
                at += digits;
                continue;
            }
            if (digits == 2 && number - step.Low > step.Span)
                return false;
        }
        at += digits;
        if (step.Slot >= 0)
            f.N[step.Slot] = static_cast<int>(number);
    }
    // every step read: the format's fields are all there
    f.HaveDate = FGivesDate;
    f.HaveTime = FGivesTime;
    return at == n;
}

bool TDatePlan::Read(QStringView value, TDateTimeParts& parts) const {
    const auto* v = reinterpret_cast<const char16_t*>(value.utf16());
    const int n = static_cast<int>(value.size());
    TFields f;
    if (!FFixedPlainEdges || !ReadFixed(v, n, n, f)) {
        // blanks or quotes around the value: the general rules take them off first
        if (n == 0 || n > 64 || QChar::isSpace(v[0]) || QChar::isSpace(v[n - 1]) || v[0] == u'"' ||
            v[0] == u'\'' || v[n - 1] == u'"' || v[n - 1] == u'\'')
            return false;
        // the layout of the format's first steps, where the value's run of digits or blanks
        // ends with it, and the rest step by step; or all of it step by step
        const int m = FFixedLength;
        const bool prefix = !FFixedWhole && m > 0 && n > m &&
                            !(FFixedEndsDigits && IsDigit(v[m])) &&
                            !(FFixedEndsBlank && IsBlank(v[m])) && ReadFixed(v, m, n, f) &&
                            ReadSteps(v, n, f, static_cast<size_t>(FFixedSteps), m);
        if (!prefix) {
            f = TFields();
            if (!ReadSteps(v, n, f, 0, 0))
                return false;
        }
    }
    int* N = f.N;
    if (N[TFields::Year2] >= 0)
        N[TFields::Year] =
            (N[TFields::Century] >= 0 ? N[TFields::Century] : 20) * 100 + N[TFields::Year2];
    // AM and PM wherever they stand, as the general rules tell them; a value holding either in a
    // format without a designator is left to them
    bool am = false, pm = false;
    const int from = FAmPmRunOnly ? f.AmPmFrom : 0, to = FAmPmRunOnly ? f.AmPmTo : n;
    for (int k = from; FMayHoldLetters && k + 1 < to; ++k)
        if (Upper(v[k + 1]) == u'M') {
            if (Upper(v[k]) == u'P')
                pm = true;
            else if (Upper(v[k]) == u'A')
                am = true;
        }
    if ((am || pm) && !FHasAmPm)
        return false;
    if (pm && N[TFields::Hour] < 12)
        N[TFields::Hour] += 12;
    else if (!pm && am && N[TFields::Hour] == 12)
        N[TFields::Hour] = 0;
    // an impossible date or time, or none: the general rules say so
    if (!ExistingDate(N[TFields::Year], N[TFields::Month], N[TFields::Day]) ||
        N[TFields::Hour] > 23 || N[TFields::Minute] > 59 || N[TFields::Second] > 59 ||
        !(f.HaveDate || f.HaveTime))
        return false;
    const int kept = f.FractionDigits > 7 ? 7 : f.FractionDigits;
    parts = TDateTimeParts();
    parts.HasDate = f.HaveDate;
    parts.HasTime = f.HaveTime;
    if (f.HaveDate) {
        parts.Year = N[TFields::Year];
        parts.Month = N[TFields::Month];
        parts.Day = N[TFields::Day];
    }
    if (f.HaveTime) {
        parts.Hour = N[TFields::Hour];
        parts.Minute = N[TFields::Minute];
        parts.Second = N[TFields::Second];
        parts.WithSeconds = true;
        parts.Ticks = Number(f.Fraction, kept) * TDateTimeParts::DigitTicks[kept];
        parts.FractionDigits = kept;
    }
    parts.WithT = f.HaveDate && f.HaveTime;
    parts.Compact = f.HaveDate && !f.HaveTime;
    return true;
}

void TDatePlan::ShapeInto(TDateTimeParts& parts) const {
    parts = TDateTimeParts();
    parts.HasDate = FGivesDate;
    parts.HasTime = FGivesTime;
    if (FGivesTime) {
        parts.WithSeconds = true;
        parts.FractionDigits = FFractionDigits;
    }
    parts.WithT = FGivesDate && FGivesTime;
    parts.Compact = FGivesDate && !FGivesTime;
}

bool TDatePlan::IsoCopyOf(TIsoCopy& c) const {
    using F = TFields;
    static_assert(F::None == std::tuple_size_v<decltype(FFixedAt)>);
    if (!(FFixedWhole || FFixedThenZone) || !FFixedPlainCells || FFixedLength == 0 || FHasAmPm ||
        FMayHoldLetters || ((FFixedSlots & 1u << F::Year) != 0 && !FFixedYear4) ||
        !(FGivesDate || FGivesTime) || FFixedFractionWidth > 7)
        return false;
    // the text IsoTextInto writes of what Read gives: a field's digits as they stand, a field
    // the format lacks as TFields starts it
    c = TIsoCopy();
    c.HasDate = FGivesDate; // (an offset after the layout gives neither)
    c.HasTime = FGivesTime;
    const F start;
    int out = 0;
    auto put = [&](F::TSlot slot, int number) {
        const int at = FFixedAt[slot];
        if (at >= 0) {
            c.PairFrom[static_cast<size_t>(c.Pairs)] = static_cast<qint8>(at);
            c.PairTo[static_cast<size_t>(c.Pairs)] = static_cast<qint8>(out);
            ++c.Pairs;
        } else {
            c.Fixed[static_cast<size_t>(out)] = static_cast<char16_t>(u'0' + number / 10);
            c.Fixed[static_cast<size_t>(out) + 1] = static_cast<char16_t>(u'0' + number % 10);
        }
        out += 2;
    };
    auto sign = [&](char16_t s) { c.Fixed[static_cast<size_t>(out++)] = s; };
    if (c.HasDate) {
        if (FFixedAt[F::Year2] >= 0) { // the century as written, or 20
            put(F::Century, 20);
            put(F::Year2, 0);
        } else {
            put(F::Year, start.N[F::Year] / 100);
            put(F::YearLow, start.N[F::Year] % 100);
        }
        if (c.HasTime)
            sign(u'-');
        put(F::Month, start.N[F::Month]);
        if (c.HasTime)
            sign(u'-');
        put(F::Day, start.N[F::Day]);
        if (c.HasTime)
            sign(u'T');
    }
    if (c.HasTime) {
        put(F::Hour, start.N[F::Hour]);
        sign(u':');
        put(F::Minute, start.N[F::Minute]);
        sign(u':');
        put(F::Second, start.N[F::Second]);
        if (FFixedFraction >= 0 && FFixedFractionWidth > 0) {
            sign(u'.');
            c.FractionFrom = FFixedFraction;
            c.FractionTo = out;
            c.FractionDigits = FFixedFractionWidth;
            out += FFixedFractionWidth;
        }
    }
    c.Length = out;
    c.InPlace = c.Length == FFixedLength && c.Length >= 8 && c.FractionFrom == c.FractionTo;
    for (int k = 0; k < c.Pairs; ++k) {
        const auto i = static_cast<size_t>(k);
        c.InPlace = c.InPlace && c.PairFrom[i] == c.PairTo[i];
        c.Keep[static_cast<size_t>(c.PairTo[i])] = c.Keep[static_cast<size_t>(c.PairTo[i]) + 1] =
            0xFFFF;
    }
    for (int k = 0; k < c.FractionDigits; ++k)
        c.Keep[static_cast<size_t>(c.FractionTo + k)] = 0xFFFF;
    return true;
}

bool TDatePlan::CheckFixedThenOffset(const char16_t* v, int n, char16_t* pairs) const {
    // the layout, then an offset or nothing, as Read reads them; neither end is a blank or a
    // quote, which Read would leave to the general rules: the layout's first and last cells take
    // neither, and an offset ends with a digit or ":"
    const int m = FFixedLength;
    if (n < m || n > 64 || m == 0 || !CheckFixed(v, m, n, pairs))
        return false;
    return n == m || ((v[m] == u'+' || v[m] == u'-') && OffsetEnds(v, n, m));
}

bool TDatePlan::ReadWhole(QStringView value, int& year) const {
    using F = TFields;
    const auto* v = reinterpret_cast<const char16_t*>(value.utf16());
    const int n = static_cast<int>(value.size());
    alignas(16) char16_t pairs[FixedMost];
    if (FFixedThenZone ? !CheckFixedThenOffset(v, n, pairs)
                       : n != FFixedLength || n == 0 || !CheckFixed(v, n, n, pairs))
        return false;
    const F start;
    auto number = [&](F::TSlot slot) {
        const int at = FFixedAt[slot];
        return at < 0 ? start.N[slot] : pairs[at];
    };
    const int century = FFixedAt[F::Century] >= 0 ? pairs[FFixedAt[F::Century]] : 20;
    year = FFixedAt[F::Year2] >= 0 ? century * 100 + pairs[FFixedAt[F::Year2]]
           : FFixedYear4           ? pairs[FFixedAt[F::Year]] * 100 + pairs[FFixedAt[F::YearLow]]
                                   : start.N[F::Year];
    // the layout holds minutes and seconds to 59 and hours to 24
    return ExistingDate(year, number(F::Month), number(F::Day)) && number(F::Hour) <= 23;
}

void TDatePlan::TIsoCopy::Into(const char16_t* value, QString& iso) const {
    if (iso.size() != Length)
        iso.resize(Length);
    auto* out = reinterpret_cast<char16_t*>(iso.data()); // (a shared text is copied first)
#if defined(__SSE2__) || defined(_M_X64)
    if (InPlace) {
        // eight characters at a time, the last eight once more
        auto blend = [&](int b) {
            auto at = [b](const char16_t* cells) {
                return _mm_loadu_si128(reinterpret_cast<const __m128i*>(cells + b));
            };
            const __m128i keep = at(Keep.data());
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b),
                             _mm_or_si128(_mm_and_si128(at(value), keep),
                                          _mm_andnot_si128(keep, at(Fixed.data()))));
        };
        int b = 0;
        for (; b + 8 <= Length; b += 8)
            blend(b);
        if (b < Length)
            blend(Length - 8);
        return;
    }
#endif
    std::memcpy(out, Fixed.data(), static_cast<size_t>(Length) * sizeof(char16_t));
    for (int k = 0; k < Pairs; ++k)
        std::memcpy(out + PairTo[static_cast<size_t>(k)], value + PairFrom[static_cast<size_t>(k)],
                    2 * sizeof(char16_t));
    for (int k = 0; k < FractionDigits; ++k)
        out[FractionTo + k] = value[FractionFrom + k];
}

bool TDatePlan::Convert(QStringView value, QString& iso) const {
    TDateTimeParts parts;
    if (!Read(value, parts))
        return false;
    iso = parts.IsoText();
    return true;
}

} // namespace quarvel
