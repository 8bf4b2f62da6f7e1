/*
 * Keeps up to four descriptor numbers in atomic slots, -1 meaning free, which the child-side
 * routine fills with copies of standard input between fork and exec.
 */
#include "core/ChildDescriptors.h"

#include <array>
#include <atomic>
#include <unistd.h>

namespace {
std::array<std::atomic<int>, 4> reserved{-1, -1, -1, -1};
}

void reserveDescriptorInChildren(int fd) {
    if (fd < 0)
        return;
    // A number already held returns at once; otherwise the first free slot takes it by
    // compare-exchange. With all four slots taken, the number is not reserved.
    for (std::atomic<int>& slot : reserved) {
        int free = -1;
        if (slot.load() == fd || slot.compare_exchange_strong(free, fd))
            return;
    }
}

void releaseDescriptorInChildren(int fd) {
    for (std::atomic<int>& slot : reserved) {
        int mine = fd;
        slot.compare_exchange_strong(mine, -1);
    }
}

void occupyReservedDescriptors() {
    for (const std::atomic<int>& slot : reserved)
        if (const int fd = slot.load(); fd > STDERR_FILENO)
            ::dup2(STDIN_FILENO, fd); // without close-on-exec: it stays taken in the tool
}
