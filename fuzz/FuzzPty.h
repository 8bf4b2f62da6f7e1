#pragma once

#include "link/ComPort.h"

#include <QByteArray>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

// The real serial link on one pseudo-terminal for the whole run; the fuzzer's
// bytes are the device's reply, waiting in the port before the command goes out.
class FuzzPty {
public:
    FuzzPty() {
        char name[128] = {};
        termios raw{};
        cfmakeraw(&raw);
        ::openpty(&master_, &slave_, name, &raw, nullptr);
        ::fcntl(master_, F_SETFL, O_NONBLOCK);
        LinkTimeouts t;
        t.readIntervalMs = 5;
        t.readTotalMs = 20;
        t.readTotalPerByteMs = 0;
        t.writeTotalMs = 200;
        port.setTimeouts(t);
        port.setPort(QString::fromLocal8Bit(name));
        port.Open();
    }
    // Queues the reply; a pty holds a few KiB, more would block the writer.
    void reply(const uint8_t* data, size_t size) {
        drain();
        port.ClearBuffer(true, true);
        size = std::min<size_t>(size, 2048);
        [[maybe_unused]] auto n = ::write(master_, data, size);
        ::tcdrain(master_);
    }
    // Throws away what the program sent.
    void drain() {
        char buf[512];
        while (::read(master_, buf, sizeof buf) > 0) {
        }
    }

    TComPort port;

private:
    int master_ = -1;
    int slave_ = -1;
};
