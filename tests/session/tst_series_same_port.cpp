// The series on a receiver without a USB serial number: a pseudo-terminal
// driven without the testbed (which never hands out a tty name twice), so
// the same port comes back with whatever is identified on it next.
#include "SeriesLists.h"
#include "SimHarness.h"
#include "session/DeviceSession.h"
#include "session/SeriesSetup.h"
#include "transmitters/Cp1252.h"

#include <QtTest>

Q_DECLARE_METATYPE(SeriesOutcome)

namespace {
constexpr int kReceiverMs = 20000;

TSubscriberList siteList() {
    TSubscriberList list;
    for (const auto& [id, name] : {std::pair{"0123456789:ABCD:EF00:11", "Room 1"},
                                   std::pair{"1123456789:ABCD:EF00:12", "Room 2"}}) {
        TSubscriberData e;
        e.SerialNum = id;
        e.Name = name;
        list << e;
    }
    return list;
}

SeriesPlan plan() {
    SeriesPlan p;
    p.list = siteList();
    p.listName = QStringLiteral("site.json");
    p.site = QStringLiteral("Same port");
    p.steps.writeList = true;
    return p;
}
} // namespace

class TestSeriesSamePort : public QObject {
    Q_OBJECT
private slots:
    void sameReceiverWithoutSerialNumber_data();
    void sameReceiverWithoutSerialNumber();
};

// A receiver without a USB serial number (a pseudo-terminal here, listed by
// the test, without the testbed): after the first one
// goes, whatever is identified on the same port and still holds the list
// the series wrote is that receiver again; holding another list, it is new.
void TestSeriesSamePort::sameReceiverWithoutSerialNumber_data() {
    QTest::addColumn<bool>("keepsList");
    QTest::addColumn<SeriesOutcome>("second");
    QTest::addColumn<int>("receiver");
    QTest::newRow("holds the list written: the same one") << true << SeriesOutcome::Skipped << 1;
    QTest::newRow("holds another list: a new one") << false << SeriesOutcome::Done << 2;
}

void TestSeriesSamePort::sameReceiverWithoutSerialNumber() {
    QFETCH(bool, keepsList);
    QFETCH(SeriesOutcome, second);
    QFETCH(int, receiver);
    SimHarness sim(TDeviceEnum::deQB5);
    sim.setList(startList(2));
    DeviceSession direct;
    direct.Connection.setPortItems({sim.portPath()});
    direct.Connection.selectPort(0);
    direct.Connection.portListChange();
    QTRY_COMPARE(direct.ConnectedDevice.Device, TDeviceEnum::deQB5);
    QVERIFY(direct.attachedUnit().serial.isEmpty());
    // The port as the lookup would list it, without a serial number.
    direct.ComPort.Close();
    AttachedDevice port;
    port.portName = sim.portPath();
    port.model = QStringLiteral("QB5");
    QList<AttachedDevice> attached{port};
    SeriesSetup job(direct);
    job.settleMs = 0;
    job.lookupPorts = [&] { return attached; };
    job.lookupBootloaders = [] { return QList<BootloaderPlace>{}; };
    QVERIFY(job.start(plan()));
    QVERIFY(QTest::qWaitFor([&] { return job.records().value(0).ended.isValid(); }, kReceiverMs));
    QVERIFY2(job.records().first().outcome == SeriesOutcome::Done,
             qPrintable(job.records().first().reason));
    QTRY_COMPARE(job.state(), SeriesState::WaitingForRemoval);
    QCOMPARE(job.records().first().receiver, 1);

    // Gone, and a receiver on the same port.
    attached.clear();
    direct.USBRemove(nullptr, QStringLiteral("ttyX"));
    QTRY_COMPARE(job.state(), SeriesState::WaitingForReceiver);
    if (!keepsList)
        sim.setList(startList(3));
    attached = {port};
    direct.USBArrival(nullptr, QStringLiteral("ttyX"));
    QVERIFY(QTest::qWaitFor(
        [&] { return job.records().size() == 2 && job.state() == SeriesState::WaitingForRemoval; },
        kReceiverMs));
    const SeriesRecord r = job.records().last();
    QCOMPARE(r.port, job.records().first().port);
    QCOMPARE(r.outcome, second);
    QCOMPARE(r.receiver, receiver);
    QCOMPARE(sim.list().size(), siteList().size());
    QCOMPARE(sim.list().first().nameText(), QStringLiteral("Room 1"));
    job.stop();
}

QTEST_GUILESS_MAIN(TestSeriesSamePort)
#include "tst_series_same_port.moc"
