/*
 * Runs qvmobil-cli as a separate process against a simulated device on its own port, and checks
 * its exit status, its JSON or text output and what the device received. Each test builds a
 * SimHarness for one model, sometimes with named faults or a changed version, then calls cli with
 * --port and a command. The tests expect status 0 for success, 1 when the device or a check fails
 * or a command is refused, and 2 for a bad command line or file. Tests of backups point HOME at a
 * fresh folder first, so the copies counted afterwards are only those of that run. Refusals are
 * shown by the frames the device got: none at all, or nothing beyond identification.
 */
#include "CliRun.h"
#include "MarkerFrames.h"
#include "SimHarness.h"
#include "link/ComPort.h"
#include "transmitters/ListBackups.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A file of the given bytes in dir; its path, or empty when it can't be written.
QString fileWith(const QTemporaryDir& dir, const char* name, const QByteArray& content) {
    // A failed open or a short write both give an empty path, which each caller rejects with
    // QVERIFY before the tool is run.
    QFile f(dir.filePath(QString::fromLatin1(name)));
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return {};
    return f.fileName();
}

// The frames the device got from the tool, which may end before its bytes arrive.
QList<QByteArray> framesFromTheTool(SimHarness& sim) {
    // This opening of the port comes after the tool has exited; its marker queues behind whatever
    // bytes are still on their way, so all earlier frames are counted.
    TComPort port;
    port.setPort(sim.portPath());
    port.Open();
    return framesBeforeMarker(sim, port);
}

// The documents folder of the tool started next, and of this process.
void useHome(const QTemporaryDir& home) {
    // Set before cli() starts the process, which inherits this environment from QProcess by
    // default; this process sees the same values when it looks for backups.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
}

// The first frame that begins with *s; empty when the device got no such frame.
QByteArray listWriteFrame(const SimHarness& sim) {
    for (const QByteArray& f : sim.frames())
        if (f.startsWith("*s"))
            return f;
    return {};
}

// Three entries and no other members; the drop-record row expects a message that counts these 3.
void writeListFile3(const QTemporaryDir& dir) {
    QFile f(dir.filePath(QStringLiteral("three.json")));
    if (f.open(QIODevice::WriteOnly))
        f.write(R"({"Transmitters":[{"Name":"Eins","ID":"0123456789:ABCD:EF00:11"},)"
                R"({"Name":"Zwei","ID":"0A0B0C0D0E:0F10:1112:13"},)"
                R"({"Name":"Drei","ID":"1111111111:2222:3333:44"}]})");
}
} // namespace

// Every slot runs the tool once or more; each _data method gives one row per case, with the
// columns its test fetches.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void identify_data();
    void identify();
    void versionProblemIsSaid_data();
    void versionProblemIsSaid();
    void deviceTextReachesNoTerminalAsControls();
    void usageErrors_data();
    void usageErrors();
    void listReadAndWriteBack();
    void listWriteKeepsAndChecks_data();
    void listWriteKeepsAndChecks();
    void backupListAndRestore();
    void refusedListIsNotSent();
    void fileThatIsNoListFileIsRefused_data();
    void fileThatIsNoListFileIsRefused();
    void emptyListOnlyWithAllowEmpty();
    void commandsCheckKindAndFirmware_data();
    void commandsCheckKindAndFirmware();
    void infraredCode();
    void timeAndResetAndFind();
};

