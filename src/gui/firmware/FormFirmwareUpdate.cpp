/*
 * Runs one firmware update in an application-modal window: on show it picks a file, starts a
 * FirmwareUpdate job a second later, then mirrors the update's states and result on its labels,
 * progress bar and buttons. The file is the newest newer image in the updates folder, the expert
 * chooser's pick, or a recovery request set by startRecovery or retry, which hideEvent clears.
 * FirmwareUpdate signals drive showState, showWriting, showOtherDevice and, for an outcome that
 * comes after the procedure returned, showOutcome. Closing is held off while flashing, while the
 * device or its list is awaited and while a result still matters; the log methods pass the
 * procedure's output on to the flash monitor.
 */
#include "gui/firmware/FormFirmwareUpdate.h"

#include "session/DeviceSession.h"
#include "settings/Folders.h"
#include "settings/SettingsStore.h"

#include "core/ErrorReport.h"
#include "core/Translate.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/Recovery.h"
#include "gui/common/Dialogs.h"
#include "gui/common/Readable.h"
#include "gui/firmware/FirmwareGuard.h"
#include "gui/firmware/FormFirmwareFiles.h"
#include "gui/firmware/FormMonitor.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// The timer adds 10 every 10 ms, so the bar reaches 500 after about half a second and stays full
// until closingSteps sets the final state.
constexpr int kProgressMaximum = 500;
}

