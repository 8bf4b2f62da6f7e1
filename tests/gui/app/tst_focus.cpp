// The keyboard walk of every window, read the way a screen reader reads it:
// Tab after Tab, the focused control taken from Qt's accessibility tree.
// Every enabled command is reached once per round, in reading order; no label
// takes the focus (the new-firmware badge, which opens the announcement, is
// the one that does); the grid is one stop; every stop has a name. Run
// offscreen and on an X server (see the test's CMake entries), in both
// languages at 9 and 12 points.
#include "ShownMainForm.h"
#include "SimHarness.h"
#include "TestForm.h"
#include "gui/app/MainForm.h"
#include "gui/common/Dialogs.h"
#include "gui/firmware/FirmwareGuard.h"
#include "gui/firmware/FormFirmwareInfo.h"
#include "gui/firmware/FormFirmwareUpdate.h"
#include "gui/firmware/RecoveryPage.h"
#include "gui/transmitters/CallersForm.h"
#include "gui/transmitters/SeriesSetupWindow.h"
#include "gui/webupdate/Formwebupdate.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>

namespace {
// Device path handed to Discovery.USBArrival in the recovery row; it turns the window to the
// firmware guard's page while no receiver port is connected.
const QString kBootloader128 =
    QStringLiteral("\\\\?\\USB#VID_03EB&PID_2FE6#1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");

// The two entries the simulated receiver holds in every row with a receiver. tabWalksEveryCommand
// waits for both rows in the grid before walking, so the grid is a filled stop; one name carries a
// non-ASCII letter.
const QList<SimListEntry> kTwo{
    SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:11"), QStringLiteral("K\u00fcche")),
    SimListEntry::make(QStringLiteral("0A0B0C0D0E:0F10:1112:13"), QStringLiteral("Flur"))};

// Succeeds only when the file opens and every byte is written; a short write counts as a failure,
// so init stops before a half-written firmware folder.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A stop of the walk, as the accessibility tree reports it.
struct Stop {
    // Widget that owns the focused accessible object; null when focusedStop finds nothing focused,
    // which the walk treats as "not moved".
    QWidget* widget = nullptr;
    // Role from the accessibility tree; StaticText marks a label, which only a widget with the
    // badge property may be.
    QAccessible::Role role = QAccessible::NoRole;
    // Trimmed, so a name of only spaces counts as empty in the "every stop has a name" check.
    QString name;
};

// The focused control of window, found through its accessible interface.
Stop focusedStop(QWidget* window) {
    // Starts at the window's interface and follows focusChild down to the deepest focused object.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window);
    // At most 32 levels; the walk also ends when there is no child or a child reports itself,
    // which would otherwise loop forever.
    for (int depth = 0; iface && depth < 32; ++depth) {
        QAccessibleInterface* child = iface->focusChild();
        if (!child || child == iface)
            break;
        iface = child;
    }
    // A cell of a grid reports the grid.
    while (iface && !qobject_cast<QWidget*>(iface->object()))
        iface = iface->parent();
    // Only an object that says it is focused counts; otherwise the Stop is empty and its widget
    // null.
    if (!iface || !iface->state().focused)
        return {};
    return {qobject_cast<QWidget*>(iface->object()), iface->role(),
            iface->text(QAccessible::Name).trimmed()};
}

// Text for failure messages: class name, accessible name and object name, with "nothing" when the
// stop has no widget.
QString describe(const Stop& s) {
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(s.widget ? s.widget->metaObject()->className() : "nothing"),
             s.name, s.widget ? s.widget->objectName() : QString());
}

// For a command that was never reached and so has no Stop: named by the text its button or label
// shows, else by its accessible name.
QString describe(const QWidget* w) {
    const auto* b = qobject_cast<const QAbstractButton*>(w);
    const auto* l = qobject_cast<const QLabel*>(w);
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(w->metaObject()->className()),
             b ? b->text() : (l ? l->text() : w->accessibleName()), w->objectName());
}

