/*
 * Carries log messages from callers to sinks. A message enters through a logger, which drops it
 * when no sink takes its level, or else tags it and hands it to its sinks in the order they were
 * added. Loggers live in one registry, created on demand, and point to sinks they don't own. The
 * debug log and the error buffer are memory sinks attached to the global logger, so both must be
 * detached before they are freed, and before the registry is finalized.
 */
#include "app/Log.h"
#include "platform/Paths.h"
#include "platform/Warning.h"

#include "app/App.h"
#include "platform/Exception.h"

#include <QDateTime>
#include <cerrno>
#include <cstdio>

namespace quarvel {

QString LogLevelTag(TLogLevel level) {
    switch (level) {
    case TLogLevel::Fatal:
        return QStringLiteral("[fatal]\t");
    case TLogLevel::Error:
        return QStringLiteral("[error]\t");
    case TLogLevel::Warn:
        return QStringLiteral("[warn]\t");
    case TLogLevel::Info:
        return QStringLiteral("[info]\t");
    default:
        return QStringLiteral("[debug]\t");
    }
}

QString LogTimeStamp() {
    // With no AM/PM marker in the pattern, hh runs from 00 to 23.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss:zzz"));
}

// --- sinks ---

void TFileLogAppender::Append(const QString& text) {
    if (FFileName.isEmpty())
        return;
    const QByteArray line =
        (QLatin1Char('[') + LogTimeStamp() + QStringLiteral("] ") + text + QLatin1Char('\n'))
            .toUtf8();
    const QByteArray name = FFileName.toLocal8Bit();
    // Append mode keeps earlier lines, and binary mode writes the line break as the single byte
    // given.
    std::FILE* file = std::fopen(name.constData(), "ab");
    if (file == nullptr)
        throw EInOutError(errno);
    if (platform::IsPrivatePath(FFileName))
        platform::MakePrivate(FFileName); // the program's own logs are its user's only
    const size_t written = std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), file);
    // errno is saved here because fclose may overwrite it. The file is closed even after a short
    // write, and the write error then takes precedence. fclose is checked too, since buffered
    // bytes may reach the disk only there.
    const int writeError = written != static_cast<size_t>(line.size()) ? errno : 0;
    if (std::fclose(file) != 0 && writeError == 0)
        throw EInOutError(errno);
    if (writeError != 0)
        throw EInOutError(writeError);
}

void TMemoryLogAppender::Append(const QString& text) {
    FLines.append(LogTimeStamp() + QLatin1Char('\t') + text);
    if (FMaxChars == 0)
        return;
    // The first 1,000 calls raise the count from 0 to 1,000 and the next one trims, so joining all
    // lines is rare. Between trims the text may exceed FMaxChars.
    if (FAddCount >= 1000) {
        FAddCount = 0;
        const QString whole = GetText();
        if (whole.size() > FMaxChars) {
            // The six dots count towards the limit: with FMaxChars 1,024, the last 1,018
            // characters are kept. The cut can fall inside a line, which then loses its time
            // stamp.
            const QString kept = QStringLiteral("......") + whole.right(FMaxChars - 6);
            FLines = kept.split(QLatin1Char('\n'));
            // Splitting "a\nb\n" gives "a", "b" and an empty string. Without dropping the last
            // one, GetText would show an extra blank line.
            if (kept.endsWith(QLatin1Char('\n')))
                FLines.removeLast();
        }
    } else {
        ++FAddCount;
    }
}

QString TMemoryLogAppender::GetText() const {
    QString text;
    qsizetype size = 0;
    for (const QString& line : FLines)
        size += line.size() + 1;
    text.reserve(size);
    for (const QString& line : FLines) {
        text += line;
        text += QLatin1Char('\n');
    }
    return text;
}

void TMemoryLogAppender::Clear() {
    FLines.clear();
    FAddCount = 0;
}

// --- loggers ---

void TLogger::AddAppender(TLogAppender* appender) {
    FAppenders.append(appender);
}

void TLogger::RemoveAppender(TLogAppender* appender) {
    // Removes every entry of the sink, so no pointer to it stays behind even if it was added
    // twice.
    FAppenders.removeAll(appender);
}

QString EscapeControlCharacters(const QString& text) {
    qsizetype i = 0;
    // Finds the first character that needs an escape, so ordinary text is returned without
    // building a new string.
    while (i < text.size() && (text.at(i).unicode() >= 0x20 || text.at(i) == QLatin1Char('\t')) &&
           text.at(i).unicode() != 0x7F)
        ++i;
    if (i == text.size())
        return text;
    QString out = text.left(i);
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if ((c < 0x20 && c != u'\t') || c == 0x7F)
            out += QStringLiteral("\\x%1").arg(static_cast<int>(c), 2, 16, QLatin1Char('0'));
        else
            out += text.at(i);
    }
    return out;
}

bool TLogger::Accepts(TLogLevel level) const {
    for (const TLogAppender* appender : FAppenders)
        if (static_cast<int>(level) >= static_cast<int>(appender->Level()))
            return true;
    return false;
}

