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

struct TConfig {
    int Port = 0;
    std::string User = "quarvel";
    std::string Password = "Quarvel-Test-1";
    std::string Database = "quarvel";
    std::string DbFile; // a temporary file unless given
};

std::atomic<int> NextSpid{51};
std::string DbFileToRemove;

void RemoveDbFile() {
    for (const char* suffix : {"", "-wal", "-shm"})
        unlink((DbFileToRemove + suffix).c_str());
}

bool ReadAll(int fd, uint8_t* data, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = recv(fd, data + got, size - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One whole message: packets are joined until the end-of-message bit.
bool ReadMessage(int fd, uint8_t& type, Bytes& message) {
    message.clear();
    for (;;) {
        uint8_t header[8];
        if (!ReadAll(fd, header, 8))
            return false;
        type = header[0];
        const size_t length = static_cast<size_t>((header[2] << 8) | header[3]);
        if (length < 8)
            return false;
        const size_t old = message.size();
        message.resize(old + length - 8);
        if (!ReadAll(fd, message.data() + old, length - 8))
            return false;
        if (header[1] & 0x01)
            return true;
    }
}

bool SendMessage(int fd, const Bytes& data, size_t packetSize, int spid) {
    const size_t room = packetSize - 8;
    size_t offset = 0;
    uint8_t id = 1;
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

uint8_t IntegerWidth(TColumn::TType type) {
    return type == TColumn::TType::Int ? 4 : type == TColumn::TType::SmallInt ? 2 : 1;
}

// Days since 0001-01-01 of a civil date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 719162; // 1970-01-01 is day 719162
}

// "yyyy-mm-dd[ Thh:mm:ss[.fffffff]]" into days and 100-nanosecond units of the day.
bool ParseDateTimeText(const std::string& text, int64_t& days, uint64_t& units) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &mo, &d) != 3)
        return false;
    days = DaysFromCivil(y, mo, d);
    units = 0;
    if (text.size() > 10) {
        std::sscanf(text.c_str() + 11, "%d:%d:%d", &h, &mi, &se);
        units = (static_cast<uint64_t>(h) * 3600 + static_cast<uint64_t>(mi) * 60 +
                 static_cast<uint64_t>(se)) *
                10000000ull;
        const size_t dot = text.find('.', 11);
        if (dot != std::string::npos) {
            std::string fraction;
            for (size_t i = dot + 1;
                 i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
                fraction += text[i];
            fraction = (fraction + "0000000").substr(0, 7);
            units += std::stoull(fraction);
        }
    }
    return true;
}

