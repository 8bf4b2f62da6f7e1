// umockdev pulls in gio, whose structs use a member that Qt's "signals" macro
// would rename: it comes before every Qt header.
#include <umockdev.h>

#include "PlugBed.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
// After sys/ioctl.h, whose macros its request numbers use.
#include <linux/usbdevice_fs.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Modem lines of every tty: a pseudo-terminal has none, so the ioctl handler
// keeps them. It runs on the testbed's worker thread.
struct ModemLines {
    std::mutex lock;
    std::map<std::string, int> lines;

    // A node never set reports the initial lines rather than zero, so a read before any write
    // shows all five lines raised.
    int get(const std::string& node) {
        std::lock_guard g(lock);
        auto it = lines.find(node);
        return it == lines.end() ? initial() : it->second;
    }
    void set(const std::string& node, int value) {
        std::lock_guard g(lock);
        lines[node] = value;
    }
    // Called once a tty's handler is detached, so a later tty with the same node starts from
    // scratch.
    void forget(const std::string& node) {
        std::lock_guard g(lock);
        lines.erase(node);
    }
    // DTR, RTS, CTS, DSR and carrier detect all raised.
    static int initial() { return TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CD; }
};

// Answers the four modem-line requests from the kept bits and passes every other request on to the
// real pty. For a modem-line request the int argument is first resolved in the caller's memory; if
// that fails the call ends with EFAULT.
gboolean handleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    auto* modem = static_cast<ModemLines*>(data);
    const gulong request = umockdev_ioctl_client_get_request(client);
    const std::string node = umockdev_ioctl_client_get_devnode(client);
    if (request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS || request == TIOCMBIC) {
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        GError* err = nullptr;
        UMockdevIoctlData* value = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), &err);
        if (!value) {
            g_clear_error(&err);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return TRUE;
        }
        int bits = 0;
        // The caller's int is read for every request. TIOCMGET ignores it and writes the current
        // lines back, SET replaces the lines, BIS ORs the bits in and BIC clears them. For
        // example, with all five initial lines up, TIOCMBIC with TIOCM_DTR leaves RTS, CTS, DSR
        // and CD, and the next TIOCMGET returns those.
        memcpy(&bits, value->data, sizeof bits);
        int lines = modem->get(node);
        if (request == TIOCMGET)
            memcpy(value->data, &lines, sizeof lines);
        else if (request == TIOCMSET)
            lines = bits;
        else if (request == TIOCMBIS)
            lines |= bits;
        else
            lines &= ~bits;
        // Stored for TIOCMGET too, which changes nothing but records a node that was read for the
        // first time.
        modem->set(node, lines);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(value);
        return TRUE;
    }
    // Everything else (termios, exclusive mode, queue sizes) on the real pty.
    int error = 0;
    GError* err = nullptr;
    // execute runs the request on the pty and gives back its return value and errno. A GError
    // means the request could not be run at all, and that is reported as EIO.
    const int result = umockdev_ioctl_client_execute(client, &error, &err);
    if (err) {
        g_clear_error(&err);
        umockdev_ioctl_client_complete(client, -1, EIO);
        return TRUE;
    }
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

// A usbfs node: control transfers go to the device's function at once; the
// finished URBs wait here until the program reaps them.
struct Usbfs {
    // Shared with the spec that plugged the device; it answers every control transfer.
    std::shared_ptr<UsbFunction> function;
    std::mutex lock;
    // Finished URBs awaiting reap, oldest first. The lock guards the queue because the handlers
    // run on the testbed's worker thread.
    std::deque<UMockdevIoctlData*> done;

    // Drops the references of URBs the program never reaped.
    ~Usbfs() {
        for (UMockdevIoctlData* urb : done)
            umockdev_ioctl_data_unref(urb);
    }
};

