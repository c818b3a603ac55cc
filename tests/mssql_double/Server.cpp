// A SQL Server test double: speaks TDS 7.4 on a loopback port and keeps its data in SQLite.
//
//   mssql_double [--port N] [--user U] [--password P] [--database D] [--db FILE]
//
// Prints the port it listens on (0 picks a free one) on the first line of its output.
#include "Engine.h"
#include "Rpc.h"
#include "Tds.h"

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace mssql_double;

namespace {

// Filled by main before the first connection and read by the connection threads from then on,
// without a lock.
struct TConfig {
    int Port = 0;
    std::string User = "quarvel";
    std::string Password = "Quarvel-Test-1";
    std::string Database = "quarvel";
    std::string DbFile; // a temporary file unless given
};

// Atomic because each connection thread takes its own number from it.
std::atomic<int> NextSpid{51};
// Global because a function registered with atexit takes no arguments.
std::string DbFileToRemove;

// SQLite keeps the write-ahead log and its shared memory in files beside the database, named with
// these suffixes. Removing one that does not exist just fails, which is ignored.
void RemoveDbFile() {
    for (const char* suffix : {"", "-wal", "-shm"})
        unlink((DbFileToRemove + suffix).c_str());
}

// What a client sends, taken from its socket a block at a time: fewer system calls than one
// for each packet header and one for each packet body.
class TInput {
public:
    // Borrows the socket; Serve closes it.
    explicit TInput(int fd) : FFd(fd), FData(65536) {}

    // Returns true only with all size bytes. It waits on the socket just when the block is used
    // up, and a closed connection and an error both give false.
    bool Read(uint8_t* out, size_t size) {
        while (size > 0) {
            if (FAt == FEnd) {
                const ssize_t n = recv(FFd, FData.data(), FData.size(), 0);
                if (n <= 0)
                    return false;
                FAt = 0;
                FEnd = static_cast<size_t>(n);
            }
            const size_t k = std::min(size, FEnd - FAt);
            std::memcpy(out, FData.data() + FAt, k);
            FAt += k;
            out += k;
            size -= k;
        }
        return true;
    }

    // Takes an attention packet when it is the next thing the client sent.
    bool TakeAttention() {
        // Bytes already taken from the socket come first, so they decide before the socket is
        // looked at. Anything but an attention stays where it is for the next Read.
        if (FAt < FEnd) {
            if (FEnd - FAt < 8 || FData[FAt] != Attention)
                return false;
            FAt += 8;
            return true;
        }
        uint8_t header[8];
        // Looks without waiting and without taking anything, so a running statement can ask again
        // and again. The packet is taken only once it proves to be an attention; its 8-byte header
        // is all there is of it.
        const ssize_t n = recv(FFd, header, 8, MSG_PEEK | MSG_DONTWAIT);
        if (n == 8 && header[0] == Attention) {
            recv(FFd, header, 8, 0);
            return true;
        }
        return false;
    }

private:
    int FFd;
    Bytes FData;
    // The bytes from FAt up to FEnd have been received but not yet used; when the two are equal,
    // the block is empty.
    size_t FAt = 0, FEnd = 0;
};

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL turns a vanished client into an error here; SIGPIPE would by default end
        // the whole process with every other connection.
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One packet appended to the message; last: it carries the end-of-message bit.
bool ReadPacket(TInput& input, uint8_t& type, Bytes& message, bool& last) {
    uint8_t header[8];
    if (!input.Read(header, 8))
        return false;
    type = header[0];
    // The high byte comes first, and the length includes the header: 0x10 0x00 is 4096, so 4088
    // bytes of body follow.
    const size_t length = static_cast<size_t>((header[2] << 8) | header[3]);
    // A smaller length would wrap round in the unsigned subtraction below and ask for a huge
    // buffer.
    if (length < 8)
        return false;
    const size_t old = message.size();
    // The body is read straight into its final place behind what the message already holds.
    message.resize(old + length - 8);
    if (!input.Read(message.data() + old, length - 8))
        return false;
    last = (header[1] & 0x01) != 0;
    return true;
}

// One message: packets are joined until the end-of-message bit. RPC calls and bulk-load data
// are read as they are used (complete: false while packets remain).
bool ReadMessage(TInput& input, uint8_t& type, Bytes& message, bool& complete) {
    message.clear();
    for (;;) {
        if (!ReadPacket(input, type, message, complete))
            return false;
        // For these two types the packets that remain are still to be read from the same TInput.
        // They must be used up before the next call here, or they would be taken for a new
        // message.
        if (complete || type == BulkLoad || type == Rpc)
            return true;
    }
}

// Cuts the reply into packets of at most packetSize bytes, header included: 10000 bytes at 4096 go
// out as bodies of 4088, 4088 and 1824. The length and the session number are written high byte
// first.
bool SendMessage(int fd, const Bytes& data, size_t packetSize, int spid) {
    const size_t room = packetSize - 8;
    size_t offset = 0;
    // Counts the packets of this message and wraps from 255 to 0.
    uint8_t id = 1;
    // A do loop, so that an empty reply still sends one packet with the end-of-message bit, for
    // which the client waits.
    do {
        const size_t chunk = std::min(room, data.size() - offset);
        const bool last = offset + chunk >= data.size();
        const size_t length = chunk + 8;
        uint8_t header[8] = {Reply,
                             static_cast<uint8_t>(last ? 0x01 : 0x00),
                             static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length & 0xFF),
                             static_cast<uint8_t>(spid >> 8),
                             static_cast<uint8_t>(spid & 0xFF),
                             id++,
                             0};
        if (!WriteAll(fd, header, 8) || !WriteAll(fd, data.data() + offset, chunk))
            return false;
        offset += chunk;
    } while (offset < data.size());
    return true;
}

