/*
 * Turns date and time texts of many written formats into one database text, and works out which
 * format a column of samples has. ConvertDate is the main path: it picks the format, tries a
 * compiled plan, checks that the date exists, then takes the value through rewriting and
 * translation to FinishValue, which settles the result. These steps share FCurrentValue,
 * FCurrentFormat and FZoneText, so they depend on that order and handle one value at a time.
 * Column detection and ParseDate read the same detector groups through ReadParts. TDateColumn
 * binds a parser, a column type and one format for reading many values.
 */
#include "values/DateFormatParser.h"

#include "app/Settings.h"
#include "platform/Exception.h"
#include "platform/LocaleInfo.h"
#include "values/ColumnType.h"
#include "values/ValueHelpers.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace quarvel {

namespace {

// Equal texts; the same shared text (a column's format asked again) without comparing its letters.
bool SameText(const QString& a, const QString& b) {
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

} // namespace

// --- TDateLocaleTranslator ---

const QStringList TDateLocaleTranslator::EnglishMonths = {
    QStringLiteral("jan"), QStringLiteral("feb"), QStringLiteral("mar"), QStringLiteral("apr"),
    QStringLiteral("may"), QStringLiteral("jun"), QStringLiteral("jul"), QStringLiteral("aug"),
    QStringLiteral("sep"), QStringLiteral("oct"), QStringLiteral("nov"), QStringLiteral("dec")};

const QStringList TDateLocaleTranslator::EnglishLongMonths = {
    QStringLiteral("january"), QStringLiteral("february"), QStringLiteral("march"),
    QStringLiteral("april"),   QStringLiteral("may"),      QStringLiteral("june"),
    QStringLiteral("july"),    QStringLiteral("august"),   QStringLiteral("september"),
    QStringLiteral("october"), QStringLiteral("november"), QStringLiteral("december")};

// Builds the lookup tables that FindMonth searches, all keyed by lower-case names with months
// counted from 1. The standalone forms are added because some languages spell a month differently
// when it stands without a day.
TDateLocaleTranslator::TDateLocaleTranslator(const QLocale& locale) {
    AmPmDesignators = {locale.amText(), locale.pmText()};
    for (int m = 1; m <= 12; ++m) {
        LocalMonths.append(locale.monthName(m, QLocale::ShortFormat));
        FLocalShort.insert(LocalMonths.last().toLower(), m);
        for (QString name :
             {locale.monthName(m, QLocale::LongFormat), locale.monthName(m, QLocale::ShortFormat),
              locale.standaloneMonthName(m, QLocale::LongFormat),
              locale.standaloneMonthName(m, QLocale::ShortFormat)}) {
            name = name.toLower();
            // FindMonth looks up runs of letters only, so a short name such as "janv." must be
            // stored as "janv" to be found.
            while (name.endsWith(QLatin1Char('.')))
                name.chop(1);
            // The first month to claim a spelling keeps it, and the long and short forms of one
            // month may be the same word.
            if (!name.isEmpty() && !FLocalNames.contains(name))
                FLocalNames.insert(name, m);
        }
    }
    // The English names go in after the local ones and replace an entry of the same spelling, so
    // in this table an English name wins over a local one.
    FEnglishNames = FLocalNames;
    for (int m = 1; m <= 12; ++m) {
        FEnglishNames.insert(EnglishMonths.at(m - 1), m);
        FEnglishNames.insert(EnglishLongMonths.at(m - 1), m);
    }
}

// Walks the text from one run of letters to the next and looks up each whole run; the first one
// found in the table wins. In "15MAR2021" the run "MAR" gives start 2, length 3 and month 3, while
// "mayor" is not taken for "may". The three output arguments are left untouched when nothing is
// found.
bool TDateLocaleTranslator::FindMonth(const QString& text, const QHash<QString, int>& names,
                                      qsizetype& start, qsizetype& length, int& month) const {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && !text.at(i).isLetter())
            ++i;
        const qsizetype begin = i;
        while (i < n && text.at(i).isLetter())
            ++i;
        if (i > begin) {
            const auto it = names.constFind(text.mid(begin, i - begin).toLower());
            if (it != names.constEnd()) {
                start = begin;
                length = i - begin;
                month = it.value();
                return true;
            }
        }
    }
    return false;
}

// Empty designators have to be skipped, because an empty text is contained in any text and would
// make each value look like a local one.
bool TDateLocaleTranslator::HasLocalAmPm(const QString& text) const {
    for (const QString& d : AmPmDesignators)
        if (!d.isEmpty() && text.contains(d, Qt::CaseInsensitive))
            return true;
    return false;
}

// Replaces the first place of each local designator, in any letter case, by "AM" or "PM". The AM
// designator is handled first, and the PM search then runs on the changed text.
QString TDateLocaleTranslator::TranslateAmPm(const QString& text) const {
    QString result = text;
    const QString english[] = {QStringLiteral("AM"), QStringLiteral("PM")};
    for (int i = 0; i < 2 && i < AmPmDesignators.size(); ++i) {
        const QString& d = AmPmDesignators.at(i);
        if (d.isEmpty())
            continue;
        const qsizetype at = result.indexOf(d, 0, Qt::CaseInsensitive);
        if (at >= 0)
            result.replace(at, d.size(), english[i]);
    }
    return result;
}

bool TDateLocaleTranslator::HasLocalMonth(const QString& text) const {
    qsizetype start = 0, length = 0;
    int month = 0;
    return FindMonth(text, FLocalShort, start, length, month) ||
           FindMonth(text, FLocalNames, start, length, month);
}

// Changes only the first local month name to its short English form and keeps the rest as written:
// with a German locale "15 März 2021" becomes "15 mar 2021". Without a month name the text comes
// back unchanged.
QString TDateLocaleTranslator::TranslateMonth(const QString& text) const {
    qsizetype start = 0, length = 0;
    int month = 0;
    if (!FindMonth(text, FLocalNames, start, length, month))
        return text;
    QString result = text;
    result.replace(start, length, EnglishMonths.at(month - 1));
    return result;
}

// Lower-cases the whole text, not just the names, so later steps must compare without regard to
// case. The numbers are not padded: "15 Mar 2021" becomes "15 3 2021". The loop ends because each
// pass puts digits in place of a run of letters.
QString TDateLocaleTranslator::MonthToNumber(const QString& text) const {
    QString result = text.toLower();
    qsizetype start = 0, length = 0;
    int month = 0;
    // every month name: "mar-dec" becomes "3-12"
    while (FindMonth(result, FEnglishNames, start, length, month))
        result.replace(start, length, QString::number(month));
    return result;
}

// --- TDateFormatParser ---

struct TDateFormatParser::TParts {
    // The defaults form an existing moment, 1900-01-01 00:00:00. A format without a date, a day or
    // a time therefore still passes the validity checks, and a month-only format reads as the
    // first of the month.
    int Year = 1900, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
    QString Century;
    QString Fraction; // the fraction's digits as written
    // Set by the first hour and minute group, so that a later group of the same kind does not
    // overwrite the value.
    bool HaveHour = false, HaveMinute = false;
    bool HaveDate = false, HaveTime = false;
    bool Bad = false; // a part that is no number
};

TDateFormatParser::TDateFormatParser(const QLocale& locale) : FTranslator(locale) {}

TDateFormatParser::TDateFormatParser() : FTranslator(platform::TLocaleInfo::Current()) {}

TDateFormatParser::~TDateFormatParser() = default;

