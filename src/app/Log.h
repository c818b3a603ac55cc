#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

namespace quarvel {

enum class TLogLevel : int { Debug = 0, Info = 1, Warn = 2, Error = 3, Fatal = 4 };

// The tag put in front of every message: "[fatal]\t", "[error]\t", "[warn]\t", "[info]\t",
// and "[debug]\t" for Debug and any other value.
QString LogLevelTag(TLogLevel level);

// The time stamp of log lines, "yyyy-mm-dd hh:mm:ss:zzz" in local time.
QString LogTimeStamp();

// A sink of a logger. It accepts messages of its Level and above.
class TLogAppender {
public:
    virtual ~TLogAppender() = default;
    // The message behind its level tag; control characters written as escapes unless the sink
    // takes them as they are (PlainText).
    virtual void Append(const QString& text) = 0;
    // Whether the sink gets messages with their line breaks (a terminal); a file gets each
    // message on one line.
    virtual bool PlainText() const { return false; }

    TLogLevel Level() const { return FLevel; }
    void SetLevel(TLogLevel level) { FLevel = level; }
    void SetDebugLevel() { FLevel = TLogLevel::Debug; }
    void SetInfoLevel() { FLevel = TLogLevel::Info; }
    void SetErrorLevel() { FLevel = TLogLevel::Error; }

private:
    TLogLevel FLevel = TLogLevel::Debug;
};

// Appends one time-stamped line per message, opening and closing the file each time so that
// every line is on disk at once. An empty file name makes it silent. A file that cannot be
// written raises EInOutError to the caller of Log.
class TFileLogAppender : public TLogAppender {
public:
    explicit TFileLogAppender(QString fileName = QString()) : FFileName(std::move(fileName)) {}
    void Append(const QString& text) override;
    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& fileName) { FFileName = fileName; }

private:
    QString FFileName;
};

// Keeps recent lines in memory. With MaxChars > 0, every 1,001st addition trims the text to its
// last MaxChars characters, the first six of which become "......".
class TMemoryLogAppender : public TLogAppender {
public:
    explicit TMemoryLogAppender(int maxChars = 0) : FMaxChars(maxChars) {}
    void Append(const QString& text) override;
    // All lines, each followed by a line break.
    QString GetText() const;
    void Clear();
    int MaxChars() const { return FMaxChars; }
    const QStringList& Lines() const { return FLines; }

private:
    int FAddCount = 0;
    QStringList FLines;
    int FMaxChars;
};

// The text with line breaks and other control characters (tabs excepted) written as escapes:
// "\n", "\r", "\x1b".
QString EscapeControlCharacters(const QString& text);

// A named logger fanning messages out to its sinks in order. It does not own the sinks: whoever
// creates a sink removes and frees it.
class TLogger {
public:
    explicit TLogger(QString name) : FName(std::move(name)) {}
    const QString& Name() const { return FName; }

    void AddAppender(TLogAppender* appender);
    void RemoveAppender(TLogAppender* appender);
    void Log(TLogLevel level, const QString& text);
    // Whether a message of that level reaches any sink: lets costly texts be skipped.
    bool Accepts(TLogLevel level) const;
    void Debug(const QString& text) { Log(TLogLevel::Debug, text); }
    void Info(const QString& text) { Log(TLogLevel::Info, text); }
    void Error(const QString& text) { Log(TLogLevel::Error, text); }
    void Fatal(const QString& text) { Log(TLogLevel::Fatal, text); }

private:
    QString FName;
    QList<TLogAppender*> FAppenders;
};

// The process-wide registry of loggers, created at unit initialisation; it owns the loggers.
class TLog {
public:
    static void Initialize();
    static void Finalize();
    // The logger of that name (letter case ignored), created on first use.
    static TLogger& GetLogger(const QString& name);
    static TLogger& GlobalLogger() { return GetLogger(QStringLiteral("Global")); }
};

// Shorthands for the logger almost all code writes to.
inline void LogDebug(const QString& text) {
    TLog::GlobalLogger().Debug(text);
}
inline void LogInfo(const QString& text) {
    TLog::GlobalLogger().Info(text);
}
inline void LogError(const QString& text) {
    TLog::GlobalLogger().Error(text);
}
// What ended an item or a run: shown even where the errors before it are no longer shown.
inline void LogFatal(const QString& text) {
    TLog::GlobalLogger().Fatal(text);
}

// The debug memory log of the whole process (524,288 characters) and the logged-once set.
class TDebugHelper {
public:
    static constexpr int MaxChars = 524288;
    static void Initialize();
    static void Finalize();
    static QString GetLogText();
    static void ClearLog();
    static void MarkLogged(const QString& key);
    static bool IsLogged(const QString& key);
};

// The error buffer of the window run (1,024 characters of error lines).
class TExceptionStat {
public:
    static constexpr int MaxChars = 1024;
    static void Start();
    static void Stop();
    static bool HasException();
    static void Clear();
    // Shows the exception report with message when an error was logged, then clears the buffer.
    static void ReportIfAny(const QString& message);
};

} // namespace quarvel
