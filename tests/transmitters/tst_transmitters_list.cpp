// The paired-transmitter list: its serial-number text form, its code page,
// and the read and write exchanges with a receiver on a pseudo-terminal.

#include "PtyPeer.h"
#include "transmitters/CallerListProtocol.h"
#include "transmitters/Cp1252.h"

#include <QtTest>
#include <chrono>

namespace {
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// One list record as a receiver sends it: serial, name field, tail.
QByteArray record(const char* serialHex, const QByteArray& name, int length = 33,
                  char tail = '\0') {
    QByteArray r = hex(serialHex);
    r += name.left(16);
    // Zeros fill the name field up to offset 26 (10 serial bytes plus 16 name bytes); a
    // 16-character name leaves no zero at all, which the row "without a zero byte" relies on.
    while (r.size() < 26)
        r += '\0';
    // Bytes past offset 26 take the tail value, so the default 33 adds 7 tail bytes; left(length)
    // then also cuts records shorter than 26, as in the length-25 row.
    while (r.size() < length)
        r += tail;
    return r.left(length);
}

} // namespace

// Readable failure output for list comparisons.
char* toString(const TSubscriberData& e) {
    // QtTest calls this overload when a QCOMPARE of entries or lists fails, and frees the qstrdup
    // copy itself.
    return qstrdup(
        QByteArray(e.SerialNum + " \"" + e.Name + "\" status " + QByteArray::number(int(e.Status)))
            .constData());
}

namespace {
// Builds an entry from the serial's text form and raw name bytes, the form a parsed or to-be-sent
// entry takes.
TSubscriberData entry(const QByteArray& serial, const QByteArray& name) {
    TSubscriberData e;
    e.SerialNum = serial;
    e.Name = name;
    return e;
}

// A receiver holding n transmitters 0000000000:0000:0000:00 ... with names "T<i>".
QByteArray manyRecords(int n) {
    QByteArray bytes;
    for (int i = 0; i < n; ++i) {
        QByteArray r = record("00000000000000000000", "T" + QByteArray::number(i));
        // Byte 9 is the serial's last byte, so each record gets its own serial: i = 26 gives
        // 0000000000:0000:0000:1A. No caller passes more than 256, so char(i) holds every i.
        r[9] = char(i);
        bytes += r;
    }
    return bytes;
}
TSubscriberList manyEntries(int n) {
    TSubscriberList list;
    // Mirrors manyRecords entry for entry, with nine zero bytes plus byte i turned into text, so
    // the 255-entry read and write rows expect the same list.
    for (int i = 0; i < n; ++i)
        list.append(
            entry(BytesToSerialNum(QByteArray(9, '\0') + char(i)), "T" + QByteArray::number(i)));
    return list;
}

// Short time-outs: these exchanges don't depend on the real ones.
} // namespace

class TestTransmitterList : public QObject {
    Q_OBJECT
private slots:
    void serialText_data();
    void serialText();
    void serialRoundTrip();
    void codePage_data();
    void codePage();
    void codePageRoundTripsEveryByte();

    void read_data();
    void read();
    void readStopsWhenThePortClosesDuringTheWait();
    void headerWaitEndsAfterTheRealReadTimeout();

    void write_data();
    void write();
    void refusedListSendsNothing_data();
    void refusedListSendsNothing();
    void writeReportsLinkFailure();
    void cutNamesAreNamed();
};

// Only 23 characters in the layout of 10, 4, 4 and 2 hex digits with colons between them are
// accepted; each refused row breaks that in one way, and its bytes stay empty because serialText
// never compares them.
void TestTransmitterList::serialText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("bytes");
    // The 20 digits give 10 bytes; the accepted text splits them 10, 4, 4 and 2 digits between
    // colons.
    const QByteArray bytes = hex("0123456789ABCDEF0011");
    QTest::newRow("text form") << QByteArray("0123456789:ABCD:EF00:11") << true << bytes;
    QTest::newRow("lower case") << QByteArray("0123456789:abcd:ef00:11") << true << bytes;
    // Read by position alone, each of these would be another transmitter.
    QTest::newRow("other separators")
        << QByteArray("0123456789-ABCD.EF00 11") << false << QByteArray();
    // The length of a valid ID, 23, but with hex digits where the colons belong.
    QTest::newRow("hex digits for separators")
        << QByteArray("0123456789ABCDEF0011223") << false << QByteArray();
    QTest::newRow("one colon misplaced")
        << QByteArray("0123456789A:BCD:EF00:11") << false << QByteArray();
    QTest::newRow("20 digits, no colons")
        << QByteArray("0123456789ABCDEF0011") << false << QByteArray();
    QTest::newRow("tail after the ID")
        << QByteArray("0123456789:ABCD:EF00:11ZZ") << false << QByteArray();
    QTest::newRow("last pair one digit")
        << QByteArray("0123456789:ABCD:EF00:1") << false << QByteArray();
    QTest::newRow("last pair empty")
        << QByteArray("0123456789:ABCD:EF00:") << false << QByteArray();
    QTest::newRow("cut in the middle")
        << QByteArray("0123456789:ABCD:EF0") << false << QByteArray();
    QTest::newRow("non-hex digit")
        << QByteArray("01234567G9:ABCD:EF00:11") << false << QByteArray();
    QTest::newRow("space in a pair")
        << QByteArray("0123456789:AB D:EF00:11") << false << QByteArray();
    QTest::newRow("sign in a pair")
        << QByteArray("+123456789:ABCD:EF00:11") << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
}

