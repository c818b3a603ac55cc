#pragma once

#include "wizard/DataConvertController.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace quarvel {

class TConvertMiscOptions;
class TConvertRowsSelectOptions;

// Which rows are converted: all, or a number of them after skipping some.
class TConvertRowsSelectUIPackage : public TUIPackage {
public:
    void BindControls(QWidget* owner) override;
    QComboBox* cbbConvertRows = nullptr;
    QSpinBox* edtConvertRows = nullptr;
    QSpinBox* edtSkipRows = nullptr;
    QLabel* lblSkipRows = nullptr;
};

class TConvertRowsSelectView : public TDataConvertView {
public:
    explicit TConvertRowsSelectView(TConvertRowsSelectUIPackage& package);
    void ShowPart(bool part);
    TConvertRowsSelectUIPackage& UI() const { return FUI; }

private:
    TConvertRowsSelectUIPackage& FUI;
};

class TConvertRowsSelectController : public TDataConvertController {
public:
    const char* ClassName() const override { return "TConvertRowsSelectController"; }
    void SaveOptions() override;
    void LoadOptions() override;

protected:
    std::unique_ptr<TDataConvertView> CreateView(TUIPackage* package) override;

private:
    TConvertRowsSelectOptions* Rows() const;
};

// How many errors a run allows, and its log file.
class TConvertMiscUIPackage : public TUIPackage {
public:
    void BindControls(QWidget* owner) override;
    QSpinBox* edtErrorsToAllow = nullptr;
    QLineEdit* edtLogFile = nullptr;
};

// Has no view: its values reach the model when all pages are saved. A log file is tested by
// opening it for appending, so nothing in it is lost.
class TConvertMiscController : public TDataConvertController {
public:
    const char* ClassName() const override { return "TConvertMiscController"; }
    void SaveOptions() override;
    void LoadOptions() override;
    // Sets the log file when it can be written; otherwise says why and empties the name.
    void SetLogFile(const QString& name);
    // Today's log in the program's data folder.
    static QString DefaultLogFile();

protected:
    std::unique_ptr<TDataConvertView> CreateView(TUIPackage* package) override;

private:
    TConvertMiscOptions* Misc() const;
    TConvertMiscUIPackage* FUI = nullptr;
};

} // namespace quarvel
