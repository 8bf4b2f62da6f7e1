// Writes the udev rules of the accepted USB identities at build time, so the
// installed rules and the program read one table and cannot drift apart.
#include "desktop/UdevRules.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const std::string text = udevRulesText();
    if (argc < 2) {
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    FILE* f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok ? 0 : 1;
}
