// The simulator's device behaviour: bytes in, bytes out, state after.

#include "SimEngine.h"
#include "SimOptions.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Test data is written as hex so the protocol bytes stay readable; for example bytes("2A720021")
// is "*r" followed by 00 21, the reply to a read of an empty list.
QByteArray bytes(const char* hex) {
    return QByteArray::fromHex(hex);
}

// The receiver's two paired transmitters; the second name fills its field.
const SimListEntry kKitchen = SimListEntry::make("0123456789:ABCD:EF00:11", "Kitchen");
const SimListEntry kWard = SimListEntry::make("AABBCCDDEE:FF00:1122:33", "Ward 3 Bed 12 AB");

// Their records as the wire carries them.
const QByteArray kKitchenRecord =
    bytes("0123456789ABCDEF0011") + "Kitchen" + QByteArray(9, '\0') + QByteArray(7, '\0');
// Ten ID bytes, the 16-byte name with no terminator, then seven zero bytes: 33 bytes, the same
// length as the Kitchen record (10 + 7 + 9 + 7), which is the 0x21 in every list header below.
const QByteArray kWardRecord =
    bytes("AABBCCDDEEFF00112233") + "Ward 3 Bed 12 AB" + QByteArray(7, '\0');
// Used only for writes. Its ten ID bytes show up in the state summary as the 10-4-4-2 hex groups
// 0000000001:0000:0000:02.
const QByteArray kLobbyRecord =
    bytes("00000000010000000002") + "Lobby" + QByteArray(11, '\0') + QByteArray(7, '\0');

// The "*D" echo comes first, then the text, then CR LF.
const QByteArray kQB5Id = "*DQuorvan Mobil RX QB5\r\n";

// Builds an engine with the named faults applied. An unknown fault name ends the whole test run
// through qFatal rather than failing just one row. withList pairs the two transmitters before any
// bytes arrive.
SimEngine makeEngine(TDeviceEnum model, const QStringList& faults, bool withList) {
    SimFaults f;
    for (const auto& mode : faults)
        if (!applyFault(f, mode))
            qFatal("bad fault %s", qPrintable(mode));
    SimEngine engine(SimDevice::forModel(model), f);
    if (withList)
        engine.state().list = {kKitchen, kWard};
    return engine;
}

} // namespace

// Qt Test runs each slot ending in _data first and then calls the slot of the same name once for
// each row it adds.
class TestSimEngine : public QObject {
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void stateChanges_data();
    void stateChanges();
    void pulledHalfWayThroughAListWrite();
    void garbageIsNoProtocol();
    void defaultTextsAreRecognised();
    void options_data();
    void options();
    void stateFileKeepsTheDevice();
    void listFileFormats();
};