// True when any ancestor is an item view: cells and editors inside a grid are not stops of their
// own, since the grid is one stop.
bool insideItemView(const QWidget* w) {
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const QAbstractItemView*>(p))
            return true;
    return false;
}

// What the keyboard must reach in window: every enabled, shown command, the
// grids and lists, the text fields, and a badge that opens something.
QList<QWidget*> commandsOf(QWidget* window) {
    QList<QWidget*> commands;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Skips widgets of other top-level windows found through ownership, hidden or disabled
        // ones, Qt's own internal children (object names starting qt_) and anything inside an item
        // view.
        if (w->window() != window || !w->isVisible() || !w->isEnabled() ||
            w->objectName().startsWith(QLatin1String("qt_")) || insideItemView(w))
            continue;
        // A line edit inside a combo box or spin box is part of that control's stop, so only
        // free-standing line edits count; any widget with the badge property counts too.
        const bool command =
            qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
            qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QAbstractItemView*>(w) ||
            (qobject_cast<QLineEdit*>(w) && !qobject_cast<QComboBox*>(w->parentWidget()) &&
             !qobject_cast<QAbstractSpinBox*>(w->parentWidget())) ||
            w->property("badge").toBool();
        if (command)
            commands << w;
    }
    return commands;
}

// Screen coordinates, so widgets under different parents can be compared by position for the
// reading-order checks.
QRect globalRect(const QWidget* w) {
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}
} // namespace

// Each row sets the application font and picks a language; cleanup restores the font from
// designFont_, so rows do not leak sizes into each other.
class TestFocus : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tabWalksEveryCommand_data();
    void tabWalksEveryCommand();
    void badgeOpensWithTheKeyboard();
    void seriesWindowGrowsWithItsFont_data();
    void seriesWindowGrowsWithItsFont();

private:
    std::unique_ptr<TMainform> mainWith(SimHarness* sim);

    std::unique_ptr<QTemporaryDir> dir_;
    QFont designFont_;
};

void TestFocus::initTestCase() {
    // Kept once, so every row scales from the same font and cleanup can restore it.
    designFont_ = QApplication::font();
}

void TestFocus::init() {
    // A fresh directory for each test function and row.
    dir_ = std::make_unique<QTemporaryDir>();
    // HOME and the XDG folders point into it, so the settings and the Documents folder the window
    // reads are this test's own.
    qputenv("HOME", dir_->path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_->filePath(QStringLiteral(".config")).toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", dir_->filePath(QStringLiteral("Documents")).toUtf8());
    // A newer firmware in the folder: the badge shows.
    const QString folder =
        dir_->filePath(QStringLiteral("Documents/QVMobil Configurator/FWUpdate"));
    QVERIFY(QDir().mkpath(folder));
    // The version sits in the file name; the walking rows give the receiver 1.34, which this file
    // outdoes.
    QVERIFY(writeFile(folder + QStringLiteral("/QB5_V01.40.hex"), ":0100000055AA\n:00000001FF\n"));
    // The announcement text that goes with the firmware file, one line per language.
    QVERIFY(writeFile(folder + QStringLiteral("/QB5_V01.40.xxx"),
                      "[info]\nen=List editor for all receivers\nde=Listeneditor\n"));
    // Every message box is answered No without showing, so no dialog blocks the walk; cleanup
    // removes the answerer.
    setDialogAnswerer(
        [](const QString&, TMsgDlgType, QMessageBox::StandardButtons) { return QMessageBox::No; });
}

void TestFocus::cleanup() {
    setDialogAnswerer(nullptr);
    QApplication::setFont(designFont_);
}

// The window shown and, when sim is given, connected to it with kTwo in its list; null gives a
// window without a receiver.
std::unique_ptr<TMainform> TestFocus::mainWith(SimHarness* sim) {
    return shownMainForm(*dir_, sim, kTwo);
}

// Six windows, two languages and two sizes: 24 rows, named like "series en 12pt".
void TestFocus::tabWalksEveryCommand_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("points");
    for (const char* w : {"main", "editor", "series", "update", "recovery", "webupdate"})
        for (const char* language : {"de", "en"})
            for (int points : {9, 12})
                QTest::addRow("%s %s %dpt", w, language, points)
                    << QString::fromLatin1(w) << QString::fromLatin1(language) << points;
}

