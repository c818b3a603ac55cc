/*
 * Turns a SQL Server type text into a kind with length, precision and scale, then checks numbers,
 * dates and strings against it and writes them as text for the server. A value the column cannot
 * hold ends in an exception that quotes the value and the type. Dates pass through TDateTimeParts:
 * FromIso splits an ISO text into parts, and DateTextOf, where the DateText variants end, either
 * passes the text on or rounds, range-checks and respells it. Numbers reach NumberText as exact
 * decimals, while KeepsAsWritten is a quick test on the raw text that can only confirm a fit. The
 * data at file level is constant, so calls share no changing state.
 */
#include "values/ColumnType.h"

#include "app/Settings.h"
#include "platform/Exception.h"

#include <QDate>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace quarvel {

namespace {

QString ShortValue(const QString& value) {
    return AbbreviateText(value, 200, 120, 40);
}

// Reads count digits at text[at]; false when one is no digit or the text ends.
bool Digits(QStringView text, qsizetype at, qsizetype count, int& number) {
    // The length test comes first, so callers may ask for digits beyond the end of a short text
    // and simply get false. On a bad digit number keeps the part read so far, so it counts only
    // after true.
    if (at + count > text.size())
        return false;
    number = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return false;
        number = number * 10 + (c - u'0');
    }
    return true;
}

// "hh:mi[:ss[.f]]" at the start of text; returns the length read, 0 when it is none.
qsizetype ReadTime(QStringView text, TDateTimeParts& p) {
    // The size test stands before at(2) because Digits has vouched for just the first two
    // characters. Ranges are not tested here: "99:99" is read, and FromIso turns it down at its
    // end.
    if (!Digits(text, 0, 2, p.Hour) || text.size() < 5 || text.at(2) != u':' ||
        !Digits(text, 3, 2, p.Minute))
        return 0;
    qsizetype at = 5;
    if (at < text.size() && text.at(at) == u':') {
        if (!Digits(text, at + 1, 2, p.Second))
            return 0;
        at += 3;
        p.WithSeconds = true;
        if (at < text.size() && (text.at(at) == u'.' || text.at(at) == u',')) {
            p.Comma = text.at(at) == u',';
            ++at;
            qint64 ticks = 0;
            int digits = 0;
            while (at < text.size() && text.at(at).unicode() >= u'0' &&
                   text.at(at).unicode() <= u'9') {
                // Ticks are units of the seventh fraction digit, 10,000,000 to a second. Rounding
                // by the eighth digit can fill the second: .99999995 gives 9999999 and then
                // 10000000, which DateTextOf carries into the seconds. A ninth digit is accepted
                // but has no effect.
                if (digits < 7)
                    ticks = ticks * 10 + (text.at(at).unicode() - u'0');
                else if (digits == 7 && text.at(at).unicode() >= u'5')
                    ++ticks; // the eighth digit rounds the seventh
                ++digits;
                ++at;
            }
            if (digits == 0 || digits > 9)
                return 0;
            // Short fractions are scaled up to seven digits, so ".5" becomes 5000000 ticks.
            // FractionDigits still remembers 1, which lets the output show as many digits as the
            // input had.
            for (int k = digits; k < 7; ++k)
                ticks *= 10;
            p.Ticks = ticks;
            p.FractionDigits = digits;
        }
    }
    p.HasTime = true;
    return at;
}

// The month must already be 1 to 12, as it indexes the array. FromIso tests the month earlier in
// the same condition. By the century rule 1900 has 28 days in February and 2000 has 29.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// "Z", "+hh:mm", "+hhmm" or "+hh" that ends the text, or nothing.
bool ReadZone(QStringView text) {
    // An empty rest is accepted as "no zone", so true alone does not say that there was one.
    // FromIso finds that out by comparing its position with the text's length.
    if (text.isEmpty() || text == u"Z" || text == u"z")
        return true;
    if (text.front() != u'+' && text.front() != u'-')
        return false;
    int h = 0, m = 0;
    if (!Digits(text, 1, 2, h) || h > 14)
        return false;
    if (text.size() == 3)
        return true;
    if (text.size() == 6 && text.at(3) == u':')
        return Digits(text, 4, 2, m) && m < 60;
    return text.size() == 5 && Digits(text, 3, 2, m) && m < 60;
}

