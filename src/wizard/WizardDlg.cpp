/*
 * Builds the pages of the wizard in code: a shared frame with heading, work area and button row,
 * and the controls that fill the work area. Pages mostly set start values and object names; the
 * names are how other code finds the controls, as TTableDestUIPackage does for the target page.
 * Button clicks are passed on through callbacks that the owner assigns. The run pages add a small
 * state machine in which BeginRun and EndRun bracket a conversion and a Close pressed in between
 * is postponed. A separate side list shows the steps and marks the current one.
 */
#include "wizard/WizardDlg.h"

#include "mainwindow/MainForm.h"
#include "mainwindow/Scintilla.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace quarvel {

namespace {

// Fixed captions are created without an object name; labels that other code has to find pass one.
QLabel* Label(const QString& text, QWidget* parent, const QString& name = QString()) {
    auto* label = new QLabel(text, parent);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// With items given, the first one becomes the current choice, so the order of the list also sets
// the default. An empty list leaves nothing selected until it is filled.
QComboBox* Combo(const QString& name, const QStringList& items, QWidget* parent,
                 bool editable = false) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(items);
    box->setEditable(editable);
    return box;
}

// Sets the look shared by the tables of the pages. A page that needs row headers or a stretched
// last column turns them on again afterwards, as TSetTableDlg does.
QTableWidget* Grid(const QString& name, QWidget* parent) {
    auto* grid = new QTableWidget(parent);
    grid->setObjectName(name);
    grid->setAlternatingRowColors(true);
    grid->horizontalHeader()->setStretchLastSection(false);
    grid->verticalHeader()->setVisible(false);
    return grid;
}

QSpinBox* Number(const QString& name, int minimum, QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    // The upper bound is the largest 32-bit signed integer, so in practice only the minimum limits
    // the input. Without a range QSpinBox would stop at 99, and a later setValue(100) would be cut
    // down to that.
    box->setRange(minimum, 2147483647);
    return box;
}

} // namespace

// The work area takes the spare height and gets no layout here, because each page installs its
// own. Child widgets are owned through their Qt parents, so nothing has to be deleted by hand.
TWizardDlg::TWizardDlg(const QString& className, const QString& caption, QWidget* parent)
    : QWidget(parent), FCaption(caption) {
    setObjectName(className);
    auto* layout = new QVBoxLayout(this);
    FHeading = HeadingLabel(caption, this, 1.3);
    layout->addWidget(FHeading);
    FWork = new QWidget(this);
    layout->addWidget(FWork, 1);
    FButtonRow = new QWidget(this);
    auto* row = new QHBoxLayout(FButtonRow);
    row->setContentsMargins(0, 0, 0, 0);
    // The stretch is the first item of the row and pushes what follows to the right edge.
    // AddButton relies on it to tell the left side from the right.
    row->addStretch(1);
    layout->addWidget(FButtonRow);
    FBack = new QPushButton(QStringLiteral("Back"), FButtonRow);
    FBack->setObjectName(QStringLiteral("btnBack"));
    FNext = new QPushButton(QStringLiteral("Next"), FButtonRow);
    FNext->setObjectName(QStringLiteral("btnNext"));
    FNext->setDefault(true);
    FCancel = new QPushButton(QStringLiteral("Cancel"), FButtonRow);
    FCancel->setObjectName(QStringLiteral("btnCancel"));
    row->addWidget(FBack);
    row->addWidget(FNext);
    row->addWidget(FCancel);
    // The callback is looked up at the moment of the click, so it can be assigned after
    // construction, and a click without one does nothing. Next and Cancel work the same way.
    connect(FBack, &QPushButton::clicked, this, [this] {
        if (OnBack)
            OnBack();
    });
    connect(FNext, &QPushButton::clicked, this, [this] {
        if (OnNext)
            OnNext();
    });
    connect(FCancel, &QPushButton::clicked, this, [this] {
        if (OnCancel)
            OnCancel();
    });
}

// Changes the visible heading and leaves FCaption at the text given to the constructor.
void TWizardDlg::SetHeading(const QString& text) {
    FHeading->setText(text);
}

