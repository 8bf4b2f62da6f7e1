/*
 * Converts a transmitter serial number between its ten raw bytes and its 23-character text, in
 * which each byte is two hex digits and colons follow the 5th, 7th and 9th byte.
 */
#include "transmitters/SubscriberData.h"

#include "core/Hex.h"

#include <array>

QByteArray BytesToSerialNum(QByteArrayView raw) {
    static const char digits[] = "0123456789ABCDEF";
    QByteArray text;
    text.reserve(kSerialTextLength);
    for (int i = 0; i < kSerialBytes; ++i) {
        // Bytes past the end of raw are taken as 0, so a short input still yields all 23
        // characters.
        const auto b = i < raw.size() ? uint8_t(raw[i]) : uint8_t(0);
        text += digits[b >> 4];
        text += digits[b & 0x0F];
        if (i == 4 || i == 6 || i == 8)
            text += ':';
    }
    return text;
}

std::optional<QByteArray> SerialNumToBytes(QByteArrayView text) {
    // A text of another shape would still give ten bytes, of another
    // transmitter: only the exact form is taken.
    if (text.size() != kSerialTextLength)
        return std::nullopt;
    QByteArray raw;
    raw.reserve(kSerialBytes);
    for (qsizetype i = 0; i < text.size();) {
        // Colons sit at positions 10, 15 and 20 and every other position starts a hex pair, so i +
        // 1 stays inside the checked length.
        if (i == 10 || i == 15 || i == 20) {
            if (text[i] != ':')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        raw += char(high * 16 + low);
        i += 2;
    }
    return raw;
}