// Entry i is the UTF-16 unit for byte 0x80 + i, which is how CodePage1252Byte turns a position
// back into a byte. A 0 marks a byte that has no character, and the lookup passes over it.
const char16_t Cp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                 0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Expects a value of 0 or more. The digits are collected from the right and appended in reverse,
// after zeros up to width: 7 with width 2 gives "07". Width is a minimum, so a longer number is
// written in full, and the do loop makes 0 yield one digit.
void AppendNumber(QString& out, int value, int width) {
    char buffer[12];
    int n = 0;
    do {
        buffer[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int k = n; k < width; ++k)
        out += QLatin1Char('0');
    while (n > 0)
        out += QLatin1Char(buffer[--n]);
}

} // namespace

// --- TDateTimeParts ---

bool TDateTimeParts::FromIso(QStringView text, TDateTimeParts& p) {
    // The parts are reset first, so nothing from an earlier value survives in a reused object.
    // After false they may be partly filled and must not be used.
    p = TDateTimeParts();
    text = text.trimmed();
    qsizetype at = 0;
    // A colon at position 2 tells a time such as "12:30:15", also 8 characters long, from a date.
    // Anything shorter than 8 characters can only be a time.
    if (text.size() >= 8 && text.at(2) != u':') {
        // the date: yyyy-mm-dd or yyyymmdd
        if (!Digits(text, 0, 4, p.Year))
            return false;
        if (text.size() >= 10 && text.at(4) == u'-') {
            if (!Digits(text, 5, 2, p.Month) || text.at(7) != u'-' || !Digits(text, 8, 2, p.Day))
                return false;
            at = 10;
        } else {
            if (!Digits(text, 4, 2, p.Month) || !Digits(text, 6, 2, p.Day))
                return false;
            at = 8;
            p.Compact = true;
        }
        p.HasDate = true;
        // The order matters: DaysInMonth may be called only once the month is known to be 1 to 12.
        // So "2023-02-29" is refused, while "2024-02-29" passes.
        if (p.Year < 1 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
            p.Day > DaysInMonth(p.Year, p.Month))
            return false;
        if (at == text.size())
            return true;
        if (text.at(at) != u'T' && text.at(at) != u't' && text.at(at) != u' ')
            return false;
        // Only a capital T sets WithT. A small t or a blank is read just as well, but
        // DateAsWritten then asks for the text to be written anew when it holds date and time.
        p.WithT = text.at(at) == u'T';
        ++at;
    }
    // After a separator at the very end, as in "2024-01-05T", the slice is empty, ReadTime returns
    // 0 and the whole text is refused.
    const qsizetype read = ReadTime(text.sliced(at), p);
    if (read == 0)
        return false;
    at += read;
    if (!ReadZone(text.sliced(at)))
        return false;
    p.Zone = at < text.size();
    // Hour 24 and second 60 are refused, so the seconds of the day that DateTextOf works out start
    // below 86400.
    return p.Hour < 24 && p.Minute < 60 && p.Second < 60;
}

namespace {

// The two digits of 0 to 99.
struct TDigitPairs {
    // Filled at compile time, so writing two digits is a copy without a division: Pair[47] holds
    // '4' and '7'.
    char16_t Pair[100][2];
    constexpr TDigitPairs() : Pair() {
        for (int n = 0; n < 100; ++n) {
            Pair[n][0] = static_cast<char16_t>(u'0' + n / 10);
            Pair[n][1] = static_cast<char16_t>(u'0' + n % 10);
        }
    }
};
constexpr TDigitPairs DigitPairs;

// Writes n (0 to 99) as two digits.
void Put2(char16_t*& out, int n) {
    // There is no range test: n outside 0 to 99 would read past the table. The reference to out
    // moves on by the two characters written, so successive calls line up.
    std::memcpy(out, DigitPairs.Pair[n], sizeof(DigitPairs.Pair[n]));
    out += 2;
}

} // namespace

QString TDateTimeParts::IsoText() const {
    QString iso;
    IsoTextInto(iso);
    return iso;
}

