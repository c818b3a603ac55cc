#pragma once

#include <QString>
#include <exception>
#include <new>
#include <string>

namespace quarvel {

// The one exception family of the program: every failure carries the message text that reaches
// logs, message boxes and the command-line log file.
class Exception : public std::exception {
public:
    explicit Exception(QString message)
        : FMessage(std::move(message)), FUtf8(FMessage.toStdString()) {}
    const QString& Message() const noexcept { return FMessage; }
    const char* what() const noexcept override { return FUtf8.c_str(); }

private:
    QString FMessage;
    std::string FUtf8;
};

// A silent abort: ends an operation without any message being shown or logged as an error.
class EAbort : public Exception {
public:
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

// A setting with a value that cannot be used (a parameter, a key of a session file): the
// command line ends with exit code 2.
class EBadSetting : public Exception {
public:
    using Exception::Exception;
};

// A source that cannot be read on (an XML file cut in the middle): the item fails, as it fails
// when such a file is read whole before its first record.
class EBrokenSource : public Exception {
public:
    using Exception::Exception;
};

// A run-time input/output failure ("I/O error %d" with the operating system's error number).
class EInOutError : public Exception {
public:
    explicit EInOutError(int errorCode)
        : Exception(QStringLiteral("I/O error %1").arg(errorCode)), FErrorCode(errorCode) {}
    int ErrorCode() const noexcept { return FErrorCode; }

private:
    int FErrorCode;
};

// The text of any failure: an own exception's message, "Out of memory" for a failed
// allocation, else what the standard library says.
inline QString MessageOf(const std::exception& e) {
    if (const auto* own = dynamic_cast<const Exception*>(&e))
        return own->Message();
    if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
        return QStringLiteral("Out of memory");
    return QString::fromLocal8Bit(e.what());
}

} // namespace quarvel