TFormFirmwareUpdate::TFormFirmwareUpdate(DeviceSession& session, SettingsStore& settings,
                                         TFormFirmwareFiles& chooser, TFormMonitor& monitor,
                                         QWidget* parent)
    : QDialog(parent), session_(session), settings_(settings), chooser_(chooser), monitor_(monitor),
      update_(session.Connection, this) {
    setObjectName(QStringLiteral("FormFirmwareUpdate"));
    // Application-modal: while the window is open, no other window of the program takes input.
    setWindowModality(Qt::ApplicationModal);
    setMinimumWidth(560);
    auto* v = new QVBoxLayout(this);
    warningLabel = new QLabel(this);
    warningLabel->setWordWrap(true);
    warningLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Filelabel = new QLabel(this);
    Filelabel->setWordWrap(true);
    QFont large = Filelabel->font();
    large.setPointSize(large.pointSize() + 4);
    ProcessLabel = new QLabel(this);
    ProcessLabel->setWordWrap(true);
    ProcessLabel->setFont(large);
    reasonLabel = new QLabel(this);
    reasonLabel->setWordWrap(true); // the tool's last line may be long
    reasonLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    reasonLabel->hide();
    // Bold is added only after ProcessLabel took its copy of the font, so only the file line is
    // both large and bold.
    large.setBold(true);
    Filelabel->setFont(large);
    detailsButton = new QToolButton(this);
    detailsButton->setCheckable(true);
    detailsButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    detailsButton->setArrowType(Qt::RightArrow);
    detailsButton->setAutoRaise(true);
    detailsButton->hide();
    detailsText = new QPlainTextEdit(this);
    detailsText->setReadOnly(true);
    detailsText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    detailsText->setFixedHeight(110);
    detailsText->hide();
    connect(detailsButton, &QToolButton::toggled, this, [this](bool open) {
        detailsButton->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        detailsText->setVisible(open);
        reasonLabel->setVisible(open && !reasonLabel->text().isEmpty());
        fitText();
    });
    progressBar = new QProgressBar(this);
    progressBar->setRange(0, kProgressMaximum);
    progressBar->setTextVisible(false); // only "Failed" is ever shown on it
    v->addWidget(warningLabel);
    v->addSpacing(8);
    v->addWidget(Filelabel);
    v->addWidget(ProcessLabel);
    v->addWidget(progressBar);
    v->addWidget(detailsButton, 0, Qt::AlignLeft);
    v->addWidget(reasonLabel);
    v->addWidget(detailsText);
    auto* buttons = new QHBoxLayout;
    abortButton = new QPushButton(this);
    retryButton = new QPushButton(this);
    retryButton->hide();
    CloseButton = new QPushButton(this);
    buttons->addWidget(abortButton);
    buttons->addWidget(retryButton);
    buttons->addStretch();
    buttons->addWidget(CloseButton);
    v->addLayout(buttons);

    ActionStartUpdate = new QAction(this);
    ActionStartUpdate->setEnabled(false);
    connect(ActionStartUpdate, &QAction::triggered, this,
            [this] { guarded([this] { ActionStartUpdateExecute(); }); });
    connect(abortButton, &QPushButton::clicked, this, [this] { abortFlashing(); });
    connect(retryButton, &QPushButton::clicked, this, [this] { guarded([this] { retry(); }); });
    connect(CloseButton, &QPushButton::clicked, this, [this] {
        monitor_.close();
        close();
    });

    // prepare starts this one-second timer; an Abort within that second stops it and disables the
    // command, so nothing is flashed.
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

    connect(&update_, &FirmwareUpdate::stateChanged, this, &TFormFirmwareUpdate::showState);
    connect(&update_.procedure(), &FlashProcedure::writingChanged, this,
            &TFormFirmwareUpdate::showWriting);
    connect(&update_, &FirmwareUpdate::otherDeviceArrived, this,
            &TFormFirmwareUpdate::showOtherDevice);
    connect(&update_, &FirmwareUpdate::finished, this, [this](const FirmwareUpdateResult& r) {
        // The wait for the device ends after the procedure: its outcome too.
        if (!flashing() && isVisible())
            showOutcome(r);
    });
    // The device is awaited after its start for as long as a receiver takes;
    // a list not back by then is offered when the receiver comes again.
    update_.deviceWaitLimitMs = 60000;
    // Asked each time the update needs the unit, so it gives what is attached then, not at
    // construction.
    update_.attachedUnit = [this] { return session_.attachedUnit(); };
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
    retryButton->setText(Tr("Try again"));
    retryButton->setToolTip(Tr("Write the firmware into the device in its bootloader again"));
    detailsButton->setText(Tr("Details"));
    detailsButton->setAccessibleName(Tr("Details: what dfu-programmer said"));
    detailsText->setAccessibleName(Tr("What dfu-programmer said"));
    ActionStartUpdate->setText(Tr("Start update"));
    // A language change redraws what is current: the finished outcome, the plain warning, or the
    // warning with the reason Abort is refused while the tool writes.
    if (lastResult_ && !flashing() && update_.state() == FirmwareUpdateState::Finished)
        showOutcome(*lastResult_);
    else if (!flashing() || !update_.procedure().writing())
        showWarning();
    else
        showWriting(true);
    progressBar->setAccessibleName(Tr("Progress"));
    // The format is the bar's only text, shown only while showFailedProgress makes the text
    // visible.
    progressBar->setFormat(Tr("Failed"));
}

void TFormFirmwareUpdate::showWarning() {
    warningLabel->setStyleSheet(warningStyleSheet(palette()));
    // One line break: the carriage return after it would show as a blank here.
    warningLabel->setText(Tr("Attention!\n\rPlease wait until the process is completed. Do not "
                             "disconnect the device.")
                              .replace(QLatin1String("\n\r"), QLatin1String("\n")));
}

