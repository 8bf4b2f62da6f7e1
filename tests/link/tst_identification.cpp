#include "SimHarness.h"
#include "link/DeviceConnection.h"
#include "link/Identification.h"

#include <QtTest>

namespace {
// Records what identification shows.
struct RecordingView : DeviceView {
    QString deviceLabel, versionLabel, picture;
    int pageRefreshes = 0;
    bool busy = false;
    void showBusy(bool on) override { busy = on; }
    void setDeviceLabel(const QString& t) override { deviceLabel = t; }
    void setVersionLabel(const QString& t) override { versionLabel = t; }
    void showPicture(const QString& n) override { picture = n; }
    void updateDevicePage() override { ++pageRefreshes; }
};
} // namespace

class TestIdentification : public QObject {
    Q_OBJECT
private slots:
    void recognition_data();
    void recognition();
    void versionDecoding_data();
    void versionDecoding();
    void identifiesAgainstTheSimulator_data();
    void identifiesAgainstTheSimulator();
    void longLineKeepsItsFirstFiftyBytes();
    void versionZeroReconnectsUntilReady();
    void qa5AsksForItsInfraredCode();
};

void TestIdentification::recognition_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("model");
    QTest::newRow("receiver") << QByteArray("Quorvan Mobil RX QB5\r") << "QB5";
    QTest::newRow("lower case") << QByteArray("quorvan mobil rx") << "QB5";
    QTest::newRow("transmitter") << QByteArray("QUORVAN MOBIL TX 2") << "QA5";
    QTest::newRow("both: first rule wins")
        << QByteArray("QUORVAN MOBIL RX QUORVAN MOBIL TX") << "QA5";
    QTest::newRow("repeater") << QByteArray("Quorvan Mobil Repeater") << "QC5";
    QTest::newRow("qd5") << QByteArray("Quorvan QD5") << "QD5";
    QTest::newRow("other") << QByteArray("Some modem") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestIdentification::recognition() {
    QFETCH(QByteArray, text);
    QFETCH(QString, model);
    const DeviceIdentity* id = recogniseModel(text);
    QCOMPARE(id ? QString::fromLatin1(id->model) : QString(), model);
}

void TestIdentification::versionDecoding_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::newRow("1.34") << QByteArray("0122") << int(VersionDecode::Ok) << 1 << 34;
    QTest::newRow("first char ignored") << QByteArray("Z105\r") << int(VersionDecode::Ok) << 1 << 5;
    QTest::newRow("lower-case hex") << QByteArray("02ff") << int(VersionDecode::Ok) << 2 << 255;
    QTest::newRow("zero") << QByteArray("0000") << int(VersionDecode::Ok) << 0 << 0;
    QTest::newRow("too short") << QByteArray("012") << int(VersionDecode::TooShort) << 0 << 0;
    QTest::newRow("not hex") << QByteArray("01G2") << int(VersionDecode::NotHex) << 0 << 0;
}

void TestIdentification::versionDecoding() {
    QFETCH(QByteArray, line);
    QFETCH(int, result);
    QFETCH(int, major);
    QFETCH(int, minor);
    FirmwareVersion v;
    QCOMPARE(int(decodeVersionLine(line, v)), result);
    if (result == int(VersionDecode::Ok)) {
        QCOMPARE(v.major, major);
        QCOMPARE(v.minor, minor);
    }
    QCOMPARE(versionText(1, 5), QStringLiteral("V1.5"));
}