void TestFocus::tabWalksEveryCommand() {
    QFETCH(QString, window);
    QFETCH(QString, language);
    QFETCH(int, points);
    // Only the point size changes between rows; family and other attributes stay those of the
    // design font.
    QFont f = designFont_;
    f.setPointSize(points);
    QApplication::setFont(f);

    // A receiver with every command (the list, the clock, the reset) and a newer firmware.
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    // Older than the firmware file init writes, so the badge appears on the main window.
    device.versionLine = versionLineFor(1, 34);
    SimHarness sim(device);
    // The recovery page: a bootloader and no receiver.
    const bool recovery = window == QLatin1String("recovery");
    // The recovery row connects no receiver; the bootloader arrives later instead.
    auto form = mainWith(recovery ? nullptr : &sim);
    // Switched after the window is built, so the walk sees texts changed at run time, with their
    // new widths.
    if (language == QLatin1String("en"))
        form->englishAction->trigger();
    else
        form->germanAction->trigger();
    if (!recovery) {
        // Waits for the receiver page and both kTwo rows, so the walk sees the full page and a
        // filled grid.
        QTRY_COMPARE(form->DevicePages->currentWidget(), form->PageQB5);
        QTRY_COMPARE(form->Callergrid->rowCount(), 2);
    }

    // Windows created for a row are owned here and go at the row's end; the editor and update
    // windows belong to the form.
    std::unique_ptr<SeriesSetupWindow> series;
    std::unique_ptr<TFormwebupdate> webupdate;
    // The main and recovery rows walk the form itself.
    QWidget* w = form.get();
    if (window == QLatin1String("editor")) {
        w = form->CallersForm;
    } else if (window == QLatin1String("series")) {
        series = std::make_unique<SeriesSetupWindow>(form->Session, form.get());
        w = series.get();
    } else if (window == QLatin1String("update")) {
        w = form->FormFirmwareUpdate;
    } else if (window == QLatin1String("recovery")) {
        form->Discovery.removalPauseMs = 0;
        // The bootloader arrives; the check below waits for the firmware guard's page.
        form->Discovery.USBArrival(nullptr, kBootloader128);
        QTRY_COMPARE(form->DevicePages->currentWidget(), form->firmwareGuard->page);
    } else if (window == QLatin1String("webupdate")) {
        // Given the form's settings and the directory from QV_BIN_DIR, empty when the variable is
        // unset.
        webupdate = std::make_unique<TFormwebupdate>(form.get(), &form->settings(),
                                                     qEnvironmentVariable("QV_BIN_DIR"));
        w = webupdate.get();
    }
    // The badge is a command only while visible, so the main rows wait for it before the command
    // list is taken.
    if (window == QLatin1String("main"))
        QTRY_VERIFY(form->RX_NewFirmware_Indicator->isVisible());
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // Key clicks go to the window handle: the window must be active for Tab to move focus inside
    // it.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));

    // For a look at what the walk walks: QV_FOCUS_SHOTS=DIR keeps the screen of each row.
    if (const QString shots = qEnvironmentVariable("QV_FOCUS_SHOTS"); !shots.isEmpty())
        w->screen()->grabWindow(0).save(
            QStringLiteral("%1/%2-%3-%4pt.png").arg(shots, window, language).arg(points));

    // Taken before the walk; every one must be reached in the round.
    const QList<QWidget*> commands = commandsOf(w);
    QVERIFY(!commands.isEmpty());
    // Round after round until the first stop comes again.
    QList<Stop> walked;
    // At most 120 presses; a round that never closes leaves walked at 120 and fails the check
    // after the loop.
    for (int i = 0; i < 120; ++i) {
        QWidget* before = focusedStop(w).widget;
        QTest::keyClick(w->windowHandle(), Qt::Key_Tab);
        // Up to two seconds for focus to land on a widget other than before; no focused widget
        // counts as not moved.
        const bool moved = QTest::qWaitFor(
            [&] { return focusedStop(w).widget && focusedStop(w).widget != before; }, 2000);
        const Stop now = focusedStop(w);
        if (!moved) {
            // A window of one command: Tab stays on it.
            QVERIFY2(now.widget && commands.size() == 1,
                     qPrintable(QStringLiteral("Tab stays on %1").arg(describe(now))));
            // The round is that one stop; the checks below then run on it alone.
            walked = {now};
            break;
        }
        // The round closes when its first stop comes again, which is not added a second time.
        if (!walked.isEmpty() && now.widget == walked.first().widget)
            break;
        walked << now;
    }
    // Only a loop that ran all 120 presses without closing leaves 120 stops.
    QVERIFY2(walked.size() < 120, "Tab never comes round to where it began");
    // Begin where reading begins: the leftmost stop of the top row (the stops
    // that stand beside the topmost one).
    qsizetype top = 0;
    // The stop with the smallest top edge; on a tie the earlier one in the walk stays.
    for (qsizetype i = 1; i < walked.size(); ++i)
        if (globalRect(walked[i].widget).top() < globalRect(walked[top].widget).top())
            top = i;
    const QRect topRow = globalRect(walked[top].widget);
    qsizetype first = top;
    for (qsizetype i = 0; i < walked.size(); ++i) {
        const QRect r = globalRect(walked[i].widget);
        // Among stops whose top lies above the bottom of that topmost stop, the leftmost wins.
        // Example: topmost at y 10, 24 high, bottom 33; a stop at y 20, x 5 qualifies and starts
        // the round if nothing lies further left.
        if (r.top() <= topRow.bottom() && r.left() < globalRect(walked[first].widget).left())
            first = i;
    }
    // Only the start moves; the cyclic order of the walk is unchanged.
    std::rotate(walked.begin(), walked.begin() + first, walked.end());

    QStringList order;
    for (const Stop& s : walked)
        order << describe(s);
    // The whole round, appended to each failure so the order can be read.
    const QString trail = QStringLiteral("\n  ") + order.join(QStringLiteral("\n  "));
    QSet<QWidget*> seen;
    for (qsizetype i = 0; i < walked.size(); ++i) {
        const Stop& s = walked[i];
        QVERIFY2(!seen.contains(s.widget),
                 qPrintable(describe(s) + QStringLiteral(" twice in a round:") + trail));
        seen.insert(s.widget);
        QVERIFY2(s.role != QAccessible::StaticText || s.widget->property("badge").toBool(),
                 qPrintable(QStringLiteral("a label takes the focus: ") + describe(s) + trail));
        QVERIFY2(!s.name.isEmpty(),
                 qPrintable(QStringLiteral("a stop without a name: ") + describe(s) + trail));
        // Reading order: never back up and to the left, within a round.
        if (i > 0) {
            const QRect prev = globalRect(walked[i - 1].widget);
            const QRect now = globalRect(s.widget);
            // Fails only when a stop lies wholly above its predecessor and starts further left;
            // moving up and right (the next column) or down and left (the next row) passes.
            // Example: previous at top 100, x 200; now bottom 90, x 50: fails.
            QVERIFY2(!(now.bottom() < prev.top() && now.left() < prev.left()),
                     qPrintable(QStringLiteral("%1 comes after %2 but stands above and left of "
                                               "it:%3")
                                    .arg(describe(s), describe(walked[i - 1]), trail)));
        }
    }
    // Each command found by commandsOf must appear in the round.
    for (QWidget* c : commands)
        QVERIFY2(seen.contains(c),
                 qPrintable(describe(c) + QStringLiteral(" never reached:") + trail));
    // And back: Shift+Tab retraces the round.
    const QWidget* at = focusedStop(w).widget;
    // Where focus stands after the loop, found in the rotated round; rotation may have moved it
    // from the front.
    const qsizetype atIndex =
        std::find_if(walked.begin(), walked.end(), [&](const Stop& s) { return s.widget == at; }) -
        walked.begin();
    // Focus must be on a stop of the round, or walked[atIndex] below would read past the end.
    QVERIFY(atIndex < walked.size());
    // With one stop Backtab is not pressed; the expected stop is then the current one.
    if (walked.size() > 1)
        QTest::keyClick(w->windowHandle(), Qt::Key_Backtab);
    // The previous stop in the cycle: with 5 stops and atIndex 0, (0 + 5 - 1) % 5 = 4, the last.
    const QWidget* expected = walked[(atIndex + walked.size() - 1) % walked.size()].widget;
    QTRY_VERIFY2(focusedStop(w).widget == expected,
                 qPrintable(QStringLiteral("Shift+Tab from %1 goes to %2")
                                .arg(describe(walked[atIndex]), describe(focusedStop(w)))));
    if (window != QLatin1String("main") && window != QLatin1String("recovery"))
        w->hide();
}

