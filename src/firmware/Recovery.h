#pragma once

// A device found in its USB bootloader with no update running: its last
// update was interrupted, and only a firmware written through the bootloader
// brings it back. The bootloader names only its controller, so any model
// with that controller is a candidate; the technician chooses the file.

#include "core/Devices.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct AttachedBootloader {
    int32_t pid = 0;
    TController controller = TController::nocontroller;
    QString name; // the device interface name discovery's handlers parse
};

// The bootloaders attached now, from the udev database.
QList<AttachedBootloader> attachedBootloaders();

// The models whose firmware runs on this controller ("QB5"; "QA5, QC5").
QList<TDeviceEnum> modelsWithController(TController controller);
QString modelNames(TController controller);

// The flash images in folder of every model with this controller, model by
// model in table order, each in directory order.
QStringList recoveryFiles(const QString& folder, TController controller);

// The model a firmware file is for, from its prefix; nothing when the prefix
// names no model.
std::optional<TDeviceEnum> firmwareFileModel(const QString& fileName);

// Why this file can't be written into a bootloader of this controller, in the
// technician's words; empty when it can.
QString recoveryRefusal(const QString& fileName, TController controller);

// Why this file can't be written into this model, in the technician's words;
// empty when its name says it is the model's firmware.
QString modelRefusal(const QString& fileName, TDeviceEnum device);
