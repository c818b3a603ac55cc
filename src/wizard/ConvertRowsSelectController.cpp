/*
 * Connects two groups of wizard controls with the session's options: which rows to convert, and
 * the error limit with the log file. For both, BindControls finds the widgets, CreateView wires
 * them, and LoadOptions and SaveOptions copy values between widgets and options. The row part has
 * a view that reports user changes through DoChange; the other part works on its widgets directly
 * and tests a log file name as soon as it is set. Controls must be bound before CreateView runs,
 * and options of the matching type must be set before loading or saving.
 */
#include "wizard/ConvertRowsSelectController.h"

#include "app/Settings.h"
#include "mainwindow/MainForm.h"
#include "session/ConvertOptions.h"

#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

namespace quarvel {

void TConvertRowsSelectUIPackage::BindControls(QWidget* owner) {
    cbbConvertRows = FindRequired<QComboBox>(owner, QStringLiteral("cbbConvertRows"));
    edtConvertRows = FindRequired<QSpinBox>(owner, QStringLiteral("edtConvertRows"));
    edtSkipRows = FindRequired<QSpinBox>(owner, QStringLiteral("edtSkipRows"));
    lblSkipRows = FindRequired<QLabel>(owner, QStringLiteral("lblSkipRows"));
}

TConvertRowsSelectView::TConvertRowsSelectView(TConvertRowsSelectUIPackage& package)
    : FUI(package) {
    // The start state is set before the signals are connected, so building the view reports no
    // change.
    FUI.cbbConvertRows->setCurrentIndex(0);
    ShowPart(false);
    // QComboBox emits activated for a user's choice but not for setCurrentIndex, so code that
    // selects an entry must call ShowPart itself, as LoadOptions does. Index 0 is the entry
    // without row counts.
    QObject::connect(FUI.cbbConvertRows, &QComboBox::activated, FUI.cbbConvertRows,
                     [this](int index) {
                         ShowPart(index != 0);
                         DoChange();
                     });
    QObject::connect(FUI.edtConvertRows, &QSpinBox::valueChanged, FUI.edtConvertRows,
                     [this] { DoChange(); });
    QObject::connect(FUI.edtSkipRows, &QSpinBox::valueChanged, FUI.edtSkipRows,
                     [this] { DoChange(); });
}

void TConvertRowsSelectView::ShowPart(bool part) {
    FUI.edtConvertRows->setVisible(part);
    FUI.edtSkipRows->setVisible(part);
    FUI.lblSkipRows->setVisible(part);
}

// The view keeps a reference to the package, which therefore has to outlive it.
std::unique_ptr<TDataConvertView> TConvertRowsSelectController::CreateView(TUIPackage* package) {
    auto* rows = dynamic_cast<TConvertRowsSelectUIPackage*>(package);
    if (rows == nullptr)
        throw Exception(
            QStringLiteral("Cast Error: TPartUIPackage to TConvertRowsSelectUIPackage"));
    return std::make_unique<TConvertRowsSelectView>(*rows);
}

TConvertRowsSelectOptions* TConvertRowsSelectController::Rows() const {
    return dynamic_cast<TConvertRowsSelectOptions*>(Options());
}

void TConvertRowsSelectController::SaveOptions() {
    auto& ui = static_cast<TConvertRowsSelectView*>(View())->UI();
    TConvertRowsSelectOptions* rows = Rows();
    rows->LoadRowsType = ui.cbbConvertRows->currentText();
    // With "All" the count is stored as 0, whatever the hidden box still holds.
    rows->LoadRows = rows->LoadRowsType != QStringLiteral("All") ? ui.edtConvertRows->value() : 0;
    rows->SkipRows = ui.edtSkipRows->value();
}

void TConvertRowsSelectController::LoadOptions() {
    auto* view = static_cast<TConvertRowsSelectView*>(View());
    // setValue emits valueChanged just as typing does, and that leads to DoChange; this object
    // therefore lives until the last box is filled.
    TEventsOff off(view);
    auto& ui = view->UI();
    TConvertRowsSelectOptions* rows = Rows();
    // MatchFixedString ignores letter case. A type that is not in the list leaves the selection
    // and the visible boxes as they were.
    const int at = ui.cbbConvertRows->findText(rows->LoadRowsType, Qt::MatchFixedString);
    if (at >= 0) {
        ui.cbbConvertRows->setCurrentIndex(at);
        view->ShowPart(rows->IsPart());
    }
    // A spin box clamps what it is given: with a minimum of 1, the 0 stored for "All" would turn
    // into 1. Such a count leaves the box alone.
    if (rows->LoadRows >= ui.edtConvertRows->minimum())
        ui.edtConvertRows->setValue(rows->LoadRows);
    ui.edtSkipRows->setValue(rows->SkipRows);
}

void TConvertMiscUIPackage::BindControls(QWidget* owner) {
    edtErrorsToAllow = FindRequired<QSpinBox>(owner, QStringLiteral("edtErrorsToAllow"));
    edtLogFile = FindRequired<QLineEdit>(owner, QStringLiteral("edtLogFile"));
}

QString TConvertMiscController::DefaultLogFile() {
    return GetAppDataDir(QStringLiteral("Quarvel")) +
           QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
}

// FUI must be set before SetLogFile, which writes to the edit box. The default name is tested here
// too, so creating this part can already create today's log file.
std::unique_ptr<TDataConvertView> TConvertMiscController::CreateView(TUIPackage* package) {
    FUI = dynamic_cast<TConvertMiscUIPackage*>(package);
    if (FUI == nullptr)
        throw Exception(QStringLiteral("Cast Error: TPartUIPackage to TConvertMiscUIPackage"));
    QObject::connect(FUI->edtLogFile, &QLineEdit::editingFinished, FUI->edtLogFile,
                     [this] { SetLogFile(FUI->edtLogFile->text()); });
    SetLogFile(DefaultLogFile());
    return nullptr;
}

TConvertMiscOptions* TConvertMiscController::Misc() const {
    return dynamic_cast<TConvertMiscOptions*>(Options());
}

// setText does not emit editingFinished, so the handler that calls this method is not entered
// again. A blank name is shown but not tested.
void TConvertMiscController::SetLogFile(const QString& name) {
    FUI->edtLogFile->setText(name);
    if (name.trimmed().isEmpty())
        return;
    // opened for appending: testing a file never empties it
    QFile file(name);
    // Missing folders are created first, and a missing file is created empty by opening it. On
    // failure the box is cleared, so SaveOptions does not store the rejected name.
    if (!QDir().mkpath(QFileInfo(name).absolutePath()) ||
        !file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        ShowMessage(QStringLiteral("Can not create log file \"") + name + QStringLiteral("\": ") +
                    file.errorString() + QStringLiteral(", please select another file."));
        FUI->edtLogFile->clear();
    }
}

void TConvertMiscController::SaveOptions() {
    Misc()->ErrorsToAllow = FUI->edtErrorsToAllow->value();
    Misc()->LogFile = FUI->edtLogFile->text().trimmed();
}

void TConvertMiscController::LoadOptions() {
    FUI->edtErrorsToAllow->setValue(Misc()->ErrorsToAllow);
    SetLogFile(Misc()->LogFile);
}

} // namespace quarvel
