/*
 * Flattens an XML document into rows and columns for a data reader. Opening walks the data item
 * path to a container, collects its records, derives column names from the first few and turns
 * these names into a tree of path segments. Each record, and each sub-record when RecordOn is set,
 * is then walked along that tree, leaving one slot per column. Slots hold handles into the parsed
 * document and become text only when a field is read, so FDocument must stay held as long as they
 * are used. Moving on reloads the slots; a separate browsing part lists root and child names.
 */
#include "source/XmlReader.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "app/TextEncoding.h"
#include "platform/Exception.h"

#include <QFileInfo>
#include <algorithm>
#include <cctype>
#include <cstring>

namespace quarvel {

namespace {

// Text, CDATA and comments do not count as children here, so an empty element is a value node too.
bool IsValueNode(const pugi::xml_node& node) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            return false;
    return true;
}

// 1 when two names are equal without regard to ASCII letter case, 0 when they differ, -1 when
// they differ in a byte beyond ASCII and only Unicode rules can tell.
int AsciiNameMatch(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const auto p = static_cast<unsigned char>(*a);
        const auto q = static_cast<unsigned char>(*b);
        // Equal bytes beyond ASCII pass here as well, so the Unicode comparison is needed only
        // when such a byte differs.
        if (p == q) {
            if (p == 0)
                return 1;
            continue;
        }
        if ((p | q) & 0x80)
            return -1;
        // The range check matters: '[' (0x5B) and '{' (0x7B) also differ by just 0x20, yet are not
        // the same letter.
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c | 0x20 : c; };
        if (lower(p) != lower(q))
            return 0;
    }
}

// Two short names byte for byte (no call for what is mostly a dozen bytes).
inline bool SameBytes(const char* a, const char* b) {
    for (; *a == *b; ++a, ++b)
        if (*a == 0)
            return true;
    return false;
}

// Element names compare without regard to letter case.
bool SameName(const char* a, const char* b) {
    // most names that differ do so in an ASCII first letter
    const auto p = static_cast<unsigned char>(*a);
    const auto q = static_cast<unsigned char>(*b);
    // This test may only reject. It takes '[' and '{' for equal, which does no harm because such a
    // pair still goes through the full comparison below.
    if (p != q && (p | q) < 0x80 && (p | 0x20) != (q | 0x20))
        return false;
    const int match = AsciiNameMatch(a, b);
    if (match >= 0)
        return match == 1;
    return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

// Element children of node whose name equals name without regard to letter case.
std::vector<pugi::xml_node> ElementsByName(const pugi::xml_node& node, const QString& name) {
    std::vector<pugi::xml_node> found;
    // An empty name matches nothing. LocateDataItemContainer relies on this: without a record name
    // the list stays empty and the container itself becomes the record.
    if (name.isEmpty())
        return found;
    const QByteArray utf8 = name.toUtf8();
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        if (SameName(child.name(), utf8.constData()))
            found.push_back(child);
    }
    return found;
}

// Visits the element children of a node, with names compared without regard to letter case:
// - at the top of a record (top = true) only the first child bearing the last child's name is
//   visited, so that a repeated element keeps its first value there;
// - with 500 children or more, a long run of same-named children is not walked element by
//   element: only the first child of each run is visited.
template <class F> void VisitChildren(const pugi::xml_node& node, bool top, F&& visit) {
    // For the children A, B, A, C, A at the top, the last name is A, so A, B and C are visited
    // once each. For B, B, A both B are visited, and a caller that stores values keeps the later
    // one.
    pugi::xml_node last;
    if (top) {
        last = node.last_child();
        while (last && last.type() != pugi::node_element)
            last = last.previous_sibling();
    }
    // whether runs are skipped (500 elements or more) is only asked once a run begins
    int runs = -1;
    // Counting stops at 500, so the question costs little even for a very long list, and it is
    // asked at most once per call.
    auto countRuns = [&] {
        int count = 0;
        for (pugi::xml_node c = node.first_child(); c && count < 500; c = c.next_sibling())
            count += c.type() == pugi::node_element;
        return count >= 500 ? 1 : 0;
    };
    bool seenLastName = false;
    const char* previous = nullptr;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        const char* name = c.name();
        bool inRun = false;
        if (runs != 0 && previous != nullptr && SameName(previous, name)) {
            if (runs < 0)
                runs = countRuns();
            inRun = runs == 1;
        }
        // Updated before the skips below, so that each element is compared with its direct
        // neighbour and a run ends as soon as another name comes between.
        previous = name;
        if (top && (c == last || SameName(name, last.name()))) {
            if (seenLastName)
                continue;
            seenLastName = true;
        }
        if (inRun)
            continue;
        visit(c);
    }
}

