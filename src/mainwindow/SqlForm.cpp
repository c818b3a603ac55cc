#include "mainwindow/SqlForm.h"
#include "mainwindow/MainForm.h"
#include "mainwindow/QueryModel.h"
#include "mainwindow/Scintilla.h"

#include "app/Log.h"
#include "db/DBDictionary.h"
#include "platform/RegistryStore.h"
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
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace quarvel {

namespace {
const QString SqlFileListKey = QStringLiteral("Software\\Kestrune\\Quarvel\\SqlFileList");

} // namespace

TSqlForm::TSqlForm(const platform::TUniConnection& target, TDBDictionary* dictionary,
                   QWidget* parent)
    : QWidget(parent), FConnection(std::make_unique<platform::TUniConnection>()),
      FDictionary(dictionary) {
    setObjectName(QStringLiteral("SqlForm"));
    setWindowTitle(QStringLiteral("Query"));
    FConnection->ConnectLike(target);
    FQuery = std::make_unique<platform::TUniQuery>(*FConnection);

    auto* tools = new QToolBar(this);
    tools->setOrientation(Qt::Vertical);
    tools->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    QAction* open =
        tools->addAction(QStringLiteral("Open Sql File"), this, [this] { OpenWithDialog(); });
    open->setObjectName(QStringLiteral("tbLoad"));
    FRecent = new QMenu(this);
    FRecent->setObjectName(QStringLiteral("RecentSqlFiles"));
    open->setMenu(FRecent);
    if (auto* button = qobject_cast<QToolButton*>(tools->widgetForAction(open)))
        button->setPopupMode(QToolButton::MenuButtonPopup);
    tools->addAction(QStringLiteral("Save Sql"), this, [this] { SaveWithDialog(); })
        ->setObjectName(QStringLiteral("tbSave"));
    tools->addAction(QStringLiteral("Clear Text"), this, [this] { FEditor->clear(); });
    FRun = tools->addAction(QStringLiteral("Execute"), this, [this] { Run(); });
    FRun->setObjectName(QStringLiteral("actRun"));
    FRun->setShortcuts({QKeySequence(Qt::Key_F8), QKeySequence(Qt::Key_F5)});
    FRun->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    FStop = tools->addAction(QStringLiteral("Stop Execute"), this, [this] { StopRun(); });
    FStop->setEnabled(false);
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
    FEditor->setMarginWidth(0, QStringLiteral("00000"));
    connect(wrap, &QAction::toggled, this, [this](bool on) {
        FEditor->setWrapMode(on ? QsciScintilla::WrapWord : QsciScintilla::WrapNone);
    });

    FGrid = new QTableView(this);
    FGrid->setObjectName(QStringLiteral("SqlGrid"));
    FGrid->setContextMenuPolicy(Qt::ActionsContextMenu);
    FGrid->setWordWrap(false);
    FGrid->verticalHeader()->setDefaultSectionSize(FGrid->fontMetrics().height() + 6);
    QAction* copy = new QAction(QStringLiteral("Copy"), FGrid);
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] { CopyFromGrid(); });
    FGrid->addAction(copy);
    // a long text or a binary value shows whole in a viewer
    connect(FGrid, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        const QVariant value = FModel ? FModel->data(index, Qt::EditRole) : QVariant();
        const QString text = TQueryModel::Text(value);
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
    FInfo = new QTextEdit(this);
    FInfo->setObjectName(QStringLiteral("memInfo"));
    FInfo->setReadOnly(true);
    FResult = new QStackedWidget(this);
    FResult->addWidget(FInfo);
    FResult->addWidget(FGrid);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(FEditor);
    splitter->addWidget(FResult);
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
    FillRecent();
    AskValue = [this](const QString& name) {
        bool ok = false;
        const QString value = QInputDialog::getText(
            this, QStringLiteral("Set Value"), QStringLiteral("Enter value for \"%1\"").arg(name),
            QLineEdit::Normal, QString(), &ok);
        return ok ? value : QString();
    };
}

TSqlForm::~TSqlForm() {
    FModel.reset();
    FQuery.reset();
}

