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
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

THttpServer::THttpServer(const QString& bodyFile) {
    FProcess.start(QStringLiteral("python3"),
                   {QStringLiteral(QUARVEL_TESTS_DIR "/source/http_server.py"), bodyFile});
    if (FProcess.waitForReadyRead(10000))
        Port = FProcess.readLine().trimmed().toInt();
}

THttpServer::~THttpServer() {
    FProcess.kill();
    FProcess.waitForFinished();
}

} // namespace quarvel::test