// With a single element child, first and last are the same node and second is left as the caller
// passed it.
int ElementCount(const pugi::xml_node& node, pugi::xml_node* first = nullptr,
                 pugi::xml_node* second = nullptr, pugi::xml_node* last = nullptr) {
    int count = 0;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element)
            continue;
        if (count == 0 && first)
            *first = c;
        if (count == 1 && second)
            *second = c;
        if (last)
            *last = c;
        ++count;
    }
    return count;
}

int AttributeCount(const pugi::xml_node& node) {
    int count = 0;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        ++count;
    return count;
}

// The text between the first open mark and the next close mark after it: "a<Order>b" gives
// "Order". The result is empty when either mark is missing.
QString Between(const QString& text, QChar open, QChar close) {
    const qsizetype a = text.indexOf(open);
    if (a < 0)
        return QString();
    const qsizetype b = text.indexOf(close, a + 1);
    return b < 0 ? QString() : text.mid(a + 1, b - a - 1);
}

// A dot separates names only when there is no slash: "Items.Item" gives Items and Item, while
// "Items/Item.No" gives Items and Item.No.
QStringList RecordOnNames(const QString& recordOn) {
    if (!recordOn.contains(QLatin1Char('/')) && recordOn.contains(QLatin1Char('.')))
        return recordOn.split(QLatin1Char('.'));
    return recordOn.split(QLatin1Char('/'));
}

} // namespace

bool SameXmlName(const char* a, const char* b) {
    return SameName(a, b);
}

// The wanted names must match the tail of the path, but the whole path is returned. With the path
// Feed, Orders, Order and the wanted names Orders, Order, the comparison starts at index 3 - 2 = 1
// and the result is "<Feed>|<Orders>|<Order>".
QString DataItemOfPath(const QStringList& path, const QStringList& wanted) {
    if (wanted.isEmpty() || path.size() < wanted.size())
        return QString();
    for (qsizetype i = 0; i < wanted.size(); ++i)
        if (path.at(path.size() - wanted.size() + i).compare(wanted.at(i), Qt::CaseInsensitive) !=
            0)
            return QString();
    QStringList parts;
    for (const QString& name : path)
        parts.append(QLatin1Char('<') + name + QLatin1Char('>'));
    return parts.join(QLatin1Char('|'));
}

// The first entry stands for the root and is dropped: "<Feed>|<Orders>|<Order>" gives the step
// Orders and the record name Order. Without a "|" both results stay empty.
void SplitDataItem(const QString& dataItem, QStringList& steps, QString& recordName) {
    steps.clear();
    recordName.clear();
    if (!dataItem.contains(QLatin1Char('|')))
        return;
    const QStringList entries = dataItem.split(QLatin1Char('|'));
    for (qsizetype i = 1; i <= entries.size() - 2; ++i)
        steps.append(Between(entries.at(i), QLatin1Char('<'), QLatin1Char('>')));
    recordName = entries.last();
    if (recordName.contains(QLatin1Char('<')) && recordName.contains(QLatin1Char('>')))
        recordName = Between(recordName, QLatin1Char('<'), QLatin1Char('>'));
}

// Builds one node per path segment, with node 0 as the empty path. The columns Id, Total and
// Total/currency become nodes 1, 2 and 3, where node 3 is a child of node 2. A node thus can hold
// a column and have children as well. Needs FColumns and FRecordOnPrefix to be set.
void TXmlReader::BuildPathTree() {
    FPathNodes.assign(1, TPathNode());
    FUnread.clear();
    FInSubRecord.assign(static_cast<size_t>(FColumns.size()), false);
    // the children of a node by name while the tree grows: many sibling columns stay linear
    QHash<QByteArray, int> childOf; // parent number + "/" + name → child
    // Follows a path from node 0 and returns the number of its last node. With create false a
    // missing segment ends the walk with -1 and the tree stays unchanged.
    auto walk = [this, &childOf](const QString& path, bool create) {
        int at = 0;
        int spelling = 0;
        for (const QString& segment : path.toLower().split(QLatin1Char('/'))) {
            const QByteArray name = segment.toUtf8();
            const QByteArray key = QByteArray::number(at) + '/' + name;
            int next = childOf.value(key, -1);
            if (next < 0) {
                if (!create)
                    return -1;
                next = static_cast<int>(FPathNodes.size());
                // This reference points into FPathNodes, and the push_back below may move the
                // nodes. It is good only until the new node has been built from it.
                const QString& parentPath = FPathNodes[static_cast<size_t>(at)].Path;
                // The node's name is lower case for matching, while its path keeps the spelling of
                // the column, which NoteUnread reports.
                const QString spelt = path.section(QLatin1Char('/'), spelling, spelling);
                FPathNodes.push_back(
                    TPathNode{name,
                              parentPath.isEmpty() ? spelt : parentPath + QLatin1Char('/') + spelt,
                              -1,
                              {},
                              0,
                              {}});
                FPathNodes[static_cast<size_t>(at)].Children.push_back(next);
                childOf.insert(key, next);
            }
            ++spelling;
            at = next;
        }
        return at;
    };
    for (qsizetype i = 0; i < FColumns.size(); ++i) {
        FPathNodes[static_cast<size_t>(walk(FColumns.at(i), true))].Column = static_cast<int>(i);
        // The prefix ends in a slash, so with RecordOn "Items/Item" the column "Items/Item/SKU"
        // belongs to the sub-record but "Items/ItemCode" does not.
        FInSubRecord[static_cast<size_t>(i)] =
            !FRecordOnPrefix.isEmpty() && FColumns.at(i).toLower().startsWith(FRecordOnPrefix);
    }
    // Looked up without creating: -1 means that no column lies on or below RecordOn, and
    // LoadSubRecord then leaves its slots empty.
    FRecordOnNode = RecordOn.isEmpty() ? -1 : walk(RecordOn, false);
}

