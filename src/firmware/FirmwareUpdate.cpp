#include "firmware/FirmwareUpdate.h"

#include "core/ProgramName.h"
#include "link/DeviceConnection.h"
#include "transmitters/CallerListProtocol.h"
#include "transmitters/SettingCommands.h"
#include "transmitters/TransmitterListFile.h"

#include <exception>

FirmwareUpdate::FirmwareUpdate(DeviceConnection& connection, FlashView* view, QObject* parent)
    : QObject(parent), connection_(connection), procedure_(view) {
    qRegisterMetaType<FirmwareUpdateState>();
    qRegisterMetaType<FirmwareUpdateResult>();
    procedure_.sendBootloaderCommand = [this] { sendToBootloader(); };
    connect(&procedure_, &FlashProcedure::writingStarted, this,
            [this] { setState(State::Flashing); });
    deviceWait_.setSingleShot(true);
    connect(&deviceWait_, &QTimer::timeout, this, [this] {
        if (state_ != State::WaitingForDevice)
            return;
        result_.recoveryNeeded = bootloaderPresent_;
        if (result_.kept.restoreDue())
            result_.listRestore = ListRestore::NotPossible;
        finish();
    });
}

void FirmwareUpdate::setState(State s) {
    if (state_ == s)
        return;
    state_ = s;
    emit stateChanged(s);
}

bool FirmwareUpdate::start(const FirmwareUpdateJob& job) {
    if (procedure_.running() ||
        (state_ != State::Idle && state_ != State::Finished && state_ != State::WaitingForDevice))
        return false;
    if (state_ == State::WaitingForDevice) {
        // A new update replaces the wait; the list it would have offered is
        // the one the new update keeps.
        deviceWait_.stop();
        finish();
    }
    job_ = job;
    result_ = FirmwareUpdateResult{};
    bootloaderPresent_ = job.flash.inBootloader;
    // Writing a release's EEPROM clears a receiver's list: it goes first.
    const bool keep = job.keepList && !job.flash.inBootloader &&
                      connection_.ConnectedDevice.Device == TDeviceEnum::deQB5;
    FlashJob flash = job.flash;
    flash.beforeBootloader = [this, keep] { return !keep || keepList(); };
    setState(State::CheckingTool);
    const FlashResult r = procedure_.run(flash);
    result_.flash = r;
    result_.kept.eepromWritten = r.eepromRun;

    const bool listDue = result_.kept.restoreDue();
    const bool wait = r.started && !r.aborted &&
                      (r.success ? job.awaitReturn || listDue : job.restoreAfterFailure && listDue);
    if (wait) {
        // Before the result is shown: showing it may process events, and the
        // device's return must not go unseen.
        setState(State::WaitingForDevice);
        if (deviceWaitLimitMs > 0)
            deviceWait_.start(deviceWaitLimitMs);
    }
    emit flashed(r);
    if (!wait && state_ != State::Finished)
        finish();
    return true;
}

bool FirmwareUpdate::keepList() {
    setState(State::KeepingList);
    result_.listTried = true;
    result_.kept = keepListBeforeFirmware(
        connection_.ComPort, whileReadingList ? whileReadingList : [] {}, programCaption());
    if (!result_.kept.backupPath.isEmpty() && !job_.receiver.isEmpty())
        noteBackupReceiver(result_.kept.backupPath, job_.receiver);
    if (result_.kept.read)
        return true;
    if (procedure_.StopUpdate)
        return false; // aborted while reading: nothing to ask
    return askUpdateWithoutList && askUpdateWithoutList(result_.kept);
}

void FirmwareUpdate::sendToBootloader() {
    setState(State::SendingToBootloader);
    SendBootloaderCommand(connection_.ComPort);
    setState(State::WaitingForBootloader);
}

void FirmwareUpdate::abort() {
    if (procedure_.running()) {
        procedure_.abort();
        return;
    }
    if (state_ == State::WaitingForDevice) {
        deviceWait_.stop();
        if (result_.kept.restoreDue())
            result_.listRestore = ListRestore::NotPossible;
        finish();
    }
}

void FirmwareUpdate::bootloaderArrived() {
    bootloaderPresent_ = true;
    procedure_.Bootloader_Ready = true;
}

void FirmwareUpdate::bootloaderLeft() {
    bootloaderPresent_ = false;
}

bool FirmwareUpdate::deviceIsBack() const {
    return connection_.ComPort.Connected() && connection_.lastState() == LinkState::Identified &&
           (job_.device == TDeviceEnum::deNone ||
            connection_.ConnectedDevice.Device == job_.device);
}

void FirmwareUpdate::deviceIdentified() {
    if (state_ != State::WaitingForDevice)
        return;
    // Not inside the identification that reported it, which holds the port.
    QTimer::singleShot(0, this, [this] {
        if (state_ == State::WaitingForDevice && deviceIsBack())
            deviceReturned();
    });
}

void FirmwareUpdate::deviceReturned() {
    deviceWait_.stop();
    result_.deviceBack = true;
    result_.newMajor = connection_.Version_Major;
    result_.newMinor = connection_.Version_Minor;
    if (result_.kept.restoreDue())
        restoreList();
    else
        finish();
}

void FirmwareUpdate::restoreList() {
    setState(State::RestoringList);
    const KeptList& kept = result_.kept;
    if (!capabilities(connection_.ConnectedDevice.Device, connection_.Version_Major,
                      connection_.Version_Minor)
             .list) {
        result_.listRestore = ListRestore::NotPossible; // the backup file stays
        finish();
        return;
    }
    if (askRestoreList && !askRestoreList(kept)) {
        result_.listRestore = ListRestore::Declined;
        finish();
        return;
    }
    try {
        if (writeList) {
            writeList(kept.list);
            result_.listRestore = ListRestore::Written;
        } else {
            const SendListResult sent = sendCallerList(connection_.ComPort, kept.list);
            if (sent.ok) {
                result_.listRestore = ListRestore::Written;
                result_.listCheck = verifyCallerList(
                    connection_.ComPort, kept.list, whileReadingList ? whileReadingList : [] {});
            } else {
                result_.listRestore = ListRestore::WriteFailed;
                result_.listError = sent.error;
            }
        }
    } catch (const std::exception& e) {
        result_.listRestore = ListRestore::WriteFailed;
        result_.listError = QString::fromStdString(e.what());
    }
    finish();
}

void FirmwareUpdate::finish() {
    setState(State::Finished);
    emit finished(result_);
}
