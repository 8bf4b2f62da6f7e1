/*
 * Tests two parts of the application shell. HintFilter turns each '@' in a tooltip into a CRLF
 * break, checked both as a text function and through a real tooltip event on a shown label.
 * SingleInstance lets a second start under the same name reach a first instance that is listening.
 */
#include "app/Hints.h"
#include "app/SingleInstance.h"

#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <QtTest>

class TestShell : public QObject {
    Q_OBJECT
private slots:
    void hintsBreakAtTheAtSign_data();
    void hintsBreakAtTheAtSign();
    void secondStartKnocksOnTheFirst();
};

void TestShell::hintsBreakAtTheAtSign_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("shown");
    // Each row pairs a raw tooltip with the text expected on screen; "a@b@c" shows that every '@'
    // is replaced, not just the first.
    QTest::newRow("two lines") << "Manage list@of transmitters"
                               << "Manage list\r\nof transmitters";
    QTest::newRow("none") << "Manage list"
                          << "Manage list";
    QTest::newRow("two breaks") << "a@b@c"
                                << "a\r\nb\r\nc";
}

void TestShell::hintsBreakAtTheAtSign() {
    QFETCH(QString, raw);
    QFETCH(QString, shown);
    QCOMPARE(HintFilter::hintText(raw), shown);
    // Rows without '@' only check the text conversion; the on-screen tooltip path is skipped for
    // them.
    if (!raw.contains(QLatin1Char('@')))
        return;
    HintFilter filter;
    QLabel label(QStringLiteral("x"));
    label.setToolTip(raw);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    // The event carries both a local point and the matching global point, so QToolTip can place
    // the tip over the label.
    QHelpEvent e(QEvent::ToolTip, QPoint(1, 1), label.mapToGlobal(QPoint(1, 1)));
    // The filter must report the event as handled, or the label would show the raw text itself.
    QVERIFY(filter.eventFilter(&label, &e));
    // The tooltip appears asynchronously, so QTRY_COMPARE keeps processing events until the text
    // matches or it times out.
    QTRY_COMPARE(QToolTip::text(), shown);
}

void TestShell::secondStartKnocksOnTheFirst() {
    // The process id keeps the name unique, so parallel or leftover runs do not find each other.
    const QString name = QStringLiteral("qvmobil-test-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(name);
    QVERIFY(!first.notifyRunning({})); // nobody is running yet
    int activated = 0;
    // listen must succeed before the second instance can knock; the callback counts each
    // activation it receives.
    QVERIFY(first.listen([&] { ++activated; }));
    SingleInstance second(name);
    QVERIFY(second.notifyRunning({QStringLiteral("--anything")}));
    // The activation arrives through the event loop, so the count is polled until it reaches
    // exactly one.
    QTRY_COMPARE(activated, 1);
}

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