// The length is worked out in advance and the characters are written straight into the buffer, so
// it must match what the code below writes. A date alone takes 8 characters ("20240305"), date and
// time 19 plus the point and the fraction: 2024-03-05 07:08:09.25 takes 19 + 3 = 22. A text that
// already has this length is overwritten without a resize. With neither date nor time the result
// is empty.
void TDateTimeParts::IsoTextInto(QString& iso) const {
    const int kept = HasTime ? std::min(FractionDigits, 7) : 0;
    const qsizetype length = HasDate && HasTime ? 19 + (kept > 0 ? kept + 1 : 0)
                             : HasDate          ? 8
                             : HasTime          ? 8 + (kept > 0 ? kept + 1 : 0)
                                                : 0;
    if (iso.size() != length)
        iso.resize(length);
    auto* out = reinterpret_cast<char16_t*>(iso.data()); // (a shared text is copied first)
    if (HasDate) {
        Put2(out, Year / 100);
        Put2(out, Year % 100);
        if (HasTime)
            *out++ = u'-';
        Put2(out, Month);
        if (HasTime)
            *out++ = u'-';
        Put2(out, Day);
        if (HasTime)
            *out++ = u'T';
    }
    if (HasTime) {
        Put2(out, Hour);
        *out++ = u':';
        Put2(out, Minute);
        *out++ = u':';
        Put2(out, Second);
        if (kept > 0) {
            *out++ = u'.';
            // Digits beyond those kept are cut off, not rounded. The rest is filled in from the
            // right so that zeros after the point survive: 500000 ticks with two digits become 5
            // and are written as "05".
            qint64 ticks = Ticks;
            for (int k = 7; k > kept; --k)
                ticks /= 10;
            for (int k = kept - 1; k >= 0; --k) {
                out[k] = static_cast<char16_t>(u'0' + ticks % 10);
                ticks /= 10;
            }
        }
    }
}

// --- TColumnType ---

TColumnType TColumnType::Parse(const QString& typeText) {
    // Upper case, blanks around the parts and a missing closing bracket are all tolerated. The
    // values first and second stay -1 when the number is absent or unreadable, and the branches
    // below replace that with the type's default. An unknown name keeps the default kind but is
    // still stored in Name.
    TColumnType t;
    const QString text = typeText.trimmed().toLower();
    const qsizetype open = text.indexOf(QLatin1Char('('));
    t.Name = (open < 0 ? text : text.left(open)).trimmed();
    int first = -1, second = -1;
    bool max = false;
    if (open >= 0) {
        const qsizetype close = text.indexOf(QLatin1Char(')'), open);
        const QString inside = text.mid(open + 1, (close < 0 ? text.size() : close) - open - 1);
        const QStringList parts = inside.split(QLatin1Char(','));
        max = parts.value(0).trimmed() == QStringLiteral("max");
        bool ok = false;
        first = parts.value(0).trimmed().toInt(&ok);
        if (!ok)
            first = -1;
        if (parts.size() > 1) {
            second = parts.value(1).trimmed().toInt(&ok);
            if (!ok)
                second = -1;
        }
    }
    using K = TKind;
    const QString& n = t.Name;
    // A length of -1 means no limit. "max" gives it outright; otherwise a positive number wins,
    // and a missing, zero or unreadable one takes the fallback. So "nvarchar" without a length has
    // no limit, while "nchar" holds 1 character.
    auto length = [&](int fallback) { return max ? -1 : (first > 0 ? first : fallback); };
    if (n == QLatin1String("nvarchar") || n == QLatin1String("nchar")) {
        t.Kind = K::Unicode;
        t.Length = length(n == QLatin1String("nchar") ? 1 : -1);
    } else if (n == QLatin1String("ntext") || n == QLatin1String("xml") ||
               n == QLatin1String("sysname")) {
        t.Kind = K::Unicode;
        t.Length = n == QLatin1String("sysname") ? 128 : -1;
    } else if (n == QLatin1String("varchar") || n == QLatin1String("char")) {
        t.Kind = K::Ansi;
        t.Length = length(n == QLatin1String("char") ? 1 : -1);
    } else if (n == QLatin1String("text")) {
        t.Kind = K::Ansi;
        t.Length = -1;
    } else if (n == QLatin1String("tinyint")) {
        t.Kind = K::TinyInt;
    } else if (n == QLatin1String("smallint")) {
        t.Kind = K::SmallInt;
    } else if (n == QLatin1String("int") || n == QLatin1String("integer")) {
        t.Kind = K::Int;
    } else if (n == QLatin1String("bigint")) {
        t.Kind = K::BigInt;
    } else if (n == QLatin1String("bit")) {
        t.Kind = K::Bit;
    } else if (n == QLatin1String("decimal") || n == QLatin1String("numeric")) {
        t.Kind = K::Decimal;
        // Precision is capped at 38 and the scale at the precision: "decimal" gives 18 and 0,
        // "decimal(50,2)" gives 38 and 2. NumberText relies on Precision - Scale not being
        // negative.
        t.Precision = first > 0 ? std::min(first, 38) : 18;
        t.Scale = second >= 0 ? std::min(second, t.Precision) : 0;
    } else if (n == QLatin1String("money")) {
        t.Kind = K::Money;
        // These digit counts only bound the number roughly. The exact limits of money and
        // smallmoney are tested in NumberText.
        t.Precision = 19;
        t.Scale = 4;
    } else if (n == QLatin1String("smallmoney")) {
        t.Kind = K::SmallMoney;
        t.Precision = 10;
        t.Scale = 4;
    } else if (n == QLatin1String("float") || n == QLatin1String("double precision")) {
        // float(1) to float(24) is real
        t.Kind = first > 0 && first <= 24 ? K::Real : K::Float;
    } else if (n == QLatin1String("real")) {
        t.Kind = K::Real;
    } else if (n == QLatin1String("date")) {
        t.Kind = K::Date;
    } else if (n == QLatin1String("time")) {
        t.Kind = K::Time;
        // Zero is a valid number of fraction digits, so time(0) must not fall back to 7; only a
        // missing or unreadable number, left at -1, does.
        t.Scale = first >= 0 && open >= 0 ? std::min(first, 7) : 7;
    } else if (n == QLatin1String("datetime")) {
        t.Kind = K::DateTime;
        t.Scale = 3;
    } else if (n == QLatin1String("smalldatetime")) {
        t.Kind = K::SmallDateTime;
    } else if (n == QLatin1String("datetime2")) {
        t.Kind = K::DateTime2;
        t.Scale = first >= 0 && open >= 0 ? std::min(first, 7) : 7;
    } else if (n == QLatin1String("datetimeoffset")) {
        t.Kind = K::DateTimeOffset;
        t.Scale = first >= 0 && open >= 0 ? std::min(first, 7) : 7;
    }
    return t;
}

