// Message catalogues (.locale files) beside the program.
#include "settings/MoCatalog.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MoCatalog catalog;
    catalog.loadData(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    (void)catalog.lookup("Update Device");
    (void)catalog.lookup("");
    return 0;
}
