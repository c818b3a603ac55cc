#pragma once

#include "app/RttiUtil.h"
#include "platform/Object.h"

#include <QString>

namespace quarvel {

class TLogonOption;

// A saved session as a script the system can run without the window: one command line that
// starts this program with the session file and the log file. On Linux the script is a POSIX
// shell script ("#!/bin/sh", executable); on Windows a batch file.
class TBatchOptions : public TObject {
public:
    QUARVEL_CLASS(TBatchOptions)
    QString Keyword = QStringLiteral("session");
    QString SessionFile;
    QString LogFile;
    QString BatchFile;
    QString ErrorText; // of the last failed Check
    // The program the script starts (this program unless set).
    QString ProgramFile;

    // The names are given, hold no line break, name three different files, and the session
    // file exists and is of a kind this program opens.
    virtual bool Check();
    // Writes the script, replacing what was there; errors are raised.
    virtual void Write();
    // The script's command line: the program, two blanks, session="..." and logfile="...", each
    // name quoted so that the shell takes it as it stands.
    QString CommandLine() const;

protected:
    bool Fail(const QString& text);
};

// A batch file whose session file carries the logon, so that the run needs no logon dialog:
// the logons' settings (the password enciphered) go into the session file's "SourceDB" and
// "TargetDB" sections, and the session file is made private to its user.
class TLogonBatchOptions : public TBatchOptions {
public:
    QUARVEL_CLASS(TLogonBatchOptions)
    TLogonOption* SourceLogon = nullptr; // not owned, may be absent
    TLogonOption* TargetLogon = nullptr; // not owned, may be absent
    bool Check() override;
    void Write() override;
};

// The name inside double quotes, with what the shell would still read there (\ " $ `) escaped:
// an ordinary name comes out as "name".
QString ShellDoubleQuoted(const QString& text);
// The file name with its extension (the part after the last dot of the file name, if any)
// replaced by ext (".log"), or ext appended when it has none.
QString ReplaceFileSuffix(const QString& fileName, const QString& ext);
// ".sh" on Linux, ".bat" on Windows.
QString BatchFileExt();

} // namespace quarvel
