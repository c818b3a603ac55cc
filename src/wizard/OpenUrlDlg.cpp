/*
 * Builds a wizard page that downloads an address to a local file and reports from its progress bar
 * whether that download is complete. Each change of the address derives a new target name, and
 * SaveFile checks both edits, locks the page, runs the download and unlocks it again. The
 * downloader reports through a small adapter to a monitor that drives the bar and labels, and
 * FinishDownload reads the outcome back from that bar. A stored address is split on arrival: its
 * logon stays in a member, and Url() joins the two again.
 */
#include "wizard/OpenUrlDlg.h"

#include "app/Settings.h"
#include "mainwindow/MainForm.h"
#include "platform/Exception.h"

#include <QApplication>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

namespace quarvel {

namespace {

const QChar Quote = QLatin1Char('"');

// The download's progress on the page's bar and labels, counted in bytes.
class TMonitorProgress : public IDownloadProgress {
public:
    explicit TMonitorProgress(TGUIProgressMonitor& monitor) : FMonitor(monitor) {}
    void Reset() override { FMonitor.Reset(); }
    void SetTotal(qint64 total) override { FMonitor.SetTotal(total); }
    void SetStartTick(qint64 milliseconds) override {
        FMonitor.StartTick = static_cast<double>(milliseconds);
    }
    void Progress(qint64 done) override { FMonitor.Progress(done); }
    void Finish(qint64 total) override { FMonitor.Finish(total); }
    void SetMessage(const QString& message) override { FMonitor.SetMessage(message); }

private:
    TGUIProgressMonitor& FMonitor;
};

QLabel* NamedLabel(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    return label;
}

} // namespace

TOpenUrlDlg::TOpenUrlDlg(const QString& sourceType, QWidget* parent)
    : TWizardDlg(QStringLiteral("TOpenUrlDlg"), QStringLiteral("Open Url"), parent),
      FSourceType(sourceType) {
    QWidget* work = WorkArea();
    auto* layout = new QVBoxLayout(work);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    FUrl = new QLineEdit(work);
    FUrl->setObjectName(QStringLiteral("edtUrl"));
    form->addRow(QStringLiteral("Url:"), FUrl);
    FSaveTo =
        new TFileNameEdit(QStringLiteral("edtSaveToFileName"), TFileNameEdit::TMode::Save, work);
    FSaveTo->Filter = QStringLiteral("XML format files (*.xml)|*.xml|All files (*)|*.*");
    form->addRow(QStringLiteral("Save To: "), FSaveTo);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    FSaveFile = new QPushButton(QStringLiteral("Save File"), work);
    FSaveFile->setObjectName(QStringLiteral("btnSaveFile"));
    FStop = new QPushButton(QStringLiteral("Stop"), work);
    FStop->setObjectName(QStringLiteral("btnStopSave"));
    FStop->setToolTip(QStringLiteral("Stop Save"));
    // Stop is enabled only between the start and the end of SaveFile.
    FStop->setEnabled(false);
    buttons->addWidget(FSaveFile);
    buttons->addWidget(FStop);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    QLabel* notify = NamedLabel(QStringLiteral("lblSaveNotify"), work);
    notify->setWordWrap(true);
    layout->addWidget(notify);
    auto* barRow = new QHBoxLayout;
    FBar = new QProgressBar(work);
    FBar->setObjectName(QStringLiteral("pgSaveFile"));
    FBar->setTextVisible(false);
    FBar->setValue(0);
    barRow->addWidget(FBar, 1);
    QLabel* percent = NamedLabel(QStringLiteral("lblSavePercent"), work);
    percent->setMinimumWidth(48);
    barRow->addWidget(percent);
    layout->addLayout(barRow);
    QLabel* message = NamedLabel(QStringLiteral("lblSaveMessage"), work);
    layout->addWidget(message);
    layout->addStretch(1);

    // The chain is wired from the inside out: controls into the monitor, monitor into the adapter,
    // adapter into the downloader. The downloader gets a plain pointer, while FProgress owns the
    // adapter.
    FMonitor.SetControls(FBar, message, percent, notify);
    FMonitor.UnitWord = QStringLiteral("bytes");
    FProgress = std::make_unique<TMonitorProgress>(FMonitor);
    FDownloader.SetMonitor(FProgress.get());

    // textChanged also fires for setText, so a stored address renames the target just as typing
    // does. Each change replaces the Save To text, including a name entered there by hand.
    connect(FUrl, &QLineEdit::textChanged, this, [this] { UrlChanged(); });
    connect(FSaveFile, &QPushButton::clicked, this, [this] { SaveFile(); });
    connect(FStop, &QPushButton::clicked, this, [this] { FDownloader.Stop(); });
}

TOpenUrlDlg::~TOpenUrlDlg() {
    // FProgress and FMonitor are declared after FDownloader and so are destroyed before it.
    // Detaching first keeps the downloader from holding a pointer to a dead adapter.
    FDownloader.SetMonitor(nullptr);
}

namespace {

// The key that decides whether a stored logon still applies. Case and outer blanks don't count,
// but the port does: HTTPS on a host without a port gives -1 there, so the same host with 443
// written out is a different key.
QString SchemeAndHost(const QString& url) {
    const QUrl parsed(url.trimmed());
    return parsed.scheme().toLower() + QStringLiteral("://") + parsed.host().toLower() +
           QLatin1Char(':') + QString::number(parsed.port(-1));
}

} // namespace

// Joined anew on each call: changing the host withholds the logon at once, and typing the old host
// back restores it, because FUserInfo is not cleared. The result can hold a password, so it should
// not be shown.
QString TOpenUrlDlg::Url() const {
    const QString typed = FUrl->text().trimmed();
    // the stored logon goes only where it was stored for, and not over a logon typed in
    if (FUserInfo.isEmpty() || !UrlUserInfo(typed).isEmpty() || SchemeAndHost(typed) != FUserHost)
        return typed;
    return UrlWithUserInfo(typed, FUserInfo);
}

// Both members are replaced together, so a logon is never paired with the host of an earlier
// address. The edit gets the address without the logon, and the file name is derived from that
// text.
void TOpenUrlDlg::SetStoredUrl(const QString& url) {
    FUserInfo = UrlUserInfo(url);
    FUserHost = SchemeAndHost(url);
    FUrl->setText(UrlWithUserInfo(url, QString()));
}

QString TOpenUrlDlg::SaveToFileName() const {
    return FSaveTo->FileName();
}

// For type "Xml", a path ending in "data.v2.xml?x=a/b" is cut to "data.v2.xml", then to "data.v2",
// and is saved as "data.v2.xml".
QString TOpenUrlDlg::SaveToNameFor(const QString& url, const QString& sourceType) {
    // the path's last segment: the query (which may hold "/" itself) and the fragment go first
    QString path = url.trimmed();
    const qsizetype query = path.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (query >= 0)
        path.truncate(query);
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text; a trailing slash
    // leaves an empty name.
    QString base = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Only the last extension is dropped, and a segment such as ".xml" leaves nothing.
    base = QFileInfo(base).completeBaseName();
    // nothing that names a folder: the file stays in the data folder
    if (base.isEmpty() || base == QStringLiteral(".") || base == QStringLiteral(".."))
        base = QStringLiteral("a");
    const QString ext =
        sourceType == QStringLiteral("Excel") ? QStringLiteral("xls") : sourceType.toLower();
    return GetAppDataDir(QStringLiteral("Quarvel")) + base + QLatin1Char('.') + ext;
}

void TOpenUrlDlg::UrlChanged() {
    // This runs from a Qt signal, and exceptions must not pass through Qt's signal delivery, so a
    // failure ends here as a message.
    try {
        FSaveTo->Edit()->setText(SaveToNameFor(FUrl->text(), FSourceType));
    } catch (const Exception& e) {
        ShowMessage(e.Message());
    }
}

bool TOpenUrlDlg::CheckInput() {
    if (Url().isEmpty()) {
        ShowMessage(QStringLiteral("Please enter URL."));
        FUrl->setFocus();
        return false;
    }
    if (SaveToFileName().isEmpty()) {
        ShowMessage(QStringLiteral("Please enter ") + Quote + QStringLiteral("Save To") + Quote +
                    QStringLiteral(" filename."));
        FSaveTo->Edit()->setFocus();
        return false;
    }
    return true;
}

bool TOpenUrlDlg::SaveFile() {
    if (FDownloading || !CheckInput())
        return false;
    // one download at a time, and the wizard stays on this page until it ends
    FDownloading = true;
    // Both edits are held too, so the address and the target stay as they were when the download
    // began.
    const QList<QWidget*> held{FSaveFile,      BackButton(), NextButton(),
                               CancelButton(), FUrl,         FSaveTo};
    for (QWidget* w : held)
        w->setEnabled(false);
    FStop->setEnabled(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The message is kept until the cursor, the controls and the flag are restored, so that the
    // message box opens over a usable page.
    QString failure;
    try {
        FDownloader.Download(Url(), SaveToFileName());
    } catch (const Exception& e) {
        failure = e.Message();
    }
    QApplication::restoreOverrideCursor();
    for (QWidget* w : held)
        w->setEnabled(true);
    FStop->setEnabled(false);
    FDownloading = false;
    if (!failure.isEmpty())
        ShowMessage(failure);
    return failure.isEmpty();
}

bool TOpenUrlDlg::FinishDownload() {
    if (!CheckInput())
        return false;
    const QString file = SaveToFileName();
    if (!QFileInfo(file).isFile()) {
        ShowMessage(QStringLiteral("File ") + file + QStringLiteral(" not exists."));
        FSaveTo->Edit()->setFocus();
        return false;
    }
    // The bar is the record of completion. 40 of 100 starts a download and 100 of 100 skips it; a
    // maximum of 0 is Qt's busy state and counts as unfinished.
    if (FBar->value() < FBar->maximum() || FBar->maximum() == 0)
        SaveFile();
    // The bar is read again after SaveFile. The maximum must be tested as well, since 0 of 0 would
    // otherwise pass as complete.
    if (FBar->maximum() > 0 && FBar->value() >= FBar->maximum())
        return true;
    ShowMessage(QStringLiteral("Download not complete, please try again."));
    FSaveTo->Edit()->setFocus();
    return false;
}

} // namespace quarvel
