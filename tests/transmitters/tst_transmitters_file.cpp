// The transmitter list file: its exact bytes, what a load accepts, and that a
// refused load or a failed save loses nothing.

#include "core/ProgramName.h"
#include "transmitters/TransmitterListFile.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
TSubscriberData entry(const QByteArray& serial, const QByteArray& name) {
    TSubscriberData e;
    e.SerialNum = serial;
    e.Name = name;
    return e;
}

// 5 ms past 09:05:07 UTC; the milliseconds are written without padding, giving "07.5Z" in kHead.
const QDateTime kSaved(QDate(2026, 3, 1), QTime(9, 5, 7, 5), Qt::UTC);
// The exact bytes before the array; the Info text must equal what programCaption() returns, or
// rendersExactBytes fails.
const QByteArray kHead =
    R"x({"SuperviserID":"","UserID":"","Info":"Quorvan Mobil Configurator","Location":"","DateTime":"2026-03-01T09:05:07.5Z","Transmitters":)x";
// The Info text passed to every save below.
const QString kInfo = programCaption();

QString writeBytes(const QTemporaryDir& dir, const QByteArray& bytes) {
    const QString path = dir.filePath(QStringLiteral("list.json"));
    QFile f(path);
    // Writes the bytes unchanged, so loads see exactly the row's bytes; qFatal ends the run if the
    // file can't be made.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("can't write the test file");
    return path;
}
} // namespace

// Lets QCOMPARE print entries as ID and quoted name; QTest frees the string with delete[], which
// matches qstrdup.
char* toString(const TSubscriberData& e) {
    return qstrdup(QByteArray(e.SerialNum + " \"" + e.Name + "\"").constData());
}

class TestListFile : public QObject {
    Q_OBJECT
private slots:
    void rendersExactBytes_data();
    void rendersExactBytes();
    void dateTimeText_data();
    void dateTimeText();
    void infoCharacterTheCodePageLacksBecomesQuestionMark();
    void savedFileLoadsBackTheSame();
    void refusedLoadLeavesListUnchanged_data();
    void refusedLoadLeavesListUnchanged();
    void acceptedLoads_data();
    void acceptedLoads();
    void missingFileOrFolderIsReported();
    void encodings_data();
    void encodings();
    void longNameRoundTrip();
};

void TestListFile::rendersExactBytes_data() {
    QTest::addColumn<TSubscriberList>("list");
    QTest::addColumn<QByteArray>("transmitters");
    // With no entries, the array and the object close with no whitespace.
    QTest::newRow("empty list") << TSubscriberList{} << QByteArray("[]}");
    QTest::newRow("plain") << TSubscriberList{entry("0123456789:ABCD:EF00:11", "Zimmer 1"),
                                              entry("0A0B0C0D0E:0F10:1112:13", "Flur")}
                           << QByteArray(R"([{"Name":"Zimmer 1","ID":"0123456789:ABCD:EF00:11"},)"
                                         R"({"Name":"Flur","ID":"0A0B0C0D0E:0F10:1112:13"}]})");
    QTest::newRow("quotation mark and backslash")
        << TSubscriberList{entry("1", "Say \"hi\" a\\b")}
        << QByteArray(R"([{"Name":"Say \"hi\" a\\b","ID":"1"}]})");
    QTest::newRow("control characters")
        << TSubscriberList{entry("2", QByteArray("\b\t\n\f\r\x01\x1f\x7f", 8))}
        << QByteArray("[{\"Name\":\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\",\"ID\":\"2\"}]}");
    // The solidus is not escaped and bytes above 0x7F, including the unassigned 0x81, are written
    // as they are.
    QTest::newRow("solidus, umlaut, euro and an unassigned byte as they are")
        << TSubscriberList{entry("3", "a/b K\xfc"
                                      "che 5\x80 \x81")}
        << QByteArray("[{\"Name\":\"a/b K\xfc"
                      "che 5\x80 \x81\",\"ID\":\"3\"}]}");
}