// How a column travels: its TDS type and the length written in the metadata.
struct TWire {
    // The defaults describe nvarchar, the form that names not listed in WireOf also take.
    uint8_t Type = 0xE7;
    int Length = 8000; // bytes; 0xFFFF for PLP
    bool Plp = false;
    bool Collated = false;
    bool TextPointer = false; // text, ntext, image: a text pointer and timestamp before the data
};

// Chooses the wire form from the SQL type's name and, for types of varying length, from the values
// themselves. ColumnMetadata and Row both follow the result, so it is worked out once for each
// column of a result.
TWire WireOf(const TSqlType& t, const std::vector<std::vector<TValue>>& rows, size_t c) {
    TWire w;
    const std::string& n = t.Name;
    // The size in bytes of the longest text or blob in the column, so that the metadata can
    // announce enough room. It starts at 1, so a column that is empty or all null is not announced
    // with length 0.
    auto longest = [&](bool wide) {
        size_t most = 1;
        for (const auto& row : rows)
            if (row[c].Kind == TValue::TKind::Text || row[c].Kind == TValue::TKind::Blob)
                most = std::max(most, wide ? 2 * Utf16Units(row[c].Text) : row[c].Text.size());
        return most;
    };
    if (n == "int" || n == "bigint" || n == "smallint" || n == "tinyint") {
        w.Type = 0x26;
        w.Length = n == "bigint" ? 8 : n == "int" ? 4 : n == "smallint" ? 2 : 1;
    } else if (n == "bit") {
        w.Type = 0x68;
        w.Length = 1;
    } else if (n == "float" || n == "real") {
        w.Type = 0x6D;
        w.Length = n == "real" ? 4 : 8;
    } else if (n == "decimal" || n == "numeric") {
        w.Type = n == "decimal" ? 0x6A : 0x6C;
        // One byte for the sign and 16 for the magnitude, whatever the precision; Row writes
        // exactly this many.
        w.Length = 17;
    } else if (n == "money" || n == "smallmoney") {
        w.Type = 0x6E;
        w.Length = n == "money" ? 8 : 4;
    } else if (n == "datetime" || n == "smalldatetime") {
        w.Type = 0x6F;
        w.Length = n == "datetime" ? 8 : 4;
    } else if (n == "date") {
        w.Type = 0x28;
    } else if (n == "time") {
        w.Type = 0x29;
    } else if (n == "datetime2") {
        w.Type = 0x2A;
    } else if (n == "datetimeoffset") {
        w.Type = 0x2B;
    } else if (n == "uniqueidentifier") {
        w.Type = 0x24;
        w.Length = 16;
    } else if (n == "text" || n == "ntext" || n == "image") {
        w.Type = n == "text" ? 0x23 : n == "ntext" ? 0x63 : 0x22;
        // The ntext maximum is even because its units take two bytes each.
        w.Length = n == "ntext" ? 0x7FFFFFFE : 0x7FFFFFFF;
        w.Collated = n != "image";
        w.TextPointer = true;
    } else if (n == "xml") {
        w.Type = 0xF1;
        w.Plp = true;
    } else if (n == "sql_variant") {
        w.Type = 0x62;
        w.Length = 8009;
    } else if (n == "char" || n == "varchar") {
        w.Collated = true;
        w.Type = n == "char" ? 0xAF : 0xA7;
        const size_t most = longest(false);
        // A negative length, or a value over 8000 bytes, moves the column to the chunked form. The
        // size is measured on the UTF-8 text, where each character takes at least the one byte it
        // has in code page 1252. Only the varying type has a chunked form, so char changes to
        // varchar with it.
        w.Plp = t.Length < 0 || most > 8000;
        w.Length = w.Plp ? 0xFFFF : std::max<int>(t.Length, static_cast<int>(most));
        if (w.Plp)
            w.Type = 0xA7;
    } else if (n == "binary" || n == "varbinary" || n == "rowversion") {
        w.Type = n == "binary" || n == "rowversion" ? 0xAD : 0xA5;
        const size_t most = longest(false);
        w.Plp = t.Length < 0 || most > 8000;
        // A value longer than the declared length widens the announced one, so that what Row sends
        // still fits the metadata.
        w.Length = n == "rowversion" ? 8
                   : w.Plp           ? 0xFFFF
                                     : std::max<int>(t.Length, static_cast<int>(most));
        if (w.Plp)
            w.Type = 0xA5;
    } else { // nchar, nvarchar, and text of expressions
        w.Collated = true;
        w.Type = n == "nchar" ? 0xEF : 0xE7;
        const size_t most = longest(true);
        w.Plp = t.Length < 0 || most > 8000;
        // The declared length counts characters and this one bytes: nvarchar(10) gives 20, but a
        // value of 15 units raises it to 30. A length of 0 is treated as 1.
        w.Length =
            w.Plp
                ? 0xFFFF
                : std::min(8000, std::max<int>(2 * std::max(t.Length, 1), static_cast<int>(most)));
        if (w.Plp)
            w.Type = 0xE7;
    }
    return w;
}

