/*
 * Downloads one URL into a newly created file with Qt's network access manager and reports the end
 * by signals. start() checks the address, creates the file exclusively and sends an uncached GET.
 * readBody writes each piece to the descriptor up to maxSize_ while hashing it with SHA-256.
 * finish() picks a failure reason in a fixed order before emitting failed or doneFile. The total
 * timer, the redirect check and stop() can end a transfer early; generation_ and busy_ make a
 * queued failLater call do nothing once the transfer was stopped or restarted.
 */
#include "webupdate/UpdateTransfer.h"

#include "core/ProgramName.h"
#include "core/Translate.h"
#include "webupdate/UpdateCheck.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <cerrno>
#include <unistd.h>

namespace {
// The system's proxy settings, but never a proxy for this computer itself.
class SystemProxyFactory : public QNetworkProxyFactory {
public:
    // Loopback hosts bypass any configured proxy, so a local test server or mirror is reached
    // directly; every other host uses the system's proxy settings.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        const QString host = query.peerHostName().toLower();
        if (host == QLatin1String("localhost") || QHostAddress(host).isLoopback())
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return systemProxyForQuery(query);
    }
};
} // namespace

UpdateTransfer::UpdateTransfer(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)) {
    manager_->setProxyFactory(new SystemProxyFactory);
    // Under this policy Qt follows a redirect only after redirectAllowed() is emitted on the
    // reply, which the redirected handler in start() does once redirectAllowed accepts the new
    // address.
    manager_->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    totalTimer_.setSingleShot(true);
    // The reply's signals are disconnected before the abort, so finish() never runs for it; the
    // file is removed and the failure is queued through failLater instead.
    connect(&totalTimer_, &QTimer::timeout, this, [this] {
        timedOut_ = true;
        QNetworkReply* reply = reply_;
        if (!reply)
            return;
        // The transfer ends at its limit, whatever the network thread is
        // still busy with (a server that sends header lines without end
        // is answered there, and its abort seen here, only later).
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
        closeFile(true);
        failLater(Tr("The server did not answer in time."));
    });
}

UpdateTransfer::~UpdateTransfer() {
    stop();
}

QString UpdateTransfer::userAgent() {
    return programCaption();
}

void UpdateTransfer::setTimeouts(int totalMs, int idleMs) {
    totalMs_ = totalMs;
    idleMs_ = idleMs;
}

void UpdateTransfer::start(const QUrl& url, const QString& targetFile) {
    stop();
    // A new generation makes any failLater still queued for an earlier transfer return without
    // effect.
    ++generation_;
    busy_ = true;
    timedOut_ = false;
    refusal_.clear();
    target_ = targetFile;
    url_ = url;
    written_ = 0;
    overLimit_ = false;
    hash_.reset();
    sha256_.clear();
    if (!updateAddressAllowed(url)) {
        failLater(Tr("The address %1 is not allowed: updates come by https, plain http only from "
                     "this computer.")
                      .arg(url.toDisplayString()));
        return;
    }
    QString why;
    // An empty target gives no descriptor and so the can't-be-written failure; createExclusive
    // refuses a name that already exists.
    fd_ = targetFile.isEmpty() ? -1 : createExclusive(targetFile, &why);
    if (fd_ < 0) {
        failLater(why.isEmpty() ? Tr("The file %1 can't be written.").arg(targetFile) : why);
        return;
    }

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent());
    // Asks caches on the way and Qt's own cache for a fresh copy and stores nothing, so an old
    // version file is not served again.
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // The idle limit is Qt's per-transfer inactivity timeout; zero leaves it unset.
    if (idleMs_ > 0)
        request.setTransferTimeout(idleMs_);
    reply_ = manager_->get(request);
    QNetworkReply* reply = reply_;
    connect(reply, &QNetworkReply::redirected, this, [this, reply](const QUrl& to) {
        if (redirectAllowed(reply->url(), to)) {
            emit reply->redirectAllowed();
            return;
        }
        refusal_ = Tr("The server sent the download on to %1, which is not allowed.")
                       .arg(to.toDisplayString());
        reply->abort();
    });
    connect(reply_, &QNetworkReply::readyRead, this, &UpdateTransfer::readBody);
    connect(reply_, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64 total) { emit progress(received, qMax(total, 0)); });
    connect(reply_, &QNetworkReply::finished, this, &UpdateTransfer::finish);
    if (totalMs_ > 0)
        totalTimer_.start(totalMs_);
}

