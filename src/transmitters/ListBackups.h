#pragma once

#include "transmitters/SubscriberData.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

// Copies of receivers' lists that the program keeps on its own: one list file
// per read of a receiver and one before every write to it, so a list that a
// write or a firmware update loses can be brought back.

constexpr int kListBackupsKept = 50;

// "TransmitterLists/Backups/" below the documents folder; created at every
// call. Ends with "/".
QString listBackupFolder();

struct ListBackupResult {
    bool ok = false;
    QString path;  // the file written, when ok
    QString error; // translated, when !ok
};

// Why a copy is kept; part of its file name so a technician can tell them apart.
enum class BackupReason { Read, BeforeWrite, BeforeFirmware };

// Keeps the list as a list file named by the local date and time
// ("2026-12-13_15-30-05_read.json"; "_2", "_3" … when that name is taken) in
// folder, then removes the oldest of the program's copies there beyond
// kListBackupsKept. Files of other names in the folder are never touched.
ListBackupResult keepListBackup(const TSubscriberList& list, const QString& info,
                                BackupReason reason, const QString& folder = listBackupFolder(),
                                const QDateTime& now = QDateTime::currentDateTime());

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
void noteBackupReceiver(const QString& path, const QString& receiver);

// A kept copy as the command line lists it and the editor offers it.
struct ListBackupEntry {
    QString path;
    QString name;     // the file name
    QDateTime when;   // local time, from the name
    QString reason;   // translated ("read", "before a write", ...)
    QString receiver; // as noted when it was kept; empty when not known
    int count = -1;   // transmitters, when the file could be read
    QString error;    // translated, when it could not
};

// The program's copies in folder, newest first, each read for its count.
QList<ListBackupEntry> describeListBackups(const QString& folder = listBackupFolder());
