/*
 * Tests the SSH tunnel alone and under TDBLogon, from the search for a free local port to the
 * check of the server's key. The first tests need only loopback sockets; those of the fixture go
 * through an SSH server to the SQL Server test double and skip when either cannot be used. Most of
 * them write a session file, from which LoginByIni opens the tunnel and connects the database to
 * its local end; Logoff closes the tunnel again. Accepted server keys are kept in a file, so the
 * order of logons within a test decides whether the key question is asked.
 */
#include "db/SSHConnection.h"
#include "DoubleConnection.h"
#include "DoubleLogon.h"
#include "app/App.h"
#include "app/Units.h"
#include "db/DBLogon.h"
#include "db/DBObjectFactory.h"
#include "platform/Exception.h"
#include "platform/UniQuery.h"
#include "support/SshServer.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace quarvel;

namespace {

// A listening socket on 127.0.0.1:port, closed with the object.
class TListener {
public:
    // A port that is already taken makes bind fail; this shows in Ok() and is not thrown, so
    // callers have to check it.
    explicit TListener(int port) {
        FFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FOk = ::bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(FFd, 4) == 0;
    }
    ~TListener() { ::close(FFd); }
    // The descriptor has one owner; a copy would close the same number a second time.
    TListener(const TListener&) = delete;
    TListener& operator=(const TListener&) = delete;
    bool Ok() const { return FOk; }

private:
    int FFd = -1;
    bool FOk = false;
};

// The first of count free consecutive ports at or above 40000, listened on by the caller.
std::vector<std::unique_ptr<TListener>> ListenOnRange(int& first, int count) {
    // Tries whole blocks: with count 20 first 40000 to 40019, then 40020 to 40039. One busy port
    // gives up the block, and its listeners close when the vector goes out of scope. count must be
    // at least 1.
    for (first = 40000; first < 60000; first += count) {
        std::vector<std::unique_ptr<TListener>> listeners;
        for (int i = 0; i < count; ++i) {
            listeners.push_back(std::make_unique<TListener>(first + i));
            if (!listeners.back()->Ok())
                break;
        }
        // The size alone does not prove success: the listener that failed is already in the
        // vector, so when the last port of the block is the busy one the size is right and only
        // Ok() tells.
        if (listeners.size() == static_cast<size_t>(count) && listeners.back()->Ok())
            return listeners;
    }
    // Empty means that no block was free; callers assert on this before they use first.
    return {};
}

// True once the TCP handshake completes. The kernel does that for a listening socket, so the other
// side need not accept or answer.
bool CanConnect(const sockaddr* address, socklen_t length) {
    const int fd = ::socket(address->sa_family, SOCK_STREAM, 0);
    const bool ok = ::connect(fd, address, length) == 0;
    ::close(fd);
    return ok;
}

// Linux shows one directory per thread of the process here.
int ThreadCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

// An empty result stands for a call that did not throw. Exceptions of other types pass through and
// fail the test.
QString MessageOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

TEST(SSHConnection, FreeLocalPortSearch) {
    int first = 0;
    // Twenty is the reach of the search: with ports 40000 to 40019 all taken it gives up, and with
    // only the last one free it still gets there.
    auto listeners = ListenOnRange(first, 20);
    ASSERT_FALSE(listeners.empty());
    TSSHConnection tunnel;
    tunnel.LocalPort = first;
    EXPECT_TRUE(TSSHConnection::IsPortListening(first));
    EXPECT_EQ(MessageOf([&] { tunnel.FindFreeLocalPort(); }),
              QStringLiteral("Can not use SSH tunneling: bing listen port error."));
    listeners.pop_back(); // the twentieth is free again
    // The search writes its result to LocalPort, so the start is set again and does not depend on
    // what the failed search left.
    tunnel.LocalPort = first;
    tunnel.FindFreeLocalPort();
    EXPECT_EQ(tunnel.LocalPort, first + 19);
    // The search only chooses a port; nothing listens there until the tunnel opens.
    EXPECT_FALSE(TSSHConnection::IsPortListening(first + 19));
}

// A server that takes the connection and never speaks SSH fails the open after the timeout;
// nobody listening fails it at once.
TEST(SSHConnection, SilentAndMissingServers) {
    int port = 0;
    // This listener never accepts, yet the kernel completes the connection, so Open gets as far as
    // waiting for an SSH greeting that does not come.
    auto listeners = ListenOnRange(port, 1);
    ASSERT_FALSE(listeners.empty());
    QTemporaryDir home;
    TSSHConnection tunnel;
    tunnel.Host = QStringLiteral("127.0.0.1");
    tunnel.Port = port;
    tunnel.TimeoutSeconds = 1;
    // Keeps the test away from the key store the tunnel would otherwise use.
    tunnel.SetKnownHostsFile(home.filePath(QStringLiteral("known_hosts")));
    EXPECT_TRUE(
        MessageOf([&] {
            tunnel.Open();
        }).startsWith(QStringLiteral("Can not connect to SSH server 127.0.0.1:%1.").arg(port)));
    EXPECT_FALSE(tunnel.IsConnected());
    // With the listener closed the connection is refused at once, and the message has to start the
    // same way.
    listeners.clear();
    EXPECT_TRUE(
        MessageOf([&] {
            tunnel.Open();
        }).startsWith(QStringLiteral("Can not connect to SSH server 127.0.0.1:%1.").arg(port)));
}

TEST(SSHConnection, ServerKeyQuestionText) {
    EXPECT_EQ(TSSHConnection::ServerKeyQuestionText(QStringLiteral("0a:1b"), 256),
              QStringLiteral("The authenticity of server can not be verified.\r\n"
                             "Fingerprint for the key received from server: 0a:1b.\r\n"
                             "Key length: 256 bits.\r\n"
                             "Are you sure you want to continue connecting?"));
}

// Through a real sshd on the loopback to the SQL Server test double.
class SSHTunnelTest : public test::TTempHome {
protected:
    void SetUp() override {
        test::TTempHome::SetUp();
        const int doublePort = test::TMssqlServer::Instance().Port();
        if (doublePort == 0)
            GTEST_SKIP() << "needs the test double (a real server is set)";
        // The server is made for the double's port; RefusedKeysPasswordsAndForwards relies on it
        // not forwarding to port 1.
        FServer = &test::TSshServer::Instance(doublePort);
        if (!FServer->SkipReason().isEmpty())
            GTEST_SKIP() << FServer->SkipReason().toStdString();
        RegisterDBClasses();
        InitializeUnits();
    }
    void TearDown() override {
        // TearDown also runs after a skip in SetUp. FServer is null when the double was missing,
        // and the skip reason is set when the SSH server cannot be used; in both cases
        // InitializeUnits was not reached.
        if (FServer != nullptr && FServer->SkipReason().isEmpty())
            FinalizeUnits();
        test::TTempHome::TearDown();
    }

