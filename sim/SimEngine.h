#pragma once

// The device's behaviour: bytes in, reply actions out, state kept in between.
// It knows nothing of ports or threads; PtyServer feeds it and carries its
// actions out, tests call it directly.

#include "SimDevice.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringList>
#include <functional>
#include <optional>
#include <random>

// One step of a reply. Concatenating the Send bytes gives what the program reads.
struct SimAction {
    enum Kind { Send, Pause, HangUp };
    Kind kind = Send;
    QByteArray bytes; // Send
    int ms = 0;       // Pause
};
using SimActions = QList<SimAction>;

// The bytes all Send actions carry, in order.
QByteArray sentBytes(const SimActions& actions);

class SimEngine {
public:
    explicit SimEngine(SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5),
                       SimFaults faults = {});

    // Bytes from the program; nowMs is any steady millisecond clock. Returns
    // the replies of every frame these bytes completed.
    SimActions receive(QByteArrayView bytes, qint64 nowMs);
    // When a frame stays incomplete past deadline(), call this: it drops the
    // frame (an interrupted list write leaves the list as it was).
    SimActions expire(qint64 nowMs);
    std::optional<qint64> deadline() const;
    // A command whose bytes stop for this long is abandoned.
    int frameTimeoutMs = 2000;

    SimDevice& device() { return device_; }
    SimState& state() { return state_; }
    SimFaults& faults() { return faults_; }
    const SimDevice& device() const { return device_; }
    const SimState& state() const { return state_; }
    const SimFaults& faults() const { return faults_; }

    // Everything received, the frames it was cut into, and the log lines
    // (frames as hex, events as words), since start or the last clear.
    const QByteArray& received() const { return received_; }
    const QList<QByteArray>& frames() const { return frames_; }
    const QStringList& log() const { return log_; }
    void clearHistory();

    // Keep received bytes, frames and log lines for received()/frames()/log();
    // a long-running simulator that only writes its log file needs none.
    bool keepHistory = true;

    // Notes an event in the log ("unplugged").
    void note(const QString& event);
    void seedGarbage(unsigned seed) { random_.seed(seed); }

    // Called for every log line as it is made.
    std::function<void(const QString& line)> onLog;
    // Called after every change of the state that a state file keeps.
    std::function<void(const SimState& state)> onStateChanged;

private:
    enum class Parse { Idle, Stray, Star, Args };

    SimActions finishFrame();
    void dropFrame(const char* why);
    SimActions execute(const QByteArray& frame);
    SimActions reply(char letter, const QByteArray& body, qsizetype cutAt);
    QByteArray listReplyBody(qsizetype& cutAt) const;
    void takeList(const QByteArray& frame);
    void changed();

    SimDevice device_;
    SimFaults faults_;
    SimState state_;

    Parse parse_ = Parse::Idle;
    QByteArray frame_;
    qsizetype need_ = 0; // bytes the current frame still lacks
    qint64 lastByteMs_ = 0;
    bool listTaken_ = false; // a list was written to it

    QByteArray received_;
    QList<QByteArray> frames_;
    QStringList log_;
    std::minstd_rand random_{1};
};
