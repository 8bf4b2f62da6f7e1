// How many receivers a series with a count still takes: receivers done,
// failed, pulled or still being worked on before a hub's receivers arrive
// count once each, and exactly the ones still needed of the hub are set up.
// The end-to-end rows run under umockdev-wrapper.
#include "SeriesHubBed.h"
#include "core/ErrorReport.h"
#include "session/DeviceSession.h"
#include "session/SeriesReport.h"
#include "session/SeriesSetup.h"
#include "transmitters/Cp1252.h"

#include <QtTest>
#include <map>
#include <memory>

namespace {
constexpr int kFirstTtyBase = 900;
constexpr int kTtyBases = 3;
// Receivers one after another and a hub's side by side.
constexpr int kSeriesMs = 60000;
constexpr int kHub = 4;

TSubscriberList siteList() {
    TSubscriberList list;
    const QStringList ids{"0123456789:ABCD:EF00:11", "1123456789:ABCD:EF00:12"};
    for (int i = 0; i < ids.size(); ++i) {
        TSubscriberData e;
        e.SerialNum = stringToCp1252(ids[i]);
        e.Name = stringToCp1252(QStringLiteral("Room %1").arg(i + 1));
        list << e;
    }
    return list;
}

SeriesRecord row(int receiver, SeriesOutcome outcome, bool ended = true) {
    SeriesRecord r;
    r.receiver = receiver;
    r.outcome = outcome;
    r.started = QDateTime::currentDateTime();
    if (ended)
        r.ended = r.started;
    return r;
}
} // namespace

class TestSeriesCount : public SeriesHubBed {
    Q_OBJECT
private slots:
    void taken_data();
    void taken();

    void initTestCase();
    void init();
    void cleanup();
    void hubAfterEarlier_data();
    void hubAfterEarlier();
    void sameSerialLater();

private:
    void unplug(int handle) {
        servers.at(handle)->hangUp();
        bed->unplug(handle);
    }
    const SeriesRecord* recordOf(const QString& serial, bool endedOnly = true) const {
        const SeriesRecord* found = nullptr;
        for (const SeriesRecord& r : setup->records())
            if (r.serial == serial && (!endedOnly || r.ended.isValid()))
                found = &r;
        return found;
    }
};

// The count itself, row by row: what the report holds and which rows are
// still being worked on.
void TestSeriesCount::taken_data() {
    QTest::addColumn<QList<SeriesRecord>>("records");
    QTest::addColumn<QList<int>>("working"); // receivers being worked on; 0: not known yet
    QTest::addColumn<int>("taken");
    const auto done = SeriesOutcome::Done;
    const auto failed = SeriesOutcome::Failed;
    QTest::newRow("nothing yet") << QList<SeriesRecord>{} << QList<int>{} << 0;
    QTest::newRow("two done") << QList<SeriesRecord>{row(1, done), row(2, done)} << QList<int>{}
                              << 2;
    // A row being worked on has no outcome yet (it reads Done): counted once.
    QTest::newRow("two done, two in progress")
        << QList<SeriesRecord>{row(1, done), row(2, done), row(3, done, false), row(4, done, false)}
        << QList<int>{3, 4} << 4;
    QTest::newRow("in progress, not identified yet")
        << QList<SeriesRecord>{row(1, done)} << QList<int>{0, 0, 0} << 4;
    // Known by their serial numbers as they arrive: not new receivers.
    QTest::newRow("two done, back on a hub with six new")
        << QList<SeriesRecord>{row(1, done), row(2, done)} << QList<int>{1, 2, 0, 0, 0, 0, 0, 0}
        << 8;
    QTest::newRow("failed, tried again and done")
        << QList<SeriesRecord>{row(1, failed), row(1, done)} << QList<int>{} << 1;
    QTest::newRow("failed, tried again now")
        << QList<SeriesRecord>{row(1, failed), row(1, done, false)} << QList<int>{1} << 1;
    QTest::newRow("done, plugged again and skipped")
        << QList<SeriesRecord>{row(1, done), row(1, SeriesOutcome::Skipped)} << QList<int>{} << 1;
    QTest::newRow("done, plugged again, being looked at")
        << QList<SeriesRecord>{row(1, done), row(1, done, false)} << QList<int>{1} << 1;
    QTest::newRow("pulled mid-write, then done")
        << QList<SeriesRecord>{row(1, failed), row(2, done), row(1, done)} << QList<int>{} << 2;
    QTest::newRow("other models and extras are no receivers")
        << QList<SeriesRecord>{row(0, SeriesOutcome::Ignored), row(1, done),
                               row(0, SeriesOutcome::Ignored)}
        << QList<int>{} << 1;
}

