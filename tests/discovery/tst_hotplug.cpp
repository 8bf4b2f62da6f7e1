// Devices of the family plugged in and pulled out, from the udev event to the
// identified connection: the monitor, the port lookup, the serial port and a
// simulated device on each tty of a umockdev testbed, all driven through the
// event loop as in the program. Runs under umockdev-wrapper.
#include "PlugBed.h"
#include "PtyServer.h"
#include "TtyRange.h"
#include "WireLines.h"
#include "core/ErrorReport.h"
#include "discovery/ComponentUSB.h"
#include "discovery/DeviceDiscovery.h"
#include "discovery/PortLookup.h"
#include "link/DeviceConnection.h"
#include "link/Identification.h"

#include <QElapsedTimer>
#include <QLockFile>
#include <QScopeGuard>
#include <QtTest>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Readable names in failure messages.
char* toString(TDeviceEnum d) {
    return qstrdup(qPrintable(QStringLiteral("device %1").arg(int(d))));
}
char* toString(TController c) {
    return qstrdup(qPrintable(QStringLiteral("controller %1").arg(int(c))));
}
char* toString(LinkState s) {
    static const char* names[] = {"NotConnected", "Identified", "Reconnecting", "Unrecognised"};
    return qstrdup(names[int(s)]);
}

namespace {
// The ttys of this test: ttyACM100 to ttyACM199, ten per run.
constexpr int kFirstTtyBase = 100;
constexpr int kTtyBases = 10;
// An arrival takes a pause, the port choice, identification and its pauses.
constexpr int kEventMs = 10000;

// Records what the connection and discovery announce, one line each, in the
// words of what the window does with it.
struct RecordingView {
    QStringList calls;
    QList<qint64> at; // ms on clock, one per call
    QElapsedTimer clock;

    RecordingView() { clock.start(); }
    void note(const QString& call) {
        calls << call;
        at << clock.elapsed();
    }
    // Calls since mark (an index into calls).
    QStringList since(qsizetype mark) const { return calls.mid(mark); }
    qsizetype count(const QString& call, qsizetype mark = 0) const {
        return since(mark).count(call);
    }

    void attach(DeviceConnection& c) {
        QObject::connect(&c, &DeviceConnection::linkStateChanged, [this, &c](LinkState s) {
            note("version " + (s == LinkState::NotConnected ? QStringLiteral("not connected")
                               : s == LinkState::Reconnecting
                                   ? QStringLiteral("reconnecting")
                                   : versionText(c.Version_Major, c.Version_Minor)));
        });
        QObject::connect(&c, &DeviceConnection::connecting,
                         [this] { note("version connecting..."); });
        QObject::connect(&c, &DeviceConnection::deviceCleared, [this] {
            note("version not connected");
            note("noDevicePage");
            note("updateDevicePage");
        });
        QObject::connect(&c, &DeviceConnection::identificationEnded,
                         [this] { note("updateDevicePage"); });
        QObject::connect(
            &c, &DeviceConnection::portsChanged, [this](const QStringList& items, int selected) {
                note(QStringLiteral("ports %1 @%2").arg(items.join(',')).arg(selected));
            });
    }
    void attach(DeviceDiscovery& d) {
        QObject::connect(&d, &DeviceDiscovery::deviceWindowsStale,
                         [this] { note("closeDeviceWindows"); });
        QObject::connect(&d, &DeviceDiscovery::bootloaderArrived,
                         [this] { note("bootloaderReady"); });
        QObject::connect(&d, &DeviceDiscovery::deviceRemoved, [this] {
            note("firmware off");
            note("noDevicePage");
        });
        QObject::connect(&d, &DeviceDiscovery::removalHandled,
                         [this] { note("updateDevicePage"); });
        QObject::connect(&d, &DeviceDiscovery::searching,
                         [this](bool on) { note(on ? "wait on" : "wait off"); });
    }
};

PlugSpec plain(int32_t vid, int32_t pid, bool tty) {
    PlugSpec s;
    s.vid = vid;
    s.pid = pid;
    s.withTty = tty;
    return s;
}

const QList<QByteArray> kIdentification{"*D", "*V"};
} // namespace

