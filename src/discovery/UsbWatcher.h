#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QSocketNotifier;
struct udev;
struct udev_monitor;

using TPortEvent = std::function<void(QObject* Sender, const QString& Port)>;

// Watches USB arrivals and removals through a udev monitor. A USB device
// event is handed on as
//   \\?\USB#VID_3A5D&PID_8003#<serial or devpath>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
// and a tty event as its plain port name (ttyACM0). An exception from a
// handler goes to the standard error report and no further.
class TComponentUSB : public QObject {
    Q_OBJECT
public:
    explicit TComponentUSB(QObject* Owner = nullptr);
    ~TComponentUSB() override;

    TPortEvent OnUSBArrival;
    TPortEvent OnUSBRemove;

private:
    void readEvents();

    struct udev* udev_ = nullptr;
    struct udev_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
};
