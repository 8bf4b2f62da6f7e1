#pragma once

#include "SimHarness.h"
#include "link/ComPort.h"

#include <QTest>

// The frames the simulated device got before now. Bytes written a moment ago
// may still be on their way; a marker written behind them on the same path
// arrives after them, so the frames before it are all there.
inline QList<QByteArray> framesBeforeMarker(SimHarness& sim, TComPort& port) {
    const QByteArray marker("*!");
    port.WriteStringToPort(marker);
    QList<QByteArray> frames;
    if (!QTest::qWaitFor(
            [&] {
                frames = sim.frames();
                return frames.contains(marker);
            },
            10000))
        return {QByteArray("(the marker never arrived)")};
    return frames.mid(0, frames.indexOf(marker));
}