// Builds the name tables on first use. FDBFormats maps the lower-cased database name back to the
// detector's name, so methods that look up a format there or in FRewriteFormats have to call this
// first.
void TDateFormatParser::EnsureInit() {
    if (FInitialized)
        return;
    FInitialized = true;
    FDBFormats.clear();
    for (const QString& name : TDateFormatDetector::FormatNames())
        FDBFormats.insert(ToDBFormat(name).toLower(), name);
    FRewriteFormats.clear();
    InitRewriteFormats();
    FFormatChoices = {AutoDetect};
    for (const QString& name : TDateFormatDetector::FormatNames())
        FFormatChoices.append(ToDBFormat(name));
}

const QStringList& TDateFormatParser::FormatChoices() {
    EnsureInit();
    return FFormatChoices;
}

const QStringList& TDateFormatParser::RewriteFormats() {
    EnsureInit();
    return FRewriteFormats;
}

// A name that is not in the table comes back as it was given. That lets callers pass a detector
// name directly, as ParseDate does when it calls itself for the inner value of an ISODate.
QString TDateFormatParser::FormatOfDBFormat(const QString& dbFormat) {
    EnsureInit();
    return FDBFormats.value(dbFormat.toLower(), dbFormat);
}

QString TDateFormatParser::Detect(const QString& value) {
    ClearCaches();
    return FDetector.Detect(value);
}

// Forgets which formats were seen with local month names or AM/PM designators. TranslateValue
// fills both sets and then skips its test for these formats, so a new detection has to start with
// them empty.
void TDateFormatParser::ClearCaches() {
    FMonthFormats.clear();
    FAmPmFormats.clear();
}

QString TDateFormatParser::DefaultDBFormat() const {
    return ToDBFormat(QStringLiteral("yyyy-mm-dd hh24:mi:ss"));
}

// Falls back to the default format when the value is not recognised, so the caller gets a usable
// format name and no sign that detection failed.
QString TDateFormatParser::DetectDBFormat(const QString& value) {
    const QString format = ToDBFormat(Detect(value));
    if (format.toUpper() == QStringLiteral("CANNOT DETECT"))
        return DefaultDBFormat();
    return format;
}

// Tells whether one detector row can read a normalised sample. Matching the expression is not
// enough for ordinary rows: day 31 in month 2 is refused by the calendar check. The ISODate and
// Excel rows have no date groups to check here, so a match suffices and the parts stay as the
// caller passed them.
bool TDateFormatParser::Fits(int row, const QString& normalized, TParts& parts) {
    const QString& name = TDateFormatDetector::RowName(row);
    if (name == QStringLiteral("ISODate") || name.startsWith(QStringLiteral("Excel")))
        return FDetector.Match(row, normalized).Matched;
    parts = TParts();
    return ReadParts(normalized, row, parts) && !parts.Bad &&
           QDate::isValid(parts.Year, parts.Month, parts.Day) &&
           QTime::isValid(parts.Hour, parts.Minute, parts.Second, parts.Millisecond);
}

// Tries each detector row on all usable samples rather than trusting one of them, because a single
// value such as 03/04/2021 can be read day first or month first. Returns a database format name;
// FColumnNote explains a doubtful choice and stays empty otherwise.
QString TDateFormatParser::DetectColumnFormat(const QList<QStringList>& rows, int column) {
    FColumnNote.clear();
    const QString fallback = DefaultDBFormat();
    // The empty check must come first, since first() needs a non-empty list. The column is
    // measured against the first row only; value() gives empty text for a later row that is
    // shorter, and that sample is then skipped.
    if (rows.isEmpty() || column < 0 || column >= rows.first().size())
        return fallback;
    QStringList values;
    for (const QStringList& row : rows) {
        const QString value = row.value(column);
        if (value.isEmpty() || value.toUpper() == QStringLiteral("N/A"))
            continue;
        values.append(TDateFormatDetector::Normalize(value));
    }
    if (values.isEmpty())
        return fallback;
    // the first format, in the detector's order, that reads every sample as an existing date;
    // when none does, the one that reads the most
    ClearCaches();
    QList<int> fitAll;
    QList<QList<TParts>> readings;
    int best = -1, bestCount = 0;
    for (int row = 0; row < TDateFormatDetector::RowCount(); ++row) {
        int count = 0;
        QList<TParts> parts;
        for (const QString& value : values) {
            TParts p;
            if (Fits(row, value, p))
                ++count;
            parts.append(p);
        }
        // Readings are kept only for rows that fit all samples, at the same index as in fitAll, so
        // that the comparison below can pair them.
        if (count == values.size()) {
            fitAll.append(row);
            readings.append(parts);
        }
        // The strict comparison keeps the earlier row on a tie: with counts 3, 5 and 5 the second
        // row stays the best. A best of -1 after the loop means that no row read even one sample.
        if (count > bestCount) {
            best = row;
            bestCount = count;
        }
    }
    if (best < 0)
        return fallback;
    const int chosen = fitAll.isEmpty() ? best : fitAll.first();
    const QString name = TDateFormatDetector::RowName(chosen);
    if (fitAll.isEmpty()) {
        FColumnNote = QStringLiteral("%1 of %2 samples have this format; no format fits them all")
                          .arg(bestCount)
                          .arg(values.size());
    } else {
        // another format that fits every sample but reads one of them as another date
        for (qsizetype k = 1; k < fitAll.size() && FColumnNote.isEmpty(); ++k) {
            // Compares the chosen format's reading of each sample with the other format's. A
            // sample read as month 3, day 4 by one and as month 4, day 3 by the other sets the
            // note, which also ends the outer loop. A difference in seconds or fraction alone does
            // not count.
            for (qsizetype v = 0; v < values.size(); ++v) {
                const TParts& a = readings.first().at(v);
                const TParts& b = readings.at(k).at(v);
                if (a.Year != b.Year || a.Month != b.Month || a.Day != b.Day || a.Hour != b.Hour ||
                    a.Minute != b.Minute) {
                    FColumnNote = QStringLiteral("ambiguous: the samples also fit %1, which reads "
                                                 "'%2' otherwise")
                                      .arg(ToDBFormat(TDateFormatDetector::RowName(fitAll.at(k))),
                                           values.at(v));
                    break;
                }
            }
        }
    }
    return ToDBFormat(name);
}

// Runs the detector on each non-empty sample and keeps the latest answer, so the last non-empty
// sample decides. The result is the detector's own name, not a database name, and the caller
// converts it.
QString TDateFormatParser::DetectColumnFormatRaw(const QList<QStringList>& rows, int column) {
    QString result = QStringLiteral("CANNOT DETECT");
    if (rows.isEmpty() || column < 0)
        return result;
    for (const QStringList& row : rows) {
        const QString value = row.value(column);
        if (!value.isEmpty())
            result = Detect(value);
    }
    return result;
}