void TestSimEngine::replies_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<bool>("withList");
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    // True when the engine's last action for the input is a hang-up.
    QTest::addColumn<bool>("hangUp");

    const int qa5 = int(TDeviceEnum::deQA5), qb5 = int(TDeviceEnum::deQB5);
    const QStringList none;
    // Header 02 21 means two records of 0x21 = 33 bytes each, followed by the two records
    // themselves.
    const QByteArray list = bytes("0221") + kKitchenRecord + kWardRecord;

    QTest::newRow("identification") << qb5 << none << false << QByteArray("*D") << kQB5Id << false;
    QTest::newRow("identification QA5") << qa5 << none << false << QByteArray("*D")
                                        << QByteArray("*DQuorvan Mobil TX QA5\r\n") << false;
    QTest::newRow("version 1.34") << qb5 << none << false << QByteArray("*V")
                                  << QByteArray("*V0122\r\n") << false;
    QTest::newRow("two commands in one write")
        << qb5 << none << false << QByteArray("*D*V") << kQB5Id + "*V0122\r\n"
        << false;
    // The 0x01, CR, LF and the first '*' produce nothing; the second '*' starts the "*D" that is
    // answered.
    QTest::newRow("stray bytes and a lone prefix first")
        << qb5 << none << false << QByteArray("\x01\r\n**D") << kQB5Id << false;
    QTest::newRow("list read") << qb5 << none << true << QByteArray("*r") << "*r" + list << false;
    QTest::newRow("empty list read")
        << qb5 << none << false << QByteArray("*r") << bytes("2A720021") << false;
    // The *s write has no reply of its own, so the only output is the echo and list of the *r
    // after it.
    QTest::newRow("list written then read back") << qb5 << none << false << "*s" + list + "*r"
                                                 << "*r" + list << false;
    // Header 01 21 announces one 33-byte record, and the 6 + 8 + 19 bytes that follow fill it
    // exactly. The command-like bytes inside it are therefore taken as data, and only the trailing
    // *V gets an answer.
    QTest::newRow("command bytes inside a list write are data")
        << qb5 << none << true
        << "*s" + bytes("0121") + bytes("2A442A562A72") + "*D*V*r*u" + QByteArray(19, '\0') + "*V"
        << QByteArray("*V0122\r\n") << false;
    // Both rows send a command the model does not support: a QA5 gives no reply to *r, and a QB5
    // gives none to *|.
    QTest::newRow("list read on QA5")
        << qa5 << none << true << QByteArray("*r") << QByteArray() << false;
    // "*|" followed by the infrared code byte and the enable byte, 0C 01 by default.
    QTest::newRow("infrared read")
        << qa5 << none << false << QByteArray("*|") << bytes("2A7C0C01") << false;
    QTest::newRow("infrared read on QB5")
        << qb5 << none << false << QByteArray("*|") << QByteArray() << false;
    QTest::newRow("setting commands have no reply")
        << qb5 << none << true << "*u" + bytes("40FA0100") + "*}*X*Q" << QByteArray() << false;
    // After *U the engine answers nothing, including the *D and *V in the same write.
    QTest::newRow("bootloader stops answering")
        << qb5 << none << false << QByteArray("*U*D*V") << QByteArray() << false;

    QTest::newRow("silent") << qb5 << QStringList{"silent"} << true << QByteArray("*D*V*r")
                            << QByteArray() << false;
    QTest::newRow("echo only") << qb5 << QStringList{"echo-only"} << true << QByteArray("*D*V*r")
                               << QByteArray("*D*V*r") << false;
    QTest::newRow("no version echo")
        << qb5 << QStringList{"no-v-echo"} << false << QByteArray("*D*V") << kQB5Id << false;
    QTest::newRow("version 0.0 always")
        << qb5 << QStringList{"version0"} << false << QByteArray("*D*V*D*V")
        << kQB5Id + "*V0000\r\n" + kQB5Id + "*V0000\r\n"
        << false;
    // With a count after the colon, only the first version reply is zeroed; in this row the second
    // *V already gets 0122.
    QTest::newRow("version 0.0 on the first opening")
        << qb5 << QStringList{"version0:1"} << false << QByteArray("*D*V*D*V")
        << kQB5Id + "*V0000\r\n" + kQB5Id + "*V0122\r\n"
        << false;
    QTest::newRow("short version") << qb5 << QStringList{"short-version"} << false
                                   << QByteArray("*V") << QByteArray("*V01\r\n") << false;
    QTest::newRow("text cut half-way") << qb5 << QStringList{"cut-reply"} << false
                                       << QByteArray("*D") << QByteArray("*DQuorvan Mo") << false;
    // The header still announces two records, but only the first one follows.
    QTest::newRow("list cut after half the records")
        << qb5 << QStringList{"cut-reply"} << true << QByteArray("*r")
        << "*r" + bytes("0221") + kKitchenRecord << false;
    QTest::newRow("unplugged half-way") << qb5 << QStringList{"unplug-mid-reply"} << false
                                        << QByteArray("*D") << QByteArray("*DQuorvan Mo") << true;
    // The header length becomes 0x1A = 26, and each record keeps only its ID and name bytes,
    // dropping the seven trailing zeros.
    QTest::newRow("short records")
        << qb5 << QStringList{"list-record-length:26"} << true << QByteArray("*r")
        << "*r" + bytes("021A") + kKitchenRecord.left(26) + kWardRecord.left(26) << false;
    // With length 0x28 = 40, each record is its 26 ID and name bytes padded with 14 zeros.
    QTest::newRow("long records") << qb5 << QStringList{"list-record-length:40"} << true
                                  << QByteArray("*r")
                                  << "*r" + bytes("0228") + kKitchenRecord.left(26) +
                                         QByteArray(14, '\0') + kWardRecord.left(26) +
                                         QByteArray(14, '\0')
                                  << false;
    QTest::newRow("silent after the list echo") << qb5 << QStringList{"silent-after-echo"} << true
                                                << QByteArray("*D*r") << kQB5Id + "*r" << false;
    // replies() checks this row's actions one by one: each is either a 5 ms pause or a single
    // byte.
    QTest::newRow("slow") << qb5 << QStringList{"slow:5"} << false << QByteArray("*D") << kQB5Id
                          << false;
    QTest::newRow("every reply twice") << qb5 << QStringList{"twice"} << false << QByteArray("*D*V")
                                       << kQB5Id + kQB5Id + "*V0122\r\n*V0122\r\n"
                                       << false;
}

