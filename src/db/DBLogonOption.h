#pragma once

#include "app/RttiUtil.h"
#include "db/SSHConnection.h"
#include "platform/NameValueList.h"
#include "platform/UniConnection.h"

#include <QStringList>

namespace quarvel {

namespace platform {
class TIniFile;
class TRegistryStore;
} // namespace platform

// What the program knows of one logon. The recent logons of a database type are registry
// subkeys of "Software\Kestrune\<type>List", one per entry name ("user@server:port:database").
class TLogonOption : public TObject {
public:
    QString Password; // plain while in memory
    bool SavePassword = false;
    bool PasswordEncrypted = false;
    QString ErrorMessage; // of the last failed Check
    QString UseUnicode = QStringLiteral("False");

    virtual QString GetRegistryKey() const = 0;
    // On failure sets ErrorMessage and returns false.
    virtual bool Check() = 0;
    virtual QString GetLogonType() const = 0;
    virtual void LoadFromCmdLine(const TNameValueList& params) = 0;
    // " name=\"value\"" per parameter, for a batch file.
    virtual QString GetCmdLineParams() const = 0;
    // The same parameters for showing: the password's whole value replaced by "******".
    virtual QString GetShownCmdLineParams() const = 0;
    virtual QString GetDescription() const { return QString(); }

    // An entry of the recent-logon list, under EntryKey(entryName). The password is stored
    // enciphered, and only when SavePassword is on.
    void LoadFromRegistry(const QString& entryName);
    void SaveToRegistry(const QString& entryName);
    // A section ("SourceDB", "TargetDB") of a session or batch file, read and written through
    // one ini object. The password is stored enciphered whenever it is not empty.
    void LoadFromIni(const QString& fileName, const QString& section);
    void SaveToIni(const QString& fileName, const QString& section);

    // The registry store of the recent logons (the current user's unless set).
    void SetRegistryStore(platform::TRegistryStore* store) { FStore = store; }
    platform::TRegistryStore& Store() const;

    // A "\" in an entry name is written "//" in its subkey name.
    static QString EscapeEntryName(const QString& name);
    static QString UnescapeEntryName(const QString& name);
    QString EntryKey(const QString& entryName) const;
    // The entry names, in the order the registry lists them ("LastTime" is no entry).
    QStringList LoadRecentNames() const;
    // The entry of the last successful logon in a role ("Source", "Dest" or none).
    QString GetLastServer(const QString& role) const;
    void SetLastServer(const QString& entryName, const QString& role);

protected:
    // Each level reads and writes its own values after those of the level below.
    virtual void ReadRegistry(platform::TRegistryStore& store, const QString& key);
    virtual void WriteRegistry(platform::TRegistryStore& store, const QString& key);
    virtual void ReadIni(platform::TIniFile& ini, const QString& section);
    virtual void WriteIni(platform::TIniFile& ini, const QString& section);

private:
    platform::TRegistryStore* FStore = nullptr;
};

class TDBLogonOption : public TLogonOption {
public:
    bool UseSSH = false;
    QString Username;
    TSSHConnectionOption SSHOption; // stored only while UseSSH is on

    QString GetRegistryKey() const override;
    QString GetLogonType() const override { return GetDBType(); }
    // "DBType: <type>, UseSSH: -1|0, UseUnicode: <text>"
    QString GetDescription() const override;

    virtual void LoadFromConnection(const platform::TUniConnection& connection) = 0;
    virtual void ApplyToConnection(platform::TUniConnection& connection) const = 0;
    virtual QString GetDBType() const = 0;
    // UseSSH from the tunnel's state, the SSH settings from the tunnel, then the connection.
    virtual void LoadFromConnections(const platform::TUniConnection& connection,
                                     const TSSHConnection& tunnel);
    // The SSH settings into the tunnel (which is not opened here), then the connection.
    virtual void ApplyToConnections(platform::TUniConnection& connection,
                                    TSSHConnection& tunnel) const;
    virtual void InitConnection(platform::TUniConnection& connection) {}
    virtual void AfterLogon(platform::TUniConnection& connection) {}
    virtual QString GetConnectionName(const platform::TUniConnection& connection) const;

protected:
    void ReadRegistry(platform::TRegistryStore& store, const QString& key) override;
    void WriteRegistry(platform::TRegistryStore& store, const QString& key) override;
    void ReadIni(platform::TIniFile& ini, const QString& section) override;
    void WriteIni(platform::TIniFile& ini, const QString& section) override;
};

// SQL Server: server (with an optional instance after "\"), port, database, authentication.
class TMsSqlDBLogonOption : public TDBLogonOption {
public:
    QUARVEL_CLASS(TMsSqlDBLogonOption)
    QString Server;
    QString Port;
    QString Database;
    QString Authentication; // "Windows Authentication" or "SQL Server Authentication"

    bool Check() override;
    QString GetDBType() const override { return QStringLiteral("SQL Server"); }
    // mssql_username, mssql_password, mssql_server, mssql_port, mssql_database, mssql_auth; each
    // falls back to its short name (username, password, ...) when empty.
    void LoadFromCmdLine(const TNameValueList& params) override;
    QString GetCmdLineParams() const override { return CmdLineParams(false); }
    QString GetShownCmdLineParams() const override { return CmdLineParams(true); }
    void LoadFromConnection(const platform::TUniConnection& connection) override;
    void ApplyToConnection(platform::TUniConnection& connection) const override;
    // Whether Authentication selects a SQL Server login ("SQL Server Authentication" or
    // "server", in any letter case).
    bool IsServerAuthentication() const;

protected:
    QString CmdLineParams(bool maskPassword) const;
    void ReadRegistry(platform::TRegistryStore& store, const QString& key) override;
    // Windows authentication stores no user name and no password.
    void WriteRegistry(platform::TRegistryStore& store, const QString& key) override;
    void ReadIni(platform::TIniFile& ini, const QString& section) override;
    void WriteIni(platform::TIniFile& ini, const QString& section) override;
};

} // namespace quarvel
