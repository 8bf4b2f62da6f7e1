#pragma once

#include "discovery/DeviceDiscovery.h"
#include "discovery/PortLookup.h"
#include "link/AttachedUnit.h"
#include "link/DeviceConnection.h"
#include "transmitters/ListBackups.h"
#include "transmitters/ListCheck.h"
#include "transmitters/SettingCommands.h"
#include "transmitters/SubscriberData.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <optional>

class TComponentUSB;

// Where a change of the receiver's list came from.
enum class ListSource { Read, Written };

// One attached device and what the program holds of it: the connection, the
// discovery and the USB watcher, the receiver's list as it was last read from
// or written to it, the firmware files of its kind. Windows and the command
// line reach a device only through it. It asks nothing itself: questions are
// injected functions, and what happened is announced by its signals.
class DeviceSession : public QObject {
    Q_OBJECT
public:
    explicit DeviceSession(QObject* parent = nullptr);
    ~DeviceSession() override;

    DeviceConnection Connection;
    DeviceDiscovery Discovery{Connection};
    TComPort& ComPort = Connection.ComPort;
    TDeviceInfo& ConnectedDevice = Connection.ConnectedDevice;
    // The receiver's list as it was last read from or written to it.
    TSubscriberList SubscriberList;
    // The last read of the receiver's list failed: SubscriberList is empty
    // because nothing came, not because the receiver holds nothing.
    bool listReadFailed = false;
    // A clone is being written: the page's list stays as it is.
    bool Cloning = false;
    // The flash images of the connected kind in the firmware folder.
    QStringList FirmwareFiles;
    QString firmwareFolder; // empty: the user's firmware folder

    // Listens for USB arrivals and removals (tests that feed them by hand don't).
    void watchUsb();
    bool watchingUsb() const;
    void USBArrival(QObject* sender, const QString& portInfo);
    // While set, USB events go here instead of to the discovery: a series
    // hands every receiver's port to a session of its own.
    std::function<void(const QString& portInfo)> takeUsbEvents;
    void USBRemove(QObject* sender, const QString& portInfo);
    // The start-up search, and the user's choice in the port list.
    void ConnectFirstPort();
    void choosePort(int index);

    // The attached unit, as the port lookup and the identification know it.
    using Unit = AttachedUnit;
    Unit attachedUnit() const;
    // The unit SubscriberList was last read from or written to; port empty: none.
    const Unit& listUnit() const { return listUnit_; }

    // Every write below names the unit it was decided for. Right before its
    // first byte, after every question, it is refused when the attached unit
    // is not that one: nothing is sent, writeRefused says why, and
    // lastRefusal() keeps the text until the next write.
    QString refusal(const Unit& expected) const;
    const QString& lastRefusal() const { return lastRefusal_; }

    // While held (a question or an update owns the attached receiver), a new
    // device's arrival waits and does not take the connection; it is handled
    // once the last hold ends, or at once when the held receiver is pulled.
    class ArrivalHold {
    public:
        explicit ArrivalHold(DeviceSession& s) : s_(s) { ++s_.holds_; }
        ~ArrivalHold() { s_.releaseArrivals(); }
        ArrivalHold(const ArrivalHold&) = delete;
        ArrivalHold& operator=(const ArrivalHold&) = delete;

    private:
        DeviceSession& s_;
    };
    bool arrivalsHeld() const { return holds_ > 0; }
    // While an update owns the receiver with this serial number, arrivals of
    // other devices (not its bootloader's) wait until endReservation(): the
    // page stays with the update.
    void reserveFor(const QString& serial) { reserved_ = serial; }
    void endReservation();

    DeviceCapabilities offered() const {
        return capabilities(ConnectedDevice.Device, Connection.Version_Major,
                            Connection.Version_Minor);
    }

    // The receiver's list: read into SubscriberList and kept as a copy.
    struct ListRead {
        bool read = false;
        ListBackupResult copy; // when read
    };
    ListRead GetCallerList();
    // Writes list with the copy before and the check after. Once the receiver
    // holds it, it is the session's list too.
    CheckedWriteResult SendCallerList(const TSubscriberList& list, const Unit& expected);
    // How many entries the receiver's list has, read without taking the list
    // as the session's and without keeping a copy; nothing when it can't be read.
    std::optional<int> countListEntries();
    // Asked when no copy of the receiver's list can be kept before a write.
    WriteWithoutCopy writeWithoutCopy = [](const QString&) { return false; };

    // Sends the local time; returns the value sent, and the time it stands
    // for in *sent when given; nothing when refused.
    std::optional<int32_t> SendDateTime(const Unit& expected, LocalTimeInfo* sent = nullptr);
    // Reads the QA5's code where its firmware has one; announced by irCodeRead.
    std::optional<IrSetting> GetIRCode();
    // These return false when refused.
    bool WriteIRCode(const Unit& expected, IrSetting setting);
    // Resets the settings; a QA5's code is read again afterwards into *code.
    bool ResetSettings(const Unit& expected, std::optional<IrSetting>* code = nullptr);
    bool FindTransmitter(const Unit& expected);
    // The flash images of the connected kind, read from firmwareFolder again.
    void RefreshFirmwareFiles();

    // Whether an identification is followed by the QA5's code and the firmware
    // files, as the window shows them; the command line asks only for what it
    // was told to.
    bool followIdentification = true;

    // Test seam: the attached devices as the port lookup knows them (serial
    // numbers, places).
    std::function<QList<AttachedDevice>()> findAttached = attachedDevices;
    // Test seam: how the infrared code is read.
    std::function<std::optional<IrSetting>()> readIrCode;

signals:
    void portsChanged(const QStringList& items, int selected);
    void busyChanged(bool on); // identification runs
    void searching(bool on);   // an arrival is being handled
    void linkStateChanged(LinkState state);
    void connecting();
    void deviceTextChanged(const QString& text);
    void deviceRecognised(TDeviceEnum device);
    void deviceCleared();
    // Identification has ended and its sequence has run (the QA5's code, the
    // firmware files); device is deNone when nothing was recognised.
    void deviceIdentified(TDeviceEnum device, int major, int minor);
    void deviceGone();     // the connected device was pulled
    void removalHandled(); // and the port list and windows followed
    void deviceWindowsStale();
    void bootloaderArrived();
    void bootloaderLeft();
    // A USB event was handled; whether the port was opened for it.
    void usbEventHandled(bool portOpened);
    void listChanged(ListSource source);
    // A list of count entries was written (or its write refused or failed),
    // whoever wrote it: the page, the list editor, the firmware guard.
    void listWritten(const CheckedWriteResult& result, int count);
    // A list was sent and is being read back for the check.
    void listCheckStarted();
    // After a read: whether a copy of the list was kept, and why not.
    void listCopyKept(bool ok, const QString& error);
    void irCodeRead(IrSetting setting);
    void firmwareFilesChanged();
    // A write was refused: text names the unit it was meant for.
    void writeRefused(const QString& text);
    // A list write was refused: list was meant for unit and is not in it.
    void listNotWritten(const TSubscriberList& list, const AttachedUnit& unit);

private:
    void afterIdentification();
    bool mayWrite(const Unit& expected);
    void releaseArrivals();
    void replayHeldArrivals(bool evenWhileHeld = false);
    QString reserved_;

    Unit listUnit_;
    QString lastRefusal_;
    int holds_ = 0;
    QStringList heldArrivals_;

    TComponentUSB* usb_ = nullptr;
};
