/*
 * Reads a file from outside only when it is a regular file no larger than a given limit.
 * readOutsideFile opens the parent folder as a path descriptor and looks at the name there without
 * following a link. It then opens the file relative to that folder, without blocking and without
 * following a link, and checks the descriptor it got. It reads in chunks until end of file or
 * until one byte past the limit. readSmallFile is the same read with kSmallFileMax.
 */
#include "core/SmallFile.h"

#include "core/FileDescriptor.h"
#include "core/Translate.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A whole number of MiB is shown as such: 2097152 gives "2 MiB", while 1500000 gives "1500000
// bytes".
QString limitText(qint64 limit) {
    constexpr qint64 mib = 1024 * 1024;
    if (limit >= mib && limit % mib == 0)
        return Tr("%1 MiB").arg(limit / mib);
    return Tr("%1 bytes").arg(limit);
}

} // namespace

std::optional<QByteArray> readOutsideFile(const QString& path, qint64 limit, QString* why,
                                          bool* tooLarge) {
    if (tooLarge)
        *tooLarge = false;
    auto fail = [why](const QString& reason) -> std::optional<QByteArray> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    // A path that is empty or ends in a slash has no file name to look up in the folder, so it is
    // refused here.
    if (name.isEmpty())
        return fail(Tr("it is not a regular file."));
    Fd folder;
    folder.fd = ::open(QFile::encodeName(info.absolutePath()).constData(),
                       O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0)
        return fail(systemError(errno));
    // Looked at before it is opened: opening a device may already do something.
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW reports a link itself rather than its target, so the link check below
    // can see it.
    if (::fstatat(folder.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(systemError(errno));
    if (S_ISLNK(st.st_mode))
        return fail(Tr("it is a link, not a regular file."));
    if (!S_ISREG(st.st_mode))
        return fail(Tr("it is not a regular file."));
    // Not blocking, so a pipe put in its place meanwhile can't stop the open.
    Fd file;
    file.fd = ::openat(folder.fd, name.constData(),
                       O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    // O_NOFOLLOW makes a link put at the name since the lookup fail with ELOOP, which is reported
    // as a link.
    if (file.fd < 0)
        return fail(errno == ELOOP ? Tr("it is a link, not a regular file.") : systemError(errno));
    // What was opened counts, not what was looked at.
    if (::fstat(file.fd, &st) != 0)
        return fail(systemError(errno));
    if (!S_ISREG(st.st_mode))
        return fail(Tr("it is not a regular file."));
    auto tooBig = [&] {
        if (tooLarge)
            *tooLarge = true;
        return fail(Tr("it is larger than %1.").arg(limitText(limit)));
    };
    // The size measured at open refuses a large file before anything is read.
    if (st.st_size > limit)
        return tooBig();
    QByteArray bytes;
    bytes.reserve(qsizetype(st.st_size));
    char buffer[65536];
    for (;;) {
        // It may have grown since it was measured: one byte past the limit tells.
        const qint64 want = std::min<qint64>(qint64(sizeof buffer), limit + 1 - bytes.size());
        const ssize_t n = ::read(file.fd, buffer, size_t(want));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(systemError(errno));
        // End of file returns what was read, an empty array for an empty file.
        if (n == 0)
            return bytes;
        bytes.append(buffer, n);
        if (bytes.size() > limit)
            return tooBig();
    }
}

std::optional<QByteArray> readSmallFile(const QString& path, QString* why) {
    return readOutsideFile(path, kSmallFileMax, why);
}
