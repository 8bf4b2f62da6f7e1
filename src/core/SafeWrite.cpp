#include "core/SafeWrite.h"

#include "core/FileDescriptor.h"
#include "core/Translate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folders ensureOwnFolder was asked for: every later write into one of
// them checks the folder it opened again, so a folder swapped in meanwhile
// is refused as well.
QMutex g_ownLock;
QSet<QString> g_ownFolders;

QString folderKey(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isOwnFolder(const QString& folder) {
    QMutexLocker locker(&g_ownLock);
    return g_ownFolders.contains(folderKey(folder));
}

bool fail(QString* why, const QString& reason) {
    if (why)
        *why = reason;
    return false;
}

// No other user may add, remove or rename entries in a folder of the
// program's own: only its owner (this user) and, for a group folder, the
// user's own group may write it.
bool ownFolderStat(const struct stat& st, const QString& path, QString* why) {
    if (!S_ISDIR(st.st_mode))
        return fail(why, Tr("%1 is not a folder.").arg(path));
    if (st.st_uid != ::geteuid())
        return fail(why, Tr("the folder %1 belongs to another user.").arg(path));
    if ((st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != ::getegid()))
        return fail(why, Tr("other users may write into the folder %1.").arg(path));
    return true;
}

bool ownedByUs(const struct stat& st) {
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// A link on the way to a folder is followed only where nobody else could
// have put it: it and the folder holding it are the user's or root's, and
// no one else may change that folder (or, with the sticky bit, remove what
// the user or root owns in it).
bool trustedLink(int dir, const struct stat& link) {
    struct stat st {};
    if (!S_ISLNK(link.st_mode) || !ownedByUs(link) || ::fstat(dir, &st) != 0 || !ownedByUs(st))
        return false;
    return !(st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_mode & S_ISVTX);
}

// Opens folder from the root down, each step from the one before without
// following a link (but a trusted one): a link swapped in anywhere on the
// way can't lead the write elsewhere. -1 and the reason in why.
int openFolderChain(const QString& folder, QString* why) {
    QList<QByteArray> todo = QFile::encodeName(QDir::cleanPath(folder)).split('/');
    QList<int> opened; // from the root, each the folder below the one before
    QStringList shown{QString()};
    const auto closeAll = [&opened] {
        for (const int fd : std::as_const(opened))
            ::close(fd);
        opened.clear();
    };
    const auto failAll = [&](const QString& reason) {
        closeAll();
        fail(why, reason);
        return -1;
    };
    opened << ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened.last() < 0)
        return failAll(systemError(errno));
    int hops = 0;
    while (!todo.isEmpty()) {
        const QByteArray part = todo.takeFirst();
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            if (opened.size() > 1) {
                ::close(opened.takeLast());
                shown.removeLast();
            }
            continue;
        }
        const QString here =
            shown.join(QLatin1Char('/')) + QLatin1Char('/') + QFile::decodeName(part);
        const int fd = ::openat(opened.last(), part.constData(),
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            opened << fd;
            shown << QFile::decodeName(part);
            continue;
        }
        const int e = errno;
        struct stat st {};
        if ((e != ELOOP && e != ENOTDIR) ||
            ::fstatat(opened.last(), part.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return failAll(systemError(e));
        if (!S_ISLNK(st.st_mode))
            return failAll(Tr("%1 is not a folder.").arg(here));
        if (!trustedLink(opened.last(), st) || ++hops > 40)
            return failAll(
                Tr("the folder %1 is a symbolic link; give the folder it leads to.").arg(here));
        char target[4096];
        const ssize_t n = ::readlinkat(opened.last(), part.constData(), target, sizeof target);
        if (n <= 0 || size_t(n) >= sizeof target)
            return failAll(systemError(errno));
        const QByteArray to(target, n);
        if (to.startsWith('/')) {
            for (qsizetype i = 1; i < opened.size(); ++i)
                ::close(opened[i]);
            opened.resize(1);
            shown = QStringList{QString()};
        }
        todo = to.split('/') + todo;
    }
    // A descriptor that can also be synced; one that can only be searched otherwise.
    int dir = ::openat(opened.last(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        dir = opened.takeLast();
        closeAll();
        return dir;
    }
    closeAll();
    return dir;
}

// The folder of path, opened without following a link on its way (see
// openFolderChain) nor at its last step, and the file's name in it.
int openFolderOf(const QString& path, QByteArray* name, bool ownFolder, QString* why) {
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    *name = QFile::encodeName(info.fileName());
    if (name->isEmpty() || *name == "." || *name == "..") {
        fail(why, Tr("%1 is not a file name.").arg(path));
        return -1;
    }
    // The folder itself is never taken through a link, whoever made it.
    struct stat last {};
    if (::lstat(QFile::encodeName(folder).constData(), &last) == 0 && S_ISLNK(last.st_mode)) {
        fail(why, Tr("the folder %1 is a symbolic link; give the folder it leads to.").arg(folder));
        return -1;
    }
    const int dir = openFolderChain(folder, why);
    if (dir < 0)
        return -1;
    if (ownFolder || isOwnFolder(folder)) {
        struct stat st {};
        if (::fstat(dir, &st) != 0 || !ownFolderStat(st, folder, why)) {
            ::close(dir);
            return -1;
        }
    }
    return dir;
}

// What may be replaced or appended to: nothing yet, or a regular file of
// this user. Returns false with the reason; exists tells which.
bool checkTarget(int dir, const QByteArray& name, bool* exists, struct stat* st, QString* why) {
    if (::fstatat(dir, name.constData(), st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            return fail(why, systemError(errno));
        *exists = false;
        return true;
    }
    *exists = true;
    if (S_ISLNK(st->st_mode))
        return fail(why, Tr("it is a symbolic link; give the path of the file itself."));
    if (S_ISDIR(st->st_mode))
        return fail(why, Tr("it is a folder."));
    if (!S_ISREG(st->st_mode))
        return fail(why, Tr("it is not a regular file."));
    if (st->st_uid != ::geteuid())
        return fail(why, Tr("it belongs to another user."));
    // Another name of the file may be someone else's way to the user's file.
    if (st->st_nlink > 1)
        return fail(why, Tr("it has other names (hard links)."));
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Rewrites the existing file itself, for a folder where no file can be added.
bool writeInPlace(int dir, const QByteArray& name, const struct stat& before,
                  const QByteArray& bytes, QString* why) {
    Fd fd(::openat(dir, name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0)
        return fail(why, systemError(errno));
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode) || !sameFile(st, before))
        return fail(why, Tr("it was replaced while it was written."));
    if (st.st_nlink > 1)
        return fail(why, Tr("it has other names (hard links)."));
    if (::ftruncate(fd.fd, 0) != 0 || !writeAll(fd.fd, bytes) || ::fsync(fd.fd) != 0)
        return fail(why, systemError(errno));
    return true;
}

} // namespace

bool writeFileSafely(const QString& path, const QByteArray& bytes, QString* why,
                     const SafeWriteOptions& options) {
    QByteArray name;
    Fd dir(openFolderOf(path, &name, options.ownFolder, why));
    if (dir.fd < 0)
        return false;
    bool exists = false;
    struct stat target {};
    if (!checkTarget(dir.fd, name, &exists, &target, why))
        return false;

    // ".name.1a2b3c4d.tmp" beside it, kept within the file system's name limit.
    QByteArray temp;
    Fd fd;
    int error = 0;
    for (int attempt = 0; attempt < 100 && fd.fd < 0; ++attempt) {
        temp = '.' + name.left(200) + '.' +
               QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
        fd.fd =
            ::openat(dir.fd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     exists ? (target.st_mode & 0777) : options.mode);
        error = errno;
        if (fd.fd < 0 && error != EEXIST)
            break;
    }
    if (fd.fd < 0) {
        const bool noRoom = error == EACCES || error == EPERM || error == EROFS;
        if (noRoom && exists && options.inPlaceFallback)
            return writeInPlace(dir.fd, name, target, bytes, why);
        return fail(why, systemError(error));
    }
    // The umask may have taken more from an existing file's permissions.
    if (exists)
        ::fchmod(fd.fd, target.st_mode & 0777);
    if (!writeAll(fd.fd, bytes) || ::fsync(fd.fd) != 0) {
        const int e = errno;
        ::unlinkat(dir.fd, temp.constData(), 0);
        return fail(why, systemError(e));
    }
    ::close(fd.release());
    // The rename replaces whatever entry has the name now; it never follows a link.
    if (::renameat(dir.fd, temp.constData(), dir.fd, name.constData()) != 0) {
        const int e = errno;
        ::unlinkat(dir.fd, temp.constData(), 0);
        return fail(why, systemError(e));
    }
    ::fsync(dir.fd);
    return true;
}

int openForAppendSafely(const QString& path, QString* why) {
    QByteArray name;
    Fd dir(openFolderOf(path, &name, false, why));
    if (dir.fd < 0)
        return -1;
    bool exists = false;
    struct stat before {};
    if (!checkTarget(dir.fd, name, &exists, &before, why))
        return -1;
    // Not blocking, so a pipe put there after the check can't stop the open.
    Fd fd(::openat(dir.fd, name.constData(),
                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (fd.fd < 0) {
        if (errno == ELOOP)
            fail(why, Tr("it is a symbolic link; give the path of the file itself."));
        else
            fail(why, systemError(errno));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) {
        fail(why, systemError(errno));
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        fail(why, Tr("it is not a regular file."));
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        fail(why, Tr("it belongs to another user."));
        return -1;
    }
    if (st.st_nlink > 1) {
        fail(why, Tr("it has other names (hard links)."));
        return -1;
    }
    ::fcntl(fd.fd, F_SETFL, O_WRONLY | O_APPEND);
    return fd.release();
}

bool appendFileSafely(const QString& path, const QByteArray& bytes, QString* why) {
    Fd fd(openForAppendSafely(path, why));
    if (fd.fd < 0)
        return false;
    if (!writeAll(fd.fd, bytes))
        return fail(why, systemError(errno));
    return true;
}

bool makeFolder(const QString& path, QString* why) {
    QString prefix;
    const QStringList parts = folderKey(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        prefix += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(prefix).constData(), 0700) != 0 && errno != EEXIST)
            return fail(why, Tr("the folder %1 can't be made: %2").arg(prefix, systemError(errno)));
    }
    return true;
}

bool ensureOwnFolder(const QString& path, QString* why) {
    const QString clean = folderKey(path);
    {
        QMutexLocker locker(&g_ownLock);
        g_ownFolders.insert(clean);
    }
    // Made step by step, each new one 0700; only the last must be the user's
    // own, the ones above may be shared (a documents folder).
    if (!makeFolder(clean, why))
        return false;
    struct stat st {};
    if (::lstat(QFile::encodeName(clean).constData(), &st) != 0)
        return fail(why, systemError(errno));
    if (S_ISLNK(st.st_mode))
        return fail(why, Tr("the folder %1 is a symbolic link.").arg(clean));
    return ownFolderStat(st, clean, why);
}