// Status is 0 only for the four rows without faults; every fault row ends in 1.
void TestCli::identify_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QStringList>("commands"); // what the device offers
    using D = TDeviceEnum;
    QTest::newRow("QA5") << int(D::deQA5) << QStringList{} << 0 << "QA5"
                         << "identified"
                         << "V1.34" << QStringList{"ir", "reset"};
    QTest::newRow("QB5") << int(D::deQB5) << QStringList{} << 0 << "QB5"
                         << "identified"
                         << "V1.34" << QStringList{"list", "time", "find", "reset"};
    QTest::newRow("QC5") << int(D::deQC5) << QStringList{} << 0 << "QC5"
                         << "identified"
                         << "V1.34" << QStringList{};
    QTest::newRow("QD5") << int(D::deQD5) << QStringList{} << 0 << "QD5"
                         << "identified"
                         << "V1.34" << QStringList{};
    // No answer at all: neither model nor version is known, so device is unknown and version is
    // empty.
    QTest::newRow("silent") << int(D::deQB5) << QStringList{"silent"} << 1 << "unknown"
                            << "not connected"
                            << "" << QStringList{};
    // Recognised from its text, as the window shows it, whatever the version did.
    QTest::newRow("no V echo") << int(D::deQB5) << QStringList{"no-v-echo"} << 1 << "QB5"
                               << "not connected"
                               << "" << QStringList{};
    // A version of 0.0 still names the model, but the state stays reconnecting and the status is
    // 1; the QA5 row shows this holds for another model.
    QTest::newRow("version 0.0") << int(D::deQB5) << QStringList{"version0"} << 1 << "QB5"
                                 << "reconnecting"
                                 << "V0.0" << QStringList{};
    QTest::newRow("QA5 version 0.0") << int(D::deQA5) << QStringList{"version0"} << 1 << "QA5"
                                     << "reconnecting"
                                     << "V0.0" << QStringList{};
    // A reply cut short is reported the same way as silence: device unknown, state not connected.
    QTest::newRow("cut reply") << int(D::deQB5) << QStringList{"cut-reply"} << 1 << "unknown"
                               << "not connected"
                               << "" << QStringList{};
}

void TestCli::identify() {
    QFETCH(int, model);
    QFETCH(QStringList, faults);
    QFETCH(int, status);
    QFETCH(QString, device);
    QFETCH(QString, state);
    QFETCH(QString, version);
    QFETCH(QStringList, commands);
    SimHarness sim(TDeviceEnum(model), faults);
    const Run r = cli({"--port", sim.portPath(), "identify", "--json"});
    QCOMPARE(r.status, status);
    const QJsonObject o = r.json();
    // The port is expected back in every row, the silent ones included.
    QCOMPARE(o["port"].toString(), sim.portPath());
    QCOMPARE(o["device"].toString(), device);
    QCOMPARE(o["state"].toString(), state);
    QCOMPARE(o["version"].toString(), version);
    // toStringList keeps order, so the commands must come in the row's order; a missing member
    // gives an empty list, matching the rows that expect none.
    QCOMPARE(o["commands"].toVariant().toStringList(), commands);
    // These three members are checked only for presence, since no row gives values for them.
    for (const char* key : {"text", "major", "minor"})
        QVERIFY2(o.contains(QLatin1String(key)), key);
    // Exactly 2A 44, then 2A 56.
    QCOMPARE(sim.received().left(4), QByteArray("\x2A\x44\x2A\x56"));
}

// The %1 in says is replaced by the harness's port path, and the message must match the whole of
// stderr after trimming, prefix included.
void TestCli::versionProblemIsSaid_data() {
    QTest::addColumn<QByteArray>("versionLine"); // empty: the model's own
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("says");
    // The port the tool holds itself is no busy port.
    QTest::newRow("unreadable version") << QByteArray("0G22") << QString()
                                        << "The QB5 on %1 answered, but its firmware version "
                                           "could not be read.";
    // An empty versionLine keeps the model's own line, so here only the no-v-echo fault causes the
    // problem.
    QTest::newRow("no version") << QByteArray() << "no-v-echo"
                                << "The QB5 on %1 did not report its firmware version.";
}

void TestCli::versionProblemIsSaid() {
    QFETCH(QByteArray, versionLine);
    QFETCH(QString, fault);
    QFETCH(QString, says);
    // Built from a SimDevice and SimFaults instead of a model, so the version line can be replaced
    // before the harness starts.
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    if (!versionLine.isEmpty())
        device.versionLine = versionLine;
    SimFaults faults;
    // A false return from applyFault fails the row, so a misspelt fault name can never run against
    // a device without it.
    if (!fault.isEmpty())
        QVERIFY(applyFault(faults, fault));
    SimHarness sim(device, faults);
    const Run r = cli({"--port", sim.portPath(), "identify"});
    QCOMPARE(r.status, 1);
    QCOMPARE(QString::fromUtf8(r.err).trimmed(),
             QStringLiteral("qvmobil-cli: ") + says.arg(sim.portPath()));
}

