/*
 * Connects the destination controls of a wizard page with the options object that stores their
 * values. The view fills its combos from the database dictionary, and the lists depend on each
 * other: the schema decides the tables, and the table decides the key columns. User edits end in
 * DoChange, while the controller copies values both ways through the view's getters and setters.
 * Loading has to follow the order schema, table, key, because the earlier setters refill the later
 * lists. CheckOptions reads the stored options, so SaveOptions belongs before it.
 */
#include "wizard/TableDestController.h"

#include "db/DBObjectFactory.h"
#include "engine/DestOptions.h"
#include "mainwindow/MainForm.h"
#include "platform/Paths.h"
#include "source/SourceOptions.h"
#include "table/CreateTableCommand.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace quarvel {

// The strings are the object names TSetTableDlg gives its controls, so a rename has to be made in
// both places. The view uses these pointers untested, which makes binding a precondition of
// building it.
void TTableDestUIPackage::BindControls(QWidget* owner) {
    lblDestSchema = FindRequired<QLabel>(owner, QStringLiteral("lblDestSchema"));
    cbbDestSchema = FindRequired<QComboBox>(owner, QStringLiteral("cbbDestSchema"));
    cbbDestTable = FindRequired<QComboBox>(owner, QStringLiteral("cbbDestTable"));
    btnNewTable = FindRequired<QToolButton>(owner, QStringLiteral("btnNewTable"));
    btnRefreshTables = FindRequired<QToolButton>(owner, QStringLiteral("btnRefreshTables"));
    cbbLoadType = FindRequired<QComboBox>(owner, QStringLiteral("cbbLoadType"));
    lblUpdateKey = FindRequired<QLabel>(owner, QStringLiteral("lblUpdateKey"));
    cbbUpdateKey = FindRequired<QComboBox>(owner, QStringLiteral("cbbUpdateKey"));
    chkSaveToSql = FindRequired<QCheckBox>(owner, QStringLiteral("chkSaveToSql"));
    edtSqlFile = FindRequired<QLineEdit>(owner, QStringLiteral("edtSqlFile"));
    cbbEncoding = FindRequired<QComboBox>(owner, QStringLiteral("cbbEncoding"));
}

// The lists are filled before the signals are connected, so the first fill reports no change.
// Schemas come first because FillTables asks GetSchema which tables to list.
TTableDestView::TTableDestView(TTableDestUIPackage& package, TDBObjectFactory& factory)
    : FUI(package), FFactory(factory), FCreator(std::make_unique<TDestTableCreator>(factory)) {
    FillSchemas();
    FillTables();
    // activated is emitted for a choice by the user, not for setCurrentIndex, so setters and
    // refills do not run this handler. Errors are caught because an exception must not leave a Qt
    // slot. DoChange runs even after a failure, since the schema shown has already changed.
    QObject::connect(FUI.cbbDestSchema, &QComboBox::activated, FUI.cbbDestSchema, [this] {
        try {
            FillTables();
            FillUpdateKeys();
        } catch (const Exception& e) {
            ShowMessage(e.Message());
        }
        DoChange();
    });
    QObject::connect(FUI.cbbDestTable, &QComboBox::activated, FUI.cbbDestTable, [this] {
        try {
            FillUpdateKeys();
        } catch (const Exception& e) {
            ShowMessage(e.Message());
        }
        DoChange();
    });
    QObject::connect(FUI.cbbLoadType, &QComboBox::activated, FUI.cbbLoadType, [this] {
        ShowUpdateKey();
        DoChange();
    });
    // Unlike activated, currentTextChanged also reports typed text and changes made by code, so
    // FillUpdateKeys and LoadOptions hold a TEventsOff while they rewrite this combo.
    QObject::connect(FUI.cbbUpdateKey, &QComboBox::currentTextChanged, FUI.cbbUpdateKey,
                     [this] { DoChange(); });
    QObject::connect(FUI.chkSaveToSql, &QCheckBox::toggled, FUI.chkSaveToSql, [this](bool on) {
        // The parent is enabled too, because in Qt a child of a disabled widget stays disabled and
        // the page starts with the whole file name control switched off.
        FUI.edtSqlFile->parentWidget()->setEnabled(on);
        FUI.edtSqlFile->setEnabled(on);
        FUI.cbbEncoding->setEnabled(on);
        DoChange();
    });
    QObject::connect(FUI.edtSqlFile, &QLineEdit::editingFinished, FUI.edtSqlFile,
                     [this] { DoChange(); });
    QObject::connect(FUI.cbbEncoding, &QComboBox::activated, FUI.cbbEncoding,
                     [this] { DoChange(); });
    QObject::connect(FUI.btnNewTable, &QToolButton::clicked, FUI.btnNewTable, [this] {
        try {
            NewTable();
        } catch (const Exception& e) {
            ShowMessage(e.Message());
        }
    });
    QObject::connect(FUI.btnRefreshTables, &QToolButton::clicked, FUI.btnRefreshTables, [this] {
        try {
            RefreshTables();
        } catch (const Exception& e) {
            ShowMessage(e.Message());
        }
    });
}

