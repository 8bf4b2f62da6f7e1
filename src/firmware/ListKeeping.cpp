#include "firmware/ListKeeping.h"

#include "core/Translate.h"
#include "transmitters/CallerListProtocol.h"

#include <QFileInfo>

KeptList keepListBeforeFirmware(TComPort& port, const std::function<void()>& processEvents,
                                const QString& info, const QString& folder) {
    KeptList kept;
    if (!readCallerList(port, kept.list, processEvents)) {
        kept.error = Tr("The receiver did not send its list of paired transmitters.");
        return kept;
    }
    kept.read = true;
    if (kept.list.isEmpty())
        return kept;
    const ListBackupResult r =
        keepListBackup(kept.list, info, BackupReason::BeforeFirmware, folder);
    if (r.ok)
        kept.backupPath = r.path;
    else
        kept.error = r.error;
    return kept;
}

QString noListCopyQuestion(const KeptList& kept) {
    return Tr("No copy of the receiver's list of paired transmitters could be kept: %1\n\n"
              "An update that writes the EEPROM clears this list. Update anyway?")
        .arg(kept.error);
}

QString restoreListQuestion(const KeptList& kept, const QString& receiverText) {
    const QString where =
        kept.backupPath.isEmpty()
            ? Tr("It is held in memory only (no backup file could be written).")
        : !QFileInfo::exists(kept.backupPath)
            ? Tr("It is held in memory only (its backup file %1 is no longer there).")
                  .arg(QFileInfo(kept.backupPath).fileName())
            : Tr("A copy is in the backup file %1.").arg(QFileInfo(kept.backupPath).fileName());
    return Tr("The firmware update cleared the list of paired transmitters of the %1.\n\n"
              "Write the %2 transmitters it held before the update back to it?\n\n%3")
        .arg(receiverText)
        .arg(kept.list.size())
        .arg(where);
}
