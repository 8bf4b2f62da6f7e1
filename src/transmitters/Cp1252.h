#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Transmitter names and list files use Windows-1252 so they stay exchangeable
// with existing installations. Qt does not offer that code page everywhere.

// Every byte decodes; the five unassigned bytes (81 8D 8F 90 9D) become the
// control characters of the same value, as on Windows, so they round-trip.
QString cp1252ToString(QByteArrayView bytes);

// One byte per character; a character the code page lacks becomes '?'.
QByteArray stringToCp1252(const QString& text);
