// The series report as a file: what a spreadsheet needs to open it, and every
// field back as it was written, however it is spelled.
#include "session/SeriesReport.h"
#include "transmitters/ListCsv.h"

#include <QTemporaryDir>
#include <QtTest>

// Tests the series report as a CSV file. Records built by record() are written with writeSeriesCsv
// and read back with readSeriesCsv, field by field, and the file must start with a UTF-8 byte
// order mark. Rewriting a file replaces it whole, and seriesTotals counts receivers by their
// deciding attempts. seriesReportBaseName must clean and cut the site name, and a file of another
// kind or a missing file gives no rows and an error. The metatype declaration lets SeriesOutcome
// be a data column.
Q_DECLARE_METATYPE(SeriesOutcome)

namespace {
// The number feeds the start second, the port suffix, the zero-padded serial and
// transmittersBefore, so every row differs; for example, 2 gives 09:30:02, /dev/ttyACM2 and
// QB5-0002. firmwareAfter, check and transmittersWritten keep their defaults.
SeriesRecord record(int number, SeriesOutcome outcome, const QString& reason) {
    SeriesRecord r;
    r.number = number;
    r.started = QDateTime(QDate(2026, 12, 14), QTime(9, 30, number));
    r.port = QStringLiteral("/dev/ttyACM%1").arg(number);
    r.serial = QStringLiteral("QB5-%1").arg(number, 4, 10, QLatin1Char('0'));
    r.device = TDeviceEnum::deQB5;
    r.firmwareBefore = QStringLiteral("1.34");
    r.transmittersBefore = number;
    r.outcome = outcome;
    r.reason = reason;
    return r;
}
} // namespace

class TestSeriesReport : public QObject {
    Q_OBJECT
private slots:
    void fieldsComeBackAsWritten_data();
    void fieldsComeBackAsWritten();
    void fileIsReplacedWhole();
    void baseName_data();
    void baseName();
    void foreignFileIsRefused();
    void retryReplacesTheEarlierAttempt();
};

// Each row puts text that CSV must quote or encode into reason, and sometimes into check: commas,
// semicolons, quotes, LF and CRLF breaks, non-ASCII. It pairs that text with a different outcome,
// so every outcome round-trips too.
void TestSeriesReport::fieldsComeBackAsWritten_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("check");
    QTest::addColumn<SeriesOutcome>("outcome");
    QTest::newRow("plain") << QString() << "equal" << SeriesOutcome::Done;
    QTest::newRow("comma") << "Refused, twice"
                           << "" << SeriesOutcome::Failed;
    QTest::newRow("semicolon") << "a; b"
                               << "Room 1 missing; Room 2 renamed" << SeriesOutcome::Failed;
    QTest::newRow("quotes") << "The copy \"x.json\" is gone"
                            << "" << SeriesOutcome::Failed;
    QTest::newRow("line break") << "first line\nsecond line\r\nthird"
                                << "" << SeriesOutcome::Skipped;
    QTest::newRow("umlauts and dash")
        << QString::fromUtf8("Empfänger – abgezogen") << "" << SeriesOutcome::Ignored;
}

void TestSeriesReport::fieldsComeBackAsWritten() {
    QFETCH(QString, reason);
    QFETCH(QString, check);
    QFETCH(SeriesOutcome, outcome);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.csv"));
    // The odd values sit between two plain rows, so a quote or line break that spills into the
    // next column or row breaks the neighbours' comparisons too.
    SeriesRecord tricky = record(2, outcome, reason);
    tricky.check = check;
    // An empty serial, no device, -1 before and 255 written must come back unchanged, not as
    // defaults. The backup path also holds a space and a comma.
    tricky.serial.clear();
    tricky.device = TDeviceEnum::deNone;
    tricky.transmittersBefore = -1;
    tricky.transmittersWritten = 255;
    tricky.timeSet = true;
    tricky.backupFile = QStringLiteral("/home/a b/Backups/2026-12-14, 09-30.json");
    const QList<SeriesRecord> records{record(1, SeriesOutcome::Done, {}), tricky,
                                      record(3, SeriesOutcome::Done, {})};
    // An empty string means the write succeeded.
    QCOMPARE(writeSeriesCsv(path, {}, records), QString());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The UTF-8 byte order mark lets a spreadsheet read the umlauts correctly.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));

    QString error;
    const QList<SeriesRecord> back = readSeriesCsv(path, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(back.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const SeriesRecord &a = records[i], &b = back[i];
        QCOMPARE(b.number, a.number);
        QCOMPARE(b.started, a.started);
        QCOMPARE(b.port, a.port);
        QCOMPARE(b.serial, a.serial);
        QCOMPARE(b.device, a.device);
        QCOMPARE(b.firmwareBefore, a.firmwareBefore);
        QCOMPARE(b.firmwareAfter, a.firmwareAfter);
        QCOMPARE(b.transmittersBefore, a.transmittersBefore);
        QCOMPARE(b.transmittersWritten, a.transmittersWritten);
        QCOMPARE(b.timeSet, a.timeSet);
        QCOMPARE(b.check, a.check);
        QCOMPARE(b.backupFile, a.backupFile);
        QCOMPARE(b.outcome, a.outcome);
        QCOMPARE(b.reason, a.reason);
    }
}

