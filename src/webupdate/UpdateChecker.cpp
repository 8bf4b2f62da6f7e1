/*
 * Runs one update check inside the caller's event loop. CheckForUpdate checks the key and the
 * address, then makes a private work folder. It downloads the version file through
 * versionFileDownload and blocks in waitUntil until a transfer handler or stop() sets a flag. Only
 * after verifyRelease accepts the signature does it use the stamp and the Filename: decideUpdate
 * compares stamps, the view asks, and installerDownload fetches the installer within a size cap
 * and time budget taken from the signed size. When that transfer ends, installerDownloadDoneFile
 * takes its descriptor and verifyInstaller checks it before storing it in installer_. outcome_ and
 * detail_ record the result, and a scope guard ends the run.
 */
#include "webupdate/UpdateChecker.h"

#include "core/Translate.h"
#include "webupdate/Signature.h"
#include "webupdate/UpdateCheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInformation>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Anything but a missing name or a plain file (a link, a folder, a pipe) is
// not replaced by a download.
bool targetUsable(const QString& path) {
    // lstat does not follow a link, so a link at the name reports itself rather than its target
    // and is refused.
    struct stat st;
    // A name that does not exist yet (ENOENT) is usable; any other lstat failure makes it
    // unusable.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode);
}
} // namespace

// Each transfer reaches this object only through these handlers. A completion or failure sets a
// flag and emits changed(), which wakes the nested loop in waitUntil. A failure's text goes to
// detail_, so a later fail() with an empty detail keeps it.
UpdateChecker::UpdateChecker(UpdateView* view, QObject* parent) : QObject(parent), view_(view) {
    connect(&versionFileDownload, &UpdateTransfer::doneFile, this,
            [this](const QString& file) { versionFileDownloadDoneFile(file); });
    connect(&versionFileDownload, &UpdateTransfer::failed, this, [this](const QString& reason) {
        versionFailed_ = true;
        detail_ = reason;
        emit changed();
    });
    connect(&versionFileDownload, &UpdateTransfer::progress, this,
            [this](qint64 received, qint64 total) { view_->setProgress(received, total); });
    connect(&installerDownload, &UpdateTransfer::doneFile, this,
            [this](const QString& file) { installerDownloadDoneFile(file); });
    connect(&installerDownload, &UpdateTransfer::failed, this, [this](const QString& reason) {
        installerFailed_ = true;
        detail_ = reason;
        emit changed();
    });
    // The installer is the long transfer; its progress is what the bar is for.
    connect(&installerDownload, &UpdateTransfer::progress, this,
            [this](qint64 received, qint64 total) { view_->setProgress(received, total); });
}

