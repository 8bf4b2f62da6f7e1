// Discovery through the real libudev code against a umockdev testbed: the
// enumeration, the monitor and the availability test of ports. Runs under
// umockdev-wrapper.
#include "PlugBed.h"
#include "TtyRange.h"
#include "core/ErrorReport.h"
#include "discovery/ComponentUSB.h"
#include "discovery/PortLookup.h"

#include <QLockFile>
#include <QSerialPort>
#include <QtTest>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
// The ttys of this test: ttyACM260 to ttyACM279, ten per run.
constexpr int kFirstTtyBase = 260;
constexpr int kTtyBases = 2;

QString usbName(const char* ids, const char* instance) {
    return QStringLiteral("\\\\?\\USB#%1#%2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}")
        .arg(QLatin1String(ids), QLatin1String(instance));
}

PlugSpec device(int32_t vid, int32_t pid, const QString& serial, bool tty = true) {
    PlugSpec s;
    s.vid = vid;
    s.pid = pid;
    s.serial = serial;
    s.withTty = tty;
    return s;
}
const PlugSpec kQB5 = device(0x3A5D, 0x8003, "QB5-0001");
const PlugSpec kQA5 = device(0x3A5D, 0x8004, "QA5-0002");
const PlugSpec kMouse = device(0x046D, 0xC077, "", false);
const PlugSpec kOtherSerial = device(0x2341, 0x0043, "75833353");
} // namespace

class TestUsbDiscovery : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void enumerationFindsAcceptedTtys();
    void portListOrderFollowsTheFilterWalk();
    void monitorReportsArrivalAndRemoval();
    void handlerErrorsGoToTheErrorReport();
    void openPortIsUnavailable();
    void exclusiveModeAndLockFilesMakeAPortUnavailable();
    void unplugHangsUpTheOpenPort();

private:
    std::unique_ptr<PlugBed> bed;
    std::unique_ptr<TtyRange> ttys;
};

void TestUsbDiscovery::initTestCase() {
    if (!qgetenv("LD_PRELOAD").contains("libumockdev-preload"))
        QFAIL("run this test under umockdev-wrapper");
    ttys = std::make_unique<TtyRange>(QStringLiteral("tst_usbdiscovery"), kFirstTtyBase, kTtyBases);
    QVERIFY2(ttys->base() >= 0, "every range of tty names is taken by other runs of this test");
}

void TestUsbDiscovery::init() {
    bed = std::make_unique<PlugBed>();
    QVERIFY2(bed->valid(), qPrintable(bed->error()));
    bed->setTtyBase(ttys->base());
}

void TestUsbDiscovery::cleanup() {
    bed.reset();
}

void TestUsbDiscovery::enumerationFindsAcceptedTtys() {
    const int qb5 = bed->plug(kQB5);
    QVERIFY2(qb5 >= 0, qPrintable(bed->error()));
    QVERIFY(bed->plug(kMouse) >= 0);
    const int other = bed->plug(kOtherSerial);
    QVERIFY(other >= 0);
    const QString port = bed->ttyName(qb5);

    QStringList keys;
    for (const auto& k : usbIdentityKeys())
        keys << k.name;
    QCOMPARE(keys, (QStringList{"VID_046D&PID_C077", "VID_2341&PID_0043", "VID_2341&PID_0043&MI_00",
                                "VID_3A5D&PID_8003", "VID_3A5D&PID_8003&MI_00"}));

    QStringList list{"stale"};
    FillPortList(list);
    QCOMPARE(list, QStringList{port});

    // The walk itself is not limited to the family.
    AddComPortsFromRegistry(list, QStringLiteral("VID_2341&PID_0043"), true);
    QCOMPARE(list, QStringList{bed->ttyName(other)});

    const auto attached = attachedDevices();
    QCOMPARE(attached.size(), 1);
    QCOMPARE(attached[0].portName, port);
    QCOMPARE(attached[0].model, QStringLiteral("QB5"));
    QCOMPARE(attached[0].pid, 0x8003);
    QCOMPARE(attached[0].serial, QStringLiteral("QB5-0001"));
    QVERIFY(attached[0].available);
}

void TestUsbDiscovery::portListOrderFollowsTheFilterWalk() {
    // A USB device whose tty is not there yet has no port.
    const int qb5 = bed->addUsb(kQB5);
    QVERIFY(qb5 >= 0);
    QStringList list;
    FillPortList(list);
    QVERIFY(list.isEmpty());
    QVERIFY(bed->addTty(qb5));
    const int qa5 = bed->plug(kQA5);
    QVERIFY(qa5 >= 0);

    // Every pass reverses what is kept: QB5 alone, then QA5 QB5, QB5 QA5, QA5 QB5.
    FillPortList(list);
    QCOMPARE(list, (QStringList{bed->ttyName(qa5), bed->ttyName(qb5)}));
}