// Writes the column descriptions and leaves in wires, in column order, the choices that Row must
// be given. The rows carry no types of their own, so a client can read them only if both agree.
void ColumnMetadata(TReply& r, const TStatementResult& s, std::vector<TWire>& wires) {
    r.U8(0x81);
    r.U16(static_cast<uint16_t>(s.Columns.size()));
    wires.clear();
    for (size_t c = 0; c < s.Columns.size(); ++c) {
        const TSqlType& t = s.Columns[c].Type;
        const TWire w = WireOf(t, s.Rows, c);
        wires.push_back(w);
        // A rowversion travels as a plain 8-byte binary; the user type tells the client which one
        // it is.
        r.U32(t.Name == "rowversion" ? 80 : 0); // user type
        r.U16(s.Columns[c].Flags);
        r.U8(w.Type);
        // Each group of types is followed by its own fields, and the client finds the column name
        // by knowing their size. ReadTypeInfo in Rpc.cpp reads the same layouts for the types the
        // two share.
        switch (w.Type) {
        case 0x26:
        case 0x68:
        case 0x6D:
        case 0x6E:
        case 0x6F:
        case 0x24:
            r.U8(static_cast<uint8_t>(w.Length));
            break;
        case 0x6A:
        case 0x6C:
            r.U8(17);
            r.U8(static_cast<uint8_t>(t.Precision));
            r.U8(static_cast<uint8_t>(t.Scale));
            break;
        case 0x28:
            break;
        case 0x29:
        case 0x2A:
        case 0x2B:
            r.U8(static_cast<uint8_t>(t.Scale));
            break;
        case 0x23:
        case 0x63:
        case 0x22:
            r.U32(static_cast<uint32_t>(w.Length));
            if (w.Collated)
                r.Raw(Bytes(Collation, Collation + 5));
            r.U8(1); // the table name in one part
            // The number of UTF-16 units in the name below; the two must change together.
            r.U16(5);
            r.Raw(ToUtf16("table"));
            break;
        case 0xF1:
            r.U8(0); // no schema collection
            break;
        case 0x62:
            r.U32(static_cast<uint32_t>(w.Length));
            break;
        default:
            // Chunked columns have the length 0xFFFF here, which is how the client knows to expect
            // chunks.
            r.U16(static_cast<uint16_t>(w.Length));
            if (w.Collated)
                r.Raw(Bytes(Collation, Collation + 5));
        }
        r.BVarchar(s.Columns[c].Name);
    }
}

std::string AsText(const TValue& v) {
    char buffer[64];
    switch (v.Kind) {
    case TValue::TKind::Integer:
        return std::to_string(v.Integer);
    case TValue::TKind::Real:
        // 17 significant digits are enough to read the same double back.
        std::snprintf(buffer, sizeof buffer, "%.17g", v.Real);
        return buffer;
    default:
        return v.Text;
    }
}

// A decimal text as a 128-bit magnitude at the scale, rounded half away from zero.
void DecimalBytes(const std::string& textIn, int scale, bool& negative, uint8_t out[16]) {
    bool neg = false;
    std::string whole, fraction;
    // Text that is not a plain decimal is read as a double and printed with scale digits. AsText
    // can produce such text, since %.17g writes very large and very small numbers with an
    // exponent.
    if (!ParseDecimalText(textIn, false, neg, whole, fraction)) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", scale, std::strtod(textIn.c_str(), nullptr));
        ParseDecimalText(buffer, false, neg, whole, fraction);
    }
    // Decided before the fraction is cut. For 1.255 at scale 2 the digit after the cut is 5, so
    // 125 becomes 126.
    const bool roundUp =
        static_cast<int>(fraction.size()) > scale && fraction[static_cast<size_t>(scale)] >= '5';
    // Zeros are added first, so that a short fraction reaches the scale: at scale 3, "5" becomes
    // "500".
    fraction = (fraction + std::string(static_cast<size_t>(scale), '0'))
                   .substr(0, static_cast<size_t>(scale));
    __extension__ typedef unsigned __int128 uint128;
    uint128 magnitude = 0;
    for (char ch : whole + fraction)
        magnitude = magnitude * 10 + static_cast<unsigned>(ch - '0');
    if (roundUp)
        magnitude += 1;
    // A value that rounds to zero loses its sign, so -0.001 at scale 2 is sent as plain zero.
    negative = neg && magnitude != 0;
    for (int b = 0; b < 16; ++b)
        out[b] = static_cast<uint8_t>(magnitude >> (8 * b));
}

// Ticks are units of 100 ns. Each step below scale 7 drops one digit without rounding: at scale 3,
// 12345678 ticks become 1234. The byte count has to match the one that Row works out for the
// length.
void TimeBytes(TReply& r, int64_t ticks, int scale) {
    int64_t units = ticks;
    for (int k = scale; k < 7; ++k)
        units /= 10;
    const int bytes = scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
    for (int b = 0; b < bytes; ++b)
        r.U8(static_cast<uint8_t>(units >> (8 * b)));
}

