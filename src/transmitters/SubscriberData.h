#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <cstdint>
#include <optional>

// State of a transmitter. Nothing reads it; entries made here are sOff.
enum TStatus : uint8_t { sIdle = 0, sCall, sAlarm, sOff, sAck, sService, sLowBATT };

// One transmitter paired with a receiver.
struct TSubscriberData {
    QByteArray SerialNum;  // 23-character text form, e.g. "0123456789:ABCD:EF00:11"
    QByteArray Name;       // Windows-1252 bytes; the receiver keeps at most 15 of them
    double LastUpdate = 0; // days since 1899-12-30; never set
    TStatus Status = sOff;

    bool operator==(const TSubscriberData&) const = default;
};

// The paired transmitters in the receiver's record order.
using TSubscriberList = QList<TSubscriberData>;

constexpr int kSerialBytes = 10;
constexpr int kSerialTextLength = 23;

// The 10 raw serial bytes (missing ones count as 0) as upper-case hex with a
// colon after the 5th, 7th and 9th byte.
QByteArray BytesToSerialNum(QByteArrayView raw);

// The 10 raw bytes of a serial number's text form: exactly 23 characters,
// hex digits of either case with colons after the 10th, 14th and 18th digit.
// Nothing for any other text (other separators, another length, a non-hex
// digit), so a wrongly formed ID never becomes another serial number.
std::optional<QByteArray> SerialNumToBytes(QByteArrayView text);
