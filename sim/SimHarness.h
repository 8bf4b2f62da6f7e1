#pragma once

// A simulated device on a real pseudo-terminal, for tests in the same process.
//
//     SimHarness sim(TDeviceEnum::deQB5);                 // plugged in at once
//     sim.setList({SimListEntry::make("0123456789:ABCD:EF00:11", "Kitchen")});
//     TComPort port;
//     port.setPort(sim.portPath());                        // "/dev/pts/7"
//     port.Open();                                         // the real link
//     QVERIFY(sim.waitForFrames(2));
//     QCOMPARE(sim.frames().at(0), QByteArray("*D"));
//     QCOMPARE(sim.state().clock, 129600);
//     QVERIFY(sim.addFault("silent"));                     // as on the command line
//     sim.unplug();                                        // the port hangs up
//
// The device runs on a thread of its own and answers while the test thread
// blocks in a read. Every call is thread-safe. The waits process the Qt
// events of the calling thread, so a QSerialPort there keeps writing.
// The device state (list, clock, infrared bytes, counters) survives unplug()
// and replug(), as a real receiver's does.

#include "PtyServer.h"
#include "SimEngine.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class SimHarness {
public:
    // A model with its default text and firmware 1.34; faults as on the
    // command line ("slow:20"). Throws std::runtime_error when no
    // pseudo-terminal can be had or a fault is unknown.
    explicit SimHarness(TDeviceEnum model = TDeviceEnum::deQB5, const QStringList& faults = {});
    explicit SimHarness(const SimDevice& device, const SimFaults& faults = {});
    ~SimHarness();
    SimHarness(const SimHarness&) = delete;
    SimHarness& operator=(const SimHarness&) = delete;

    // The slave end, to open as the device's port; empty while unplugged.
    QString portPath() const;
    bool plugged() const;
    // Hangs up the port: a program that holds it open sees the device vanish.
    void unplug();
    // Plugs the same device in again on a new pseudo-terminal; returns its path.
    QString replug();

    // What the device received since start or clearReceived(): every byte,
    // the frames ("*D", "*u" + 4 bytes, a whole list write, stray bytes), and
    // the log (one line per frame in hex, "2A 44", and events such as
    // "clock set 129600", "list written: 2 entries", "incomplete list write").
    QByteArray received() const;
    QList<QByteArray> frames() const;
    QStringList log() const;
    void clearReceived();
    // Wait (processing events) until the condition holds; false on time-out.
    bool waitForFrames(qsizetype count, int timeoutMs = 5000) const;
    bool waitForLog(const QString& line, int timeoutMs = 5000) const;
    bool waitFor(const std::function<bool(const SimEngine&)>& condition,
                 int timeoutMs = 5000) const;

    // The device's memory.
    SimState state() const;
    void setState(const SimState& state);
    void updateState(const std::function<void(SimState&)>& change);
    QList<SimListEntry> list() const;
    void setList(const QList<SimListEntry>& list);

    // What the device is and how it misbehaves; changes apply to the next command.
    SimDevice device() const;
    void setDevice(const SimDevice& device);
    void setVersion(int major, int minor);
    SimFaults faults() const;
    void setFaults(const SimFaults& faults);
    bool addFault(const QString& mode, QString* error = nullptr);
    void clearFaults();
    // How long a half-received command (say an interrupted list write) is kept.
    void setFrameTimeoutMs(int ms);

    // The engine itself, under the lock, for anything not covered above.
    PtyServer& server() { return *server_; }

private:
    std::unique_ptr<PtyServer> server_;
};
