#pragma once

#include "core/Devices.h"
#include "link/ComPort.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

// What the connection shows. The main window implements it; the command-line
// tool leaves it at the silent defaults.
class DeviceView {
public:
    virtual ~DeviceView() = default;
    virtual void showBusy(bool /*on*/) {}                   // the busy indicator
    virtual void setDeviceLabel(const QString& /*text*/) {} // identification text
    virtual void setVersionLabel(const QString& /*text*/) {}
    virtual void showPicture(const QString& /*name*/) {}
    virtual void showNoDevicePage() {}
    // Forget what the pages showed of the last device.
    virtual void clearDeviceDetails() {}
    // Removal: empty the model name, identification text and link state.
    virtual void clearDeviceCaptions() {}
    virtual void updateDevicePage() {}
    // An identification has just ended; the page refresh that follows shows
    // its device afresh.
    virtual void identificationDone() {}
    virtual void setFirmwareActionEnabled(bool /*on*/) {}
    virtual void closeDeviceWindows() {}
    virtual void setBootloaderReady() {}
    virtual void bootloaderLeft() {} // a bootloader identity was removed
    virtual void setWaitCursor(bool /*on*/) {}
    virtual void portListChanged(const QStringList& /*items*/, int /*selected*/) {}
};

// How the last identification ended.
enum class LinkState { NotConnected, Identified, Reconnecting, Unrecognised };

// The connection to the attached device: the port, identification, the
// connection state and the port list. Discovery (DeviceDiscovery) drives it on
// USB arrivals and removals. No widgets: the window shows it through DeviceView.
class DeviceConnection : public QObject {
    Q_OBJECT
public:
    explicit DeviceConnection(DeviceView* view = nullptr, QObject* parent = nullptr);

    void setView(DeviceView* view) { view_ = view ? view : &silent_; }
    DeviceView& view() const { return *view_; }

    TComPort ComPort;
    TDeviceInfo ConnectedDevice;
    QByteArray DeviceString;
    int16_t Version_Major = 0;
    uint8_t Version_Minor = 0;
    bool Communication = false;
    QTimer ReconnectionTimer;

    // Later parts hook in here: the infrared read when a QA5 is recognised,
    // and the firmware availability check at the end of identification.
    std::function<void()> GetIRCode;
    std::function<void()> RefreshFirmwareFiles;

    // Runs inside ComPort.Open(): asks "*D" and "*V", recognises the model.
    void ComPortAfterOpen();
    void SetDeviceInfo(int32_t VID, int32_t PID);
    LinkState lastState() const { return lastState_; }
    bool firmwareAtLeast(int major, int minor) const {
        return VersionAtLeast(Version_Major, Version_Minor, major, minor);
    }

    // The port list (kept sorted without regard to case) and its selection.
    const QStringList& portItems() const { return items_; }
    int selectedPort() const { return selected_; }
    void setPortItems(const QStringList& items);
    void selectPort(int index);

    // The port chosen in the list: close, then open the selected port (which
    // identifies its device). A port that can't be opened stays closed.
    void portListChange();
    void ReconnectionTimerTimer();

    // Test seam for the pause before a reconnection.
    unsigned reconnectPauseMs = 500;

private:
    void identify();
    QByteArray readLine(const std::function<void(const QByteArray&)>& grown = {});
    void notifyPorts();

    DeviceView silent_;
    DeviceView* view_;
    QStringList items_;
    int selected_ = -1;
    LinkState lastState_ = LinkState::NotConnected;
};
