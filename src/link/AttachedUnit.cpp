/*
 * Decides whether two attached-unit descriptions name the same receiver, and builds the texts
 * shown for them. sameAs compares serial numbers when both sides have one, and ports otherwise.
 * isUnitDecided applies stricter rules before a write. writeRefusal uses isUnitDecided and
 * explains a refusal in words for the technician.
 */
#include "link/AttachedUnit.h"

#include "core/Translate.h"
#include "link/Identification.h"

bool AttachedUnit::sameAs(const AttachedUnit& other) const {
    // The model has to match in both branches: a serial number alone never makes two units the
    // same.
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

bool isUnitDecided(const AttachedUnit& decided, const AttachedUnit& now) {
    // With nothing attached on either side, or a different model, the write is refused at once.
    if (decided.port.isEmpty() || now.port.isEmpty() || decided.device != now.device)
        return false;
    if (!decided.serial.isEmpty()) {
        if (now.serial != decided.serial)
            return false;
        // Two units with one serial number: the number names neither.
        if (decided.serialShared || now.serialShared)
            return !decided.place.isEmpty() && decided.place == now.place &&
                   decided.major == now.major && decided.minor == now.minor;
        return true;
    }
    // Without a serial number the port tells nothing once it has been closed:
    // another unit may have come on the same name.
    return now.serial.isEmpty() && now.port == decided.port && now.connection == decided.connection;
}

QString writeRefusal(const AttachedUnit& decided, const AttachedUnit& now) {
    if (isUnitDecided(decided, now))
        return {};
    // Names the receiver by model and serial number when there is one, because its port may have
    // changed since.
    const QString meant =
        decided.serial.isEmpty()
            ? decided.text()
            : Tr("the %1 with serial number %2").arg(modelName(decided.device), decided.serial);
    if (now.port.isEmpty())
        return Tr("Nothing was written: this was meant for %1, and it is no longer connected.")
            .arg(meant);
    // Reaching this point with equal serial numbers means the number is shared and the place or
    // version did not settle it.
    if (!decided.serial.isEmpty() && now.serial == decided.serial)
        return Tr("Nothing was written: this was meant for %1, but another attached receiver "
                  "has the same serial number and the one connected now (%2) can't be told "
                  "apart from it.")
            .arg(meant, now.text());
    return Tr("Nothing was written: this was meant for %1, but the device connected now is "
              "another one (%2).")
        .arg(meant, now.text());
}
