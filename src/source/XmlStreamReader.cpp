#include "source/XmlStreamReader.h"

#include "app/Log.h"
#include "platform/Exception.h"

#include <expat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <QFile>
#include <QStringDecoder>
#include <deque>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace quarvel {

namespace {

constexpr qint64 ChunkSize = 65536;
constexpr qint64 LargestPiece = 64 * 1024 * 1024;

// Expat parses a token (a tag with its attributes, a comment, a processing instruction) only
// once it has all of it, and scans a pending one from its start again with every piece it is
// given. While a long token is pending the pieces grow, so that it is scanned a few times and
// not once per 64 KiB; then they shrink back. given: the bytes given to the parser so far.
qint64 NextPieceSize(XML_Parser parser, qint64 given, qint64 piece) {
    const XML_Index at = XML_GetCurrentByteIndex(parser);
    const qint64 pending = at < 0 ? 0 : given - static_cast<qint64>(at);
    if (pending > piece / 2)
        return std::min(piece * 2, LargestPiece);
    return ChunkSize;
}

// The bytes of a token still pending; -1 when the parser cannot say.
qint64 PendingBytes(XML_Parser parser, qint64 given) {
    const XML_Index at = XML_GetCurrentByteIndex(parser);
    return at < 0 ? -1 : given - static_cast<qint64>(at);
}

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Single-byte encodings Expat does not know itself (windows-1252, ISO-8859-15 ...), by Qt's
// decoder; a byte that decodes to nothing is invalid in the file.
int XMLCALL UnknownEncoding(void*, const XML_Char* name, XML_Encoding* info) {
    for (int b = 0; b < 256; ++b) {
        QStringDecoder decoder(name);
        if (!decoder.isValid())
            return XML_STATUS_ERROR;
        const char byte = static_cast<char>(b);
        const QString text = decoder(QByteArrayView(&byte, 1));
        if (b < 0x80) {
            if (text.size() != 1 || text.at(0).unicode() != b)
                return XML_STATUS_ERROR; // not a single-byte encoding over ASCII
            info->map[b] = b;
        } else {
            info->map[b] = text.size() == 1 && text.at(0) != QChar::ReplacementCharacter
                               ? text.at(0).unicode()
                               : -1;
        }
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

QString ParseErrorText(XML_Parser parser, const QString& fileName) {
    const XML_Error code = XML_GetErrorCode(parser);
    QString text = QStringLiteral("Error reading XML file \"%1\" at line %2, column %3: %4")
                       .arg(fileName)
                       .arg(XML_GetCurrentLineNumber(parser))
                       .arg(XML_GetCurrentColumnNumber(parser) + 1)
                       .arg(QString::fromUtf8(XML_ErrorString(code)));
    if (code == XML_ERROR_UNKNOWN_ENCODING)
        text += QStringLiteral(". Large files are read as a stream, which takes UTF-8, UTF-16 and "
                               "single-byte encodings only: save the file as UTF-8, or raise "
                               "config.ini [Source] StreamingAboveMB above its size.");
    return text;
}

} // namespace

// The parse: where the data item's container is, and the record (or the container, when it
// holds no record) being built as a small document of its own.
struct TXmlStreamReader::TParse {
    enum class TCapture { None, Record, Container };

    QString FileName;
    QString DataItem;
    QFile File;
    qint64 FileSize = 0;
    qint64 BytesRead = 0;
    XML_Parser Parser = nullptr;
    bool Finished = false;
    QString Error; // a parse or path error met; raised once the records before it are read

    // the container: the root, then the first child of each step's name
    std::vector<QByteArray> Steps;
    QByteArray RecordName; // empty: the container is the one record
    int Depth = 0;
    int Matched = 0; // levels of the container's path found and open
    std::vector<QByteArray> ChainNames;
    std::vector<bool> StepDone; // per level: its step element has closed
    bool ContainerFound = false;
    bool RecordSeen = false;
    // the container holds attributes or elements: without any record it is the one record;
    // an empty one is no record at all
    bool ContainerHasContent = false;

    TCapture Capture = TCapture::None;
    std::unique_ptr<pugi::xml_document> Building;
    std::vector<pugi::xml_node> Stack;
    std::string Text; // the text since the last markup
    bool TextHasNonSpace = false;
    bool InCdata = false;

    // Records found and not yet read: their place in Raw (UTF-8 files: parsed only when they
    // are read, so that each is parsed, walked and read while it is in the processor's cache),
    // or the record built from events.
    struct TPending {
        qint64 Start = 0;
        qint64 End = 0;
        std::unique_ptr<pugi::xml_document> Built;
        QString Refused; // a record too large to be read: why its row is refused
    };
    // The most bytes a record may take: a larger one is skipped, not kept, and its row refused.
    qint64 MaxRecord = 0;
    bool Oversize = false; // the element being captured has grown beyond MaxRecord

    QString OversizeText() const {
        return QStringLiteral("The record holds more than %1 MiB of text, the most one value "
                              "may hold (config.ini [Source] MaxValueMB): it is not read")
            .arg(MaxRecord / (1024 * 1024));
    }
    std::deque<TPending> Ready;

    // The first record found, as a document; reuse is a document to load it into. A record
    // that was too large comes as an empty element, and refused says why.
    std::unique_ptr<pugi::xml_document> TakeFront(std::unique_ptr<pugi::xml_document> reuse,
                                                  QString& refused) {
        TPending front = std::move(Ready.front());
        Ready.pop_front();
        refused = front.Refused;
        if (!refused.isEmpty()) {
            auto doc = std::make_unique<pugi::xml_document>();
            doc->append_child(RecordName.isEmpty() ? "record" : RecordName.constData());
            return doc;
        }
        if (front.Built)
            return std::move(front.Built);
        std::unique_ptr<pugi::xml_document> doc =
            reuse ? std::move(reuse) : std::make_unique<pugi::xml_document>();
        const pugi::xml_parse_result result = doc->load_buffer(
            Raw.constData() + (front.Start - RawBase), static_cast<size_t>(front.End - front.Start),
            pugi::parse_default, pugi::encoding_utf8);
        if (!result)
            throw Exception(QStringLiteral("Error reading XML file \"%1\" at byte %2: %3")
                                .arg(FileName)
                                .arg(front.Start + static_cast<qint64>(result.offset))
                                .arg(QString::fromUtf8(result.description())));
        return doc;
    }

    // UTF-8 files: a record is cut from the file's own bytes and parsed as the document reader
    // parses it (pugixml); Expat only finds where records begin and end. Other encodings: the
    // record is built node by node from Expat's events.
    bool RawMode = true;
    bool FirstChunk = true;
    qint64 Piece = ChunkSize; // the bytes read at a time
    QByteArray Raw;           // the file's bytes from RawBase on: the record being read
    qint64 RawBase = 0;       // the file offset of Raw's first byte
    qint64 CaptureStart = -1;
    int CaptureDepth = 0;
    qint64 LastTagEnd = 0; // the bytes after the last tag may hold the start of the next one

    int ContainerDepth() const { return static_cast<int>(Steps.size()) + 1; }

    TParse(const QString& fileName, const QString& dataItem)
        : FileName(fileName), DataItem(dataItem) {
        QStringList steps;
        QString record;
        SplitDataItem(dataItem, steps, record);
        for (const QString& s : steps)
            Steps.push_back(s.toUtf8());
        RecordName = record.toUtf8();
        StepDone.assign(Steps.size() + 2, false);
        File.setFileName(fileName);
        if (!File.open(QIODevice::ReadOnly))
            throw Exception(
                QStringLiteral("Cannot read \"%1\": %2").arg(fileName, File.errorString()));
        FileSize = File.size();
        Parser = XML_ParserCreate(nullptr);
        if (Parser == nullptr)
            throw Exception(QStringLiteral("Cannot read \"%1\": out of memory.").arg(fileName));
        XML_SetUserData(Parser, this);
        XML_SetElementHandler(Parser, &TParse::OnStart, &TParse::OnEnd);
        XML_SetXmlDeclHandler(Parser, &TParse::OnDeclaration);
        // nothing outside the file is ever read
        XML_SetParamEntityParsing(Parser, XML_PARAM_ENTITY_PARSING_NEVER);
        XML_SetUnknownEncodingHandler(Parser, &UnknownEncoding, nullptr);
    }
    ~TParse() {
        if (Parser != nullptr)
            XML_ParserFree(Parser);
    }
    TParse(const TParse&) = delete;
    TParse& operator=(const TParse&) = delete;

    // Builds records from Expat's events from here on.
    void UseTreeMode() {
        RawMode = false;
        Raw.clear();
        XML_SetCharacterDataHandler(Parser, &TParse::OnText);
        XML_SetCdataSectionHandler(Parser, &TParse::OnCdataStart, &TParse::OnCdataEnd);
        XML_SetCommentHandler(Parser, &TParse::OnComment);
        XML_SetProcessingInstructionHandler(Parser, &TParse::OnInstruction);
        // a default handler keeps references to entities of the document's own DTD as they
        // stand, as the document reader does
        XML_SetDefaultHandler(Parser, &TParse::OnDefault);
    }

    static void XMLCALL OnDeclaration(void* data, const XML_Char*, const XML_Char* encoding, int) {
        TParse& p = Of(data);
        if (p.RawMode && encoding != nullptr && qstricmp(encoding, "UTF-8") != 0 &&
            qstricmp(encoding, "US-ASCII") != 0)
            p.UseTreeMode();
    }

    // Reads and parses the next piece of the file; false when the file is done or an error
    // stopped the parse.
    bool Pump() {
        if (Finished)
            return false;
        // read straight into the parser's own buffer, which it would otherwise copy the piece to
        auto* buffer = static_cast<char*>(XML_GetBuffer(Parser, static_cast<int>(Piece)));
        if (buffer == nullptr) {
            Fail(QStringLiteral("Error reading XML file \"%1\": %2")
                     .arg(FileName, QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(Parser)))));
            return false;
        }
        const qint64 got = File.read(buffer, Piece);
        if (got < 0) {
            Fail(QStringLiteral("Cannot read \"%1\": %2").arg(FileName, File.errorString()));
            return false;
        }
        if (FirstChunk) {
            FirstChunk = false;
            // UTF-16, by its mark or by the zero byte beside the first "<"
            const auto* b = reinterpret_cast<const unsigned char*>(buffer);
            if (got >= 2 && ((b[0] == 0xFE && b[1] == 0xFF) || (b[0] == 0xFF && b[1] == 0xFE) ||
                             (b[0] == 0 && b[1] == '<') || (b[0] == '<' && b[1] == 0)))
                UseTreeMode();
        }
        if (RawMode)
            Raw.append(buffer, got);
        BytesRead += got;
        const bool last = got == 0;
        const XML_Status status =
            XML_ParseBuffer(Parser, static_cast<int>(got), last ? XML_TRUE : XML_FALSE);
        const qint64 pending = status == XML_STATUS_ERROR ? -1 : PendingBytes(Parser, BytesRead);
        if (RawMode) {
            // a record beyond the limit is read on to its end, but not kept
            if (Capture != TCapture::None && BytesRead - CaptureStart > MaxRecord)
                Oversize = true;
            // keep only what the record being read needs
            // (outside a record, from the last tag or the token pending since, which may be a
            // record's start tag)
            qint64 keepFrom = Capture == TCapture::None
                                  ? std::max(LastTagEnd, pending < 0 ? 0 : BytesRead - pending)
                              : Oversize ? BytesRead
                                         : CaptureStart;
            for (const TPending& p : Ready)
                if (!p.Built && p.Refused.isEmpty()) {
                    keepFrom = std::min(keepFrom, p.Start);
                    break;
                }
            if (keepFrom > RawBase) {
                Raw.remove(0, keepFrom - RawBase);
                RawBase = keepFrom;
            }
        }
        if (status == XML_STATUS_ERROR) {
            if (Error.isEmpty()) // a path error stopped the parser with its own text
                Error = ParseErrorText(Parser, FileName);
            Finished = true;
            return false;
        }
        if (pending > MaxRecord) {
            Fail(QStringLiteral("Error reading XML file \"%1\" at byte %2: a piece of markup (a "
                                "tag with its attributes, a comment, a processing instruction) "
                                "holds more than %3 MiB, the most one value may hold (config.ini "
                                "[Source] MaxValueMB)")
                     .arg(FileName)
                     .arg(BytesRead - pending)
                     .arg(MaxRecord / (1024 * 1024)));
            return false;
        }
        Piece = NextPieceSize(Parser, BytesRead, Piece);
        if (last)
            Finished = true;
        return !Finished;
    }