// Each row runs twice on fresh engines: once with the input in one write, and once one byte at a
// time. The output, frames and final state must match between the two.
void TestSimEngine::replies() {
    QFETCH(int, model);
    QFETCH(QStringList, faults);
    QFETCH(bool, withList);
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QFETCH(bool, hangUp);

    SimEngine whole = makeEngine(TDeviceEnum(model), faults, withList);
    const SimActions actions = whole.receive(in, 0);
    QCOMPARE(sentBytes(actions), out);
    // Only a hang-up as the final action counts, so a hang-up followed by more output would fail
    // the row.
    const bool hungUp = !actions.isEmpty() && actions.last().kind == SimAction::HangUp;
    QCOMPARE(hungUp, hangUp);
    // The expected 5 ms comes from the only slow row; any new slow row with a different value
    // would fail this check.
    if (whole.faults().slowMs > 0) {
        for (const auto& a : actions)
            QVERIFY(a.kind == SimAction::Pause ? a.ms == 5 : a.bytes.size() == 1);
    }

    // The device must not care how the bytes are split up on the way.
    SimEngine byByte = makeEngine(TDeviceEnum(model), faults, withList);
    SimActions trickled;
    // Every byte gets the same timestamp 0, so no frame time-out can fall between the bytes.
    for (char b : in)
        trickled += byByte.receive(QByteArrayView(&b, 1), 0);
    QCOMPARE(sentBytes(trickled), out);
    QCOMPARE(byByte.frames(), whole.frames());
    QCOMPARE(byByte.state().summary(), whole.state().summary());
}

