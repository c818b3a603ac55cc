#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quarvel {

namespace platform {
class TIniFile;
class TRegistryStore;
} // namespace platform

class TSSHConnection;

// The SSH settings of a logon: stored with a recent-logon entry or in a session or batch file
// section whose "UseSSH" is on. The password is plain in memory and enciphered when stored.
class TSSHConnectionOption {
public:
    QString Host;
    int Port = 0;
    QString UserName;
    bool SavePassword = false;
    QString Password;
    bool PasswordEncrypted = false; // the password read was stored enciphered

    void LoadFromTunnel(const TSSHConnection& tunnel);
    // Host, port, user and password; the tunnel's authentication kind and ports stay.
    void ApplyToTunnel(TSSHConnection& tunnel) const;

    // The values of a recent-logon entry key. A missing "SSHPort" or "SSHSavePassword" is a read
    // error ("Invalid data type for 'SSHPort'"). The password is written only when SavePassword
    // is on.
    void LoadFromRegistry(platform::TRegistryStore& store, const QString& key);
    void SaveToRegistry(platform::TRegistryStore& store, const QString& key) const;
    // The keys of a session or batch file section; the password is written whenever it is set.
    void LoadFromIni(platform::TIniFile& ini, const QString& section);
    void SaveToIni(platform::TIniFile& ini, const QString& section) const;
};

// Answers the question asked for a server key seen for the first time: true to trust it, false
// to refuse it, nothing when nobody can be asked (a run without a window).
using TServerKeyQuestion = std::function<std::optional<bool>(const QString& question)>;

// A local port forward through an SSH server: connections to 127.0.0.1:LocalPort are carried to
// Host:RemotePort (as the SSH server resolves Host) by a worker thread, one direct-tcpip channel
// per connection. The database connection then uses 127.0.0.1 and LocalPort.
//
// Server keys are checked against a known-hosts file in the application data folder. A key seen
// for the first time is trusted only when the user says so (ServerKeyQuestion, else the
// application's confirmation box); a key that differs from the stored one is always refused.
class TSSHConnection {
public:
    QString Host;
    int Port = 0;
    QString UserName;
    QString AuthKind = QStringLiteral("Password"); // any other text: public-key authentication
    QString Password;                              // plain; a key's passphrase for a key logon
    // Public-key logon: this private key file; empty: the agent and the keys of ~/.ssh.
    QString KeyFile;
    int LocalPort = 4217; // the local end; keeps the port the last Open found
    int RemotePort = 0;   // the database port on the far side
    int TimeoutSeconds = 15;
    TServerKeyQuestion ServerKeyQuestion; // unset: the application's confirmation box

    TSSHConnection();
    ~TSSHConnection();
    TSSHConnection(const TSSHConnection&) = delete;
    TSSHConnection& operator=(const TSSHConnection&) = delete;

    // Connects, checks the server key, authenticates, finds a free local port and starts
    // forwarding. Errors of the SSH server and the local port pass out as exceptions.
    void Open();
    // Stops forwarding (joining the worker) and disconnects. Harmless when nothing is open.
    void Close();
    // Whether the forward runs over a live SSH connection.
    bool IsConnected() const;
    // Why the SSH server last refused to carry a connection (empty when it never did); cleared
    // by the call.
    QString TakeForwardError();

    // Moves LocalPort to the first of LocalPort and the 19 ports above it that is free;
    // raises "Can not use SSH tunneling: bing listen port error." when all 20 are in use.
    void FindFreeLocalPort();
    // Whether a local port is taken: binding it on 127.0.0.1 fails.
    static bool IsPortListening(int port);

    // The known-hosts file ("known_hosts" in the application data folder unless set).
    QString KnownHostsFile() const;
    void SetKnownHostsFile(const QString& fileName) { FKnownHostsFile = fileName; }

    // The question asked for an unknown server key, with the key's MD5 fingerprint
    // ("aa:bb:...") and size.
    static QString ServerKeyQuestionText(const QString& fingerprint, int bits);

private:
    struct TSession;
    class TForwarder;

    void ApplyClientSettings();
    void ValidateServerKey();
    void Authenticate();

    std::unique_ptr<TSession> FSession;
    std::unique_ptr<TForwarder> FForwarder;
    QString FKnownHostsFile;
};

} // namespace quarvel
