/*
 * Logs a labelled CLOCK_MONOTONIC time in milliseconds with three decimals, only when qv.timing
 * debug output is on.
 */
#include "core/Timing.h"

#include <ctime>

Q_LOGGING_CATEGORY(lcTiming, "qv.timing", QtInfoMsg)

void timingMark(const QString& what) {
    if (!lcTiming().isDebugEnabled())
        return;
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    qCDebug(lcTiming).noquote() << what
                                << QString::number(t.tv_sec * 1e3 + t.tv_nsec / 1e6, 'f', 3);
}
