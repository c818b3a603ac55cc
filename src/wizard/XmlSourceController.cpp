/*
 * Drives the page where the user picks an XML file, browses its elements and sees the first
 * records. A committed name goes through LoadFile, which picks the document or the streaming
 * reader by file size and fills the text view and the tree. Selecting a node stores its path in
 * FNodePath and leads to Refresh, which opens the reader with that node, the sublevel and the
 * Record On name, and fills the grid. The controller copies these settings between the view and
 * the options object. Nothing is previewed until FLoadedFile has been set.
 */
#include "wizard/XmlSourceController.h"

#include "mainwindow/FileNameEdit.h"

#include "mainwindow/MainForm.h"
#include "mainwindow/Scintilla.h"
#include "source/XmlReader.h"
#include "source/XmlSourceOptions.h"
#include "source/XmlStreamReader.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>

namespace quarvel {

namespace {

const QString Quote = QStringLiteral("\"");

// The hourglass while the page reads a file; restored however the reading ends.
class TWaitCursor {
public:
    // Qt keeps override cursors on a stack, so LoadFile can hold one while the LoadChildren and
    // Refresh calls it sets off push and pop their own.
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would pop the cursor a second time and end an outer wait early.
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

QString Marker() {
    return QStringLiteral("\n\n...\n\n\n");
}

} // namespace

// SetType has to be set before this call, because it decides here whether the file edit stays
// usable. LoadFile and CheckInput later go by the edit's enabled state, not by SetType.
void TXmlSourceUIPackage::BindControls(QWidget* owner) {
    lblDataFile = FindRequired<QLabel>(owner, QStringLiteral("lblDataFile"));
    edtDataFile = FindRequired<QLineEdit>(owner, QStringLiteral("edtDataFile"));
    cbbShowAs = FindRequired<QComboBox>(owner, QStringLiteral("cbbShowAs"));
    edtFileContent = FindRequired<QsciScintilla>(owner, QStringLiteral("edtFileContent"));
    tvNodes = FindRequired<QTreeWidget>(owner, QStringLiteral("tvNodes"));
    cbbSublevel = FindRequired<QComboBox>(owner, QStringLiteral("cbbSublevel"));
    cbbRecordOn = FindRequired<QComboBox>(owner, QStringLiteral("cbbRecordOn"));
    lblValueNode = FindRequired<QLabel>(owner, QStringLiteral("lblValueNode"));
    lblRows = FindRequired<QLabel>(owner, QStringLiteral("lblRows"));
    grdSheet = FindRequired<QTableWidget>(owner, QStringLiteral("grdSheet"));
    if (SetType != QStringLiteral("SetType1To1")) {
        // the file is the folder's first: chosen on the folder page, not here
        edtDataFile->setEnabled(false);
        if (auto* edit = dynamic_cast<TFileNameEdit*>(edtDataFile->parentWidget()))
            edit->Browse()->setEnabled(false);
    }
}

// The package must have its controls bound already, since the connections below use them at once,
// and it must outlive the view, which keeps only a reference to it.
TXmlSourceView::TXmlSourceView(TXmlSourceUIPackage& package)
    : FUI(package), FReader(std::make_unique<TXmlReader>()),
      FStreamReader(std::make_unique<TXmlStreamReader>()) {
    // the file is loaded when its name is committed (Enter, leaving the edit, or browsing)
    QObject::connect(FUI.edtDataFile, &QLineEdit::editingFinished, FUI.edtDataFile,
                     [this] { FileCommitted(); });
    QObject::connect(FUI.cbbShowAs, &QComboBox::currentTextChanged, FUI.cbbShowAs,
                     [this](const QString& text) {
                         const bool tree = text == QStringLiteral("Struct");
                         FUI.tvNodes->setVisible(tree);
                         FUI.edtFileContent->setVisible(!tree);
                     });
    // A node's children are read when it is opened, so a deep tree costs little up front. The
    // exception is caught here because Qt does not support one leaving a slot.
    QObject::connect(FUI.tvNodes, &QTreeWidget::itemExpanded, FUI.tvNodes,
                     [this](QTreeWidgetItem* item) {
                         try {
                             LoadChildren(item);
                         } catch (const Exception& e) {
                             ShowMessage(e.Message());
                         }
                     });
    QObject::connect(FUI.tvNodes, &QTreeWidget::currentItemChanged, FUI.tvNodes,
                     [this](QTreeWidgetItem* current) {
                         // NodeSelected takes the path of the current item, so a change to no item
                         // at all must not reach it.
                         if (current != nullptr)
                             NodeSelected();
                     });
    // The activated signal comes from a choice by the user, not from setCurrentIndex, so
    // SetSubLevel and SetRecordOn do not end up here and refresh for themselves. A new level
    // empties Record On and refills its list; a new Record On leaves the list alone.
    QObject::connect(FUI.cbbSublevel, &QComboBox::activated, FUI.cbbSublevel, [this] {
        if (GetFileName().trimmed().isEmpty())
            return;
        Refresh(true);
        DoChange();
    });
    QObject::connect(FUI.cbbRecordOn, &QComboBox::activated, FUI.cbbRecordOn, [this] {
        if (GetFileName().trimmed().isEmpty())
            return;
        Refresh(false);
        DoChange();
    });
    FUI.tvNodes->setRootIsDecorated(true);
}

// Defined here because the header only declares TXmlReader, and unique_ptr needs the complete type
// to delete it.
TXmlSourceView::~TXmlSourceView() = default;

// FStreamed changes when LoadFile takes another file, so the reader has to be asked for again
// after that.
TXmlReader& TXmlSourceView::Reader() const {
    return FStreamed ? *FStreamReader : *FReader;
}

QString TXmlSourceView::GetFileName() const {
    return FUI.edtDataFile->text();
}

// The signal behind this comes on Enter and again when the edit loses the focus; the comparison
// with FLoadedFile keeps the same file from being loaded twice.
void TXmlSourceView::FileCommitted() {
    const QString name = GetFileName().trimmed();
    if (name.isEmpty() || name == FLoadedFile)
        return;
    try {
        if (LoadFile(name))
            DoChange();
    } catch (const Exception& e) {
        ShowMessage(e.Message());
    }
}

// Unlike FileCommitted, this reloads a file that is already loaded, and it lets the reader's
// exceptions pass to the caller.
bool TXmlSourceView::SetFileName(const QString& name) {
    FUI.edtDataFile->setText(name);
    if (name.trimmed().isEmpty())
        return false;
    return LoadFile(name.trimmed());
}

QString TXmlSourceView::FileText(const QString& fileName) {
    constexpr int headChars = 100000;
    constexpr qint64 tailBytes = 1 << 20;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const qint64 size = file.size();
    // at most four bytes a character: the head never needs more
    const QByteArray headBytes = file.read(4 * headChars);
    const bool whole = headBytes.size() >= size;
    QByteArray tailRead;
    if (!whole) {
        // The tail starts no earlier than the head stopped, so no line break is counted twice. A
        // file of 500,000 bytes has a head of 400,000 and a tail of the last 100,000; for one of
        // 3,000,000 bytes the tail starts at 1,951,424.
        file.seek(std::max<qint64>(headBytes.size(), size - tailBytes));
        tailRead = file.read(tailBytes);
    }
    // the lines the head and the tail hold (all of them when the head is the whole file): a
    // large file is never read to its end to count them
    const qint64 lines = headBytes.count('\n') + tailRead.count('\n') +
                         (whole && !headBytes.isEmpty() && !headBytes.endsWith('\n') ? 1 : 0);
    QString head = QString::fromUtf8(headBytes);
    const bool cut = head.size() > headChars || !whole;
    head.truncate(headChars);
    // Few lines can still be long ones: a file of 3 lines and 2 MB shows its first 100,000
    // characters and the marker, without a tail.
    if (lines <= 100)
        return cut ? head + Marker() : head;
    QStringList first = head.split(QLatin1Char('\n'));
    if (first.size() > 80)
        first = first.mid(0, 80);
    // When the head is the whole file, the tail is decoded again from the bytes, as the text in
    // head may have lost its end to the truncation above.
    QString tail = QString::fromUtf8(whole ? headBytes : tailRead);
    // Otherwise the final line break would split off an empty string that takes up one of the 20
    // lines.
    if (tail.endsWith(QLatin1Char('\n')))
        tail.chop(1);
    QStringList last = tail.split(QLatin1Char('\n'));
    if (last.size() > 20)
        last = last.mid(last.size() - 20);
    return first.join(QLatin1Char('\n')) + Marker() + last.join(QLatin1Char('\n'));
}

// Returns false only for a missing file, and the file loaded before then stays in place. Reader
// errors leave as exceptions.
bool TXmlSourceView::LoadFile(const QString& name) {
    if (!QFileInfo::exists(name)) {
        ShowMessage(QStringLiteral("Xml File: ") + Quote + name + Quote +
                    QStringLiteral(" not exists."));
        if (FUI.edtDataFile->isEnabled())
            FUI.edtDataFile->setFocus();
        return false;
    }
    TWaitCursor wait;
    // Both this and FStreamed must be set before the tree is filled: making the root current runs
    // NodeSelected, and its Refresh depends on them.
    FLoadedFile = name;
    FStreamed = QFileInfo(name).size() >= TXmlSourceOptions::StreamingThreshold();
    FUI.edtFileContent->setText(FileText(name));
    FUI.tvNodes->clear();
    TXmlReader& reader = Reader();
    reader.Close();
    reader.SetFileName(name);
    reader.ReadRootName();
    auto* root = new QTreeWidgetItem(FUI.tvNodes);
    root->setText(0, QLatin1Char('<') + reader.RootName() + QLatin1Char('>'));
    root->setText(1, QStringLiteral("1"));
    // The plain number is kept beside the text, because a streamed count may read "12+", which
    // toInt would turn into 0.
    root->setData(1, CountRole, 1);
    root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    FNodePath.clear();
    FUI.tvNodes->setCurrentItem(root);
    LoadChildren(root);
    root->setExpanded(true);
    // a file of one list shows its records at once: down through elements that occur once and
    // alone, to the first element that repeats
    QTreeWidgetItem* node = root;
    // Take a root orders with one list that holds 500 order elements. The first pass finds list
    // once, opens it and goes down; the second finds order 500 times and selects it, which
    // refreshes the preview. An element with no children or with several different ones ends the
    // walk.
    for (int depth = 0; depth < 10 && node->childCount() == 1; ++depth) {
        QTreeWidgetItem* child = node->child(0);
        if (child->data(1, CountRole).toInt() > 1) {
            FUI.tvNodes->setCurrentItem(child);
            break;
        }
        LoadChildren(child);
        child->setExpanded(true);
        node = child;
    }
    // Column 0 holds the row numbers, so a single column means the root gave no fields; its only
    // child is tried instead.
    if (FUI.tvNodes->currentItem() == root && FUI.grdSheet->columnCount() <= 1 &&
        root->childCount() == 1)
        FUI.tvNodes->setCurrentItem(root->child(0));
    FUI.tvNodes->scrollToTop();
    return true;
}

// Adds one level below the node. A node that has children is left alone, so LoadFile, SetNodePath
// and the expand handler can call this for the same node without doubling its entries.
void TXmlSourceView::LoadChildren(QTreeWidgetItem* node) {
    if (node->childCount() > 0)
        return;
    TWaitCursor wait;
    QStringList names;
    QList<int> counts;
    bool whole = true;
    if (FStreamed) {
        // a large file: the elements in its first pieces, counted so far
        QStringList path;
        // Walks up to the root and takes the angle brackets off each name, since this lookup is
        // given bare names, while the document reader below is given the bracketed form from
        // PathOf.
        for (const QTreeWidgetItem* n = node; n != nullptr; n = n->parent())
            path.prepend(n->text(0).mid(1, n->text(0).size() - 2));
        whole = TXmlStreamReader::ListChildElements(FLoadedFile, path, BrowseBudget, names, counts);
    } else {
        // Refresh uses this same reader for the preview, so it is closed once the names and counts
        // are taken; Refresh sets the file and node again for itself.
        FReader->Close();
        FReader->SetFileName(FLoadedFile);
        FReader->DataItem = PathOf(node);
        FReader->ListChildElementNames();
        names = FReader->ChildElementNames();
        counts = FReader->ChildElementCounts();
        FReader->Close();
    }
    // Takes back the expand arrow that the node was given on creation, before it was known whether
    // anything lies under it.
    if (names.isEmpty()) {
        node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
        return;
    }
    for (int i = 0; i < names.size(); ++i) {
        auto* child = new QTreeWidgetItem(node);
        child->setText(0, QLatin1Char('<') + names[i] + QLatin1Char('>'));
        // A plus marks a count that covers only the browsed part: 12 elements found in the first
        // 16 MiB show as "12+".
        child->setText(1, QString::number(counts.value(i)) +
                              (whole ? QString() : QStringLiteral("+")));
        child->setData(1, CountRole, counts.value(i));
        child->setToolTip(
            1, whole ? QString()
                     : QStringLiteral("in the first %1 MiB of the file").arg(BrowseBudget >> 20));
        child->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        child->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
}

// Joins the bracketed names from the root down with a bar between them. SaveOptions stores this
// form and SetNodePath splits it again.
QString TXmlSourceView::PathOf(const QTreeWidgetItem* node) {
    if (node->parent() == nullptr)
        return node->text(0);
    return PathOf(node->parent()) + QLatin1Char('|') + node->text(0);
}

void TXmlSourceView::NodeSelected() {
    FNodePath = PathOf(FUI.tvNodes->currentItem());
    try {
        Refresh(true);
    } catch (const Exception& e) {
        ShowMessage(e.Message());
        return;
    }
    DoChange();
}

// Opens the tree along the path but leaves the current item as it is, so NodeSelected does not run
// and FNodePath keeps the text given here.
void TXmlSourceView::SetNodePath(const QString& path) {
    FNodePath = path;
    QTreeWidgetItem* node = FUI.tvNodes->topLevelItem(0);
    if (node == nullptr)
        return;
    LoadChildren(node);
    node->setExpanded(true);
    const QStringList steps = path.split(QLatin1Char('|'));
    // Step 0 stands for the root and is not compared with its name; the search begins among the
    // root's children.
    for (int i = 1; i < steps.size(); ++i) {
        QString step = steps[i];
        if (!step.contains(QLatin1Char('<')))
            step = QLatin1Char('<') + step + QLatin1Char('>');
        QTreeWidgetItem* next = nullptr;
        for (int c = 0; c < node->childCount() && next == nullptr; ++c)
            if (node->child(c)->text(0) == step)
                next = node->child(c);
        if (next == nullptr) {
            ShowMessage(QStringLiteral("Node: ") + Quote + step + Quote +
                        QStringLiteral(" not exists."));
            break;
        }
        // The next step is searched among these children, so they have to be loaded before moving
        // down.
        LoadChildren(next);
        next->setExpanded(true);
        node = next;
    }
    Refresh(false);
}

int TXmlSourceView::GetSubLevel() const {
    return FUI.cbbSublevel->currentText().toInt();
}

// A level missing from the list brings a message and leaves the former one selected. The refresh
// empties Record On in either case, so a Record On must be set after the level.
void TXmlSourceView::SetSubLevel(int level) {
    const int at = FUI.cbbSublevel->findText(QString::number(level));
    if (at < 0)
        ShowMessage(QStringLiteral("Can not set SubLevel to ") + Quote + QString::number(level) +
                    Quote + QStringLiteral("."));
    else
        FUI.cbbSublevel->setCurrentIndex(at);
    Refresh(true);
}

QString TXmlSourceView::GetRecordOn() const {
    return FUI.cbbRecordOn->currentText();
}

// Searches the candidates that the last Refresh(true) put into the list, so the node and the level
// have to be in place first.
void TXmlSourceView::SetRecordOn(const QString& name) {
    const int at = FUI.cbbRecordOn->findText(name);
    if (at < 0)
        ShowMessage(QStringLiteral("Can not set Record On ") + Quote + name + Quote +
                    QStringLiteral("."));
    else
        FUI.cbbRecordOn->setCurrentIndex(at);
    Refresh(false);
}

bool TXmlSourceView::CheckInput() {
    if (FUI.edtDataFile->isEnabled() && GetFileName().trimmed().isEmpty()) {
        ShowMessage(QStringLiteral("Please select data file."));
        FUI.edtDataFile->setFocus();
        return false;
    }
    return true;
}

// With resetRecordOn the file is opened without a Record On name and the list is refilled with the
// candidates found by that read; otherwise the present choice is applied.
void TXmlSourceView::Refresh(bool resetRecordOn) {
    if (FLoadedFile.isEmpty())
        return;
    TWaitCursor wait;
    TXmlReader& reader = Reader();
    // An exception further down skips the Close at the end, so the reader may still be open from
    // an earlier call.
    reader.Close();
    reader.SetFileName(FLoadedFile);
    reader.DataItem = FNodePath;
    reader.Sublevel = GetSubLevel();
    reader.RecordOn = resetRecordOn ? QString() : GetRecordOn();
    // Asks for 21 records: 20 to show and one to prove that there are more.
    if (FStreamed)
        reader.OpenFirst(PreviewRows + 1);
    else
        reader.Open();
    FUI.lblValueNode->setText(reader.ValueNode());
    const int shown = FillPreview();
    // a file read front to back is not counted here: more than the preview is all it says
    FUI.lblRows->setText(
        !FStreamed            ? QString::number(reader.GetRowCount()) + QStringLiteral(" Rows")
        : shown > PreviewRows ? QStringLiteral("More than %1 Rows").arg(PreviewRows)
                              : QString::number(shown) + QStringLiteral(" Rows"));
    if (resetRecordOn) {
        FUI.cbbRecordOn->clear();
        FUI.cbbRecordOn->addItems(reader.RecordOnCandidates());
        // Adding entries to an empty combo box selects the first one; this undoes it, so
        // GetRecordOn stays empty until a choice is made.
        FUI.cbbRecordOn->setCurrentIndex(-1);
    }
    reader.Close();
}

// Widens the column for the text and does not shrink it below 300 pixels once it is that wide. At
// 10 points, 12 characters ask for 125 pixels, so a column of 80 grows and one of 200 stays.
void TXmlSourceView::FitColumn(int column, const QString& text) {
    QTableWidget* grid = FUI.grdSheet;
    // Qt reports a point size of -1 for a font sized in pixels, which would give negative widths.
    const int perChar = std::max(1, grid->font().pointSize());
    if (grid->columnWidth(column) >= 300)
        grid->setColumnWidth(column, 300);
    else
        grid->setColumnWidth(column, std::max<int>(grid->columnWidth(column),
                                                   perChar * static_cast<int>(text.size()) + 5));
}

// Needs an open reader, and leaves it moved on. For a streamed file, 8 records return 8, exactly
// 20 return 20, and 25 return 21, which Refresh shows as more than 20. For a counted file the
// result stops at 20 and Refresh takes the reader's own count.
int TXmlSourceView::FillPreview() {
    TXmlReader& reader = Reader();
    QTableWidget* grid = FUI.grdSheet;
    const int columns = reader.GetColumnCount();
    grid->clear();
    grid->setColumnCount(columns + 1);
    grid->setRowCount(0);
    QStringList headers{QString()};
    for (int c = 0; c < columns; ++c)
        headers.append(reader.HasColumnNames() ? reader.GetColumnName(c) : QString());
    grid->setHorizontalHeaderLabels(headers);
    grid->setColumnWidth(0, 36);
    const int perChar = std::max(1, grid->font().pointSize());
    for (int c = 0; c < columns; ++c)
        grid->setColumnWidth(c + 1, perChar * static_cast<int>(headers[c + 1].size()) + 5);
    // a counted file has its rows; a streamed one has one while HasNext says so
    const int known = reader.GetRowCount();
    const auto more = [&](int r) { return known >= 0 ? r < known : reader.HasNext(); };
    QString value;
    int r = 0;
    for (; r < PreviewRows && more(r); ++r) {
        if (r > 0) {
            // In a streamed file the check before this step still speaks of the previous record,
            // so it is repeated once the reader has moved on.
            reader.Next();
            if (!more(r))
                break;
        }
        grid->setRowCount(r + 1);
        grid->setItem(r, 0, new QTableWidgetItem(QString::number(r + 1)));
        for (int c = 0; c < columns; ++c) {
            try {
                value = reader.GetValue(c);
            } catch (const Exception& e) {
                // An unreadable value shows its error in its own cell, and the rest of the preview
                // goes on.
                value = e.Message();
            }
            if (value.size() > MaxCellText)
                value.truncate(MaxCellText);
            grid->setItem(r, c + 1, new QTableWidgetItem(value));
            FitColumn(c + 1, value);
        }
    }
    // one row more than shown says there are more
    if (r == PreviewRows && known < 0) {
        reader.Next();
        if (reader.HasNext())
            ++r;
    }
    return r;
}

// A null model is accepted and clears FXmlOptions; a model of another type throws, after the base
// class has already received it.
void TXmlSourceController::SetOptions(TDataConvertModel* model) {
    TDataConvertController::SetOptions(model);
    FXmlOptions = dynamic_cast<TXmlSourceOptions*>(model);
    if (FXmlOptions == nullptr && model != nullptr)
        throw Exception(QStringLiteral("Cast Error: TDataConvertModel to TXmlSourceOptions, Real "
                                       "type: ") +
                        model->ClassName());
}

std::unique_ptr<TDataConvertView> TXmlSourceController::CreateView(TUIPackage* package) {
    auto* xml = dynamic_cast<TXmlSourceUIPackage*>(package);
    if (xml == nullptr)
        throw Exception(QStringLiteral("Cast Error: TPartUIPackage to TXmlSourceUIPackage"));
    return std::make_unique<TXmlSourceView>(*xml);
}

// Needs a view and a model given through SetOptions.
void TXmlSourceController::SaveOptions() {
    TXmlSourceView* view = XmlView();
    FXmlOptions->SetSourceFile(view->GetFileName().trimmed());
    FXmlOptions->SetDataItem(view->GetNodePath());
    FXmlOptions->Sublevel = view->GetSubLevel();
    FXmlOptions->RecordOn = view->GetRecordOn();
}

void TXmlSourceController::LoadOptions() {
    TXmlSourceView* view = XmlView();
    TEventsOff off(view);
    if (!view->SetFileName(FXmlOptions->GetSourceFile()))
        return;
    // The order matters: the node decides what is read, setting the level refills the Record On
    // list, and only then can the stored name be found in it.
    view->SetNodePath(FXmlOptions->DataItem);
    view->SetSubLevel(FXmlOptions->Sublevel);
    if (!FXmlOptions->RecordOn.isEmpty())
        view->SetRecordOn(FXmlOptions->RecordOn);
}

void TXmlSourceController::SetDataFile(const QString& fileName) {
    // a file loaded from elsewhere is a new source for the pages after this one
    if (XmlView()->SetFileName(fileName))
        XmlView()->DoChange();
}

} // namespace quarvel
