// Outside text in rich text: a device's serial number in a tooltip and a
// release's announcement may name a local file as a picture (/dev/zero filled
// the memory, a pipe froze the window); neither may load anything.
#include "gui/common/Hints.h"
#include "gui/firmware/FormFirmwareInfo.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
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
};

QTEST_MAIN(TestOutsideMarkup)
#include "tst_outside_markup.moc"
