// Moves wide rows (an int and 1,000 characters, about 2 KB on the wire each) to and from the SQL
// Server test double twice: straight to its port, and through an SSH tunnel to a real sshd on the
// loopback. It prints MB/s both ways for each, the tunnel's share of the direct speed and the
// time to open the tunnel. Needs root (the sshd helper creates a throwaway account).
//
//   build/bench/bench_ssh_tunnel               (10,000 rows, about 20 MB each way)
//   QUARVEL_BENCH_ROWS=2000 build/bench/bench_ssh_tunnel
#include "DoubleConnection.h"
#include "db/SSHConnection.h"
#include "platform/UniQuery.h"
#include "support/SshServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>

using namespace quarvel;
using platform::TUniConnection;
using platform::TUniQuery;

namespace {

// The text follows from id alone, so the read check can rebuild it instead of keeping what was
// written. Id 3 starts with "3:", its next character is 'a' + (3 + 2) % 26 = 'f', and the alphabet
// runs on from there to exactly 1000 characters.
QString Body(int id) {
    QString text = QStringLiteral("%1:").arg(id);
    while (text.size() < 1000)
        text += QChar(static_cast<char16_t>(u'a' + (id + text.size()) % 26));
    return text;
}

// Both rates divide the same nominal megabytes by a time, so the ratio of two runs with equal row
// counts is purely a ratio of times.
struct TRates {
    double Up = 0;   // MB/s written
    double Down = 0; // MB/s read
};

// One full cycle over a connection of its own: create, write, read, compare, drop. A failed insert
// or a wrong row ends the process, so a returned rate belongs to data that came back intact. The
// table name is fixed, so calls must follow one another.
TRates Measure(const char* name, const QString& connectionString, int rows) {
    TUniConnection c;
    c.Connect(connectionString);
    TUniQuery q(c);
    // A run that exited early leaves its table behind, and the create below would then fail.
    q.SQL = QStringLiteral("drop table if exists dbo.bench_tunnel");
    q.Execute();
    q.SQL =
        QStringLiteral("create table dbo.bench_tunnel (id int primary key, body nvarchar(max))");
    q.Execute();
    // nvarchar takes two bytes for each of these characters, so a row counts as 2000 bytes; the
    // int and the protocol's own bytes are left out. 10,000 rows make 20.0 MB.
    const double megabytes = rows * 2000.0 / 1e6;

    QElapsedTimer timer;
    timer.start();
    TUniQuery insert(c);
    insert.SQL = QStringLiteral("insert into dbo.bench_tunnel (id, body) values (:id, :body)");
    // The inner std::min cuts the last batch short: 1,200 rows go out as 500, 500 and 200.
    for (int start = 0; start < rows; start += 500) {
        QList<QVariantList> batch;
        for (int id = start; id < std::min(rows, start + 500); ++id)
            batch.append({id, Body(id)});
        if (!insert.ExecuteArray(batch).Ok) {
            std::fprintf(stderr, "%s: insert failed\n", name);
            std::exit(1);
        }
    }
    TRates rates;
    rates.Up = megabytes / (timer.nsecsElapsed() / 1e9);

    // The write rate is already taken. The clock is read again right after Open, so the comparison
    // below costs the read rate nothing.
    timer.restart();
    q.SQL = QStringLiteral("select id, body from dbo.bench_tunnel order by id");
    q.Open();
    rates.Down = megabytes / (timer.nsecsElapsed() / 1e9);
    // "order by id" makes the row index equal to the id. The size is tested first, so at(id) is
    // not reached on a short result.
    for (int id = 0; id < rows; ++id)
        if (q.Rows().size() != rows || q.Rows().at(id).at(1).toString() != Body(id)) {
            std::fprintf(stderr, "%s: row %d came back wrong\n", name, id);
            std::exit(1);
        }
    q.SQL = QStringLiteral("drop table dbo.bench_tunnel");
    q.Execute();
    std::printf("%-8s %6d rows  %6.1f MB  write %6.2f MB/s  read %6.2f MB/s\n", name, rows,
                megabytes, rates.Up, rates.Down);
    return rates;
}

} // namespace

