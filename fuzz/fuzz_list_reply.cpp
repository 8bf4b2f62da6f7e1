// The receiver's reply to the list read: echo, header, records.
#include "FuzzPty.h"
#include "transmitters/CallerListProtocol.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzPty pty;
    pty.reply(data, size);
    TSubscriberList list;
    const bool ok = readCallerList(pty.port, list, {});
    if (!ok && !list.isEmpty())
        std::abort(); // a failed read never leaves a partial list
    for (const auto& e : list)
        if (e.SerialNum.size() != kSerialTextLength || e.Name.size() > 16)
            std::abort();
    if (!pty.port.Connected())
        pty.port.Open();
    return 0;
}
