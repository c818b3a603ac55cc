#pragma once

#include "source/FolderScanner.h"
#include "wizard/DataConvertController.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quarvel {

class TFolderChoiceOptions;

// The controls of the folder page.
class TFolderChoiceUIPackage : public TUIPackage {
public:
    void BindControls(QWidget* owner) override;

    QLineEdit* edtDataFolder = nullptr;
    QComboBox* cbbFilter = nullptr;
    QCheckBox* chkRecursive = nullptr;
    QLabel* lblFileCount = nullptr;
    QPushButton* btnPreview = nullptr;
    QLabel* hintPreview = nullptr;
    QCheckBox* chkMoveFiles = nullptr;
    QLineEdit* edtMoveToFolder = nullptr;
    QLabel* lblMoveToFolder = nullptr;
    QLabel* lblFirstFile = nullptr; // optional
    QCheckBox* chkFileNameAsColumn = nullptr;
    QCheckBox* chkWithoutExt = nullptr;
};

// Which folder, which of its files, and what becomes of them after the import. A change of the
// folder, the filter or "Recursive Folders" makes the file count stale until Preview (or Next)
// scans again; a scan that finds files raises the change.
class TFolderChoiceView : public TDataConvertView {
public:
    explicit TFolderChoiceView(TFolderChoiceUIPackage& package);

    // Scans the folder; false, with a message, when no folder is given or no file matches.
    bool Preview();
    bool CheckInput() override;
    void SetDataFolder(const QString& folder);
    const TFolderScanner& Scanner() const { return FScanner; }
    TFolderChoiceUIPackage& UI() const { return FUI; }

    static constexpr int HintMs = 5000;

private:
    void MarkStale();
    void Scan();
    void ShowCount(int count, const QString& firstFile);

    TFolderChoiceUIPackage& FUI;
    TFolderScanner FScanner;
};

class TFolderChoiceController : public TDataConvertController {
public:
    const char* ClassName() const override { return "TFolderChoiceController"; }
    void SetOptions(TDataConvertModel* model) override;
    void SaveOptions() override;
    void LoadOptions() override;
    TFolderChoiceView* FolderView() const { return static_cast<TFolderChoiceView*>(View()); }
    TFolderChoiceOptions* FolderOptions() const { return FFolderOptions; }

protected:
    std::unique_ptr<TDataConvertView> CreateView(TUIPackage* package) override;

private:
    TFolderChoiceOptions* FFolderOptions = nullptr;
};

} // namespace quarvel
