/*
 * Tests TComPort directly against a RawPty: bytes written unchanged, LinkError on a closed or
 * missing port, the echo check, the read timeouts, a hang-up, the millisecond pause and the read
 * buffer's limit. Timing cases measure with QElapsedTimer and allow a margin above the expected
 * value for scheduling.
 */
#include "RawPty.h"
#include "core/PortNames.h"
#include "link/ComPort.h"

#include <QElapsedTimer>
#include <QtTest>

class TestLink : public QObject {
    Q_OBJECT
private slots:
    void commandsAreWrittenUnchanged();
    void operationsOnClosedPortFail();
    void openingMissingPortFails();
    void readEcho_data();
    void readEcho();
    void readEndsAtIntervalAndTotalTimeouts_data();
    void readEndsAtIntervalAndTotalTimeouts();
    void silentDeviceReadTakesTheRealTotalTimeout();
    void hangUpClosesThePortAndRaises();
    void waitMillisecondsPauses();
    void deviceThatNeverStopsFillsNoMemory();
};

void TestLink::commandsAreWrittenUnchanged() {
    RawPty pty;
    TComPort port;
    port.setPort(pty.path());
    port.Open();
    QVERIFY(port.Connected());
    // The return value is the byte count; "*D" reaches the device as 0x2A 0x44 with no line end
    // appended.
    QCOMPARE(port.WriteStringToPort("*D"), 2);
    QCOMPARE(pty.take(), QByteArray("\x2A\x44"));
    QCOMPARE(port.WriteStringToPort(QByteArray()), 0);
    // The explicit length keeps the leading zero byte, where a C-string constructor would stop,
    // and the zero byte must reach the device.
    QCOMPARE(port.WriteBytesToPort(QByteArray("\x00\x21", 2)), 2);
    QCOMPARE(pty.take(), QByteArray("\x00\x21", 2));
    port.Close();
    QVERIFY(!port.Connected());
    port.Close(); // closing twice does nothing
}

void TestLink::operationsOnClosedPortFail() {
    TComPort port;
    // Every operation on a port never opened throws instead of returning an empty result.
    QVERIFY_THROWS_EXCEPTION(LinkError, port.Read(2));
    QVERIFY_THROWS_EXCEPTION(LinkError, port.Write("*D"));
    QVERIFY_THROWS_EXCEPTION(LinkError, port.ClearBuffer(true, true));
    QVERIFY_THROWS_EXCEPTION(LinkError, port.InputCount());
}

