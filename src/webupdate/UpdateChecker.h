#pragma once

#include "webupdate/UpdateTransfer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>

// What the check shows; the web update window and the command-line tool
// each give their own.
class UpdateView {
public:
    virtual ~UpdateView() = default;
    virtual void setProgramLine(const QString& text) = 0;
    // The status line, shown at once.
    virtual void setStatus(const QString& text) = 0;
    virtual void setProgress(qint64 received, qint64 total) = 0;
    // The question whether to download; true for Yes.
    virtual bool askDownload(const QString& question) = 0;
    virtual void showWarning(const QString& text) = 0;
    // The installer transfer begins: the window comes to the front.
    virtual void downloadStarting() = 0;
};

// The update check: reads the server's version file, compares its release
// stamp with the local one, asks, downloads the installer and verifies its
// signature. It starts nothing; the caller starts a verified installer.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        None,
        NoConnection,
        Error,         // the any-error text was shown
        NoInformation, // no usable version file
        NotNeeded,
        Declined,
        Stopped,
        DownloadFailed,
        NotVerified,
        Verified,
    };

    explicit UpdateChecker(UpdateView* view, QObject* parent = nullptr);

    // The version file transfer has completed.
    bool verfile = false;
    // The installer transfer has completed.
    bool downloadfile = false;
    // The user pressed Close (or the application is ending); every wait ends on it.
    bool stopped = false;

    UpdateTransfer versionFileDownload;
    UpdateTransfer installerDownload;

    // The key the installer's signature is checked with (base64).
    QByteArray publicKey;
    // At start-up the check runs before the port search, so the version file
    // may take no longer than this.
    int versionFileTimeoutMs = 10000;
    // The installer may take as long as it needs while data keeps coming.
    int installerIdleTimeoutMs = 30000;
    // Where the installer goes, given the server's Filename. Default: the
    // installer file of the check with the extension of that name.
    std::function<QString(const QString& serverFilename)> installerTarget;

    // Returns true when the installer transfer was started and has ended
    // (whether it brought a verified file or not: see verifiedInstaller()).
    bool CheckForUpdate(const QString& VersionFileName, const QString& BaseUrl,
                        const QString& LocalFolder, const QString& InstallerFile,
                        const QString& ProgramName);

    // Waits until the installer transfer has ended or the check was stopped.
    void waitForInstaller();

    // The downloaded installer of the last check once its signature matched;
    // empty otherwise.
    QString verifiedInstaller() const { return verified_; }
    // The temporary copy of the server's version file of the last check.
    QString versionFileCopy() const { return versionFileDownload.targetFile(); }
    Outcome outcome() const { return outcome_; }
    // Why the last check failed, in words for a technician; empty when it didn't.
    QString detail() const { return detail_; }
    bool running() const { return running_; }

    // The Close button: stops both transfers and ends every wait.
    void stop();

    // False only when the system reports no network at all. Loopback
    // addresses need none.
    static bool connected(const QUrl& address);

signals:
    void changed();

private:
    void versionFileDownloadDoneFile(const QString& file);
    void installerDownloadDoneFile(const QString& file);
    void waitUntil(const std::function<bool()>& done);
    void fail(Outcome outcome, const QString& detail);

    UpdateView* view_;
    bool running_ = false;
    bool versionFailed_ = false;
    bool installerFailed_ = false;
    QByteArray signature_;
    QString verified_;
    QString detail_;
    Outcome outcome_ = Outcome::None;
};
