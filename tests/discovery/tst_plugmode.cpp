// "qvmobil-sim --plug": fake devices in a testbed, played by the simulator,
// plugged and unplugged on command, seen by the real discovery code.
#include "TtyRange.h"
#include "discovery/ComponentUSB.h"
#include "discovery/PortLookup.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSerialPort>
#include <QtTest>
#include <csignal>

namespace {
QString simPath() {
    return qEnvironmentVariable("QV_BIN_DIR") + QStringLiteral("/qvmobil-sim");
}

QString usbName(const char* ids, const QString& instance) {
    return QStringLiteral("\\\\?\\USB#%1#%2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}")
        .arg(QLatin1String(ids), instance);
}

// The value of a "qvmobil-sim: KEY value" line on the plug mode's stderr.
QString announced(const QByteArray& err, const QString& key) {
    for (const auto& line : QString::fromUtf8(err).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("qvmobil-sim: ") + key + QLatin1Char(' ')))
            return line.section(QLatin1Char(' '), 2);
    return {};
}

// The last line of the answer to the command sent last.
QString answer(QLocalSocket& control) {
    // Some of it may have come while the test's event loop ran.
    QByteArray answer = control.readAll();
    for (int i = 0; i < 100; ++i) {
        const QStringList lines =
            QString::fromUtf8(answer).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!lines.isEmpty() && answer.endsWith('\n') &&
            (lines.last().startsWith(QLatin1String("OK")) ||
             lines.last().startsWith(QLatin1String("ERROR"))))
            return lines.last();
        if (control.waitForReadyRead(100))
            answer += control.readAll();
    }
    return QStringLiteral("no answer");
}

// Sends one command line and returns the answer's last line.
QString ask(QLocalSocket& control, const QString& command) {
    control.write((command + QLatin1Char('\n')).toUtf8());
    return answer(control);
}
} // namespace

class TestPlugMode : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void programRunsInsideTheBed();
    void devicesComeAndGoOnCommand();
    void quitEndsTheProgramWithSuccess();
    void seriesPlugsNumberedReceivers();
    void programStartsWithNoSignalBlockedOrIgnored();

private:
    // ttyACM<base + n>
    QString tty(int n) const { return QStringLiteral("ttyACM%1").arg(ttys->base() + n); }
    QString base(int n) const { return QString::number(ttys->base() + n); }

    std::unique_ptr<TtyRange> ttys;
};

void TestPlugMode::initTestCase() {
    // The ttys of this test: ttyACM280 to ttyACM299, ten per run.
    ttys = std::make_unique<TtyRange>(QStringLiteral("tst_plugmode"), 280, 2);
    QVERIFY2(ttys->base() >= 0, "every range of tty names is taken by other runs of this test");
}

void TestPlugMode::programRunsInsideTheBed() {
    // Started without the preload, the plug mode puts itself under it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LD_PRELOAD"));
    env.remove(QStringLiteral("UMOCKDEV_DIR"));
    QProcess sim;
    sim.setProcessEnvironment(env);
    sim.start(simPath(), {"--plug", "qb5", "--tty-base", base(0), "--", "sh", "-c",
                          "test -e /dev/" + tty(0) + " && test -S \"$QV_PLUG_CONTROL\" && exit 7"});
    QVERIFY(sim.waitForFinished(20000));
    const QByteArray err = sim.readAllStandardError();
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QVERIFY2(sim.exitCode() == 7, err.constData());
    const QString bed = announced(err, "UMOCKDEV_DIR");
    QVERIFY(!bed.isEmpty());
    QVERIFY2(!QFileInfo::exists(bed), "the testbed is cleaned up");
}