// Left buttons go to index 0, in front of the stretch, so the one added last stands leftmost.
// Right buttons are appended after Cancel. The cast holds because the constructor gives the row a
// QHBoxLayout, and the layout makes the button a child of the row.
void TWizardDlg::AddButton(QPushButton* button, bool left) {
    auto* row = static_cast<QHBoxLayout*>(FButtonRow->layout());
    if (left)
        row->insertWidget(0, button);
    else
        row->addWidget(button);
}

// Lays out the file name and the display options above a splitter, with the document on the left
// and the resulting records on the right. The controls start empty or at their first entry;
// nothing is read here.
TOpenXmlDlg::TOpenXmlDlg(QWidget* parent)
    : TWizardDlg(QStringLiteral("TOpenXmlDlg"), QStringLiteral("Open a XML file"), parent) {
    QWidget* work = WorkArea();
    auto* layout = new QVBoxLayout(work);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(
        Label(QStringLiteral("Open a XML file"), work, QStringLiteral("lblDataFile")));
    auto* file = new TFileNameEdit(QStringLiteral("edtDataFile"), TFileNameEdit::TMode::Open, work);
    // The filter is a chain of description and pattern pairs separated by bars, with semicolons
    // between the patterns of one pair.
    file->Filter = QStringLiteral("XML format files (*.xml *.rdf *.owl)|*.xml;*.rdf;*.owl|All "
                                  "files (*)|*.*");
    fileRow->addWidget(file, 1);
    layout->addLayout(fileRow);

    auto* optionRow = new QHBoxLayout;
    optionRow->addWidget(Label(QStringLiteral("Show As"), work));
    optionRow->addWidget(Combo(QStringLiteral("cbbShowAs"),
                               {QStringLiteral("Struct"), QStringLiteral("File")}, work));
    optionRow->addSpacing(12);
    optionRow->addWidget(Label(QStringLiteral("To Sublevel"), work));
    QStringList levels;
    // Gives the entries 1 to 10, so the combo index is one less than the level: index 0 is level 1
    // and index 9 is level 10.
    for (int i = 1; i <= 10; ++i)
        levels.append(QString::number(i));
    optionRow->addWidget(Combo(QStringLiteral("cbbSubLevel"), levels, work));
    optionRow->addSpacing(12);
    optionRow->addWidget(Label(QStringLiteral("Record On"), work));
    auto* recordOn = Combo(QStringLiteral("cbbRecordOn"), {}, work);
    // The list is still empty, and without a minimum length the combo would shrink to almost
    // nothing.
    recordOn->setMinimumContentsLength(12);
    optionRow->addWidget(recordOn);
    optionRow->addStretch(1);
    layout->addLayout(optionRow);

    auto* splitter = new QSplitter(Qt::Horizontal, work);
    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* tree = new QTreeWidget(left);
    tree->setObjectName(QStringLiteral("tvNodes"));
    tree->setHeaderLabels({QStringLiteral("Element"), QStringLiteral("Count")});
    // The element column takes the free width and the count column fits its content. Stretching
    // the last section has to be off, or the count column would grow as well.
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    tree->header()->setStretchLastSection(false);
    leftLayout->addWidget(tree);
    auto* content = new QsciScintilla(left);
    content->setObjectName(QStringLiteral("edtFileContent"));
    content->setReadOnly(true);
    // setLexer does not take ownership of the lexer, so the editor is made its parent and deletes
    // it along with itself.
    content->setLexer(new QsciLexerXML(content));
    content->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Tree and text share the left pane. The text starts hidden, which leaves the pane to the tree
    // and fits Struct as the first choice of Show As.
    content->setVisible(false);
    leftLayout->addWidget(content);

    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    auto* info = new QHBoxLayout;
    info->addWidget(Label(QStringLiteral("Value Node:"), right));
    // Starts empty but has an object name, so the value can be filled in later; the record count
    // beside it is built the same way.
    info->addWidget(Label(QString(), right, QStringLiteral("lblValueNode")));
    info->addSpacing(16);
    info->addWidget(Label(QStringLiteral("Records:"), right));
    info->addWidget(Label(QString(), right, QStringLiteral("lblRows")));
    info->addStretch(1);
    rightLayout->addLayout(info);
    auto* sheet = Grid(QStringLiteral("grdSheet"), right);
    // The sheet displays records and must not be edited in place.
    sheet->setEditTriggers(QAbstractItemView::NoEditTriggers);
    rightLayout->addWidget(sheet, 1);
    // The stretch factors below go by position, so left has to be added before right. Extra width
    // is shared 2 to 5: of 700 more pixels the tree side gets about 200 and the sheet about 500.
    splitter->addWidget(left);
    splitter->addWidget(right);
    splitter->setStretchFactor(0, 2);
    splitter->setStretchFactor(1, 5);
    layout->addWidget(splitter, 1);
}

