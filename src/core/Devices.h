#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <span>

// Kinds of device, in the order the firmware and the stored files know them.
enum class TDeviceEnum { deQA5, deQB5, deQC5, deQD5, deBootloader, deNone };

// Target microcontroller of a device; the flashing tool gets a word for it.
enum class TController {
    nocontroller,
    atxmega32A4U,
    atxmega64A4U,
    atxmega64A3U,
    atxmega128A3U,
    atxmega128A1U,
    atSAML22
};

// The record of the connected device. Some fields are part of the record but
// nothing fills them; they stay at their defaults.
struct TDeviceInfo {
    bool exists = false;
    QString DeviceName;
    TDeviceEnum Device = TDeviceEnum::deNone;
    QString HardwareID;
    int32_t VID = 0;
    int32_t PID = 0;
    QString Info;
    TController Controller = TController::nocontroller;
};

constexpr int32_t kVendorQuorvan = 0x3A5D;
constexpr int32_t kVendorBootloader = 0x03EB;

// One accepted USB identity. Discovery, identification, the simulator, the
// command-line tool and the udev rules all read this one table.
struct DeviceIdentity {
    int32_t vid;
    int32_t pid;
    TDeviceEnum device;
    TController controller;
    const char* model;       // short name: QA5, QB5, ...; empty for the bootloader
    const char* matchText;   // upper-case text the identification line contains
    const char* picture;     // picture name of the device
    int pictureIndex;        // index among the five device pictures
    const char* displayName; // English source text, translated where shown
};

// Application identities first, in the order the port list is filled
// (QB5, QA5, QC5, QD5), then the two bootloader identities.
std::span<const DeviceIdentity> deviceIdentities();
std::span<const DeviceIdentity> applicationIdentities();

// The recognition rules of identification, in the order they are tried
// (QA5 first: the first rule that matches wins).
std::span<const DeviceIdentity* const> recognitionOrder();

const DeviceIdentity* findIdentity(int32_t vid, int32_t pid);
const DeviceIdentity* identityFor(TDeviceEnum device);
bool isApplicationIdentity(int32_t vid, int32_t pid);
bool isBootloaderIdentity(int32_t vid, int32_t pid);

// Short model name ("QA5") or "unknown".
QString modelName(TDeviceEnum device);
std::optional<TDeviceEnum> deviceFromModelName(const QString& name);

// The one firmware-version comparison of the program.
constexpr bool VersionAtLeast(int major, int minor, int reqMajor, int reqMinor) {
    return major > reqMajor || (major == reqMajor && minor >= reqMinor);
}

// Firmware thresholds: date/time and list editor; infrared code and reset.
constexpr int kListMajor = 1, kListMinor = 27;
constexpr int kIrMajor = 1, kIrMinor = 34;

// What a model with a firmware version offers. The one rule behind the
// window's commands, the command line's refusals and identify --json.
struct DeviceCapabilities {
    bool list = false;     // the paired transmitters: read, write, the editor
    bool timeDate = false; // "Set Date+Time"
    bool find = false;     // the find-transmitter command
    bool infrared = false; // the QA5's infrared code
    bool reset = false;    // "Reset Settings"
};
DeviceCapabilities capabilities(TDeviceEnum device, int major, int minor);

// "No device" picture and display name.
constexpr const char* kNoDevicePicture = "img_off";
constexpr const char* kNoDeviceDisplayName = "No device connected";
