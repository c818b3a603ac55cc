/*
 * Fills a tree with the table and view names of one schema and runs the pop-up menu's commands on
 * the selected node. Bind stores the factory, builds the root with its two groups and calls
 * Refresh; later a schema change, the Refresh command, a created table or a dropped one leads
 * through Refresh again, which rereads both lists. FFactory is null before Bind and after Unbind,
 * and the factory given to Bind must stay alive until Unbind, since only its address is kept.
 */
#include "mainwindow/DBObjectView.h"
#include "mainwindow/CreateTableDlg.h"
#include "mainwindow/MainForm.h"

#include "app/App.h"
#include "db/DBObjectFactory.h"
#include "table/CreateTableCommand.h"
#include "table/TableCreator.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QTreeWidget>

namespace quarvel {

TDBObjectView::TDBObjectView(QTreeWidget& tree, QLabel& schemaLabel, QComboBox& schemas,
                             QMenu& menu, QObject* parent)
    : QObject(parent), FTree(tree), FSchemaLabel(schemaLabel), FSchemas(schemas), FMenu(menu) {
    FTree.setObjectName(QStringLiteral("tvDB"));
    FTree.setHeaderHidden(true);
    FTree.setContextMenuPolicy(Qt::CustomContextMenu);
    // The signal gives the position in viewport coordinates, so the viewport, not the tree itself,
    // maps it to the screen.
    connect(&FTree, &QTreeWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { FMenu.popup(FTree.viewport()->mapToGlobal(at)); });
    connect(&FTree, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
    connect(&FTree, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (OnViewData)
            OnViewData();
    });
    auto add = [this](const QString& caption, const QString& hint, auto slot) {
        auto* a = new QAction(caption, this);
        a->setToolTip(hint);
        a->setStatusTip(hint);
        // Each command starts disabled; Bind and SelectionChanged enable them once there is
        // something to act on.
        a->setEnabled(false);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    FRefresh = add(QStringLiteral("Refresh"), QStringLiteral("Refresh Object Tree"),
                   [this] { Refresh(); });
    FCreate = add(QStringLiteral("Create Table"), QStringLiteral("Create New Table"),
                  [this] { CreateTable(); });
    FDrop =
        add(QStringLiteral("Drop Table"), QStringLiteral("Drop Table"), [this] { DropTable(); });
    FStruct = add(QStringLiteral("View Table Struct"), QStringLiteral("View Table Struct"),
                  [this] { ViewTableStruct(); });
    FData = add(QStringLiteral("View Table Data"), QStringLiteral("View Table Data"), [this] {
        if (OnViewData)
            OnViewData();
    });
    // The commands go above whatever the menu already holds. In an empty menu first is null:
    // insertActions then appends, and no separator is needed.
    QAction* first = FMenu.actions().value(0);
    FMenu.insertActions(first, {FRefresh, FCreate, FDrop, FStruct, FData});
    if (first != nullptr)
        FMenu.insertSeparator(first);
    connect(&FSchemas, &QComboBox::currentTextChanged, this, [this](const QString& schema) {
        // A combo without a current entry reports an empty text, which is no schema to switch to.
        if (FFactory == nullptr || schema.isEmpty())
            return;
        FFactory->GetDictionary().CurrentSchema = schema;
        Refresh();
    });
}

TDBObjectView::~TDBObjectView() = default;

// The groups are found by position, so Bind must add Tables first and Views second under the root.
// Null while the tree is empty.
QTreeWidgetItem* TDBObjectView::Tables() const {
    QTreeWidgetItem* root = FTree.topLevelItem(0);
    return root != nullptr ? root->child(0) : nullptr;
}

QTreeWidgetItem* TDBObjectView::Views() const {
    QTreeWidgetItem* root = FTree.topLevelItem(0);
    return root != nullptr ? root->child(1) : nullptr;
}

void TDBObjectView::Bind(TDBObjectFactory& factory) {
    FFactory = &factory;
    TDBDictionary& dictionary = factory.GetDictionary();
    const bool schemas = dictionary.SupportsSchemas();
    FSchemaLabel.setVisible(schemas);
    FSchemas.setVisible(schemas);
    {
        // FFactory is already set here, so without the blocker filling the combo would fire
        // currentTextChanged and run Refresh for passing values, before the new tree is built.
        const QSignalBlocker block(&FSchemas);
        FSchemas.clear();
        // Without schema support the combo stays empty, and SelectedSchema then passes an empty
        // string to the dictionary calls.
        if (schemas) {
            FSchemas.addItems(dictionary.GetSchemaNames());
            FSchemas.setCurrentText(dictionary.GetDefaultSchema());
            FSchemas.setEnabled(true);
            dictionary.CurrentSchema = dictionary.GetDefaultSchema();
        }
    }
    FTree.clear();
    QStyle* style = QApplication::style();
    auto* root = new QTreeWidgetItem(&FTree, {dictionary.GetDatabaseName()});
    root->setIcon(0, style->standardIcon(QStyle::SP_DriveHDIcon));
    for (const QString& group : {QStringLiteral("Tables"), QStringLiteral("Views")})
        (new QTreeWidgetItem(root, {group}))->setIcon(0, style->standardIcon(QStyle::SP_DirIcon));
    Refresh();
    // Drop and Struct are left out because they depend on the selection: SelectionChanged, called
    // at the end of Refresh, has just set them.
    for (QAction* a : {FRefresh, FCreate, FData})
        a->setEnabled(true);
}

void TDBObjectView::Unbind() {
    // Reset first, so that a slot run while the combo and the tree are emptied finds no factory to
    // work on.
    FFactory = nullptr;
    const QSignalBlocker block(&FSchemas);
    FSchemas.clear();
    FSchemas.setEnabled(false);
    FTree.clear();
    for (QAction* a : {FRefresh, FCreate, FDrop, FStruct, FData})
        a->setEnabled(false);
}

QString TDBObjectView::SelectedSchema() const {
    return FSchemas.currentText();
}

void TDBObjectView::Refresh() {
    if (FFactory == nullptr || Tables() == nullptr)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor restores the cursor on every way out, also when reading the names throws.
    struct TRestore {
        ~TRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    TDBDictionary& dictionary = FFactory->GetDictionary();
    const QString schema = SelectedSchema();
    // both lists are read before the tree changes: a failure leaves the tree as it was
    const QStringList tables = dictionary.GetTableNames(schema);
    const QStringList views = dictionary.GetViewNames(schema);
    QStyle* style = QApplication::style();
    for (QTreeWidgetItem* group : {Tables(), Views()}) {
        // takeChildren only detaches the old nodes, so they must be deleted here.
        qDeleteAll(group->takeChildren());
        const bool isTables = group == Tables();
        const QStringList& names = isTables ? tables : views;
        const QIcon icon =
            style->standardIcon(isTables ? QStyle::SP_FileIcon : QStyle::SP_FileDialogContentsView);
        for (const QString& name : names)
            (new QTreeWidgetItem(group, {name}))->setIcon(0, icon);
        if (names.isEmpty()) {
            // an empty group says so; its line is no object
            auto* none = new QTreeWidgetItem(
                group, {isTables ? QStringLiteral("(no tables)") : QStringLiteral("(no views)")});
            none->setFlags(Qt::ItemIsEnabled);
            none->setForeground(0, QBrush(Qt::gray));
            // The flags make the line unselectable, yet it can still become the current item,
            // which is what SelectedTable and SelectedObject read. This mark lets them and Select
            // pass over it.
            none->setData(0, Qt::UserRole, true);
        }
    }
    FTree.expandAll();
    FTree.scrollToTop();
    // Replacing the nodes need not emit a selection signal, so the state of Drop and Struct is
    // recomputed here.
    SelectionChanged();
}

// Only a direct child of the Tables group counts: the root, the two groups, a view and the "(no
// tables)" line all give an empty string, which callers take as no table.
QString TDBObjectView::SelectedTable() const {
    QTreeWidgetItem* item = FTree.currentItem();
    return item != nullptr && item->parent() != nullptr && item->parent() == Tables() &&
                   !item->data(0, Qt::UserRole).toBool()
               ? item->text(0)
               : QString();
}

QString TDBObjectView::SelectedObject() const {
    QTreeWidgetItem* item = FTree.currentItem();
    return item != nullptr && item->parent() != nullptr &&
                   (item->parent() == Tables() || item->parent() == Views()) &&
                   !item->data(0, Qt::UserRole).toBool()
               ? item->text(0)
               : QString();
}

// Tables are searched before views and letter case is ignored, so "ORDERS" finds "orders", and a
// table wins over a view of the same name. When nothing matches, the selection stays as it was.
bool TDBObjectView::Select(const QString& name) {
    for (QTreeWidgetItem* group : {Tables(), Views()}) {
        if (group == nullptr)
            continue;
        for (int i = 0; i < group->childCount(); ++i)
            if (!group->child(i)->data(0, Qt::UserRole).toBool() &&
                group->child(i)->text(0).compare(name, Qt::CaseInsensitive) == 0) {
                FTree.setCurrentItem(group->child(i));
                return true;
            }
    }
    return false;
}

void TDBObjectView::SelectionChanged() {
    const QString table = SelectedTable();
    FDrop->setEnabled(!table.isEmpty());
    FStruct->setEnabled(!table.isEmpty());
    // Written for a table only: after moving from a table to a view or a group, CurrentTable still
    // holds the last table.
    if (FFactory != nullptr && !table.isEmpty())
        FFactory->GetDictionary().CurrentTable = table;
}

void TDBObjectView::CreateTable() {
    if (FFactory == nullptr)
        return;
    TNewTableCreator creator;
    creator.SetFactory(FFactory);
    if (creator.Execute(SelectedSchema())) {
        // The new table has no node until the lists are reread, so Refresh must come before
        // Select.
        Refresh();
        Select(creator.CreatedTableName);
    }
}

void TDBObjectView::DropTable() {
    const QString table = SelectedTable();
    if (table.isEmpty()) {
        ShowMessage(QStringLiteral("Please select a table."));
        return;
    }
    const QString question = QStringLiteral("Drop table %1?").arg(table);
    // A set AskOkCancel hook answers in place of the dialog. An answer without a value counts as a
    // refusal, so nothing is dropped.
    const std::optional<bool> ok =
        AppHooks().AskOkCancel ? AppHooks().AskOkCancel(question) : AskOkCancelDialog(question);
    if (!ok.value_or(false))
        return;
    // a refusal (a foreign key) raises the server's error; the tree stays as it is
    FFactory->GetSqlExecutor().Execute(
        FFactory->GetDictionary().GetDropTableSql(SelectedSchema(), table));
    Refresh();
}

void TDBObjectView::ViewTableStruct() {
    const QString table = SelectedTable();
    if (table.isEmpty()) {
        ShowMessage(QStringLiteral("Please select a table."));
        return;
    }
    // FFactory is used without a null check: a table name comes from a filled tree, and Unbind
    // empties the tree together with FFactory.
    std::unique_ptr<TTableInfo> info =
        FFactory->GetDictionary().GetTableInfo(SelectedSchema(), table);
    std::unique_ptr<TTableCreator> creator = CreateTableCreator(FFactory->GetDBType());
    creator->SetExecutor(&FFactory->GetSqlExecutor());
    if (FStructDialog == nullptr) {
        // The tree's window becomes the parent and so deletes the dialog; this class never does.
        FStructDialog = new TCreateTableDlg(FTree.window());
        FStructDialog->setObjectName(QStringLiteral("ViewTableStructDlg"));
    }
    FStructDialog->ViewOnly = true;
    FStructDialog->PrepareCreator(*creator);
    FStructDialog->PrepareDictionary(FFactory->GetDictionary(), SelectedSchema());
    FStructDialog->FillFromTableInfo(*info);
    FStructDialog->ShowModal();
    // creator is destroyed on return while the dialog lives on, so the dialog has to let go of its
    // pointer first.
    FStructDialog->ReleaseCreator();
}

} // namespace quarvel
