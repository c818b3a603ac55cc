/*
 * Carries database connections through an SSH server with libssh, and moves the SSH settings of a
 * logon between a tunnel, the registry store and ini sections. Open runs a fixed order: options,
 * connect, server key check, logon, free local port, listening socket, and then a TForwarder whose
 * thread does the carrying. From there until Close the libssh session is worked by that thread
 * alone, while the owner learns its state through an atomic flag and an error text under a mutex.
 * Close therefore ends the forwarder before it frees the session.
 */
#include "db/SSHConnection.h"
#include "platform/Paths.h"

#include "app/App.h"
#include "app/Log.h"
#include "app/Settings.h"
#include "db/PasswordCipher.h"
#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "platform/RegistryStore.h"

#include <libssh/libssh.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quarvel {

namespace {

// These names are shared by the registry and the ini form of the settings. Changing one makes the
// values already stored under the old name unreadable in both places.
const QString KHost = QStringLiteral("SSHHost");
const QString KPort = QStringLiteral("SSHPort");
const QString KUserName = QStringLiteral("SSHUserName");
const QString KSavePassword = QStringLiteral("SSHSavePassword");
const QString KPasswordEncrypted = QStringLiteral("SSHPasswordEncrypted");
const QString KPassword = QStringLiteral("SSHPassword");

// Turns an absent integer into an exception instead of a default. The message names the value and
// not the key, so the same text comes for any entry.
qint32 ReadRequiredInteger(platform::TRegistryStore& store, const QString& key,
                           const QString& name) {
    const std::optional<qint32> value = store.ReadInteger(key, name);
    if (!value)
        throw Exception(QStringLiteral("Invalid data type for '%1'").arg(name));
    return *value;
}

// Takes the error number as an argument instead of reading errno, so that callers can save errno
// before a close() that may change it. strerror answers in the locale's encoding, hence
// fromLocal8Bit.
QString ErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A socket bound to 127.0.0.1:port, or -1 with errno set.
int BindLoopback(int port) {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process may start; an inherited copy
    // would hold the port after the tunnel is closed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // SO_REUSEADDR lets the port be bound again while old connections on it are still in
    // TIME_WAIT. A port with a listening socket still fails on Linux, which is what
    // IsPortListening relies on.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Bound to the loopback address, the port can be reached from this machine and not from the
    // network.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close() may overwrite errno, and Open reports the reason of the failed bind, so the
        // number is kept across it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Sends everything unless the stop signal comes first (a client that stops reading must not keep
// the tunnel from closing).
bool SendAll(int fd, int stopFd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_DONTWAIT makes this one call non-blocking although the socket itself blocks, so the
        // waiting happens in the poll below, where the stop signal is seen too. MSG_NOSIGNAL turns
        // a closed peer into an error instead of a SIGPIPE that would end the process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            // A send may take less than it was given: of 65536 bytes with 10000 taken, the pointer
            // moves on by 10000 and 55536 remain for the next turn.
            data += sent;
            size -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        // Waits without a time limit for room in the client's socket or for the stop byte. That
        // byte is not read here, so the pipe stays readable and Run sees the stop as well.
        pollfd wait[2] = {{fd, POLLOUT, 0}, {stopFd, POLLIN, 0}};
        if (::poll(wait, 2, -1) < 0 && errno != EINTR)
            return false;
        if (wait[1].revents != 0)
            return false;
    }
    return true;
}

// The size in bits of a public key, read from its SSH encoding (RSA and DSA: the modulus or
// prime; the elliptic curves by name).
int KeyBits(ssh_key key) {
    // The elliptic curve types have a fixed size, so their name is enough. RSA and DSA leave the
    // switch and are measured from the encoded key; a type not listed gives 0.
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_ED25519:
        return 256;
    case SSH_KEYTYPE_ECDSA_P256:
        return 256;
    case SSH_KEYTYPE_ECDSA_P384:
        return 384;
    case SSH_KEYTYPE_ECDSA_P521:
        return 521;
    case SSH_KEYTYPE_RSA:
    case SSH_KEYTYPE_DSS:
        break;
    default:
        return 0;
    }
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK)
        return 0;
    // The decoded key is a copy of its own, so libssh's text can be freed before the parsing
    // starts.
    const QByteArray blob = QByteArray::fromBase64(QByteArray(base64));
    ssh_string_free_char(base64);
    const auto* data = reinterpret_cast<const unsigned char*>(blob.constData());
    const auto size = static_cast<size_t>(blob.size());
    // string type, then (RSA) mpint e, mpint n or (DSA) mpint p
    size_t at = 0;
    // Reads a big-endian four-byte length and moves past it; the bytes 00 00 01 01 give 257. The
    // result is true only when that many bytes are still there, so a cut-off key can not lead the
    // reads past its end.
    const auto next = [&](size_t& length) {
        if (at + 4 > size)
            return false;
        length = (size_t(data[at]) << 24) | (size_t(data[at + 1]) << 16) |
                 (size_t(data[at + 2]) << 8) | size_t(data[at + 3]);
        at += 4;
        return at + length <= size;
    };
    int bits = 0;
    size_t length = 0;
    const bool rsa = ssh_key_type(key) == SSH_KEYTYPE_RSA;
    if (next(length)) {
        at += length;
        if (rsa && next(length))
            at += length;
        if (next(length)) {
            // An mpint whose highest bit is set is preceded by a zero byte to keep it positive.
            // Such bytes are not part of the size and are skipped.
            size_t first = at;
            while (first < at + length && data[first] == 0)
                ++first;
            if (first < at + length) {
                // Whole bytes below the top one count 8 bits, then the top byte adds its used
                // bits. A 2048-bit modulus has length 257 with one leading zero: 255 * 8 = 2040,
                // and a top byte of 0x80 or more adds 8.
                bits = static_cast<int>((at + length - first - 1) * 8);
                for (unsigned char top = data[first]; top != 0; top >>= 1)
                    ++bits;
            }
        }
    }
    return bits;
}

