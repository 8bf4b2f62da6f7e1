/*
 * Ties the connection and discovery to the device operations the rest of the program calls. The
 * constructor forwards the signals of DeviceConnection and DeviceDiscovery, and
 * afterIdentification follows identificationEnded. USBArrival keeps arrivals back in heldArrivals_
 * while holds_ is above zero with the port connected, or while reserved_ is set and the arrival
 * names another unit. releaseArrivals, endReservation and USBRemove replay them later from the
 * event loop. Each writing operation first checks through mayWrite that attachedUnit still matches
 * the expected unit.
 */
#include "session/DeviceSession.h"

#include "core/ProgramName.h"
#include "discovery/ComponentUSB.h"
#include "discovery/PortLookup.h"
#include "firmware/FirmwareCatalogue.h"
#include "settings/Folders.h"
#include "transmitters/CallerListProtocol.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>
#include <utility>

DeviceSession::DeviceSession(QObject* parent) : QObject(parent) {
    // GetIRCode reads through this replaceable function. By default it asks the device on ComPort.
    readIrCode = [this] { return ::GetIRCode(ComPort); };
    DeviceConnection* c = &Connection;
    connect(c, &DeviceConnection::portsChanged, this, &DeviceSession::portsChanged);
    connect(c, &DeviceConnection::busyChanged, this, &DeviceSession::busyChanged);
    connect(c, &DeviceConnection::linkStateChanged, this, &DeviceSession::linkStateChanged);
    connect(c, &DeviceConnection::connecting, this, &DeviceSession::connecting);
    connect(c, &DeviceConnection::deviceTextChanged, this, &DeviceSession::deviceTextChanged);
    connect(c, &DeviceConnection::deviceRecognised, this, &DeviceSession::deviceRecognised);
    connect(c, &DeviceConnection::deviceCleared, this, &DeviceSession::deviceCleared);
    connect(c, &DeviceConnection::identificationEnded, this, &DeviceSession::afterIdentification);
    DeviceDiscovery* d = &Discovery;
    connect(d, &DeviceDiscovery::searching, this, &DeviceSession::searching);
    connect(d, &DeviceDiscovery::deviceWindowsStale, this, &DeviceSession::deviceWindowsStale);
    connect(d, &DeviceDiscovery::bootloaderArrived, this, &DeviceSession::bootloaderArrived);
    connect(d, &DeviceDiscovery::bootloaderLeft, this, &DeviceSession::bootloaderLeft);
    connect(d, &DeviceDiscovery::deviceRemoved, this, &DeviceSession::deviceGone);
    connect(d, &DeviceDiscovery::removalHandled, this, &DeviceSession::removalHandled);
}

DeviceSession::~DeviceSession() {
    // A reconnection still pending can't fire into a session being destroyed.
    Connection.ReconnectionTimer.stop();
}

void DeviceSession::watchUsb() {
    // Creates the watcher once; later calls do nothing.
    if (usb_)
        return;
    usb_ = new TComponentUSB(this);
    usb_->OnUSBArrival = [this](QObject* s, const QString& p) { USBArrival(s, p); };
    usb_->OnUSBRemove = [this](QObject* s, const QString& p) { USBRemove(s, p); };
}

bool DeviceSession::watchingUsb() const {
    return usb_ && usb_->listening();
}

void DeviceSession::USBArrival(QObject* sender, const QString& portInfo) {
    // When set, takeUsbEvents receives every arrival and removal, and the session's own handling
    // is skipped.
    if (takeUsbEvents)
        return takeUsbEvents(portInfo);
    // The held receiver keeps the connection; a device that is away (in its
    // bootloader, restarting) is not held, so its return is seen.
    if (holds_ > 0 && ComPort.Connected()) {
        heldArrivals_ << portInfo;
        return;
    }
    // During a reservation, "tty" names and bootloader identities pass. Other arrivals pass only
    // when the third '#'-separated part equals reserved_.
    if (!reserved_.isEmpty() && !portInfo.startsWith(QLatin1String("tty")) &&
        !isBootloaderIdentity(HexValueAfter(QStringLiteral("VID_"), portInfo),
                              HexValueAfter(QStringLiteral("PID_"), portInfo)) &&
        portInfo.section(QLatin1Char('#'), 2, 2) != reserved_) {
        heldArrivals_ << portInfo;
        return;
    }
    // usbEventHandled reports true only when the event led to a new opening of the port.
    const quint64 openings = ComPort.openings();
    Discovery.USBArrival(sender, portInfo);
    emit usbEventHandled(ComPort.openings() != openings);
}

