/*
 * Fills a grid with the source's sample rows and heads the columns by the current field mapping.
 * SourceChanged rebuilds the whole grid and ends in MappingChanged, which by itself only renames
 * and hides columns. Grid column 0 holds the row number, so source column c is grid column c + 1
 * throughout. SetModels must come before SourceChanged, which uses the source without testing it.
 */
#include "wizard/PreviewController.h"

#include "engine/DestOptions.h"
#include "source/SourceOptions.h"

#include <QHeaderView>
#include <QTableWidget>

namespace quarvel {

void TGridPreviewUIPackage::BindControls(QWidget* owner) {
    grdPreview = FindRequired<QTableWidget>(owner, QStringLiteral("grdPreview"));
}

// Keeps the package for Grid() and returns null even on success, so the grid is reached through
// FUI and not through a view. A package of another type throws.
std::unique_ptr<TDataConvertView> TGridPreviewController::CreateView(TUIPackage* package) {
    FUI = dynamic_cast<TGridPreviewUIPackage*>(package);
    if (FUI == nullptr)
        throw Exception(QStringLiteral("Cast Error: TPartUIPackage to TGridPreviewUIPackage"));
    return nullptr;
}

void TGridPreviewController::SetModels(TSourceOptions* source, TDestOptions* dest) {
    FSource = source;
    FDest = dest;
    SetOptions(dest);
}

void TGridPreviewController::FitColumn(int column, const QString& text) {
    QTableWidget* grid = Grid();
    if (column >= grid->columnCount() || grid->isColumnHidden(column))
        return;
    // The point size stands in for the width of a character: 10 characters at 9 points widen a 64
    // pixel column to 90. Qt gives -1 for a font sized in pixels, hence the lower bound of 1.
    const int perChar = std::max(1, grid->font().pointSize());
    if (grid->columnWidth(column) > 200)
        grid->setColumnWidth(column, 200);
    else
        grid->setColumnWidth(column, std::max<int>(grid->columnWidth(column),
                                                   perChar * static_cast<int>(text.size())));
}

void TGridPreviewController::SourceChanged() {
    QTableWidget* grid = Grid();
    grid->clear();
    grid->setRowCount(0);
    const int columns = static_cast<int>(FSource->OriginColumnNames.size());
    grid->setColumnCount(columns + 1);
    // Columns hidden by an earlier mapping must show again first, because FitColumn skips hidden
    // ones.
    for (int c = 0; c <= columns; ++c)
        grid->setColumnHidden(c, false);
    grid->setColumnWidth(0, 28);
    QStringList headers{QString()};
    for (int c = 0; c < columns; ++c)
        headers.append(FSource->OriginColumnNames[c]);
    grid->setHorizontalHeaderLabels(headers);
    for (int c = 1; c <= columns; ++c) {
        grid->setColumnWidth(c, 64);
        FitColumn(c, headers[c]);
    }
    const QList<QStringList>& rows = FSource->SampleRows;
    grid->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        grid->setItem(r, 0, new QTableWidgetItem(QString::number(r + 1)));
        // A row shorter than the column list leaves its last cells empty, and surplus values are
        // ignored.
        for (int c = 0; c < columns && c < rows[r].size(); ++c) {
            grid->setItem(r, c + 1, new QTableWidgetItem(rows[r][c]));
            FitColumn(c + 1, rows[r][c]);
        }
    }
    MappingChanged();
}

void TGridPreviewController::LabelColumns() {
    QTableWidget* grid = Grid();
    const QStringList& selected = FSource->ColumnIndexes;
    for (int c = 0; c < FSource->OriginColumnNames.size(); ++c) {
        // The position in the selection is the field number. With "2", "0" selected, source column
        // 0 is found at 1 and takes field name 1, while column 1 is not found and keeps its own
        // name.
        const int at = static_cast<int>(selected.indexOf(QString::number(c)));
        QString header = FSource->OriginColumnNames[c];
        if (at >= 0 && !FDest->GetFieldName(at).isEmpty())
            header = FDest->GetFieldName(at);
        grid->setHorizontalHeaderItem(c + 1, new QTableWidgetItem(header));
    }
}

void TGridPreviewController::HideUnselected() {
    QTableWidget* grid = Grid();
    const QStringList& selected = FSource->ColumnIndexes;
    // An empty selection hides nothing.
    for (int c = 0; c < FSource->OriginColumnNames.size(); ++c)
        grid->setColumnHidden(c + 1, !selected.isEmpty() && !selected.contains(QString::number(c)));
}

void TGridPreviewController::MappingChanged() {
    if (Grid() == nullptr || FSource == nullptr)
        return;
    LabelColumns();
    HideUnselected();
}

void TGridPreviewController::LoadOptions() {
    SourceChanged();
}

} // namespace quarvel
