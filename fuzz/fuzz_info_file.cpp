// Information files beside a firmware release: the announcement and the
// MinFirmware below which the EEPROM is written too. Read from a file, as the
// program does.
#include "firmware/FirmwareCatalogue.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    static const QString hex = dir.filePath(QStringLiteral("QB5_V01.34.hex"));
    static const bool eep = [] {
        QFile f(dir.filePath(QStringLiteral("QB5_V01.34.eep")));
        return f.open(QIODevice::WriteOnly);
    }();
    if (!eep)
        std::abort();
    QFile info(dir.filePath(QStringLiteral("QB5_V01.34.xxx")));
    if (!info.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    info.write(reinterpret_cast<const char*>(data), qint64(size));
    info.close();

    for (const char* language : {"en", "de", "EN"})
        (void)firmwareInfoText(hex, QString::fromLatin1(language));
    // The device's own version as well: the first bytes pick it.
    const int major = size > 0 ? data[0] % 100 : 1;
    const int minor = size > 1 ? data[1] % 100 : 30;
    const bool below = MUST_Flash_EEPROM(hex, major, minor);
    // A device of version 99.99 is never below a two-digit minimum.
    if (MUST_Flash_EEPROM(hex, 99, 99))
        std::abort();
    (void)below;
    return 0;
}