// Creates the controls that TTableDestUIPackage binds by name, with the column map below them. The
// start state has to agree with the view's rules, because the view reacts to changes and does not
// correct the initial look.
TSetTableDlg::TSetTableDlg(QWidget* parent)
    : TWizardDlg(QStringLiteral("TSetTableDlg"), QStringLiteral("Set Target Table"), parent) {
    QWidget* work = WorkArea();
    auto* layout = new QVBoxLayout(work);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new QGridLayout;
    form->addWidget(Label(QStringLiteral("Schema"), work, QStringLiteral("lblDestSchema")), 0, 0);
    form->addWidget(Combo(QStringLiteral("cbbDestSchema"), {}, work), 0, 1);
    form->addWidget(Label(QStringLiteral("Table"), work), 0, 2);
    auto* tableRow = new QHBoxLayout;
    auto* table = Combo(QStringLiteral("cbbDestTable"), {}, work);
    table->setMinimumContentsLength(20);
    tableRow->addWidget(table, 1);
    auto* newTable = new QToolButton(work);
    newTable->setObjectName(QStringLiteral("btnNewTable"));
    newTable->setText(QStringLiteral("New Table..."));
    newTable->setToolTip(QStringLiteral("Create New Table"));
    tableRow->addWidget(newTable);
    auto* refresh = new QToolButton(work);
    refresh->setObjectName(QStringLiteral("btnRefreshTables"));
    refresh->setText(QStringLiteral("Refresh"));
    refresh->setToolTip(QStringLiteral("Refresh Tables"));
    tableRow->addWidget(refresh);
    form->addLayout(tableRow, 0, 3);
    form->addWidget(Label(QStringLiteral("Load Type "), work), 1, 0);
    // The view compares these texts literally to decide whether a key is needed, so changing the
    // spelling of Update or Upsert here would break that test. Append is first and therefore the
    // default.
    form->addWidget(Combo(QStringLiteral("cbbLoadType"),
                          {QStringLiteral("Append"), QStringLiteral("Replace"),
                           QStringLiteral("Update"), QStringLiteral("Upsert")},
                          work),
                    1, 1);
    auto* keyLabel = Label(QStringLiteral("Update Key"), work, QStringLiteral("lblUpdateKey"));
    // Append needs no update key, so label and combo start hidden, the same state ShowUpdateKey
    // would give.
    keyLabel->setVisible(false);
    form->addWidget(keyLabel, 1, 2);
    // It must be editable: the view writes keys that are not in the list with setEditText, which
    // has no effect on a fixed combo.
    auto* key = Combo(QStringLiteral("cbbUpdateKey"), {}, work, true);
    key->setVisible(false);
    form->addWidget(key, 1, 3);
    auto* toSql = new QCheckBox(QStringLiteral("Save To SQL File"), work);
    toSql->setObjectName(QStringLiteral("chkSaveToSql"));
    form->addWidget(toSql, 2, 0, 1, 2);
    auto* sqlFile =
        new TFileNameEdit(QStringLiteral("edtSqlFile"), TFileNameEdit::TMode::Save, work);
    sqlFile->Filter = QStringLiteral("SQL files (*.sql)|*.sql");
    sqlFile->DefaultExt = QStringLiteral("sql");
    // Matches the unchecked box above. toggled is not emitted for the initial state, so the
    // disabled look of this control and of the encoding has to be set here.
    sqlFile->setEnabled(false);
    form->addWidget(sqlFile, 2, 2, 1, 2);
    form->addWidget(Label(QStringLiteral("Encoding"), work), 3, 0);
    // SetEncoding looks up stored names among these exact texts and keeps the current entry when
    // one is missing, so renaming an entry would lose the stored choice.
    auto* encoding = Combo(QStringLiteral("cbbEncoding"),
                           {QStringLiteral("ANSI"), QStringLiteral("UTF-8"),
                            QStringLiteral("UTF-8 + BOM"), QStringLiteral("Unicode")},
                           work);
    encoding->setEnabled(false);
    form->addWidget(encoding, 3, 1);
    // Spare width goes to the last column, which holds the table, the update key and most of the
    // SQL file name.
    form->setColumnStretch(3, 1);
    layout->addLayout(form);

    layout->addWidget(Label(QStringLiteral("Columns Map"), work));
    auto* fields = Grid(QStringLiteral("grdFields"), work);
    // The columns must exist before they are labelled, because setHorizontalHeaderLabels does not
    // create them. The count has to match the five titles below.
    fields->setColumnCount(5);
    fields->setHorizontalHeaderLabels(
        {QStringLiteral("Include"), QStringLiteral("File Column"), QStringLiteral("Table Field"),
         QStringLiteral("Date/Number Format"), QStringLiteral("NULLIF")});
    // Undoes two defaults of Grid for this table: row headers are shown and the last column fills
    // the remaining width.
    fields->verticalHeader()->setVisible(true);
    fields->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(fields, 1);
    auto* selectRow = new QHBoxLayout;
    auto* all = new QPushButton(QStringLiteral("Select All"), work);
    all->setObjectName(QStringLiteral("btnSelectAll"));
    auto* none = new QPushButton(QStringLiteral("Select None"), work);
    none->setObjectName(QStringLiteral("btnSelectNone"));
    selectRow->addWidget(all);
    selectRow->addWidget(none);
    selectRow->addStretch(1);
    layout->addLayout(selectRow);
}