void TestTransmitterList::serialText() {
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QFETCH(QByteArray, bytes);
    // An empty optional means refused; the bytes are read only when a value exists, since
    // dereferencing an empty optional is undefined.
    const auto raw = SerialNumToBytes(text);
    QCOMPARE(raw.has_value(), valid);
    if (valid)
        QCOMPARE(*raw, bytes);
}

void TestTransmitterList::serialRoundTrip() {
    // One known value checks the upper-case output; the loop then checks all-zero, all-0xFF and
    // mixed bytes for the 23-character length and for both text and lower-case text parsing back
    // to the same 10 bytes.
    QCOMPARE(BytesToSerialNum(hex("0123456789ABCDEF0011")), QByteArray("0123456789:ABCD:EF00:11"));
    for (const QByteArray& raw :
         {QByteArray(10, '\0'), QByteArray(10, '\xFF'), hex("A5003CFF7E0180FE10EF")}) {
        const QByteArray text = BytesToSerialNum(raw);
        QCOMPARE(text.size(), 23);
        QCOMPARE(SerialNumToBytes(text).value_or(QByteArray()), raw);
        QCOMPARE(SerialNumToBytes(text.toLower()).value_or(QByteArray()), raw);
    }
}

// roundTrip is false where characters outside the code page become '?', because decoding "a?b"
// cannot restore them.
void TestTransmitterList::codePage_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("roundTrip");
    QTest::newRow("ascii") << QStringLiteral("Kitchen 2") << QByteArray("Kitchen 2") << true;
    QTest::newRow("latin-1 part") << QStringLiteral("Müller ÿ") << hex("4DFC6C6C657220FF") << true;
    // These characters lie in the 0x80 to 0x9F block, where Windows-1252 differs from Latin-1.
    QTest::newRow("euro and quotes") << QStringLiteral("€ „x“ Œ") << hex("8020847893208C") << true;
    QTest::newRow("not in the code page") << QStringLiteral("a漢b") << QByteArray("a?b") << false;
    // The emoji is a surrogate pair, two QChars, yet it must give a single '?'.
    QTest::newRow("outside the BMP is one character")
        << QStringLiteral("a\U0001F600b") << QByteArray("a?b") << false;
}

void TestTransmitterList::codePage() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, roundTrip);
    QCOMPARE(stringToCp1252(text), bytes);
    if (roundTrip)
        QCOMPARE(cp1252ToString(bytes), text);
}

// Each of the 256 bytes must decode to one QChar and encode back to itself, including the bytes
// Windows-1252 leaves undefined.
void TestTransmitterList::codePageRoundTripsEveryByte() {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    const QString text = cp1252ToString(all);
    QCOMPARE(text.size(), 256);
    QCOMPARE(text.at(0x80), QChar(0x20AC));
    QCOMPARE(text.at(0x9F), QChar(0x0178));
    QCOMPARE(stringToCp1252(text), all);
}

// ---- reading ----

