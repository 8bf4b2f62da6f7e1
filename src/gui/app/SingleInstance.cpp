#include "gui/app/SingleInstance.h"

#include "core/Translate.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder another user owns or may enter could hold their socket under our
// name, or let them read what we send.
bool isPrivateFolder(const QString& path, QString* why) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (why)
            *why = Tr("%1 is not a folder.").arg(path);
        return false;
    }
    if (st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        if (why)
            *why = Tr("The folder %1 is open to other users.").arg(path);
        return false;
    }
    return true;
}

} // namespace

SingleInstance::SingleInstance(const QString& path, QObject* parent)
    : QObject(parent), path_(path) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::privateFolder(const QByteArray& runtimeDir, const QString& fallbackBase,
                                      QString* why) {
    if (!runtimeDir.isEmpty()) {
        const QString dir = QFile::decodeName(runtimeDir);
        if (isPrivateFolder(dir, why))
            return dir;
        return {};
    }
    const QString dir =
        QDir(fallbackBase).filePath(QStringLiteral("qvmobil-configurator-%1").arg(::getuid()));
    // mkdir fails on an existing entry, which is then checked like any other.
    ::mkdir(QFile::encodeName(dir).constData(), 0700);
    if (isPrivateFolder(dir, why))
        return dir;
    return {};
}

QString SingleInstance::defaultPath(QString* why) {
    const QString dir = privateFolder(qgetenv("XDG_RUNTIME_DIR"), QDir::tempPath(), why);
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QStringLiteral("qvmobil-configurator"));
}

bool peerIsSameUser(const QLocalSocket& socket) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
        return false;
    return cred.uid == ::getuid();
}

bool SingleInstance::notifyRunning(const QStringList& arguments) {
    if (path_.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(path_);
    if (!socket.waitForConnected(500))
        return false;
    // Another user's socket must learn nothing and hold back no start.
    if (!peerIsSameUser(socket))
        return false;
    socket.write(arguments.join(QLatin1Char('\n')).toUtf8() + '\n');
    socket.waitForBytesWritten(500);
    socket.disconnectFromServer();
    return true;
}

bool SingleInstance::listen(std::function<void()> activate) {
    if (path_.isEmpty())
        return false;
    server_ = new QLocalServer(this);
    // Only this user may knock.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path_)) {
        // A socket left behind by a crashed instance: nobody answered on it.
        QLocalServer::removeServer(path_);
        if (!server_->listen(path_))
            return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this, activate] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            if (!peerIsSameUser(*s)) {
                s->abort();
                s->deleteLater();
                continue;
            }
            // The command line of the later start is not used.
            connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            if (activate)
                activate();
        }
    });
    return true;
}