void TestCli::deviceTextReachesNoTerminalAsControls() {
    // A device could retitle or clear the technician's terminal through its text.
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    // Escape sequences and a lone 0x9B byte are appended to the identification text the tool
    // prints.
    device.idText += "\x1b]0;owned\x07\x1b[2J\x9b";
    SimHarness sim(device);
    const Run r = cli({"--port", sim.portPath(), "identify"});
    QVERIFY2(r.out.contains("Text:"), r.out.constData());
    // Each byte of both streams must be a newline or at least 0x20, so tabs and carriage returns
    // fail too; the message gives the byte in hex.
    for (const char c : r.out + r.err)
        QVERIFY2(uchar(c) >= 0x20 || c == '\n', qPrintable(QString::number(uchar(c), 16)));
    // Bytes from 0x80 up pass the loop above, so the UTF-8 form of U+009B is checked separately
    // here.
    QVERIFY2(!r.out.contains("\xc2\x9b"), r.out.constData());
}

// Each malformed command line is expected to end in 2; --help is the one row that ends in 0.
void TestCli::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::newRow("no command") << QStringList{} << 2;
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << 2;
    QTest::newRow("unknown option") << QStringList{"--fast", "identify"} << 2;
    // ir set takes a code; 7 is refused, while infraredCode shows that 3 is accepted.
    QTest::newRow("ir set bad code") << QStringList{"ir", "set", "7"} << 2;
    QTest::newRow("list without verb") << QStringList{"list"} << 2;
    QTest::newRow("help") << QStringList{"--help"} << 0;
}

void TestCli::usageErrors() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QCOMPARE(cli(args).status, status);
}

// Reads one simulated receiver's list into a file, checks that file piece by piece, then writes it
// to a second receiver.
void TestCli::listReadAndWriteBack() {
    SimHarness sim(TDeviceEnum::deQB5);
    // The umlaut shows the encoding: in the file it must be the single byte 0xFC.
    sim.setList({SimListEntry::make("0123456789:ABCD:EF00:11", QString::fromUtf8("Küche")),
                 SimListEntry::make("0A0B0C0D0E:0F10:1112:13", "Flur")});
    QTemporaryDir dir;
    const QString file = dir.filePath("list.json");
    Run r = cli({"--port", sim.portPath(), "list", "read", "-o", file});
    QCOMPARE(r.status, 0);
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The window's list file: compact, Windows-1252, the six members in order.
    const QByteArray bytes = f.readAll();
    QVERIFY2(
        bytes.startsWith(
            R"({"SuperviserID":"","UserID":"","Info":"Quorvan Mobil Configurator","Location":"",)"),
        bytes.constData());
    // DateTime changes from run to run, so only the text before it and the Z that ends it are
    // matched.
    QVERIFY2(bytes.contains(R"(","Location":"","DateTime":")"), bytes.constData());
    // The literal is split after \xfc because a hex escape would also take in the c of che.
    QVERIFY2(bytes.endsWith("Z\",\"Transmitters\":[{\"Name\":\"K\xfc"
                            "che\",\"ID\":\"0123456789:ABCD:EF00:11\"},{\"Name\":\"Flur\",\"ID\":"
                            "\"0A0B0C0D0E:0F10:1112:13\"}]}"),
             bytes.constData());
    f.close();

    // A fresh receiver, so anything it holds afterwards can only have come from the file.
    SimHarness other(TDeviceEnum::deQB5);
    r = cli({"--port", other.portPath(), "--json", "list", "write", file});
    QCOMPARE(r.status, 0);
    // QTRY_COMPARE polls until the simulated receiver holds both entries.
    QTRY_COMPARE(other.list().size(), 2);
    QCOMPARE(other.list()[0].nameText(), QString::fromUtf8("Küche"));
    const QByteArray sent = listWriteFrame(other);
    QCOMPARE(sent.left(4), QByteArray("\x2A\x73\x02\x21"));
    QCOMPARE(sent.size(), 4 + 2 * 33);
}