    void Fail(const QString& text) {
        if (Error.isEmpty())
            Error = text;
        Finished = true;
        XML_StopParser(Parser, XML_FALSE);
    }

    static TParse& Of(void* data) { return *static_cast<TParse*>(data); }

    void FlushText() {
        if (!Text.empty() && TextHasNonSpace && !Stack.empty() && !Oversize)
            Stack.back().append_child(pugi::node_pcdata).set_value(Text.data(), Text.size());
        Text.clear();
        TextHasNonSpace = false;
    }

    void Begin(TCapture kind, const XML_Char* name, const XML_Char** attributes) {
        Oversize = false;
        if (RawMode) {
            Capture = kind;
            CaptureStart = XML_GetCurrentByteIndex(Parser);
            CaptureDepth = Depth;
            return;
        }
        Building = std::make_unique<pugi::xml_document>();
        Stack.clear();
        Capture = kind;
        Append(name, attributes);
    }

    void Append(const XML_Char* name, const XML_Char** attributes) {
        pugi::xml_node node =
            Stack.empty() ? Building->append_child(name) : Stack.back().append_child(name);
        for (const XML_Char** a = attributes; *a != nullptr; a += 2)
            node.append_attribute(a[0]).set_value(a[1]);
        Stack.push_back(node);
    }

    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
        TParse& p = Of(data);
        if (p.RawMode && p.Capture == TCapture::None)
            p.LastTagEnd = XML_GetCurrentByteIndex(p.Parser) + XML_GetCurrentByteCount(p.Parser);
        p.FlushText();
        ++p.Depth;
        if (p.Capture == TCapture::Record) {
            if (!p.RawMode)
                p.Append(name, attributes);
            return;
        }
        const int container = p.ContainerDepth();
        if (p.Depth == 1) { // the root, whatever its name
            p.Matched = 1;
            p.ChainNames.assign(1, QByteArray(name));
        } else if (p.Depth == p.Matched + 1 && p.Matched < container &&
                   !p.StepDone[static_cast<size_t>(p.Matched)] &&
                   SameXmlName(name, p.Steps[static_cast<size_t>(p.Matched - 1)].constData())) {
            ++p.Matched;
            p.ChainNames.emplace_back(name);
        } else if (p.Depth == container + 1 && p.Matched == container && !p.RecordName.isEmpty() &&
                   SameXmlName(name, p.RecordName.constData())) {
            // a record: what was kept of the container in case it held none goes
            p.RecordSeen = true;
            p.Begin(TCapture::Record, name, attributes);
            return;
        } else {
            if (p.Capture == TCapture::Container) {
                p.ContainerHasContent = true;
                if (!p.RawMode)
                    p.Append(name, attributes);
            }
            return;
        }
        if (p.Depth == container) {
            p.ContainerFound = true;
            if (p.RecordName.isEmpty())
                p.Begin(TCapture::Record, name, attributes); // the container is the record
            else if (!p.RecordSeen) {
                p.ContainerHasContent = attributes[0] != nullptr;
                p.Begin(TCapture::Container, name, attributes);
            }
        }
    }

    static void XMLCALL OnEnd(void* data, const XML_Char*) {
        TParse& p = Of(data);
        if (p.RawMode && p.Capture == TCapture::None)
            p.LastTagEnd = XML_GetCurrentByteIndex(p.Parser) + XML_GetCurrentByteCount(p.Parser);
        p.FlushText();
        if (p.Capture != TCapture::None && p.RawMode) {
            if (p.Depth == p.CaptureDepth)
                p.EndRaw();
        } else if (p.Capture != TCapture::None) {
            p.Stack.pop_back();
            if (p.Stack.empty()) {
                // a record closed; the container closed without any record is the record
                if (p.Capture == TCapture::Record || (!p.RecordSeen && p.ContainerHasContent))
                    p.Ready.push_back(TPending{0, 0, p.Oversize ? nullptr : std::move(p.Building),
                                               p.Oversize ? p.OversizeText() : QString()});
                p.Building.reset();
                p.Capture = TCapture::None;
                p.Oversize = false;
            }
        }
        if (p.Depth <= p.Matched) {
            const int level = p.Depth;
            if (!p.ContainerFound && level < p.ContainerDepth() && level == p.Matched) {
                // the element closes before the next step of the path was found in it
                const QString step = QString::fromUtf8(p.Steps[static_cast<size_t>(level - 1)]);
                p.Fail(
                    QStringLiteral("Can not find element \"%1\" in element \"%2\" (path "
                                   "\"%3\") of file \"%4\".")
                        .arg(step, QString::fromUtf8(p.ChainNames.back()), p.DataItem, p.FileName));
            }
            p.StepDone[static_cast<size_t>(level - 1)] = true;
            p.Matched = level - 1;
            p.ChainNames.pop_back();
        }
        --p.Depth;
    }

    // The captured element closes: its bytes, parsed as the document reader parses them.
    void EndRaw() {
        const qint64 end = LastTagEnd =
            XML_GetCurrentByteIndex(Parser) + XML_GetCurrentByteCount(Parser);
        if (Capture == TCapture::Record || (!RecordSeen && ContainerHasContent))
            Ready.push_back(
                TPending{CaptureStart, end, nullptr, Oversize ? OversizeText() : QString()});
        Capture = TCapture::None;
        CaptureStart = -1;
        Oversize = false;
    }

    static void XMLCALL OnText(void* data, const XML_Char* text, int length) {
        TParse& p = Of(data);
        if (p.Capture == TCapture::None || p.Stack.empty() || p.Oversize)
            return;
        if (static_cast<qint64>(p.Text.size()) + length > p.MaxRecord) {
            p.Oversize = true; // the rest of the record is read past, not kept
            p.Text.clear();
            p.Text.shrink_to_fit();
            return;
        }
        p.Text.append(text, static_cast<size_t>(length));
        if (!p.InCdata && !p.TextHasNonSpace)
            for (int i = 0; i < length && !p.TextHasNonSpace; ++i)
                p.TextHasNonSpace = !IsXmlSpace(text[i]);
    }

    static void XMLCALL OnCdataStart(void* data) {
        TParse& p = Of(data);
        p.FlushText();
        p.InCdata = true;
    }

    static void XMLCALL OnCdataEnd(void* data) {
        TParse& p = Of(data);
        if (p.Capture != TCapture::None && !p.Stack.empty() && !p.Oversize)
            p.Stack.back().append_child(pugi::node_cdata).set_value(p.Text.data(), p.Text.size());
        p.Text.clear();
        p.TextHasNonSpace = false;
        p.InCdata = false;
    }

    static void XMLCALL OnComment(void* data, const XML_Char*) { Of(data).FlushText(); }

    static void XMLCALL OnInstruction(void* data, const XML_Char*, const XML_Char*) {
        Of(data).FlushText();
    }

    // References to the DTD's own entities stay as they are written.
    static void XMLCALL OnDefault(void* data, const XML_Char* text, int length) {
        TParse& p = Of(data);
        if (p.Capture == TCapture::None || p.Stack.empty() || p.Oversize || length < 3 ||
            text[0] != '&' || text[length - 1] != ';')
            return;
        p.Text.append(text, static_cast<size_t>(length));
        p.TextHasNonSpace = true;
    }
};