// Writes one ROW token with a value for every column, in the form that wires holds for it. Null
// looks different in each family: a zero length byte, a length of 0xFFFF, or a total of all ones
// for chunked data. The value's own kind need not match the column's type, so numbers are
// converted on the way.
void Row(TReply& r, const TStatementResult& s, const std::vector<TValue>& row,
         const std::vector<TWire>& wires) {
    r.U8(0xD1);
    for (size_t c = 0; c < s.Columns.size(); ++c) {
        const TValue& v = row[c];
        const TSqlType& t = s.Columns[c].Type;
        const TWire& w = wires[c];
        const bool null = v.Kind == TValue::TKind::Null;
        if (w.TextPointer) {
            if (null) {
                // A text pointer of length zero stands for null, and nothing follows it.
                r.U8(0);
                continue;
            }
            const Bytes data = w.Type == 0x63 ? ToUtf16(AsText(v)) : w.Type == 0x23 ? [&] {
                const std::string b = Utf8ToCp1252Bytes(AsText(v));
                return Bytes(b.begin(), b.end());
            }()
                                                                               : Bytes(v.Text.begin(), v.Text.end());
            // The pointer and the timestamp are the same filler for every value; the client has to
            // find them before the length.
            r.U8(16);
            r.Raw(Bytes(16, 0xAB)); // text pointer
            r.Raw(Bytes(8, 0));     // timestamp
            r.U32(static_cast<uint32_t>(data.size()));
            r.Raw(data);
            continue;
        }
        if (w.Type == 0x62) { // sql_variant: the value as nvarchar
            if (null) {
                r.U32(0);
                continue;
            }
            const Bytes text = ToUtf16(AsText(v));
            // The length covers the type byte, the byte that counts the properties, 7 bytes of
            // properties (5 of collation, 2 of maximum length) and the text. "ab" takes 4 bytes as
            // UTF-16, which makes 13.
            r.U32(static_cast<uint32_t>(2 + 7 + text.size()));
            r.U8(0xE7);
            r.U8(7);
            r.Raw(Bytes(Collation, Collation + 5));
            r.U16(8000);
            r.Raw(text);
            continue;
        }
        if (w.Plp) {
            if (null) {
                r.U64(0xFFFFFFFFFFFFFFFFull);
                continue;
            }
            const Bytes data = w.Type == 0xE7 || w.Type == 0xF1 ? ToUtf16(AsText(v))
                               : w.Type == 0xA7 ? [&] {
                                     const std::string b = Utf8ToCp1252Bytes(AsText(v));
                                     return Bytes(b.begin(), b.end());
                                 }()
                                                : Bytes(v.Text.begin(), v.Text.end());
            // The whole value goes out as a single chunk, closed by a zero length. An empty value
            // must skip the chunk, because a chunk of length zero is itself the end mark.
            r.U64(data.size());
            if (!data.empty()) {
                r.U32(static_cast<uint32_t>(data.size()));
                r.Raw(data);
            }
            r.U32(0);
            continue;
        }
        switch (w.Type) {
        case 0x26:
        case 0x68: {
            if (null) {
                r.U8(0);
                break;
            }
            // A real loses its fraction, and text that does not start with a number becomes 0.
            int64_t n = v.Kind == TValue::TKind::Integer ? v.Integer
                        : v.Kind == TValue::TKind::Real  ? static_cast<int64_t>(v.Real)
                                                         : std::atoll(v.Text.c_str());
            // Any number other than zero becomes 1, as a bit holds nothing else.
            if (w.Type == 0x68)
                n = n != 0;
            r.U8(static_cast<uint8_t>(w.Length));
            // Lowest byte first, and only as many bytes as the column has.
            for (int b = 0; b < w.Length; ++b)
                r.U8(static_cast<uint8_t>(n >> (8 * b)));
            break;
        }
        case 0x6D: {
            if (null) {
                r.U8(0);
                break;
            }
            const double d = v.Kind == TValue::TKind::Real      ? v.Real
                             : v.Kind == TValue::TKind::Integer ? static_cast<double>(v.Integer)
                                                                : std::atof(v.Text.c_str());
            r.U8(static_cast<uint8_t>(w.Length));
            if (w.Length == 4) {
                const float f = static_cast<float>(d);
                uint32_t bits = 0;
                // Copies the bits unchanged into an integer, since a converted number would lose
                // its fraction.
                std::memcpy(&bits, &f, 4);
                r.U32(bits);
            } else {
                uint64_t bits = 0;
                std::memcpy(&bits, &d, 8);
                r.U64(bits);
            }
            break;
        }
        case 0x6A:
        case 0x6C: {
            if (null) {
                r.U8(0);
                break;
            }
            bool negative = false;
            uint8_t magnitude[16];
            DecimalBytes(AsText(v), t.Scale, negative, magnitude);
            r.U8(17);
            // 1 stands for positive and 0 for negative, as ReadData reads it.
            r.U8(negative ? 0 : 1);
            for (uint8_t b : magnitude)
                r.U8(b);
            break;
        }
        case 0x6E: {
            if (null) {
                r.U8(0);
                break;
            }
            bool negative = false;
            uint8_t magnitude[16];
            // Money is a count of ten-thousandths, so scale 4 gives it directly: 1.5 becomes
            // 15000.
            DecimalBytes(AsText(v), 4, negative, magnitude);
            int64_t n = 0;
            // Puts together the low 8 of the 16 bytes, starting from the highest of them.
            for (int b = 7; b >= 0; --b)
                n = (n << 8) | magnitude[b];
            if (negative)
                n = -n;
            r.U8(static_cast<uint8_t>(w.Length));
            if (w.Length == 8) {
                // The 8-byte form sends its high half first, although each half has its lowest
                // byte first. ReadData expects the same.
                r.U32(static_cast<uint32_t>(static_cast<uint64_t>(n) >> 32));
                r.U32(static_cast<uint32_t>(static_cast<uint64_t>(n) & 0xFFFFFFFF));
            } else {
                r.U32(static_cast<uint32_t>(static_cast<int32_t>(n)));
            }
            break;
        }
        case 0x6F:
        case 0x28:
        case 0x29:
        case 0x2A:
        case 0x2B: {
            TDateTimeValue d;
            // Text that cannot be read as a date goes out as null instead of failing the row.
            if (null || !ParseCanonicalDateTime(AsText(v), d)) {
                r.U8(0);
                break;
            }
            if (w.Type == 0x6F) {
                const int64_t day1900 = d.Days - DaysFromCivil(1900, 1, 1);
                if (w.Length == 8) {
                    // Turns units of 100 ns into units of 1/300 s, rounded to the nearest: 3 ms
                    // are 30000 ticks, then 90000, 140000 with the half added, and 1 after the
                    // division.
                    const uint64_t ticks = static_cast<uint64_t>((d.Ticks * 3 + 50000) / 100000);
                    r.U8(8);
                    r.U32(static_cast<uint32_t>(day1900));
                    r.U32(static_cast<uint32_t>(ticks));
                } else {
                    r.U8(4);
                    r.U16(static_cast<uint16_t>(day1900));
                    r.U16(static_cast<uint16_t>(d.Ticks / 600000000));
                }
            } else if (w.Type == 0x28) {
                r.U8(3);
                // Three bytes, lowest first, with the days since 0001-01-01; ReadData reads dates
                // by the same count.
                for (int b = 0; b < 3; ++b)
                    r.U8(static_cast<uint8_t>(d.Days >> (8 * b)));
            } else {
                const int scale = t.Scale;
                const int timeBytes = scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
                int64_t days = d.Days, ticks = d.Ticks;
                if (w.Type == 0x2B) { // stored as UTC with the offset beside it
                    // The offset is in minutes, and a minute has 600,000,000 ticks. 01:00 at
                    // +02:00 becomes minus one hour, which the loop below turns into 23:00 on the
                    // day before.
                    ticks -= static_cast<int64_t>(d.Offset) * 600000000LL;
                    while (ticks < 0) {
                        ticks += 864000000000LL;
                        --days;
                    }
                    while (ticks >= 864000000000LL) {
                        ticks -= 864000000000LL;
                        ++days;
                    }
                }
                // The time, then 3 bytes of date unless it is a plain time, then 2 bytes of
                // offset. At scale 7 that makes 5 bytes for time, 8 for datetime2 and 10 for
                // datetimeoffset.
                r.U8(static_cast<uint8_t>(timeBytes + (w.Type == 0x29 ? 0 : 3) +
                                          (w.Type == 0x2B ? 2 : 0)));
                TimeBytes(r, ticks, scale);
                if (w.Type != 0x29)
                    for (int b = 0; b < 3; ++b)
                        r.U8(static_cast<uint8_t>(days >> (8 * b)));
                if (w.Type == 0x2B)
                    r.U16(static_cast<uint16_t>(static_cast<int16_t>(d.Offset)));
            }
            break;
        }
        case 0x24: {
            const std::string g = AsText(v);
            // A GUID has 32 digits and four dashes; text of any other length is sent as null.
            if (null || g.size() != 36) {
                r.U8(0);
                break;
            }
            std::string hex;
            for (char ch : g)
                if (ch != '-')
                    hex += ch;
            uint8_t b[16];
            for (int k = 0; k < 16; ++k)
                b[k] = static_cast<uint8_t>(
                    std::stoi(hex.substr(static_cast<size_t>(2 * k), 2), nullptr, 16));
            // Turns the first three groups to lowest byte first. ReadData undoes it with the same
            // table.
            const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
            r.U8(16);
            for (int k : order)
                r.U8(b[k]);
            break;
        }
        case 0xA7:
        case 0xAF: {
            if (null) {
                r.U16(0xFFFF);
                break;
            }
            const std::string bytes = Utf8ToCp1252Bytes(AsText(v));
            // The size fits in 16 bits because WireOf moves a column with a longer value to the
            // chunked form, which was handled above.
            r.U16(static_cast<uint16_t>(bytes.size()));
            r.Raw(Bytes(bytes.begin(), bytes.end()));
            break;
        }
        case 0xA5:
        case 0xAD: {
            if (null) {
                r.U16(0xFFFF);
                break;
            }
            // Binary data is sent byte for byte; neither the collation nor a conversion applies to
            // it.
            r.U16(static_cast<uint16_t>(v.Text.size()));
            r.Raw(Bytes(v.Text.begin(), v.Text.end()));
            break;
        }
        default: { // 0xE7, 0xEF
            if (null) {
                r.U16(0xFFFF);
                break;
            }
            const Bytes text = ToUtf16(AsText(v));
            r.U16(static_cast<uint16_t>(text.size()));
            r.Raw(text);
        }
        }
    }
}

