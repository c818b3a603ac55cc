#pragma once

#include "session/DataConvertModel.h"
#include "source/DataReader.h"
#include "table/CreateTableCommand.h"
#include "table/TableStruct.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <memory>

namespace quarvel {

// The source side of a convert item: which columns of the source are taken, the sampled column
// names and first rows, and the reader. Kept beside the readers it owns.
class TSourceOptions : public TDataConvertModel, public ITableSource {
public:
    QUARVEL_CLASS(TSourceOptions)
    TSourceOptions();
    ~TSourceOptions() override;

    QString SetType = QStringLiteral("SetType1To1");
    QString SourceTitle;
    QString SourceName;
    bool MapColumns = false;
    QStringList ColumnIndexes;       // 0-based positions as texts, in destination order
    QStringList SelectedColumnNames; // parallel to ColumnIndexes
    QStringList OriginColumnNames;   // every column of the source, as last sampled
    QList<QStringList> SampleRows;   // up to 10 rows

    void SaveToFile(const QString& fileName, const QString& sectionName) override;
    void LoadFromFile(const QString& fileName, const QString& sectionName) override;
    bool IsEqual(const TDataConvertModel& other) const override;
    // Samples the source: its column names and first rows.
    void Refresh() override;
    void GetDebugInfo(QString& text) const override;

    // The reader for converting: the source's own, or a column subset over it.
    virtual TDataReader* GetDataReader();
    virtual void CreateDataReader() = 0;
    virtual void PrepareDataReader() = 0;
    virtual void PrepareSampleReader() { PrepareDataReader(); }
    virtual void CreateTableStruct();
    // The table structure's columns: the selected ones, each fed by its source column.
    virtual void BuildTableStruct();
    QStringList GetSelectedColumnNames() const;
    virtual void ValidateColumns();
    virtual bool MatchColumnsByName() const { return true; }
    virtual void BeforePrepare() {}
    virtual int FindColumnIndex(const QString& name) const;
    void ResetColumns() override { BuildTableStruct(); }
    virtual QString GetSourcePath() const = 0;
    virtual QString GetSourceFileName() const = 0;
    virtual void SetSourcePath(const QString& path) = 0;
    virtual void SetParam(const QString& name, const QString& value) = 0;
    virtual QString GetParam(const QString& name) const = 0;

    // BeforePrepare, Refresh, ValidateColumns, all columns when none are chosen,
    // BuildTableStruct, PrepareDataReader.
    void PrepareConvert();
    void SelectAllColumns();
    bool AllColumnsSelected() const;
    void RestoreColumnIndexes();
    void ClearSelection();
    void AddSelectedColumn(int position, const QString& name);

    TDataReader* DataReader() const { return FDataReader.get(); }
    TTableStruct& TableStruct() const { return *FTableStruct; }

    // ITableSource
    QString GetSourceName() const override { return SourceName; }
    TTableStruct& GetTableStruct() override { return *FTableStruct; }

protected:
    void SetDataReader(std::unique_ptr<TDataReader> reader) { FDataReader = std::move(reader); }

private:
    std::unique_ptr<TDataReader> FDataReader;
    std::unique_ptr<TTableStruct> FTableStruct;
    TPartColumnDataReaderAdapter FColumnReaderAdapter;
    // FindColumnIndex's index of OriginColumnNames (folded name → position)
    mutable QHash<QString, int> FColumnIndexOf;
    mutable QStringList FIndexedNames;
};

} // namespace quarvel