    // A session file's "TargetDB" section that logs on to the double through the tunnel.
    QString WriteSection(const QString& sshPassword) {
        TMsSqlDBLogonOption o;
        test::FillDoubleLogon(o);
        // The database part stays as for a direct logon: its address and port are now the ones the
        // SSH server connects to.
        o.UseSSH = true;
        o.SSHOption.Host = QStringLiteral("127.0.0.1");
        o.SSHOption.Port = FServer->Port();
        o.SSHOption.UserName = FServer->UserName();
        o.SSHOption.Password = sshPassword;
        // The path is the same for each call, so a second WriteSection in a test also changes what
        // the path from the first one leads to.
        const QString file = Path(QStringLiteral("job.xif"));
        o.SaveToIni(file, QStringLiteral("TargetDB"));
        return file;
    }
    QString WriteSection() { return WriteSection(FServer->Password()); }

    // The returned function keeps the two pointers, not the values, so the counter and the text
    // must outlive the logon that holds it.
    static TServerKeyQuestion Answer(bool ok, int* asked, QString* question = nullptr) {
        return [=](const QString& text) -> std::optional<bool> {
            ++*asked;
            if (question != nullptr)
                *question = text;
            return ok;
        };
    }

    test::TSshServer* FServer = nullptr;
};

TEST_F(SSHTunnelTest, IniLogonThroughTheTunnelAsksForAnUnknownKeyOnce) {
    const QString file = WriteSection();
    int asked = 0;
    QString question;
    {
        TDBLogon logon(QStringLiteral("MsSql"));
        // Has to be set before LoginByIni, because the question comes up while the tunnel is being
        // opened.
        logon.SSHConnection().ServerKeyQuestion = Answer(true, &asked, &question);
        ASSERT_TRUE(logon.LoginByIni(file, QStringLiteral("TargetDB")));
        EXPECT_TRUE(logon.SSHConnection().IsConnected());
        EXPECT_EQ(logon.Connection().Server, QStringLiteral("127.0.0.1"));
        // The database connection must point at the tunnel's local end; with the double's own port
        // the query below would succeed without any tunnel.
        EXPECT_EQ(logon.Connection().Port, logon.SSHConnection().LocalPort);
        platform::TUniQuery query(logon.Connection());
        query.SQL = QStringLiteral("select @@version as v");
        query.Open();
        EXPECT_TRUE(
            query.Value(0, QStringLiteral("v")).toString().contains(QStringLiteral("SQL Server")));
        logon.Logoff();
        EXPECT_FALSE(logon.SSHConnection().IsConnected());
    }
    EXPECT_EQ(asked, 1);
    // The question must show the fingerprint of the key this server really has, together with its
    // length.
    EXPECT_EQ(question, TSSHConnection::ServerKeyQuestionText(FServer->Md5Fingerprint(), 256));

    // A new object after the first one is gone: it can know the key only from the stored file.
    TDBLogon again(QStringLiteral("MsSql"));
    again.SSHConnection().ServerKeyQuestion = Answer(true, &asked);
    EXPECT_TRUE(again.LoginByIni(file, QStringLiteral("TargetDB")));
    EXPECT_EQ(asked, 1); // the key is known now
}

// The order of the blocks matters: the key stays unknown through the first two, the third accepts
// it, and the fourth counts on it being known.
TEST_F(SSHTunnelTest, RefusedKeysPasswordsAndForwards) {
    const QString prefix =
        QStringLiteral("Can not via ini login database quarvel. At SSH connect: ");
    const QString file = WriteSection();
    {
        // With no question function set, an unknown key ends in an error and is not accepted
        // silently.
        TDBLogon logon(QStringLiteral("MsSql")); // no window: nobody to ask
        const QString message =
            MessageOf([&] { logon.LoginByIni(file, QStringLiteral("TargetDB")); });
        EXPECT_TRUE(message.startsWith(prefix)) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("Connect once from the window")))
            << message.toStdString();
    }
    int asked = 0;
    {
        TDBLogon logon(QStringLiteral("MsSql"));
        logon.SSHConnection().ServerKeyQuestion = Answer(false, &asked);
        const QString message =
            MessageOf([&] { logon.LoginByIni(file, QStringLiteral("TargetDB")); });
        EXPECT_TRUE(message.contains(QStringLiteral("was not accepted"))) << message.toStdString();
        // The store may be absent or empty; either way the refused key was not recorded.
        EXPECT_FALSE(QFile::exists(logon.SSHConnection().KnownHostsFile()) &&
                     QFile(logon.SSHConnection().KnownHostsFile()).size() > 0);
    }
    {
        const QString wrong = WriteSection(QStringLiteral("not-the-password"));
        TDBLogon logon(QStringLiteral("MsSql"));
        // The accepted key is stored before the password is tried, so this failed logon still
        // leaves the key known.
        logon.SSHConnection().ServerKeyQuestion = Answer(true, &asked);
        const QString message =
            MessageOf([&] { logon.LoginByIni(wrong, QStringLiteral("TargetDB")); });
        EXPECT_TRUE(message.startsWith(prefix + QStringLiteral("SSH server 127.0.0.1:")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("refused the logon"))) << message.toStdString();
        EXPECT_FALSE(message.contains(QStringLiteral("not-the-password")));
        EXPECT_FALSE(logon.SSHConnection().IsConnected());
    }
    {
        // a database port the SSH server does not forward to: the logon error says so
        const QString unforwarded = WriteSection();
        TMsSqlDBLogonOption o;
        o.LoadFromIni(unforwarded, QStringLiteral("TargetDB"));
        // Only the database port changes, so the SSH logon succeeds and the failure comes up
        // later, when the database connection uses the tunnel.
        o.Port = QStringLiteral("1");
        o.SaveToIni(unforwarded, QStringLiteral("TargetDB"));
        TDBLogon logon(QStringLiteral("MsSql"));
        logon.Connection().LoginTimeout = 5;
        logon.SSHConnection().ServerKeyQuestion = Answer(true, &asked);
        const QString message =
            MessageOf([&] { logon.LoginByIni(unforwarded, QStringLiteral("TargetDB")); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("Can not via ini login database quarvel. ")))
            << message.toStdString();
        EXPECT_TRUE(
            message.contains(QStringLiteral("(the SSH server did not forward to 127.0.0.1:1: ")))
            << message.toStdString();
    }
    EXPECT_EQ(asked, 2); // accepted on the wrong-password attempt, known after
}

