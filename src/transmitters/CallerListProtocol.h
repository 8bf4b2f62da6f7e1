#pragma once

#include "link/ComPort.h"
#include "transmitters/SubscriberData.h"

#include <QString>
#include <functional>

constexpr int kListRecordLength = 33;  // a record as the receiver gets it
constexpr int kListRecordMinimum = 26; // serial number and name field
constexpr int kListMaxEntries = 255;   // the count travels in one byte

// Reads the paired-transmitter list of the receiver on the port ("*r").
// Empties the list first and fills it only from a complete, well-formed reply.
// processEvents runs while the receiver prepares its reply (it may be empty);
// that wait ends after the port's read time-out for two bytes. Returns false
// on any failure, link errors included (they are not passed on); the list is
// then left empty.
bool readCallerList(TComPort& port, TSubscriberList& list,
                    const std::function<void()>& processEvents);

struct SendListResult {
    bool ok = false;
    QString error; // translated reason when !ok
};

// Why the list can't be written, or an empty text when it can: more than 255
// entries, or an entry whose transmitter ID does not convert. Nothing is sent
// for such a list, since the receiver expects every announced record.
QString checkCallerList(const TSubscriberList& list);

// The names of the list that are longer than a receiver keeps, each with
// what it keeps of it, as one translated warning; empty when none is. A list
// and its file keep a name whole: it is cut only on its way to a receiver.
QString cutNamesWarning(const TSubscriberList& list);

// Writes the list to the receiver on the port ("*s"). Nothing is read back.
// A list that fails the check sends nothing; a link failure part-way through
// is reported with the link's text (the records sent so far stay sent).
SendListResult sendCallerList(TComPort& port, const TSubscriberList& list);

// The 33-byte wire record of one entry, or nothing when its ID does not convert.
std::optional<QByteArray> listRecord(const TSubscriberData& entry);
