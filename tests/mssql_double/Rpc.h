#pragma once

// Remote procedure calls: the parameters FreeTDS sends and the procedures the double knows.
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

// "@P1 int, @P2 nvarchar(4000)" → "@P1", "@P2".
std::vector<std::string> DeclaredNames(const std::string& declaration);

} // namespace mssql_double