TEST_F(SSHTunnelTest, AChangedServerKeyIsRefused) {
    const QString file = WriteSection();
    int asked = 0;
    TDBLogon logon(QStringLiteral("MsSql"));
    logon.SSHConnection().ServerKeyQuestion = Answer(true, &asked);
    // This first logon stores the real key, so the store exists and can be overwritten below.
    ASSERT_TRUE(logon.LoginByIni(file, QStringLiteral("TargetDB")));
    logon.Logoff();

    // the stored key of this host is replaced by another one
    const QString knownHosts = logon.SSHConnection().KnownHostsFile();
    // A known_hosts entry for a port other than 22 is written as [host]:port. Without the brackets
    // it would not match, and the key would count as unknown, not as changed.
    const QString line =
        QStringLiteral("[127.0.0.1]:%1 %2\n").arg(FServer->Port()).arg(FServer->OtherPublicKey());
    QFile store(knownHosts);
    // Truncating drops the real key; if it stayed beside the other one, the server would still
    // match.
    ASSERT_TRUE(store.open(QIODevice::WriteOnly | QIODevice::Truncate));
    store.write(line.toUtf8());
    // Closing flushes the line to disk before the next logon reads the store.
    store.close();

    const QString message = MessageOf([&] { logon.LoginByIni(file, QStringLiteral("TargetDB")); });
    EXPECT_TRUE(message.contains(QStringLiteral("has changed"))) << message.toStdString();
    EXPECT_EQ(asked, 1); // never asked about a changed key
    EXPECT_FALSE(logon.Connection().Connected());
}

