/*
 * One server thread owns the served master end. It polls the wake pipe, that end and the engine's
 * deadline, feeds the bytes it reads to the engine and performs the actions the engine returns.
 * Other threads switch or drop the end only through post, which hands one Request to the thread
 * and blocks until the thread has taken it. The engine and all shared fields are touched only
 * under mutex_; the thread drops the lock around poll, read, write, pauses and onHangUp.
 */
#include "PtyServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

namespace {

qint64 nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// How often a closed slave end is looked at again: the master reports
// "hung up" without pause until someone opens the slave.
constexpr int kPeerRetryMs = 20;

void setNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

// The pipe must exist before the thread starts polling it. It is non-blocking, so wake never
// blocks and run's drain loop stops once the pipe is empty.
PtyServer::PtyServer(SimEngine engine) : engine_(std::move(engine)) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("qvmobil-sim: pipe: ") + std::strerror(errno));
    thread_ = std::thread([this] { run(); });
}

// stopping_ is set before the wake byte so that the woken thread leaves run. A borrowed end is not
// closed here, because it belongs to whoever opened it.
PtyServer::~PtyServer() {
    stopping_ = true;
    wake();
    thread_.join();
    if (fd_ >= 0 && owned_)
        ::close(fd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

QString PtyServer::openPty(QString* error) {
    auto fail = [&](const char* what) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QLatin1String(what),
                                                  QString::fromLocal8Bit(std::strerror(errno)));
        return QString();
    };
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return fail("posix_openpt");
    char name[128] = {};
    termios tio{};
    if (grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0 || tcgetattr(master, &tio) != 0) {
        // close may overwrite errno; restoring it keeps the message about the call that failed.
        const int saved = errno;
        ::close(master);
        errno = saved;
        return fail("pseudo-terminal");
    }
    // Raw both ways: the device's bytes must reach the program unchanged and
    // nothing may be echoed back to the device.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(master, TCSANOW, &tio);
    setNonBlocking(master);
    Request r;
    r.kind = Request::Serve;
    r.fd = master;
    r.owned = true;
    r.path = QString::fromLocal8Bit(name);
    // post returns only after the server thread has taken the request. r was passed by value, so
    // r.path is still there to return.
    post(r);
    return r.path;
}

void PtyServer::serveFd(int masterFd, bool takeOwnership) {
    setNonBlocking(masterFd);
    Request r;
    r.kind = Request::Serve;
    r.fd = masterFd;
    r.owned = takeOwnership;
    post(r);
}

// takeRequest hangs up whatever is served and serves nothing new; with nothing served, the request
// only completes.
void PtyServer::hangUp() {
    Request r;
    r.kind = Request::HangUp;
    post(r);
}

bool PtyServer::serving() const {
    std::lock_guard lock(mutex_);
    return fd_ >= 0;
}

QString PtyServer::slavePath() const {
    std::lock_guard lock(mutex_);
    return path_;
}

// The predicate is checked before any wait, so one that already holds returns even with timeout 0.
// The 5 ms wait bounds each round, so between and the deadline get checked without any notify.
bool PtyServer::waitFor(const std::function<bool(const SimEngine&)>& pred, int timeoutMs,
                        const std::function<void()>& between) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (pred(engine_))
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        if (between) {
            lock.unlock();
            between();
            lock.lock();
        }
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

// done_ rises once per taken request, so done_ >= ticket means this caller's own request was
// handled. requestPending_ lets writeAll, which reads it without the lock, give up a stalled write
// so that the request can be taken.
void PtyServer::post(Request request) {
    std::unique_lock lock(mutex_);
    // One request at a time; a second caller waits for the first to be taken.
    changed_.wait(lock, [this] { return pending_.kind == Request::None; });
    pending_ = std::move(request);
    requestPending_ = true;
    const quint64 ticket = ++posted_;
    wake();
    changed_.wait(lock, [&] { return done_ >= ticket; });
}

void PtyServer::wake() {
    const char b = 1;
    [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
}

// The old end is hung up first for Serve and HangUp alike, so onHangUp is due before the new end
// runs. peerGone_ is cleared so the new end is polled at once.
void PtyServer::takeRequest(std::unique_lock<std::mutex>&) {
    if (pending_.kind == Request::None)
        return;
    if (fd_ >= 0)
        hangUpLocked();
    if (pending_.kind == Request::Serve) {
        fd_ = pending_.fd;
        owned_ = pending_.owned;
        path_ = pending_.path;
        peerGone_ = false;
    }
    pending_ = Request();
    requestPending_ = false;
    ++done_;
    changed_.notify_all();
}

// dup2 closes the borrowed master in place and leaves /dev/null on its number. If /dev/null cannot
// be opened, the end stays open and is only forgotten.
void PtyServer::hangUpLocked() {
    if (fd_ < 0)
        return;
    if (owned_) {
        ::close(fd_);
    } else {
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, fd_);
            ::close(null);
        }
    }
    fd_ = -1;
    owned_ = false;
    path_.clear();
    hungUp_ = true;
    engine_.note(QStringLiteral("unplugged"));
    changed_.notify_all();
}

