// INI texts: the settings file, the server's version file, firmware information files.
#include "settings/IniFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    IniFile ini = IniFile::fromData(bytes);
    // Writing back what was read keeps every value a reader sees.
    const IniFile again = IniFile::fromData(ini.toData());
    for (const char* key : {"Language", "NormPos", "Version", "Filename"}) {
        for (const char* section : {"Application", "Form", "info"}) {
            if (ini.value(section, key) != again.value(section, key))
                std::abort();
        }
    }
    ini.setValue("Application", "Language", "de");
    const auto v = IniFile::fromData(ini.toData()).value("Application", "Language");
    if (!v || *v != "de")
        std::abort();
    return 0;
}
