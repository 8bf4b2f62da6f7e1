#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

// Port lookup over the udev database. Port names are tty names ("ttyACM0");
// the device node is /dev/ + name.

// Value of the (up to) four hex characters after the first Marker in Text
// (case-sensitive), or 0.
int32_t HexValueAfter(const QString& Marker, const QString& Text);

// Appends the tty names of every USB instance whose identity key
// ("VID_xxxx&PID_xxxx", "&MI_nn" for interfaces) contains IdText.
void AddComPortsFromRegistry(QStringList& List, const QString& IdText, bool ClearFirst);

// Whether the port can be opened exclusively now.
bool ComPortAvailable(const QString& PortName);

// Lookup for one identity, then the availability filter walked from the last
// entry to the first (which reverses the entries that stay).
void AddComPortsByVidPid(QStringList& List, int32_t VID, int32_t PID, bool ClearFirst);

// Found without one equal entry (case-insensitive) per entry of Known.
void ListNewPorts(const QStringList& Found, const QStringList& Known, QStringList& Result);

// The four application identities in table order.
void FillPortList(QStringList& List);
