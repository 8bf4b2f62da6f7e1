#pragma once

// The firmware folder the series tests update from: release 1.40 with its
// EEPROM image, which receivers below 1.40 take too (it empties their list),
// and the stand-in tool logging its runs to log.
#include "firmware/FakeTool.h"

#include <QDir>
#include <QMap>
#include <QString>

// The folder below dir; empty when it could not be made.
inline QString firmwareFolder140(const QString& dir, const QString& log,
                                 const QMap<QString, QString>& toolEnv = {}) {
    const QString folder = dir + QStringLiteral("/FWUpdate");
    if (!QDir().mkpath(folder) ||
        !writeFile(folder + QStringLiteral("/QB5_V01.40.hex"), ":0100000055AA\n:00000001FF\n") ||
        !writeFile(folder + QStringLiteral("/QB5_V01.40.eep"), ":0100000055AA\n:00000001FF\n") ||
        !writeFile(folder + QStringLiteral("/QB5_V01.40.xxx"), "[eeprom]\nMinFirmware=V01.40\n") ||
        !installFakeTool(folder, log, toolEnv))
        return {};
    return folder;
}
