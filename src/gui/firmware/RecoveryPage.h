#pragma once

#include "core/Devices.h"
#include "firmware/FirmwareUpdate.h"

#include <QWidget>
#include <functional>
#include <optional>

// An update of this program that left a device in its bootloader: the
// device as it was before (model, firmware, serial number) and the file.
struct FailedUpdate {
    TController controller = TController::nocontroller;
    AttachedUnit unit;
    QString file;
};

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The device page of a device found waiting in its USB bootloader: names the
// controller and lets the technician write a firmware of a model with that
// controller into it.
class RecoveryPage : public QWidget {
    Q_OBJECT
public:
    explicit RecoveryPage(QWidget* parent = nullptr);

    // Fills the page for a bootloader of this controller with the files of
    // folder; known: the update that left it there, when this program ran it.
    void showFor(TController controller, const QString& folder,
                 const std::optional<FailedUpdate>& known = std::nullopt);
    TController controller() const { return controller_; }

    // "Write firmware": the chosen file (bare name) and whether the EEPROM goes too.
    std::function<void(const QString& file, bool eeprom)> onWrite;

    QLabel* titleLabel = nullptr;
    QLabel* textLabel = nullptr;
    QLabel* fileLabel = nullptr;
    QComboBox* fileList = nullptr;
    QCheckBox* eepromBox = nullptr;
    QLabel* eepromNote = nullptr; // what the chosen release requires of the EEPROM
    QPushButton* writeButton = nullptr;
    QPushButton* refreshButton = nullptr; // reads the firmware folder again

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
    void fileChosen();

    TController controller_ = TController::nocontroller;
    // The known update's device, when the chosen file is for its model.
    std::optional<AttachedUnit> knownUnit() const;
    QString eepromNoteText() const;

    QString folder_;
    std::optional<FailedUpdate> known_;
};