// Writes the hash as two lower-case hex digits per byte with colons between, so a byte of 10
// becomes "0a" and the 16 bytes of an MD5 give 47 characters. A hash that can not be made gives an
// empty text.
QString Md5Fingerprint(ssh_key key) {
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_MD5, &hash, &length) != 0)
        return QString();
    QStringList bytes;
    for (size_t i = 0; i < length; ++i)
        bytes.append(QStringLiteral("%1").arg(hash[i], 2, 16, QLatin1Char('0')));
    ssh_clean_pubkey_hash(&hash);
    return bytes.join(QLatin1Char(':'));
}

} // namespace

// --- TSSHConnectionOption ---

void TSSHConnectionOption::LoadFromTunnel(const TSSHConnection& tunnel) {
    // A tunnel has no SavePassword or PasswordEncrypted, so both keep the values they had in this
    // object.
    Host = tunnel.Host;
    Port = tunnel.Port;
    UserName = tunnel.UserName;
    Password = tunnel.Password;
}

// The copied values count from the tunnel's next Open; a forward that is already running keeps the
// host and session it was started with.
void TSSHConnectionOption::ApplyToTunnel(TSSHConnection& tunnel) const {
    tunnel.Host = Host;
    tunnel.Port = Port;
    tunnel.UserName = UserName;
    tunnel.Password = Password;
}

// The fields are filled in order, and a required value that is missing throws on the way. Without
// "SSHPort", Host is already the new one while the other fields are still the old ones.
void TSSHConnectionOption::LoadFromRegistry(platform::TRegistryStore& store, const QString& key) {
    store.CreateKey(key);
    Host = store.ReadString(key, KHost).value_or(QString());
    Port = ReadRequiredInteger(store, key, KPort);
    UserName = store.ReadString(key, KUserName).value_or(QString());
    SavePassword = ReadRequiredInteger(store, key, KSavePassword) != 0;
    // Existence is asked first, so an entry without this value is read as one with a plain
    // password. A direct required read would reject such an entry.
    PasswordEncrypted = store.ValueExists(key, KPasswordEncrypted) &&
                        ReadRequiredInteger(store, key, KPasswordEncrypted) != 0;
    // The flag has to be read before this line, since it tells StoredPasswordText which form the
    // stored text has.
    Password =
        StoredPasswordText(store.ReadString(key, KPassword).value_or(QString()), PasswordEncrypted);
}

