// The list exchange and the setting commands against the simulated devices:
// both ends of the protocol, built apart, must agree.

#include "SimHarness.h"
#include "transmitters/CallerListProtocol.h"
#include "transmitters/Cp1252.h"
#include "transmitters/SettingCommands.h"

#include <QtTest>

class TestTransmittersOnSimulator : public QObject {
    Q_OBJECT
private slots:
    void receiverListRoundTrip();
    void receiverClock();
    void transmitterInfrared();
    void anotherReceiverDuringTheHeaderWaitIsNotTaken();
};

namespace {
// Cuts the read time-outs to 300 ms between bytes and 500 ms in all, so the failing exchanges end
// quickly.
void fastTimeouts(TComPort& port) {
    LinkTimeouts t;
    t.readIntervalMs = 300;
    t.readTotalMs = 500;
    port.setTimeouts(t);
}
} // namespace

void TestTransmittersOnSimulator::receiverListRoundTrip() {
    SimHarness sim(TDeviceEnum::deQB5);
    sim.setList({SimListEntry::make("0123456789:ABCD:EF00:11", "Kitchen"),
                 SimListEntry::make("FFEEDDCCBB:AA99:8877:66", QStringLiteral("Büro"))});
    TComPort port;
    fastTimeouts(port);
    port.setPort(sim.portPath());
    port.Open();

    TSubscriberList list;
    // The callback keeps the simulator's events running during the header wait; the second name
    // arrives as code-page bytes and is decoded to compare.
    QVERIFY(readCallerList(port, list, [] { QCoreApplication::processEvents(); }));
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].SerialNum, QByteArray("0123456789:ABCD:EF00:11"));
    QCOMPARE(cp1252ToString(list[1].Name), QStringLiteral("Büro"));

    list[0].Name = "ABCDEFGHIJKLMNOP"; // the receiver keeps 15 of them
    list.removeAt(1);
    const SendListResult sent = sendCallerList(port, list);
    QVERIFY2(sent.ok, qPrintable(sent.error));
    // The simulator's log line shows the write was taken in before its list is compared.
    QVERIFY(sim.waitForLog(QStringLiteral("list written: 1 entries")));
    QCOMPARE(sim.list(),
             QList<SimListEntry>{SimListEntry::make("0123456789:ABCD:EF00:11", "ABCDEFGHIJKLMNO")});

    // A receiver that echoes and then says nothing leaves an empty list.
    QVERIFY(sim.addFault(QStringLiteral("silent-after-echo")));
    // The list still holds the earlier entry, so isEmpty shows that the failed read cleared it.
    QVERIFY(!readCallerList(port, list, [] { QCoreApplication::processEvents(); }));
    QVERIFY(list.isEmpty());
}

void TestTransmittersOnSimulator::receiverClock() {
    SimHarness sim(TDeviceEnum::deQB5);
    TComPort port;
    port.setPort(sim.portPath());
    port.Open();
    SendDateTime(port, 1, {QDate(1970, 1, 2), QTime(12, 0), true, -60});
    QVERIFY(sim.waitFor([](const SimEngine& e) { return e.state().clock.has_value(); }));
    // 129600 is 1970-01-02 12:00 counted in seconds from 1970-01-01 00:00; the simulator must hold
    // 7200 s less.
    QCOMPARE(sim.state().clock.value_or(0), 129600 - 7200);
}

void TestTransmittersOnSimulator::transmitterInfrared() {
    SimHarness sim(TDeviceEnum::deQA5);
    TComPort port;
    fastTimeouts(port);
    port.setPort(sim.portPath());
    port.Open();
    // Each written setting is read back, and after ResetSettings the code reads back as Code1.
    WriteIRCode(port, IrSetting::Code3);
    QCOMPARE(GetIRCode(port), std::optional(IrSetting::Code3));
    WriteIRCode(port, IrSetting::Disabled);
    QCOMPARE(GetIRCode(port), std::optional(IrSetting::Disabled));
    ResetSettings(port);
    QCOMPARE(GetIRCode(port), std::optional(IrSetting::Code1));
}

void TestTransmittersOnSimulator::anotherReceiverDuringTheHeaderWaitIsNotTaken() {
    // The first receiver echoes and goes quiet; while the wait lets events
    // run, the port is switched to a second receiver that is talking.
    SimHarness first(TDeviceEnum::deQB5, {QStringLiteral("silent-after-echo")});
    SimHarness second(TDeviceEnum::deQB5);
    second.setList(
        {SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:11"), QStringLiteral("Fremd"))});
    TComPort port;
    fastTimeouts(port);
    port.setPort(first.portPath());
    port.Open();
    bool switched = false;
    TSubscriberList list;
    // Switches only on the first call: the port is reopened on the second receiver, a request is
    // sent and its echo consumed, so its header and records wait unread, and the read must still
    // fail without taking them.
    const bool ok = readCallerList(port, list, [&] {
        if (switched)
            return;
        switched = true;
        port.Close();
        port.setPort(second.portPath());
        port.Open();
        port.WriteStringToPort("*r");
        QCOMPARE(port.Read(2), QByteArray("*r")); // its header and records wait now
        QTest::qWait(100);
    });
    QVERIFY(switched);
    QVERIFY(!ok);
    QVERIFY(list.isEmpty());
}

QTEST_GUILESS_MAIN(TestTransmittersOnSimulator)
#include "tst_transmitters_sim.moc"
