#pragma once

#include "values/ColumnType.h"
#include "values/DateFormatDetector.h"
#include "values/DatePlan.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace quarvel {

// The month names and AM/PM designators of the system language, translated to English.
class TDateLocaleTranslator {
public:
    explicit TDateLocaleTranslator(const QLocale& locale);

    QStringList AmPmDesignators;                // AM, PM
    QStringList LocalMonths;                    // short names, January first
    static const QStringList EnglishMonths;     // "jan" .. "dec"
    static const QStringList EnglishLongMonths; // "january" .. "december"

    bool HasLocalAmPm(const QString& text) const;
    QString TranslateAmPm(const QString& text) const;
    bool HasLocalMonth(const QString& text) const;
    // The first local month name (long or short, any letter case) becomes its English
    // abbreviation.
    QString TranslateMonth(const QString& text) const;
    // TranslateMonth, lower case, then the month name becomes its number ("march" and "mar"
    // both give "3").
    QString MonthToNumber(const QString& text) const;

private:
    // The first run of letters that names a month: its position, length and month (1 to 12).
    bool FindMonth(const QString& text, const QHash<QString, int>& names, qsizetype& start,
                   qsizetype& length, int& month) const;
    QHash<QString, int>
        FLocalNames; // every local spelling in lower case (long, short, without dot)
    QHash<QString, int> FLocalShort;   // the local short names in lower case
    QHash<QString, int> FEnglishNames; // English long and short names, and the local spellings
};

// Names date formats, detects them per column, rewrites values for a destination and parses
// values into date-times.
class TDateFormatParser {
public:
    static inline const QString AutoDetect = QStringLiteral("Auto Detect");
    static inline const QString DetectPerRecord = QStringLiteral("detect per record");

    explicit TDateFormatParser(const QLocale& locale);
    TDateFormatParser();
    virtual ~TDateFormatParser();

    // --- virtual operations ---
    virtual void InitRewriteFormats() {}
    virtual void RewriteValue() {}
    virtual void TranslateValue() {}
    virtual QString ToDBFormat(const QString& format) const { return format; }
    virtual QString DetectDBFormat(const QString& value);
    virtual QString AdjustFormat(const QString& format, int fieldType) const { return format; }
    // The last step of ConvertDate, given the value as it came.
    virtual void FinishValue(const QString& original) {}
    // The whole of ConvertDate in one step for the plainest shapes of the current format;
    // false leaves the value to the general rules.
    virtual bool QuickConvert(const QString& value, QString& result) { return false; }
    // The plan that reads the plainest shapes of a column's format into the parts ConvertDate's
    // ISO text would give (TDatePlan::Read); null when the general rules read every value. The
    // plan lives as long as the parser.
    virtual const TDatePlan* PlanFor(const QString& format) { return nullptr; }

    QString Detect(const QString& value);
    QString DefaultDBFormat() const;
    // The format that reads every sample of the column as an existing date, the first in the
    // detector's order (mm/dd/yyyy before dd/mm/yyyy); when none reads them all, the one that
    // reads the most. ColumnNote then says that the samples allow another reading, or that not
    // all of them fit.
    QString DetectColumnFormat(const QList<QStringList>& rows, int column);
    const QString& ColumnNote() const { return FColumnNote; }
    QString DetectColumnFormatRaw(const QList<QStringList>& rows, int column);
    // The value text to hand to the destination. Raises an error naming the value and the format
    // when the value has that format's shape but no such date or time exists (30 February).
    QString ConvertDate(const QString& value, const QString& format);
    // A value of a column of that format and type: ConvertDate, then the type's DateText, with
    // no text in between where the format's plan reads the value.
    QString DateTextFor(const TColumnType& type, const QString& value, const QString& format);
    // Raises an error naming the value and the format when the value does not have the format's
    // shape or names no existing date or time.
    QDateTime ParseDate(const QString& value, const QString& format);
    void ClearCaches();

