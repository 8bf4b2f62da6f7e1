#pragma once

#include "core/Devices.h"

#include <QString>

// What tells an attached unit apart: its port, model and firmware, the USB
// serial number where the port lookup knows one, where it is plugged, and
// which opening of the port it was identified in.
struct AttachedUnit {
    QString port; // empty: nothing attached
    TDeviceEnum device = TDeviceEnum::deNone;
    int major = 0, minor = 0;
    QString serial;
    // The port's opening the unit was identified in: a unit without a serial
    // number is the same only as long as its port stays open.
    quint64 connection = 0;
    // Where it is plugged ("1-3.2"), and whether another attached unit has the
    // same serial number, when only the place and the version tell them apart.
    QString place;
    bool serialShared = false;

    // The serial numbers decide where both are known, else the port.
    bool sameAs(const AttachedUnit& other) const;
    // "QB5 on ttyACM0, firmware V1.34, serial number …", translated.
    QString text() const;
};

// Whether a write decided for the unit decided may go to the unit attached
// now: the same serial number (and, when another attached unit shares it, the
// same place and version), or without one the same port in the same opening.
bool isUnitDecided(const AttachedUnit& decided, const AttachedUnit& now);

// Empty when a write decided for decided may go to now; else why not, in the
// technician's words, naming the receiver it was meant for.
QString writeRefusal(const AttachedUnit& decided, const AttachedUnit& now);
