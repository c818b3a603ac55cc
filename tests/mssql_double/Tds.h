#pragma once

// The TDS wire format pieces the double speaks: packets, PRELOGIN and LOGIN7 parsing, and the
// token stream of replies. Written from the public MS-TDS documentation.
#include <cstdint>
#include <string>
#include <vector>

namespace mssql_double {

using Bytes = std::vector<uint8_t>;

enum PacketType : uint8_t {
    SqlBatch = 0x01,
    Rpc = 0x03,
    Reply = 0x04,
    Attention = 0x06,
    BulkLoad = 0x07,
    TransactionManager = 0x0E,
    Login7 = 0x10,
    PreLogin = 0x12,
};

// UTF-16LE text (as it travels) from and to UTF-8.
std::string FromUtf16(const uint8_t* data, size_t units);
// The same into out, which keeps its room.
void FromUtf16(const uint8_t* data, size_t units, std::string& out);
Bytes ToUtf16(const std::string& utf8);

struct TLogin {
    std::string User;
    std::string Password;
    std::string Database;
    std::string AppName;
    uint32_t PacketSize = 4096;
};
// Parses a LOGIN7 message; false when it is too short to hold its fixed part.
bool ParseLogin(const Bytes& message, TLogin& login);

// The reply to a PRELOGIN: version, no encryption, instance 0, no MARS.
Bytes PreLoginReply();

// Builds the token stream of one reply.
class TReply {
public:
    void EnvChange(uint8_t type, const std::string& newValue, const std::string& oldValue);
    void EnvChangeBytes(uint8_t type, const Bytes& newValue, const Bytes& oldValue);
    void LoginAck(const std::string& programName);
    void Error(int number, int state, int severity, const std::string& message, bool info = false);
    // One DONE (or DONEPROC, DONEINPROC) token; more is set on all but the last token.
    void Done(uint8_t token, uint16_t status, uint16_t command, uint64_t rows);
    void ReturnStatus(int32_t value);
    void Raw(const Bytes& bytes) { Data.insert(Data.end(), bytes.begin(), bytes.end()); }
    void U8(uint8_t v) { Data.push_back(v); }
    void U16(uint16_t v);
    void U32(uint32_t v);
    void U64(uint64_t v);
    void BVarchar(const std::string& utf8);  // length in characters (1 byte), UTF-16
    void UsVarchar(const std::string& utf8); // length in characters (2 bytes), UTF-16
    Bytes Data;
};

// The collation of every text column and of the database: Latin1_General_CI_AS.
extern const uint8_t Collation[5];

} // namespace mssql_double