void TSSHConnectionOption::SaveToRegistry(platform::TRegistryStore& store,
                                          const QString& key) const {
    store.WriteString(key, KHost, Host);
    store.WriteInteger(key, KPort, Port);
    store.WriteString(key, KUserName, UserName);
    store.WriteInteger(key, KSavePassword, SavePassword ? 1 : 0);
    // Written as 1 without a condition, because the password below is stored either enciphered or
    // empty.
    store.WriteInteger(key, KPasswordEncrypted, 1);
    // With SavePassword off an empty text is written instead of nothing, which replaces a password
    // stored there earlier.
    store.WriteString(key, KPassword,
                      SavePassword && !Password.isEmpty() ? EncryptPassword(Password) : QString());
}

// Unlike the registry form, a missing value is no error here: the port becomes 22 and both flags
// become false.
void TSSHConnectionOption::LoadFromIni(platform::TIniFile& ini, const QString& section) {
    Host = ini.ReadString(section, KHost, QString());
    Port = ini.ReadInteger(section, KPort, 22);
    UserName = ini.ReadString(section, KUserName, QString());
    SavePassword = ini.ReadBool(section, KSavePassword, false);
    PasswordEncrypted = ini.ReadBool(section, KPasswordEncrypted, false);
    Password = StoredPasswordText(ini.ReadString(section, KPassword, QString()), PasswordEncrypted);
}

void TSSHConnectionOption::SaveToIni(platform::TIniFile& ini, const QString& section) const {
    ini.WriteString(section, KHost, Host);
    ini.WriteInteger(section, KPort, Port);
    ini.WriteString(section, KUserName, UserName);
    ini.WriteBool(section, KSavePassword, SavePassword);
    // Must agree with the line below, which stores no plain text; LoadFromIni hands this flag to
    // StoredPasswordText to decide how to read the password.
    ini.WriteBool(section, KPasswordEncrypted, true);
    ini.WriteString(section, KPassword, Password.isEmpty() ? QString() : EncryptPassword(Password));
}

// --- the SSH session ---

struct TSSHConnection::TSession {
    // Owns the libssh handle. ssh_new may return null, so ApplyClientSettings checks it after
    // construction and the destructor accepts it.
    ssh_session Handle = ssh_new();
    ~TSession() {
        if (Handle == nullptr)
            return;
        if (ssh_is_connected(Handle))
            ssh_disconnect(Handle);
        ssh_free(Handle);
    }
    // The text lives in the session, so it has to be fetched before the session is reset. Open
    // builds its message first for that reason.
    QString Error() const { return QString::fromUtf8(ssh_get_error(Handle)); }
};

// --- the forwarding worker ---

// Accepts connections on the listening socket and carries each over its own direct-tcpip
// channel. After Open hands the session over, only this thread touches it until Stop returns.
class TSSHConnection::TForwarder {
public:
    // Takes over the listener: it is closed here when the pipe fails, otherwise by the worker as
    // Run ends, so the caller must not close it. The session is borrowed and has to outlive this
    // object.
    TForwarder(ssh_session session, int listener, QString host, int remotePort, int localPort,
               int keepAliveSeconds)
        : FSession(session), FListener(listener), FHost(std::move(host)), FRemotePort(remotePort),
          FLocalPort(localPort), FKeepAliveSeconds(keepAliveSeconds) {
        if (::pipe2(FWake, O_CLOEXEC) != 0) {
            const int error = errno;
            ::close(FListener);
            throw Exception(QStringLiteral("Can not start the SSH tunnel: ") + ErrorText(error));
        }
        FThread = std::thread([this] { Run(); });
    }

    // The byte wakes the worker from poll, and it waits in the pipe if the worker is busy. The
    // pipe is closed only after the join, because the worker polls its read end until it leaves.
    ~TForwarder() {
        const char stop = 1;
        (void)!::write(FWake[1], &stop, 1);
        FThread.join();
        ::close(FWake[0]);
        ::close(FWake[1]);
    }

    bool SessionLost() const { return FSessionLost.load(); }
    // Hands the text out once: the exchange under the lock leaves an empty text, so an error
    // stored by the worker meanwhile is neither lost nor reported twice.
    QString TakeError() {
        const std::lock_guard<std::mutex> lock(FErrorMutex);
        return std::exchange(FError, QString());
    }

private:
    // One accepted client and its channel. Each direction can end on its own; the link is removed
    // when both have ended or when Broken is set.
    struct TLink {
        int Fd = -1;
        ssh_channel Channel = nullptr;
        bool LocalEof = false;
        bool RemoteEof = false;
        bool Broken = false;
    };

