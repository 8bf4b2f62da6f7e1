#pragma once

// A umockdev testbed with fake USB devices of the family: the USB device,
// its CDC interface and its ttyACM child, whose node is a pseudo-terminal
// that behaves as a serial port (exclusive mode, termios, modem lines). The
// program under test talks to /dev/<tty> as usual; the master end is ours.
//
// The process must run under umockdev-wrapper (LD_PRELOAD of the umockdev
// preload library) for the program to see the testbed.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// A device whose endpoint 0 a program reaches through usbfs, as libusb does:
// it gets a /dev/bus/usb/BBB/DDD node, its descriptors in sysfs, and its
// control transfers answered here (on the testbed's own thread).
struct UsbFunction {
    QByteArray descriptors; // device and configuration descriptors
    QString interfaceType;  // INTERFACE=class/subclass/protocol of interface 0
    // The answer to one control transfer (see DfuBootloader::control);
    // nothing: the endpoint stalls.
    std::function<std::optional<QByteArray>(const uint8_t setup[8], const QByteArray& data)>
        control;
    std::function<void()> released; // the program let go of the interface
};

struct PlugSpec {
    int32_t vid = 0x3A5D;
    int32_t pid = 0x8003;
    QString serial;  // USB serial number; empty: none
    QString product; // USB product text
    bool withTty = true;
    QString ttyName; // empty: the next free ttyACMn from the bed's base
    // Its USB place, the sysfs name of the USB device: "1-3" on port 3 of the
    // root hub, "1-3.2" on port 2 of a hub plugged there (see plugHub). Empty:
    // the next free port of the root hub. A device plugged where another was
    // before gets the same name and a new device number, as on a real bus.
    QString place;
    std::shared_ptr<UsbFunction> usb; // with a usbfs node (no tty then)
};

class PlugBed {
public:
    PlugBed();
    ~PlugBed();
    PlugBed(const PlugBed&) = delete;
    PlugBed& operator=(const PlugBed&) = delete;

    bool valid() const;
    QString error() const;
    QString rootDir() const;

    // First number of the ttyACMn names handed out (two beds at the same time
    // need distinct names: QSerialPort's lock files live outside the bed).
    void setTtyBase(int base);

    // Adds the USB device and its interface and sends their add events;
    // returns its handle, or -1 (see error()). The tty follows with addTty(),
    // as a real kernel adds it a moment later.
    int addUsb(const PlugSpec& spec);
    bool addTty(int handle);
    // Both at once.
    int plug(const PlugSpec& spec);

    // Remove events for the tty, the interface and the device, the tty hung
    // up (the master end now reads as /dev/null), the devices gone.
    void unplug(int handle);
    // Sends remove events and takes the devices away without hanging up the
    // tty first; hangUp() does that part alone.
    void hangUp(int handle);

    // A hub with that many ports on the next free port of the root hub; its
    // devices go to places "1-H.1" .. "1-H.<ports>". Returns H, or -1.
    int plugHub(int ports);

    QList<int> handles() const;
    const PlugSpec* spec(int handle) const;
    QString ttyName(int handle) const;    // ttyACM0; empty without tty
    QString usbSyspath(int handle) const; // /sys/devices/...
    QString ttySyspath(int handle) const;
    QString usbNode(int handle) const;  // /dev/bus/usb/001/002; empty without one
    QString usbPlace(int handle) const; // "1-3.2"
    // "1,7": bus and device number in decimal, as dfu-programmer's
    // target:usb-bus,usb-addr takes them.
    QString busAddress(int handle) const;
    bool ttyPresent(int handle) const;
    // Master end of the tty's pseudo-terminal, or -1; owned by the bed.
    int masterFd(int handle) const;
    // TIOCM_* bits of the tty as the program last set them.
    int modemLines(int handle) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
