/*
 * Holds the options that pick records out of an XML file, and readies the reader that applies
 * them. The options are set directly, through SetDataItem or from a session file section, and
 * nothing reaches the reader until PrepareDataReader runs. That call first settles which kind of
 * reader suits the file's size, then hands over the options. FXmlReader is a borrowed pointer to
 * the reader the base owns, so both have to change together. FindDataItem stands apart from this
 * state: it searches a file for a record element and returns its path.
 */
#include "source/XmlSourceOptions.h"
#include "app/Settings.h"
#include "source/XmlStreamReader.h"

#include "source/SourceSetOptions.h"
#include <QFileInfo>

#include "app/Settings.h"
#include "app/Units.h"

namespace quarvel {

TXmlSourceOptions::TXmlSourceOptions() {
    // While the base's constructor runs, a virtual call cannot reach this class's override, so the
    // XML reader is made here; from here on FXmlReader is set.
    CreateDataReader();
}

void TXmlSourceOptions::CreateDataReader() {
    auto reader = std::make_unique<TXmlReader>();
    // The pointer is taken before the move, which leaves reader null.
    FXmlReader = reader.get();
    SetDataReader(std::move(reader));
}

// Names the element that holds the records: the last step but one, or the only step of a one-step
// path. With two steps the whole path is kept here and the bracket search below takes its first
// name.
QString TXmlSourceOptions::GetDataItemName(const QString& path) {
    QString result = path;
    if (path.contains(QLatin1Char('|'))) {
        const QString last = path.mid(path.lastIndexOf(QLatin1Char('|')) + 1);
        const qsizetype at = path.indexOf(QLatin1Char('|') + last);
        const QString before = path.left(at);
        result = before.contains(QLatin1Char('|'))
                     ? before.mid(before.lastIndexOf(QLatin1Char('|')) + 1)
                     : path;
    }
    // The first pair of brackets counts: "<catalog>|<book>" gives catalog. A path without brackets
    // is returned with whatever the step above left.
    if (result.contains(QLatin1Char('<')) && result.contains(QLatin1Char('>'))) {
        const qsizetype open = result.indexOf(QLatin1Char('<'));
        const qsizetype close = result.indexOf(QLatin1Char('>'), open + 1);
        if (close > open)
            result = result.mid(open + 1, close - open - 1);
    }
    return result;
}

QString TXmlSourceOptions::FindDataItem(const QString& fileName, const QString& record) {
    QStringList wanted = record.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (QString& part : wanted)
        part = part.trimmed();
    // Empty parts are skipped by the split, so both "" and "/" end up here.
    if (wanted.isEmpty())
        throw Exception(QStringLiteral("No record element is given for \"%1\".").arg(fileName));
    if (QFileInfo(fileName).size() >= StreamingThreshold()) {
        // read only as far as the first such element
        const QString found = TXmlStreamReader::FindDataItem(fileName, wanted);
        if (found.isEmpty())
            throw Exception(
                QStringLiteral("The file \"%1\" has no element \"%2\".").arg(fileName, record));
        return found;
    }
    // Keeps the document alive during the walk: pugixml nodes are mere handles into it.
    const std::shared_ptr<const TXmlDocument> document = TXmlDocCache::GetDocument(fileName);
    // depth first, in document order, without recursion: wrappers may nest hundreds of
    // thousands deep. The path runs from the root down to the element at hand.
    const auto elementFrom = [](pugi::xml_node node) {
        // Text, comments and other nodes between elements are passed over.
        while (node && node.type() != pugi::node_element)
            node = node.next_sibling();
        return node;
    };
    const pugi::xml_node root = document->Root();
    QStringList path{NodeName(root)};
    QString found = DataItemOfPath(path, wanted);
    pugi::xml_node node = root;
    while (found.isEmpty()) {
        pugi::xml_node next = elementFrom(node.first_child());
        // no child: the next sibling of the element or of the nearest ancestor that has one
        while (!next && node != root) {
            next = elementFrom(node.next_sibling());
            path.removeLast();
            if (!next)
                node = node.parent();
        }
        if (!next)
            break;
        node = next;
        path.append(NodeName(node));
        found = DataItemOfPath(path, wanted);
    }
    if (found.isEmpty())
        throw Exception(
            QStringLiteral("The file \"%1\" has no element \"%2\".").arg(fileName, record));
    return found;
}

// An empty path clears the data item but leaves SourceName as it was.
void TXmlSourceOptions::SetDataItem(const QString& path) {
    DataItem = path;
    if (!path.isEmpty())
        SourceName = GetDataItemName(path);
}

void TXmlSourceOptions::SaveToFile(const QString& fileName, const QString& sectionName) {
    TFileSourceOptions::SaveToFile(fileName, sectionName);
    platform::TIniFile ini(fileName);
    ini.WriteString(sectionName, QStringLiteral("DataItem"), DataItem);
    ini.WriteInteger(sectionName, QStringLiteral("Sublevel"), Sublevel);
    ini.WriteString(sectionName, QStringLiteral("RecordOn"), RecordOn);
}

void TXmlSourceOptions::LoadFromFile(const QString& fileName, const QString& sectionName) {
    TFileSourceOptions::LoadFromFile(fileName, sectionName);
    TMyIniFile ini(FullPath(fileName));
    const QString item = ini.ReadString(sectionName, QStringLiteral("DataItem"), QString());
    if (!item.isEmpty()) {
        SetDataItem(item);
    } else {
        // A section without a DataItem may give a bare RecordTag instead; "Order" becomes the data
        // item "|Order".
        const QString tag = ini.ReadString(sectionName, QStringLiteral("RecordTag"), QString());
        SetDataItem(tag.isEmpty() ? QString() : QLatin1Char('|') + tag);
    }
    // how deep columns are collected: the source page offers 1 to 10
    const QString level =
        ini.ReadString(sectionName, QStringLiteral("Sublevel"), QStringLiteral("1"));
    bool ok = false;
    // Read as text so that a value that is no number is refused too: " 3 " gives 3, while "abc",
    // "0" and "11" raise the error.
    const int sublevel = level.trimmed().toInt(&ok);
    if (!ok || sublevel < 1 || sublevel > 10)
        throw Exception(QStringLiteral("Session file \"%1\": the value \"%2\" of key \"Sublevel\" "
                                       "is not a level from 1 to 10.")
                            .arg(fileName, AbbreviateText(level, 40, 30, 5)));
    Sublevel = sublevel;
    RecordOn = ini.ReadString(sectionName, QStringLiteral("RecordOn"), QString());
}

// A model of another class is an error here, not merely unequal.
bool TXmlSourceOptions::IsEqual(const TDataConvertModel& other) const {
    const auto* o = dynamic_cast<const TXmlSourceOptions*>(&other);
    if (o == nullptr)
        throw Exception(TRttiUtil::CastErrorText(QStringLiteral("TDataConvertModel"), ClassName(),
                                                 other.ClassName()));
    return DataItem == o->DataItem && Sublevel == o->Sublevel && RecordOn == o->RecordOn &&
           TFileSourceOptions::IsEqual(other);
}

// In bytes: the default 64 gives 67108864, and a file of exactly that size is already streamed. A
// setting of 0 streams every file.
qint64 TXmlSourceOptions::StreamingThreshold() {
    return ReadConfigInteger(QStringLiteral("Source"), QStringLiteral("StreamingAboveMB"), 64) *
           1024 * 1024;
}

void TXmlSourceOptions::ChooseReader() {
    // a large file is read front to back in little memory; a small one as a document
    const bool stream = QFileInfo(GetSourceFile()).size() >= StreamingThreshold();
    // A reader of the right kind is kept; only a change of kind replaces it.
    if (stream == (dynamic_cast<TXmlStreamReader*>(FXmlReader) != nullptr))
        return;
    std::unique_ptr<TXmlReader> reader;
    if (stream)
        reader = std::make_unique<TXmlStreamReader>();
    else
        reader = std::make_unique<TXmlReader>();
    FXmlReader = reader.get();
    SetDataReader(std::move(reader));
}

void TXmlSourceOptions::PrepareDataReader() {
    // Must come first: a replaced reader would take the settings made on it along.
    ChooseReader();
    TFileSourceOptions::PrepareDataReader();
    FXmlReader->SetFileName(GetSourceFile());
    if (SetType == QStringLiteral("SetTypeNToN")) {
        FXmlReader->Sublevel = Sublevel;
        FXmlReader->RecordOn = RecordOn;
        // If the file does not have the data item, the reader falls back to the root and its first
        // child element, such as "<catalog>|<book>". A root without child elements, or a data item
        // that already is the root, leaves "<catalog>" alone. The DataItem option itself stays
        // unchanged, so SaveToFile still writes the user's choice.
        if (FXmlReader->TestDataItem(DataItem)) {
            FXmlReader->DataItem = DataItem;
        } else {
            // RootName is used right below, so the root has to be read before.
            FXmlReader->ReadRootName();
            FXmlReader->DataItem = QLatin1Char('<') + FXmlReader->RootName() + QLatin1Char('>');
            if (FXmlReader->DataItem != DataItem) {
                FXmlReader->ListChildElementNames();
                if (!FXmlReader->ChildElementNames().isEmpty())
                    FXmlReader->DataItem += QStringLiteral("|<") +
                                            FXmlReader->ChildElementNames().first() +
                                            QLatin1Char('>');
            }
        }
    } else {
        FXmlReader->DataItem = DataItem;
    }
    FXmlReader->Sublevel = Sublevel;
    FXmlReader->RecordOn = RecordOn;
    // Taken from the reader, not the option, so that after a fallback the name fits what is really
    // read.
    if (!FXmlReader->DataItem.isEmpty())
        SourceName = GetDataItemName(FXmlReader->DataItem);
}

int TXmlSourceOptions::FindColumnIndex(const QString& name) const {
    const int found = TFileSourceOptions::FindColumnIndex(name);
    if (found >= 0)
        return found;
    // The exact name wins. Otherwise everything from the first "^" on is dropped, or "^1" is added
    // when there is none; if that fails too, the base's negative result is returned.
    if (!name.contains(QLatin1Char('^')))
        return TFileSourceOptions::FindColumnIndex(name + QStringLiteral("^1"));
    return TFileSourceOptions::FindColumnIndex(name.left(name.indexOf(QLatin1Char('^'))));
}

void TXmlSourceOptions::GetDebugInfo(QString& text) const {
    TFileSourceOptions::GetDebugInfo(text);
    text += QStringLiteral("\r\nSourceFile: ") + GetSourceFile() +
            QStringLiteral("\r\nDataItem: ") + DataItem + QStringLiteral("\r\nSublevel: ") +
            QString::number(Sublevel) + QStringLiteral("\r\nRecordOn: ") + RecordOn;
}

void RegisterSourceClasses() {
    RegisterSourceLayer();
    AddUnit(TUnitStage::ClassRegistrations, QStringLiteral("SourceClasses"),
            [] {
                TRttiUtil::RegisterClass<TXmlSourceOptions>(QStringLiteral("TXmlSourceOptions"));
                TRttiUtil::RegisterClass<TFolderChoiceOptions>(
                    QStringLiteral("TFolderChoiceOptions"));
                // The set options take texts in their constructors, so they are registered with a
                // function that passes these on from the creation arguments.
                TRttiUtil::RegisterClass(
                    QStringLiteral("T1ItemSourceSetOptions"), [](const TCreateArgs& a) {
                        return std::make_unique<T1ItemSourceSetOptions>(a.Texts.value(0));
                    });
                TRttiUtil::RegisterClass(QStringLiteral("TNItemSourceSetOptions"),
                                         [](const TCreateArgs& a) {
                                             return std::make_unique<TNItemSourceSetOptions>(
                                                 a.Texts.value(0), a.Texts.value(1));
                                         });
            },
            {});
}

} // namespace quarvel
