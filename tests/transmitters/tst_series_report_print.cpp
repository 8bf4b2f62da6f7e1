// The printed report of a series, read back from its PDF as text: the header
// on every page, each unit's line with the reason of a failure below it, the
// totals once after the last row, the page numbers.

#include "transmitters/SeriesReportPrint.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// All record times derive from this, so the "HH:mm" column is predictable.
const QDateTime kStart(QDate(2026, 12, 14), QTime(9, 30));

// Builds a unit from its number alone: number 5 starts 09:35, ends 40 s later, uses ttyACM2 (5 %
// 3) and serial QB5-1005, and shows "1 → 12" transmitters (5 % 4 before, 12 written).
SeriesRecord record(int number, SeriesOutcome outcome, const QString& reason = {}) {
    SeriesRecord r;
    r.number = number;
    r.started = kStart.addSecs(number * 60);
    r.ended = r.started.addSecs(40);
    r.port = QStringLiteral("ttyACM%1").arg(number % 3);
    r.serial = QStringLiteral("QB5-%1").arg(1000 + number);
    r.device = TDeviceEnum::deQB5;
    r.firmwareBefore = QStringLiteral("1.27");
    r.firmwareAfter = QStringLiteral("1.34");
    r.transmittersBefore = number % 4;
    r.transmittersWritten = 12;
    r.timeSet = true;
    r.check = QStringLiteral("equal");
    r.backupFile = QStringLiteral("/tmp/kept-%1.json").arg(number);
    r.outcome = outcome;
    r.reason = reason;
    return r;
}

// The text of each page; empty when pdftotext fails.
QStringList pagesOf(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // A tool that hangs past 30 s or exits non-zero yields no pages, so the page-count checks
    // fail.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    // The trailing form feed leaves an empty last piece; dropping it keeps the page count equal to
    // the "of n" in the footers.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// A unit's line: the columns in their order, separated by the layout's spaces.
QRegularExpression rowPattern(const SeriesRecord& r, const QString& outcome) {
    // The columns in print order; firmware and transmitter counts are each joined by a right arrow
    // (U+2192) with a space on both sides.
    const QStringList parts{
        QString::number(r.number),
        r.started.toString(QStringLiteral("HH:mm")),
        r.port,
        r.serial,
        r.firmwareBefore + QStringLiteral(" \u2192 ") + r.firmwareAfter,
        QStringLiteral("%1 \u2192 %2").arg(r.transmittersBefore).arg(r.transmittersWritten),
        r.check,
        outcome};
    // Each part is escaped so the dots in "1.27" and other text match literally.
    QStringList escaped;
    for (const QString& s : parts)
        escaped << QRegularExpression::escape(s);
    // With MultilineOption, ^ and $ match at each line's start and end, so only spaces or tabs may
    // come before the first column and after the outcome.
    return QRegularExpression(QStringLiteral("^[ \\t]*") + escaped.join(QStringLiteral("\\s+")) +
                                  QStringLiteral("[ \\t]*$"),
                              QRegularExpression::MultilineOption);
}
} // namespace