// Receivers are counted once, by the attempt that decides each: a retry
// replaces the failed attempt, a skip changes nothing. Every attempt stays a
// row; the receiver's final outcome stands on the deciding row only.
void TestSeriesReport::retryReplacesTheEarlierAttempt() {
    QList<SeriesRecord> records{record(1, SeriesOutcome::Failed, QStringLiteral("Pulled.")),
                                record(2, SeriesOutcome::Done, {}),
                                record(3, SeriesOutcome::Done, {}),
                                record(4, SeriesOutcome::Skipped, QStringLiteral("Before.")),
                                record(5, SeriesOutcome::Ignored, QStringLiteral("A QA5."))};
    // Receiver 1 fails on row 1 and is done on its retry on row 3. Receiver 2 is done on row 2 and
    // skipped on row 4. Receiver 0 marks the ignored row, so the totals are 2 done, 0 failed, 1
    // skipped and 1 ignored.
    const QList<int> receivers{1, 2, 1, 2, 0};
    for (int i = 0; i < records.size(); ++i)
        records[i].receiver = receivers[i];
    const SeriesTotals t = seriesTotals(records);
    QCOMPARE(t.done, 2);
    QCOMPARE(t.failed, 0);
    QCOMPARE(t.skipped, 1);
    QCOMPARE(t.ignored, 1);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.csv"));
    QCOMPARE(writeSeriesCsv(path, {}, records), QString());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // mid(3) drops the three-byte mark before the separator is detected.
    const QString text = QString::fromUtf8(file.readAll().mid(3));
    const QList<CsvRow> rows = splitCsvRows(text, csvSeparatorOf(text));
    // One header row and five record rows.
    QCOMPARE(rows.size(), 6);
    QCOMPARE(rows[0].fields.value(14), QStringLiteral("Receiver"));
    QCOMPARE(rows[0].fields.value(15), QStringLiteral("Final outcome"));
    // Only the deciding rows carry a final outcome: row 2 for receiver 2, since its skip changes
    // nothing, and row 3 for receiver 1's retry.
    const QStringList finals{{}, "Done", "Done", {}, {}};
    for (int i = 0; i < records.size(); ++i)
        QCOMPARE(rows[i + 1].fields.value(15), finals[i]);
    const QList<SeriesRecord> back = readSeriesCsv(path);
    QCOMPARE(back.size(), records.size());
    for (int i = 0; i < records.size(); ++i)
        QCOMPARE(back[i].receiver, receivers[i]);
    QCOMPARE(seriesTotals(back).done, 2);
}

void TestSeriesReport::fileIsReplacedWhole() {
    QTemporaryDir dir;
    // The sub folder does not exist yet, so the writer must create it.
    const QString path = dir.filePath(QStringLiteral("sub/report.csv"));
    QList<SeriesRecord> records;
    for (int n = 1; n <= 4; ++n)
        records << record(n, SeriesOutcome::Done, {});
    QCOMPARE(writeSeriesCsv(path, {}, records), QString());
    // Nothing of the four-row write may remain after the two-row one.
    QCOMPARE(writeSeriesCsv(path, {}, records.mid(0, 2)), QString());
    QCOMPARE(readSeriesCsv(path).size(), 2);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A header line and one line per receiver.
    QCOMPARE(file.readAll().count("\r\n"), 3);
}

void TestSeriesReport::baseName_data() {
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("name");
    // The start time goes to the minute only: 09:30:59 becomes 09-30.
    QTest::newRow("plain") << "Ward 3"
                           << "2026-12-14_09-30_Ward 3";
    QTest::newRow("none") << ""
                          << "2026-12-14_09-30";
    QTest::newRow("slashes and colons") << " A/B\\C:D*? "
                                        << "2026-12-14_09-30_A_B_C_D__";
    // The line break, DEL, U+0085 and U+009B each become an underscore.
    QTest::newRow("line break, DEL and C1")
        << QString::fromUtf8("Ward\n3\x7f\u0085\u009b2") << "2026-12-14_09-30_Ward_3___2";
    // A name has at most 255 bytes: a long site name is cut, not the report lost.
    QTest::newRow("300 characters")
        << QString(300, QLatin1Char('x')) << "2026-12-14_09-30_" + QString(200, QLatin1Char('x'));
    // The site part is cut to 200 bytes in every case: 200 x, 100 ü of two bytes each, or 50 emoji
    // of four bytes each, which keeps each surrogate pair whole.
    QTest::newRow("300 two-byte characters")
        << QString(300, QChar(0xfc)) << "2026-12-14_09-30_" + QString(100, QChar(0xfc));
    QTest::newRow("surrogate pairs")
        << QString::fromUtf8("\U0001F600").repeated(60)
        << "2026-12-14_09-30_" + QString::fromUtf8("\U0001F600").repeated(50);
}

void TestSeriesReport::baseName() {
    QFETCH(QString, site);
    QFETCH(QString, name);
    SeriesReportHeader h;
    h.site = site;
    h.started = QDateTime(QDate(2026, 12, 14), QTime(9, 30, 59));
    QCOMPARE(seriesReportBaseName(h), name);
    // The 17-byte prefix plus 200 bytes is 217, which leaves at least ten bytes to spare under
    // 255.
    QVERIFY(name.toUtf8().size() + 10 <= 255);
}

void TestSeriesReport::foreignFileIsRefused() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("list.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // This is a transmitter list in CSV, not a series report, so reading it must fail with a
    // message.
    file.write("Name,Transmitter ID\r\nKitchen,0123456789:ABCD:EF00:11\r\n");
    file.close();
    QString error;
    QVERIFY(readSeriesCsv(path, &error).isEmpty());
    QVERIFY(!error.isEmpty());
    // A missing file also gives no rows, and the error names the file.
    QVERIFY(readSeriesCsv(dir.filePath(QStringLiteral("missing.csv")), &error).isEmpty());
    QVERIFY(error.contains(QLatin1String("missing.csv")));
}

QTEST_GUILESS_MAIN(TestSeriesReport)
#include "tst_series_report.moc"