    // Serves all links from one thread. A round polls, looks for the stop byte, sends the
    // keep-alive when due, accepts a client, moves data both ways and drops finished links.
    void Run() {
        std::vector<char> buffer(64 * 1024);
        std::list<TLink> links;
        std::vector<pollfd> fds;
        // a dead server is noticed: a message the server ignores goes out while idle, and the
        // socket gives up when its data stays unacknowledged (TCP_USER_TIMEOUT, set at Open)
        using TClock = std::chrono::steady_clock;
        // Never shorter than 5 seconds: a timeout of 2 gives 5, the default 15 stays 15.
        const auto interval = std::chrono::seconds(std::max(5, FKeepAliveSeconds));
        TClock::time_point lastKeepAlive = TClock::now();
        for (;;) {
            // libssh may already have taken channel data off the socket into its own buffers, and
            // poll does not see that. When there is some, the poll below does not wait at all.
            bool buffered = false;
            for (TLink& link : links)
                if (!link.Broken && ssh_channel_poll(link.Channel, 0) > 0)
                    buffered = true;
            // The order is fixed: 0 is the wake pipe, 1 the listener, 2 the SSH socket, and from 3
            // on the links in list order. The index counting below depends on it.
            fds.clear();
            fds.push_back({FWake[0], POLLIN, 0});
            fds.push_back({FListener, POLLIN, 0});
            fds.push_back({ssh_get_fd(FSession), POLLIN, 0});
            // poll ignores a descriptor of -1. A client that has finished sending thus keeps its
            // place in the order without waking the loop over and over.
            for (const TLink& link : links)
                fds.push_back({link.LocalEof ? -1 : link.Fd, POLLIN, 0});
            // Waits at most half a second, so that the keep-alive time and the state of the
            // session are looked at even when nothing arrives.
            if (::poll(fds.data(), fds.size(), buffered ? 0 : 500) < 0 && errno != EINTR)
                break;
            if (fds[0].revents != 0)
                break;
            const TClock::time_point now = TClock::now();
            // Measured from the last keep-alive and not from the last data, so it also goes out on
            // a busy tunnel.
            if (now - lastKeepAlive >= interval) {
                lastKeepAlive = now;
                if (ssh_send_ignore(FSession, "keepalive") != SSH_OK) {
                    FSessionLost = true;
                    break;
                }
            }
            if (fds[1].revents & POLLIN)
                Accept(links);
            size_t index = 3;
            for (TLink& link : links) {
                // Accept may have just appended a link that was not polled. With two links polled,
                // fds has 5 entries and the new third link has index 5, so it gets no events in
                // this round.
                const short events = index < fds.size() ? fds[index].revents : 0;
                ++index;
                // Any event leads to a read, including a hang-up or an error, because recv then
                // tells which of them it is.
                if (events != 0 && !link.Broken)
                    FromLocal(link, buffer);
                // Asked for every working link whatever poll said: all channels share the one SSH
                // socket, so its event does not tell whose data came.
                if (!link.Broken)
                    FromRemote(link, buffer);
            }
            links.remove_if([](TLink& link) {
                if (!link.Broken && !(link.LocalEof && link.RemoteEof))
                    return false;
                Release(link);
                return true;
            });
            if (ssh_is_connected(FSession) == 0) {
                FSessionLost = true;
                break;
            }
        }
        // Channels belong to the session and must be freed before it; Close frees the session only
        // after this thread has been joined.
        for (TLink& link : links)
            Release(link);
        // a lost session takes no more connections: they are refused instead of left waiting
        ::close(FListener);
        FListener = -1;
    }

    // Opening the channel waits for the server's answer on the worker thread, so the other links
    // pause until it comes. A failure costs this one client; the tunnel goes on.
    void Accept(std::list<TLink>& links) {
        const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ssh_channel channel = ssh_channel_new(FSession);
        if (channel == nullptr ||
            ssh_channel_open_forward(channel, FHost.toUtf8().constData(), FRemotePort, "127.0.0.1",
                                     FLocalPort) != SSH_OK) {
            {
                const std::lock_guard<std::mutex> lock(FErrorMutex);
                // Replaces an error nobody has fetched yet, so TakeForwardError reports the latest
                // refusal.
                FError = QStringLiteral("the SSH server did not forward to %1:%2: %3")
                             .arg(FHost)
                             .arg(FRemotePort)
                             .arg(QString::fromUtf8(ssh_get_error(FSession)));
            }
            if (channel != nullptr)
                ssh_channel_free(channel);
            ::close(fd); // after the error is kept: the client learns of it only now
            return;
        }
        links.push_back(TLink{fd, channel});
    }

