#include "wizard/FieldMapController.h"

#include "db/DBObjectFactory.h"
#include "engine/DestOptions.h"
#include "mainwindow/MainForm.h"
#include "source/SourceOptions.h"

#include <QComboBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

namespace quarvel {

void TFieldMapUIPackage::BindControls(QWidget* owner) {
    grdFields = FindRequired<QTableWidget>(owner, QStringLiteral("grdFields"));
    btnSelectAll = FindRequired<QPushButton>(owner, QStringLiteral("btnSelectAll"));
    btnSelectNone = FindRequired<QPushButton>(owner, QStringLiteral("btnSelectNone"));
}

TFieldMapView::TFieldMapView(TFieldMapUIPackage& package) : FUI(package) {
    auto selectAll = [this](bool on) {
        for (int row = 0; row < RowCount(); ++row)
            SetIncluded(row, on);
        DoChange();
    };
    QObject::connect(FUI.btnSelectAll, &QPushButton::clicked, FUI.btnSelectAll,
                     [selectAll] { selectAll(true); });
    QObject::connect(FUI.btnSelectNone, &QPushButton::clicked, FUI.btnSelectNone,
                     [selectAll] { selectAll(false); });
    QHeaderView* header = FUI.grdFields->horizontalHeader();
    header->resizeSection(Include, 60);
    header->resizeSection(FileData, 190);
    header->resizeSection(FieldName, 190);
    header->resizeSection(DataFormat, 170);
}

void TFieldMapView::SetSourceColumns(const QStringList& names) {
    QTableWidget* grid = FUI.grdFields;
    grid->setRowCount(0);
    grid->setRowCount(static_cast<int>(names.size()));
    for (int row = 0; row < names.size(); ++row) {
        auto* include = new QTableWidgetItem;
        include->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        include->setCheckState(Qt::Checked);
        grid->setItem(row, Include, include);
        auto* column = new QTableWidgetItem(names[row]);
        column->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        grid->setItem(row, FileData, column);
        auto* field = new QComboBox(grid);
        field->addItems(FFields);
        field->setCurrentIndex(-1);
        QObject::connect(field, &QComboBox::activated, field, [this, grid, field](int) {
            for (int r = 0; r < grid->rowCount(); ++r)
                if (grid->cellWidget(r, FieldName) == field) {
                    SelectRow(r);
                    if (OnTargetChosen)
                        OnTargetChosen(r, field->currentText());
                }
        });
        grid->setCellWidget(row, FieldName, field);
        auto* format = new QComboBox(grid);
        format->setEditable(true);
        format->addItems(FFormats);
        format->setCurrentIndex(-1);
        format->setEditText(QString());
        grid->setCellWidget(row, DataFormat, format);
        grid->setItem(row, NullIf, new QTableWidgetItem(QStringLiteral("NULL")));
    }
}

void TFieldMapView::SetTargetFields(const QStringList& fields) {
    FFields = fields;
    for (int row = 0; row < RowCount(); ++row) {
        auto* box = static_cast<QComboBox*>(FUI.grdFields->cellWidget(row, FieldName));
        box->clear();
        box->addItems(fields);
        box->setCurrentIndex(-1);
    }
}

void TFieldMapView::SetFormatList(const QStringList& formats) {
    FFormats = formats;
    FUI.grdFields->setColumnHidden(DataFormat, formats.isEmpty());
    for (int row = 0; row < RowCount(); ++row) {
        auto* box = static_cast<QComboBox*>(FUI.grdFields->cellWidget(row, DataFormat));
        const QString text = box->currentText();
        box->clear();
        box->addItems(formats);
        box->setEditText(text);
    }
}

int TFieldMapView::RowCount() const {
    return FUI.grdFields->rowCount();
}

bool TFieldMapView::Included(int row) const {
    return FUI.grdFields->item(row, Include)->checkState() == Qt::Checked;
}

void TFieldMapView::SetIncluded(int row, bool on) {
    FUI.grdFields->item(row, Include)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

QString TFieldMapView::SourceColumn(int row) const {
    return FUI.grdFields->item(row, FileData)->text();
}

QString TFieldMapView::TargetField(int row) const {
    auto* box = static_cast<QComboBox*>(FUI.grdFields->cellWidget(row, FieldName));
    return box->currentIndex() < 0 ? QString() : box->currentText();
}

void TFieldMapView::SetTargetField(int row, const QString& name) {
    auto* box = static_cast<QComboBox*>(FUI.grdFields->cellWidget(row, FieldName));
    box->setCurrentIndex(name.isEmpty() ? -1 : box->findText(name, Qt::MatchFixedString));
}

QString TFieldMapView::Format(int row) const {
    return static_cast<QComboBox*>(FUI.grdFields->cellWidget(row, DataFormat))->currentText();
}

void TFieldMapView::SetFormat(int row, const QString& format) {
    static_cast<QComboBox*>(FUI.grdFields->cellWidget(row, DataFormat))->setEditText(format);
}

QString TFieldMapView::NullIfText(int row) const {
    return FUI.grdFields->item(row, NullIf)->text();
}

void TFieldMapView::SetNullIfText(int row, const QString& text) {
    FUI.grdFields->item(row, NullIf)->setText(text);
}

void TFieldMapView::ClearMapping(int row) {
    SetTargetField(row, QString());
    SetFormat(row, QString());
    SetNullIfText(row, QString());
}

void TFieldMapView::MapRow(int row, const QString& name) {
    SetTargetField(row, name);
    SetNullIfText(row, QStringLiteral("NULL"));
}

void TFieldMapView::SelectRow(int row) {
    FUI.grdFields->selectRow(row);
}

bool TFieldMapView::CheckInput() {
    QList<int> included;
    for (int row = 0; row < RowCount(); ++row)
        if (Included(row))
            included.append(row);
    if (included.isEmpty()) {
        ShowMessage(QStringLiteral("please select table fields."));
        FUI.grdFields->setFocus();
        return false;
    }
    for (int row : included)
        if (TargetField(row).isEmpty()) {
            ShowMessage(QStringLiteral("please config field #") + QString::number(row + 1));
            SelectRow(row);
            return false;
        }
    for (int i : included)
        for (int j : included)
            if (i != j && TargetField(i) == TargetField(j)) {
                ShowMessage(QStringLiteral("field #%1 should not same as field #%2 please "
                                           "change it.")
                                .arg(j + 1)
                                .arg(i + 1));
                SelectRow(j);
                return false;
            }
    return true;
}

std::unique_ptr<TDataConvertView> TTableFieldMapController::CreateView(TUIPackage* package) {
    auto* map = dynamic_cast<TFieldMapUIPackage*>(package);
    if (map == nullptr)
        throw Exception(QStringLiteral("Cast Error: TPartUIPackage to TFieldMapUIPackage"));
    auto view = std::make_unique<TFieldMapView>(*map);
    view->OnTargetChosen = [this](int row, const QString& field) {
        MapView()->SetFormat(row, SuggestFormat(field, row));
    };
    return view;
}

void TTableFieldMapController::SetModels(TSourceOptions* source, TTableDestOptions* dest) {
    FSource = source;
    FDest = dest;
    SetOptions(dest);
}

QString TTableFieldMapController::SuggestFormat(const QString& field, int row) const {
    if (FDest == nullptr || FSource == nullptr || FDest->DateFormatMatcher() == nullptr)
        return QString();
    try {
        return MatchFormat(*FDest->DateFormatMatcher(), field, row, FSource->SampleRows);
    } catch (const Exception&) {
        return QString(); // a suggestion that cannot be made is no suggestion
    }
}

void TTableFieldMapController::FillSourceColumns() {
    MapView()->SetSourceColumns(FSource->OriginColumnNames);
    if (FDest->DateFormatMatcher() != nullptr)
        MapView()->SetFormatList(FormatChoices(*FDest->DateFormatMatcher()));
}

void TTableFieldMapController::FillTargetFields() {
    const QString table = FDest->TableOptions.DestTable.trimmed();
    MapView()->SetTargetFields(table.isEmpty() ? QStringList()
                                               : FFactory.GetDictionary().GetFieldNames(
                                                     FDest->SchemaOptions.DestSchema, table));
}

void TTableFieldMapController::AutoMap() {
    TFieldMapView* view = MapView();
    const QStringList& fields = view->TargetFields();
    const int rows = view->RowCount();
    if (fields.isEmpty() || rows == 0 || FSource->OriginColumnNames.size() < rows)
        return;
    auto find = [&fields](const QString& name) {
        for (const QString& f : fields)
            if (f.compare(name, Qt::CaseInsensitive) == 0)
                return f;
        return QString();
    };
    for (int i = 0; i < rows; ++i) {
        view->ClearMapping(i);
        QString name = FSource->OriginColumnNames[i].trimmed();
        QString field = find(name);
        if (field.isEmpty()) {
            for (QChar c :
                 {QLatin1Char('.'), QLatin1Char(':'), QLatin1Char('\\'), QLatin1Char('/')})
                name.replace(c, QLatin1Char('_'));
            field = find(name);
        }
        if (field.isEmpty() && fields.size() == rows)
            field = fields[i];
        if (field.isEmpty())
            continue;
        view->MapRow(i, field);
        view->SetFormat(i, SuggestFormat(field, i));
    }
}

void TTableFieldMapController::SourceChanged() {
    FillSourceColumns();
    FillTargetFields();
    AutoMap();
}

void TTableFieldMapController::DestChanged() {
    FillSourceColumns();
    FillTargetFields();
    AutoMap();
}

void TTableFieldMapController::SaveOptions() {
    TFieldMapView* view = MapView();
    FSource->MapColumns = true;
    FSource->ClearSelection();
    FDest->ClearItems();
    for (int row = 0; row < view->RowCount(); ++row) {
        if (!view->Included(row))
            continue;
        FSource->AddSelectedColumn(row, view->SourceColumn(row));
        FDest->AddItemFromPage({view->TargetField(row), view->Format(row), view->NullIfText(row)});
    }
}

void TTableFieldMapController::LoadOptions() {
    TFieldMapView* view = MapView();
    TEventsOff off(view);
    FillSourceColumns();
    FillTargetFields();
    FSource->RestoreColumnIndexes();
    const bool selection = !FSource->ColumnIndexes.isEmpty();
    int k = 0;
    for (int row = 0; row < view->RowCount(); ++row) {
        const int at = static_cast<int>(FSource->ColumnIndexes.indexOf(QString::number(row)));
        if (selection && at < 0) {
            view->SetIncluded(row, false);
            view->ClearMapping(row);
            continue;
        }
        view->SetIncluded(row, true);
        // an older session file lists its fields without the columns they come from: the
        // rows take them in order, and a row beyond them stays to be mapped
        const int m = selection ? at : k;
        if (m < FDest->FieldCount()) {
            view->MapRow(row, FDest->GetFieldName(m));
            view->SetFormat(row, FDest->GetDateFormat(m));
            view->SetNullIfText(row, FDest->GetNullIf(m));
        } else {
            view->ClearMapping(row);
        }
        ++k;
    }
}

bool TTableFieldMapController::CheckOptions() {
    const QString key = FDest->TableOptions.UpdateKey;
    if (key.isEmpty())
        return true;
    TFieldMapView* view = MapView();
    for (int row = 0; row < view->RowCount(); ++row)
        if (view->Included(row) && view->TargetField(row) == key)
            return true;
    ShowMessage(QStringLiteral("Please check Update Key: ") + key);
    return false;
}

} // namespace quarvel