// Going through Parse gives these types the same defaults as a type text from the database, for
// example a scale of 7 for ftTime. The string types come out without a length limit, though
// varchar(max) still has its characters tested by CheckText. A field type not listed gets a
// default TColumnType.
TColumnType TColumnType::OfFieldType(TFieldType type) {
    using enum TFieldType;
    switch (type) {
    case ftString:
    case ftMemo:
    case ftFmtMemo:
        return Parse(QStringLiteral("varchar(max)"));
    case ftWideString:
    case ftWideMemo:
    case ftOraClob:
        return Parse(QStringLiteral("nvarchar(max)"));
    case ftSmallint:
    case ftShortint:
        return Parse(QStringLiteral("smallint"));
    case ftWord:
        return Parse(QStringLiteral("tinyint"));
    case ftInteger:
    case ftAutoInc:
        return Parse(QStringLiteral("int"));
    case ftLargeint:
        return Parse(QStringLiteral("bigint"));
    case ftBoolean:
        return Parse(QStringLiteral("bit"));
    case ftFloat:
        return Parse(QStringLiteral("float"));
    case ftCurrency:
        return Parse(QStringLiteral("money"));
    case ftBCD:
        return Parse(QStringLiteral("decimal(38,10)"));
    case ftDate:
        return Parse(QStringLiteral("date"));
    case ftTime:
        return Parse(QStringLiteral("time"));
    case ftDateTime:
        return Parse(QStringLiteral("datetime"));
    case ftTimeStamp:
        return Parse(QStringLiteral("datetime2"));
    case ftTimeStampOffset:
        return Parse(QStringLiteral("datetimeoffset"));
    default:
        return TColumnType();
    }
}

// Relies on the order of TKind: what stands between TinyInt and Real counts as a number, except
// Bit. A kind inserted into that range becomes a number here without further notice.
bool TColumnType::IsNumber() const {
    return Kind >= TKind::TinyInt && Kind <= TKind::Real && Kind != TKind::Bit;
}

// Spells the type from the parsed fields, with defaults filled in: "decimal" comes back as
// "decimal(18,0)" and "varchar" as "varchar(max)". The error messages name the column type this
// way.
QString TColumnType::Text() const {
    switch (Kind) {
    case TKind::Decimal:
        return QStringLiteral("%1(%2,%3)").arg(Name).arg(Precision).arg(Scale);
    case TKind::Unicode:
    case TKind::Ansi:
        if (Name == QLatin1String("text") || Name == QLatin1String("ntext") ||
            Name == QLatin1String("xml") || Name == QLatin1String("sysname"))
            return Name;
        return Name + (Length < 0 ? QStringLiteral("(max)") : QStringLiteral("(%1)").arg(Length));
    case TKind::Time:
    case TKind::DateTime2:
    case TKind::DateTimeOffset:
        return QStringLiteral("%1(%2)").arg(Name).arg(Scale);
    default:
        return Name;
    }
}

