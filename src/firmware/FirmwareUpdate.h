#pragma once

// A whole firmware update as one job: the receiver's list kept, the device
// sent into its bootloader, the tool's runs (FlashProcedure), the device's
// return with its new firmware and the kept list written back. The update
// window and the command line both run it; they show it through the
// procedure's FlashView and its signals, and answer its questions through
// the functions they set. What discovery reports comes in through
// bootloaderArrived(), bootloaderLeft() and deviceIdentified(), which the
// owner calls. No widgets.

#include "core/Devices.h"
#include "firmware/FlashProcedure.h"
#include "firmware/ListKeeping.h"
#include "link/AttachedUnit.h"
#include "transmitters/ListCheck.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

class DeviceConnection;

enum class FirmwareUpdateState {
    Idle,
    CheckingTool,         // the tool is asked before anything reaches the device
    KeepingList,          // a receiver's list is read and kept
    SendingToBootloader,  // "*U"
    WaitingForBootloader, // until bootloaderArrived() (or the procedure's limit)
    Flashing,             // the tool writes and launches
    WaitingForDevice,     // until deviceIdentified() names the device, or the limit
    RestoringList,        // the kept list is offered back
    Finished,
};

// What became of the kept list once the device was back.
enum class ListRestore {
    NotDue,      // nothing was kept, or nothing cleared it
    NotPossible, // the device did not come back, or its firmware takes no list
    Declined,    // the question was answered no
    Written,     // handed to the writer
    WriteFailed,
};

// How an update ended, the one answer the window, the command line and the
// series give. Every path of the job ends in exactly one.
enum class FirmwareOutcome {
    Updated,        // the new firmware runs; a cleared list is back and checked
    ListNotBack,    // the new firmware runs; the cleared list is only in the kept copy
    NotBack,        // written and started, but the device has not reported back
    NothingWritten, // failed before anything was written: the old firmware runs
    Cancelled,      // cancelled before anything was written
    InBootloader,   // a write failed: the device waits in its bootloader
    // Written and started, but the device reports another version than the release's.
    OtherVersion,
    // Nothing written, but the device was sent into its bootloader and not
    // started again: it may wait there.
    MayBeInBootloader,
    // The new firmware runs, but the EEPROM image the release demands for
    // the device's earlier firmware was not written.
    EepromSkipped,
};

// Whether a technician may unplug the device once the update ended so.
bool firmwareUnplugSafe(FirmwareOutcome outcome);
// qvmobil-cli flash's and recover's exit status of each outcome.
int firmwareExitStatus(FirmwareOutcome outcome);

struct FirmwareUpdateJob {
    FlashJob flash; // its beforeBootloader is the update's own
    // The device expected back; deNone: any device that is identified.
    TDeviceEnum device = TDeviceEnum::deNone;
    // A receiver's list is read and kept before the device leaves.
    bool keepList = true;
    // Noted with the kept copy, so the backups name where it came from.
    QString receiver;
    // The receiver being updated: its kept list goes back only to it. For a
    // device in its bootloader, what is known of it before (model and
    // firmware, no port), or nothing.
    AttachedUnit unit;
    // Wait for the device after a successful run, to learn its new version.
    bool awaitReturn = true;
};

struct FirmwareUpdateResult {
    FlashResult flash;        // started, success, aborted, eepromRun, error
    bool listTried = false;   // a list read was made before "*U"
    bool listRefused = false; // the read failed and nobody could agree to go on without
    KeptList kept;
    ListRestore listRestore = ListRestore::NotDue;
    QString listError;         // why the write failed, when WriteFailed
    ListCheckResult listCheck; // the read-back, when Written by the built-in writer
    bool deviceBack = false;
    int newMajor = 0, newMinor = 0; // the version the device came back with
    // The device did not come back and its bootloader is still attached.
    bool recoveryNeeded = false;
    // What the job knew of the device before it left, and which release it wrote.
    AttachedUnit unit;
    QString release; // "V01.34", from the image's name
    // The release's version from the image's name; -1 where it can't be read.
    int releaseMajor = -1, releaseMinor = -1;
    // The release demands its EEPROM image for the firmware the device had
    // (known only where that firmware is), from that "MinFirmware" on.
    bool eepromRequired = false;
    QString eepromMinimum; // "V1.30"
    // The device came back with another version than the release's.
    bool otherVersion() const;
    // Another device was identified while this one was awaited.
    bool otherDeviceSeen = false;
    // Why "*U" was not sent: the attached unit was not the one the update was
    // decided for. Empty otherwise.
    QString refusal;
    FirmwareOutcome outcome = FirmwareOutcome::NothingWritten;

