// The session's own sequence after an identification, whoever listens: the
// QA5's infrared code, then the firmware files, then one announcement of the
// identified device; and its list operations' announcements.
#include "SimHarness.h"
#include "session/DeviceSession.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Each slot builds its own SimHarness and DeviceSession and opens the simulated device's port
// through the session's Connection, so no state carries over from one slot to the next.
class TestDeviceSession : public QObject {
    Q_OBJECT
private slots:
    void sequenceAfterIdentification_data();
    void sequenceAfterIdentification();
    void listReadAndWriteAreAnnounced();
    void writeThatFailsKeepsTheSessionsList();
};

// Each row gives the model, a version line that replaces the simulated device's own (empty keeps
// the default), the expected signal order, whether "*|" was sent, and whether the session follows
// identification. For example, the QA5 row with the 1.33 line expects only firmware then
// identified, and no "*|".
void TestDeviceSession::sequenceAfterIdentification_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<QByteArray>("versionLine");
    QTest::addColumn<QStringList>("sequence");
    QTest::addColumn<bool>("codeAsked"); // "*|" went to the device
    QTest::addColumn<bool>("follow");    // the window's sequence; off for the command line
    const QStringList withCode{"ir", "firmware", "identified"};
    const QStringList without{"firmware", "identified"};
    QTest::newRow("QA5 1.34") << int(TDeviceEnum::deQA5) << QByteArray() << withCode << true
                              << true;
    QTest::newRow("QA5 1.33: no code yet")
        << int(TDeviceEnum::deQA5) << versionLineFor(1, 33) << without << false << true;
    QTest::newRow("QB5") << int(TDeviceEnum::deQB5) << QByteArray() << without << false << true;
    QTest::newRow("QC5") << int(TDeviceEnum::deQC5) << QByteArray() << without << false << true;
    QTest::newRow("QA5, command line")
        << int(TDeviceEnum::deQA5) << QByteArray() << QStringList{"identified"} << false << false;
}

void TestDeviceSession::sequenceAfterIdentification() {
    QFETCH(int, model);
    QFETCH(QByteArray, versionLine);
    QFETCH(QStringList, sequence);
    QFETCH(bool, codeAsked);
    QFETCH(bool, follow);
    SimDevice d = SimDevice::forModel(TDeviceEnum(model));
    if (!versionLine.isEmpty())
        d.versionLine = versionLine;
    SimHarness sim(d);
    QTemporaryDir folder;
    DeviceSession session;
    // The folder is an empty temporary one, yet the rows that follow identification still expect
    // the firmware announcement.
    session.firmwareFolder = folder.path();
    session.followIdentification = follow;
    QStringList seen;
    connect(&session, &DeviceSession::irCodeRead, this, [&] { seen << "ir"; });
    connect(&session, &DeviceSession::firmwareFilesChanged, this, [&] { seen << "firmware"; });
    connect(&session, &DeviceSession::deviceIdentified, this, [&] { seen << "identified"; });
    // The seen list checks the order, while the spy checks that identification is announced
    // exactly once and that its first argument is the model.
    QSignalSpy identified(&session, &DeviceSession::deviceIdentified);

    session.Connection.setPortItems({sim.portPath()});
    // No wait follows, so every expected signal must already have been emitted by the time
    // choosePort returns.
    session.choosePort(0);

    QCOMPARE(seen, sequence);
    QCOMPARE(identified.size(), 1);
    QCOMPARE(identified.at(0).at(0).value<TDeviceEnum>(), TDeviceEnum(model));
    // frames() holds what the session sent to the simulator.
    QCOMPARE(sim.frames().contains(QByteArray("*|")), codeAsked);
}

// A read announces listChanged with Read and listCopyKept with true. A write that is sent
// announces listChanged with Written. A read made while Cloning is set announces nothing.
void TestDeviceSession::listReadAndWriteAreAnnounced() {
    SimHarness sim(TDeviceEnum::deQB5);
    sim.updateState([](SimState& s) {
        s.list = {SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:11"),
                                     QStringLiteral("Zimmer 1"))};
    });
    DeviceSession session;
    QSignalSpy changed(&session, &DeviceSession::listChanged);
    QSignalSpy copies(&session, &DeviceSession::listCopyKept);
    session.Connection.setPortItems({sim.portPath()});
    session.choosePort(0);

    session.GetCallerList();
    QCOMPARE(session.SubscriberList.size(), 1);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).value<ListSource>(), ListSource::Read);
    QCOMPARE(copies.size(), 1);
    QVERIFY(copies.at(0).at(0).toBool());

    // The new list is the one read plus a copy of its entry with a new name and serial number, so
    // a good write leaves two entries.
    TSubscriberList two = session.SubscriberList;
    two.append(two.first());
    two.last().Name = "Zimmer 2";
    two.last().SerialNum = "0123456789:ABCD:EF00:12";
    const CheckedWriteResult r = session.SendCallerList(two, session.attachedUnit());
    QVERIFY2(r.sent, qPrintable(r.error));
    QCOMPARE(session.SubscriberList.size(), 2);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.at(1).at(0).value<ListSource>(), ListSource::Written);

    // Cloning leaves the page's list alone.
    session.Cloning = true;
    session.GetCallerList();
    QCOMPARE(changed.size(), 2);
}

// With the drop-record fault the write is still sent, but the check finds the stored list
// Different. SubscriberList then keeps the single entry read earlier, and listChanged is not
// emitted.
void TestDeviceSession::writeThatFailsKeepsTheSessionsList() {
    SimHarness sim(TDeviceEnum::deQB5, {QStringLiteral("drop-record")});
    sim.updateState([](SimState& s) {
        s.list = {SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:11"),
                                     QStringLiteral("Zimmer 1"))};
    });
    DeviceSession session;
    session.Connection.setPortItems({sim.portPath()});
    session.choosePort(0);
    session.GetCallerList();
    // The spy starts after the first read, so it counts only what the failing write announces.
    QSignalSpy changed(&session, &DeviceSession::listChanged);

    TSubscriberList two = session.SubscriberList;
    two.append(two.first());
    two.last().Name = "Zimmer 2";
    two.last().SerialNum = "0123456789:ABCD:EF00:12";
    const CheckedWriteResult r = session.SendCallerList(two, session.attachedUnit());
    // The receiver stored a different list: the session keeps what it last read.
    QVERIFY(r.sent);
    QCOMPARE(r.check.outcome, ListCheck::Different);
    QCOMPARE(session.SubscriberList.size(), 1);
    QCOMPARE(changed.size(), 0);
}

QTEST_GUILESS_MAIN(TestDeviceSession)
#include "tst_device_session.moc"
