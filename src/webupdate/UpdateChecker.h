#pragma once

#include "webupdate/UpdateCheck.h"
#include "webupdate/UpdateTransfer.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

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

// The update check: reads the server's version file, verifies its signature,
// compares its release stamp with the local one, asks, downloads the
// installer and checks it against the signed size and digest. Its files go
// to a folder of its own (owner only), removed when the check ends unless it
// holds a verified installer. It starts nothing; the caller starts a
// verified installer.
class UpdateChecker : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        None,
        NoConnection,
        Error,         // the any-error text was shown
        NoKey,         // this build checks for no updates
        NoInformation, // no usable version file
        Refused,       // the version file is not signed by the maker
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

    // The key the version file's signature is checked with (base64); empty:
    // this build checks for no updates.
    QByteArray publicKey;
    // Where the check's private folder is made. Default: the user's cache.
    QString workFolder;
    // At start-up the check runs before the port search, so the version file
    // may take no longer than this.
    int versionFileTimeoutMs = 10000;
    // The installer may pause this long between data; in all it may take
    // installerBaseTimeoutMs plus one second for every installerMinBytesPerSecond
    // of its signed size, so a server that sends a byte now and then can't
    // hold the check (and the port search after it) without end.
    int installerIdleTimeoutMs = 30000;
    int installerBaseTimeoutMs = 60000;
    qint64 installerMinBytesPerSecond = 16 * 1024;
    // Where the installer goes, given the server's Filename; a name that
    // exists as a link or as anything but a plain file is refused. Default: the
    // check's private folder, with the extension of that name.
    std::function<QString(const QString& serverFilename)> installerTarget;

    // Returns true when the installer transfer was started and has ended
    // (whether it brought a verified file or not: see verifiedInstaller()).
    bool CheckForUpdate(const QString& VersionFileName, const QString& BaseUrl,
                        const QString& LocalFolder, const QString& InstallerFile,
                        const QString& ProgramName);

    // Waits until the installer transfer has ended or the check was stopped.
    void waitForInstaller();

    // The downloaded installer of the last check once it matched the signed
    // release; empty otherwise.
    QString verifiedInstaller() const { return installer_.path(); }
    const InstallerFile& installer() const { return installer_; }
    // The installer has been handed on (the desktop's handler may still read
    // it): its folder stays after this program ends.
    void keepInstaller();
    // Removes the installer and the check's folder.
    void discardInstaller();
    // The copy of the server's version file of the last check (gone by its end).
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
    bool verifyInstaller(int fd, QString* why);

    std::unique_ptr<QTemporaryDir> work_;
    std::optional<SignedRelease> release_;
    InstallerFile installer_;
    QString downloadTarget_;
    QString finalTarget_;
    QString detail_;
    Outcome outcome_ = Outcome::None;
};
