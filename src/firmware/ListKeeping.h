#pragma once

// A receiver's list across a firmware update. Writing a release's EEPROM
// image clears the receiver's paired transmitters, so the list is read before
// the device leaves for its bootloader, kept as a backup file and in memory,
// and offered back once the receiver has returned with its new firmware. A
// list that did not go back is owed to the receiver (by its serial number)
// until it is written back or discarded.

#include "link/ComPort.h"
#include "transmitters/ListBackups.h"
#include "transmitters/SubscriberData.h"

#include <QString>
#include <functional>

struct KeptList {
    bool read = false; // the receiver answered with its list
    TSubscriberList list;
    QString backupPath; // the file that holds it; empty when it could not be written
    QString error;      // why no copy (or no file) exists, translated
    bool eepromWritten = false;
    // The update ended without the list back: it is owed to the receiver.
    bool owed = false;
    QString owedError; // why it could not be noted as owed, translated

    // Whether the list should be offered back: it was read, held entries and
    // an EEPROM run has since cleared the receiver.
    bool restoreDue() const { return read && eepromWritten && !list.isEmpty(); }
};

// Reads the list of the receiver on the port and keeps it as a backup file
// (BackupReason::BeforeFirmware) in folder. An empty list is held but not
// written to a file: there is nothing to bring back.
KeptList keepListBeforeFirmware(TComPort& port, const std::function<void()>& processEvents,
                                const QString& info, const QString& folder = listBackupFolder(),
                                const BackupOwner& owner = {});

// The question before an update whose list read failed.
QString noListCopyQuestion(const KeptList& kept);
// The question once the receiver is back: which receiver (its model, serial
// number and port, as receiverText names them), how many transmitters, which file.
QString restoreListQuestion(const KeptList& kept, const QString& receiverText);

// Notes the update's kept list as owed to its receiver when the update ended
// with the receiver cleared and the list not back and checked in it. Sets
// kept.owed (or kept.owedError).
struct FirmwareUpdateResult;
void oweListIfNotBack(FirmwareUpdateResult& result, const QString& folder = pendingListFolder());

// A pending list as the update's own list: for the questions above.
KeptList keptFromPending(const PendingList& pending);
// The line on the receiver's page while a list is owed to it.
QString pendingListLine(const PendingList& pending);
// The question before a pending list is discarded.
QString discardPendingQuestion(const PendingList& pending);
