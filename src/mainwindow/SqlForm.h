#pragma once

#include "mainwindow/DefinedValuesParser.h"

#include <QElapsedTimer>
#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QTableView;
class QTextEdit;
class QTimer;
class QsciScintilla;

namespace quarvel {

namespace platform {
class TUniConnection;
struct TServerMessage;
} // namespace platform
class TDBDictionary;
class TQueryModel;
class TQueryRunner;

// A query window: SQL typed or loaded, split into batches at GO lines and run on a connection
// of the window's own (opened like the target connection, through its tunnel when there is one)
// on a thread of its own. The window keeps painting while the server works; Stop cancels the
// running statement. Every result set of a run gets a grid of its own, and the Messages tab
// holds every count, PRINT text and error, as SQL Server's tools show them.
class TSqlForm : public QWidget {
public:
    // dictionary: the target's; not owned.
    TSqlForm(const platform::TUniConnection& target, TDBDictionary* dictionary,
             QWidget* parent = nullptr);
    ~TSqlForm() override;

    void SetSql(const QString& text);
    QString Sql() const;
    // Opens a file in the encoding its bytes tell (a byte-order mark, UTF-8, else the Western
    // code page); saving writes it back in that encoding.
    void LoadFile(const QString& fileName);
    void SaveFile(const QString& fileName);
    const QString& FileName() const { return FFileName; }
    const QString& FileEncoding() const { return FEncoding; }
    bool IsModified() const;
    // Runs the selected text, or the whole text when nothing is selected. The run goes on after
    // the call returns; IsBusy tells when it has ended.
    void Run();
    // Cancels the running statement; the run ends after it.
    void StopRun();
    bool IsBusy() const { return FBusy; }
    // Whether the window may close: not while it runs (refused, with why), and for modified
    // text only once the user chose to save or to drop it. The answer holds for the close that
    // follows (a logoff asks every window first, then closes them) until the text changes.
    bool CanClose();
    void ForgetCloseAnswer() { FCloseConfirmed = false; }
    // Puts the current grid's selection on the clipboard: a column (header label, then each
    // record's value, one per line), a row (values separated by tabs), all (labels, then every
    // record), or the current cell.
    void CopyFromGrid();
    // Saves the text (asks where for new text); "Sql File "<name>" Saved".
    bool SaveWithDialog();
    void OpenWithDialog();

    // What a test reads.
    QString StatusText() const;
    // The Messages tab.
    QString InfoText() const;
    QString InfoHtml() const;
    int ResultCount() const { return static_cast<int>(FGrids.size()); }
    // The grid of result set i (from 0) of the last run.
    QTableView* ResultGrid(int i) const { return FGrids.value(i); }
    // The grid shown, or the first.
    QTableView* Grid() const;
    bool GridVisible() const;
    QTabWidget* ResultTabs() const { return FResults; }
    QsciScintilla* Editor() const { return FEditor; }
    QAction* RunAction() const { return FRun; }
    QAction* StopAction() const { return FStop; }
    QMenu* RecentMenu() const { return FRecent; }
    // The names asked for "&&name" macros (none: cancelled); tests replace it.
    TDefinedValuesParser::TAsk AskValue;
    // Modified text at closing: 1 save, 0 drop, -1 cancel; tests replace it.
    std::function<int(const QString& caption)> AskSave;
    // Whether to log on again after the connection was lost; tests replace it.
    std::function<bool()> AskReconnect;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void AddInfo(const QString& text, bool error);
    void AddMessage(const platform::TServerMessage& message, bool error, int firstLine);
    void StartResult(int result, const QStringList& columns);
    void AddRows(int result, const QList<QVariantList>& rows);
    void RunEnded(bool stopped, bool lost);
    void ClearResults();
    void UpdateStatus();
    void FillRecent();
    void AddRecent(const QString& fileName);
    void SetBusy(bool busy);
    QString Elapsed() const;

    std::unique_ptr<TQueryRunner> FRunner;
    TDBDictionary* FDictionary;
    TDefinedValuesParser FParser;
    QsciScintilla* FEditor;
    QTabWidget* FResults;
    QTextEdit* FInfo;
    QList<QTableView*> FGrids;
    QList<TQueryModel*> FModels;
    QLabel* FStatus;
    QAction* FRun;
    QAction* FStop;
    QMenu* FRecent;
    QTimer* FTicker;
    QString FFileName;
    QString FEncoding = QStringLiteral("UTF-8");
    bool FBusy = false;
    bool FStopped = false;
    bool FCloseConfirmed = false;
    qint64 FAffected = 0;
    int FErrors = 0;
    QElapsedTimer FTimer;
};

} // namespace quarvel