TTableDestView::~TTableDestView() = default;

void TTableDestView::FillSchemas() {
    TDBDictionary& dictionary = FFactory.GetDictionary();
    const bool schemas = dictionary.SupportsSchemas();
    FUI.lblDestSchema->setVisible(schemas);
    FUI.cbbDestSchema->setVisible(schemas);
    FUI.cbbDestSchema->clear();
    FUI.cbbDestSchema->addItems(dictionary.GetSchemaNames());
    const int at = FUI.cbbDestSchema->findText(dictionary.GetDefaultSchema());
    // Takes the default schema when it is listed, otherwise the first entry, and -1 for an empty
    // list. With schemas a and b, default b gives index 1 and default c gives 0.
    FUI.cbbDestSchema->setCurrentIndex(at >= 0 ? at : (FUI.cbbDestSchema->count() > 0 ? 0 : -1));
}

QString TTableDestView::GetSchema() const {
    const QString schema = FUI.cbbDestSchema->currentText();
    return schema.isEmpty() ? FFactory.GetDictionary().GetDefaultSchema() : schema;
}

// An unknown name falls back to the first schema, while an empty name changes nothing. The table
// list is refilled but the update keys are not, so the caller goes on to SetTable.
void TTableDestView::SetSchema(const QString& name) {
    if (name == FUI.cbbDestSchema->currentText())
        return;
    int at = FUI.cbbDestSchema->findText(name);
    if (at < 0 && !name.isEmpty() && FUI.cbbDestSchema->count() > 0)
        at = 0;
    if (at < 0)
        return;
    FUI.cbbDestSchema->setCurrentIndex(at);
    FillTables();
}

void TTableDestView::FillTables() {
    // a table of the same name in the new schema stays selected
    const QString table = FUI.cbbDestTable->currentText();
    FUI.cbbDestTable->clear();
    FUI.cbbDestTable->addItems(FFactory.GetDictionary().GetTableNames(GetSchema()));
    // The -1 for a vanished table must be applied as well: adding items to an emptied combo
    // selects its first entry, which would pick a table the user never chose.
    FUI.cbbDestTable->setCurrentIndex(FUI.cbbDestTable->findText(table));
}

QString TTableDestView::GetTable() const {
    return FUI.cbbDestTable->currentText();
}

// The match is exact, including case. An unlisted name clears the selection, and FillUpdateKeys
// then leaves the key list empty.
void TTableDestView::SetTable(const QString& name) {
    FUI.cbbDestTable->setCurrentIndex(FUI.cbbDestTable->findText(name));
    FillUpdateKeys();
}

// Keeps the key text across a table change if the new table has a column of that name. Otherwise
// the final index of -1 also empties the edit field.
void TTableDestView::FillUpdateKeys() {
    const QString typed = FUI.cbbUpdateKey->currentText();
    TEventsOff off(this);
    FUI.cbbUpdateKey->clear();
    FUI.cbbUpdateKey->setEditText(QString());
    if (FUI.cbbDestTable->currentIndex() < 0)
        return;
    TDBDictionary& dictionary = FFactory.GetDictionary();
    // Unique columns lead and the other fields follow without repeats: unique id with fields name,
    // id, code gives id, name, code.
    QStringList keys = dictionary.GetUniqueColumns(GetSchema(), GetTable());
    for (const QString& field : dictionary.GetFieldNames(GetSchema(), GetTable()))
        if (!keys.contains(field))
            keys.append(field);
    FUI.cbbUpdateKey->addItems(keys);
    FUI.cbbUpdateKey->setCurrentIndex(FUI.cbbUpdateKey->findText(typed));
}