void finish(UMockdevIoctlClient* client, int result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

// Runs a control URB to completion inside the submit call. The setup packet and any OUT data go to
// the function, status and length are written into the caller's URB, and the URB is queued for
// reap. Once a URB is accepted, submit succeeds; a refused request shows only in the reaped
// status.
bool submit(Usbfs* usb, UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* err = nullptr;
    UMockdevIoctlData* urbData =
        umockdev_ioctl_data_resolve(arg, 0, sizeof(struct usbdevfs_urb), &err);
    if (!urbData) {
        g_clear_error(&err);
        finish(client, -1, EFAULT);
        return true;
    }
    auto* urb = reinterpret_cast<struct usbdevfs_urb*>(urbData->data);
    // Only endpoint 0 is there; a control URB starts with its setup packet.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
        umockdev_ioctl_data_unref(urbData);
        finish(client, -1, EINVAL);
        return true;
    }
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        urbData, G_STRUCT_OFFSET(struct usbdevfs_urb, buffer), gsize(urb->buffer_length), &err);
    if (!buffer) {
        g_clear_error(&err);
        umockdev_ioctl_data_unref(urbData);
        finish(client, -1, EFAULT);
        return true;
    }
    uint8_t setup[8];
    memcpy(setup, buffer->data, 8);
    // wLength is read little-endian from bytes 6 and 7 and capped by the room after the 8-byte
    // setup. For example, wLength 64 in a 40-byte buffer gives 32. Bit 7 of the first byte gives
    // the direction.
    const int length = std::min<int>(setup[6] | setup[7] << 8, urb->buffer_length - 8);
    const bool in = setup[0] & 0x80;
    const QByteArray out =
        in ? QByteArray() : QByteArray(reinterpret_cast<const char*>(buffer->data) + 8, length);
    const std::optional<QByteArray> answer = usb->function->control(setup, out);
    // No answer means the function refused the request. That is reported the way usbfs reports a
    // stall, -EPIPE, with nothing transferred.
    if (!answer) {
        urb->status = -EPIPE;
        urb->actual_length = 0;
    } else {
        urb->status = 0;
        // For IN the answer is cut to the requested length: an 18-byte answer to a 9-byte request
        // copies 9. For OUT the whole data stage counts as sent.
        const int n = in ? std::min<int>(int(answer->size()), length) : length;
        if (in)
            memcpy(buffer->data + 8, answer->constData(), size_t(n));
        urb->actual_length = n;
    }
    umockdev_ioctl_data_unref(buffer);
    {
        std::lock_guard g(usb->lock);
        // The queued URB keeps its reference until reap hands it over.
        usb->done.push_back(urbData);
    }
    finish(client, 0, 0);
    return true;
}

// Hands back the oldest finished URB by storing it in the caller's pointer slot. Both reap
// requests are answered the same way: with nothing waiting they fail with EAGAIN.
bool reap(Usbfs* usb, UMockdevIoctlClient* client) {
    UMockdevIoctlData* urbData = nullptr;
    {
        std::lock_guard g(usb->lock);
        if (!usb->done.empty()) {
            urbData = usb->done.front();
            usb->done.pop_front();
        }
    }
    if (!urbData) {
        finish(client, -1, EAGAIN);
        return true;
    }
    GError* err = nullptr;
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client),
                                                             0, sizeof(gpointer), &err);
    if (!pointer) {
        g_clear_error(&err);
        umockdev_ioctl_data_unref(urbData);
        finish(client, -1, EFAULT);
        return true;
    }
    // After the pointer is set, both local references are dropped.
    umockdev_ioctl_data_set_ptr(pointer, 0, urbData);
    umockdev_ioctl_data_unref(pointer);
    umockdev_ioctl_data_unref(urbData);
    finish(client, 0, 0);
    return true;
}

// The usbdevfs requests libusb makes of a device it opens.
gboolean handleUsbfs(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
    // data is the heap-held shared_ptr made when the handler was connected, so the Usbfs lives as
    // long as that connection, even after the device is unplugged.
    Usbfs* usb = static_cast<std::shared_ptr<Usbfs>*>(data)->get();
    const gulong request = umockdev_ioctl_client_get_request(client);
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        GError* err = nullptr;
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client),
                                                              0, sizeof(uint32_t), &err);
        if (!caps) {
            g_clear_error(&err);
            finish(client, -1, EFAULT);
            return TRUE;
        }
        // The capability bits are copied into the caller's uint32.
        const uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                               USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        memcpy(caps->data, &value, sizeof value);
        umockdev_ioctl_data_unref(caps);
        finish(client, 0, 0);
        return TRUE;
    }
    // These succeed without doing anything: there is one fixed configuration and no endpoint state
    // to change.
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
    case USBDEVFS_RESET:
        finish(client, 0, 0);
        return TRUE;
    case USBDEVFS_RELEASEINTERFACE:
        // The function hears of the release only if it set a callback.
        if (usb->function->released)
            usb->function->released();
        finish(client, 0, 0);
        return TRUE;
    case USBDEVFS_GETDRIVER:
        finish(client, -1, ENODATA); // no kernel driver holds it
        return TRUE;
    case USBDEVFS_SUBMITURB:
        return submit(usb, client);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        return reap(usb, client);
    case USBDEVFS_DISCARDURB:
        finish(client, -1, EINVAL); // every URB has finished already
        return TRUE;
    default:
        finish(client, -1, ENOTTY);
        return TRUE;
    }
}

