#include "wizard/FolderChoiceController.h"

#include "mainwindow/MainForm.h"
#include "source/FileSourceOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace quarvel {

namespace {
const QChar Quote = QLatin1Char('"');
} // namespace

void TFolderChoiceUIPackage::BindControls(QWidget* owner) {
    edtDataFolder = FindRequired<QLineEdit>(owner, QStringLiteral("edtDataFolder"));
    cbbFilter = FindRequired<QComboBox>(owner, QStringLiteral("cbbFilter"));
    chkRecursive = FindRequired<QCheckBox>(owner, QStringLiteral("chkRecursive"));
    lblFileCount = FindRequired<QLabel>(owner, QStringLiteral("lblFileCount"));
    btnPreview = FindRequired<QPushButton>(owner, QStringLiteral("btnPreview"));
    hintPreview = FindRequired<QLabel>(owner, QStringLiteral("hintPreview"));
    chkMoveFiles = FindRequired<QCheckBox>(owner, QStringLiteral("chkMoveFiles"));
    edtMoveToFolder = FindRequired<QLineEdit>(owner, QStringLiteral("edtMoveToFolder"));
    lblMoveToFolder = FindRequired<QLabel>(owner, QStringLiteral("lblMoveToFolder"));
    lblFirstFile = FindOptional<QLabel>(owner, QStringLiteral("lblFirstFile"));
    chkFileNameAsColumn = FindRequired<QCheckBox>(owner, QStringLiteral("chkFileNameAsColumn"));
    chkWithoutExt = FindRequired<QCheckBox>(owner, QStringLiteral("chkWithoutExt"));
}

// --- TFolderChoiceView ---

TFolderChoiceView::TFolderChoiceView(TFolderChoiceUIPackage& package) : FUI(package) {
    QObject* context = FUI.btnPreview;
    QObject::connect(FUI.edtDataFolder, &QLineEdit::textChanged, context, [this] { MarkStale(); });
    QObject::connect(FUI.cbbFilter, &QComboBox::currentTextChanged, context,
                     [this] { MarkStale(); });
    QObject::connect(FUI.chkRecursive, &QCheckBox::clicked, context, [this] { MarkStale(); });
    QObject::connect(FUI.chkFileNameAsColumn, &QCheckBox::toggled, FUI.chkWithoutExt,
                     &QWidget::setEnabled);
    QObject::connect(FUI.chkMoveFiles, &QCheckBox::toggled, FUI.edtMoveToFolder->parentWidget(),
                     &QWidget::setEnabled);
    QObject::connect(FUI.btnPreview, &QPushButton::clicked, context, [this] { Preview(); });
    FUI.chkWithoutExt->setEnabled(FUI.chkFileNameAsColumn->isChecked());
    FUI.edtMoveToFolder->parentWidget()->setEnabled(FUI.chkMoveFiles->isChecked());
    FUI.hintPreview->hide();
}

void TFolderChoiceView::MarkStale() {
    if (EventsDisabled())
        return;
    FScanner.Clear();
    FUI.lblFileCount->setText(QStringLiteral("Files :"));
    if (FUI.lblFirstFile)
        FUI.lblFirstFile->setText(QStringLiteral("First File :"));
    FUI.hintPreview->setText(QStringLiteral("Click ") + Quote + QStringLiteral("Preview") + Quote +
                             QStringLiteral(" button to see the chanage"));
    FUI.hintPreview->show();
    QTimer::singleShot(HintMs, FUI.hintPreview, &QWidget::hide);
}

void TFolderChoiceView::ShowCount(int count, const QString& firstFile) {
    FUI.lblFileCount->setText(QStringLiteral("Files : ") + QString::number(count));
    if (FUI.lblFirstFile)
        FUI.lblFirstFile->setText(QStringLiteral("First File : ") + firstFile);
}

void TFolderChoiceView::Scan() {
    FScanner.Clear();
    // no folder, no scan: an empty name never lists the file system's root
    const QString folder = FUI.edtDataFolder->text().trimmed();
    if (folder.isEmpty())
        return;
    FScanner.SetFolder(folder);
    FScanner.SetFilter(FUI.cbbFilter->currentText());
    FScanner.SetRecursive(FUI.chkRecursive->isChecked());
    try {
        FScanner.Scan();
    } catch (const Exception& e) {
        // a folder that cannot be listed has no files to offer; the reason is shown
        FScanner.Clear();
        ShowMessage(e.Message());
    }
    ShowCount(FScanner.Count(), FScanner.FirstFile());
}

