#pragma once

// The firmware files of the firmware folder: how they are named, which of
// them belong to a device kind, which one is newer than the device, and what
// the information file beside a release says. No widgets; the windows and
// the command-line tool call it with the folder and the device's version.

#include "core/Devices.h"

#include <QString>
#include <QStringList>
#include <optional>

class SettingsStore;

// File-name prefix of each device kind.
QString FirmwareFilePrefixes(TDeviceEnum device);
// The mask of the flash images of a kind: prefix + "_V0*.hex".
QString firmwareMask(TDeviceEnum device);

// Lists the entries of Path (a "/" is added when it lacks one) that match
// Mask without regard to case, entries of every kind, in the order the
// directory gives them; never sorted. Returns whether any was found.
bool GetFilenames(const QString& Path, const QString& Mask, QStringList& FileList);

// The version field of a flash image's name: major and minor number from the
// five characters after the first "_V"; a number that can't be read is -1.
// Nothing when the name has no "_V".
struct FirmwareVersion {
    int major = -1;
    int minor = -1;
};
std::optional<FirmwareVersion> versionOfFileName(const QString& name);

// Index of the newest file that is newer than the device's firmware, or -1.
// Files with a major number above 2, or an unreadable one, are never offered;
// only a strictly greater version wins, so ties go to the first in the list.
int FindNewUpdate(const QStringList& files, int versionMajor, int versionMinor);

// Characters 7 to 10 of a file name: what the new-firmware badge shows.
QString indicatorVersionText(const QString& fileName);
// The bare name without its extension, from the fifth character on: "V01.34".
QString flashVersionText(const QString& fileName);
// The path with its last extension replaced (ext with its dot: ".eep").
QString replaceExtension(const QString& path, const QString& ext);

// The announcement of a release in one language: the "info" entry of the
// information file, decoded as UTF-8. Empty when there is none.
QString firmwareInfoText(const QString& flashImagePath, const QString& language);

// The release's "MinFirmware": a device below it must have the release's
// EEPROM image written. Nothing when the information file names none.
std::optional<FirmwareVersion> eepromMinimum(const QString& flashImagePath);
// Whether a device with this firmware is below that minimum, image or not.
bool eepromDemanded(const QString& flashImagePath, int versionMajor, int versionMinor);
// The release's EEPROM image: the flash image's path ending in ".eep".
QString eepromImageOf(const QString& flashImagePath);
// Why the release can't be written into a device with this firmware: it
// demands its EEPROM image and that is missing or no regular file. Empty when
// nothing is missing. Writing the firmware alone would leave the new firmware
// on the old EEPROM.
QString eepromMissingText(const QString& flashImagePath, int versionMajor, int versionMinor);

// Whether the release's information file demands an EEPROM write for a
// device with this firmware and the EEPROM image exists. Versions are ordered
// by major number first, as the newest-file search does.
bool MUST_Flash_EEPROM(const QString& flashImagePath, int versionMajor, int versionMinor);

// The three firmware settings, read anew at every call.
bool Flash_Explicit(const SettingsStore& settings);
bool Flash_EEPROM(const SettingsStore& settings);
bool ShowFlashMonitor(const SettingsStore& settings);

// The final EEPROM decision: in expert mode with "Flash_EEPROM" set, whenever
// the image exists; otherwise when the information file demands it.
bool eepromWanted(const QString& flashImagePath, bool explicitMode, bool flashEeprom,
                  int versionMajor, int versionMinor);

// Whether "Update Device" is enabled: expert mode with an open link to any
// device but a QD5, or a newer file in the list.
bool firmwareUpdateAllowed(bool explicitMode, bool linkOpen, TDeviceEnum device,
                           const QStringList& files, int versionMajor, int versionMinor);