class TestHotplug : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void deviceAloneIsFoundOpenedAndIdentified();
    void secondDeviceTakesTheConnection();
    void foreignDeviceChangesNothing_data();
    void foreignDeviceChangesNothing();
    void removalOfTheConnectedDevice_data();
    void removalOfTheConnectedDevice();
    void arrivalDuringTheRemovalPause();
    void bootloaderArrival_data();
    void bootloaderArrival();
    void versionZeroReconnectsAfterItsPauses();
    void removalStopsReconnecting();
    void ttyAfterItsArrivalIsConnected();

private:
    // A simulated device of the family; with ttyDelayMs its tty appears that
    // long after the USB device, while the arrival pause runs.
    int plugDevice(TDeviceEnum model, const QString& fault = {}, int ttyDelayMs = 0);
    int plugPlain(const PlugSpec& spec);
    void unplug(int handle);
    QString usbName(int handle) const;
    QString port(int handle) const { return bed->ttyName(handle); }
    bool handled(const QString& event) const { return events.contains(event); }
    // Plugs a device and waits until its arrival was handled.
    int connectDevice(TDeviceEnum model, const QString& fault = {});
    template <class F> auto engine(int handle, F&& fn) {
        return servers.at(handle)->withEngine(std::forward<F>(fn));
    }
    QList<QByteArray> frames(int handle) {
        return engine(handle, [](const SimEngine& e) { return e.frames(); });
    }

    std::unique_ptr<PlugBed> bed;
    std::map<int, std::unique_ptr<PtyServer>> servers;
    std::unique_ptr<RecordingView> view;
    std::unique_ptr<DeviceConnection> conn;
    std::unique_ptr<DeviceDiscovery> discovery;
    std::unique_ptr<TComponentUSB> usb;
    std::thread lateTty;
    std::mutex bedLock; // the port lookup against a late tty
    std::atomic<bool> lateTtyOk = false;
    QStringList events;                // "+name" / "-name" once its handler returned
    std::map<QString, qint64> eventMs; // how long each handler took
    QStringList reported;              // the standard error report
    QList<qint64> opens;               // view clock at each port opening
    std::map<int, PlugSpec> plugged;
    int serialCount = 0;
    std::unique_ptr<TtyRange> ttys;
    int ttyBase = -1;
};

void TestHotplug::initTestCase() {
    if (!qgetenv("LD_PRELOAD").contains("libumockdev-preload"))
        QFAIL("run this test under umockdev-wrapper");
    ttys = std::make_unique<TtyRange>(QStringLiteral("tst_hotplug"), kFirstTtyBase, kTtyBases);
    ttyBase = ttys->base();
    QVERIFY2(ttyBase >= 0, "every range of tty names is taken by other runs of this test");
}

void TestHotplug::init() {
    bed = std::make_unique<PlugBed>();
    QVERIFY2(bed->valid(), qPrintable(bed->error()));
    bed->setTtyBase(ttyBase);
    events.clear();
    eventMs.clear();
    reported.clear();
    opens.clear();
    plugged.clear();
    setErrorReporter([this](const QString& text) { reported << text; });

    view = std::make_unique<RecordingView>();
    conn = std::make_unique<DeviceConnection>();
    view->attach(*conn);
    // When each opening began: the reconnection pauses are measured from it.
    auto afterOpen = conn->ComPort.AfterOpen;
    conn->ComPort.AfterOpen = [this, afterOpen] {
        opens << view->clock.elapsed();
        afterOpen();
    };
    discovery = std::make_unique<DeviceDiscovery>(*conn);
    view->attach(*discovery);
    discovery->fillPortList = [this](QStringList& list) {
        // Not while a late tty is being added (it may come later, though).
        std::lock_guard lock(bedLock);
        FillPortList(list);
    };

    usb = std::make_unique<TComponentUSB>();
    QVERIFY(usb->listening());
    auto run = [this](const char* sign, auto handler) {
        return [this, sign, handler](QObject* sender, const QString& name) {
            QElapsedTimer t;
            t.start();
            auto done = qScopeGuard([&] {
                events << QLatin1String(sign) + name;
                eventMs[QLatin1String(sign) + name] = t.elapsed();
            });
            (discovery.get()->*handler)(sender, name);
        };
    };
    usb->OnUSBArrival = run("+", &DeviceDiscovery::USBArrival);
    usb->OnUSBRemove = run("-", &DeviceDiscovery::USBRemove);
}