void TestIdentification::identifiesAgainstTheSimulator_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("versionLabel");
    QTest::addColumn<bool>("portOpen");
    using D = TDeviceEnum;
    using S = LinkState;
    const QStringList none;
    QTest::newRow("QA5") << int(D::deQA5) << none << int(D::deQA5) << int(S::Identified) << "V1.34"
                         << true;
    QTest::newRow("QB5") << int(D::deQB5) << none << int(D::deQB5) << int(S::Identified) << "V1.34"
                         << true;
    QTest::newRow("QC5") << int(D::deQC5) << none << int(D::deQC5) << int(S::Identified) << "V1.34"
                         << true;
    QTest::newRow("QD5") << int(D::deQD5) << none << int(D::deQD5) << int(S::Identified) << "V1.34"
                         << true;
    // Answered "D" but not "V": still recognised, with the port closed.
    QTest::newRow("no V echo") << int(D::deQB5) << QStringList{"no-v-echo"} << int(D::deQB5)
                               << int(S::NotConnected) << "not connected" << false;
    QTest::newRow("short version line")
        << int(D::deQB5) << QStringList{"short-version"} << int(D::deQB5) << int(S::NotConnected)
        << "not connected" << false;
    QTest::newRow("echo only") << int(D::deQB5) << QStringList{"echo-only"} << int(D::deNone)
                               << int(S::NotConnected) << "not connected" << false;
    QTest::newRow("garbage") << int(D::deQB5) << QStringList{"garbage"} << int(D::deNone)
                             << int(S::NotConnected) << "not connected" << false;
    QTest::newRow("version 0.0") << int(D::deQB5) << QStringList{"version0"} << int(D::deQB5)
                                 << int(S::Reconnecting) << "reconnecting" << false;
}

void TestIdentification::identifiesAgainstTheSimulator() {
    QFETCH(int, model);
    QFETCH(QStringList, faults);
    QFETCH(int, device);
    QFETCH(int, state);
    QFETCH(QString, versionLabel);
    QFETCH(bool, portOpen);
    SimHarness sim(TDeviceEnum(model), faults);
    RecordingView view;
    DeviceConnection c(&view);
    c.ComPort.setPort(sim.portPath());
    c.ComPort.Open();
    QCOMPARE(int(c.ConnectedDevice.Device), device);
    QCOMPARE(int(c.lastState()), state);
    QCOMPARE(view.versionLabel, versionLabel);
    QCOMPARE(c.ComPort.Connected(), portOpen);
    QCOMPARE(view.pageRefreshes, 1);
    QVERIFY(!view.busy);
    QVERIFY(!c.Communication);
    // Exactly "*D", then "*V", and nothing else unless the QA5 is asked for its code.
    const QList<QByteArray> frames = sim.frames();
    QVERIFY(frames.size() >= 2);
    QCOMPARE(frames[0], QByteArray("*D"));
    QCOMPARE(frames[1], QByteArray("*V"));
    if (state == int(LinkState::Identified)) {
        const DeviceIdentity* id = identityFor(TDeviceEnum(device));
        QCOMPARE(view.picture, QString::fromLatin1(id->picture));
        QCOMPARE(int(c.ConnectedDevice.Controller), int(id->controller));
        QVERIFY(!view.deviceLabel.isEmpty());
    }
}

void TestIdentification::longLineKeepsItsFirstFiftyBytes() {
    SimDevice d = SimDevice::forModel(TDeviceEnum::deQB5);
    d.idText = "Quorvan Mobil RX " + QByteArray(80, 'x');
    SimHarness sim(d);
    DeviceConnection c;
    c.ComPort.setPort(sim.portPath());
    c.ComPort.Open();
    QCOMPARE(c.DeviceString.size(), kReplyLineKept);
    QCOMPARE(c.lastState(), LinkState::Identified); // the rest of the line was dropped
}

void TestIdentification::versionZeroReconnectsUntilReady() {
    SimHarness sim(TDeviceEnum::deQB5, {QStringLiteral("version0:1")});
    RecordingView view;
    DeviceConnection c(&view);
    c.ComPort.setPort(sim.portPath());
    c.ComPort.Open();
    QCOMPARE(c.lastState(), LinkState::Reconnecting);
    QVERIFY(c.ReconnectionTimer.isActive());
    QVERIFY(!c.ComPort.Connected());
    // 1000 ms timer, 500 ms pause, then a fresh identification.
    QTRY_COMPARE_WITH_TIMEOUT(c.lastState(), LinkState::Identified, 6000);
    QVERIFY(c.ComPort.Connected());
    QVERIFY(!c.ReconnectionTimer.isActive());
    QCOMPARE(view.versionLabel, QStringLiteral("V1.34"));
}

void TestIdentification::qa5AsksForItsInfraredCode() {
    SimHarness sim(TDeviceEnum::deQA5);
    DeviceConnection c;
    int asked = 0;
    c.GetIRCode = [&] { ++asked; };
    c.ComPort.setPort(sim.portPath());
    c.ComPort.Open();
    QCOMPARE(asked, 1);
}

QTEST_GUILESS_MAIN(TestIdentification)
#include "tst_identification.moc"