void ColumnMetadata(TReply& r, const TStatementResult& s, std::vector<bool>& plp) {
    r.U8(0x81);
    r.U16(static_cast<uint16_t>(s.Columns.size()));
    plp.assign(s.Columns.size(), false);
    for (size_t c = 0; c < s.Columns.size(); ++c) {
        r.U32(0);      // user type
        r.U16(0x0009); // nullable, updateable unknown
        switch (s.Columns[c].Type) {
        case TColumn::TType::BigInt:
            r.U8(0x26);
            r.U8(8);
            break;
        case TColumn::TType::Float:
            r.U8(0x6D);
            r.U8(8);
            break;
        case TColumn::TType::VarBinary:
            r.U8(0xA5);
            r.U16(8000);
            break;
        case TColumn::TType::Int:
        case TColumn::TType::SmallInt:
        case TColumn::TType::TinyInt:
            r.U8(0x26);
            r.U8(IntegerWidth(s.Columns[c].Type));
            break;
        case TColumn::TType::Bit:
            r.U8(0x68);
            r.U8(1);
            break;
        case TColumn::TType::Decimal:
            r.U8(0x6A);
            r.U8(17);
            r.U8(static_cast<uint8_t>(s.Columns[c].Precision));
            r.U8(static_cast<uint8_t>(s.Columns[c].Scale));
            break;
        case TColumn::TType::DateTime:
            r.U8(0x6F);
            r.U8(8);
            break;
        case TColumn::TType::DateTime2:
            r.U8(0x2A);
            r.U8(7);
            break;
        case TColumn::TType::Date:
            r.U8(0x28);
            break;
        case TColumn::TType::NVarChar: {
            size_t longest = 0;
            for (const auto& row : s.Rows)
                if (row[c].Kind != TValue::TKind::Null)
                    longest = std::max(
                        longest,
                        ToUtf16(row[c].Kind == TValue::TKind::Text ? row[c].Text : std::string())
                            .size());
            plp[c] = longest > 8000;
            r.U8(0xE7);
            r.U16(plp[c] ? 0xFFFF : 8000);
            r.Raw(Bytes(Collation, Collation + 5));
            break;
        }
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
        std::snprintf(buffer, sizeof buffer, "%.17g", v.Real);
        return buffer;
    default:
        return v.Text;
    }
}

void Row(TReply& r, const TStatementResult& s, const std::vector<TValue>& row,
         const std::vector<bool>& plp) {
    r.U8(0xD1);
    for (size_t c = 0; c < s.Columns.size(); ++c) {
        const TValue& v = row[c];
        const bool null = v.Kind == TValue::TKind::Null;
        switch (s.Columns[c].Type) {
        case TColumn::TType::BigInt:
            if (null) {
                r.U8(0);
            } else {
                r.U8(8);
                r.U64(static_cast<uint64_t>(
                    v.Kind == TValue::TKind::Real      ? static_cast<int64_t>(v.Real)
                    : v.Kind == TValue::TKind::Integer ? v.Integer
                                                       : std::atoll(v.Text.c_str())));
            }
            break;
        case TColumn::TType::Float: {
            if (null) {
                r.U8(0);
                break;
            }
            const double d = v.Kind == TValue::TKind::Real      ? v.Real
                             : v.Kind == TValue::TKind::Integer ? static_cast<double>(v.Integer)
                                                                : std::atof(v.Text.c_str());
            uint64_t bits = 0;
            std::memcpy(&bits, &d, 8);
            r.U8(8);
            r.U64(bits);
            break;
        }
        case TColumn::TType::VarBinary:
            if (null) {
                r.U16(0xFFFF);
            } else {
                r.U16(static_cast<uint16_t>(v.Text.size()));
                r.Raw(Bytes(v.Text.begin(), v.Text.end()));
            }
            break;
        case TColumn::TType::Int:
        case TColumn::TType::SmallInt:
        case TColumn::TType::TinyInt:
        case TColumn::TType::Bit: {
            const uint8_t width =
                s.Columns[c].Type == TColumn::TType::Bit ? 1 : IntegerWidth(s.Columns[c].Type);
            if (null) {
                r.U8(0);
                break;
            }
            const int64_t n =
                v.Kind == TValue::TKind::Integer ? v.Integer : std::atoll(AsText(v).c_str());
            r.U8(width);
            for (int b = 0; b < width; ++b)
                r.U8(static_cast<uint8_t>(
                    (s.Columns[c].Type == TColumn::TType::Bit ? (n != 0) : n) >> (8 * b)));
            break;
        }
        case TColumn::TType::Decimal: {
            if (null) {
                r.U8(0);
                break;
            }
            // the text rounded to the column's scale, as a 128-bit magnitude
            std::string text = AsText(v);
            const bool negative = !text.empty() && text[0] == '-';
            if (negative || (!text.empty() && text[0] == '+'))
                text.erase(0, 1);
            const size_t dot = text.find('.');
            std::string whole = dot == std::string::npos ? text : text.substr(0, dot);
            std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
            const int scale = s.Columns[c].Scale;
            const bool roundUp = static_cast<int>(fraction.size()) > scale &&
                                 fraction[static_cast<size_t>(scale)] >= '5';
            fraction = (fraction + std::string(static_cast<size_t>(scale), '0'))
                           .substr(0, static_cast<size_t>(scale));
            __extension__ typedef unsigned __int128 uint128;
            uint128 magnitude = 0;
            for (char ch : whole + fraction)
                if (std::isdigit(static_cast<unsigned char>(ch)))
                    magnitude = magnitude * 10 + static_cast<unsigned>(ch - '0');
            if (roundUp)
                magnitude += 1;
            r.U8(17);
            r.U8(negative && magnitude != 0 ? 0 : 1);
            for (int b = 0; b < 16; ++b)
                r.U8(static_cast<uint8_t>(magnitude >> (8 * b)));
            break;
        }
        case TColumn::TType::DateTime:
        case TColumn::TType::DateTime2:
        case TColumn::TType::Date: {
            int64_t days = 0;
            uint64_t units = 0;
            if (null || !ParseDateTimeText(AsText(v), days, units)) {
                r.U8(0);
                break;
            }
            if (s.Columns[c].Type == TColumn::TType::Date) {
                r.U8(3);
                for (int b = 0; b < 3; ++b)
                    r.U8(static_cast<uint8_t>(days >> (8 * b)));
            } else if (s.Columns[c].Type == TColumn::TType::DateTime2) {
                r.U8(8);
                for (int b = 0; b < 5; ++b)
                    r.U8(static_cast<uint8_t>(units >> (8 * b)));
                for (int b = 0; b < 3; ++b)
                    r.U8(static_cast<uint8_t>(days >> (8 * b)));
            } else {
                // days since 1900-01-01 and 1/300 seconds, rounded
                const int64_t day1900 = days - DaysFromCivil(1900, 1, 1);
                const uint64_t ticks = (units * 3 + 50000) / 100000;
                r.U8(8);
                r.U32(static_cast<uint32_t>(day1900));
                r.U32(static_cast<uint32_t>(ticks));
            }
            break;
        }
        case TColumn::TType::NVarChar: {
            if (plp[c]) {
                if (null) {
                    r.U64(0xFFFFFFFFFFFFFFFFull);
                    break;
                }
                const Bytes text = ToUtf16(AsText(v));
                r.U64(text.size());
                if (!text.empty()) {
                    r.U32(static_cast<uint32_t>(text.size()));
                    r.Raw(text);
                }
                r.U32(0);
            } else if (null) {
                r.U16(0xFFFF);
            } else {
                const Bytes text = ToUtf16(AsText(v));
                r.U16(static_cast<uint16_t>(text.size()));
                r.Raw(text);
            }
            break;
        }
        }
    }
}

// The tokens of the statements of one batch or procedure. done is DONE (0xFD) for a batch and
// DONEINPROC (0xFF) inside a procedure; more says whether anything follows the last one.
bool EmitResults(TReply& reply, const std::vector<TStatementResult>& results, uint8_t done,
                 bool moreAfter) {
    bool failed = false;
    for (size_t i = 0; i < results.size(); ++i) {
        const TStatementResult& s = results[i];
        const uint16_t more = (i + 1 < results.size() || moreAfter) ? 0x0001 : 0x0000;
        if (s.Error) {
            failed = true;
            reply.Error(s.Error->Number, s.Error->State, s.Error->Severity, s.Error->Message);
            reply.Done(done, static_cast<uint16_t>(more | 0x0002), 0, 0);
            continue;
        }
        if (s.HasRows) {
            std::vector<bool> plp;
            ColumnMetadata(reply, s, plp);
            for (const auto& row : s.Rows)
                Row(reply, s, row, plp);
            reply.Done(done, static_cast<uint16_t>(more | 0x0010), 0xC1, s.Rows.size());
        } else {
            reply.Done(done, static_cast<uint16_t>(more | (s.Counted ? 0x0010 : 0)), 0, s.RowCount);
        }
    }
    return failed;
}

void ReturnHandle(TReply& r, const std::string& name, int32_t handle) {
    r.U8(0xAC);
    r.U16(0);
    r.BVarchar(name);
    r.U8(0x01); // output parameter
    r.U32(0);
    r.U16(0x0001);
    r.U8(0x26);
    r.U8(4);
    r.U8(4);
    r.U32(static_cast<uint32_t>(handle));
}

struct TPrepared {
    std::string Statement;
    std::vector<std::string> Names;
};

// Values of a call from position first on, named as sent or else by the declaration.
std::vector<std::pair<std::string, TValue>> Arguments(const TCall& call, size_t first,
                                                      const std::vector<std::string>& declared) {
    std::vector<std::pair<std::string, TValue>> args;
    for (size_t i = first; i < call.Parameters.size(); ++i) {
        std::string name = call.Parameters[i].Name;
        if (name.empty() && i - first < declared.size())
            name = declared[i - first];
        args.emplace_back(name, call.Parameters[i].Value);
    }
    return args;
}

void RunCalls(TReply& reply, const std::vector<TCall>& calls, TEngine& engine, int spid,
              std::map<int32_t, TPrepared>& prepared, int32_t& nextHandle) {
    for (size_t k = 0; k < calls.size(); ++k) {
        const TCall& call = calls[k];
        const bool moreCalls = k + 1 < calls.size();
        const auto text = [&](size_t i) {
            return i < call.Parameters.size() ? call.Parameters[i].Value.Text : std::string();
        };
        std::vector<TStatementResult> results;
        int32_t handle = 0;
        bool returnsHandle = false;
        std::string handleName;
        bool known = true;
        if (call.Name == "sp_executesql") {
            results = engine.RunBatch(text(0), spid, Arguments(call, 2, DeclaredNames(text(1))));
        } else if (call.Name == "sp_prepexec" || call.Name == "sp_prepare") {
            handle = nextHandle++;
            prepared[handle] = {text(2), DeclaredNames(text(1))};
            returnsHandle = true;
            handleName = call.Parameters.empty() ? std::string() : call.Parameters[0].Name;
            if (call.Name == "sp_prepexec")
                results =
                    engine.RunBatch(text(2), spid, Arguments(call, 3, prepared[handle].Names));
        } else if (call.Name == "sp_execute") {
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
            if (!call.Parameters.empty())
                prepared.erase(static_cast<int32_t>(call.Parameters[0].Value.Integer));
        } else {
            known = false;
            reply.Error(2812, 62, 16, "Could not find stored procedure '" + call.Name + "'.");
        }
        const bool failed = EmitResults(reply, results, 0xFF, true) || !known;
        reply.ReturnStatus(failed ? -6 : 0);
        if (returnsHandle)
            ReturnHandle(reply, handleName, handle);
        reply.Done(0xFE, static_cast<uint16_t>((moreCalls ? 0x0001 : 0) | (failed ? 0x0002 : 0)),
                   0xE0, 0);
    }
}

void Serve(int fd, const TConfig& config) {
    const int spid = NextSpid++;
    TEngine engine(config.DbFile);
    uint64_t transaction = 0;
    size_t packetSize = 4096;
    bool loggedIn = false;
    std::map<int32_t, TPrepared> prepared;
    int32_t nextHandle = 1;
    uint8_t type = 0;
    Bytes message;
    while (ReadMessage(fd, type, message)) {
        TReply reply;
        if (type == PreLogin) {
            reply.Raw(PreLoginReply());
        } else if (type == Login7) {
            TLogin login;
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
            if (login.PacketSize >= 512 && login.PacketSize <= 32767)
                packetSize = login.PacketSize;
            reply.EnvChange(1, config.Database, "master");
            reply.EnvChangeBytes(7, Bytes(Collation, Collation + 5), Bytes());
            reply.LoginAck("Microsoft SQL Server");
            reply.EnvChange(4, std::to_string(packetSize), std::to_string(packetSize));
            reply.Done(0xFD, 0, 0, 0);
            loggedIn = true;
        } else if (!loggedIn) {
            break;
        } else if (type == SqlBatch) {
            size_t skip = 0;
            if (message.size() >= 4)
                skip = static_cast<size_t>(message[0] | (message[1] << 8) | (message[2] << 16) |
                                           (message[3] << 24));
            if (skip > message.size())
                skip = message.size();
            const std::string text = FromUtf16(message.data() + skip, (message.size() - skip) / 2);
            const std::vector<TStatementResult> results = engine.RunBatch(text, spid);
            EmitResults(reply, results, 0xFD, false);
            if (results.empty())
                reply.Done(0xFD, 0, 0, 0);
        } else if (type == Rpc) {
            std::vector<TCall> calls;
            std::string error;
            if (!ParseRpc(message, calls, error)) {
                reply.Error(8009, 1, 16, "The incoming request has an error: " + error);
                reply.Done(0xFD, 0x0002, 0, 0);
            } else {
                RunCalls(reply, calls, engine, spid, prepared, nextHandle);
            }
        } else if (type == TransactionManager) {
            size_t at = 0;
            if (message.size() >= 4)
                at = static_cast<size_t>(message[0] | (message[1] << 8) | (message[2] << 16) |
                                         (message[3] << 24));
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
                    transaction = (static_cast<uint64_t>(spid) << 32) | (transaction + 1);
                    describe(transaction);
                    reply.EnvChangeBytes(8, descriptor, Bytes());
                }
            } else if (request == 7 || request == 8) { // commit, rollback
                describe(transaction);
                ok = request == 7 ? engine.Commit(error) : engine.Rollback(error);
                if (ok)
                    reply.EnvChangeBytes(request == 7 ? 9 : 10, Bytes(), descriptor);
                // a new transaction may be asked for in the same request (name, then the flag)
                size_t flag = at + 2;
                if (flag < message.size())
                    flag += 1 + static_cast<size_t>(message[flag]) * 2;
                if (ok && flag < message.size() && message[flag] == 1) {
                    ok = engine.Begin(error);
                    if (ok) {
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
        } else if (type == Attention) {
            reply.Done(0xFD, 0x0020, 0, 0);
        } else {
            reply.Error(2812, 1, 16, "This kind of request is not supported by the test double.");
            reply.Done(0xFD, 0x0002, 0, 0);
        }
        if (!SendMessage(fd, reply.Data, packetSize, spid))
            break;
    }
    close(fd);
}

} // namespace

int main(int argc, char** argv) {
    TConfig config;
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
        char name[] = "/tmp/quarvel-mssql-double-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) {
            std::perror("mssql_double: cannot make its database file");
            return 1;
        }
        close(fd);
        config.DbFile = name;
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
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int fd = accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::thread(Serve, fd, std::cref(config)).detach();
    }
}
