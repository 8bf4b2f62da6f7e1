#pragma once

#include <QCryptographicHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// One HTTP download of the update check into a new file: a GET with the
// program's user agent, the system proxy and no cached copy. Only a 2xx
// answer is the file; anything else, a refused redirect, a time-out, a body
// over the limit or a target that can't be made is a failure, and the file is
// removed again. The target is made new (an existing name, a link included,
// is refused); the body goes to it as it arrives and is hashed on the way.
class UpdateTransfer : public QObject {
    Q_OBJECT
public:
    explicit UpdateTransfer(QObject* parent = nullptr);
    ~UpdateTransfer() override;

    // The longest the whole transfer may take and the longest the server may
    // stay silent, in milliseconds; 0 means no limit.
    void setTimeouts(int totalMs, int idleMs);
    // The most bytes the body may have; more ends the transfer as a failure.
    // 0 means no limit.
    void setMaxSize(qint64 bytes) { maxSize_ = bytes; }

    // Stops a transfer that is still running and begins a new one. Its end is
    // reported later, by doneFile or failed, never from inside start.
    void start(const QUrl& url, const QString& targetFile);
    // Ends a running transfer; neither doneFile nor failed follows.
    void stop();
    bool busy() const { return busy_; }
    QString targetFile() const { return target_; }
    // The last transfer failed because the body was longer than the limit.
    bool overLimit() const { return overLimit_; }
    // After doneFile: the SHA-256 of the body as it was written.
    QByteArray sha256() const { return sha256_; }
    // After doneFile: the written file, still open for reading and writing;
    // the caller closes it. -1 when there is none.
    int takeFile();

    static QString userAgent();

signals:
    void doneFile(const QString& file, qint64 size, const QUrl& url);
    void progress(qint64 received, qint64 total);
    void failed(const QString& reason);

private:
    void finish();
    void failLater(const QString& reason);
    void readBody();
    void closeFile(bool remove);

    QNetworkAccessManager* manager_;
    QPointer<QNetworkReply> reply_;
    int fd_ = -1;
    qint64 written_ = 0;
    qint64 maxSize_ = 0;
    bool overLimit_ = false;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    QByteArray sha256_;
    QTimer totalTimer_;
    int totalMs_ = 0;
    int idleMs_ = 0;
    bool busy_ = false;
    quint64 generation_ = 0;
    bool timedOut_ = false;
    QString refusal_;
    QString target_;
    QUrl url_;
};