// The number is what gets tested and written; value is the text as it came in and serves only the
// messages. Kinds that are not numeric get the number's plain text without a range test.
QString TColumnType::NumberText(const TExactNumber& number, const QString& value) const {
    using K = TKind;
    auto outOfRange = [&](const char* range) {
        throw Exception(QStringLiteral("'%1' is outside the range of %2 (%3)")
                            .arg(ShortValue(value), Text(), QLatin1String(range)));
    };
    switch (Kind) {
    case K::TinyInt:
    case K::SmallInt:
    case K::Int:
    case K::BigInt: {
        if (!number.IsInteger())
            throw Exception(QStringLiteral("'%1' is not a whole number, which %2 holds")
                                .arg(ShortValue(value), Text()));
        qint64 n = 0;
        // When the number does not fit 64 bits, n says nothing about it, so each range test below
        // looks at fits before n.
        const bool fits = number.ToInt64(n);
        if (Kind == K::TinyInt && (!fits || n < 0 || n > 255))
            outOfRange("0 to 255");
        if (Kind == K::SmallInt && (!fits || n < -32768 || n > 32767))
            outOfRange("-32,768 to 32,767");
        if (Kind == K::Int && (!fits || n < -2147483648LL || n > 2147483647LL))
            outOfRange("-2,147,483,648 to 2,147,483,647");
        if (Kind == K::BigInt && !fits)
            outOfRange("-9,223,372,036,854,775,808 to 9,223,372,036,854,775,807");
        return QString::number(n);
    }
    case K::Decimal:
    case K::Money:
    case K::SmallMoney: {
        // digits after the scale are refused, not rounded away: zeros aside
        TExactNumber rounded = number;
        rounded.RoundTo(Scale);
        // Looks at the digits that would fall away. For decimal(5,2), "1.2300" loses two zeros and
        // passes, while "1.235" would lose a 5 and is refused. The minimum keeps the loop inside
        // Digits when the scale exceeds the number of stored digits.
        if (number.Scale > Scale) {
            const qsizetype dropped =
                std::min<qsizetype>(number.Scale - Scale, number.Digits.size());
            for (qsizetype k = number.Digits.size() - dropped; k < number.Digits.size(); ++k)
                if (number.Digits.at(k) != '0')
                    throw Exception(QStringLiteral("'%1' has more digits after the point than "
                                                   "%2 keeps (%3)")
                                        .arg(ShortValue(value), Text())
                                        .arg(Scale));
        }
        // A decimal(5,2) has 5 - 2 = 3 digits before the point, so 1234.5 is refused here.
        if (rounded.IntegerDigits() > Precision - Scale)
            throw Exception(QStringLiteral("'%1' has more digits before the point than %2 holds "
                                           "(%3)")
                                .arg(ShortValue(value), Text())
                                .arg(Precision - Scale));
        if (Kind != K::Decimal) {
            // 922,337,203,685,477.5807 and 214,748.3647, one more below zero
            qint64 units = 0;
            // Lowering the scale by 4 counts the amount in ten-thousandths, which makes the limits
            // whole numbers. The digit test alone is too wide: 999999 has the 6 digits smallmoney
            // allows, but its 9,999,990,000 units exceed 2,147,483,647.
            TExactNumber scaled = rounded;
            scaled.Scale -= 4;
            const qint64 limit = Kind == K::Money ? 9223372036854775807LL : 2147483647LL;
            if (!scaled.ToInt64(units) || units > limit || units < -limit - 1)
                outOfRange(Kind == K::Money ? "-922,337,203,685,477.5808 to "
                                              "922,337,203,685,477.5807"
                                            : "-214,748.3648 to 214,748.3647");
        }
        return rounded.Text();
    }
    case K::Float:
    case K::Real: {
        const double d = number.ToDouble();
        char buffer[40];
        std::to_chars_result r;
        if (Kind == K::Real) {
            // Narrowed to float before it is written, because to_chars gives the shortest text
            // that reads back as the same value of its argument's type. From the double, a real
            // would carry digits it cannot hold. A number that is finite as a double may still be
            // infinite as a float, hence both tests.
            const auto f = static_cast<float>(d);
            if (!std::isfinite(d) || !std::isfinite(f))
                outOfRange("-3.40E+38 to 3.40E+38");
            r = std::to_chars(buffer, buffer + sizeof buffer, f);
        } else {
            if (!std::isfinite(d))
                outOfRange("-1.79E+308 to 1.79E+308");
            r = std::to_chars(buffer, buffer + sizeof buffer, d);
        }
        // to_chars adds no terminating zero, so the length has to come from r.ptr.
        return QString::fromLatin1(buffer, r.ptr - buffer);
    }
    default:
        return number.Text();
    }
}