// The plug mode blocks its stop signals and may have been started with some
// ignored (a background job, a socket's SIGPIPE): the program it starts must
// not inherit that, or SIGTERM and timeout can't end it.
void TestPlugMode::programStartsWithNoSignalBlockedOrIgnored() {
    QProcess sim;
    sim.setChildProcessModifier([] {
        sigset_t some;
        sigemptyset(&some);
        sigaddset(&some, SIGUSR1);
        sigaddset(&some, SIGALRM);
        ::pthread_sigmask(SIG_BLOCK, &some, nullptr);
        ::signal(SIGINT, SIG_IGN);
        ::signal(SIGQUIT, SIG_IGN);
        ::signal(SIGPIPE, SIG_IGN);
    });
    sim.start(simPath(), {"--plug", "none", "--tty-base", base(0), "--", "grep", "-E",
                          "^Sig(Blk|Ign)", "/proc/self/status"});
    QVERIFY(sim.waitForFinished(20000));
    const QString out = QString::fromLatin1(sim.readAllStandardOutput());
    QVERIFY2(out.contains(QLatin1String("SigBlk:\t0000000000000000")), qPrintable(out));
    QVERIFY2(out.contains(QLatin1String("SigIgn:\t0000000000000000")), qPrintable(out));
}

void TestPlugMode::devicesComeAndGoOnCommand() {
    QProcess sim;
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start(simPath(), {"--plug", "qb5", "--tty-base", base(2)});
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += sim.readAllStandardError(), !announced(err, "CONTROL").isEmpty()), 10000);
    const QByteArray previousDir = qgetenv("UMOCKDEV_DIR");
    qputenv("UMOCKDEV_DIR", announced(err, "UMOCKDEV_DIR").toUtf8());
    auto restore = qScopeGuard([&] {
        if (previousDir.isEmpty())
            qunsetenv("UMOCKDEV_DIR");
        else
            qputenv("UMOCKDEV_DIR", previousDir);
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            sim.waitForFinished(5000);
        }
    });
    QLocalSocket control;
    control.connectToServer(announced(err, "CONTROL"));
    QVERIFY(control.waitForConnected(5000));

    QStringList ports;
    FillPortList(ports);
    QCOMPARE(ports, QStringList{tty(2)});

    TComponentUSB usb;
    QStringList events;
    usb.OnUSBArrival = [&](QObject*, const QString& name) { events << "+" + name; };
    usb.OnUSBRemove = [&](QObject*, const QString& name) { events << "-" + name; };

    // The simulator answers on the tty.
    QSerialPort serial(QStringLiteral("/dev/") + tty(2));
    QVERIFY2(serial.open(QIODevice::ReadWrite), qPrintable(serial.errorString()));
    serial.write("*D");
    QTRY_VERIFY(serial.bytesAvailable() > 4);
    QVERIFY(serial.readAll().startsWith("*D"));

    // "*U": the receiver leaves and its bootloader arrives at its place.
    connect(&serial, &QSerialPort::errorOccurred, this, [&](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ReadError || e == QSerialPort::ResourceError)
            serial.close();
    });
    serial.write("*U");
    QTRY_COMPARE_WITH_TIMEOUT(events.size(), 3, 10000);
    QCOMPARE(events, (QStringList{"-" + tty(2), "-" + usbName("VID_3A5D&PID_8003", "QB5-0001"),
                                  "+" + usbName("VID_03EB&PID_2FE6", "1-1")}));
    QTRY_VERIFY(!serial.isOpen());

    // The flashing tool starts the firmware: the receiver is back on a new tty.
    // The bootloader's remove event is taken while it comes: the receiver
    // is back at the same place a moment later, and an event read late would
    // find the receiver's attributes there.
    events.clear();
    control.write("launch\n");
    QTRY_COMPARE(events.size(), 3);
    QCOMPARE(answer(control), "OK 1 " + tty(3));
    QCOMPARE(events, (QStringList{"-" + usbName("VID_03EB&PID_2FE6", "1-1"),
                                  "+" + usbName("VID_3A5D&PID_8003", "QB5-0001"), "+" + tty(3)}));

    events.clear();
    QCOMPARE(ask(control, "plug qa5"), "OK 3 " + tty(4));
    QCOMPARE(ask(control, "unplug qb5"), QStringLiteral("OK 1"));
    QCOMPARE(ask(control, "unplug qb5"), QStringLiteral("ERROR nothing plugged is called \"qb5\""));
    QTRY_COMPARE(events.size(), 4);
    QCOMPARE(events.mid(2),
             (QStringList{"-" + tty(3), "-" + usbName("VID_3A5D&PID_8003", "QB5-0001")}));
    FillPortList(ports);
    QCOMPARE(ports, QStringList{tty(4)});

    QCOMPARE(ask(control, "quit"), QStringLiteral("OK"));
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 0);
}

