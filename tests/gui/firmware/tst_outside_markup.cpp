// Outside text in rich text: a device's serial number in a tooltip and a
// release's announcement may name a local file as a picture (/dev/zero filled
// the memory, a pipe froze the window); neither may load anything.
#include "gui/common/Hints.h"
#include "gui/firmware/FormFirmwareInfo.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QtTest>
#include <sys/stat.h>

class TestOutsideMarkup : public QObject {
    Q_OBJECT
private slots:
    void toolTipsShowTheTextItself_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("picture") << "<img src=\"/dev/zero\">";
        QTest::newRow("link") << "<a href=\"file:///etc/passwd\">SN1</a>";
        QTest::newRow("entity") << "&lt;b&gt; & <b>bold</b>";
        QTest::newRow("plain") << "SN 0123";
    }
    void toolTipsShowTheTextItself() {
        QFETCH(QString, text);
        const QString tip = plainToolTip(text);
        // Taken for rich text on purpose, so its escapes count.
        QVERIFY(Qt::mightBeRichText(tip));
        QTextDocument doc;
        doc.setHtml(tip);
        QCOMPARE(doc.toPlainText(), text);
        QVERIFY(!tip.contains(QLatin1String("<img")));
        QVERIFY(plainToolTip(QString()).isEmpty());
    }

    void announcementLoadsNothing() {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        TFormFirmwareInfo info;
        QElapsedTimer clock;
        clock.start();
        info.announcementText->setHtml(
            QStringLiteral(
                "<p>New</p><img src=\"%1\"><img src=\"/dev/zero\"><img src=\"file://%1\">")
                .arg(fifo));
        info.show();
        QVERIFY(QTest::qWaitForWindowExposed(&info));
        QVERIFY2(clock.elapsed() < 5000, "the announcement waited on a picture");
        // A blank picture in place of each: the document and its image handler
        // read a local file themselves when given none.
        for (const QUrl& url : {QUrl::fromLocalFile(fifo), QUrl(QStringLiteral("/dev/zero"))}) {
            const QVariant got =
                info.announcementText->document()->resource(QTextDocument::ImageResource, url);
            QCOMPARE(qvariant_cast<QImage>(got).size(), QSize(1, 1));
        }
        QVERIFY(info.announcementText->toPlainText().contains(QLatin1String("New")));
    }

    // A release's announcement whose layout would take the window for
    // minutes or gigabytes (nested tables, huge spans) is shown flat.
    void announcementLayoutIsBounded_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown"); // in the plain text shown
        QTest::addColumn<bool>("bold");     // some of it is bold
        QString nested;
        for (int i = 0; i < 30; ++i)
            nested += QStringLiteral("<table><tr><td>");
        nested += QStringLiteral("deep");
        QTest::newRow("30 nested tables") << nested << "deep" << false;
        QString wide = QStringLiteral("<table>");
        for (int i = 0; i < 300; ++i)
            wide += QStringLiteral("<tr><td colspan=30000>x</td></tr>");
        QTest::newRow("300 rows of colspan 30000") << wide << "x" << false;
        QTest::newRow("bold nested 100000 deep")
            << QString(QStringLiteral("<b>")).repeated(100000) + QStringLiteral("z") << "" << true;
        QTest::newRow("huge font and picture")
            << "<b style=\"font-size:30000px\"><font size=7>big</font></b><img src=/dev/zero>"
            << "big" << true;
        QTest::newRow("a list of breaks")
            << QString(QStringLiteral("<br>")).repeated(600) << "" << false;
        QTest::newRow("the dialect of a release") << "<b>Fixes</b><br>Range &amp; battery<br>a < b"
                                                  << "Range & battery\na < b" << true;
    }
    void announcementLayoutIsBounded() {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(bool, bold);
        TFormFirmwareInfo info;
        info.setAnnouncement(text);
        QTextDocument* doc = info.announcementText->document();
        QVERIFY(doc->rootFrame()->childFrames().isEmpty()); // no table, no frame
        QVERIFY(doc->characterCount() <= kAnnouncementMax);
        QVERIFY(doc->blockCount() <= kAnnouncementMax / 4 + 1);
        QVERIFY(doc->toPlainText().contains(shown));
        bool anyBold = false;
        const qreal normal = doc->defaultFont().pointSizeF();
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                QVERIFY(!f.isImageFormat());
                QVERIFY(f.fontPointSize() == 0 || f.fontPointSize() == normal);
                QVERIFY(!f.hasProperty(QTextFormat::FontPixelSize));
                QCOMPARE(f.intProperty(QTextFormat::FontSizeAdjustment), 0);
                anyBold = anyBold || f.fontWeight() >= QFont::Bold;
            }
        QCOMPARE(anyBold, bold);
    }
};

QTEST_MAIN(TestOutsideMarkup)
#include "tst_outside_markup.moc"
