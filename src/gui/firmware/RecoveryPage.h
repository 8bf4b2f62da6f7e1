#pragma once

#include "core/Devices.h"

#include <QWidget>
#include <functional>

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

    // Fills the page for a bootloader of this controller with the files of folder.
    void showFor(TController controller, const QString& folder);
    TController controller() const { return controller_; }

    // "Write firmware": the chosen file (bare name) and whether the EEPROM goes too.
    std::function<void(const QString& file, bool eeprom)> onWrite;

    QLabel* titleLabel = nullptr;
    QLabel* textLabel = nullptr;
    QLabel* fileLabel = nullptr;
    QComboBox* fileList = nullptr;
    QCheckBox* eepromBox = nullptr;
    QPushButton* writeButton = nullptr;
    QPushButton* refreshButton = nullptr; // reads the firmware folder again

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
    void fileChosen();

    TController controller_ = TController::nocontroller;
    QString folder_;
};
