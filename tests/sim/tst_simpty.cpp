// The simulator behind a real pseudo-terminal, opened as a program opens a port.

#include "SimHarness.h"

#include <QtTest>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The program's end of the wire, with plain POSIX calls.
class Port {
public:
    // Opens non-blocking so read() returns EAGAIN instead of waiting, and puts the line in raw
    // mode so the terminal layer neither echoes nor rewrites line endings; if open fails, fd_
    // stays -1 and only isOpen() reveals it.
    explicit Port(const QString& path) {
        fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) {
            termios tio{};
            tcgetattr(fd_, &tio);
            cfmakeraw(&tio);
            tcsetattr(fd_, TCSANOW, &tio);
        }
    }
    ~Port() { close(); }
    bool isOpen() const { return fd_ >= 0; }
    // Resets fd_ to -1 after closing, so the destructor running after an explicit close() does not
    // close the descriptor number a second time.
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool write(const QByteArray& bytes) {
        // True only when a single write call took every byte; a short write or -1 counts as
        // failure, with no retry.
        return ::write(fd_, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    // Reads until count bytes came, the device hung up, or timeoutMs passed.
    QByteArray read(qsizetype count, int timeoutMs = 3000) {
        QByteArray got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            ::poll(&p, 1, 20);
            char buffer[256];
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                hungUp = true;
                break;
            }
        }
        return got;
    }
    bool hungUp = false;

private:
    int fd_ = -1;
};

const QByteArray kId = "*DQuorvan Mobil RX QB5\r\n";

} // namespace

class TestSimPty : public QObject {
    Q_OBJECT
private slots:
    void answersOnItsPort();
    void outlivesClosingsAndUnplugging();
    void hangsUpInTheMiddleOfAReply();
};

void TestSimPty::answersOnItsPort() {
    SimHarness sim;
    // A path under /dev/pts/ shows the harness serves a real pseudo-terminal rather than a pipe or
    // socket.
    QVERIFY(sim.portPath().startsWith("/dev/pts/"));
    Port port(sim.portPath());
    QVERIFY(port.isOpen());
    QVERIFY(port.write("*D"));
    QCOMPARE(port.read(kId.size()), kId);
    // Waits for the harness to report the frame instead of assuming it is recorded by the time the
    // reply arrived.
    QVERIFY(sim.waitForFrames(1));
    QCOMPARE(sim.frames(), QList<QByteArray>{"*D"});
    QCOMPARE(sim.received(), QByteArray("*D"));
    QCOMPARE(sim.log(), QStringList{"2A 44"});
}

void TestSimPty::outlivesClosingsAndUnplugging() {
    SimHarness sim;
    {
        Port port(sim.portPath());
        QVERIFY(port.write("*u" + QByteArray::fromHex("40FA0100")));
        // No reply is read for this command, so its effect is confirmed through the simulator's
        // log.
        QVERIFY(sim.waitForLog("clock set 129600"));
    }
    // Nobody holds the port now: the master end reads fail until the next opening.
    QTest::qWait(100);
    {
        Port port(sim.portPath());
        QVERIFY(port.write("*V"));
        // The version reply is 8 bytes, so read(8) returns as soon as all of it came.
        QCOMPARE(port.read(8), QByteArray("*V0122\r\n"));

        sim.unplug();
        QVERIFY(!sim.plugged());
        QVERIFY(sim.portPath().isEmpty());
        // Nothing is expected to arrive; the read only has to run into the hang-up, within 2 s.
        port.read(1, 2000);
        QVERIFY(port.hungUp);
    }
    // replug() hands back the new slave path, which is not assumed to match the first one.
    Port again(sim.replug());
    QVERIFY(again.isOpen());
    QVERIFY(again.write("*D"));
    QCOMPARE(again.read(kId.size()), kId);
    // The clock set before unplugging is still there, so device state outlives the port.
    QCOMPARE(sim.state().clock, 129600);
    QVERIFY(sim.log().contains("unplugged"));
}

void TestSimPty::hangsUpInTheMiddleOfAReply() {
    SimHarness sim(TDeviceEnum::deQB5, {"unplug-mid-reply", "slow:2"});
    Port port(sim.portPath());
    QVERIFY(port.write("*D"));
    // Only the first 12 of kId's 24 bytes arrive; the hang-up ends read() before the count is
    // reached.
    QCOMPARE(port.read(kId.size()), QByteArray("*DQuorvan Mo"));
    QVERIFY(port.hungUp);
    // The engine's log entry can land after the port already saw the hang-up, so the test polls
    // for it.
    QVERIFY(sim.waitFor([](const SimEngine& e) { return e.log().contains("unplugged"); }));
    QVERIFY(!sim.plugged());
}

QTEST_GUILESS_MAIN(TestSimPty)
#include "tst_simpty.moc"
