#pragma once

// The data a simulated device is made of: what it is (model, identification
// text, version line), what it remembers (paired list, infrared setting,
// clock, counters) and how it misbehaves (fault modes).

#include "core/Devices.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One paired transmitter as the receiver stores it.
struct SimListEntry {
    QByteArray serial; // 10 raw bytes
    QByteArray name;   // Windows-1252 bytes, at most 16, no zero byte

    // From the 23-character text form ("0123456789:ABCD:EF00:11") and a name;
    // an unreadable serial gives ten zero bytes.
    static SimListEntry make(const QString& serialText, const QString& name);
    QString serialText() const;
    QString nameText() const;
    bool operator==(const SimListEntry&) const = default;
};

// What the device is. Fixed for its lifetime, though a test may swap it.
struct SimDevice {
    TDeviceEnum model = TDeviceEnum::deQB5;
    QByteArray idText;      // the "*D" line without its line end
    QByteArray versionLine; // the "*V" line without its line end

    // The model with its default identification text and firmware 1.34.
    static SimDevice forModel(TDeviceEnum model);
    // Whether the model acts on the command letter (D, V, X and U: every model).
    bool supports(char letter) const;
};

// What the device remembers. A reset or a fault never loses the paired list.
struct SimState {
    QList<SimListEntry> list; // at most 255 reach the wire
    quint8 irCode = 0x0C;     // QA5 infrared code byte
    quint8 irEnable = 0x01;   // and its enable byte
    std::optional<qint32> clock;
    int resetCount = 0;
    int findCount = 0;
    int bootloaderCount = 0;
    bool bootloader = false; // after "*U": the device answers nothing any more
    int identifyCount = 0;   // "*D" commands since start; stands for port openings

    // One readable line, for logs and test tables:
    // "list=[Kitchen@0123456789:ABCD:EF00:11] ir=0C01 clock=- resets=0 finds=0 boot=0"
    QString summary() const;
};

// How the device misbehaves. Each flag is independent; combinations apply
// in the order: silent, bootloader, garbage, echo only, cut, unplug, slow.
struct SimFaults {
    bool silent = false;           // never answers
    bool echoOnly = false;         // echo, no body
    bool noVEcho = false;          // answers "*D" but not "*V"
    int version0Openings = 0;      // version 0.0 for the first N "*D"; -1 always
    bool garbage = false;          // random bytes instead of each reply
    bool shortVersion = false;     // version line "01"
    bool cutReply = false;         // every reply stops half-way
    int slowMs = 0;                // pause between two reply bytes
    bool unplugMidReply = false;   // hangs up half-way through a reply
    int listRecordLength = 0;      // list records of this many bytes; 0: 33
    bool silentAfterEcho = false;  // "*r": echo, then nothing
    bool flood = false;            // 8 KiB of random bytes, line feeds too, for each reply
    bool twice = false;            // every reply sent twice
    bool dropRecord = false;       // a written list is stored without its last record
    bool unplugMidWrite = false;   // hangs up half-way through receiving a list
    bool silentAfterWrite = false; // takes a written list, then never answers "*r" again

    bool any() const;
    QStringList names() const; // the modes that would build these faults
};

// Adds one fault given as on the command line ("slow:20", "version0:2").
// Returns false and sets error when the text names no fault.
bool applyFault(SimFaults& faults, const QString& mode, QString* error = nullptr);
QStringList faultModeNames();

// Default identification text of a model, mixed case as the firmware sends it.
QByteArray defaultIdText(TDeviceEnum model);
// The version line for a firmware version: "0" + major (one hex digit) +
// minor (two hex digits); 1.34 gives "0122". Empty when out of range.
QByteArray versionLineFor(int major, int minor);

// Serial number text form <-> 10 bytes. The text must be 23 characters with
// hex pairs at the usual places; the separators are not looked at.
std::optional<QByteArray> serialFromText(const QString& text);
QString serialToText(const QByteArray& serial);

// Windows-1252, the code page of names and list files.
QByteArray toCp1252(const QString& text);
QString fromCp1252(const QByteArray& bytes);

// A list file: either a JSON array of {"Name", "ID"} or the configurator's own
// list file (an object with "Transmitters"), in UTF-8 or Windows-1252.
bool loadListFile(const QString& path, QList<SimListEntry>& list, QString& error);

// The state file: the device's memory, so it survives restarts of the simulator.
bool loadStateFile(const QString& path, SimState& state, QString& error);
bool saveStateFile(const QString& path, const SimState& state, QString& error);
