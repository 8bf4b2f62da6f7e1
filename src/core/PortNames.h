#pragma once

#include <QString>
#include <cstdint>

// Port names are tty names ("ttyACM0"). Every list of them is ordered the
// same way: without regard to case.
bool lessNoCase(const QString& a, const QString& b);

// The device node of a port: an absolute path as it stands, a bare tty name
// under /dev. Anything else (empty, or a relative path with a "/") names no
// port and gives an empty path.
QString portDevicePath(const QString& name);

// A USB identity as four upper-case hex digits each ("3A5D", "VID_3A5D&PID_8003").
QString hex4(int32_t value);
QString usbIdText(int32_t vid, int32_t pid);