// The memo is found by name because the derived page creates it. A page without memSummary ignores
// the call; otherwise the new text replaces the old one.
void TSummaryDlg::ShowSummary(const QString& text) {
    if (auto* memo = findChild<QPlainTextEdit*>(QStringLiteral("memSummary")))
        memo->setPlainText(text);
}

// Puts the summary and a data preview above the limits for the run and the log file. The numbers
// set here are the starting values a user sees.
TPreviewSummaryDlg::TPreviewSummaryDlg(QWidget* parent)
    : TSummaryDlg(QStringLiteral("TPreviewSummaryDlg"), QStringLiteral("Summary"), parent) {
    QWidget* work = WorkArea();
    auto* layout = new QVBoxLayout(work);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Label(QStringLiteral("Summary"), work));
    auto* memo = new QPlainTextEdit(work);
    memo->setObjectName(QStringLiteral("memSummary"));
    memo->setReadOnly(true);
    // Caps the summary so that the preview, which has the stretch, gets the remaining height;
    // longer text scrolls.
    memo->setMaximumHeight(110);
    layout->addWidget(memo);
    layout->addWidget(Label(QStringLiteral("Preview"), work));
    auto* preview = Grid(QStringLiteral("grdPreview"), work);
    preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(preview, 1);
    auto* rows = new QHBoxLayout;
    rows->addWidget(Label(QStringLiteral("Convert Rows "), work));
    rows->addWidget(Combo(QStringLiteral("cbbConvertRows"),
                          {QStringLiteral("All"), QStringLiteral("Part")}, work));
    // The minimum is 1, so a partial run covers at least one row. The box stays hidden with the
    // skip controls, since All is the first choice, but it already holds 100 for when Part is
    // chosen.
    auto* count = Number(QStringLiteral("edtConvertRows"), 1, work);
    count->setValue(100);
    count->setVisible(false);
    rows->addWidget(count);
    auto* skipLabel = Label(QStringLiteral("Skip Rows"), work, QStringLiteral("lblSkipRows"));
    skipLabel->setVisible(false);
    rows->addWidget(skipLabel);
    // Skipping may be zero, unlike the row count, and zero is also where it starts.
    auto* skip = Number(QStringLiteral("edtSkipRows"), 0, work);
    skip->setVisible(false);
    rows->addWidget(skip);
    rows->addSpacing(16);
    rows->addWidget(Label(QStringLiteral("Errors to allow"), work));
    auto* errors = Number(QStringLiteral("edtErrorsToAllow"), 0, work);
    errors->setValue(50);
    rows->addWidget(errors);
    rows->addStretch(1);
    layout->addLayout(rows);
    auto* logRow = new QHBoxLayout;
    logRow->addWidget(Label(QStringLiteral("Log File"), work));
    auto* log = new TFileNameEdit(QStringLiteral("edtLogFile"), TFileNameEdit::TMode::Save, work);
    log->Filter = QStringLiteral("Log files (*.log)|*.log|All files (*)|*.*");
    log->DefaultExt = QStringLiteral("log");
    // Blocks typing in the inner edit field, while code can still set its text. The rest of the
    // file name control stays enabled.
    log->Edit()->setReadOnly(true);
    logRow->addWidget(log, 1);
    layout->addLayout(logRow);
}

