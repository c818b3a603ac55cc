#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace quarvel {

class TDBObjectFactory;
class TCreateTableDlg;

// The database tree of the main window: the tables and views of the chosen schema under a root
// named after the database, and the commands of its pop-up menu: Refresh, Create Table, Drop
// Table, View Table Struct, View Table Data.
class TDBObjectView : public QObject {
public:
    TDBObjectView(QTreeWidget& tree, QLabel& schemaLabel, QComboBox& schemas, QMenu& menu,
                  QObject* parent = nullptr);
    ~TDBObjectView() override;

    // At logon: the schemas, the default one chosen, the tree filled, the commands enabled.
    void Bind(TDBObjectFactory& factory);
    // At logoff: the tree and the schemas emptied, the commands disabled.
    void Unbind();
    void Refresh();
    QString SelectedSchema() const;
    // The selected node's name when it is a table; SelectedObject also takes a view.
    QString SelectedTable() const;
    QString SelectedObject() const;
    // Selects the node of a table or view (tests, and after creating a table).
    bool Select(const QString& name);
    void CreateTable();
    void DropTable();
    void ViewTableStruct();
    // The main window shows the data of the selected object.
    std::function<void()> OnViewData;

    QAction* RefreshAction() const { return FRefresh; }
    QAction* CreateAction() const { return FCreate; }
    QAction* DropAction() const { return FDrop; }
    QAction* StructAction() const { return FStruct; }
    QAction* DataAction() const { return FData; }

private:
    void SelectionChanged();
    QTreeWidgetItem* Tables() const;
    QTreeWidgetItem* Views() const;

    QTreeWidget& FTree;
    QLabel& FSchemaLabel;
    QComboBox& FSchemas;
    QMenu& FMenu;
    TDBObjectFactory* FFactory = nullptr;
    QAction* FRefresh;
    QAction* FCreate;
    QAction* FDrop;
    QAction* FStruct;
    QAction* FData;
    TCreateTableDlg* FStructDialog = nullptr; // made at the first View Table Struct, then kept
};

} // namespace quarvel