    // "Auto Detect" followed by every database format name in detector order.
    const QStringList& FormatChoices();
    const QStringList& RewriteFormats();
    // The format name of a database format name, or the name itself.
    QString FormatOfDBFormat(const QString& dbFormat);
    const TDateFormatDetector& Detector() const { return FDetector; }
    const TDateLocaleTranslator& Translator() const { return FTranslator; }
    const QString& CurrentFormat() const { return FCurrentFormat; }

protected:
    void EnsureInit();
    // every format asked for, as ConvertDate resolved it: a few columns ask in turn, each the
    // same text each time
    struct TAsked {
        QString Format;
        QString Resolved;
        bool Detect = false;
    };
    std::vector<TAsked> FAsked;
    const TAsked& Ask(const QString& format);
    size_t FLastAsked = 0;
    bool FAskedDetect = false; // the current value's format is detected per value
    QString FCurrentFormat;
    QString FCurrentValue;
    QString FZoneText; // the time-zone offset of the current value, when its format has one
    QStringList FRewriteFormats;
    QSet<QString> FMonthFormats;
    QSet<QString> FAmPmFormats;
    TDateFormatDetector FDetector;
    TDateLocaleTranslator FTranslator;

private:
    struct TParts;
    // The date and time of a value of a known shape; false when the value has another shape.
    bool ReadParts(const QString& normalized, int row, TParts& parts);
    // Whether the row reads the value as an existing date or time.
    bool Fits(int row, const QString& normalized, TParts& parts);
    QString FColumnNote;
    QDateTime BuildDateTime(const TParts& parts, const QString& value, const QString& format) const;

protected:
    // The value of a known format as ISO 8601, which SQL Server reads the same under every
    // language and DATEFORMAT: "yyyy-mm-ddThh:mi:ss[.fffffff]" for a date and time, "yyyymmdd"
    // for a date, "hh:mi:ss[.fffffff]" for a time. False when the value does not have the format.
    bool IsoText(const QString& value, const QString& formatName, QString& iso);

private:
    void ConvertExcelSerial();
    void CheckDateExists(const QString& value);

    bool FInitialized = false;
    QHash<QString, QString> FDBFormats; // database format name → format name
    QStringList FFormatChoices;
};

// The SQL Server parser: rewrites values SQL Server does not read into an order it reads,
// translates month names and AM/PM markers, and strips weekdays and time-zone offsets.
class TMsSqlDateFormatParser : public TDateFormatParser {
public:
    using TDateFormatParser::TDateFormatParser;
    void InitRewriteFormats() override;
    void RewriteValue() override;
    void TranslateValue() override;
    QString ToDBFormat(const QString& format) const override;
    // Every value leaves in ISO 8601, whatever rule rewrote it.
    void FinishValue(const QString& original) override;
    // The values the format's plan reads (TDatePlan), straight to ISO 8601 or its parts, as the
    // general rules give them.
    bool QuickConvert(const QString& value, QString& result) override;
    const TDatePlan* PlanFor(const QString& format) override;
    // Whether the plans may be used (the tests compare them with the general rules).
    bool UseQuickPath = true;

private:
    // The plan of a format, made at its first value; null when it has none.
    const TDatePlan* PlanOf(const QString& format);
    struct TPlanOf {
        QString Format;
        std::unique_ptr<const TDatePlan> Plan;
    };
    std::vector<TPlanOf> FPlans; // a few columns ask in turn
    size_t FLastPlan = 0;
};

// The dates of one column: its format and type, and the format's plan, resolved once. Text gives
// what DateTextFor gives, reading a value of the plan's shapes without asking for the format.
class TDateColumn {
public:
    TDateColumn(TDateFormatParser& parser, const TColumnType& type, const QString& format);

    QString Text(const QString& value) const {
        QString text;
        TextInto(value, text);
        return text;
    }
    // The same into a text the caller keeps (not the value itself).
    void TextInto(const QString& value, QString& text) const {
        // the value's own digits, where the column keeps them as written
        int year = 0;
        if (FCopies && FPlan->ReadWhole(value, year) && year >= LeastCopiedYear &&
            year <= MostCopiedYear) {
            FCopy.Into(reinterpret_cast<const char16_t*>(value.constData()), text);
            return;
        }
        ReadInto(value, text);
    }
    const TDateFormatParser* Parser() const { return FParser; }

private:
    TDateFormatParser* FParser;
    TColumnType FType;
    QString FFormat;
    const TDatePlan* FPlan;
    // The years in which the type keeps every value of the plan's layout as it is written (the
    // type is asked at both ends), and then how its ISO text is copied from the value.
    static constexpr int LeastCopiedYear = 1753, MostCopiedYear = 9998;
    TDatePlan::TIsoCopy FCopy;
    bool FCopies = false;
    // The same for the parts Read gives the format's values: their shape (a date, a time, the
    // fraction's digits), and whether the type keeps them as written in those years.
    TDateTimeParts FShape;
    bool FWritesParts = false;
    // Whether the type keeps every value of the shape as written in those years: asked at both
    // ends, with the seconds and the fraction at their least and most.
    bool KeepsAsWritten(const TDateTimeParts& shape) const;
    // A value the copy does not take: read by the plan, or by the general rules.
    void ReadInto(const QString& value, QString& text) const;
};

// The date parser of a database type: the SQL Server parser for "MsSql" (or "SQL Server"), the
// base parser for an empty type. Any other type raises "Can not find class type: " + its role
// class name.
std::unique_ptr<TDateFormatParser> CreateDateFormatParser(const QString& dbType);

} // namespace quarvel
