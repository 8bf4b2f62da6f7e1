#pragma once

#include <QString>
#include <libudev.h>

// A sysfs attribute of a udev device, trimmed; empty when it has none.
inline QString udevSysattr(udev_device* d, const char* name) {
    const char* v = udev_device_get_sysattr_value(d, name);
    return v ? QString::fromUtf8(v).trimmed() : QString();
}
