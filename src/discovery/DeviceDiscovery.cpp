#include "discovery/DeviceDiscovery.h"

#include "discovery/PortLookup.h"

DeviceDiscovery::DeviceDiscovery(DeviceConnection& connection, QObject* parent)
    : QObject(parent), c_(connection) {
    fillPortList = [](QStringList& list) { FillPortList(list); };
}

void DeviceDiscovery::ConnectFirstPort() {
    QStringList found;
    fillPortList(found);
    c_.setPortItems(found);
    if (!c_.portItems().isEmpty()) {
        c_.selectPort(0);
        c_.ComPort.setPort(c_.portItems().first());
        c_.portListChange();
    }
}

void DeviceDiscovery::USBArrival(QObject*, const QString& Portinfo) {
    if (Portinfo.startsWith(QLatin1String("tty"))) {
        lateTty(Portinfo);
        return;
    }
    const int32_t vid = HexValueAfter(QStringLiteral("VID_"), Portinfo);
    const int32_t pid = HexValueAfter(QStringLiteral("PID_"), Portinfo);
    const DeviceIdentity* id = findIdentity(vid, pid);
    if (!id)
        return;
    TDeviceInfo& device = c_.ConnectedDevice;

    if (id->device != TDeviceEnum::deBootloader) {
        const TController previous = device.Controller;
        emit searching(true);
        struct RestoreCursor {
            DeviceDiscovery* d;
            ~RestoreCursor() { emit d->searching(false); }
        } restore{this};
        c_.ComPort.Close();
        WaitMilliseconds(arrivalPauseMs);
        QStringList found, fresh;
        fillPortList(found);
        ListNewPorts(found, c_.portItems(), fresh);
        // Nothing new, as when the device came during the last removal's pause
        // and that removal's search took its port: that port is this
        // arrival's, not one to leave closed.
        if (fresh.isEmpty())
            for (const QString& port : std::as_const(unannounced_))
                if (found.contains(port))
                    fresh << port;
        unannounced_.clear();
        qCDebug(lcDiscovery).noquote()
            << "arrival" << Portinfo << "ports:" << found.join(',') << "new:" << fresh.join(',');
        c_.setPortItems(found);
        if (!fresh.isEmpty()) {
            c_.selectPort(int(c_.portItems().indexOf(fresh.first())));
            c_.ComPort.setPort(fresh.first());
            if (c_.selectedPort() >= 0)
                c_.portListChange();
        }
        c_.SetDeviceInfo(vid, pid);
        if (previous != id->controller)
            emit deviceWindowsStale();
        device.Controller = id->controller;
        device.Device = id->device;
        return;
    }

    device.Device = TDeviceEnum::deBootloader;
    if (device.Controller != id->controller)
        emit deviceWindowsStale();
    device.Controller = id->controller;
    emit bootloaderArrived();
}

// A device's tty normally comes within its USB arrival's pause, and that
// arrival's search lists it. One that comes later (a slow driver, or a device
// whose USB arrival came before the watcher started and whose tty after the
// start-up search) is opened when it appears, unless a port is open already.
void DeviceDiscovery::lateTty(const QString& tty) {
    if (c_.ComPort.Connected() || c_.Communication || c_.portItems().contains(tty))
        return;
    QStringList found;
    fillPortList(found);
    if (!found.contains(tty))
        return; // not a port of the family's devices
    qCDebug(lcDiscovery).noquote() << "late tty" << tty << "ports:" << found.join(',');
    c_.setPortItems(found);
    c_.selectPort(int(c_.portItems().indexOf(tty)));
    c_.ComPort.setPort(tty);
    if (c_.selectedPort() >= 0)
        c_.portListChange();
}

void DeviceDiscovery::USBRemove(QObject*, const QString& Portinfo) {
    const int32_t vid = HexValueAfter(QStringLiteral("VID_"), Portinfo);
    const int32_t pid = HexValueAfter(QStringLiteral("PID_"), Portinfo);
    qCDebug(lcDiscovery).noquote() << "removal" << Portinfo;
    WaitMilliseconds(removalPauseMs);
    if (isBootloaderIdentity(vid, pid))
        emit bootloaderLeft();
    if (!isApplicationIdentity(vid, pid))
        return;
    const QStringList known = c_.portItems();
    try {
        c_.ReconnectionTimer.stop();
        c_.ConnectedDevice.Device = TDeviceEnum::deNone;
        c_.ConnectedDevice.Controller = TController::nocontroller;
        emit deviceRemoved();
        c_.setPortItems({});
        emit deviceWindowsStale();
    } catch (const std::exception&) {
        // The rest of the reset is skipped; the page refresh below still runs.
    }
    emit removalHandled();
    ConnectFirstPort();
    ListNewPorts(c_.portItems(), known, unannounced_);
}