void TLogger::Log(TLogLevel level, const QString& text) {
    if (!Accepts(level))
        return;
    // one message, one line in a file: a name holding a line break cannot forge a line of its
    // own
    QString tagged, plain;
    // Both forms are built on first need and shared by later sinks of the same kind. The tag is
    // never empty, so a null line means "not built yet". An exception from a sink ends the loop,
    // and the sinks after it miss the message.
    for (TLogAppender* appender : FAppenders) {
        if (static_cast<int>(level) < static_cast<int>(appender->Level()))
            continue;
        QString& line = appender->PlainText() ? plain : tagged;
        if (line.isNull())
            line =
                LogLevelTag(level) + (appender->PlainText() ? text : EscapeControlCharacters(text));
        appender->Append(line);
    }
}

namespace {
struct TLogRegistry {
    // Held by pointer so that a reference from GetLogger stays valid when the vector grows.
    std::vector<std::unique_ptr<TLogger>> Loggers;
};
std::unique_ptr<TLogRegistry>& Registry() {
    static std::unique_ptr<TLogRegistry> registry;
    return registry;
}
} // namespace

void TLog::Initialize() {
    // A repeated call keeps the existing loggers and only sets the warning sink again.
    if (!Registry())
        Registry() = std::make_unique<TLogRegistry>();
    // what the platform layers notice goes to the debug log
    platform::SetWarningSink(
        [](const QString& text) { GlobalLogger().Log(TLogLevel::Warn, text); });
}

void TLog::Finalize() {
    // Detached first, because a warning arriving later would go through GetLogger and create a new
    // registry.
    platform::SetWarningSink(nullptr);
    Registry().reset();
}

TLogger& TLog::GetLogger(const QString& name) {
    if (!Registry())
        Initialize(); // a library used without the program's start-up still logs safely
    auto& loggers = Registry()->Loggers;
    for (auto& logger : loggers)
        if (logger->Name().compare(name, Qt::CaseInsensitive) == 0)
            return *logger;
    loggers.push_back(std::make_unique<TLogger>(name));
    return *loggers.back();
}

// --- debug helper ---

namespace {
struct TDebugState {
    TMemoryLogAppender Sink{TDebugHelper::MaxChars};
    QSet<QString> Logged;
};
std::unique_ptr<TDebugState>& DebugState() {
    static std::unique_ptr<TDebugState> state;
    return state;
}
std::unique_ptr<TMemoryLogAppender>& ErrorBuffer() {
    static std::unique_ptr<TMemoryLogAppender> buffer;
    return buffer;
}
} // namespace

void TDebugHelper::Initialize() {
    // A second call must not replace the state, as the logger still points to its sink.
    if (DebugState())
        return;
    DebugState() = std::make_unique<TDebugState>();
    DebugState()->Sink.SetDebugLevel();
    TLog::GlobalLogger().AddAppender(&DebugState()->Sink);
}

void TDebugHelper::Finalize() {
    if (!DebugState())
        return;
    // Must run before TLog::Finalize: afterwards GlobalLogger would set up a new registry just for
    // this removal.
    TLog::GlobalLogger().RemoveAppender(&DebugState()->Sink);
    DebugState().reset();
}

QString TDebugHelper::GetLogText() {
    return DebugState() ? DebugState()->Sink.GetText() : QString();
}

void TDebugHelper::ClearLog() {
    // the files described in the cleared lines are described again at their next open
    if (DebugState()) {
        DebugState()->Sink.Clear();
        DebugState()->Logged.clear();
    }
}

void TDebugHelper::MarkLogged(const QString& key) {
    if (DebugState())
        DebugState()->Logged.insert(key);
}

bool TDebugHelper::IsLogged(const QString& key) {
    // Without Initialize no key counts as logged.
    return DebugState() && DebugState()->Logged.contains(key);
}

// --- exception stat ---

void TExceptionStat::Start() {
    if (ErrorBuffer())
        return;
    ErrorBuffer() = std::make_unique<TMemoryLogAppender>(MaxChars);
    // Lets in only Error and Fatal, which is why HasException can take any text as an error.
    ErrorBuffer()->SetErrorLevel();
    TLog::GlobalLogger().AddAppender(ErrorBuffer().get());
}

void TExceptionStat::Stop() {
    if (!ErrorBuffer())
        return;
    TLog::GlobalLogger().RemoveAppender(ErrorBuffer().get());
    ErrorBuffer().reset();
}

bool TExceptionStat::HasException() {
    return ErrorBuffer() && !ErrorBuffer()->GetText().isEmpty();
}

void TExceptionStat::Clear() {
    if (ErrorBuffer())
        ErrorBuffer()->Clear();
}

void TExceptionStat::ReportIfAny(const QString& message) {
    if (!HasException())
        return;
    // The buffer is cleared only after the report returns, so errors logged meanwhile are dropped
    // too; if the report throws, the buffer stays filled.
    ShowExceptionReport(message);
    Clear();
}

} // namespace quarvel
