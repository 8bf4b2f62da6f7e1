// A hub full of receivers: several plugged at once (or a moment apart, as a
// hub enumerates its ports) into a umockdev testbed while a series waits.
// Each gets its own session of the link through the real discovery; what
// goes wrong on one stays with it. Runs under umockdev-wrapper.
#include "SeriesFirmware.h"
#include "SeriesHubBed.h"
#include "core/ErrorReport.h"
#include "session/DeviceSession.h"
#include "session/SeriesReport.h"
#include "session/SeriesSetup.h"
#include "transmitters/Cp1252.h"
#include "transmitters/TransmitterListFile.h"

#include <QtTest>
#include <limits>
#include <map>
#include <memory>

namespace {
constexpr int kFirstTtyBase = 800;
constexpr int kTtyBases = 5;
// Every receiver of a hub, side by side: identification, read, write, read back.
constexpr int kHubMs = 40000;

TSubscriberList siteList() {
    TSubscriberList list;
    const QStringList ids{"0123456789:ABCD:EF00:11", "1123456789:ABCD:EF00:12",
                          "2123456789:ABCD:EF00:13"};
    for (int i = 0; i < ids.size(); ++i) {
        TSubscriberData e;
        e.SerialNum = stringToCp1252(ids[i]);
        e.Name = stringToCp1252(QStringLiteral("Room %1").arg(i + 1));
        list << e;
    }
    return list;
}

// What a receiver of the hub is expected to end with.
struct Expect {
    SeriesOutcome outcome;
    QString reason; // part of it; empty: none
    bool written;   // the site's list is on it
};
} // namespace

Q_DECLARE_METATYPE(Expect)

class TestSeriesHub : public SeriesHubBed {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hub_data();
    void hub();
    void firmwareSideBySide();

private:
    QList<SimListEntry> simList(int handle) {
        return servers.at(handle)->withEngine([](const SimEngine& e) { return e.state().list; });
    }
    QList<QByteArray> frames(int handle) {
        return servers.at(handle)->withEngine([](const SimEngine& e) { return e.frames(); });
    }
};

void TestSeriesHub::initTestCase() {
    takeTtyRange(QStringLiteral("tst_series_hub"), kFirstTtyBase, kTtyBases);
}

void TestSeriesHub::init() {
    setUpBed();
}

void TestSeriesHub::cleanup() {
    tearDownBed();
}

// Four receivers of a hub (k = 1 … 4) with their serial numbers and faults;
// what each ends with. Rows in the order they finish: not asserted, the
// report's order is.
void TestSeriesHub::hub_data() {
    QTest::addColumn<QStringList>("serials");
    QTest::addColumn<QStringList>("faults");
    // Between two plugs; -1: all plugged before Start.
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<Expect>>("expect");

    const QStringList four{"QB5-0001", "QB5-0002", "QB5-0003", "QB5-0004"};
    const Expect done{SeriesOutcome::Done, {}, true};
    QTest::newRow("four at once") << four << QStringList{{}, {}, {}, {}} << 0 << 0
                                  << QList<Expect>{done, done, done, done};
    QTest::newRow("four, 0.3 s apart")
        << four << QStringList{{}, {}, {}, {}} << 300 << 0 << QList<Expect>{done, done, done, done};
    QTest::newRow("a full hub at Start")
        << four << QStringList{{}, {}, {}, {}} << -1 << 0 << QList<Expect>{done, done, done, done};
    QTest::newRow("one drops a record, one pulled mid-write")
        << four << QStringList{{}, "drop-record", "unplug-mid-write", {}} << 0 << 0
        << QList<Expect>{done,
                         {SeriesOutcome::Failed, "different list", false},
                         {SeriesOutcome::Failed, "unplugged", false},
                         done};
    QTest::newRow("two with one serial number")
        << QStringList{"QB5-0001", "QB5-0007", "QB5-0007", "QB5-0004"}
        << QStringList{{}, {}, {}, {}} << 0 << 0
        << QList<Expect>{done,
                         {SeriesOutcome::Failed, "serial number QB5-0007", false},
                         {SeriesOutcome::Failed, "serial number QB5-0007", false},
                         done};
    QTest::newRow("more than the series needs")
        << four << QStringList{{}, {}, {}, {}} << 0 << 3
        << QList<Expect>{
               done, done, done, {SeriesOutcome::Ignored, "as many receivers as it needs", false}};
}

