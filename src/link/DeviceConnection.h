#pragma once

#include "core/Devices.h"
#include "link/ComPort.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

// How the last identification ended.
enum class LinkState { NotConnected, Identified, Reconnecting, Unrecognised };

// The connection to the attached device: the port, identification, the
// connection state and the port list. Discovery (DeviceDiscovery) drives it on
// USB arrivals and removals. No widgets and no texts for the screen: it says
// what happened by its signals, and whoever shows it words it.
class DeviceConnection : public QObject {
    Q_OBJECT
public:
    explicit DeviceConnection(QObject* parent = nullptr);

    TComPort ComPort;
    TDeviceInfo ConnectedDevice;
    QByteArray DeviceString;
    int16_t Version_Major = 0;
    uint8_t Version_Minor = 0;
    bool Communication = false;
    QTimer ReconnectionTimer;

    // Runs inside ComPort.Open(): asks "*D" and "*V", recognises the model.
    void ComPortAfterOpen();
    void SetDeviceInfo(int32_t VID, int32_t PID);
    LinkState lastState() const { return lastState_; }
    // Grows with every opening of the port: a unit without a serial number is
    // the one identified only while this number stays.
    quint64 connectionNumber() const { return ComPort.openings(); }
    // The port identification closed itself (no version, or version 0.0); it
    // stays closed until the next opening. Empty when there is none.
    const QString& portLeftClosed() const { return leftClosed_; }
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

signals:
    // Identification runs (the busy indicator).
    void busyChanged(bool on);
    // The identification text, growing as it arrives; empty when cleared.
    void deviceTextChanged(const QString& text);
    // The state of the link: the version is known from Unrecognised on.
    void linkStateChanged(LinkState state);
    // The chosen port is being opened.
    void connecting();
    // A known model was recognised (or set by discovery).
    void deviceRecognised(TDeviceEnum device);
    // The record was emptied: no device.
    void deviceCleared();
    // An identification has ended, whatever it found; the session's sequence
    // after it (infrared code, firmware files, page) starts here.
    void identificationEnded();
    void portsChanged(const QStringList& items, int selected);

private:
    void identify();
    void setState(LinkState state);
    QByteArray readLine(const std::function<void(const QByteArray&)>& grown = {});

    QStringList items_;
    int selected_ = -1;
    LinkState lastState_ = LinkState::NotConnected;
    QString leftClosed_;
};
