#pragma once

// Firmware files as a maker ships them: Intel HEX with 16-byte data records,
// an extended linear address record at the start and at every 64 KB, the
// end record; the image carries its banner ("QB5_V01.40").
#include <QByteArray>
#include <QString>
#include <cstdint>

inline QByteArray intelHex(const QByteArray& data, uint32_t base = 0) {
    QByteArray out;
    auto record = [&out](uint8_t type, uint16_t address, const QByteArray& payload) {
        QByteArray r;
        r += char(payload.size());
        r += char(address >> 8);
        r += char(address & 0xFF);
        r += char(type);
        r += payload;
        uint8_t sum = 0;
        for (const char c : r)
            sum = uint8_t(sum + uint8_t(c));
        r += char(uint8_t(0x100 - sum));
        out += ':' + r.toHex().toUpper() + "\r\n";
    };
    uint32_t upper = 0xFFFFFFFF;
    for (qsizetype i = 0; i < data.size(); i += 16) {
        const uint32_t a = base + uint32_t(i);
        if (a >> 16 != upper) {
            upper = a >> 16;
            record(4, 0, QByteArray(1, char(upper >> 8)) + char(upper & 0xFF));
        }
        record(0, uint16_t(a & 0xFFFF), data.mid(i, 16));
    }
    record(1, 0, {});
    return out;
}

// size bytes of a firmware image: code-like bytes, the banner at 0x200, the
// last byte programmed (not 0xFF).
inline QByteArray makerImage(const QString& banner, int size, uint32_t seed = 1) {
    QByteArray image(size, 0);
    uint32_t x = seed * 2654435761u;
    for (char& c : image) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    if (size > 0x200 + banner.size())
        image.replace(0x200, banner.size(), banner.toLatin1());
    if (size > 0)
        image[size - 1] = char(0x5A);
    return image;
}
