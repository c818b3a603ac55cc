/*
 * Provides a query window: an SQL editor above tabs with result grids and messages, on a
 * connection of its own. Run takes the text, fills in parameter values, splits it into batches and
 * gives them to the runner, whose events come back on this thread as StartResult, AddRows,
 * AddMessage and finally RunEnded. FModels and FGrids are parallel lists in which result n sits at
 * index n - 1. FBusy spans the time from Run to RunEnded and blocks a second run, editing and
 * closing. File loading and saving share the remembered name and encoding.
 */
#include "mainwindow/SqlForm.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/QueryModel.h"
#include "mainwindow/QueryRunner.h"
#include "mainwindow/Scintilla.h"

#include "app/Log.h"
#include "app/TextEncoding.h"
#include "db/DBDictionary.h"
#include "platform/RegistryStore.h"
#include "platform/SqlText.h"
#include "platform/UniQuery.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quarvel {

namespace {
const QString SqlFileListKey = QStringLiteral("Software\\Kestrune\\Quarvel\\SqlFileList");
} // namespace

TSqlForm::TSqlForm(const platform::TUniConnection& target, TDBDictionary* dictionary,
                   QWidget* parent)
    : QWidget(parent), FDictionary(dictionary) {
    setObjectName(QStringLiteral("SqlForm"));
    setWindowTitle(QStringLiteral("Query"));
    auto connection = std::make_unique<platform::TUniConnection>();
    // The window logs on separately from the target, so its transactions, temporary tables and SET
    // options live in a session no other window uses. A failed logon raises out of the
    // constructor.
    connection->ConnectLike(target);
    TQueryRunner::TEvents events;
    events.ResultStarted = [this](int result, const QStringList& columns) {
        StartResult(result, columns);
    };
    events.Rows = [this](int result, const QList<QVariantList>& rows) { AddRows(result, rows); };
    // Each count gets its own message line while the status bar shows the sum: statements touching
    // 3 and 4 rows print two lines and leave "7 Affected".
    events.Count = [this](qint64 count) {
        FAffected += count;
        AddInfo(QStringLiteral("(%1 row(s) affected)").arg(count), false);
        UpdateStatus();
    };
    events.Message = [this](const platform::TServerMessage& m, bool error, int firstLine) {
        AddMessage(m, error, firstLine);
    };
    events.Finished = [this](bool stopped, bool lost) { RunEnded(stopped, lost); };
    // The handlers use FInfo, FStatus and FResults, which are created further down. That works
    // because the runner posts nothing before Run is called.
    FRunner = std::make_unique<TQueryRunner>(std::move(connection), *this, std::move(events));

    auto* tools = new QToolBar(this);
    tools->setOrientation(Qt::Vertical);
    tools->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    QAction* open = new QAction(QStringLiteral("Open Sql File"), this);
    open->setObjectName(QStringLiteral("tbLoad"));
    open->setShortcut(QKeySequence::Open);
    // This context limits the key to the window that holds the focus, so several query windows can
    // share the same shortcuts without ambiguity.
    open->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(open, &QAction::triggered, this, [this] { OpenWithDialog(); });
    FRecent = new QMenu(this);
    FRecent->setObjectName(QStringLiteral("RecentSqlFiles"));
    open->setMenu(FRecent);
    tools->addAction(open);
    if (auto* button = qobject_cast<QToolButton*>(tools->widgetForAction(open)))
        button->setPopupMode(QToolButton::MenuButtonPopup);
    QAction* save = new QAction(QStringLiteral("Save Sql"), this);
    save->setObjectName(QStringLiteral("tbSave"));
    save->setShortcut(QKeySequence::Save);
    save->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(save, &QAction::triggered, this, [this] { SaveWithDialog(); });
    tools->addAction(save);
    tools->addAction(QStringLiteral("Clear Text"), this, [this] { FEditor->clear(); });
    // the keys work wherever the focus is in the window, the editor included
    FRun = new QAction(QStringLiteral("Execute"), this);
    FRun->setObjectName(QStringLiteral("actRun"));
    FRun->setShortcuts({QKeySequence(Qt::Key_F5), QKeySequence(Qt::Key_F8),
                        QKeySequence(Qt::CTRL | Qt::Key_Return),
                        QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    FRun->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(FRun, &QAction::triggered, this, [this] { Run(); });
    tools->addAction(FRun);
    FStop = new QAction(QStringLiteral("Stop Execute"), this);
    FStop->setObjectName(QStringLiteral("actStop"));
    FStop->setEnabled(false);
    connect(FStop, &QAction::triggered, this, [this] { StopRun(); });
    tools->addAction(FStop);
    // A shortcut with this context is matched against the widgets its action was added to. On the
    // toolbar alone the keys would fail while the focus is in the editor, so the form itself gets
    // the actions too.
    addActions({open, save, FRun});
    QAction* wrap = tools->addAction(QStringLiteral("Word Wrap"));
    wrap->setCheckable(true);

    FEditor = new QsciScintilla(this);
    FEditor->setObjectName(QStringLiteral("edtSql"));
    auto* lexer = new QsciLexerSQL(FEditor);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    lexer->setDefaultFont(mono);
    lexer->setFont(mono);
    FEditor->setLexer(lexer);
    FEditor->setUtf8(true);
    FEditor->setMarginLineNumbers(0, true);
    // The width is measured from the string, which leaves room for line numbers of about five
    // digits.
    FEditor->setMarginWidth(0, QStringLiteral("00000"));
    connect(wrap, &QAction::toggled, this, [this](bool on) {
        FEditor->setWrapMode(on ? QsciScintilla::WrapWord : QsciScintilla::WrapNone);
    });
    // an answer to "save?" was about the text as it was
    connect(FEditor, &QsciScintilla::textChanged, this, [this] { FCloseConfirmed = false; });

    FInfo = new QTextEdit(this);
    FInfo->setObjectName(QStringLiteral("memInfo"));
    FInfo->setReadOnly(true);
    FResults = new QTabWidget(this);
    FResults->setObjectName(QStringLiteral("Results"));
    FResults->setDocumentMode(true);
    FResults->addTab(FInfo, QStringLiteral("Messages"));

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(FEditor);
    splitter->addWidget(FResults);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 3);
    FStatus = new QLabel(this);
    FStatus->setObjectName(QStringLiteral("StatusPanel"));

    auto* right = new QVBoxLayout;
    right->addWidget(splitter);
    right->addWidget(FStatus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(tools);
    layout->addLayout(right);

    // the time of a run, a few times a second while it goes on
    FTicker = new QTimer(this);
    FTicker->setInterval(200);
    connect(FTicker, &QTimer::timeout, this, [this] { UpdateStatus(); });

    FillRecent();
    // The three questions are held as replaceable functions. For a parameter, an empty answer is a
    // valid value, while nullopt means the dialog was cancelled and the run must not start.
    AskValue = [this](const QString& name) -> std::optional<QString> {
        bool ok = false;
        const QString value = QInputDialog::getText(
            this, QStringLiteral("Set Value"), QStringLiteral("Enter value for \"%1\"").arg(name),
            QLineEdit::Normal, QString(), &ok);
        if (!ok)
            return std::nullopt;
        return value;
    };
    // The answer is 1 to save, 0 to discard and -1 to stay; CanClose tests its sign.
    AskSave = [this](const QString& caption) {
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Quarvel"),
            QStringLiteral("Save the changes to \"%1\"?").arg(caption.trimmed()),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        return answer == QMessageBox::Save ? 1 : answer == QMessageBox::Discard ? 0 : -1;
    };
    AskReconnect = [] {
        return AskOkCancelDialog(QStringLiteral("The connection to the server was lost. Log on "
                                                "again?"))
            .value_or(false);
    };
}

// Resetting the runner stops a running statement and waits for its thread. Calls it had already
// queued to this window are dropped by the QObject destructor, so no handler runs on a
// half-destroyed form.
TSqlForm::~TSqlForm() {
    // the run's thread ends before the grids it fills
    FRunner.reset();
}

void TSqlForm::SetSql(const QString& text) {
    FEditor->setText(text);
    // Replacing the text marks the editor as modified, so the flag is cleared afterwards;
    // otherwise a freshly loaded file would ask to be saved on closing.
    FEditor->setModified(false);
}

QString TSqlForm::Sql() const {
    return FEditor->text();
}

bool TSqlForm::IsModified() const {
    return FEditor->isModified();
}

// A file that cannot be opened raises before the text, name or encoding changes. The encoding
// found here is kept so that SaveFile writes the file back in the same one.
void TSqlForm::LoadFile(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open \"%1\": %2").arg(fileName, f.errorString()));
    const TTextFile file = DecodeTextFile(f.readAll());
    SetSql(file.Text);
    FFileName = fileName;
    FEncoding = file.Encoding;
    AddRecent(fileName);
}