void TestSeriesHub::hub() {
    QFETCH(QStringList, serials);
    QFETCH(QStringList, faults);
    QFETCH(int, gapMs);
    QFETCH(int, count);
    QFETCH(QList<Expect>, expect);

    SeriesPlan p;
    p.list = siteList();
    p.listName = QStringLiteral("site.json");
    p.steps.writeList = true;
    p.steps.setTime = true;
    p.site = QStringLiteral("Hub");
    p.count = count;
    QStringList csv;
    connect(setup.get(), &SeriesSetup::recordsSaved, this,
            [&](const QString& path) { csv = QStringList{path}; });
    if (gapMs >= 0)
        QVERIFY(setup->start(p));

    QList<int> handles;
    QStringList ttyNames; // kept: a pulled receiver's handle is gone
    for (int k = 1; k <= 4; ++k) {
        const int h = plugReceiver(serials[k - 1], k, faults[k - 1]);
        QVERIFY(h >= 0);
        handles << h;
        ttyNames << bed->ttyName(h);
        if (gapMs > 0)
            QTest::qWait(gapMs);
    }
    // Attached before Start: found by the series' first look, their USB
    // events (still queued) only make it look again.
    if (gapMs < 0)
        QVERIFY(setup->start(p));
    const auto ended = [&] {
        const QList<SeriesRecord>& records = setup->records();
        return records.size() == 4 &&
               std::all_of(records.cbegin(), records.cend(),
                           [](const SeriesRecord& r) { return r.ended.isValid(); });
    };
    QVERIFY(QTest::qWaitFor(ended, kHubMs));
    QTRY_VERIFY(setup->state() != SeriesState::Working);
    // The line names every failed receiver still on the hub by number and
    // serial number, as a warning, besides the ones to unplug.
    const QString line = setup->instruction();
    bool anyFailed = false;
    for (int k = 1; k <= 4; ++k) {
        if (expect[k - 1].outcome != SeriesOutcome::Failed || expect[k - 1].reason == "unplugged")
            continue;
        anyFailed = true;
        QVERIFY2(line.contains(serials[k - 1]), qPrintable(line));
    }
    QCOMPARE(setup->instructionWarns(), anyFailed);
    if (anyFailed)
        QVERIFY2(line.contains(QLatin1String("unplug the others")), qPrintable(line));

    // Each receiver by its port: what it ended with and what it was sent.
    int side = 0; // receivers worked on while another one was
    for (int k = 1; k <= 4; ++k) {
        const QString tty = ttyNames[k - 1];
        const auto r = std::find_if(
            setup->records().cbegin(), setup->records().cend(),
            [&](const SeriesRecord& r) { return QFileInfo(r.port).fileName() == tty; });
        QVERIFY2(r != setup->records().cend(), qPrintable(tty));
        const Expect& e = expect[k - 1];
        QVERIFY2(r->outcome == e.outcome,
                 qPrintable(QStringLiteral("%1: %2").arg(k).arg(r->reason)));
        QVERIFY2(e.reason.isEmpty() ? r->reason.isEmpty() : r->reason.contains(e.reason),
                 qPrintable(r->reason));
        QCOMPARE(r->serial, serials[k - 1]);
        // The list it held before is kept, under the name the report gives.
        if (e.written) {
            TSubscriberList before;
            QVERIFY2(readListFile(r->backupFile, before).ok, qPrintable(r->backupFile));
            QCOMPARE(before.size(), startList(k).size());
        }
        const QList<SimListEntry> now = simList(handles[k - 1]);
        if (e.written) {
            QCOMPARE(names(now), names(siteList()));
            QVERIFY(r->timeSet);
        } else if (e.outcome != SeriesOutcome::Failed || e.reason.contains("serial")) {
            // Left alone: at most identified.
            QCOMPARE(names(now), names(startList(k)));
            for (const QByteArray& f : frames(handles[k - 1]))
                QVERIFY2(f.startsWith("*D") || f.startsWith("*V"), f.constData());
        }
        for (const SeriesRecord& other : setup->records())
            if (&other != &*r && other.started < r->ended && r->started < other.ended &&
                other.outcome == SeriesOutcome::Done && r->outcome == SeriesOutcome::Done)
                ++side;
    }
    if (gapMs == 0 && std::count_if(expect.cbegin(), expect.cend(),
                                    [](const Expect& e) { return e.written; }) > 1)
        QVERIFY2(side > 0, "the receivers were worked on one after another");

    // The report: a row per receiver, by receiver number; what was no
    // receiver after them.
    QVERIFY(!csv.isEmpty());
    QString error;
    const QList<SeriesRecord> rows = readSeriesCsv(csv.first(), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows.size(), 4);
    const QList<SeriesRecord> report = setup->report();
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(rows[i].number, report[i].number);
        const auto key = [](const SeriesRecord& r) {
            return r.receiver > 0 ? r.receiver : std::numeric_limits<int>::max();
        };
        if (i > 0)
            QVERIFY(key(report[i - 1]) <= key(report[i]));
    }
    QVERIFY2(reported.isEmpty(), qPrintable(reported.join('\n')));
}