// A path of -1 gives -1 again, so callers can pass on a failed look-up unchecked. The method is
// const but still updates the search hints NextGuess and LastSpelling in the tree.
int TXmlReader::ChildOf(int pathNode, const char* name) const {
    if (pathNode < 0)
        return -1;
    const TPathNode& parent = FPathNodes[static_cast<size_t>(pathNode)];
    const std::vector<int>& children = parent.Children;
    const size_t count = children.size();
    if (count == 0)
        return -1;
    // names are compared as the lower-case text of the whole path was: letter case ignored.
    // Records mostly repeat their siblings' order, so the search starts after the last match.
    QByteArray lower; // made only when a name beyond ASCII needs it
    for (size_t k = 0; k < count; ++k) {
        // With the children Id, Name, Total, a match on Id sets the guess to 1, so Name is found
        // at the first try. After Total the guess wraps to (2 + 1) % 3 = 0, ready for the next
        // record.
        const size_t at = (parent.NextGuess + k) % count;
        const int child = children[at];
        const TPathNode& node = FPathNodes[static_cast<size_t>(child)];
        // files mostly spell a name the same way each time: the spelling last seen is tried
        // byte for byte first
        if (!node.LastSpelling.isEmpty() && SameBytes(node.LastSpelling.constData(), name)) {
            parent.NextGuess = (at + 1) % count;
            return child;
        }
        const QByteArray& candidate = node.Name;
        int match = AsciiNameMatch(candidate.constData(), name);
        if (match < 0) {
            if (lower.isNull())
                lower = QString::fromUtf8(name).toLower().toUtf8();
            // Both sides went through the same toLower and toUtf8 steps, the candidate in
            // BuildPathTree, so comparing bytes is enough.
            match = candidate == lower ? 1 : 0;
        }
        if (match == 1) {
            parent.NextGuess = (at + 1) % count;
            node.LastSpelling = name;
            return child;
        }
    }
    return -1;
}

// A value that is empty removes what an earlier node of the same path left.
TXmlReader::TSlot* TXmlReader::ClearedSlot(TValueMap& values, int pathNode) const {
    if (pathNode < 0)
        return nullptr;
    // A path that merely leads to deeper columns has no column of its own and therefore no slot.
    const int column = FPathNodes[static_cast<size_t>(pathNode)].Column;
    if (column < 0)
        return nullptr;
    TSlot& slot = values[static_cast<size_t>(column)];
    slot.Clear();
    return &slot;
}

// The slot is cleared before the node is looked at. In <A>1</A><A/><B/> both A are visited, and
// the second, being empty, leaves column A without a value.
void TXmlReader::StoreNode(TValueMap& values, int pathNode, const pugi::xml_node& node) const {
    TSlot* slot = ClearedSlot(values, pathNode);
    if (slot == nullptr)
        return;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if ((c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) && *c.value()) {
            // The element is kept rather than the text node found, because its value may be spread
            // over several text and CDATA sections.
            slot->Node = node;
            return;
        }
}

// An attribute and a child element of the same name share one slot. In <Order
// id="5"><id>7</id></Order> the attributes are stored first, so the element replaces 5 with 7.
void TXmlReader::StoreAttribute(TValueMap& values, int pathNode,
                                const pugi::xml_attribute& a) const {
    TSlot* slot = ClearedSlot(values, pathNode);
    if (slot != nullptr && *a.value())
        slot->Attribute = a;
}