TEST_F(SSHTunnelTest, LocalPortsInUseAndLoopbackOnly) {
    const QString file = WriteSection();
    int asked = 0;
    int first = 0;
    auto listeners = ListenOnRange(first, 20);
    ASSERT_FALSE(listeners.empty());
    {
        TDBLogon logon(QStringLiteral("MsSql"));
        logon.SSHConnection().ServerKeyQuestion = Answer(true, &asked);
        // LoginByIni leaves this value in place as the start of the search, which the expected
        // first + 1 below depends on.
        logon.SSHConnection().LocalPort = first;
        EXPECT_EQ(MessageOf([&] { logon.LoginByIni(file, QStringLiteral("TargetDB")); }),
                  QStringLiteral("Can not via ini login database quarvel. At SSH connect: Can "
                                 "not use SSH tunneling: bing listen port error."));
    }
    // only the first is taken: the tunnel uses the next, and starts there the next time
    listeners.resize(1);
    TDBLogon logon(QStringLiteral("MsSql"));
    logon.SSHConnection().ServerKeyQuestion = Answer(true, &asked);
    logon.SSHConnection().LocalPort = first;
    ASSERT_TRUE(logon.LoginByIni(file, QStringLiteral("TargetDB")));
    const int port = logon.SSHConnection().LocalPort;
    EXPECT_EQ(port, first + 1);

    // the forward answers on 127.0.0.1 and on no other address of this machine
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_port = htons(static_cast<uint16_t>(port));
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(CanConnect(reinterpret_cast<sockaddr*>(&loopback), sizeof loopback));
    ifaddrs* interfaces = nullptr;
    ASSERT_EQ(::getifaddrs(&interfaces), 0);
    int others = 0;
    for (ifaddrs* i = interfaces; i != nullptr; i = i->ifa_next) {
        // getifaddrs also lists interfaces that have no address, with a null pointer here.
        if (i->ifa_addr == nullptr)
            continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            // Works on a copy, because the port is changed and the list belongs to getifaddrs.
            sockaddr_in address = *reinterpret_cast<sockaddr_in*>(i->ifa_addr);
            if (address.sin_addr.s_addr == htonl(INADDR_LOOPBACK))
                continue;
            address.sin_port = htons(static_cast<uint16_t>(port));
            EXPECT_FALSE(CanConnect(reinterpret_cast<sockaddr*>(&address), sizeof address));
            ++others;
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            // The IPv6 loopback is not exempt, since the forward listens on IPv4 only. The copy
            // keeps the scope id that link-local addresses need.
            sockaddr_in6 address = *reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
            address.sin6_port = htons(static_cast<uint16_t>(port));
            EXPECT_FALSE(CanConnect(reinterpret_cast<sockaddr*>(&address), sizeof address));
            ++others;
        }
    }
    ::freeifaddrs(interfaces);
    // On a machine with no other address the loop checks nothing and still passes; the recorded
    // number shows this.
    RecordProperty("other_addresses_tried", others);

    logon.Logoff();
    ASSERT_TRUE(logon.LoginByIni(file, QStringLiteral("TargetDB")));
    EXPECT_EQ(logon.SSHConnection().LocalPort, port); // the search starts where it stopped
}

