#pragma once

#include "wizard/DataConvertController.h"

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace quarvel {

class TDBObjectFactory;
class TDestTableCreator;
class TSourceOptions;
class TTableDestOptions;

// The controls of the destination table part of the target page.
class TTableDestUIPackage : public TUIPackage {
public:
    void BindControls(QWidget* owner) override;

    QLabel* lblDestSchema = nullptr;
    QComboBox* cbbDestSchema = nullptr;
    QComboBox* cbbDestTable = nullptr;
    QToolButton* btnNewTable = nullptr;
    QToolButton* btnRefreshTables = nullptr;
    QComboBox* cbbLoadType = nullptr;
    QLabel* lblUpdateKey = nullptr;
    QComboBox* cbbUpdateKey = nullptr;
    QCheckBox* chkSaveToSql = nullptr;
    QLineEdit* edtSqlFile = nullptr;
    QComboBox* cbbEncoding = nullptr;
};

// Schema and table of the target database, how rows are loaded (with the key of an update),
// and the optional SQL file. The schema and the table move together: a schema change with a
// table selected is a table choice.
class TTableDestView : public TDataConvertView {
public:
    TTableDestView(TTableDestUIPackage& package, TDBObjectFactory& factory);
    ~TTableDestView() override;

    QString GetSchema() const;
    void SetSchema(const QString& name);
    QString GetTable() const;
    void SetTable(const QString& name);
    QString GetLoadType() const;
    void SetLoadType(const QString& name);
    QString GetUpdateKey() const;
    void SetUpdateKey(const QString& name);
    bool GetSaveToSql() const;
    void SetSaveToSql(bool on);
    QString GetSqlFile() const;
    void SetSqlFile(const QString& name);
    QString GetEncoding() const;
    void SetEncoding(const QString& text);
    bool CheckInput() override;

    void SetSource(TSourceOptions* source) { FSource = source; }
    // Runs the table design on the source's columns; selects the created table.
    void NewTable();
    void RefreshTables();
    // Selects the table named after the source's record container, when there is one.
    bool SourceChanged(const QString& name);

private:
    void FillSchemas();
    void FillTables();
    void FillUpdateKeys();
    void ShowUpdateKey();

    TTableDestUIPackage& FUI;
    TDBObjectFactory& FFactory;
    std::unique_ptr<TDestTableCreator> FCreator;
    TSourceOptions* FSource = nullptr;
};

class TTableDestController : public TDataConvertController {
public:
    const char* ClassName() const override { return "TTableDestController"; }
    explicit TTableDestController(TDBObjectFactory& factory) : FFactory(factory) {}
    void SetOptions(TDataConvertModel* model) override;
    void SaveOptions() override;
    void LoadOptions() override;
    // An SQL file may not be the source or the log file it would overwrite.
    bool CheckOptions() override;
    void SetSourceOptions(TSourceOptions* source);
    // Other files of the session the SQL file must not be.
    std::function<QStringList()> ProtectedFiles;
    void SourceChanged();
    TTableDestView* TableView() const { return static_cast<TTableDestView*>(View()); }
    TTableDestOptions* TableOptions() const { return FTableOptions; }

protected:
    std::unique_ptr<TDataConvertView> CreateView(TUIPackage* package) override;

private:
    TDBObjectFactory& FFactory;
    TTableDestOptions* FTableOptions = nullptr;
    TSourceOptions* FSource = nullptr;
};

} // namespace quarvel