void TFormFirmwareUpdate::showOutcome(const FirmwareUpdateResult& r) {
    lastResult_ = r;
    outcome_ = r.outcome;
    // What left a device in its bootloader is kept for its recovery.
    if (r.outcome == FirmwareOutcome::InBootloader ||
        r.outcome == FirmwareOutcome::MayBeInBootloader)
        failed_ = FailedUpdate{lastController_, r.unit, chosenFile_};
    else if (r.flash.started)
        failed_.reset();
    const bool safe = r.unplugSafe();
    // Red only while unplugging would do harm.
    warningLabel->setStyleSheet(safe ? QStringLiteral("QLabel { font-weight: bold; }")
                                     : warningStyleSheet(palette()));
    warningLabel->setText(r.sentence());
    Filelabel->setText(r.heading());
    switch (r.outcome) {
    case FirmwareOutcome::Updated:
        ProcessLabel->setText(Tr("Update completed successfully!"));
        break;
    case FirmwareOutcome::ListNotBack:
    case FirmwareOutcome::NotBack:
    case FirmwareOutcome::OtherVersion:
    case FirmwareOutcome::EepromSkipped:
        ProcessLabel->setText(Tr("The firmware was written."));
        break;
    case FirmwareOutcome::MayBeInBootloader:
        ProcessLabel->setText(Tr("The device may be in its bootloader."));
        break;
    case FirmwareOutcome::Cancelled:
        ProcessLabel->setText(Tr("Aborted"));
        break;
    case FirmwareOutcome::NothingWritten:
    case FirmwareOutcome::InBootloader:
        ProcessLabel->setText(Tr("The update failed."));
        break;
    }
    const QString why = r.flash.failureText();
    reasonLabel->setText(why);
    reasonLabel->setVisible(!why.isEmpty() && detailsButton->isChecked());
    detailsText->setPlainText((why.isEmpty() ? QString() : why + QStringLiteral("\n\n")) +
                              update_.procedure().log().join(QLatin1Char('\n')));
    detailsButton->setVisible(!update_.procedure().log().isEmpty());
    // Try again is offered only for a device left in its bootloader, with the controller and file
    // of this window's run known, which is all retry needs.
    retryButton->setVisible(r.outcome == FirmwareOutcome::InBootloader &&
                            lastController_ != TController::nocontroller && !chosenFile_.isEmpty());
    abortButton->setEnabled(false);
    CloseButton->setEnabled(true);
    abortButton->setToolTip(QString());
    fitText();
    // The dialog comes only once the port is gone; warnListNotBack shows it at most once per
    // prepare.
    if (r.outcome == FirmwareOutcome::ListNotBack && !session_.ComPort.Connected())
        warnListNotBack();
}

// The window grows with its wrapped text, so no sentence is ever cut off.
void TFormFirmwareUpdate::fitText() {
    if (!isVisible())
        return;
    layout()->activate();
    // At least the minimum width, so the height is measured for the width the text will wrap at.
    const int w = std::max(width(), minimumWidth());
    const int h = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(w)
                                                : layout()->totalSizeHint().height();
    // The window only grows: at 300 high with 260 needed it stays 300.
    if (h > height())
        resize(w, h);
}

void TFormFirmwareUpdate::showDetails(const FlashResult& result) {
    const QString why = result.failureText();
    reasonLabel->setText(why);
    reasonLabel->setVisible(!why.isEmpty() && detailsButton->isChecked());
    // Unlike showOutcome, the reason is not put before the log; showOutcome, when it follows in
    // closingSteps, replaces this text.
    detailsText->setPlainText(update_.procedure().log().join(QLatin1Char('\n')));
    detailsButton->setVisible(!update_.procedure().log().isEmpty());
}

void TFormFirmwareUpdate::showState(FirmwareUpdateState state) {
    // Abort is offered for the wait only once the procedure has returned; during the procedure
    // showWriting sets it.
    if (state == FirmwareUpdateState::WaitingForDevice && !flashing()) {
        ProcessLabel->setText(Tr("Waiting for the device to start its new firmware…"));
        abortButton->setEnabled(true);
        abortButton->setToolTip(Tr("Stop waiting; a cleared list stays in its kept copy"));
    }
    if (state == FirmwareUpdateState::WaitingForDevice) {
        Filelabel->setText(Tr("Firmware %1 written").arg(update_.result().release));
        warningLabel->setStyleSheet(warningStyleSheet(palette()));
    }
    if (state == FirmwareUpdateState::WaitingForDevice)
        warningLabel->setText(Tr("Attention!\nThe device starts its new firmware. Do not "
                                 "disconnect it."));
    // Abort is disabled: the list write-back is not stopped from this window.
    if (state == FirmwareUpdateState::RestoringList) {
        abortButton->setEnabled(false);
        warningLabel->setStyleSheet(warningStyleSheet(palette()));
        warningLabel->setText(Tr("Do not unplug – the transmitter list is being written back"));
        ProcessLabel->setText(Tr("Do not unplug – the transmitter list is being written back"));
    }
    fitText();
}

