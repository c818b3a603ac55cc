#pragma once

#include "db/DBLogonOption.h"
#include "platform/UniConnection.h"

#include <memory>

namespace quarvel {

enum class TFormUseMode { fumConfig, fumSingleLogon, fumMultiLogon, fumSwitchLogon };

// The logon dialog as the logon sees it. The window layer registers the dialog of each database
// type under its role name ("LogonForm"); what does not need a window lives here.
class TDBLogonForm : public TObject {
public:
    // Stores the connection (not owned) and prepares the form for it.
    void SetConnection(platform::TUniConnection* connection);
    platform::TUniConnection* Connection() const { return FConnection; }
    void SetDBLogonOption(TDBLogonOption* option) { FOption = option; }
    // The tunnel a logon with "UseSSH" goes through (not owned).
    void SetSSHConnection(TSSHConnection* tunnel) { FSSH = tunnel; }
    TSSHConnection* SSHConnection() const { return FSSH; }
    TDBLogonOption* DBLogonOption() const { return FOption; }
    virtual void SetFormUseMode(TFormUseMode mode) { FMode = mode; }
    TFormUseMode FormUseMode() const { return FMode; }
    // Shows the dialog and returns when it closes.
    virtual void ShowModal() = 0;

    // The fields into the option, the option into the connection, connect; when the connection
    // is open, the logon becomes the recent entry of its name and the last server of the role.
    void ConnectAndRemember();
    // "Source" or "Dest" when the program holds two different databases; else empty.
    QString GetRole() const;
    // The recent entry into the option and the fields.
    void LoadRecentEntry(const QString& entryName);

protected:
    virtual void InitForm() = 0;
    virtual bool CheckInput() = 0;
    virtual void BeforeConnect() {}
    virtual QString GetErrorHint() const { return QString(); }
    virtual void LoadFromOption(TDBLogonOption& option) = 0;
    virtual void SaveToOption(TDBLogonOption& option) = 0;
    // Through the tunnel when the option says "UseSSH"; then connects.
    virtual void Connect();
    // The option's settings into the tunnel (when there is one) and the connection.
    void ApplyOption();

private:
    platform::TUniConnection* FConnection = nullptr;
    TDBLogonOption* FOption = nullptr;
    TSSHConnection* FSSH = nullptr;
    TFormUseMode FMode = TFormUseMode::fumSingleLogon;
};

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
    TSSHConnection& SSHConnection() const { return *FSSH; }

    // Shows the logon dialog (made on first use); returns whether the connection is open after.
    bool ShowLogon();
    // Each returns whether the connection is open; a failure raises "Can not via cmd login
    // database <name>. <reason>" (or "via ini"). A section with "UseSSH" on connects through
    // the tunnel; its failure raises "Can not via ini login database <name>. At SSH connect:
    // <reason>". The command line opens no tunnel.
    bool LoginByCmd(const TNameValueList& params);
    bool LoginByIni(const QString& fileName, const QString& section);
    // Disconnects the connection, then the tunnel.
    void Logoff();
    // Runs the dialect's test statement; when the connection is not usable, connects again. A
    // failure of that is reported (the error hook of the application, else the log).
    bool EnsureConnected();
    QString GetConnectionName() const { return FOption->GetConnectionName(*FConnection); }
    // SQL Server keeps the database of the logon.
    void SetDatabase(const QString& name);

private:
    // Connects; a failure is raised as "Can not via <via> login database <name>. <reason>".
    bool ConnectAs(const QString& via);

    QString FDBType;
    std::unique_ptr<platform::TUniConnection> FConnection;
    std::unique_ptr<TSSHConnection> FSSH;
    std::unique_ptr<TDBLogonOption> FOption;
    std::unique_ptr<TDBLogonForm> FForm;
};

} // namespace quarvel
