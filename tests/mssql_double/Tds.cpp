/*
 * Converts between the bytes of the TDS protocol and C++ values: UTF-16 text to and from UTF-8, a
 * login message into a TLogin, and reply tokens into a byte buffer. The TReply methods append to
 * its shared Data, so the order of the calls is the order of the tokens on the wire. Larger tokens
 * are built from U8, U16, U32 and Raw. Their length goes out before the content, so texts are
 * converted to UTF-16 first and measured.
 */
#include "Tds.h"

#include <cstring>

namespace mssql_double {

const uint8_t Collation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

std::string FromUtf16(const uint8_t* data, size_t units) {
    std::string out;
    FromUtf16(data, units, out);
    return out;
}

void FromUtf16(const uint8_t* data, size_t units, std::string& out) {
    out.resize(units * 3); // at most 3 bytes a unit (a pair makes 4 of 2 units)
    char* o = out.data();
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = static_cast<uint32_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        // A high surrogate joins with the low one after it: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600, and the extra ++i consumes the second unit. A half without its
        // partner stays as it is and is written below as three bytes.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            const uint32_t low = static_cast<uint32_t>(data[2 * i + 2] | (data[2 * i + 3] << 8));
            if (low >= 0xDC00 && low < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

Bytes ToUtf16(const std::string& s) {
    Bytes out;
    out.reserve(s.size() * 2);
    auto put = [&](uint32_t unit) {
        out.push_back(static_cast<uint8_t>(unit & 0xFF));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    };
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<uint8_t>(s[i]);
        uint32_t c = 0;
        int extra = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else {
            c = b & 0x07;
            extra = 3;
        }
        ++i;
        // The test on s.size() stops a sequence that is cut off at the end of the string from
        // reading past it; the bits gathered so far are still written.
        for (int k = 0; k < extra && i < s.size(); ++k, ++i)
            c = (c << 6) | (static_cast<uint8_t>(s[i]) & 0x3F);
        if (c >= 0x10000) {
            // The reverse of FromUtf16: 0x1F600 - 0x10000 = 0xF600, whose upper bits 0x3D give
            // D83D and whose low ten bits 0x200 give DE00.
            c -= 0x10000;
            put(0xD800 + (c >> 10));
            put(0xDC00 + (c & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

namespace {
uint16_t Le16(const Bytes& m, size_t at) {
    return static_cast<uint16_t>(m[at] | (m[at + 1] << 8));
}
uint32_t Le32(const Bytes& m, size_t at) {
    return static_cast<uint32_t>(m[at] | (m[at + 1] << 8) | (m[at + 2] << 16) |
                                 (static_cast<uint32_t>(m[at + 3]) << 24));
}
std::string Field(const Bytes& m, size_t offsetAt, bool password = false) {
    const size_t offset = Le16(m, offsetAt);
    const size_t units = Le16(m, offsetAt + 2);
    // The length counts UTF-16 units, so it is doubled to get bytes. A field that would reach past
    // the end of the message reads as an empty string instead of failing the login.
    if (offset + units * 2 > m.size())
        return std::string();
    if (!password)
        return FromUtf16(m.data() + offset, units);
    Bytes plain(m.begin() + static_cast<long>(offset),
                m.begin() + static_cast<long>(offset + units * 2));
    // The XOR has to be undone before the halves of the byte are swapped back: 0xB3 ^ 0xA5 = 0x16,
    // swapped 0x61, the letter "a".
    for (uint8_t& b : plain) {
        b ^= 0xA5;
        b = static_cast<uint8_t>(((b & 0x0F) << 4) | (b >> 4));
    }
    return FromUtf16(plain.data(), units);
}
} // namespace

bool ParseLogin(const Bytes& m, TLogin& login) {
    // The fixed reads below end at byte 71, the length of the field at 68, so this check keeps
    // them in range. On false, login is left untouched.
    if (m.size() < 94)
        return false;
    login.PacketSize = Le32(m, 8);
    login.User = Field(m, 40);
    login.Password = Field(m, 44, true);
    login.AppName = Field(m, 48);
    login.Database = Field(m, 68);
    return true;
}

Bytes PreLoginReply() {
    // options: VERSION, ENCRYPTION, INSTOPT, THREADID, MARS, terminator
    const uint8_t tokens[] = {0x00, 0x01, 0x02, 0x03, 0x04};
    const uint16_t lengths[] = {6, 1, 1, 0, 1};
    Bytes out;
    // The data starts after five entries of 5 bytes and the terminator, at 26; the options then
    // lie at 26, 32, 33, 34 and 34, since THREADID has no data. The bytes pushed after the loop
    // must keep this order and these lengths. Offsets and lengths here are big-endian, unlike
    // TReply::U16.
    uint16_t offset = 5 * 5 + 1;
    for (int i = 0; i < 5; ++i) {
        out.push_back(tokens[i]);
        out.push_back(static_cast<uint8_t>(offset >> 8));
        out.push_back(static_cast<uint8_t>(offset & 0xFF));
        out.push_back(static_cast<uint8_t>(lengths[i] >> 8));
        out.push_back(static_cast<uint8_t>(lengths[i] & 0xFF));
        offset = static_cast<uint16_t>(offset + lengths[i]);
    }
    out.push_back(0xFF);
    const uint8_t version[] = {16, 0, 0x03, 0xE8, 0, 0}; // 16.0.1000
    out.insert(out.end(), version, version + 6);
    out.push_back(0x02); // encryption not supported
    out.push_back(0x00); // instance
    out.push_back(0x00); // MARS off
    return out;
}

void TReply::U16(uint16_t v) {
    Data.push_back(static_cast<uint8_t>(v & 0xFF));
    Data.push_back(static_cast<uint8_t>(v >> 8));
}
void TReply::U32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
        Data.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void TReply::U64(uint64_t v) {
    for (int i = 0; i < 8; ++i)
        Data.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void TReply::BVarchar(const std::string& utf8) {
    const Bytes text = ToUtf16(utf8);
    Data.push_back(static_cast<uint8_t>(text.size() / 2));
    Raw(text);
}
void TReply::UsVarchar(const std::string& utf8) {
    const Bytes text = ToUtf16(utf8);
    U16(static_cast<uint16_t>(text.size() / 2));
    Raw(text);
}

void TReply::EnvChange(uint8_t type, const std::string& newValue, const std::string& oldValue) {
    const Bytes n = ToUtf16(newValue), o = ToUtf16(oldValue);
    U8(0xE3);
    // The token length counts bytes, while the two prefixes count characters: changing "" to
    // "master" gives 1 + 1 + 12 + 1 + 0 = 15, with prefixes 6 and 0.
    U16(static_cast<uint16_t>(1 + 1 + n.size() + 1 + o.size()));
    U8(type);
    U8(static_cast<uint8_t>(n.size() / 2));
    Raw(n);
    U8(static_cast<uint8_t>(o.size() / 2));
    Raw(o);
}

void TReply::EnvChangeBytes(uint8_t type, const Bytes& newValue, const Bytes& oldValue) {
    U8(0xE3);
    U16(static_cast<uint16_t>(1 + 1 + newValue.size() + 1 + oldValue.size()));
    U8(type);
    U8(static_cast<uint8_t>(newValue.size()));
    Raw(newValue);
    U8(static_cast<uint8_t>(oldValue.size()));
    Raw(oldValue);
}

void TReply::LoginAck(const std::string& programName) {
    const Bytes name = ToUtf16(programName);
    U8(0xAD);
    U16(static_cast<uint16_t>(1 + 4 + 1 + name.size() + 4));
    U8(1);                         // SQL_TSQL
    Raw({0x74, 0x00, 0x00, 0x04}); // TDS 7.4
    U8(static_cast<uint8_t>(name.size() / 2));
    Raw(name);
    Raw({16, 0, 0x03, 0xE8}); // 16.0.1000
}

void TReply::Error(int number, int state, int severity, const std::string& message, bool info) {
    Bytes text = ToUtf16(message);
    const Bytes server = ToUtf16("QUARVEL-DOUBLE");
    // the token's length is 16 bits: a text that would not fit is cut, never wrapped
    const size_t room = 65535 - (4 + 1 + 1 + 2 + 1 + server.size() + 1 + 4);
    // The fixed fields and the 28 bytes of the server name leave 65493 bytes; rounded down to
    // whole units that is 65492, or 65490 when the last unit kept would be a high surrogate.
    if (text.size() > room) {
        size_t keep = room & ~size_t(1);
        // not between the halves of a surrogate pair
        if (keep >= 2 && (text[keep - 1] & 0xFC) == 0xD8)
            keep -= 2;
        text.resize(keep);
    }
    U8(info ? 0xAB : 0xAA);
    U16(static_cast<uint16_t>(4 + 1 + 1 + 2 + text.size() + 1 + server.size() + 1 + 4));
    U32(static_cast<uint32_t>(number));
    U8(static_cast<uint8_t>(state));
    U8(static_cast<uint8_t>(severity));
    U16(static_cast<uint16_t>(text.size() / 2));
    Raw(text);
    U8(static_cast<uint8_t>(server.size() / 2));
    Raw(server);
    U8(0);  // procedure name
    U32(1); // line number
}

void TReply::Done(uint8_t token, uint16_t status, uint16_t command, uint64_t rows) {
    U8(token);
    U16(status);
    U16(command);
    U64(rows);
}

void TReply::ReturnStatus(int32_t value) {
    U8(0x79);
    U32(static_cast<uint32_t>(value));
}

} // namespace mssql_double
