#include "session/DeviceSession.h"

#include "core/ProgramName.h"
#include "discovery/ComponentUSB.h"
#include "discovery/PortLookup.h"
#include "firmware/FirmwareCatalogue.h"
#include "settings/Folders.h"
#include "transmitters/CallerListProtocol.h"

#include <QCoreApplication>
#include <QFileInfo>

DeviceSession::DeviceSession(QObject* parent) : QObject(parent) {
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
    Connection.ReconnectionTimer.stop();
}

void DeviceSession::watchUsb() {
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
    if (takeUsbEvents)
        return takeUsbEvents(portInfo);
    const quint64 openings = ComPort.openings();
    Discovery.USBArrival(sender, portInfo);
    emit usbEventHandled(ComPort.openings() != openings);
}

void DeviceSession::USBRemove(QObject* sender, const QString& portInfo) {
    if (takeUsbEvents)
        return takeUsbEvents(portInfo);
    const quint64 openings = ComPort.openings();
    Discovery.USBRemove(sender, portInfo);
    emit usbEventHandled(ComPort.openings() != openings);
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
    if (!followIdentification) {
        emit deviceIdentified(ConnectedDevice.Device, Connection.Version_Major,
                              Connection.Version_Minor);
        return;
    }
    if (ConnectedDevice.Device == TDeviceEnum::deQA5 &&
        Connection.lastState() == LinkState::Identified)
        GetIRCode();
    RefreshFirmwareFiles();
    emit deviceIdentified(ConnectedDevice.Device, Connection.Version_Major,
                          Connection.Version_Minor);
}

DeviceSession::ListRead DeviceSession::GetCallerList() {
    ListRead r;
    if (Cloning)
        return r;
    SubscriberList.clear();
    r.read = readCallerList(ComPort, SubscriberList, [] { QCoreApplication::processEvents(); });
    listReadFailed = !r.read;
    emit listChanged(ListSource::Read);
    if (!r.read)
        return r;
    const Unit unit = attachedUnit();
    r.copy =
        keepListBackup(SubscriberList, programCaption(), BackupReason::Read, listBackupFolder(),
                       QDateTime::currentDateTime(), {unit.serial, unit.text()});
    emit listCopyKept(r.copy.ok, r.copy.error);
    return r;
}

std::optional<int> DeviceSession::countListEntries() {
    TSubscriberList list;
    if (!readCallerList(ComPort, list, [] { QCoreApplication::processEvents(); }))
        return std::nullopt;
    return int(list.size());
}

DeviceSession::Unit DeviceSession::attachedUnit() const {
    Unit u;
    if (!ComPort.Connected())
        return u;
    u.port = ComPort.Port();
    u.device = ConnectedDevice.Device;
    u.major = Connection.Version_Major;
    u.minor = Connection.Version_Minor;
    const QString tty = QFileInfo(u.port).fileName();
    for (const AttachedDevice& a : attachedDevices())
        if (a.portName == tty)
            u.serial = a.serial;
    return u;
}

CheckedWriteResult DeviceSession::SendCallerList(const TSubscriberList& list) {
    const Unit unit = attachedUnit();
    const CheckedWriteResult r = writeCallerListChecked(
        ComPort, list, programCaption(), writeWithoutCopy,
        [] { QCoreApplication::processEvents(); }, listBackupFolder(),
        [this] { emit listCheckStarted(); }, {unit.serial, unit.text()});
    if (r.sent && r.check.outcome != ListCheck::Different &&
        (&list != &SubscriberList || listReadFailed)) {
        if (&list != &SubscriberList)
            SubscriberList = list;
        listReadFailed = false;
        emit listChanged(ListSource::Written);
    }
    emit listWritten(r, int(list.size()));
    return r;
}

int32_t DeviceSession::SendDateTime(LocalTimeInfo* sent) {
    const LocalTimeInfo now = currentLocalTimeInfo();
    ::SendDateTime(ComPort, Connection.Version_Major, now);
    if (sent)
        *sent = now;
    return DeviceTimeValue(Connection.Version_Major, now);
}

std::optional<IrSetting> DeviceSession::GetIRCode() {
    if (!offered().infrared)
        return std::nullopt;
    const auto s = readIrCode();
    if (s)
        emit irCodeRead(*s);
    return s;
}

void DeviceSession::WriteIRCode(IrSetting setting) {
    ::WriteIRCode(ComPort, setting);
}

std::optional<IrSetting> DeviceSession::ResetSettings() {
    ::ResetSettings(ComPort);
    if (ConnectedDevice.Device == TDeviceEnum::deQA5)
        return GetIRCode();
    return std::nullopt;
}

void DeviceSession::FindTransmitter() {
    ::FindTransmitter(ComPort);
}

void DeviceSession::RefreshFirmwareFiles() {
    GetFilenames(firmwareFolder.isEmpty() ? FirmwareUpdatesFolder() : firmwareFolder,
                 firmwareMask(ConnectedDevice.Device), FirmwareFiles);
    emit firmwareFilesChanged();
}
