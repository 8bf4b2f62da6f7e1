// The connection's reaction to the port list, USB arrivals and removals, and
// the reconnection timer.
#include "core/Translate.h"
#include "discovery/PortLookup.h"
#include "link/DeviceConnection.h"

// The port is always closed first. It is reopened on the selected item after 100 ms, and with no
// selection (selected_ < 0) it stays closed.
void DeviceConnection::portListChange() {
    try {
        ComPort.Close();
        view_->setVersionLabel(Tr("connecting..."));
        WaitMilliseconds(100);
        if (selected_ >= 0) {
            ComPort.setPort(items_[selected_]);
            ComPort.Open();
        }
    } catch (const std::exception&) {
        // The port is gone or in use: it stays closed and the user may pick it again.
    }
}

// Same start-up search as DeviceDiscovery's, but through this connection's own fillPortList and
// items_.
void DeviceConnection::ConnectFirstPort() {
    QStringList found;
    fillPortList(found);
    setPortItems(found);
    if (!items_.isEmpty()) {
        selectPort(0);
        ComPort.setPort(items_[0]);
        portListChange();
    }
}

void DeviceConnection::USBArrival(QObject*, const QString& Portinfo) {
    // A tty name has no VID_ marker, so vid and pid are 0 here.
    const int32_t vid = HexValueAfter(QStringLiteral("VID_"), Portinfo);
    const int32_t pid = HexValueAfter(QStringLiteral("PID_"), Portinfo);
    const DeviceIdentity* id = findIdentity(vid, pid);
    if (!id)
        return;

    if (id->device != TDeviceEnum::deBootloader) {
        const TController previous = ConnectedDevice.Controller;
        view_->setWaitCursor(true);
        struct RestoreCursor {
            DeviceView* v;
            ~RestoreCursor() { v->setWaitCursor(false); }
        } restore{view_};
        // The port is closed and the pause is waited out before the search, giving the new
        // device's tty time to appear. The port chosen is the first found one that was not listed
        // before.
        ComPort.Close();
        WaitMilliseconds(arrivalPauseMs);
        QStringList found, fresh;
        fillPortList(found);
        ListNewPorts(found, items_, fresh);
        setPortItems(found);
        if (!fresh.isEmpty()) {
            const int index = int(items_.indexOf(fresh.first()));
            selectPort(index);
            ComPort.setPort(fresh.first());
            // fresh comes from found, which is now the item list, so the index normally names a
            // real entry.
            if (selected_ >= 0)
                portListChange();
        }
        SetDeviceInfo(vid, pid);
        // previous was saved before SetDeviceInfo, so device windows close only when the
        // controller really changes.
        if (previous != id->controller)
            view_->closeDeviceWindows();
        ConnectedDevice.Controller = id->controller;
        ConnectedDevice.Device = id->device;
        return;
    }

    // A bootloader arrival touches no port; it only records the device and readies the firmware
    // action.
    ConnectedDevice.Device = TDeviceEnum::deBootloader;
    view_->showPicture(QString::fromLatin1(kNoDevicePicture));
    if (ConnectedDevice.Controller != id->controller)
        view_->closeDeviceWindows();
    ConnectedDevice.Controller = id->controller;
    view_->setBootloaderReady();
}

void DeviceConnection::USBRemove(QObject*, const QString& Portinfo) {
    const int32_t vid = HexValueAfter(QStringLiteral("VID_"), Portinfo);
    const int32_t pid = HexValueAfter(QStringLiteral("PID_"), Portinfo);
    // The pause comes before the identity check, so every removal, even of an unrelated device,
    // waits removalPauseMs.
    WaitMilliseconds(removalPauseMs);
    if (!isApplicationIdentity(vid, pid))
        return;
    try {
        ReconnectionTimer.stop();
        view_->setFirmwareActionEnabled(false);
        ConnectedDevice.Device = TDeviceEnum::deNone;
        ConnectedDevice.Controller = TController::nocontroller;
        view_->showPicture(QString::fromLatin1(kNoDevicePicture));
        view_->clearDeviceCaptions();
        view_->showNoDevicePage();
        setPortItems({});
        view_->closeDeviceWindows();
    } catch (const std::exception&) {
        // The rest of the reset is skipped; the page refresh below still runs.
    }
    // This runs after the try block even if the reset threw, and the fresh search follows it.
    view_->updateDevicePage();
    ConnectFirstPort();
}

void DeviceConnection::ReconnectionTimerTimer() {
    // The timer is stopped first so it fires once per start; the port then reopens after
    // reconnectPauseMs.
    ReconnectionTimer.stop();
    WaitMilliseconds(reconnectPauseMs);
    ComPort.Open();
}
