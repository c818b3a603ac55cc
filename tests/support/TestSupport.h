#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

#include "platform/Exception.h"

// Readable test failures for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[';
    for (qsizetype i = 0; i < list.size(); ++i)
        *os << (i ? ", " : "") << '"' << list.at(i).toStdString() << '"';
    *os << ']';
}

namespace quarvel::test {

// The message of the error f raises; empty when it raises none.
inline QString ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

// Gives each test its own home: XDG_CONFIG_HOME, XDG_DATA_HOME and HOME point into a fresh
// temporary folder, so that the registry store, config.ini and application data of one test
// never meet another's (or the user's).
class TTempHome : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    QString Path(const QString& relative) const { return FDir.filePath(relative); }
    QString Root() const { return FDir.path(); }
    // Writes bytes to a file under the temporary folder and returns its path.
    QString WriteFile(const QString& relative, const QByteArray& bytes) const;
    QByteArray ReadFile(const QString& path) const;

private:
    QTemporaryDir FDir;
    QByteArray FOldConfig, FOldData, FOldHome;
};

// The HTTP server of the source tests (tests/source/http_server.py) on a loopback port,
// serving one file; stopped with the object. Port stays 0 when python3 cannot start it.
class THttpServer {
public:
    explicit THttpServer(const QString& bodyFile);
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;
    int Port = 0;

private:
    QProcess FProcess;
};

// A crontab program of the tests, first on PATH while the object lives, backed by a file in
// folder: "crontab -l" prints the file ("no crontab for ..." when it is missing), "crontab -"
// replaces it. ListFails and WriteFails make the next calls fail as a real crontab can.
class TFakeCrontab {
public:
    explicit TFakeCrontab(const QString& folder);
    ~TFakeCrontab();
    TFakeCrontab(const TFakeCrontab&) = delete;
    TFakeCrontab& operator=(const TFakeCrontab&) = delete;
    QString TableFile() const { return FTable; }
    QByteArray Table() const;
    void SetTable(const QByteArray& text) const;
    void SetListFails(bool fails) const;
    void SetWriteFails(bool fails) const;

private:
    QString FFolder, FTable;
    QByteArray FOldPath;
};

// The records of a bad-record file (its lines without the header).
inline QStringList BadLines(const QString& fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    if (!lines.isEmpty())
        lines.removeFirst();
    return lines;
}

} // namespace quarvel::test
