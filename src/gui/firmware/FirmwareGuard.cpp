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
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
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
    pendingPanel = new QWidget;
    pendingPanel->setObjectName(QStringLiteral("PendingListPanel"));
    {
        auto* h = new QHBoxLayout(pendingPanel);
        h->setContentsMargins(0, 0, 0, 0);
        pendingText = new QLabel(pendingPanel);
        pendingText->setTextFormat(Qt::PlainText); // a file name is outside text
        pendingText->setWordWrap(true);
        pendingText->setStyleSheet(QStringLiteral("QLabel { color: #9a4a00; font-weight: bold; }"));
        pendingText->setFocusPolicy(Qt::TabFocus);
        pendingWriteButton = new QPushButton(pendingPanel);
        pendingDiscardButton = new QPushButton(pendingPanel);
        h->addWidget(pendingText, 1);
        h->addWidget(pendingWriteButton);
        h->addWidget(pendingDiscardButton);
        connect(pendingWriteButton, &QPushButton::clicked, this,
                [this] { guarded([this] { writePendingBack(false); }); });
        connect(pendingDiscardButton, &QPushButton::clicked, this,
                [this] { guarded([this] { discardPending(); }); });
    }
    pendingPanel->hide();
    unitNow = [this] { return session_.attachedUnit(); };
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
        // The question owns the receiver: another arrival waits until it is answered.
        DeviceSession::ArrivalHold hold(session_);
        return CenteredMessageDlg(restoreListQuestion(kept, session_.attachedUnit().text()),
                                  TMsgDlgType::mtConfirmation,
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    };
    u.writeList = [this](const TSubscriberList& list, const AttachedUnit& unit) {
        const CheckedWriteResult w = session_.SendCallerList(list, unit);
        // A refusal is said once, with the update's outcome.
        if (!w.refused)
            reportListWrite(w, nullptr);
        return w;
    };
    // A list write refused for another unit stays owed to the receiver it was
    // meant for, and is offered when that one is identified again.
    connect(&session_, &DeviceSession::listNotWritten, this,
            [this](const TSubscriberList& list, const AttachedUnit& unit) {
                if (list.isEmpty() || unit.serial.isEmpty() ||
                    update().state() == FirmwareUpdateState::RestoringList ||
                    pendingListFor(unit.serial, pendingFolder))
                    return;
                QString why;
                if (!owePendingList(list, programCaption(), unit.serial, int(unit.device),
                                    unit.text(), {}, &why, pendingFolder))
                    reportError(why);
                showPending();
            });
    // The update's pages go when the procedure ends: the device pages
    // follow the device again.
    connect(&u, &FirmwareUpdate::flashed, this, &FirmwareGuard::pageChanged);
    // The updated receiver owns the page until the update ends: another
    // receiver plugged in meanwhile waits (one with its serial number only).
    connect(&u, &FirmwareUpdate::stateChanged, this, [this](FirmwareUpdateState s) {
        if (s == FirmwareUpdateState::CheckingTool)
            session_.reserveFor(update().result().unit.serial);
    });
    connect(&u, &FirmwareUpdate::finished, this, [this] { session_.endReservation(); });
    connect(&u, &FirmwareUpdate::finished, this, &FirmwareGuard::pageChanged, Qt::QueuedConnection);
    connect(&u, &FirmwareUpdate::finished, this, [this](const FirmwareUpdateResult& r) {
        if (r.listRestore == ListRestore::WriteFailed && !r.listError.isEmpty())
            reportError(r.listError);
        // A list not back is owed to its receiver (the update noted it) and
        // named on its page from now on.
        if (!r.kept.owedError.isEmpty())
            reportError(r.kept.owedError);
        showPending();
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
    pendingWriteButton->setText(Tr("Write it back"));
    pendingDiscardButton->setText(Tr("Discard it"));
}

bool FirmwareGuard::listPending() const {
    return !pendingLists(pendingFolder).isEmpty();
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
    offerDue_ = true;
}

void FirmwareGuard::devicePageShown() {
    showPending();
    if (!offerArmed_) {
        if (offerDue_)
            offerPendingList();
        return;
    }
    // The update goes on once the page's own list read has ended.
    offerArmed_ = false;
    update().deviceIdentified();
}

std::optional<PendingList> FirmwareGuard::pendingForAttached() const {
    const AttachedUnit now = unitNow();
    if (now.serial.isEmpty() || !session_.offered().list)
        return std::nullopt;
    auto p = pendingListFor(now.serial, pendingFolder);
    if (!p || p->device != int(now.device) || !p->error.isEmpty())
        return std::nullopt;
    // A serial number that another attached unit shares tells nothing.
    int sharing = 0;
    for (const AttachedDevice& a : findAttached())
        sharing += a.serial == now.serial ? 1 : 0;
    if (sharing > 1)
        return std::nullopt;
    return p;
}

void FirmwareGuard::showPending() {
    retranslate(); // the language may have changed since
    const bool busy = window_.flashing() ||
                      update().state() == FirmwareUpdateState::WaitingForDevice ||
                      update().state() == FirmwareUpdateState::RestoringList;
    const auto p = busy ? std::nullopt : pendingForAttached();
    if (p) {
        pendingText->setText(pendingListLine(*p));
        pendingText->setAccessibleName(pendingText->text());
    }
    pendingWriteButton->setEnabled(p && !offering_);
    pendingDiscardButton->setEnabled(p && !offering_);
    pendingPanel->setVisible(p.has_value());
}

void FirmwareGuard::offerPendingList() {
    offerDue_ = false;
    writePendingBack(true);
}

void FirmwareGuard::writePendingBack(bool ask) {
    if (offering_ || window_.flashing() ||
        update().state() == FirmwareUpdateState::WaitingForDevice ||
        update().state() == FirmwareUpdateState::RestoringList)
        return;
    const auto p = pendingForAttached();
    if (!p)
        return;
    // The receiver asked about is the only one written to.
    const AttachedUnit now = unitNow();
    offering_ = true;
    showPending();
    const KeptList kept = keptFromPending(*p);
    bool yes = !ask;
    if (ask) {
        DeviceSession::ArrivalHold hold(session_);
        yes = CenteredMessageDlg(restoreListQuestion(kept, now.text()), TMsgDlgType::mtConfirmation,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    if (yes) {
        // Refused when another unit took the port meanwhile: the list stays owed.
        const CheckedWriteResult w = session_.SendCallerList(kept.list, now);
        reportListWrite(w, nullptr);
        if (w.sent && w.check.outcome == ListCheck::Same) {
            QString why;
            if (!settlePendingList(p->key, &why, pendingFolder))
                reportError(why);
        }
    }
    offering_ = false;
    showPending();
}

void FirmwareGuard::discardPending() {
    const auto p = pendingForAttached();
    if (!p || offering_)
        return;
    if (CenteredMessageDlg(discardPendingQuestion(*p), TMsgDlgType::mtConfirmation,
                           QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    QString why;
    if (!settlePendingList(p->key, &why, pendingFolder))
        reportError(why);
    showPending();
}
