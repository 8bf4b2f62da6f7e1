// Receivers whose USB place is not known, updated in one series: the
// bootloaders of pseudo-terminals listed by the test, without a testbed.
#include "SeriesFirmware.h"
#include "SeriesLists.h"
#include "SimHarness.h"
#include "session/DeviceSession.h"
#include "session/SeriesSetup.h"
#include "transmitters/Cp1252.h"

#include <QtTest>
#include <memory>
#include <vector>

namespace {
// This is the time allowed for one receiver's share; the final wait allows three times as much,
// 120000 ms, for the whole series.
constexpr int kHubMs = 40000;

// This is the plan's site list. With writeList off it is never written, so each receiver should
// end with its own start list.
TSubscriberList siteList() {
    TSubscriberList list;
    TSubscriberData e;
    e.SerialNum = stringToCp1252(QStringLiteral("0123456789:ABCD:EF00:11"));
    e.Name = stringToCp1252(QStringLiteral("Room 1"));
    list << e;
    return list;
}

} // namespace

class TestSeriesAlone : public QObject {
    Q_OBJECT
private slots:
    void placeUnknownIsUpdatedAlone();
};

// Receivers whose USB place is not known: whose bootloader is whose can't be
// told, so each is updated when no other one is, and its row says why while
// it waits. Ports and bootloaders as the test lists them (pseudo-terminals).
void TestSeriesAlone::placeUnknownIsUpdatedAlone() {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("dfu.log"));
    const QString folder = firmwareFolder140(dir.path(), log);
    QVERIFY(!folder.isEmpty());
    DeviceSession session;
    session.firmwareFolder = folder;
    SeriesSetup series(session);
    SeriesSetup* setup = &series;
    // A Unit is one simulated receiver plus what the driver tracks for it: its port entry, the bus
    // address faked for its bootloader, and whether the tool has launched firmware on that
    // address.
    struct Unit {
        std::unique_ptr<SimHarness> sim;
        AttachedDevice port;
        QString address; // of its bootloader once it is in it
        bool back = false;
    };
    std::vector<Unit> units(2);
    QList<AttachedDevice> ports;
    QList<BootloaderPlace> boots;
    for (int k = 1; k <= 2; ++k) {
        Unit& u = units[k - 1];
        u.sim = std::make_unique<SimHarness>(TDeviceEnum::deQB5);
        u.sim->setList(startList(k));
        u.port.portName = u.sim->portPath();
        u.port.model = QStringLiteral("QB5");
        u.port.serial = QStringLiteral("QB5-%1").arg(k, 4, 10, QLatin1Char('0'));
        ports << u.port;
    }
    // With no settle time, the two hooks replace real scans with the ports and boots lists that
    // the driver edits. Each edit is followed by a USB arrival so the series looks again.
    setup->settleMs = 0;
    setup->lookupPorts = [&] { return ports; };
    setup->lookupBootloaders = [&] { return boots; };
    QStringList steps;
    connect(setup, &SeriesSetup::recordChanged, this,
            [&](int index) { steps << setup->records().at(index).step; });
    const auto event = [&] { session.USBArrival(nullptr, QStringLiteral("usb")); };

    SeriesPlan p;
    p.list = siteList();
    p.listName = QStringLiteral("site.json");
    p.steps.writeList = false;
    p.steps.firmware = true;
    p.count = 2;
    QVERIFY(setup->start(p));

    QTimer driver;
    driver.setInterval(20);
    // Every 20 ms each unit advances at most one step. When its simulator enters the bootloader,
    // the unit leaves the ports and appears as a bootloader. When the tool log shows a launch on
    // that address, it comes back as a port at version 1.40.
    connect(&driver, &QTimer::timeout, this, [&] {
        for (Unit& u : units) {
            const int k = int(&u - units.data()) + 1;
            if (u.address.isEmpty() && u.sim->plugged() && u.sim->state().bootloader) {
                // Here k=1 gives the address 1,11 and k=2 gives 1,12, and tool runs for that
                // bootloader end their first field with ':' followed by this address.
                u.address = QStringLiteral("1,%1").arg(10 + k);
                u.sim->unplug();
                ports.removeIf([&](const AttachedDevice& a) { return a.serial == u.port.serial; });
                boots << BootloaderPlace{0x03EB, 0x2FE6, {}, u.address};
                event();
            } else if (!u.address.isEmpty() && !u.back) {
                // The unit is back only after a run whose second field is launch and whose first
                // field ends in this unit's address.
                for (const QStringList& run : toolRuns(log))
                    if (run.value(1) == QLatin1String("launch") &&
                        run.value(0).endsWith(QLatin1Char(':') + u.address))
                        u.back = true;
                if (!u.back)
                    continue;
                boots.removeIf([&](const BootloaderPlace& b) { return b.busAddress == u.address; });
                // This is what the 1.40 update leaves behind: an empty list, the device out of the
                // bootloader, and the 1.40 version line.
                u.sim->updateState([](SimState& s) {
                    s.list.clear();
                    s.bootloader = false;
                });
                u.sim->server().withEngine(
                    [](SimEngine& e) { e.device().versionLine = versionLineFor(1, 40); });
                // The port path is taken anew from replug rather than reused.
                u.port.portName = u.sim->replug();
                ports << u.port;
                event();
            }
        }
    });
    driver.start();
    const auto ended = [&] {
        const QList<SeriesRecord>& records = setup->records();
        return records.size() == 2 && records[0].ended.isValid() && records[1].ended.isValid();
    };
    QVERIFY(QTest::qWaitFor(ended, 3 * kHubMs));
    driver.stop();

    for (int k = 1; k <= 2; ++k) {
        const SeriesRecord& r = *std::find_if(
            setup->records().cbegin(), setup->records().cend(),
            [&](const SeriesRecord& r) { return r.serial == units[k - 1].port.serial; });
        QVERIFY2(r.outcome == SeriesOutcome::Done, qPrintable(r.reason));
        QCOMPARE(r.firmwareAfter, QStringLiteral("1.40"));
        // The update emptied the list, yet each receiver ends with its own start list, so the
        // series must have restored it.
        QCOMPARE(names(units[k - 1].sim->state().list), names(startList(k)));
    }
    // At least one step text contains alone, shown while a receiver waits for the other's update.
    QVERIFY2(steps.join('\n').contains(QLatin1String("alone")), qPrintable(steps.join('\n')));
    // One bootloader's runs, all of them, then the other's: never side by side.
    QStringList order;
    // Runs whose first field starts with "--" are left out. For the rest, the text after the first
    // ':' of the first field is kept, which is the bootloader's address.
    for (const QStringList& run : toolRuns(log))
        if (!run.value(0).startsWith(QLatin1String("--")))
            order << run.value(0).section(QLatin1Char(':'), 1);
    // There are three runs per receiver, six in all. The first three share one address and the
    // last three share the other, so the two updates never interleave.
    QCOMPARE(order.size(), 6);
    QCOMPARE(order.mid(0, 3), QStringList(3, order.first()));
    QCOMPARE(order.mid(3), QStringList(3, order.last()));
    QVERIFY(order.first() != order.last());
}

QTEST_GUILESS_MAIN(TestSeriesAlone)
#include "tst_series_alone.moc"