// Each row feeds one command at time 1000 to an engine holding the two paired transmitters. It
// then gives the expected state summary and a line the log must contain.
void TestSimEngine::stateChanges_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("logLine");

    const int qa5 = int(TDeviceEnum::deQA5), qb5 = int(TDeviceEnum::deQB5),
              qc5 = int(TDeviceEnum::deQC5);
    const QString paired =
        QStringLiteral("list=[Kitchen@0123456789:ABCD:EF00:11,Ward 3 Bed 12 AB@AABBCCDDEE:FF00:"
                       "1122:33]");

    // The four bytes are little-endian: 0x0001FA40 = 65536 + 64064 = 129600.
    QTest::newRow("clock") << qb5 << "*u" + bytes("40FA0100")
                           << paired + " ir=0C01 clock=129600 resets=0 finds=0 boot=0"
                           << "clock set 129600";
    // All ones read as a signed 32-bit value give -1.
    QTest::newRow("clock before 1970")
        << qb5 << "*u" + bytes("FFFFFFFF") << paired + " ir=0C01 clock=-1 resets=0 finds=0 boot=0"
        << "clock set -1";
    QTest::newRow("list write")
        << qb5 << "*s" + bytes("0121") + kLobbyRecord
        << "list=[Lobby@0000000001:0000:0000:02] ir=0C01 clock=- resets=0 finds=0 boot=0"
        << "list written: 1 entries";
    QTest::newRow("empty list write")
        << qb5 << "*s" + bytes("0021") << "list=[] ir=0C01 clock=- resets=0 finds=0 boot=0"
        << "list written: 0 entries";
    // The header promises two records but only one arrives. After the time-out the old pairing
    // stays, and the log reports the write as incomplete.
    QTest::newRow("interrupted list write keeps the list")
        << qb5 << "*s" + bytes("0221") + kLobbyRecord
        << paired + " ir=0C01 clock=- resets=0 finds=0 boot=0"
        << "incomplete list write";
    QTest::newRow("list write to a QA5 is ignored")
        << qa5 << "*s" + bytes("0121") + kLobbyRecord
        << paired + " ir=0C01 clock=- resets=0 finds=0 boot=0"
        << "ignored: QA5 does not know *s";
    QTest::newRow("infrared write")
        << qa5 << "*{" + bytes("0D01") << paired + " ir=0D01 clock=- resets=0 finds=0 boot=0"
        << "ir set 0D 01";
    QTest::newRow("infrared write to a QB5 is ignored")
        << qb5 << "*{" + bytes("0D01") << paired + " ir=0C01 clock=- resets=0 finds=0 boot=0"
        << "ignored: QB5 does not know *{";
    // The write first changes the code to 0F 00; the reset then brings back 0C 01 and counts one
    // reset.
    QTest::newRow("reset restores code 1")
        << qa5 << "*{" + bytes("0F00") + "*}" << paired + " ir=0C01 clock=- resets=1 finds=0 boot=0"
        << "reset";
    QTest::newRow("reset keeps the pairing")
        << qb5 << QByteArray("*}") << paired + " ir=0C01 clock=- resets=1 finds=0 boot=0"
        << "reset";
    QTest::newRow("no reset on a QC5")
        << qc5 << QByteArray("*}") << paired + " ir=0C01 clock=- resets=0 finds=0 boot=0"
        << "ignored: QC5 does not know *}";
    QTest::newRow("find") << qb5 << QByteArray("*X")
                          << paired + " ir=0C01 clock=- resets=0 finds=1 boot=0"
                          << "find";
    // Only boot changes. The find, reset and clock commands after *U leave their counters and the
    // clock untouched.
    QTest::newRow("nothing after the bootloader command")
        << qb5 << "*U*X*}*u" + bytes("40FA0100")
        << paired + " ir=0C01 clock=- resets=0 finds=0 boot=1"
        << "ignored: in bootloader";
    // Only two of the four clock bytes arrive, so the command is still incomplete when the
    // time-out comes.
    QTest::newRow("interrupted clock")
        << qb5 << "*u" + bytes("40FA") << paired + " ir=0C01 clock=- resets=0 finds=0 boot=0"
        << "incomplete command";
}

// Checks that a command stays pending until exactly the frame time-out, then that the deadline is
// cleared and the state and log are as expected.
void TestSimEngine::stateChanges() {
    QFETCH(int, model);
    QFETCH(QByteArray, in);
    QFETCH(QString, state);
    QFETCH(QString, logLine);

    SimEngine engine = makeEngine(TDeviceEnum(model), {}, true);
    int saves = 0;
    engine.onStateChanged = [&saves](const SimState&) { ++saves; };
    QVERIFY(engine.receive(in, 1000).isEmpty());
    // A half-received command waits for its bytes as long as the time-out allows.
    QVERIFY(engine.expire(1000 + engine.frameTimeoutMs - 1).isEmpty());
    const QString before = engine.state().summary();
    engine.expire(1000 + engine.frameTimeoutMs);
    QVERIFY(!engine.deadline());
    QCOMPARE(engine.state().summary(), state);
    // The summary must already match before the time-out, so expiring an incomplete command never
    // changes the state, and complete commands take effect as soon as their last byte arrives.
    QCOMPARE(before, state);
    QVERIFY2(engine.log().contains(logLine), qPrintable(engine.log().join(" | ")));
    // Every change reaches the state file.
    QCOMPARE(saves > 0, state != makeEngine(TDeviceEnum(model), {}, true).state().summary());
}

