/*
 * Finds the serial ports of the family's USB devices by enumerating the udev database.
 * usbIdentityKeys builds a tree of identity key, instance and tty names from the usb and tty
 * subsystems. AddComPortsFromKeys then picks the ports whose key contains an identity text, and
 * AddComPortsByVidPid drops those that cannot be opened now. FillPortList runs this for each
 * application identity in turn. The attached-device and bootloader listings walk the same database
 * for details, and ComPortAvailable probes a port by actually opening it.
 */
#include "discovery/PortLookup.h"

#include "core/Devices.h"
#include "core/PortNames.h"
#include "discovery/Udev.h"
#include "link/SerialLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

// Debug messages of this category are off by default; warnings and above are shown.
Q_LOGGING_CATEGORY(lcDiscovery, "qv.discovery", QtWarningMsg)

namespace {

// One deleter serves all three udev handle kinds, so each UdevPtr releases its handle with the
// matching unref.
struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <class T> using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// A missing or non-hex attribute gives -1, which callers treat as no identity. For example, "3a5d"
// gives 0x3A5D = 14941.
int hexAttr(udev_device* d, const char* name) {
    bool ok = false;
    const int v = udevSysattr(d, name).toInt(&ok, 16);
    return ok ? v : -1;
}

// A device without a serial number is known by its place on the bus
// ("1-1.2"), much as the other platform names such instances.
QString instanceName(udev_device* usbDevice) {
    const QString serial = udevSysattr(usbDevice, "serial");
    return serial.isEmpty() ? QString::fromUtf8(udev_device_get_sysname(usbDevice)) : serial;
}

// Walks every device of a subsystem; the callback gets a device it does not own.
template <class F> void forEachDevice(udev* u, const char* subsystem, F&& f) {
    // Each device is released as soon as its callback returns, so the callback must not keep the
    // pointer. A device that cannot be created is skipped.
    UdevPtr<udev_enumerate> e(udev_enumerate_new(u));
    if (!e)
        return;
    udev_enumerate_add_match_subsystem(e.get(), subsystem);
    udev_enumerate_scan_devices(e.get());
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
        UdevPtr<udev_device> d(udev_device_new_from_syspath(u, udev_list_entry_get_name(entry)));
        if (d)
            f(d.get());
    }
}

} // namespace

int32_t HexValueAfter(const QString& Marker, const QString& Text) {
    const qsizetype at = Text.indexOf(Marker, 0, Qt::CaseSensitive);
    if (at < 0)
        return 0;
    // At most four characters are read. With Marker "VID_", the text "VID_3A5D&PID_8003" gives
    // "3A5D" = 0x3A5D, and a short tail such as "VID_3A" gives 0x3A = 58.
    const QString digits = Text.mid(at + Marker.size(), 4);
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    // toUInt would accept a sign or blanks; only plain hex digits count.
    const bool plain = std::all_of(digits.begin(), digits.end(), [](QChar c) {
        return c.isDigit() || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
    });
    // Any non-hex character among the digits, as in "VID_3A-D", gives 0, the same as a missing
    // marker.
    return ok && plain ? int32_t(value) : 0;
}

