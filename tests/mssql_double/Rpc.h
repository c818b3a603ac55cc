#pragma once

// Remote procedure calls: the parameters FreeTDS sends and the procedures the double knows;
// the data of a bulk load, whose values are written as parameters are.
#include "Engine.h"
#include "Tds.h"

#include <map>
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

// The data of a bulk load: the columns as the client describes them, then its rows.
struct TBulkLoad {
    std::vector<std::string> Names;
    std::vector<int> MaxLengths; // characters or bytes of a character or binary column, else -1
    std::vector<std::vector<TValue>> Rows;
};

// A bulk-load message (COLMETADATA, then ROW tokens, then an optional DONE); false when it
// cannot be read, as when the client stopped in the middle of a row.
bool ParseBulkLoad(const Bytes& message, TBulkLoad& load, std::string& error);

// "@P1 int, @P2 nvarchar(4000)" → "@P1", "@P2".
std::vector<std::string> DeclaredNames(const std::string& declaration);

} // namespace mssql_double