// Matches one detector row and sorts its capture groups into parts by their tokens. True means
// only that the text has the row's shape: a caller must still check Bad and whether the date and
// time exist. Groups for the zone offset are passed over, so the time stays as written and is not
// shifted.
bool TDateFormatParser::ReadParts(const QString& normalized, int row, TParts& parts) {
    const TDateFormatDetector::TMatch match = FDetector.Match(row, normalized);
    if (!match.Matched)
        return false;
    using T = TDateFormatDetector::TGroupToken;
    bool yearIsTwoDigits = false;
    QString twoDigitYear;
    for (qsizetype i = 0; i < match.Groups.size(); ++i) {
        const QString text = match.Groups.at(i).trimmed();
        bool ok = true;
        // A group that is no number gives 0 and sets Bad, which stays set even when later groups
        // are read well.
        auto number = [&](const QString& t) {
            const int n = t.toInt(&ok);
            if (!ok)
                parts.Bad = true;
            return n;
        };
        switch (match.Tokens.at(i)) {
        case T::Year4:
            parts.Year = number(text);
            parts.HaveDate = true;
            break;
        case T::Year2:
            // The two digits wait until all groups are read, because the century may come in a
            // group of its own, before or after them.
            yearIsTwoDigits = true;
            twoDigitYear = text;
            parts.HaveDate = true;
            break;
        case T::Century:
            parts.Century = text;
            break;
        case T::Month:
            parts.Month = number(text);
            parts.HaveDate = true;
            break;
        case T::MonthName:
            // "Mar" becomes "3" and then month 3. An unknown name keeps its letters, fails as a
            // number and marks the parts as bad.
            parts.Month = number(FTranslator.MonthToNumber(text));
            parts.HaveDate = true;
            break;
        case T::Day:
            parts.Day = number(text);
            parts.HaveDate = true;
            break;
        case T::Hour:
            parts.HaveTime = true;
            if (!parts.HaveHour) {
                parts.Hour = number(text);
                parts.HaveHour = true;
            }
            break;
        case T::Minute:
            if (!parts.HaveMinute) {
                parts.Minute = number(text);
                parts.HaveMinute = true;
            }
            break;
        case T::Second:
            parts.Second = number(text);
            parts.HaveTime = true;
            break;
        case T::Fraction:
            // the fraction of a second, to the millisecond
            parts.Millisecond = number((text + QStringLiteral("000")).left(3));
            parts.Fraction = text;
            break;
        default:
            break;
        }
    }
    // Without a century group the year falls in 2000 to 2099: "85" gives 2085, but 1985 when the
    // century group holds "19".
    if (yearIsTwoDigits)
        parts.Year = (parts.Century.isEmpty() ? QStringLiteral("20") : parts.Century)
                         .append(twoDigitYear)
                         .toInt();
    // 12 AM is midnight, 1 PM to 11 PM add twelve hours
    const bool pm = normalized.contains(QStringLiteral("PM"));
    // Normalised text is upper-cased, so looking for capitals is enough. A text that holds "PM" is
    // not also tested for "AM". 12:30 PM stays at hour 12, 1:30 PM becomes 13 and 12:30 AM becomes
    // 0.
    const bool am = !pm && normalized.contains(QStringLiteral("AM"));
    if (pm && parts.Hour < 12)
        parts.Hour += 12;
    else if (am && parts.Hour == 12)
        parts.Hour = 0;
    return true;
}

// Makes the date-time or throws an error that shows the value, shortened, beside the parts as they
// were read. CheckDateExists calls it just for that error.
QDateTime TDateFormatParser::BuildDateTime(const TParts& p, const QString& value,
                                           const QString& format) const {
    const QDate date(p.Year, p.Month, p.Day);
    const QTime time(p.Hour, p.Minute, p.Second, p.Millisecond);
    if (p.Bad || !date.isValid() || !time.isValid())
        throw Exception(
            QStringLiteral("Invalid date \"%1\" for date format \"%2\": no such date or time "
                           "(year %3, month %4, day %5, %6:%7:%8)")
                .arg(AbbreviateText(value, 200, 120, 40), format)
                .arg(p.Year)
                .arg(p.Month)
                .arg(p.Day)
                .arg(p.Hour, 2, 10, QLatin1Char('0'))
                .arg(p.Minute, 2, 10, QLatin1Char('0'))
                .arg(p.Second, 2, 10, QLatin1Char('0')));
    return QDateTime(date, time);
}

// Reads a value into a date-time by a database format name or a detector name. ISODate values are
// unwrapped and read by the format of their content, Excel serials go through ConvertExcelSerial,
// and the rest are read by ReadParts. A value that does not fit the format raises an error.
QDateTime TDateFormatParser::ParseDate(const QString& value, const QString& format) {
    EnsureInit();
    const QString name = FormatOfDBFormat(format);
    QString normalized = TDateFormatDetector::Normalize(value);
    if (name == QStringLiteral("ISODate")) {
        const qsizetype open = normalized.indexOf(QLatin1Char('('));
        const qsizetype close = normalized.lastIndexOf(QLatin1Char(')'));
        // In ISODATE("2021-03-15") the brackets stand at 7 and 20, so 12 characters are taken,
        // quotes included. The quotes go when the inner value is normalised in the next call.
        const QString inner =
            open >= 0 && close > open ? normalized.mid(open + 1, close - open - 1) : QString();
        const QString innerFormat = FDetector.Detect(inner);
        // An ISODate inside an ISODate is refused, which limits the recursion to one level.
        if (innerFormat == TDateFormatDetector::CannotDetect ||
            innerFormat == QStringLiteral("ISODate"))
            throw Exception(QStringLiteral("Invalid date \"%1\" for date format \"%2\"")
                                .arg(AbbreviateText(value, 200, 120, 40), format));
        return ParseDate(inner, innerFormat);
    }
    if (name.startsWith(QStringLiteral("Excel"))) {
        // ConvertExcelSerial takes its input from FCurrentValue and leaves its result there, so
        // the member is borrowed for the call and put back afterwards.
        const QString saved = FCurrentValue;
        FCurrentValue = normalized;
        FCurrentFormat = name;
        ConvertExcelSerial();
        const QString text = FCurrentValue;
        FCurrentValue = saved;
        // A time without a date is placed on 1899-12-30, the day that serial 0 stands for.
        if (name == QStringLiteral("Excel Time"))
            return QDateTime(QDate(1899, 12, 30),
                             QTime::fromString(text, QStringLiteral("HH:mm:ss")));
        // The length tells the two results of the conversion apart: "yyyy-MM-dd" has 10 characters
        // and the form with a time has 19.
        return QDateTime::fromString(text, text.size() > 10 ? QStringLiteral("yyyy-MM-dd HH:mm:ss")
                                                            : QStringLiteral("yyyy-MM-dd"));
    }
    const int row = TDateFormatDetector::IndexOfName(name);
    TParts parts;
    if (row < 0 || !ReadParts(normalized, row, parts))
        throw Exception(
            QStringLiteral("Invalid date \"%1\" for date format \"%2\": the value does not have "
                           "that format")
                .arg(AbbreviateText(value, 200, 120, 40), format));
    return BuildDateTime(parts, value, format);
}

// Raises an error only for a value that has the format's shape but names no existing date or time.
// A value of another shape passes silently, because FinishValue may still accept it as ISO 8601
// text.
void TDateFormatParser::CheckDateExists(const QString& value) {
    const int row = TDateFormatDetector::IndexOfName(FCurrentFormat);
    if (row < 0 || FCurrentFormat == QStringLiteral("ISODate") ||
        FCurrentFormat.startsWith(QStringLiteral("Excel")))
        return;
    TParts parts;
    if (ReadParts(TDateFormatDetector::Normalize(value), row, parts) &&
        (parts.Bad || !QDate::isValid(parts.Year, parts.Month, parts.Day) ||
         !QTime::isValid(parts.Hour, parts.Minute, parts.Second, parts.Millisecond)))
        BuildDateTime(parts, value, FCurrentFormat); // raises the error that names the value
}

