#pragma once

// Serves the master end of a pseudo-terminal with a SimEngine on a thread of
// its own: what the program writes to the slave end reaches the engine, the
// engine's replies go back, paced and cut as its actions say.
//
// The master end can be one the server opens (openPty) or one opened
// elsewhere, such as the tty of a umockdev testbed (serveFd). The engine and
// its state outlive every end: hang up, serve a new end, and the device is the
// same. While no process holds the slave end open the master reads fail with
// EIO; that only means "no data yet".
//
// Thread safety: every public call may come from any thread except the
// server's own (so not from the engine's callbacks or onHangUp). The engine is
// only ever touched under the server's lock: use withEngine.

#include "SimEngine.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class PtyServer {
public:
    explicit PtyServer(SimEngine engine = SimEngine());
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Opens a new pseudo-terminal pair (raw, 115200 8N1) and serves its master
    // end, hanging up any end served before. Returns the slave path, e.g.
    // "/dev/pts/5"; empty with *error set when no pair can be had.
    QString openPty(QString* error = nullptr);
    // Serves a master end opened elsewhere; it is made non-blocking. With
    // takeOwnership the server closes it on hang-up; without, hang-up puts
    // /dev/null onto the descriptor so that its number stays valid for its
    // owner (umockdev keeps using it).
    void serveFd(int masterFd, bool takeOwnership);
    // Hangs up: the program's open port sees the device vanish. Returns once done.
    void hangUp();
    bool serving() const;
    QString slavePath() const; // empty unless the served end came from openPty

    // Runs fn(SimEngine&) under the lock and returns its result.
    template <class F> auto withEngine(F&& fn) {
        std::lock_guard lock(mutex_);
        return fn(engine_);
    }
    template <class F> auto withEngine(F&& fn) const {
        std::lock_guard lock(mutex_);
        return fn(std::as_const(engine_));
    }
    // Waits until pred holds or timeoutMs pass; returns whether it holds.
    // between runs (without the lock) every few milliseconds, e.g. to process
    // Qt events of the waiting thread.
    bool waitFor(const std::function<bool(const SimEngine&)>& pred, int timeoutMs,
                 const std::function<void()>& between = {}) const;

    // Called on the server's thread after every hang-up, also one that a
    // fault mode makes. Set it before serving; it must not call back into
    // the server (post to another thread instead).
    std::function<void()> onHangUp;

private:
    struct Request {
        enum Kind { None, Serve, HangUp } kind = None;
        int fd = -1;
        bool owned = false;
        QString path;
    };

    void post(Request request);
    void run();
    void takeRequest(std::unique_lock<std::mutex>& lock);
    void hangUpLocked();
    bool perform(const SimActions& actions, std::unique_lock<std::mutex>& lock);
    bool writeAll(int fd, const QByteArray& bytes);
    void sleepInterruptibly(int ms);
    void wake();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_; // engine or served end changed
    SimEngine engine_;

    int fd_ = -1;
    bool owned_ = false;
    bool peerGone_ = false; // the slave end is closed: poll slowly
    bool hungUp_ = false;   // onHangUp is due
    QString path_;
    Request pending_;
    quint64 posted_ = 0, done_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> requestPending_{false}; // lets a stalled reply give way
    int wake_[2] = {-1, -1};
    std::thread thread_;
};