void TestListFile::rendersExactBytes() {
    QFETCH(TSubscriberList, list);
    QFETCH(QByteArray, transmitters);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.json"));
    QVERIFY(writeListFile(path, list, kInfo, kSaved).ok);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), kHead + transmitters);

    // And back: the same names and IDs in the same order.
    TSubscriberList loaded{entry("x", "left over")};
    QVERIFY(readListFile(path, loaded).ok);
    QCOMPARE(loaded, list);
}

void TestListFile::dateTimeText_data() {
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("text");
    const QDate d(2026, 12, 31);
    // Milliseconds come out unpadded: 0 as ".0", 50 as ".50", 999 as ".999".
    QTest::newRow("0 ms") << QDateTime(d, QTime(23, 59, 59, 0), Qt::UTC)
                          << "2026-12-31T23:59:59.0Z";
    QTest::newRow("50 ms") << QDateTime(d, QTime(1, 2, 3, 50), Qt::UTC)
                           << "2026-12-31T01:02:03.50Z";
    QTest::newRow("999 ms") << QDateTime(d, QTime(1, 2, 3, 999), Qt::UTC)
                            << "2026-12-31T01:02:03.999Z";
    QTest::newRow("local time is converted")
        << QDateTime(d, QTime(1, 0), Qt::OffsetFromUTC, 3600) << "2026-12-31T00:00:00.0Z";
}

void TestListFile::dateTimeText() {
    QFETCH(QDateTime, when);
    QFETCH(QString, text);
    QCOMPARE(listFileDateTime(when), text);
}

void TestListFile::infoCharacterTheCodePageLacksBecomesQuestionMark() {
    // Ω has no Windows-1252 byte and becomes '?', while € is 0x80, and no byte-order mark is
    // written.
    const QByteArray bytes = renderListFile({}, QStringLiteral("\u03a9 \u20ac"), kSaved);
    QVERIFY2(bytes.contains("\"Info\":\"? \x80\""), bytes.constData());
    QVERIFY(!bytes.startsWith("\xef\xbb\xbf"));
}

void TestListFile::savedFileLoadsBackTheSame() {
    TSubscriberList list;
    // Three hundred entries, more than the 255-row case of the printed list.
    for (int i = 0; i < 300; ++i) // loading knows no receiver limit
        list.append(entry(QByteArray::number(i), "Name " + QByteArray::number(i)));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.json"));
    // Saved without a time, so the current one is written; only the entries are compared.
    QVERIFY(writeListFile(path, list, kInfo).ok);
    TSubscriberList loaded;
    QVERIFY(readListFile(path, loaded).ok);
    QCOMPARE(loaded, list);
}

void TestListFile::refusedLoadLeavesListUnchanged_data() {
    QTest::addColumn<QByteArray>("bytes");
    // A part of the error text; the error must also name the file.
    QTest::addColumn<QString>("problem");
    QTest::newRow("empty") << QByteArray() << "empty";
    QTest::newRow("blank") << QByteArray(" \r\n\t ") << "empty";
    QTest::newRow("invalid") << QByteArray("{\"Transmitters\":[") << "not valid JSON";
    QTest::newRow("trailing garbage") << QByteArray("{} x") << "not valid JSON";
    // The number is out of range, and the load must say "too large" rather than accept it.
    QTest::newRow("number too large")
        << QByteArray(R"({"Transmitters":[{"Name":8e88888,"ID":"b"}]})") << "too large";
    QTest::newRow("root array") << QByteArray(R"([{"Name":"a","ID":"b"}])") << "does not hold";
    QTest::newRow("root text") << QByteArray(R"("list")") << "does not hold";
    // Read as an empty list, such a file would clear a receiver.
    QTest::newRow("empty object") << QByteArray("{}") << "not a transmitter list";
    QTest::newRow("other member") << QByteArray(R"({"Liste":[{"Name":"a","ID":"b"}]})")
                                  << "not a transmitter list";
    // Transmitters must be an array: an object or null is refused as "not a list".
    QTest::newRow("Transmitters an object") << QByteArray(R"({"Transmitters":{}})") << "not a list";
    QTest::newRow("Transmitters null") << QByteArray(R"({"Transmitters":null})") << "not a list";
    QTest::newRow("element a number") << QByteArray(R"({"Transmitters":[1]})") << "Transmitter 1";
    // Entries are counted from 1, so the bad second entry is named "Transmitter 2".
    QTest::newRow("element null after a good one")
        << QByteArray(R"({"Transmitters":[{"Name":"a","ID":"b"},null]})") << "Transmitter 2";
    QTest::newRow("Name an object")
        << QByteArray(R"({"Transmitters":[{"Name":{},"ID":"b"}]})") << "name of transmitter 1";
    // The parser would run out of stack on these, ending the program.
    QTest::newRow("arrays nested 100,000 deep")
        << (R"({"Transmitters":)" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}")
        << "nested";
    QByteArray objects;
    for (int i = 0; i < 100000; ++i)
        objects += R"({"a":)";
    QTest::newRow("objects nested 100,000 deep, never closed") << objects << "nested";
    QTest::newRow("ID an array") << QByteArray(R"({"Transmitters":[{"Name":"a","ID":[]}]})")
                                 << "ID of transmitter 1";
}

