#pragma once

#include "transmitters/ListCheck.h"

#include <QString>

// The window's side of keeping and writing receivers' lists: the questions
// and reports of the list checks, in message boxes.

// After a list was read: a copy that could not be kept is reported (once
// until a copy succeeds again, so every plug-in doesn't ask).
void reportReadListCopy(bool kept, const QString& error);

// Asked when no copy of the receiver's list can be kept before a write.
bool askWriteWithoutCopy(const QString& reason);

// Reports a failure, an unchecked write or a different list. True when the
// receiver was written and does not hold a different list; otherwise *error
// (when given) gets why.
bool reportListWrite(const CheckedWriteResult& result, QString* error);

// What a write that went well did, in one line: how many, checked or not,
// where the previous list is kept. Empty for a failed or different write,
// which reportListWrite explains in a box.
QString listWrittenText(const CheckedWriteResult& result, int count);
