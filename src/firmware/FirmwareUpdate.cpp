/*
 * Runs a whole firmware update as one state machine around a FlashProcedure and turns how it ended
 * into a single FirmwareOutcome, with a heading, sentences, an exit status and an unplug rule.
 * start() fills result_ from the job, adds EEPROM and model refusals, and runs the procedure
 * synchronously. The procedure's beforeBootloader hook keeps the receiver's list and re-checks the
 * attached unit before "*U". After a successful run the job waits, limited by deviceWait_, for
 * deviceIdentified() to report the same receiver, then writes the kept list back. Every path ends
 * in finish(), which decides the outcome from result_ and emits finished; state_, result_, job_
 * and bootloaderPresent_ carry the job between these event-driven calls.
 */
#include "firmware/FirmwareUpdate.h"

#include "core/ProgramName.h"
#include "core/Translate.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/Recovery.h"
#include "link/DeviceConnection.h"
#include "transmitters/CallerListProtocol.h"
#include "transmitters/SettingCommands.h"
#include "transmitters/TransmitterListFile.h"

#include <QDir>
#include <QFileInfo>
#include <exception>

namespace {
// "V1.34", as identification names a device's version.
QString versionText(int major, int minor) {
    return QStringLiteral("V%1.%2").arg(major).arg(minor);
}

// Only these four models count as application devices: they decide whether a bootloader job still
// knows the old version, and whether the model refusal is checked.
bool isApplicationDevice(TDeviceEnum d) {
    return d == TDeviceEnum::deQA5 || d == TDeviceEnum::deQB5 || d == TDeviceEnum::deQC5 ||
           d == TDeviceEnum::deQD5;
}
} // namespace

bool firmwareUnplugSafe(FirmwareOutcome outcome) {
    // A device in its bootloader runs no firmware: it stays until it is written again.
    return outcome != FirmwareOutcome::InBootloader &&
           outcome != FirmwareOutcome::MayBeInBootloader;
}

// Status 1 is returned only for a value that none of the cases names.
int firmwareExitStatus(FirmwareOutcome outcome) {
    switch (outcome) {
    case FirmwareOutcome::Updated:
        return 0;
    case FirmwareOutcome::NothingWritten:
        return 4;
    case FirmwareOutcome::Cancelled:
        return 5;
    case FirmwareOutcome::InBootloader:
        return 6;
    case FirmwareOutcome::ListNotBack:
        return 7;
    case FirmwareOutcome::NotBack:
        return 8;
    case FirmwareOutcome::OtherVersion:
        return 9;
    case FirmwareOutcome::MayBeInBootloader:
        return 10;
    case FirmwareOutcome::EepromSkipped:
        return 11;
    }
    return 1;
}

// A different model, or a unit with no port, never matches. A known serial alone decides. Without
// one, the port decides, and only when portCounts is set and the unit now also has no serial.
// Example: no serial on either side, same model on the same port, portCounts true gives a match;
// portCounts false gives none.
bool sameReceiver(const AttachedUnit& updated, const AttachedUnit& now, bool portCounts) {
    if (updated.device != now.device || now.port.isEmpty())
        return false;
    if (!updated.serial.isEmpty())
        return updated.serial == now.serial;
    return portCounts && now.serial.isEmpty() && updated.port == now.port;
}

QString FirmwareUpdateResult::heading() const {
    switch (outcome) {
    case FirmwareOutcome::Updated:
        // The version the device reported is shown when it came back; otherwise the release text
        // taken from the image's name.
        return Tr("Updated to %1").arg(deviceBack ? versionText(newMajor, newMinor) : release);
    case FirmwareOutcome::ListNotBack:
        return Tr("Updated, but the list is not back");
    case FirmwareOutcome::NotBack:
        return Tr("Written, but the device has not come back");
    case FirmwareOutcome::NothingWritten:
        return Tr("Update failed, nothing was written");
    case FirmwareOutcome::Cancelled:
        return Tr("Update cancelled");
    case FirmwareOutcome::InBootloader:
        return Tr("Update failed while writing");
    case FirmwareOutcome::OtherVersion:
        return Tr("Written, but the device runs %1").arg(versionText(newMajor, newMinor));
    case FirmwareOutcome::MayBeInBootloader:
        return Tr("Update stopped, the device may be in its bootloader");
    case FirmwareOutcome::EepromSkipped:
        return Tr("Updated to %1, but its EEPROM was not written")
            .arg(deviceBack ? versionText(newMajor, newMinor) : release);
    }
    return {};
}

