/*
 * Takes apart the data a client sends with procedure calls and bulk loads, while packets of it may
 * still be on their way. A reader hands ReadOn a function that decodes one item through a cursor;
 * when the cursor runs out of bytes it throws TShort, and ReadOn waits for another packet and runs
 * the function again from the same start. ReadColumns must come before NextRow, because a row
 * holds bare values that are decoded by the column types read first, while a call's parameters
 * each bring their own type. Both go through ReadData, which turns the wire form into an integer,
 * a real, text or a blob. Drain takes what is left of a message, so that the next one is read from
 * its start.
 */
#include "Rpc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace mssql_double {

namespace {

// Thrown when the bytes end before what is being read.
struct TShort : std::runtime_error {
    TShort() : std::runtime_error("message too short") {}
};

// Reads little-endian numbers and byte runs from a buffer it does not own. Each read checks the
// length before it moves At, so a read that throws leaves At where it was.
class TCursor {
public:
    explicit TCursor(const Bytes& m) : M(m) {}
    // Code that reads M directly through a pointer calls this first, since nothing else checks
    // those accesses.
    void Need(size_t n) const {
        if (At + n > M.size())
            throw TShort();
    }
    uint8_t U8() {
        Need(1);
        return M[At++];
    }
    uint16_t U16() {
        Need(2);
        const uint16_t v = static_cast<uint16_t>(M[At] | (M[At + 1] << 8));
        At += 2;
        return v;
    }
    uint32_t U32() {
        Need(4);
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<uint32_t>(M[At + static_cast<size_t>(i)]) << (8 * i);
        At += 4;
        return v;
    }
    uint64_t U64() {
        // The low half is read in a statement of its own, because the order in which the operands
        // of | are evaluated is not fixed.
        const uint64_t low = U32();
        return low | (static_cast<uint64_t>(U32()) << 32);
    }
    Bytes Take(size_t n) {
        Need(n);
        Bytes b(M.begin() + static_cast<long>(At), M.begin() + static_cast<long>(At + n));
        At += n;
        return b;
    }
    // At the end of the message; throws TShort at the end of what has come of it so far.
    bool AtEnd() const {
        // An end that is not yet the end of the message must throw rather than return true, or a
        // call or row cut by a packet border would pass for the last one.
        if (At < M.size())
            return false;
        if (!Complete)
            throw TShort();
        return true;
    }
    // A reference, so the buffer must outlive the cursor. Pointers taken from it hold only until
    // the next packet is appended.
    const Bytes& M;
    size_t At = 0;
    bool Complete = true; // false while packets of the message are still to come
};

// The total is compared with the null marker and otherwise not used; the chunks themselves say
// where the value ends. Chunks of 4 and 2 bytes and then a zero length give 6 bytes. A null has
// neither chunks nor the closing zero, so it returns before the loop.
Bytes ReadPlp(TCursor& c, bool& isNull) {
    const uint64_t total = c.U64();
    isNull = total == 0xFFFFFFFFFFFFFFFFull;
    Bytes data;
    if (isNull)
        return data;
    for (;;) {
        const uint32_t chunk = c.U32();
        if (chunk == 0)
            break;
        const Bytes part = c.Take(chunk);
        data.insert(data.end(), part.begin(), part.end());
    }
    return data;
}

// Days since 0001-01-01 as yyyy-mm-dd (10 characters).
void PutDate(int64_t days, char* text) {
    int y = 0, m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    // The year is filled from its last digit back, which pads it with zeros: year 987 becomes
    // 0987.
    for (int k = 3, v = y; k >= 0; --k, v /= 10)
        text[k] = static_cast<char>('0' + v % 10);
    text[4] = text[7] = '-';
    text[5] = static_cast<char>('0' + m / 10);
    text[6] = static_cast<char>('0' + m % 10);
    text[8] = static_cast<char>('0' + d / 10);
    text[9] = static_cast<char>('0' + d % 10);
}

// A time of day in units of 10^-scale seconds as hh:mi:ss[.fffffff]; its length.
size_t PutTime(uint64_t units, int scale, char* text) {
    // With scale 3, 3723004 units are 3723 seconds and a fraction of 4, which gives 01:02:03.004
    // and the length 12.
    uint64_t power = 1;
    for (int i = 0; i < scale; ++i)
        power *= 10;
    const uint64_t seconds = units / power;
    const uint64_t parts[3] = {seconds / 3600, seconds / 60 % 60, seconds % 60};
    for (int k = 0; k < 3; ++k) {
        text[3 * k] = static_cast<char>('0' + parts[k] / 10 % 10);
        text[3 * k + 1] = static_cast<char>('0' + parts[k] % 10);
        // The point is written even at scale 0, so text needs room for 9 characters; the returned
        // length of 8 then leaves it out.
        text[3 * k + 2] = k < 2 ? ':' : '.';
    }
    if (scale <= 0)
        return 8;
    uint64_t fraction = units % power;
    for (int k = scale - 1; k >= 0; --k, fraction /= 10)
        text[9 + k] = static_cast<char>('0' + fraction % 10);
    return 9 + static_cast<size_t>(scale);
}

std::string TimeText(uint64_t units, int scale) {
    char text[24];
    return std::string(text, PutTime(units, scale, text));
}

std::string DateText(int64_t days) {
    char text[10];
    PutDate(days, text);
    return std::string(text, 10);
}

// A date and a time of day: yyyy-mm-ddThh:mi:ss[.fffffff] into out.
void PutDateTime(int64_t days, uint64_t units, int scale, std::string& out) {
    char text[40];
    PutDate(days, text);
    text[10] = 'T';
    out.assign(text, 11 + PutTime(units, scale, text + 11));
}

// Each type is followed by its own set of fields. Reading one too many or too few would shift
// everything after it, so a type that is not listed throws instead of being skipped.
TTypeInfo ReadTypeInfo(TCursor& c) {
    TTypeInfo t;
    t.Type = c.U8();
    switch (t.Type) {
    case 0x26: // INTN
    case 0x68: // BITN
    case 0x6D: // FLTN
    case 0x6E: // MONEYN
    case 0x6F: // DATETIMN
    case 0x24: // GUID
        t.MaxLength = c.U8();
        break;
    case 0x6A: // DECIMALN
    case 0x6C: // NUMERICN
        t.MaxLength = c.U8();
        t.Precision = c.U8();
        t.Scale = c.U8();
        break;
    case 0x28: // DATEN
        break;
    case 0x29: // TIMEN
    case 0x2A: // DATETIME2N
    case 0x2B: // DATETIMEOFFSETN
        t.Scale = c.U8();
        break;
    case 0xE7: // NVARCHAR
    case 0xEF: // NCHAR
    case 0xA7: // BIGVARCHAR
    case 0xAF: // BIGCHAR
        t.MaxLength = c.U16();
        // Not kept: ReadData decodes one-byte text as code page 1252 whatever the collation says.
        c.Take(5); // collation
        break;
    case 0xA5: // BIGVARBINARY
    case 0xAD: // BIGBINARY
        t.MaxLength = c.U16();
        break;
    case 0x63:   // NTEXT
    case 0x23:   // TEXT
    case 0x22:   // IMAGE
        // Not kept either, because each value of these types carries its own 32-bit length.
        c.U32(); // max length
        if (t.Type != 0x22)
            c.Take(5);
        break;
    default:
        throw std::runtime_error("type " + std::to_string(t.Type) + " is not supported");
    }
    return t;
}

// Reads a value of the type into v, whose text keeps its room.
void ReadData(TCursor& c, const TTypeInfo& info, TValue& v) {
    // Null is set first, so that the early returns for an absent value leave a proper null and
    // nothing of the value that v held before.
    v.Kind = TValue::TKind::Null;
    v.Text.clear();
    const uint8_t type = info.Type;
    switch (type) {
    case 0x26:   // INTN
    case 0x68: { // BITN
        const uint8_t len = c.U8();
        if (len == 0)
            return;
        c.Need(len);
        const uint8_t* b = c.M.data() + c.At;
        c.At += len;
        int64_t n = 0;
        for (size_t i = 0; i < len; ++i)
            n |= static_cast<int64_t>(b[i]) << (8 * i);
        // Fills in the sign of a short integer: the two bytes FE FF make 65534, and 65534 - 65536
        // is -2. Eight bytes are left out because their sign bit is already in place and a shift
        // by 64 is undefined.
        if (len < 8 && (b[len - 1] & 0x80) && type == 0x26)
            n -= static_cast<int64_t>(1) << (8 * len);
        v.Kind = TValue::TKind::Integer;
        v.Integer = n;
        return;
    }
    case 0x6D: { // FLTN
        const uint8_t len = c.U8();
        if (len == 0)
            return;
        const Bytes b = c.Take(len);
        v.Kind = TValue::TKind::Real;
        // The bytes are copied as they lie, which relies on a host that is little-endian like the
        // wire. A 4-byte value is widened to double.
        if (len == 4) {
            float f;
            std::memcpy(&f, b.data(), 4);
            v.Real = f;
        } else {
            std::memcpy(&v.Real, b.data(), 8);
        }
        return;
    }
    case 0x6E: { // MONEYN: ten-thousandths, the high half first
        const uint8_t len = c.U8();
        if (len == 0)
            return;
        int64_t n = 0;
        if (len == 8) {
            // Read in its own statement so that the high half is surely taken before the low one.
            const uint64_t high = c.U32();
            n = static_cast<int64_t>((high << 32) | c.U32());
        } else {
            n = static_cast<int32_t>(c.U32());
        }
        // Negated as unsigned, because the lowest int64_t has no positive counterpart and -n would
        // overflow.
        const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
        char text[40];
        // The fraction is padded to four digits: 10005 becomes 1.0005, not 1.5.
        std::snprintf(text, sizeof text, "%s%llu.%04llu", n < 0 ? "-" : "",
                      static_cast<unsigned long long>(magnitude / 10000),
                      static_cast<unsigned long long>(magnitude % 10000));
        v.Kind = TValue::TKind::Text;
        v.Text = text;
        return;
    }
    case 0x6A:   // DECIMALN
    case 0x6C: { // NUMERICN
        const int scale = info.Scale;
        const uint8_t len = c.U8();
        if (len == 0)
            return;
        const uint8_t sign = c.U8();
        // The length counts the sign byte, so one byte less is left for the magnitude. The check
        // comes before the pointer is used.
        c.Need(len - 1u);
        const uint8_t* b = c.M.data() + c.At;
        c.At += len - 1u;
        __extension__ typedef unsigned __int128 uint128;
        uint128 magnitude = 0;
        // The lowest byte comes first on the wire, so the loop starts from the last one.
        for (size_t i = len - 1u; i-- > 0;)
            magnitude = (magnitude << 8) | b[i];
        // the digits from the right, with the point after scale of them
        char text[48];
        // Filled from the end, with o at the first character written. 128 bits make at most 39
        // digits, which leaves room for the point and the sign.
        char* o = text + sizeof text;
        int written = 0;
        // Runs until a digit stands before the point, even when the magnitude is used up: 5 at
        // scale 2 writes 5, 0, the point and 0, which reads 0.05. Zero at scale 0 still gives one
        // digit.
        do {
            if (written == scale && scale > 0)
                *--o = '.';
            *--o = static_cast<char>('0' + static_cast<int>(magnitude % 10));
            magnitude /= 10;
            ++written;
        } while (magnitude > 0 || written <= scale);
        if (sign == 0)
            *--o = '-';
        v.Kind = TValue::TKind::Text;
        v.Text.assign(o, static_cast<size_t>(text + sizeof text - o));
        return;
    }
    case 0x6F: { // DATETIMN
        const uint8_t len = c.U8();
        if (len == 0)
            return;
        v.Kind = TValue::TKind::Text;
        if (len == 8) {
            // Signed, since days before 1900-01-01 are negative. Adding 693595 moves the count to
            // the days since 0001-01-01 that PutDate expects.
            const auto days = static_cast<int32_t>(c.U32());
            const uint32_t ticks = c.U32(); // 1/300 s
            // Rounds to the nearest millisecond: 1, 2 and 3 ticks give 3, 7 and 10 ms.
            const uint64_t ms = (static_cast<uint64_t>(ticks) * 10 + 1) / 3;
            PutDateTime(693595 + days, ms, 3, v.Text);
        } else {
            // The short form counts whole minutes: 750 becomes 45000 seconds, which is 12:30:00.
            const uint16_t days = c.U16();
            const uint16_t minutes = c.U16();
            PutDateTime(693595 + days, static_cast<uint64_t>(minutes) * 60, 0, v.Text);
        }
        return;
    }
    case 0x24: { // GUID
        const uint8_t len = c.U8();
        if (len == 0)
            return;
        const Bytes b = c.Take(len);
        if (len != 16)
            throw std::runtime_error("a uniqueidentifier of " + std::to_string(len) + " bytes");
        // The first three groups travel with their lowest byte first and are turned round here;
        // the last eight bytes keep their order. Row in Server.cpp applies the same table when it
        // sends, as the swap is its own inverse.
        static const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
        std::string text;
        for (int k = 0; k < 16; ++k) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", b[static_cast<size_t>(order[k])]);
            text += hex;
            if (k == 3 || k == 5 || k == 7 || k == 9)
                text += '-';
        }
        v.Kind = TValue::TKind::Text;
        v.Text = text;
        return;
    }
    case 0x28: { // DATEN
        const uint8_t len = c.U8();
        if (len == 0)
            return;
        const Bytes b = c.Take(3);
        v.Kind = TValue::TKind::Text;
        // yyyymmdd reads the same under every DATEFORMAT
        std::string text = DateText(b[0] | (b[1] << 8) | (b[2] << 16));
        text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
        v.Text = text;
        return;
    }
    case 0x29:   // TIMEN
    case 0x2A:   // DATETIME2N
    case 0x2B: { // DATETIMEOFFSETN
        const int scale = info.Scale;
        const uint8_t len = c.U8();
        if (len == 0)
            return;
        // The width follows from the units in a day: 8,640,000 at scale 2 fit in 3 bytes,
        // 864,000,000 at scale 4 in 4, and 864,000,000,000 at scale 7 in 5.
        const size_t timeBytes = scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
        c.Need(timeBytes);
        uint64_t units = 0;
        for (size_t i = timeBytes; i-- > 0;)
            units = (units << 8) | c.M[c.At + i];
        c.At += timeBytes;
        v.Kind = TValue::TKind::Text;
        if (type == 0x2A) {
            c.Need(3);
            const uint8_t* d = c.M.data() + c.At;
            c.At += 3;
            PutDateTime(d[0] | (d[1] << 8) | (d[2] << 16), units, scale, v.Text);
            return;
        }
        v.Text = TimeText(units, scale);
        if (type == 0x2B) {
            // UTC date and time, then the offset in minutes: the local time with its offset
            const Bytes d = c.Take(3);
            const auto offset = static_cast<int16_t>(c.U16());
            uint64_t power = 1;
            for (int i = 0; i < scale; ++i)
                power *= 10;
            int64_t day = d[0] | (d[1] << 8) | (d[2] << 16);
            // At scale 0, 23:00 UTC is 82800; an offset of 120 minutes makes it 90000, which is
            // past 86400, so the result is 01:00 on the next day. One step either way is enough
            // for an offset shorter than a day.
            int64_t local = static_cast<int64_t>(units) + offset * 60 * static_cast<int64_t>(power);
            const int64_t dayUnits = 86400 * static_cast<int64_t>(power);
            if (local < 0) {
                local += dayUnits;
                --day;
            } else if (local >= dayUnits) {
                local -= dayUnits;
                ++day;
            }
            char zone[16];
            // The sign is taken from the whole offset, because -30 / 60 is 0 and would lose it;
            // the zone has to read -00:30.
            std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+',
                          std::abs(offset) / 60, std::abs(offset) % 60);
            v.Text = DateText(day) + "T" + TimeText(static_cast<uint64_t>(local), scale) + zone;
        }
        return;
    }
    case 0xE7:   // NVARCHAR
    case 0xEF:   // NCHAR
    case 0xA7:   // BIGVARCHAR
    case 0xAF:   // BIGCHAR
    case 0xA5:   // BIGVARBINARY
    case 0xAD: { // BIGBINARY
        const uint16_t maxLength = info.MaxLength;
        Bytes data;
        bool isNull = false;
        // A maximum length of 0xFFFF says that the value comes in chunks. Otherwise a 16-bit
        // length precedes it, where 0xFFFF is null and 0 is an empty value that is not null.
        if (maxLength == 0xFFFF) {
            data = ReadPlp(c, isNull);
        } else {
            const uint16_t len = c.U16();
            isNull = len == 0xFFFF;
            if (!isNull && type == 0xE7) { // the common case, read where it lies
                c.Need(len);
                v.Kind = TValue::TKind::Text;
                FromUtf16(c.M.data() + c.At, len / 2u, v.Text);
                c.At += len;
                return;
            }
            if (!isNull)
                data = c.Take(len);
        }
        if (isNull)
            return;
        if (type == 0xE7 || type == 0xEF) {
            v.Kind = TValue::TKind::Text;
            v.Text = FromUtf16(data.data(), data.size() / 2);
        } else if (type == 0xA7 || type == 0xAF) {
            v.Kind = TValue::TKind::Text;
            v.Text = Cp1252BytesToUtf8(std::string(data.begin(), data.end()));
        } else {
            v.Kind = TValue::TKind::Blob;
            v.Text.assign(data.begin(), data.end());
        }
        return;
    }
    case 0x63:   // NTEXT
    case 0x23:   // TEXT
    case 0x22: { // IMAGE
        const uint32_t len = c.U32();
        // No text pointer stands before the data here, unlike in the result rows that Server.cpp
        // writes.
        if (len == 0xFFFFFFFF)
            return;
        const Bytes data = c.Take(len);
        v.Kind = type == 0x22 ? TValue::TKind::Blob : TValue::TKind::Text;
        v.Text = type == 0x63   ? FromUtf16(data.data(), data.size() / 2)
                 : type == 0x23 ? Cp1252BytesToUtf8(std::string(data.begin(), data.end()))
                                : std::string(data.begin(), data.end());
        return;
    }
    default:
        throw std::runtime_error("type " + std::to_string(type) + " is not supported");
    }
}

} // namespace