void TestTransmitterList::read_data() {
    // Each step pairs the bytes the peer waits for with its answer: the "*r" echo, then a header
    // of entry count and record length, so 0121 announces one record of 0x21 = 33 bytes.
    QTest::addColumn<QList<PtyPeer::Step>>("script");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<TSubscriberList>("expected");

    const QByteArray echo("*r");
    const TSubscriberList none;
    const auto reply = [&](const QByteArray& body) {
        return QList<PtyPeer::Step>{{echo, echo + body}};
    };
    const TSubscriberData kitchen = entry("0123456789:ABCD:EF00:11", "Kitchen");

    // A count of 0 with a valid record length succeeds with an empty list.
    QTest::newRow("no transmitters") << reply(hex("0021")) << true << none;
    QTest::newRow("one transmitter")
        << reply(hex("0121") + record("0123456789ABCDEF0011", "Kitchen")) << true
        << TSubscriberList{kitchen};
    // 255 is the largest count one header byte holds.
    QTest::newRow("255 transmitters")
        << reply(hex("FF21") + manyRecords(255)) << true << manyEntries(255);
    // The name field is all 16 bytes with no zero, and the 'x' tail must not become part of the
    // name.
    QTest::newRow("16-character name without a zero byte")
        << reply(hex("0121") + record("0123456789ABCDEF0011", "ABCDEFGHIJKLMNOP", 33, 'x')) << true
        << TSubscriberList{entry("0123456789:ABCD:EF00:11", "ABCDEFGHIJKLMNOP")};
    // With 40-byte records the parser must step by the header's length, or the second serial would
    // begin inside the first record's 14 tail bytes.
    QTest::newRow("record length 40")
        << reply(hex("0228") + record("0123456789ABCDEF0011", "Kitchen", 40, 'x') +
                 record("FFEEDDCCBBAA99887766", "Hall", 40, 'y'))
        << true << TSubscriberList{kitchen, entry("FFEEDDCCBB:AA99:8877:66", "Hall")};
    // 26 is the smallest length that holds the 10 serial bytes and the 16-byte name field; 25 is
    // refused below.
    QTest::newRow("record length 26: serial and name only")
        << reply(hex("011A") + record("0123456789ABCDEF0011", "Kitchen", 26)) << true
        << TSubscriberList{kitchen};
    QTest::newRow("record length 25 refused")
        << reply(hex("0119") + record("0123456789ABCDEF0011", "Kitchen", 25)) << false << none;
    QTest::newRow("record length 0 refused") << reply(hex("0100")) << false << none;
    // The header promises two records but only 4 bytes of the second arrive; the complete first
    // record must be dropped too, as the expected list is empty.
    QTest::newRow("reply cut off mid-record")
        << reply(hex("0221") + record("0123456789ABCDEF0011", "Kitchen") + hex("FFEEDDCC")) << false
        << none;
    QTest::newRow("header of one byte") << reply(hex("01")) << false << none;
    // The reply starts with other bytes than the request's echo.
    QTest::newRow("wrong echo")
        << QList<PtyPeer::Step>{{echo, "*s" + hex("0121") + record("0123456789ABCDEF0011", "K")}}
        << false << none;
    QTest::newRow("silent receiver") << QList<PtyPeer::Step>{} << false << none;
    // Rows named unplugged end with a step whose third field is true, after a record cut short or
    // right after the echo.
    QTest::newRow("unplugged mid-record")
        << QList<PtyPeer::Step>{{echo, echo + hex("0221") + record("0123456789ABCDEF0011", "K")},
                                {{}, {}, true}}
        << false << none;
    QTest::newRow("unplugged after the echo")
        << QList<PtyPeer::Step>{{echo, echo}, {{}, {}, true}} << false << none;
}

void TestTransmitterList::read() {
    QFETCH(QList<PtyPeer::Step>, script);
    QFETCH(bool, ok);
    QFETCH(TSubscriberList, expected);

    PtyPeer peer(script);
    QVERIFY(peer.ok());
    TComPort port;
    openOn(port, peer);

    // A list from an earlier read must never survive.
    TSubscriberList list{entry("0000000000:0000:0000:00", "stale")};
    int events = 0;
    // Success must match ok, and a failure must leave the list empty, neither stale nor partial;
    // the callback here only counts calls.
    QCOMPARE(readCallerList(port, list, [&] { ++events; }), ok);
    QCOMPARE(list.size(), expected.size());
    QCOMPARE(list, expected);
    // The peer must have received exactly the two-byte request and nothing more, so no retry was
    // sent.
    QCOMPARE(peer.received(), QByteArray("*r"));
    for (const auto& e : list)
        QCOMPARE(e.Status, sOff);
}

void TestTransmitterList::readStopsWhenThePortClosesDuringTheWait() {
    // The receiver is pulled while the header wait lets other handlers run.
    // With the real time-outs: a wait that went on to its end would take 3 s.
    PtyPeer peer(QList<PtyPeer::Step>{{"*r", "*r"}});
    QVERIFY(peer.ok());
    TComPort port;
    port.setPort(peer.slavePath());
    port.Open();
    TSubscriberList list;
    int events = 0;
    const auto start = std::chrono::steady_clock::now();
    // The callback closes the port on its first call during the header wait; readCallerList must
    // notice at its next check and return false.
    QVERIFY(!readCallerList(port, list, [&] {
        ++events;
        port.Close();
    }));
    const auto waited = std::chrono::steady_clock::now() - start;
    QVERIFY(list.isEmpty());
    QCOMPARE(events, 1); // stopped at its next look, not at its end
    QVERIFY(waited < std::chrono::milliseconds(1500));
}