// Example: release 1.34 read from the name and the device back with 1.33 gives true. A name that
// could not be read leaves -1, which never counts as different.
bool FirmwareUpdateResult::otherVersion() const {
    return deviceBack && releaseMajor >= 0 && releaseMinor >= 0 &&
           (newMajor != releaseMajor || newMinor != releaseMinor);
}

QString FirmwareUpdateResult::sentence() const {
    // A unit of unknown model is called simply "device".
    const QString model =
        unit.device == TDeviceEnum::deNone ? Tr("device") : modelName(unit.device);
    const QString before = versionText(unit.major, unit.minor);
    const QString now = deviceBack ? versionText(newMajor, newMinor) : release;
    // An empty backup path is shown as a copy kept in memory only.
    const QString copy = QDir::toNativeSeparators(kept.backupPath);
    switch (outcome) {
    case FirmwareOutcome::Updated: {
        QString s = Tr("The %1 now runs firmware %2.").arg(model, now);
        if (listRestore == ListRestore::Written)
            s += QLatin1Char(' ') + Tr("Its %1 transmitters are back in its list and were checked.")
                                        .arg(kept.list.size());
        return s + QLatin1Char(' ') + Tr("You may unplug it.");
    }
    case FirmwareOutcome::ListNotBack: {
        QString s =
            Tr("The %1 runs firmware %2, but its list of %3 transmitters is not back in it. "
               "The list is kept in %4. Plug the receiver in again while this program runs "
               "to have it written back.")
                .arg(model, now)
                .arg(kept.list.size())
                .arg(copy.isEmpty() ? Tr("this program's memory only") : copy);
        if (otherVersion())
            s += QLatin1Char(' ') + Tr("It reports another firmware than the release written "
                                       "(%1): write the firmware again.")
                                        .arg(release);
        return s;
    }
    case FirmwareOutcome::NotBack:
        return Tr("Firmware %1 was written and started, but the %2 has not reported back. Plug "
                  "it in again to see which firmware it runs.")
            .arg(release, model);
    case FirmwareOutcome::NothingWritten:
        // A refusal set by start() or unitStillThere() replaces the generic text, so the
        // technician learns why nothing was written.
        if (!refusal.isEmpty())
            return refusal;
        return Tr("The update failed before anything was written. The %1 still runs firmware "
                  "%2. You may unplug it.")
            .arg(model, before);
    case FirmwareOutcome::Cancelled:
        return Tr("The update was cancelled before anything was written. The %1 still runs "
                  "firmware %2. You may unplug it.")
            .arg(model, before);
    case FirmwareOutcome::InBootloader: {
        QString s = Tr("The update failed while writing. The %1 waits in its bootloader and must "
                       "be flashed again before use. Do not unplug it: try again.")
                        .arg(model);
        if (eepromRequired)
            s += QLatin1Char(' ') + Tr("Write it with its EEPROM image: release %1 requires it "
                                       "for a device that had firmware %2.")
                                        .arg(release, before);
        return s;
    }
    case FirmwareOutcome::OtherVersion:
        return Tr("Firmware %1 was written and started, but the %2 reports firmware %3. The file "
                  "may hold another release: check it and write the firmware again. You may "
                  "unplug the device.")
            .arg(release, model, now);
    case FirmwareOutcome::MayBeInBootloader:
        return Tr("Nothing was written, but the %1 was sent into its bootloader and did not start "
                  "its firmware again. It may be waiting in its bootloader: do not unplug it. If "
                  "it is shown as \"Device in its bootloader\", write a firmware into it there "
                  "(on the command line: qvmobil-cli recover).")
            .arg(model);
    case FirmwareOutcome::EepromSkipped:
        return Tr("The %1 now runs firmware %2, but its EEPROM image was not written, although "
                  "release %3 requires it for a device that had firmware below %4 (this one had "
                  "%5). Write the firmware again with its EEPROM image before use.")
            .arg(model, now, release, eepromMinimum, before);
    }
    return {};
}