// Replaces the serial number in FCurrentValue by a date or time text. Whole days count from
// 1899-12-30 and the fraction is the part of the day: "44270" becomes "2021-03-15", "44270.5"
// becomes "2021-03-15 12:00:00" and "0.25" becomes "06:00:00".
void TDateFormatParser::ConvertExcelSerial() {
    QString text = FCurrentValue.trimmed();
    const QChar separator = platform::TLocaleInfo::DecimalSeparator();
    if (separator != QLatin1Char('.'))
        text.replace(separator, QLatin1Char('.')); // the full stop is read in every locale
    bool ok = false;
    const double serial = text.toDouble(&ok);
    // the date-time range of the serial count: 0001-01-01 to 9999-12-31
    if (!ok || serial < -693593.0 || serial >= 2958466.0)
        throw Exception(QStringLiteral("'%1' is not a valid date and time")
                            .arg(AbbreviateText(FCurrentValue, 200, 120, 40)));
    // Rounding down instead of towards zero keeps the fraction between 0 and 1 for negative
    // serials too: -1.25 is day -2 plus 0.75 of a day.
    const double days = std::floor(serial);
    const auto ms = static_cast<qint64>(std::llround((serial - days) * 86400000.0));
    QDateTime moment(QDate(1899, 12, 30).addDays(static_cast<qint64>(days)), QTime(0, 0));
    // Adding the milliseconds to the whole date-time lets a fraction that rounds up to a full day
    // carry into the next date. Building a time from them directly would give an invalid 24:00:00.
    moment = moment.addMSecs(ms);
    // A serial below 1 yields a time only. Above that, the written text decides: "44270.0" has a
    // decimal separator and gets a midnight time, "44270" gives the date alone.
    if (serial < 1)
        FCurrentValue = moment.time().toString(QStringLiteral("HH:mm:ss"));
    else if (FCurrentValue.contains(QLatin1Char('.')) || FCurrentValue.contains(separator))
        FCurrentValue = moment.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    else
        FCurrentValue = moment.date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Resolves a format name and remembers the answer, since a column asks for the same format value
// after value. The last entry is tried first, then the list is searched in order. EnsureInit must
// have run, and the returned reference holds only until the next call, which may add an entry or
// clear the list.
const TDateFormatParser::TAsked& TDateFormatParser::Ask(const QString& format) {
    if (FLastAsked >= FAsked.size() || !SameText(FAsked[FLastAsked].Format, format)) {
        FLastAsked = 0;
        while (FLastAsked < FAsked.size() && !SameText(FAsked[FLastAsked].Format, format))
            ++FLastAsked;
        if (FLastAsked == FAsked.size()) {
            if (FAsked.size() >= 256) { // formats made up on the fly: start again
                FAsked.clear();
                FLastAsked = 0;
            }
            const QString lower = format.toLower();
            // The constant is compared with the lower-cased name, so the request to detect per
            // record is recognised in any letter case.
            FAsked.push_back({format, FDBFormats.value(lower, format), lower == DetectPerRecord});
        }
    }
    return FAsked[FLastAsked];
}

// Hands the parts straight to the column type when a plan can read the value, which saves writing
// a text and reading it again. Other values, and formats without a plan, take the full conversion.
QString TDateFormatParser::DateTextFor(const TColumnType& type, const QString& value,
                                       const QString& format) {
    TDateTimeParts parts;
    const TDatePlan* plan = PlanFor(format);
    if (plan != nullptr && plan->Read(value, parts))
        return type.DateText(parts, value);
    return type.DateText(ConvertDate(value, format), value);
}

// Converts one value to the text for the database. Empty text is returned as it is. The quick path
// returns at once when the format's plan reads the value; otherwise the steps below run in order,
// with FinishValue given the original value beside the state they leave.
QString TDateFormatParser::ConvertDate(const QString& value, const QString& format) {
    EnsureInit();
    FCurrentValue = value;
    if (value.isEmpty())
        return value;
    const TAsked& asked = Ask(format);
    // Kept for FinishValue, whose error text differs between a format detected from the value and
    // one set for the column.
    FAskedDetect = asked.Detect;
    FCurrentFormat = FAskedDetect ? FDetector.Detect(value) : asked.Resolved;
    {
        QString quick;
        if (QuickConvert(value, quick)) {
            FCurrentValue = quick;
            return quick;
        }
    }
    // Has to run before the rewriting, because it matches the value against the expression of the
    // format, and a rewritten value no longer has that shape.
    CheckDateExists(value);
    // ISO letters are read in either case: 2021-03-15t10:20:30z
    if (FCurrentFormat.contains(QStringLiteral("ddT")) || FCurrentFormat.endsWith(QLatin1Char('Z')))
        FCurrentValue = FCurrentValue.toUpper();
    // the time-zone offset as the format's expression finds it, before any rewriting
    FZoneText.clear();
    if (FCurrentFormat.contains(QStringLiteral("TZR"))) {
        const QString normalized = TDateFormatDetector::Normalize(value);
        const auto match =
            FDetector.Match(TDateFormatDetector::IndexOfName(FCurrentFormat), normalized);
        if (match.Matched && match.ZoneStart >= 0)
            FZoneText = normalized.mid(match.ZoneStart, match.ZoneLength);
    }
    // The two branches exclude each other: a format is rewritten as text or converted from a
    // serial number. Formats in neither group go on unchanged to the translation.
    if (FRewriteFormats.contains(FCurrentFormat))
        RewriteValue();
    else if (FCurrentFormat == QStringLiteral("Excel DateTime") ||
             FCurrentFormat == QStringLiteral("Excel Date") ||
             FCurrentFormat == QStringLiteral("Excel Time"))
        ConvertExcelSerial();
    TranslateValue();
    FinishValue(value);
    return FCurrentValue;
}

// Builds the ISO text of a value from its parsed parts: "2021-03-15T10:20:30" for a date with
// time, "20210315" for a date alone, "10:20:30" for a time alone. SQL Server reads these date
// forms the same way under any language setting. A zone offset is left out without shifting the
// time. Returns false when the value does not have the format, so that the caller can try other
// forms.
bool TDateFormatParser::IsoText(const QString& value, const QString& name, QString& iso) {
    if (name == QStringLiteral("ISODate")) {
        const QString normalized = TDateFormatDetector::Normalize(value);
        const qsizetype open = normalized.indexOf(QLatin1Char('('));
        const qsizetype close = normalized.lastIndexOf(QLatin1Char(')'));
        QString inner = open >= 0 && close > open
                            ? normalized.mid(open + 1, close - open - 1).trimmed()
                            : QString();
        // One pair of double quotes is taken off first, then one pair of single quotes. The size
        // check keeps a lone quote character from counting as both ends of a pair.
        for (const QChar q : {QLatin1Char('"'), QLatin1Char('\'')})
            if (inner.size() >= 2 && inner.startsWith(q) && inner.endsWith(q))
                inner = inner.mid(1, inner.size() - 2);
        const QString innerFormat = FDetector.Detect(inner);
        if (innerFormat == TDateFormatDetector::CannotDetect ||
            innerFormat == QStringLiteral("ISODate"))
            return false;
        return IsoText(inner, innerFormat, iso);
    }
    if (name.startsWith(QStringLiteral("Excel"))) {
        // already "yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd" or "HH:mm:ss"
        const QString v = FCurrentValue;
        if (v.size() == 19 && v.at(10) == QLatin1Char(' '))
            iso = v.left(10) + QLatin1Char('T') + v.mid(11);
        else if (v.size() == 10 && v.at(4) == QLatin1Char('-'))
            iso = QString(v).remove(QLatin1Char('-'));
        else
            iso = v;
        return true;
    }
    const int row = TDateFormatDetector::IndexOfName(name);
    TParts parts;
    if (row < 0 || !ReadParts(TDateFormatDetector::Normalize(value), row, parts) || parts.Bad)
        return false;
    // Uses the digits as written, not the milliseconds, so that places after the third survive:
    // "123456789" gives ".1234567". Seven digits are the most that SQL Server's datetime2 holds.
    const QString fraction =
        parts.Fraction.isEmpty() ? QString() : QLatin1Char('.') + parts.Fraction.left(7);
    const QString date = QString::asprintf("%04d-%02d-%02d", parts.Year, parts.Month, parts.Day);
    const QString time =
        QString::asprintf("%02d:%02d:%02d", parts.Hour, parts.Minute, parts.Second) + fraction;
    if (parts.HaveDate && parts.HaveTime)
        iso = date + QLatin1Char('T') + time;
    else if (parts.HaveDate)
        iso = QString(date).remove(QLatin1Char('-'));
    else if (parts.HaveTime)
        iso = time;
    else
        return false;
    return true;
}

// --- TMsSqlDateFormatParser ---

const TDatePlan* TMsSqlDateFormatParser::PlanOf(const QString& format) {
    // Finds or compiles the plan for a resolved format name. A null plan is stored like any other,
    // so a format that cannot be compiled is not tried again. The raw pointer stays good while the
    // list grows, because growth moves the owning pointers and not the plans; TDateColumn holds on
    // to such a pointer.
    if (FLastPlan < FPlans.size() && SameText(FPlans[FLastPlan].Format, format))
        return FPlans[FLastPlan].Plan.get();
    FLastPlan = 0;
    while (FLastPlan < FPlans.size() && !SameText(FPlans[FLastPlan].Format, format))
        ++FLastPlan;
    if (FLastPlan == FPlans.size())
        FPlans.push_back({format, TDatePlan::Compile(format, [this](const QString& name) {
                              bool ok = false;
                              const int month = FTranslator.MonthToNumber(name).toInt(&ok);
                              return ok ? month : 0;
                          })});
    return FPlans[FLastPlan].Plan.get();
}

// Gives no plan when the format is detected per record, because one plan cannot stand for formats
// that change from value to value.
const TDatePlan* TMsSqlDateFormatParser::PlanFor(const QString& format) {
    if (!UseQuickPath)
        return nullptr;
    EnsureInit();
    const TAsked& asked = Ask(format);
    return asked.Detect ? nullptr : PlanOf(asked.Resolved);
}

// Relies on ConvertDate having set FCurrentFormat for this value. On false the general steps take
// over, so a plan may refuse a value without causing an error.
bool TMsSqlDateFormatParser::QuickConvert(const QString& value, QString& result) {
    if (!UseQuickPath)
        return false;
    // the format's plan reads its plain shapes; the rest goes to the general rules
    const TDatePlan* plan = PlanOf(FCurrentFormat);
    return plan != nullptr && plan->Convert(value, result);
}

// Settles the result from the original value: first by the format's own parts, then, if the value
// has another shape, as ISO 8601 text kept as written apart from outer blanks. A value that fits
// neither raises an error.
void TMsSqlDateFormatParser::FinishValue(const QString& original) {
    QString iso;
    if (IsoText(original, FCurrentFormat, iso)) {
        FCurrentValue = iso;
        return;
    }
    // a value of another shape than the column's format is read only by the forms of ISO 8601,
    // which mean one date in every language; the server never guesses
    TDateTimeParts parts;
    if (TDateTimeParts::FromIso(original, parts) && parts.FractionDigits <= 7) {
        FCurrentValue = original.trimmed();
        return;
    }
    const QString shown = AbbreviateText(original, 200, 120, 40);
    if (FAskedDetect)
        throw Exception(QStringLiteral("'%1' is not a date or time in a known format").arg(shown));
    throw Exception(QStringLiteral("'%1' does not have the column's date format %2, nor an ISO "
                                   "8601 form")
                        .arg(shown, ToDBFormat(FCurrentFormat)));
}

// Both replacements apply wherever the letters occur: "yyyy-mm-dd hh24:mi:ss.fff" becomes
// "yyyy-mm-dd hh:mi:ss.nnn". EnsureInit stores the way back, since the detector knows only its own
// spelling.
QString TMsSqlDateFormatParser::ToDBFormat(const QString& format) const {
    QString result = format;
    result.replace(QStringLiteral("hh24"), QStringLiteral("hh"));
    result.replace(QLatin1Char('f'), QLatin1Char('n'));
    return result;
}

// The names must be spelled exactly as the detector spells them. ConvertDate calls RewriteValue
// only for formats listed here, so a new branch there needs an entry here, and an entry without a
// branch leaves the value unchanged.
void TMsSqlDateFormatParser::InitRewriteFormats() {
    FRewriteFormats = {
        QStringLiteral("dd/mm/yyyy"),
        QStringLiteral("dd.mm.yyyy"),
        QStringLiteral("dd-mm-yyyy"),
        QStringLiteral("dd.mm.yyyy."),
        QStringLiteral("yy.mm.dd"),
        QStringLiteral("yy/mm/dd"),
        QStringLiteral("dd/mm/yy"),
        QStringLiteral("dd.mm.yy"),
        QStringLiteral("dd-mm-yy"),
        QStringLiteral("mm/dd/yy"),
        QStringLiteral("mm-dd-yy"),
        QStringLiteral("mm.dd.yyyy hh24.mi.ss"),
        QStringLiteral("dd.mm.yyyy hh24:mi:ss"),
        QStringLiteral("dd.mm.yyyy. hh24:mi:ss"),
        QStringLiteral("dd/mm/yyyy hh24.mi"),
        QStringLiteral("dd-mm-yy hh24:mi"),
        QStringLiteral("yyyy_mm_dd_hh24:mi:ss"),
        QStringLiteral("yyyy_mm_dd hh24:mi:ss"),
        QStringLiteral("yyyy_mm_dd hh24_mi_ss"),
        QStringLiteral("yyyy mm dd hh24:mi:ss"),
        QStringLiteral("yyyymmddhh24miss"),
        QStringLiteral("yyyymm"),
        QStringLiteral("yyyy-mm"),
        QStringLiteral("yyyy:mm:dd"),
        QStringLiteral("yyyy:mm:dd hh24:mi:ss"),
        QStringLiteral("yyyy:mm:dd hh24:mi:ssTZR"),
        QStringLiteral("yyyy-mm-dd-hh24.mi.ss.ffffff"),
        QStringLiteral("yyyy/mm/dd AM hh:mi:ss"),
        QStringLiteral("dd/mm/yyyy hh:mi:ss AM"),
        QStringLiteral("mm/dd/yy hh:mi AM"),
        QStringLiteral("mm/dd/yy hh:mi:ss AM"),
        QStringLiteral("mm/dd/yy hh24:mi:ss"),
        QStringLiteral("dd mon yy"),
        QStringLiteral("dd-mon-yy"),
        QStringLiteral("dd mon yyyy"),
        QStringLiteral("dd mon yyyy hh24:mi:ss:fff"),
        QStringLiteral("dy, dd mon yyyy"),
        QStringLiteral("dy, dd mon yyyy hh24:mi:ss TZR"),
        QStringLiteral("dy mon dd yyyy hh24:mi:ss GMTTZR"),
        QStringLiteral("dy mon dd hh24:mi:ss TZR yyyy"),
        QStringLiteral("dd/mon/yyyy:hh24:mi:ss TZR"),
        QStringLiteral("yyyy-mm-dd hh24:mi:ss UTC"),
    };
}

namespace {
// V[a..b] with positions from 1.
QString Sub(const QString& v, int a, int b) {
    // Both ends are included: for "15.03.2021", positions 7 to 10 give "2021".
    return v.mid(a - 1, b - a + 1);
}
// Without the separator the whole text counts as before it, and After gives empty text. A value
// without a blank thus has a date part and an empty time part.
QString Before(const QString& v, QChar c) {
    const qsizetype at = v.indexOf(c);
    return at < 0 ? v : v.left(at);
}
QString After(const QString& v, QChar c) {
    const qsizetype at = v.indexOf(c);
    return at < 0 ? QString() : v.mid(at + 1);
}
// The parts of v split at c, the last part holding the rest after `count` splits.
QStringList SplitFirst(const QString& v, QChar c, int count) {
    // Gives at most count + 1 parts and fewer when the separator runs out, so callers check the
    // size before they index. "15.03.2021." split three times gives "15", "03", "2021" and an
    // empty part.
    QStringList parts;
    QString rest = v;
    for (int i = 0; i < count; ++i) {
        const qsizetype at = rest.indexOf(c);
        if (at < 0)
            break;
        parts.append(rest.left(at));
        rest = rest.mid(at + 1);
    }
    parts.append(rest);
    return parts;
}
// Splits at runs of white space, the last part holding the rest after `count` splits.
QStringList SplitBlanks(const QString& v, int count) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList parts;
    // Trimming first keeps a leading blank from producing an empty first part, which would shift
    // the indexes that callers use.
    QString rest = v.trimmed();
    for (int i = 0; i < count; ++i) {
        const QRegularExpressionMatch m = blanks.match(rest);
        if (!m.hasMatch())
            break;
        parts.append(rest.left(m.capturedStart()));
        rest = rest.mid(m.capturedEnd());
    }
    parts.append(rest);
    return parts;
}
// Each round searches from the start again, so the replacement must not contain the searched text.
// Two rounds turn "2021_03_15_10:20" into "2021-03-15_10:20".
QString ReplaceFirst(QString v, const QString& what, const QString& with, int times = 1) {
    for (int i = 0; i < times; ++i) {
        const qsizetype at = v.indexOf(what);
        if (at < 0)
            break;
        v.replace(at, what.size(), with);
    }
    return v;
}
QString DatePart(const QString& v) {
    return Before(v, QLatin1Char(' '));
}
QString TimePart(const QString& v) {
    return After(v, QLatin1Char(' '));
}
} // namespace

