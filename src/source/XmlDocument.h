#pragma once

#include <QString>
#include <memory>
#include <pugixml.hpp>

namespace quarvel {

// A parsed XML document. Files in UTF-8 or UTF-16 (with or without a byte-order mark) are
// parsed as they are; a file whose declaration names another encoding (ISO-8859-1,
// windows-1252, ...) is transcoded first. A document that is not well-formed raises an error
// naming the file, the line and the column.
class TXmlDocument {
public:
    explicit TXmlDocument(const QString& fileName);
    TXmlDocument(const TXmlDocument&) = delete;
    TXmlDocument& operator=(const TXmlDocument&) = delete;

    // The root element, or a null node when the document has none.
    pugi::xml_node Root() const { return FDocument.document_element(); }
    const QString& FileName() const { return FFileName; }

    // The line and column (both from 1) of a byte offset of the parsed buffer.
    static void LineAndColumn(const char* buffer, size_t size, size_t offset, int& line,
                              int& column);

private:
    // Raises the error of a second root element or of an attribute named twice in one element,
    // with its line and column.
    void CheckStructure(const QString& fileName) const;

    QString FFileName;
    pugi::xml_document FDocument;
};

// Parsed documents per file, reloaded when the file's time stamp changes; at most 21 are kept,
// the one inserted first is evicted. A reader holds its document as long as it reads it.
class TXmlDocCache {
public:
    static std::shared_ptr<const TXmlDocument> GetDocument(const QString& fileName);
    static void Initialize();
    static void Finalize();
    static int Count();
};

// Adds the document cache to the start-up and shut-down steps of the program.
void RegisterSourceLayer();

// The text of an element that holds a value: its text and CDATA sections joined.
QString NodeValue(const pugi::xml_node& node);
// The offset past the prolog of an XML text (blanks, the declaration and processing
// instructions, comments, the document type): where the root's "<" or stray text stands; size
// when the text ends first.
size_t SkipXmlProlog(const char* text, size_t size);
// The same into out, reusing its buffer where it can.
void NodeValueInto(const pugi::xml_node& node, QString& out);

inline QString NodeName(const pugi::xml_node& node) {
    return QString::fromUtf8(node.name());
}

} // namespace quarvel