// check is the value the tool reports after writing, and copyKept says whether exactly one backup
// exists afterwards; the two no-answer rows differ only in --no-backup, which turns a refusal
// ending in 1 into a write ending in 0 that is not checked.
void TestCli::listWriteKeepsAndChecks_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("noBackup");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("check"); // empty: nothing written
    QTest::addColumn<bool>("copyKept");
    QTest::newRow("same") << "" << false << 0 << "same" << true;
    QTest::newRow("receiver drops a record") << "drop-record" << false << 1 << "different" << true;
    QTest::newRow("no answer: refused without a copy")
        << "silent-after-echo" << false << 1 << "" << false;
    QTest::newRow("no answer, --no-backup: written, not checked")
        << "silent-after-echo" << true << 0 << "no-answer" << false;
}

void TestCli::listWriteKeepsAndChecks() {
    QFETCH(QString, fault);
    QFETCH(bool, noBackup);
    QFETCH(int, status);
    QFETCH(QString, check);
    QFETCH(bool, copyKept);
    QTemporaryDir home;
    useHome(home);
    writeListFile3(home);
    SimHarness sim(TDeviceEnum::deQB5);
    // One entry on the receiver before the write, different from the file's three.
    sim.setList({SimListEntry::make("9999999999:8888:7777:66", "Vorher")});
    if (!fault.isEmpty())
        QVERIFY(sim.addFault(fault));
    QStringList args{"--port", sim.portPath(), "--json",
                     "list",   "write",        home.filePath("three.json")};
    if (noBackup)
        args << "--no-backup";
    const Run r = cli(args);
    QCOMPARE(r.status, status);
    const QJsonObject o = r.json();
    QCOMPARE(o["check"].toString(), check);
    // A list frame was sent exactly when the tool reported a check, so the refused row sends none.
    QCOMPARE(listWriteFrame(sim).isEmpty(), check.isEmpty());
    const QStringList backups = listBackups();
    QCOMPARE(backups.size(), copyKept ? 1 : 0);
    // value(0) is empty when there is no copy, so the backup member must then be empty or absent.
    QCOMPARE(o["backup"].toString(), backups.value(0));
    if (fault == QLatin1String("drop-record")) {
        // The receiver dropped one of the three records; the first difference counts 2 of 3, and
        // the error names the kept copy by its file name.
        QCOMPARE(o["differences"].toArray().first().toString(),
                 QStringLiteral("The receiver holds 2 transmitters instead of 3."));
        QVERIFY2(o["error"].toString().contains(QFileInfo(backups[0]).fileName()),
                 qPrintable(o["error"].toString()));
    }
    // Without a copy a reason must be given: in backupError when --no-backup let the write go on,
    // otherwise in error.
    if (!copyKept)
        QVERIFY(!(noBackup ? o["backupError"] : o["error"]).toString().isEmpty());
}

// One simulated receiver serves the read, the write and the restore, so restoring the read's copy
// must bring back the single entry that the write replaced.
void TestCli::backupListAndRestore() {
    QTemporaryDir home;
    useHome(home);
    writeListFile3(home);
    SimHarness sim(TDeviceEnum::deQB5);
    sim.setList({SimListEntry::make("9999999999:8888:7777:66", "Vorher")});
    QCOMPARE(cli({"--port", sim.portPath(), "list", "read"}).status, 0);
    QCOMPARE(cli({"--port", sim.portPath(), "list", "write", home.filePath("three.json")}).status,
             0);
    Run r = cli({"backup", "list", "--json"});
    QCOMPARE(r.status, 0);
    const QJsonArray backups = r.json()["backups"].toArray();
    QCOMPARE(backups.size(), 2);
    // Newest first: the copy before the write, then the one of the read; both of "Vorher".
    QVERIFY(backups[0].toObject()["name"].toString().endsWith("_before-write.json"));
    QVERIFY(backups[1].toObject()["name"].toString().endsWith("_read.json"));
    QCOMPARE(backups[1].toObject()["count"].toInt(), 1);
    r = cli({"backup", "list"});
    // The plain listing shows each name, two spaces, and the number of transmitters.
    QVERIFY2(r.out.contains(backups[1].toObject()["name"].toString().toUtf8() + "  1 transmitters"),
             r.out.constData());

    // By its name alone, the read's copy goes back to the receiver.
    r = cli(
        {"--port", sim.portPath(), "--json", "restore", backups[1].toObject()["name"].toString()});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.json()["check"].toString(), QStringLiteral("same"));
    QCOMPARE(sim.list().size(), 1);
    QCOMPARE(sim.list()[0].nameText(), QStringLiteral("Vorher"));
    // An unknown backup name and a restore without any name are both usage errors with status 2.
    QCOMPARE(cli({"--port", sim.portPath(), "restore", "no-such-backup.json"}).status, 2);
    QCOMPARE(cli({"restore"}).status, 2);
}

