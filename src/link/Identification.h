#pragma once

#include "core/Devices.h"

#include <QByteArray>
#include <optional>

// The size of the receive buffer that the identification and version lines
// are read into; a longer line keeps its first kReplyLineKept bytes. No more
// than kReplyLineRead bytes of one line are read at all, so that a device
// streaming without a line feed can't hold identification for ever.
constexpr int kReplyBufferSize = 51;
constexpr int kReplyLineKept = kReplyBufferSize - 1;
constexpr int kReplyLineRead = 4096;

// Model named by an identification text, compared in upper case; the first
// rule that matches wins (QA5, QB5, QC5, QD5).
const DeviceIdentity* recogniseModel(const QByteArray& text);

struct FirmwareVersion {
    int major = 0;
    int minor = 0;
};

enum class VersionDecode { Ok, TooShort, NotHex };

// Decodes a version line (without its line feed): the 2nd character is the
// major number (one hex digit), the 3rd and 4th the minor (two hex digits);
// the 1st is not looked at.
VersionDecode decodeVersionLine(const QByteArray& line, FirmwareVersion& out);

// "V1.34": decimal numbers, no leading zeros.
QString versionText(int major, int minor);
