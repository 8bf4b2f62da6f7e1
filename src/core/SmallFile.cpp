#include "core/SmallFile.h"

#include "core/Translate.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<QByteArray> readSmallFile(const QString& path, QString* why) {
    auto fail = [why](const QString& reason) -> std::optional<QByteArray> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // Not blocking, so a pipe without a writer can't stop the open itself.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st {};
    std::optional<QByteArray> result;
    if (::fstat(fd, &st) != 0) {
        result = fail(QString::fromLocal8Bit(std::strerror(errno)));
    } else if (!S_ISREG(st.st_mode)) {
        result = fail(Tr("it is not a regular file."));
    } else if (st.st_size > kSmallFileMax) {
        result = fail(Tr("it is larger than 1 MiB."));
    } else {
        QByteArray bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = fail(QString::fromLocal8Bit(std::strerror(errno)));
                break;
            }
            if (n == 0) {
                result = std::move(bytes);
                break;
            }
            // It may have grown since it was measured.
            if (bytes.size() + n > kSmallFileMax) {
                result = fail(Tr("it is larger than 1 MiB."));
                break;
            }
            bytes.append(buffer, n);
        }
    }
    ::close(fd);
    return result;
}
