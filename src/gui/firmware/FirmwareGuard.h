#pragma once

#include "discovery/PortLookup.h"
#include "firmware/FirmwareUpdate.h"
#include "firmware/ListKeeping.h"
#include "firmware/Recovery.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class RecoveryPage;
class DeviceSession;
class TFormFirmwareUpdate;

// What keeps a firmware update from costing a technician a receiver's list or
// a device: the list kept before the update and offered back after an EEPROM
// write, and the recovery page for a device left in its bootloader.
class FirmwareGuard : public QObject {
    Q_OBJECT
public:
    FirmwareGuard(DeviceSession& session, TFormFirmwareUpdate& window, QObject* parent);

    RecoveryPage* page = nullptr; // one of the main window's device pages
    // The device page while an update has the device away or in its bootloader.
    QLabel* updatingPage = nullptr;

    // The update window has closed.
    void updateWindowClosed();
    // Discovery and identification.
    void bootloaderArrived();
    void bootloaderLeft();
    void deviceIdentified();
    void devicePageShown(); // the page refresh, its list read included, has ended
    // Start-up: a device that waits in its bootloader already.
    void checkAttachedBootloader();
    // Whether the device pages show the recovery page for deBootloader.
    bool recoveryShown() const { return recovery_; }
    // The page the device pages show instead of the no-device page, and the
    // caption beside it; none when the no-device page is right.
    QWidget* pageInstead(TDeviceEnum device) const;
    QString pageCaption() const;

    const KeptList& keptList() const;
    // A kept list not yet back in its receiver: offered whenever it is
    // identified, named on its page, kept until written back or discarded.
    bool listPending() const;
    // The line on the receiver page while a list is owed to the receiver
    // attached, with its commands; hidden otherwise.
    QWidget* pendingPanel = nullptr;
    QLabel* pendingText = nullptr;
    QPushButton* pendingWriteButton = nullptr;
    QPushButton* pendingDiscardButton = nullptr;
    // Where owed lists are kept, the unit attached now and every attached
    // unit; tests replace them.
    QString pendingFolder = pendingListFolder();
    std::function<AttachedUnit()> unitNow;
    std::function<QList<AttachedDevice>()> findAttached = attachedDevices;
    // Where attached bootloaders are looked for; tests replace it.
    std::function<QList<AttachedBootloader>()> findBootloaders = attachedBootloaders;
    // How long a launched device may take to leave its bootloader.
    int launchGraceMs = 5000;

signals:
    // What the device pages show changed: the recovery page came or went.
    void pageChanged();

private:
    void showRecovery();
    void offerPendingList();
    // What is owed to the receiver attached now, when it can be told apart
    // from every other attached unit.
    std::optional<PendingList> pendingForAttached() const;
    void showPending();
    void writePendingBack(bool ask);
    void discardPending();
    void retranslate() const;
    void startRecovery(const QString& file, bool eeprom);
    FirmwareUpdate& update() const;
    // A device page (not the no-device page or the bootloader's) is shown.
    bool deviceShown() const;
    // An update expects its device back: the no-device page would mislead.
    bool deviceExpected() const;

    DeviceSession& session_;
    TFormFirmwareUpdate& window_;
    bool bootloaderPresent_ = false;
    bool recovery_ = false;
    bool offerArmed_ = false;
    bool offerDue_ = false; // once per identification
    QTimer afterUpdate_;
    bool offering_ = false;
};
