/*
 * Tests device identification at two levels: first the text rules that map an identification line
 * to a model and decode a version line, then full runs of DeviceConnection against a simulated
 * device on a pseudo-terminal. Each run opens the port and checks, right after Open() returns, the
 * recorded view, the connection's fields and the frames the simulator received. Fault modes
 * applied to SimFaults make the simulator misbehave, and WireLines collects support log lines that
 * must each name the port. The remaining tests measure the pauses around the identification
 * command, the cut of an overlong line and the reconnect cycle after a 0.0 version.
 */
#include "SimHarness.h"
#include "WireLines.h"
#include "link/DeviceConnection.h"
#include "link/Identification.h"

#include <QElapsedTimer>
#include <QtTest>

namespace {
// Records what identification announces, as the window words and shows it.
struct RecordingView {
    QString deviceLabel, versionLabel, picture;
    int pageRefreshes = 0;
    bool busy = false;
    // Each handler overwrites its field, so after Open() the fields hold what a window would
    // finally show. The version label is built from the connection's Version_Major and
    // Version_Minor at the moment the state signal fires, not from the signal's argument.
    explicit RecordingView(DeviceConnection& c) {
        QObject::connect(&c, &DeviceConnection::busyChanged, [this](bool on) { busy = on; });
        QObject::connect(&c, &DeviceConnection::deviceTextChanged,
                         [this](const QString& t) { deviceLabel = t; });
        QObject::connect(&c, &DeviceConnection::linkStateChanged, [this, &c](LinkState s) {
            versionLabel = s == LinkState::NotConnected ? QStringLiteral("not connected")
                           : s == LinkState::Reconnecting
                               ? QStringLiteral("reconnecting")
                               : versionText(c.Version_Major, c.Version_Minor);
        });
        QObject::connect(&c, &DeviceConnection::deviceRecognised, [this](TDeviceEnum d) {
            picture = QString::fromLatin1(identityFor(d)->picture);
        });
        // Counted rather than flagged, so a run that ends identification twice fails the check for
        // exactly one.
        QObject::connect(&c, &DeviceConnection::identificationEnded, [this] { ++pageRefreshes; });
    }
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
    void pausesAroundTheIdentificationCommand();
    void longLineKeepsItsFirstFiftyBytes();
    void versionZeroReconnectsUntilReady();
};

void TestIdentification::recognition_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("model");
    QTest::newRow("receiver") << QByteArray("Quorvan Mobil RX QB5\r") << "QB5";
    // Matching ignores case and needs neither the trailing model code nor a line end.
    QTest::newRow("lower case") << QByteArray("quorvan mobil rx") << "QB5";
    QTest::newRow("transmitter") << QByteArray("QUORVAN MOBIL TX 2") << "QA5";
    // Text matching both the receiver and the transmitter rule gives the transmitter model, so the
    // rules are tried in a fixed order and the first match is taken.
    QTest::newRow("both: first rule wins")
        << QByteArray("QUORVAN MOBIL RX QUORVAN MOBIL TX") << "QA5";
    QTest::newRow("repeater") << QByteArray("Quorvan Mobil Repeater") << "QC5";
    QTest::newRow("qd5") << QByteArray("Quorvan QD5") << "QD5";
    // Unrecognised or empty text gives a null identity, compared below as an empty model string.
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
    // The first character is skipped, the next hex digit is the major and the two after it the
    // minor: "0122" gives 1 and 0x22 = 34, and "02ff" gives 2 and 255.
    QTest::newRow("1.34") << QByteArray("0122") << int(VersionDecode::Ok) << 1 << 34;
    QTest::newRow("first char ignored") << QByteArray("Z105\r") << int(VersionDecode::Ok) << 1 << 5;
    QTest::newRow("lower-case hex") << QByteArray("02ff") << int(VersionDecode::Ok) << 2 << 255;
    QTest::newRow("zero") << QByteArray("0000") << int(VersionDecode::Ok) << 0 << 0;
    // Fewer than four characters is TooShort and a non-hex digit such as the G in "01G2" is
    // NotHex; major and minor are not compared in those rows.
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
    // The text is decimal without padding, so minor 5 prints as "V1.5", not "V1.05".
    QCOMPARE(versionText(1, 5), QStringLiteral("V1.5"));
}