// Any authentication kind but "Password" logs on with a key.
TEST_F(SSHTunnelTest, PublicKeyLogon) {
    TSSHConnection tunnel;
    tunnel.Host = QStringLiteral("127.0.0.1");
    tunnel.Port = FServer->Port();
    tunnel.UserName = FServer->UserName();
    tunnel.AuthKind = QStringLiteral("PublicKey");
    tunnel.KeyFile = FServer->ClientKeyFile();
    // The port the SSH server connects to on its side; LocalPort is the end on this side.
    tunnel.RemotePort = test::TMssqlServer::Instance().Port();
    int asked = 0;
    tunnel.ServerKeyQuestion = Answer(true, &asked);
    tunnel.Open();
    EXPECT_TRUE(tunnel.IsConnected());
    platform::TUniConnection connection;
    // Replaces the double's port by the tunnel's local one, so the connection goes through the
    // tunnel. LocalPort is read after Open, which may have moved it to a free port.
    connection.Connect(test::TMssqlServer::Instance().ConnectionString().replace(
        QStringLiteral("Port=%1").arg(tunnel.RemotePort),
        QStringLiteral("Port=%1").arg(tunnel.LocalPort)));
    EXPECT_TRUE(connection.Connected());
    connection.Disconnect();
    tunnel.Close();
    EXPECT_FALSE(tunnel.IsConnected());

    // The closed tunnel is used again with a key file that does not exist; the error has to name
    // the file and not the server.
    tunnel.KeyFile = Path(QStringLiteral("no_such_key"));
    EXPECT_TRUE(MessageOf([&] {
                    tunnel.Open();
                }).startsWith(QStringLiteral("Can not read the SSH key file")));
    tunnel.AuthKind = QStringLiteral("password"); // the comparison is exact: still a key logon
    tunnel.KeyFile = FServer->ClientKeyFile();
    tunnel.Open();
    EXPECT_TRUE(tunnel.IsConnected());
}