void TestTransmitterList::headerWaitEndsAfterTheRealReadTimeout() {
    // A receiver that echoes and then stays silent must not hang the program.
    PtyPeer peer(QList<PtyPeer::Step>{{"*r", "*r"}});
    QVERIFY(peer.ok());
    TComPort port;
    port.setPort(peer.slavePath());
    port.Open();
    TSubscriberList list;
    int events = 0;
    const auto start = std::chrono::steady_clock::now();
    QVERIFY(!readCallerList(port, list, [&] { ++events; }));
    const auto waited = std::chrono::steady_clock::now() - start;
    QVERIFY(list.isEmpty());
    // The read time-out for two bytes (3020 ms), and not much more.
    QVERIFY(waited >= std::chrono::milliseconds(3020));
    QVERIFY(waited < std::chrono::milliseconds(4500));
    QVERIFY(events > 10); // the window stayed alive meanwhile
}

// ---- writing ----

void TestTransmitterList::write_data() {
    // The expected bytes are the four-byte request header with count and record length 0x21, then
    // 33 bytes per entry: 10 serial bytes, the 16-byte name field and 7 zeros.
    QTest::addColumn<TSubscriberList>("list");
    QTest::addColumn<QByteArray>("sent");

    const QByteArray serial = hex("0123456789ABCDEF0011");
    const QByteArray zeros7(7, '\0');
    QTest::newRow("empty list") << TSubscriberList{} << hex("2A730021");
    // The name field keeps at most 15 name bytes and always ends in a zero, so 15, 16 and 22
    // characters all give 15 bytes and a zero.
    QTest::newRow("15-character name: zero at offset 25")
        << TSubscriberList{entry("0123456789:ABCD:EF00:11", "ABCDEFGHIJKLMNO")}
        << hex("2A730121") + serial + "ABCDEFGHIJKLMNO" + '\0' + zeros7;
    QTest::newRow("16-character name: first 15 and a zero")
        << TSubscriberList{entry("0123456789:ABCD:EF00:11", "ABCDEFGHIJKLMNOP")}
        << hex("2A730121") + serial + "ABCDEFGHIJKLMNO" + '\0' + zeros7;
    QTest::newRow("22-character name: first 15 and a zero")
        << TSubscriberList{entry("0123456789:ABCD:EF00:11", "Zimmer 101 Nordfluegel")}
        << hex("2A730121") + serial + "Zimmer 101 Nord" + '\0' + zeros7;
    // Lower-case serial text is accepted and sent as the same bytes; 14 zeros fill the field after
    // the 2 name bytes.
    QTest::newRow("short name: rest of the field zero")
        << TSubscriberList{entry("0123456789:abcd:ef00:11", "Ab")}
        << hex("2A730121") + serial + "Ab" + QByteArray(14, '\0') + zeros7;
    QTest::newRow("list order kept")
        << TSubscriberList{entry("FFEEDDCCBB:AA99:8877:66", "B"),
                           entry("0123456789:ABCD:EF00:11", "A")}
        << hex("2A730221") + hex("FFEEDDCCBBAA99887766") + "B" + QByteArray(15, '\0') + zeros7 +
               serial + "A" + QByteArray(15, '\0') + zeros7;
    // Built like manyRecords(255): count 0xFF and 255 records of 33 bytes, 8415 bytes after the
    // header.
    QTest::newRow("255 entries") << manyEntries(255) << hex("2A73FF21") + [] {
        QByteArray all;
        for (int i = 0; i < 255; ++i) {
            QByteArray r = record("00000000000000000000", "T" + QByteArray::number(i));
            r[9] = char(i);
            all += r;
        }
        return all;
    }();
}

void TestTransmitterList::write() {
    QFETCH(TSubscriberList, list);
    QFETCH(QByteArray, sent);
    PtyPeer peer;
    QVERIFY(peer.ok());
    TComPort port;
    openOn(port, peer);
    // Success carries an empty error; the peer is read until it holds as many bytes as expected,
    // and the spaced hex makes a mismatch readable byte by byte.
    const SendListResult result = sendCallerList(port, list);
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(result.error.isEmpty());
    QCOMPARE(peer.waitForReceived(sent.size()).toHex(' '), sent.toHex(' '));
}

