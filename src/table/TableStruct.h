#pragma once

#include "app/RttiUtil.h"
#include "platform/NameValueList.h"
#include "platform/UniQuery.h"
#include "values/DateFormatMatcher.h"
#include "values/DateFormatParser.h"
#include "values/FieldType.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <memory>

namespace quarvel {

class TDBObjectFactory;
struct TTableInfo;

// Column name → internal field type, in the order the names were entered; names ignore letter
// case. Asking for a name it lacks raises "Field type not found: <name>".
class TFieldTypeMap {
public:
    void Clear() {
        FItems.clear();
        FIndex.clear();
    }
    bool IsEmpty() const { return FItems.isEmpty(); }
    qsizetype Count() const { return FItems.size(); }
    bool Contains(const QString& name) const { return IndexOf(name) >= 0; }
    TFieldType Value(const QString& name) const;
    void SetValue(const QString& name, TFieldType type);
    const QString& NameAt(qsizetype i) const { return FItems.at(i).first; }
    TFieldType ValueAt(qsizetype i) const { return FItems.at(i).second; }

private:
    qsizetype IndexOf(const QString& name) const;
    QList<QPair<QString, TFieldType>> FItems;
    mutable QHash<QString, qsizetype> FIndex; // of many columns: folded name → position
};

// The columns one side of a conversion moves: their names, internal field types, database type
// texts, the date format and NULLIF text per column, which columns hold numbers, and the date
// parser of the database. The source options keep one for the source; the table destination
// keeps a TDBTableStruct read from the database.
//
// The sample rows handed to the sampling operations are the source's first rows, every source
// column in source order. `SourceColumns` says which source column feeds each entry of
// `FieldNames`; while it is empty, an entry is fed by the source column at its own position.
class TTableStruct : public TObject, public IDateFormatTable {
public:
    QUARVEL_CLASS(TTableStruct)
    TTableStruct();
    ~TTableStruct() override;

    QString DBType;
    TNameValueList DateFormats;
    TNameValueList NullIfValues;
    QStringList NumericColumns;
    QStringList DBFieldNames;
    TNameValueList DBFieldTypes;
    TFieldTypeMap FieldTypes;
    QStringList FieldNames;
    QList<int> SourceColumns; // parallel to FieldNames; -1: a column the source no longer has
    QString SchemaName;
    QString TableName;
    QString LoadType;
    QString UpdateKey;
    bool BulkCopy = true; // whether Append and Replace may go by bulk copy
    // Column → the SQL Server type its samples call for where the field type says too little
    // ("decimal(7,2)", "decimal(38,0)", "datetime2(7)"); filled with FieldTypes from samples.
    TNameValueList SampleTypes;

    void Clear();
    void SetDBType(const QString& type);
    void SetFieldNames(const QStringList& names) { FieldNames = names; }
    // Name=identifier for each entry of FieldNames ("Price=ftFloat").
    TNameValueList GetFieldTypeNames() const;
    bool IsDateField(const QString& name) const;
    bool HasAutoDetectFormat() const;

    // The "auto detect" entries of DateFormats get the detected database format of their column.
    void ReadSourceSample(const QList<QStringList>& rows);
    // DateFormats and NumericColumns from scratch: each column is a date, numeric, or neither.
    void ReadSourceSampleForToFile(const QList<QStringList>& rows);
    // FieldTypes and SampleTypes from scratch, for a new table that keeps every sample exactly:
    // ftMemo for long text; ftDateTime, or ftTimeStamp with datetime2(n) for more than 3
    // fraction digits; ftInteger, ftLargeint or decimal(38,0) for whole numbers by their size;
    // decimal(p,s) for plain decimals; ftFloat only for numbers with an exponent; ftString for
    // anything else, numbers written with leading zeros (01234) among them.
    void ReadSourceSampleForFieldTypes(const QList<QStringList>& rows);

    // The source column that feeds FieldNames[index].
    int SourceColumnOf(int index) const;

    // IDateFormatTable
    TDateFormatParser* DateParser() const override { return FDateParser.get(); }
    TFieldType FieldTypeOf(const QString& fieldName) const override {
        return FieldTypes.Value(fieldName);
    }

    // The column tests of the sampling operations, over the values of one source column.
    static bool IsNumericColumn(const QList<QStringList>& rows, int column);
    static bool IsIntegerColumn(const QList<QStringList>& rows, int column);
    static bool IsFloatColumn(const QList<QStringList>& rows, int column);
    static bool IsLongTextColumn(const QList<QStringList>& rows, int column);
    // Neither "CANNOT DETECT", an Excel serial, "yyyymm" nor "yymmdd".
    static bool IsDateLike(const QString& format);

private:
    std::unique_ptr<TDateFormatParser> FDateParser;
};

// A table of a database: filled from the database the factory reaches.
class TDBTableStruct : public TTableStruct {
public:
    QUARVEL_CLASS(TDBTableStruct)
    void SetFactory(TDBObjectFactory* factory);
    TDBObjectFactory* Factory() const { return FFactory; }
    // Reads the table named by SchemaName and TableName: its database types, then its column
    // names and field types from a result that carries no rows.
    void FillStruct();
    // The names and field types of the result of a statement; no row is fetched.
    void FetchFieldNamesAndTypes(const QString& statement);
    // The columns of a table that is not there yet, as they are planned (a dry run, or a script
    // that creates it).
    void FillFromPlan(const TTableInfo& plan);

private:
    TDBObjectFactory* FFactory = nullptr;
};

// The internal field type of a result column as the ODBC driver describes it.
TFieldType FieldTypeOfColumn(const platform::TFieldDesc& column);
// The internal field type of a SQL Server type text ("decimal(10,2)", "nvarchar(max)").
TFieldType FieldTypeOfTypeText(const QString& typeText);

} // namespace quarvel