void TestSeriesCount::taken() {
    QFETCH(QList<SeriesRecord>, records);
    QFETCH(QList<int>, working);
    QFETCH(int, taken);
    QCOMPARE(seriesReceiversTaken(records, working), taken);
}

void TestSeriesCount::initTestCase() {
    takeTtyRange(QStringLiteral("tst_series_count"), kFirstTtyBase, kTtyBases);
}

void TestSeriesCount::init() {
    setUpBed();
}

void TestSeriesCount::cleanup() {
    tearDownBed();
}

// Receivers before the hub, each: "done" (set up, then unplugged), "failed"
// (its list reads back different, then unplugged), "pulled" (unplugged while
// its list was written), "working" (a slow one, still worked on when the hub
// comes). Then a hub of four arrives, its ports a moment apart as a hub
// enumerates them, so the series looks at them more than once.
void TestSeriesCount::hubAfterEarlier_data() {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("gapMs"); // between two ports of the hub
    QTest::addColumn<int>("taken"); // of the hub's new receivers
    // The first receivers before, plugged again on the hub among the new.
    QTest::addColumn<int>("again");
    QTest::newRow("two done and pulled, then four, count 6")
        << QStringList{"done", "done"} << 6 << 300 << 4 << 0;
    QTest::newRow("two done and pulled, then four at once, count 6")
        << QStringList{"done", "done"} << 6 << 0 << 4 << 0;
    QTest::newRow("done and failed, count 4")
        << QStringList{"done", "failed"} << 4 << 300 << 2 << 0;
    QTest::newRow("pulled mid-write, count 3") << QStringList{"pulled"} << 3 << 300 << 2 << 0;
    QTest::newRow("one in progress, count 4") << QStringList{"working"} << 4 << 300 << 3 << 0;
    QTest::newRow("done, count 2") << QStringList{"done"} << 2 << 300 << 1 << 0;
}

