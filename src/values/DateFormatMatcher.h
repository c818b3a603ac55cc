#pragma once

#include "platform/Object.h"
#include "values/DateFormatParser.h"
#include "values/FieldType.h"

#include <QList>
#include <QStringList>
#include <memory>

namespace quarvel {

// What a date format matcher reads of its destination's table structure.
class IDateFormatTable {
public:
    virtual ~IDateFormatTable() = default;
    // The structure's date parser; none when it has none.
    virtual TDateFormatParser* DateParser() const = 0;
    virtual TFieldType FieldTypeOf(const QString& fieldName) const = 0;
};

// Proposes the date format of one destination field from the source's sample rows, and offers
// the formats a user may pick instead.
class TDateFormatMatcher : public TObject {
public:
    QString ClassName() const override { return QStringLiteral("TDateFormatMatcher"); }
    explicit TDateFormatMatcher(IDateFormatTable* tableStruct = nullptr)
        : FTableStruct(tableStruct) {}

    virtual TDateFormatParser* GetParser() const { return FParser.get(); }
    virtual QString MatchColumn(int column, const QList<QStringList>& sampleRows);
    virtual bool IsEnabled() const { return false; }
    virtual bool IsDateField(const QString& fieldName) const { return false; }

    void SetParser(std::unique_ptr<TDateFormatParser> parser) { FParser = std::move(parser); }
    IDateFormatTable* TableStruct() const { return FTableStruct; }

private:
    std::unique_ptr<TDateFormatParser> FParser;
    IDateFormatTable* FTableStruct;
};

// A table destination: only fields of a date or time type get a format.
class TTableDateFormatMatcher : public TDateFormatMatcher {
public:
    QString ClassName() const override { return QStringLiteral("TTableDateFormatMatcher"); }
    using TDateFormatMatcher::TDateFormatMatcher;
    TDateFormatParser* GetParser() const override;
    bool IsEnabled() const override { return true; }
    bool IsDateField(const QString& fieldName) const override;
};

// A file destination: any field whose samples look like dates (not Excel serials, not yyyymm).
class TFileDateFormatMatcher : public TDateFormatMatcher {
public:
    QString ClassName() const override { return QStringLiteral("TFileDateFormatMatcher"); }
    using TDateFormatMatcher::TDateFormatMatcher;
    TDateFormatParser* GetParser() const override;
    QString MatchColumn(int column, const QList<QStringList>& sampleRows) override;
    bool IsEnabled() const override { return true; }
    bool IsDateField(const QString&) const override { return true; }
};

// The proposed database format name, or empty text when there is none.
QString MatchFormat(TDateFormatMatcher& matcher, const QString& fieldName, int column,
                    const QList<QStringList>& sampleRows);
// "Auto Detect" and the database format names of the matcher's parser; empty without a parser.
QStringList FormatChoices(const TDateFormatMatcher& matcher);

} // namespace quarvel
