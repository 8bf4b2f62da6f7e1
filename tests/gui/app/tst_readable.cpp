// Warning and success texts read on the desktop's palette, light or dark: at
// least 4.5:1 against the window and the base colour, the colour computed
// from the palette. The program update's panel takes the palette's base
// colour instead of a fixed white.
#include "gui/common/Readable.h"
#include "gui/webupdate/Formwebupdate.h"
#include "settings/SettingsStore.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A dark desktop as qt6ct's "darker" scheme paints it, and the window colour
// on which the old fixed red read at 2.5:1.
QPalette darkPalette(const QColor& window, const QColor& base, const QColor& text) {
    QPalette p;
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, window.lighter(110));
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, window);
        p.setColor(group, QPalette::ButtonText, text);
    }
    return p;
}
} // namespace

class TestReadable : public QObject {
    Q_OBJECT
private slots:
    void contrastRatioIsTheGuidelines();
    void warningsReadOnEveryPalette_data();
    void warningsReadOnEveryPalette();
    void updatePanelFollowsThePalette();
};

void TestReadable::contrastRatioIsTheGuidelines() {
    QCOMPARE(qRound(contrastRatio(Qt::black, Qt::white) * 100), 2100);
    QCOMPARE(contrastRatio(Qt::white, Qt::white), 1.0);
    QCOMPARE(contrastRatio(QColor(0x22, 0x20, 0x20), Qt::white),
             contrastRatio(Qt::white, QColor(0x22, 0x20, 0x20)));
    // The fixed red of before, on the dark desktop: too faint.
    QVERIFY(contrastRatio(QColor(0xc0, 0x00, 0x00), QColor(0x22, 0x20, 0x20)) < 3.0);
}

void TestReadable::warningsReadOnEveryPalette_data() {
    QTest::addColumn<QPalette>("palette");
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QTest::newRow("light (Fusion)") << fusion->standardPalette();
    QTest::newRow("white") << darkPalette(Qt::white, Qt::white, Qt::black);
    QTest::newRow("dark (darker scheme)") << darkPalette(
        QColor(0x42, 0x42, 0x42), QColor(0x2e, 0x2e, 0x2e), QColor(0xd0, 0xd0, 0xd0));
    QTest::newRow("dark #222020") << darkPalette(QColor(0x22, 0x20, 0x20), QColor(0x1a, 0x18, 0x18),
                                                 Qt::white);
    QTest::newRow("mid grey") << darkPalette(QColor(0x80, 0x80, 0x80), QColor(0x90, 0x90, 0x90),
                                             Qt::black);
}

void TestReadable::warningsReadOnEveryPalette() {
    QFETCH(QPalette, palette);
    for (const QColor& c : {warningColour(palette), successColour(palette)}) {
        for (auto role : {QPalette::Window, QPalette::Base}) {
            const double ratio = contrastRatio(c, palette.color(role));
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                                  .arg(c.name(), palette.color(role).name())
                                                  .arg(ratio, 0, 'f', 2)));
        }
    }
    // Still a warning: red stays red where the palette lets it.
    const QColor w = warningColour(palette);
    if (w != palette.color(QPalette::WindowText))
        QVERIFY2(w.red() > w.green() && w.red() > w.blue(), qPrintable(w.name()));
    QVERIFY(warningStyleSheet(palette).contains(w.name()));
}

void TestReadable::updatePanelFollowsThePalette() {
    QTemporaryDir dir;
    SettingsStore settings(dir.filePath(QStringLiteral("Config.ini")));
    const QPalette before = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    QApplication::setPalette(
        darkPalette(QColor(0x22, 0x20, 0x20), QColor(0x1a, 0x18, 0x18), Qt::white));
    QWidget owner;
    TFormwebupdate form(&owner, &settings, dir.path());
    auto* panel = form.findChild<QWidget*>(QStringLiteral("updatePanel"));
    QVERIFY(panel);
    // No style sheet: it would reach the buttons and the bar as well.
    QVERIFY(panel->styleSheet().isEmpty());
    QVERIFY(form.styleSheet().isEmpty());
    QVERIFY(panel->autoFillBackground());
    QCOMPARE(panel->palette().color(panel->backgroundRole()), QColor(0x1a, 0x18, 0x18));
}

QTEST_MAIN(TestReadable)
#include "tst_readable.moc"
