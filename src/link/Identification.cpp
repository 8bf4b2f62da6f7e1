/*
 * Recognises the model from the identification text and decodes the firmware version line.
 */
#include "link/Identification.h"

#include "core/Hex.h"

#include <QString>

const DeviceIdentity* recogniseModel(const QByteArray& text) {
    const QByteArray upper = text.toUpper();
    for (const DeviceIdentity* id : recognitionOrder())
        if (upper.contains(id->matchText))
            return id;
    return nullptr;
}

// For example, "x1A0" gives major 1 and minor 10*16+0 = 160. A line under 4 bytes counts as
// TooShort.
VersionDecode decodeVersionLine(const QByteArray& line, FirmwareVersion& out) {
    if (line.size() < 4)
        return VersionDecode::TooShort;
    const int major = hexDigit(line[1]);
    const int hi = hexDigit(line[2]);
    const int lo = hexDigit(line[3]);
    // A negative hexDigit result counts as not a hex digit.
    if (major < 0 || hi < 0 || lo < 0)
        return VersionDecode::NotHex;
    out.major = major;
    out.minor = hi * 16 + lo;
    return VersionDecode::Ok;
}

QString versionText(int major, int minor) {
    return QStringLiteral("V%1.%2").arg(major).arg(minor);
}