bool TFolderChoiceView::Preview() {
    FUI.hintPreview->hide();
    if (FUI.edtDataFolder->text().trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("Please select data folder."));
        FUI.edtDataFolder->setFocus();
        return false;
    }
    Scan();
    if (FScanner.Count() > 0) {
        DoChange();
        return true;
    }
    ShowMessage(QStringLiteral("No ") + FUI.cbbFilter->currentText() +
                QStringLiteral(" file in this folder."));
    return false;
}

bool TFolderChoiceView::CheckInput() {
    const QString folder = FUI.edtDataFolder->text().trimmed();
    if (folder.isEmpty()) {
        ShowMessage(QStringLiteral("Please select data folder."));
        FUI.edtDataFolder->setFocus();
        return false;
    }
    if (FUI.chkMoveFiles->isChecked()) {
        const QString moveTo = FUI.edtMoveToFolder->text().trimmed();
        QString problem;
        if (moveTo.isEmpty())
            problem = QStringLiteral("Please select Move To Folder.");
        else if (!QFileInfo(moveTo).isDir())
            problem = QStringLiteral("The Move To Folder ") + Quote + moveTo + Quote +
                      QStringLiteral(" not exists.");
        else
            problem = TFolderChoiceOptions::MoveFolderConflict(folder, moveTo,
                                                               FUI.chkRecursive->isChecked());
        if (!problem.isEmpty()) {
            ShowMessage(problem);
            FUI.edtMoveToFolder->setFocus();
            return false;
        }
    }
    if (FScanner.Count() == 0)
        Scan();
    if (FScanner.Count() == 0) {
        FUI.edtDataFolder->setFocus();
        return false;
    }
    return true;
}

void TFolderChoiceView::SetDataFolder(const QString& folder) {
    if (folder.trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("Please select a data folder."));
        FUI.edtDataFolder->setFocus();
        return;
    }
    FUI.edtDataFolder->setText(folder);
}

// --- TFolderChoiceController ---

void TFolderChoiceController::SetOptions(TDataConvertModel* model) {
    TDataConvertController::SetOptions(model);
    FFolderOptions = dynamic_cast<TFolderChoiceOptions*>(model);
    if (model != nullptr && FFolderOptions == nullptr)
        throw Exception(QStringLiteral("Cast Error: TDataConvertModel to TFolderChoiceOptions"));
}

std::unique_ptr<TDataConvertView> TFolderChoiceController::CreateView(TUIPackage* package) {
    auto* folder = dynamic_cast<TFolderChoiceUIPackage*>(package);
    if (folder == nullptr)
        throw Exception(QStringLiteral("Cast Error: TPartUIPackage to TFolderChoiceUIPackage"));
    return std::make_unique<TFolderChoiceView>(*folder);
}

void TFolderChoiceController::SaveOptions() {
    const TFolderChoiceUIPackage& ui = FolderView()->UI();
    FFolderOptions->DataFolder = ui.edtDataFolder->text().trimmed();
    FFolderOptions->Filter = ui.cbbFilter->currentText();
    FFolderOptions->Recursive = ui.chkRecursive->isChecked();
    FFolderOptions->FileNameAsColumn = ui.chkFileNameAsColumn->isChecked();
    FFolderOptions->WithoutExt = ui.chkWithoutExt->isChecked();
    FFolderOptions->MoveFiles = ui.chkMoveFiles->isChecked();
    FFolderOptions->MoveToFolder = ui.edtMoveToFolder->text().trimmed();
}

void TFolderChoiceController::LoadOptions() {
    TFolderChoiceView* view = FolderView();
    const TFolderChoiceUIPackage& ui = view->UI();
    TEventsOff off(view);
    view->SetDataFolder(FFolderOptions->DataFolder);
    ui.cbbFilter->setCurrentText(FFolderOptions->Filter);
    ui.chkRecursive->setChecked(FFolderOptions->Recursive);
    ui.chkFileNameAsColumn->setChecked(FFolderOptions->FileNameAsColumn);
    ui.chkWithoutExt->setChecked(FFolderOptions->WithoutExt);
    ui.chkMoveFiles->setChecked(FFolderOptions->MoveFiles);
    ui.edtMoveToFolder->setText(FFolderOptions->MoveToFolder);
    ui.lblFileCount->setText(QStringLiteral("Files : ") +
                             QString::number(FFolderOptions->GetItemCount()));
    if (ui.lblFirstFile)
        ui.lblFirstFile->setText(QStringLiteral("First File : ") +
                                 FFolderOptions->GetFirstItemPath());
}

} // namespace quarvel
