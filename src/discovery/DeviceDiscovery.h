#pragma once

#include "link/DeviceConnection.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// Finds the device for the connection: the port search at start-up, and what
// a USB arrival or removal does to the port list, the port and the record of
// the connected device. It drives the connection only through its public
// interface, so the link knows nothing of discovery. What it does beyond the
// connection it says by its signals.
class DeviceDiscovery : public QObject {
    Q_OBJECT
public:
    explicit DeviceDiscovery(DeviceConnection& connection, QObject* parent = nullptr);

    // Fills the port list with the ports of the known devices and opens the first.
    void ConnectFirstPort();
    void USBArrival(QObject* Sender, const QString& Portinfo);
    void USBRemove(QObject* Sender, const QString& Portinfo);

    // Test seams for the port lookup and the discovery pauses.
    std::function<void(QStringList&)> fillPortList;
    unsigned arrivalPauseMs = 500;
    unsigned removalPauseMs = 800;

signals:
    // An arrival is being handled (the wait cursor).
    void searching(bool on);
    // Windows of the last device (the firmware update) belong to another one now.
    void deviceWindowsStale();
    // A device waits in its bootloader, or its bootloader identity was removed.
    void bootloaderArrived();
    void bootloaderLeft();
    // The connected device was pulled: its record is emptied, the port list
    // follows, then the page is refreshed.
    void deviceRemoved();
    void removalHandled();

private:
    void lateTty(const QString& tty);

    DeviceConnection& c_;
    // Ports a removal's search found that were not listed before it: their
    // devices' arrivals may still be waiting to be handled.
    QStringList unannounced_;
};