void TXmlReader::SlotValueInto(const TSlot& slot, QString& out) {
    if (slot.Attribute)
        Utf8Into(QByteArrayView(slot.Attribute.value()), out);
    else if (slot.Node)
        NodeValueInto(slot.Node, out);
    else
        out = QString();
}

// The first spelling wins: after "SKU" a later "sku" adds nothing. BuildPathTree matches names in
// lower case too, so two columns do not end up on the same node.
void TXmlReader::AddColumn(const QString& name) {
    const QString key = name.toLower();
    if (FColumnKeys.contains(key))
        return;
    FColumnKeys.insert(key);
    FColumns.append(name);
}

void TXmlReader::AddCandidate(const QString& name) {
    if (!FRecordOnCandidates.contains(name, Qt::CaseInsensitive))
        FRecordOnCandidates.append(name);
}

QString TXmlReader::StepError(const QString& name, const pugi::xml_node& parent,
                              const QString& path) const {
    return QStringLiteral(
               "Can not find element \"%1\" in element \"%2\" (path \"%3\") of file \"%4\".")
        .arg(name, NodeName(parent), path, FileName());
}

// --- opening ---

qint64 TXmlReader::MaxValueSize() {
    const qint64 mb =
        ReadConfigInteger(QStringLiteral("Source"), QStringLiteral("MaxValueMB"), 256);
    // A setting of zero or less counts as 1 MiB. The default of 256 gives 268435456, computed in
    // 64 bits.
    return std::max<qint64>(1, mb) * 1024 * 1024;
}

// The order of the steps matters: records and sub-records are located first, columns are drawn
// from them, the path tree is built from the columns, and only then can values be loaded. The
// first row is already loaded on return.
void TXmlReader::Open() {
    if (Sublevel < 1 || Sublevel > 10)
        throw Exception(QStringLiteral("The sub-level %1 is not from 1 to 10.").arg(Sublevel));
    FMaxValue = MaxValueSize();
    LogFileInfo();
    FRowIndex = 0;
    FRecordOnCandidates.clear();
    FChildElementNames.clear();
    // Must be off before the container is located, since it decides whether the last entry of the
    // data item is a step or the name of the records.
    FListChildrenMode = false;
    FDocument = TXmlDocCache::GetDocument(FileName());
    if (!FDocument->Root())
        throw Exception(QStringLiteral("File \"%1\" maybe not a valid XML file.").arg(FileName()));
    FRecordOnPrefix = RecordOn.isEmpty() ? QString() : RecordOn.toLower() + QLatin1Char('/');
    LocateDataItemContainer();
    // without a record of the data item's name the container is the one record, unless it is
    // empty: a feed that holds no record (<Orders></Orders>) has no rows
    FRecordCount = FRecordNodes.empty()
                       ? (FRecordNamed && !FContainer.first_attribute() &&
                                  !FContainer.find_child([](const pugi::xml_node& n) {
                                      return n.type() == pugi::node_element;
                                  })
                              ? 0
                              : 1)
                       : static_cast<int>(FRecordNodes.size());
    FNextRecordIndex = 0;
    FCurrentRecord = FRecordNodes.empty() ? FContainer : FRecordNodes.front();
    LocateRecordOnContainer();
    // A record without sub-records still counts as one row; LoadSubRecord raises its error on that
    // row.
    FSubRecordCount = std::max<int>(1, static_cast<int>(FSubRecordNodes.size()));
    if (RecordOn.isEmpty()) {
        FRowCount = FRecordCount;
    } else {
        // every record brings as many rows as it has sub-records (at least one)
        FRowCount = 0;
        // Three records with 2, 0 and 3 sub-records give 2 + 1 + 3 = 6 rows. The container is
        // counted in the same way when it serves as the one record.
        if (FRecordNodes.empty() && FRecordCount > 0)
            FRowCount = std::max(1, CountSubRecords(FContainer));
        else
            for (const pugi::xml_node& record : FRecordNodes)
                FRowCount += std::max(1, CountSubRecords(record));
    }
    FetchColumnNames();
    BuildPathTree();
    FRecordValues.clear();
    LoadRecord();
    FNextSubRecordIndex = 0;
    LoadSubRecord();
}

