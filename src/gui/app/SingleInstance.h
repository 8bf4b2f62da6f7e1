#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;
class QLocalSocket;

// One running configurator per user. A second start hands its arguments to
// the first, which comes to the front, and then ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // path: the socket's full path; empty (no private folder) makes every
    // start a first one.
    explicit SingleInstance(const QString& path, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The socket in the user's private runtime folder; empty, with the reason
    // in why, when there is none that only this user can enter.
    static QString defaultPath(QString* why = nullptr);
    // The folder for the socket: XDG_RUNTIME_DIR when it is set and private,
    // else "qvmobil-configurator-<uid>" below fallbackBase, created 0700.
    // Empty, with the reason in why, when the folder found is not this
    // user's alone.
    static QString privateFolder(const QByteArray& runtimeDir, const QString& fallbackBase,
                                 QString* why = nullptr);
    // True when another instance of this user answered and took the message.
    bool notifyRunning(const QStringList& arguments);
    // Becomes the running instance; activate runs when a later start knocks.
    bool listen(std::function<void()> activate);

private:
    QString path_;
    QLocalServer* server_ = nullptr;
};

// True when the process at the other end of the connected socket runs as
// this process's user.
bool peerIsSameUser(const QLocalSocket& socket);
