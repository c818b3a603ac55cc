#pragma once

#include "source/XmlReader.h"

#include <deque>
#include <memory>

namespace quarvel {

// Reads an XML file once, front to back, with a push parser (Expat), and keeps in memory only
// the record being read, its sub-records and the first records that name the columns: a file
// of any size takes little memory. Each record is built as a small tree of its own, and the
// document reader's walk reads it, so columns, rows and values follow the same rules.
//
// It cannot count its rows (GetRowCount is -1): Open makes the first row current, Next moves
// on, and HasNext says whether a row is current. GotoIndex moves forward; a row behind the
// current one opens the file again. A parse error in the middle of the file leaves the rows
// before it readable; the row after them raises the error (file, line, column) when its values
// are read, and is the last one.
class TXmlStreamReader : public TXmlReader {
public:
    QString ClassName() const override { return QStringLiteral("TXmlStreamReader"); }
    TXmlStreamReader();
    ~TXmlStreamReader() override;

    void Open() override;
    void Close() override;
    void GotoIndex(int k) override;
    bool HasNext() override;
    void Next() override;
    int GetRowCount() const override { return -1; }
    bool IsStreaming() const override { return true; }
    void FieldValueInto(int i, QString& out) override;
    // How much of the file the parser has read, from 0 to 100.
    int PercentRead() const override;

    // The data item of the first element, in document order, whose path from the root ends
    // with the names of wanted (letter case ignored): "<Orders>|<Order>". The file is read as
    // far as that element; empty when the file has none.
    static QString FindDataItem(const QString& fileName, const QStringList& wanted);
    // The distinct names of the child elements of the elements at path (names from the root,
    // letter case ignored), with how often each occurs there, in the first budget bytes of the
    // file: true when the whole file was read. Names keep their prefixes as written.
    static bool ListChildElements(const QString& fileName, const QStringList& path, qint64 budget,
                                  QStringList& names, QList<int>& counts);

private:
    struct TParse;
    // Parses on until a record is complete; false at the end of the file. Raises a parse error
    // only when no complete record is left before it.
    bool ReadRecord();
    void LoadCurrentRecord();

    std::unique_ptr<TParse> FParse;
    std::deque<std::unique_ptr<pugi::xml_document>> FDocs; // the current record first
    std::deque<QString> FRefusals; // beside FDocs: why a record too large is refused
    QString FRowRefusal;           // the current record's
    bool FAtEnd = true;
    QString FPendingError; // the parse error the current row stands for
};

} // namespace quarvel
