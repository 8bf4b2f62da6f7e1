#include "transmitters/SubscriberData.h"

#include "core/Hex.h"

#include <array>

QByteArray BytesToSerialNum(QByteArrayView raw) {
    static const char digits[] = "0123456789ABCDEF";
    QByteArray text;
    text.reserve(kSerialTextLength);
    for (int i = 0; i < kSerialBytes; ++i) {
        const auto b = i < raw.size() ? uint8_t(raw[i]) : uint8_t(0);
        text += digits[b >> 4];
        text += digits[b & 0x0F];
        if (i == 4 || i == 6 || i == 8)
            text += ':';
    }
    return text;
}

std::optional<QByteArray> SerialNumToBytes(QByteArrayView text) {
    // 1-based positions of the first digit of each byte's pair.
    static constexpr std::array<int, kSerialBytes> pairStart{1, 3, 5, 7, 9, 12, 14, 17, 19, 22};
    QByteArray raw(kSerialBytes, '\0');
    for (int i = 0; i < kSerialBytes; ++i) {
        const qsizetype first = pairStart[i] - 1;
        if (first >= text.size())
            return std::nullopt;
        const qsizetype count = std::min<qsizetype>(2, text.size() - first);
        int value = 0;
        for (qsizetype k = 0; k < count; ++k) {
            const int digit = hexDigit(text[first + k]);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + digit;
        }
        raw[i] = char(value);
    }
    return raw;
}