// Reorders the value into a common layout by the format's name, year first in most branches. Each
// branch relies on the positions or separators its format promises and, where it checks them,
// leaves an unexpected value as it is. Month names, weekdays and offsets mostly stay in place for
// TranslateValue.
void TMsSqlDateFormatParser::RewriteValue() {
    const QString& f = FCurrentFormat;
    QString v = FCurrentValue;
    auto is = [&](std::initializer_list<const char*> names) {
        return std::any_of(names.begin(), names.end(),
                           [&](const char* n) { return f == QLatin1String(n); });
    };
    if (is({"dd/mm/yyyy", "dd.mm.yyyy", "dd-mm-yyyy"})) {
        // The parts are cut by position, so only the full ten characters will do; a value with a
        // one-digit day or with quotes around it stays unchanged.
        if (v.size() == 10)
            v = Sub(v, 7, 10) + QLatin1Char('-') + Sub(v, 4, 5) + QLatin1Char('-') + Sub(v, 1, 2);
    } else if (is({"dd.mm.yyyy."})) {
        const QStringList p = SplitFirst(v, QLatin1Char('.'), 3);
        if (p.size() >= 3)
            v = p[2] + QLatin1Char('-') + p[1] + QLatin1Char('-') + p[0];
    } else if (is({"yy.mm.dd", "yy/mm/dd"})) {
        // The two-digit years end up as month, day, year with the century 20 added: "21.03.15"
        // becomes "03-15-2021". The next two branches reach the same layout from their own order.
        if (v.size() == 8)
            v = Sub(v, 4, 5) + QLatin1Char('-') + Sub(v, 7, 8) + QStringLiteral("-20") +
                Sub(v, 1, 2);
    } else if (is({"dd/mm/yy", "dd.mm.yy", "dd-mm-yy"})) {
        if (v.size() == 8)
            v = Sub(v, 4, 5) + QLatin1Char('-') + Sub(v, 1, 2) + QStringLiteral("-20") +
                Sub(v, 7, 8);
    } else if (is({"mm/dd/yy", "mm-dd-yy"})) {
        if (v.size() == 8)
            v = Sub(v, 1, 2) + QLatin1Char('-') + Sub(v, 4, 5) + QStringLiteral("-20") +
                Sub(v, 7, 8);
    } else if (is({"mm.dd.yyyy hh24.mi.ss"})) {
        QString date = DatePart(v), time = TimePart(v);
        v = date.replace(QLatin1Char('.'), QLatin1Char('/')) + QLatin1Char(' ') +
            time.replace(QLatin1Char('.'), QLatin1Char(':'));
    } else if (is({"dd.mm.yyyy hh24:mi:ss", "dd.mm.yyyy. hh24:mi:ss"})) {
        // The date is cut off before the split, and a full stop after the year only adds an empty
        // fourth part, so both formats share this branch.
        const QStringList p = SplitFirst(DatePart(v), QLatin1Char('.'), 3);
        if (p.size() >= 3)
            v = p[2] + QLatin1Char('-') + p[1] + QLatin1Char('-') + p[0] + QLatin1Char(' ') +
                TimePart(v);
    } else if (is({"dd/mm/yyyy hh24.mi"})) {
        const QStringList p = SplitFirst(DatePart(v), QLatin1Char('/'), 2);
        if (p.size() == 3)
            v = p[2] + QLatin1Char('-') + p[1] + QLatin1Char('-') + p[0] + QLatin1Char(' ') +
                ReplaceFirst(TimePart(v), QStringLiteral("."), QStringLiteral(":"));
    } else if (is({"dd-mm-yy hh24:mi"})) {
        const QStringList p = SplitFirst(DatePart(v), QLatin1Char('-'), 2);
        if (p.size() == 3)
            v = QStringLiteral("20") + p[2] + QLatin1Char('-') + p[1] + QLatin1Char('-') + p[0] +
                QLatin1Char(' ') + TimePart(v);
    } else if (is({"yyyy_mm_dd_hh24:mi:ss"})) {
        // The order matters: the first two underscores belong to the date, and only then is the
        // third, before the time, the first one left to become a blank.
        v = ReplaceFirst(v, QStringLiteral("_"), QStringLiteral("-"), 2);
        v = ReplaceFirst(v, QStringLiteral("_"), QStringLiteral(" "));
    } else if (is({"yyyy_mm_dd hh24:mi:ss"})) {
        v = ReplaceFirst(v, QStringLiteral("_"), QStringLiteral("-"), 2);
    } else if (is({"yyyy_mm_dd hh24_mi_ss"})) {
        v = ReplaceFirst(v, QStringLiteral("_"), QStringLiteral("-"), 2);
        v = ReplaceFirst(v, QStringLiteral("_"), QStringLiteral(":"), 2);
    } else if (is({"yyyy mm dd hh24:mi:ss"})) {
        v = ReplaceFirst(v, QStringLiteral(" "), QStringLiteral("-"), 2);
    } else if (is({"yyyymmddhh24miss"})) {
        // "20210315102030" is cut at fixed positions into "2021-03-15 10:20:30".
        v = Sub(v, 1, 4) + QLatin1Char('-') + Sub(v, 5, 6) + QLatin1Char('-') + Sub(v, 7, 8) +
            QLatin1Char(' ') + Sub(v, 9, 10) + QLatin1Char(':') + Sub(v, 11, 12) +
            QLatin1Char(':') + Sub(v, 13, 14);
    } else if (is({"yyyymm"})) {
        // The format has no day, so the first of the month completes the date: "202103" becomes
        // "2021-03-01".
        v = Sub(v, 1, 4) + QLatin1Char('-') + Sub(v, 5, 6) + QStringLiteral("-01");
    } else if (is({"yyyy-mm"})) {
        v += QStringLiteral("-01");
    } else if (is({"yyyy:mm:dd"})) {
        v.replace(QLatin1Char(':'), QLatin1Char('-'));
    } else if (is({"yyyy:mm:dd hh24:mi:ss", "yyyy:mm:dd hh24:mi:ssTZR"})) {
        // Only the date part is changed; replacing colons in the whole value would break the time
        // as well.
        QString date = DatePart(v);
        v = date.replace(QLatin1Char(':'), QLatin1Char('-')) + QLatin1Char(' ') + TimePart(v);
    } else if (is({"yyyy-mm-dd-hh24.mi.ss.ffffff"})) {
        // In "2021-03-15-10.20.30.123456" the time takes positions 12 to 19. The rest is taken
        // from index 19, so the fraction keeps its full stop.
        if (v.size() > 20)
            v = Sub(v, 1, 10) + QLatin1Char(' ') +
                Sub(v, 12, 19).replace(QLatin1Char('.'), QLatin1Char(':')) + v.mid(19);
    } else if (is({"yyyy/mm/dd AM hh:mi:ss"})) {
        if (v.size() > 20) {
            // Moves the marker behind the time, leaving blanks where it stood. Two blanks in a row
            // after the date would give an empty marker, and then nothing is moved.
            const QString marker = SplitFirst(v, QLatin1Char(' '), 2).value(1);
            if (!marker.isEmpty())
                v = v.replace(marker, QStringLiteral(" ")) + QLatin1Char(' ') + marker;
        }
    } else if (is({"dd/mm/yyyy hh:mi:ss AM"})) {
        const QStringList p = SplitFirst(DatePart(v), QLatin1Char('/'), 2);
        if (p.size() == 3)
            v = p[2] + QLatin1Char('-') + p[1] + QLatin1Char('-') + p[0] + QLatin1Char(' ') +
                TimePart(v);
    } else if (is({"mm/dd/yy hh:mi AM", "mm/dd/yy hh:mi:ss AM", "mm/dd/yy hh24:mi:ss"})) {
        // "03/15/21 02:05 PM" splits into "03", "15" and "21 02:05 PM". The last part is split
        // once more at its first blank, giving "2021-03-15 02:05 PM".
        const QStringList p = SplitFirst(v, QLatin1Char('/'), 2);
        if (p.size() == 3) {
            const QStringList rest = SplitFirst(p[2], QLatin1Char(' '), 1);
            v = QStringLiteral("20") + rest.value(0) + QLatin1Char('-') + p[0] + QLatin1Char('-') +
                p[1] + QLatin1Char(' ') + rest.value(1);
        }
    } else if (is({"dd mon yy"})) {
        // Month names are moved as they are: "15 Mar 21" becomes "2021-Mar-15", and TranslateValue
        // turns the name into a number afterwards.
        const QStringList p = SplitBlanks(v, 2);
        if (p.size() == 3)
            v = QStringLiteral("20") + p[2] + QLatin1Char('-') + p[1] + QLatin1Char('-') + p[0];
    } else if (is({"dd-mon-yy"})) {
        const QStringList p = SplitFirst(v, QLatin1Char('-'), 2);
        if (p.size() == 3)
            v = QStringLiteral("20") + p[2] + QLatin1Char('-') + p[1] + QLatin1Char('-') + p[0];
    } else if (is({"dd mon yyyy"})) {
        const QStringList p = SplitBlanks(v, 2);
        if (p.size() == 3)
            v = p[2] + QLatin1Char('-') + p[1] + QLatin1Char('-') + p[0];
    } else if (is({"dd mon yyyy hh24:mi:ss:fff"})) {
        // Three splits leave the time, with its fraction, whole in the fourth part.
        const QStringList p = SplitBlanks(v, 3);
        if (p.size() == 4)
            v = p[2] + QLatin1Char('-') + p[1] + QLatin1Char('-') + p[0] + QLatin1Char(' ') + p[3];
    } else if (is({"dy, dd mon yyyy", "dy, dd mon yyyy hh24:mi:ss TZR"})) {
        // The weekday is put back without its comma: "Mon, 15 Mar 2021 10:20:30 +0200" becomes
        // "Mon 2021-Mar-15 10:20:30 +0200". The weekday step in TranslateValue counts on this and
        // then cuts at the first blank.
        const QString weekday = Before(v, QLatin1Char(','));
        const bool withTime = f.contains(QStringLiteral("hh24"));
        const QStringList p = SplitBlanks(After(v, QLatin1Char(',')).trimmed(), withTime ? 3 : 2);
        if (p.size() >= 3) {
            v = weekday + QLatin1Char(' ') + p[2] + QLatin1Char('-') + p[1] + QLatin1Char('-') +
                p[0];
            if (withTime && p.size() == 4)
                v += QLatin1Char(' ') + p[3];
        }
    } else if (is({"dy mon dd yyyy hh24:mi:ss GMTTZR"})) {
        // "Mon Mar 15 2021 10:20:30 GMT+0200" becomes "Mon 2021-Mar-15 10:20:30 +0200", which
        // leaves the bare offset at the end, where TranslateValue looks for it.
        const QStringList p = SplitBlanks(v, 4);
        if (p.size() == 5)
            v = p[0] + QLatin1Char(' ') + p[3] + QLatin1Char('-') + p[1] + QLatin1Char('-') + p[2] +
                QLatin1Char(' ') + ReplaceFirst(p[4], QStringLiteral("GMT"), QString());
    } else if (is({"dy mon dd hh24:mi:ss TZR yyyy"})) {
        // weekday, month, day, time, offset, year: keep the time whole whatever the offset's length
        const QStringList p = SplitBlanks(v, 5);
        if (p.size() == 6)
            v = p[0] + QLatin1Char(' ') + p[5] + QLatin1Char('-') + p[1] + QLatin1Char('-') + p[2] +
                QLatin1Char(' ') + p[3];
    } else if (is({"dd/mon/yyyy:hh24:mi:ss TZR"})) {
        // Only the first colon separates date and time in "15/Mar/2021:10:20:30 +0200"; the others
        // belong to the time.
        v = ReplaceFirst(v, QStringLiteral(":"), QStringLiteral(" "));
    } else if (is({"yyyy-mm-dd hh24:mi:ss UTC"})) {
        v = ReplaceFirst(v, QStringLiteral("UTC"), QString());
    }
    FCurrentValue = v;
}