void TFormFirmwareUpdate::showWriting(bool writing) {
    // Stopping the tool mid-write would leave a device that starts no
    // firmware at all, so abort waits until the run has ended.
    const QString why = Tr("Abort is not possible while dfu-programmer writes into the device: a "
                           "write cut short leaves it without a working firmware.");
    // Enabled only while a procedure runs and is not writing; after it returns, showState or
    // showOutcome set the button.
    abortButton->setEnabled(!writing && flashing());
    abortButton->setToolTip(writing ? why : QString());
    abortButton->setAccessibleDescription(writing ? why : QString());
    // The plain warning is rebuilt first, so repeated calls never append the reason twice.
    showWarning();
    if (writing)
        warningLabel->setText(warningLabel->text() + QLatin1Char('\n') + why);
    fitText();
}

void TFormFirmwareUpdate::showOtherDevice(const AttachedUnit& unit) {
    const AttachedUnit& mine = update_.result().unit;
    // Only the text changes; the style sheet set for the current state stays.
    warningLabel->setText(Tr("Attention!\nThe %1 that was plugged in is not the receiver being "
                             "updated (%2). Its list is left alone; plug in the receiver being "
                             "updated.")
                              .arg(unit.text(), mine.text()));
    fitText();
}

void TFormFirmwareUpdate::warnListNotBack() {
    // At most once per prepare, and only with a result whose kept list can be named.
    if (listWarned_ || !lastResult_)
        return;
    listWarned_ = true;
    const KeptList& kept = lastResult_->kept;
    CenteredMessageDlg(
        Tr("The receiver was unplugged before its list of %1 transmitters was back in it.\n\n"
           "The list is kept in %2.\n\nPlug the same receiver in again while this program runs: "
           "the list is offered back then. Or open the file in the list editor and write it.")
            .arg(kept.list.size())
            .arg(kept.backupPath.isEmpty() ? Tr("this program's memory only")
                                           : QDir::toNativeSeparators(kept.backupPath)),
        TMsgDlgType::mtWarning, QMessageBox::Ok);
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
    // passedOver collects notes on tool candidates that were set aside; the job carries them as
    // toolNotes.
    return dfuProgrammerPath(folder(), passedOver, installedTool);
}

bool TFormFirmwareUpdate::toolFound() const {
    // Only an absolute path counts as a tool found; a bare program name does not.
    return QFileInfo(toolPath()).isAbsolute();
}

void TFormFirmwareUpdate::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // After the window is on screen: the chooser of expert mode opens on top of it.
    QTimer::singleShot(0, this, [this] { guarded([this] { prepare(); }); });
}

