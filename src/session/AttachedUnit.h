#pragma once

#include "core/Devices.h"

#include <QString>

// What tells an attached unit apart: its port, model and firmware, and the
// USB serial number where the port lookup knows one.
struct AttachedUnit {
    QString port; // empty: nothing attached
    TDeviceEnum device = TDeviceEnum::deNone;
    int major = 0, minor = 0;
    QString serial;

    // The serial numbers decide where both are known, else the port.
    bool sameAs(const AttachedUnit& other) const;
    // "QB5 on ttyACM0, firmware V1.34, serial number …", translated.
    QString text() const;
};