// Makes the value free of language in a fixed order. Month names go first and may lower-case the
// whole text, so the later searches ignore case. The offset is removed after an ISODate wrapper,
// since it stands inside the brackets, and the weekday goes last.
void TMsSqlDateFormatParser::TranslateValue() {
    const QString& f = FCurrentFormat;
    QString v = FCurrentValue;
    // 1. month names
    if (f.toUpper().contains(QStringLiteral("MON"))) {
        // Once a format has shown a local month name, its later values are translated without the
        // test, until ClearCaches runs.
        if (FMonthFormats.contains(f) || FTranslator.HasLocalMonth(v)) {
            FMonthFormats.insert(f);
            v = FTranslator.TranslateMonth(v);
        }
        v = FTranslator.MonthToNumber(v);
    }
    // 2. AM/PM designators
    if (FAmPmFormats.contains(f) ||
        (f.contains(QStringLiteral("AM")) && FTranslator.HasLocalAmPm(v))) {
        FAmPmFormats.insert(f);
        v = FTranslator.TranslateAmPm(v);
    }
    // 3. ISODate("...")
    if (f.contains(QStringLiteral("ISODate"))) {
        const qsizetype open = v.indexOf(QStringLiteral("isodate("), 0, Qt::CaseInsensitive);
        const qsizetype close = v.lastIndexOf(QLatin1Char(')'));
        if (open >= 0 && close > open) {
            // The 8 is the length of "isodate(" with its bracket, so the cut starts right after it
            // and ends before the last closing bracket.
            QString inner = v.mid(open + 8, close - open - 8).trimmed();
            for (const QChar q : {QLatin1Char('"'), QLatin1Char('\'')})
                if (inner.size() >= 2 && inner.startsWith(q) && inner.endsWith(q))
                    inner = inner.mid(1, inner.size() - 2);
            v = inner;
            // the offset of the inner value, only when the inner value has one
            FZoneText.clear();
            const QString innerFormat = FDetector.Detect(v);
            if (innerFormat.contains(QStringLiteral("TZR"))) {
                const QString normalized = TDateFormatDetector::Normalize(v);
                const auto m =
                    FDetector.Match(TDateFormatDetector::IndexOfName(innerFormat), normalized);
                if (m.Matched && m.ZoneStart >= 0)
                    FZoneText = normalized.mid(m.ZoneStart, m.ZoneLength);
            }
        }
    }
    // 4. time-zone offset: removed where it stands, at the end of the value
    if (f.contains(QStringLiteral("TZR")) || f.contains(QStringLiteral("ISODate"))) {
        // The offset is compared with the end of the value after trailing blanks are dropped. The
        // same characters elsewhere, such as "-03" inside a date, are left alone. FZoneText comes
        // from upper-cased text, hence the comparison without case.
        QString trimmed = v;
        while (trimmed.endsWith(QLatin1Char(' ')))
            trimmed.chop(1);
        if (!FZoneText.isEmpty() && trimmed.endsWith(FZoneText, Qt::CaseInsensitive)) {
            v = trimmed.left(trimmed.size() - FZoneText.size());
            while (v.endsWith(QLatin1Char(' ')))
                v.chop(1);
        }
        if (v.trimmed().endsWith(QStringLiteral("GMT"), Qt::CaseInsensitive))
            v = v.left(v.indexOf(QStringLiteral("GMT"), 0, Qt::CaseInsensitive));
        else if (v.trimmed().endsWith(QStringLiteral("UTC"), Qt::CaseInsensitive))
            v = v.left(v.indexOf(QStringLiteral("UTC"), 0, Qt::CaseInsensitive));
    }
    // 5. weekday
    if (f.contains(QStringLiteral("dy"))) {
        // A rewritten value has already lost its comma, so the cut falls back to the first blank:
        // "Mon 2021-3-15" gives "2021-3-15".
        if (f.contains(QStringLiteral("dy,"))) {
            const qsizetype comma = v.indexOf(QLatin1Char(','));
            v = (comma >= 0 ? v.mid(comma + 1) : After(v, QLatin1Char(' '))).trimmed();
        } else {
            v = After(v, QLatin1Char(' ')).trimmed();
        }
    }
    FCurrentValue = v;
}

} // namespace quarvel

