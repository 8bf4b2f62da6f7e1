/*
 * Holds the one table of accepted USB identities, four application models followed by two
 * bootloader entries, and answers lookups by vendor and product, by kind or by model name. The
 * accessors return views of constexpr arrays with static storage, so the pointers they hand out
 * stay valid for the whole run. capabilities derives what a model offers from its kind and
 * firmware version.
 */
#include "core/Devices.h"

#include <QCoreApplication>
#include <array>

namespace {

// clang-format off
constexpr std::array<DeviceIdentity, 6> kIdentities{{
    {kVendorQuorvan, 0x8003, TDeviceEnum::deQB5, TController::atxmega128A3U, "QB5",
     "QUORVAN MOBIL RX", "img_qb5", 2, QT_TRANSLATE_NOOP("default", "Quorvan Mobil Receiver QB5")},
    {kVendorQuorvan, 0x8004, TDeviceEnum::deQA5, TController::atxmega64A3U, "QA5",
     "QUORVAN MOBIL TX", "img_qa5", 3, QT_TRANSLATE_NOOP("default", "Quorvan Mobil Transmitter QA5")},
    {kVendorQuorvan, 0x800B, TDeviceEnum::deQC5, TController::atxmega64A3U, "QC5",
     "QUORVAN MOBIL REPEATER", "img_repeater", 1, QT_TRANSLATE_NOOP("default", "Quorvan Mobil Repeater QC5")},
    {kVendorQuorvan, 0x8014, TDeviceEnum::deQD5, TController::atSAML22, "QD5",
     "QUORVAN QD5", "20141_Quorvan", 4, QT_TRANSLATE_NOOP("default", "Quorvan QD5")},
    {kVendorBootloader, 0x2FE5, TDeviceEnum::deBootloader, TController::atxmega64A3U, "",
     "", "img_off", 0, ""},
    {kVendorBootloader, 0x2FE6, TDeviceEnum::deBootloader, TController::atxmega128A3U, "",
     "", "img_off", 0, ""},
}};
// clang-format on

constexpr std::array<const DeviceIdentity*, 4> kRecognition{&kIdentities[1], &kIdentities[0],
                                                            &kIdentities[2], &kIdentities[3]};

} // namespace

std::span<const DeviceIdentity> deviceIdentities() {
    return kIdentities;
}

// first(4) relies on the four application entries leading the table; the bootloader entries must
// stay after them.
std::span<const DeviceIdentity> applicationIdentities() {
    return std::span<const DeviceIdentity>(kIdentities).first(4);
}

// Points into the table at indices 1, 0, 2, 3: QA5, then QB5, QC5, QD5.
std::span<const DeviceIdentity* const> recognitionOrder() {
    return kRecognition;
}

// Searches all six entries, bootloader ones included; null when no pair matches.
const DeviceIdentity* findIdentity(int32_t vid, int32_t pid) {
    for (const auto& id : kIdentities)
        if (id.vid == vid && id.pid == pid)
            return &id;
    return nullptr;
}

// Only application identities are searched, so deBootloader and deNone give null, and modelName
// gives "unknown" for them.
const DeviceIdentity* identityFor(TDeviceEnum device) {
    for (const auto& id : applicationIdentities())
        if (id.device == device)
            return &id;
    return nullptr;
}

bool isApplicationIdentity(int32_t vid, int32_t pid) {
    const auto* id = findIdentity(vid, pid);
    return id && id->device != TDeviceEnum::deBootloader;
}

bool isBootloaderIdentity(int32_t vid, int32_t pid) {
    const auto* id = findIdentity(vid, pid);
    return id && id->device == TDeviceEnum::deBootloader;
}

QString modelName(TDeviceEnum device) {
    if (const auto* id = identityFor(device))
        return QString::fromLatin1(id->model);
    return QStringLiteral("unknown");
}

std::optional<TDeviceEnum> deviceFromModelName(const QString& name) {
    for (const auto& id : applicationIdentities())
        if (name.compare(QLatin1String(id.model), Qt::CaseInsensitive) == 0)
            return id.device;
    return std::nullopt;
}

DeviceCapabilities capabilities(TDeviceEnum device, int major, int minor) {
    DeviceCapabilities c;
    const bool receiver = device == TDeviceEnum::deQB5;
    const bool transmitter = device == TDeviceEnum::deQA5;
    // Major is compared first: version 2.0 passes the 1.27 threshold although its minor 0 is below
    // 27.
    const bool listFirmware = VersionAtLeast(major, minor, kListMajor, kListMinor);
    const bool irFirmware = VersionAtLeast(major, minor, kIrMajor, kIrMinor);
    c.list = receiver && listFirmware;
    c.timeDate = c.list;
    c.find = c.list;
    c.infrared = transmitter && irFirmware;
    c.reset = (receiver || transmitter) && irFirmware;
    return c;
}