void TestHotplug::cleanup() {
    if (lateTty.joinable())
        lateTty.join();
    usb.reset();
    discovery.reset();
    conn.reset();
    view.reset();
    for (auto& [handle, server] : servers)
        server->hangUp();
    servers.clear();
    bed.reset();
    setErrorReporter({});
    QVERIFY2(reported.isEmpty(), qPrintable(reported.join('\n')));
}

int TestHotplug::plugDevice(TDeviceEnum model, const QString& fault, int ttyDelayMs) {
    const DeviceIdentity* id = identityFor(model);
    SimFaults faults;
    if (!fault.isEmpty() && !applyFault(faults, fault))
        return -1;
    PlugSpec spec;
    spec.vid = id->vid;
    spec.pid = id->pid;
    spec.serial = QStringLiteral("%1-%2")
                      .arg(QLatin1String(id->model))
                      .arg(++serialCount, 4, 10, QLatin1Char('0'));
    spec.product = QLatin1String(id->displayName);
    auto server = std::make_unique<PtyServer>(SimEngine(SimDevice::forModel(model), faults));
    PtyServer* s = server.get();
    int handle = -1;
    if (ttyDelayMs <= 0) {
        handle = bed->plug(spec);
        if (handle < 0)
            return -1;
        s->serveFd(bed->masterFd(handle), false);
    } else {
        handle = bed->addUsb(spec);
        if (handle < 0)
            return -1;
        lateTtyOk = false;
        lateTty = std::thread([this, s, handle, ttyDelayMs] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ttyDelayMs));
            std::lock_guard lock(bedLock);
            if (bed->addTty(handle)) {
                s->serveFd(bed->masterFd(handle), false);
                lateTtyOk = true;
            }
        });
    }
    servers[handle] = std::move(server);
    plugged[handle] = spec;
    return handle;
}

int TestHotplug::plugPlain(const PlugSpec& spec) {
    const int handle = bed->plug(spec);
    if (handle >= 0)
        plugged[handle] = spec;
    return handle;
}

void TestHotplug::unplug(int handle) {
    // As the device falls off the bus: its end goes silent, then the events.
    if (auto it = servers.find(handle); it != servers.end())
        it->second->hangUp();
    bed->unplug(handle);
}

QString TestHotplug::usbName(int handle) const {
    // From what was plugged: a late tty may be changing the bed meanwhile.
    const PlugSpec& s = plugged.at(handle);
    const QString instance =
        s.serial.isEmpty() ? QFileInfo(bed->usbSyspath(handle)).fileName() : s.serial;
    return usbDeviceInterfaceName(s.vid, s.pid, instance);
}

int TestHotplug::connectDevice(TDeviceEnum model, const QString& fault) {
    const int h = plugDevice(model, fault);
    if (h < 0)
        return -1;
    const QString name = "+" + usbName(h);
    return QTest::qWaitFor([&] { return handled(name); }, kEventMs) ? h : -1;
}

