/*
 * Gives tests a SQL Server endpoint, either one shared by the whole test program or a private one
 * that a test can pause, resume and kill. The shared one is settled once, on first use: a server
 * named in the environment wins, then a double whose port is found in a file, then a child process
 * started here. Both kinds of child process are started on port 0 and print the port they got as
 * their first output line, from which the connection strings are built.
 */
#include "DoubleConnection.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <csignal>
#include <stdexcept>

namespace quarvel::test {

// Built on the first call and destroyed at program exit, which is when a double started here is
// shut down.
TMssqlServer& TMssqlServer::Instance() {
    static TMssqlServer server;
    return server;
}

TMssqlServer::TMssqlServer() {
    const QString real = qEnvironmentVariable("QUARVEL_TEST_MSSQL");
    if (!real.isEmpty()) {
        FConnectionString = real;
        FIsDouble = false;
        return;
    }
    // the double the CTest fixture started, when there is one
    QString portFile = qEnvironmentVariable("QUARVEL_MSSQL_DOUBLE_PORT_FILE");
    if (portFile.isEmpty())
        portFile = QStringLiteral(QUARVEL_MSSQL_DOUBLE_PORT_FILE);
    QFile file(portFile);
    if (!portFile.isEmpty() && file.open(QIODevice::ReadOnly)) {
        // toInt gives 0 for an empty or non-numeric line, so such a file falls through to starting
        // a double here.
        FPort = file.readLine().trimmed().toInt();
        if (FPort > 0) {
            FConnectionString =
                QStringLiteral(
                    "Driver=FreeTDS;Server=127.0.0.1;Port=%1;Database=quarvel;UID=quarvel;"
                    "PWD=Quarvel-Test-1;TDS_Version=7.4;ClientCharset=UTF-8")
                    .arg(FPort);
            return;
        }
    }
    // otherwise one of its own, for a test run by hand
    FProcess = std::make_unique<QProcess>();
    FProcess->start(QStringLiteral(QUARVEL_MSSQL_DOUBLE),
                    {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--user"),
                     QStringLiteral("quarvel"), QStringLiteral("--password"),
                     QStringLiteral("Quarvel-Test-1")});
    if (!FProcess->waitForReadyRead(10000))
        throw std::runtime_error("the SQL Server test double did not start");
    FPort = FProcess->readLine().trimmed().toInt();
    FConnectionString =
        QStringLiteral("Driver=FreeTDS;Server=127.0.0.1;Port=%1;Database=quarvel;UID=quarvel;"
                       "PWD=Quarvel-Test-1;TDS_Version=7.4;ClientCharset=UTF-8")
            .arg(FPort);
}

TMssqlServer::~TMssqlServer() {
    // Set only when the constructor started a process itself; a real server or the fixture's
    // double is left running.
    if (FProcess) {
        FProcess->terminate(); // lets the double remove its database file
        if (!FProcess->waitForFinished(5000)) {
            FProcess->kill();
            FProcess->waitForFinished();
        }
    }
}

// Replaces everything from PWD= up to the next semicolon; a connection string without PWD= comes
// back unchanged.
QString TMssqlServer::ConnectionStringWithPassword(const QString& password) const {
    QString text = FConnectionString;
    text.replace(QRegularExpression(QStringLiteral("PWD=[^;]*")),
                 QStringLiteral("PWD=") + password);
    return text;
}

TPrivateDouble::TPrivateDouble(const QString& dbFile) {
    QStringList arguments{QStringLiteral("--port"),     QStringLiteral("0"),
                          QStringLiteral("--user"),     QStringLiteral("quarvel"),
                          QStringLiteral("--password"), QStringLiteral("Quarvel-Test-1")};
    if (!dbFile.isEmpty())
        arguments << QStringLiteral("--db") << dbFile;
    FProcess.start(QStringLiteral(QUARVEL_MSSQL_DOUBLE), arguments);
    // A failed start does not throw here, unlike in the shared server: Port just keeps its initial
    // value.
    if (FProcess.waitForReadyRead(10000))
        Port = FProcess.readLine().trimmed().toInt();
}

TPrivateDouble::~TPrivateDouble() {
    Stop();
}

void TPrivateDouble::Stop() {
    if (FProcess.state() == QProcess::NotRunning)
        return;
    Resume(); // a paused process dies only once it goes on
    FProcess.kill();
    FProcess.waitForFinished();
}

void TPrivateDouble::Pause() {
    // processId() is 0 once the process has ended, and kill with pid 0 would signal the test's own
    // process group.
    if (FProcess.state() == QProcess::NotRunning)
        return;
    const pid_t pid = static_cast<pid_t>(FProcess.processId());
    ::kill(pid, SIGSTOP);
    // the signal is delivered when the kernel gets to it: wait until the process is stopped, so
    // that a busy machine cannot let it answer one more statement
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5000) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            break;
        const QByteArray fields = stat.readAll();
        // The state letter follows the parenthesised process name, which may itself contain
        // parentheses, hence the search for the last one. In "812 (a) b) T 1" it is at index 9,
        // and index 11 holds the T of a stopped process.
        const qsizetype end = fields.lastIndexOf(')');
        if (end >= 0 && fields.mid(end + 2, 1) == "T")
            break;
        QThread::msleep(5);
    }
}

// SIGCONT does nothing to a process that is not stopped, so Stop can call this without knowing
// whether Pause came before.
void TPrivateDouble::Resume() {
    if (FProcess.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(FProcess.processId()), SIGCONT);
}

QString TPrivateDouble::ConnectionString() const {
    return QStringLiteral("Driver=FreeTDS;Server=127.0.0.1;Port=%1;Database=quarvel;UID=quarvel;"
                          "PWD=Quarvel-Test-1;TDS_Version=7.4;ClientCharset=UTF-8")
        .arg(Port);
}

QStringList TPrivateDouble::Logon() const {
    return {QStringLiteral("mssql_server=127.0.0.1"), QStringLiteral("mssql_port=%1").arg(Port),
            QStringLiteral("mssql_database=quarvel"), QStringLiteral("mssql_username=quarvel"),
            QStringLiteral("mssql_password=Quarvel-Test-1")};
}

} // namespace quarvel::test
