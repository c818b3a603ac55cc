/*
 * Lets the user design a table in two grids, shows the SQL for it and creates it, or shows a
 * table's structure without edits. The widgets hold the design: WriteDesign fills the grids,
 * ReadDesign builds a fresh design from them, and validation, SQL and type changes work on that
 * copy. PrepareCreator and PrepareDictionary belong before the filling methods, since the offered
 * types and schemas come from them; ViewOnly must be set before ShowModal. The SQL view and Accept
 * each lend the creator a table info and take it back afterwards.
 */
#include "mainwindow/CreateTableDlg.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/Scintilla.h"

#include "table/FieldTypeMap.h"
#include "table/TableCreator.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace quarvel {

namespace {
// The values are grid column numbers, used for cells and for hiding columns, so their order must
// match the header labels set in the constructor.
enum TColumnCell { cName, cType, cDefault, cNotNull, cKey, cIdentity };
enum TIndexCell { iName, iColumns, iKind };

// The lexer is a child of the editor and goes with it. Read-only stops typing, while the dialogs
// still fill the viewer through setText.
QsciScintilla* SqlViewer(QWidget* parent) {
    auto* editor = new QsciScintilla(parent);
    editor->setLexer(new QsciLexerSQL(editor));
    editor->setUtf8(true);
    editor->setReadOnly(true);
    return editor;
}

QTableWidgetItem* Check(bool on) {
    auto* item = new QTableWidgetItem;
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    return item;
}

} // namespace

// --- TSqlMessageForm ---

TSqlMessageForm::TSqlMessageForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SqlMessageForm"));
    setWindowTitle(QStringLiteral("Sql Message"));
    FMessage = new QLabel(this);
    FSql = SqlViewer(this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FMessage);
    layout->addWidget(FSql);
    layout->addWidget(close, 0, Qt::AlignRight);
    resize(560, 360);
}

void TSqlMessageForm::Show(const QString& message, const QString& sql) {
    FMessage->setText(message);
    FSql->setText(sql);
    ExecDialog(*this);
}

QString TSqlMessageForm::Message() const {
    return FMessage->text();
}

QString TSqlMessageForm::SqlText() const {
    return FSql->text();
}

// --- TCreateTableDlg ---