void TSqlForm::SaveFile(const QString& fileName) {
    QByteArray bytes;
    QString error;
    // The text is encoded before the file is opened, because opening truncates it: a character the
    // encoding cannot hold must raise while the old contents still exist.
    if (!EncodeTextFile(Sql(), FEncoding, bytes, error))
        throw Exception(
            QStringLiteral("Cannot save \"%1\" in %2: %3").arg(fileName, FEncoding, error));
    QFile f(fileName);
    // QFile buffers its writes, so a full disk may show up only at the flush. The name and the
    // modified flag change only after all three steps have succeeded.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() ||
        !f.flush())
        throw Exception(QStringLiteral("Cannot save \"%1\": %2").arg(fileName, f.errorString()));
    FFileName = fileName;
    FEditor->setModified(false);
    AddRecent(fileName);
}

void TSqlForm::OpenWithDialog() {
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open Sql File"), QString(), QStringLiteral("Sql file (*.sql)"));
    if (!file.isEmpty())
        LoadFile(file);
}

// False means the user cancelled the file dialog; a failed write raises instead. A window that
// already has a file name saves to it without asking.
bool TSqlForm::SaveWithDialog() {
    QString file = FFileName;
    if (file.isEmpty()) {
        file = QFileDialog::getSaveFileName(this, QStringLiteral("Save Sql"), QString(),
                                            QStringLiteral("Sql file (*.sql)"));
        if (file.isEmpty())
            return false;
        // A name without a suffix gets one: "report" becomes "report.sql", while "report.txt"
        // stays as typed.
        if (QFileInfo(file).suffix().isEmpty())
            file += QStringLiteral(".sql");
    }
    SaveFile(file);
    ShowMessage(QStringLiteral("Sql File \"%1\" Saved").arg(file));
    return true;
}