void TestTransmitterList::refusedListSendsNothing_data() {
    QTest::addColumn<TSubscriberList>("list");
    QTest::addColumn<QString>("error");
    // 256 entries do not fit in the one-byte count, so the whole list is refused.
    QTest::newRow("256 entries") << manyEntries(256)
                                 << QStringLiteral("The list has more than 255 transmitters.");
    TSubscriberList bad = manyEntries(3);
    // The faulty ID sits between good entries, so the list must be refused as a whole rather than
    // sent up to it; the name goes in as code-page bytes and comes out decoded in the error.
    bad.insert(1, entry("0123456789:ABCD:EF00:", stringToCp1252(QStringLiteral("Küche"))));
    QTest::newRow("bad transmitter ID")
        << bad << QStringLiteral("\"0123456789:ABCD:EF00:\" of \"Küche\"");
    // Wrongly formed IDs: refused, naming the ID, never sent as another serial number.
    for (const char* id : {"0123456789ABCDEF0011223", "0123456789-ABCD-EF00-11",
                           "0123456789:ABCD:EF00:11:22", "012345678G:ABCD:EF00:11"}) {
        TSubscriberList list = manyEntries(2);
        list.append(entry(id, "Flur"));
        // The row is named by the ID itself, and the error must quote it with its name.
        QTest::newRow(id) << list << QStringLiteral("\"%1\" of \"Flur\"").arg(id);
    }
}

void TestTransmitterList::refusedListSendsNothing() {
    QFETCH(TSubscriberList, list);
    QFETCH(QString, error);
    PtyPeer peer;
    QVERIFY(peer.ok());
    TComPort port;
    openOn(port, peer);
    const SendListResult result = sendCallerList(port, list);
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(error), qPrintable(result.error));
    // checkCallerList must give the same text, so a list can be checked before sending with the
    // same message.
    QCOMPARE(checkCallerList(list), result.error);
    // Anything written would have reached the peer by now.
    QVERIFY(peer.waitForReceived(1, 200).isEmpty());
}

// Names stay whole in the list: the warning says which ones a receiver
// keeps only in part, and what it keeps.
void TestTransmitterList::cutNamesAreNamed() {
    // Names of 15 bytes or fewer are not reported: three short names give an empty warning, and
    // the name of exactly 15 must not appear.
    QVERIFY(cutNamesWarning(manyEntries(3)).isEmpty());
    const TSubscriberList list{entry("0123456789:ABCD:EF00:11", "Zimmer 101 Nordfluegel"),
                               entry("0123456789:ABCD:EF00:12", "ABCDEFGHIJKLMNO"),
                               entry("0123456789:ABCD:EF00:13", "K\xfc"
                                                                "che Erdgeschoss 2")};
    const QString w = cutNamesWarning(list);
    QVERIFY2(w.contains(QStringLiteral("\"Zimmer 101 Nordfluegel\" as \"Zimmer 101 Nord\"")),
             qPrintable(w));
    QVERIFY2(w.contains(QStringLiteral("\"Küche Erdgeschoss 2\" as \"Küche Erdgescho\"")),
             qPrintable(w));
    QVERIFY(!w.contains(QStringLiteral("ABCDEFGHIJKLMNO")));
}

void TestTransmitterList::writeReportsLinkFailure() {
    TComPort closed;
    // A port that was never opened must fail with a reason.
    const SendListResult notOpen = sendCallerList(closed, manyEntries(1));
    QVERIFY(!notOpen.ok);
    QVERIFY(!notOpen.error.isEmpty());

    // Pulled while the port stays open: the write must not claim success.
    PtyPeer peer(QList<PtyPeer::Step>{{"x", {}, true}});
    QVERIFY(peer.ok());
    TComPort port;
    openOn(port, peer);
    // Writing "x" meets the script's only step, whose third field is true; QTRY_VERIFY polls until
    // the peer has hung up before the list is written.
    port.WriteBytesToPort("x");
    QTRY_VERIFY(peer.hungUp());
    const SendListResult pulled = sendCallerList(port, manyEntries(2));
    QVERIFY(!pulled.ok);
    // Said in the technician's words, with the link's own reason kept.
    QVERIFY2(pulled.error.startsWith(
                 QStringLiteral("The list was not written to the receiver completely (The ")) &&
                 pulled.error.contains(QStringLiteral("may now hold only part of it")),
             qPrintable(pulled.error));
}

QTEST_GUILESS_MAIN(TestTransmitterList)
#include "tst_transmitters_list.moc"
