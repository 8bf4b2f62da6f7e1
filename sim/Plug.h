#pragma once

// "qvmobil-sim --plug ...": plugs fake USB devices into a umockdev testbed
// and plays each device on its tty with the simulator's engine. argv[1] is
// "--plug". Returns the process exit status.
int runPlugMode(int argc, char** argv);