    // Reads once per round, at most one buffer of 64 KiB, so a client that sends much does not
    // keep the others waiting.
    static void FromLocal(TLink& link, std::vector<char>& buffer) {
        const ssize_t got = ::recv(link.Fd, buffer.data(), buffer.size(), 0);
        if (got > 0) {
            if (ssh_channel_write(link.Channel, buffer.data(), static_cast<uint32_t>(got)) != got)
                link.Broken = true;
        } else if (got == 0) {
            // The client has finished sending but may still expect an answer. The end is passed on
            // to the server and the link stays for the other direction.
            link.LocalEof = true;
            ssh_channel_send_eof(link.Channel);
        } else if (errno != EINTR && errno != EAGAIN) {
            link.Broken = true;
        }
    }

    // Empties the channel before looking at its end, so the client gets the last bytes before its
    // socket is shut down for writing.
    void FromRemote(TLink& link, std::vector<char>& buffer) const {
        for (;;) {
            const int got = ssh_channel_read_nonblocking(link.Channel, buffer.data(),
                                                         static_cast<uint32_t>(buffer.size()), 0);
            if (got > 0) {
                if (!SendAll(link.Fd, FWake[0], buffer.data(), static_cast<size_t>(got))) {
                    link.Broken = true;
                    return;
                }
                continue;
            }
            if (got == SSH_ERROR) {
                link.Broken = true;
                return;
            }
            break;
        }
        // RemoteEof makes the shutdown happen once. After a mere end of data the client may still
        // send; a channel that is closed altogether takes nothing more, so the link ends at once.
        if (!link.RemoteEof &&
            (ssh_channel_is_eof(link.Channel) != 0 || ssh_channel_is_closed(link.Channel) != 0)) {
            link.RemoteEof = true;
            ::shutdown(link.Fd, SHUT_WR);
            if (ssh_channel_is_closed(link.Channel) != 0)
                link.Broken = true;
        }
    }

    // Frees both halves of a link and must run once for it: Run calls it as it removes the link,
    // or for those left when the loop ends.
    static void Release(TLink& link) {
        if (ssh_channel_is_open(link.Channel) != 0)
            ssh_channel_close(link.Channel);
        ssh_channel_free(link.Channel);
        ::close(link.Fd);
    }

    ssh_session FSession;
    int FListener;
    QString FHost;
    int FRemotePort;
    int FLocalPort;
    int FKeepAliveSeconds;
    // The read end [0] is polled by the worker and by SendAll, the write end [1] is used by the
    // destructor.
    int FWake[2] = {-1, -1};
    std::atomic<bool> FSessionLost{false};
    std::mutex FErrorMutex;
    QString FError;
    std::thread FThread;
};

// --- TSSHConnection ---

TSSHConnection::TSSHConnection() = default;

// Defined here because unique_ptr needs the complete types TSession and TForwarder to delete them.
TSSHConnection::~TSSHConnection() {
    Close();
}

// The file name is appended without a separator, so the folder returned by GetAppDataDir has to
// end in one.
QString TSSHConnection::KnownHostsFile() const {
    return FKnownHostsFile.isEmpty()
               ? GetAppDataDir(QStringLiteral("Quarvel")) + QStringLiteral("known_hosts")
               : FKnownHostsFile;
}

// The forwarder object stays after the session is lost, until Close; the flag is what tells a dead
// tunnel from a live one.
bool TSSHConnection::IsConnected() const {
    return FForwarder && !FForwarder->SessionLost();
}

QString TSSHConnection::TakeForwardError() {
    return FForwarder ? FForwarder->TakeError() : QString();
}

void TSSHConnection::Close() {
    FForwarder.reset(); // joins the worker before the session goes
    FSession.reset();
}

// Any failure to bind counts as taken, also a port this user may not bind. The answer holds for
// the moment of the call, so Open binds again and checks that result.
bool TSSHConnection::IsPortListening(int port) {
    const int fd = BindLoopback(port);
    if (fd < 0)
        return true;
    ::close(fd);
    return false;
}

