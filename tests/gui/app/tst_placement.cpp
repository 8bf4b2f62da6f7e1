/*
 * Tests saving and restoring a window's placement through a SettingsStore kept in an INI file, and
 * two helpers: one fits a stored rectangle onto a list of screens, the other fits a design size
 * into a work area. The round-trip tests save a widget that is on show. They then check the text
 * on disk or the store's keys and restore into a new widget. Other tests write a [Form] section by
 * hand and check how restorePlacement takes it. init gives each test function its own temporary
 * directory, so no test sees another test's Config.ini.
 */
#include "gui/app/WindowPlacement.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

class TestPlacement : public QObject {
    Q_OBJECT
private slots:
    void init();

    void normalWindowRoundTrip();
    void maximisedWindowRoundTrip();
    void storedState_data();
    void storedState();
    void unusableRectangleKeepsDesign_data();
    void unusableRectangleKeepsDesign();
    void placeOnScreens_data();
    void placeOnScreens();
    void lostWindowComesToPrimaryScreen();
    void designSizeFitsTheScreen_data();
    void designSizeFitsTheScreen();

private:
    // Every test reads and writes this one file, inside the directory made by init.
    QString path() const { return m_dir->filePath(QStringLiteral("Config.ini")); }
    QByteArray file() const {
        QFile f(path());
        // A missing or unreadable file gives an empty array, so the contains checks below fail and
        // print the empty text.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// QtTest calls init before each test function. Replacing m_dir destroys the previous
// QTemporaryDir, which removes that directory and its file.
void TestPlacement::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestPlacement::normalWindowRoundTrip() {
    SettingsStore store(path());
    {
        QWidget window;
        window.setGeometry(50, 60, 400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window is destroyed at the end of this block, before the file is read. So the
        // expected text must already be on disk once savePlacement has returned, while store still
        // exists.
        QVERIFY(savePlacement(store, window));
    }
    const QByteArray saved = file();
    QVERIFY2(saved.contains("[Form]\nShowCmd=1\nFlags=0\nPixelsPerInch="), saved.constData());
    // NormPos is left, top, right, bottom, with right and bottom exclusive: 50+400=450 and
    // 60+300=360.
    QVERIFY2(saved.contains("\nMinMaxPos=-1,-1,-1,-1\nNormPos=50,60,450,360\n"), saved.constData());

    QWidget again;
    // The starting size differs from the saved one, so the comparison below shows that the
    // restored geometry replaced it.
    again.resize(200, 100);
    QVERIFY(restorePlacement(store, again));
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.geometry(), QRect(50, 60, 400, 300));
    QVERIFY(!(again.windowState() & Qt::WindowMaximized));
}

void TestPlacement::maximisedWindowRoundTrip() {
    SettingsStore store(path());
    {
        QWidget window;
        window.setGeometry(30, 40, 300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.showMaximized();
        // Maximising goes through the window system, so the state is polled until it arrives.
        QTRY_VERIFY(window.windowState() & Qt::WindowMaximized);
        QVERIFY(savePlacement(store, window));
    }
    QCOMPARE(store.readString("Form\\ShowCmd"), QStringLiteral("3"));
    // The normal rectangle is stored, not the maximised one: 30+300=330 and 40+200=240.
    QCOMPARE(store.readString("Form\\NormPos"), QStringLiteral("30,40,330,240"));

    QWidget again;
    QVERIFY(restorePlacement(store, again));
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QVERIFY(again.windowState() & Qt::WindowMaximized);
    again.showNormal();
    // Leaving the maximised state must bring back the stored normal geometry, again after the
    // window system has acted.
    QTRY_COMPARE(again.geometry(), QRect(30, 40, 300, 200));
}

void TestPlacement::storedState_data() {
    QTest::addColumn<QByteArray>("form");
    QTest::addColumn<bool>("maximised");
    QTest::newRow("normal") << QByteArray("ShowCmd=1\nFlags=0\n") << false;
    QTest::newRow("maximised") << QByteArray("ShowCmd=3\nFlags=0\n") << true;
    // ShowCmd 2 with Flags 0 comes back normal, while Flags 2 in the next row comes back
    // maximised. No row may leave the window minimised.
    QTest::newRow("minimised comes back normal") << QByteArray("ShowCmd=2\nFlags=0\n") << false;
    QTest::newRow("minimised from maximised") << QByteArray("ShowCmd=2\nFlags=2\n") << true;
    // With no state lines, only NormPos is present, and the window restores as normal.
    QTest::newRow("no state stored") << QByteArray() << false;
}

void TestPlacement::storedState() {
    QFETCH(QByteArray, form);
    QFETCH(bool, maximised);
    QFile f(path());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Each row's state lines sit between the header and a fixed NormPos of 10,20 to 310,220, which
    // is a 300x200 normal geometry.
    f.write("[Form]\n" + form + "NormPos=10,20,310,220\n");
    f.close();
    SettingsStore store(path());
    QWidget window;
    QVERIFY(restorePlacement(store, window));
    QCOMPARE(bool(window.windowState() & Qt::WindowMaximized), maximised);
    QVERIFY(!(window.windowState() & Qt::WindowMinimized));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // normalGeometry is used so that the maximised rows are also judged by the rectangle they
    // would return to.
    QCOMPARE(window.normalGeometry(), QRect(10, 20, 300, 200));
}

void TestPlacement::unusableRectangleKeepsDesign_data() {
    QTest::addColumn<QByteArray>("normPos");
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("three numbers") << QByteArray("NormPos=1,2,3\n");
    QTest::newRow("not a number") << QByteArray("NormPos=1,2,x,4\n");
    // Left equals right, so the width is zero.
    QTest::newRow("empty rectangle") << QByteArray("NormPos=100,100,100,300\n");
    // Right lies to the left of left, so the width is negative.
    QTest::newRow("right left of left") << QByteArray("NormPos=500,100,100,300\n");
}

void TestPlacement::unusableRectangleKeepsDesign() {
    QFETCH(QByteArray, normPos);
    QFile f(path());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // ShowCmd=3 asks for maximised, so the checks below also show that a rejected rectangle throws
    // away the stored state.
    f.write("[Form]\nShowCmd=3\n" + normPos);
    f.close();
    SettingsStore store(path());
    QWidget window;
    window.setGeometry(5, 6, 250, 150);
    // A false return must leave the widget's geometry and state exactly as they were before the
    // call.
    QVERIFY(!restorePlacement(store, window));
    QCOMPARE(window.geometry(), QRect(5, 6, 250, 150));
    QVERIFY(!(window.windowState() & Qt::WindowMaximized));
}

void TestPlacement::placeOnScreens_data() {
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<QRect>("placed");
    // Primary 1920x1040 at 0,0; a second screen to its right.
    QTest::newRow("on the primary") << QRect(10, 20, 800, 600) << QRect(10, 20, 800, 600);
    // A rectangle that only overlaps the primary stays where it is.
    QTest::newRow("partly on the primary")
        << QRect(-300, -10, 800, 600) << QRect(-300, -10, 800, 600);
    QTest::newRow("on the second") << QRect(2000, 100, 800, 600) << QRect(2000, 100, 800, 600);
    // A rectangle that no screen can show is centred on the primary: (1920-800)/2=560 and
    // (1040-600)/2=220.
    QTest::newRow("screen that is gone") << QRect(5000, 100, 800, 600) << QRect(560, 220, 800, 600);
    QTest::newRow("above every screen") << QRect(100, -900, 800, 600) << QRect(560, 220, 800, 600);
    // A rectangle larger than the primary work area is shrunk to it and moved to its origin:
    // 3000x2000 becomes 0,0 1920x1040.
    QTest::newRow("too large for the primary")
        << QRect(-5000, 0, 3000, 2000) << QRect(0, 0, 1920, 1040);
}

void TestPlacement::placeOnScreens() {
    QFETCH(QRect, stored);
    QFETCH(QRect, placed);
    const QList<QRect> screens{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};
    QCOMPARE(::placeOnScreens(stored, screens), placed);
}

void TestPlacement::designSizeFitsTheScreen_data() {
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("size");
    // Design 1115x786, minimum 700x496, 40 pixels for the title bar.
    QTest::newRow("full HD") << QSize(1920, 1040) << QSize(1115, 786);
    // 740 minus 40 for the title bar leaves 700, which is below the design's 786. The width of
    // 1115 still fits.
    QTest::newRow("laptop 1366x768 with a panel") << QSize(1366, 740) << QSize(1115, 700);
    // Both sides are cut: the width to the screen's 1024, and the height to 576-40=536.
    QTest::newRow("netbook") << QSize(1024, 576) << QSize(1024, 536);
    // The minimum wins over the screen, even though 700x496 is then larger than 640x480.
    QTest::newRow("smaller than the minimum") << QSize(640, 480) << QSize(700, 496);
    // An invalid QSize stands for no known screen, and the design size is kept.
    QTest::newRow("no screen known") << QSize() << QSize(1115, 786);
}

void TestPlacement::designSizeFitsTheScreen() {
    QFETCH(QSize, available);
    QFETCH(QSize, size);
    QCOMPARE(sizeOnScreen(QSize(1115, 786), QSize(700, 496), available), size);
}

void TestPlacement::lostWindowComesToPrimaryScreen() {
    QFile f(path());
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The rectangle -9000,-9000 to -8800,-8900 is 200x100 and lies on no screen.
    f.write("[Form]\nShowCmd=1\nNormPos=-9000,-9000,-8800,-8900\n");
    f.close();
    SettingsStore store(path());
    QWidget window;
    QVERIFY(restorePlacement(store, window));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The window is moved into the primary work area but keeps the size it had stored.
    QVERIFY(screen.contains(window.geometry()));
    QCOMPARE(window.size(), QSize(200, 100));
}

QTEST_MAIN(TestPlacement)
#include "tst_placement.moc"
