#pragma once

// The far end of a pseudo-terminal, playing a device from a script: each step
// waits for the exact request bytes, then sends its reply (or hangs up, as a
// pulled USB device does). Everything the program sent is kept.

#include "link/ComPort.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

class PtyPeer {
public:
    struct Step {
        QByteArray expect;
        QByteArray reply;
        bool hangUp = false; // after the request, instead of a reply
    };

    explicit PtyPeer(QList<Step> steps = {}) : steps_(std::move(steps)) {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            return;
        path_ = QString::fromLocal8Bit(name);
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { run(); });
    }
    ~PtyPeer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
    }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return !path_.isEmpty(); }
    bool hungUp() const { return hungUp_; }
    QString slavePath() const { return path_; }

    QByteArray received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Waits until at least n bytes came (the port's writes return before the
    // peer has read them).
    QByteArray waitForReceived(qsizetype n, int timeoutMs = 3000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (received().size() < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return received();
    }

private:
    void run() {
        qsizetype consumed = 0;
        qsizetype step = 0;
        while (!stop_ && master_ >= 0) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0 && (p.revents & POLLIN)) {
                char buf[4096];
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n > 0) {
                    std::lock_guard lock(mutex_);
                    received_.append(buf, n);
                }
            }
            const QByteArray got = received();
            if (step >= steps_.size())
                continue;
            const Step& s = steps_[step];
            if (got.size() < consumed + s.expect.size())
                continue;
            if (got.mid(consumed, s.expect.size()) != s.expect) {
                step = steps_.size(); // off script: a real device would not answer either
                continue;
            }
            consumed += s.expect.size();
            ++step;
            if (s.hangUp) {
                // Keep the descriptor number taken, so nothing else reuses it.
                const int null = ::open("/dev/null", O_RDWR);
                ::dup2(null, master_);
                ::close(null);
                hungUp_ = true;
                return;
            }
            send(s.reply);
        }
    }
    void send(const QByteArray& bytes) {
        qsizetype done = 0;
        while (done < bytes.size() && !stop_) {
            const ssize_t n = ::write(master_, bytes.constData() + done, bytes.size() - done);
            if (n > 0) {
                done += n;
                continue;
            }
            pollfd p{master_, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }

    QList<Step> steps_;
    int master_ = -1;
    int slave_ = -1;
    QString path_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hungUp_{false};
    mutable std::mutex mutex_;
    QByteArray received_;
};

// Link timing short enough for scripted peers; the real values are tested apart.
inline LinkTimeouts fastTimeouts() {
    LinkTimeouts t;
    t.readIntervalMs = 150;
    t.readTotalMs = 250;
    t.readTotalPerByteMs = 1;
    t.writeTotalMs = 1000;
    return t;
}

// Opens the port on the peer's end with the short timing.
inline void openOn(TComPort& port, const PtyPeer& peer) {
    port.setTimeouts(fastTimeouts());
    port.setPort(peer.slavePath());
    port.Open();
}
