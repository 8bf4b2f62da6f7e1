/*
 * Picks and describes firmware releases in the firmware folder. GetFilenames lists files matching
 * a kind's mask, FindNewUpdate picks the newest one above the device's version using
 * versionOfFileName, and the text helpers cut version strings from names. Beside each flash image
 * lies an information file with the ".xxx" extension and possibly an ".eep" image. eepromMinimum
 * reads the information file's minimum, on which the EEPROM decisions (eepromDemanded,
 * MUST_Flash_EEPROM, eepromMissingText, eepromWanted) are built.
 */
#include "firmware/FirmwareCatalogue.h"

#include "core/Translate.h"
#include "settings/IniFile.h"
#include "settings/SettingsStore.h"

#include <QDir>
#include <QFileInfo>

QString FirmwareFilePrefixes(TDeviceEnum device) {
    switch (device) {
    case TDeviceEnum::deQA5:
        return QStringLiteral("QA5");
    case TDeviceEnum::deQB5:
        return QStringLiteral("QB5");
    case TDeviceEnum::deQC5:
        return QStringLiteral("QC5");
    case TDeviceEnum::deQD5:
        return QStringLiteral("QD5");
    case TDeviceEnum::deBootloader:
        return QStringLiteral("Bootloader");
    case TDeviceEnum::deNone:
        break;
    }
    // deNone gives "NONE", so its mask "NONE_V0*.hex" matches only files named that way.
    return QStringLiteral("NONE");
}

QString firmwareMask(TDeviceEnum device) {
    // deQA5 gives "QA5_V0*.hex", so only names whose major number starts with 0 are listed.
    return FirmwareFilePrefixes(device) + QStringLiteral("_V0*.hex");
}

bool GetFilenames(const QString& Path, const QString& Mask, QStringList& FileList) {
    // Cleared first, so a false return always comes with an empty list.
    FileList.clear();
    QDir dir(Path);
    dir.setNameFilters({Mask});
    // Only regular files are releases: a folder or a pipe named like one would
    // be offered as the newest and fail only once the device waits in its bootloader.
    dir.setFilter(QDir::Files | QDir::Hidden);
    dir.setSorting(QDir::Unsorted);
    // Letter case is ignored, as the directory search of the original platform does.
    FileList = dir.entryList();
    return !FileList.isEmpty();
}

namespace {
// Two decimal digits, or -1.
int twoDigits(QStringView s) {
    // The extra range check turns away digits outside ASCII that isDigit accepts; an empty or
    // one-character view gives -1.
    if (s.size() != 2 || !s[0].isDigit() || !s[1].isDigit() || s[0].unicode() > '9' ||
        s[1].unicode() > '9')
        return -1;
    return (s[0].unicode() - '0') * 10 + (s[1].unicode() - '0');
}
} // namespace

std::optional<FirmwareVersion> versionOfFileName(const QString& name) {
    const qsizetype at = name.indexOf(QLatin1String("_V"), 0, Qt::CaseSensitive);
    if (at < 0)
        return std::nullopt;
    // For "QA5_V01.34.hex" the field is "01.34", giving major 1 and minor 34; the third character
    // is not checked.
    const QStringView field = QStringView(name).mid(at + 2, 5);
    FirmwareVersion v;
    v.major = twoDigits(field.mid(0, 2));
    v.minor = field.size() >= 5 ? twoDigits(field.mid(3, 2)) : -1;
    return v;
}

int FindNewUpdate(const QStringList& files, int versionMajor, int versionMinor) {
    int bestMajor = versionMajor, bestMinor = versionMinor;
    int result = -1;
    for (int i = 0; i < files.size(); ++i) {
        const auto v = versionOfFileName(files[i]);
        // A file that fails to parse is skipped without ending the search.
        if (!v || v->major < 0 || v->minor < 0 || v->major > 2)
            continue;
        // The device's own version is the starting best: from 1.30, files V01.34 and V01.40 give
        // the index of V01.40, and a second V01.40 later in the list does not replace it.
        if (v->major > bestMajor || (v->major == bestMajor && v->minor > bestMinor)) {
            bestMajor = v->major;
            bestMinor = v->minor;
            result = i;
        }
    }
    return result;
}

QString indicatorVersionText(const QString& fileName) {
    // "QA5_V01.34.hex" gives "1.34".
    return fileName.mid(6, 4);
}

