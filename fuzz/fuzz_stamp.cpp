// Release stamps (YYYYMMDDhhmm) from the update server's version file.
#include "webupdate/UpdateCheck.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString stamp = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)IsAllDigits(stamp);
    try {
        const QDateTime t = StampToDateTime(stamp);
        if (!t.isValid() || t.time().second() != 0)
            std::abort(); // a stamp that passes names a real minute
    } catch (const StampError&) {
    }
    return 0;
}
