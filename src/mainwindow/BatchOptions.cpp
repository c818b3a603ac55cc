/*
 * Checks the file names of a batch run, builds the quoted command line and writes it as a script.
 * Check must pass before Write, which does not test the names again; the first failing test leaves
 * its text in ErrorText. The logon variant wraps both steps: it checks the logons before the
 * names, and stores them in the session file before the script is written.
 */
#include "mainwindow/BatchOptions.h"

#include "db/DBLogonOption.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "session/SessionObjectFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace quarvel {

QString ShellDoubleQuoted(const QString& text) {
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += QLatin1Char('"');
    // One pass over the original characters, so an added backslash is not escaped in turn: off
    // Windows a$b becomes "a\$b".
    for (const QChar c : text) {
#ifndef Q_OS_WIN
        if (c == QLatin1Char('\\') || c == QLatin1Char('"') || c == QLatin1Char('$') ||
            c == QLatin1Char('`'))
            quoted += QLatin1Char('\\');
#endif
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

QString ReplaceFileSuffix(const QString& fileName, const QString& ext) {
    const QString suffix = QFileInfo(fileName).suffix();
    // A name such as ".xif" is all suffix to Qt and counts here as having no extension, giving
    // ".xif.log".
    if (suffix.isEmpty() || QFileInfo(fileName).fileName() == QLatin1Char('.') + suffix)
        return fileName + ext;
    // The extra 1 is the dot: "load.v2.xif" has 11 characters, less 3 and 1 leaves "load.v2", and
    // ".log" is appended.
    return fileName.left(fileName.size() - suffix.size() - 1) + ext;
}

QString BatchFileExt() {
#ifdef Q_OS_WIN
    return QStringLiteral(".bat");
#else
    return QStringLiteral(".sh");
#endif
}

// --- TBatchOptions ---

bool TBatchOptions::Fail(const QString& text) {
    ErrorText = text;
    return false;
}

bool TBatchOptions::Check() {
    ErrorText.clear();
    if (SessionFile.trimmed().isEmpty())
        return Fail(QStringLiteral("Please enter sessoin file name."));
    if (LogFile.trimmed().isEmpty())
        return Fail(QStringLiteral("Please enter log file name."));
    if (BatchFile.trimmed().isEmpty())
        return Fail(QStringLiteral("Please enter batch file name."));
    for (const QString* name : {&SessionFile, &LogFile, &BatchFile})
        if (platform::HoldsLineBreak(*name))
            return Fail(QStringLiteral("The file name \"%1\" holds a line break, which a command "
                                       "line cannot carry.")
                            .arg(*name));
    const QFileInfo session(SessionFile);
    if (!session.isFile())
        return Fail(QStringLiteral("The session file \"%1\" does not exist. Save the session "
                                   "first.")
                        .arg(SessionFile));
    const TNameValueList& kinds = RequiredSessionObjectFactory().FileExtensions();
    // suffix() comes without its dot, while the factory's names are looked up with it.
    if (!kinds.Contains(QLatin1Char('.') + session.suffix()))
        return Fail(QStringLiteral("\"%1\" is not a session file: its extension is none of %2.")
                        .arg(SessionFile, kinds.Names().join(QStringLiteral(", "))));
    // The script replaces the batch file, so sharing a name with the session would destroy the
    // session.
    if (platform::SameFile(SessionFile, LogFile) || platform::SameFile(SessionFile, BatchFile) ||
        platform::SameFile(LogFile, BatchFile))
        return Fail(QStringLiteral("The session file, the log file and the batch file must be "
                                   "three different files."));
    return true;
}

QString TBatchOptions::CommandLine() const {
    const QString program =
        ProgramFile.isEmpty() ? QCoreApplication::applicationFilePath() : ProgramFile;
    // With the default keyword the line reads "prog"  session="a.xif" logfile="a.log"; the keyword
    // and option names stay outside the quotes.
    return ShellDoubleQuoted(QDir::toNativeSeparators(program)) + QStringLiteral("  ") + Keyword +
           QLatin1Char('=') + ShellDoubleQuoted(SessionFile) + QStringLiteral(" logfile=") +
           ShellDoubleQuoted(LogFile);
}

void TBatchOptions::Write() {
    QByteArray text;
#ifndef Q_OS_WIN
    text += "#!/bin/sh\n";
#endif
    text += CommandLine().toLocal8Bit() + '\n';
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed open or a
    // short write leaves the earlier script as it was.
    QSaveFile file(BatchFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw Exception(QStringLiteral("Can not write the batch file \"%1\": %2")
                            .arg(BatchFile, file.errorString()));
#ifndef Q_OS_WIN
    // the script holds no secret: anyone may read and run it, only its owner change it
    QFile::setPermissions(BatchFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                         QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                         QFileDevice::ExeOther);
#endif
}

// --- TLogonBatchOptions ---

bool TLogonBatchOptions::Check() {
    ErrorText.clear();
    // An absent logon is skipped; a failing one ends the check with its own message, before the
    // file names are looked at.
    for (TLogonOption* logon : {SourceLogon, TargetLogon})
        if (logon != nullptr && !logon->Check())
            return Fail(logon->ErrorMessage);
    return TBatchOptions::Check();
}

void TLogonBatchOptions::Write() {
    // the sections hold the enciphered password: the session file and its backup are the
    // user's alone, before the password goes in and after the file is rewritten
    platform::MakePrivate(SessionFile);
    if (SourceLogon != nullptr)
        SourceLogon->SaveToIni(SessionFile, QStringLiteral("SourceDB"));
    if (TargetLogon != nullptr)
        TargetLogon->SaveToIni(SessionFile, QStringLiteral("TargetDB"));
    platform::MakePrivate(SessionFile);
    if (QFileInfo::exists(SessionFile + QStringLiteral(".bak")))
        platform::MakePrivate(SessionFile + QStringLiteral(".bak"));
    // The script comes last: an exception while the logons are stored leaves it unwritten.
    TBatchOptions::Write();
}

} // namespace quarvel
