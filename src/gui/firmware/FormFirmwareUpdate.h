#pragma once

#include "firmware/FirmwareUpdate.h"
#include "gui/firmware/RecoveryPage.h"

#include <QDialog>
#include <QStringList>
#include <QTimer>
#include <optional>

class QAction;
class QLabel;
class QPlainTextEdit;
class QToolButton;
class QProgressBar;
class QPushButton;
class TFormFirmwareFiles;
class TFormMonitor;
class DeviceSession;
class SettingsStore;

// The update window: shows which firmware it is about to write, starts the
// flashing procedure by itself a second later and shows its progress.
class TFormFirmwareUpdate : public QDialog, private FlashView {
    Q_OBJECT
public:
    TFormFirmwareUpdate(DeviceSession& session, SettingsStore& settings,
                        TFormFirmwareFiles& chooser, TFormMonitor& monitor, QWidget* parent);
    ~TFormFirmwareUpdate() override;

    // The flash images of the connected kind, in directory order.
    QStringList FirmwareFiles;
    // The tool that comes with the program; tests take it away.
    QString installedTool = installedDfuProgrammer();
    // The tool a run would use (see dfuProgrammerPath); the bare name when none is found.
    QString toolPath(QStringList* passedOver = nullptr) const;
    bool toolFound() const;

    // Discovery reports the bootloader; the procedure waits for it.
    void setBootloaderReady() { update_.bootloaderArrived(); }
    bool bootloaderReady() const { return update_.procedure().Bootloader_Ready; }
    bool StopUpdate() const { return update_.procedure().StopUpdate; }
    bool flashing() const { return update_.procedure().running(); }
    // A close request from discovery: the window closes unless it is flashing.
    void requestClose();
    FlashProcedure& procedure() { return update_.procedure(); }
    // The update the window runs; the firmware guard answers its questions
    // and tells it of the device's return.
    FirmwareUpdate& update() { return update_; }

    QLabel* warningLabel = nullptr;
    QLabel* Filelabel = nullptr;
    QLabel* ProcessLabel = nullptr;
    QLabel* reasonLabel = nullptr; // why a run failed: the tool's status and last line
    // "Details": the tool's own words, folded away until asked for.
    QToolButton* detailsButton = nullptr;
    QPlainTextEdit* detailsText = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* CloseButton = nullptr; // closes the flash monitor
    QPushButton* abortButton = nullptr;
    QPushButton* retryButton = nullptr; // a device left in its bootloader: write it again
    QAction* ActionStartUpdate = nullptr;
    QTimer BeforeFlashTimer;
    QTimer ProgressTimer;

    void ActionStartUpdateExecute();
    void abortFlashing();
    // How the last update ended; none while one runs or before the first.
    const std::optional<FirmwareOutcome>& outcome() const { return outcome_; }
    // Writes file (a bare name in the firmware folder) into the device that
    // waits in its bootloader of this controller, then starts it.
    void startRecovery(const QString& file, TController controller, bool eeprom);
    // The update of this window that left a device of this controller in its
    // bootloader; none when not known, or when file is for another model.
    std::optional<FailedUpdate> failedUpdate(TController controller,
                                             const QString& file = {}) const;

signals:
    // The window was hidden, by the user or when a run ended.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override; // Esc and the title-bar close button
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void retranslateUi();
    void prepare();
    void closingSteps(const FlashResult& result);
    void showWarning();
    // The update's final outcome: heading, sentence, warning colour.
    void showOutcome(const FirmwareUpdateResult& result);
    void showState(FirmwareUpdateState state);
    void showDetails(const FlashResult& result);
    void fitText();
    void showWriting(bool writing);
    void showOtherDevice(const AttachedUnit& unit);
    // The receiver left before its list was back: said so it can't be missed.
    void warnListNotBack();
    void retry();
    void showFailedProgress(bool failed);
    QString folder() const;

    // FlashView
    void logCleared() override;
    void logLineAdded(const QString& line) override;
    void logLineExtended(const QString& piece) override;
    void logFirstLineChanged(const QString& line) override;
    void setStatus(const QString& text) override;
    void setFileLine(const QString& text) override;
    void resetProgress() override;
    void showMonitor() override;

    DeviceSession& session_;
    SettingsStore& settings_;
    TFormFirmwareFiles& chooser_;
    TFormMonitor& monitor_;
    FirmwareUpdate update_;
    QString chosenFile_;
    bool explicitChoice_ = false;
    bool closePending_ = false;
    bool chooserClosed_ = false; // the device left while the chooser was open
    std::optional<FirmwareOutcome> outcome_;
    std::optional<FirmwareUpdateResult> lastResult_;
    bool listWarned_ = false;
    TController lastController_ = TController::nocontroller;
    bool lastEeprom_ = false;
    struct Recovery {
        QString file;
        TController controller = TController::nocontroller;
        bool eeprom = false;
    };
    std::optional<Recovery> recovery_;
    std::optional<FailedUpdate> failed_;
};