void TTableDestView::ShowUpdateKey() {
    const QString type = GetLoadType();
    const bool key = type == QStringLiteral("Update") || type == QStringLiteral("Upsert");
    FUI.lblUpdateKey->setVisible(key);
    FUI.cbbUpdateKey->setVisible(key);
}

QString TTableDestView::GetLoadType() const {
    return FUI.cbbLoadType->currentText();
}

// An unknown name keeps the current type. ShowUpdateKey is called directly because setCurrentIndex
// does not emit activated.
void TTableDestView::SetLoadType(const QString& name) {
    const int at = FUI.cbbLoadType->findText(name);
    if (at >= 0)
        FUI.cbbLoadType->setCurrentIndex(at);
    ShowUpdateKey();
}

// A key left in the hidden combo is not returned: with "id" in the combo and type Append the
// result is empty, so SaveOptions stores no stale key.
QString TTableDestView::GetUpdateKey() const {
    return GetLoadType() == QStringLiteral("Update") || GetLoadType() == QStringLiteral("Upsert")
               ? FUI.cbbUpdateKey->currentText().trimmed()
               : QString();
}

// A key that is not in the list is kept as typed text, which works because the combo is editable.
// Call it after SetTable, whose refill would drop such a text.
void TTableDestView::SetUpdateKey(const QString& name) {
    const int at = FUI.cbbUpdateKey->findText(name);
    if (at >= 0)
        FUI.cbbUpdateKey->setCurrentIndex(at);
    else
        FUI.cbbUpdateKey->setEditText(name);
}

bool TTableDestView::GetSaveToSql() const {
    return FUI.chkSaveToSql->isChecked();
}

// toggled is emitted only when the state changes, so the enabling is repeated here for a box that
// already has the wanted state.
void TTableDestView::SetSaveToSql(bool on) {
    FUI.chkSaveToSql->setChecked(on);
    FUI.edtSqlFile->parentWidget()->setEnabled(on);
    FUI.edtSqlFile->setEnabled(on);
    FUI.cbbEncoding->setEnabled(on);
}

QString TTableDestView::GetSqlFile() const {
    return FUI.edtSqlFile->text().trimmed();
}
void TTableDestView::SetSqlFile(const QString& name) {
    FUI.edtSqlFile->setText(name);
}
QString TTableDestView::GetEncoding() const {
    return FUI.cbbEncoding->currentText();
}

void TTableDestView::SetEncoding(const QString& text) {
    const int at = FUI.cbbEncoding->findText(text);
    if (at >= 0)
        FUI.cbbEncoding->setCurrentIndex(at);
}

// Stops at the first missing entry, shows its message and puts the focus on that control. The SQL
// file name matters only while its box is checked.
bool TTableDestView::CheckInput() {
    auto refuse = [](const QString& message, QWidget* focus) {
        ShowMessage(message);
        focus->setFocus();
        return false;
    };
    if (GetTable().trimmed().isEmpty())
        return refuse(QStringLiteral("select table name"), FUI.cbbDestTable);
    if (GetLoadType().trimmed().isEmpty())
        return refuse(QStringLiteral("select load type"), FUI.cbbLoadType);
    if ((GetLoadType() == QStringLiteral("Update") || GetLoadType() == QStringLiteral("Upsert")) &&
        GetUpdateKey().isEmpty())
        return refuse(QStringLiteral("select update key"), FUI.cbbUpdateKey);
    if (GetSaveToSql() && GetSqlFile().isEmpty())
        return refuse(QStringLiteral("enter SQL file name"), FUI.edtSqlFile);
    return true;
}

// Without a source, or when Execute returns false, the page stays as it was. Afterwards the schema
// is set before the tables are listed, and the list is filled before SetTable searches it.
void TTableDestView::NewTable() {
    if (FSource == nullptr)
        return;
    FCreator->Schema = GetSchema();
    FCreator->SetSourceOptions(FSource);
    if (!FCreator->Execute())
        return;
    // the page follows the table to where it was created
    const QString schema = FCreator->GetSchemaName();
    const QString table = FCreator->GetTableName().trimmed();
    FUI.cbbDestSchema->setCurrentIndex(FUI.cbbDestSchema->findText(schema));
    FillTables();
    SetTable(table);
    DoChange();
}

// FillTables alone would keep the selection; SetTable is added to reload the key columns of the
// table.
void TTableDestView::RefreshTables() {
    const QString table = GetTable();
    FillTables();
    SetTable(table);
}