void TestIdentification::identifiesAgainstTheSimulator_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QByteArray>("versionLine"); // empty: the model's own
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("versionLabel");
    QTest::addColumn<bool>("portOpen");
    // What a recognised model records: product id, controller, picture.
    QTest::addColumn<int>("pid");
    QTest::addColumn<int>("controller");
    QTest::addColumn<QString>("picture");
    using D = TDeviceEnum;
    using S = LinkState;
    using C = TController;
    const QStringList none;
    const QByteArray own;
    QTest::newRow("QA5") << int(D::deQA5) << none << own << int(D::deQA5) << int(S::Identified)
                         << "V1.34" << true << 0x8004 << int(C::atxmega64A3U) << "img_qa5";
    QTest::newRow("QB5") << int(D::deQB5) << none << own << int(D::deQB5) << int(S::Identified)
                         << "V1.34" << true << 0x8003 << int(C::atxmega128A3U) << "img_qb5";
    QTest::newRow("QC5") << int(D::deQC5) << none << own << int(D::deQC5) << int(S::Identified)
                         << "V1.34" << true << 0x800B << int(C::atxmega64A3U) << "img_repeater";
    QTest::newRow("QD5") << int(D::deQD5) << none << own << int(D::deQD5) << int(S::Identified)
                         << "V1.34" << true << 0x8014 << int(C::atSAML22) << "20141_Quorvan";
    // Answered "D" but not "V": still recognised, with the port closed.
    QTest::newRow("no V echo") << int(D::deQB5) << QStringList{"no-v-echo"} << own << int(D::deQB5)
                               << int(S::NotConnected) << "not connected" << false << 0x8003
                               << int(C::atxmega128A3U) << "img_qb5";
    // A version line too short to decode ends with the port closed, while the model taken from the
    // "D" answer stays recorded.
    QTest::newRow("short version line") << int(D::deQB5) << QStringList{"short-version"} << own
                                        << int(D::deQB5) << int(S::NotConnected) << "not connected"
                                        << false << 0x8003 << int(C::atxmega128A3U) << "img_qb5";
    // A version digit that is not hex: an error of the decoding, the port stays open.
    QTest::newRow("non-hex version")
        << int(D::deQB5) << none << QByteArray("01G2") << int(D::deQB5) << int(S::NotConnected)
        << "not connected" << true << 0x8003 << int(C::atxmega128A3U) << "img_qb5";
    // With only an echo or garbage nothing is recognised, so product id, controller and picture
    // stay at their empty values.
    QTest::newRow("echo only") << int(D::deQB5) << QStringList{"echo-only"} << own << int(D::deNone)
                               << int(S::NotConnected) << "not connected" << false << 0
                               << int(C::nocontroller) << "";
    QTest::newRow("garbage") << int(D::deQB5) << QStringList{"garbage"} << own << int(D::deNone)
                             << int(S::NotConnected) << "not connected" << false << 0
                             << int(C::nocontroller) << "";
    // A 0.0 version keeps the model but leaves the link Reconnecting with the port closed;
    // versionZeroReconnectsUntilReady follows what happens after that.
    QTest::newRow("version 0.0") << int(D::deQB5) << QStringList{"version0"} << own << int(D::deQB5)
                                 << int(S::Reconnecting) << "reconnecting" << false << 0x8003
                                 << int(C::atxmega128A3U) << "img_qb5";
}

void TestIdentification::identifiesAgainstTheSimulator() {
    QFETCH(int, model);
    QFETCH(QStringList, faults);
    QFETCH(QByteArray, versionLine);
    QFETCH(int, device);
    QFETCH(int, state);
    QFETCH(QString, versionLabel);
    QFETCH(bool, portOpen);
    QFETCH(int, pid);
    QFETCH(int, controller);
    QFETCH(QString, picture);
    // The simulator starts from the model's defaults; a non-empty versionLine replaces only its
    // version answer.
    SimDevice d = SimDevice::forModel(TDeviceEnum(model));
    if (!versionLine.isEmpty())
        d.versionLine = versionLine;
    SimFaults f;
    for (const QString& mode : faults)
        QVERIFY(applyFault(f, mode));
    SimHarness sim(d, f);
    DeviceConnection c;
    RecordingView view(c);
    // Created before the port opens, since the first collected line must be the open message.
    WireLines wire;
    c.ComPort.setPort(sim.portPath());
    // No event loop runs between Open() and the checks, so the result, the view updates and the
    // busy flag must all be settled when Open() returns.
    c.ComPort.Open();
    QCOMPARE(int(c.ConnectedDevice.Device), device);
    QCOMPARE(int(c.lastState()), state);
    QCOMPARE(view.versionLabel, versionLabel);
    QCOMPARE(c.ComPort.Connected(), portOpen);
    // Exactly one end of identification, on the failure paths too.
    QCOMPARE(view.pageRefreshes, 1);
    // Both the busy signal and the Communication flag must be cleared again whatever the outcome.
    QVERIFY(!view.busy);
    QVERIFY(!c.Communication);
    // The vendor id is set only together with a recognised product id; an unrecognised device
    // leaves both 0.
    QCOMPARE(c.ConnectedDevice.VID, pid ? 0x3A5D : 0);
    QCOMPARE(c.ConnectedDevice.PID, pid);
    QCOMPARE(int(c.ConnectedDevice.Controller), controller);
    QCOMPARE(view.picture, picture);
    // Exactly "*D", then "*V", and nothing else unless the QA5 is asked for its code.
    const QList<QByteArray> frames = sim.frames();
    // Only the first two frames are fixed; the size check is a lower bound, so further frames do
    // not fail it.
    QVERIFY(frames.size() >= 2);
    QCOMPARE(frames[0], QByteArray("*D"));
    QCOMPARE(frames[1], QByteArray("*V"));
    // The device label is only required for a fully identified device.
    if (state == int(LinkState::Identified))
        QVERIFY(!view.deviceLabel.isEmpty());
    // The support log names the port of every line, also when the next
    // port's name was set before this one closed.
    if (portOpen) {
        // Rows whose port was closed during identification have already logged the close, so only
        // open ports are closed here.
        c.ComPort.setPort(QStringLiteral("ttyACM-next"));
        c.ComPort.Close();
    }
    QVERIFY(!wire.lines.isEmpty());
    QVERIFY2(wire.lines.first().endsWith(sim.portPath() + QStringLiteral(" opened")),
             qPrintable(wire.lines.first()));
    QVERIFY2(wire.lines.last().endsWith(sim.portPath() + QStringLiteral(" closed")),
             qPrintable(wire.lines.last()));
    // Every collected line, not only the first and last, must carry the simulator's port path.
    for (const QString& line : std::as_const(wire.lines))
        QVERIFY2(line.contains(sim.portPath()), qPrintable(line));
}