// Two receivers of a hub updated at once: both wait in bootloaders of the
// same USB identity at the same time, every run of the tool is addressed to
// the bootloader at its receiver's place, and each kept list goes back to
// the receiver it came from. The test plays the bus: "*U" turns a receiver
// into its bootloader at its place, the tool's launch turns it back.
void TestSeriesHub::firmwareSideBySide() {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("dfu.log"));
    session->firmwareFolder = firmwareFolder140(dir.path(), log);
    QVERIFY(!session->firmwareFolder.isEmpty());

    SeriesPlan p;
    p.list = siteList();
    p.listName = QStringLiteral("site.json");
    p.steps.writeList = false;
    p.steps.firmware = true;
    p.count = 2;
    QVERIFY(setup->start(p));

    const int hub = bed->plugHub(4);
    QVERIFY(hub > 0);
    struct Unit {
        QString serial, place;
        int handle = -1, boot = -1;
        QString address; // of its bootloader
        bool back = false;
    };
    QList<Unit> units;
    for (int k = 1; k <= 2; ++k) {
        Unit u;
        u.serial = QStringLiteral("QB5-%1").arg(k, 4, 10, QLatin1Char('0'));
        u.place = QStringLiteral("1-%1.%2").arg(hub).arg(k);
        u.handle = plugReceiver(u.serial, k, {}, u.place);
        QVERIFY(u.handle >= 0);
        QCOMPARE(bed->usbPlace(u.handle), u.place);
        units << u;
    }
    bool bothWaited = false;
    QTimer driver;
    driver.setInterval(20);
    connect(&driver, &QTimer::timeout, this, [&] {
        for (Unit& u : units) {
            if (u.boot < 0 && !u.back && servers.at(u.handle)->withEngine([](SimEngine& e) {
                    return e.state().bootloader;
                })) {
                servers.at(u.handle)->hangUp();
                bed->unplug(u.handle);
                PlugSpec boot;
                boot.vid = 0x03EB;
                boot.pid = 0x2FE6;
                boot.withTty = false;
                boot.place = u.place;
                u.boot = bed->plug(boot);
                u.address = bed->busAddress(u.boot);
            }
        }
        bothWaited |= std::all_of(units.cbegin(), units.cend(),
                                  [&](const Unit& u) { return u.boot >= 0 && !u.back; });
        if (!bothWaited)
            return; // both bootloaders are attached before either leaves
        for (Unit& u : units) {
            if (u.back)
                continue;
            for (const QStringList& run : toolRuns(log)) {
                if (run.value(1) != QLatin1String("launch") ||
                    !run.value(0).endsWith(QLatin1Char(':') + u.address))
                    continue;
                u.back = true;
                bed->unplug(u.boot);
                const int k = int(&u - units.data()) + 1;
                u.handle = plugReceiver(u.serial, k, {}, u.place, QList<SimListEntry>{});
                servers.at(u.handle)->withEngine(
                    [](SimEngine& e) { e.device().versionLine = versionLineFor(1, 40); });
                break;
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
    QVERIFY2(bothWaited, "the two bootloaders were never attached at the same time");

    // Every run after the tool's check went to one of the two bootloaders,
    // each got its own flash, EEPROM and launch.
    QMap<QString, QStringList> runsAt;
    for (const QStringList& run : toolRuns(log)) {
        if (run.value(0).startsWith(QLatin1String("--")))
            continue; // the tool's version and targets
        const QString address = run.value(0).section(QLatin1Char(':'), 1);
        runsAt[address] << (run.contains(QStringLiteral("--eeprom")) ? QStringLiteral("eeprom")
                                                                     : run.value(1));
    }
    QCOMPARE(runsAt.keys().size(), 2);
    for (const Unit& u : units) {
        QCOMPARE(runsAt.value(u.address), (QStringList{"flash", "eeprom", "launch"}));
        const auto r = std::find_if(setup->records().cbegin(), setup->records().cend(),
                                    [&](const SeriesRecord& r) { return r.serial == u.serial; });
        QVERIFY(r != setup->records().cend());
        QVERIFY2(r->outcome == SeriesOutcome::Done, qPrintable(r->reason));
        QCOMPARE(r->firmwareAfter, QStringLiteral("1.40"));
        // Its own list, not its neighbour's.
        const int k = int(&u - units.data()) + 1;
        QCOMPARE(names(simList(u.handle)), names(startList(k)));
    }
}

QTEST_GUILESS_MAIN(TestSeriesHub)
#include "tst_series_hub.moc"
