// A series of receivers set up one after another through the real discovery:
// each simulated receiver is plugged into a umockdev testbed, found by the
// USB watcher and the port lookup, identified, worked on by the series job,
// and unplugged again. Runs under umockdev-wrapper.
#include "PlugBed.h"
#include "PtyServer.h"
#include "SeriesFirmware.h"
#include "SeriesLists.h"
#include "TtyRange.h"
#include "core/ErrorReport.h"
#include "session/DeviceSession.h"
#include "session/SeriesReport.h"
#include "session/SeriesSetup.h"
#include "transmitters/Cp1252.h"
#include "transmitters/TransmitterListFile.h"

#include <QSignalSpy>
#include <QtTest>
#include <map>
#include <memory>

namespace {
// The ttys of this test: ttyACM600 to ttyACM649, ten per run.
constexpr int kFirstTtyBase = 600;
constexpr int kTtyBases = 5;
// An arrival's pause and identification, the list read, written, read back.
constexpr int kReceiverMs = 20000;

TSubscriberList siteList() {
    TSubscriberList list;
    const QStringList ids{"0123456789:ABCD:EF00:11", "1123456789:ABCD:EF00:12",
                          "2123456789:ABCD:EF00:13"};
    const QStringList names{"Room 1", "Room 2", QString::fromUtf8("Küche")};
    for (int i = 0; i < ids.size(); ++i) {
        TSubscriberData e;
        e.SerialNum = stringToCp1252(ids[i]);
        e.Name = stringToCp1252(names[i]);
        list << e;
    }
    return list;
}

} // namespace

Q_DECLARE_METATYPE(SeriesOutcome)

class TestSeriesSetup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void seriesOfFiveGoesOnPastFailures();
    void sameReceiverAgain_data();
    void sameReceiverAgain();
    void otherModelIsLeftAlone();
    void stopWhileWaitingEndsAtOnce();
    void sameReceiverRule_data();
    void sameReceiverRule();
    void attachedAtStart_data();
    void attachedAtStart();
    void failedReceiverIsRetried_data();
    void failedReceiverIsRetried();
    void failureThenNextIsDone_data();
    void failureThenNextIsDone();
    void emptyListOnlyOnPurpose();
    void firmwareStep_data();
    void firmwareStep();

private:
    // Receiver number k with its own serial number and starting list.
    int plugReceiver(int k, const QString& fault = {},
                     std::optional<QList<SimListEntry>> list = std::nullopt,
                     TDeviceEnum model = TDeviceEnum::deQB5);
    void unplug(int handle);
    QList<SimListEntry> simList(int handle) {
        return servers.at(handle)->withEngine([](const SimEngine& e) { return e.state().list; });
    }
    bool waitFor(SeriesState state) {
        return QTest::qWaitFor([&] { return setup->state() == state; }, kReceiverMs);
    }
    SeriesPlan plan(int count) const {
        SeriesPlan p;
        p.list = siteList();
        p.listName = QStringLiteral("site.json");
        p.steps.writeList = true;
        p.steps.setTime = true;
        p.site = QStringLiteral("Ward 3/North");
        p.count = count;
        return p;
    }

    std::unique_ptr<PlugBed> bed;
    std::map<int, std::unique_ptr<PtyServer>> servers;
    std::unique_ptr<DeviceSession> session;
    std::unique_ptr<SeriesSetup> setup;
    QStringList instructions; // at every change of state
    QStringList reported;
    std::unique_ptr<TtyRange> ttys;
    int generation_ = 0; // one per test function
};

void TestSeriesSetup::initTestCase() {
    if (!qgetenv("LD_PRELOAD").contains("libumockdev-preload"))
        QFAIL("run this test under umockdev-wrapper");
    ttys = std::make_unique<TtyRange>(QStringLiteral("tst_series_setup"), kFirstTtyBase, kTtyBases);
    QVERIFY2(ttys->base() >= 0, "every range of tty names is taken by other runs of this test");
}