// What the bed knows of one plugged USB device and its optional tty. The sys paths are relative to
// /sys and nest as device, interface, tty. ttyName is reserved by addUsb, but ttyPresent becomes
// true only once addTty has made the node. ioctl is the handler object the bed holds a reference
// to until unplug or destruction.
struct Device {
    PlugSpec spec;
    QString place; // "1-3.2"
    int devnum = 0;
    QString usbNode; // /dev/bus/usb/..., for a usbfs device
    std::shared_ptr<Usbfs> usbfs;
    QString usbPath; // devpath below /sys
    QString ifacePath;
    QString ttyPath;
    QString ttyName;
    bool ttyPresent = false;
    bool hungUp = false;
    UMockdevIoctlBase* ioctl = nullptr;
};

// Builds one device record in the text form umockdev_testbed_add_from_string reads: a P: line with
// the devpath, then the given lines, each ending in a newline.
QByteArray record(const QString& devpath, const QStringList& lines) {
    return (QStringLiteral("P: ") + devpath + QLatin1Char('\n') + lines.join(QLatin1Char('\n')) +
            QLatin1Char('\n'))
        .toUtf8();
}

// Four lowercase hex digits of the low 16 bits: 0x1A2B gives "1a2b" and 0x12345 gives "2345".
QString hex4(int v) {
    return QStringLiteral("%1").arg(v & 0xFFFF, 4, 16, QLatin1Char('0'));
}

} // namespace

struct PlugBed::Impl {
    UMockdevTestbed* bed = nullptr;
    QString error;
    int ttyBase = 0;
    // Handles only count up, so a handle is never reused after unplug.
    int nextHandle = 0;
    int nextPort = 1;
    QSet<QString> given; // every tty name this bed has handed out
    QMap<int, Device> devices;
    // Last device number handed out; freeDevnum moves on from it.
    int lastDevnum = 1; // 1 is the root hub's
    struct Hub {
        int ports = 0;
        int devnum = 0;
    };
    QMap<QString, Hub> hubs; // by place
    ModemLines modem;

    static constexpr auto kRoot = "/devices/pci0000:00/0000:00:14.0/usb1/";

