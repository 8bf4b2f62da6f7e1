// The one-shot setting commands: the device time value, the infrared code,
// the commands' bytes on the wire and the rules that enable them.

#include "PtyPeer.h"
#include "transmitters/SettingCommands.h"

#include <QElapsedTimer>
#include <QtTest>
#include <cstdlib>
#include <ctime>

namespace {
QByteArray hex(const char* text) {
    // Turns a hex literal into bytes; letters may be upper case and pairs run together.
    return QByteArray::fromHex(text);
}

// 1970-01-02 12:00:00 local: 129600 s on the device's clock.
LocalTimeInfo noonOfJan2(bool isDst, int bias) {
    // One day and twelve hours after the epoch: 86400 + 43200 = 129600 s.
    return {QDate(1970, 1, 2), QTime(12, 0), isDst, bias};
}

// Picks the call in commandBytes; ReadIr has no row there and does nothing.
enum Command { DateTime, ReadIr, WriteIr, Reset, Find };
} // namespace

class TestSettingCommands : public QObject {
    Q_OBJECT
private slots:
    void unixTime_data();
    void unixTime();
    void byteString();
    void daylightShift_data();
    void daylightShift();
    void zoneInfoFromTheCLibrary();

    void irTables();
    void readIr_data();
    void readIr();
    void commandBytes_data();
    void commandBytes();
    void linkErrorsPassOn();

    void enablingRules_data();
    void enablingRules();
};

void TestSettingCommands::unixTime_data() {
    QTest::addColumn<double>("dateTime");
    QTest::addColumn<int>("seconds");
    // Day numbers with a fraction for the time of day; 25569.0 is the day this function maps to 0
    // s.
    QTest::newRow("epoch") << 25569.0 << 0;
    QTest::newRow("1970-01-02 12:00:00")
        << WallClockToDateTime(QDate(1970, 1, 2), QTime(12, 0)) << 129600;
    QTest::newRow("2024-03-31 02:30:00")
        << WallClockToDateTime(QDate(2024, 3, 31), QTime(2, 30)) << 1711852200;
    // 1/256 day is exactly 337.5 s: halves go to the even neighbour.
    QTest::newRow("337.5 down to even") << 25569.0 + 1.0 / 256 << 338;
    QTest::newRow("1012.5 down to even") << 25569.0 + 3.0 / 256 << 1012;
    QTest::newRow("-337.5 to even") << 25569.0 - 1.0 / 256 << -338;
    // Half a day before 25569 gives minus half a day: -43200 s.
    QTest::newRow("before 1970") << 25568.5 << -43200;
}

void TestSettingCommands::unixTime() {
    QFETCH(double, dateTime);
    QFETCH(int, seconds);
    QCOMPARE(DateTimeToUnixTime(dateTime), seconds);
}

void TestSettingCommands::byteString() {
    // Four bytes, least significant first: 129600 is 0x0001FA40, written 40 FA 01 00; -1 comes out
    // as four FF bytes in two's complement.
    QCOMPARE(IntToByteString(129600), hex("40FA0100"));
    QCOMPARE(IntToByteString(0x12345678), hex("78563412"));
    QCOMPARE(IntToByteString(-1), hex("FFFFFFFF"));
}

void TestSettingCommands::daylightShift_data() {
    QTest::addColumn<int>("major");
    QTest::addColumn<bool>("isDst");
    QTest::addColumn<int>("bias");
    QTest::addColumn<int>("seconds");
    // For major 1 in DST the value goes back by twice the whole hours of the bias: -60 gives 2 ×
    // 3600 = 7200 s, -90 truncates to one hour and also gives 7200 (129600 - 7200 = 122400), and
    // -30 gives none.
    QTest::newRow("1.x in DST, bias -60: back 120 min") << 1 << true << -60 << 129600 - 7200;
    QTest::newRow("1.x in DST, bias -120") << 1 << true << -120 << 129600 - 14400;
    QTest::newRow("1.x in DST, bias -90 truncates to one hour") << 1 << true << -90 << 122400;
    QTest::newRow("1.x in DST, bias -30 truncates to none") << 1 << true << -30 << 129600;
    QTest::newRow("1.x outside DST") << 1 << false << -60 << 129600;
    // Major 2 and 0 are never shifted, in DST or not.
    QTest::newRow("2.0 in DST") << 2 << true << -60 << 129600;
    QTest::newRow("0.x in DST") << 0 << true << -60 << 129600;
}