void TSSHConnection::FindFreeLocalPort() {
    // From 4217 the ports 4217 to 4236 are tried. The 20th failure brings the budget to 0 and
    // throws before the port is raised again.
    int budget = 20;
    while (IsPortListening(LocalPort)) {
        if (--budget == 0)
            throw Exception(QStringLiteral("Can not use SSH tunneling: bing listen port error."));
        ++LocalPort;
    }
}

QString TSSHConnection::ServerKeyQuestionText(const QString& fingerprint, int bits) {
    return QStringLiteral("The authenticity of server can not be verified.\r\n"
                          "Fingerprint for the key received from server: ") +
           fingerprint + QStringLiteral(".\r\nKey length: ") + QString::number(bits) +
           QStringLiteral(" bits.\r\nAre you sure you want to continue connecting?");
}

// Ends a tunnel that is still open and starts with a new session, so calling Open again never
// mixes old and new settings.
void TSSHConnection::ApplyClientSettings() {
    Close();
    FSession = std::make_unique<TSession>();
    if (FSession->Handle == nullptr)
        throw Exception(QStringLiteral("Can not create an SSH session."));
    ssh_session s = FSession->Handle;
    const QByteArray host = Host.toUtf8();
    const QByteArray user = UserName.toUtf8();
    const QByteArray knownHosts = KnownHostsFile().toLocal8Bit();
    // ssh_options_set takes an untyped pointer and expects a given type behind it: unsigned int
    // for the port, long for the timeout, int for the switches. These variables must keep their
    // types.
    const unsigned int port = static_cast<unsigned int>(Port > 0 ? Port : 22);
    const long timeout = TimeoutSeconds;
    const int verbosity = SSH_LOG_NOLOG;
    const int processConfig = 0;
    ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    // only this program's settings: no ~/.ssh/config, no system-wide known hosts
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(s, SSH_OPTIONS_HOST, host.constData());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    // Without this option libssh logs on with the name of the local user.
    if (!user.isEmpty())
        ssh_options_set(s, SSH_OPTIONS_USER, user.constData());
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    // database traffic is request and answer: small packets must not wait for each other
    const int noDelay = 1;
    ssh_options_set(s, SSH_OPTIONS_NODELAY, &noDelay);
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData());
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, knownHosts.constData());
}

// Has to run between connect and Authenticate: the password must not go to a server whose key has
// not been accepted.
void TSSHConnection::ValidateServerKey() {
    ssh_session s = FSession->Handle;
    const QString server = Host + QLatin1Char(':') + QString::number(Port > 0 ? Port : 22);
    const ssh_known_hosts_e state = ssh_session_is_known_server(s);
    switch (state) {
    case SSH_KNOWN_HOSTS_OK:
        return;
    case SSH_KNOWN_HOSTS_CHANGED:
    // A different key, or a key of another type than the one on file, is refused without a
    // question; the user has to remove the stored line on purpose.
    case SSH_KNOWN_HOSTS_OTHER: {
        const QString message =
            QStringLiteral("The key of SSH server %1 has changed since it was accepted; the "
                           "connection is refused. Somebody may be posing as the server. If its "
                           "key was replaced on purpose, remove its line from %2.")
                .arg(server, KnownHostsFile());
        LogError(message);
        throw Exception(message);
    }
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        break;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        throw Exception(QStringLiteral("Can not check the key of SSH server %1: %2")
                            .arg(server, FSession->Error()));
    }

    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK)
        throw Exception(QStringLiteral("Can not read the key of SSH server %1: %2")
                            .arg(server, FSession->Error()));
    const QString fingerprint = Md5Fingerprint(key);
    const QString question = ServerKeyQuestionText(fingerprint, KeyBits(key));
    ssh_key_free(key);

    // Three outcomes: yes, no, or empty when nobody could be asked. Empty is refused like no, but
    // is also logged, since no user is there to see the reason.
    std::optional<bool> answer;
    if (ServerKeyQuestion)
        answer = ServerKeyQuestion(question);
    else if (AppHooks().AskOkCancel)
        answer = AppHooks().AskOkCancel(question);
    if (!answer) {
        const QString message =
            QStringLiteral("The key of SSH server %1 (fingerprint %2) is not known yet, and a "
                           "run without a window can not ask whether to trust it; the connection "
                           "is refused. Connect once from the window and accept the key.")
                .arg(server, fingerprint);
        LogError(message);
        throw Exception(message);
    }
    if (!*answer)
        throw Exception(QStringLiteral("The key of SSH server %1 was not accepted.").arg(server));
    // An accepted key that can not be stored ends the connection too; otherwise the same question
    // would come back at every Open.
    if (ssh_session_update_known_hosts(s) != SSH_OK)
        throw Exception(QStringLiteral("Can not store the key of SSH server %1 in %2: %3")
                            .arg(server, KnownHostsFile(), FSession->Error()));
    platform::MakePrivate(KnownHostsFile());
}