QList<UsbIdentityKey> usbIdentityKeys() {
    UdevPtr<udev> u(udev_new());
    if (!u)
        return {};

    // key -> instance -> port names; every device gets its key even without a port
    QMap<QString, QMap<QString, QStringList>> tree;
    forEachDevice(u.get(), "usb", [&](udev_device* d) {
        if (qstrcmp(udev_device_get_devtype(d), "usb_device") != 0)
            return;
        const int vid = hexAttr(d, "idVendor"), pid = hexAttr(d, "idProduct");
        if (vid < 0 || pid < 0)
            return;
        // operator[] creates the key and the instance with an empty port list, so a device without
        // a tty still appears.
        tree[usbIdText(vid, pid)][instanceName(d)];
    });
    forEachDevice(u.get(), "tty", [&](udev_device* tty) {
        // A tty with no USB device above it in the device tree is left out.
        udev_device* dev = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
        if (!dev)
            return;
        const int vid = hexAttr(dev, "idVendor"), pid = hexAttr(dev, "idProduct");
        if (vid < 0 || pid < 0)
            return;
        QString key = usbIdText(vid, pid);
        // A composite device lists each function under its own interface key.
        udev_device* iface =
            udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_interface");
        bool many = false;
        const int interfaces = udevSysattr(dev, "bNumInterfaces").toInt(&many);
        // The suffix is added only when the device reports more than one interface. Interface "00"
        // of a two-interface device turns VID_3A5D&PID_8003 into VID_3A5D&PID_8003&MI_00.
        if (iface && many && interfaces > 1) {
            const QString number = udevSysattr(iface, "bInterfaceNumber");
            if (!number.isEmpty())
                key += QStringLiteral("&MI_") + number.toUpper();
        }
        tree[key][instanceName(dev)].append(QString::fromUtf8(udev_device_get_sysname(tty)));
    });

    QList<UsbIdentityKey> keys;
    for (auto k = tree.cbegin(); k != tree.cend(); ++k) {
        UsbIdentityKey key{k.key(), {}};
        for (auto i = k.value().cbegin(); i != k.value().cend(); ++i) {
            QStringList ports = i.value();
            // Ports are sorted without regard to case inside each instance. The QMap's
            // exact-string order of instances and keys is then replaced by stable case-insensitive
            // sorts.
            std::sort(ports.begin(), ports.end(), lessNoCase);
            key.instances.append(UsbInstance{i.key(), ports});
        }
        std::stable_sort(
            key.instances.begin(), key.instances.end(),
            [](const UsbInstance& a, const UsbInstance& b) { return lessNoCase(a.name, b.name); });
        keys.append(key);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const UsbIdentityKey& a, const UsbIdentityKey& b) {
                         return lessNoCase(a.name, b.name);
                     });
    return keys;
}

void AddComPortsFromKeys(QStringList& List, const QString& IdText, bool ClearFirst,
                         const QList<UsbIdentityKey>& keys) {
    if (ClearFirst)
        List.clear();
    // Anything before "VID_" is dropped, so a full interface name searches like a bare identity
    // text. The match is a case-sensitive substring test against the upper-cased key, so a key
    // with &MI_ also matches its plain identity text.
    const qsizetype at = IdText.indexOf(QLatin1String("VID_"));
    const QString search = at < 0 ? IdText : IdText.mid(at);
    for (const auto& key : keys) {
        qCDebug(lcDiscovery).noquote()
            << QStringLiteral("Searchstr: #%1# Schlüssel: #%2#").arg(search, key.name);
        if (!key.name.toUpper().contains(search))
            continue;
        qCDebug(lcDiscovery).noquote() << QStringLiteral("USB\\") + key.name;
        // Every port of every instance of a matching key is appended, duplicates included; empty
        // names are skipped.
        for (const auto& instance : key.instances)
            for (const auto& port : instance.portNames)
                if (!port.isEmpty())
                    List.append(port);
    }
}

void AddComPortsFromRegistry(QStringList& List, const QString& IdText, bool ClearFirst) {
    AddComPortsFromKeys(List, IdText, ClearFirst, usbIdentityKeys());
}

