#include "gui/firmware/FormFirmwareUpdate.h"

#include "session/DeviceSession.h"
#include "settings/Folders.h"
#include "settings/SettingsStore.h"

#include "core/ErrorReport.h"
#include "core/Translate.h"
#include "firmware/FirmwareCatalogue.h"
#include "gui/firmware/FirmwareGuard.h"
#include "gui/firmware/FormFirmwareFiles.h"
#include "gui/firmware/FormMonitor.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int kProgressMaximum = 500;
}

TFormFirmwareUpdate::TFormFirmwareUpdate(DeviceSession& session, SettingsStore& settings,
                                         TFormFirmwareFiles& chooser, TFormMonitor& monitor,
                                         QWidget* parent)
    : QDialog(parent), session_(session), settings_(settings), chooser_(chooser), monitor_(monitor),
      update_(session.Connection, this) {
    setObjectName(QStringLiteral("FormFirmwareUpdate"));
    setWindowModality(Qt::ApplicationModal);
    setMinimumWidth(520);
    auto* v = new QVBoxLayout(this);
    warningLabel = new QLabel(this);
    warningLabel->setWordWrap(true);
    Filelabel = new QLabel(this);
    QFont large = Filelabel->font();
    large.setPointSize(large.pointSize() + 4);
    ProcessLabel = new QLabel(this);
    ProcessLabel->setFont(large);
    reasonLabel = new QLabel(this);
    reasonLabel->setWordWrap(true); // the tool's last line may be long
    reasonLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    reasonLabel->hide();
    large.setBold(true);
    Filelabel->setFont(large);
    progressBar = new QProgressBar(this);
    progressBar->setRange(0, kProgressMaximum);
    progressBar->setTextVisible(false); // only "Failed" is ever shown on it
    v->addWidget(warningLabel);
    v->addSpacing(8);
    v->addWidget(Filelabel);
    v->addWidget(ProcessLabel);
    v->addWidget(reasonLabel);
    v->addWidget(progressBar);
    auto* buttons = new QHBoxLayout;
    abortButton = new QPushButton(this);
    CloseButton = new QPushButton(this);
    buttons->addWidget(abortButton);
    buttons->addStretch();
    buttons->addWidget(CloseButton);
    v->addLayout(buttons);

    ActionStartUpdate = new QAction(this);
    ActionStartUpdate->setEnabled(false);
    connect(ActionStartUpdate, &QAction::triggered, this,
            [this] { guarded([this] { ActionStartUpdateExecute(); }); });
    connect(abortButton, &QPushButton::clicked, this, [this] { abortFlashing(); });
    connect(CloseButton, &QPushButton::clicked, this, [this] {
        monitor_.close();
        close();
    });

    BeforeFlashTimer.setInterval(1000);
    BeforeFlashTimer.setSingleShot(true);
    connect(&BeforeFlashTimer, &QTimer::timeout, this, [this] {
        BeforeFlashTimer.stop();
        ActionStartUpdate->trigger(); // runs only while the command is enabled
    });
    ProgressTimer.setInterval(10);
    connect(&ProgressTimer, &QTimer::timeout, this, [this] {
        progressBar->setValue(std::min(progressBar->value() + 10, kProgressMaximum));
    });

    // The device that comes back names its model and the version it runs.
    connect(&session_, &DeviceSession::deviceIdentified, this, [this] {
        if (written_ && isVisible())
            showDone();
    });

    // The window shows the tool's result itself; the device is waited for
    // only to offer a cleared list back, for as long as it takes.
    update_.deviceWaitLimitMs = 0;
    retranslateUi();
}

TFormFirmwareUpdate::~TFormFirmwareUpdate() {
    // A tool still running is waited for below; what it still prints goes
    // nowhere, as the monitor may be gone already.
    update_.procedure().detachView();
}

void TFormFirmwareUpdate::retranslateUi() {
    setWindowTitle(Tr("Update Firmware"));
    CloseButton->setText(Tr("&Close"));
    CloseButton->setToolTip(Tr("Close the update window and the flash monitor"));
    abortButton->setText(Tr("Abort"));
    ActionStartUpdate->setText(Tr("Start update"));
    if (written_)
        showDone();
    else
        showWarning();
    progressBar->setAccessibleName(Tr("Progress"));
    progressBar->setFormat(Tr("Failed"));
}

void TFormFirmwareUpdate::showWarning() {
    warningLabel->setStyleSheet(QStringLiteral("QLabel { color: #c00000; font-weight: bold; }"));
    // One line break: the carriage return after it would show as a blank here.
    warningLabel->setText(Tr("Attention!\n\rPlease wait until the process is completed. Do not "
                             "disconnect the device.")
                              .replace(QLatin1String("\n\r"), QLatin1String("\n")));
}

