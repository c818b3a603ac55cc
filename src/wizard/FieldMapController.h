#pragma once

#include "wizard/DataConvertController.h"

class QPushButton;
class QTableWidget;

namespace quarvel {

class TDBObjectFactory;
class TSourceOptions;
class TTableDestOptions;

// The controls of the column map.
class TFieldMapUIPackage : public TUIPackage {
public:
    void BindControls(QWidget* owner) override;
    QTableWidget* grdFields = nullptr;
    QPushButton* btnSelectAll = nullptr;
    QPushButton* btnSelectNone = nullptr;
};

// One row per source column: whether it is imported, into which table field, with which date
// format, and which text means NULL.
class TFieldMapView : public TDataConvertView {
public:
    enum TColumn { Include = 0, FileData = 1, FieldName = 2, DataFormat = 3, NullIf = 4 };
    explicit TFieldMapView(TFieldMapUIPackage& package);

    void SetSourceColumns(const QStringList& names);
    void SetTargetFields(const QStringList& fields);
    void SetFormatList(const QStringList& formats);
    int RowCount() const;
    bool Included(int row) const;
    void SetIncluded(int row, bool on);
    QString SourceColumn(int row) const;
    QString TargetField(int row) const;
    void SetTargetField(int row, const QString& name);
    QString Format(int row) const;
    void SetFormat(int row, const QString& format);
    QString NullIfText(int row) const;
    void SetNullIfText(int row, const QString& text);
    void ClearMapping(int row);
    void MapRow(int row, const QString& name);
    const QStringList& TargetFields() const { return FFields; }
    bool CheckInput() override;
    QTableWidget* Grid() const { return FUI.grdFields; }

    // The user picked a table field in a row.
    std::function<void(int row, const QString& field)> OnTargetChosen;

private:
    void SelectRow(int row);
    TFieldMapUIPackage& FUI;
    QStringList FFields;
    QStringList FFormats;
};

class TTableFieldMapController : public TDataConvertController {
public:
    const char* ClassName() const override { return "TTableFieldMapController"; }
    explicit TTableFieldMapController(TDBObjectFactory& factory) : FFactory(factory) {}
    void SetModels(TSourceOptions* source, TTableDestOptions* dest);
    void SaveOptions() override;
    void LoadOptions() override;
    // The update key must be one of the mapped fields.
    bool CheckOptions() override;
    void SourceChanged();
    void DestChanged();
    // The date format the samples of row's column suggest for field.
    QString SuggestFormat(const QString& field, int row) const;
    void AutoMap();
    TFieldMapView* MapView() const { return static_cast<TFieldMapView*>(View()); }

protected:
    std::unique_ptr<TDataConvertView> CreateView(TUIPackage* package) override;

private:
    void FillSourceColumns();
    void FillTargetFields();

    TDBObjectFactory& FFactory;
    TSourceOptions* FSource = nullptr;
    TTableDestOptions* FDest = nullptr;
};

} // namespace quarvel