TXmlStreamReader::TXmlStreamReader() {
#if defined(__GLIBC__)
    // every record is a small document made and freed in turn; glibc would give the heap's top
    // back to the system after each and fault it in again for the next (a system call and a
    // page fault per record): keep up to 32 MiB of freed memory instead
    static const bool once = [] { return mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024) == 1; }();
    (void)once;
#endif
}
TXmlStreamReader::~TXmlStreamReader() = default;

int TXmlStreamReader::PercentRead() const {
    if (!FParse || FParse->FileSize <= 0)
        return 0;
    return static_cast<int>(std::min<qint64>(100, FParse->BytesRead * 100 / FParse->FileSize));
}

bool TXmlStreamReader::ReadRecord() {
    while (FParse->Ready.empty() && FParse->Pump()) {
    }
    if (!FParse->Ready.empty())
        return true;
    if (!FParse->Error.isEmpty()) {
        const QString error = FParse->Error;
        FParse->Error.clear();
        throw Exception(error);
    }
    return false;
}

void TXmlStreamReader::Open() {
    if (Sublevel < 1 || Sublevel > 10)
        throw Exception(QStringLiteral("The sub-level %1 is not from 1 to 10.").arg(Sublevel));
    LogFileInfo();
    Close();
    FRowIndex = 0;
    FRecordOnCandidates.clear();
    FChildElementNames.clear();
    FListChildrenMode = false;
    FPendingError.clear();
    FRecordOnPrefix = RecordOn.isEmpty() ? QString() : RecordOn.toLower() + QLatin1Char('/');
    FParse = std::make_unique<TParse>(FileName(), DataItem);
    FParse->MaxRecord = FMaxValue = MaxValueSize();
    FValueNode = DataItem.isEmpty() ? QStringLiteral("<>")
                 : DataItem.contains(QLatin1Char('|'))
                     ? DataItem.mid(DataItem.lastIndexOf(QLatin1Char('|')) + 1)
                     : DataItem;
    // the first ten records name the columns, as in the document reader
    while (FParse->Ready.size() < 10 && FParse->Pump()) {
    }
    if (FParse->Ready.empty()) {
        if (!FParse->Error.isEmpty())
            throw Exception(FParse->Error);
        // a whole document without a record: no rows, as the document reader has none
        FColumns.clear();
        FLateColumns.clear();
        BuildPathTree();
        FRowIndex = 1;
        FAtEnd = true;
        return;
    }
    FRecordNodes.clear();
    while (!FParse->Ready.empty() && FDocs.size() < 10) {
        QString refused;
        FDocs.push_back(FParse->TakeFront(nullptr, refused));
        FRefusals.push_back(refused);
    }
    for (const auto& doc : FDocs)
        FRecordNodes.push_back(doc->document_element());
    FContainer = FRecordNodes.front();
    FCurrentRecord = FRecordNodes.front();
    LocateRecordOnContainer();
    FSubRecordCount = std::max<int>(1, static_cast<int>(FSubRecordNodes.size()));
    FetchColumnNames();
    FRecordNodes.clear(); // the records are let go as they are read
    BuildPathTree();
    FAtEnd = false;
    FRowIndex = 1;
    FRecordValues.clear();
    FNextRecordIndex = 0;
    FRowRefusal = FRefusals.front();
    LoadRecord();
    FNextSubRecordIndex = 0;
    LoadSubRecord();
}

