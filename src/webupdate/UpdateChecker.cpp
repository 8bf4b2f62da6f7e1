#include "webupdate/UpdateChecker.h"

#include "core/Translate.h"
#include "webupdate/Signature.h"
#include "webupdate/UpdateCheck.h"

#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInformation>
#include <QScopeGuard>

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
    static const bool loaded =
        QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    const QNetworkInformation* info = loaded ? QNetworkInformation::instance() : nullptr;
    return !info || info->reachability() != QNetworkInformation::Reachability::Disconnected;
}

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
    const auto done = qScopeGuard([this] { running_ = false; });

    bool result = false;
    stopped = false;
    view_->setProgramLine(Tr("Program: \"%s\"").replace(QLatin1String("%s"), ProgramName));
    verfile = false;
    downloadfile = false;
    versionFailed_ = false;
    installerFailed_ = false;
    verified_.clear();
    detail_.clear();
    outcome_ = Outcome::None;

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
        const QString versionCopy = TempFileName(VersionFileName);
        if (versionCopy.isEmpty()) {
            fail(Outcome::Error, Tr("No temporary file can be made."));
            view_->showWarning(Tr("Exception on connecting to server"));
            return false;
        }
        versionFileDownload.setTimeouts(versionFileTimeoutMs, 0);
        versionFileDownload.start(versionUrl, versionCopy);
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
        signature_ = server.signature;
        const QString installerUrl = base + server.filename;
        const QString localStamp = localFileStamp(LocalFolder + VersionFileName);
        switch (decideUpdate(server.fileStamp, localStamp)) {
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
        if (!view_->askDownload(question) || stopped) {
            outcome_ = stopped ? Outcome::Stopped : Outcome::Declined;
            view_->setStatus(Tr("Update available"));
            return false;
        }

        view_->downloadStarting();
        view_->setStatus(Tr("Downloading update"));
        const QString target = installerTarget
                                   ? installerTarget(server.filename)
                                   : InstallerFile + installerExtension(server.filename);
        installerDownload.setTimeouts(0, installerIdleTimeoutMs);
        installerDownload.start(QUrl(installerUrl), target);
        waitUntil([this] { return stopped || !installerDownload.busy(); });
        result = true;

        if (stopped) {
            fail(Outcome::Stopped, QString());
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
    // The signature is checked before anything else happens to the file.
    QString why;
    if (verifyInstallerSignature(file, signature_, publicKey, &why)) {
        verified_ = file;
        outcome_ = Outcome::Verified;
    } else {
        QFile::remove(file);
        fail(Outcome::NotVerified, why);
    }
    QFile::remove(versionFileDownload.targetFile());
    downloadfile = true;
    emit changed();
}

void UpdateChecker::waitForInstaller() {
    waitUntil([this] { return downloadfile || stopped || !installerDownload.busy(); });
}

void UpdateChecker::waitUntil(const std::function<bool()>& done) {
    while (!done()) {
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
    stopped = true;
    versionFileDownload.stop();
    installerDownload.stop();
    emit changed();
}
