#pragma once

#include <QString>

// Sends the "qv.wire" log (every byte on the serial port) to a file, for a
// technician to send to support. Other messages go where they went before.
// Returns false with the reason when the file can't be opened.
bool startWireLog(const QString& path, QString* error = nullptr);

// Takes "--wire-log FILE" (or "--wire-log=FILE") out of args and starts the
// log. Returns false with the reason on a missing name or a file that can't
// be opened; args is left without the option either way.
bool takeWireLogOption(QStringList& args, QString* error = nullptr);