void TSqlForm::FillRecent() {
    FRecent->clear();
    for (const QString& file : platform::TMruList(SqlFileListKey).Items()) {
        // "&" is a mnemonic in a caption: shown doubled, and the path travels in the data
        QString caption = file;
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* a = FRecent->addAction(caption);
        a->setData(file);
        connect(a, &QAction::triggered, this, [this, a] { LoadFile(a->data().toString()); });
    }
}

void TSqlForm::AddRecent(const QString& fileName) {
    // Stored as an absolute path, since a relative one would point elsewhere once the current
    // directory changes.
    platform::TMruList(SqlFileListKey).Add(QFileInfo(fileName).absoluteFilePath());
    FillRecent();
}

QString TSqlForm::StatusText() const {
    return FStatus->text();
}

QString TSqlForm::InfoText() const {
    return FInfo->toPlainText();
}

QString TSqlForm::InfoHtml() const {
    return FInfo->toHtml();
}

// Falls back to the first result while the Messages tab is shown, and gives null when there are no
// results.
QTableView* TSqlForm::Grid() const {
    if (auto* shown = qobject_cast<QTableView*>(FResults->currentWidget()))
        return shown;
    return FGrids.value(0);
}

bool TSqlForm::GridVisible() const {
    return qobject_cast<QTableView*>(FResults->currentWidget()) != nullptr;
}

void TSqlForm::AddInfo(const QString& text, bool error) {
    // The colour applies to text added from here on, so it is set for every line; otherwise one
    // error would turn the following messages red.
    FInfo->setTextColor(error ? QColor(Qt::red) : QColor(Qt::black));
    FInfo->append(text);
}