// A wake byte ends the sleep but stays in the pipe, so run's next poll sees it and takes the
// pending request.
void PtyServer::sleepInterruptibly(int ms) {
    pollfd p{wake_[0], POLLIN, 0};
    const qint64 end = nowMs() + ms;
    for (qint64 left = ms; left > 0 && !stopping_; left = end - nowMs()) {
        if (::poll(&p, 1, int(left)) > 0)
            break;
    }
}

// A partial write continues where it stopped: of 10 bytes, after 6 are written the next write
// starts at offset 6.
bool PtyServer::writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // The program is not reading; wait for room, but not past a stop.
            pollfd p{fd, POLLOUT, 0};
            if (stopping_ || requestPending_)
                return false;
            ::poll(&p, 1, 50);
            continue;
        }
        return false; // EIO: the port was closed under the reply
    }
    return true;
}

// The lock is dropped during sends and pauses, so before each action it checks again for a stop, a
// lost end or a waiting request. On false, the remaining actions are dropped.
bool PtyServer::perform(const SimActions& actions, std::unique_lock<std::mutex>& lock) {
    for (const auto& a : actions) {
        if (stopping_ || fd_ < 0 || pending_.kind != Request::None)
            return false;
        switch (a.kind) {
        case SimAction::Send: {
            const int fd = fd_;
            lock.unlock();
            const bool ok = writeAll(fd, a.bytes);
            lock.lock();
            if (!ok) {
                engine_.note(QStringLiteral("reply dropped: port closed"));
                return false;
            }
            break;
        }
        case SimAction::Pause:
            lock.unlock();
            sleepInterruptibly(a.ms);
            lock.lock();
            break;
        case SimAction::HangUp:
            hangUpLocked();
            return false;
        }
    }
    return true;
}

// Poll timeout example: with the slave closed (peerGone_) and an engine deadline 7 ms ahead, only
// the wake pipe is polled, for min(20, 7) = 7 ms. A deadline in the past clamps to 0, so expire
// runs at once.
void PtyServer::run() {
    std::vector<char> buffer(4096);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        takeRequest(lock);
        if (hungUp_ && onHangUp) {
            hungUp_ = false;
            lock.unlock();
            onHangUp();
            lock.lock();
            continue;
        }
        hungUp_ = false;

        const int fd = fd_;
        const bool watchFd = fd >= 0 && !peerGone_;
        int timeout = -1;
        if (fd >= 0 && peerGone_)
            timeout = kPeerRetryMs;
        if (const auto d = engine_.deadline()) {
            const int untilDeadline = int(std::clamp<qint64>(*d - nowMs(), 0, INT_MAX));
            timeout = timeout < 0 ? untilDeadline : std::min(timeout, untilDeadline);
        }
        lock.unlock();

        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {fd, POLLIN, 0}};
        const int ready = ::poll(fds, watchFd ? 2 : 1, timeout);
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            char drain[64];
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
        ssize_t got = 0;
        int readErrno = 0;
        if (watchFd && ready > 0 && fds[1].revents) {
            got = ::read(fd, buffer.data(), buffer.size());
            readErrno = got < 0 ? errno : 0;
        }

        lock.lock();
        if (fd != fd_)
            continue; // hung up meanwhile; the bytes went with the old end
        SimActions actions;
        // The closed end was not polled this round; clearing peerGone_ makes the next round poll
        // it. A slave that is still closed sets it again, giving one retry every kPeerRetryMs.
        if (fd >= 0 && peerGone_) {
            peerGone_ = false; // look again
        } else if (got > 0) {
            actions = engine_.receive(QByteArrayView(buffer.data(), got), nowMs());
        } else if (watchFd && ready > 0 && fds[1].revents) {
            // EIO (or nothing to read from a hung-up end): nobody holds the
            // slave open. Not an end: the program may open it again.
            const bool hup = fds[1].revents & (POLLHUP | POLLERR);
            if (got == 0 || readErrno == EIO || (readErrno == EAGAIN && hup))
                peerGone_ = true;
        }
        // expire runs every round, so deadlines fire even while bytes keep arriving.
        actions += engine_.expire(nowMs());
        changed_.notify_all();
        if (!actions.isEmpty()) {
            perform(actions, lock);
            changed_.notify_all();
        }
    }
}