void TestSeriesSetup::init() {
    ++generation_;
    bed = std::make_unique<PlugBed>();
    QVERIFY2(bed->valid(), qPrintable(bed->error()));
    bed->setTtyBase(ttys->base());
    reported.clear();
    instructions.clear();
    setErrorReporter([this](const QString& text) { reported << text; });
    session = std::make_unique<DeviceSession>();
    session->watchUsb();
    QVERIFY(session->watchingUsb());
    setup = std::make_unique<SeriesSetup>(*session);
    connect(setup.get(), &SeriesSetup::stateChanged, this,
            [this] { instructions << setup->instruction(); });
}

void TestSeriesSetup::cleanup() {
    setup.reset();
    session.reset();
    for (auto& [handle, server] : servers)
        server->hangUp();
    servers.clear();
    bed.reset();
    setErrorReporter({});
}

int TestSeriesSetup::plugReceiver(int k, const QString& fault,
                                  std::optional<QList<SimListEntry>> list, TDeviceEnum model) {
    const DeviceIdentity* id = identityFor(model);
    SimFaults faults;
    if (!fault.isEmpty() && !applyFault(faults, fault))
        return -1;
    PlugSpec spec;
    spec.vid = id->vid;
    spec.pid = id->pid;
    spec.serial =
        QStringLiteral("%1-%2").arg(QLatin1String(id->model)).arg(k, 4, 10, QLatin1Char('0'));
    spec.product = QLatin1String(id->displayName);
    SimEngine engine(SimDevice::forModel(model), faults);
    engine.state().list = list ? *list : startList(k);
    auto server = std::make_unique<PtyServer>(std::move(engine));
    const int handle = bed->plug(spec);
    if (handle < 0)
        return -1;
    // A device that hangs up falls off the bus, as in the plug mode.
    // Queued: it may run after the test that plugged it, and must not take
    // the next test's device of the same handle.
    server->onHangUp = [this, handle, generation = generation_] {
        QMetaObject::invokeMethod(
            this,
            [this, handle, generation] {
                if (bed && generation == generation_)
                    bed->unplug(handle);
            },
            Qt::QueuedConnection);
    };
    server->serveFd(bed->masterFd(handle), false);
    servers[handle] = std::move(server);
    return handle;
}

void TestSeriesSetup::unplug(int handle) {
    servers.at(handle)->hangUp();
    bed->unplug(handle);
}