// Keeps Back and replaces Next and Cancel with the run buttons. Stop waits for BeginRun, and View
// stays disabled until the first EndRun. Called once per page, as a second call would add another
// set of buttons.
void TConvertDlg::BuildRunButtons() {
    BackButton()->setVisible(true);
    NextButton()->setVisible(false);
    CancelButton()->setVisible(false);
    FStop = new QPushButton(QStringLiteral("Stop"), this);
    FStop->setObjectName(QStringLiteral("btnStop"));
    FStop->setEnabled(false);
    FClose = new QPushButton(QStringLiteral("Close"), this);
    FClose->setObjectName(QStringLiteral("btnClose"));
    FClose->setToolTip(QStringLiteral("Close wizard and see import results"));
    FSaveSession = new QPushButton(QStringLiteral("Save Session"), this);
    FSaveSession->setObjectName(QStringLiteral("btnSaveSession"));
    FView = new QPushButton(QStringLiteral("View"), this);
    FView->setObjectName(QStringLiteral("btnView"));
    FView->setEnabled(false);
    // The row becomes View, Save Session, stretch, Back, hidden Next and Cancel, Stop, Close,
    // because View is inserted at the front after Save Session.
    AddButton(FStop);
    AddButton(FClose);
    AddButton(FSaveSession, true);
    AddButton(FView, true);
    // Stop disables itself so that one run gets one request. Close is enabled although FRunning is
    // still true, which lets the user ask for closing while the run winds down.
    connect(FStop, &QPushButton::clicked, this, [this] {
        if (OnStop)
            OnStop();
        if (auto* memo = findChild<QPlainTextEdit*>(QStringLiteral("memOutput")))
            memo->appendPlainText(QStringLiteral("Stopped"));
        FStop->setEnabled(false);
        FClose->setEnabled(true);
    });
    connect(FClose, &QPushButton::clicked, this, [this] {
        // a Close pressed while the run unwinds is carried out when it has ended
        if (FRunning) {
            FCloseAfterRun = true;
            return;
        }
        // OnCanClose can refuse, and then the wizard stays open. Without that callback closing is
        // allowed.
        if (OnCanClose && !OnCanClose())
            return;
        if (OnCloseWizard)
            OnCloseWizard();
    });
    connect(FSaveSession, &QPushButton::clicked, this, [this] {
        if (OnSaveSession)
            OnSaveSession();
    });
    connect(FView, &QPushButton::clicked, this, [this] {
        if (OnView)
            OnView();
    });
}

// Clears a remembered Close, so a request from an earlier run cannot end this one, and leaves Stop
// as the one enabled button of the row. EndRun has to follow, or the page stays locked.
void TConvertDlg::BeginRun() {
    FRunning = true;
    FCloseAfterRun = false;
    BackButton()->setEnabled(false);
    FClose->setEnabled(false);
    FSaveSession->setEnabled(false);
    FView->setEnabled(false);
    FStop->setEnabled(true);
}

// The state is reset before a postponed Close is replayed. The order matters: with FRunning still
// true the handler would just postpone again, and click() does nothing on a disabled button.
void TConvertDlg::EndRun() {
    FRunning = false;
    BackButton()->setEnabled(true);
    FClose->setEnabled(true);
    FSaveSession->setEnabled(true);
    FView->setEnabled(true);
    FStop->setEnabled(false);
    if (FCloseAfterRun) {
        FCloseAfterRun = false;
        // Going through click() applies the same OnCanClose test as a press by the user. It comes
        // last because the handler may close the wizard.
        FClose->click();
    }
}