// Tells whether the raw text can stand unchanged for this type, by scanning it once without
// building an exact number. False does not mean that the value is refused, only that this test
// cannot confirm it: real and bit, for example, get false whatever the text is.
bool TColumnType::KeepsAsWritten(const QString& value) const {
    using K = TKind;
    const QChar* c = value.constData();
    const qsizetype n = value.size();
    qsizetype i = n > 0 && c[0] == u'-' ? 1 : 0;
    const qsizetype first = i;
    qint64 magnitude = 0; // of at most 18 digits
    while (i < n && c[i].unicode() >= u'0' && c[i].unicode() <= u'9') {
        // Eighteen digits cannot overflow a qint64. Further digits are counted but not added, and
        // the integer kinds, the only ones that use magnitude, reject more than 18 digits below.
        if (i - first < 18)
            magnitude = magnitude * 10 + (c[i].unicode() - u'0');
        ++i;
    }
    const qsizetype whole = i - first;
    // Turns away an empty text, a lone "-", ".5" and numbers with leading zeros such as "007";
    // "0.5" goes on.
    if (whole == 0 || (whole > 1 && c[first] == u'0'))
        return false;
    qsizetype fraction = 0;
    if (i < n && c[i] == u'.') {
        const qsizetype from = ++i;
        while (i < n && c[i].unicode() >= u'0' && c[i].unicode() <= u'9')
            ++i;
        fraction = i - from;
        if (fraction == 0)
            return false;
    }
    // Something other than digits and one point is left over, such as an exponent, a blank or a
    // thousands separator.
    if (i != n)
        return false;
    if (first == 1) { // "-0" and "-0.00" are zero, written as 0
        bool zero = true;
        for (qsizetype k = 1; k < n && zero; ++k)
            zero = c[k] == u'0' || c[k] == u'.';
        if (zero)
            return false;
    }
    switch (Kind) {
    case K::TinyInt:
    case K::SmallInt:
    case K::Int:
    case K::BigInt: {
        // A 19-digit number may still fit bigint, but magnitude no longer holds all of it, so it
        // gets false.
        if (fraction > 0 || whole > 18)
            return false;
        const qint64 v = first == 1 ? -magnitude : magnitude;
        switch (Kind) {
        case K::TinyInt:
            return v >= 0 && v <= 255;
        case K::SmallInt:
            return v >= -32768 && v <= 32767;
        case K::Int:
            return v >= -2147483648LL && v <= 2147483647LL;
        default:
            return true;
        }
    }
    case K::Decimal:
        // For decimal(5,2), "123.45" has 2 and 3 digits and passes. A single 0 before the point
        // counts as a digit, so "0.5" gets false for decimal(2,2).
        return fraction <= Scale && whole <= Precision - Scale;
    case K::Money:
        // One digit fewer than the largest amount has before the point: 14 of 15 here, 5 of 6 for
        // smallmoney. With that no comparison with the exact limit is needed.
        return fraction <= 4 && whole <= 14;
    case K::SmallMoney:
        return fraction <= 4 && whole <= 5;
    case K::Float:
        // at most 15 digits: the text of the nearest double reads back as the same digits
        return whole + fraction <= 15;
    default:
        return false;
    }
}

// Passes the original text along with its parts, so that a text already in the right form is
// returned as it is.
QString TColumnType::DateText(const QString& iso, const QString& value) const {
    TDateTimeParts p;
    if (!TDateTimeParts::FromIso(iso, p))
        throw Exception(QStringLiteral("'%1' is not a valid date and time").arg(ShortValue(value)));
    QString out;
    DateTextOf(p, value, &iso, out);
    return out;
}

QString TColumnType::DateText(const TDateTimeParts& parts, const QString& value) const {
    QString out;
    DateTextOf(parts, value, nullptr, out);
    return out;
}

// Writes into the caller's string, so that one buffer can serve many values.
void TColumnType::DateTextInto(const TDateTimeParts& parts, const QString& value,
                               QString& out) const {
    DateTextOf(parts, value, nullptr, out);
}

// Fraction digits that survive rounding. Parse sets no scale for smalldatetime, so it has its own
// number here. Date and the kinds that are no dates get 7, the full resolution of the ticks.
int TColumnType::DateDigits() const {
    return Kind == TKind::SmallDateTime ? 3 : (IsDate() && Kind != TKind::Date ? Scale : 7);
}