void UpdateTransfer::readBody() {
    // Nothing more is written after a refusal, nor once the descriptor was taken or closed.
    if (!reply_ || fd_ < 0 || !reply_->isOpen() || !refusal_.isEmpty())
        return;
    // Never more than the limit is read, so a longer body costs nothing.
    const qint64 room = maxSize_ > 0 ? maxSize_ - written_ : reply_->bytesAvailable();
    const QByteArray chunk = reply_->read(qMax<qint64>(qMin(room, reply_->bytesAvailable()), 0));
    // Suppose maxSize_ is 100, written_ is 90 and 25 bytes are waiting. Then 10 are read, the
    // total reaches exactly 100 with 15 bytes still waiting, and the body is refused as too long.
    // With exactly 10 waiting, all are accepted.
    if (maxSize_ > 0 && written_ + chunk.size() == maxSize_ && reply_->bytesAvailable() > 0) {
        refusal_ = Tr("The server sent more than the %1 bytes expected.").arg(maxSize_);
        overLimit_ = true;
        reply_->abort();
        return;
    }
    const char* p = chunk.constData();
    qint64 left = chunk.size();
    // write may take fewer bytes than asked, so the loop goes on from where it stopped; EINTR
    // retries, and a zero or failed write aborts the reply.
    while (left > 0) {
        const ssize_t n = ::write(fd_, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            refusal_ = Tr("The file %1 can't be written.").arg(target_);
            reply_->abort();
            return;
        }
        p += n;
        left -= n;
    }
    // The digest covers exactly the bytes written, in order; verifyInstaller compares it with the
    // signed digest.
    hash_.addData(chunk);
    written_ += chunk.size();
}

void UpdateTransfer::closeFile(bool remove) {
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    // The file was made new by this transfer, so the name is still its own.
    if (remove)
        QFile::remove(target_);
}

int UpdateTransfer::takeFile() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UpdateTransfer::finish() {
    QNetworkReply* reply = reply_;
    if (!reply)
        return;
    // Picks up what arrived together with the end of the reply before the reply is released.
    readBody();
    totalTimer_.stop();
    reply_ = nullptr;
    reply->deleteLater();
    busy_ = false;

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString reason;
    // A refusal of this transfer's own (redirect, size, write) comes first, because the abort it
    // caused also shows as OperationCanceledError. Then come time-outs, then a status outside
    // 200–299, then other network errors, and last no HTTP status at all.
    if (!refusal_.isEmpty())
        reason = refusal_;
    else if (timedOut_ || reply->error() == QNetworkReply::TimeoutError ||
             reply->error() == QNetworkReply::OperationCanceledError)
        reason = Tr("The server did not answer in time.");
    else if (status != 0 && (status < 200 || status > 299))
        reason = Tr("The server answered %1 %2.")
                     .arg(status)
                     .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    else if (reply->error() != QNetworkReply::NoError)
        reason = reply->errorString();
    else if (status == 0)
        reason = Tr("The server gave no HTTP answer.");

    // fsync makes the bytes reach the disk before doneFile reports the file; a failure here
    // removes the file like any other failure.
    if (reason.isEmpty() && ::fsync(fd_) != 0)
        reason = Tr("The file %1 can't be written.").arg(target_);
    if (!reason.isEmpty()) {
        closeFile(true);
        emit failed(reason);
        return;
    }
    sha256_ = hash_.result();
    // The receiver may call takeFile() during this emit; closeFile below then finds -1 and leaves
    // the descriptor to it.
    emit doneFile(target_, written_, url_);
    // Nobody took the file: it stays on disk, closed.
    closeFile(false);
}

void UpdateTransfer::failLater(const QString& reason) {
    // The end of a transfer always comes from the event loop, as a network end would.
    QMetaObject::invokeMethod(
        this,
        [this, reason, generation = generation_] {
            if (!busy_ || generation != generation_)
                return; // stopped or started anew meanwhile
            busy_ = false;
            emit failed(reason);
        },
        Qt::QueuedConnection);
}

void UpdateTransfer::stop() {
    totalTimer_.stop();
    // Disconnecting before the abort keeps finish() from running, so a stop emits neither doneFile
    // nor failed. busy_ set to false makes pending failLater calls drop as well.
    if (QNetworkReply* reply = reply_) {
        reply_ = nullptr;
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    closeFile(true);
    busy_ = false;
}