// "quit" on the console ends the program (with SIGTERM) and the plug mode as
// asked: the status is 0, not that of a program killed by a signal.
void TestPlugMode::quitEndsTheProgramWithSuccess() {
    QProcess sim;
    sim.start(simPath(), {"--plug", "qb5", "--tty-base", base(6), "--", "sleep", "60"});
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += sim.readAllStandardError(), !announced(err, "CONTROL").isEmpty()), 10000);
    sim.write("quit\n");
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QVERIFY2(sim.exitCode() == 0, (err + sim.readAllStandardError()).constData());
}

// How many transmitters the receiver on tty holds, asked as the program does.
int listCount(const QString& tty) {
    QSerialPort serial(QStringLiteral("/dev/") + tty);
    if (!serial.open(QIODevice::ReadWrite))
        return -1;
    serial.write("*r");
    QByteArray got;
    // Echo, count and record length; then count records of that length.
    const bool whole = QTest::qWaitFor(
        [&] {
            serial.waitForReadyRead(10);
            got += serial.readAll();
            return got.size() >= 4 && got.size() >= 4 + quint8(got[2]) * quint8(got[3]);
        },
        5000);
    return whole && got.startsWith("*r") ? quint8(got[2]) : -1;
}

// A numbered series: each receiver with its own serial number and list, a
// fault given before it is plugged, one plugged again as it was left.
void TestPlugMode::seriesPlugsNumberedReceivers() {
    QProcess sim;
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start(simPath(), {"--plug", "none", "--tty-base", base(7)});
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += sim.readAllStandardError(), !announced(err, "CONTROL").isEmpty()), 10000);
    const QByteArray previousDir = qgetenv("UMOCKDEV_DIR");
    qputenv("UMOCKDEV_DIR", announced(err, "UMOCKDEV_DIR").toUtf8());
    auto restore = qScopeGuard([&] {
        if (previousDir.isEmpty())
            qunsetenv("UMOCKDEV_DIR");
        else
            qputenv("UMOCKDEV_DIR", previousDir);
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            sim.waitForFinished(5000);
        }
    });
    QLocalSocket control;
    control.connectToServer(announced(err, "CONTROL"));
    QVERIFY(control.waitForConnected(5000));

    QCOMPARE(ask(control, "next"),
             QStringLiteral("ERROR no series; start one with series MODEL N"));
    QCOMPARE(ask(control, "series qb5 2"), "OK 1 " + tty(7) + " QB5-0001");
    QCOMPARE(listCount(tty(7)), 1);
    QCOMPARE(ask(control, "fault QB5-0002 drop-record"), QStringLiteral("OK"));
    QVERIFY(ask(control, "fault QB5-0002 no-such-fault").startsWith(QLatin1String("ERROR ")));
    QCOMPARE(ask(control, "next"), "OK 2 " + tty(8) + " QB5-0002");
    QCOMPARE(listCount(tty(8)), 2);
    QCOMPARE(ask(control, "next"), QStringLiteral("ERROR the series is complete: 2 devices"));

    // The fault was given to the second: a written list loses its last record.
    {
        QSerialPort serial(QStringLiteral("/dev/") + tty(8));
        QVERIFY(serial.open(QIODevice::ReadWrite));
        serial.write("*s\x01\x21" + QByteArray(33, '\x01'));
        QVERIFY(serial.waitForBytesWritten(1000));
    }
    QTRY_COMPARE_WITH_TIMEOUT(listCount(tty(8)), 0, 5000);

    QCOMPARE(ask(control, "again 1"), QStringLiteral("ERROR QB5-0001 is plugged"));
    QCOMPARE(ask(control, "unplug QB5-0002"), QStringLiteral("OK 2"));
    QCOMPARE(ask(control, "again"), "OK 3 " + tty(9) + " QB5-0002");
    QCOMPARE(listCount(tty(9)), 0); // as it was left

    QCOMPARE(ask(control, "quit"), QStringLiteral("OK"));
    QVERIFY(sim.waitForFinished(10000));
}

QTEST_GUILESS_MAIN(TestPlugMode)
#include "tst_plugmode.moc"