void TestLink::openingMissingPortFails() {
    TComPort port;
    port.setPort(QStringLiteral("ttyQVnothere0"));
    QVERIFY_THROWS_EXCEPTION(LinkError, port.Open());
    QVERIFY(!port.Connected());
    // Bare names are placed under /dev and absolute /dev paths are kept.
    QCOMPARE(portDevicePath(QStringLiteral("ttyACM0")), QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(portDevicePath(QStringLiteral("/dev/pts/7")), QStringLiteral("/dev/pts/7"));
    // A relative path is no port name: nothing outside /dev is opened by accident.
    QCOMPARE(portDevicePath(QStringLiteral("../tmp/x")), QString());
    port.setPort(QStringLiteral("pts/0"));
    QVERIFY_THROWS_EXCEPTION(LinkError, port.Open());
}

void TestLink::readEcho_data() {
    QTest::addColumn<QByteArray>("waiting");
    QTest::addColumn<bool>("accepted");
    // ReadEcho skips at most one CR LF before the star and letter; two line ends, another leading
    // byte, a different letter or a lone star all fail.
    QTest::newRow("echo") << QByteArray("*V0122") << true;
    QTest::newRow("after one line end") << QByteArray("\r\n*V") << true;
    QTest::newRow("after two line ends") << QByteArray("\r\n\r\n*V") << false;
    QTest::newRow("other byte first") << QByteArray("x*V") << false;
    QTest::newRow("wrong letter") << QByteArray("*D") << false;
    QTest::newRow("one byte") << QByteArray("*") << false;
    QTest::newRow("line end only") << QByteArray("\r\n") << false;
}

void TestLink::readEcho() {
    QFETCH(QByteArray, waiting);
    QFETCH(bool, accepted);
    RawPty pty;
    TComPort port;
    // Short timeouts keep the failing rows from waiting out the port's defaults.
    port.setTimeouts({100, 150, 0, 500, 0});
    port.setPort(pty.path());
    port.Open();
    pty.send(waiting);
    QCOMPARE(port.ReadEcho('V'), accepted);
}

void TestLink::readEndsAtIntervalAndTotalTimeouts_data() {
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("expectedMs");
    // One byte arrives, then nothing: the interval ends the read, or the
    // total if that comes first.
    QTest::newRow("interval first") << 200 << 1500 << 200;
    QTest::newRow("total first") << 1500 << 300 << 300;
    // The port's own: 2100 ms between bytes, before the 3020 ms total.
    QTest::newRow("defaults") << 0 << 0 << 2100;
}

void TestLink::readEndsAtIntervalAndTotalTimeouts() {
    QFETCH(int, interval);
    QFETCH(int, total);
    QFETCH(int, expectedMs);
    RawPty pty;
    TComPort port;
    // An interval of 0 leaves the port's default timeouts in place.
    if (interval > 0)
        port.setTimeouts({interval, total, 0, 500, 0});
    port.setPort(pty.path());
    port.Open();
    pty.send("A");
    QElapsedTimer t;
    t.start();
    // Asking for 2 bytes when only one comes forces the read to end by timeout and return the
    // partial data.
    QCOMPARE(port.Read(2), QByteArray("A"));
    // The lower bound allows 20 ms of timer slack, the upper 400 ms for scheduling.
    QVERIFY2(t.elapsed() >= expectedMs - 20 && t.elapsed() < expectedMs + 400,
             qPrintable(QString::number(t.elapsed())));
}

void TestLink::silentDeviceReadTakesTheRealTotalTimeout() {
    RawPty pty;
    TComPort port;
    port.setPort(pty.path());
    port.Open();
    // 3000 ms and 10 ms for each of the 30 bytes asked for.
    QElapsedTimer t;
    t.start();
    // With no first byte the 2100 ms interval never applies, so the whole 3000 + 30 × 10 = 3300 ms
    // total elapses before the empty result.
    QCOMPARE(port.Read(30), QByteArray());
    QVERIFY2(t.elapsed() >= 3300 && t.elapsed() < 3900, qPrintable(QString::number(t.elapsed())));
}

void TestLink::hangUpClosesThePortAndRaises() {
    RawPty pty;
    TComPort port;
    port.setTimeouts({500, 1000, 0, 500, 0});
    port.setPort(pty.path());
    port.Open();
    // Closing the master makes reads on the slave fail, which the port reports as LinkError after
    // closing itself.
    pty.hangUp();
    QVERIFY_THROWS_EXCEPTION(LinkError, port.Read(2));
    QVERIFY(!port.Connected());
}

void TestLink::waitMillisecondsPauses() {
    QElapsedTimer t;
    t.start();
    // A zero wait returns at once.
    WaitMilliseconds(0);
    QVERIFY(t.elapsed() < 50);
    WaitMilliseconds(120);
    QVERIFY(t.elapsed() >= 120);
}

void TestLink::deviceThatNeverStopsFillsNoMemory() {
    RawPty pty;
    TComPort port;
    port.setPort(pty.path());
    port.Open();
    // The device sends while the program only runs its event loop; once the
    // port's buffer is full, the terminal's queue fills and the device's
    // writes stop.
    const int fd = pty.masterFd();
    // A non-blocking master makes writes fail once the terminal's queue is full instead of
    // blocking the test.
    QCOMPARE(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    // Sixteen times the port's buffer, more than the port and the terminal queue can hold
    // together, so the loop must stall before reaching it.
    const qint64 plenty = 16 * kReadBufferBytes;
    const QByteArray chunk(4096, 'x');
    qint64 sent = 0;
    for (int stalls = 0; sent < plenty && stalls < 100;) {
        const ssize_t n = ::write(fd, chunk.constData(), size_t(chunk.size()));
        // Stalls count consecutive failed writes; 100 of them, each followed by up to 10 ms of
        // event processing, end the loop.
        stalls = n > 0 ? 0 : stalls + 1;
        sent += std::max<ssize_t>(n, 0);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // Stopping below plenty shows the port stopped draining the terminal once its buffer was full.
    QVERIFY2(sent < plenty, qPrintable(QString::number(sent)));
    // Nothing is lost of what was taken: reading goes on where it stopped.
    QCOMPARE(port.Read(int(sent)).size(), sent);
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
