#pragma once

#include <QLoggingCategory>

// Time stamps of the moments a user waits between (a device plugged in or
// pulled out, the receiver grid filled), for measuring from outside.
// Off by default; QT_LOGGING_RULES="qv.timing.debug=true" turns them on.
Q_DECLARE_LOGGING_CATEGORY(lcTiming)

// Logs "<what> <ms>" when the category is on (default message pattern:
// "qv.timing: usb-add 51234.567"). The clock is CLOCK_MONOTONIC, the same for
// every process on the machine.
void timingMark(const QString& what);