    // A place counts as taken by a hub as well as by a device.
    bool placeTaken(const QString& place) const {
        if (hubs.contains(place))
            return true;
        for (const Device& dev : devices)
            if (dev.place == place)
                return true;
        return false;
    }
    // The next number in turn, never one in use; a real host counts up to 127
    // and starts again, so a number comes back only after a long while.
    int freeDevnum() {
        // Walks on from the last number, wrapping 127 to 2, and skips numbers held by devices or
        // hubs. After 127 comes 2, then 3 if 2 is in use. After 126 tries each number from 2 to
        // 127 has been checked once, so -1 means the bus is full.
        for (int tries = 0; tries < 126; ++tries) {
            lastDevnum = lastDevnum >= 127 ? 2 : lastDevnum + 1;
            bool used = false;
            for (const Device& dev : devices)
                used = used || dev.devnum == lastDevnum;
            for (const Hub& hub : hubs)
                used = used || hub.devnum == lastDevnum;
            if (!used)
                return lastDevnum;
        }
        return -1;
    }
    // Tries 1-N for rising N and skips places taken by hand or by hubs. A skipped number is not
    // tried again.
    QString freeRootPlace() {
        QString place;
        do
            place = QStringLiteral("1-%1").arg(nextPort++);
        while (placeTaken(place));
        return place;
    }
    // The devpath below /sys of the USB device at a place: below its hub.
    static QString usbPath(const QString& place) {
        // Each level adds the ports so far under "1-": "1-3.2" gives kRoot + "1-3/1-3.2".
        QString path = QLatin1String(kRoot);
        const QStringList ports = place.mid(2).split(QLatin1Char('.'));
        for (qsizetype i = 1; i <= ports.size(); ++i)
            path += QStringLiteral("1-") + ports.mid(0, i).join(QLatin1Char('.')) +
                    (i < ports.size() ? QStringLiteral("/") : QString());
        return path;
    }
    // Empty if the place is fine for a new device, else why not.
    QString placeProblem(const QString& place) const {
        // Checks the form, that nothing is there yet, and for a hub port that the hub exists and
        // has that many ports. "1-3.5" under a 4-port hub at 1-3 is refused. A root port is
        // accepted with no upper bound.
        static const QRegularExpression form(QStringLiteral("^1-[1-9][0-9]*(\\.[1-9][0-9]*)*$"));
        if (!form.match(place).hasMatch())
            return QStringLiteral("A USB place looks like 1-3 or 1-3.2, not \"%1\".").arg(place);
        if (placeTaken(place))
            return QStringLiteral("Something is plugged at %1 already.").arg(place);
        const qsizetype dot = place.lastIndexOf(QLatin1Char('.'));
        if (dot < 0)
            return {};
        const auto hub = hubs.constFind(place.left(dot));
        if (hub == hubs.cend())
            return QStringLiteral("No hub is plugged at %1.").arg(place.left(dot));
        if (place.mid(dot + 1).toInt() > hub->ports)
            return QStringLiteral("The hub at %1 has %2 ports.")
                .arg(place.left(dot))
                .arg(hub->ports);
        return {};
    }
    // The attributes and properties that give a USB device's place and number.
    static QStringList numbers(const QString& place, int devnum) {
        // The bus is always 001. devnum is zero-padded to three digits in the node name and in
        // DEVNUM but plain in the devnum attribute, and devpath drops the "1-". Place 1-3.2 with
        // devnum 5 gives /dev/bus/usb/001/005 and devpath 3.2.
        const QString node =
            QStringLiteral("/dev/bus/usb/001/%1").arg(devnum, 3, 10, QLatin1Char('0'));
        return {QStringLiteral("E: BUSNUM=001"),
                QStringLiteral("E: DEVNUM=%1").arg(devnum, 3, 10, QLatin1Char('0')),
                QStringLiteral("E: DEVNAME=") + node,
                QStringLiteral("A: busnum=1"),
                QStringLiteral("A: devnum=%1").arg(devnum),
                QStringLiteral("A: devpath=") + place.mid(2)};
    }

    bool add(const QByteArray& text) {
        GError* err = nullptr;
        if (umockdev_testbed_add_from_string(bed, text.constData(), &err))
            return true;
        // The message is kept for PlugBed::error().
        error = QString::fromUtf8(err ? err->message : "umockdev refused the device");
        g_clear_error(&err);
        return false;
    }
    // umockdev keeps a removed tty's name for good, so a name is never given
    // out twice in one bed (a real kernel would reuse it).
    QString freeTtyName() const {
        // Counts up from ttyBase and returns the first name not yet handed out.
        for (int n = ttyBase;; ++n) {
            const QString name = QStringLiteral("ttyACM%1").arg(n);
            if (!given.contains(name))
                return name;
        }
    }
    // umockdev forgets to drop its note of which pty stood for a removed tty;
    // the next tty that gets the same pty number would clash with it.
    void forgetPty(int minor) {
        // Deletes every symlink in the pty map whose target ends in this tty's major:minor.
        const QString dir = root() + QStringLiteral("/dev/.ptymap");
        const QString target = QStringLiteral("166:%1").arg(minor);
        for (const auto& entry : QDir(dir).entryInfoList(QDir::System | QDir::NoDotAndDotDot))
            if (entry.isSymLink() &&
                QFile::symLinkTarget(entry.filePath()).endsWith(QLatin1Char('/') + target))
                QFile::remove(entry.filePath());
    }
    QString root() const {
        gchar* r = umockdev_testbed_get_root_dir(bed);
        const QString s = QString::fromUtf8(r);
        g_free(r);
        return s;
    }
    void uevent(const QString& devpath, const char* action) {
        umockdev_testbed_uevent(bed, (QStringLiteral("/sys") + devpath).toUtf8().constData(),
                                action);
    }
};

