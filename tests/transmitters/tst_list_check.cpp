// The check of a written list: what counts as the same list, how a different
// one is described, and the whole write against the simulated receiver with
// the copy before it and the read-back after it.

#include "SimHarness.h"
#include "transmitters/Cp1252.h"
#include "transmitters/ListCheck.h"
#include "transmitters/TransmitterListFile.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
TSubscriberData entry(const QByteArray& id, const QByteArray& name) {
    TSubscriberData e;
    e.SerialNum = id;
    e.Name = name;
    return e;
}
// kA has a name with a byte outside ASCII, kB an ID with letters and kC a name with a blank. The
// rows below reuse their IDs and names inside the expected messages.
const TSubscriberData kA = entry("0123456789:ABCD:EF00:11", "K\xfc"
                                                            "che");
const TSubscriberData kB = entry("0A0B0C0D0E:0F10:1112:13", "Flur");
const TSubscriberData kC = entry("1111111111:2222:3333:44", "Bad oben");

const QList<SimListEntry> kThree{
    SimListEntry::make("0123456789:ABCD:EF00:11", QStringLiteral("K\u00fcche")),
    SimListEntry::make("0A0B0C0D0E:0F10:1112:13", "Flur"),
    SimListEntry::make("1111111111:2222:3333:44", "Bad oben")};

// Short read limits (300 ms between bytes, 500 ms in all) so that the rows with a silent simulated
// receiver end their reads within half a second.
void fastTimeouts(TComPort& port) {
    LinkTimeouts t;
    t.readIntervalMs = 300;
    t.readTotalMs = 500;
    port.setTimeouts(t);
}
} // namespace

class TestListCheck : public QObject {
    Q_OBJECT
private slots:
    void compare_data();
    void compare();
    void manyDifferencesAreCut();
    void writeOnSimulator_data();
    void writeOnSimulator();
    void reportSaysKeptOnlyWhileTheCopyIsThere();
};

void TestListCheck::compare_data() {
    QTest::addColumn<TSubscriberList>("written");
    QTest::addColumn<TSubscriberList>("readBack");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QStringList>("differences");
    // QTest columns carry the outcome as int, so the enum values are cast here and the result is
    // cast again in compare().
    const int same = int(ListCheck::Same), different = int(ListCheck::Different);
    QTest::newRow("same") << TSubscriberList{kA, kB} << TSubscriberList{kA, kB} << same
                          << QStringList{};
    QTest::newRow("both empty") << TSubscriberList{} << TSubscriberList{} << same << QStringList{};
    // As the receiver stores them: 15 bytes of a name, the ID in one form.
    QTest::newRow("long name kept as 15")
        << TSubscriberList{entry(kA.SerialNum, "ABCDEFGHIJKLMNOP")}
        << TSubscriberList{entry(kA.SerialNum, "ABCDEFGHIJKLMNO")} << same << QStringList{};
    // The written ID is in lower case and the read-back one in upper case. The check still treats
    // them as the same record.
    QTest::newRow("ID in lower case") << TSubscriberList{entry("0a0b0c0d0e:0f10:1112:13", "Flur")}
                                      << TSubscriberList{kB} << same << QStringList{};
    // Equal 16-byte names still differ here. The written name is compared as cut to 15 bytes,
    // "ABCDEFGHIJKLMNO", so a receiver that returns all 16 bytes is reported as a rename.
    QTest::newRow("16th name byte comes back")
        << TSubscriberList{entry(kA.SerialNum, "ABCDEFGHIJKLMNOP")}
        << TSubscriberList{entry(kA.SerialNum, "ABCDEFGHIJKLMNOP")} << different
        << QStringList{"\"ABCDEFGHIJKLMNO\" (0123456789:ABCD:EF00:11) is called "
                       "\"ABCDEFGHIJKLMNOP\" in the receiver."};
    // One record lost in the middle is one line, not a shift of all that follow.
    QTest::newRow("middle one missing")
        << TSubscriberList{kA, kB, kC} << TSubscriberList{kA, kC} << different
        << QStringList{"The receiver holds 2 transmitters instead of 3.",
                       "\"Flur\" (0A0B0C0D0E:0F10:1112:13) is missing."};
    // A count mismatch always gives its own line first. After it comes one line for each written
    // record that did not come back.
    QTest::newRow("nothing came back")
        << TSubscriberList{kB} << TSubscriberList{} << different
        << QStringList{"The receiver holds 0 transmitters instead of 1.",
                       "\"Flur\" (0A0B0C0D0E:0F10:1112:13) is missing."};
    QTest::newRow("renamed") << TSubscriberList{kA, kB}
                             << TSubscriberList{kA, entry(kB.SerialNum, "Diele")} << different
                             << QStringList{"\"Flur\" (0A0B0C0D0E:0F10:1112:13) is called "
                                            "\"Diele\" in the receiver."};
    // A record that only the receiver has is reported as not written, after the count line.
    QTest::newRow("one more in the receiver")
        << TSubscriberList{kA} << TSubscriberList{kA, kC} << different
        << QStringList{"The receiver holds 2 transmitters instead of 1.",
                       "\"Bad oben\" (1111111111:2222:3333:44) is in the receiver but was not "
                       "written."};
    // Moved records give a single line naming the first position that differs, counted from 1. kC
    // stands where kB was written, which is entry 2.
    QTest::newRow("another order")
        << TSubscriberList{kA, kB, kC} << TSubscriberList{kA, kC, kB} << different
        << QStringList{"The transmitters are in another order from "
                       "entry 2 on."};
}

