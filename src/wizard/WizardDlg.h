#pragma once

#include "mainwindow/FileNameEdit.h"

#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QsciScintilla;

namespace quarvel {

// One page of a wizard: a work area over a row of buttons (Back, Next, Cancel). The page's
// object name is its class name, and its controls carry the names the page parts look up.
class TWizardDlg : public QWidget {
public:
    TWizardDlg(const QString& className, const QString& caption, QWidget* parent = nullptr);

    QWidget* WorkArea() const { return FWork; }
    QPushButton* BackButton() const { return FBack; }
    QPushButton* NextButton() const { return FNext; }
    QPushButton* CancelButton() const { return FCancel; }
    // The caption of the page's own heading (the step's name).
    void SetHeading(const QString& text);
    const QString& Caption() const { return FCaption; }

    std::function<void()> OnBack;
    std::function<void()> OnNext;
    std::function<void()> OnCancel;

protected:
    void AddButton(QPushButton* button, bool left = false);

private:
    QString FCaption;
    QLabel* FHeading;
    QWidget* FWork;
    QWidget* FButtonRow;
    QPushButton* FBack;
    QPushButton* FNext;
    QPushButton* FCancel;
};

// "Source": the XML file, its element tree and a preview of its first records.
class TOpenXmlDlg : public TWizardDlg {
public:
    explicit TOpenXmlDlg(QWidget* parent = nullptr);
};

// "Target": the table, how rows are loaded, and the column map.
class TSetTableDlg : public TWizardDlg {
public:
    explicit TSetTableDlg(QWidget* parent = nullptr);
};

// "Summary": what will be done, a preview of the mapped records, which rows, how many errors
// and which log file.
class TSummaryDlg : public TWizardDlg {
public:
    using TWizardDlg::TWizardDlg;
    void ShowSummary(const QString& text);
};

class TPreviewSummaryDlg : public TSummaryDlg {
public:
    explicit TPreviewSummaryDlg(QWidget* parent = nullptr);
};

// "Convert": the run, with its progress, output and the buttons Stop, Close, Save Session and
// View.
class TConvertDlg : public TWizardDlg {
public:
    using TWizardDlg::TWizardDlg;
    virtual void BeginRun();
    virtual void EndRun();
    bool Running() const { return FRunning; }

    QPushButton* StopButton() const { return FStop; }
    QPushButton* CloseButton() const { return FClose; }
    QPushButton* SaveSessionButton() const { return FSaveSession; }
    QPushButton* ViewButton() const { return FView; }

    std::function<void()> OnStop;
    std::function<void()> OnSaveSession;
    std::function<bool()> OnCanClose;
    std::function<void()> OnView;
    // Closes the wizard (set by the host).
    std::function<void()> OnCloseWizard;

protected:
    void BuildRunButtons();
    // The run buttons, the progress of the records (and for a set, of the files above it) and
    // the output memo.
    void BuildOutputArea(bool files);

private:
    QPushButton* FStop = nullptr;
    QPushButton* FClose = nullptr;
    QPushButton* FSaveSession = nullptr;
    QPushButton* FView = nullptr;
    bool FRunning = false;
    bool FCloseAfterRun = false;
};

class TOutputDlg : public TConvertDlg {
public:
    explicit TOutputDlg(QWidget* parent = nullptr);
};

// The run of a folder: a second bar counts the files.
class TOutputAllDlg : public TConvertDlg {
public:
    explicit TOutputAllDlg(QWidget* parent = nullptr);
};

// "Open Source Set": the folder, the filter, the moving of converted files and the file name
// column. Always the first page: it has no Back.
class TOpenFolderDlg : public TWizardDlg {
public:
    explicit TOpenFolderDlg(QWidget* parent = nullptr);
};

// The step list on the left of the wizard: each page's name with its comment, the current one
// in bold.
class TWizardImage : public QWidget {
public:
    explicit TWizardImage(QWidget* parent = nullptr);
    void SetSteps(const QList<QPair<QString, QString>>& steps);
    void SelectStep(int index);
    int SelectedStep() const { return FSelected; }
    QString StepText(int index) const;

private:
    QListWidget* FList;
    int FSelected = -1;
};

} // namespace quarvel
