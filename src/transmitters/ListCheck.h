#pragma once

#include "link/ComPort.h"
#include "transmitters/ListBackups.h"
#include "transmitters/SubscriberData.h"

#include <QString>
#include <QStringList>
#include <functional>

// What a receiver holds after a write, compared with what was written.
// How long a receiver needs before it answers after a write is not known, so
// a read-back without an answer is no failure of the write.
enum class ListCheck { Same, NoAnswer, Different };

struct ListCheckResult {
    ListCheck outcome = ListCheck::NoAnswer;
    QStringList differences; // translated, one line each, when Different
};

// Compares entry by entry as the receiver stores them: the transmitter ID's
// ten bytes and at most 15 bytes of the name. The differences are described
// by transmitter (missing, renamed, added, moved), at most ten lines.
ListCheckResult compareCallerLists(const TSubscriberList& written, const TSubscriberList& readBack);

// Reads the list back with the receiver page's read, once the port has sent
// all that was written before, and compares it.
ListCheckResult verifyCallerList(TComPort& port, const TSubscriberList& written,
                                 const std::function<void()>& processEvents);

struct CheckedWriteResult {
    bool sent = false;
    bool declined = false; // no copy could be kept and writing without one was refused
    bool refused = false;  // the attached unit was not the one the write was meant for
    QString error;         // translated, when !sent
    QString backupPath;    // the copy of the list the receiver held before; empty: none kept
    ListCheckResult check; // when sent
    QString cutNames;      // when sent: the names the receiver keeps only in part (cutNamesWarning)
};

// Asked with the translated reason when the receiver's list can't be kept
// before a write; true writes without the copy.
using WriteWithoutCopy = std::function<bool(const QString& reason)>;

// Writes the list as every write to a receiver goes: a list that fails
// checkCallerList sends nothing; then the list the receiver holds now is read
// and kept in folder (or writeWithoutCopy agrees to go on without), the list
// is sent unchanged and read back for the check (checking, when given, is
// called as the read-back begins). refuse, when given, is asked right before
// the first byte of the list, after every question: a text sends nothing.
CheckedWriteResult writeCallerListChecked(
    TComPort& port, const TSubscriberList& list, const QString& info,
    const WriteWithoutCopy& writeWithoutCopy, const std::function<void()>& processEvents,
    const QString& folder = listBackupFolder(), const std::function<void()>& checking = {},
    const std::function<QString()>& refuse = {}, const BackupOwner& owner = {});

// The outcome of a sent list in the technician's words; empty when the
// receiver holds what was written.
QString checkedWriteReport(const CheckedWriteResult& result);
