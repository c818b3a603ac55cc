#pragma once

#include "source/DataReader.h"
#include "source/XmlDocument.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <limits>
#include <memory>
#include <vector>

namespace quarvel {

// Turns an XML document into rows and named columns. A row is one record element (the children
// of the container the data item leads to), or with a record-on path one sub-record element of
// a record. A column is the path, relative to the record, of an attribute or of an element that
// holds a plain value.
class TXmlReader : public TFileReader {
public:
    QString ClassName() const override { return QStringLiteral("TXmlReader"); }
    TXmlReader() { FHasColumnNames = true; }

    // set before Open
    QString DataItem;
    int Sublevel = 1;
    QString RecordOn;

    void Open() override;
    void Close() override {}
    void GotoIndex(int k) override;
    bool HasNext() override;
    void Next() override;
    int GetRowIndex() const override { return FRowIndex; }
    QString GetRowDesc() const override {
        return QStringLiteral(" Row ") + QString::number(FRowIndex + 1);
    }
    int GetRowCount() const override { return FRowCount; }
    QString GetFieldValue(int i) override;
    void FieldValueInto(int i, QString& out) override;

    // The root element's name from the head of the file, however long its prolog.
    void ReadRootName();
    // The root element's name in the head of a file's text; complete is false when the text ends
    // before the root element begins.
    static QString RootNameOf(const QString& text, bool& complete);
    // The distinct child element names of the element the data item leads to, and how often
    // each occurs there.
    void ListChildElementNames();
    // Opens with path as data item and tells whether any column was found.
    bool TestDataItem(const QString& path);

    const QString& RootName() const { return FRootName; }
    const QString& ValueNode() const { return FValueNode; }
    const QStringList& RecordOnCandidates() const { return FRecordOnCandidates; }
    const QStringList& ChildElementNames() const { return FChildElementNames; }
    const QList<int>& ChildElementCounts() const { return FChildElementCounts; }
    QList<TUnreadNode> UnreadNodes() const override;
    // The most text one value may hold, in UTF-16 units: config.ini [Source] MaxValueMB, 256
    // unless set. A larger value refuses its row; a larger record of a streamed file is not
    // kept in memory at all.
    static qint64 MaxValueSize();

protected:
    // The columns' paths as a tree of lower-case name segments, walked beside the document: only
    // the nodes on a column's path are looked at, and a value is kept as its node until read.
    struct TPathNode {
        QByteArray Name; // lower-case UTF-8
        QString Path;    // from the record, as the first column on it spells it
        int Column = -1;
        std::vector<int> Children;
        mutable size_t NextGuess = 0;    // where the next search of Children starts
        mutable QByteArray LastSpelling; // the name as the file last spelt it
    };
    // Where a column's value of the current record is: an element, an attribute, or nowhere.
    struct TSlot {
        pugi::xml_node Node;
        pugi::xml_attribute Attribute;
        void Clear() {
            Node = pugi::xml_node();
            Attribute = pugi::xml_attribute();
        }
        bool IsSet() const { return Node || Attribute; }
    };
    using TValueMap = std::vector<TSlot>; // per column

    void LocateDataItemContainer();
    void LocateRecordOnContainer();
    int CountSubRecords(const pugi::xml_node& record) const;
    void FetchColumnNames();
    void FetchColumnNamesOnNode(const QString& prefix, const pugi::xml_node& node, int depth);
    void FetchDataListOnNode(int pathNode, const pugi::xml_node& node, int depth,
                             TValueMap& values);
    void LoadRecord();
    void LoadSubRecord();
    void BuildPathTree();
    // The child of a path node for an element or attribute name; -1 when no column is there.
    int ChildOf(int pathNode, const char* name) const;
    // The column slot of a path node, emptied; null when no column lies there.
    TSlot* ClearedSlot(TValueMap& values, int pathNode) const;
    void StoreNode(TValueMap& values, int pathNode, const pugi::xml_node& node) const;
    void StoreAttribute(TValueMap& values, int pathNode, const pugi::xml_attribute& a) const;
    static void SlotValueInto(const TSlot& slot, QString& out);
    // Refuses the row of a value above FMaxValue; out is emptied.
    void RefuseLargeValue(int i, QString& out) const;
    void AddColumn(const QString& name);
    void AddCandidate(const QString& name);
    QString StepError(const QString& name, const pugi::xml_node& parent, const QString& path) const;
    // Counts an element or attribute below a path node that holds a value but is no column.
    void NoteUnread(int pathNode, const char* name, bool attribute);

    std::shared_ptr<const TXmlDocument> FDocument;
    int FRowCount = 0;
    std::vector<pugi::xml_node> FRecordNodes;
    std::vector<pugi::xml_node> FSubRecordNodes;
    QStringList FRecordOnCandidates;
    QStringList FChildElementNames;
    QList<int> FChildElementCounts; // parallel to FChildElementNames
    QString FRootName;
    QString FValueNode;
    pugi::xml_node FContainer;
    pugi::xml_node FCurrentRecord;
    pugi::xml_node FSubContainer;
    TValueMap FRecordValues;
    TValueMap FSubRecordValues;
    int FNextRecordIndex = 0;
    int FRecordCount = 1;
    bool FRecordNamed = false; // the data item names a record element
    int FNextSubRecordIndex = 0;
    int FSubRecordCount = 1;
    bool FListChildrenMode = false;
    QSet<QString> FColumnKeys;
    QStringList FLateColumns;          // the attributes of value elements, after every other column
    QString FRecordOnPrefix;           // lower-case RecordOn + "/"
    std::vector<TPathNode> FPathNodes; // [0] is the root: the record itself
    int FRecordOnNode = -1;            // the path node of RecordOn; -1 when no column is below it
    std::vector<bool> FInSubRecord;    // per column: a path below RecordOn
    struct TUnread {
        TUnreadNode Node;
        int LastRecord = 0;
    };
    QHash<QByteArray, TUnread> FUnread; // by parent path node and name
    int FLoadingRecord = 0;             // the record whose values are being located, from 1
    qint64 FMaxValue = std::numeric_limits<qint64>::max(); // MaxValueSize(), read at Open
};

// Element names compare as the reader compares them: letter case ignored, by Unicode rules
// beyond ASCII.
bool SameXmlName(const char* a, const char* b);
// The data item "<a>|<b>|<c>" of the element whose path from the root is path, when the path
// ends with the names of wanted (letter case ignored); empty otherwise.
QString DataItemOfPath(const QStringList& path, const QStringList& wanted);
// The steps of a data item ("<Root>|<A>|<B>|Record"): the container names below the root, and
// the record name (empty when the container itself is the one record).
void SplitDataItem(const QString& dataItem, QStringList& steps, QString& recordName);

} // namespace quarvel
