#pragma once

#include "wizard/DataConvertController.h"

#include <QCoreApplication>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QsciScintilla;

namespace quarvel {

class TXmlReader;
class TXmlSourceOptions;

// The controls of the XML source page.
class TXmlSourceUIPackage : public TUIPackage {
public:
    QString SetType = QStringLiteral("SetType1To1");
    void BindControls(QWidget* owner) override;

    QLabel* lblDataFile = nullptr;
    QLineEdit* edtDataFile = nullptr;
    QComboBox* cbbShowAs = nullptr;
    QsciScintilla* edtFileContent = nullptr;
    QTreeWidget* tvNodes = nullptr;
    QComboBox* cbbSublevel = nullptr;
    QComboBox* cbbRecordOn = nullptr;
    QLabel* lblValueNode = nullptr;
    QLabel* lblRows = nullptr;
    QTableWidget* grdSheet = nullptr;
};

// The XML file, its element tree (loaded a level at a time, with how often each element occurs
// under its parent), the record element and a preview of the first records.
class TXmlSourceView : public TDataConvertView {
public:
    explicit TXmlSourceView(TXmlSourceUIPackage& package);
    ~TXmlSourceView() override;

    QString GetFileName() const;
    // Puts the name into the edit and loads the file; false when it does not exist.
    bool SetFileName(const QString& name);
    const QString& GetNodePath() const { return FNodePath; }
    void SetNodePath(const QString& path);
    int GetSubLevel() const;
    void SetSubLevel(int level);
    QString GetRecordOn() const;
    void SetRecordOn(const QString& name);
    bool CheckInput() override;

    // The text shown for a file: at most 100,000 characters of its head, and for a file of more
    // than 100 lines its first 80 and, from its last MiB, its last 20 lines. It reads no more
    // than that head and tail, whatever the file's size.
    static QString FileText(const QString& fileName);
    static constexpr int PreviewRows = 20;
    static constexpr int MaxCellText = 600;
    // How much of a file read front to back (one of the streaming size) the tree looks at for
    // the elements under an element.
    static constexpr qint64 BrowseBudget = 16 << 20;
    // The role of a tree node's occurrence count.
    static constexpr int CountRole = Qt::UserRole + 1;

private:
    void FileCommitted();
    bool LoadFile(const QString& name);
    void LoadChildren(QTreeWidgetItem* node);
    static QString PathOf(const QTreeWidgetItem* node);
    void NodeSelected();
    void Refresh(bool resetRecordOn);
    // The first records into the grid; the number shown, plus one when there are more.
    int FillPreview();
    void FitColumn(int column, const QString& text);

    // The reader of the file: the document reader, or for a file of the streaming size one
    // that reads it front to back and keeps only the first records.
    TXmlReader& Reader() const;

    TXmlSourceUIPackage& FUI;
    std::unique_ptr<TXmlReader> FReader;
    std::unique_ptr<TXmlReader> FStreamReader;
    bool FStreamed = false;
    QString FNodePath;
    QString FLoadedFile;
};

class TXmlSourceController : public TDataConvertController {
public:
    const char* ClassName() const override { return "TXmlSourceController"; }
    void SetOptions(TDataConvertModel* model) override;
    void SaveOptions() override;
    void LoadOptions() override;
    // A file chosen elsewhere (a download) is loaded into the page.
    void SetDataFile(const QString& fileName);
    TXmlSourceView* XmlView() const { return static_cast<TXmlSourceView*>(View()); }
    TXmlSourceOptions* XmlOptions() const { return FXmlOptions; }

protected:
    std::unique_ptr<TDataConvertView> CreateView(TUIPackage* package) override;

private:
    TXmlSourceOptions* FXmlOptions = nullptr;
};

} // namespace quarvel
