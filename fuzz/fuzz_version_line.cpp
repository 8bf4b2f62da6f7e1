// Identification and version reply lines as a device may send them.
#include "link/Identification.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)recogniseModel(line);
    FirmwareVersion v;
    if (decodeVersionLine(line, v) == VersionDecode::Ok) {
        // One hex digit and two hex digits: nothing else can come out.
        if (v.major < 0 || v.major > 0xF || v.minor < 0 || v.minor > 0xFF)
            std::abort();
        (void)versionText(v.major, v.minor);
    }
    return 0;
}