void TFormFirmwareUpdate::prepare() {
    // Each showing starts clean: the previous run's outcome, warning flag and close request would
    // otherwise steer requestClose and retranslateUi.
    closePending_ = false;
    chooserClosed_ = false;
    outcome_.reset();
    lastResult_.reset();
    listWarned_ = false;
    showWarning();
    abortButton->setEnabled(true);
    abortButton->setToolTip(QString());
    retryButton->hide();
    detailsButton->setChecked(false);
    detailsButton->hide();
    detailsText->clear();
    monitor_.clearLog();
    showFailedProgress(false);
    progressBar->setValue(0);
    reasonLabel->clear();
    reasonLabel->hide();
    ProcessLabel->setText(Tr("Waiting for device ."));
    Filelabel->clear();
    // Recovery skips the catalogue and the version test: file and controller come from
    // startRecovery or retry.
    if (recovery_) {
        chosenFile_ = recovery_->file;
        ActionStartUpdate->setEnabled(true);
        Filelabel->setText(Tr("Firmware ") + flashVersionText(chosenFile_) + QLatin1Char(' ') +
                           Tr("ready for flashing"));
        BeforeFlashTimer.start();
        return;
    }
    const TDeviceEnum device = session_.ConnectedDevice.Device;
    // FirmwareFiles is kept for ActionStartUpdateExecute, which looks for the newest file again at
    // start.
    GetFilenames(folder(), firmwareMask(device), FirmwareFiles);
    const int major = session_.Connection.Version_Major, minor = session_.Connection.Version_Minor;
    explicitChoice_ = Flash_Explicit(settings_);
    ActionStartUpdate->setEnabled(explicitChoice_ ||
                                  FindNewUpdate(FirmwareFiles, major, minor) >= 0);
    chosenFile_.clear();
    if (explicitChoice_) {
        chooser_.prepare(folder(), firmwareMask(device));
        // exec runs a nested event loop, so requestClose can hide this window and reject the
        // chooser before it returns.
        chooser_.exec();
        // The device left while the chooser was open: nothing is chosen.
        if (chooserClosed_ || !isVisible())
            return;
        chosenFile_ = chooser_.chosenFile();
        if (chosenFile_.isEmpty()) {
            // Nothing is sent to the device without a file to write.
            Filelabel->setText(Tr("No firmware selected"));
            ActionStartUpdate->setEnabled(false);
            return;
        }
    } else {
        // A negative index means no file newer than the connected firmware's version.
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
    // Also returns while a run is going, so a second trigger cannot start a second procedure.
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
            // Automatic mode chooses again at start; with the same list and version this is the
            // file prepare showed.
            const int found = FindNewUpdate(FirmwareFiles, major, minor);
            file = found < 0 ? QString() : FirmwareFiles[found];
        }
        if (!file.isEmpty()) {
            FirmwareUpdateJob job;
            // deNone unless the failed record below names the model.
            job.device = recovery_ ? TDeviceEnum::deNone : session_.ConnectedDevice.Device;
            if (!recovery_) {
                job.unit = session_.attachedUnit();
            } else if (const auto known = failedUpdate(controller, file)) {
                // This window's own update left it there: its model and the
                // firmware it had decide the EEPROM and which device is it.
                job.device = known->unit.device;
                job.unit = known->unit;
                job.unit.port.clear(); // the bootloader took another
            }
            job.receiver = job.unit.text();
            job.flash.controller = controller;
            job.flash.flashImage = folder() + file;
            job.flash.program = toolPath(&job.flash.toolNotes);
            job.flash.showMonitor = ShowFlashMonitor(settings_);
            const QString eep = replaceExtension(job.flash.flashImage, QStringLiteral(".eep"));
            // Recovery writes the EEPROM only if asked and an .eep file lies beside the image;
            // otherwise eepromWanted decides from the choice mode, the setting and the running
            // version.
            if (recovery_ ? recovery_->eeprom && QFileInfo(eep).isFile()
                          : eepromWanted(job.flash.flashImage, explicitChoice_,
                                         Flash_EEPROM(settings_), major, minor))
                job.flash.eepromImage = eep;
            job.flash.inBootloader = recovery_.has_value();
            chosenFile_ = file;
            lastController_ = controller;
            // Kept for retry, which repeats the run with the same EEPROM choice.
            lastEeprom_ = !job.flash.eepromImage.isEmpty();
            ProgressTimer.start();
            // start returns when the procedure ends; if the device is still awaited, the final
            // outcome comes later through finished.
            update_.start(job);
            result = update_.result().flash;
        }
    } catch (const std::exception& e) {
        // An exception becomes the result's error and is reported in closingSteps like any other.
        result.error = QString::fromStdString(e.what());
    }
    // Reached after a run, an empty file or a caught exception, so the buttons are put back in
    // each of these cases.
    closingSteps(result);
}

void TFormFirmwareUpdate::closingSteps(const FlashResult& result) {
    CloseButton->setEnabled(true);
    abortButton->setEnabled(false);
    ActionStartUpdate->setEnabled(true);
    ProgressTimer.stop();
    if (result.success)
        progressBar->setValue(kProgressMaximum);
    else if (result.started && !result.aborted)
        showFailedProgress(true);
    showDetails(result);
    const FirmwareUpdateState state = update_.state();
    if (state == FirmwareUpdateState::Finished)
        showOutcome(update_.result());
    else if (state == FirmwareUpdateState::WaitingForDevice)
        showState(state); // the outcome follows when the device is back
    if (!result.error.isEmpty())
        reportError(result.error);
    // A close asked for during the run through reject is carried out now.
    if (closePending_) {
        closePending_ = false;
        close();
    }
}

