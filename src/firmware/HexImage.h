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
// linear addresses, start addresses); anything else, a bad checksum or a
// file without its end record is refused.
HexExtent hexExtent(const QByteArray& text);
HexExtent hexExtentOfFile(const QString& path);
