#pragma once

#include "mainwindow/DefinedValuesParser.h"

#include <QElapsedTimer>
#include <QWidget>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QStackedWidget;
class QTableView;
class QTextEdit;
class QToolButton;
class QsciScintilla;

namespace quarvel {

namespace platform {
class TUniConnection;
class TUniQuery;
} // namespace platform
class TDBDictionary;
class TQueryModel;

// A query window: SQL typed or loaded, run on a connection of the window's own (opened like the
// target connection, through its tunnel when there is one), with either a grid of the result or
// the rows the statements affected. While it runs, the window is busy: Run is disabled (F5 and
// F8 do nothing), and the window refuses to close until the run has ended.
class TSqlForm : public QWidget {
public:
    // dictionary: the target's, for its record-count rule; not owned.
    TSqlForm(const platform::TUniConnection& target, TDBDictionary* dictionary,
             QWidget* parent = nullptr);
    ~TSqlForm() override;

    void SetSql(const QString& text);
    QString Sql() const;
    void LoadFile(const QString& fileName);
    void SaveFile(const QString& fileName);
    // Runs the selected text, or the whole text when nothing is selected.
    void Run();
    // Stops the run after the statement that runs now.
    void StopRun();
    bool IsBusy() const { return FBusy; }
    // Puts the grid's selection on the clipboard: a column (header label, then each record's
    // value, one per line), a row (values separated by tabs), all (labels, then every record), or
    // the current cell.
    void CopyFromGrid();
    // Saves the text (asks where); "Sql File "<name>" Saved".
    void SaveWithDialog();
    void OpenWithDialog();

    // What a test reads.
    QString StatusText() const;
    QString InfoText() const;
    QString InfoHtml() const;
    bool GridVisible() const;
    QTableView* Grid() const { return FGrid; }
    QsciScintilla* Editor() const { return FEditor; }
    QAction* RunAction() const { return FRun; }
    QMenu* RecentMenu() const { return FRecent; }
    // The running totals shown during the last run ("Executing... 1000 Affected", ...).
    QStringList Progress;
    // The names asked for "&&name" macros; tests replace it.
    TDefinedValuesParser::TAsk AskValue;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Runs the statements one after the other; the last result set goes into the grid.
    void ExecuteScript(const QString& script);
    void AddInfo(const QString& text, bool error);
    void ShowGrid(bool grid);
    void FillRecent();
    void AddRecent(const QString& fileName);
    void Reconnect();
    void SetBusy(bool busy);
    QString Elapsed() const;

    std::unique_ptr<platform::TUniConnection> FConnection;
    std::unique_ptr<platform::TUniQuery> FQuery;
    std::unique_ptr<TQueryModel> FModel;
    TDBDictionary* FDictionary;
    TDefinedValuesParser FParser;
    QsciScintilla* FEditor;
    QTableView* FGrid;
    QTextEdit* FInfo;
    QStackedWidget* FResult;
    QLabel* FStatus;
    QAction* FRun;
    QAction* FStop;
    QMenu* FRecent;
    bool FBusy = false;
    bool FStopAsked = false;
    qint64 FTotal = 0;
    QElapsedTimer FTimer;
};

} // namespace quarvel
