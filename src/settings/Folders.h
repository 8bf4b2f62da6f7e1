#pragma once

#include <QString>

// The two working folders below the user's documents folder. Both paths end
// with "/".

// Firmware files; the program only reads from it and never creates it.
QString FirmwareUpdatesFolder();

// Transmitter list files; created (with its parents) at every call, and the
// path is returned even when that fails.
QString TransmitterListsFileFolder();