void TestSeriesSetup::seriesOfFiveGoesOnPastFailures() {
    QSignalSpy saved(setup.get(), &SeriesSetup::recordsSaved);
    QSignalSpy finished(setup.get(), &SeriesSetup::finished);
    QVERIFY(setup->start(plan(5)));
    QCOMPARE(setup->state(), SeriesState::WaitingForReceiver);
    QCOMPARE(setup->instruction(), QStringLiteral("Plug in the next receiver"));

    // Receiver 2 stores the list without its last transmitter; receiver 3 is
    // pulled while the list is on its way.
    const QStringList faults{{}, "drop-record", "unplug-mid-write", {}, {}};
    QList<int> handles;
    QStringList ports;
    for (int k = 1; k <= 5; ++k) {
        const int h = plugReceiver(k, faults[k - 1]);
        QVERIFY2(h >= 0, qPrintable(bed->error()));
        handles << h;
        ports << bed->ttyName(h);
        const int savedBefore = int(saved.size());
        QVERIFY2(QTest::qWaitFor([&] { return saved.size() > savedBefore; }, kReceiverMs),
                 qPrintable(QStringLiteral("receiver %1 was not handled").arg(k)));
        if (k == 5)
            break;
        if (k == 3) {
            // Gone already: the job asks for the next one straight away.
            QVERIFY(waitFor(SeriesState::WaitingForReceiver));
            QTRY_VERIFY_WITH_TIMEOUT(!bed->handles().contains(h), kReceiverMs);
            continue;
        }
        QCOMPARE(setup->state(), SeriesState::WaitingForRemoval);
        QCOMPARE(
            setup->instruction(),
            k == 2 ? QString::fromUtf8("Receiver 2 (serial number QB5-0002) failed \u2013 plug it "
                                       "in again or set it aside")
                   : QStringLiteral("Done: unplug it"));
        unplug(h);
        QVERIFY(waitFor(SeriesState::WaitingForReceiver));
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReceiverMs);
    QCOMPARE(setup->state(), SeriesState::Finished);
    QVERIFY(instructions.contains(QStringLiteral("Working on receiver 4 — do not unplug")));

    const QList<SeriesRecord>& records = setup->records();
    QCOMPARE(records.size(), 5);
    const QList<SeriesOutcome> outcomes{SeriesOutcome::Done, SeriesOutcome::Failed,
                                        SeriesOutcome::Failed, SeriesOutcome::Done,
                                        SeriesOutcome::Done};
    for (int i = 0; i < 5; ++i) {
        const SeriesRecord& r = records[i];
        const int k = i + 1;
        QCOMPARE(r.number, k);
        QCOMPARE(r.outcome, outcomes[i]);
        QCOMPARE(r.serial, QStringLiteral("QB5-%1").arg(k, 4, 10, QLatin1Char('0')));
        QCOMPARE(r.device, TDeviceEnum::deQB5);
        QCOMPARE(r.firmwareBefore, QStringLiteral("1.34"));
        QCOMPARE(QFileInfo(r.port).fileName(), ports[i]);
        QCOMPARE(r.transmittersBefore, k);
        // The list each held before is kept, whatever came of the write.
        TSubscriberList kept;
        QVERIFY2(readListFile(r.backupFile, kept).ok, qPrintable(r.backupFile));
        QCOMPARE(names(kept), names(startList(k)));
        if (r.outcome == SeriesOutcome::Done) {
            QVERIFY(r.reason.isEmpty());
            QCOMPARE(r.transmittersWritten, 3);
            QCOMPARE(r.check, QStringLiteral("equal"));
            QVERIFY(r.timeSet);
        } else {
            QVERIFY(!r.reason.isEmpty());
            QVERIFY(!r.timeSet);
        }
    }
    // Written, set, and left as written: the good ones hold the site's list.
    for (int i : {0, 3, 4}) {
        QCOMPARE(names(simList(handles[i])), names(siteList()));
        QVERIFY(servers.at(handles[i])->withEngine([](const SimEngine& e) {
            return e.state().clock.has_value();
        }));
    }
    // The one that dropped a record is reported with what differs.
    QCOMPARE(simList(handles[1]).size(), 2);
    QVERIFY(records[1].check.contains(QString::fromUtf8("Küche")));
    QVERIFY(records[1].reason != records[2].reason);
    // The one pulled mid-write kept its own list, and says it was pulled.
    QCOMPARE(names(simList(handles[2])), names(startList(3)));
    QVERIFY2(records[2].reason.contains(QLatin1String("unplugged")), qPrintable(records[2].reason));

    // The report was saved after every receiver and at the end, whole.
    QCOMPARE(saved.size(), 6);
    const QString csv = saved.last().at(0).toString();
    QVERIFY2(csv.startsWith(seriesReportFolder()), qPrintable(csv));
    QVERIFY2(QFileInfo(csv).fileName().contains(QLatin1String("_Ward 3_North")), qPrintable(csv));
    QString error;
    const QList<SeriesRecord> back = readSeriesCsv(csv, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(back.size(), records.size());
    for (int i = 0; i < records.size(); ++i) {
        const SeriesRecord &a = records[i], &b = back[i];
        QCOMPARE(b.number, a.number);
        QCOMPARE(b.started.toString(Qt::ISODate), a.started.toString(Qt::ISODate));
        QCOMPARE(b.port, a.port);
        QCOMPARE(b.serial, a.serial);
        QCOMPARE(b.device, a.device);
        QCOMPARE(b.firmwareBefore, a.firmwareBefore);
        QCOMPARE(b.transmittersBefore, a.transmittersBefore);
        QCOMPARE(b.transmittersWritten, a.transmittersWritten);
        QCOMPARE(b.timeSet, a.timeSet);
        QCOMPARE(b.check, a.check);
        QCOMPARE(b.backupFile, a.backupFile);
        QCOMPARE(b.outcome, a.outcome);
        QCOMPARE(b.reason, a.reason);
    }
}

void TestSeriesSetup::sameReceiverAgain_data() {
    QTest::addColumn<int>("answer"); // -1: no question set; 0: no; 1: yes
    QTest::addColumn<SeriesOutcome>("second");
    QTest::newRow("not asked: skipped") << -1 << SeriesOutcome::Skipped;
    QTest::newRow("declined: skipped") << 0 << SeriesOutcome::Skipped;
    QTest::newRow("agreed: done again") << 1 << SeriesOutcome::Done;
}

void TestSeriesSetup::sameReceiverAgain() {
    QFETCH(int, answer);
    QFETCH(SeriesOutcome, second);
    SeriesPlan p = plan(0);
    QStringList asked;
    if (answer >= 0)
        p.askSameAgain = [&asked, answer](const AttachedUnit& unit, SeriesOutcome) {
            asked << unit.serial;
            return answer == 1;
        };
    QVERIFY(setup->start(p));
    const int first = plugReceiver(1);
    QVERIFY(waitFor(SeriesState::WaitingForRemoval));
    const QList<SimListEntry> held = simList(first);
    unplug(first);
    QVERIFY(waitFor(SeriesState::WaitingForReceiver));

    // Another receiver in between: only the same one is a repeat.
    const int other = plugReceiver(2);
    QVERIFY(waitFor(SeriesState::WaitingForRemoval));
    unplug(other);
    QVERIFY(waitFor(SeriesState::WaitingForReceiver));
    QVERIFY(asked.isEmpty());

    // The first again, as it was left, on a new port.
    const int again = plugReceiver(1, {}, held);
    QVERIFY(waitFor(SeriesState::WaitingForRemoval));
    QCOMPARE(setup->records().size(), 3);
    const SeriesRecord& r = setup->records().last();
    QCOMPARE(r.serial, QStringLiteral("QB5-0001"));
    QCOMPARE(r.outcome, second);
    QCOMPARE(asked, answer >= 0 ? QStringList{"QB5-0001"} : QStringList{});
    if (second == SeriesOutcome::Skipped) {
        QVERIFY(!r.reason.isEmpty());
        QCOMPARE(r.transmittersWritten, -1);
        for (const QByteArray& f :
             servers.at(again)->withEngine([](const SimEngine& e) { return e.frames(); }))
            QVERIFY2(!f.startsWith("*s"), "the list was written a second time");
    } else {
        QCOMPARE(r.check, QStringLiteral("equal"));
    }
    setup->stop();
    QCOMPARE(setup->state(), SeriesState::Finished);
}

void TestSeriesSetup::otherModelIsLeftAlone() {
    QVERIFY(setup->start(plan(1)));
    const int qa5 = plugReceiver(1, {}, QList<SimListEntry>{}, TDeviceEnum::deQA5);
    QVERIFY(QTest::qWaitFor([&] { return !setup->records().isEmpty(); }, kReceiverMs));
    const SeriesRecord r = setup->records().first();
    QCOMPARE(r.outcome, SeriesOutcome::Ignored);
    QCOMPARE(r.device, TDeviceEnum::deQA5);
    QVERIFY(!r.reason.isEmpty());
    // Not counted: the series still waits for its one receiver.
    QCOMPARE(setup->state(), SeriesState::WaitingForReceiver);
    for (const QByteArray& f :
         servers.at(qa5)->withEngine([](const SimEngine& e) { return e.frames(); }))
        QVERIFY2(!f.startsWith("*s") && !f.startsWith("*u"), f.constData());

    unplug(qa5);
    const int qb5 = plugReceiver(2);
    QVERIFY(waitFor(SeriesState::Finished));
    QCOMPARE(setup->records().size(), 2);
    QCOMPARE(setup->records().last().outcome, SeriesOutcome::Done);
    QCOMPARE(names(simList(qb5)), names(siteList()));
}

void TestSeriesSetup::stopWhileWaitingEndsAtOnce() {
    QSignalSpy saved(setup.get(), &SeriesSetup::recordsSaved);
    SeriesPlan none = plan(0);
    none.steps = SeriesSteps{false, false, false};
    QVERIFY(!setup->start(none)); // nothing to do
    QVERIFY(setup->start(plan(0)));
    QVERIFY(!setup->start(plan(0))); // one series at a time
    setup->stop();
    QCOMPARE(setup->state(), SeriesState::Finished);
    QCOMPARE(saved.size(), 1);
    QString error;
    QVERIFY(readSeriesCsv(saved.first().at(0).toString(), &error).isEmpty());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestSeriesSetup::sameReceiverRule_data() {
    QTest::addColumn<QString>("serialBefore");
    QTest::addColumn<QString>("portBefore");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("serialNow");
    QTest::addColumn<QString>("portNow");
    QTest::addColumn<bool>("holdsWritten");
    QTest::addColumn<bool>("same");
    QTest::newRow("same serial number, other port") << "QB5-0001"
                                                    << "ttyACM0" << true << "QB5-0001"
                                                    << "ttyACM7" << false << true;
    // The serial numbers decide: the site's list on the same port is no proof.
    QTest::newRow("other serial number, same port, the site's list")
        << "QB5-0001"
        << "ttyACM0" << true << "QB5-0002"
        << "ttyACM0" << true << false;
    QTest::newRow("no serial number, same port, the list written there")
        << ""
        << "ttyACM0" << true << ""
        << "ttyACM0" << true << true;
    QTest::newRow("no serial number, same port, another list") << ""
                                                               << "ttyACM0" << true << ""
                                                               << "ttyACM0" << false << false;
    QTest::newRow("no serial number, same port, nothing written there")
        << ""
        << "ttyACM0" << false << ""
        << "ttyACM0" << true << false;
    QTest::newRow("no serial number, other port") << ""
                                                  << "ttyACM0" << true << ""
                                                  << "ttyACM1" << true << false;
    QTest::newRow("one serial number known, same port, the list written there")
        << "QB5-0001"
        << "ttyACM0" << true << ""
        << "ttyACM0" << true << true;
}

void TestSeriesSetup::sameReceiverRule() {
    QFETCH(QString, serialBefore);
    QFETCH(QString, portBefore);
    QFETCH(bool, written);
    QFETCH(QString, serialNow);
    QFETCH(QString, portNow);
    QFETCH(bool, holdsWritten);
    QFETCH(bool, same);
    AttachedUnit before;
    before.port = portBefore;
    before.device = TDeviceEnum::deQB5;
    before.major = 1;
    before.minor = 34;
    before.serial = serialBefore;
    AttachedUnit now = before;
    now.port = portNow;
    now.serial = serialNow;
    QCOMPARE(isSameSeriesReceiver(before, written, now, holdsWritten), same);
}

// One rule for a receiver attached when the series starts: it is the first,
// unless the list was read from it; that one is left alone, and the line
// says so, until it has been unplugged and plugged in again.
void TestSeriesSetup::attachedAtStart_data() {
    QTest::addColumn<bool>("listFromIt");
    QTest::newRow("another receiver: set up first") << false;
    QTest::newRow("the list's own receiver: left alone") << true;
}

void TestSeriesSetup::attachedAtStart() {
    QFETCH(bool, listFromIt);
    const int model = plugReceiver(1);
    QVERIFY2(model >= 0, qPrintable(bed->error()));
    QTRY_VERIFY_WITH_TIMEOUT(session->ConnectedDevice.Device == TDeviceEnum::deQB5, kReceiverMs);
    SeriesPlan p = plan(2);
    if (listFromIt)
        p.listFrom = session->attachedUnit();
    QVERIFY(setup->start(p));
    if (listFromIt) {
        QCOMPARE(setup->state(), SeriesState::WaitingForRemoval);
        QVERIFY2(setup->instruction().contains(QLatin1String("list was read from this receiver")),
                 qPrintable(setup->instruction()));
        QTest::qWait(300);
        QVERIFY(setup->records().isEmpty());
        QCOMPARE(names(simList(model)), names(startList(1)));
        unplug(model);
        QVERIFY(waitFor(SeriesState::WaitingForReceiver));
        QCOMPARE(setup->instruction(), QStringLiteral("Plug in the next receiver"));
        // Plugged in again, it is a receiver of the series like any other.
        plugReceiver(1, {}, startList(1));
    }
    QVERIFY(waitFor(SeriesState::WaitingForRemoval));
    QCOMPARE(setup->records().size(), 1);
    QCOMPARE(setup->records().first().serial, QStringLiteral("QB5-0001"));
    QCOMPARE(setup->records().first().outcome, SeriesOutcome::Done);
}

// Count 3: one done, one failed, the first plugged again and skipped, the
// failed one retried and done, then a third. Receivers are counted, a retry
// replaces the attempt before, and every attempt stays in the report.
void TestSeriesSetup::failedReceiverIsRetried_data() {
    QTest::addColumn<int>("answer"); // -1: no question set; 0: no; 1: yes
    QTest::newRow("not asked: retried") << -1;
    QTest::newRow("asked, yes") << 1;
}

void TestSeriesSetup::failedReceiverIsRetried() {
    QFETCH(int, answer);
    SeriesPlan p = plan(3);
    QList<SeriesOutcome> asked;
    if (answer >= 0)
        p.askSameAgain = [&](const AttachedUnit&, SeriesOutcome last) {
            asked << last;
            return last == SeriesOutcome::Failed && answer == 1;
        };
    QSignalSpy saved(setup.get(), &SeriesSetup::recordsSaved);
    QVERIFY(setup->start(p));
    const auto handle = [&](int k, const QString& fault, std::optional<QList<SimListEntry>> list) {
        const int h = plugReceiver(k, fault, list);
        if (h < 0)
            return -1;
        if (!QTest::qWaitFor(
                [&] {
                    return setup->state() == SeriesState::WaitingForRemoval ||
                           setup->state() == SeriesState::Finished;
                },
                kReceiverMs))
            return -1;
        return h;
    };
    int h = handle(1, {}, std::nullopt);
    QVERIFY(h >= 0);
    const QList<SimListEntry> first = simList(h);
    unplug(h);
    QVERIFY(waitFor(SeriesState::WaitingForReceiver));
    h = handle(2, QStringLiteral("drop-record"), std::nullopt);
    QVERIFY(h >= 0);
    QCOMPARE(setup->records().last().outcome, SeriesOutcome::Failed);
    // The line says the failure and what to do, as a warning.
    QCOMPARE(setup->instruction(), QString::fromUtf8("Receiver 2 (serial number QB5-0002) failed "
                                                     "\u2013 plug it in again or set it aside"));
    QVERIFY(setup->instructionWarns());
    const QList<SimListEntry> second = simList(h);
    unplug(h);
    QVERIFY(waitFor(SeriesState::WaitingForReceiver));
    QVERIFY(setup->instructionWarns()); // still, until another receiver comes
    h = handle(1, {}, first);
    QVERIFY(h >= 0);
    QCOMPARE(setup->records().last().outcome, SeriesOutcome::Skipped);
    QVERIFY(!setup->instructionWarns());
    unplug(h);
    QVERIFY(waitFor(SeriesState::WaitingForReceiver));
    h = handle(2, {}, second);
    QVERIFY(h >= 0);
    QCOMPARE(setup->records().last().outcome, SeriesOutcome::Done);
    QCOMPARE(setup->records().last().receiver, 2);
    // Two receivers so far, both done: the series waits for the third.
    QCOMPARE(setup->state(), SeriesState::WaitingForRemoval);
    QCOMPARE(setup->instruction(), QStringLiteral("Done: unplug it"));
    unplug(h);
    QVERIFY(waitFor(SeriesState::WaitingForReceiver));
    h = handle(3, {}, std::nullopt);
    QVERIFY(h >= 0);
    QVERIFY(waitFor(SeriesState::Finished));
    if (answer >= 0)
        QCOMPARE(asked, (QList<SeriesOutcome>{SeriesOutcome::Done, SeriesOutcome::Failed}));

    const QList<SeriesRecord>& records = setup->records();
    QCOMPARE(records.size(), 5);
    QCOMPARE((QList<int>{records[0].receiver, records[1].receiver, records[2].receiver,
                         records[3].receiver, records[4].receiver}),
             (QList<int>{1, 2, 1, 2, 3}));
    const SeriesTotals t = seriesTotals(records);
    QCOMPARE(t.done, 3);
    QCOMPARE(t.failed, 0);
    QCOMPARE(t.skipped, 1);
    QCOMPARE(setup->instruction(), QStringLiteral("Series finished: 3 receivers set up"));
    // The report keeps the failed attempt, and says how each receiver ended;
    // by receiver number, each receiver's attempts in their order.
    const QList<SeriesRecord> back = readSeriesCsv(saved.last().at(0).toString());
    QCOMPARE(back.size(), 5);
    QCOMPARE((QList<int>{back[0].receiver, back[1].receiver, back[2].receiver, back[3].receiver,
                         back[4].receiver}),
             (QList<int>{1, 1, 2, 2, 3}));
    QCOMPARE(back[2].outcome, SeriesOutcome::Failed);
    QCOMPARE(back[3].receiver, 2);
    QVERIFY(!seriesFinalAttempt(back, 2));
    QVERIFY(seriesFinalAttempt(back, 3));
}

// A receiver that goes wrong leaves nothing behind for the next one: one that
// takes the list and never sends it back is no success, and one pulled while
// it is being checked does not make the next one count as pulled.
void TestSeriesSetup::failureThenNextIsDone_data() {
    QTest::addColumn<bool>("pull");
    QTest::newRow("never answers the read-back") << false;
    QTest::newRow("pulled while it is checked") << true;
}

void TestSeriesSetup::failureThenNextIsDone() {
    QFETCH(bool, pull);
    QVERIFY(setup->start(plan(2)));
    int first = -1;
    bool goneWhileWorking = false;
    connect(setup.get(), &SeriesSetup::recordChanged, this, [&](int index) {
        if (pull && index == 0 && setup->records()[0].step.startsWith(QLatin1String("Checking")))
            QTimer::singleShot(200, this, [&] {
                if (bed->handles().contains(first)) {
                    goneWhileWorking |= setup->state() == SeriesState::Working;
                    unplug(first);
                }
            });
    });
    first = plugReceiver(1, QStringLiteral("silent-after-write"));
    QVERIFY(first >= 0);
    QVERIFY(
        QTest::qWaitFor([&] { return setup->records().value(0).ended.isValid(); }, kReceiverMs));
    const SeriesRecord r = setup->records().first();
    QCOMPARE(r.outcome, SeriesOutcome::Failed);
    QCOMPARE(r.transmittersWritten, 3);
    if (pull) {
        QVERIFY2(goneWhileWorking, "the receiver was not pulled while it was worked on");
        QVERIFY2(r.reason.contains(QLatin1String("unplugged")), qPrintable(r.reason));
    } else {
        QCOMPARE(r.check, QStringLiteral("no answer"));
        QVERIFY2(r.reason.contains(QLatin1String("did not send its list back")),
                 qPrintable(r.reason));
        unplug(first);
    }
    QVERIFY(waitFor(SeriesState::WaitingForReceiver));
    const int next = plugReceiver(2);
    QVERIFY(waitFor(SeriesState::Finished));
    QCOMPARE(setup->records().last().outcome, SeriesOutcome::Done);
    QVERIFY2(setup->records().last().reason.isEmpty(), qPrintable(setup->records().last().reason));
    QCOMPARE(names(simList(next)), names(siteList()));
}

// An empty list takes every transmitter off each receiver: only when asked for.
void TestSeriesSetup::emptyListOnlyOnPurpose() {
    SeriesPlan p = plan(1);
    p.list.clear();
    QVERIFY(!setup->start(p));
    QCOMPARE(setup->state(), SeriesState::Idle);
    p.steps.writeList = false; // only the date: no list is written
    QVERIFY(setup->start(p));
    setup->stop();
    p.steps.writeList = true;
    p.allowEmpty = true;
    QVERIFY(setup->start(p));
    setup->stop();
}

// The firmware step through the bootloader and back, discovery's part real
// and the device's part played here: "*U" takes the receiver off and plugs
// its bootloader; the stand-in tool's launch takes the bootloader off and
// plugs the receiver back with the new firmware and, after the EEPROM run,
// an empty list. Done only when the list is back and checked; pulled while
// the tool writes: recorded as pulled.
void TestSeriesSetup::firmwareStep_data() {
    QTest::addColumn<QString>("returnFault"); // of the receiver that comes back
    QTest::addColumn<bool>("pullWhileWriting");
    QTest::addColumn<SeriesOutcome>("outcome");
    QTest::addColumn<QString>("reason"); // part of it; empty: none

    QTest::newRow("list back and checked")
        << QString() << false << SeriesOutcome::Done << QString();
    QTest::newRow("list written back short")
        << "drop-record" << false << SeriesOutcome::Failed << "is not back in it";
    QTest::newRow("list cannot be written back")
        << "silent-after-write" << false << SeriesOutcome::Failed << "is not back in it";
    QTest::newRow("pulled while the tool writes")
        << QString() << true << SeriesOutcome::Failed
        << "The receiver was unplugged, or its connection broke off, while it was being set up.";
}

void TestSeriesSetup::firmwareStep() {
    QFETCH(QString, returnFault);
    QFETCH(bool, pullWhileWriting);
    QFETCH(SeriesOutcome, outcome);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("dfu.log"));
    const QString pulled = dir.filePath(QStringLiteral("pulled"));
    QMap<QString, QString> toolEnv;
    if (pullWhileWriting)
        toolEnv.insert(QStringLiteral("QV_FAKE_DFU_PULLED"), pulled);
    const QString folder = firmwareFolder140(dir.path(), log, toolEnv);
    QVERIFY(!folder.isEmpty());
    session->firmwareFolder = folder;

    SeriesPlan p = plan(1);
    p.steps.firmware = true;
    QVERIFY(setup->start(p));
    const int first = plugReceiver(1);
    QVERIFY(first >= 0);

    PlugSpec boot;
    boot.vid = 0x03EB;
    boot.pid = 0x2FE6;
    boot.withTty = false;
    int bootHandle = -1;
    int back = -1;
    // Seen gone by the series: the row says so at once.
    const auto bootloaderLeft = [&] {
        return setup->records().value(0).step.contains(QLatin1String("unplugged"));
    };
    enum Step { Working, InBootloader, Pulled, Back } step = Working;
    QTimer driver;
    driver.setInterval(20);
    connect(&driver, &QTimer::timeout, this, [&] {
        if (step == Working &&
            servers.at(first)->withEngine([](SimEngine& e) { return e.state().bootloader; })) {
            step = InBootloader;
            unplug(first);
            bootHandle = bed->plug(boot);
        } else if (step == InBootloader && pullWhileWriting &&
                   QFileInfo::exists(pulled + QStringLiteral(".writing"))) {
            step = Pulled;
            bed->unplug(bootHandle);
        } else if (step == Pulled && bootloaderLeft()) {
            // Seen gone: only now does the tool's run end.
            step = Back;
            QFile(pulled).open(QIODevice::WriteOnly);
        } else if (step == InBootloader && !pullWhileWriting && !toolRuns(log).isEmpty() &&
                   toolRuns(log).last().value(1) == QLatin1String("launch")) {
            step = Back;
            bed->unplug(bootHandle);
            back = plugReceiver(1, returnFault, QList<SimListEntry>{});
            servers.at(back)->withEngine(
                [](SimEngine& e) { e.device().versionLine = versionLineFor(1, 40); });
        }
    });
    driver.start();
    QVERIFY(QTest::qWaitFor([&] { return setup->records().value(0).ended.isValid(); },
                            3 * kReceiverMs));
    driver.stop();
    const SeriesRecord r = setup->records().first();
    QCOMPARE(r.outcome, outcome);
    QVERIFY2(reason.isEmpty() ? r.reason.isEmpty() : r.reason.contains(reason),
             qPrintable(r.reason));
    QCOMPARE(r.firmwareBefore, QStringLiteral("1.34"));
    QStringList commands;
    for (const QStringList& run : toolRuns(log).mid(2))
        commands << (run.contains(QStringLiteral("--eeprom")) ? QStringLiteral("eeprom")
                                                              : run.value(1));
    if (pullWhileWriting) {
        QCOMPARE(commands, QStringList{QStringLiteral("flash")});
    } else {
        QCOMPARE(commands, (QStringList{"flash", "eeprom", "launch"}));
        QCOMPARE(r.firmwareAfter, QStringLiteral("1.40"));
        if (outcome == SeriesOutcome::Done)
            QCOMPARE(names(simList(back)), names(siteList()));
    }
}

QTEST_GUILESS_MAIN(TestSeriesSetup)
#include "tst_series_setup.moc"
