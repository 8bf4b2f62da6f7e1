#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QSaveFile;

// One HTTP download of the update check into a file: a GET with the
// program's user agent, the system proxy and no cached copy. Only a 2xx
// answer is the file; anything else, a refused redirect, a time-out or an
// unwritable target is a failure, and the target then keeps what it held.
// The body goes to the target as it arrives and replaces it only when the
// transfer is complete.
class UpdateTransfer : public QObject {
    Q_OBJECT
public:
    explicit UpdateTransfer(QObject* parent = nullptr);
    ~UpdateTransfer() override;

    // The longest the whole transfer may take and the longest the server may
    // stay silent, in milliseconds; 0 means no limit.
    void setTimeouts(int totalMs, int idleMs);

    // Stops a transfer that is still running and begins a new one. Its end is
    // reported later, by doneFile or failed, never from inside start.
    void start(const QUrl& url, const QString& targetFile);
    // Ends a running transfer; neither doneFile nor failed follows.
    void stop();
    bool busy() const { return busy_; }
    QString targetFile() const { return target_; }

    static QString userAgent();

signals:
    void doneFile(const QString& file, qint64 size, const QUrl& url);
    void progress(qint64 received, qint64 total);
    void failed(const QString& reason);

private:
    void finish();
    void failLater(const QString& reason);
    void readBody();

    QNetworkAccessManager* manager_;
    QPointer<QNetworkReply> reply_;
    std::unique_ptr<QSaveFile> out_;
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