TCreateTableDlg::TCreateTableDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CreateTableDlg"));
    setWindowTitle(QStringLiteral("Create Table"));
    FSchemaLabel = new QLabel(QStringLiteral("Schema"), this);
    FSchema = new QComboBox(this);
    FName = new QLineEdit(this);
    FName->setObjectName(QStringLiteral("edtTableName"));
    FTypeMode = new QComboBox(this);
    FTypeMode->setObjectName(QStringLiteral("cbbTypeMode"));
    // textActivated comes from the user's choice only, so setting the mode from code does not
    // rewrite the column types.
    connect(FTypeMode, &QComboBox::textActivated, this,
            [this](const QString& mode) { SelectTypeMode(mode); });

    FColumns = new QTableWidget(0, 6, this);
    FColumns->setObjectName(QStringLiteral("ColumnGrid"));
    FColumns->setHorizontalHeaderLabels({QStringLiteral("Field Name"), QStringLiteral("Data Type"),
                                         QStringLiteral("Default "), QStringLiteral("Not Null"),
                                         QStringLiteral("Primary Key"),
                                         QStringLiteral("Auto Increament")});
    FColumns->horizontalHeader()->setSectionResizeMode(cName, QHeaderView::Stretch);
    FColumns->setColumnWidth(cType, 150);
    // Acts when the Not Null tick is taken away. Clearing the other two cells can raise
    // itemChanged again, but for their own columns, so it ends there; a cell without an item is
    // skipped.
    connect(FColumns, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // a column that may be NULL is neither key nor identity
        if (item->column() == cNotNull && item->checkState() == Qt::Unchecked) {
            if (QTableWidgetItem* key = FColumns->item(item->row(), cKey))
                key->setCheckState(Qt::Unchecked);
            if (QTableWidgetItem* identity = FColumns->item(item->row(), cIdentity))
                identity->setCheckState(Qt::Unchecked);
        }
    });
    FIndexes = new QTableWidget(0, 3, this);
    FIndexes->setObjectName(QStringLiteral("IndexGrid"));
    FIndexes->setHorizontalHeaderLabels(
        {QStringLiteral("Index Name"), QStringLiteral("Columns"), QStringLiteral("Index Type")});
    FIndexes->horizontalHeader()->setStretchLastSection(true);

    // Both pages get the same handlers, which pick the grid from the current tab rather than from
    // this parameter.
    auto page = [this](QTableWidget* grid) {
        auto* w = new QWidget(this);
        auto* buttons = new QVBoxLayout;
        auto* insert = new QToolButton(w);
        insert->setText(QStringLiteral("+"));
        insert->setToolTip(QStringLiteral("Insert Column"));
        auto* remove = new QToolButton(w);
        remove->setText(QStringLiteral("-"));
        remove->setToolTip(QStringLiteral("Delete Column"));
        connect(insert, &QToolButton::clicked, this, [this] { InsertRow(); });
        connect(remove, &QToolButton::clicked, this, [this] { DeleteRow(); });
        buttons->addWidget(insert);
        buttons->addWidget(remove);
        buttons->addStretch();
        auto* layout = new QHBoxLayout(w);
        layout->addWidget(grid);
        layout->addLayout(buttons);
        return w;
    };
    FPages = new QTabWidget(this);
    // Columns must stay tab 0 and Indexes tab 1: the row buttons, PrepareCreator and Accept
    // address them by number.
    FPages->addTab(page(FColumns), QStringLiteral("Columns"));
    FPages->addTab(page(FIndexes), QStringLiteral("Indexes"));

    auto* design = new QWidget(this);
    auto* top = new QHBoxLayout;
    top->addWidget(FSchemaLabel);
    top->addWidget(FSchema);
    top->addWidget(new QLabel(QStringLiteral("Table Name"), this));
    top->addWidget(FName, 1);
    top->addWidget(new QLabel(QStringLiteral("Field Type "), this));
    top->addWidget(FTypeMode);
    auto* designLayout = new QVBoxLayout(design);
    designLayout->setContentsMargins(0, 0, 0, 0);
    designLayout->addLayout(top);
    designLayout->addWidget(FPages);
    FSql = SqlViewer(this);
    FPanels = new QStackedWidget(this);
    // The design page must stay first, since ShowSql and ShowModal reach it as widget(0).
    FPanels->addWidget(design);
    FPanels->addWidget(FSql);

    FViewButton = new QToolButton(this);
    FViewButton->setText(QStringLiteral("View Form"));
    FViewButton->setPopupMode(QToolButton::MenuButtonPopup);
    auto* viewMenu = new QMenu(FViewButton);
    viewMenu->addAction(QStringLiteral("View SQL"), this, [this] { ShowSql(true); });
    viewMenu->addAction(QStringLiteral("View Form"), this, [this] { ShowSql(false); });
    FViewButton->setMenu(viewMenu);
    connect(FViewButton, &QToolButton::clicked, this,
            [this] { ShowSql(FPanels->currentWidget() != FSql); });
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(ok, &QPushButton::clicked, this, [this] {
        // Accept checks and creates; QDialog's accept, which closes, is called only when it
        // returns true.
        if (Accept())
            accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(FViewButton);
    bottom->addStretch();
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(FPanels);
    layout->addLayout(bottom);
    FMessage = new TSqlMessageForm(this);
    resize(760, 460);
}

TCreateTableDlg::~TCreateTableDlg() = default;

// Keeps a pointer to the creator, which must outlive the dialog's use of it. Hidden columns are
// still read by ReadDesign, so hiding one does not clear its values.
void TCreateTableDlg::PrepareCreator(TTableCreator& creator) {
    FCreator = &creator;
    FColumns->setColumnHidden(cIdentity, !creator.SupportsAutoIncrement());
    FColumns->setColumnHidden(cDefault, !creator.SupportsDefault());
    FColumns->setColumnHidden(cNotNull, !creator.SupportsNotNull());
    FPages->setTabVisible(1, creator.SupportsIndexes());
    // Refilling selects the first entry, so the mode is back at "Auto Detect".
    FTypeMode->clear();
    FTypeMode->addItem(QStringLiteral("Auto Detect"));
    FTypeMode->addItems(creator.DefaultTypeChoices);
}

void TCreateTableDlg::PrepareDictionary(TDBDictionary& dictionary, const QString& schema) {
    FDictionary = &dictionary;
    const bool schemas = dictionary.SupportsSchemas();
    FSchemaLabel->setVisible(schemas);
    FSchema->setVisible(schemas);
    FSchema->clear();
    // The list has been emptied by now, so GetSchemaName returns an empty name for a database
    // without schemas.
    if (!schemas)
        return;
    FSchema->addItems(dictionary.GetSchemaNames());
    // The schema asked for comes first, then the dictionary's current one, then its default. The
    // box is not editable, so a name that is not in the list leaves the selection unchanged.
    FSchema->setCurrentText(schema.isEmpty() ? (dictionary.CurrentSchema.isEmpty()
                                                    ? dictionary.GetDefaultSchema()
                                                    : dictionary.CurrentSchema)
                                             : schema);
}

void TCreateTableDlg::SetTableName(const QString& name) {
    FName->setText(name);
}

QString TCreateTableDlg::GetTableName() const {
    return FName->text().trimmed();
}

QString TCreateTableDlg::GetSchemaName() const {
    // isVisible is false until the dialog is on screen, so a chosen schema is also taken when the
    // box merely holds text.
    return FSchema->isVisible() || !FSchema->currentText().isEmpty() ? FSchema->currentText()
                                                                     : QString();
}

QStringList TCreateTableDlg::TypeModes() const {
    QStringList modes;
    for (int i = 0; i < FTypeMode->count(); ++i)
        modes.append(FTypeMode->itemText(i));
    return modes;
}

void TCreateTableDlg::AddColumnRow(const TTableDesign::TColumn& column) {
    const int row = FColumns->rowCount();
    FColumns->insertRow(row);
    // Holds back itemChanged while the row is filled, so the Not Null rule does not act on a
    // half-built row.
    const QSignalBlocker block(FColumns);
    FColumns->setItem(row, cName, new QTableWidgetItem(column.Name));
    auto* type = new QComboBox(FColumns);
    // Editable, so that a type outside the offered list can be typed; Accept checks the text.
    type->setEditable(true);
    if (FCreator != nullptr)
        type->addItems(FCreator->TypeNames);
    type->setCurrentText(column.DataType);
    // The type lives in a cell widget and not in an item, so it must be read through cellWidget.
    FColumns->setCellWidget(row, cType, type);
    FColumns->setItem(row, cDefault, new QTableWidgetItem(column.DefaultValue));
    FColumns->setItem(row, cNotNull, Check(column.NotNull));
    FColumns->setItem(row, cKey, Check(column.PrimaryKey));
    FColumns->setItem(row, cIdentity, Check(column.AutoIncrement));
}

void TCreateTableDlg::WriteDesign(const TTableDesign& design) {
    // Kept because the proposed types have no cell of their own; ReadDesign takes them from here.
    // The schema and table name are not written by this method, so its callers set them where
    // needed.
    FDesign = design;
    FColumns->setRowCount(0);
    for (const TTableDesign::TColumn& c : design.Columns)
        AddColumnRow(c);
    FIndexes->setRowCount(0);
    for (const TTableDesign::TIndex& index : design.Indexes) {
        const int row = FIndexes->rowCount();
        FIndexes->insertRow(row);
        FIndexes->setItem(row, iName, new QTableWidgetItem(index.Name));
        FIndexes->setItem(row, iColumns, new QTableWidgetItem(index.Columns));
        auto* kind = new QComboBox(FIndexes);
        kind->addItems({QStringLiteral("UNIQUE"), QStringLiteral("NON_UNIQUE")});
        // The box is not editable, so a kind that is neither of the two leaves the first, UNIQUE,
        // selected.
        kind->setCurrentText(index.Kind);
        FIndexes->setCellWidget(row, iKind, kind);
    }
}

TTableDesign TCreateTableDlg::ReadDesign() const {
    TTableDesign d;
    d.ProposedTypes = FDesign.ProposedTypes;
    d.SchemaName = FSchema->isVisible() || !FSchema->currentText().isEmpty()
                       ? FSchema->currentText()
                       : QString();
    d.TableName = FName->text();
    auto text = [](QTableWidget* grid, int row, int column) {
        // A cell that was never filled has no item and counts as empty.
        QTableWidgetItem* item = grid->item(row, column);
        return item != nullptr ? item->text() : QString();
    };
    auto checked = [this](int row, int column) {
        QTableWidgetItem* item = FColumns->item(row, column);
        return item != nullptr && item->checkState() == Qt::Checked;
    };
    for (int r = 0; r < FColumns->rowCount(); ++r) {
        TTableDesign::TColumn c;
        c.Name = text(FColumns, r, cName);
        if (auto* type = qobject_cast<QComboBox*>(FColumns->cellWidget(r, cType)))
            c.DataType = type->currentText().trimmed();
        c.DefaultValue = text(FColumns, r, cDefault);
        c.NotNull = checked(r, cNotNull);
        c.PrimaryKey = checked(r, cKey);
        c.AutoIncrement = checked(r, cIdentity);
        d.Columns.append(c);
    }
    for (int r = 0; r < FIndexes->rowCount(); ++r) {
        TTableDesign::TIndex index;
        index.Name = text(FIndexes, r, iName);
        index.Columns = text(FIndexes, r, iColumns);
        auto* kind = qobject_cast<QComboBox*>(FIndexes->cellWidget(r, iKind));
        index.Kind = kind != nullptr && kind->currentText() == QStringLiteral("UNIQUE")
                         ? QStringLiteral("UNIQUE")
                         : QStringLiteral("NON_UNIQUE");
        d.Indexes.append(index);
    }
    return d;
}

void TCreateTableDlg::FillColumns(const TNameValueList& columns) {
    TTableDesign design;
    if (FCreator != nullptr)
        design.FillFromProposal(columns, *FCreator);
    WriteDesign(design);
    FTypeMode->setCurrentIndex(0);
    FPages->setCurrentIndex(0);
}

void TCreateTableDlg::FillFromTableInfo(const TTableInfo& info) {
    TTableDesign design;
    if (FCreator != nullptr)
        design.FillFromTableInfo(info, *FCreator);
    FSchema->setCurrentText(info.SchemaName);
    FName->setText(design.TableName);
    WriteDesign(design);
    FPages->setCurrentIndex(0);
}

// Applies the mode to a fresh reading, so edits made since the last filling are taken into
// account, and writes back the type cells only, leaving names, ticks and the current row alone.
void TCreateTableDlg::SelectTypeMode(const QString& mode) {
    FTypeMode->setCurrentText(mode);
    TTableDesign design = ReadDesign();
    design.ApplyTypeMode(mode);
    for (int r = 0; r < FColumns->rowCount() && r < design.Columns.size(); ++r)
        if (auto* type = qobject_cast<QComboBox*>(FColumns->cellWidget(r, cType)))
            type->setCurrentText(design.Columns.at(r).DataType);
}

void TCreateTableDlg::InsertRow() {
    const bool columns = FPages->currentIndex() == 0;
    QTableWidget* grid = columns ? FColumns : FIndexes;
    // The new row goes below the current one: row 2 of 5 gives min(2, 4) + 1 = 3. With no current
    // row, -1 gives 0 and it goes on top.
    const int at =
        grid->rowCount() == 0 ? 0 : std::min(grid->currentRow(), grid->rowCount() - 1) + 1;
    // Goes through a design and refills both grids, so the new row gets its type or kind box like
    // the others.
    TTableDesign d = ReadDesign();
    if (columns)
        d.Columns.insert(at, TTableDesign::TColumn{});
    else
        d.Indexes.insert(at, TTableDesign::TIndex{QString(), QString(), QStringLiteral("UNIQUE")});
    WriteDesign(d);
    // The refill dropped the current cell; selecting the new row makes the next insertion follow
    // it.
    grid->setCurrentCell(at, 0);
}

void TCreateTableDlg::DeleteRow() {
    const bool columns = FPages->currentIndex() == 0;
    QTableWidget* grid = columns ? FColumns : FIndexes;
    if (grid->rowCount() == 0)
        return;
    const int row = std::min(grid->currentRow(), grid->rowCount() - 1);
    if (row < 0) {
        ShowMessage(columns ? QStringLiteral("Please select the COLUMN you want to delete.")
                            : QStringLiteral("Please select the INDEX you want to delete."));
        return;
    }
    // Removing from the grid is enough, as ReadDesign counts the grid's own rows.
    grid->removeRow(row);
}

QString TCreateTableDlg::SqlText() const {
    return FSql->text();
}

void TCreateTableDlg::ShowSql(bool sql) {
    if (sql && FCreator != nullptr) {
        // the statement OK would run, or OK's refusal
        TTableDesign design = ReadDesign();
        // Validate may change the design it is given, so this copy serves for the check only and
        // the statement is built from a new reading.
        const TTableDesign::TProblem problem = design.Validate(*FCreator);
        // In view-only mode the statement is shown despite a problem, since nothing will be run.
        if (!problem.Message.isEmpty() && !ViewOnly) {
            FSql->setText(QStringLiteral("-- No statement: ") + problem.Message);
            FPanels->setCurrentWidget(FSql);
            FViewButton->setText(QStringLiteral("View SQL"));
            return;
        }
        std::unique_ptr<TTableInfo> info = ReadDesign().ToTableInfo();
        // The creator gets a plain pointer to an object owned here, so it must be reset before
        // info is destroyed at the end of the block.
        FCreator->SetTableInfo(info.get());
        FCreator->BuildSql();
        FSql->setText(FCreator->GetSql());
        FCreator->SetTableInfo(nullptr);
    }
    FPanels->setCurrentWidget(sql ? static_cast<QWidget*>(FSql) : FPanels->widget(0));
    FViewButton->setText(sql ? QStringLiteral("View SQL") : QStringLiteral("View Form"));
}

bool TCreateTableDlg::Accept() {
    // Nothing is created in view-only mode; true just lets the dialog close, and Created stays
    // false.
    if (ViewOnly)
        return true;
    TTableDesign design = ReadDesign();
    // a type cell takes an offered type or a type text; anything else would go into the
    // statement as it stands
    for (qsizetype r = 0; r < design.Columns.size(); ++r) {
        const QString type = design.Columns.at(r).DataType;
        // An empty type passes here and is left to Validate; offered names match whatever their
        // case.
        if (!type.isEmpty() && !IsColumnTypeText(type) &&
            !(FCreator != nullptr && FCreator->TypeNames.contains(type, Qt::CaseInsensitive))) {
            FPages->setCurrentIndex(0);
            FColumns->setCurrentCell(static_cast<int>(r), cType);
            ShowMessage(QStringLiteral("Invalid Data Type %1, Row: %2").arg(type).arg(r + 1));
            return false;
        }
    }
    if (FCreator == nullptr)
        return false;
    const TTableDesign::TProblem problem = design.Validate(*FCreator);
    if (!problem.Message.isEmpty()) {
        WriteDesign(design); // a cleared primary key shows
        // Brings the user to the place of the problem; for a grid, a negative Row names no single
        // row, and then only the tab changes.
        if (problem.Place == TTableDesign::TPlace::TableName) {
            FName->setFocus();
        } else if (problem.Place == TTableDesign::TPlace::Columns) {
            FPages->setCurrentIndex(0);
            if (problem.Row >= 0)
                FColumns->setCurrentCell(problem.Row, 0);
        } else if (problem.Place == TTableDesign::TPlace::Indexes) {
            FPages->setCurrentIndex(1);
            if (problem.Row >= 0)
                FIndexes->setCurrentCell(problem.Row, 0);
        }
        ShowMessage(problem.Message);
        return false;
    }
    std::unique_ptr<TTableInfo> info = design.ToTableInfo();
    FCreator->SetTableInfo(info.get());
    Created = FCreator->Execute();
    const QString sql = FCreator->GetSql();
    FCreator->SetTableInfo(nullptr);
    FMessage->Show(Created ? QStringLiteral("Table created.")
                           : QStringLiteral("Table create failed.") + QStringLiteral("\n") +
                                 FCreator->ErrorMessage(),
                   sql);
    // False keeps the dialog open after a failed statement, so the design can be corrected and
    // tried again.
    return Created;
}

bool TCreateTableDlg::ShowModal() {
    // Reset so that a result from an earlier showing is not returned again.
    Created = false;
    ShowSql(false);
    // the structure of a table is shown, not edited
    setWindowTitle(ViewOnly ? QStringLiteral("Table Structure: %1").arg(GetTableName())
                            : QStringLiteral("Create Table"));
    FName->setReadOnly(ViewOnly);
    FSchema->setEnabled(!ViewOnly);
    FTypeMode->setEnabled(!ViewOnly);
    // Applies to the rows present now, so the grids must be filled before. Turning off the edit
    // triggers does not stop a click on a check box, so the cell flags are removed as well.
    for (QTableWidget* grid : {FColumns, FIndexes}) {
        grid->setEditTriggers(ViewOnly ? QAbstractItemView::NoEditTriggers
                                       : QAbstractItemView::AllEditTriggers);
        for (int r = 0; r < grid->rowCount(); ++r)
            for (int c = 0; c < grid->columnCount(); ++c) {
                if (QWidget* cell = grid->cellWidget(r, c))
                    cell->setEnabled(!ViewOnly);
                // Flags taken away here are not given back, so a later editable showing needs its
                // rows written anew.
                if (QTableWidgetItem* item = grid->item(r, c); item && ViewOnly)
                    item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable & ~Qt::ItemIsEditable);
            }
    }
    // The view button lies outside the design page and stays, so the SQL can be viewed in both
    // modes.
    for (QToolButton* button : FPanels->widget(0)->findChildren<QToolButton*>())
        button->setVisible(!ViewOnly);
    // Found by the object names given in the constructor; after a rename there the lookup would
    // return null and the text would stay.
    if (auto* ok = findChild<QPushButton*>(QStringLiteral("btnOK")))
        ok->setText(ViewOnly ? QStringLiteral("Close") : QStringLiteral("OK"));
    if (auto* cancel = findChild<QPushButton*>(QStringLiteral("btnCancel")))
        cancel->setVisible(!ViewOnly);
    ExecDialog(*this);
    return Created && !ViewOnly;
}

} // namespace quarvel