void TXmlStreamReader::Close() {
    FRecordValues.clear();
    FSubRecordValues.clear();
    FSubRecordNodes.clear();
    FRecordNodes.clear();
    FCurrentRecord = pugi::xml_node();
    FContainer = pugi::xml_node();
    FDocs.clear();
    FRefusals.clear();
    FRowRefusal.clear();
    FParse.reset();
    FAtEnd = true;
}

void TXmlStreamReader::LoadCurrentRecord() {
    FRowRefusal = FRefusals.front();
    FCurrentRecord = FDocs.front()->document_element();
    LoadRecord();
    if (!RecordOn.isEmpty()) {
        LocateRecordOnContainer();
        FSubRecordCount = std::max<int>(1, static_cast<int>(FSubRecordNodes.size()));
        FNextSubRecordIndex = 0;
    }
}

bool TXmlStreamReader::HasNext() {
    return !FAtEnd;
}

void TXmlStreamReader::Next() {
    if (FAtEnd)
        return;
    if (!FPendingError.isEmpty()) { // the row that stood for the error is done: the end
        FPendingError.clear();
        FAtEnd = true;
        ++FRowIndex;
        return;
    }
    if (!RecordOn.isEmpty() && FNextSubRecordIndex < FSubRecordCount) {
        ++FRowIndex;
        LoadSubRecord();
        return;
    }
    ++FRowIndex;
    FRecordValues.clear();
    FSubRecordValues.clear();
    FSubRecordNodes.clear();
    FCurrentRecord = pugi::xml_node();
    std::unique_ptr<pugi::xml_document> done;
    if (!FDocs.empty()) {
        done = std::move(FDocs.front());
        FDocs.pop_front();
        FRefusals.pop_front();
    }
    bool more = !FDocs.empty();
    try {
        if (!more && ReadRecord()) {
            QString refused;
            FDocs.push_back(FParse->TakeFront(std::move(done), refused));
            FRefusals.push_back(refused);
            more = true;
        }
    } catch (const Exception& e) {
        if (GetColumnCount() == 0) { // no value can carry the error: tell it here
            FAtEnd = true;
            throw EBrokenSource(e.Message());
        }
        // the rows before the error are read; this row stands for it
        FPendingError = e.Message();
        return;
    }
    if (!more) {
        FAtEnd = true;
        return;
    }
    LoadCurrentRecord();
    if (!RecordOn.isEmpty() && FNextSubRecordIndex < FSubRecordCount)
        LoadSubRecord();
}

