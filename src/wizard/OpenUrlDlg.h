#pragma once

#include "source/FileDownloader.h"
#include "wizard/ExecuteController.h"
#include "wizard/WizardDlg.h"

#include <memory>

class QLineEdit;
class QProgressBar;

namespace quarvel {

// "Open Url": the URL, the file it is saved to (named after the URL, in the program's data
// folder), and the download with its progress and Stop. While a download runs, only Stop acts:
// Next, Back and Cancel wait for it, and a stopped or failed download leaves the file as it was.
class TOpenUrlDlg : public TWizardDlg {
public:
    // sourceType: the kind of file the URL gives ("Xml"), which names the saved file's extension.
    explicit TOpenUrlDlg(const QString& sourceType, QWidget* parent = nullptr);
    ~TOpenUrlDlg() override;

    QLineEdit* UrlEdit() const { return FUrl; }
    TFileNameEdit* SaveToEdit() const { return FSaveTo; }
    QPushButton* SaveFileButton() const { return FSaveFile; }
    QPushButton* StopButton() const { return FStop; }
    QProgressBar* ProgressBar() const { return FBar; }
    TFileDownloader& Downloader() { return FDownloader; }

    // The address downloaded: the edit's text, with the stored user and password of a loaded
    // session put back while the scheme and host are the ones they were stored for.
    QString Url() const;
    // Shows a stored address with its user and password taken out of the edit and kept apart.
    void SetStoredUrl(const QString& url);
    QString SaveToFileName() const;
    // The file a URL is saved to: the data folder + the last segment of the URL's path (without
    // query and fragment) without its extension ("a" when empty) + the source type's extension.
    static QString SaveToNameFor(const QString& url, const QString& sourceType);
    // Downloads the URL now; false, with the message shown, when it did not complete.
    bool SaveFile();
    // Next: the download is complete (made now when it has not run to its end); false, with a
    // message, when it is not.
    bool FinishDownload();
    bool Downloading() const { return FDownloading; }

private:
    bool CheckInput();
    void UrlChanged();

    QString FSourceType;
    QString FUserInfo; // of a loaded session's address, never shown
    QString FUserHost; // the scheme and host it belongs to
    QLineEdit* FUrl;
    TFileNameEdit* FSaveTo;
    QPushButton* FSaveFile;
    QPushButton* FStop;
    QProgressBar* FBar;
    TFileDownloader FDownloader;
    std::unique_ptr<IDownloadProgress> FProgress;
    TGUIProgressMonitor FMonitor;
    bool FDownloading = false;
};

} // namespace quarvel
