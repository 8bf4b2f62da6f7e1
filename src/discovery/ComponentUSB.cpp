/*
 * Turns udev netlink events for USB devices and ttys into the arrival and removal callbacks. The
 * constructor opens a udev context and a monitor filtered to whole USB devices and ttys, then
 * hands the monitor's descriptor to a QSocketNotifier so that readEvents runs whenever the socket
 * is readable. A USB device event is rebuilt into a device interface name from its vendor, product
 * and instance part, while a tty event keeps its sysname. Set-up stops at the first failing step
 * and leaves notifier_ null, so no event is ever read.
 */
#include "discovery/ComponentUSB.h"

#include "core/ChildDescriptors.h"
#include "core/ErrorReport.h"
#include "core/PortNames.h"
#include "core/Timing.h"
#include "discovery/Udev.h"

#include <QSocketNotifier>

namespace {

// Returns a null QString when udev has no such property, so callers can test isEmpty.
QString property(udev_device* d, const char* name) {
    const char* v = udev_device_get_property_value(d, name);
    return v ? QString::fromUtf8(v) : QString();
}

// The name of a USB device event, or empty when the event names no identity.
QString usbEventName(udev_device* d) {
    // Vendor and product come from PRODUCT first: "3a5d/8003/100" gives 0x3A5D and 0x8003.
    int32_t vid = 0, pid = 0;
    if (!parseUsbProduct(property(d, "PRODUCT"), vid, pid)) {
        // No PRODUCT (a hand-made event): the attributes, while the device is there.
        bool okVid = false, okPid = false;
        vid = udevSysattr(d, "idVendor").toInt(&okVid, 16);
        pid = udevSysattr(d, "idProduct").toInt(&okPid, 16);
        if (!okVid || !okPid)
            return {};
    }
    // The instance part falls back from the serial property to the serial attribute and then to
    // the sysname (such as "1-1.2"), so it is never left empty.
    QString instance = property(d, "ID_SERIAL_SHORT");
    if (instance.isEmpty())
        instance = udevSysattr(d, "serial");
    if (instance.isEmpty())
        instance = QString::fromUtf8(udev_device_get_sysname(d));
    return usbDeviceInterfaceName(vid, pid, instance);
}

} // namespace

QString usbDeviceInterfaceName(int32_t vid, int32_t pid, const QString& instance) {
    // The separator and the markers must not appear inside the instance part.
    QString safe = instance;
    // For example, an instance "a#b\c" becomes "a_b_c".
    safe.replace(QLatin1Char('#'), QLatin1Char('_'));
    safe.replace(QLatin1Char('\\'), QLatin1Char('_'));
    return QStringLiteral("\\\\?\\USB#%1#%2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}")
        .arg(usbIdText(vid, pid), safe);
}

// Only the first two slash-separated fields are read, and any further field is ignored. Values
// above 0xFFFF are rejected.
bool parseUsbProduct(const QString& product, int32_t& vid, int32_t& pid) {
    const QStringList parts = product.split(QLatin1Char('/'));
    if (parts.size() < 2)
        return false;
    bool okVid = false, okPid = false;
    const uint v = parts[0].toUInt(&okVid, 16);
    const uint p = parts[1].toUInt(&okPid, 16);
    if (!okVid || !okPid || v > 0xFFFF || p > 0xFFFF)
        return false;
    vid = int32_t(v);
    pid = int32_t(p);
    return true;
}

TComponentUSB::TComponentUSB(QObject* Owner) : QObject(Owner) {
    udev_ = udev_new();
    if (!udev_)
        return;
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_)
        return;
    // Both kinds of event arrive on one socket, so readEvents still tells them apart by subsystem.
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "usb", "usb_device");
    udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr);
    if (udev_monitor_enable_receiving(monitor_) < 0)
        return;
    const int fd = udev_monitor_get_fd(monitor_);
    if (fd < 0)
        return;
    reserveDescriptorInChildren(fd);
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TComponentUSB::readEvents);
}

// The notifier is deleted first so that no activation can reach readEvents on a released monitor.
TComponentUSB::~TComponentUSB() {
    delete notifier_;
    notifier_ = nullptr;
    if (monitor_) {
        releaseDescriptorInChildren(udev_monitor_get_fd(monitor_));
        udev_monitor_unref(monitor_);
    }
    if (udev_)
        udev_unref(udev_);
}

void TComponentUSB::readEvents() {
    // The socket is non-blocking: take every event that is waiting.
    while (udev_device* d = udev_monitor_receive_device(monitor_)) {
        // Actions other than "add" and "remove", such as "change", leave name empty, and the event
        // is skipped.
        const QByteArray action = udev_device_get_action(d);
        const bool arrival = action == "add";
        QString name;
        if (arrival || action == "remove") {
            if (qstrcmp(udev_device_get_subsystem(d), "tty") == 0)
                name = QString::fromUtf8(udev_device_get_sysname(d));
            else if (qstrcmp(udev_device_get_devtype(d), "usb_device") == 0)
                name = usbEventName(d);
        }
        // The device is released before the handler runs, which is why the name is copied out of
        // it first.
        udev_device_unref(d);
        if (name.isEmpty())
            continue;
        // Names starting with "tty" come from tty events. Only USB device events are timed, as
        // "usb-add" and then "usb-add handled" around the handler.
        const bool usb = !name.startsWith(QLatin1String("tty"));
        const QString mark = arrival ? QStringLiteral("usb-add") : QStringLiteral("usb-remove");
        if (usb)
            timingMark(mark);
        const TPortEvent handler = arrival ? OnUSBArrival : OnUSBRemove;
        // With no handler set, the event is still consumed and dropped.
        if (handler)
            guarded([&] { handler(this, name); });
        if (usb)
            timingMark(mark + QStringLiteral(" handled"));
    }
}
