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

// The calls of one RPC message (several are joined by 0xFF); false when it cannot be read.
bool ParseRpc(const Bytes& message, std::vector<TCall>& calls, std::string& error);

// The data of a bulk load (COLMETADATA, then ROW tokens, then an optional DONE), read a row at
// a time as its packets arrive, so that rows are stored while the client still sends.
class TBulkReader {
public:
    // Appends the next packet of the message to the buffer and tells whether it was the last;
    // false when the connection ends first.
    using TMore = std::function<bool(Bytes& buffer, bool& last)>;
    // buffer: what has come so far; complete: the whole message has.
    TBulkReader(Bytes& buffer, bool complete, TMore more);
    ~TBulkReader();

    // The column metadata; false, with the reason, when it cannot be read.
    bool ReadColumns(std::string& error);
    const std::vector<std::string>& Names() const;
    // The next row into row, whose values keep their room: true with a row, false after the
    // last one. Throws std::runtime_error when the stream breaks off or holds no row, as when
    // the client stopped in the middle of a row.
    bool NextRow(std::vector<TValue>& row);
    // Reads what is left of the message, after a load that stopped early.
    void Drain();

private:
    struct TState;
    std::unique_ptr<TState> F;
};

// "@P1 int, @P2 nvarchar(4000)" → "@P1", "@P2".
std::vector<std::string> DeclaredNames(const std::string& declaration);

} // namespace mssql_double
