/*
 * Brings up an sshd process on first use and takes it down when the test program exits. The
 * constructor checks what the machine offers, and Start then makes keys, account, configuration
 * and process in that order, each step using names and paths set before it. A failure becomes text
 * in FSkipReason instead of an exception, so callers need to look there before using the port or
 * account. The destructor undoes what was reached, going by FProcess and FUserCreated.
 */
#include "support/SshServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QUuid>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace quarvel::test {

namespace {

const QString KSshd = QStringLiteral("/usr/sbin/sshd");
const QString KAccountPrefix = QStringLiteral("qvssh");

// Runs a program to its end; returns its standard output, or raises with what it printed.
QString Run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(program, arguments);
    // chpasswd reads until end of input, so without closing the channel it would wait until the
    // timeout below.
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    // Also raises when the program cannot be started or takes over 30 seconds. The message names
    // the arguments but not the input, which may hold a password.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error((program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) +
                                  QStringLiteral(" failed: ") +
                                  QString::fromLocal8Bit(process.readAllStandardError()))
                                     .toStdString());
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

// Binding to port 0, left by the zeroed address, makes the kernel pick a free port, which
// getsockname reads back. Nothing holds the port after close, so it should be used soon.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Accounts of earlier runs whose process is gone ("qvssh<pid>").
void RemoveStaleAccounts() {
    QFile passwd(QStringLiteral("/etc/passwd"));
    if (!passwd.open(QIODevice::ReadOnly))
        return;
    const QRegularExpression name(QStringLiteral("^%1(\\d+):").arg(KAccountPrefix));
    for (const QByteArray& line : passwd.readAll().split('\n')) {
        const auto match = name.match(QString::fromLatin1(line));
        if (!match.hasMatch())
            continue;
        // A number too large for int becomes 0; kill(0, 0) then asks about the caller's own
        // process group, succeeds, and the account stays.
        const pid_t pid = match.captured(1).toInt();
        // Signal 0 delivers nothing and only tests whether the process exists. An error other than
        // ESRCH keeps the account.
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            QProcess::execute(QStringLiteral("userdel"),
                              {QStringLiteral("-f"), KAccountPrefix + match.captured(1)});
    }
}

} // namespace

// The port counts on the first call only: later calls get the same server, still forwarding to the
// first port, or the same skip reason.
TSshServer& TSshServer::Instance(int forwardPort) {
    static TSshServer server(forwardPort);
    return server;
}

TSshServer::TSshServer(int forwardPort) {
    if (::geteuid() != 0)
        FSkipReason = QStringLiteral("starting sshd with a throwaway account needs root");
    else if (!QFileInfo(KSshd).isExecutable())
        FSkipReason = QStringLiteral("sshd is not installed (scripts/setup.sh installs "
                                     "openssh-server)");
    else if (forwardPort <= 0)
        FSkipReason = QStringLiteral("no test double to forward to");
    if (!FSkipReason.isEmpty())
        return;
    // Caught here so that the constructor completes. The destructor runs only for a completed
    // object, and it must still remove an account that Start made before failing.
    try {
        Start(forwardPort);
    } catch (const std::exception& e) {
        FSkipReason =
            QStringLiteral("sshd could not be started: ") + QString::fromLocal8Bit(e.what());
    }
}