// Meant to be called once, from the constructor of a derived page, because it installs the layout
// of the work area and adds the run buttons.
void TConvertDlg::BuildOutputArea(bool files) {
    BuildRunButtons();
    QWidget* work = WorkArea();
    auto* layout = new QVBoxLayout(work);
    layout->setContentsMargins(0, 0, 0, 0);
    // a bar with its percent, message and notification: the records, and for a set the files
    const auto progress = [work, layout](const QString& bar, const QString& percent,
                                         const QString& message, const QString& notify) {
        auto* note = Label(QString(), work, notify);
        note->setStyleSheet(QStringLiteral("color: blue"));
        note->setWordWrap(true);
        layout->addWidget(note);
        auto* barRow = new QHBoxLayout;
        auto* progressBar = new QProgressBar(work);
        progressBar->setObjectName(bar);
        // The percentage has its own label beside the bar, so the text inside the bar is switched
        // off.
        progressBar->setTextVisible(false);
        barRow->addWidget(progressBar, 1);
        auto* percentLabel = Label(QString(), work, percent);
        // A minimum width keeps the bar from changing its length as the percentage grows from one
        // digit to three.
        percentLabel->setMinimumWidth(48);
        barRow->addWidget(percentLabel);
        layout->addLayout(barRow);
        layout->addWidget(Label(QString(), work, message));
    };
    // The file progress is added first and so stands above the record progress. For a single
    // source its controls do not exist, so a lookup of pbBatch or its labels finds nothing on that
    // page.
    if (files)
        progress(QStringLiteral("pbBatch"), QStringLiteral("lblBatchPercent"),
                 QStringLiteral("lblBatchMessage"), QStringLiteral("lblBatchNotify"));
    progress(QStringLiteral("pbConvert"), QStringLiteral("lblPercent"),
             QStringLiteral("lblMessage"), QStringLiteral("lblNotify"));
    layout->addWidget(Label(QStringLiteral("Output"), work));
    auto* memo = new QPlainTextEdit(work);
    memo->setObjectName(QStringLiteral("memOutput"));
    memo->setReadOnly(true);
    memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(memo, 1);
}

// One source, so a single progress block for its records.
TOutputDlg::TOutputDlg(QWidget* parent)
    : TConvertDlg(QStringLiteral("TOutputDlg"), QStringLiteral("Convert Data"), parent) {
    BuildOutputArea(false);
}

// A set of sources, so file progress is shown above the record progress.
TOutputAllDlg::TOutputAllDlg(QWidget* parent)
    : TConvertDlg(QStringLiteral("TOutputAllDlg"), QStringLiteral("Convert Data"), parent) {
    BuildOutputArea(true);
}

