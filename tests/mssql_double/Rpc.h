#pragma once

// Remote procedure calls: the parameters FreeTDS sends and the procedures the double knows;
// the data of a bulk load, whose values are written as parameters are.
#include "Engine.h"
#include "Tds.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mssql_double {

struct TParameter {
    std::string Name;
    bool Output = false;
    TValue Value;
};

struct TCall {
    std::string Name; // "sp_executesql", ... (by id or by name)
    std::vector<TParameter> Parameters;
};

// The type of a value as TYPE_INFO describes it (an RPC parameter, a bulk-load column).
struct TTypeInfo {
    uint8_t Type = 0;
    int Precision = 0;
    int Scale = 0;
    uint16_t MaxLength = 0;
};

// The bytes of one message as its packets arrive: what has come so far, and a way to wait for
// the next packet. The readers below take a message apart while the client still sends it.
class TPacketStream {
public:
    // Appends the next packet of the message to the buffer and tells whether it was the last;
    // false when the connection ends first.
    using TMore = std::function<bool(Bytes& buffer, bool& last)>;
    // buffer: what has come so far; complete: the whole message has.
    TPacketStream(Bytes& buffer, bool complete, TMore more);

    bool Complete() const { return FComplete; }
    // Waits for the next packet; false when the message has none left.
    bool Next();
    // Reads what is left of the message, after a read that stopped early or failed; the
    // message is read no further.
    void Drain();

protected:
    // Runs read (a function of a cursor at the next byte, defined where it is used) and keeps
    // its place. When the bytes that have come end first, it waits for the next packet and runs
    // read again from the same place. Any failure ends the message.
    template <class F> auto ReadOn(F read);

    Bytes& FBuffer;
    size_t FAt = 0;      // where the next read starts
    bool FEnded = false; // no more is read of the message

private:
    bool FComplete;
    TMore FMore;
};

// The calls of an RPC message (several are joined by 0xFF), so that the first one runs while
// the client still sends the others.
class TRpcReader : public TPacketStream {
public:
    using TPacketStream::TPacketStream;
    // The next call: true with a call, false after the last one. Throws std::runtime_error when
    // the message cannot be read.
    bool NextCall(TCall& call);

private:
    bool FHeadersRead = false;
};

// The data of a bulk load (COLMETADATA, then ROW tokens, then an optional DONE), a row at a
// time, so that rows are stored while the client still sends.
class TBulkReader : public TPacketStream {
public:
    using TPacketStream::TPacketStream;
    // The column metadata; false, with the reason, when it cannot be read.
    bool ReadColumns(std::string& error);
    const std::vector<std::string>& Names() const { return FNames; }
    // The next row into row, whose values keep their room: true with a row, false after the
    // last one. Throws std::runtime_error when the stream breaks off or holds no row, as when
    // the client stopped in the middle of a row.
    bool NextRow(std::vector<TValue>& row);

private:
    std::vector<TTypeInfo> FTypes;
    std::vector<std::string> FNames;
};

// The text of error 4002 for bulk-load data that cannot be read, with the reason.
std::string BrokenStreamMessage(const std::string& reason);

// "@P1 int, @P2 nvarchar(4000)" → "@P1", "@P2".
std::vector<std::string> DeclaredNames(const std::string& declaration);

} // namespace mssql_double
