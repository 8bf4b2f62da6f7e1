#pragma once

// The small pieces every POSIX file routine of the program needs: a
// descriptor closed with its owner, a write that goes to the end, and the
// system's text for an error number.
#include <QByteArray>
#include <QString>
#include <cerrno>
#include <cstring>
#include <unistd.h>

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Writes all of bytes, going on after a signal; false on any other failure.
inline bool writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

inline QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}