bool UpdateChecker::connected(const QUrl& address) {
    const QString host = address.host().toLower();
    if (host == QLatin1String("localhost") || QHostAddress(host).isLoopback())
        return true;
    // The reachability backend is loaded once per process, on the first call for a host that is
    // not loopback; later calls reuse that result.
    static const bool loaded =
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    const QNetworkInformation* info = loaded ? QNetworkInformation::instance() : nullptr;
    // With no backend or no instance the answer is true, so a system that can't report
    // reachability still tries the download; only a definite Disconnected stops the check.
    return !info || info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

// An empty detail keeps what detail_ already holds, such as the reason a transfer's failed handler
// stored there.
void UpdateChecker::fail(Outcome outcome, const QString& detail) {
    outcome_ = outcome;
    if (!detail.isEmpty())
        detail_ = detail;
}

bool UpdateChecker::CheckForUpdate(const QString& VersionFileName, const QString& BaseUrl,
                                   const QString& LocalFolder, const QString& InstallerFile,
                                   const QString& ProgramName) {
    // One check at a time: a second one would share the transfers and flags.
    if (running_)
        return false;
    running_ = true;
    // Runs on every return, including the early returns and the exception paths. Resetting work_
    // destroys the QTemporaryDir, which by default removes the folder and all files in it.
    const auto done = qScopeGuard([this] {
        running_ = false;
        // The check's files go with it, unless it holds a verified installer.
        if (!installer_.valid())
            work_.reset();
    });

    bool result = false;
    stopped = false;
    view_->setProgramLine(Tr("Program: \"%s\"").replace(QLatin1String("%s"), ProgramName));
    verfile = false;
    downloadfile = false;
    versionFailed_ = false;
    installerFailed_ = false;
    // Drops the previous check's installer and folder before anything new is made, so installer_
    // is valid at the end only when this run verified one.
    discardInstaller();
    release_.reset();
    detail_.clear();
    outcome_ = Outcome::None;

    // A key of only whitespace counts as no key: the outcome is NoKey with a status line but no
    // warning box.
    if (publicKey.trimmed().isEmpty()) {
        // Without the maker's key no release could be trusted: such a build
        // is kept up to date by whoever built it.
        outcome_ = Outcome::NoKey;
        view_->setStatus(
            Tr("This build gets its updates from the package manager or from its maker."));
        return false;
    }
    if (!publicKeyUsable(publicKey)) {
        fail(Outcome::Error, Tr("No usable public key is configured."));
        view_->showWarning(Tr("Exception on connecting to server"));
        return false;
    }

    const QString base = normalisedBaseUrl(BaseUrl);
    const QUrl versionUrl(base + VersionFileName);
    if (!updateAddressAllowed(versionUrl)) {
        fail(Outcome::Error, Tr("The address %1 is not allowed: updates come by https, plain "
                                "http only from this computer.")
                                 .arg(versionUrl.toDisplayString()));
        view_->showWarning(Tr("Exception on connecting to server"));
        return false;
    }
    if (!connected(versionUrl)) {
        fail(Outcome::NoConnection, Tr("No connection to internet"));
        view_->showWarning(Tr("No connection to internet"));
        return false;
    }

    try {
        view_->setStatus(Tr("Searching for information"));
        // A folder only this user can enter: nobody else can plant a link at
        // the names used in it or swap a file between its check and its start.
        const QString parent =
            workFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                                       QStringLiteral("/updates")
                                 : workFolder;
        QDir().mkpath(parent);
        // Each check gets a new folder under parent, named from the XXXXXX pattern.
        work_ = std::make_unique<QTemporaryDir>(parent + QStringLiteral("/XXXXXX"));
        if (!work_->isValid()) {
            work_.reset();
            fail(Outcome::Error, Tr("No temporary file can be made."));
            view_->showWarning(Tr("Exception on connecting to server"));
            return false;
        }
        const QString versionCopy = work_->filePath(VersionFileName);
        // An idle time of zero sets no per-pause limit, because start() applies one only when it
        // is positive; the whole transfer is bounded by versionFileTimeoutMs, and
        // kMaxVersionFileSize caps what is read.
        versionFileDownload.setTimeouts(versionFileTimeoutMs, 0);
        versionFileDownload.setMaxSize(kMaxVersionFileSize);
        versionFileDownload.start(versionUrl, versionCopy);
        // Blocks here in nested event loops; the transfer handlers or stop() end the wait.
        waitUntil([this] { return verfile || versionFailed_ || stopped; });
        if (stopped) {
            fail(Outcome::Stopped, QString());
            return false;
        }
        if (versionFailed_) {
            // Offline or the server is down: no box, so an offline machine is
            // not greeted by a warning at every start.
            fail(Outcome::NoInformation, QString());
            view_->setStatus(Tr("No update information available"));
            return false;
        }

        const VersionFileInfo server = readVersionFile(versionCopy);
        if (!IsAllDigits(server.fileStamp)) {
            // An error page or a portal's answer: as good as no server.
            fail(Outcome::NoInformation, Tr("The version file holds no release stamp."));
            view_->setStatus(Tr("No update information available"));
            return false;
        }
        // Nothing of the version file is used before its signature matched.
        QString why;
        // release_ then carries the parsed byte count and the 32-byte digest, which are used below
        // for the time budget, the size cap and verifyInstaller.
        release_ = verifyRelease(server, publicKey, &why);
        if (!release_) {
            fail(Outcome::Refused, why);
            view_->setStatus(Tr("No update information available"));
            view_->showWarning(
                Tr("The update information could not be verified; nothing was downloaded."));
            return false;
        }
        // The installer address is the same base followed by the signed Filename.
        const QString installerUrl = base + release_->filename;
        const QString localStamp = localFileStamp(LocalFolder + VersionFileName);
        // decideUpdate throws StampError for a server stamp that names no date and time; that
        // lands in the StampError handler below as an Error.
        switch (decideUpdate(release_->fileStamp, localStamp)) {
        case UpdateDecision::NoInformation:
            fail(Outcome::NoInformation, Tr("The version file holds no release stamp."));
            view_->setStatus(Tr("No update information available"));
            return false;
        case UpdateDecision::NotNeeded:
            outcome_ = Outcome::NotNeeded;
            view_->setStatus(Tr("No update is needed"));
            return false;
        case UpdateDecision::Available:
            break;
        }

        const QString question = Tr("Update of \"%s\" available. Start download?")
                                     .replace(QLatin1String("%s"), ProgramName);
        // askDownload may run an event loop of its own, during which stop() can set stopped; a
        // stop then counts as Stopped rather than Declined.
        if (!view_->askDownload(question) || stopped) {
            outcome_ = stopped ? Outcome::Stopped : Outcome::Declined;
            view_->setStatus(Tr("Update available"));
            return false;
        }

        view_->downloadStarting();
        view_->setStatus(Tr("Downloading update"));
        // With installerTarget set, the file is written under a hidden random name beside the
        // target and renamed only after verification. Without it, the file goes straight into the
        // private folder under its final name.
        if (installerTarget) {
            finalTarget_ = installerTarget(release_->filename);
            if (!targetUsable(finalTarget_)) {
                fail(
                    Outcome::Error,
                    Tr("%1 exists and is not a plain file; it is not replaced.").arg(finalTarget_));
                view_->showWarning(Tr("Exception on connecting to server"));
                return false;
            }
            // A new name of its own beside the target; it replaces the target
            // only once verified.
            const QFileInfo t(finalTarget_);
            // A target named Setup.deb is downloaded as .Setup.deb.<the 64-bit random value as 16
            // zero-padded hex digits>.part.
            downloadTarget_ = t.absolutePath() + QStringLiteral("/.%1.%2.part")
                                                     .arg(t.fileName())
                                                     .arg(QRandomGenerator::system()->generate64(),
                                                          16, 16, QLatin1Char('0'));
        } else {
            const QString name = InstallerFile.isEmpty() ? QStringLiteral("QVMobil-Setup")
                                                         : QFileInfo(InstallerFile).fileName();
            // An empty InstallerFile and a server Filename ending in .deb give QVMobil-Setup.deb
            // in the work folder; the desktop's handler chooses by that extension.
            finalTarget_ = work_->filePath(name + installerExtension(release_->filename));
            downloadTarget_ = finalTarget_;
        }
        // The time budget grows with the signed size. For example, 10 MiB at 16384 bytes per
        // second is 640 s, plus the 60000 ms base, giving 700000 ms. A rate of zero or less is
        // treated as 1, and the sum is clamped to int.
        const qint64 total =
            installerBaseTimeoutMs +
            1000 * (release_->size / std::max<qint64>(1, installerMinBytesPerSecond));
        installerDownload.setTimeouts(int(std::min<qint64>(total, std::numeric_limits<int>::max())),
                                      installerIdleTimeoutMs);
        // The cap is the signed size, so the transfer refuses a longer body and sets overLimit.
        installerDownload.setMaxSize(release_->size);
        installerDownload.start(QUrl(installerUrl), downloadTarget_);
        // busy() turns false in finish() before doneFile is emitted, and the doneFile handler runs
        // synchronously. So when this wait ends, installerDownloadDoneFile or the failed handler
        // has already set outcome_ or installerFailed_.
        waitUntil([this] { return stopped || !installerDownload.busy(); });
        // From here on, true means the installer transfer ran to an end; whether it brought a
        // verified file shows in outcome_ and installer_.
        result = true;

        if (stopped) {
            fail(Outcome::Stopped, QString());
        } else if (installerFailed_ && installerDownload.overLimit()) {
            // More than was signed is another installer, not a broken line.
            fail(Outcome::NotVerified, QString());
            view_->showWarning(
                Tr("The downloaded update could not be verified and was not started."));
        } else if (installerFailed_) {
            fail(Outcome::DownloadFailed, QString());
            view_->showWarning(Tr("Exception on connecting to server"));
        } else if (outcome_ == Outcome::NotVerified) {
            view_->showWarning(
                Tr("The downloaded update could not be verified and was not started."));
        }
    } catch (const StampError& e) {
        fail(Outcome::Error, Tr("The release stamp \"%1\" names no date and time.")
                                 .arg(QString::fromStdString(e.what())));
        view_->showWarning(Tr("Exception on connecting to server"));
    } catch (const std::exception& e) {
        fail(Outcome::Error, QString::fromStdString(e.what()));
        view_->showWarning(Tr("Exception on connecting to server"));
    }
    return result;
}

void UpdateChecker::versionFileDownloadDoneFile(const QString&) {
    verfile = true;
    emit changed();
}

void UpdateChecker::installerDownloadDoneFile(const QString& file) {
    // takeFile leaves the transfer's own descriptor at -1, so the closeFile(false) that follows
    // doneFile in finish() does not close it; this method now owns it.
    const int fd = installerDownload.takeFile();
    QString why;
    if (verifyInstaller(fd, &why)) {
        outcome_ = Outcome::Verified;
    } else {
        if (fd >= 0)
            ::close(fd);
        QFile::remove(file);
        fail(Outcome::NotVerified, why);
    }
    // The copy of the version file is no longer needed once the installer transfer has ended,
    // verified or not.
    QFile::remove(versionFileDownload.targetFile());
    downloadfile = true;
    emit changed();
}

bool UpdateChecker::verifyInstaller(int fd, QString* why) {
    const auto refuse = [why](const QString& text) {
        *why = text;
        return false;
    };
    const QString mismatch = Tr("The installer does not match the signed release.");
    if (fd < 0 || !release_)
        return refuse(mismatch);
    // What arrived, hashed on the way, and what the file holds now, read back
    // through the same descriptor: both must be the signed bytes.
    struct stat st;
    // Before any read back, three checks must pass: the descriptor is a regular file, its length
    // equals the signed Size, and the digest computed while writing equals the signed SHA256.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != release_->size ||
        installerDownload.sha256() != release_->sha256)
        return refuse(mismatch);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads back in 64 KiB blocks with pread at explicit offsets, so the descriptor's position
    // after writing does not matter. End of file or an error before Size bytes refuses the
    // installer; EINTR retries.
    QByteArray buf(1 << 16, Qt::Uninitialized);
    qint64 at = 0;
    while (at < release_->size) {
        const ssize_t n = ::pread(fd, buf.data(), size_t(buf.size()), off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return refuse(mismatch);
        hash.addData(QByteArrayView(buf.constData(), qsizetype(n)));
        at += n;
    }
    if (hash.result() != release_->sha256)
        return refuse(mismatch);

    const bool program = installerKind(fd) == InstallerKind::Program;
    // 0700 is given only to an ELF file or a #! script, which will be run; a package stays 0600
    // for the desktop's handler to read.
    if (::fchmod(fd, program ? 0700 : 0600) != 0)
        return refuse(mismatch);
    // A program can't be started while a descriptor writes to it: the checked
    // file is opened again for reading through its descriptor, not its name.
    const int ro = ::open(QStringLiteral("/proc/self/fd/%1").arg(fd).toLatin1().constData(),
                          O_RDONLY | O_CLOEXEC);
    ::close(fd);
    if (ro < 0)
        return refuse(mismatch);
    // The names differ only when installerTarget chose the target. The target is checked again
    // right before the rename, and rename replaces a plain file already at that name.
    if (downloadTarget_ != finalTarget_) {
        if (!targetUsable(finalTarget_) ||
            ::rename(QFile::encodeName(downloadTarget_).constData(),
                     QFile::encodeName(finalTarget_).constData()) != 0) {
            ::close(ro);
            return refuse(
                Tr("%1 exists and is not a plain file; it is not replaced.").arg(finalTarget_));
        }
    }
    // installer_ keeps the final path and the read-only descriptor. Its validity is what the scope
    // guard in CheckForUpdate tests to keep the work folder.
    installer_ = InstallerFile(finalTarget_, ro);
    return true;
}

// Turning auto-remove off before the reset leaves the folder and the installer on disk; emptying
// installer_ makes verifiedInstaller() return empty afterwards.
void UpdateChecker::keepInstaller() {
    if (work_)
        work_->setAutoRemove(false);
    work_.reset();
    installer_ = InstallerFile();
}

// Here the QTemporaryDir is destroyed with auto-remove still on, so the folder and its files are
// deleted.
void UpdateChecker::discardInstaller() {
    installer_ = InstallerFile();
    work_.reset();
}

void UpdateChecker::waitForInstaller() {
    // This also ends when the transfer is not busy, so it returns at once if no installer transfer
    // was started.
    waitUntil([this] { return downloadfile || stopped || !installerDownload.busy(); });
}

void UpdateChecker::waitUntil(const std::function<bool()>& done) {
    while (!done()) {
        // A new loop is made for each pass, and its connection to changed goes away with it;
        // done() is tested again before every exec, so a flag set between passes ends the wait.
        QEventLoop loop;
        bool woken = false;
        connect(this, &UpdateChecker::changed, &loop, [&] {
            woken = true;
            loop.quit();
        });
        loop.exec();
        if (!woken) {
            // The application is ending: nothing more of this check may happen.
            stop();
            return;
        }
    }
}

void UpdateChecker::stop() {
    // stopped is set before the transfers stop and before changed() is emitted, so every wait
    // woken by that signal sees the flag. UpdateTransfer::stop emits nothing, so this changed() is
    // what ends the waits.
    stopped = true;
    versionFileDownload.stop();
    installerDownload.stop();
    emit changed();
}