// --- messages read as their packets arrive ---

TPacketStream::TPacketStream(Bytes& buffer, bool complete, TMore more)
    : FBuffer(buffer), FComplete(complete), FMore(std::move(more)) {}

// FMore is not called again once the last packet has come or the connection has failed, so a
// caller that loops on this ends in both cases.
bool TPacketStream::Next() {
    if (FComplete)
        return false;
    bool last = false;
    if (!FMore(FBuffer, last)) {
        FComplete = true;
        return false;
    }
    FComplete = last;
    return true;
}

void TPacketStream::Drain() {
    // Set first, so that NextCall and NextRow return false from now on. The buffer is emptied
    // after each packet, which keeps a long remainder from piling up in memory. Without this the
    // leftover packets would be taken for the next request. A second call finds nothing left and
    // does no harm.
    FEnded = true;
    FAt = 0;
    while (Next())
        FBuffer.clear();
    FBuffer.clear();
}

// Since read may run several times for one item, it must overwrite or clear whatever it fills and
// must not change lasting state that steers its next run. It can be used in this file only, where
// the template is defined.
template <class F> auto TPacketStream::ReadOn(F read) {
    try {
        // a little ahead, so that what is read seldom ends in the middle
        while (FBuffer.size() - FAt < 16384 && Next()) {
        }
        for (;;) {
            // Made anew on each pass, because a new packet changes both the buffer and whether the
            // message is complete.
            TCursor c(FBuffer);
            c.At = FAt;
            c.Complete = Complete();
            try {
                auto result = read(c);
                FAt = c.At;
                // Erasing moves all the bytes behind, so it waits until 65536 have been used. FAt
                // then starts from the front again.
                if (FAt >= 65536) { // what is read goes, so that the buffer stays small
                    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<long>(FAt));
                    FAt = 0;
                }
                return result;
            } catch (const TShort&) {
                // With no packet left, the item is really cut off, and TShort goes on to the
                // caller as the reason.
                if (!Next())
                    throw;
            }
        }
    } catch (...) {
        FEnded = true;
        throw;
    }
}

