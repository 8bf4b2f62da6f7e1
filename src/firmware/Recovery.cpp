/*
 * Finds devices waiting in their USB bootloader and decides which firmware files may be written to
 * them or to an attached model. attachedBootloaders keeps only USB identities that are
 * bootloaders. A bootloader names only its controller, so the other functions map that controller
 * to every application model that shares it. File checks go through firmwareFileModel, which reads
 * the model from the file name's prefix. recoveryRefusal and modelRefusal turn its answer into a
 * translated reason, empty when the file is accepted.
 */
#include "firmware/Recovery.h"

#include "core/Translate.h"
#include "discovery/ComponentUSB.h"
#include "discovery/PortLookup.h"
#include "firmware/DfuTool.h"
#include "firmware/FirmwareCatalogue.h"

#include <QFileInfo>

QList<AttachedBootloader> attachedBootloaders() {
    QList<AttachedBootloader> found;
    for (const UsbIdentityKey& key : usbIdentityKeys()) {
        const int32_t vid = HexValueAfter(QStringLiteral("VID_"), key.name);
        const int32_t pid = HexValueAfter(QStringLiteral("PID_"), key.name);
        if (!isBootloaderIdentity(vid, pid))
            continue;
        // One entry per instance, so two bootloaders of the same identity are listed twice.
        for (const UsbInstance& instance : key.instances)
            found.append({pid, findIdentity(vid, pid)->controller,
                          usbDeviceInterfaceName(vid, pid, instance.name)});
    }
    return found;
}

QList<TDeviceEnum> modelsWithController(TController controller) {
    QList<TDeviceEnum> models;
    // A nocontroller argument matches no model, so devices without a controller get an empty list.
    for (const DeviceIdentity& id : applicationIdentities())
        if (id.controller == controller && controller != TController::nocontroller)
            models.append(id.device);
    return models;
}

QString modelNames(TController controller) {
    QStringList names;
    for (TDeviceEnum d : modelsWithController(controller))
        names << modelName(d);
    return names.join(QStringLiteral(", "));
}

QStringList recoveryFiles(const QString& folder, TController controller) {
    QStringList all;
    for (TDeviceEnum d : modelsWithController(controller)) {
        QStringList files;
        GetFilenames(folder, firmwareMask(d), files);
        // Only names that are regular files in folder are kept; directories matching the mask are
        // dropped.
        for (const QString& f : files)
            if (QFileInfo(folder + QLatin1Char('/') + f).isFile())
                all << f;
    }
    return all;
}

std::optional<TDeviceEnum> firmwareFileModel(const QString& fileName) {
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype at = name.indexOf(QLatin1String("_V"), 0, Qt::CaseInsensitive);
    // Without "_V", or with it at position 0 and so an empty prefix, no model is named. For
    // "qb5_v01.34.hex", at is 3 and the prefix is "qb5".
    if (at <= 0)
        return std::nullopt;
    // The first identity whose prefix equals the name's, ignoring case, decides the model.
    for (const DeviceIdentity& id : applicationIdentities())
        if (name.left(at).compare(FirmwareFilePrefixes(id.device), Qt::CaseInsensitive) == 0)
            return id.device;
    return std::nullopt;
}

QString recoveryRefusal(const QString& fileName, TController controller) {
    const auto model = firmwareFileModel(fileName);
    if (!model)
        return Tr("The file %1 is not named as a firmware of a Quorvan Mobil model (such as "
                  "QB5_V01.34.hex).")
            .arg(QFileInfo(fileName).fileName());
    const DeviceIdentity* id = identityFor(*model);
    // A model with no identity is refused as well as one with a different controller.
    if (!id || id->controller != controller)
        return Tr("The file %1 is a firmware of the %2, but the device in the bootloader has the "
                  "controller %3 (%4).")
            .arg(QFileInfo(fileName).fileName(), modelName(*model),
                 ControllerTargetNames(controller), modelNames(controller));
    return {};
}

QString modelRefusal(const QString& fileName, TDeviceEnum device) {
    const QString name = QFileInfo(fileName).fileName();
    const auto model = firmwareFileModel(fileName);
    if (!model)
        return Tr("The file %1 is not named as a firmware of the %2 (such as %3_V01.34.hex): "
                  "nothing was written.")
            .arg(name, modelName(device), FirmwareFilePrefixes(device));
    if (*model != device)
        return Tr("The file %1 is a firmware of the %2, not of the attached %3: nothing was "
                  "written.")
            .arg(name, modelName(*model), modelName(device));
    return {};
}