void TSqlForm::AddMessage(const platform::TServerMessage& m, bool error, int firstLine) {
    if (!error) {
        AddInfo(m.Text, false);
        return;
    }
    // RunEnded reads this count to decide which tab to show.
    ++FErrors;
    // "Msg 208, Level 16, State 1, Line 3", as far as the driver tells them; the line is the
    // script's
    QString head = QStringLiteral("Msg %1").arg(m.Number);
    if (m.Severity >= 0)
        head += QStringLiteral(", Level %1").arg(m.Severity);
    if (m.State >= 0)
        head += QStringLiteral(", State %1").arg(m.State);
    if (m.Line > 0)
        head += QStringLiteral(", Line %1").arg(firstLine + m.Line - 1);
    // A message without a number, such as one built from a plain exception, shows its text alone.
    AddInfo(m.Number != 0 ? head + QLatin1Char('\n') + m.Text : m.Text, true);
}

// Empties both lists together so that their indexes keep matching. Taking a page out of the tab
// widget does not delete it, so each grid is deleted explicitly, and the models, which belong to
// the form, are too.
void TSqlForm::ClearResults() {
    FResults->setCurrentWidget(FInfo);
    for (QTableView* grid : FGrids) {
        FResults->removeTab(FResults->indexOf(grid));
        grid->deleteLater();
    }
    FGrids.clear();
    for (TQueryModel* model : FModels)
        model->deleteLater();
    FModels.clear();
    FInfo->clear();
}

// Expects results in ascending order from 1, because the new model and grid are appended and later
// found at result - 1. The tab starts empty, and AddRows fills it as blocks arrive.
void TSqlForm::StartResult(int result, const QStringList& columns) {
    auto* model = new TQueryModel(columns, this);
    auto* grid = new QTableView(this);
    grid->setObjectName(QStringLiteral("SqlGrid%1").arg(result));
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    grid->setWordWrap(false);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->setModel(model);
    QAction* copy = new QAction(QStringLiteral("Copy"), grid);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] { CopyFromGrid(); });
    grid->addAction(copy);
    // a long text or a binary value shows whole in a viewer
    connect(grid, &QTableView::doubleClicked, this, [this, model](const QModelIndex& index) {
        // The edit role is used because the display role cuts long text at 500 characters and
        // turns NULL into a visible mark.
        const QVariant value = model->data(index, Qt::EditRole);
        const QString text = TQueryModel::Text(value);
        // Text of 200 characters or fewer opens no viewer, and 201 does. Binary values open it at
        // any length.
        if (text.size() <= 200 && value.typeId() != QMetaType::QByteArray)
            return;
        QDialog viewer(this);
        viewer.setObjectName(QStringLiteral("TextViewer"));
        viewer.setWindowTitle(QStringLiteral("Text"));
        auto* memo = new QPlainTextEdit(&viewer);
        memo->setReadOnly(true);
        memo->setLineWrapMode(QPlainTextEdit::NoWrap);
        memo->setPlainText(text);
        (new QVBoxLayout(&viewer))->addWidget(memo);
        viewer.resize(640, 400);
        ExecDialog(viewer);
    });
    FModels.append(model);
    FGrids.append(grid);
    // the result tabs in their order, before the messages
    FResults->insertTab(static_cast<int>(FGrids.size()) - 1, grid,
                        QStringLiteral("Result %1").arg(result));
    // Only the first result takes the front. Later ones leave the current tab alone, so a reader
    // is not pulled away while more results arrive.
    if (FGrids.size() == 1)
        FResults->setCurrentWidget(grid);
}

void TSqlForm::AddRows(int result, const QList<QVariantList>& rows) {
    // An index outside the list gives null rather than failing, and such rows are ignored.
    TQueryModel* model = FModels.value(result - 1);
    if (model == nullptr)
        return;
    // Taken before the append, which makes the count nonzero. Columns are sized on the first block
    // only, so later blocks do not undo widths the user has set.
    const bool first = model->rowCount() == 0;
    model->AppendRows(rows);
    QTableView* grid = FGrids.value(result - 1);
    if (first) {
        grid->resizeColumnsToContents();
        for (int c = 0; c < model->columnCount(); ++c)
            if (grid->columnWidth(c) > 200)
                grid->setColumnWidth(c, 200);
    }
    FResults->setTabText(
        FResults->indexOf(grid),
        QStringLiteral("Result %1 (%2 row(s))").arg(result).arg(model->rowCount()));
    UpdateStatus();
}

