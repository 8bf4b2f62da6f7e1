#include "gui/firmware/FirmwareGuard.h"

#include "core/ErrorReport.h"
#include "core/ProgramName.h"
#include "core/Translate.h"
#include "gui/common/Dialogs.h"
#include "gui/firmware/FormFirmwareUpdate.h"
#include "gui/firmware/RecoveryPage.h"
#include "gui/transmitters/ListWriteWindow.h"
#include "session/DeviceSession.h"
#include "settings/Folders.h"

#include <QCoreApplication>
#include <QLabel>
#include <QStackedWidget>

FirmwareGuard::FirmwareGuard(DeviceSession& session, TFormFirmwareUpdate& window, QObject* parent)
    : QObject(parent), session_(session), window_(window) {
    page = new RecoveryPage;
    updatingPage = new QLabel;
    updatingPage->setObjectName(QStringLiteral("UpdatingPage"));
    updatingPage->setAlignment(Qt::AlignCenter);
    updatingPage->setWordWrap(true);
    QFont large = updatingPage->font();
    large.setPointSize(large.pointSize() + 4);
    large.setBold(true);
    updatingPage->setFont(large);
    // Focus for screen readers, as the no-device page's text has.
    updatingPage->setFocusPolicy(Qt::TabFocus);
    retranslate();
    page->onWrite = [this](const QString& file, bool eeprom) {
        guarded([&] { startRecovery(file, eeprom); });
    };
    afterUpdate_.setSingleShot(true);
    // A device the update left in its bootloader (a failed launch, a run
    // that never came to it) is offered for recovery once the window is gone.
    connect(&afterUpdate_, &QTimer::timeout, this, [this] {
        if (bootloaderPresent_ && session_.ConnectedDevice.Device == TDeviceEnum::deBootloader &&
            !window_.isVisible())
            showRecovery();
        else if (!deviceShown())
            emit pageChanged(); // no device is expected any more
    });

    // The update's questions, and the list's way back through the receiver
    // page, which reads it back and says what it found.
    FirmwareUpdate& u = update();
    u.whileReadingList = [] { QCoreApplication::processEvents(); };
    u.askUpdateWithoutList = [](const KeptList& kept) {
        return CenteredMessageDlg(noListCopyQuestion(kept), TMsgDlgType::mtWarning,
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    u.askRestoreList = [this](const KeptList& kept) {
        return CenteredMessageDlg(restoreListQuestion(kept, session_.attachedUnit().text()),
                                  TMsgDlgType::mtConfirmation,
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    u.writeList = [this](const TSubscriberList& list) {
        const CheckedWriteResult w = session_.SendCallerList(list);
        reportListWrite(w, nullptr);
        return w;
    };
    // The update's pages go when the procedure ends: the device pages
    // follow the device again.
    connect(&u, &FirmwareUpdate::flashed, this, &FirmwareGuard::pageChanged);
    connect(&u, &FirmwareUpdate::finished, this, [this](const FirmwareUpdateResult& r) {
        if (r.listRestore == ListRestore::WriteFailed && !r.listError.isEmpty())
            reportError(r.listError);
        // A list not back waits for its receiver as long as the program runs.
        if (r.outcome == FirmwareOutcome::ListNotBack ||
            (r.outcome == FirmwareOutcome::InBootloader && r.kept.restoreDue()))
            pending_ = Pending{r.kept, r.unit};
        else if (r.flash.writeStarted)
            pending_.reset();
        // The wait for the device ended without it: the page says so.
        if (!deviceShown())
            emit pageChanged();
    });
}

FirmwareUpdate& FirmwareGuard::update() const {
    return window_.update();
}

const KeptList& FirmwareGuard::keptList() const {
    return update().result().kept;
}

void FirmwareGuard::updateWindowClosed() {
    afterUpdate_.start(launchGraceMs);
}

void FirmwareGuard::retranslate() const {
    updatingPage->setText(Tr("The device is being updated. Do not unplug it."));
    updatingPage->setAccessibleName(Tr("Firmware update"));
}

bool FirmwareGuard::deviceShown() const {
    const TDeviceEnum d = session_.ConnectedDevice.Device;
    return d != TDeviceEnum::deNone && d != TDeviceEnum::deBootloader;
}

bool FirmwareGuard::deviceExpected() const {
    // While the update runs, waits for the device or writes its list back,
    // and for a moment after its window closed (a launched device restarts).
    // A write that failed leaves it in its bootloader while the window offers
    // to try again.
    const FirmwareUpdateState state = update().state();
    const auto outcome = window_.outcome();
    return window_.flashing() || state == FirmwareUpdateState::WaitingForDevice ||
           state == FirmwareUpdateState::RestoringList ||
           (afterUpdate_.isActive() && update().result().flash.started) ||
           (window_.isVisible() && (outcome == FirmwareOutcome::InBootloader ||
                                    outcome == FirmwareOutcome::MayBeInBootloader));
}

QWidget* FirmwareGuard::pageInstead(TDeviceEnum device) const {
    if (device == TDeviceEnum::deBootloader && recovery_)
        return page;
    if (deviceExpected() &&
        (device == TDeviceEnum::deNone || device == TDeviceEnum::deBootloader)) {
        retranslate(); // the language may have changed since it was last shown
        return updatingPage;
    }
    return nullptr;
}

QString FirmwareGuard::pageCaption() const {
    const FirmwareUpdateState state = update().state();
    if (window_.flashing() || state == FirmwareUpdateState::WaitingForDevice ||
        state == FirmwareUpdateState::RestoringList ||
        session_.ConnectedDevice.Device != TDeviceEnum::deBootloader)
        return Tr("Device is being updated");
    return Tr("Device in its bootloader");
}

void FirmwareGuard::bootloaderArrived() {
    bootloaderPresent_ = true;
    // The update's own bootloader: the procedure takes it.
    if (window_.flashing()) {
        emit pageChanged();
        return;
    }
    showRecovery();
}

void FirmwareGuard::bootloaderLeft() {
    bootloaderPresent_ = false;
    update().bootloaderLeft();
    if (!recovery_)
        return;
    recovery_ = false;
    if (session_.ConnectedDevice.Device == TDeviceEnum::deBootloader)
        emit pageChanged();
}

void FirmwareGuard::showRecovery() {
    recovery_ = true;
    const TController controller = session_.ConnectedDevice.Controller;
    page->showFor(controller, FirmwareUpdatesFolder(), window_.failedUpdate(controller));
    emit pageChanged();
}

void FirmwareGuard::checkAttachedBootloader() {
    if (session_.ComPort.Connected() ||
        session_.ConnectedDevice.Device == TDeviceEnum::deBootloader)
        return;
    const QList<AttachedBootloader> found = findBootloaders();
    if (!found.isEmpty()) // as if it had just arrived
        session_.Discovery.USBArrival(nullptr, found.first().name);
}

void FirmwareGuard::startRecovery(const QString& file, bool eeprom) {
    const TController controller = page->controller();
    if (const QString why = recoveryRefusal(file, controller); !why.isEmpty()) {
        CenteredMessageDlg(why, TMsgDlgType::mtError, QMessageBox::Ok);
        return;
    }
    window_.startRecovery(file, controller, eeprom);
}

void FirmwareGuard::deviceIdentified() {
    offerArmed_ = update().state() == FirmwareUpdateState::WaitingForDevice;
}

void FirmwareGuard::devicePageShown() {
    if (!offerArmed_) {
        offerPendingList();
        return;
    }
    // The update goes on once the page's own list read has ended.
    offerArmed_ = false;
    update().deviceIdentified();
}

void FirmwareGuard::offerPendingList() {
    if (!pending_ || offering_ || window_.flashing() ||
        update().state() == FirmwareUpdateState::WaitingForDevice ||
        update().state() == FirmwareUpdateState::RestoringList)
        return;
    // After the update's own wait only the serial number tells the receiver.
    const AttachedUnit now = session_.attachedUnit();
    if (!sameReceiver(pending_->unit, now, false) || !session_.offered().list)
        return;
    offering_ = true;
    const KeptList kept = pending_->kept;
    const bool yes =
        CenteredMessageDlg(restoreListQuestion(kept, now.text()), TMsgDlgType::mtConfirmation,
                           QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    if (yes && session_.attachedUnit().sameAs(now)) {
        const CheckedWriteResult w = session_.SendCallerList(kept.list);
        reportListWrite(w, nullptr);
        if (w.sent && w.check.outcome == ListCheck::Same)
            pending_.reset();
    }
    offering_ = false;
}
