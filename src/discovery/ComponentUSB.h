#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class QSocketNotifier;
struct udev;
struct udev_monitor;

using TPortEvent = std::function<void(QObject* Sender, const QString& Port)>;

// Watches USB arrivals and removals through a udev monitor. A USB device
// event is handed on as
//   \\?\USB#VID_3A5D&PID_8003#<serial or bus place>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
// and a tty event as its plain port name (ttyACM0). An exception from a
// handler goes to the standard error report and no further.
class TComponentUSB : public QObject {
    Q_OBJECT
public:
    explicit TComponentUSB(QObject* Owner = nullptr);
    ~TComponentUSB() override;

    TPortEvent OnUSBArrival;
    TPortEvent OnUSBRemove;

    // Whether the monitor is listening; a failed set-up is not reported
    // otherwise, and only the start-up search and the user's choice connect.
    bool listening() const { return notifier_ != nullptr; }

private:
    void readEvents();

    struct udev* udev_ = nullptr;
    struct udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
};

// The device interface name of a USB device, as the arrival and removal
// handlers parse it. Instance is the serial number or the place on the bus.
QString usbDeviceInterfaceName(int32_t vid, int32_t pid, const QString& instance);

// Vendor and product from a uevent PRODUCT value ("3a5d/8003/100"); false
// when it does not hold two hex numbers.
bool parseUsbProduct(const QString& product, int32_t& vid, int32_t& pid);