QString TSqlForm::Elapsed() const {
    // Milliseconds become seconds with three decimals: 1234 gives "1.234". The timer itself is not
    // stopped; the shown time stands still because RunEnded makes the last update.
    return QString::number(FTimer.elapsed() / 1000.0, 'f', 3);
}

// Rebuilds the whole line from the current state, so it can be called at any time during a run.
// Two results of 3 and 4 rows read "7 record(s) in 2 results".
void TSqlForm::UpdateStatus() {
    QStringList parts;
    if (FBusy)
        parts.append(QStringLiteral("Executing..."));
    if (!FModels.isEmpty()) {
        qint64 rows = 0;
        for (const TQueryModel* m : FModels)
            rows += m->rowCount();
        parts.append(
            FModels.size() == 1
                ? QStringLiteral("%1 record(s)").arg(rows)
                : QStringLiteral("%1 record(s) in %2 results").arg(rows).arg(FModels.size()));
    }
    // A zero count is shown only after a run that produced no result set; during a run, or beside
    // a grid, it is left out.
    if (FAffected > 0 || (FModels.isEmpty() && !FBusy))
        parts.append(QStringLiteral("%1 Affected").arg(FAffected));
    parts.append(Elapsed() + QStringLiteral(" second(s)"));
    FStatus->setText(parts.join(QStringLiteral("  ")));
}

// Switches everything that depends on a run in one place. Busy ends when the window handles
// Finished, not when the worker ends, so rows still queued before that event count as part of the
// run.
void TSqlForm::SetBusy(bool busy) {
    FBusy = busy;
    FRun->setEnabled(!busy);
    FStop->setEnabled(busy);
    FEditor->setReadOnly(busy);
    if (busy)
        FTicker->start();
    else
        FTicker->stop();
}

void TSqlForm::StopRun() {
    if (!FBusy)
        return;
    // Remembers the request itself: the worker may have ended already with its Finished still
    // queued as not stopped, and RunEnded then reports the stop all the same.
    FStopped = true;
    FRunner->Stop();
}

void TSqlForm::Run() {
    if (FBusy)
        return; // F5 while a run goes on
    // the selection when there is one: after typing over a selection nothing is selected,
    // whatever the editor's flag says
    const QString selected = FEditor->selectedText();
    QString script = selected.isEmpty() ? FEditor->text() : selected;
    LogDebug(QStringLiteral("TSqlForm.Run: ") + script);
    // Parameters are resolved before anything is cleared, so cancelling a value leaves the
    // previous results and messages in place.
    const std::optional<QString> applied = FParser.Apply(script, AskValue);
    if (!applied) {
        FStatus->setText(QStringLiteral("Cancelled: no value was given."));
        return;
    }
    const QList<platform::TSqlBatch> batches = platform::SplitSqlBatches(*applied);
    // Old grids must be gone before the new run, whose result numbers start at 1 again and index
    // the same lists.
    ClearResults();
    FStopped = false;
    FAffected = 0;
    FErrors = 0;
    FTimer.start();
    if (batches.isEmpty()) {
        FStatus->setText(QStringLiteral("Nothing to run."));
        return;
    }
    // The window is marked busy before the batches are handed over. The events are queued, so none
    // of them is handled until this method has returned.
    SetBusy(true);
    UpdateStatus();
    FRunner->Run(batches);
}

