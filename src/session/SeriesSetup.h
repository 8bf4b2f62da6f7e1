#pragma once

// One list, the date and the newest firmware onto every receiver plugged in.
// While it runs the job takes the session's USB events: every port that
// appears gets a session of the link of its own, on a thread of its own, so
// the receivers of a hub are worked on side by side and the event loop never
// waits for one. Each QB5 gets its list kept, the chosen steps run, and a
// record of what it got. A failure on one receiver is recorded and the
// series goes on. Other models are noted and left alone. No widgets: the
// window and the command line show it through its signals and answer its one
// question (the same receiver again) through a function.

#include "core/Devices.h"
#include "discovery/PortLookup.h"
#include "link/AttachedUnit.h"
#include "transmitters/SubscriberData.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class DeviceSession;

struct SeriesSteps {
    bool writeList = true; // write the list and check it by reading it back
    bool setTime = false;  // send the local date and time
    bool firmware = false; // newest file of the folder, the list kept across it
};

enum class SeriesOutcome {
    Done,    // every chosen step succeeded and the list read back equal
    Failed,  // a step failed; reason says which and why
    Skipped, // the same receiver again, not done a second time
    Ignored, // not a receiver
};

struct SeriesPlan {
    TSubscriberList list;
    QString listName; // the file's or the backup's name, or "receiver"
    SeriesSteps steps;
    QString site;  // as typed at the start; names the report
    int count = 0; // end after this many receivers; 0: until stopped
    // The receiver the list was read from; port empty: a file or a kept copy.
    // Attached at the start, it is left alone until it is plugged in again.
    AttachedUnit listFrom;
    // An empty list takes every transmitter off each receiver: only on purpose.
    bool allowEmpty = false;
    // A receiver seen before in this series, and the outcome of its last
    // attempt: true sets it up again. Unset, a failed one is tried again and
    // a done one is skipped.
    std::function<bool(const AttachedUnit&, SeriesOutcome last)> askSameAgain;
};

// What one attached unit got; one row of the report.
struct SeriesRecord {
    int number = 0;   // 1, 2, … in the order the units were handled
    int receiver = 0; // 1, 2, … per receiver, the same for its every attempt; 0: not a receiver
    QDateTime started, ended;
    QString port, serial;
    TDeviceEnum device = TDeviceEnum::deNone;
    QString firmwareBefore, firmwareAfter; // "1.34"; after empty when unchanged or unknown
    int transmittersBefore = -1;           // -1: not read
    int transmittersWritten = -1;          // -1: not written
    bool timeSet = false;
    QString check;      // "equal", or what differed, translated; empty: not checked
    QString backupFile; // the receiver's list as it was before, kept
    SeriesOutcome outcome = SeriesOutcome::Done;
    QString reason; // translated, when Failed, Skipped or Ignored
    QString step;   // while it is worked on: what is being done, translated
};

// How many receivers a series has taken toward its count: each that ended
// done or failed and each being worked on (workingReceivers: their receiver
// numbers, 0 for one not known yet), every receiver once however often it
// was tried; a receiver pulled and plugged again is no new one.
int seriesReceiversTaken(const QList<SeriesRecord>& records, const QList<int>& workingReceivers);

// Whether now is a receiver seen before in this series. The USB serial
// numbers decide where both are known; without them, the same port and the
// list this series wrote there, still held by it.
bool isSameSeriesReceiver(const AttachedUnit& before, bool listWritten, const AttachedUnit& now,
                          bool holdsWrittenList);

enum class SeriesState {
    Idle,
    WaitingForReceiver, // "Plug in the next receiver"
    Working,            // "Working on receiver N — do not unplug"
    WaitingForRemoval,  // "Done: unplug it"
    Finished,
};

class SeriesSetup : public QObject {
    Q_OBJECT
public:
    explicit SeriesSetup(DeviceSession& session, QObject* parent = nullptr);
    ~SeriesSetup() override;

    // Begins waiting for receivers. A receiver attached already is the first,
    // unless the list was read from it (plan.listFrom): that one is left alone
    // until it is unplugged and plugged in again. False when a series runs
    // already, the plan has no step, or it would write an empty list without
    // allowEmpty.
    bool start(const SeriesPlan& plan);
    // Ends after the receivers being worked on (at once when there are none).
    void stop();

    // How long the ports are left to settle after a USB event before they
    // are looked up: a hub's receivers come within a moment of each other.
    int settleMs = 250;
    // Test seams: the attached ports and the waiting bootloaders.
    std::function<QList<AttachedDevice>()> lookupPorts = [] { return attachedDevices(); };
    std::function<QList<BootloaderPlace>()> lookupBootloaders = [] { return bootloaderPlaces(); };

    SeriesState state() const;
    // One row per attempt, in the order they began.
    const QList<SeriesRecord>& records() const;
    // The rows as the report lists them: by receiver number, each receiver's
    // attempts in their order, units that were no receiver last.
    QList<SeriesRecord> report() const;
    // The line that says what to do now, translated.
    QString instruction() const;
    // The line says a receiver failed: shown as a warning.
    bool instructionWarns() const;
    // Why the report could not be written the last time; empty when it was.
    QString saveError() const;

signals:
    void stateChanged(SeriesState state);
    // A receiver's row was added (at index) or changed.
    void recordChanged(int index);
    // After every receiver and at the end, so a crash loses nothing. A file
    // that can't be written goes to the error report instead, once per reason.
    void recordsSaved(const QString& csvPath);
    void finished();

private:
    struct Impl;
    Impl* d;
};

Q_DECLARE_METATYPE(SeriesState)
Q_DECLARE_METATYPE(SeriesRecord)