void DeviceSession::USBRemove(QObject* sender, const QString& portInfo) {
    if (takeUsbEvents)
        return takeUsbEvents(portInfo);
    // A device that came and went while held never takes the connection.
    heldArrivals_.removeAll(portInfo);
    const quint64 openings = ComPort.openings();
    Discovery.USBRemove(sender, portInfo);
    emit usbEventHandled(ComPort.openings() != openings);
    // The held receiver is gone: what came meanwhile may take the connection.
    if (!ComPort.Connected() && holds_ > 0)
        replayHeldArrivals(true);
}

void DeviceSession::releaseArrivals() {
    // Holds nest: replay starts only when the last one ends.
    if (--holds_ == 0)
        replayHeldArrivals();
}

void DeviceSession::endReservation() {
    reserved_.clear();
    if (holds_ == 0)
        replayHeldArrivals();
}

// Deferred to the event loop. The conditions are checked again when it runs, because a hold or
// reservation may have begun meanwhile. The stored arrivals aren't handled one by one: they're
// cleared, and then the port list is refreshed or the first port is connected.
void DeviceSession::replayHeldArrivals(bool evenWhileHeld) {
    if (heldArrivals_.isEmpty())
        return;
    // Not inside the question's, the write's or the update's own stack.
    QTimer::singleShot(0, this, [this, evenWhileHeld] {
        if ((holds_ > 0 && !evenWhileHeld) || !reserved_.isEmpty() || heldArrivals_.isEmpty())
            return;
        heldArrivals_.clear();
        const quint64 openings = ComPort.openings();
        if (ComPort.Connected()) {
            // The receiver that was held keeps the page; the ones that came
            // meanwhile are in the port list to be chosen.
            const QString current = ComPort.Port();
            QStringList found;
            Discovery.fillPortList(found);
            // The lookup leaves out ports in use, this one too.
            if (!found.contains(current))
                found << current;
            Connection.setPortItems(found);
            // current was added above, so indexOf finds it.
            Connection.selectPort(int(Connection.portItems().indexOf(current)));
        } else {
            Discovery.ConnectFirstPort();
        }
        emit usbEventHandled(ComPort.openings() != openings);
    });
}

void DeviceSession::ConnectFirstPort() {
    Discovery.ConnectFirstPort();
}

void DeviceSession::choosePort(int index) {
    Connection.selectPort(index);
    Connection.portListChange();
}

// What follows every identification, in this order whoever listens: the
// QA5's infrared code, the firmware files of the kind, then the page.
void DeviceSession::afterIdentification() {
    // Without followIdentification, only deviceIdentified is emitted: no infrared code and no
    // firmware files.
    if (!followIdentification) {
        emit deviceIdentified(ConnectedDevice.Device, Connection.Version_Major,
                              Connection.Version_Minor);
        return;
    }
    // Identified means a known model and a non-zero version, so no read is attempted on an
    // unrecognised or reconnecting device.
    if (ConnectedDevice.Device == TDeviceEnum::deQA5 &&
        Connection.lastState() == LinkState::Identified)
        GetIRCode();
    RefreshFirmwareFiles();
    emit deviceIdentified(ConnectedDevice.Device, Connection.Version_Major,
                          Connection.Version_Minor);
}

DeviceSession::ListRead DeviceSession::GetCallerList() {
    ListRead r;
    // While Cloning, the default result returns and the list is untouched.
    if (Cloning)
        return r;
    // The list is cleared before the read, so a failed read leaves it empty. listReadFailed marks
    // it, and listUnit_ is set in either case.
    SubscriberList.clear();
    const Unit unit = attachedUnit();
    // Events run during the read through processEvents.
    r.read = readCallerList(ComPort, SubscriberList, [] { QCoreApplication::processEvents(); });
    listReadFailed = !r.read;
    listUnit_ = unit;
    emit listChanged(ListSource::Read);
    if (!r.read)
        return r;
    // A backup copy is kept only after a successful read.
    r.copy =
        keepListBackup(SubscriberList, programCaption(), BackupReason::Read, listBackupFolder(),
                       QDateTime::currentDateTime(), {unit.serial, unit.text()});
    emit listCopyKept(r.copy.ok, r.copy.error);
    return r;
}

std::optional<int> DeviceSession::countListEntries() {
    // A local list: the session's list, flags and signals stay untouched.
    TSubscriberList list;
    if (!readCallerList(ComPort, list, [] { QCoreApplication::processEvents(); }))
        return std::nullopt;
    return int(list.size());
}

