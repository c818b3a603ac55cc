#pragma once

#include "platform/Object.h"

#include <QString>
#include <exception>
#include <functional>

namespace quarvel {

// What a download reports its progress to (the progress monitors of a run implement it).
class IDownloadProgress {
public:
    virtual ~IDownloadProgress() = default;
    virtual void Reset() = 0;
    virtual void SetTotal(qint64 total) = 0;
    virtual void SetStartTick(qint64 milliseconds) = 0;
    virtual void Progress(qint64 done) = 0;
    virtual void Finish(qint64 total) = 0;
    virtual void SetMessage(const QString& message) = 0;
};

// The URL with the user and password of its user-info part masked ("http://***@host/..."), for
// logs and descriptions.
QString MaskUrlUserInfo(const QString& url);
// The user-info part of a URL ("user:password", as written in it), and the URL without it or
// with another: a session file keeps the part enciphered, apart from the URL.
QString UrlUserInfo(const QString& url);
QString UrlWithUserInfo(const QString& url, const QString& userInfo);

// Fetches an HTTP or HTTPS URL into a file: redirects are followed, certificates are verified,
// and the body goes into a temporary file beside the target, which replaces the target at once
// only when the whole body arrived. A body larger than the size limit, or one that arrives more
// slowly than the low-speed limit, stops the transfer (config.ini [Download] MaxSizeMB (8192),
// LowSpeedBytes (1024) per LowSpeedSeconds (60), ConnectSeconds (30)). Progress is reported as
// bytes when the size is known, else as a simulated count that climbs to 95 and falls back to 85.
class TFileDownloader : public TObject {
public:
    QString ClassName() const override { return QStringLiteral("TFileDownloader"); }

    void SetMonitor(IDownloadProgress* monitor) { FMonitor = monitor; }
    // A file of trusted certificate authorities in place of the system's (tests use it).
    void SetCaFile(const QString& file) { FCaFile = file; }
    // Called while bytes arrive, so that a window stays responsive (default: process the
    // pending events of the application object, when there is one).
    void SetIdle(std::function<void()> idle) { FIdle = std::move(idle); }

    // Raises an error with the transfer's message; the file is then not written.
    void Download(const QString& url, const QString& fileName);
    // The limits, for tests (otherwise read from config.ini at each download).
    void SetLimits(qint64 maxBytes, qint64 lowSpeedBytes, qint64 lowSpeedSeconds) {
        FMaxBytes = maxBytes;
        FLowSpeedBytes = lowSpeedBytes;
        FLowSpeedSeconds = lowSpeedSeconds;
    }
    // Stops a running download; it ends with "Download Stopped." and writes no file.
    void Stop();

    static QString UserAgent();

private:
    friend struct TDownloadCallbacks;
    void WorkBegin();
    void Work(qint64 bytes);
    void WorkEnd();

    IDownloadProgress* FMonitor = nullptr;
    QString FCaFile;
    std::function<void()> FIdle;
    qint64 FContentLength = 0;
    bool FChunked = false;
    bool FBegun = false;
    bool FSizeKnown = false;
    int FSimulatedProgress = 0;
    bool FStopped = false;
    qint64 FMaxBytes = -1, FLowSpeedBytes = -1, FLowSpeedSeconds = -1;
    qint64 FReceived = 0;
    bool FTooLarge = false;
    std::exception_ptr FFailure; // what went wrong inside a callback, raised after the transfer
};

} // namespace quarvel
