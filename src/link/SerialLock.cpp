/*
 * Reads serial lock files and finds where the lock file for a port lies. readSerialLock opens the
 * path without following a link or blocking, and accepts only a small regular file of root or this
 * user. It takes the pid from the first line and counts the lock held while that process exists. A
 * refused file is logged and returned as present, with the reason in ignored. serialLockFilePath
 * picks the first folder that fits.
 */
#include "link/SerialLock.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

namespace {

// A lock file holds a pid and perhaps a program and host name.
constexpr qint64 kLockFileMax = 4096;

// present is set, so callers still see that something lies there.
SerialLock ignoredLock(const QString& path, const QString& why) {
    qCDebug(lcDiscovery).noquote() << QStringLiteral("Lock file %1 ignored: %2").arg(path, why);
    SerialLock lock;
    lock.present = true;
    lock.ignored = why;
    return lock;
}

} // namespace

qint64 lockFilePid(const QByteArray& contents) {
    bool ok = false;
    // Only the first line of the first 64 bytes counts. "    1234\n" gives 1234, while "0", "-5",
    // "abc" or a value above pid_t's maximum give 0, so the later cast can't wrap.
    const qint64 pid = contents.left(64).split('\n').value(0).trimmed().toLongLong(&ok);
    return ok && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid : 0;
}

SerialLock readSerialLock(const QString& path) {
    SerialLock lock;
    // An empty path, as serialLockFilePath returns when no folder fits, means no lock.
    if (path.isEmpty())
        return lock;
    // O_NONBLOCK keeps a pipe from blocking the open. O_NOFOLLOW makes a symbolic link fail with
    // ELOOP.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return lock;
        if (errno == ELOOP)
            return ignoredLock(path, QStringLiteral("a symbolic link"));
        return ignoredLock(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // fstat checks the file that was opened, not whatever lies at the path later.
    if (::fstat(fd, &st) != 0)
        return ignoredLock(path, QString::fromLocal8Bit(std::strerror(errno)));
    if (!S_ISREG(st.st_mode))
        return ignoredLock(path, QStringLiteral("not a regular file"));
    if (st.st_uid != 0 && st.st_uid != ::geteuid())
        return ignoredLock(path, QStringLiteral("it belongs to user %1").arg(st.st_uid));
    if (st.st_size > kLockFileMax)
        return ignoredLock(path, QStringLiteral("larger than %1 bytes").arg(kLockFileMax));
    lock.present = true;
    // At most 63 bytes are read into the zeroed buffer.
    char buf[64] = {};
    ssize_t n = -1;
    do
        n = ::read(fd, buf, sizeof buf - 1);
    while (n < 0 && errno == EINTR);
    // An empty or failed read leaves pid 0 and held false. held is set when kill(pid, 0) succeeds
    // or fails with EPERM, which both mean the process exists.
    if (n > 0)
        lock.pid = lockFilePid(QByteArray(buf, int(n)));
    // Held while the process it names lives, for QLockFile's locks as for the
    // older uucp-style ones: a file lock alone proves nothing, as anyone who
    // may read the file may hold a shared one on it for ever.
    if (lock.pid > 0)
        lock.held = ::kill(pid_t(lock.pid), 0) == 0 || errno == EPERM;
    return lock;
}

QString serialLockFilePath(const QString& PortName) {
    const QStringList folders{QStringLiteral("/var/lock"),
                              QStringLiteral("/etc/locks"),
                              QStringLiteral("/var/spool/locks"),
                              QStringLiteral("/var/spool/uucp"),
                              QStringLiteral("/tmp"),
                              QStringLiteral("/var/tmp"),
                              QStringLiteral("/var/lock/lockdev"),
                              QStringLiteral("/run/lock"),
                              QStandardPaths::writableLocation(QStandardPaths::TempLocation)};
    // "/dev/ttyACM0" becomes "ttyACM0". Any other slash becomes '_', so "usb/tty0" gives
    // "LCK..usb_tty0".
    QString name =
        PortName.startsWith(QLatin1Char('/')) ? QFileInfo(PortName).fileName() : PortName;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const QString fileName = QStringLiteral("/LCK..") + name;
    // The first readable folder that already holds the file, or that is writable, wins, so the
    // order of the list decides.
    for (const auto& folder : folders) {
        const QFileInfo info(folder);
        if (info.isReadable() && (QFile::exists(folder + fileName) || info.isWritable()))
            return folder + fileName;
    }
    return {};
}