// The badge is the way to the announcement: Space and Enter open it.
void TestFocus::badgeOpensWithTheKeyboard() {
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    // Same 1.34 receiver as in the walk, so the badge appears.
    device.versionLine = versionLineFor(1, 34);
    SimHarness sim(device);
    auto form = mainWith(&sim);
    QTRY_VERIFY(form->RX_NewFirmware_Indicator->isVisible());
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        // Back from the announcement: the main window active again.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // TabFocusReason, as if the badge had been reached by keyboard.
        form->RX_NewFirmware_Indicator->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(form->RX_NewFirmware_Indicator->hasFocus());
        bool opened = false;
        // Queued before the key press so it runs from the event loop after the key is handled,
        // also inside a loop the announcement runs while shown; it waits for the announcement and
        // closes it with OK.
        QTimer::singleShot(0, form.get(), [&] {
            QTRY_VERIFY(form->FormFirmwareInfo->isVisible());
            opened = true;
            form->FormFirmwareInfo->okButton->click();
        });
        QTest::keyClick(form->RX_NewFirmware_Indicator, key);
        // Set only after the announcement was seen for this key.
        QTRY_VERIFY(opened);
    }
}

// Two languages and two sizes: four rows.
void TestFocus::seriesWindowGrowsWithItsFont_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("points");
    for (const char* language : {"de", "en"})
        for (int points : {9, 12})
            QTest::addRow("%s %dpt", language, points) << QString::fromLatin1(language) << points;
}

