/*
 * Tests the application shell: tool tip hints broken into lines at '@', the single-instance
 * handshake in which a second start signals the first, how bringToFront treats each window state,
 * and the titles that the X server holds. The title test reads _NET_WM_NAME with the xprop tool,
 * so it runs only on the xcb platform and skips on others. The other tests need only offscreen
 * windows.
 */
#include "Version.h"
#include "gui/app/MainForm.h"
#include "gui/app/Shell.h"
#include "gui/app/SingleInstance.h"
#include "gui/app/Splash.h"
#include "gui/common/Hints.h"

#include <QHelpEvent>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>

namespace {
// The title the X server holds for a window (_NET_WM_NAME), as a window
// manager reads it; empty when it can't be read.
QString titleOnTheServer(const QWidget& w) {
    // Runs xprop on the window's native id; winId creates the native window if there is none yet.
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w.winId()),
                                          QStringLiteral("_NET_WM_NAME")});
    // A missing tool, a 10-second timeout or an error all give an empty title. QTRY_COMPARE takes
    // that as not yet and tries again.
    if (!xprop.waitForFinished(10000) || xprop.exitStatus() != QProcess::NormalExit ||
        xprop.exitCode() != 0)
        return {};
    // _NET_WM_NAME(UTF8_STRING) = "text"
    const auto m = QRegularExpression(QStringLiteral("= \"(.*)\"\\s*$"))
                       .match(QString::fromUtf8(xprop.readAllStandardOutput()));
    // The pattern keeps everything between '= "' and the last quote at the end of the output, so
    // quotes inside the title stay.
    return m.hasMatch() ? m.captured(1) : QString();
}
} // namespace

class TestShell : public QObject {
    Q_OBJECT
private slots:
    void hintsBreakAtTheAtSign_data();
    void hintsBreakAtTheAtSign();
    void secondStartKnocksOnTheFirst();
    void secondStartRestoresOnlyAMinimisedWindow_data();
    void secondStartRestoresOnlyAMinimisedWindow();
    void titleBarsShowTheExactTitles();
};

void TestShell::hintsBreakAtTheAtSign_data() {
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("shown");
    QTest::newRow("two lines") << "Manage list@of transmitters"
                               << "Manage list\r\nof transmitters";
    QTest::newRow("none") << "Manage list"
                          << "Manage list";
    // Each '@' becomes CR LF, so two signs give three lines.
    QTest::newRow("two breaks") << "a@b@c"
                                << "a\r\nb\r\nc";
}

void TestShell::hintsBreakAtTheAtSign() {
    QFETCH(QString, raw);
    QFETCH(QString, shown);
    QCOMPARE(HintFilter::hintText(raw), shown);
    // Rows without '@' check only the conversion of the text.
    if (!raw.contains(QLatin1Char('@')))
        return;
    HintFilter filter;
    QLabel label(QStringLiteral("x"));
    label.setToolTip(raw);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QHelpEvent e(QEvent::ToolTip, QPoint(1, 1), label.mapToGlobal(QPoint(1, 1)));
    // The event goes straight to the filter, which must take it and show the tool tip itself with
    // the converted text.
    QVERIFY(filter.eventFilter(&label, &e));
    QTRY_COMPARE(QToolTip::text(), shown);
}

void TestShell::secondStartKnocksOnTheFirst() {
    // The process id keeps this name apart from other runs of the test on the same machine.
    const QString name = QStringLiteral("qvmobil-test-%1").arg(QCoreApplication::applicationPid());
    SingleInstance first(name);
    // Before first listens, notifying finds no one and returns false.
    QVERIFY(!first.notifyRunning({})); // nobody is running yet
    int activated = 0;
    QVERIFY(first.listen([&] { ++activated; }));
    SingleInstance second(name);
    // The callback of the first instance runs from the event loop, so the count is polled.
    QVERIFY(second.notifyRunning({QStringLiteral("--anything")}));
    QTRY_COMPARE(activated, 1);
}

void TestShell::secondStartRestoresOnlyAMinimisedWindow_data() {
    QTest::addColumn<Qt::WindowStates>("before");
    QTest::addColumn<Qt::WindowStates>("after");
    QTest::newRow("normal") << Qt::WindowStates(Qt::WindowNoState)
                            << Qt::WindowStates(Qt::WindowNoState);
    QTest::newRow("maximised stays maximised")
        << Qt::WindowStates(Qt::WindowMaximized) << Qt::WindowStates(Qt::WindowMaximized);
    // Only the minimised flag is cleared. A window minimised from maximised comes back maximised,
    // and a window that is not minimised keeps its state.
    QTest::newRow("minimised comes back")
        << Qt::WindowStates(Qt::WindowMinimized) << Qt::WindowStates(Qt::WindowNoState);
    QTest::newRow("minimised from maximised comes back maximised")
        << (Qt::WindowMinimized | Qt::WindowMaximized) << Qt::WindowStates(Qt::WindowMaximized);
}

void TestShell::secondStartRestoresOnlyAMinimisedWindow() {
    QFETCH(Qt::WindowStates, before);
    QFETCH(Qt::WindowStates, after);
    QMainWindow window;
    window.setWindowState(before);
    window.show();
    bringToFront(window);
    QCOMPARE(window.windowState(), after);
    QVERIFY(window.isVisible());
}

void TestShell::titleBarsShowTheExactTitles() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server (the X11 run of this test program)");
    // Application-wide setup runs before the main form is created.
    setUpApplication();
    QTemporaryDir dir;
    TMainform::Options o;
    // USB watching and the start-up search are turned off, and the settings go to the temporary
    // directory.
    o.watchUsb = false;
    o.startupSearch = false;
    o.settingsFile = dir.filePath(QStringLiteral("Config.ini"));
    TMainform form(o);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The main window's title carries the version; the splash below expects the same name without
    // it.
    const QString title = QStringLiteral("Quorvan Mobil Configurator (%1)").arg(QV_VERSION_TEXT);
    QCOMPARE(form.windowTitle(), title);
    // The title reaches the server after show, so the server's copy is polled.
    QTRY_COMPARE(titleOnTheServer(form), title);

    TSplash splash;
    splash.show();
    QVERIFY(QTest::qWaitForWindowExposed(&splash));
    QTRY_COMPARE(titleOnTheServer(splash), QStringLiteral("Quorvan Mobil Configurator"));

    // Any other window keeps its title as it stands.
    QWidget other;
    other.setWindowTitle(QStringLiteral("Update Firmware"));
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    // An ordinary widget's title reaches the server unchanged.
    QTRY_COMPARE(titleOnTheServer(other), QStringLiteral("Update Firmware"));
}

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