namespace quarvel {

// --- TDateColumn ---

TDateColumn::TDateColumn(TDateFormatParser& parser, const TColumnType& type, const QString& format)
    : FParser(&parser), FType(type), FFormat(format), FPlan(parser.PlanFor(format)) {
    // Without a plan there is no shape to test, and ReadInto sends each value through the parser.
    if (FPlan == nullptr)
        return;
    FPlan->ShapeInto(FShape);
    FWritesParts = KeepsAsWritten(FShape);
    if (!FPlan->IsoCopyOf(FCopy))
        return;
    // Describes what the plan's direct copy would produce and asks the type about that shape, so
    // that copying is used only where the type would not change the text.
    TDateTimeParts copied;
    copied.HasDate = FCopy.HasDate;
    copied.HasTime = FCopy.HasTime;
    copied.FractionDigits = FCopy.FractionDigits;
    FCopies = KeepsAsWritten(copied);
}

// Writes one value's text by the cheapest way that gives the right result: the parser when the
// plan cannot read it, the plain ISO text when the type keeps it as written, else the type's own
// conversion. The parser must outlive this column, since both it and its plan are held by pointer.
void TDateColumn::ReadInto(const QString& value, QString& text) const {
    TDateTimeParts parts;
    if (FPlan == nullptr || !FPlan->Read(value, parts)) {
        text = FParser->DateTextFor(FType, value, FFormat);
        return;
    }
    // the ISO text of the parts, where the type keeps them as written
    if (FWritesParts && parts.HasDate == FShape.HasDate && parts.HasTime == FShape.HasTime &&
        parts.FractionDigits == FShape.FractionDigits &&
        (!parts.HasDate || (parts.Year >= LeastCopiedYear && parts.Year <= MostCopiedYear)))
        parts.IsoTextInto(text);
    else
        FType.DateTextInto(parts, value, text);
}

bool TDateColumn::KeepsAsWritten(const TDateTimeParts& shape) const {
    // what Read gives for values of the shape at both ends of the years, with the seconds and
    // the fraction at their least and most: the type must keep each as written
    bool keeps = true;
    // Eight probes stand for the whole shape: 1 January 00:00:00 and 31 December 23:59:59 in the
    // first and last copied year, each with and without a fraction. ReadInto checks the year
    // against the same bounds, because nothing outside them was tested.
    for (const int year : {LeastCopiedYear, MostCopiedYear})
        for (const int second : {0, 59})
            for (const bool fraction : {false, true}) {
                TDateTimeParts p;
                p.HasDate = shape.HasDate;
                p.HasTime = shape.HasTime;
                if (p.HasDate) {
                    p.Year = year;
                    p.Month = second == 0 ? 1 : 12;
                    p.Day = second == 0 ? 1 : 31;
                }
                if (p.HasTime) {
                    p.Hour = second == 0 ? 0 : 23;
                    p.Minute = second;
                    p.Second = second;
                    p.WithSeconds = true;
                    p.FractionDigits = shape.FractionDigits;
                    p.Ticks = fraction && shape.FractionDigits > 0
                                  ? TDateTimeParts::DigitTicks[shape.FractionDigits]
                                  : 0;
                }
                // Mirrors the two ISO layouts: a T between date and time, and a date without
                // dashes when it stands alone.
                p.WithT = p.HasDate && p.HasTime;
                p.Compact = p.HasDate && !p.HasTime;
                // After the first refusal the type is not asked again, and the result stays false.
                keeps = keeps && FType.DateAsWritten(p);
            }
    return keeps;
}

// Empty text gives the general parser and "MsSql" the one for SQL Server. Another database type
// raises an error that names the class it would need, rather than falling back to general rules.
std::unique_ptr<TDateFormatParser> CreateDateFormatParser(const QString& dbType) {
    if (dbType.isEmpty())
        return std::make_unique<TDateFormatParser>();
    if (ShortDBType(dbType) == QStringLiteral("MsSql"))
        return std::make_unique<TMsSqlDateFormatParser>();
    throw Exception(QStringLiteral("Can not find class type: ") +
                    RoleClassName(dbType, QStringLiteral("DateFormatParser")));
}

} // namespace quarvel
