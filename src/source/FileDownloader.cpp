/*
 * Fetches a URL into a file through libcurl and splits, masks or replaces the user-info part of
 * URLs. Download sets up one transfer and blocks in curl_easy_perform, during which libcurl calls
 * TDownloadCallbacks: Header notes the size, Body writes to a temporary file, and Info drives the
 * progress through Work. They share the downloader's fields, so one object can run one download at
 * a time. The callbacks record why they ended a transfer; Download reads those flags afterwards
 * and turns them into exceptions.
 */
#include "source/FileDownloader.h"

#include "app/Settings.h"
#include "platform/Exception.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <curl/curl.h>
#include <filesystem>

namespace quarvel {

// libcurl calls these from C: nothing may be thrown through it, so a failure is kept and the
// transfer is stopped.
struct TDownloadCallbacks {
    // A result other than size * count makes libcurl end the transfer with a write error. The
    // reason is kept in FTooLarge or FFailure; a short write sets neither and reaches Download as
    // a plain curl error.
    static size_t Body(char* data, size_t size, size_t count, void* user) noexcept {
        auto* self = static_cast<std::pair<TFileDownloader*, QFile*>*>(user);
        TFileDownloader* d = self->first;
        try {
            // The headers are complete once body bytes arrive, so the size can be settled here.
            if (!d->FBegun)
                d->WorkBegin();
            const qint64 bytes = static_cast<qint64>(size * count);
            d->FReceived += bytes;
            // Counted before the write, so the block that crosses the limit is not written: with a
            // limit of 100 and blocks of 60, the second makes 120 and stops.
            if (d->FMaxBytes > 0 && d->FReceived > d->FMaxBytes) {
                d->FTooLarge = true;
                return 0; // stops the transfer
            }
            if (self->second->write(data, bytes) != bytes)
                return 0;
            return size * count;
        } catch (...) {
            d->FFailure = std::current_exception();
            return 0;
        }
    }
    static size_t Header(char* data, size_t size, size_t count, void* user) noexcept {
        auto* self = static_cast<TFileDownloader*>(user);
        const QByteArray line =
            QByteArray(data, static_cast<qsizetype>(size * count)).trimmed().toLower();
        // Without this reset, the Content-Length of a redirect answer would pass for the size of
        // the final file.
        if (line.startsWith("http/")) { // a new response (after a redirect)
            self->FChunked = false;
            self->FContentLength = 0;
        }
        if (line.startsWith("transfer-encoding:") && line.contains("chunked"))
            self->FChunked = true;
        // The name with its colon has 15 characters. A value that is not a number becomes 0, which
        // counts as unknown.
        if (line.startsWith("content-length:"))
            self->FContentLength = line.mid(15).trimmed().toLongLong();
        return size * count;
    }
    // A non-zero result aborts the transfer. Stop() takes effect this way: it sets the flag, and
    // the next call here sees it.
    static int Info(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) noexcept {
        auto* self = static_cast<TFileDownloader*>(user);
        if (self->FStopped)
            return 1; // abort the transfer
        try {
            if (self->FBegun && now > 0) {
                if (self->FContentLength <= 0 && total > 0)
                    self->FContentLength = total;
                self->Work(now);
            }
        } catch (...) {
            self->FFailure = std::current_exception();
            return 1;
        }
        // Work runs the idle function or pending events, which may have called Stop(), so the flag
        // is read again.
        return self->FStopped ? 1 : 0;
    }
};

namespace {
// Download holds this as a local static: the set-up runs once, at the first download, and the
// clean-up at program exit.
struct TCurlGlobal {
    TCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~TCurlGlobal() { curl_global_cleanup(); }
};
} // namespace

namespace {
// scheme "://", then the user-info up to "@" before any "/", "?" or "#"
const QRegularExpression& UserInfoPattern() {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^([A-Za-z][A-Za-z0-9+.-]*://)([^/?#@]*)@)"));
    return pattern;
}
} // namespace

QString MaskUrlUserInfo(const QString& url) {
    QString masked = url;
    masked.replace(UserInfoPattern(), QStringLiteral("\\1***@"));
    return masked;
}

QString UrlUserInfo(const QString& url) {
    return UserInfoPattern().match(url).captured(2);
}

QString UrlWithUserInfo(const QString& url, const QString& userInfo) {
    QString plain = url;
    plain.replace(UserInfoPattern(), QStringLiteral("\\1"));
    if (userInfo.isEmpty())
        return plain;
    const qsizetype scheme = plain.indexOf(QStringLiteral("://"));
    return scheme < 0 ? plain : plain.insert(scheme + 3, userInfo + QLatin1Char('@'));
}

QString TFileDownloader::UserAgent() {
    return QStringLiteral(
        "\tMozilla/5.0 (Windows NT 10.0; Win64; x64; rv:60.0) Gecko/20100101 Firefox/60.0");
}

void TFileDownloader::WorkBegin() {
    FBegun = true;
    // A chunked body has no length known in advance, so it gets the scale of 100 that the
    // simulated count runs on.
    FSizeKnown = !FChunked && FContentLength > 0;
    if (FMonitor) {
        FMonitor->SetTotal(FSizeKnown ? FContentLength : 100);
        FMonitor->SetStartTick(QDateTime::currentMSecsSinceEpoch());
    }
}

void TFileDownloader::Work(qint64 bytes) {
    if (FMonitor) {
        if (FSizeKnown) {
            FMonitor->Progress(bytes);
        } else {
            // The count goes 5, 10 and so on to 95; then 95 > 90 sets it to 80 and the next report
            // is 85. It stays below 100 until WorkEnd.
            if (FSimulatedProgress > 90)
                FSimulatedProgress = 80;
            FSimulatedProgress += 5;
            FMonitor->Progress(FSimulatedProgress);
        }
    }
    // Either branch runs inside curl_easy_perform. Stop() may be called from there, but a second
    // Download on this object would reset the fields of the running one.
    if (FIdle)
        FIdle();
    else if (QCoreApplication::instance() != nullptr)
        QCoreApplication::processEvents();
}

// Reports a stop or a success; other failures are reported by the lambda in Download.
void TFileDownloader::WorkEnd() {
    if (!FMonitor)
        return;
    if (FStopped) {
        FMonitor->Progress(0);
        FMonitor->SetMessage(QStringLiteral("Download Stopped."));
    } else {
        FMonitor->Finish(FSizeKnown ? FContentLength : 100);
        FMonitor->SetMessage(QStringLiteral("Download Complete."));
    }
}

// Download clears the flag when it starts, so a call made before that has no effect.
void TFileDownloader::Stop() {
    FStopped = true;
}

void TFileDownloader::Download(const QString& url, const QString& fileName) {
    static TCurlGlobal global;
    FStopped = false;
    FBegun = false;
    FChunked = false;
    FContentLength = 0;
    FSimulatedProgress = 0;
    if (FMonitor)
        FMonitor->Reset();

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl)
        throw Exception(QStringLiteral("Can not start a download."));
    // A value of 0 or more from SetLimits wins over config.ini. The setting is in megabytes, so 10
    // becomes 10485760 bytes; 0 means no limit.
    const qint64 maxBytes = FMaxBytes >= 0 ? FMaxBytes
                                           : ReadConfigInteger(QStringLiteral("Download"),
                                                               QStringLiteral("MaxSizeMB"), 8192) *
                                                 1048576;
    const qint64 lowBytes =
        FLowSpeedBytes >= 0
            ? FLowSpeedBytes
            : ReadConfigInteger(QStringLiteral("Download"), QStringLiteral("LowSpeedBytes"), 1024);
    const qint64 lowSeconds =
        FLowSpeedSeconds >= 0
            ? FLowSpeedSeconds
            : ReadConfigInteger(QStringLiteral("Download"), QStringLiteral("LowSpeedSeconds"), 60);
    const qint64 connectSeconds =
        ReadConfigInteger(QStringLiteral("Download"), QStringLiteral("ConnectSeconds"), 30);
    FMaxBytes = maxBytes;
    FReceived = 0;
    FTooLarge = false;
    FFailure = nullptr;