// Only the second entry's ID is malformed, yet the whole file is refused with status 1, and the
// bad entry is named on stderr.
void TestCli::refusedListIsNotSent() {
    SimHarness sim(TDeviceEnum::deQB5);
    QTemporaryDir dir;
    const QString file = fileWith(
        dir, "bad.json",
        R"({"Transmitters":[{"Name":"Gut","ID":"0123456789:ABCD:EF00:11"},{"Name":"Kaputt","ID":"xyz"}]})");
    QVERIFY(!file.isEmpty());
    const Run r = cli({"--port", sim.portPath(), "list", "write", file});
    QCOMPARE(r.status, 1);
    QVERIFY(r.err.contains("Kaputt"));
    // Refused before the port was even opened.
    QCOMPARE(framesFromTheTool(sim), QList<QByteArray>{});
}

// why is a fragment that stderr must contain; for an empty Transmitters array the message points
// to --allow-empty, the option emptyListOnlyWithAllowEmpty uses.
void TestCli::fileThatIsNoListFileIsRefused_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("why");
    QTest::newRow("array") << QByteArray(R"([{"Name":"Gut","ID":"0123456789:ABCD:EF00:11"}])")
                           << QByteArray("does not hold");
    QTest::newRow("other object") << QByteArray(R"({"x":1})")
                                  << QByteArray("not a transmitter list");
    QTest::newRow("other member name")
        << QByteArray(R"({"Liste":[{"Name":"Gut","ID":"0123456789:ABCD:EF00:11"}]})")
        << QByteArray("not a transmitter list");
    QTest::newRow("no transmitters")
        << QByteArray(R"({"Transmitters":[]})") << QByteArray("--allow-empty");
}