void TFormFirmwareUpdate::showDone() {
    warningLabel->setStyleSheet(QStringLiteral("QLabel { font-weight: bold; }"));
    const TDeviceEnum device = session_.ConnectedDevice.Device;
    const bool back = device != TDeviceEnum::deNone && device != TDeviceEnum::deBootloader &&
                      session_.ComPort.Connected();
    if (!back) {
        warningLabel->setText(
            Tr("The device now runs firmware V%1; you may unplug it.").arg(writtenVersion_));
        return;
    }
    const QString version = QStringLiteral("%1.%2")
                                .arg(session_.Connection.Version_Major)
                                .arg(session_.Connection.Version_Minor, 2, 10, QLatin1Char('0'));
    warningLabel->setText(
        Tr("The %1 now runs firmware V%2; you may unplug it.").arg(modelName(device), version));
}

// A failed run empties the bar and says so on it, rather than leaving it full
// as if the update were done.
void TFormFirmwareUpdate::showFailedProgress(bool failed) {
    if (failed)
        progressBar->setValue(0);
    progressBar->setTextVisible(failed);
}

void TFormFirmwareUpdate::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

QString TFormFirmwareUpdate::folder() const {
    return FirmwareUpdatesFolder();
}

QString TFormFirmwareUpdate::toolPath(QStringList* passedOver) const {
    return dfuProgrammerPath(folder(), passedOver, installedTool);
}

bool TFormFirmwareUpdate::toolFound() const {
    return QFileInfo(toolPath()).isAbsolute();
}

void TFormFirmwareUpdate::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // After the window is on screen: the chooser of expert mode opens on top of it.
    QTimer::singleShot(0, this, [this] { guarded([this] { prepare(); }); });
}

void TFormFirmwareUpdate::prepare() {
    closePending_ = false;
    written_ = false;
    showWarning();
    abortButton->setEnabled(true);
    monitor_.clearLog();
    showFailedProgress(false);
    progressBar->setValue(0);
    reasonLabel->clear();
    reasonLabel->hide();
    ProcessLabel->setText(Tr("Waiting for device ."));
    Filelabel->clear();
    if (recovery_) {
        chosenFile_ = recovery_->file;
        ActionStartUpdate->setEnabled(true);
        Filelabel->setText(Tr("Firmware ") + flashVersionText(chosenFile_) + QLatin1Char(' ') +
                           Tr("ready for flashing"));
        BeforeFlashTimer.start();
        return;
    }
    const TDeviceEnum device = session_.ConnectedDevice.Device;
    GetFilenames(folder(), firmwareMask(device), FirmwareFiles);
    const int major = session_.Connection.Version_Major, minor = session_.Connection.Version_Minor;
    explicitChoice_ = Flash_Explicit(settings_);
    ActionStartUpdate->setEnabled(explicitChoice_ ||
                                  FindNewUpdate(FirmwareFiles, major, minor) >= 0);
    chosenFile_.clear();
    if (explicitChoice_) {
        chooser_.prepare(folder(), firmwareMask(device));
        chooser_.exec();
        chosenFile_ = chooser_.chosenFile();
        if (chosenFile_.isEmpty()) {
            // Nothing is sent to the device without a file to write.
            Filelabel->setText(Tr("No firmware selected"));
            ActionStartUpdate->setEnabled(false);
            return;
        }
    } else {
        const int found = FindNewUpdate(FirmwareFiles, major, minor);
        if (found < 0) {
            Filelabel->setText(Tr("No newer firmware found"));
            return;
        }
        chosenFile_ = FirmwareFiles[found];
    }
    Filelabel->setText(Tr("Firmware ") + flashVersionText(chosenFile_) + QLatin1Char(' ') +
                       Tr("ready for flashing"));
    BeforeFlashTimer.start();
}

