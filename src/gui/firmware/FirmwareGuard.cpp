#include "gui/firmware/FirmwareGuard.h"

#include "core/ErrorReport.h"
#include "core/ProgramName.h"
#include "core/Translate.h"
#include "gui/app/MainForm.h"
#include "gui/common/Dialogs.h"
#include "gui/firmware/FormFirmwareUpdate.h"
#include "gui/firmware/RecoveryPage.h"
#include "transmitters/SettingCommands.h"
#include "transmitters/TransmitterListFile.h"

#include <QCoreApplication>
#include <QStackedWidget>

FirmwareGuard::FirmwareGuard(TMainform& main) : QObject(&main), main_(main) {
    page = new RecoveryPage;
    page->onWrite = [this](const QString& file, bool eeprom) {
        guarded([&] { startRecovery(file, eeprom); });
    };
    afterUpdate_.setSingleShot(true);
    // A device the update left in its bootloader (a failed launch, a run
    // that never came to it) is offered for recovery once the window is gone.
    connect(&afterUpdate_, &QTimer::timeout, this, [this] {
        if (bootloaderPresent_ && main_.ConnectedDevice.Device == TDeviceEnum::deBootloader &&
            !main_.FormFirmwareUpdate->isVisible())
            showRecovery();
    });
}

bool FirmwareGuard::keepListBeforeUpdate() {
    kept_ = KeptList{};
    if (main_.ConnectedDevice.Device != TDeviceEnum::deQB5)
        return true;
    kept_ = keepListBeforeFirmware(
        main_.ComPort, [] { QCoreApplication::processEvents(); }, programCaption());
    if (kept_.read)
        return true;
    if (main_.FormFirmwareUpdate->StopUpdate())
        return false; // aborted while reading: nothing to ask
    return CenteredMessageDlg(noListCopyQuestion(kept_), TMsgDlgType::mtWarning,
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void FirmwareGuard::updateEnded(const FlashResult& result) {
    if (result.eepromRun && kept_.read)
        kept_.eepromWritten = true;
}

void FirmwareGuard::updateWindowClosed() {
    afterUpdate_.start(launchGraceMs);
}

void FirmwareGuard::bootloaderArrived() {
    bootloaderPresent_ = true;
    // The update's own bootloader: the procedure takes it.
    if (main_.FormFirmwareUpdate->flashing())
        return;
    showRecovery();
}

void FirmwareGuard::bootloaderLeft() {
    bootloaderPresent_ = false;
    if (!recovery_)
        return;
    recovery_ = false;
    if (main_.ConnectedDevice.Device == TDeviceEnum::deBootloader)
        main_.UpdateDevicePage();
}

void FirmwareGuard::showRecovery() {
    recovery_ = true;
    page->showFor(main_.ConnectedDevice.Controller, main_.FirmwareUpdatesFolder());
    main_.UpdateDevicePage();
}

void FirmwareGuard::checkAttachedBootloader() {
    if (main_.ComPort.Connected() || main_.ConnectedDevice.Device == TDeviceEnum::deBootloader)
        return;
    const QList<AttachedBootloader> found = findBootloaders();
    if (!found.isEmpty()) // as if it had just arrived
        main_.Discovery.USBArrival(nullptr, found.first().name);
}

void FirmwareGuard::startRecovery(const QString& file, bool eeprom) {
    const TController controller = page->controller();
    if (const QString why = recoveryRefusal(file, controller); !why.isEmpty()) {
        CenteredMessageDlg(why, TMsgDlgType::mtError, QMessageBox::Ok);
        return;
    }
    main_.FormFirmwareUpdate->startRecovery(file, controller, eeprom);
}

void FirmwareGuard::deviceIdentified() {
    offerArmed_ = kept_.restoreDue() && main_.ConnectedDevice.Device == TDeviceEnum::deQB5;
}

void FirmwareGuard::devicePageShown() {
    if (!offerArmed_)
        return;
    // Not inside the page's own list read, which processes events while it waits.
    offerArmed_ = false;
    QTimer::singleShot(0, this, [this] { guarded([this] { offerKeptList(); }); });
}

void FirmwareGuard::offerKeptList() {
    if (!kept_.restoreDue() || main_.ConnectedDevice.Device != TDeviceEnum::deQB5 ||
        !main_.ComPort.Connected())
        return;
    if (!main_.Session.offered().list)
        return; // this firmware takes no list; the backup file stays
    const KeptList kept = kept_;
    kept_ = KeptList{}; // offered once
    if (CenteredMessageDlg(restoreListQuestion(kept), TMsgDlgType::mtConfirmation,
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    main_.SubscriberList = kept.list;
    // The write reads the list back itself and says what it found.
    main_.SendCallerList();
    main_.GetCallerList();
}