// If no testbed can be made, valid() is false and error() says why.
PlugBed::PlugBed() : d(std::make_unique<Impl>()) {
    d->bed = umockdev_testbed_new();
    if (!d->bed)
        d->error = QStringLiteral("The umockdev testbed could not be made.");
}

PlugBed::~PlugBed() {
    // The bed first: its worker thread runs the ioctl handlers.
    if (d->bed)
        g_object_unref(d->bed);
    // The devices' handler references are dropped only after the bed is gone.
    for (auto& dev : d->devices)
        if (dev.ioctl)
            g_object_unref(dev.ioctl);
}

bool PlugBed::valid() const {
    return d->bed != nullptr;
}
QString PlugBed::error() const {
    return d->error;
}

QString PlugBed::rootDir() const {
    return d->bed ? d->root() : QString();
}

void PlugBed::setTtyBase(int base) {
    d->ttyBase = base;
}

// Records the USB device and its interface in the bed and reserves a tty name, but makes no tty
// node; addTty makes it, and plug does both steps. Returns a new handle, or -1 with error set.
int PlugBed::addUsb(const PlugSpec& spec) {
    if (!d->bed)
        return -1;
    // A name stays reserved after unplug as well, because umockdev keeps it.
    if (spec.withTty && d->given.contains(spec.ttyName)) {
        d->error = QStringLiteral("The tty name %1 was used in this bed before.").arg(spec.ttyName);
        return -1;
    }
    Device dev;
    dev.spec = spec;
    if (spec.place.isEmpty()) {
        dev.place = d->freeRootPlace();
    } else {
        if (const QString why = d->placeProblem(spec.place); !why.isEmpty()) {
            d->error = why;
            return -1;
        }
        dev.place = spec.place;
        // The root hub's own count goes on past a port given by hand.
        if (!dev.place.contains(QLatin1Char('.')))
            d->nextPort = std::max(d->nextPort, dev.place.mid(2).toInt() + 1);
    }
    dev.devnum = d->freeDevnum();
    if (dev.devnum < 0) {
        d->error = QStringLiteral("Every device number of the bus is in use.");
        return -1;
    }
    const QString bus = dev.place;
    dev.usbPath = Impl::usbPath(dev.place);
    const QString vid = hex4(spec.vid), pid = hex4(spec.pid);
    const QString devnum = QStringLiteral("%1").arg(dev.devnum, 3, 10, QLatin1Char('0'));
    const int interfaces = spec.withTty ? 2 : 1;
    QStringList usb{QStringLiteral("E: SUBSYSTEM=usb"),
                    QStringLiteral("E: DEVTYPE=usb_device"),
                    QStringLiteral("E: PRODUCT=%1/%2/100")
                        .arg(QString::number(spec.vid, 16), QString::number(spec.pid, 16)),
                    QStringLiteral("E: TYPE=%1/0/0").arg(spec.withTty ? 239 : 0),
                    QStringLiteral("E: ID_VENDOR_ID=") + vid,
                    QStringLiteral("E: ID_MODEL_ID=") + pid,
                    QStringLiteral("A: idVendor=") + vid,
                    QStringLiteral("A: idProduct=") + pid,
                    QStringLiteral("A: bcdDevice=0100"),
                    QStringLiteral("A: bNumInterfaces= %1").arg(interfaces)};
    usb << Impl::numbers(dev.place, dev.devnum);
    if (!spec.serial.isEmpty()) {
        usb << QStringLiteral("E: ID_SERIAL_SHORT=") + spec.serial
            << QStringLiteral("A: serial=") + spec.serial;
    }
    if (!spec.product.isEmpty())
        usb << QStringLiteral("A: product=") + spec.product;
    if (spec.usb) {
        // libusb reads the descriptors from sysfs and opens the node.
        const QString node = QStringLiteral("bus/usb/001/") + devnum;
        // The node path is relative to the bed's /dev. The descriptors go in as hex in an H: line.
        usb << QStringLiteral("N: ") + node << QStringLiteral("E: DRIVER=usb")
            << QStringLiteral("A: bConfigurationValue=1\\n") << QStringLiteral("A: speed=12\\n")
            << QStringLiteral("H: descriptors=") +
                   QString::fromLatin1(spec.usb->descriptors.toHex());
        dev.usbNode = QStringLiteral("/dev/") + node;
        dev.usbfs = std::make_shared<Usbfs>();
        dev.usbfs->function = spec.usb;
        // The handler must be there before the node: a program may open it
        // as soon as the add event arrives.
        dev.ioctl = umockdev_ioctl_base_new();
        // The handler keeps the node's state alive while the bed's thread
        // may still run it, past an unplug.
        g_signal_connect_data(
            dev.ioctl, "handle-ioctl", G_CALLBACK(handleUsbfs),
            new std::shared_ptr<Usbfs>(dev.usbfs),
            [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Usbfs>*>(data); },
            GConnectFlags(0));
        GError* err = nullptr;
        if (!umockdev_testbed_attach_ioctl(d->bed, dev.usbNode.toUtf8().constData(), dev.ioctl,
                                           &err)) {
            d->error = QString::fromUtf8(err ? err->message : "ioctl handler refused");
            g_clear_error(&err);
            g_object_unref(dev.ioctl);
            return -1;
        }
    }
    // A refused record detaches and releases the usbfs handler, so no handler is left on a node
    // that never appeared.
    if (!d->add(record(dev.usbPath, usb))) {
        if (dev.ioctl) {
            umockdev_testbed_detach_ioctl(d->bed, dev.usbNode.toUtf8().constData(), nullptr);
            g_object_unref(dev.ioctl);
        }
        return -1;
    }
    // The interface path joins the place with configuration 1, interface 0, as in 1-3:1.0.
    dev.ifacePath = dev.usbPath + QLatin1Char('/') + bus + QStringLiteral(":1.0");
    const QStringList iface{QStringLiteral("E: SUBSYSTEM=usb"),
                            QStringLiteral("E: DEVTYPE=usb_interface"),
                            QStringLiteral("E: PRODUCT=%1/%2/100")
                                .arg(QString::number(spec.vid, 16), QString::number(spec.pid, 16)),
                            QStringLiteral("E: INTERFACE=%1")
                                .arg(spec.usb ? spec.usb->interfaceType
                                              : QLatin1String(spec.withTty ? "2/2/1" : "3/1/2")),
                            QStringLiteral("A: bInterfaceNumber=00"),
                            QStringLiteral("A: bInterfaceClass=%1")
                                .arg(QLatin1String(spec.usb       ? "fe"
                                                   : spec.withTty ? "02"
                                                                  : "03"))};
    if (!d->add(record(dev.ifacePath, iface)))
        return -1;
    if (spec.withTty) {
        // Reserved now, although the node appears only in addTty, so no other device can take the
        // name in between.
        dev.ttyName = spec.ttyName.isEmpty() ? d->freeTtyName() : spec.ttyName;
        d->given.insert(dev.ttyName);
    }
    const int handle = d->nextHandle++;
    d->devices.insert(handle, dev);
    return handle;
}

