#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace quarvel::test {

// A real OpenSSH server on a loopback port, for the tunnel tests: its own configuration and host
// key, password (or public-key) logon without PAM for a throwaway account with no login shell, and
// forwarding only to the one port it is started for. The account is created for the run and removed
// afterwards (accounts left by a crashed run are removed at the next start).
class TSshServer {
public:
    // Started on first use, forwarding to 127.0.0.1:forwardPort.
    static TSshServer& Instance(int forwardPort);
    ~TSshServer();
    TSshServer(const TSshServer&) = delete;
    TSshServer& operator=(const TSshServer&) = delete;

    // Why no server could be started here (not root, no sshd); empty when it runs.
    const QString& SkipReason() const { return FSkipReason; }
    int Port() const { return FPort; }
    const QString& UserName() const { return FUserName; }
    const QString& Password() const { return FPassword; }
    // The host key's MD5 fingerprint as "aa:bb:..." (from ssh-keygen).
    const QString& Md5Fingerprint() const { return FFingerprint; }
    // A private key the server takes for the account (public-key logon).
    QString ClientKeyFile() const { return FDir.path() + QStringLiteral("/client_ed25519"); }
    // A public key of the same kind that is not the server's ("ssh-ed25519 AAAA...").
    const QString& OtherPublicKey() const { return FOtherKey; }

private:
    explicit TSshServer(int forwardPort);
    void Start(int forwardPort);

    QTemporaryDir FDir;
    std::unique_ptr<QProcess> FProcess;
    QString FSkipReason;
    QString FUserName;
    QString FPassword;
    QString FFingerprint;
    QString FOtherKey;
    int FPort = 0;
    bool FUserCreated = false;
};

} // namespace quarvel::test