void TestCli::fileThatIsNoListFileIsRefused() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, why);
    SimHarness sim(TDeviceEnum::deQB5);
    sim.setList(
        {SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:11"), QStringLiteral("Bleibt"))});
    QTemporaryDir dir;
    const QString file = fileWith(dir, "other.json", content);
    QVERIFY(!file.isEmpty());
    const Run r = cli({"--port", sim.portPath(), "list", "write", file});
    // These files end in 2, unlike the bad ID in refusedListIsNotSent, which ends in 1.
    QCOMPARE(r.status, 2);
    QVERIFY2(r.err.contains(file.toUtf8()), r.err.constData());
    QVERIFY2(r.err.contains(why), r.err.constData());
    // Not a single byte reached the device, not even identification, and the entry already there
    // stays.
    QVERIFY(sim.received().isEmpty());
    QCOMPARE(sim.list().size(), 1);
}

// With --allow-empty the empty file is written, which clears the one entry the receiver held.
void TestCli::emptyListOnlyWithAllowEmpty() {
    SimHarness sim(TDeviceEnum::deQB5);
    sim.setList(
        {SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:11"), QStringLiteral("Weg"))});
    QTemporaryDir dir;
    const QString file = fileWith(dir, "empty.json", R"({"Transmitters":[]})");
    QVERIFY(!file.isEmpty());
    const Run r = cli({"--port", sim.portPath(), "--json", "list", "write", file, "--allow-empty"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.json()["count"].toInt(), 0);
    QVERIFY(sim.list().isEmpty());
}

// Each row pairs a model and version with a command the tool must refuse, except QB5 1.27 with
// list read, which passes where 1.26 is refused; ir is refused on a QA5 at 1.33 and on a QB5,
// reset on a QD5 and on a QB5 at 1.33.
void TestCli::commandsCheckKindAndFirmware_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    using D = TDeviceEnum;
    QTest::newRow("list on a QA5") << int(D::deQA5) << 1 << 34 << QStringList{"list", "read"} << 1;
    QTest::newRow("list on QB5 1.26")
        << int(D::deQB5) << 1 << 26 << QStringList{"list", "read"} << 1;
    QTest::newRow("list on QB5 1.27")
        << int(D::deQB5) << 1 << 27 << QStringList{"list", "read"} << 0;
    QTest::newRow("time on a QC5") << int(D::deQC5) << 1 << 34 << QStringList{"time", "set"} << 1;
    QTest::newRow("ir on QA5 1.33") << int(D::deQA5) << 1 << 33 << QStringList{"ir", "get"} << 1;
    QTest::newRow("ir on a QB5") << int(D::deQB5) << 1 << 34 << QStringList{"ir", "get"} << 1;
    QTest::newRow("reset on a QD5")
        << int(D::deQD5) << 1 << 34 << QStringList{"reset", "--yes"} << 1;
    QTest::newRow("reset on QB5 1.33")
        << int(D::deQB5) << 1 << 33 << QStringList{"reset", "--yes"} << 1;
}

void TestCli::commandsCheckKindAndFirmware() {
    QFETCH(int, model);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    SimHarness sim{TDeviceEnum(model)};
    sim.setVersion(major, minor);
    // --port goes first, ahead of the command and its options.
    const Run r = cli(QStringList{"--port", sim.portPath()} + args);
    QCOMPARE(r.status, status);
    // Only refusals are checked further; the one accepted row is judged by its status alone.
    if (status != 0) {
        QVERIFY(!r.err.isEmpty());
        // Refused: nothing but the identification reached the device.
        QCOMPARE(framesFromTheTool(sim), (QList<QByteArray>{"*D", "*V"}));
    }
}

// Sets code 3 on a QA5, then reads it back in a second run; the last frame of each run must equal
// a fixed frame.
void TestCli::infraredCode() {
    SimHarness sim(TDeviceEnum::deQA5);
    Run r = cli({"--port", sim.portPath(), "--json", "ir", "set", "3"});
    QCOMPARE(r.status, 0);
    QCOMPARE(sim.frames().last(), QByteArray("\x2A\x7B\x0E\x01"));
    r = cli({"--port", sim.portPath(), "--json", "ir", "get"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.json()["ir"].toString(), QStringLiteral("3"));
    QCOMPARE(sim.frames().last(), QByteArray("\x2A\x7C"));
}

// The QTRY_ checks poll the simulated state until it shows the clock set and the counts raised.
void TestCli::timeAndResetAndFind() {
    SimHarness sim(TDeviceEnum::deQB5);
    QCOMPARE(cli({"--port", sim.portPath(), "time", "set"}).status, 0);
    QTRY_VERIFY(sim.state().clock.has_value());
    // Without --yes and without a terminal, nothing is reset.
    QCOMPARE(cli({"--port", sim.portPath(), "reset"}).status, 2);
    // Compared at once after the refused reset, since no reset may arrive at all.
    QCOMPARE(sim.state().resetCount, 0);
    QCOMPARE(cli({"--port", sim.portPath(), "reset", "--yes"}).status, 0);
    QTRY_COMPARE(sim.state().resetCount, 1);
    QCOMPARE(cli({"--port", sim.portPath(), "find"}).status, 0);
    QTRY_COMPARE(sim.state().findCount, 1);
    // The find frame is the last the device got, so nothing followed it.
    QCOMPARE(sim.frames().last(), QByteArray("\x2A\x58"));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