void TXmlStreamReader::GotoIndex(int k) {
    if (!FParse || k < FRowIndex)
        Open();
    while (FRowIndex < k && HasNext())
        Next();
}

void TXmlStreamReader::FieldValueInto(int i, QString& out) {
    if (!FPendingError.isEmpty())
        throw EBrokenSource(FPendingError);
    if (!FRowRefusal.isEmpty())
        throw Exception(FRowRefusal);
    TXmlReader::FieldValueInto(i, out);
}

namespace {

// Feeds the file to parser piece by piece until done() says so after a piece, the file ends, or
// budget bytes were given: true when the file ended. A parse error, and markup larger than a
// value may be, raise an error that names the file.
bool FeedFile(XML_Parser parser, const QString& fileName, qint64 budget,
              const std::function<bool()>& done) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot read \"%1\": %2").arg(fileName, file.errorString()));
    qint64 piece = ChunkSize;
    qint64 given = 0;
    const qint64 most = TXmlReader::MaxValueSize();
    for (;;) {
        if (given >= budget)
            return false;
        void* buffer = XML_GetBuffer(parser, static_cast<int>(piece));
        if (buffer == nullptr)
            throw Exception(QStringLiteral("Cannot read \"%1\": out of memory.").arg(fileName));
        const qint64 got = file.read(static_cast<char*>(buffer), piece);
        if (got < 0)
            throw Exception(
                QStringLiteral("Cannot read \"%1\": %2").arg(fileName, file.errorString()));
        const XML_Status status =
            XML_ParseBuffer(parser, static_cast<int>(got), got == 0 ? XML_TRUE : XML_FALSE);
        if (done())
            return false;
        if (status == XML_STATUS_ERROR)
            throw Exception(ParseErrorText(parser, fileName));
        if (got == 0)
            return true;
        given += got;
        if (PendingBytes(parser, given) > most)
            throw Exception(QStringLiteral("Error reading XML file \"%1\" at byte %2: a piece of "
                                           "markup holds more than %3 MiB, the most one value may "
                                           "hold (config.ini [Source] MaxValueMB)")
                                .arg(fileName)
                                .arg(given - PendingBytes(parser, given))
                                .arg(most / (1024 * 1024)));
        piece = NextPieceSize(parser, given, piece);
    }
}

} // namespace