    bool success() const { return flash.success; }
    bool aborted() const { return flash.aborted; }
    const QString& error() const { return flash.error; }
    bool unplugSafe() const { return firmwareUnplugSafe(outcome); }
    // The outcome as a heading and as sentences a technician understands.
    QString heading() const;
    QString sentence() const;
};

// Whether now is the receiver that was updated: by the USB serial number
// where it has one, else by model and port, which count only while the job
// itself waits (portCounts).
bool sameReceiver(const AttachedUnit& updated, const AttachedUnit& now, bool portCounts);

class FirmwareUpdate : public QObject {
    Q_OBJECT
public:
    using State = FirmwareUpdateState;

    explicit FirmwareUpdate(DeviceConnection& connection, FlashView* view = nullptr,
                            QObject* parent = nullptr);

    // Starts the job and runs the procedure to its end (it processes events
    // while it waits); the wait for the device and the list's return follow
    // from the event loop. False when a procedure runs already. A job still
    // waiting for its device is finished first.
    bool start(const FirmwareUpdateJob& job);
    // Ends the wait for the bootloader or for the device; refused (false)
    // while the tool writes, see FlashProcedure::abort.
    bool abort();

    State state() const { return state_; }
    const FirmwareUpdateResult& result() const { return result_; }
    FlashProcedure& procedure() { return procedure_; }
    const FlashProcedure& procedure() const { return procedure_; }

    // How long the device may take to come back; 0: no limit.
    int deviceWaitLimitMs = 30000;

    // The questions. Without an answer: an update without a copy of the list
    // does not start, and the kept list goes back.
    std::function<bool(const KeptList&)> askUpdateWithoutList;
    std::function<bool(const KeptList&)> askRestoreList;
    // Writes the list back into the unit the question was answered for, and
    // reads it back; unset: on the connection's port.
    std::function<CheckedWriteResult(const TSubscriberList&, const AttachedUnit&)> writeList;
    // The unit attached now; unset: the connection's port and model, no serial.
    std::function<AttachedUnit()> attachedUnit;
    // Runs while the list is read before the update.
    std::function<void()> whileReadingList;

public slots:
    // Discovery: the bootloader arrived or left; a device was identified.
    void bootloaderArrived();
    void bootloaderLeft();
    void deviceIdentified();

signals:
    void stateChanged(FirmwareUpdateState state);
    // The procedure has ended: what the tool did, before the device returns.
    void flashed(const FlashResult& result);
    void finished(const FirmwareUpdateResult& result);
    // While the device is awaited another one was identified: its list is not
    // offered to it.
    void otherDeviceArrived(const AttachedUnit& unit);

private:
    void setState(State s);
    bool keepList();
    bool unitStillThere();
    void sendToBootloader();
    AttachedUnit unitNow() const;
    void deviceReturned();
    void restoreList();
    void finish();

    DeviceConnection& connection_;
    FlashProcedure procedure_;
    FirmwareUpdateJob job_;
    FirmwareUpdateResult result_;
    State state_ = State::Idle;
    bool bootloaderPresent_ = false;
    QTimer deviceWait_;
};

Q_DECLARE_METATYPE(FirmwareUpdateState)
Q_DECLARE_METATYPE(FirmwareUpdateResult)
