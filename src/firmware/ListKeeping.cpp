/*
 * Carries a receiver's list of paired transmitters across a firmware update.
 * keepListBeforeFirmware reads the list over the port and writes a backup file, and the question
 * builders turn the resulting KeptList into the texts shown before and after the update.
 * oweListIfNotBack notes the list as owed to the receiver's serial number unless it was written
 * back and checked the same. keptFromPending rebuilds a KeptList from a stored pending list, so
 * the same questions and line also serve a list owed from an earlier update.
 */
#include "firmware/ListKeeping.h"

#include "core/Devices.h"
#include "core/ProgramName.h"
#include "core/Translate.h"
#include "firmware/FirmwareUpdate.h"
#include "transmitters/CallerListProtocol.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

KeptList keepListBeforeFirmware(TComPort& port, const std::function<void()>& processEvents,
                                const QString& info, const QString& folder,
                                const BackupOwner& owner) {
    KeptList kept;
    // A failed read leaves read false, so restoreDue stays false and the list is never offered or
    // owed.
    if (!readCallerList(port, kept.list, processEvents)) {
        kept.error = Tr("The receiver did not send its list of paired transmitters.");
        return kept;
    }
    kept.read = true;
    // An empty list still counts as read, but no file is written and backupPath stays empty.
    if (kept.list.isEmpty())
        return kept;
    const ListBackupResult r = keepListBackup(kept.list, info, BackupReason::BeforeFirmware, folder,
                                              QDateTime::currentDateTime(), owner);
    // A failed backup keeps the list in memory; restoreListQuestion then says it is held in memory
    // only.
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

void oweListIfNotBack(FirmwareUpdateResult& r, const QString& folder) {
    const KeptList& kept = r.kept;
    // Owing is skipped only when no restore is due, or when the list was written and the check
    // found it the same; a written list that differs is still owed.
    if (!kept.restoreDue() ||
        (r.listRestore == ListRestore::Written && r.listCheck.outcome == ListCheck::Same))
        return;
    QString why;
    r.kept.owed = owePendingList(kept.list, programCaption(), r.unit.serial, int(r.unit.device),
                                 r.unit.text(), kept.backupPath, &why, folder);
    r.kept.owedError = r.kept.owed ? QString() : why;
}

KeptList keptFromPending(const PendingList& pending) {
    KeptList kept;
    // eepromWritten is set so that restoreDue holds whenever the pending list was read and has
    // entries.
    kept.read = pending.error.isEmpty();
    kept.list = pending.list;
    kept.eepromWritten = true;
    kept.owed = true;
    // The copy the update named while it is there, else the pending list's own file.
    kept.backupPath = !pending.backup.isEmpty() && QFileInfo::exists(pending.backup)
                          ? pending.backup
                          : pending.path;
    return kept;
}

QString pendingListLine(const PendingList& pending) {
    const QString when = QLocale().toString(pending.since, QLocale::ShortFormat);
    const KeptList kept = keptFromPending(pending);
    return Tr("Not yet back in this receiver: the %1 transmitters it held before the firmware "
              "update of %2 (kept in %3).")
        .arg(pending.list.size())
        .arg(when, QDir::toNativeSeparators(kept.backupPath));
}

QString discardPendingQuestion(const PendingList& pending) {
    return Tr("Discard the list of %1 transmitters that the receiver with serial number %2 held "
              "before its firmware update? It will no longer be offered; a copy stays among the "
              "backups.")
        .arg(pending.list.size())
        .arg(pending.serial.isEmpty() ? pending.receiver : pending.serial);
}
