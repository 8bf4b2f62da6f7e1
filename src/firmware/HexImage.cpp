#include "firmware/HexImage.h"

#include "core/SmallFile.h"
#include "core/Translate.h"

#include <QList>
#include <algorithm>
#include <cctype>

namespace {
HexExtent refused(int line, const QString& why) {
    HexExtent e;
    e.error = Tr("line %1: %2").arg(line).arg(why);
    return e;
}
} // namespace

HexExtent hexExtent(const QByteArray& text) {
    uint64_t base = 0;
    uint64_t end = 0;
    bool data = false;
    int number = 0;
    qsizetype ended = -1; // the line of the end record
    // Line by line in place: a file of nothing but line feeds costs no more
    // than its own bytes.
    for (qsizetype from = 0; from < text.size();) {
        qsizetype to = text.indexOf('\n', from);
        if (to < 0)
            to = text.size();
        const QByteArray line =
            QByteArray::fromRawData(text.constData() + from, to - from).trimmed();
        from = to + 1;
        ++number;
        if (line.isEmpty())
            continue;
        // The tool reads on after the end record and refuses the file for
        // what it finds there; the check must say so before the device is
        // sent into its bootloader.
        if (ended >= 0)
            return refused(number, Tr("there is more after the end record."));
        if (line.front() != ':')
            return refused(number, Tr("a record must begin with a colon."));
        const QByteArray digits = line.mid(1);
        bool hex = digits.size() % 2 == 0;
        for (const char c : digits)
            hex = hex && std::isxdigit(static_cast<unsigned char>(c));
        const QByteArray bytes = QByteArray::fromHex(digits);
        if (!hex || bytes.size() < 5)
            return refused(number, Tr("the record is not hexadecimal or too short."));
        const auto at = [&bytes](qsizetype i) { return uint32_t(uint8_t(bytes[i])); };
        const uint32_t count = at(0);
        if (bytes.size() != qsizetype(count) + 5)
            return refused(number, Tr("the record's length does not match its byte count."));
        uint8_t sum = 0;
        for (const char c : bytes)
            sum = uint8_t(sum + uint8_t(c));
        if (sum != 0)
            return refused(number, Tr("the record's checksum is wrong."));
        const uint32_t address = at(1) << 8 | at(2);
        switch (at(3)) {
        case 0x00:
            if (count > 0) {
                data = true;
                end = std::max(end, base + address + count);
            }
            break;
        case 0x01:
            ended = number;
            break;
        case 0x02:
        case 0x04:
            if (count != 2)
                return refused(number, Tr("an address record must carry two bytes."));
            base = at(3) == 0x02 ? uint64_t(at(4) << 8 | at(5)) << 4
                                 : uint64_t(at(4) << 8 | at(5)) << 16;
            break;
        case 0x03:
        case 0x05:
            break; // where execution starts: no memory
        default:
            return refused(number, Tr("unknown record type %1.").arg(at(3)));
        }
    }
    HexExtent e;
    if (ended < 0) {
        e.error = Tr("the end record is missing.");
    } else if (!data) {
        // The tool refuses a file without data.
        e.error = Tr("the file holds no data.");
    } else {
        e.ok = true;
        e.end = uint32_t(std::min<uint64_t>(end, UINT32_MAX));
    }
    return e;
}

namespace {
// Firmware files are a few hundred kilobytes; a much larger one is no firmware.
constexpr qint64 kHexFileMax = 16 * 1024 * 1024;
} // namespace

CheckedHex readHexFile(const QString& path) {
    CheckedHex r;
    QString why;
    bool tooLarge = false;
    std::optional<QByteArray> bytes = readOutsideFile(path, kHexFileMax, &why, &tooLarge);
    if (!bytes) {
        r.extent.error = tooLarge ? Tr("the file is far too large for a firmware file.") : why;
        return r;
    }
    r.extent = hexExtent(*bytes);
    if (r.extent.ok)
        r.bytes = std::move(*bytes);
    return r;
}

HexExtent hexExtentOfFile(const QString& path) {
    return readHexFile(path).extent;
}