    // the body goes into a new temporary file beside the target as it arrives, and replaces
    // the target by a rename, which replaces a link itself and never writes where it leads
    const QFileInfo target(fileName);
    QDir().mkpath(target.absolutePath());
    // The shared folder keeps both names on one file system, as the rename needs. An exception
    // below destroys this object, which removes the partial file.
    QTemporaryFile file(target.absolutePath() + QLatin1Char('/') + target.fileName() +
                        QStringLiteral(".XXXXXX.part"));
    if (!file.open())
        throw Exception(
            QStringLiteral("Can not write \"%1\": %2").arg(fileName, file.errorString()));
    std::pair<TFileDownloader*, QFile*> sink(this, &file);
    char error[CURL_ERROR_SIZE] = {0};
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray agent = UserAgent().toUtf8();
    const QByteArray caFile = FCaFile.toLocal8Bit();
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, urlBytes.constData());
    // only the web: a session file cannot make this read local files or other protocols
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    // Without this, the server's page for a status of 400 or above would be saved as the file.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectSeconds));
    // Both values must be positive; a 0 in either one turns the low-speed check off.
    if (lowBytes > 0 && lowSeconds > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(lowBytes));
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(lowSeconds));
    }
    // Refuses a body by its announced size; Body counts the bytes for sizes that are not
    // announced.
    if (maxBytes > 0)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &TDownloadCallbacks::Body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &TDownloadCallbacks::Header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TDownloadCallbacks::Info);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    // Progress calls are off by default; without this Info would not run and Stop() would have no
    // effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);

    const CURLcode result = curl_easy_perform(c);
    if (result == CURLE_OK) {
        curl_off_t length = -1;
        curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // Body was not called, so the report begins here. A length of 0 or -1 (unknown) selects
        // the scale of 100.
        if (!FBegun) { // an empty body
            FContentLength = length;
            WorkBegin();
        }
    }
    auto failed = [&] {
        file.remove();
        if (FMonitor) {
            FMonitor->Progress(0);
            FMonitor->SetMessage(QStringLiteral("Download Failed."));
        }
    };
    // The flags are checked before the result, because libcurl knows these cases only as a write
    // error or an abort.
    if (FFailure) {
        failed();
        std::rethrow_exception(FFailure);
    }
    if (FStopped) {
        file.remove();
        WorkEnd();
        throw Exception(QStringLiteral("Download Stopped."));
    }
    if (FTooLarge || result == CURLE_FILESIZE_EXCEEDED) {
        failed();
        throw Exception(QStringLiteral("The download is larger than %1 MB (config.ini [Download] "
                                       "MaxSizeMB).")
                            .arg(maxBytes / 1048576));
    }
    if (result != CURLE_OK) {
        failed();
        QString detail = error[0] != 0 ? QString::fromUtf8(error)
                                       : QString::fromUtf8(curl_easy_strerror(result));
        if (result == CURLE_OPERATION_TIMEDOUT)
            detail += QStringLiteral(" (slower than %1 bytes a second for %2 seconds: config.ini "
                                     "[Download] LowSpeedBytes and LowSpeedSeconds)")
                          .arg(lowBytes)
                          .arg(lowSeconds);
        throw Exception(detail);
    }
    std::error_code renamed;
    // Buffered bytes are written out first, so a full disk shows up while the old target is still
    // in place.
    if (file.flush()) {
        file.close();
        std::filesystem::rename(QFile::encodeName(file.fileName()).toStdString(),
                                QFile::encodeName(target.absoluteFilePath()).toStdString(),
                                renamed);
    } else {
        renamed = std::make_error_code(std::errc::io_error);
    }
    if (renamed) {
        const QString reason = file.error() != QFileDevice::NoError
                                   ? file.errorString()
                                   : QString::fromLocal8Bit(renamed.message().c_str());
        failed();
        throw Exception(QStringLiteral("Can not write \"%1\": %2").arg(fileName, reason));
    }
    file.setAutoRemove(false); // it is the target now
    WorkEnd();
}

} // namespace quarvel
