/*
 * Pushes messages through loggers into file and memory appenders and compares the text that comes
 * out: tags, time stamps, trimming and escaping. The first tests build their own appenders and
 * logger, while the later ones call TLog::Initialize and work on loggers shared by the process.
 * Those later tests therefore detach, stop or finalize what they attached or started before they
 * end.
 */
#include "app/Log.h"
#include "platform/Exception.h"
#include "support/TestSupport.h"

#include <QRegularExpression>

using namespace quarvel;

namespace {

class LogTest : public test::TTempHome {};

TEST_F(LogTest, EveryLevelHasItsTag) {
    EXPECT_EQ(LogLevelTag(TLogLevel::Fatal), QStringLiteral("[fatal]\t"));
    EXPECT_EQ(LogLevelTag(TLogLevel::Error), QStringLiteral("[error]\t"));
    EXPECT_EQ(LogLevelTag(TLogLevel::Warn), QStringLiteral("[warn]\t"));
    EXPECT_EQ(LogLevelTag(TLogLevel::Info), QStringLiteral("[info]\t"));
    EXPECT_EQ(LogLevelTag(TLogLevel::Debug), QStringLiteral("[debug]\t"));
    // A level given as the raw number 7 must still yield the debug tag, not an empty one.
    EXPECT_EQ(LogLevelTag(static_cast<TLogLevel>(7)), QStringLiteral("[debug]\t"));
}

TEST_F(LogTest, FileSinkWritesOneStampedLinePerMessageAtItsLevel) {
    const QString file = Path(QStringLiteral("x.log"));
    // Both appenders are declared before the logger that holds their addresses, so the logger is
    // destroyed first and is never left with a dangling pointer.
    TFileLogAppender sink(file);
    sink.SetErrorLevel();
    TMemoryLogAppender memory;
    TLogger logger(QStringLiteral("test"));
    logger.AddAppender(&sink);
    logger.AddAppender(&memory);
    logger.Debug(QStringLiteral("only in memory"));
    logger.Error(QStringLiteral("bad thing"));
    logger.Error(QStringLiteral("ünï"));

    const QStringList lines = QString::fromUtf8(ReadFile(file)).split(QLatin1Char('\n'));
    // Two errors, each ended by a line feed, split into three pieces with the last one empty. A
    // debug line slipping past the level would make four.
    ASSERT_EQ(lines.size(), 3);
    const QRegularExpression stamp(
        QStringLiteral(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}\] \[error\]\t)"));
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] [error]\tbad thing")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\tünï")));
    EXPECT_TRUE(lines[2].isEmpty());
    // the memory sink got all three; its line is the stamp, a tab and the tagged text
    ASSERT_EQ(memory.Lines().size(), 3);
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:\d{3}\t\[debug\]\tonly in memory$)"))
            .match(memory.Lines()[0])
            .hasMatch());
}

TEST_F(LogTest, EmptyFileNameIsSilentAndAnUnwritableFileRaisesIOError) {
    TFileLogAppender silent;
    EXPECT_NO_THROW(silent.Append(QStringLiteral("x")));
    // The missing folder must not matter yet: construction stands outside the try block, and only
    // the first Append is expected to throw.
    TFileLogAppender broken(Path(QStringLiteral("no/such/folder/x.log")));
    try {
        broken.Append(QStringLiteral("x"));
        FAIL() << "expected an I/O error";
    } catch (const EInOutError& e) {
        // The expected text is built from the exception's own code, so the test does not depend on
        // one system's error number.
        EXPECT_EQ(e.Message(), QStringLiteral("I/O error %1").arg(e.ErrorCode()));
        EXPECT_NE(e.ErrorCode(), 0);
    }
}

