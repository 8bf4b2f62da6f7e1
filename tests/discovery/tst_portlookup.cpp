// The port lookup's pure parts: markers, the key walk, the order of the
// availability filter, the new-port difference and the event names.
#include "discovery/ComponentUSB.h"
#include "discovery/PortLookup.h"

#include <QtTest>

namespace {
// Messages of the qv.discovery category caught by collect; it is shared at namespace scope, so
// each test that reads it clears it first.
QStringList traced;
// Message handler for qInstallMessageHandler: it keeps only messages whose category is exactly
// "qv.discovery" and drops every other message instead of passing it on.
void collect(QtMsgType, const QMessageLogContext& ctx, const QString& msg) {
    if (qstrcmp(ctx.category, "qv.discovery") == 0)
        traced << msg;
}

UsbIdentityKey key(const QString& name, const QList<UsbInstance>& instances) {
    return UsbIdentityKey{name, instances};
}
} // namespace

class TestPortLookup : public QObject {
    Q_OBJECT
private slots:
    void hexValueAfter_data();
    void hexValueAfter();
    void keyWalk_data();
    void keyWalk();
    void traceLinesOnlyWhenEnabled();
    void availabilityFilterReverses_data();
    void availabilityFilterReverses();
    void listNewPorts_data();
    void listNewPorts();
    void eventNames_data();
    void eventNames();
    void productProperty_data();
    void productProperty();
    void portNamesAreBare();
};

