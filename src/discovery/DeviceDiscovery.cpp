#include "discovery/DeviceDiscovery.h"

#include "discovery/PortLookup.h"

DeviceDiscovery::DeviceDiscovery(DeviceConnection& connection) : c_(connection) {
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
    const int32_t vid = HexValueAfter(QStringLiteral("VID_"), Portinfo);
    const int32_t pid = HexValueAfter(QStringLiteral("PID_"), Portinfo);
    const DeviceIdentity* id = findIdentity(vid, pid);
    if (!id)
        return;
    DeviceView& view = c_.view();
    TDeviceInfo& device = c_.ConnectedDevice;

    if (id->device != TDeviceEnum::deBootloader) {
        const TController previous = device.Controller;
        view.setWaitCursor(true);
        struct RestoreCursor {
            DeviceView& v;
            ~RestoreCursor() { v.setWaitCursor(false); }
        } restore{view};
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
            view.closeDeviceWindows();
        device.Controller = id->controller;
        device.Device = id->device;
        return;
    }

    device.Device = TDeviceEnum::deBootloader;
    view.showPicture(QString::fromLatin1(kNoDevicePicture));
    if (device.Controller != id->controller)
        view.closeDeviceWindows();
    device.Controller = id->controller;
    view.setBootloaderReady();
}

void DeviceDiscovery::USBRemove(QObject*, const QString& Portinfo) {
    const int32_t vid = HexValueAfter(QStringLiteral("VID_"), Portinfo);
    const int32_t pid = HexValueAfter(QStringLiteral("PID_"), Portinfo);
    qCDebug(lcDiscovery).noquote() << "removal" << Portinfo;
    WaitMilliseconds(removalPauseMs);
    DeviceView& view = c_.view();
    if (isBootloaderIdentity(vid, pid))
        view.bootloaderLeft();
    if (!isApplicationIdentity(vid, pid))
        return;
    const QStringList known = c_.portItems();
    try {
        c_.ReconnectionTimer.stop();
        view.setFirmwareActionEnabled(false);
        c_.ConnectedDevice.Device = TDeviceEnum::deNone;
        c_.ConnectedDevice.Controller = TController::nocontroller;
        view.showPicture(QString::fromLatin1(kNoDevicePicture));
        view.clearDeviceCaptions();
        view.showNoDevicePage();
        c_.setPortItems({});
        view.closeDeviceWindows();
    } catch (const std::exception&) {
        // The rest of the reset is skipped; the page refresh below still runs.
    }
    view.updateDevicePage();
    ConnectFirstPort();
    ListNewPorts(c_.portItems(), known, unannounced_);
}
