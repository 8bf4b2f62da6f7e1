#pragma once

#include "transmitters/SubscriberData.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Copies of receivers' lists that the program keeps on its own: one list file
// per read of a receiver and one before every write to it, so a list that a
// write or a firmware update loses can be brought back.
//
// A copy goes only when nothing can still need it: never one made by this run
// of the program (a series, a window session, a command), never one a pending
// list refers to, never one of a receiver's newest kBackupsPerReceiver, never
// one younger than kBackupDaysKept days.
constexpr int kBackupsPerReceiver = 10;
constexpr int kBackupDaysKept = 30;

// "TransmitterLists/Backups/" below the documents folder; created at every
// call. Ends with "/".
QString listBackupFolder();

struct ListBackupResult {
    bool ok = false;
    QString path;  // the file written (or the receiver's copy it equals), when ok
    QString error; // translated, when !ok
};

// Why a copy is kept; part of its file name so a technician can tell them apart.
enum class BackupReason { Read, BeforeWrite, BeforeFirmware };

// The receiver a copy came from.
struct BackupOwner {
    QString serial; // its USB serial number; empty when not known
    QString text;   // as the technician reads it ("QB5 on ttyACM0, …")
};

// Keeps the list as a list file named by the local date and time
// ("2026-12-13_15-30-05_read.json"; "_2", "_3" … when that name is taken) in
// folder. The name is taken exclusively, also against another process keeping
// a copy in the same second. When the owner's serial number is known and its
// newest copy holds the same list, that copy is named instead of a second one.
// Then copies nothing needs any more are removed (see above). Files of other
// names in the folder are never touched.
ListBackupResult keepListBackup(const TSubscriberList& list, const QString& info,
                                BackupReason reason, const QString& folder = listBackupFolder(),
                                const QDateTime& now = QDateTime::currentDateTime(),
                                const BackupOwner& owner = {});

// The program's copies among names (file names in a backup folder), newest
// first: those in orderRecord (names one a line, in the order they were
// written) by that order, before the others, which go by the date in their
// names; modified tells copies of one second apart.
QStringList sortBackupNames(const QStringList& names, const QByteArray& orderRecord,
                            const std::function<QDateTime(const QString&)>& modified = {});

// The program's copies in folder, newest first (full paths).
QStringList listBackups(const QString& folder = listBackupFolder());

// Notes which receiver the kept copy at path came from, to be listed with it.
// Notes of copies that are gone are dropped.
void noteBackupReceiver(const QString& path, const QString& receiver, const QString& serial = {});

// Forgets which copies this run made, as if the program had been started
// again: they may be pruned from now on. For tests.
void forgetCopiesOfThisRun();

// A kept copy as the command line lists it and the editor offers it.
struct ListBackupEntry {
    QString path;
    QString name;     // the file name
    QDateTime when;   // local time, from the name
    QString reason;   // translated ("read", "before a write", ...)
    QString receiver; // as noted when it was kept; empty when not known
    QString serial;   // its serial number, when noted
    int count = -1;   // transmitters, when the file could be read
    QString error;    // translated, when it could not
};

// The program's copies in folder, newest first, each read for its count.
QList<ListBackupEntry> describeListBackups(const QString& folder = listBackupFolder());

// Lists owed to receivers: a list that a firmware update cleared and that has
// not been written back. Each is kept, by the receiver's serial number, in a
// folder no pruning touches, until it is back in its receiver or the
// technician discards it.
struct PendingList {
    QString key;      // names it in the folder and on the command line
    QString serial;   // the receiver's USB serial number; empty: not known
    int device = 0;   // the receiver's TDeviceEnum
    QString receiver; // as the technician reads it
    QDateTime since;  // when it became owed, local time
    QString backup;   // the kept copy the update named (a path), if any
    QString path;     // the list file of the pending list
    TSubscriberList list;
    QString error; // translated, when the list file can't be read
};

// "TransmitterLists/Pending/" below the documents folder, beside the backups.
QString pendingListFolder();

// Notes list as owed to the receiver with serial (replacing what was owed to
// it before). backup, the copy the update named, is kept as long as the list
// is owed. False and the reason, translated, in why.
bool owePendingList(const TSubscriberList& list, const QString& info, const QString& serial,
                    int device, const QString& receiver, const QString& backup,
                    QString* why = nullptr, const QString& folder = pendingListFolder(),
                    const QDateTime& now = QDateTime::currentDateTime());

// Everything owed, oldest first.
QList<PendingList> pendingLists(const QString& folder = pendingListFolder());

// What is owed to the receiver with this serial number (never for an empty one).
std::optional<PendingList> pendingListFor(const QString& serial,
                                          const QString& folder = pendingListFolder());

// The list is back in its receiver, or discarded: it is no longer owed. Its
// file stays among the backups as a copy kept before a firmware update.
bool settlePendingList(const QString& key, QString* why = nullptr,
                       const QString& folder = pendingListFolder());
