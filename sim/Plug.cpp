/*
 * Hands plug mode to runPlugModeMain with argc and argv unchanged and returns its exit status.
 */
#include "Plug.h"

#include "plug/PlugMode.h"

int runPlugMode(int argc, char** argv) {
    return runPlugModeMain(argc, argv);
}