void TXmlReader::LocateDataItemContainer() {
    LogDebug(QStringLiteral("XmlReader.LocateDataItemContainer: ") + DataItem);
    try {
        FContainer = FDocument->Root();
        FRecordNodes.clear();
        QString recordName;
        if (DataItem.isEmpty()) {
            FValueNode = QStringLiteral("<>");
        } else if (!DataItem.contains(QLatin1Char('|'))) {
            // One entry alone names the root, so no step is taken, the record name stays empty and
            // the root becomes the one record.
            FValueNode = DataItem;
        } else {
            const QStringList entries = DataItem.split(QLatin1Char('|'));
            // "<Feed>|<Orders>|<Order>" has three entries. Reading descends into Orders only and
            // looks for Order there; listing children descends into Order as well. Entry 0 is not
            // compared with the name of the root.
            const qsizetype lastStep = FListChildrenMode ? entries.size() - 1 : entries.size() - 2;
            for (qsizetype i = 1; i <= lastStep; ++i) {
                const QString name = Between(entries.at(i), QLatin1Char('<'), QLatin1Char('>'));
                const std::vector<pugi::xml_node> nodes = ElementsByName(FContainer, name);
                if (nodes.empty())
                    throw Exception(StepError(name, FContainer, DataItem));
                // Only the first element of a name is followed, so records below a second <Orders>
                // are not read.
                FContainer = nodes.front();
            }
            if (!FListChildrenMode) {
                FValueNode = entries.last();
                recordName = entries.last();
                if (recordName.contains(QLatin1Char('<')) && recordName.contains(QLatin1Char('>')))
                    recordName = Between(recordName, QLatin1Char('<'), QLatin1Char('>'));
            }
        }
        FRecordNodes = ElementsByName(FContainer, recordName);
        // Kept for Open, which must tell a named record that does not occur (possibly no rows)
        // from a data item that names no record (one row).
        FRecordNamed = !recordName.isEmpty();
    } catch (const Exception& e) {
        LogDebug(QStringLiteral("XmlReader.LocateDataItemContainer: ") + e.Message());
        throw;
    }
}

// Follows the same path as LocateRecordOnContainer, through the first match of each step, so that
// the row count agrees with the rows Next delivers. A missing step gives 0 here instead of an
// error.
int TXmlReader::CountSubRecords(const pugi::xml_node& record) const {
    if (RecordOn.isEmpty())
        return 0;
    const QStringList names = RecordOnNames(RecordOn);
    pugi::xml_node container = record;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const std::vector<pugi::xml_node> nodes = ElementsByName(container, names.at(i));
        if (i == names.size() - 1)
            return static_cast<int>(nodes.size());
        if (nodes.empty())
            return 0;
        container = nodes.front();
    }
    return 0;
}

void TXmlReader::LocateRecordOnContainer() {
    FSubRecordNodes.clear();
    if (RecordOn.isEmpty())
        return;
    const QStringList names = RecordOnNames(RecordOn);
    FSubContainer = FCurrentRecord;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // The list is reused for each step, so after the loop it holds the matches of the last
        // name. It may be empty then: only a missing step before the last raises an error here.
        FSubRecordNodes = ElementsByName(FSubContainer, names.at(i));
        if (i < names.size() - 1) {
            if (FSubRecordNodes.empty()) {
                const QString message = StepError(names.at(i), FSubContainer, RecordOn);
                LogDebug(QStringLiteral("XmlReader.LocateRecordOnContainer: ") + message);
                throw Exception(message);
            }
            FSubContainer = FSubRecordNodes.front();
        }
    }
}

// --- columns ---

void TXmlReader::FetchColumnNames() {
    // Only the first 10 records, and the first 10 sub-records of the current record, are sampled.
    // An element that first occurs in record 11 gets no column; loading that record reports it
    // through NoteUnread if it holds something.
    FColumns.clear();
    FColumnKeys.clear();
    FLateColumns.clear();
    FRecordOnCandidates = QStringList{QString()};
    if (!FRecordNodes.empty()) {
        for (size_t i = 0; i < FRecordNodes.size() && i < 10; ++i)
            FetchColumnNamesOnNode(QString(), FRecordNodes[i], Sublevel);
    } else {
        FetchColumnNamesOnNode(QString(), FContainer, Sublevel);
    }
    if (!RecordOn.isEmpty()) {
        if (!FSubRecordNodes.empty()) {
            for (size_t i = 0; i < FSubRecordNodes.size() && i < 10; ++i)
                FetchColumnNamesOnNode(RecordOn, FSubRecordNodes[i], Sublevel - 1);
        } else {
            FetchColumnNamesOnNode(RecordOn, FCurrentRecord, Sublevel - 1);
        }
    }
    // Added after the sub-record columns too, so value attributes come behind every column found
    // on the way. AddColumn drops the repeats that the sampled records bring.
    for (const QString& name : FLateColumns)
        AddColumn(name);
}

