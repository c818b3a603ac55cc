#pragma once

#include "table/CreateTableCommand.h"
#include "table/TableDesign.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTableWidget;
class QToolButton;
class QsciScintilla;

namespace quarvel {

// "Sql Message": a statement's outcome and its text.
class TSqlMessageForm : public QDialog {
public:
    explicit TSqlMessageForm(QWidget* parent = nullptr);
    void Show(const QString& message, const QString& sql);
    QString Message() const;
    QString SqlText() const;

private:
    QLabel* FMessage;
    QsciScintilla* FSql;
};

// "Create Table": the table design dialog. The rules (filling, type modes, validation, the
// table description) are TTableDesign's; this window shows them. A type cell takes one of the
// offered types or a type text (a name with (n), (n, m) or (MAX)).
class TCreateTableDlg : public QDialog, public TCreateTableDialog {
public:
    QUARVEL_CLASS(TCreateTableDlg)
    explicit TCreateTableDlg(QWidget* parent = nullptr);
    ~TCreateTableDlg() override;

    void PrepareCreator(TTableCreator& creator) override;
    void PrepareDictionary(TDBDictionary& dictionary, const QString& schema) override;
    void SetTableName(const QString& name) override;
    QString GetTableName() const override;
    QString GetSchemaName() const override;
    void FillColumns(const TNameValueList& columns) override;
    bool ShowModal() override;
    // The rows of an existing table (View Table Struct).
    void FillFromTableInfo(const TTableInfo& info);
    // Forgets the creator of the last showing.
    void ReleaseCreator() { FCreator = nullptr; }
    // Validates; when the design is valid, creates the table and shows the outcome. True when the
    // dialog may close.
    bool Accept();
    void ShowSql(bool sql);
    void SelectTypeMode(const QString& mode);

    bool ViewOnly = false;
    bool Created = false;
    QTableWidget* ColumnGrid() const { return FColumns; }
    QTableWidget* IndexGrid() const { return FIndexes; }
    QLineEdit* TableNameEdit() const { return FName; }
    TSqlMessageForm* MessageForm() const { return FMessage; }
    QString SqlText() const;
    QStringList TypeModes() const;

private:
    void AddColumnRow(const TTableDesign::TColumn& column);
    void InsertRow();
    void DeleteRow();
    TTableDesign ReadDesign() const;
    void WriteDesign(const TTableDesign& design);

    TTableCreator* FCreator = nullptr;
    TDBDictionary* FDictionary = nullptr;
    TTableDesign FDesign;
    QLabel* FSchemaLabel;
    QComboBox* FSchema;
    QLineEdit* FName;
    QComboBox* FTypeMode;
    QTabWidget* FPages;
    QTableWidget* FColumns;
    QTableWidget* FIndexes;
    QStackedWidget* FPanels;
    QsciScintilla* FSql;
    QToolButton* FViewButton;
    TSqlMessageForm* FMessage;
};

} // namespace quarvel
