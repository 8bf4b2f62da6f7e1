// The printed list, read back from its PDF as text: header, every row with
// number, name and ID, page numbers and the signature lines.

#include "transmitters/Cp1252.h"
#include "transmitters/ListPrint.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Builds n entries numbered from 1; the serial starts as kSerialBytes zero bytes with i in the
// last two, high byte first (i = 300 gives 0x01, 0x2C), so numbers up to 65535 stay distinct.
TSubscriberList entries(int n) {
    TSubscriberList list;
    for (int i = 1; i <= n; ++i) {
        TSubscriberData e;
        QByteArray raw(kSerialBytes, '\0');
        raw[kSerialBytes - 2] = char(i / 256);
        raw[kSerialBytes - 1] = char(i % 256);
        // The serial's text form comes from BytesToSerialNum; the row check at 88 uses it as raw
        // Latin-1.
        e.SerialNum = BytesToSerialNum(raw);
        // Names run "Zimmer 101", "Zimmer 102" and so on; entry 1 is then overwritten with the
        // Windows-1252 name below.
        e.Name = "Zimmer " + QByteArray::number(100 + i);
        // Windows-1252 where it differs from Latin-1: a dash and the euro sign.
        if (i == 1)
            e.Name = "Bad \x96 Kasse \x80";
        list << e;
    }
    return list;
}

// The text of each page; empty when pdftotext is missing or fails.
QStringList pagesOf(const QString& pdf) {
    QProcess p;
    // "-layout" keeps each row's columns on one line, and "-" sends the text to standard output,
    // where pages are split by form feeds.
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // A tool that hangs past 30 s or exits non-zero yields no pages, which the caller's isEmpty
    // check turns into a failure.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    // The last page ends with a form feed, so the split leaves an empty piece after it; dropping
    // it makes the count match "Page i of n".
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}
} // namespace

class TestListPrint : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // Fails the whole run instead of skipping when the tool is absent, so no test can pass
        // without reading the PDF.
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QFAIL("pdftotext is missing: scripts/deps installs poppler-utils");
    }

    void pagesHoldEveryRow_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("receiver");
        QTest::newRow("one row") << 1 << "QB5, firmware 1.34";
        // An empty receiver must leave out the "Receiver: " line on every page (checked at 77).
        QTest::newRow("empty list") << 0 << "";
        QTest::newRow("the receiver's most") << 255 << "QB5, firmware 1.27";
    }
    void pagesHoldEveryRow() {
        QFETCH(int, count);
        QFETCH(QString, receiver);
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("list.pdf"));
        const TSubscriberList list = entries(count);
        ListPrintHeader h{QStringLiteral("Station 3 Nord"),
                          receiver,
                          QDateTime(QDate(2026, 12, 14), QTime(9, 30)),
                          {}};
        // An empty string means the PDF was written; anything else is the error text.
        QCOMPARE(writeListPdf(pdf, list, h), QString());
        const QStringList pages = pagesOf(pdf);
        QVERIFY(!pages.isEmpty());
        const QString all = pages.join(QLatin1Char('\n'));
        for (int i = 0; i < pages.size(); ++i) {
            QVERIFY2(pages[i].contains(QLatin1String("Station 3 Nord")), qPrintable(pages[i]));
            QVERIFY(
                pages[i].contains(QStringLiteral("Page %1 of %2").arg(i + 1).arg(pages.size())));
            QCOMPARE(pages[i].contains(QLatin1String("Receiver: ") + receiver),
                     !receiver.isEmpty());
            QVERIFY(pages[i].contains(QLatin1String("Transmitter ID")));
        }
        // Every row once, number, name and ID on one line, in the list's order.
        qsizetype at = 0;
        for (int i = 0; i < list.size(); ++i) {
            const QRegularExpression row(
                QStringLiteral("\\b%1\\s+%2\\s+%3")
                    .arg(i + 1)
                    .arg(QRegularExpression::escape(cp1252ToString(list[i].Name)),
                         QString::fromLatin1(list[i].SerialNum)));
            // Each search starts where the previous row ended, so a row that is missing, repeated
            // before its turn, or out of order fails.
            const auto m = row.match(all, at);
            QVERIFY2(m.hasMatch(), qPrintable(QStringLiteral("row %1").arg(i + 1)));
            at = m.capturedEnd();
        }
        // The signature once, after the last row.
        QCOMPARE(all.count(QLatin1String("Signature")), 1);
        // The signature must sit after the end of the last matched row; with no rows, at stays 0
        // and any position passes.
        QVERIFY(all.indexOf(QLatin1String("Signature")) >= at);
        // A lower bound on page count: 255 rows need at least 1 + 255/60 = 5 pages, while 0 or 1
        // row needs 1.
        QVERIFY(pages.size() >= 1 + count / 60);
    }

    void unwritableFileIsReported() {
        // The header is left default-built; the error must name the path that could not be
        // written.
        const QString why = writeListPdf(QStringLiteral("/nonexistent/list.pdf"), entries(1), {});
        QVERIFY(why.contains(QLatin1String("/nonexistent/list.pdf")));
    }
};

QTEST_MAIN(TestListPrint)
#include "tst_list_print.moc"
