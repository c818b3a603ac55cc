/*
 * Replaces what tests would otherwise share with the user's machine: home folders, the crontab
 * program and an HTTP source. The first two work through environment variables, which hold for the
 * whole process and the children it starts, so the old values are saved and put back. The HTTP
 * server is a child process that lives as long as its object.
 */
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quarvel::test {

void TTempHome::SetUp() {
    ASSERT_TRUE(FDir.isValid());
    FOldConfig = qgetenv("XDG_CONFIG_HOME");
    FOldData = qgetenv("XDG_DATA_HOME");
    FOldHome = qgetenv("HOME");
    qputenv("XDG_CONFIG_HOME", FDir.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", FDir.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("HOME", FDir.path().toLocal8Bit());
}

void TTempHome::TearDown() {
    qputenv("XDG_CONFIG_HOME", FOldConfig);
    qputenv("XDG_DATA_HOME", FOldData);
    qputenv("HOME", FOldHome);
}

QString TTempHome::WriteFile(const QString& relative, const QByteArray& bytes) const {
    const QString path = FDir.filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

QByteArray TTempHome::ReadFile(const QString& path) const {
    QFile file(path);
    // A missing file thus looks the same as an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

TFakeCrontab::TFakeCrontab(const QString& folder)
    : FFolder(folder), FTable(folder + QStringLiteral("/crontab.table")),
      FOldPath(qgetenv("PATH")) {
    QDir().mkpath(folder);
    const QString script = folder + QStringLiteral("/crontab");
    QFile file(script);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    // The script finds its table and flag files beside itself through $0, so it needs no settings.
    // A write goes to crontab.new and is moved over the table only when cat succeeds, which keeps
    // the old table otherwise.
    file.write("#!/bin/sh\n"
               "d=$(dirname \"$0\")\n"
               "case \"$1\" in\n"
               "-l) [ -e \"$d/list.fails\" ] && { echo 'crontab: cannot open the table' >&2; "
               "exit 1; }\n"
               "    [ -f \"$d/crontab.table\" ] || { echo \"no crontab for $(id -un)\" >&2; "
               "exit 1; }\n"
               "    cat \"$d/crontab.table\" ;;\n"
               "-) [ -e \"$d/write.fails\" ] && { echo 'crontab: errors in crontab file' >&2; "
               "exit 1; }\n"
               "    cat > \"$d/crontab.new\" && mv \"$d/crontab.new\" \"$d/crontab.table\" ;;\n"
               "*) exit 2 ;;\n"
               "esac\n");
    file.close();
    QFile::setPermissions(script,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The old PATH stays behind the folder because the script still needs dirname, cat and mv.
    qputenv("PATH", (folder + QLatin1Char(':')).toLocal8Bit() + FOldPath);
}

TFakeCrontab::~TFakeCrontab() {
    qputenv("PATH", FOldPath);
}

QByteArray TFakeCrontab::Table() const {
    QFile file(FTable);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TFakeCrontab::SetTable(const QByteArray& text) const {
    QFile file(FTable);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

void TFakeCrontab::SetListFails(bool fails) const {
    const QString flag = FFolder + QStringLiteral("/list.fails");
    // Only the existence of the flag file counts: opening it for writing creates it, and the
    // script looks for it on each "-l" call.
    fails ? void(QFile(flag).open(QIODevice::WriteOnly)) : void(QFile::remove(flag));
}

void TFakeCrontab::SetWriteFails(bool fails) const {
    const QString flag = FFolder + QStringLiteral("/write.fails");
    fails ? void(QFile(flag).open(QIODevice::WriteOnly)) : void(QFile::remove(flag));
}

THttpServer::THttpServer(const QString& bodyFile) {
    FProcess.start(QStringLiteral("python3"),
                   {QStringLiteral(QUARVEL_TESTS_DIR "/source/http_server.py"), bodyFile});
    // The script's first output line is taken as the port number; a line that is no number gives
    // 0, like no output within ten seconds.
    if (FProcess.waitForReadyRead(10000))
        Port = FProcess.readLine().trimmed().toInt();
}

THttpServer::~THttpServer() {
    FProcess.kill();
    FProcess.waitForFinished();
}

} // namespace quarvel::test