void TSqlForm::SetSql(const QString& text) {
    FEditor->setText(text);
}

QString TSqlForm::Sql() const {
    return FEditor->text();
}

void TSqlForm::LoadFile(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open \"%1\": %2").arg(fileName, f.errorString()));
    SetSql(QString::fromUtf8(f.readAll()));
    AddRecent(fileName);
}

void TSqlForm::SaveFile(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Sql().toUtf8()) < 0 ||
        !f.flush())
        throw Exception(QStringLiteral("Cannot save \"%1\": %2").arg(fileName, f.errorString()));
    AddRecent(fileName);
}

void TSqlForm::OpenWithDialog() {
    const QString file = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open Sql File"), QString(), QStringLiteral("Sql file (*.sql)"));
    if (!file.isEmpty())
        LoadFile(file);
}

void TSqlForm::SaveWithDialog() {
    if (Sql().isEmpty())
        return;
    QString file = QFileDialog::getSaveFileName(this, QStringLiteral("Save Sql"), QString(),
                                                QStringLiteral("Sql file (*.sql)"));
    if (file.isEmpty())
        return;
    if (QFileInfo(file).suffix().isEmpty())
        file += QStringLiteral(".sql");
    SaveFile(file);
    ShowMessage(QStringLiteral("Sql File \"%1\" Saved").arg(file));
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

bool TSqlForm::GridVisible() const {
    return FResult->currentWidget() == FGrid;
}

void TSqlForm::ShowGrid(bool grid) {
    FResult->setCurrentWidget(grid ? static_cast<QWidget*>(FGrid) : FInfo);
}

void TSqlForm::AddInfo(const QString& text, bool error) {
    FInfo->setTextColor(error ? QColor(Qt::red) : QColor(Qt::black));
    FInfo->append(text);
}

QString TSqlForm::Elapsed() const {
    return QString::number(FTimer.elapsed() / 1000.0, 'f', 3);
}

void TSqlForm::SetBusy(bool busy) {
    FBusy = busy;
    FRun->setEnabled(!busy);
    FStop->setEnabled(busy);
    FEditor->setReadOnly(busy);
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TSqlForm::StopRun() {
    FStopAsked = true;
    FQuery->Cancel();
}

void TSqlForm::Run() {
    if (FBusy)
        return; // F5 while a run goes on
    SetBusy(true);
    struct TIdle {
        TSqlForm& F;
        ~TIdle() { F.SetBusy(false); }
    } idle{*this};
    FStopAsked = false;
    FTotal = 0;
    FTimer.start();
    FStatus->clear();
    FGrid->setModel(nullptr);
    FModel.reset();
    FQuery->CloseCursor();
    Progress.clear();
    FInfo->setTextColor(QColor(Qt::black));
    FInfo->setPlainText(QStringLiteral("Executing..."));
    ShowGrid(false);
    QString script = FEditor->hasSelectedText() ? FEditor->selectedText() : FEditor->text();
    LogDebug(QStringLiteral("TSqlForm.Run: ") + script);
    script = FParser.Apply(script, AskValue);
    ExecuteScript(script);
    // the first line was "Executing..." (or the running total)
    QTextCursor first(FInfo->document()->firstBlock());
    first.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    first.removeSelectedText();
    if (FInfo->document()->blockCount() > 1)
        first.deleteChar();
    if (FModel) {
        ShowGrid(true);
        FGrid->resizeColumnsToContents();
        for (int c = 0; c < FModel->columnCount(); ++c)
            if (FGrid->columnWidth(c) > 200)
                FGrid->setColumnWidth(c, 200);
        FStatus->setText(QStringLiteral("%1%2 record(s)  %3 second(s)")
                             .arg(FModel->rowCount())
                             .arg(FModel->AtEnd() ? QString() : QStringLiteral("+"))
                             .arg(Elapsed()));
    } else {
        AddInfo(QStringLiteral("%1 Affected").arg(FTotal), false);
        AddInfo(Elapsed() + QStringLiteral(" seconds. "), false);
    }
}

void TSqlForm::ExecuteScript(const QString& script) {
    const QStringList statements = platform::TUniScript::Split(script);
    for (qsizetype n = 0; n < statements.size(); ++n) {
        const QString& statement = statements.at(n);
        if (FStopAsked)
            break;
        qint64 affected = -1;
        try {
            FQuery->CloseCursor();
            FQuery->SQL = statement;
            affected = FQuery->OpenCursor();
            if (!FQuery->FieldNames().isEmpty()) {
                FModel = std::make_unique<TQueryModel>(*FQuery);
                FGrid->setModel(FModel.get());
                affected = -1;
            }
            qint64 more = 0;
            while (FQuery->FieldNames().isEmpty() && FQuery->NextResult(more))
                if (more > 0)
                    affected = std::max<qint64>(affected, 0) + more;
        } catch (const Exception& e) {
            AddInfo(e.Message(), true);
            if (statements.size() > 1)
                AddInfo(QStringLiteral("Statement %1 of %2 failed; the statements after it did "
                                       "not run.")
                            .arg(n + 1)
                            .arg(statements.size()),
                        true);
            AddInfo(QString(), true);
            FModel.reset();
            FGrid->setModel(nullptr);
            Reconnect();
            return;
        }
        if (affected > 0) {
            const qint64 before = FTotal;
            FTotal += affected;
            if (FTotal / 1000 != before / 1000) {
                const QString progress =
                    QStringLiteral("Executing... %1 Affected").arg(FTotal / 1000 * 1000);
                FInfo->setTextColor(QColor(Qt::black));
                FInfo->setPlainText(progress);
                Progress.append(progress);
                QCoreApplication::processEvents();
            }
        }
    }
}

void TSqlForm::Reconnect() {
    FModel.reset();
    FQuery->CloseCursor();
    try {
        auto fresh = std::make_unique<platform::TUniConnection>();
        fresh->ConnectLike(*FConnection);
        FQuery = std::make_unique<platform::TUniQuery>(*fresh);
        FConnection = std::move(fresh);
    } catch (const Exception& e) {
        AddInfo(e.Message(), true);
    }
}

void TSqlForm::CopyFromGrid() {
    if (!FModel || FModel->rowCount() == 0)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    struct TRestore {
        ~TRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    QItemSelectionModel* selection = FGrid->selectionModel();
    const int columns = FModel->columnCount();
    auto value = [&](int row, int column) {
        return TQueryModel::Text(FModel->data(FModel->index(row, column), Qt::EditRole));
    };
    auto header = [&](int column) {
        return FModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    };
    QString text;
    const QModelIndexList selectedColumns = selection->selectedColumns();
    const QModelIndexList selectedRows = selection->selectedRows();
    const bool all = selectedColumns.size() == columns && columns > 0;
    if (all || selectedColumns.size() == 1) {
        FModel->FetchAll();
        if (all) {
            QStringList labels;
            for (int c = 0; c < columns; ++c)
                labels.append(header(c));
            text = labels.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
            for (int r = 0; r < FModel->rowCount(); ++r) {
                QStringList values;
                for (int c = 0; c < columns; ++c)
                    values.append(value(r, c));
                text += values.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
            }
        } else {
            const int c = selectedColumns.first().column();
            QStringList lines{header(c)};
            for (int r = 0; r < FModel->rowCount(); ++r)
                lines.append(value(r, c));
            text = lines.join(QStringLiteral("\r\n"));
        }
    } else if (selectedRows.size() == 1) {
        QStringList values;
        for (int c = 0; c < columns; ++c)
            values.append(value(selectedRows.first().row(), c));
        text = values.join(QLatin1Char('\t'));
    } else {
        const QModelIndex current = FGrid->currentIndex();
        if (!current.isValid())
            return;
        text = value(current.row(), current.column());
    }
    QApplication::clipboard()->setText(text);
}

void TSqlForm::closeEvent(QCloseEvent* event) {
    if (FBusy) {
        // the statements run inside this window's call: it closes when they have ended
        FStatus->setText(QStringLiteral("The query is running; stop it or wait for it to end."));
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace quarvel