DeviceSession::Unit DeviceSession::attachedUnit() const {
    Unit u;
    // Not connected: an empty Unit, whose empty port means nothing attached.
    if (!ComPort.Connected())
        return u;
    u.port = ComPort.Port();
    u.device = ConnectedDevice.Device;
    u.major = Connection.Version_Major;
    u.minor = Connection.Version_Minor;
    u.connection = Connection.connectionNumber();
    // "/dev/ttyACM0" becomes "ttyACM0". When several attached devices match, the last one gives
    // serial and place.
    const QString tty = QFileInfo(u.port).fileName();
    const QList<AttachedDevice> all = findAttached();
    for (const AttachedDevice& a : all)
        if (a.portName == tty) {
            u.serial = a.serial;
            u.place = a.place;
        }
    // serialShared is set when another port reports the same serial number.
    if (!u.serial.isEmpty())
        for (const AttachedDevice& a : all)
            if (a.portName != tty && a.serial == u.serial)
                u.serialShared = true;
    return u;
}

QString DeviceSession::refusal(const Unit& expected) const {
    return writeRefusal(expected, attachedUnit());
}

bool DeviceSession::mayWrite(const Unit& expected) {
    // lastRefusal_ keeps the reason for callers, and writeRefused is emitted on every refusal.
    lastRefusal_ = refusal(expected);
    if (lastRefusal_.isEmpty())
        return true;
    emit writeRefused(lastRefusal_);
    return false;
}

CheckedWriteResult DeviceSession::SendCallerList(const TSubscriberList& list,
                                                 const Unit& expected) {
    // A copy: list may be the session's own, which a read replaces.
    const TSubscriberList wanted = list;
    CheckedWriteResult r;
    if (!mayWrite(expected)) {
        r.refused = true;
        r.error = lastRefusal_;
    } else {
        // The check callback calls mayWrite again, so the unit is checked once more during the
        // write.
        ArrivalHold hold(*this);
        r = writeCallerListChecked(
            ComPort, wanted, programCaption(), writeWithoutCopy,
            [] { QCoreApplication::processEvents(); }, listBackupFolder(),
            [this] { emit listCheckStarted(); },
            [this, &expected] { return mayWrite(expected) ? QString() : lastRefusal_; },
            {expected.serial, expected.text()});
    }
    // A refusal, before or during the write, leaves SubscriberList untouched but still reports the
    // list as not written.
    if (r.refused) {
        emit listNotWritten(wanted, expected);
        emit listWritten(r, int(wanted.size()));
        return r;
    }
    // Takes the list only when it was sent and the check didn't find the device's list different.
    // Writing SubscriberList itself changes nothing unless the last read had failed, which is then
    // cleared.
    if (r.sent && r.check.outcome != ListCheck::Different &&
        (&list != &SubscriberList || listReadFailed)) {
        if (&list != &SubscriberList)
            SubscriberList = wanted;
        listReadFailed = false;
        listUnit_ = attachedUnit();
        emit listChanged(ListSource::Written);
    }
    emit listWritten(r, int(wanted.size()));
    return r;
}

std::optional<int32_t> DeviceSession::SendDateTime(const Unit& expected, LocalTimeInfo* sent) {
    if (!mayWrite(expected))
        return std::nullopt;
    // One time value serves the write, the caller's copy and the result.
    const LocalTimeInfo now = currentLocalTimeInfo();
    ::SendDateTime(ComPort, Connection.Version_Major, now);
    if (sent)
        *sent = now;
    return DeviceTimeValue(Connection.Version_Major, now);
}

std::optional<IrSetting> DeviceSession::GetIRCode() {
    // Nothing is read when offered() reports no infrared.
    if (!offered().infrared)
        return std::nullopt;
    const auto s = readIrCode();
    if (s)
        emit irCodeRead(*s);
    return s;
}

bool DeviceSession::WriteIRCode(const Unit& expected, IrSetting setting) {
    if (!mayWrite(expected))
        return false;
    ::WriteIRCode(ComPort, setting);
    return true;
}

bool DeviceSession::ResetSettings(const Unit& expected, std::optional<IrSetting>* code) {
    if (!mayWrite(expected))
        return false;
    ::ResetSettings(ComPort);
    // After a reset, a QA5's infrared code is read again. code is optional and gets the result,
    // which is empty when the read failed.
    if (ConnectedDevice.Device == TDeviceEnum::deQA5) {
        const auto read = GetIRCode();
        if (code)
            *code = read;
    }
    return true;
}

bool DeviceSession::FindTransmitter(const Unit& expected) {
    if (!mayWrite(expected))
        return false;
    ::FindTransmitter(ComPort);
    return true;
}

void DeviceSession::RefreshFirmwareFiles() {
    // An empty firmwareFolder falls back to FirmwareUpdatesFolder().
    GetFilenames(firmwareFolder.isEmpty() ? FirmwareUpdatesFolder() : firmwareFolder,
                 firmwareMask(ConnectedDevice.Device), FirmwareFiles);
    emit firmwareFilesChanged();
}