void TXmlReader::FetchColumnNamesOnNode(const QString& prefix, const pugi::xml_node& node,
                                        int depth) {
    const QString p = prefix.isEmpty() ? QString() : prefix + QLatin1Char('/');
    pugi::xml_node first, second, last;
    const int children = ElementCount(node, &first, &second, &last);
    const int attributes = AttributeCount(node);
    // A bare element such as <Id>5</Id> taken as a record gives a column of its own name.
    // FetchDataListOnNode looks its text up under that same name.
    if (children == 0 && attributes == 0)
        AddColumn(p + NodeName(node));
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        AddColumn(p + QString::fromUtf8(a.name()));
    if (children == 0)
        return;
    // A repeated child is offered as a sub-record path: Items holding Item, Item, Item gives
    // "Items/Item". Short lists compare the first child with the last, long ones the first two.
    if (children < 500) {
        if (children > 1 && SameName(first.name(), last.name()))
            AddCandidate(p + NodeName(first));
    } else if (SameName(first.name(), second.name())) {
        AddCandidate(p + NodeName(first));
    }
    // Uses the same visiting rules as FetchDataListOnNode. The two must stay in step, or columns
    // would be created for nodes whose values are skipped, and the other way round.
    VisitChildren(node, p.isEmpty(), [&](const pugi::xml_node& child) {
        const QString path = p + NodeName(child);
        if (IsValueNode(child)) {
            AddColumn(path);
            // the attributes of a value element (<Total currency="EUR">): after every other
            // column, so that the positions kept in session files stay
            for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute())
                FLateColumns.append(path + QLatin1Char('/') + QString::fromUtf8(a.name()));
        } else if (depth > 1) {
            // With Sublevel 1 a record yields Id but not Address/City. With Sublevel 2 it yields
            // Address/City but not Address/Geo/Lat.
            FetchColumnNamesOnNode(path, child, depth - 1);
        }
    });
}

// --- values ---

void TXmlReader::FetchDataListOnNode(int pathNode, const pugi::xml_node& node, int depth,
                                     TValueMap& values) {
    // pathNode stands for the path of node's parent; the record's own name and attributes
    // have no prefix (pathNode 0, the root, with a top-level walk)
    const bool top = pathNode == 0;
    const int self = top ? 0 : pathNode;
    const bool hasChildren = !IsValueNode(node);
    if (!hasChildren)
        StoreNode(values, ChildOf(top ? 0 : pathNode, node.name()), node);
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const int path = ChildOf(self, a.name());
        // Only an attribute with text is worth reporting. The store below ignores a path of -1.
        if (path < 0 && *a.value())
            NoteUnread(self, a.name(), true);
        StoreAttribute(values, path, a);
    }
    if (!hasChildren)
        return;
    VisitChildren(node, top, [&](const pugi::xml_node& child) {
        const int path = ChildOf(self, child.name());
        const bool value = IsValueNode(child);
        if (path < 0) {
            // no column lies on or below this path: a value it holds is not read
            if (value ? (*child.child_value() || child.first_attribute()) : depth > 1)
                NoteUnread(self, child.name(), false);
            return;
        }
        if (value) {
            StoreNode(values, path, child);
            for (pugi::xml_attribute a = child.first_attribute(); a; a = a.next_attribute()) {
                const int attribute = ChildOf(path, a.name());
                if (attribute < 0 && *a.value())
                    NoteUnread(path, a.name(), true);
                StoreAttribute(values, attribute, a);
            }
        } else if (depth > 1) {
            // All levels write into the same set of slots, since a slot is found by its column and
            // not by its depth.
            FetchDataListOnNode(path, child, depth - 1, values);
        }
    });
}

// The key joins the parent's number, a mark and the name, as in "3@currency" or "3/currency", so
// an attribute and an element of the same name are reported apart.
void TXmlReader::NoteUnread(int pathNode, const char* name, bool attribute) {
    QByteArray key = QByteArray::number(pathNode);
    key += attribute ? '@' : '/';
    key += name;
    TUnread& u = FUnread[key];
    if (u.Node.Count == 0) {
        const QString& parent = FPathNodes[static_cast<size_t>(pathNode)].Path;
        const QString own = (attribute ? QStringLiteral("@") : QString()) + QString::fromUtf8(name);
        u.Node.Path = parent.isEmpty() ? own : parent + QLatin1Char('/') + own;
        u.Node.FirstRecord = FLoadingRecord;
    }
    // Counts records and not occurrences: a name met five times in record 12 adds one.
    if (u.LastRecord != FLoadingRecord || u.Node.Count == 0) {
        u.LastRecord = FLoadingRecord;
        ++u.Node.Count;
    }
}