bool ComPortAvailable(const QString& PortName) {
    const QString path = portDevicePath(PortName);
    // A name that portDevicePath does not map to a node counts as unavailable.
    if (path.isEmpty())
        return false;
    const QString lock = serialLockFilePath(PortName);
    // A live lock file marks the port busy without opening it.
    if (readSerialLock(lock).held)
        return false;
    const QByteArray p = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting on modem lines, O_NOCTTY keeps the port from becoming
    // the controlling terminal, and O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(p.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool available = true;
    struct stat st {};
    // Only a character device counts as a port.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        available = false;
    // Exclusive mode only keeps out unprivileged openers; ask for it as well.
    int exclusive = 0;
    // A failing ioctl leaves the port available; only a successful query that reports exclusive
    // mode rejects it.
    if (available && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        available = false;
    ::close(fd);
    return available;
}

void KeepAvailablePorts(QStringList& List, const std::function<bool(const QString&)>& available) {
    QStringList kept;
    // Walking backwards reverses the kept entries: [ttyACM0, ttyACM1] with both available becomes
    // [ttyACM1, ttyACM0].
    for (qsizetype i = List.size() - 1; i >= 0; --i)
        if (available(List.at(i)))
            kept.append(List.at(i));
    List = kept;
}

void AddComPortsByVidPid(QStringList& List, int32_t VID, int32_t PID, bool ClearFirst) {
    AddComPortsFromRegistry(List, usbIdText(VID, PID), ClearFirst);
    // The filter runs over the whole list, so with ClearFirst false, entries from earlier
    // identities are probed and reversed again on each call.
    KeepAvailablePorts(List, ComPortAvailable);
}

void ListNewPorts(const QStringList& Found, const QStringList& Known, QStringList& Result) {
    // Each Known entry removes at most one match, so duplicates count: Found [a, a, b] with Known
    // [A] leaves [a, b].
    QStringList rest = Found;
    for (const auto& known : Known) {
        const auto it = std::find_if(rest.begin(), rest.end(), [&](const QString& s) {
            return QString::compare(s, known, Qt::CaseInsensitive) == 0;
        });
        if (it != rest.end())
            rest.erase(it);
    }
    Result = rest;
}

void FillPortList(QStringList& List) {
    // Only the first identity clears the list; later ones append to it.
    bool first = true;
    for (const auto& id : applicationIdentities()) {
        AddComPortsByVidPid(List, id.vid, id.pid, first);
        first = false;
    }
}

namespace {
// "1,7": bus and device number as decimal numbers; empty when unknown.
QString busAddress(udev_device* usbDevice) {
    bool okBus = false, okDev = false;
    const int bus = udevSysattr(usbDevice, "busnum").toInt(&okBus);
    const int dev = udevSysattr(usbDevice, "devnum").toInt(&okDev);
    // For example, busnum 1 and devnum 7 give "1,7"; if either is missing, the result is empty.
    return okBus && okDev ? QStringLiteral("%1,%2").arg(bus).arg(dev) : QString();
}

// The attached ttys of the application identities, in port-name order, not
// yet asked whether they can be opened.
QList<AttachedDevice> attachedTtys() {
    QList<AttachedDevice> found;
    UdevPtr<udev> u(udev_new());
    if (!u)
        return found;
    forEachDevice(u.get(), "tty", [&](udev_device* tty) {
        udev_device* dev = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
        if (!dev)
            return;
        const int vid = hexAttr(dev, "idVendor"), pid = hexAttr(dev, "idProduct");
        // findIdentity below is reached only for ids that isApplicationIdentity accepted.
        if (!isApplicationIdentity(vid, pid))
            return;
        AttachedDevice a;
        a.portName = QString::fromUtf8(udev_device_get_sysname(tty));
        a.vid = vid;
        a.pid = pid;
        a.model = QString::fromLatin1(findIdentity(vid, pid)->model);
        a.serial = udevSysattr(dev, "serial");
        // place is the USB device's sysname, such as "1-3.2", which names its position on the bus.
        a.place = QString::fromUtf8(udev_device_get_sysname(dev));
        a.busAddress = busAddress(dev);
        found.append(a);
    });
    std::sort(found.begin(), found.end(), [](const AttachedDevice& a, const AttachedDevice& b) {
        return lessNoCase(a.portName, b.portName);
    });
    return found;
}
} // namespace

// No port is opened here. If a tty were listed twice, insert would keep the last model.
QHash<QString, QString> attachedPortModels() {
    QHash<QString, QString> models;
    for (const AttachedDevice& a : attachedTtys())
        models.insert(a.portName, a.model);
    return models;
}

QList<AttachedDevice> attachedDevices() {
    QList<AttachedDevice> found = attachedTtys();
    // Each port is probed by opening it, after the list is built and sorted.
    for (auto& a : found)
        a.available = ComPortAvailable(a.portName);
    return found;
}

QList<BootloaderPlace> bootloaderPlaces() {
    QList<BootloaderPlace> found;
    UdevPtr<udev> u(udev_new());
    if (!u)
        return found;
    forEachDevice(u.get(), "usb", [&](udev_device* dev) {
        const char* type = udev_device_get_devtype(dev);
        // The usb subsystem also lists interfaces, and devtype may be null; only whole devices are
        // kept.
        if (!type || qstrcmp(type, "usb_device") != 0)
            return;
        const int vid = hexAttr(dev, "idVendor"), pid = hexAttr(dev, "idProduct");
        if (!isBootloaderIdentity(vid, pid))
            return;
        found.append({vid, pid, QString::fromUtf8(udev_device_get_sysname(dev)), busAddress(dev)});
    });
    std::sort(found.begin(), found.end(), [](const BootloaderPlace& a, const BootloaderPlace& b) {
        return lessNoCase(a.place, b.place);
    });
    return found;
}
