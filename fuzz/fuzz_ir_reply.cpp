// The transmitter's reply to the infrared code read.
#include "FuzzPty.h"
#include "transmitters/SettingCommands.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzPty pty;
    pty.reply(data, size);
    try {
        (void)GetIRCode(pty.port);
    } catch (const LinkError&) {
        // A link failure is an answer too; the port is opened again below.
    }
    if (!pty.port.Connected())
        pty.port.Open();
    return 0;
}