// Collects a folder, a filter and what happens to the files after conversion. Back is hidden here,
// while Next and Cancel stay as the frame made them.
TOpenFolderDlg::TOpenFolderDlg(QWidget* parent)
    : TWizardDlg(QStringLiteral("TOpenFolderDlg"), QStringLiteral("Open Source Set"), parent) {
    BackButton()->setVisible(false);
    QWidget* work = WorkArea();
    auto* layout = new QVBoxLayout(work);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    auto* folder =
        new TFileNameEdit(QStringLiteral("edtDataFolder"), TFileNameEdit::TMode::Folder, work);
    form->addRow(QStringLiteral("Data Folder"), folder);
    auto* filterRow = new QHBoxLayout;
    // Editable and without preset entries, so a pattern can be typed even before the list is
    // filled.
    filterRow->addWidget(Combo(QStringLiteral("cbbFilter"), {}, work, true), 1);
    auto* recursive = new QCheckBox(QStringLiteral("Recursive Folders"), work);
    recursive->setObjectName(QStringLiteral("chkRecursive"));
    filterRow->addWidget(recursive);
    form->addRow(QStringLiteral("Filter"), filterRow);
    layout->addLayout(form);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(Label(QStringLiteral("Files:"), work, QStringLiteral("lblFileCount")), 1);
    auto* preview = new QPushButton(QStringLiteral("Preview"), work);
    preview->setObjectName(QStringLiteral("btnPreview"));
    countRow->addWidget(preview);
    layout->addLayout(countRow);
    auto* hint = Label(QString(), work, QStringLiteral("hintPreview"));
    hint->setStyleSheet(QStringLiteral("background: #ffffe1; color: black; border: 1px solid "
                                       "#767676; padding: 4px;"));
    hint->setAlignment(Qt::AlignRight);
    layout->addWidget(hint, 0, Qt::AlignRight);
    // Paths can be long, so the label may wrap instead of forcing the page wider.
    auto* first = Label(QStringLiteral("First File: "), work, QStringLiteral("lblFirstFile"));
    first->setWordWrap(true);
    layout->addWidget(first);

    auto* move = new QGroupBox(work);
    auto* moveLayout = new QVBoxLayout(move);
    auto* moveFiles = new QCheckBox(
        QStringLiteral("After Converting, move successful files to another folder"), move);
    moveFiles->setObjectName(QStringLiteral("chkMoveFiles"));
    moveLayout->addWidget(moveFiles);
    auto* moveRow = new QHBoxLayout;
    moveRow->addWidget(
        Label(QStringLiteral("Move To Folder"), move, QStringLiteral("lblMoveToFolder")));
    auto* moveTo =
        new TFileNameEdit(QStringLiteral("edtMoveToFolder"), TFileNameEdit::TMode::Folder, move);
    // Disabled to match the unchecked move box; whatever reacts to the box has to enable the
    // folder.
    moveTo->setEnabled(false);
    moveRow->addWidget(moveTo, 1);
    moveLayout->addLayout(moveRow);
    layout->addWidget(move);

    auto* nameRow = new QHBoxLayout;
    auto* asColumn = new QCheckBox(QStringLiteral("FileName As Column"), work);
    asColumn->setObjectName(QStringLiteral("chkFileNameAsColumn"));
    auto* withoutExt = new QCheckBox(QStringLiteral("Without File Ext"), work);
    withoutExt->setObjectName(QStringLiteral("chkWithoutExt"));
    // Follows the same rule: dropping the extension has meaning only when the file name becomes a
    // column, and that box starts unchecked.
    withoutExt->setEnabled(false);
    nameRow->addWidget(asColumn);
    nameRow->addWidget(withoutExt);
    nameRow->addStretch(1);
    layout->addLayout(nameRow);
    // Takes the leftover height so the rows stay together at the top.
    layout->addStretch(1);
}

// Purely a display: selection and focus are switched off so a click or the keyboard cannot mark a
// step. The current step is shown by font and colour instead, set in SelectStep.
TWizardImage::TWizardImage(QWidget* parent) : QWidget(parent), FList(new QListWidget(this)) {
    setObjectName(QStringLiteral("wimg1"));
    setFixedWidth(150);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FList);
    FList->setSelectionMode(QAbstractItemView::NoSelection);
    FList->setFocusPolicy(Qt::NoFocus);
    FList->setStyleSheet(QStringLiteral("QListWidget { background: #2f4f6f; color: white; "
                                        "border: none; padding: 8px; } "
                                        "QListWidget::item { padding: 6px 2px; }"));
}

// Each step becomes one item of two lines, so name Source with comment Choose a file gives
// "Source" and below it "  Choose a file".
void TWizardImage::SetSteps(const QList<QPair<QString, QString>>& steps) {
    FList->clear();
    for (const auto& [name, comment] : steps)
        FList->addItem(name + QLatin1Char('\n') + QStringLiteral("  ") + comment);
    // Clearing the list also dropped the bold font, so the remembered step is marked again in the
    // new items.
    SelectStep(FSelected);
}

// The index is stored even if the list is still empty, and SetSteps applies it later. Every item
// is restyled, which also resets the previous step; an index outside the list leaves none
// highlighted.
void TWizardImage::SelectStep(int index) {
    FSelected = index;
    for (int i = 0; i < FList->count(); ++i) {
        QListWidgetItem* item = FList->item(i);
        QFont font = item->font();
        font.setBold(i == index);
        item->setFont(font);
        item->setForeground(i == index ? QColor(Qt::white) : QColor(200, 210, 225));
    }
}

// item() returns null for an index outside the list, which gives an empty string here. Otherwise
// the text holds both lines, name and comment.
QString TWizardImage::StepText(int index) const {
    QListWidgetItem* item = FList->item(index);
    return item != nullptr ? item->text() : QString();
}

} // namespace quarvel
