#pragma once

#include "transmitters/SubscriberData.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>
#include <optional>

// The transmitter list file: one compact JSON object in Windows-1252 without
// a byte-order mark, members "SuperviserID", "UserID", "Info", "Location",
// "DateTime" and "Transmitters" in that order; each transmitter an object of
// "Name" and "ID". Existing installations read and write exactly this, so the
// bytes must not drift. Reading also takes a file that another tool wrote in
// UTF-8 (with or without byte-order mark): valid UTF-8 is read as UTF-8.

// The moment of saving as the file holds it: "2026-03-01T09:05:07.5Z"
// (milliseconds without leading zeros). The time is taken as UTC.
QString listFileDateTime(const QDateTime& utc);

// The whole file for the list; info is the text of "Info".
QByteArray renderListFile(const TSubscriberList& list, const QString& info, const QDateTime& utc);

// The list a file's bytes hold, or nothing with the reason in problem
// (translated). Names and IDs are taken as they are, names whole: the limits
// of the receiver apply only when the list is written to one. A file nested
// deeper than a list ever is is refused before it is parsed.
std::optional<TSubscriberList> parseListFile(QByteArrayView bytes, QString* problem);

struct ListFileResult {
    bool ok = false;
    QString error; // translated, names the file, when !ok
};

// Writes the file through a temporary one, so a failed save leaves any
// earlier file of that name as it was. A writable file in a folder the user
// can't write to is written in place, as no temporary file can be made there.
// A link, a pipe or another user's file at path is refused (writeFileSafely);
// ownFolder asks the folder to be one of the program's own.
ListFileResult writeListFile(const QString& path, const TSubscriberList& list, const QString& info,
                             const QDateTime& utc = QDateTime::currentDateTimeUtc(),
                             bool ownFolder = false);

// Reads the file whole; list is replaced only when all of it could be read.
ListFileResult readListFile(const QString& path, TSubscriberList& list);