class TestSeriesReportPrint : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QFAIL("pdftotext is missing: scripts/deps installs poppler-utils");
    }

    void reportHoldsEveryUnit_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("failedAt"); // 0: none failed
        QTest::addColumn<int>("minPages");
        // Counts, failed unit and page minimum: with 45 units, units 5, 15, 25, 35 and 45 are
        // skipped and 31 fails, leaving 39 done, and the report must take at least 2 pages.
        QTest::newRow("none yet") << 0 << 0 << 1;
        QTest::newRow("one failed") << 1 << 1 << 1;
        QTest::newRow("a long series") << 45 << 31 << 2;
    }
    void reportHoldsEveryUnit() {
        QFETCH(int, count);
        QFETCH(int, failedAt);
        QFETCH(int, minPages);
        const QString reason =
            QStringLiteral("The list read back differs from the one written: 2 transmitters "
                           "missing (Küche, Flur)");
        QList<SeriesRecord> records;
        for (int n = 1; n <= count; ++n) {
            // The failure test comes first, so a failedAt of 5, 15 and so on would fail that unit,
            // not skip it.
            if (n == failedAt)
                records << record(n, SeriesOutcome::Failed, reason);
            else if (n % 10 == 5)
                records << record(n, SeriesOutcome::Skipped,
                                  QStringLiteral("This receiver was set up before."));
            else
                records << record(n, SeriesOutcome::Done);
        }
        int done = 0, failed = 0, skipped = 0;
        for (const SeriesRecord& r : records) {
            // Each comparison adds 1 or 0, counting the outcomes the totals line must show.
            done += r.outcome == SeriesOutcome::Done;
            failed += r.outcome == SeriesOutcome::Failed;
            skipped += r.outcome == SeriesOutcome::Skipped;
        }
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
        // Site, start, list file name, transmitter count and an empty list; the middle two must
        // come out as "List: lindenhof.json, 12 transmitters" on every page.
        const SeriesReportHeader header{QStringLiteral("Haus Lindenhof, 2. OG"),
                                        kStart,
                                        QStringLiteral("lindenhof.json"),
                                        12,
                                        {}};
        QCOMPARE(writeSeriesReportPdf(pdf, header, records), QString());
        const QStringList pages = pagesOf(pdf);
        QVERIFY(pages.size() >= minPages);
        for (int i = 0; i < pages.size(); ++i) {
            QVERIFY2(pages[i].contains(header.site), qPrintable(pages[i]));
            QVERIFY(pages[i].contains(QLatin1String("List: lindenhof.json, 12 transmitters")));
            QVERIFY(
                pages[i].contains(QStringLiteral("Page %1 of %2").arg(i + 1).arg(pages.size())));
            // The table's head above its rows; the last page may hold only the end.
            if (i + 1 < pages.size())
                QVERIFY(pages[i].contains(QLatin1String("Outcome")));
        }
        const QString all = pages.join(QLatin1Char('\n'));
        // Every unit once, in order, its reason on the line below its own.
        qsizetype at = 0;
        for (const SeriesRecord& r : records) {
            // Maps each outcome to the word the report prints in its last column.
            const QString outcome = r.outcome == SeriesOutcome::Done ? QStringLiteral("Done")
                                    : r.outcome == SeriesOutcome::Failed
                                        ? QStringLiteral("Failed")
                                        : QStringLiteral("Skipped");
            // Searching from the end of the previous match forces every unit to appear in the
            // records' order.
            const auto m = rowPattern(r, outcome).match(all, at);
            QVERIFY2(m.hasMatch(),
                     qPrintable(QStringLiteral("unit %1 in\n%2").arg(r.number).arg(all)));
            at = m.capturedEnd();
            if (!r.reason.isEmpty()) {
                // The match ends just before the row's newline, since $ stops there, so one past
                // it is the start of the reason's line.
                const qsizetype from = at + 1; // past the row's end of line
                // Takes that line up to its newline; trimming removes the layout's indent before
                // comparing with the reason.
                const QString next = all.mid(from, all.indexOf(QLatin1Char('\n'), from) - from);
                QCOMPARE(next.trimmed(), r.reason);
            }
        }
        QString totals = QStringLiteral("Receivers done: %1, failed: %2").arg(done).arg(failed);
        // The skipped part appears only when some unit was skipped: "one failed" expects just
        // "Receivers done: 0, failed: 1".
        if (skipped > 0)
            totals += QStringLiteral(", attempts skipped: %1").arg(skipped);
        // The totals must appear exactly once and after the last unit's row.
        QCOMPARE(all.count(totals), 1);
        QVERIFY(all.indexOf(totals) >= at);
        // The lines to sign on come last.
        QVERIFY(pages.last().contains(QLatin1String("Signature")));
        // The last "Signature" must follow the totals, so the lines to sign come after them.
        QVERIFY(all.lastIndexOf(QLatin1String("Signature")) > all.indexOf(totals));
    }

    // A check that says more than its column holds is written out below the row.
    void longCheckIsNotCut() {
        SeriesRecord r = record(1, SeriesOutcome::Failed, QStringLiteral("The check failed."));
        // A check text far wider than its column; it must show in full after "Check: " rather than
        // be cut off.
        r.check = QStringLiteral("3 transmitters differ: Zimmer 101, Zimmer 102 and Zimmer 103");
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
        // A minimal header: no list file name and a count of 0.
        QCOMPARE(writeSeriesReportPdf(pdf, {QStringLiteral("Site"), kStart, {}, 0, {}}, {r}),
                 QString());
        const QString all = pagesOf(pdf).join(QLatin1Char('\n'));
        QVERIFY2(all.contains(QLatin1String("Check: ") + r.check), qPrintable(all));
    }

    // What the customer signs: each receiver by its final outcome (a retry
    // replaces the failed attempt), the list that was written, the lines to
    // sign on, after everything else.
    void receiversListAndSignature() {
        // Receiver 1 is done, then skipped; receiver 2 fails, then is done (set below), and both
        // of receiver 2's attempts share serial QB5-0002.
        QList<SeriesRecord> records{record(1, SeriesOutcome::Done),
                                    record(2, SeriesOutcome::Failed, QStringLiteral("Pulled.")),
                                    record(3, SeriesOutcome::Skipped, QStringLiteral("Before.")),
                                    record(4, SeriesOutcome::Done)};
        for (int i : {0, 2})
            records[i].receiver = 1;
        for (int i : {1, 3}) {
            records[i].receiver = 2;
            records[i].serial = QStringLiteral("QB5-0002");
        }
        SeriesReportHeader header{
            QStringLiteral("Site"), kStart, QStringLiteral("site.json"), 0, {}};
        // Seventy transmitters, enough that the report must take at least 2 pages; n = 7 gives ID
        // "0000000007:ABCD:EF00:11" and name "Zimmer 7".
        for (int n = 1; n <= 70; ++n) {
            TSubscriberData e;
            e.SerialNum =
                QStringLiteral("%1:ABCD:EF00:11").arg(n, 10, 10, QLatin1Char('0')).toLatin1();
            e.Name = QStringLiteral("Zimmer %1").arg(n).toLatin1();
            header.list << e;
        }
        header.listCount = int(header.list.size());
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("report.pdf"));
        QCOMPARE(writeSeriesReportPdf(pdf, header, records), QString());
        const QStringList pages = pagesOf(pdf);
        QVERIFY(pages.size() >= 2);
        const QString all = pages.join(QLatin1Char('\n'));
        // Receiver 2's later Done replaces its failure, so failed is 0 and done is 2, while
        // receiver 1's skip is counted only as an attempt.
        QVERIFY2(all.contains(QLatin1String("Receivers done: 2, failed: 0, attempts skipped: 1")),
                 qPrintable(all));
        // Receiver 2 must have one line of its own: number, serial, a 2 and Done.
        QVERIFY(QRegularExpression(QStringLiteral("^\\s*2\\s+QB5-0002\\s+2\\s+Done\\s*$"),
                                   QRegularExpression::MultilineOption)
                    .match(all)
                    .hasMatch());
        // The list's entries are looked for only after its heading, which must not open the text.
        qsizetype at = all.indexOf(QLatin1String("Transmitter list"));
        QVERIFY(at > 0);
        for (const TSubscriberData& e : header.list) {
            // Name and ID on one line, each bounded by a word edge, searched from the previous
            // match so the list keeps its order.
            const auto m = QRegularExpression(QStringLiteral("\\b%1\\s+%2\\b")
                                                  .arg(QString::fromLatin1(e.Name),
                                                       QString::fromLatin1(e.SerialNum)))
                               .match(all, at);
            QVERIFY2(m.hasMatch(), e.Name.constData());
            at = m.capturedEnd();
        }
        QVERIFY(pages.last().contains(QLatin1String("Signature")));
        // The signature must come after the last list entry, so it is the end of the document.
        QVERIFY(all.indexOf(QLatin1String("Signature")) > at);
    }

    void unwritableFileIsReported() {
        // The folder does not exist, so the write fails and the returned text must name the path.
        const QString why = writeSeriesReportPdf(QStringLiteral("/nonexistent/report.pdf"),
                                                 {QStringLiteral("Site"), kStart, {}, 0, {}},
                                                 {record(1, SeriesOutcome::Done)});
        QVERIFY(why.contains(QLatin1String("/nonexistent/report.pdf")));
    }
};

QTEST_MAIN(TestSeriesReportPrint)
#include "tst_series_report_print.moc"