void TestSeriesCount::hubAfterEarlier() {
    QFETCH(QStringList, before);
    QFETCH(int, count);
    QFETCH(int, gapMs);
    QFETCH(int, taken);
    QFETCH(int, again);

    SeriesPlan p;
    p.list = siteList();
    p.listName = QStringLiteral("site.json");
    p.steps.writeList = true;
    p.site = QStringLiteral("Count");
    p.count = count;
    QVERIFY(setup->start(p));

    int k = 0;
    QString working; // the serial number of the one still worked on
    for (const QString& kind : before) {
        ++k;
        const QString serial = QStringLiteral("QB5-B%1").arg(k);
        const QString fault = kind == QLatin1String("failed")   ? QStringLiteral("drop-record")
                              : kind == QLatin1String("pulled") ? QStringLiteral("unplug-mid-write")
                              : kind == QLatin1String("working") ? QStringLiteral("slow:40")
                                                                 : QString();
        const int h = plugReceiver(serial, k, fault);
        QVERIFY(h >= 0);
        if (kind == QLatin1String("working")) {
            QVERIFY(QTest::qWaitFor([&] { return recordOf(serial, false) != nullptr; }, kSeriesMs));
            working = serial;
            continue;
        }
        QVERIFY(QTest::qWaitFor([&] { return recordOf(serial) != nullptr; }, kSeriesMs));
        const SeriesOutcome expected =
            kind == QLatin1String("done") ? SeriesOutcome::Done : SeriesOutcome::Failed;
        QVERIFY2(recordOf(serial)->outcome == expected, qPrintable(recordOf(serial)->reason));
        if (kind != QLatin1String("pulled"))
            unplug(h);
        QTRY_VERIFY(setup->state() == SeriesState::WaitingForReceiver);
    }
    if (!working.isEmpty())
        QVERIFY2(!recordOf(working), "the slow receiver was done before the hub came");

    QStringList hub;
    for (int i = 1; i <= kHub + again; ++i) {
        const QString serial =
            i <= again ? QStringLiteral("QB5-B%1").arg(i) : QStringLiteral("QB5-H%1").arg(i);
        if (i > again)
            hub << serial;
        QVERIFY(plugReceiver(serial, 10 + i, {}) >= 0);
        if (gapMs > 0)
            QTest::qWait(gapMs);
    }
    QVERIFY(QTest::qWaitFor([&] { return setup->state() == SeriesState::Finished; }, kSeriesMs));

    int done = 0, extra = 0;
    for (const QString& serial : hub) {
        const SeriesRecord* r = recordOf(serial);
        QVERIFY2(r, qPrintable(serial));
        if (r->outcome == SeriesOutcome::Done)
            ++done;
        else if (r->outcome == SeriesOutcome::Ignored &&
                 r->reason.contains(QLatin1String("as many receivers as it needs")))
            ++extra;
        else
            QFAIL(qPrintable(serial + QStringLiteral(": ") + r->reason));
    }
    QCOMPARE(done, taken);
    QCOMPARE(extra, kHub - taken);
    for (int i = 1; i <= again; ++i) {
        const SeriesRecord* r = recordOf(QStringLiteral("QB5-B%1").arg(i));
        QVERIFY(r);
        QVERIFY2(r->outcome == SeriesOutcome::Skipped, qPrintable(r->reason));
    }
    if (!working.isEmpty()) {
        QVERIFY(recordOf(working));
        QVERIFY2(recordOf(working)->outcome == SeriesOutcome::Done,
                 qPrintable(recordOf(working)->reason));
    }
    const SeriesTotals t = seriesTotals(setup->records());
    QCOMPARE(t.done + t.failed, count);
    QVERIFY2(reported.isEmpty(), qPrintable(reported.join('\n')));
}

// A receiver set up and still attached, then another with its serial number:
// the new one is refused, the first is not said to be untouched, and the
// series ends at its count.
void TestSeriesCount::sameSerialLater() {
    SeriesPlan p;
    p.list = siteList();
    p.listName = QStringLiteral("site.json");
    p.steps.writeList = true;
    p.site = QStringLiteral("Twins");
    p.count = 2;
    QVERIFY(setup->start(p));
    const int first = plugReceiver(QStringLiteral("QB5-0007"), 1, {});
    QVERIFY(first >= 0);
    QVERIFY(QTest::qWaitFor([&] { return setup->state() == SeriesState::WaitingForRemoval; },
                            kSeriesMs));
    QCOMPARE(setup->records().size(), 1);
    QVERIFY(setup->records()[0].outcome == SeriesOutcome::Done);

    const int second = plugReceiver(QStringLiteral("QB5-0007"), 2, {});
    QVERIFY(second >= 0);
    QVERIFY(QTest::qWaitFor([&] { return setup->state() == SeriesState::Finished; }, kSeriesMs));
    QCOMPARE(setup->records().size(), 2);
    const SeriesRecord& twin = setup->records()[1];
    QVERIFY(twin.outcome == SeriesOutcome::Failed);
    QVERIFY2(twin.reason.contains(QLatin1String("QB5-0007")), qPrintable(twin.reason));
    QVERIFY2(!twin.reason.contains(QLatin1String("neither")), qPrintable(twin.reason));
    QVERIFY2(twin.reason.contains(bed->ttyName(first)), qPrintable(twin.reason));
    // The first keeps the site's list, the second its own.
    const auto listOf = [this](int h) {
        return servers.at(h)->withEngine([](const SimEngine& e) { return e.state().list; });
    };
    QCOMPARE(names(listOf(first)), names(siteList()));
    QCOMPARE(names(listOf(second)), names(startList(2)));
    QVERIFY2(reported.isEmpty(), qPrintable(reported.join('\n')));
}

QTEST_GUILESS_MAIN(TestSeriesCount)
#include "tst_series_count.moc"
