#pragma once

// The simulator's command line, shared by the plain program and its --plug
// mode: what device to be, what it starts with, where it logs and keeps state.

#include "SimEngine.h"

#include <QString>
#include <QStringList>

struct SimConfig {
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    SimFaults faults;
    SimState initial;  // --list and --ir; a present state file replaces it
    QString statePath; // --state
    QString logPath;   // --log
};

// Parses the options (without the program name). Returns false with a
// message in error; --help sets *help and stops.
bool parseSimOptions(const QStringList& arguments, SimConfig& config, QString& error,
                     bool* help = nullptr);
QString simUsage();

// Makes the engine the configured device: its faults, its state (the state
// file's when there is one), every log line appended to the log file and
// flushed at once, the state file rewritten after every change.
bool setUpEngine(SimEngine& engine, const SimConfig& config, QString& error);