namespace {
// The order of checks is the priority. Any leftover bootloader comes first, as the device must not
// be unplugged. Next come runs that never wrote, then a failed write, then the list, the version,
// the EEPROM and the return. Example: a successful write whose list was sent but read back
// different yields ListNotBack, even though the device came back.
FirmwareOutcome decide(const FirmwareUpdateResult& r) {
    if (r.flash.leftInBootloader || r.recoveryNeeded)
        return FirmwareOutcome::InBootloader;
    if (!r.flash.writeStarted) {
        if (r.flash.mayBeInBootloader)
            return FirmwareOutcome::MayBeInBootloader;
        // A refusal or a refused list makes the aborted run count as NothingWritten, so sentence()
        // can show why; only a plain abort is Cancelled.
        return r.flash.aborted && !r.listRefused && r.refusal.isEmpty()
                   ? FirmwareOutcome::Cancelled
                   : FirmwareOutcome::NothingWritten;
    }
    if (!r.flash.success)
        return FirmwareOutcome::InBootloader;
    // A list not back outweighs the rest: it is what the technician could lose.
    if (r.kept.restoreDue() &&
        (r.listRestore != ListRestore::Written || r.listCheck.outcome != ListCheck::Same))
        return FirmwareOutcome::ListNotBack;
    if (r.otherVersion())
        return FirmwareOutcome::OtherVersion;
    if (r.eepromRequired && !r.flash.eepromRun)
        return FirmwareOutcome::EepromSkipped;
    if (!r.deviceBack)
        return FirmwareOutcome::NotBack;
    return FirmwareOutcome::Updated;
}
} // namespace

