/*
 * Declares a controller that shows sample rows in a bound table widget, reading source and
 * destination options handed to it. SetModels comes before LoadOptions; later source changes
 * rebuild the grid, and mapping changes refresh only its headings and visible columns.
 */
#pragma once

#include "wizard/DataConvertController.h"

class QTableWidget;

namespace quarvel {

class TSourceOptions;
class TDestOptions;

class TGridPreviewUIPackage : public TUIPackage {
public:
    void BindControls(QWidget* owner) override;
    QTableWidget* grdPreview = nullptr;
};

// The first records as they will be written: columns headed by their table fields, unmapped
// columns hidden.
class TGridPreviewController : public TDataConvertController {
public:
    const char* ClassName() const override { return "TGridPreviewController"; }
    void SetModels(TSourceOptions* source, TDestOptions* dest);
    void LoadOptions() override;
    void SourceChanged();
    void MappingChanged();
    // Null until CreateView has accepted a package.
    QTableWidget* Grid() const { return FUI != nullptr ? FUI->grdPreview : nullptr; }

protected:
    std::unique_ptr<TDataConvertView> CreateView(TUIPackage* package) override;

private:
    void FitColumn(int column, const QString& text);
    void LabelColumns();
    void HideUnselected();

    TGridPreviewUIPackage* FUI = nullptr;
    // Not owned: the models must outlive their use here.
    TSourceOptions* FSource = nullptr;
    TDestOptions* FDest = nullptr;
};

} // namespace quarvel