void TFormFirmwareUpdate::ActionStartUpdateExecute() {
    const TController controller =
        recovery_ ? recovery_->controller : session_.ConnectedDevice.Controller;
    if (controller == TController::nocontroller || flashing())
        return;
    CloseButton->setEnabled(false);
    ActionStartUpdate->setEnabled(false);
    FlashResult result;
    try {
        QString file = chosenFile_;
        const int major = session_.Connection.Version_Major,
                  minor = session_.Connection.Version_Minor;
        if (recovery_) {
            file = recovery_->file;
        } else if (!explicitChoice_) {
            const int found = FindNewUpdate(FirmwareFiles, major, minor);
            file = found < 0 ? QString() : FirmwareFiles[found];
        }
        if (!file.isEmpty()) {
            FirmwareUpdateJob job;
            job.device = recovery_ ? TDeviceEnum::deNone : session_.ConnectedDevice.Device;
            job.receiver = session_.attachedUnit().text();
            job.awaitReturn = false;
            job.restoreAfterFailure = true;
            job.flash.controller = controller;
            job.flash.flashImage = folder() + file;
            job.flash.program = toolPath(&job.flash.toolNotes);
            job.flash.showMonitor = ShowFlashMonitor(settings_);
            const QString eep = replaceExtension(job.flash.flashImage, QStringLiteral(".eep"));
            if (recovery_ ? recovery_->eeprom && QFileInfo(eep).isFile()
                          : eepromWanted(job.flash.flashImage, explicitChoice_,
                                         Flash_EEPROM(settings_), major, minor))
                job.flash.eepromImage = eep;
            job.flash.inBootloader = recovery_.has_value();
            writtenVersion_ = indicatorVersionText(file);
            ProgressTimer.start();
            update_.start(job);
            result = update_.result().flash;
        }
    } catch (const std::exception& e) {
        result.error = QString::fromStdString(e.what());
    }
    closingSteps(result);
}

void TFormFirmwareUpdate::closingSteps(const FlashResult& result) {
    CloseButton->setEnabled(true);
    abortButton->setEnabled(false);
    ActionStartUpdate->setEnabled(true);
    ProgressTimer.stop();
    if (result.success) {
        progressBar->setValue(kProgressMaximum);
        Filelabel->setText(Tr("Update completed successfully!"));
        ProcessLabel->setText(Tr("Update completed successfully!"));
        written_ = true;
        showDone();
    } else if (result.started && !result.aborted) {
        ProcessLabel->setText(Tr("The update failed."));
        reasonLabel->setText(result.failureText());
        reasonLabel->setVisible(!reasonLabel->text().isEmpty());
        showFailedProgress(true);
    }
    if (!result.error.isEmpty())
        reportError(result.error);
    if (closePending_) {
        closePending_ = false;
        close();
    }
}

void TFormFirmwareUpdate::startRecovery(const QString& file, TController controller, bool eeprom) {
    if (isVisible() || flashing())
        return;
    recovery_ = Recovery{file, controller, eeprom};
    show();
}

void TFormFirmwareUpdate::hideEvent(QHideEvent* event) {
    recovery_.reset();
    QDialog::hideEvent(event);
    emit closed();
}

void TFormFirmwareUpdate::abortFlashing() {
    BeforeFlashTimer.stop();
    if (!flashing()) {
        ActionStartUpdate->setEnabled(false);
        abortButton->setEnabled(false);
        ProcessLabel->setText(Tr("Aborted"));
        return;
    }
    update_.abort();
}

void TFormFirmwareUpdate::requestClose() {
    if (!isVisible())
        return;
    // The procedure's own "*U" makes the device leave and its bootloader
    // arrive; those requests must not take its result off the screen.
    if (flashing())
        return;
    BeforeFlashTimer.stop();
    close();
}

void TFormFirmwareUpdate::reject() {
    if (flashing()) {
        // The procedure is never cut short; the window closes when it ends.
        closePending_ = true;
        return;
    }
    BeforeFlashTimer.stop();
    QDialog::reject();
}

void TFormFirmwareUpdate::logCleared() {
    monitor_.clearLog();
}
void TFormFirmwareUpdate::logLineAdded(const QString& line) {
    monitor_.addLine(line);
}
void TFormFirmwareUpdate::logLineExtended(const QString& piece) {
    monitor_.extendLastLine(piece);
}
void TFormFirmwareUpdate::logFirstLineChanged(const QString& line) {
    monitor_.replaceFirstLine(line);
    // After an abort the wait's last cycle must not put the wait line back.
    if (flashing() && !bootloaderReady() && !StopUpdate())
        ProcessLabel->setText(line);
}
void TFormFirmwareUpdate::setStatus(const QString& text) {
    ProcessLabel->setText(text);
}
void TFormFirmwareUpdate::setFileLine(const QString& text) {
    Filelabel->setText(text);
}
void TFormFirmwareUpdate::resetProgress() {
    showFailedProgress(false);
    progressBar->setValue(0);
}
void TFormFirmwareUpdate::showMonitor() {
    if (!monitor_.isVisible()) {
        // Below the update window, so the status line stays in view.
        const QRect w = frameGeometry();
        monitor_.move(w.left() + (w.width() - monitor_.width()) / 2, w.bottom() + 12);
    }
    monitor_.show();
    monitor_.raise();
}
