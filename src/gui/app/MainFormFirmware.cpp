// The main window's part of the firmware update: the availability check, the
// new-firmware badges, the announcement and the "Update Device" command.
#include "core/ErrorReport.h"
#include "core/Translate.h"
#include "firmware/FirmwareCatalogue.h"
#include "gui/app/MainForm.h"
#include "gui/common/Dialogs.h"
#include "gui/firmware/FirmwareGuard.h"
#include "gui/firmware/FormFirmwareFiles.h"
#include "gui/firmware/FormFirmwareInfo.h"
#include "gui/firmware/FormFirmwareUpdate.h"
#include "gui/firmware/FormMonitor.h"
#include "gui/firmware/RecoveryPage.h"

#include <QAction>
#include <QBoxLayout>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QStackedWidget>
#include <QTextBrowser>
#include <functional>

namespace {
// A badge reacts to a click and, with the keyboard focus, to Space and Enter.
class BadgeClick : public QObject {
public:
    // One filter object may be installed on several widgets; with a parent it is deleted together
    // with that parent.
    BadgeClick(QObject* parent, std::function<void()> onClick)
        : QObject(parent), onClick_(std::move(onClick)) {}

protected:
    // Returning true consumes the release or key so the watched widget gets no further handling;
    // all other events pass on to the base filter.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease) {
            onClick_();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            // The cast holds because a KeyPress event is delivered as a QKeyEvent.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
                onClick_();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onClick_;
};

// Runs when the watched window becomes the active one.
class OnActivate : public QObject {
public:
    OnActivate(QObject* parent, std::function<void()> run)
        : QObject(parent), run_(std::move(run)) {}

protected:
    // The callback runs but the activation event is not consumed, so the window still activates
    // normally.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::WindowActivate)
            run_();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> run_;
};
} // namespace

// Order matters: the update form takes references to the files and monitor forms and to the
// settings, and the guard takes the update form, so each is built after what it uses. The guard's
// pages join DevicePages and its pending panel goes first in PageQB5's layout when that layout is
// vertical.
void TMainform::createFirmwareWindows() {
    FormMonitor = new TFormMonitor(this);
    FormFirmwareFiles = new TFormFirmwareFiles(*settings_, this);
    FormFirmwareInfo = new TFormFirmwareInfo(this);
    FormFirmwareUpdate =
        new TFormFirmwareUpdate(Session, *settings_, *FormFirmwareFiles, *FormMonitor, this);
    // Closing the update form reaches the guard, and the guard's page changes come back to
    // UpdateDevicePage.
    firmwareGuard = new FirmwareGuard(Session, *FormFirmwareUpdate, this);
    connect(FormFirmwareUpdate, &TFormFirmwareUpdate::closed, firmwareGuard,
            &FirmwareGuard::updateWindowClosed);
    connect(firmwareGuard, &FirmwareGuard::pageChanged, this, &TMainform::UpdateDevicePage);
    DevicePages->addWidget(firmwareGuard->page);
    DevicePages->addWidget(firmwareGuard->updatingPage);
    // A list owed to the receiver is named at the top of its page.
    if (auto* v = qobject_cast<QVBoxLayout*>(PageQB5->layout()))
        v->insertWidget(0, firmwareGuard->pendingPanel);
    connect(Action_FirmwareUpdate, &QAction::triggered, this,
            [this] { guarded([this] { Action_FirmwareUpdateExecute(); }); });
    // A file copied into the firmware folder meanwhile is seen when the
    // technician comes back to the window.
    installEventFilter(
        new OnActivate(this, [this] { guarded([this] { lookAtFirmwareFolder(); }); }));
    // A single filter, parented to the main form, serves all three badges.
    auto* click =
        new BadgeClick(this, [this] { guarded([this] { ActionNewFirmwareInfoExecute(); }); });
    for (QLabel* badge :
         {TX_NewFirmware_Indicator, RX_NewFirmware_Indicator, RP_NewFirmware_Indicator}) {
        badge->installEventFilter(click);
        badge->setCursor(Qt::PointingHandCursor);
        // A badge, not a bar across the page.
        if (QLayout* l = badge->parentWidget() ? badge->parentWidget()->layout() : nullptr)
            l->setAlignment(badge, Qt::AlignLeft | Qt::AlignVCenter);
    }
}

// Returns an index into the update form's FirmwareFiles of a file newer than the connected
// version, or a negative number when there is none; callers test for below zero.
int TMainform::findNewUpdate() const {
    return FindNewUpdate(FormFirmwareUpdate->FirmwareFiles, Connection.Version_Major,
                         Connection.Version_Minor);
}

void TMainform::RefreshFirmwareFiles() {
    Session.RefreshFirmwareFiles();
}

// Skipped without a port, with no device or the bootloader, and while the update form is open or
// flashing. The folder is the session's, or FirmwareUpdatesFolder() when that is empty.
void TMainform::lookAtFirmwareFolder() {
    const TDeviceEnum d = ConnectedDevice.Device;
    // Not while an update has the device away: its own wait reads the list.
    if (!ComPort.Connected() || d == TDeviceEnum::deNone || d == TDeviceEnum::deBootloader ||
        FormFirmwareUpdate->isVisible() || FormFirmwareUpdate->flashing())
        return;
    QStringList files;
    GetFilenames(Session.firmwareFolder.isEmpty() ? FirmwareUpdatesFolder()
                                                  : Session.firmwareFolder,
                 firmwareMask(d), files);
    // An unchanged list returns here, so a plain window activation costs only the scan and touches
    // neither actions nor badge.
    if (files == FormFirmwareUpdate->FirmwareFiles)
        return;
    // The session and the update form each hold the list; both are replaced together so they stay
    // equal.
    Session.FirmwareFiles = files;
    FormFirmwareUpdate->FirmwareFiles = files;
    updateActions();
    ShowNewFirmwareIndicator();
}

