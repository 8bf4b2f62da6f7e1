/*
 * Connects to the attached device over the serial port and identifies it. Every successful
 * ComPort.Open runs ComPortAfterOpen through the AfterOpen hook, which asks for the device text
 * ("*D") and version ("*V"), recognises the model and emits identificationEnded. A version of 0.0
 * closes the port, and ReconnectionTimer reopens it, which identifies again. portListChange closes
 * the port and opens the entry chosen in the sorted port list, where -1 means no selection.
 */
#include "link/DeviceConnection.h"

#include "core/ErrorReport.h"
#include "core/PortNames.h"
#include "core/Translate.h"
#include "link/Identification.h"

#include <QCoreApplication>
#include <algorithm>

DeviceConnection::DeviceConnection(QObject* parent) : QObject(parent) {
    // Runs inside ComPort.Open, so an opening by the port list, the timer or discovery each leads
    // to identification.
    ComPort.AfterOpen = [this] { ComPortAfterOpen(); };
    ReconnectionTimer.setInterval(1000);
    connect(&ReconnectionTimer, &QTimer::timeout, this,
            [this] { guarded([this] { ReconnectionTimerTimer(); }); });
}

// Reads until a line feed, an empty read or kReplyLineRead bytes, and drops the line feed. Only
// the first kReplyLineKept (50) bytes are kept. The rest are still read, so the next command
// starts after this line. For example, a 60-byte line takes 60 reads, keeps 50 bytes and calls
// grown 50 times.
QByteArray DeviceConnection::readLine(const std::function<void(const QByteArray&)>& grown) {
    // One byte at a time, as the device's line ends only with its line feed.
    QByteArray line;
    for (int n = 0; n < kReplyLineRead; ++n) {
        const QByteArray b = ComPort.Read(1);
        // An empty result means the read time-outs passed: the line ends with what has come.
        if (b.isEmpty() || b[0] == '\n')
            break;
        if (line.size() < kReplyLineKept) {
            line += b;
            if (grown)
                grown(line);
        }
    }
    return line;
}

void DeviceConnection::ComPortAfterOpen() {
    leftClosed_.clear();
    WaitMilliseconds(800);
    DeviceString.clear();
    emit busyChanged(true);
    // A call while identify runs returns here instead of starting a second identification.
    if (Communication)
        return;
    // Off however identification ends: a busy indicator left on animates for ever.
    struct BusyOff {
        DeviceConnection* c;
        ~BusyOff() { emit c->busyChanged(false); }
    } busyOff{this};
    // identify catches std::exception itself, so the flag is cleared after it.
    Communication = true;
    identify();
    Communication = false;

    // An empty or unknown text gives nullptr and leaves ConnectedDevice as it was. Identified
    // follows only Unrecognised, that is, only after a non-zero version was read.
    if (const DeviceIdentity* id = recogniseModel(DeviceString)) {
        SetDeviceInfo(id->vid, id->pid);
        if (lastState_ == LinkState::Unrecognised)
            setState(LinkState::Identified);
    }
    emit identificationEnded();
}

void DeviceConnection::setState(LinkState state) {
    lastState_ = state;
    emit linkStateChanged(state);
}

// Outcomes: a missing or short version closes the port and the state stays NotConnected. An
// unreadable one throws and is caught as NotConnected. Version 0.0 closes the port and sets
// Reconnecting. Any other version sets Unrecognised.
void DeviceConnection::identify() {
    try {
        emit deviceTextChanged(QString());
        setState(LinkState::NotConnected);

        // Clears the buffers so that stale bytes can't pass as the echo.
        ComPort.ClearBuffer(true, true);
        ComPort.WriteStringToPort("*D");
        WaitMilliseconds(150);
        if (ComPort.ReadEcho('D'))
            readLine([this](const QByteArray& text) {
                // The text grows on screen as it arrives.
                DeviceString = text;
                emit deviceTextChanged(QString::fromLatin1(DeviceString).trimmed());
            });

        ComPort.ClearBuffer(true, true);
        ComPort.WriteStringToPort("*V");
        FirmwareVersion v;
        const bool echo = ComPort.ReadEcho('V');
        // Without the 'V' echo, the missing reply is handled as a line too short.
        const VersionDecode decoded =
            echo ? decodeVersionLine(readLine(), v) : VersionDecode::TooShort;
        if (decoded == VersionDecode::TooShort) {
            // No version, or a line too short to hold one: nothing to decode.
            leftClosed_ = ComPort.Port();
            ComPort.Close();
            return;
        }
        if (decoded == VersionDecode::NotHex)
            throw LinkError(Tr("The firmware version is not readable."));
        // decodeVersionLine gives a major of 0 to 15 and a minor of 0 to 255, so both fit these
        // types.
        Version_Major = int16_t(v.major);
        Version_Minor = uint8_t(v.minor);
        if (v.major == 0 && v.minor == 0) {
            leftClosed_ = ComPort.Port();
            ComPort.Close();
            setState(LinkState::Reconnecting);
            ReconnectionTimer.start();
        } else {
            setState(LinkState::Unrecognised);
        }
    } catch (const std::exception&) {
        emit deviceTextChanged(QString());
        setState(LinkState::NotConnected);
    }
}

// A VID of 0 empties the record. An unknown pair or a bootloader updates VID and PID but leaves
// Device and Controller as they were.
void DeviceConnection::SetDeviceInfo(int32_t VID, int32_t PID) {
    ConnectedDevice.VID = VID;
    ConnectedDevice.PID = PID;
    if (VID == 0) {
        ConnectedDevice.Device = TDeviceEnum::deNone;
        ConnectedDevice.Controller = TController::nocontroller;
        emit deviceCleared();
        return;
    }
    if (const DeviceIdentity* id = findIdentity(VID, PID);
        id && id->device != TDeviceEnum::deBootloader) {
        ConnectedDevice.Device = id->device;
        ConnectedDevice.Controller = id->controller;
        emit deviceRecognised(id->device);
    }
}

void DeviceConnection::setPortItems(const QStringList& items) {
    items_ = items;
    std::stable_sort(items_.begin(), items_.end(), lessNoCase);
    // The sort moves the indexes, so no entry stays selected.
    selected_ = -1;
    emit portsChanged(items_, selected_);
}

void DeviceConnection::selectPort(int index) {
    selected_ = (index >= 0 && index < items_.size()) ? index : -1;
    emit portsChanged(items_, selected_);
}

// With no selection, this only closes the port. Open runs identification before it returns.
void DeviceConnection::portListChange() {
    try {
        ComPort.Close();
        emit connecting();
        WaitMilliseconds(100);
        if (selected_ >= 0) {
            ComPort.setPort(items_[selected_]);
            ComPort.Open();
        }
    } catch (const std::exception&) {
        // The port is gone or in use: it stays closed and the user may pick it again.
    }
}

// The timer stops first, so it doesn't fire again during the blocking pause. If the version is
// still 0.0, identification starts it again. An exception from Open passes to the caller.
void DeviceConnection::ReconnectionTimerTimer() {
    ReconnectionTimer.stop();
    WaitMilliseconds(reconnectPauseMs);
    ComPort.Open();
}
