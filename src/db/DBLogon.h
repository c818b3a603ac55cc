#pragma once

#include "db/DBLogonOption.h"
#include "platform/UniConnection.h"

#include <memory>

namespace quarvel {

// One database connection with its logon option: the program's way onto its target server.
// The window logs on through the logon dialog; a command-line run logs on from its parameters
// or from a session file's "TargetDB" section.
class TDBLogon {
public:
    // dbType: the short type name ("MsSql"); the option class comes from its role name.
    explicit TDBLogon(const QString& dbType);
    ~TDBLogon();
    TDBLogon(const TDBLogon&) = delete;
    TDBLogon& operator=(const TDBLogon&) = delete;

    const QString& DBType() const { return FDBType; }
    TDBLogonOption& GetLogonOption() const { return *FOption; }
    platform::TUniConnection& Connection() const { return *FConnection; }

    // Each returns whether the connection is open; a failure raises "Can not via cmd login
    // database <name>. <reason>" (or "via ini").
    bool LoginByCmd(const TNameValueList& params);
    bool LoginByIni(const QString& fileName, const QString& section);
    void Logoff();
    // Runs the dialect's test statement; when the connection is not usable, connects again. A
    // failure of that is reported (the error hook of the application, else the log).
    bool EnsureConnected();
    QString GetConnectionName() const { return FOption->GetConnectionName(*FConnection); }
    // SQL Server keeps the database of the logon.
    void SetDatabase(const QString& name);

private:
    QString FDBType;
    std::unique_ptr<TDBLogonOption> FOption;
    std::unique_ptr<platform::TUniConnection> FConnection;
};

} // namespace quarvel
