#include "settings/Folders.h"

#include "core/SafeWrite.h"

#include <QDir>
#include <QStandardPaths>

namespace {

// An undeterminable documents folder gives an empty base, so the paths start
// at the root.
QString documentsBase() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

} // namespace

QString FirmwareUpdatesFolder() {
    return documentsBase() + QStringLiteral("QVMobil Configurator/FWUpdate/");
}

QString TransmitterListsFileFolder() {
    const QString folder =
        documentsBase() + QStringLiteral("QVMobil Configurator/TransmitterLists/");
    makeFolder(folder);
    return folder;
}