namespace {

TCall ReadCall(TCursor& c) {
    TCall call;
    // 0xFFFF in place of a length says that a procedure number follows instead of a name.
    const uint16_t nameLength = c.U16();
    if (nameLength == 0xFFFF) {
        switch (c.U16()) {
        case 10:
            call.Name = "sp_executesql";
            break;
        case 11:
            call.Name = "sp_prepare";
            break;
        case 12:
            call.Name = "sp_execute";
            break;
        case 13:
            call.Name = "sp_prepexec";
            break;
        case 15:
            call.Name = "sp_unprepare";
            break;
        default:
            call.Name = "sp_unknown";
        }
    } else {
        const Bytes name = c.Take(nameLength * 2u);
        call.Name = FromUtf16(name.data(), nameLength);
        // Lower case, so that RunCalls can compare names exactly whatever case the client used.
        for (char& ch : call.Name)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    c.U16(); // option flags
    // Each parameter starts with the length of its name, so a separator is recognized where that
    // length would stand. AtEnd throws while packets are still to come, so the list is not closed
    // too early.
    while (!c.AtEnd() && c.M[c.At] != 0xFF && c.M[c.At] != 0xFE) {
        TParameter p;
        const uint8_t nameUnits = c.U8();
        c.Need(nameUnits * 2u);
        p.Name = FromUtf16(c.M.data() + c.At, nameUnits);
        c.At += nameUnits * 2u;
        p.Output = (c.U8() & 0x01) != 0;
        ReadData(c, ReadTypeInfo(c), p.Value);
        call.Parameters.push_back(std::move(p));
    }
    // Taken with this call, so that the next read starts at the next call. A separator at the very
    // end therefore adds no empty call.
    if (!c.AtEnd())
        c.U8(); // batch separator
    return call;
}

} // namespace

bool TRpcReader::NextCall(TCall& call) {
    if (FEnded)
        return false;
    const bool more = ReadOn([&](TCursor& c) {
        // The leading length counts itself, so it is also the position of the first call. If the
        // headers reach past the bytes that have come, the next read throws and all of this runs
        // again.
        if (!FHeadersRead) {
            const uint32_t headers = c.U32();
            c.At = headers;
        }
        if (c.AtEnd())
            return false;
        call = ReadCall(c);
        return true;
    });
    // Set only after ReadOn is done. Inside the function, a second run would skip this step and
    // take the headers for a call.
    FHeadersRead = true;
    FEnded = !more;
    return more;
}

bool TBulkReader::ReadColumns(std::string& error) {
    try {
        ReadOn([&](TCursor& c) {
            if (c.AtEnd() || c.U8() != 0x81)
                throw std::runtime_error(
                    "the bulk-load data does not start with its column metadata");
            const uint16_t count = c.U16();
            // Cleared because a run that ended short may have filled part of both lists.
            FTypes.clear();
            FNames.clear();
            for (uint16_t k = 0; k < count; ++k) {
                c.U32(); // user type
                c.U16(); // flags
                const TTypeInfo t = ReadTypeInfo(c);
                if (t.Type == 0x63 || t.Type == 0x23 || t.Type == 0x22) {
                    // The text types alone carry a table name between the type and the column
                    // name.
                    const uint16_t units = c.U16(); // the table's name
                    c.Take(units * 2u);
                }
                const uint8_t units = c.U8();
                const Bytes name = c.Take(units * 2u);
                FNames.push_back(FromUtf16(name.data(), units));
                FTypes.push_back(t);
            }
            return true;
        });
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

bool TBulkReader::NextRow(std::vector<TValue>& row) {
    if (FEnded)
        return false;
    // Values from the row before stay in place, so that ReadData can reuse their room.
    row.resize(FTypes.size());
    const bool more = ReadOn([&](TCursor& c) {
        if (c.AtEnd())
            return false;
        const uint8_t token = c.U8();
        // Whatever follows this token is dropped by the Drain below.
        if (token == 0xFD) // DONE: the end, when the client sends one
            return false;
        if (token != 0xD1)
            throw std::runtime_error("token " + std::to_string(token) +
                                     " where a row was expected");
        for (size_t k = 0; k < FTypes.size(); ++k)
            ReadData(c, FTypes[k], row[k]);
        return true;
    });
    if (!more)
        Drain();
    return more;
}

std::string BrokenStreamMessage(const std::string& reason) {
    return "The incoming tabular data stream (TDS) protocol stream is incorrect. The stream "
           "ended unexpectedly (" +
           reason + ").";
}

// Commas within parentheses do not separate parameters: "@a decimal(10,2), @b int" gives "@a" and
// "@b". After a name, further @ signs are passed over until the next outer comma.
std::vector<std::string> DeclaredNames(const std::string& declaration) {
    std::vector<std::string> names;
    int depth = 0;
    bool expectName = true;
    for (size_t i = 0; i < declaration.size(); ++i) {
        const char ch = declaration[i];
        if (ch == '(')
            ++depth;
        else if (ch == ')')
            --depth;
        else if (ch == ',' && depth == 0)
            expectName = true;
        else if (ch == '@' && expectName) {
            size_t j = i + 1;
            while (
                j < declaration.size() &&
                (std::isalnum(static_cast<unsigned char>(declaration[j])) || declaration[j] == '_'))
                ++j;
            names.push_back(declaration.substr(i, j - i));
            expectName = false;
            // The loop's own ++i then lands on the character after the name, which may be a comma
            // or a parenthesis that counts.
            i = j - 1;
        }
    }
    return names;
}

} // namespace mssql_double