// Every heading of the series' table whole, and room for a few receivers.
void TestFocus::seriesWindowGrowsWithItsFont() {
    QFETCH(QString, language);
    QFETCH(int, points);
    QFont f = designFont_;
    f.setPointSize(points);
    QApplication::setFont(f);
    auto form = mainWith(nullptr);
    if (language == QLatin1String("en"))
        form->englishAction->trigger();
    else
        form->germanAction->trigger();
    // Opened on the form's session with no receiver connected.
    SeriesSetupWindow w(form->Session, form.get());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QHeaderView* header = w.table->horizontalHeader();
    // Every column but the last must be at least as wide as its header text asks.
    for (int c = 0; c + 1 < SeriesSetupWindow::ColumnCount; ++c)
        QVERIFY2(header->sectionSize(c) >= header->sectionSizeHint(c),
                 qPrintable(QStringLiteral("\"%1\" is %2 wide for %3")
                                .arg(w.table->horizontalHeaderItem(c)->text())
                                .arg(header->sectionSize(c))
                                .arg(header->sectionSizeHint(c))));
    // Whole rows that fit: viewport height divided by the default row height, rounded down; e.g.
    // 130 / 30 = 4 passes, 119 / 30 = 3 fails.
    const int rows =
        w.table->viewport()->height() / w.table->verticalHeader()->defaultSectionSize();
    QVERIFY2(rows >= 4, qPrintable(QStringLiteral("room for %1 rows").arg(rows)));
}

QTEST_MAIN(TestFocus)
#include "tst_focus.moc"