void TestHotplug::deviceAloneIsFoundOpenedAndIdentified() {
    // The tty comes 100 ms after the USB device, as from a real kernel: the
    // arrival pause has to cover it.
    const int qb5 = plugDevice(TDeviceEnum::deQB5, {}, 100);
    QVERIFY2(qb5 >= 0, qPrintable(bed->error()));
    QTRY_VERIFY_WITH_TIMEOUT(handled("+" + usbName(qb5)), kEventMs);
    lateTty.join();
    QVERIFY2(lateTtyOk, qPrintable(bed->error()));

    const QString tty = port(qb5);
    QCOMPARE(conn->portItems(), QStringList{tty});
    QCOMPARE(conn->selectedPort(), 0);
    QCOMPARE(conn->ComPort.Port(), tty);
    QVERIFY(conn->ComPort.Connected());
    QVERIFY(!ComPortAvailable(tty));
    QCOMPARE(opens.size(), 1);

    QCOMPARE(conn->lastState(), LinkState::Identified);
    QCOMPARE(conn->ConnectedDevice.Device, TDeviceEnum::deQB5);
    QCOMPARE(conn->ConnectedDevice.Controller, TController::atxmega128A3U);
    QCOMPARE(conn->ConnectedDevice.VID, 0x3A5D);
    QCOMPARE(conn->ConnectedDevice.PID, 0x8003);
    QCOMPARE(frames(qb5), kIdentification);
    QCOMPARE(engine(qb5, [](const SimEngine& e) { return e.received(); }), QByteArray("*D*V"));

    QCOMPARE(view->calls.filter("version ").last(), "version " + versionText(1, 34));
    QCOMPARE(view->count("closeDeviceWindows"), 1); // from no controller to the QB5's
    QCOMPARE(view->calls.filter("wait "), (QStringList{"wait on", "wait off"}));
}