void TestUsbDiscovery::monitorReportsArrivalAndRemoval() {
    TComponentUSB usb;
    QVERIFY(usb.listening());
    QStringList events;
    usb.OnUSBArrival = [&](QObject* sender, const QString& name) {
        QCOMPARE(sender, &usb);
        events << "+" + name;
    };
    usb.OnUSBRemove = [&](QObject*, const QString& name) { events << "-" + name; };

    const int qb5 = bed->addUsb(kQB5);
    QVERIFY(qb5 >= 0);
    QTRY_COMPARE(events, QStringList{"+" + usbName("VID_3A5D&PID_8003", "QB5-0001")});
    QVERIFY(bed->addTty(qb5));
    const QString port = bed->ttyName(qb5);
    QTRY_COMPARE(events.size(), 2);
    QCOMPARE(events.last(), "+" + port);

    // A device without a serial number is named by its place on the bus; the
    // removal is named from the event alone, the device being gone.
    const int mouse = bed->plug(kMouse);
    const QString place = QFileInfo(bed->usbSyspath(mouse)).fileName();
    QTRY_COMPARE(events.size(), 3);
    QCOMPARE(events.last(), "+" + usbName("VID_046D&PID_C077", qPrintable(place)));

    events.clear();
    bed->unplug(qb5);
    bed->unplug(mouse);
    QTRY_COMPARE(events.size(), 3);
    QCOMPARE(events, (QStringList{"-" + port, "-" + usbName("VID_3A5D&PID_8003", "QB5-0001"),
                                  "-" + usbName("VID_046D&PID_C077", qPrintable(place))}));
}

void TestUsbDiscovery::handlerErrorsGoToTheErrorReport() {
    QStringList reported;
    setErrorReporter([&](const QString& text) { reported << text; });
    TComponentUSB usb;
    int calls = 0;
    usb.OnUSBArrival = [&](QObject*, const QString&) {
        ++calls;
        throw std::runtime_error("no port list");
    };
    bed->plug(kQB5);
    QTRY_COMPARE(calls, 2);
    setErrorReporter({});
    // Each event reached the handler although the one before failed.
    QCOMPARE(reported, (QStringList{"no port list", "no port list"}));
}

void TestUsbDiscovery::openPortIsUnavailable() {
    const int qb5 = bed->plug(kQB5);
    QVERIFY(qb5 >= 0);
    const QString port = bed->ttyName(qb5);
    QVERIFY(ComPortAvailable(port));

    QSerialPort serial(QStringLiteral("/dev/") + port);
    QVERIFY2(serial.open(QIODevice::ReadWrite), qPrintable(serial.errorString()));
    QVERIFY(!ComPortAvailable(port));
    QStringList list;
    FillPortList(list);
    QVERIFY(list.isEmpty());

    // The modem lines the program sets are kept for the pseudo-terminal.
    QVERIFY(serial.setDataTerminalReady(false));
    QVERIFY(!(bed->modemLines(qb5) & TIOCM_DTR));
    QVERIFY(serial.setDataTerminalReady(true));
    QVERIFY(bed->modemLines(qb5) & TIOCM_DTR);
    QVERIFY(serial.isDataTerminalReady());

    serial.close();
    QVERIFY(ComPortAvailable(port));
    FillPortList(list);
    QCOMPARE(list, QStringList{port});
}

void TestUsbDiscovery::exclusiveModeAndLockFilesMakeAPortUnavailable() {
    const int qb5 = bed->plug(kQB5);
    QVERIFY(qb5 >= 0);
    const QString port = bed->ttyName(qb5);

    // Exclusive mode without a lock file (a program that is not Qt).
    const int fd = ::open(qPrintable("/dev/" + port), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    QVERIFY(ComPortAvailable(port));
    QCOMPARE(::ioctl(fd, TIOCEXCL), 0);
    QVERIFY(!ComPortAvailable(port));
    // The bed keeps the terminal alive, so its exclusive flag outlives the
    // descriptor: give it up as QSerialPort does.
    QCOMPARE(::ioctl(fd, TIOCNXCL), 0);
    ::close(fd);
    QVERIFY(ComPortAvailable(port));

    // A lock file another program holds.
    const QString lockPath = serialLockFilePath(port);
    QVERIFY(lockPath.endsWith("/LCK.." + port));
    {
        QLockFile lock(lockPath);
        QVERIFY(lock.tryLock(0));
        QVERIFY(!ComPortAvailable(port));
    }
    QVERIFY(!QFile::exists(lockPath));

    // A left-over lock file of a process that is gone does not count.
    QFile stale(lockPath);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.write("999999999\nqvmobil-configurator\n\n");
    stale.close();
    QVERIFY(ComPortAvailable(port));
    QFile::remove(lockPath);
}

void TestUsbDiscovery::unplugHangsUpTheOpenPort() {
    const int qb5 = bed->plug(kQB5);
    QVERIFY(qb5 >= 0);
    const QString port = bed->ttyName(qb5);
    QSerialPort serial(QStringLiteral("/dev/") + port);
    QVERIFY2(serial.open(QIODevice::ReadWrite), qPrintable(serial.errorString()));
    QVERIFY(serial.setBaudRate(115200));
    QCOMPARE(::write(bed->masterFd(qb5), "*D", 2), 2);
    QTRY_COMPARE(serial.bytesAvailable(), 2);
    QCOMPARE(serial.readAll(), QByteArray("*D"));

    bool failed = false;
    connect(&serial, &QSerialPort::errorOccurred, this, [&](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ReadError || e == QSerialPort::ResourceError) {
            failed = true;
            serial.close(); // or it reports the error again and again
        }
    });
    bed->unplug(qb5);
    QTRY_VERIFY(failed);
    QVERIFY(!ComPortAvailable(port));
    QVERIFY(attachedDevices().isEmpty());
}

QTEST_GUILESS_MAIN(TestUsbDiscovery)
#include "tst_usbdiscovery.moc"