// The device falls off the bus once half the records are in: nothing of the
// list is taken, and the hang-up comes at that byte, not before.
void TestSimEngine::pulledHalfWayThroughAListWrite() {
    SimEngine engine = makeEngine(TDeviceEnum::deQB5, {"unplug-mid-write"}, true);
    const QString before = engine.state().summary();
    const QByteArray write = "*s" + bytes("0221") + kLobbyRecord + kLobbyRecord;
    // "*s" and the two header bytes make 4, plus one 33-byte Lobby record gives 37; the hang-up
    // must come with byte index 36.
    const qsizetype half = 4 + kLobbyRecord.size(); // header and the first record
    for (qsizetype i = 0; i < write.size(); ++i) {
        // Timestamps rise by 1 ms per byte, which keeps the whole write well inside the frame
        // time-out.
        const SimActions actions = engine.receive(write.mid(i, 1), 1000 + i);
        const bool hungUp = !actions.isEmpty() && actions.last().kind == SimAction::HangUp;
        QVERIFY2(hungUp == (i + 1 == half), qPrintable(QString::number(i)));
        if (hungUp)
            break;
    }
    // The one complete record received before the hang-up is not kept either.
    QCOMPARE(engine.state().summary(), before);
    QVERIFY2(engine.log().contains("unplugged mid-write"), qPrintable(engine.log().join(" | ")));
    // A write to a device without the fault is taken whole.
    SimEngine healthy = makeEngine(TDeviceEnum::deQB5, {}, true);
    // The same write to a healthy engine has no reply and replaces the pairing with the two Lobby
    // entries.
    QVERIFY(healthy.receive(write, 1000).isEmpty());
    QVERIFY(healthy.state().summary() != before);
}

void TestSimEngine::garbageIsNoProtocol() {
    SimEngine engine = makeEngine(TDeviceEnum::deQA5, {"garbage"}, false);
    const QByteArray out = sentBytes(engine.receive("*D*V*|", 0));
    // Three commands give three replies of 16 bytes each, and none of them contains the '*' or
    // newline of a real reply.
    QCOMPARE(out.size(), 3 * 16);
    QVERIFY(!out.contains('*'));
    QVERIFY(!out.contains('\n'));
}

void TestSimEngine::defaultTextsAreRecognised() {
    // The default texts must meet the program's own recognition rules, first
    // rule that matches wins, as identification applies them.
    for (const auto& identity : applicationIdentities()) {
        const QByteArray text = defaultIdText(identity.device).toUpper();
        const DeviceIdentity* matched = nullptr;
        // The !matched test keeps the earliest matching rule, so a later rule whose text also
        // occurs cannot take over.
        for (const DeviceIdentity* rule : recognitionOrder())
            if (!matched && text.contains(rule->matchText))
                matched = rule;
        QVERIFY2(matched == &identity, identity.model);
    }
}

void TestSimEngine::options_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("result"); // model|text|version line|faults|ir, or the error

    // The version line holds the major and minor parts as two hex digits each: 1.34 gives 01 22,
    // and 1.5 gives 01 05.
    QTest::newRow("defaults") << QStringList{} << "QB5|Quorvan Mobil RX QB5|0122||0C01";
    QTest::newRow("model and version")
        << QStringList{"--model", "qa5", "--version", "1.5", "--ir", "disabled"}
        << "QA5|Quorvan Mobil TX QA5|0105||0C00";
    // The --model=QD5 form works as well as a separate value, and a text given with --text keeps
    // its own case.
    QTest::newRow("own text and raw line")
        << QStringList{"--text", "quorvan qd5 custom", "--model=QD5", "--version-line", "1F00x"}
        << "QD5|quorvan qd5 custom|1F00x||0C01";
    // Fault names come back in the engine's own order, not the order they were given on the
    // command line.
    QTest::newRow("faults") << QStringList{"--fault", "slow:20", "--fault=version0:2", "--ir", "4"}
                            << "QB5|Quorvan Mobil RX QB5|0122|version0:2,slow:20|0F01";
    QTest::newRow("unknown model") << QStringList{"--model", "qz5"} << "error: unknown model";
    QTest::newRow("bad version") << QStringList{"--version", "1.x"} << "error: --version needs";
    QTest::newRow("version too high")
        << QStringList{"--version", "16.0"} << "error: --version needs";
    QTest::newRow("unknown fault") << QStringList{"--fault", "sulky"} << "error: unknown fault";
    QTest::newRow("fault without its value")
        << QStringList{"--fault", "slow"} << "error: slow:MS needs";
    QTest::newRow("bad infrared") << QStringList{"--ir", "5"} << "error: --ir takes";
    QTest::newRow("missing value") << QStringList{"--log"} << "error: --log needs a value";
    QTest::newRow("unknown option") << QStringList{"--colour"} << "error: unknown option";
}