// 10 MB of rows go through the tunnel and come back unchanged; closing leaves no thread.
TEST_F(SSHTunnelTest, TenMegabytesOfRowsAndACleanClose) {
    const QString file = WriteSection();
    int asked = 0;
    // Counted after SetUp has started the servers and before the logon exists, so a difference
    // comes from the logon and its tunnel.
    const int threadsBefore = ThreadCount();
    {
        TDBLogon logon(QStringLiteral("MsSql"));
        logon.SSHConnection().ServerKeyQuestion = Answer(true, &asked);
        ASSERT_TRUE(logon.LoginByIni(file, QStringLiteral("TargetDB")));
        platform::TUniQuery ddl(logon.Connection());
        ddl.SQL =
            QStringLiteral("create table tunnel_rows (id int primary key, body nvarchar(max))");
        ddl.Execute();

        // 5,000 rows of 1,000 characters: 10 MB as UTF-16 on the wire, each way
        const int rows = 5000;
        // The text follows from the id alone, so it can be built again for the comparison. For id
        // 7 it starts with "7:", whose length 2 gives 'a' + 9, so it goes on with j, k, l; the
        // next id is shifted by one letter, which makes swapped rows show.
        const auto body = [](int id) {
            QString text = QStringLiteral("%1:").arg(id);
            while (text.size() < 1000)
                text += QChar(static_cast<char16_t>(u'a' + (id + text.size()) % 26));
            return text;
        };
        QElapsedTimer timer;
        timer.start();
        platform::TUniQuery insert(logon.Connection());
        insert.SQL = QStringLiteral("insert into tunnel_rows (id, body) values (:id, :body)");
        // Ten batches of 500. The row count must stay a multiple of 500, or the last batch would
        // insert ids beyond it.
        for (int start = 0; start < rows; start += 500) {
            QList<QVariantList> values;
            for (int id = start; id < start + 500; ++id)
                values.append({id, body(id)});
            ASSERT_TRUE(insert.ExecuteArray(values).Ok);
        }
        platform::TUniQuery select(logon.Connection());
        // The order makes the row index equal to the id, which the comparison below relies on.
        select.SQL = QStringLiteral("select id, body from tunnel_rows order by id");
        select.Open();
        const qint64 elapsed = timer.elapsed();
        ASSERT_EQ(select.Rows().size(), rows);
        // Counts the bad rows, so a broken transfer gives one failure and not thousands.
        int wrong = 0;
        for (int id = 0; id < rows; ++id)
            if (select.Rows().at(id).at(0).toInt() != id ||
                select.Rows().at(id).at(1).toString() != body(id))
                ++wrong;
        EXPECT_EQ(wrong, 0);
        RecordProperty("milliseconds_for_20_MB", static_cast<int>(elapsed));

        ddl.SQL = QStringLiteral("drop table tunnel_rows");
        ddl.Execute();
        // Checked while the tunnel is still open; otherwise the check after the block would prove
        // nothing.
        EXPECT_GT(ThreadCount(), threadsBefore); // the forwarding worker
        logon.Logoff();
    }
    // At most, not equal: a thread that has nothing to do with the tunnel may have ended in the
    // meantime.
    EXPECT_LE(ThreadCount(), threadsBefore);
}

} // namespace
