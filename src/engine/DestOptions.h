#pragma once

#include "db/DBDictionary.h"
#include "db/DBObjectFactory.h"
#include "platform/NameValueList.h"
#include "session/DataConvertModel.h"
#include "table/TableStruct.h"
#include "values/DateFormatMatcher.h"
#include "writers/DataWriter.h"
#include "writers/FileWriter.h"

#include <QStringList>
#include <memory>

namespace quarvel {

// One entry of the field list as the field-map page or a session file gives it.
struct TDestItemInfo {
    QString FieldName;
    QString DataFormat;
    QString NullIf;
};

// The destination side of a convert item: which destination field each selected source column
// goes to, with its date or number format and NULLIF text, and the writer.
class TDestOptions : public TDataConvertModel {
public:
    QUARVEL_CLASS(TDestOptions)
    TDestOptions();
    ~TDestOptions() override;

    QStringList FieldNames; // per selected source column; empty: the column is not written
    TNameValueList DateFormats;
    TNameValueList NullIfs;
    bool IsNTo1Item = false;
    bool IsFirstItem = false;
    bool IsLastItem = false;
    // In an N-to-1 run: whether the writer was prepared, and whether its work began (BeforeWork)
    // and has not ended yet. The run's first file prepares and begins it, or the first one after
    // files that failed before.
    bool WriterPrepared = false;
    bool WriterStarted = false;

    bool IsEqual(const TDataConvertModel& other) const override;
    void GetDebugInfo(QString& text) const override;

    virtual void CreateWriters() = 0;
    virtual void FreeWriters() {}
    virtual void PrepareWriter() = 0;
    virtual bool NeedsRefreshAfterNTo1First() const { return false; }
    virtual void RefreshAfterNTo1First(const QStringList& sourceColumnNames) {}
    virtual bool WantsData() const { return true; }
    // Whether the destination changes rows that are already there (Update, Upsert).
    virtual bool OverwritesRows() const { return false; }
    virtual void GetDescription(QString& text) const = 0;
    virtual void GetShortName(QString& text) const = 0;
    virtual void FillDefaultItems() = 0;

    void AddItemFromPage(const TDestItemInfo& info);
    void AddItemFromFile(const TDestItemInfo& info);
    QString GetFieldName(int i) const { return FieldNames.value(i); }
    QString GetDateFormat(int i) const { return DateFormats.Value(GetFieldName(i)); }
    QString GetNullIf(int i) const { return NullIfs.Value(GetFieldName(i)); }
    int FieldCount() const { return static_cast<int>(FieldNames.size()); }
    void ClearItems();
    // Refresh, then PrepareWriter.
    void PrepareConvert();

    TDataWriter* DataWriter() const { return FDataWriter; }
    TDateFormatMatcher* DateFormatMatcher() const { return FDateFormatMatcher.get(); }

protected:
    TDataWriter* FDataWriter = nullptr; // one of the writers the options own
    std::unique_ptr<TDateFormatMatcher> FDateFormatMatcher;
};

// The schema the table is proposed in.
class TDestSchemaOptions : public TDataConvertModel {
public:
    QUARVEL_CLASS(TDestSchemaOptions)
    QString DestSchema;
    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;
};

// The table and how it is written.
class TDestTableOptions : public TDataConvertModel {
public:
    QUARVEL_CLASS(TDestTableOptions)
    QString DestSchema;
    QString DestTable;
    QString LoadType; // "Append", "Replace", "Update", "Upsert"
    QString UpdateKey;
    // Append and Replace may go by bulk copy (session key "BulkCopy", on unless 0).
    bool BulkCopy = true;
    bool SaveToSql = false;
    QString SaveToSqlFile;
    QString SqlToSqlEncoding;

    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;

    static const QStringList& LoadTypes(); // in the order of their stored numbers
};

// The destination of this program: a SQL Server table, or the SQL script of its statements.
class TTableDestOptions : public TDestOptions {
public:
    QUARVEL_CLASS(TTableDestOptions)
    // The destination factories: the application's (DestDBFactory, DestConvertFactory) unless
    // given.
    explicit TTableDestOptions(TDBObjectFactory* dbFactory = nullptr,
                               TDBConvertObjectFactory* convertFactory = nullptr);
    ~TTableDestOptions() override;

    TDestSchemaOptions SchemaOptions;
    TDestTableOptions TableOptions;

    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;
    void Refresh() override;
    void GetDebugInfo(QString& text) const override;

    void CreateWriters() override;
    void PrepareWriter() override;
    // A table that is not in the database yet: its planned columns stand in for the
    // catalog's (a dry run, or a script that creates it).
    std::shared_ptr<const TTableInfo> PlannedTable;
    // Written at the head of the SQL file (the CREATE TABLE of a planned table).
    QString ScriptPrologue;
    bool OverwritesRows() const override {
        return TableOptions.LoadType == QStringLiteral("Update") ||
               TableOptions.LoadType == QStringLiteral("Upsert");
    }
    void GetDescription(QString& text) const override;
    void GetShortName(QString& text) const override;
    void FillDefaultItems() override;

    TDBTableStruct& TableStruct() const { return *FTableStruct; }
    TUniDBWriter* DBWriter() const { return FDBWriter.get(); }
    TSqlWriter* SqlFileWriter() const { return FSqlFileWriter.get(); }
    TDBObjectFactory* DBFactory() const { return FDBFactory; }

private:
    TDBObjectFactory* FDBFactory;
    TDBConvertObjectFactory* FConvertFactory;
    std::unique_ptr<TDBTableStruct> FTableStruct;
    std::unique_ptr<TUniDBWriter> FDBWriter;
    std::unique_ptr<TSqlWriter> FSqlFileWriter;
};

} // namespace quarvel