void TSSHConnection::Authenticate() {
    ssh_session s = FSession->Handle;
    int result = SSH_AUTH_ERROR;
    if (AuthKind == QStringLiteral("Password")) {
        result = ssh_userauth_password(s, nullptr, Password.toUtf8().constData());
    } else {
        const QByteArray passphrase = Password.toUtf8();
        // An empty password is passed as a null pointer, which means that no passphrase is given.
        const char* phrase = passphrase.isEmpty() ? nullptr : passphrase.constData();
        if (KeyFile.isEmpty()) {
            result = ssh_userauth_publickey_auto(s, nullptr, phrase);
        } else {
            ssh_key key = nullptr;
            if (ssh_pki_import_privkey_file(KeyFile.toLocal8Bit().constData(), phrase, nullptr,
                                            nullptr, &key) != SSH_OK)
                throw Exception(QStringLiteral("Can not read the SSH key file %1.").arg(KeyFile));
            result = ssh_userauth_publickey(s, nullptr, key);
            ssh_key_free(key);
        }
    }
    // A partial success counts as a refusal as well: the server then wants a further method, and
    // none is tried here.
    if (result != SSH_AUTH_SUCCESS)
        throw Exception(QStringLiteral("SSH server %1:%2 refused the logon of user %3. %4")
                            .arg(Host)
                            .arg(Port > 0 ? Port : 22)
                            .arg(UserName, FSession->Error()));
}

void TSSHConnection::Open() {
    ApplyClientSettings();
    if (ssh_connect(FSession->Handle) != SSH_OK) {
        const QString message = QStringLiteral("Can not connect to SSH server %1:%2. %3")
                                    .arg(Host)
                                    .arg(Port > 0 ? Port : 22)
                                    .arg(FSession->Error());
        FSession.reset();
        throw Exception(message);
    }
    // Whatever fails from here on drops the session before the exception leaves, so no logged-on
    // session remains without a forwarder.
    try {
        // keep-alive probes, and a send that stays unacknowledged for three timeouts fails
        const int fd = ssh_get_fd(FSession->Handle);
        if (fd >= 0) {
            // With the default of 15 seconds the first probe goes out after 15 idle seconds, 3
            // probes follow 15 seconds apart, and unacknowledged data fails the socket after 3 *
            // 15 * 1000 = 45000 ms.
            const int on = 1, idle = std::max(5, TimeoutSeconds), count = 3;
            const unsigned int userTimeout = static_cast<unsigned int>(3 * idle * 1000);
            ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
            ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
            ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
        }
        ValidateServerKey();
        Authenticate();
        // May raise LocalPort, so callers have to read the port after Open and not before.
        FindFreeLocalPort();
        // The port was free a moment ago, but another program may have taken it since; that case
        // ends in the exception below.
        const int listener = BindLoopback(LocalPort);
        if (listener < 0 || ::listen(listener, SOMAXCONN) != 0) {
            const int error = errno;
            if (listener >= 0)
                ::close(listener);
            throw Exception(QStringLiteral("Can not listen on 127.0.0.1:%1 for the SSH tunnel: %2")
                                .arg(LocalPort)
                                .arg(ErrorText(error)));
        }
        FForwarder = std::make_unique<TForwarder>(FSession->Handle, listener, Host, RemotePort,
                                                  LocalPort, TimeoutSeconds);
    } catch (...) {
        FSession.reset();
        throw;
    }
    LogDebug(QStringLiteral("SSH tunnel 127.0.0.1:%1 -> %2:%3 through %4@%2:%5")
                 .arg(LocalPort)
                 .arg(Host)
                 .arg(RemotePort)
                 .arg(UserName)
                 .arg(Port > 0 ? Port : 22));
}

} // namespace quarvel