QString flashVersionText(const QString& fileName) {
    // completeBaseName drops only the last extension: "QA5_V01.34.hex" gives "V01.34".
    return QFileInfo(fileName).completeBaseName().mid(4);
}

QString replaceExtension(const QString& path, const QString& ext) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot only counts when it follows the last slash, so "/a.b/file" gets ext appended and
    // "x.hex" becomes "x.eep".
    return (dot > slash ? path.left(dot) : path) + ext;
}

QString firmwareInfoText(const QString& flashImagePath, const QString& language) {
    const QByteArray value = IniReadString(replaceExtension(flashImagePath, QStringLiteral(".xxx")),
                                           "info", language.toLower().toUtf8());
    return QString::fromUtf8(value);
}

std::optional<FirmwareVersion> eepromMinimum(const QString& flashImagePath) {
    const QString minimum = QString::fromLatin1(IniReadString(
        replaceExtension(flashImagePath, QStringLiteral(".xxx")), "eeprom", "MinFirmware"));
    FirmwareVersion v;
    // "V01.30" gives major 1 and minor 30; a missing entry leaves an empty text and both fields
    // -1.
    v.minor = twoDigits(QStringView(minimum).mid(4, 2));
    v.major = twoDigits(QStringView(minimum).mid(1, 2));
    if (v.minor < 0 || v.major < 0)
        return std::nullopt;
    return v;
}

bool eepromDemanded(const QString& flashImagePath, int versionMajor, int versionMinor) {
    const auto minimum = eepromMinimum(flashImagePath);
    // True only when a minimum was read and VersionAtLeast rejects the device's version against
    // it.
    return minimum && !VersionAtLeast(versionMajor, versionMinor, minimum->major, minimum->minor);
}

QString eepromImageOf(const QString& flashImagePath) {
    return replaceExtension(flashImagePath, QStringLiteral(".eep"));
}

bool MUST_Flash_EEPROM(const QString& flashImagePath, int versionMajor, int versionMinor) {
    return eepromDemanded(flashImagePath, versionMajor, versionMinor) &&
           QFileInfo(eepromImageOf(flashImagePath)).isFile();
}

QString eepromMissingText(const QString& flashImagePath, int versionMajor, int versionMinor) {
    if (!eepromDemanded(flashImagePath, versionMajor, versionMinor))
        return {};
    const QFileInfo eep(eepromImageOf(flashImagePath));
    if (eep.isFile())
        return {};
    // Present here, because eepromDemanded was true only with a minimum.
    const auto minimum = eepromMinimum(flashImagePath);
    const QString release = flashVersionText(QFileInfo(flashImagePath).fileName());
    // As identification names a device's version.
    const QString below = QStringLiteral("V%1.%2").arg(minimum->major).arg(minimum->minor);
    // An entry that exists but is no regular file, such as a folder, gets its own message.
    return (eep.exists() ? Tr("Release %1 must write its EEPROM image into a device with firmware "
                              "below %2, but %3 is not a regular file.")
                         : Tr("Release %1 must write its EEPROM image into a device with firmware "
                              "below %2, but %3 is missing."))
        .arg(release, below, eep.fileName());
}

bool Flash_Explicit(const SettingsStore& settings) {
    // Missing settings read as false.
    return settings.readBool(QStringLiteral("Flash_Explicit"), false);
}
bool Flash_EEPROM(const SettingsStore& settings) {
    return settings.readBool(QStringLiteral("Flash_EEPROM"), false);
}
bool ShowFlashMonitor(const SettingsStore& settings) {
    return settings.readBool(QStringLiteral("Flash_ShowMonitor"), false);
}

bool eepromWanted(const QString& flashImagePath, bool explicitMode, bool flashEeprom,
                  int versionMajor, int versionMinor) {
    // In expert mode the information file is not consulted; the image's existence alone decides.
    if (explicitMode && flashEeprom &&
        QFileInfo(replaceExtension(flashImagePath, QStringLiteral(".eep"))).isFile())
        return true;
    return MUST_Flash_EEPROM(flashImagePath, versionMajor, versionMinor);
}

bool firmwareUpdateAllowed(bool explicitMode, bool linkOpen, TDeviceEnum device,
                           const QStringList& files, int versionMajor, int versionMinor) {
    // Expert mode with an open link enables the update even with no file in the list.
    if (explicitMode && linkOpen && device != TDeviceEnum::deQD5)
        return true;
    return FindNewUpdate(files, versionMajor, versionMinor) >= 0;
}
