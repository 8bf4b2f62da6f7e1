#pragma once

#include <QString>

// "qvmobil-sim --plug MODEL [options] ... [-- PROGRAM ARGS]": fake USB devices
// of the family in a umockdev testbed, each tty played by the simulator's
// engine, PROGRAM run inside the testbed; devices come and go on command.
int runPlugModeMain(int argc, char** argv);
QString plugUsage();
