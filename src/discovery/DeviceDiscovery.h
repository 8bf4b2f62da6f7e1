#pragma once

#include "link/DeviceConnection.h"

#include <QString>
#include <QStringList>
#include <functional>

class QObject;

// Finds the device for the connection: the port search at start-up, and what
// a USB arrival or removal does to the port list, the port and the record of
// the connected device. It drives the connection only through its public
// interface, so the link knows nothing of discovery.
class DeviceDiscovery {
public:
    explicit DeviceDiscovery(DeviceConnection& connection);

    // Fills the port list with the ports of the known devices and opens the first.
    void ConnectFirstPort();
    void USBArrival(QObject* Sender, const QString& Portinfo);
    void USBRemove(QObject* Sender, const QString& Portinfo);

    // Test seams for the port lookup and the discovery pauses.
    std::function<void(QStringList&)> fillPortList;
    unsigned arrivalPauseMs = 500;
    unsigned removalPauseMs = 800;

private:
    DeviceConnection& c_;
    // Ports a removal's search found that were not listed before it: their
    // devices' arrivals may still be waiting to be handled.
    QStringList unannounced_;
};
