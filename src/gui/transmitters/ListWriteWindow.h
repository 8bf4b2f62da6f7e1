#pragma once

#include "link/ComPort.h"
#include "transmitters/SubscriberData.h"

#include <QString>

// The window's side of keeping and writing receivers' lists: the questions
// and reports of the list checks, in message boxes.

// Keeps a list just read from a receiver; a copy that can't be written is
// reported (once until a copy succeeds again, so every plug-in doesn't ask).
void keepReadListBackup(const TSubscriberList& list, const QString& info);

// Writes the list with the copy before and the check after; asks whether to
// write without a copy when none can be kept, and reports a failure, an
// unchecked write or a different list. True when the receiver was written
// and does not hold a different list; otherwise *error (when given) gets why.
bool writeListFromWindow(TComPort& port, const TSubscriberList& list, const QString& info,
                         QString* error);