void TestListCheck::compare() {
    QFETCH(TSubscriberList, written);
    QFETCH(TSubscriberList, readBack);
    QFETCH(int, outcome);
    QFETCH(QStringList, differences);
    const ListCheckResult r = compareCallerLists(written, readBack);
    QCOMPARE(int(r.outcome), outcome);
    QCOMPARE(r.differences, differences);
}

// All 30 records are renamed. The report is cut to 10 lines: nine differences and a closing line
// counting the rest, 30 - 9 = 21.
void TestListCheck::manyDifferencesAreCut() {
    TSubscriberList written, readBack;
    for (int i = 0; i < 30; ++i) {
        // 1000000000 + i stays at ten digits for every i below 30, so each of the 30 IDs has the
        // full form and they are all distinct.
        const QByteArray id = QByteArray::number(1000000000 + i) + ":0000:0000:00";
        written << entry(id, "Alt " + QByteArray::number(i));
        readBack << entry(id, "Neu " + QByteArray::number(i));
    }
    const ListCheckResult r = compareCallerLists(written, readBack);
    QCOMPARE(r.differences.size(), 10);
    QCOMPARE(r.differences.last(), QStringLiteral("… and 21 more differences."));
}

// fault names a simulator fault, and an empty string means none. writeWithoutCopy is what the
// question callback answers, and blockFolder makes the backup folder impossible to create. The
// other columns are the expected results.
void TestListCheck::writeOnSimulator_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("writeWithoutCopy");
    QTest::addColumn<bool>("blockFolder");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("copyKept");
    QTest::addColumn<QString>("reportHas");
    const int same = int(ListCheck::Same), noAnswer = int(ListCheck::NoAnswer),
              different = int(ListCheck::Different);
    QTest::newRow("same") << "" << false << false << true << same << true << "";
    QTest::newRow("receiver drops a record")
        << "drop-record" << false << false << true << different << true
        << "\"Bad oben\" (1111111111:2222:3333:44) is missing.";
    // The receiver answers no read at all: no copy, so only when allowed.
    QTest::newRow("no answer, not without a copy")
        << "silent-after-echo" << false << false << false << same << false
        << "could not be read, so no copy of it can be kept. The list was not written.";
    // Again there is no copy, but here the callback allows the write. The list is sent, and its
    // unanswered read-back gives NoAnswer.
    QTest::newRow("no answer, written without a copy")
        << "silent-after-echo" << true << false << true << noAnswer << false
        << "could not be checked";
    // The receiver answers, but the copy can't be saved. The callback refuses, so nothing is sent
    // and the outcome column goes unchecked.
    QTest::newRow("copy can't be written")
        << "" << false << true << false << same << false << "could not be kept";
}