void TMainform::showFirmwareFiles() {
    FormFirmwareUpdate->FirmwareFiles = Session.FirmwareFiles;
    // Enabled when explicit flashing is set or a newer file exists; the guard then hears the
    // device is identified.
    Action_FirmwareUpdate->setEnabled(Flash_Explicit(*settings_) || findNewUpdate() >= 0);
    firmwareGuard->deviceIdentified();
}

// Reasons are checked in order: no device, update not allowed, tool missing. Example: a QB5 with a
// newer file but no tool gives allowed true, toolFound false, the tool message as tip and a
// disabled command; when all pass, why stays empty and the default tip is shown.
void TMainform::Action_FirmwareUpdateUpdate() {
    const TDeviceEnum d = ConnectedDevice.Device;
    // The list of a device that is gone offers nothing.
    const bool present = d != TDeviceEnum::deNone && d != TDeviceEnum::deBootloader;
    const bool explicitMode = Flash_Explicit(*settings_);
    const bool allowed =
        present && firmwareUpdateAllowed(explicitMode, ComPort.Connected(), d,
                                         FormFirmwareUpdate->FirmwareFiles,
                                         Connection.Version_Major, Connection.Version_Minor);
    // Asked only when all else allows the update: the search stats files.
    const bool toolFound = !allowed || FormFirmwareUpdate->toolFound();
    // A disabled command says why, on the toolbar and on the page buttons.
    QString why;
    if (!present)
        why = Tr("No device connected.");
    else if (!allowed)
        why = explicitMode && d == TDeviceEnum::deQD5
                  ? Tr("The firmware of this model can't be updated here.")
                  : Tr("No newer firmware file in the firmware folder %1.")
                        .arg(QDir::toNativeSeparators(FirmwareUpdatesFolder()));
    else if (!toolFound)
        why = Tr("dfu-programmer, the tool that writes the firmware, is missing.");
    const QString tip = why.isEmpty() ? Tr("Write the new firmware into the device") : why;
    Action_FirmwareUpdate->setToolTip(tip);
    Action_FirmwareUpdate->setStatusTip(tip);
    for (QWidget* b : firmwareButtons_) {
        b->setToolTip(tip);
        b->setStatusTip(tip);
        // Only the reason goes into the accessible description, so an enabled button's description
        // is empty.
        b->setAccessibleDescription(why);
    }
    Action_FirmwareUpdate->setEnabled(allowed && toolFound);
}

// A second trigger while the update form is open does nothing.
void TMainform::Action_FirmwareUpdateExecute() {
    if (FormFirmwareUpdate->isVisible())
        return;
    FormFirmwareUpdate->show();
}

// Only the three models have a badge; no device, the bootloader and any other model give null.
QLabel* TMainform::firmwareIndicator() const {
    switch (ConnectedDevice.Device) {
    case TDeviceEnum::deQA5:
        return TX_NewFirmware_Indicator;
    case TDeviceEnum::deQB5:
        return RX_NewFirmware_Indicator;
    case TDeviceEnum::deQC5:
        return RP_NewFirmware_Indicator;
    default:
        return nullptr;
    }
}

// The guard hears of every refresh first; the null checks then let the call return quietly before
// the firmware windows exist. Only the connected model's badge is shown or hidden.
void TMainform::ShowNewFirmwareIndicator() {
    // The last step of every page refresh.
    if (firmwareGuard)
        firmwareGuard->devicePageShown();
    QLabel* badge = firmwareIndicator();
    if (!badge || !FormFirmwareUpdate)
        return;
    const int found = findNewUpdate();
    if (found < 0) {
        badge->hide();
        return;
    }
    // found is at least zero here, so it indexes an existing entry.
    const QString v = indicatorVersionText(FormFirmwareUpdate->FirmwareFiles[found]);
    badge->setText(Tr("New Firmware V") + v + Tr(" available"));
    badge->setToolTip(Tr("Show what the new firmware brings"));
    badge->show();
    // The info window's title matches the badge's version.
    FormFirmwareInfo->setWindowTitle(Tr("New Firmware V") + v);
}

void TMainform::ActionNewFirmwareInfoExecute() {
    const int found = findNewUpdate();
    if (found < 0)
        return;
    // The announcement is read for the current Language from the file's path under
    // FirmwareUpdatesFolder().
    const QString text = firmwareInfoText(
        FirmwareUpdatesFolder() + FormFirmwareUpdate->FirmwareFiles[found], Language);
    if (text.isEmpty()) {
        // The release came without an announcement in this language.
        CenteredMessageDlg(Tr("No description available"), TMsgDlgType::mtInformation,
                           QMessageBox::Ok);
        return;
    }
    FormFirmwareInfo->announcementText->setHtml(
        Tr("<b>Important:</b><br>You have to update <b>all Quorvan Mobil devices</b> "
           "(Transmitter, Receiver, Repeater) to the same firmware version!<br><br>") +
        QLatin1Char('\n') + announcementMarkup(text));
    // exec shows the info window modally and returns when it closes.
    FormFirmwareInfo->exec();
}
