// Writes the udev rules of the accepted USB identities, so the rules and the
// program read one table and cannot drift apart.
#include "core/Devices.h"

#include <cstdio>
#include <string>

namespace {

std::string hex4(int32_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", unsigned(v) & 0xFFFFu);
    return buf;
}

std::string rules() {
    std::string out =
        "# Quorvan Mobil Configurator: access to the devices for the logged-in user.\n"
        "# Generated from the program's table of USB identities; do not edit.\n"
        "\n"
        "ACTION==\"remove\", GOTO=\"qvmobil_end\"\n";
    out += "\n# Devices running their firmware: a serial port that ModemManager must not probe.\n";
    for (const auto& id : deviceIdentities()) {
        if (id.device == TDeviceEnum::deBootloader)
            continue;
        const std::string match =
            "ATTRS{idVendor}==\"" + hex4(id.vid) + "\", ATTRS{idProduct}==\"" + hex4(id.pid) + "\"";
        out += "# " + std::string(id.model) + "\n";
        out += "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", " + match +
               ", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
        out +=
            "SUBSYSTEM==\"tty\", " + match + ", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
    }
    out += "\n# Devices in their USB bootloader, for the flashing tool.\n";
    for (const auto& id : deviceIdentities()) {
        if (id.device != TDeviceEnum::deBootloader)
            continue;
        out += "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTRS{idVendor}==\"" +
               hex4(id.vid) + "\", ATTRS{idProduct}==\"" + hex4(id.pid) + "\", TAG+=\"uaccess\"\n";
    }
    out += "\nLABEL=\"qvmobil_end\"\n";
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const std::string text = rules();
    if (argc < 2) {
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    FILE* f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok ? 0 : 1;
}