// The metatypes allow both structs in queued signals. The procedure's bootloader step calls back
// into sendToBootloader(), and its first write moves this job to Flashing.
FirmwareUpdate::FirmwareUpdate(DeviceConnection& connection, FlashView* view, QObject* parent)
    : QObject(parent), connection_(connection), procedure_(view) {
    qRegisterMetaType<FirmwareUpdateState>();
    qRegisterMetaType<FirmwareUpdateResult>();
    procedure_.sendBootloaderCommand = [this] { sendToBootloader(); };
    connect(&procedure_, &FlashProcedure::writingStarted, this,
            [this] { setState(State::Flashing); });
    deviceWait_.setSingleShot(true);
    // The timer may fire after the wait ended some other way; only a job still waiting is finished
    // here.
    connect(&deviceWait_, &QTimer::timeout, this, [this] {
        if (state_ != State::WaitingForDevice)
            return;
        // A bootloader still attached at the limit means the device never started its firmware;
        // decide() then yields InBootloader.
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

// An injected attachedUnit wins. Otherwise a unit is returned only for an open, identified
// connection, and without a serial, so sameReceiver falls back to the port.
AttachedUnit FirmwareUpdate::unitNow() const {
    if (attachedUnit)
        return attachedUnit();
    AttachedUnit u;
    if (!connection_.ComPort.Connected() || connection_.lastState() != LinkState::Identified)
        return u;
    u.port = connection_.ComPort.Port();
    u.device = connection_.ConnectedDevice.Device;
    u.major = connection_.Version_Major;
    u.minor = connection_.Version_Minor;
    u.connection = connection_.connectionNumber();
    return u;
}

bool FirmwareUpdate::start(const FirmwareUpdateJob& job) {
    // A job still waiting for its device may be replaced; any other unfinished state refuses.
    if (procedure_.running() ||
        (state_ != State::Idle && state_ != State::Finished && state_ != State::WaitingForDevice))
        return false;
    if (state_ == State::WaitingForDevice) {
        // A new update replaces the wait; the list it would have offered is
        // the one the new update keeps.
        deviceWait_.stop();
        // The waiting job emits its own finished before result_ is reset for the new one.
        finish();
    }
    job_ = job;
    result_ = FirmwareUpdateResult{};
    // With no port given and no device in its bootloader, the unit attached now is the one the
    // update is decided for.
    result_.unit = job.unit.port.isEmpty() && !job.flash.inBootloader ? unitNow() : job.unit;
    // The firmware the device had is known unless it was found in its bootloader.
    const bool versionKnown = !job.flash.inBootloader || isApplicationDevice(job.unit.device);
    if (result_.unit.device == TDeviceEnum::deNone)
        result_.unit.device = job.device;
    const QString imageName = QFileInfo(job.flash.flashImage).fileName();
    result_.release = flashVersionText(imageName);
    if (const auto v = versionOfFileName(imageName)) {
        result_.releaseMajor = v->major;
        result_.releaseMinor = v->minor;
    }
    FlashJob flash = job.flash;
    // EEPROM demands depend on the old version, so they are checked only where that version is
    // known. A refusal already set by the caller is kept.
    if (versionKnown && !job.flash.flashImage.isEmpty()) {
        result_.eepromRequired =
            eepromDemanded(job.flash.flashImage, result_.unit.major, result_.unit.minor);
        if (const auto m = eepromMinimum(job.flash.flashImage))
            result_.eepromMinimum = versionText(m->major, m->minor);
        if (flash.refusal.isEmpty())
            flash.refusal =
                eepromMissingText(job.flash.flashImage, result_.unit.major, result_.unit.minor);
    }
    // A firmware goes only into the model it is for.
    if (flash.refusal.isEmpty() && isApplicationDevice(job.device) &&
        !job.flash.flashImage.isEmpty())
        flash.refusal = modelRefusal(imageName, job.device);
    bootloaderPresent_ = job.flash.inBootloader;
    // Writing a release's EEPROM clears a receiver's list: it goes first.
    const bool keep = job.keepList && !job.flash.inBootloader &&
                      connection_.ConnectedDevice.Device == TDeviceEnum::deQB5;
    // Called by the procedure after the tool check, right before "*U". A failed list read
    // short-circuits, so the unit is then not re-checked.
    flash.beforeBootloader = [this, keep] { return (!keep || keepList()) && unitStillThere(); };
    setState(State::CheckingTool);
    // run() processes events, so bootloaderArrived() and deviceIdentified() may be called during
    // it.
    const FlashResult r = procedure_.run(flash);
    result_.flash = r;
    result_.kept.eepromWritten = r.eepromRun;

    // A written and started device is awaited: its new version, its list.
    const bool wait = r.success && (job.awaitReturn || result_.kept.restoreDue());
    if (wait) {
        // Before the result is shown: showing it may process events, and the
        // device's return must not go unseen.
        setState(State::WaitingForDevice);
        if (deviceWaitLimitMs > 0)
            deviceWait_.start(deviceWaitLimitMs);
    }
    emit flashed(r);
    // state_ reaches Finished only through finish(); this check keeps one job from emitting
    // finished twice.
    if (!wait && state_ != State::Finished)
        finish();
    return true;
}

// result_.kept is replaced by the read. An abort during the read returns false with nothing asked.
bool FirmwareUpdate::keepList() {
    setState(State::KeepingList);
    result_.listTried = true;
    result_.kept = keepListBeforeFirmware(
        connection_.ComPort, whileReadingList ? whileReadingList : [] {}, programCaption(),
        listBackupFolder(), {job_.unit.serial, job_.receiver});
    if (result_.kept.read)
        return true;
    if (procedure_.StopUpdate)
        return false; // aborted while reading: nothing to ask
    // Nobody to ask: the update does not start without a copy.
    result_.listRefused = !askUpdateWithoutList;
    // Without an asker this returns false, and listRefused keeps decide() from calling the stopped
    // run Cancelled.
    return askUpdateWithoutList && askUpdateWithoutList(result_.kept);
}

// Right before "*U", after every question: the unit the update was decided for.
bool FirmwareUpdate::unitStillThere() {
    if (result_.unit.port.isEmpty())
        return true; // nothing to match: a job given no unit
    // writeRefusal compares the decided unit with the one attached now; a non-empty text stops
    // "*U" and becomes the sentence shown.
    result_.refusal = writeRefusal(result_.unit, unitNow());
    return result_.refusal.isEmpty();
}

void FirmwareUpdate::sendToBootloader() {
    setState(State::SendingToBootloader);
    SendBootloaderCommand(connection_.ComPort);
    setState(State::WaitingForBootloader);
}

// During a run the procedure decides, and may refuse while writing. During the device wait an owed
// list is marked NotPossible. Otherwise there is nothing to stop.
bool FirmwareUpdate::abort() {
    if (procedure_.running())
        return procedure_.abort();
    if (state_ == State::WaitingForDevice) {
        deviceWait_.stop();
        if (result_.kept.restoreDue())
            result_.listRestore = ListRestore::NotPossible;
        finish();
    }
    return true;
}

void FirmwareUpdate::bootloaderArrived() {
    bootloaderPresent_ = true;
    // Ends the procedure's wait loop for the bootloader.
    procedure_.Bootloader_Ready = true;
}

void FirmwareUpdate::bootloaderLeft() {
    // Cleared so that a timeout after the bootloader left does not flag recoveryNeeded.
    bootloaderPresent_ = false;
}

void FirmwareUpdate::deviceIdentified() {
    if (state_ != State::WaitingForDevice)
        return;
    // Not inside the identification that reported it, which holds the port.
    QTimer::singleShot(0, this, [this] {
        if (state_ != State::WaitingForDevice)
            return;
        const AttachedUnit now = unitNow();
        // Unidentified units and the bootloader are ignored; the wait goes on.
        if (now.port.isEmpty() || now.device == TDeviceEnum::deNone ||
            now.device == TDeviceEnum::deBootloader)
            return;
        // Without a receiver to match (a recovery), any device that comes is it.
        if (result_.unit.port.isEmpty() && result_.unit.serial.isEmpty()
                ? job_.device == TDeviceEnum::deNone || now.device == job_.device
                : sameReceiver(result_.unit, now, true)) {
            deviceReturned();
            return;
        }
        // The wait and its timer go on for the updated receiver.
        result_.otherDeviceSeen = true;
        emit otherDeviceArrived(now);
    });
}

void FirmwareUpdate::deviceReturned() {
    deviceWait_.stop();
    result_.deviceBack = true;
    // The connection holds the version of the device just identified.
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
    // Firmware that takes no list makes writing impossible; the kept copy is left as it is.
    if (!capabilities(connection_.ConnectedDevice.Device, connection_.Version_Major,
                      connection_.Version_Minor)
             .list) {
        result_.listRestore = ListRestore::NotPossible; // the backup file stays
        finish();
        return;
    }
    // The question is about the receiver attached now, which deviceIdentified
    // has just found to be the updated one: the list goes only to it.
    const AttachedUnit decided = unitNow();
    // Without an asker the list is written back.
    if (askRestoreList && !askRestoreList(kept)) {
        result_.listRestore = ListRestore::Declined;
        finish();
        return;
    }
    if (const QString why = writeRefusal(decided, unitNow()); !why.isEmpty()) {
        result_.listRestore = ListRestore::WriteFailed;
        result_.listError = why;
        finish();
        return;
    }
    try {
        CheckedWriteResult w;
        // The built-in writer uses the connection's port and reads the list back only when sending
        // succeeded.
        if (writeList) {
            w = writeList(kept.list, decided);
        } else {
            const SendListResult sent = sendCallerList(connection_.ComPort, kept.list);
            w.sent = sent.ok;
            w.error = sent.error;
            if (sent.ok)
                w.check = verifyCallerList(
                    connection_.ComPort, kept.list, whileReadingList ? whileReadingList : [] {});
        }
        // Written means only that the list was sent; a read-back that differs still makes decide()
        // yield ListNotBack.
        result_.listRestore = w.sent ? ListRestore::Written : ListRestore::WriteFailed;
        result_.listError = w.error;
        result_.listCheck = w.check;
    } catch (const std::exception& e) {
        result_.listRestore = ListRestore::WriteFailed;
        result_.listError = QString::fromStdString(e.what());
    }
    finish();
}

// The outcome is set before oweListIfNotBack sees the result. Finished is set before the signal,
// so a handler may call start() again at once.
void FirmwareUpdate::finish() {
    result_.outcome = decide(result_);
    oweListIfNotBack(result_);
    setState(State::Finished);
    emit finished(result_);
}
