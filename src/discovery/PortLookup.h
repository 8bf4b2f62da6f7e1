#pragma once

#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "link/SerialLock.h"

// Port lookup over the udev database. Port names are tty names ("ttyACM0");
// the device node is /dev/ + name.

// Trace of the port lookup ("Searchstr: #...# Schlüssel: #...#"); off unless
// enabled with QT_LOGGING_RULES="qv.discovery.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)

// Value of the (up to) four hex characters after the first Marker in Text
// (case-sensitive), or 0.
int32_t HexValueAfter(const QString& Marker, const QString& Text);

// Appends the tty names of every USB instance whose identity key
// ("VID_xxxx&PID_xxxx", "&MI_nn" for interfaces) contains IdText.
void AddComPortsFromRegistry(QStringList& List, const QString& IdText, bool ClearFirst);

// Whether the port can be opened exclusively now: it exists, is not busy, is
// not held in exclusive mode and carries no live serial-port lock file. A port
// this program holds open is therefore not available either.
bool ComPortAvailable(const QString& PortName);

// Lookup for one identity, then the availability filter walked from the last
// entry to the first (which reverses the entries that stay).
void AddComPortsByVidPid(QStringList& List, int32_t VID, int32_t PID, bool ClearFirst);

// Found without one equal entry (case-insensitive) per entry of Known.
void ListNewPorts(const QStringList& Found, const QStringList& Known, QStringList& Result);

// The four application identities in table order.
void FillPortList(QStringList& List);

// ---- The pieces the lookup is made of, open to tests and tools ----

// One identity key of the USB enumeration with its instances in listing
// order; each instance holds the port names found under it.
struct UsbInstance {
    QString name;
    QStringList portNames;
};
struct UsbIdentityKey {
    QString name; // VID_3A5D&PID_8003 or VID_3A5D&PID_8003&MI_00
    QList<UsbInstance> instances;
};

// The USB devices udev knows now, keyed like the identity keys above, sorted
// by key and instance name without regard to case.
QList<UsbIdentityKey> usbIdentityKeys();

// The lookup walk over a given set of keys.
void AddComPortsFromKeys(QStringList& List, const QString& IdText, bool ClearFirst,
                         const QList<UsbIdentityKey>& keys);

// Keeps the entries of List for which available is true, walking from the last
// entry to the first and collecting in that order.
void KeepAvailablePorts(QStringList& List, const std::function<bool(const QString&)>& available);

// An attached tty of an accepted application identity.
struct AttachedDevice {
    QString portName; // ttyACM0
    int32_t vid = 0;
    int32_t pid = 0;
    QString model;  // QB5, QA5, ...
    QString serial; // USB serial number, may be empty
    bool available = false;
    // Where it is plugged ("1-3.2", the same for its bootloader) and its bus
    // and device number ("1,7", as the flashing tool is addressed).
    QString place;
    QString busAddress;
};

// Every attached device of the application identities with its port, in
// port-name order, whether or not it can be opened now.
QList<AttachedDevice> attachedDevices();

// A device waiting in its USB bootloader.
struct BootloaderPlace {
    int32_t vid = 0;
    int32_t pid = 0;
    QString place;      // as AttachedDevice::place
    QString busAddress; // "1,7"
};

// Every attached bootloader of the family's controllers, by place.
QList<BootloaderPlace> bootloaderPlaces();

// The model ("QB5") of every attached tty of an application identity, by tty
// name; the availability of the ports is not asked, so it is cheap enough to
// name the ports of a list.
QHash<QString, QString> attachedPortModels();