// The tokens of the statements of one batch or procedure. done is DONE (0xFD) for a batch and
// DONEINPROC (0xFF) inside a procedure; more says whether anything follows the last one.
bool EmitResults(TReply& reply, const std::vector<TStatementResult>& results, uint8_t done,
                 bool moreAfter) {
    // An error does not stop the loop: the results after it are still sent, and the caller learns
    // of the failure from the return value.
    bool failed = false;
    for (size_t i = 0; i < results.size(); ++i) {
        const TStatementResult& s = results[i];
        // The client reads on while this bit is set and stops at the first DONE without it, so it
        // is left out only when nothing follows.
        const uint16_t more = (i + 1 < results.size() || moreAfter) ? 0x0001 : 0x0000;
        // Messages go out ahead of the rows or the error of their statement, marked as information
        // by the last argument.
        for (const TError& info : s.Infos)
            reply.Error(info.Number, info.State, info.Severity, info.Message, true);
        if (s.Cancelled) {
            // 0x0020 tells the client that its attention has been heeded; it waits for this mark
            // before it uses the connection again.
            reply.Done(done, 0x0020, 0, 0);
            continue;
        }
        if (s.Error) {
            failed = true;
            reply.Error(s.Error->Number, s.Error->State, s.Error->Severity, s.Error->Message);
            // 0x0002 marks the statement as failed.
            reply.Done(done, static_cast<uint16_t>(more | 0x0002), 0, 0);
            continue;
        }
        if (s.HasRows) {
            std::vector<TWire> wires;
            // Filled afresh for every result, since the forms depend on the values in its own
            // rows.
            ColumnMetadata(reply, s, wires);
            for (const auto& row : s.Rows)
                Row(reply, s, row, wires);
            // 0x0010 says that the row count in this token is valid.
            reply.Done(done, static_cast<uint16_t>(more | 0x0010), 0xC1, s.Rows.size());
        } else {
            reply.Done(done, static_cast<uint16_t>(more | (s.Counted ? 0x0010 : 0)), 0, s.RowCount);
        }
    }
    return failed;
}