void TestListFile::refusedLoadLeavesListUnchanged() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString path = writeBytes(dir, bytes);
    // A known list is kept so each refusal can be shown to leave it exactly as it was.
    const TSubscriberList before{entry("0123456789:ABCD:EF00:11", "Bleibt")};
    TSubscriberList list = before;
    const ListFileResult r = readListFile(path, list);
    QVERIFY(!r.ok);
    QVERIFY2(r.error.contains(path), qPrintable(r.error));
    QVERIFY2(r.error.contains(problem), qPrintable(r.error));
    QCOMPARE(list, before);
}

void TestListFile::acceptedLoads_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<TSubscriberList>("list");
    // Info of any type is accepted here; an empty array loads as an empty list.
    QTest::newRow("empty array") << QByteArray(R"({"Info":1,"Transmitters":[]})")
                                 << TSubscriberList{};
    QTest::newRow("an earlier release's file, its version in Info")
        << QByteArray(R"x({"SuperviserID":"","UserID":"","Info":"Quorvan Mobil Configurator )x"
                      R"x((1.0.1.0)","Location":"","DateTime":"2026-03-01T09:05:07.5Z",)x"
                      R"x("Transmitters":[{"Name":"Flur","ID":"1"}]})x")
        << TSubscriberList{entry("1", "Flur")};
    QTest::newRow("numbers, Booleans, null and missing members become text")
        << QByteArray(
               R"({"Transmitters":[{"Name":12,"ID":true},{"Name":-1.5,"ID":false},{"ID":null}]})")
        << TSubscriberList{entry("true", "12"), entry("false", "-1.5"), entry("", "")};
    // ü (C3 BC) becomes FC and € (E2 82 AC) becomes 80, the names' Windows-1252 bytes.
    QTest::newRow("UTF-8 from another tool is read as UTF-8")
        << QByteArray("{\"Transmitters\":[{\"Name\":\"K\xc3\xbc"
                      "che \xe2\x82\xac\",\"ID\":\"1\"}]}")
        << TSubscriberList{entry("1", "K\xfc"
                                      "che \x80")};
    QTest::newRow("brackets inside a text are no nesting")
        << (R"({"Transmitters":[{"Name":")" + QByteArray(200, '[') + R"(\"{","ID":"1"}]})")
        << TSubscriberList{entry("1", QByteArray(200, '[') + "\"{")};
    QTest::newRow("20 characters, short ID and escapes taken as they are")
        << QByteArray(
               R"({"Transmitters":[{"ID":"0123456789AB","Name":"Zwanzig Zeichen lang\u00fc\/"}]})")
        << TSubscriberList{entry("0123456789AB", "Zwanzig Zeichen lang\xfc/")};
    QTest::newRow("escaped character the code page lacks")
        << QByteArray(R"({"Transmitters":[{"Name":"\u03a9","ID":"1"}]})")
        << TSubscriberList{entry("1", "?")};
}

void TestListFile::acceptedLoads() {
    QFETCH(QByteArray, bytes);
    QFETCH(TSubscriberList, list);
    QTemporaryDir dir;
    TSubscriberList loaded{entry("x", "replaced")};
    const ListFileResult r = readListFile(writeBytes(dir, bytes), loaded);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(loaded, list);
}