// Rounds half up in whole steps: with a step of 10000, 1234567 becomes 1230000 and 1235000 becomes
// 1240000. The result can reach 10000000, a full second, which the caller has to carry.
qint64 TColumnType::RoundedTicks(qint64 ticks, int digits) {
    const qint64 step = TDateTimeParts::DigitTicks[std::clamp(digits, 0, 7)];
    return (ticks + step / 2) / step * step;
}

bool TColumnType::DateAsWritten(const TDateTimeParts& p) const {
    using K = TKind;
    // the text as it stands, when it is already what the server reads the same in every
    // language: no rounding, no offset, "T" between date and time (a date and time with a
    // blank reads by DATEFORMAT in datetime), a date alone as yyyymmdd (or yyyy-mm-dd where the
    // type is no datetime), a time alone for time; and within the type's years
    const int digits = DateDigits();
    // Surplus digits count as rounding even when they are zeros, since the text itself would be
    // longer than the column allows.
    const bool rounded =
        p.FractionDigits > digits || (p.Ticks != 0 && RoundedTicks(p.Ticks, digits) != p.Ticks);
    if (rounded || p.Zone || p.Comma)
        return false;
    const bool dateOnly = p.HasDate && !p.HasTime;
    const bool oldDateTypes = Kind == K::DateTime || Kind == K::SmallDateTime;
    bool asWritten = false;
    if (Kind == K::Time)
        asWritten = !p.HasDate && p.WithSeconds;
    else if (Kind == K::Date)
        asWritten = dateOnly && (p.Compact || !oldDateTypes);
    else if (IsDate())
        asWritten = dateOnly ? (p.Compact || !oldDateTypes)
                             : (p.HasDate && p.WithT && p.WithSeconds && !p.Compact);
    // In the last second of 9999 datetime holds fractions only up to .997. Such values are left to
    // the exact test in DateTextOf.
    const bool lastSecond = p.Year == 9999 && p.Month == 12 && p.Day == 31 && p.Hour == 23 &&
                            p.Minute == 59 && p.Second == 59;
    // The year 2079 is left out because smalldatetime ends in the middle of it, on June 6. Values
    // with seconds are left out too, as the server rounds them to the minute. DateTextOf decides
    // on both.
    const bool inYears = Kind == K::DateTime ? p.Year >= 1753 && !lastSecond
                         : Kind == K::SmallDateTime
                             ? p.Year >= 1900 && p.Year <= 2078 && p.Second == 0 && p.Ticks == 0
                             : true;
    return asWritten && inYears;
}