void TestListCheck::writeOnSimulator() {
    QFETCH(QString, fault);
    QFETCH(bool, writeWithoutCopy);
    QFETCH(bool, blockFolder);
    QFETCH(bool, sent);
    QFETCH(int, outcome);
    QFETCH(bool, copyKept);
    QFETCH(QString, reportHas);
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("Backups"));
    // A plain file named Backups stands where the folder would go, so "Backups/sub" can't be
    // created and keeping the copy fails.
    if (blockFolder) {
        QFile blocker(folder);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        folder += QStringLiteral("/sub");
    }
    SimHarness sim(TDeviceEnum::deQB5);
    // The receiver starts with the single record "Vorher". The kept copy must hold exactly this
    // afterwards.
    sim.setList({SimListEntry::make("9999999999:8888:7777:66", "Vorher")});
    if (!fault.isEmpty())
        QVERIFY(sim.addFault(fault));
    TComPort port;
    fastTimeouts(port);
    port.setPort(sim.portPath());
    port.Open();
    sim.clearReceived();

    QStringList asked;
    // The first callback gets the reason no copy exists and answers with this row's
    // writeWithoutCopy. The second callback runs pending Qt events each time it is called.
    const CheckedWriteResult r = writeCallerListChecked(
        port, {kA, kB, kC}, QStringLiteral("Test"),
        [&](const QString& reason) {
            asked << reason;
            return writeWithoutCopy;
        },
        [] { QCoreApplication::processEvents(); }, folder);

    QCOMPARE(r.sent, sent);
    if (sent)
        QCOMPARE(int(r.check.outcome), outcome);
    // The question is asked exactly once when no copy was kept, and never when one was.
    QCOMPARE(asked.size(), copyKept ? 0 : 1);
    // declined is true only when there was no copy and the callback refused to write without one.
    QCOMPARE(r.declined, !copyKept && !writeWithoutCopy);
    const QString report = checkedWriteReport(r);
    QVERIFY2(report.contains(reportHas), qPrintable(report));
    // The write's own bytes are the plain list write, between the two reads.
    QList<QByteArray> frames = sim.frames();
    // Frames starting with "*D" or "*V" are dropped, so only the reads and the list write are
    // counted.
    frames.removeIf([](const QByteArray& f) { return f.startsWith("*D") || f.startsWith("*V"); });
    // A sent list gives three frames: read, write, read-back. An unsent one gives only the first
    // read.
    QCOMPARE(frames.size(), sent ? 3 : 1);
    QCOMPARE(frames.first(), QByteArray("*r"));
    if (sent) {
        QCOMPARE(frames[1].left(4), QByteArray("*s\x03\x21", 4));
        // The frame holds the four bytes compared above plus 33 bytes for each of the three
        // records.
        QCOMPARE(frames[1].size(), 4 + 3 * 33);
        QCOMPARE(frames[2], QByteArray("*r"));
    }
    // A backup path is set exactly when the copy was kept.
    QCOMPARE(r.backupPath.isEmpty(), !copyKept);
    if (copyKept) {
        // The copy holds what the receiver held before the write.
        QVERIFY(r.backupPath.endsWith(QStringLiteral("_before-write.json")));
        TSubscriberList before;
        QVERIFY(readListFile(r.backupPath, before).ok);
        QCOMPARE(before.size(), 1);
        QCOMPARE(before[0].Name, QByteArray("Vorher"));
        // Only a list that came back different makes the report name the copy's file.
        if (outcome == int(ListCheck::Different))
            QVERIFY2(report.contains(QFileInfo(r.backupPath).fileName()), qPrintable(report));
    }
}

// The report looks at each call whether the copy still exists. An empty file at backupPath gives
// "is kept in". Once the file is removed, the word "kept" disappears and "no longer there"
// appears.
void TestListCheck::reportSaysKeptOnlyWhileTheCopyIsThere() {
    QTemporaryDir dir;
    CheckedWriteResult r;
    r.sent = true;
    r.check.outcome = ListCheck::Different;
    r.backupPath = dir.filePath(QStringLiteral("2026-12-13_15-30-05_before-write.json"));
    QFile copy(r.backupPath);
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.close();
    QVERIFY2(checkedWriteReport(r).contains(QStringLiteral("is kept in")),
             qPrintable(checkedWriteReport(r)));
    QVERIFY(copy.remove());
    const QString gone = checkedWriteReport(r);
    QVERIFY2(!gone.contains(QStringLiteral("kept")), qPrintable(gone));
    QVERIFY2(gone.contains(QStringLiteral("no longer there")), qPrintable(gone));
}

QTEST_GUILESS_MAIN(TestListCheck)
#include "tst_list_check.moc"