// Sends the handle of a prepared statement back as an output parameter, under the name that the
// client gave to its first argument.
void ReturnHandle(TReply& r, const std::string& name, int32_t handle) {
    r.U8(0xAC);
    r.U16(0);
    r.BVarchar(name);
    r.U8(0x01); // output parameter
    r.U32(0);
    r.U16(0x0001);
    r.U8(0x26);
    // The first 4 is the greatest length in the type description, the second the length of this
    // value.
    r.U8(4);
    r.U8(4);
    r.U32(static_cast<uint32_t>(handle));
}

// A statement kept for sp_execute. Names holds its declared parameters in order, because the later
// calls bring values without repeating the declaration.
struct TPrepared {
    std::string Statement;
    std::vector<std::string> Names;
};

// The arguments of a call from position first on, named as sent or else by the declaration;
// the values are moved out.
std::vector<std::pair<std::string, TValue>> Arguments(TCall& call, size_t first,
                                                      const std::vector<std::string>& declared) {
    std::vector<std::pair<std::string, TValue>> args;
    // The min keeps the unsigned subtraction from wrapping when a call has fewer parameters than
    // first.
    args.reserve(call.Parameters.size() - std::min(first, call.Parameters.size()));
    for (size_t i = first; i < call.Parameters.size(); ++i) {
        TParameter& p = call.Parameters[i];
        // Parameters without a name are matched by position: with first at 2, the parameter at
        // index 3 takes the second declared name. One beyond the declaration keeps its empty name.
        if (p.Name.empty() && i - first < declared.size())
            args.emplace_back(declared[i - first], std::move(p.Value));
        else
            args.emplace_back(std::move(p.Name), std::move(p.Value));
    }
    return args;
}

// The names of a declaration, read once for the declaration a client sends with every call.
const std::vector<std::string>& DeclaredNamesOf(const std::string& declaration) {
    // One copy for each thread, and so for each connection, which spares a lock. The returned
    // reference holds until this thread asks for a different declaration.
    thread_local std::string last;
    thread_local std::vector<std::string> names;
    // A declaration without parameters leaves names empty and is simply read again each time.
    if (names.empty() || declaration != last) {
        names = DeclaredNames(declaration);
        last = declaration;
    }
    return names;
}