int main() {
    const QByteArray rowsText = qgetenv("QUARVEL_BENCH_ROWS");
    const int rows = rowsText.isEmpty() ? 10000 : rowsText.toInt();
    const test::TMssqlServer& server = test::TMssqlServer::Instance();
    const test::TSshServer& sshd = test::TSshServer::Instance(server.Port());
    if (!sshd.SkipReason().isEmpty()) {
        std::fprintf(stderr, "no sshd: %s\n", qPrintable(sshd.SkipReason()));
        return 1;
    }
    // The directory goes with its contents when main returns, and with it known_hosts and the
    // askpass script.
    QTemporaryDir home;
    TSSHConnection tunnel;
    tunnel.Host = QStringLiteral("127.0.0.1");
    tunnel.Port = sshd.Port();
    tunnel.UserName = sshd.UserName();
    tunnel.Password = sshd.Password();
    tunnel.RemotePort = server.Port();
    tunnel.SetKnownHostsFile(home.filePath(QStringLiteral("known_hosts")));
    // Nobody is there to answer, and the new known_hosts file has no entry for this server yet, so
    // its key is accepted.
    tunnel.ServerKeyQuestion = [](const QString&) -> std::optional<bool> { return true; };
    QElapsedTimer timer;
    timer.start();
    tunnel.Open();
    std::printf("tunnel open (connect, key, password, listen): %.1f ms\n",
                timer.nsecsElapsed() / 1e6);

    const TRates direct = Measure("direct", server.ConnectionString(), rows);
    QString through = server.ConnectionString();
    // Only the port differs from the direct run; login and database stay the same. The replacement
    // depends on the string spelling it exactly as "Port=" and the number.
    through.replace(QStringLiteral("Port=%1").arg(server.Port()),
                    QStringLiteral("Port=%1").arg(tunnel.LocalPort));
    const TRates tunneled = Measure("tunnel", through, rows);
    // 1.00 means no loss; 0.80 means the tunnel moves data at 80% of the direct speed.
    std::printf("tunnel / direct: write %.2f, read %.2f\n", tunneled.Up / direct.Up,
                tunneled.Down / direct.Down);
    tunnel.Close();

    // the same through OpenSSH's own client forward, for reference
    const int openSshPort = tunnel.LocalPort + 1;
    const QString askPass = home.filePath(QStringLiteral("askpass"));
    QFile script(askPass);
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\necho '" + sshd.Password().toUtf8() + "'\n");
    script.close();
    // ssh executes this file, so the owner needs the execute right, and the shell needs to read
    // it. It is closed first because Linux refuses to execute a file that is open for writing.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    QProcess ssh;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SSH_ASKPASS"), askPass);
    // With "force", ssh asks the script even when it has a terminal; otherwise it would prompt
    // there and wait.
    environment.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
    ssh.setProcessEnvironment(environment);
    // -N forwards without running a remote command. ExitOnForwardFailure makes ssh end when it
    // cannot listen, instead of staying connected with no forward.
    ssh.start(QStringLiteral("ssh"),
              {QStringLiteral("-N"), QStringLiteral("-o"),
               QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
               QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"),
               QStringLiteral("ExitOnForwardFailure=yes"), QStringLiteral("-p"),
               QString::number(sshd.Port()), QStringLiteral("-L"),
               QStringLiteral("%1:127.0.0.1:%2").arg(openSshPort).arg(server.Port()),
               sshd.UserName() + QStringLiteral("@127.0.0.1")});
    // At most 100 waits of 50 ms, about 5 seconds, and less as soon as the port listens.
    for (int i = 0; i < 100 && !TSSHConnection::IsPortListening(openSshPort); ++i)
        QThread::msleep(50);
    // The loop ends on success and on timeout alike, so the port is asked once more. A missing
    // reference is only reported; the exit code stays 0.
    if (TSSHConnection::IsPortListening(openSshPort)) {
        QString other = server.ConnectionString();
        other.replace(QStringLiteral("Port=%1").arg(server.Port()),
                      QStringLiteral("Port=%1").arg(openSshPort));
        const TRates openSsh = Measure("openssh", other, rows);
        std::printf("tunnel / openssh -L: write %.2f, read %.2f\n", tunneled.Up / openSsh.Up,
                    tunneled.Down / openSsh.Down);
    } else {
        std::printf("openssh -L did not start: %s\n", ssh.readAllStandardError().constData());
    }
    // ssh -N does not end by itself; waiting makes sure the child is gone before its QProcess is
    // destroyed.
    ssh.kill();
    ssh.waitForFinished();
    return 0;
}