// MatchFixedString ignores case, so a source named Orders selects a table ORDERS. The result is
// true whenever a match exists, even if that table was already selected.
bool TTableDestView::SourceChanged(const QString& name) {
    if (name.isEmpty() || FUI.cbbDestTable->findText(name, Qt::MatchFixedString) < 0)
        return false;
    FUI.cbbDestTable->setCurrentIndex(FUI.cbbDestTable->findText(name, Qt::MatchFixedString));
    FillUpdateKeys();
    return true;
}

std::unique_ptr<TDataConvertView> TTableDestController::CreateView(TUIPackage* package) {
    auto* table = dynamic_cast<TTableDestUIPackage*>(package);
    if (table == nullptr)
        throw Exception(QStringLiteral("Cast Error: TPartUIPackage to TTableDestUIPackage"));
    auto view = std::make_unique<TTableDestView>(*table, FFactory);
    // SetSourceOptions may have run before there was a view, so the remembered source is handed
    // over here.
    view->SetSource(FSource);
    return view;
}

// A model of another type leaves FTableOptions null. Saving, loading and checking use it untested,
// so a TTableDestOptions has to be set first.
void TTableDestController::SetOptions(TDataConvertModel* model) {
    TDataConvertController::SetOptions(model);
    FTableOptions = dynamic_cast<TTableDestOptions*>(model);
}

void TTableDestController::SetSourceOptions(TSourceOptions* source) {
    FSource = source;
    if (TableView() != nullptr)
        TableView()->SetSource(source);
}

void TTableDestController::SaveOptions() {
    TTableDestView* view = TableView();
    // one schema for both: the table is always looked for where the page shows it
    FTableOptions->SchemaOptions.DestSchema = view->GetSchema();
    FTableOptions->TableOptions.DestSchema = view->GetSchema();
    FTableOptions->TableOptions.DestTable = view->GetTable().trimmed();
    FTableOptions->TableOptions.LoadType = view->GetLoadType();
    FTableOptions->TableOptions.UpdateKey = view->GetUpdateKey();
    FTableOptions->TableOptions.SaveToSql = view->GetSaveToSql();
    FTableOptions->TableOptions.SaveToSqlFile = view->GetSqlFile();
    FTableOptions->TableOptions.SqlToSqlEncoding = view->GetEncoding();
}

// Events are off because setting the key text and the check box would otherwise report changes
// while the page is half loaded.
void TTableDestController::LoadOptions() {
    TTableDestView* view = TableView();
    TEventsOff off(view);
    // The schema in SchemaOptions wins over the one in TableOptions. If both are empty, the page
    // keeps the schema it already shows.
    QString schema = FTableOptions->SchemaOptions.DestSchema;
    if (schema.isEmpty())
        schema = FTableOptions->TableOptions.DestSchema;
    if (!schema.isEmpty())
        view->SetSchema(schema);
    view->SetTable(FTableOptions->TableOptions.DestTable);
    view->SetLoadType(FTableOptions->TableOptions.LoadType);
    view->SetUpdateKey(FTableOptions->TableOptions.UpdateKey);
    view->SetSaveToSql(FTableOptions->TableOptions.SaveToSql);
    view->SetSqlFile(FTableOptions->TableOptions.SaveToSqlFile);
    view->SetEncoding(FTableOptions->TableOptions.SqlToSqlEncoding);
}

// Compares the stored file name, not the text on the page, with the session's other files. Without
// SQL output or a ProtectedFiles callback there is nothing to compare and the check passes.
bool TTableDestController::CheckOptions() {
    const TDestTableOptions& table = FTableOptions->TableOptions;
    if (!table.SaveToSql || !ProtectedFiles)
        return true;
    for (const QString& file : ProtectedFiles()) {
        if (platform::SameFile(table.SaveToSqlFile, file)) {
            ShowMessage(QStringLiteral("The SQL file \"%1\" is the file \"%2\" of this session; "
                                       "choose another SQL file.")
                            .arg(table.SaveToSqlFile, file));
            return false;
        }
    }
    return true;
}

void TTableDestController::SourceChanged() {
    if (FSource == nullptr || TableView() == nullptr)
        return;
    // ViewChanged is called here because selecting the table by code does not emit activated.
    if (TableView()->SourceChanged(FSource->GetSourceName()))
        ViewChanged();
}

} // namespace quarvel