// Runs the calls of an RPC message as they arrive; a call that cannot be read ends the message
// with error 8009.
void RunCalls(TReply& reply, TRpcReader& reader, TEngine& engine, int spid,
              std::map<int32_t, TPrepared>& prepared, int32_t& nextHandle) {
    // Stands in for a parameter that the call does not have. It is static because the lambda below
    // returns a reference to it.
    static const std::string none;
    std::string error;
    // Turns a failed read into an ordinary end of the loop, so that the replies of the calls
    // before it are kept; error then tells the two endings apart.
    auto read = [&](TCall& into) {
        try {
            return reader.NextCall(into);
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
    };
    TCall call, next;
    // The next call is already read at the end of each pass, so the step only swaps it in.
    for (bool have = read(call); have; std::swap(call, next)) {
        const auto text = [&](size_t i) -> const std::string& {
            return i < call.Parameters.size() ? call.Parameters[i].Value.Text : none;
        };
        std::vector<TStatementResult> results;
        int32_t handle = 0;
        bool returnsHandle = false;
        std::string handleName;
        bool known = true;
        if (call.Name == "sp_executesql") {
            // Parameter 0 is the statement, 1 the declaration, and the values start at 2.
            // Arguments moves values out from position 2 on, so the statement's text stays in
            // place while it runs.
            const std::vector<std::string>& names = DeclaredNamesOf(text(1));
            results = engine.RunBatch(text(0), spid, Arguments(call, 2, names));
        } else if (call.Name == "sp_prepexec" || call.Name == "sp_prepare") {
            // Handles are numbered for each connection and stay valid across its messages, since
            // Serve owns both the map and the counter.
            handle = nextHandle++;
            // Here the declaration is parameter 1 and the statement parameter 2; parameter 0 is
            // where the client wants the handle. It is stored before the statement runs, so the
            // handle exists even if that run fails.
            prepared[handle] = {text(2), DeclaredNames(text(1))};
            returnsHandle = true;
            handleName = call.Parameters.empty() ? std::string() : call.Parameters[0].Name;
            if (call.Name == "sp_prepexec")
                results =
                    engine.RunBatch(text(2), spid, Arguments(call, 3, prepared[handle].Names));
        } else if (call.Name == "sp_execute") {
            // A call without parameters looks for handle 0, which is not given out because
            // numbering starts at 1, and so ends in the error below.
            const int32_t h = call.Parameters.empty()
                                  ? 0
                                  : static_cast<int32_t>(call.Parameters[0].Value.Integer);
            const auto it = prepared.find(h);
            if (it == prepared.end()) {
                TStatementResult r;
                r.Error = TError{8179, 16, 4,
                                 "Could not find prepared statement with handle " +
                                     std::to_string(h) + "."};
                results.push_back(r);
            } else {
                results = engine.RunBatch(it->second.Statement, spid,
                                          Arguments(call, 1, it->second.Names));
            }
        } else if (call.Name == "sp_unprepare") {
            // An unknown handle is passed over without an error.
            if (!call.Parameters.empty())
                prepared.erase(static_cast<int32_t>(call.Parameters[0].Value.Integer));
        } else {
            known = false;
            reply.Error(2812, 62, 16, "Could not find stored procedure '" + call.Name + "'.");
        }
        // Always told that more follows, since the return status and the closing DONEPROC come
        // after the statements.
        const bool failed = EmitResults(reply, results, 0xFF, true) || !known;
        reply.ReturnStatus(failed ? -6 : 0);
        // The handle goes between the return status and DONEPROC, and it is sent even when the
        // statement failed.
        if (returnsHandle)
            ReturnHandle(reply, handleName, handle);
        // Read before the closing token is written, because its first bit has to say whether
        // another call follows. By now the present call has run, so a slow client does not hold it
        // up.
        have = read(next);
        reply.Done(0xFE, static_cast<uint16_t>((have ? 0x0001 : 0) | (failed ? 0x0002 : 0)), 0xE0,
                   0);
    }
    if (!error.empty()) {
        // Takes the rest of the broken message off the connection, so that Serve does not read it
        // as a new request.
        reader.Drain();
        reply.Error(8009, 1, 16, "The incoming request has an error: " + error);
        reply.Done(0xFD, 0x0002, 0, 0);
    }
}

// Runs one connection from the first packet to the close, on a thread of its own. Each message
// gets one reply, gathered in full and then sent. The engine, the prepared statements and the
// transaction live here, so they last as long as the connection and are not shared with others.
void Serve(int fd, const TConfig& config) {
    const int spid = NextSpid++;
    TEngine engine(config.DbFile);
    // a statement that waits notices the client's attention
    TInput input(fd);
    engine.SetCancelCheck([&input] { return input.TakeAttention(); });
    uint64_t transaction = 0;
    // Used until the login asks for another size.
    size_t packetSize = 4096;
    bool loggedIn = false;
    std::map<int32_t, TPrepared> prepared;
    int32_t nextHandle = 1;
    uint8_t type = 0;
    Bytes message;
    bool complete = false;
    // the rest of a message that is read as it is used
    const TPacketStream::TMore morePackets = [&input](Bytes& buffer, bool& last) {
        // The packets that follow belong to the message already begun, so their type is not looked
        // at.
        uint8_t ignored = 0;
        return ReadPacket(input, ignored, buffer, last);
    };
    while (ReadMessage(input, type, message, complete)) {
        TReply reply;
        if (type == PreLogin) {
            reply.Raw(PreLoginReply());
        } else if (type == Login7) {
            TLogin login;
            // A refused login is answered before the loop is left, so the client gets a reason and
            // not just a closed connection.
            if (!ParseLogin(message, login) || login.User != config.User ||
                login.Password != config.Password) {
                reply.Error(18456, 1, 14, "Login failed for user '" + login.User + "'.");
                reply.Done(0xFD, 0x0002, 0, 0);
                SendMessage(fd, reply.Data, packetSize, spid);
                break;
            }
            if (!login.Database.empty() && login.Database != config.Database &&
                login.Database != "master") {
                reply.Error(4060, 1, 11,
                            "Cannot open database \"" + login.Database +
                                "\" requested by the login. The login failed.");
                reply.Error(18456, 1, 14, "Login failed for user '" + login.User + "'.");
                reply.Done(0xFD, 0x0002, 0, 0);
                SendMessage(fd, reply.Data, packetSize, spid);
                break;
            }
            // A size outside this range is ignored and the size in use stays. SendMessage needs
            // more than 8 bytes to make progress.
            if (login.PacketSize >= 512 && login.PacketSize <= 32767)
                packetSize = login.PacketSize;
            reply.EnvChange(1, config.Database, "master");
            reply.EnvChangeBytes(7, Bytes(Collation, Collation + 5), Bytes());
            reply.LoginAck("Microsoft SQL Server");
            // Reports the size that is really in use, which may not be the one asked for.
            reply.EnvChange(4, std::to_string(packetSize), std::to_string(packetSize));
            reply.Done(0xFD, 0, 0, 0);
            loggedIn = true;
        } else if (!loggedIn) {
            // Anything other than a pre-login or login message ends the connection without an
            // answer until a login has succeeded.
            break;
        } else if (type == SqlBatch) {
            // A batch starts with headers whose length, in the first four bytes, includes those
            // bytes: a value of 22 puts the SQL text at byte 22. A length beyond the message is
            // cut back to its end, which leaves an empty text.
            size_t skip = 0;
            if (message.size() >= 4)
                skip = static_cast<size_t>(message[0] | (message[1] << 8) | (message[2] << 16) |
                                           (message[3] << 24));
            if (skip > message.size())
                skip = message.size();
            const std::string text = FromUtf16(message.data() + skip, (message.size() - skip) / 2);
            const std::vector<TStatementResult> results = engine.RunBatch(text, spid);
            EmitResults(reply, results, 0xFD, false);
            // A batch without statements makes no tokens at all, and the client would wait for a
            // DONE.
            if (results.empty())
                reply.Done(0xFD, 0, 0, 0);
        } else if (type == Rpc) {
            // Works on message in place and adds packets to it, so message must not be touched
            // until the calls are done.
            TRpcReader reader(message, complete, morePackets);
            RunCalls(reply, reader, engine, spid, prepared, nextHandle);
        } else if (type == TransactionManager) {
            size_t at = 0;
            // The same leading headers as in a batch; the request number stands right behind them.
            if (message.size() >= 4)
                at = static_cast<size_t>(message[0] | (message[1] << 8) | (message[2] << 16) |
                                         (message[3] << 24));
            // -1 when the message ends before the number, which leads to the error for requests
            // that are not supported.
            const int request = at + 1 < message.size() ? message[at] | (message[at + 1] << 8) : -1;
            TError error;
            Bytes descriptor(8);
            auto describe = [&](uint64_t value) {
                for (int i = 0; i < 8; ++i)
                    descriptor[static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
            };
            bool ok = true;
            if (request == 5) { // begin
                ok = engine.Begin(error);
                if (ok) {
                    // The session number fills the upper half and a counter the lower one, so two
                    // sessions do not share a descriptor. Session 51 starts with 51 above and 1
                    // below.
                    transaction = (static_cast<uint64_t>(spid) << 32) | (transaction + 1);
                    describe(transaction);
                    reply.EnvChangeBytes(8, descriptor, Bytes());
                }
            } else if (request == 7 || request == 8) { // commit, rollback
                // The descriptor of the transaction that ends is sent as the old value, with
                // nothing as the new one.
                describe(transaction);
                ok = request == 7 ? engine.Commit(error) : engine.Rollback(error);
                if (ok)
                    reply.EnvChangeBytes(request == 7 ? 9 : 10, Bytes(), descriptor);
                // a new transaction may be asked for in the same request (name, then the flag)
                size_t flag = at + 2;
                // Steps over the name, whose first byte counts units of two bytes. With an empty
                // name the flag is the very next byte.
                if (flag < message.size())
                    flag += 1 + static_cast<size_t>(message[flag]) * 2;
                // Only after a commit or rollback that succeeded; otherwise the old transaction's
                // error is what the client has to see.
                if (ok && flag < message.size() && message[flag] == 1) {
                    ok = engine.Begin(error);
                    if (ok) {
                        // The lower half is taken out before counting on, so that only the counter
                        // grows while the session number stays.
                        transaction =
                            (static_cast<uint64_t>(spid) << 32) | ((transaction & 0xFFFFFFFF) + 1);
                        describe(transaction);
                        reply.EnvChangeBytes(8, descriptor, Bytes());
                    }
                }
            } else {
                ok = false;
                error = {8009, 16, 1,
                         "The transaction-manager request " + std::to_string(request) +
                             " is not supported."};
            }
            if (!ok)
                reply.Error(error.Number, error.State, error.Severity, error.Message);
            reply.Done(0xFD, ok ? 0 : 0x0002, 0, 0);
        } else if (type == BulkLoad) {
            TBulkReader reader(message, complete, morePackets);
            std::string error;
            if (!reader.ReadColumns(error)) {
                engine.DropBulk(); // the INSERT BULK is spent
                reply.Error(4002, 1, 16, BrokenStreamMessage(error));
                reply.Done(0xFD, 0x0002, 0, 0);
            } else {
                // BulkLoad is handed the reader itself, so it can take the rows while the client
                // is still sending them.
                EmitResults(reply, {engine.BulkLoad(reader)}, 0xFD, false);
            }
            // Needed on both paths: after bad metadata, or a load that stopped early, the client
            // may still be sending, and its packets must not be taken for a new message.
            reader.Drain();
        } else if (type == Attention) {
            // An attention that comes when nothing is running is still confirmed, as the client
            // waits for that.
            reply.Done(0xFD, 0x0020, 0, 0);
        } else {
            reply.Error(2812, 1, 16, "This kind of request is not supported by the test double.");
            reply.Done(0xFD, 0x0002, 0, 0);
        }
        // When the client is gone there is no one left to serve, so the loop ends and the socket
        // is closed.
        if (!SendMessage(fd, reply.Data, packetSize, spid))
            break;
    }
    close(fd);
}

} // namespace

// Prepares the database file, listens and then gives every connection its own thread. The order
// matters: the file must be set up before a client can connect, and the port is printed only once
// it accepts connections.
int main(int argc, char** argv) {
    TConfig config;
    // Options are taken in pairs. An unknown key is passed over with its value, and a last key
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--port")
            config.Port = std::atoi(value.c_str());
        else if (key == "--user")
            config.User = value;
        else if (key == "--password")
            config.Password = value;
        else if (key == "--database")
            config.Database = value;
        else if (key == "--db")
            config.DbFile = value;
    }
    if (config.DbFile.empty()) {
        // An array and not a pointer to the literal, because mkstemp writes the name it chose over
        // the X characters.
        char name[] = "/tmp/quarvel-mssql-double-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) {
            std::perror("mssql_double: cannot make its database file");
            return 1;
        }
        // Only the name is needed from here on; the engine opens the file by it.
        close(fd);
        config.DbFile = name;
        // Set only for a file made here, so one given with --db is kept after the run.
        DbFileToRemove = name;
        std::atexit(RemoveDbFile);
        std::signal(SIGTERM, [](int) { std::exit(0); });
        std::signal(SIGINT, [](int) { std::exit(0); });
    }
    {
        TEngine setup(config.DbFile, true); // the file, its write-ahead log and the catalog
    }
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int yes = 1;
    // Lets a restarted server take the same port while connections of the previous run are still
    // winding down.
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(config.Port));
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 64) != 0) {
        std::perror("mssql_double: cannot listen");
        return 1;
    }
    socklen_t length = sizeof address;
    // Asks for the real port, since with port 0 the system has just picked one.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("%d\n", ntohs(address.sin_port));
    // Output to a pipe is buffered, so without this a program that waits for the port would not
    // see it.
    std::fflush(stdout);
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        // SendMessage sends header and body separately; without this option the system could hold
        // back the second small piece until the first is acknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        // The thread gets a reference to config instead of a copy. That holds because main does
        // not leave this loop, so config outlives the detached threads.
        std::thread(Serve, fd, std::cref(config)).detach();
    }
}
