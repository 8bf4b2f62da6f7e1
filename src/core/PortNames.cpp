/*
 * Small helpers for port names and USB identity text.
 */
#include "core/PortNames.h"

bool lessNoCase(const QString& a, const QString& b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

QString portDevicePath(const QString& name) {
    if (name.startsWith(QLatin1Char('/')))
        return name;
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    return QStringLiteral("/dev/") + name;
}

QString hex4(int32_t value) {
    // The mask keeps the low 16 bits and width 4 pads with zeros: 0x3EB gives "03EB", and -1 gives
    // "FFFF".
    return QStringLiteral("%1").arg(value & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
}

QString usbIdText(int32_t vid, int32_t pid) {
    return QStringLiteral("VID_%1&PID_%2").arg(hex4(vid), hex4(pid));
}