// Arrives after all rows, counts and messages of the run. The controls are released first, then
// the outcome is written and a tab chosen, and the question about logging on again comes last.
void TSqlForm::RunEnded(bool stopped, bool lost) {
    SetBusy(false);
    if (stopped || FStopped)
        AddInfo(QStringLiteral("The run was stopped."), true);
    if (lost) {
        AddInfo(QStringLiteral("The connection to the server was lost. The session was reset: its "
                               "open transaction, temporary tables and SET options are gone."),
                true);
    }
    UpdateStatus();
    // The first grid comes to the front only after a run without errors. With an error, or with no
    // result set, the messages do.
    if (!FModels.isEmpty() && FErrors == 0)
        FResults->setCurrentWidget(FGrids.first());
    else
        FResults->setCurrentWidget(FInfo);
    // The runner has left its running state before it posts Finished, which is what lets Reconnect
    // work from here. A failed logon is written to the messages, and the window stays open.
    if (lost && AskReconnect && AskReconnect()) {
        try {
            FRunner->Reconnect();
            AddInfo(QStringLiteral("Logged on again."), false);
        } catch (const Exception& e) {
            AddInfo(e.Message(), true);
        }
    }
}

// Copies what the selection covers, tried from the widest case down: the whole grid, one column,
// one row, and otherwise the current cell. With no rows the clipboard is left as it was.
void TSqlForm::CopyFromGrid() {
    QTableView* grid = Grid();
    auto* model = grid != nullptr ? dynamic_cast<TQueryModel*>(grid->model()) : nullptr;
    if (model == nullptr || model->rowCount() == 0)
        return;
    QItemSelectionModel* selection = grid->selectionModel();
    const int columns = model->columnCount();
    auto value = [&](int row, int column) {
        // The edit role copies long text uncut and NULL as an empty string, where the display role
        // would give "(null)".
        return TQueryModel::Text(model->data(model->index(row, column), Qt::EditRole));
    };
    auto header = [&](int column) {
        return model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    };
    QString text;
    const QModelIndexList selectedColumns = selection->selectedColumns();
    const QModelIndexList selectedRows = selection->selectedRows();
    // Every column selected means the whole grid. A result with a single column also lands here
    // when that column is selected, so its text ends with a line break, unlike the next case.
    const bool all = selectedColumns.size() == columns && columns > 0;
    if (all) {
        QStringList labels;
        for (int c = 0; c < columns; ++c)
            labels.append(header(c));
        // The header line comes first, then one line per row: 2 rows of 3 columns give three lines
        // of three tab-separated values.
        text = labels.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList values;
            for (int c = 0; c < columns; ++c)
                values.append(value(r, c));
            text += values.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
        }
    } else if (selectedColumns.size() == 1) {
        const int c = selectedColumns.first().column();
        QStringList lines{header(c)};
        for (int r = 0; r < model->rowCount(); ++r)
            lines.append(value(r, c));
        text = lines.join(QStringLiteral("\r\n"));
    } else if (selectedRows.size() == 1) {
        QStringList values;
        for (int c = 0; c < columns; ++c)
            values.append(value(selectedRows.first().row(), c));
        text = values.join(QLatin1Char('\t'));
    } else {
        // Other selections, such as two columns out of three or a block of cells, copy only the
        // current cell.
        const QModelIndex current = grid->currentIndex();
        if (!current.isValid())
            return;
        text = value(current.row(), current.column());
    }
    QApplication::clipboard()->setText(text);
}

// Decides whether the window may go, asking about unsaved text at most once: the consent is kept
// in FCloseConfirmed until the text changes, so a repeated call does not ask again.
bool TSqlForm::CanClose() {
    if (FBusy) {
        FStatus->setText(QStringLiteral("The query is running; stop it or wait for it to end."));
        return false;
    }
    // Text of nothing but whitespace is not worth a question, even when it was modified. The
    // assignment in the return stores the consent and yields true.
    if (FCloseConfirmed || !IsModified() || Sql().trimmed().isEmpty())
        return FCloseConfirmed = true;
    // Without a question function the changes are discarded.
    const int answer = AskSave ? AskSave(windowTitle()) : 0;
    if (answer < 0)
        return false;
    if (answer > 0) {
        try {
            // Cancelling the file dialog keeps the window open, and so does a failed save below,
            // so the text is not lost.
            if (!SaveWithDialog())
                return false;
        } catch (const Exception& e) {
            ShowMessage(e.Message());
            return false;
        }
    }
    return FCloseConfirmed = true;
}

void TSqlForm::closeEvent(QCloseEvent* event) {
    // An ignored close event leaves the window open with its text and results untouched.
    if (!CanClose()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace quarvel
