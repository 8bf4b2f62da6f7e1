// The udev rules on the command line, for the one command that installs them.
#include "cli/Cli.h"
#include "desktop/UdevRules.h"

#include <cstdio>

int cmdUdevRules(const CliOptions&) {
    const std::string text = udevRulesText();
    return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? kExitOk
                                                                             : kExitDevice;
}