void TestSettingCommands::daylightShift() {
    QFETCH(int, major);
    QFETCH(bool, isDst);
    QFETCH(int, bias);
    QFETCH(int, seconds);
    QCOMPARE(DeviceTimeValue(major, noonOfJan2(isDst, bias)), seconds);
}

void TestSettingCommands::zoneInfoFromTheCLibrary() {
    // TZ is saved and restored by the guard, with tzset, so later tests see the zone they started
    // with even if a check fails.
    const QByteArray saved = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    const auto restore = qScopeGuard([&] {
        if (hadTz)
            qputenv("TZ", saved);
        else
            qunsetenv("TZ");
        tzset();
    });

    // A POSIX TZ rule for Central Europe with summer time; the bias must be -60 minutes.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    LocalTimeInfo info = currentLocalTimeInfo();
    QCOMPARE(info.daylightBiasMinutes, -60);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // isDst is compared with the C library's own answer for the same moment, so the check holds on
    // any date.
    QCOMPARE(info.isDst, local.tm_isdst > 0);
    QVERIFY(info.date.isValid() && info.time.isValid());

    // A southern zone: summer is January.
    qputenv("TZ", "AEST-10AEDT,M10.1.0,M4.1.0/3");
    info = currentLocalTimeInfo();
    QCOMPARE(info.daylightBiasMinutes, -60);
    localtime_r(&now, &local);
    QCOMPARE(info.isDst, local.tm_isdst > 0);

    // No DST rule: the bias is 0 and isDst must be false.
    qputenv("TZ", "UTC0");
    info = currentLocalTimeInfo();
    QCOMPARE(info.daylightBiasMinutes, 0);
    QVERIFY(!info.isDst);
}

void TestSettingCommands::irTables() {
    // Each setting with its code and enable byte: disabled is 0C 00, codes 1 to 4 are 0C to 0F
    // with enable 01.
    const QList<std::pair<IrSetting, IrBytes>> table{{IrSetting::Disabled, {0x0C, 0x00}},
                                                     {IrSetting::Code1, {0x0C, 0x01}},
                                                     {IrSetting::Code2, {0x0D, 0x01}},
                                                     {IrSetting::Code3, {0x0E, 0x01}},
                                                     {IrSetting::Code4, {0x0F, 0x01}}};
    for (const auto& [setting, bytes] : table) {
        QVERIFY(encodeIrSetting(setting) == bytes);
        QCOMPARE(decodeIrSetting(bytes.code, bytes.enable), setting);
    }
    // An enable of 00 disables any code, a code below 0C is disabled, and any non-zero enable such
    // as 7F counts as on.
    QCOMPARE(decodeIrSetting(0x0F, 0x00), IrSetting::Disabled);
    QCOMPARE(decodeIrSetting(0x0B, 0x01), IrSetting::Disabled);
    QCOMPARE(decodeIrSetting(0x0E, 0x7F), IrSetting::Code3);
}

void TestSettingCommands::readIr_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<IrSetting>("setting");
    // Replies echo 2A 7C, then code and enable bytes; 10 01 is an answer but outside the codes, so
    // it reads as disabled.
    QTest::newRow("0D 00: disabled") << hex("2A7C0D00") << true << IrSetting::Disabled;
    QTest::newRow("0D 01: code 2") << hex("2A7C0D01") << true << IrSetting::Code2;
    QTest::newRow("0C 01: code 1") << hex("2A7C0C01") << true << IrSetting::Code1;
    QTest::newRow("0F 01: code 4") << hex("2A7C0F01") << true << IrSetting::Code4;
    QTest::newRow("10 01: disabled") << hex("2A7C1001") << true << IrSetting::Disabled;
    // A wrong echo, a three-byte reply and silence each give no value at all.
    QTest::newRow("wrong echo") << hex("2A7B0D01") << false << IrSetting::Disabled;
    QTest::newRow("short reply") << hex("2A7C0D") << false << IrSetting::Disabled;
    QTest::newRow("silent") << QByteArray() << false << IrSetting::Disabled;
}

void TestSettingCommands::readIr() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, answered);
    QFETCH(IrSetting, setting);
    // The scripted peer waits for "*|" (2A 7C) and then sends the row's reply.
    PtyPeer peer(QList<PtyPeer::Step>{{"*|", reply}});
    QVERIFY(peer.ok());
    TComPort port;
    openOn(port, peer);
    const auto got = GetIRCode(port);
    QCOMPARE(got.has_value(), answered);
    if (answered)
        QCOMPARE(*got, setting);
    // The request must be exactly those two bytes, whatever the reply was.
    QCOMPARE(peer.received(), QByteArray("*|"));
}

