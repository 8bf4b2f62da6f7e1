/*
 * Compares attached units and words one for the screen.
 */
#include "session/AttachedUnit.h"

#include "core/Translate.h"
#include "link/Identification.h"

bool AttachedUnit::sameAs(const AttachedUnit& other) const {
    // When both serial numbers are known, serial and model decide, and the port is not compared. A
    // unit moved to another port stays the same.
    if (!serial.isEmpty() && !other.serial.isEmpty())
        return serial == other.serial && device == other.device;
    return port == other.port && device == other.device;
}

QString AttachedUnit::text() const {
    if (port.isEmpty())
        return Tr("no receiver connected");
    const QString version = versionText(major, minor);
    if (serial.isEmpty())
        return Tr("%1 on %2, firmware %3").arg(modelName(device), port, version);
    return Tr("%1 on %2, firmware %3, serial number %4")
        .arg(modelName(device), port, version, serial);
}
