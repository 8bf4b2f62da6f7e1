/*
 * Opens a raw-mode pseudo-terminal pair so a test can give the slave's path to the code under test
 * and play the device through the master descriptor. hangUp closes the master early, like a device
 * that vanishes, and the destructor closes whatever is still open.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// A bare pseudo-terminal whose master end the test plays by hand.
class RawPty {
public:
    RawPty() {
        char name[128] = {};
        termios raw{};
        cfmakeraw(&raw);
        ::openpty(&master_, &slave_, name, &raw, nullptr);
        path_ = QString::fromLocal8Bit(name);
    }
    ~RawPty() {
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
    }
    QString path() const { return path_; }
    int masterFd() const { return master_; }
    void send(const QByteArray& bytes) const {
        [[maybe_unused]] auto n = ::write(master_, bytes.constData(), size_t(bytes.size()));
    }
    // What the program wrote, waiting up to ms for the first byte.
    QByteArray take(int ms = 500) const {
        QByteArray out;
        pollfd p{master_, POLLIN, 0};
        // After the first byte the wait drops to 50 ms, so the read returns once the program has
        // been quiet that long.
        while (::poll(&p, 1, out.isEmpty() ? ms : 50) > 0) {
            char buf[256];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }
    void hangUp() {
        ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
};
