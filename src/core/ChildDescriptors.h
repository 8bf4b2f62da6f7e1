#pragma once

// Descriptor numbers that a program we start must not take for its own.
// A uevent emulation (umockdev, in the simulator and the tests) names each
// listening socket after its descriptor number: a started tool that opens
// its own uevent socket under the number of ours takes over our events, and
// the device's return after a firmware update is never seen.

// Keeps fd's number taken in programs started from now on; -1 is ignored.
void reserveDescriptorInChildren(int fd);
void releaseDescriptorInChildren(int fd);
// In the child between fork and exec: puts a copy of standard input on each
// reserved number. Async-signal-safe (no allocation, no lock).
void occupyReservedDescriptors();