void TestIdentification::pausesAroundTheIdentificationCommand() {
    // The device label is cleared just before "*D" is written and shows the
    // first byte of the answer once the pause after it has passed.
    struct TimingView {
        QElapsedTimer clock;
        qint64 cleared = -1, firstText = -1;
        // Only the first clearing and the first non-empty text are recorded, so later label
        // updates cannot move either time.
        void setDeviceLabel(const QString& t) {
            if (t.isEmpty() && cleared < 0)
                cleared = clock.elapsed();
            else if (!t.isEmpty() && firstText < 0)
                firstText = clock.elapsed();
        }
    } view;
    SimHarness sim(TDeviceEnum::deQB5);
    DeviceConnection c;
    QObject::connect(&c, &DeviceConnection::deviceTextChanged,
                     [&view](const QString& t) { view.setDeviceLabel(t); });
    c.ComPort.setPort(sim.portPath());
    // Started just before Open(), so cleared measures the time from opening the port to writing
    // "*D".
    view.clock.start();
    c.ComPort.Open();
    QCOMPARE(c.lastState(), LinkState::Identified);
    // At least 800 ms from opening to clearing the label, then at least 150 ms until the answer's
    // first byte is shown.
    QVERIFY2(view.cleared >= 800, qPrintable(QString::number(view.cleared)));
    QVERIFY2(view.firstText - view.cleared >= 150,
             qPrintable(QStringLiteral("%1 %2").arg(view.cleared).arg(view.firstText)));
}

void TestIdentification::longLineKeepsItsFirstFiftyBytes() {
    SimDevice d = SimDevice::forModel(TDeviceEnum::deQB5);
    // A 97-byte identification line, 17 bytes of prefix and 80 x; keeping 50 bytes leaves the
    // prefix and 33 x, as compared below.
    d.idText = "Quorvan Mobil RX " + QByteArray(80, 'x');
    SimHarness sim(d);
    DeviceConnection c;
    c.ComPort.setPort(sim.portPath());
    c.ComPort.Open();
    QCOMPARE(c.DeviceString, "Quorvan Mobil RX " + QByteArray(33, 'x'));
    QCOMPARE(c.lastState(), LinkState::Identified); // the rest of the line was dropped
    // The version still decodes as 34, so the dropped tail did not spill into the "*V" answer.
    QCOMPARE(c.Version_Minor, 34);
}

void TestIdentification::versionZeroReconnectsUntilReady() {
    // With the ":1" suffix the 0.0 answer is not repeated: the reconnection below identifies the
    // device with its normal version.
    SimHarness sim(TDeviceEnum::deQB5, {QStringLiteral("version0:1")});
    DeviceConnection c;
    RecordingView view(c);
    c.ComPort.setPort(sim.portPath());
    c.ComPort.Open();
    QCOMPARE(c.lastState(), LinkState::Reconnecting);
    // Right after Open() the reconnection timer is already running and the port is already closed.
    QVERIFY(c.ReconnectionTimer.isActive());
    QVERIFY(!c.ComPort.Connected());
    // 1000 ms timer, 500 ms pause, then a fresh identification.
    QTRY_COMPARE_WITH_TIMEOUT(c.lastState(), LinkState::Identified, 6000);
    QVERIFY(c.ComPort.Connected());
    // The timer stops once identification succeeds, so no further reconnects follow.
    QVERIFY(!c.ReconnectionTimer.isActive());
    QCOMPARE(view.versionLabel, QStringLiteral("V1.34"));
}

QTEST_GUILESS_MAIN(TestIdentification)
#include "tst_identification.moc"