void TestListFile::missingFileOrFolderIsReported() {
    QTemporaryDir dir;
    // The gone folder is never created, so both the save and the load fail.
    const QString missing = dir.filePath(QStringLiteral("gone/list.json"));
    ListFileResult r = writeListFile(missing, {entry("1", "a")}, kInfo);
    QVERIFY(!r.ok);
    QVERIFY(r.error.contains(missing));
    TSubscriberList list{entry("1", "a")};
    r = readListFile(missing, list);
    QVERIFY(!r.ok);
    QVERIFY(r.error.contains(missing));
    // The failed load leaves the one entry in place.
    QCOMPARE(list.size(), 1);
}

// The same names in each encoding a list file comes in: the program's own
// Windows-1252, UTF-8 from another tool with or without byte-order mark, and
// plain ASCII, which reads the same either way.
void TestListFile::encodings_data() {
    QTest::addColumn<QByteArray>("names"); // the "Name" values, as the file holds them
    QTest::addColumn<QByteArray>("bom");
    QTest::addColumn<QByteArray>("expected"); // Windows-1252
    // ü, € and ß in Windows-1252; the UTF-8 bytes below spell the same names.
    const QByteArray cp1252("K\xfc"
                            "che \x80 Stra\xdf"
                            "e");
    const QByteArray utf8("K\xc3\xbc"
                          "che \xe2\x82\xac Stra\xc3\x9f"
                          "e");
    QTest::newRow("Windows-1252") << cp1252 << QByteArray() << cp1252;
    QTest::newRow("UTF-8") << utf8 << QByteArray() << cp1252;
    QTest::newRow("UTF-8 with BOM") << utf8 << QByteArray("\xef\xbb\xbf") << cp1252;
    QTest::newRow("ASCII") << QByteArray("Kueche Flur 2") << QByteArray()
                           << QByteArray("Kueche Flur 2");
    // Bytes that happen to be valid UTF-8 are rare in Windows-1252 text; one
    // invalid sequence anywhere makes the whole file Windows-1252.
    QTest::newRow("Windows-1252 that starts like UTF-8")
        << QByteArray("\xc3\xbc \xfc") << QByteArray() << QByteArray("\xc3\xbc \xfc");
}

void TestListFile::encodings() {
    QFETCH(QByteArray, names);
    QFETCH(QByteArray, bom);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    // Only the names' bytes and the mark vary; the rest of the file is plain ASCII.
    const QByteArray bytes =
        bom + R"({"Transmitters":[{"Name":")" + names + R"(","ID":"0123456789:ABCD:EF00:11"}]})";
    TSubscriberList loaded;
    const ListFileResult r = readListFile(writeBytes(dir, bytes), loaded);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(loaded, (TSubscriberList{entry("0123456789:ABCD:EF00:11", expected)}));
    // Saved again, it is the program's own Windows-1252 without a mark.
    const QByteArray saved = renderListFile(loaded, kInfo, kSaved);
    QVERIFY(saved.contains("\"Name\":\"" + expected + "\""));
    QVERIFY(!saved.startsWith("\xef\xbb\xbf"));
}

// A name longer than a receiver keeps stays whole through a save and a load.
void TestListFile::longNameRoundTrip() {
    const QByteArray name("Zimmer 101 Nordfluegel");
    QCOMPARE(name.size(), 22);
    const TSubscriberList list{entry("0123456789:ABCD:EF00:11", name)};
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("long.json"));
    QVERIFY(writeListFile(path, list, kInfo).ok);
    TSubscriberList loaded;
    QVERIFY(readListFile(path, loaded).ok);
    QCOMPARE(loaded, list);
    const QString again = dir.filePath(QStringLiteral("again.json"));
    QVERIFY(writeListFile(again, loaded, kInfo).ok);
    TSubscriberList twice;
    QVERIFY(readListFile(again, twice).ok);
    // The second load must still give all 22 characters, so neither save nor load shortens a name.
    QCOMPARE(twice.value(0).Name, name);
}

// Runs without an application object; these tests touch only files and text.
QTEST_APPLESS_MAIN(TestListFile)
#include "tst_transmitters_file.moc"