QList<TDataReader::TUnreadNode> TXmlReader::UnreadNodes() const {
    QList<TUnreadNode> nodes;
    for (const TUnread& u : FUnread)
        nodes.append(u.Node);
    // Sorted by first record and then by path, so that the result does not depend on the order in
    // which FUnread is walked.
    std::sort(nodes.begin(), nodes.end(), [](const TUnreadNode& a, const TUnreadNode& b) {
        return a.FirstRecord != b.FirstRecord ? a.FirstRecord < b.FirstRecord : a.Path < b.Path;
    });
    return nodes;
}

void TXmlReader::LoadRecord() {
    FLoadingRecord = FNextRecordIndex + 1;
    // Starting from fresh slots keeps a value of the previous record from showing up where this
    // record lacks the element.
    FRecordValues.assign(static_cast<size_t>(FColumns.size()), TSlot());
    FetchDataListOnNode(0, FCurrentRecord, Sublevel, FRecordValues);
    ++FNextRecordIndex;
}

void TXmlReader::LoadSubRecord() {
    if (RecordOn.isEmpty())
        return;
    FSubRecordValues.assign(static_cast<size_t>(FColumns.size()), TSlot());
    if (FNextSubRecordIndex >= static_cast<int>(FSubRecordNodes.size())) {
        const int record = FNextRecordIndex; // counted from 1
        // Stepped before the error is raised, so that a caller who goes on after it reaches the
        // next record instead of the same error.
        ++FNextSubRecordIndex;
        throw Exception(QStringLiteral("Record %1 of file \"%2\" has no element \"%3\".")
                            .arg(record)
                            .arg(FileName(), RecordOn));
    }
    // LoadRecord has already moved the index on, so it now equals the number of the current record
    // counted from 1, the same number LoadRecord used.
    FLoadingRecord = FNextRecordIndex;
    if (FRecordOnNode >= 0)
        FetchDataListOnNode(FRecordOnNode,
                            FSubRecordNodes[static_cast<size_t>(FNextSubRecordIndex)], Sublevel,
                            FSubRecordValues);
    ++FNextSubRecordIndex;
}

QString TXmlReader::GetFieldValue(int i) {
    QString value;
    FieldValueInto(i, value);
    return value;
}

// The index must be that of an existing column: FInSubRecord is read without a range check. With
// RecordOn "Items/Item", OrderNo comes from the record and repeats on each of its rows, while
// Items/Item/SKU comes from the sub-record even when it is empty there.
void TXmlReader::FieldValueInto(int i, QString& out) {
    const auto column = static_cast<size_t>(i);
    if (!RecordOn.isEmpty()) {
        // a path of the sub-records is read from the current sub-record only; a record-level
        // column falls back to the record's value
        const TSlot sub = column < FSubRecordValues.size() ? FSubRecordValues[column] : TSlot();
        if (FInSubRecord[column] || sub.IsSet())
            SlotValueInto(sub, out);
        else if (column < FRecordValues.size())
            SlotValueInto(FRecordValues[column], out);
        else
            out = QString();
    } else if (column < FRecordValues.size()) {
        SlotValueInto(FRecordValues[column], out);
    } else {
        out = QString();
    }
    // The size is counted in UTF-16 units of the converted text, not in bytes of the file.
    if (out.size() > FMaxValue) [[unlikely]]
        RefuseLargeValue(i, out);
}

void TXmlReader::RefuseLargeValue(int i, QString& out) const {
    // Emptied before the error is raised, so that the caller's string does not hold on to the
    // oversized text.
    out = QString();
    throw Exception(QStringLiteral("The value of \"%1\" holds more than %2 MiB of text, the most "
                                   "one value may hold (config.ini [Source] MaxValueMB)")
                        .arg(GetColumnName(i))
                        .arg(FMaxValue / (1024 * 1024)));
}

// --- positioning ---

bool TXmlReader::HasNext() {
    return (!RecordOn.isEmpty() && FNextSubRecordIndex < FSubRecordCount) ||
           FNextRecordIndex <= FRecordCount;
}

