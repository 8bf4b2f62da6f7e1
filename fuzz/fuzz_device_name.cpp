// USB device names as the watcher hands them on ("\\?\USB#VID_3A5D&PID_8003#...").
#include "discovery/PortLookup.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const char* marker : {"VID_", "PID_", "MI_"}) {
        const int32_t v = HexValueAfter(QString::fromLatin1(marker), text);
        (void)v;
    }
    return 0;
}