bool TXmlStreamReader::ListChildElements(const QString& fileName, const QStringList& path,
                                         qint64 budget, QStringList& names, QList<int>& counts) {
    struct TList {
        QStringList Target;
        QStringList Path;
        QStringList* Names = nullptr;
        QList<int>* Counts = nullptr;
    } list;
    list.Target = path;
    list.Names = &names;
    list.Counts = &counts;
    names.clear();
    counts.clear();
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr)
        throw Exception(QStringLiteral("Cannot read \"%1\": out of memory.").arg(fileName));
    struct TFree {
        XML_Parser P;
        ~TFree() { XML_ParserFree(P); }
    } freeParser{parser};
    XML_SetUserData(parser, &list);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUnknownEncodingHandler(parser, &UnknownEncoding, nullptr);
    XML_SetElementHandler(
        parser,
        [](void* data, const XML_Char* name, const XML_Char**) {
            auto& l = *static_cast<TList*>(data);
            const QString element = QString::fromUtf8(name);
            bool under = l.Path.size() == l.Target.size();
            for (qsizetype i = 0; under && i < l.Path.size(); ++i)
                under = l.Path[i].compare(l.Target[i], Qt::CaseInsensitive) == 0;
            if (under) {
                qsizetype at = 0;
                while (at < l.Names->size() &&
                       (*l.Names)[at].compare(element, Qt::CaseInsensitive) != 0)
                    ++at;
                if (at == l.Names->size()) {
                    l.Names->append(element);
                    l.Counts->append(1);
                } else {
                    ++(*l.Counts)[at];
                }
            }
            l.Path.append(element);
        },
        [](void* data, const XML_Char*) { static_cast<TList*>(data)->Path.removeLast(); });
    return FeedFile(parser, fileName, budget, [] { return false; });
}

