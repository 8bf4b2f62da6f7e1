// Transmitter serial numbers in their text form, from list files and the command line.
#include "transmitters/SubscriberData.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto bytes = SerialNumToBytes(text);
    if (!bytes)
        return 0;
    if (bytes->size() != kSerialBytes)
        std::abort();
    // The text form of those bytes converts back to the same bytes.
    const QByteArray again = BytesToSerialNum(*bytes);
    const auto back = SerialNumToBytes(again);
    if (again.size() != kSerialTextLength || !back || *back != *bytes)
        std::abort();
    return 0;
}