std::optional<FailedUpdate> TFormFirmwareUpdate::failedUpdate(TController controller,
                                                              const QString& file) const {
    // Only a record from this window with a known model counts, and only for the same controller.
    if (!failed_ || failed_->controller != controller ||
        failed_->unit.device == TDeviceEnum::deNone)
        return std::nullopt;
    // When two models share a controller, a file for the other model gets no record, so the job
    // goes out as deNone without a unit.
    if (!file.isEmpty() && firmwareFileModel(file) != failed_->unit.device)
        return std::nullopt; // another model with the same controller
    return failed_;
}

void TFormFirmwareUpdate::retry() {
    if (flashing() || lastController_ == TController::nocontroller || chosenFile_.isEmpty())
        return;
    // Retry runs as a recovery with the file, controller and EEPROM choice of the failed run.
    recovery_ = Recovery{chosenFile_, lastController_, lastEeprom_};
    prepare();
}

void TFormFirmwareUpdate::startRecovery(const QString& file, TController controller, bool eeprom) {
    // A visible window or a running procedure ignores the request; show leads to prepare through
    // showEvent.
    if (isVisible() || flashing())
        return;
    recovery_ = Recovery{file, controller, eeprom};
    show();
}

void TFormFirmwareUpdate::hideEvent(QHideEvent* event) {
    // A recovery request lasts one showing; the next plain open updates the connected device.
    recovery_.reset();
    QDialog::hideEvent(event);
    emit closed();
}

void TFormFirmwareUpdate::abortFlashing() {
    BeforeFlashTimer.stop();
    // After the procedure, Abort only ends the wait; finished then brings the outcome.
    if (update_.state() == FirmwareUpdateState::WaitingForDevice && !flashing()) {
        // Waiting for the device to come back ends; the outcome says what
        // became of its list.
        update_.abort();
        return;
    }
    // Before the procedure: the delayed start is cancelled and the command disabled, so the
    // timer's trigger cannot run it.
    if (!flashing()) {
        ActionStartUpdate->setEnabled(false);
        abortButton->setEnabled(false);
        ProcessLabel->setText(Tr("Aborted"));
        CloseButton->setEnabled(true);
        return;
    }
    // abort may refuse while the tool writes; showWriting then puts the reason back up.
    if (!update_.abort())
        showWriting(true); // refused: the reason stays on the page
}

void TFormFirmwareUpdate::requestClose() {
    if (!isVisible())
        return;
    // The procedure's own "*U" makes the device leave and its bootloader
    // arrive; those requests must not take its result off the screen, nor
    // may the wait for the device and its list.
    const FirmwareUpdateState state = update_.state();
    if (flashing() || state == FirmwareUpdateState::WaitingForDevice ||
        state == FirmwareUpdateState::RestoringList)
        return;
    // A receiver pulled before its list is back: the window stays and says so.
    if (outcome_ == FirmwareOutcome::ListNotBack || outcome_ == FirmwareOutcome::InBootloader ||
        outcome_ == FirmwareOutcome::MayBeInBootloader) {
        if (outcome_ == FirmwareOutcome::ListNotBack)
            warnListNotBack();
        return;
    }
    BeforeFlashTimer.stop();
    // The window closes before the chooser is rejected, so prepare finds it hidden once exec
    // returns.
    close();
    // Then the chooser of expert mode: the device it chooses for has gone.
    if (chooser_.isVisible()) {
        chooserClosed_ = true;
        chooser_.reject();
    }
}

void TFormFirmwareUpdate::reject() {
    // Esc and the title bar's close both arrive here.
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
        // Centred on the update window, 12 pixels below its frame: a 560 wide window at x 100 and
        // a 400 wide monitor put the monitor at x 180.
        monitor_.move(w.left() + (w.width() - monitor_.width()) / 2, w.bottom() + 12);
    }
    monitor_.show();
    monitor_.raise();
}