bool PlugBed::addTty(int handle) {
    auto it = d->devices.find(handle);
    // Fails for an unknown handle, for a device made without a tty, or for one whose tty is
    // already there.
    if (it == d->devices.end() || it->ttyName.isEmpty() || it->ttyPresent)
        return false;
    Device& dev = *it;
    const QString node = QStringLiteral("/dev/") + dev.ttyName;
    // The handler must be in place before the node exists, or the first
    // openers get plain ENOTTY for every terminal request.
    if (!dev.ioctl) {
        dev.ioctl = umockdev_ioctl_base_new();
        g_signal_connect(dev.ioctl, "handle-ioctl", G_CALLBACK(handleIoctl), &d->modem);
    }
    GError* err = nullptr;
    if (!umockdev_testbed_attach_ioctl(d->bed, node.toUtf8().constData(), dev.ioctl, &err)) {
        d->error = QString::fromUtf8(err ? err->message : "ioctl handler refused");
        g_clear_error(&err);
        return false;
    }
    // The lines start from the initial set for each new tty, replacing any left under the same
    // node.
    d->modem.set(node.toStdString(), ModemLines::initial());
    // The minor is the number after the six-letter prefix: ttyACM3 gives 3.
    const int minor = dev.ttyName.mid(6).toInt();
    dev.ttyPath = dev.ifacePath + QStringLiteral("/tty/") + dev.ttyName;
    const QStringList tty{QStringLiteral("N: ") + dev.ttyName,
                          QStringLiteral("E: SUBSYSTEM=tty"),
                          QStringLiteral("E: DEVNAME=") + node,
                          QStringLiteral("E: MAJOR=166"),
                          QStringLiteral("E: MINOR=%1").arg(minor),
                          QStringLiteral("E: ID_VENDOR_ID=") + hex4(dev.spec.vid),
                          QStringLiteral("E: ID_MODEL_ID=") + hex4(dev.spec.pid),
                          QStringLiteral("E: ID_USB_INTERFACE_NUM=00"),
                          QStringLiteral("A: dev=166:%1").arg(minor)};
    if (!d->add(record(dev.ttyPath, tty))) {
        // On a refused record the handler is detached again, and the device stays without a tty.
        umockdev_testbed_detach_ioctl(d->bed, node.toUtf8().constData(), nullptr);
        return false;
    }
    dev.ttyPresent = true;
    dev.hungUp = false;
    // A program started inside the bed must not inherit the device's end:
    // while it holds a copy, closing ours hangs nothing up.
    if (const int fd = umockdev_testbed_get_dev_fd(d->bed, node.toUtf8().constData()); fd >= 0)
        ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
    return true;
}