QString TXmlStreamReader::FindDataItem(const QString& fileName, const QStringList& wanted) {
    struct TFind {
        XML_Parser Parser = nullptr;
        QStringList Wanted;
        QStringList Path;
        QString Found;
    } find;
    find.Wanted = wanted;
    find.Parser = XML_ParserCreate(nullptr);
    if (find.Parser == nullptr)
        throw Exception(QStringLiteral("Cannot read \"%1\": out of memory.").arg(fileName));
    struct TFree {
        XML_Parser P;
        ~TFree() { XML_ParserFree(P); }
    } freeParser{find.Parser};
    XML_SetUserData(find.Parser, &find);
    XML_SetParamEntityParsing(find.Parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetUnknownEncodingHandler(find.Parser, &UnknownEncoding, nullptr);
    XML_SetElementHandler(
        find.Parser,
        [](void* data, const XML_Char* name, const XML_Char**) {
            auto& f = *static_cast<TFind*>(data);
            f.Path.append(QString::fromUtf8(name));
            f.Found = DataItemOfPath(f.Path, f.Wanted);
            if (!f.Found.isEmpty())
                XML_StopParser(f.Parser, XML_FALSE);
        },
        [](void* data, const XML_Char*) { static_cast<TFind*>(data)->Path.removeLast(); });
    FeedFile(find.Parser, fileName, std::numeric_limits<qint64>::max(),
             [&find] { return !find.Found.isEmpty(); });
    return find.Found;
}

} // namespace quarvel