void TestSettingCommands::commandBytes_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("sent");
    // A lower bound: the call must not return before this many milliseconds.
    QTest::addColumn<int>("pauseMs"); // the device's time to take the command
    // Firmware 2 gets no DST shift, so 2A 75 is followed by 129600 as 40 FA 01 00.
    QTest::newRow("date and time, firmware 2.0") << int(DateTime) << hex("2A7540FA0100") << 0;
    // Code 4 is sent as 2A 7B 0F 01, and the call must take at least 500 ms.
    QTest::newRow("infrared code 4") << int(WriteIr) << hex("2A7B0F01") << 500;
    QTest::newRow("reset") << int(Reset) << hex("2A7D") << 0;
    QTest::newRow("find") << int(Find) << hex("2A58") << 0;
}

void TestSettingCommands::commandBytes() {
    QFETCH(int, command);
    QFETCH(QByteArray, sent);
    QFETCH(int, pauseMs);
    PtyPeer peer;
    QVERIFY(peer.ok());
    TComPort port;
    openOn(port, peer);
    QElapsedTimer t;
    t.start();
    switch (Command(command)) {
    case DateTime:
        SendDateTime(port, 2, noonOfJan2(true, -60));
        break;
    case WriteIr:
        WriteIRCode(port, IrSetting::Code4);
        break;
    case Reset:
        ResetSettings(port);
        break;
    case Find:
        FindTransmitter(port);
        break;
    case ReadIr:
        break;
    }
    // The elapsed time is read right after the call, so the pause has to lie inside the call
    // itself.
    QVERIFY2(t.elapsed() >= pauseMs, qPrintable(QString::number(t.elapsed())));
    // Waits for as many bytes as expected and compares them as spaced hex, so a mismatch shows
    // byte by byte.
    QCOMPARE(peer.waitForReceived(sent.size()).toHex(' '), sent.toHex(' '));
}

void TestSettingCommands::linkErrorsPassOn() {
    TComPort closed;
    // A port that was never opened must raise LinkError, not return an empty result.
    QVERIFY_THROWS_EXCEPTION(LinkError, GetIRCode(closed));
    QVERIFY_THROWS_EXCEPTION(LinkError, SendDateTime(closed, 1, noonOfJan2(false, 0)));
    QVERIFY_THROWS_EXCEPTION(LinkError, ResetSettings(closed));
}

void TestSettingCommands::enablingRules_data() {
    QTest::addColumn<TDeviceEnum>("device");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<bool>("timeAndList");
    QTest::addColumn<bool>("infrared");
    // QB5 gains time, list and find at 1.27; QA5 gains infrared at 1.34; both have reset where the
    // infrared column is true; QC5 and no device get nothing.
    QTest::newRow("QB5 1.26") << TDeviceEnum::deQB5 << 1 << 26 << false << false;
    QTest::newRow("QB5 1.27") << TDeviceEnum::deQB5 << 1 << 27 << true << false;
    QTest::newRow("QB5 2.0") << TDeviceEnum::deQB5 << 2 << 0 << true << true;
    QTest::newRow("QA5 1.33") << TDeviceEnum::deQA5 << 1 << 33 << false << false;
    QTest::newRow("QA5 1.34") << TDeviceEnum::deQA5 << 1 << 34 << false << true;
    QTest::newRow("QA5 2.0") << TDeviceEnum::deQA5 << 2 << 0 << false << true;
    QTest::newRow("QC5 2.0") << TDeviceEnum::deQC5 << 2 << 0 << false << false;
    QTest::newRow("no device") << TDeviceEnum::deNone << 2 << 0 << false << false;
}

void TestSettingCommands::enablingRules() {
    QFETCH(TDeviceEnum, device);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, timeAndList);
    QFETCH(bool, infrared);
    const DeviceCapabilities c = capabilities(device, major, minor);
    QCOMPARE(c.timeDate, timeAndList);
    QCOMPARE(c.list, timeAndList);
    QCOMPARE(c.find, timeAndList);
    // The infrared code is the transmitter's; the reset both models'.
    QCOMPARE(c.infrared, infrared && device == TDeviceEnum::deQA5);
    QCOMPARE(c.reset, infrared);
}

QTEST_GUILESS_MAIN(TestSettingCommands)
#include "tst_transmitters_commands.moc"