// Returns -1 if either step fails. A device whose tty could not be made is unplugged again, so no
// half-made device is left.
int PlugBed::plug(const PlugSpec& spec) {
    const int handle = addUsb(spec);
    if (handle >= 0 && spec.withTty && !addTty(handle)) {
        unplug(handle);
        return -1;
    }
    return handle;
}

void PlugBed::hangUp(int handle) {
    auto it = d->devices.find(handle);
    // Does nothing for an unknown device, one without a tty, or one already hung up. The device
    // stays plugged and ttyPresent stays true.
    if (it == d->devices.end() || !it->ttyPresent || it->hungUp)
        return;
    const int fd = masterFd(handle);
    if (fd >= 0) {
        // Closing the master hangs the tty up; /dev/null keeps the number the
        // bed will close later.
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    it->hungUp = true;
}

// Removal events go out child first: tty, interface, device. Only then are the handlers detached
// and the records removed one by one.
void PlugBed::unplug(int handle) {
    auto it = d->devices.find(handle);
    if (it == d->devices.end())
        return;
    Device dev = *it;
    // Children go first, as the kernel reports them.
    if (dev.ttyPresent) {
        // Hung up first, so a program holding the tty open sees it vanish.
        hangUp(handle);
        d->uevent(dev.ttyPath, "remove");
    }
    d->uevent(dev.ifacePath, "remove");
    d->uevent(dev.usbPath, "remove");
    if (dev.ttyPresent)
        umockdev_testbed_detach_ioctl(
            d->bed, (QStringLiteral("/dev/") + dev.ttyName).toUtf8().constData(), nullptr);
    if (!dev.usbNode.isEmpty())
        umockdev_testbed_detach_ioctl(d->bed, dev.usbNode.toUtf8().constData(), nullptr);
    // One by one: taking only the parent away leaves the children's class
    // links behind, and the next device with the same tty name would clash.
    auto remove = [&](const QString& devpath) {
        umockdev_testbed_remove_device(d->bed,
                                       (QStringLiteral("/sys") + devpath).toUtf8().constData());
    };
    if (dev.ttyPresent) {
        remove(dev.ttyPath);
        d->forgetPty(dev.ttyName.mid(6).toInt());
        // Its handler is detached: nothing asks for its lines any more.
        d->modem.forget((QStringLiteral("/dev/") + dev.ttyName).toStdString());
    }
    remove(dev.ifacePath);
    remove(dev.usbPath);
    // umockdev leaves the usbfs node behind; its number may come round again.
    if (!dev.usbNode.isEmpty())
        QFile::remove(d->root() + dev.usbNode);
    // Releases the bed's own reference. A Usbfs lives on until its connection frees the shared_ptr
    // it holds.
    if (dev.ioctl)
        g_object_unref(dev.ioctl);
    d->devices.erase(it);
}

// Adds a hub with 1 to 15 ports at the next free root port and returns that port's number; for
// place 1-4 it returns 4, and devices can then go at 1-4.1 to 1-4.N. Returns -1 for a bad port
// count, a full bus or a refused record.
int PlugBed::plugHub(int ports) {
    if (!d->bed || ports < 1 || ports > 15)
        return -1;
    const QString place = d->freeRootPlace();
    Impl::Hub hub;
    hub.ports = ports;
    hub.devnum = d->freeDevnum();
    if (hub.devnum < 0) {
        d->error = QStringLiteral("Every device number of the bus is in use.");
        return -1;
    }
    // A plain full-speed hub; no program here looks further than its class.
    const QString path = Impl::usbPath(place);
    QStringList usb{
        QStringLiteral("E: SUBSYSTEM=usb"),        QStringLiteral("E: DEVTYPE=usb_device"),
        QStringLiteral("E: PRODUCT=5e3/608/6060"), QStringLiteral("E: TYPE=9/0/1"),
        QStringLiteral("E: DRIVER=usb"),           QStringLiteral("E: ID_VENDOR_ID=05e3"),
        QStringLiteral("E: ID_MODEL_ID=0608"),     QStringLiteral("A: idVendor=05e3"),
        QStringLiteral("A: idProduct=0608"),       QStringLiteral("A: bDeviceClass=09"),
        QStringLiteral("A: bNumInterfaces= 1"),    QStringLiteral("A: maxchild=%1").arg(ports)};
    usb << Impl::numbers(place, hub.devnum);
    if (!d->add(record(path, usb)))
        return -1;
    const QStringList iface{
        QStringLiteral("E: SUBSYSTEM=usb"),       QStringLiteral("E: DEVTYPE=usb_interface"),
        QStringLiteral("E: DRIVER=hub"),          QStringLiteral("E: INTERFACE=9/0/0"),
        QStringLiteral("A: bInterfaceNumber=00"), QStringLiteral("A: bInterfaceClass=09")};
    if (!d->add(record(path + QLatin1Char('/') + place + QStringLiteral(":1.0"), iface)))
        return -1;
    // Registered only after both records are in, so a failed hub is never offered as a parent.
    d->hubs.insert(place, hub);
    return place.mid(2).toInt();
}

QList<int> PlugBed::handles() const {
    return d->devices.keys();
}

const PlugSpec* PlugBed::spec(int handle) const {
    auto it = d->devices.constFind(handle);
    // The pointer points into the map and stays valid no longer than the device does.
    return it == d->devices.cend() ? nullptr : &it->spec;
}

QString PlugBed::ttyName(int handle) const {
    // These accessors use value(), so an unknown handle gives a default Device: empty strings, and
    // usbSyspath then returns just "/sys".
    return d->devices.value(handle).ttyName;
}
QString PlugBed::usbSyspath(int handle) const {
    return QStringLiteral("/sys") + d->devices.value(handle).usbPath;
}
QString PlugBed::usbNode(int handle) const {
    return d->devices.value(handle).usbNode;
}
QString PlugBed::usbPlace(int handle) const {
    return d->devices.value(handle).place;
}
QString PlugBed::busAddress(int handle) const {
    const auto it = d->devices.constFind(handle);
    // Bus and device number as "1,5" for devnum 5; empty for an unknown handle.
    return it == d->devices.cend() ? QString() : QStringLiteral("1,%1").arg(it->devnum);
}
QString PlugBed::ttySyspath(int handle) const {
    const Device dev = d->devices.value(handle);
    return dev.ttyPresent ? QStringLiteral("/sys") + dev.ttyPath : QString();
}
bool PlugBed::ttyPresent(int handle) const {
    return d->devices.value(handle).ttyPresent;
}

int PlugBed::masterFd(int handle) const {
    const Device dev = d->devices.value(handle);
    // The bed's end of the tty's pty, or -1 when no tty is present. After hangUp this number
    // refers to /dev/null.
    if (!dev.ttyPresent || !d->bed)
        return -1;
    return umockdev_testbed_get_dev_fd(
        d->bed, (QStringLiteral("/dev/") + dev.ttyName).toUtf8().constData());
}

int PlugBed::modemLines(int handle) const {
    const Device dev = d->devices.value(handle);
    // 0 for an unknown handle or a device without a tty name. Otherwise the kept lines, or the
    // initial set when none are stored.
    return dev.ttyName.isEmpty()
               ? 0
               : d->modem.get((QStringLiteral("/dev/") + dev.ttyName).toStdString());
}
