// Firmware file names in the firmware folder, one per line.
#include "firmware/FirmwareCatalogue.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QStringList names = text.split(QLatin1Char('\n'));
    for (const QString& name : names) {
        if (const auto v = versionOfFileName(name)) {
            if (v->major < -1 || v->minor < -1)
                std::abort();
        }
        (void)indicatorVersionText(name);
        (void)flashVersionText(name);
        (void)replaceExtension(name, QStringLiteral(".eep"));
    }
    const int pick = FindNewUpdate(names, 1, 20);
    if (pick < -1 || pick >= names.size())
        std::abort();
    if (pick >= 0) {
        // Only a newer release of a known major number is ever offered.
        const auto v = versionOfFileName(names[pick]);
        if (!v || v->major < 0 || v->major > 2 || v->minor < 0 ||
            (v->major < 1 || (v->major == 1 && v->minor <= 20)))
            std::abort();
    }
    return 0;
}
