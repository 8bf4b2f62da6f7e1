/*
 * Converts between Windows-1252 bytes and QString with a table of its own for bytes 80–9F; every
 * other byte stands for the code point of the same value.
 */
#include "transmitters/Cp1252.h"

#include <QList>
#include <array>

namespace {
// 80-9F; 0 marks the unassigned bytes, which map to themselves.
constexpr std::array<char16_t, 32> kHigh{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char16_t decodeByte(uint8_t b) {
    // Bytes 80–9F look up kHigh[b − 0x80]. A zero entry, like every byte outside that range, gives
    // the byte's own value, so 0x41 gives U+0041.
    if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0)
        return kHigh[b - 0x80];
    return b;
}

char encodeCodePoint(char32_t cp) {
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return char(cp);
    for (size_t i = 0; i < kHigh.size(); ++i) {
        // In the reverse search an unassigned slot stands for its own byte, so U+0081 encodes back
        // to 0x81 and the round trip holds.
        const char32_t mapped = kHigh[i] != 0 ? kHigh[i] : char32_t(0x80 + i);
        if (mapped == cp)
            return char(0x80 + i);
    }
    // Any other code point, such as one above 0xFF that is not in the table, becomes '?'.
    return '?';
}
} // namespace

QString cp1252ToString(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes)
        text += QChar(decodeByte(uint8_t(c)));
    return text;
}

QByteArray stringToCp1252(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    // By code point, so a character outside the BMP is one '?', not two.
    for (const char32_t cp : text.toUcs4())
        bytes += encodeCodePoint(cp);
    return bytes;
}