void TXmlReader::Next() {
    // While sub-records remain, only their slots are reloaded; the record's slots stay and serve
    // the following rows.
    if (!RecordOn.isEmpty() && FNextSubRecordIndex < FSubRecordCount) {
        ++FRowIndex;
        LoadSubRecord();
        return;
    }
    if (FNextRecordIndex > FRecordCount)
        return;
    ++FRowIndex;
    FRecordValues.clear();
    // When the index equals the record count, the step leads past the last record: nothing is
    // loaded, and without RecordOn each field then reads as a null string.
    if (FNextRecordIndex < FRecordCount) {
        FCurrentRecord =
            FRecordNodes.empty() ? FContainer : FRecordNodes[static_cast<size_t>(FNextRecordIndex)];
        LoadRecord();
        if (!RecordOn.isEmpty()) {
            // If a step of RecordOn is missing, this raises before the sub-record counters are
            // reset. They still stand at their end, so the next call moves on to the following
            // record.
            LocateRecordOnContainer();
            FSubRecordCount = std::max<int>(1, static_cast<int>(FSubRecordNodes.size()));
            FNextSubRecordIndex = 0;
        }
    }
    if (!RecordOn.isEmpty() && FNextSubRecordIndex < FSubRecordCount)
        LoadSubRecord();
}

// Rewinds and replays Next, so the cost grows with k. With three plain records, GotoIndex(3) loads
// each in turn and ends on the third with FRowIndex 3; GotoIndex(0) leaves nothing loaded.
void TXmlReader::GotoIndex(int k) {
    FRecordValues.clear();
    FSubRecordValues.clear();
    FNextRecordIndex = 0;
    FRowIndex = 0;
    FNextSubRecordIndex = 0;
    // A count of zero makes the first Next skip its sub-record branch and load record 0, instead
    // of reading on in the sub-records of the old position.
    FSubRecordCount = 0;
    while (FRowIndex < k && HasNext())
        Next();
}

// --- browsing ---

void TXmlReader::ReadRootName() {
    FRootName.clear();
    // the head of the file, more of it while a long comment or DOCTYPE hides the root
    const qint64 size = QFileInfo(FileName()).size();
    // The head grows from 64 KiB to 1 MiB to 16 MiB and so on, and the loop ends at the latest
    // once it covers the whole file.
    for (qint64 bytes = 65536;; bytes *= 16) {
        const QString text = ReadHeadText(FileName(), bytes).trimmed();
        bool complete = false;
        FRootName = RootNameOf(text, complete);
        if (complete || bytes >= size)
            return;
    }
}

QString TXmlReader::RootNameOf(const QString& text, bool& complete) {
    const QByteArray utf8 = text.toUtf8();
    const char* t = utf8.constData();
    const auto n = static_cast<size_t>(utf8.size());
    size_t i = SkipXmlProlog(t, n);
    // False means that the text ended within the prolog and more of it is needed. Stray text in
    // place of a root is complete with an empty name, as reading on would not change it.
    complete = i < n;
    if (!complete || t[i] != '<')
        return QString();
    const size_t start = ++i;
    // Each delimiter is an ASCII character, so this byte search cannot stop inside a multi-byte
    // UTF-8 character. Both "<Feed/>" and "<Feed a=" give "Feed".
    while (i < n && t[i] != ' ' && t[i] != '\t' && t[i] != '\r' && t[i] != '\n' && t[i] != '>' &&
           t[i] != '/')
        ++i;
    return QString::fromUtf8(t + start, static_cast<qsizetype>(i - start));
}

void TXmlReader::ListChildElementNames() {
    // Makes LocateDataItemContainer descend into the last entry as well, so that the children of
    // the element named by the whole path are listed. The mode stays on until Open resets it.
    FListChildrenMode = true;
    FDocument = TXmlDocCache::GetDocument(FileName());
    if (!FDocument->Root())
        throw Exception(QStringLiteral("File \"%1\" maybe not a valid XML file.").arg(FileName()));
    LocateDataItemContainer();
    FChildElementNames.clear();
    FChildElementCounts.clear();
    if (!FContainer)
        return;
    // every child is counted: the browser shows how often each element occurs
    for (pugi::xml_node child = FContainer.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element)
            continue;
        const QString name = NodeName(child);
        qsizetype at = 0;
        // Names and counts are parallel lists, so one index serves both. Spellings that differ
        // only in letter case are counted together under the first one met.
        while (at < FChildElementNames.size() &&
               FChildElementNames[at].compare(name, Qt::CaseInsensitive) != 0)
            ++at;
        if (at == FChildElementNames.size()) {
            FChildElementNames.append(name);
            FChildElementCounts.append(1);
        } else {
            ++FChildElementCounts[at];
        }
    }
}

// DataItem keeps the tested path afterwards. A step that is not found does not give false: the
// error raised by Open reaches the caller.
bool TXmlReader::TestDataItem(const QString& path) {
    DataItem = path;
    Open();
    const bool found = !FColumns.isEmpty();
    Close();
    return found;
}

} // namespace quarvel