void TColumnType::DateTextOf(const TDateTimeParts& p, const QString& value, const QString* iso,
                             QString& out) const {
    using K = TKind;
    auto refuse = [&](const QString& why) {
        throw Exception(QStringLiteral("'%1' %2").arg(ShortValue(value), why));
    };
    if (Kind != K::Time && !p.HasDate && IsDate())
        refuse(QStringLiteral("is a time without a date, which %1 needs").arg(Text()));
    if (Kind == K::Time && !p.HasTime)
        refuse(QStringLiteral("is a date without a time, which %1 needs").arg(Text()));
    // FromIso trims before it reads, so a text with blanks around it can have perfect parts and
    // still not be fit to pass on. Calling front() and back() is allowed because FromIso has
    // already refused an empty text.
    if ((iso == nullptr || (!iso->front().isSpace() && !iso->back().isSpace())) &&
        DateAsWritten(p)) {
        if (iso != nullptr)
            out = *iso;
        else
            p.IsoTextInto(out);
        return;
    }
    // the fraction rounded half up to the digits the column keeps; a carry moves the second
    // (a date column drops the time without rounding it)
    const int digits = DateDigits();
    qint64 ticks = RoundedTicks(p.Ticks, digits);
    QDate date = p.HasDate ? QDate(p.Year, p.Month, p.Day) : QDate(1900, 1, 1);
    int seconds = p.Hour * 3600 + p.Minute * 60 + p.Second;
    // For datetime, 2024-12-31T23:59:59.9996 rounds to 10000000 ticks. The second moves to 86400,
    // the day changes, and the result is 2025-01-01T00:00:00. A time column has no day to move to,
    // so it refuses.
    if (ticks >= 10000000) {
        ticks -= 10000000;
        if (++seconds == 86400) {
            if (Kind == K::Time)
                refuse(QStringLiteral("rounds to 24:00:00, which %1 does not hold").arg(Text()));
            seconds = 0;
            date = date.addDays(1);
        }
    }
    if (Kind != K::Time && IsDate()) {
        const bool early = Kind == K::DateTime        ? date.year() < 1753
                           : Kind == K::SmallDateTime ? date.year() < 1900
                                                      : false;
        // Tested after rounding, so a carry out of 9999-12-31 is caught as year 10000. For
        // smalldatetime, 86369 is 23:59:29 on its last day; from there on the server would round
        // up past 23:59.
        const bool late =
            !date.isValid() || date.year() > 9999 ||
            (Kind == K::DateTime && date == QDate(9999, 12, 31) && seconds == 86399 &&
             ticks > 9970000) ||
            (Kind == K::SmallDateTime &&
             (date > QDate(2079, 6, 6) ||
              (date == QDate(2079, 6, 6) && (seconds > 86369 || (seconds == 86369 && ticks > 0)))));
        if (early || late)
            refuse(QStringLiteral("is outside the range of %1 (%2)")
                       .arg(Text(), Kind == K::DateTime ? QStringLiteral("1753-01-01 to 9999-12-31")
                                    : Kind == K::SmallDateTime
                                        ? QStringLiteral("1900-01-01 to 2079-06-06 23:59")
                                        : QStringLiteral("0001-01-01 to 9999-12-31")));
    }
    out.clear();
    // Date drops the time and time drops the date, while kind Other writes whichever parts the
    // value has.
    const bool withDate = Kind != K::Time && (Kind != K::Other || p.HasDate);
    const bool withTime = Kind != K::Date && (Kind != K::Other || p.HasTime);
    if (withDate) {
        AppendNumber(out, date.year(), 4);
        out += QLatin1Char('-');
        AppendNumber(out, date.month(), 2);
        out += QLatin1Char('-');
        AppendNumber(out, date.day(), 2);
        if (withTime)
            out += QLatin1Char('T');
    }
    if (withTime) {
        AppendNumber(out, seconds / 3600, 2);
        out += QLatin1Char(':');
        AppendNumber(out, seconds / 60 % 60, 2);
        out += QLatin1Char(':');
        AppendNumber(out, seconds % 60, 2);
        // Shows no more digits than the input had or the column keeps: ".5" stays ".5" in
        // datetime2(7). The ticks are padded to seven digits before the cut, so 500000 with two
        // digits gives ".05". When they are zero, the point is left out as well.
        const int shown = std::min(p.FractionDigits, digits);
        if (shown > 0 && ticks > 0) {
            out += QLatin1Char('.');
            QString fraction;
            AppendNumber(fraction, static_cast<int>(ticks), 7);
            out += QStringView(fraction).first(shown);
        }
    }
}

int TColumnType::CodePage1252Byte(char16_t c) {
    // In these ranges the byte equals the code. The units from 0x80 to 0x9F are not among them
    // and, like the rest, must be found in the table or yield -1.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return c;
    for (int i = 0; i < 32; ++i)
        if (Cp1252High[i] != 0 && Cp1252High[i] == c)
            return 0x80 + i;
    return -1;
}

void TColumnType::CheckText(const QString& text) const {
    if (Kind == TKind::Ansi) {
        const QChar* data = text.constData();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t c = data[i].unicode();
            if (c < 0x80 || CodePage1252Byte(c) >= 0)
                continue;
            // A surrogate pair is joined so that the message shows the whole character and its
            // real code, such as U+1F600. A high surrogate at the very end of the text is reported
            // by itself.
            const char32_t code = QChar::isHighSurrogate(c) && i + 1 < text.size()
                                      ? QChar::surrogateToUcs4(c, data[i + 1].unicode())
                                      : c;
            const QString hex = QStringLiteral("%1")
                                    .arg(static_cast<uint>(code), 4, 16, QLatin1Char('0'))
                                    .toUpper();
            throw Exception(QStringLiteral("'%1' holds the character %2 (U+%3), which %4 cannot "
                                           "keep: its code page is 1252 (an nvarchar column "
                                           "keeps every character)")
                                .arg(ShortValue(text), QString::fromUcs4(&code, 1), hex, Text()));
        }
    }
    // Blanks at the end beyond the length are not held against the value: "abc" with two blanks
    // passes for varchar(3), while "abcd" does not. Length is counted in UTF-16 units, so a
    // surrogate pair takes two. Types without a limit have -1 and skip this test.
    if ((Kind == TKind::Ansi || Kind == TKind::Unicode) && Length > 0 && text.size() > Length) {
        qsizetype end = text.size();
        while (end > Length && text.at(end - 1) == QLatin1Char(' '))
            --end;
        if (end > Length)
            throw Exception(QStringLiteral("'%1' has %2 characters, more than the %3 of %4")
                                .arg(ShortValue(text))
                                .arg(text.size())
                                .arg(Length)
                                .arg(Text()));
    }
}

} // namespace quarvel