// Each row gives a marker, a text and the value expected, where 0 means the read failed: the
// marker is missing, the marker is in lower case, or a character that is not a hex digit sits
// within the four after the marker. Fewer than four at the end are read as they are ("PID_2F"
// gives 0x2F), and a fifth digit is ignored ("VID_3A5D9" gives 0x3A5D).
void TestPortLookup::hexValueAfter_data() {
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    // One device path serves both the vid and the pid rows, so both markers are read from the same
    // string.
    const QString path = QStringLiteral(
        "\\\\?\\USB#VID_3A5D&PID_8003#QB5-0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    QTest::newRow("vid") << "VID_" << path << 0x3A5D;
    QTest::newRow("pid") << "PID_" << path << 0x8003;
    QTest::newRow("lower-case markers are not found")
        << "VID_" << QStringLiteral("\\\\?\\usb#vid_3a5d&pid_8003#x#{}") << 0;
    // Only the marker must be upper case; digits of either case parse, so "800b" gives 0x800B.
    QTest::newRow("lower-case digits count") << "PID_"
                                             << "USB#VID_3a5d&PID_800b#" << 0x800B;
    QTest::newRow("first occurrence") << "VID_"
                                      << "VID_03EB VID_3A5D" << 0x03EB;
    QTest::newRow("fewer than four at the end") << "PID_"
                                                << "VID_3A5D&PID_2F" << 0x2F;
    QTest::newRow("nothing after marker") << "PID_"
                                          << "VID_3A5D&PID_" << 0;
    QTest::newRow("not hex") << "VID_"
                             << "VID_3G5D&PID_8003" << 0;
    // The '&' falls among the four characters after "VID_", so the whole read fails rather than
    // stopping at "3A".
    QTest::newRow("separator inside the four") << "VID_"
                                               << "VID_3A&PID_8003" << 0;
    QTest::newRow("sign is not hex") << "VID_"
                                     << "VID_-3A5" << 0;
    QTest::newRow("blank is not hex") << "VID_"
                                      << "VID_ 3A5" << 0;
    QTest::newRow("0x prefix is not hex") << "VID_"
                                          << "VID_0x3A" << 0;
    QTest::newRow("no marker") << "VID_"
                               << "ttyACM0" << 0;
    QTest::newRow("only four are read") << "VID_"
                                        << "VID_3A5D9" << 0x3A5D;
}

void TestPortLookup::hexValueAfter() {
    QFETCH(QString, marker);
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(HexValueAfter(marker, text), value);
}

// Each row gives the keys, the id text searched for, the list before the call, whether it is
// cleared first, and the list expected after.
void TestPortLookup::keyWalk_data() {
    QTest::addColumn<QList<UsbIdentityKey>>("keys");
    QTest::addColumn<QString>("idText");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<bool>("clearFirst");
    QTest::addColumn<QStringList>("after");

    // The keys the rows share: keys without ports, a key with an "&MI_00" suffix that holds the
    // ports, and keys whose instances list several ports or an empty name.
    const QList<UsbIdentityKey> keys{
        key("VID_03EB&PID_2FE6", {{"1-4", {}}}),
        key("VID_046D&PID_C077", {{"1-2", {}}}),
        key("VID_3A5D&PID_8003", {{"1-1", {}}, {"QB5-0002", {}}}),
        key("VID_3A5D&PID_8003&MI_00", {{"1-1", {"ttyACM3"}}, {"QB5-0002", {"ttyACM0"}}}),
        key("VID_3A5D&PID_8004", {{"QA5-7", {"ttyACM1", "ttyACM2"}}}),
        key("VID_3A5D&PID_8004&MI_02", {{"QA5-9", {"ttyACM1", ""}}}),
    };
    // The search matches both the plain key and its "&MI_00" key, but only the latter has ports;
    // instances are walked in stored order, so "1-1" gives ttyACM3 before "QB5-0002" gives
    // ttyACM0, and "old" is gone because clearFirst is true.
    QTest::newRow("interface keys are matched, instances in order")
        << keys << "VID_3A5D&PID_8003" << QStringList{"old"} << true
        << QStringList{"ttyACM3", "ttyACM0"};
    // Without clearing, ports are appended after "ttyACM0": the key and its "&MI_02" sibling each
    // add ttyACM1, and the empty name adds nothing.
    QTest::newRow("appends, keeps duplicates, skips empty names")
        << keys << "VID_3A5D&PID_8004" << QStringList{"ttyACM0"} << false
        << QStringList{"ttyACM0", "ttyACM1", "ttyACM2", "ttyACM1"};
    // The leading "USB\\" is skipped because the search begins at "VID_"; the "&MI_00" tail still
    // leads to the same ports.
    QTest::newRow("search starts at VID_")
        << keys << "USB\\VID_3A5D&PID_8003&MI_00" << QStringList{} << true
        << QStringList{"ttyACM3", "ttyACM0"};
    // The lower-case key name matches because the key is upper-cased before the comparison.
    QTest::newRow("key compared in upper case, search text as given")
        << QList<UsbIdentityKey>{key("vid_3a5d&pid_800b", {{"x", {"ttyACM5"}}})}
        << "VID_3A5D&PID_800B" << QStringList{} << true << QStringList{"ttyACM5"};
    // The search text is not upper-cased, so no key matches and the list is left as it was.
    QTest::newRow("lower-case search text matches nothing")
        << keys << "vid_3a5d&pid_8003" << QStringList{"ttyACM9"} << false << QStringList{"ttyACM9"};
    QTest::newRow("no keys: cleared list stays empty")
        << QList<UsbIdentityKey>{} << "VID_3A5D&PID_8003" << QStringList{"ttyACM0"} << true
        << QStringList{};
}

void TestPortLookup::keyWalk() {
    QFETCH(QList<UsbIdentityKey>, keys);
    QFETCH(QString, idText);
    QFETCH(QStringList, before);
    QFETCH(bool, clearFirst);
    QFETCH(QStringList, after);
    QStringList list = before;
    AddComPortsFromKeys(list, idText, clearFirst, keys);
    QCOMPARE(list, after);
}

// With qv.discovery debug output off, the walk logs nothing. Once a filter rule enables it, each
// key compared logs one line with the search text and the key between '#' signs, and a last line
// ends with the id that matched, giving three lines for the two keys here.
void TestPortLookup::traceLinesOnlyWhenEnabled() {
    const QList<UsbIdentityKey> keys{key("VID_046D&PID_C077", {{"1-2", {}}}),
                                     key("VID_3A5D&PID_8003", {{"1-1", {"ttyACM0"}}})};
    traced.clear();
    // The previous handler is kept so that it can be put back after the second walk.
    const auto previous = qInstallMessageHandler(collect);
    QStringList list;
    AddComPortsFromKeys(list, "VID_3A5D&PID_8003", true, keys);
    QVERIFY(traced.isEmpty());

    QLoggingCategory::setFilterRules(QStringLiteral("qv.discovery.debug=true"));
    AddComPortsFromKeys(list, "VID_3A5D&PID_8003", true, keys);
    // The rules and the handler are reset before any comparison, so a failing check, which leaves
    // the function, cannot leave them installed.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    QCOMPARE(traced.size(), 3);
    QCOMPARE(traced[0],
             QStringLiteral("Searchstr: #VID_3A5D&PID_8003# Schlüssel: #VID_046D&PID_C077#"));
    QCOMPARE(traced[1],
             QStringLiteral("Searchstr: #VID_3A5D&PID_8003# Schlüssel: #VID_3A5D&PID_8003#"));
    QVERIFY(traced[2].endsWith(QStringLiteral("VID_3A5D&PID_8003")));
}

void TestPortLookup::availabilityFilterReverses_data() {
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QStringList>("unavailable");
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("all available: reversed")
        << QStringList{"ttyACM0", "ttyACM1", "ttyACM2"} << QStringList{}
        << QStringList{"ttyACM2", "ttyACM1", "ttyACM0"};
    QTest::newRow("busy one left out")
        << QStringList{"ttyACM0", "ttyACM1", "ttyACM2"} << QStringList{"ttyACM1"}
        << QStringList{"ttyACM2", "ttyACM0"};
    QTest::newRow("duplicates both kept")
        << QStringList{"ttyACM0", "ttyACM4", "ttyACM0"} << QStringList{}
        << QStringList{"ttyACM0", "ttyACM4", "ttyACM0"};
    QTest::newRow("nothing left") << QStringList{"ttyACM0"} << QStringList{"ttyACM0"}
                                  << QStringList{};
    QTest::newRow("empty") << QStringList{} << QStringList{} << QStringList{};
}

void TestPortLookup::availabilityFilterReverses() {
    QFETCH(QStringList, list);
    QFETCH(QStringList, unavailable);
    QFETCH(QStringList, kept);
    QStringList walk; // every entry is tested, from the last to the first
    for (auto it = list.crbegin(); it != list.crend(); ++it)
        walk << *it;
    QStringList asked;
    // KeepAvailablePorts asks the probe once per entry, from last to first, and keeps the entries
    // in that order, so a fully available list comes back reversed. The "duplicates" row only
    // looks unchanged because that list reads the same backwards.
    KeepAvailablePorts(list, [&](const QString& p) {
        asked << p;
        return !unavailable.contains(p);
    });
    QCOMPARE(list, kept);
    QCOMPARE(asked, walk);
}

// Expected: found minus known, compared without regard to case. Each known entry removes at most
// one found entry, the order of found is kept, and known entries that are not found are ignored.
void TestPortLookup::listNewPorts_data() {
    QTest::addColumn<QStringList>("found");
    QTest::addColumn<QStringList>("known");
    QTest::addColumn<QStringList>("result");
    QTest::newRow("new one") << QStringList{"ttyACM1", "ttyACM0"} << QStringList{"ttyACM0"}
                             << QStringList{"ttyACM1"};
    QTest::newRow("case ignored") << QStringList{"ttyACM0", "ttyACM1"} << QStringList{"TTYACM1"}
                                  << QStringList{"ttyACM0"};
    // The single known "ttyACM0" removes only the first ttyACM0, which leaves ttyACM2, ttyACM0.
    QTest::newRow("one removed per known entry")
        << QStringList{"ttyACM0", "ttyACM2", "ttyACM0"} << QStringList{"ttyACM0"}
        << QStringList{"ttyACM2", "ttyACM0"};
    QTest::newRow("known but gone")
        << QStringList{"ttyACM2"} << QStringList{"ttyACM0", "ttyACM2"} << QStringList{};
    QTest::newRow("order of found kept")
        << QStringList{"ttyACM9", "ttyACM3", "ttyACM5"} << QStringList{"ttyACM3"}
        << QStringList{"ttyACM9", "ttyACM5"};
    QTest::newRow("nothing known")
        << QStringList{"ttyACM0"} << QStringList{} << QStringList{"ttyACM0"};
}

void TestPortLookup::listNewPorts() {
    QFETCH(QStringList, found);
    QFETCH(QStringList, known);
    QFETCH(QStringList, result);
    // The "stale" seed shows that ListNewPorts replaces the output list instead of appending to
    // it.
    QStringList out{"stale"};
    ListNewPorts(found, known, out);
    QCOMPARE(out, result);
}

// vid and pid are written as four upper-case hex digits, so 0x03eb becomes "03EB". A '#' or '\\'
// in the instance becomes '_', so the instance adds no separators to the path.
void TestPortLookup::eventNames_data() {
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::addColumn<QString>("instance");
    QTest::addColumn<QString>("name");
    QTest::newRow("serial")
        << 0x3A5D << 0x8003 << "QB5-0001"
        << "\\\\?\\USB#VID_3A5D&PID_8003#QB5-0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    QTest::newRow("leading zeros, upper case")
        << 0x03eb << 0x2fe6 << "1-1.2"
        << "\\\\?\\USB#VID_03EB&PID_2FE6#1-1.2#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    QTest::newRow("separator in a serial")
        << 0x3A5D << 0x800B << "A#B\\C"
        << "\\\\?\\USB#VID_3A5D&PID_800B#A_B_C#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

void TestPortLookup::eventNames() {
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(QString, instance);
    QFETCH(QString, name);
    const QString made = usbDeviceInterfaceName(vid, pid, instance);
    QCOMPARE(made, name);
    // Reading the made name back with HexValueAfter checks that the two functions agree on the
    // format.
    QCOMPARE(HexValueAfter("VID_", made), vid);
    QCOMPARE(HexValueAfter("PID_", made), pid);
}

// The product string is vid/pid with an optional third part, in hex without leading zeros. It
// fails with fewer than two parts, with a character that is not a hex digit, or with a value
// longer than four digits, such as "13a5d".
void TestPortLookup::productProperty_data() {
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::newRow("usual") << "3a5d/8003/100" << true << 0x3A5D << 0x8003;
    QTest::newRow("no leading zeros") << "3eb/2fe6/0" << true << 0x03EB << 0x2FE6;
    QTest::newRow("no bcd") << "3a5d/800b" << true << 0x3A5D << 0x800B;
    QTest::newRow("one part") << "3a5d" << false << 0 << 0;
    QTest::newRow("not hex") << "3a5z/8003/100" << false << 0 << 0;
    QTest::newRow("too big") << "13a5d/8003/100" << false << 0 << 0;
    QTest::newRow("empty") << "" << false << 0 << 0;
}

void TestPortLookup::productProperty() {
    QFETCH(QString, product);
    QFETCH(bool, ok);
    QFETCH(int, vid);
    QFETCH(int, pid);
    int32_t v = 0, p = 0;
    // v and p are compared only on success; the rows fix nothing about what they hold after a
    // failure.
    QCOMPARE(parseUsbProduct(product, v, p), ok);
    if (ok) {
        QCOMPARE(v, vid);
        QCOMPARE(p, pid);
    }
}

void TestPortLookup::portNamesAreBare() {
    // A name that climbs out of /dev is never opened.
    QVERIFY(!ComPortAvailable(QStringLiteral("../dev/null")));
    QVERIFY(!ComPortAvailable(QString()));
    // Something that is not a device is no port.
    QTemporaryFile file;
    // open() creates the temporary file; without it, fileName() would name no existing file and
    // the check below would prove nothing about regular files.
    QVERIFY(file.open());
    QVERIFY(!ComPortAvailable(file.fileName()));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestPortLookup)
#include "tst_portlookup.moc"