void TestSimEngine::options() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, result);

    SimConfig config;
    QString error;
    // Error rows are matched only by the start of the message, after an "error: " prefix is added.
    if (!parseSimOptions(arguments, config, error)) {
        QVERIFY2(("error: " + error).startsWith(result), qPrintable(error));
        return;
    }
    // The two infrared bytes, code then enable, shown as four upper-case hex digits, for example
    // 0C01.
    const QString ir = QString::fromLatin1(QByteArray()
                                               .append(char(config.initial.irCode))
                                               .append(char(config.initial.irEnable))
                                               .toHex()
                                               .toUpper());
    QCOMPARE(QStringList({modelName(config.device.model), QString::fromUtf8(config.device.idText),
                          QString::fromUtf8(config.device.versionLine),
                          config.faults.names().join(','), ir})
                 .join('|'),
             result);
}

// Two engines are set up from the same config; the second must read back, from the state file,
// what the first wrote there.
void TestSimEngine::stateFileKeepsTheDevice() {
    QTemporaryDir dir;
    SimConfig config;
    config.statePath = dir.filePath("state.json");
    config.logPath = dir.filePath("sim.log");
    QString error;

    SimEngine first;
    QVERIFY2(setUpEngine(first, config, error), qPrintable(error));
    // Names are Windows-1252 bytes; the euro sign and an unassigned byte must survive.
    const QByteArray odd = bytes("0121") + bytes("00112233445566778899") + "\x80\x81 caf\xE9" +
                           QByteArray(10, '\0') + QByteArray(7, '\0');
    // One write holds a list write, a clock set, a reset and a find, so every part of the state
    // changes.
    first.receive("*s" + odd + "*u" + bytes("40FA0100") + "*}*X", 0);
    const QString remembered = first.state().summary();

    SimEngine second;
    QVERIFY2(setUpEngine(second, config, error), qPrintable(error));
    QCOMPARE(second.state().summary(), remembered);
    QCOMPARE(second.state().list.at(0).name, QByteArray("\x80\x81 caf\xE9"));

    QFile log(config.logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // The log starts with the received command as upper-case hex bytes separated by spaces (2A 73
    // is "*s"), followed by text lines such as "list written".
    QCOMPARE(lines.at(0).left(15), QByteArray("2A 73 01 21 00 "));
    QVERIFY(lines.contains("list written: 1 entries"));
    QVERIFY(lines.contains("2A 75 40 FA 01 00"));
    QVERIFY(lines.contains("clock set 129600"));
}

void TestSimEngine::listFileFormats() {
    QTemporaryDir dir;
    // A hand-written array in UTF-8 and the configurator's own file in Windows-1252.
    QFile plain(dir.filePath("plain.json"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write(R"([{"Name": "K\u00fcche \u20ac", "ID": "0123456789:abcd:ef00:11"}])");
    plain.close();
    QFile own(dir.filePath("own.json"));
    QVERIFY(own.open(QIODevice::WriteOnly));
    own.write(
        "{\"SuperviserID\":\"\",\"UserID\":\"\",\"Info\":\"x\",\"Location\":\"\",\"DateTime\":"
        "\"2024-01-01T00:00:00.0Z\",\"Transmitters\":[{\"Name\":\"K\xFC"
        "che \x80\",\"ID\":\"0123456789:ABCD:EF00:11\"}]}");
    own.close();

    QList<SimListEntry> a, b;
    QString error;
    QVERIFY2(loadListFile(plain.fileName(), a, error), qPrintable(error));
    QVERIFY2(loadListFile(own.fileName(), b, error), qPrintable(error));
    QCOMPARE(a.size(), 1);
    QCOMPARE(a.at(0).name, QByteArray("K\xFC"
                                      "che \x80"));
    // The ID is lower case in one file and upper case in the other, yet the two loaded lists still
    // compare equal.
    QCOMPARE(a, b);

    QFile bad(dir.filePath("bad.json"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    // An ID of only four hex digits is rejected, and the error names the entry counted from one.
    bad.write(R"([{"Name": "X", "ID": "0123"}])");
    bad.close();
    QVERIFY(!loadListFile(bad.fileName(), a, error));
    QVERIFY2(error.contains("entry 1"), qPrintable(error));
}

QTEST_GUILESS_MAIN(TestSimEngine)
#include "tst_simengine.moc"
