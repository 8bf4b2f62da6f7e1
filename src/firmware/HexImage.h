#pragma once

// What an Intel HEX firmware file covers, read before anything reaches the
// device: the tool writes an image too big for the controller's memory
// without complaint and drops the rest.

#include <QByteArray>
#include <QString>
#include <cstdint>

struct HexExtent {
    bool ok = false;
    QString error;    // why the file was refused, for the technician
    uint32_t end = 0; // one past the highest data byte; 0: no data
};

// Reads records of the types 00 to 05 (data, end, extended segment and
// linear addresses, start addresses); anything else, a bad checksum, a file
// without data or without its end record, or with more after it is refused,
// as the tool refuses them.
HexExtent hexExtent(const QByteArray& text);

// A firmware file as it was read and checked: the tool is given these bytes,
// not the path again, which may name another file by then.
struct CheckedHex {
    HexExtent extent;
    QByteArray bytes; // empty unless extent.ok
};
// Reads the file as an outside file (regular, not through a link, bounded).
CheckedHex readHexFile(const QString& path);
HexExtent hexExtentOfFile(const QString& path);