void TestHotplug::secondDeviceTakesTheConnection() {
    discovery->arrivalPauseMs = 20;
    const int qb5 = connectDevice(TDeviceEnum::deQB5);
    QVERIFY(qb5 >= 0);
    QCOMPARE(conn->lastState(), LinkState::Identified);
    const qsizetype mark = view->calls.size();

    const int qa5 = plugDevice(TDeviceEnum::deQA5);
    QVERIFY(qa5 >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(handled("+" + usbName(qa5)), kEventMs);

    // The QB5's port was let go first, so both are listed; the new one is chosen.
    QCOMPARE(conn->portItems(), (QStringList{port(qb5), port(qa5)}));
    QCOMPARE(conn->selectedPort(), 1);
    QCOMPARE(conn->ComPort.Port(), port(qa5));
    QVERIFY(conn->ComPort.Connected());
    QVERIFY(ComPortAvailable(port(qb5)));
    QCOMPARE(conn->lastState(), LinkState::Identified);
    QCOMPARE(conn->ConnectedDevice.Device, TDeviceEnum::deQA5);
    QCOMPARE(conn->ConnectedDevice.Controller, TController::atxmega64A3U);
    QCOMPARE(frames(qa5), kIdentification);
    QCOMPARE(frames(qb5), kIdentification); // nothing more was asked of it
    QCOMPARE(view->count("closeDeviceWindows", mark), 1);
}

void TestHotplug::foreignDeviceChangesNothing_data() {
    QTest::addColumn<PlugSpec>("spec");
    QTest::newRow("mouse") << plain(0x046D, 0xC077, false);
    QTest::newRow("foreign serial adapter") << plain(0x2341, 0x0043, true);
}

void TestHotplug::foreignDeviceChangesNothing() {
    QFETCH(PlugSpec, spec);
    discovery->arrivalPauseMs = 20;
    const int qb5 = connectDevice(TDeviceEnum::deQB5);
    QVERIFY(qb5 >= 0);
    const QStringList items = conn->portItems();
    const qsizetype mark = view->calls.size();

    auto unchanged = [&] {
        QCOMPARE(conn->ConnectedDevice.Device, TDeviceEnum::deQB5);
        QCOMPARE(conn->ConnectedDevice.Controller, TController::atxmega128A3U);
        QCOMPARE(conn->ComPort.Port(), port(qb5));
        QVERIFY(conn->ComPort.Connected());
        QCOMPARE(conn->portItems(), items);
        QCOMPARE(view->since(mark), QStringList());
        QCOMPARE(frames(qb5), kIdentification);
    };

    const int other = plugPlain(spec);
    QVERIFY2(other >= 0, qPrintable(bed->error()));
    const QString name = usbName(other);
    QTRY_VERIFY_WITH_TIMEOUT(handled("+" + name), kEventMs);
    unchanged();
    if (spec.withTty)
        QVERIFY(ComPortAvailable(port(other))); // never opened

    unplug(other);
    QTRY_VERIFY_WITH_TIMEOUT(handled("-" + name), kEventMs);
    unchanged();
    // Every removal pauses before it looks at the identity.
    QVERIFY(eventMs.at("-" + name) >= 800);
}

void TestHotplug::removalOfTheConnectedDevice_data() {
    QTest::addColumn<bool>("otherAttached");
    QTest::newRow("another device attached") << true;
    QTest::newRow("nothing left") << false;
}

void TestHotplug::removalOfTheConnectedDevice() {
    QFETCH(bool, otherAttached);
    discovery->arrivalPauseMs = 20;
    discovery->removalPauseMs = 20;
    const int qb5 = connectDevice(TDeviceEnum::deQB5);
    QVERIFY(qb5 >= 0);
    int pulled = qb5;
    if (otherAttached) {
        pulled = connectDevice(TDeviceEnum::deQA5);
        QVERIFY(pulled >= 0);
        QCOMPARE(conn->ComPort.Port(), port(pulled));
    }
    QVERIFY(conn->ComPort.Connected());
    const qsizetype mark = view->calls.size();

    WireLines wire;
    const QString name = usbName(pulled);
    unplug(pulled);
    QTRY_VERIFY_WITH_TIMEOUT(handled("-" + name), kEventMs);
    QTRY_VERIFY(!wire.lines.filter(QStringLiteral(" closed")).isEmpty());
    // The support log names the port that closed: the pulled one.
    const QStringList closed = wire.lines.filter(QStringLiteral(" closed"));
    QCOMPARE(closed.size(), 1);
    QVERIFY2(closed.first().endsWith(port(pulled) + QStringLiteral(" closed")),
             qPrintable(closed.first()));

    // The reset to the no-device state comes first in either case.
    const QStringList seen = view->since(mark);
    const QStringList reset{"firmware off", "noDevicePage", "ports  @-1", "closeDeviceWindows",
                            "updateDevicePage"};
    QCOMPARE(seen.mid(0, reset.size()), reset);

    if (otherAttached) {
        QCOMPARE(conn->portItems(), QStringList{port(qb5)});
        QCOMPARE(conn->selectedPort(), 0);
        QCOMPARE(conn->ComPort.Port(), port(qb5));
        QVERIFY(conn->ComPort.Connected());
        QCOMPARE(conn->lastState(), LinkState::Identified);
        QCOMPARE(conn->ConnectedDevice.Device, TDeviceEnum::deQB5);
        QCOMPARE(conn->ConnectedDevice.Controller, TController::atxmega128A3U);
        QCOMPARE(frames(qb5), kIdentification + kIdentification);
    } else {
        QCOMPARE(conn->ConnectedDevice.Device, TDeviceEnum::deNone);
        QCOMPARE(conn->ConnectedDevice.Controller, TController::nocontroller);
        QVERIFY(conn->portItems().isEmpty());
        QCOMPARE(seen.filter("noDevicePage").size(), 1);
        // The removal leaves the port alone; the hang-up makes it close itself.
        QTRY_VERIFY(!conn->ComPort.Connected());
        QCOMPARE(opens.size(), 1);
    }
}

void TestHotplug::arrivalDuringTheRemovalPause() {
    // One receiver swapped for the next at once: the second is on the bus
    // before the first one's removal has been handled, so that removal's
    // search finds its port ahead of its own arrival.
    discovery->arrivalPauseMs = 20;
    discovery->removalPauseMs = 20;
    const int first = connectDevice(TDeviceEnum::deQB5);
    QVERIFY(first >= 0);
    const QString gone = usbName(first);
    unplug(first);
    const int second = plugDevice(TDeviceEnum::deQB5);
    QVERIFY2(second >= 0, qPrintable(bed->error()));
    QTRY_VERIFY_WITH_TIMEOUT(handled("+" + usbName(second)), kEventMs);
    QVERIFY(handled("-" + gone));

    QCOMPARE(conn->portItems(), QStringList{port(second)});
    QCOMPARE(conn->ComPort.Port(), port(second));
    QVERIFY(conn->ComPort.Connected());
    QCOMPARE(conn->lastState(), LinkState::Identified);
    QCOMPARE(conn->ConnectedDevice.Device, TDeviceEnum::deQB5);
}

void TestHotplug::ttyAfterItsArrivalIsConnected() {
    // The tty comes long after its device's arrival was handled (as when the
    // arrival came before the watcher started and the tty after the start-up
    // search): it is opened when it appears.
    discovery->arrivalPauseMs = 20;
    const int qb5 = plugDevice(TDeviceEnum::deQB5, {}, 700);
    QVERIFY2(qb5 >= 0, qPrintable(bed->error()));
    QTRY_VERIFY_WITH_TIMEOUT(handled("+" + usbName(qb5)), kEventMs);
    QVERIFY(!conn->ComPort.Connected());
    lateTty.join();
    QVERIFY2(lateTtyOk, qPrintable(bed->error()));
    QTRY_VERIFY_WITH_TIMEOUT(conn->ComPort.Connected(), kEventMs);
    QCOMPARE(conn->ComPort.Port(), port(qb5));
    QCOMPARE(conn->portItems(), QStringList{port(qb5)});
    QCOMPARE(conn->lastState(), LinkState::Identified);
    QCOMPARE(conn->ConnectedDevice.Device, TDeviceEnum::deQB5);
    QCOMPARE(opens.size(), 1);
}

void TestHotplug::bootloaderArrival_data() {
    QTest::addColumn<int>("pid");
    QTest::addColumn<bool>("applicationRemoved");
    QTest::addColumn<TController>("controller");
    QTest::addColumn<bool>("windowsClosed");
    QTest::newRow("2FE6 after the QB5 left")
        << 0x2FE6 << true << TController::atxmega128A3U << true;
    QTest::newRow("2FE5 after the QB5 left") << 0x2FE5 << true << TController::atxmega64A3U << true;
    // The same controller as the device still attached: its windows stay.
    QTest::newRow("2FE6 beside the QB5") << 0x2FE6 << false << TController::atxmega128A3U << false;
}

void TestHotplug::bootloaderArrival() {
    QFETCH(int, pid);
    QFETCH(bool, applicationRemoved);
    QFETCH(TController, controller);
    QFETCH(bool, windowsClosed);
    discovery->arrivalPauseMs = 20;
    discovery->removalPauseMs = 20;
    const int qb5 = connectDevice(TDeviceEnum::deQB5);
    QVERIFY(qb5 >= 0);
    if (applicationRemoved) {
        const QString name = usbName(qb5);
        unplug(qb5);
        QTRY_VERIFY_WITH_TIMEOUT(handled("-" + name), kEventMs);
        QTRY_VERIFY(!conn->ComPort.Connected());
        QCOMPARE(conn->ConnectedDevice.Controller, TController::nocontroller);
    }
    const QStringList items = conn->portItems();
    const QString portName = conn->ComPort.Port();
    const bool connected = conn->ComPort.Connected();
    const qsizetype mark = view->calls.size();

    const int boot = plugPlain(plain(0x03EB, pid, false));
    QVERIFY(boot >= 0);
    const QString name = usbName(boot);
    QTRY_VERIFY_WITH_TIMEOUT(handled("+" + name), kEventMs);

    QCOMPARE(conn->ConnectedDevice.Device, TDeviceEnum::deBootloader);
    QCOMPARE(conn->ConnectedDevice.Controller, controller);
    QCOMPARE(view->count("bootloaderReady", mark), 1);
    QCOMPARE(view->count("closeDeviceWindows", mark), windowsClosed ? 1 : 0);
    // No port lookup, no port change, and the identity stays the device's.
    QCOMPARE(view->since(mark).filter("ports ").size(), 0);
    QCOMPARE(conn->portItems(), items);
    QCOMPARE(conn->ComPort.Port(), portName);
    QCOMPARE(conn->ComPort.Connected(), connected);
    QCOMPARE(conn->ConnectedDevice.VID, 0x3A5D);
    QCOMPARE(conn->ConnectedDevice.PID, 0x8003);
    QCOMPARE(frames(qb5), kIdentification);

    // The bootloader leaving changes nothing.
    const qsizetype before = view->calls.size();
    unplug(boot);
    QTRY_VERIFY_WITH_TIMEOUT(handled("-" + name), kEventMs);
    QCOMPARE(conn->ConnectedDevice.Device, TDeviceEnum::deBootloader);
    QCOMPARE(conn->ConnectedDevice.Controller, controller);
    QCOMPARE(view->since(before), QStringList());
}

void TestHotplug::versionZeroReconnectsAfterItsPauses() {
    discovery->arrivalPauseMs = 20;
    const int qb5 = connectDevice(TDeviceEnum::deQB5, "version0:1");
    QVERIFY(qb5 >= 0);

    // The first opening answered 0.0: the port is let go for a new attempt.
    QCOMPARE(conn->lastState(), LinkState::Reconnecting);
    QVERIFY(!conn->ComPort.Connected());
    QVERIFY(conn->ReconnectionTimer.isActive());
    QCOMPARE(view->calls.filter("version ").last(), "version reconnecting");
    const qint64 gaveUp = view->at[view->calls.lastIndexOf("version reconnecting")];
    QCOMPARE(opens.size(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(conn->lastState(), LinkState::Identified, kEventMs);
    QVERIFY(conn->ComPort.Connected());
    QVERIFY(!conn->ReconnectionTimer.isActive());
    QCOMPARE(conn->ComPort.Port(), port(qb5));
    QCOMPARE(conn->ConnectedDevice.Device, TDeviceEnum::deQB5);
    QCOMPARE(opens.size(), 2);
    // The timer's second and the pause after it (a coarse timer may be 5% early).
    QVERIFY2(opens[1] - gaveUp >= 950 + 500, qPrintable(QString::number(opens[1] - gaveUp)));
    QCOMPARE(frames(qb5), kIdentification + kIdentification);
    QCOMPARE(view->calls.filter("version ").last(), "version " + versionText(1, 34));
}

void TestHotplug::removalStopsReconnecting() {
    discovery->arrivalPauseMs = 20;
    const int qb5 = connectDevice(TDeviceEnum::deQB5, "version0");
    QVERIFY(qb5 >= 0);
    QCOMPARE(conn->lastState(), LinkState::Reconnecting);
    QVERIFY(conn->ReconnectionTimer.isActive());

    const QString name = usbName(qb5);
    unplug(qb5);
    QTRY_VERIFY_WITH_TIMEOUT(handled("-" + name), kEventMs);
    QVERIFY(!conn->ReconnectionTimer.isActive());
    QCOMPARE(conn->ConnectedDevice.Device, TDeviceEnum::deNone);

    // Well past the timer's second and the pause: no attempt on the gone port.
    const qsizetype mark = view->calls.size();
    QTest::qWait(2000);
    QCOMPARE(view->since(mark), QStringList());
    QCOMPARE(opens.size(), 1);
    QCOMPARE(engine(qb5, [](const SimEngine& e) { return e.state().identifyCount; }), 1);
}

QTEST_GUILESS_MAIN(TestHotplug)
#include "tst_hotplug.moc"