TEST_F(LogTest, MemorySinkTrimsOnlyOnThe1001stAddition) {
    TMemoryLogAppender sink(1024);
    const QString text(50, QLatin1Char('m'));
    for (int i = 0; i < 1000; ++i)
        sink.Append(text);
    EXPECT_EQ(sink.Lines().size(), 1000); // the bound is not yet tested
    // With at least 50 characters per entry, 1000 entries hold 50,000 or more, far beyond the
    // bound of 1024.
    EXPECT_GT(sink.GetText().size(), 1024);
    sink.Append(text);
    const QString kept = sink.GetText();
    // The six leading dots count towards the bound, which leaves at most 1018 characters of the
    // newest text.
    EXPECT_EQ(kept.size(), 1024);
    EXPECT_TRUE(kept.startsWith(QStringLiteral("......")));
    EXPECT_TRUE(kept.endsWith(text + QLatin1Char('\n')));
}

TEST_F(LogTest, LoggersAreFoundByNameInAnyLetterCase) {
    TLog::Initialize();
    TLogger& a = TLog::GetLogger(QStringLiteral("cmdline"));
    // Addresses are compared, so both spellings must reach the same object and not two loggers set
    // up alike.
    EXPECT_EQ(&a, &TLog::GetLogger(QStringLiteral("CmdLine")));
    EXPECT_NE(&a, &TLog::GlobalLogger());
    EXPECT_EQ(&TLog::GlobalLogger(), &TLog::GetLogger(QStringLiteral("GLOBAL")));
}

// A file name holding a line break cannot forge a log line of its own.
TEST_F(LogTest, ControlCharactersAreEscapedInLogLines) {
    TLog::Initialize();
    TMemoryLogAppender sink;
    TLog::GlobalLogger().AddAppender(&sink);
    LogDebug(
        QStringLiteral("/data/a.xml\n[2021-01-01 00:00:00:000] [error]\tforged\r\x1b[31m\tend"));
    // The sink is a local and the global logger outlives it. Detaching comes before the ASSERT,
    // because a failed ASSERT returns at once and would leave the logger pointing at a dead
    // object.
    TLog::GlobalLogger().RemoveAppender(&sink);
    ASSERT_EQ(sink.Lines().size(), 1);
    // Line feed, carriage return and escape become visible backslash sequences, while the tab
    // passes through unchanged.
    EXPECT_TRUE(sink.Lines()[0].endsWith(QStringLiteral(
        "[debug]\t/data/a.xml\\n[2021-01-01 00:00:00:000] [error]\tforged\\r\\x1b[31m\tend")))
        << sink.Lines()[0].toStdString();
}

TEST_F(LogTest, DebugHelperKeepsTheLogAndTheLoggedOnceSet) {
    TLog::Initialize();
    TDebugHelper::Initialize();
    TDebugHelper::ClearLog();
    LogDebug(QStringLiteral("hello debug"));
    EXPECT_TRUE(TDebugHelper::GetLogText().contains(QStringLiteral("[debug]\thello debug")));
    EXPECT_FALSE(TDebugHelper::IsLogged(QStringLiteral("/data/a.xml")));
    TDebugHelper::MarkLogged(QStringLiteral("/data/a.xml"));
    EXPECT_TRUE(TDebugHelper::IsLogged(QStringLiteral("/data/a.xml")));
    TDebugHelper::ClearLog();
    EXPECT_TRUE(TDebugHelper::GetLogText().isEmpty());
    // its description went with the lines: the file is described again
    EXPECT_FALSE(TDebugHelper::IsLogged(QStringLiteral("/data/a.xml")));
    TDebugHelper::Finalize();
}

TEST_F(LogTest, ErrorBufferTakesErrorsOnlyWhileStarted) {
    TLog::Initialize();
    EXPECT_FALSE(TExceptionStat::HasException());
    TExceptionStat::Start();
    LogDebug(QStringLiteral("not an error"));
    EXPECT_FALSE(TExceptionStat::HasException());
    LogError(QStringLiteral("an error"));
    EXPECT_TRUE(TExceptionStat::HasException());
    // Emptying the buffer before Stop lets the last check tell a newly caught error from the
    // earlier one.
    TExceptionStat::Clear();
    EXPECT_FALSE(TExceptionStat::HasException());
    TExceptionStat::Stop();
    LogError(QStringLiteral("after stop"));
    EXPECT_FALSE(TExceptionStat::HasException());
}

} // namespace
