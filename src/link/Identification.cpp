#include "link/Identification.h"

#include <QString>

const DeviceIdentity* recogniseModel(const QByteArray& text) {
    const QByteArray upper = text.toUpper();
    for (const DeviceIdentity* id : recognitionOrder())
        if (upper.contains(id->matchText))
            return id;
    return nullptr;
}

namespace {
int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

VersionDecode decodeVersionLine(const QByteArray& line, FirmwareVersion& out) {
    if (line.size() < 4)
        return VersionDecode::TooShort;
    const int major = hexDigit(line[1]);
    const int hi = hexDigit(line[2]);
    const int lo = hexDigit(line[3]);
    if (major < 0 || hi < 0 || lo < 0)
        return VersionDecode::NotHex;
    out.major = major;
    out.minor = hi * 16 + lo;
    return VersionDecode::Ok;
}

QString versionText(int major, int minor) {
    return QStringLiteral("V%1.%2").arg(major).arg(minor);
}