void TSshServer::Start(int forwardPort) {
    RemoveStaleAccounts();
    const QString dir = FDir.path();
    const QString hostKey = dir + QStringLiteral("/host_ed25519");
    const QString otherKey = dir + QStringLiteral("/other_ed25519");
    const QString clientKey = ClientKeyFile();
    for (const QString& key : {hostKey, otherKey, clientKey})
        Run(QStringLiteral("ssh-keygen"),
            {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"),
             QStringLiteral("-N"), QString(), QStringLiteral("-f"), key});
    // ssh-keygen prints a line like "256 MD5:aa:bb:... comment (ED25519)"; the second word without
    // its prefix is the fingerprint.
    FFingerprint = Run(QStringLiteral("ssh-keygen"),
                       {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("md5"),
                        QStringLiteral("-f"), hostKey + QStringLiteral(".pub")})
                       .section(QLatin1Char(' '), 1, 1)
                       .remove(QStringLiteral("MD5:"));
    // the account reads its authorized keys itself: the folder is passable, the file readable
    QFile::copy(clientKey + QStringLiteral(".pub"), dir + QStringLiteral("/authorized_keys"));
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                   QFileDevice::ExeOther);
    QFile::setPermissions(dir + QStringLiteral("/authorized_keys"),
                          QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QFile other(otherKey + QStringLiteral(".pub"));
    if (other.open(QIODevice::ReadOnly))
        FOtherKey = QString::fromLatin1(other.readAll()).section(QLatin1Char(' '), 0, 1);

    // The process id keeps parallel runs apart and lets RemoveStaleAccounts tell later whether the
    // owner still lives.
    FUserName = KAccountPrefix + QString::number(::getpid());
    FPassword = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Run(QStringLiteral("useradd"),
        {QStringLiteral("-M"), QStringLiteral("-N"), QStringLiteral("-d"),
         QStringLiteral("/nonexistent"), QStringLiteral("-s"), QStringLiteral("/usr/sbin/nologin"),
         FUserName});
    // Set between the two commands: a failed useradd leaves nothing to remove, while a failed
    // chpasswd leaves an account that the destructor must delete.
    FUserCreated = true;
    // Standard input keeps the password out of the process list.
    Run(QStringLiteral("chpasswd"), {}, (FUserName + QLatin1Char(':') + FPassword).toUtf8());

    QDir().mkpath(QStringLiteral("/run/sshd")); // sshd's privilege separation folder
    FPort = FreeLoopbackPort();
    const QString config = dir + QStringLiteral("/sshd_config");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write sshd_config");
    // The first arg fills %1, the call with three texts fills %2, both %3 and %4 together, and the
    // last fills %5, so their order matters. Tunnels work despite ForceCommand because forwarding
    // needs no session. StrictModes is off since the key file lies in a temporary folder outside
    // the account's home.
    file.write(QStringLiteral("Port %1\n"
                              "ListenAddress 127.0.0.1\n"
                              "HostKey %2\n"
                              "PidFile %3/sshd.pid\n"
                              "UsePAM no\n"
                              "PasswordAuthentication yes\n"
                              "KbdInteractiveAuthentication no\n"
                              "PubkeyAuthentication yes\n"
                              "AuthorizedKeysFile %3/authorized_keys\n"
                              "PermitRootLogin no\n"
                              "AllowUsers %4\n"
                              "AllowTcpForwarding local\n"
                              "PermitOpen 127.0.0.1:%5\n"
                              "GatewayPorts no\n"
                              "X11Forwarding no\n"
                              "AllowAgentForwarding no\n"
                              "PermitTTY no\n"
                              "ForceCommand /usr/sbin/nologin\n"
                              "StrictModes no\n"
                              "MaxStartups 100\n"
                              "LogLevel VERBOSE\n")
                   .arg(FPort)
                   .arg(hostKey, dir, FUserName)
                   .arg(forwardPort)
                   .toUtf8());
    file.close();

    FProcess = std::make_unique<QProcess>();
    FProcess->setStandardOutputFile(dir + QStringLiteral("/sshd.log"));
    // Both streams share one log, so this one appends instead of truncating it.
    FProcess->setStandardErrorFile(dir + QStringLiteral("/sshd.log"), QIODevice::Append);
    // -D keeps sshd in the foreground, so that FProcess is the server itself and can be stopped;
    // -e sends its log to standard error and so to sshd.log.
    FProcess->start(KSshd,
                    {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config});
    for (int i = 0; i < 100 && !Accepts(FPort); ++i) {
        if (FProcess->state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    if (!Accepts(FPort)) {
        QFile log(dir + QStringLiteral("/sshd.log"));
        log.open(QIODevice::ReadOnly);
        throw std::runtime_error(("sshd did not start: " + log.readAll()).toStdString());
    }
}

TSshServer::~TSshServer() {
    // Null when Start was not reached or failed early. SIGTERM comes first, SIGKILL after five
    // seconds. FDir is destroyed after this body, so the configuration and log outlast the
    // process.
    if (FProcess) {
        FProcess->terminate();
        if (!FProcess->waitForFinished(5000)) {
            FProcess->kill();
            FProcess->waitForFinished();
        }
    }
    if (FUserCreated)
        QProcess::execute(QStringLiteral("userdel"), {QStringLiteral("-f"), FUserName});
}

} // namespace quarvel::test
