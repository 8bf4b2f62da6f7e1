// Every control within reach: each window on the screen it is run with (a
// 1366x768 laptop, a 1920x1080 screen at 144 DPI; see the test's CMake
// entries), at the desktop's default font and at 12 points. Every enabled
// button lies in the visible part of its window or in a scroll area, shows
// its text whole, and the receiver page can be walked with Tab. The letters
// of each window's mnemonics are unique and stay with the language switch.
#include "ShownMainForm.h"
#include "SimHarness.h"
#include "TestForm.h"
#include "core/Translate.h"
#include "gui/app/MainForm.h"
#include "gui/common/Dialogs.h"
#include "gui/common/Mnemonics.h"
#include "gui/firmware/FormFirmwareUpdate.h"
#include "gui/transmitters/BackupChooser.h"
#include "gui/transmitters/CallersForm.h"
#include "gui/transmitters/ListTools.h"
#include "gui/transmitters/SeriesSetupWindow.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <functional>

namespace {
// Four transmitters for the simulated receiver behind each main form. The QB5 case checks that all
// four rows can be reached in the grid.
const QList<SimListEntry> kFour{
    SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:11"), QStringLiteral("K\u00fcche")),
    SimListEntry::make(QStringLiteral("0A0B0C0D0E:0F10:1112:13"), QStringLiteral("Flur")),
    SimListEntry::make(QStringLiteral("1111111111:2222:3333:44"), QStringLiteral("Bad oben")),
    SimListEntry::make(QStringLiteral("2222222222:3333:4444:55"), QStringLiteral("Zimmer 12"))};

// A title bar and borders, which the offscreen screen does not draw.
constexpr int kFrameHeight = 30;

// The letter after a single '&'.
QChar mnemonicOf(const QString& text) {
    // The loop stops one character before the end, so a trailing '&' gives nothing. A doubled "&&"
    // is a literal ampersand: ++i skips its second half, so "Save && &Quit" gives 'q'. The letter
    // is lowered so that case does not separate two mnemonics.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&'))
            continue;
        if (text[i + 1] != QLatin1Char('&'))
            return text[i + 1].toLower();
        ++i;
    }
    // A null QChar means the text has no mnemonic; callers test it with isNull.
    return {};
}

QString describe(const QWidget* w) {
    // A button is named by its text and any other widget by its object name, each after its class
    // name.
    const auto* b = qobject_cast<const QAbstractButton*>(w);
    return QStringLiteral("%1 \"%2\"")
        .arg(QString::fromLatin1(w->metaObject()->className()), b ? b->text() : w->objectName());
}

// Whether w shows whole inside its window, or inside a scroll area that can
// bring it into view. Empty when it does; otherwise why not.
QString reachProblem(const QWidget* w) {
    const QWidget* window = w->window();
    // Climbs from w up to its window, but not including it, and checks each widget against the
    // rectangle of its parent.
    for (const QWidget* child = w; child != window; child = child->parentWidget()) {
        const QWidget* parent = child->parentWidget();
        // The parent is a scroll area's viewport when the scroll area is the parent's own parent.
        // Being clipped by the viewport is allowed, because scrolling can bring the widget into
        // view.
        if (auto* area =
                qobject_cast<const QScrollArea*>(parent ? parent->parentWidget() : nullptr);
            area && parent == area->viewport()) {
            // Scrolled into view: across only where the area may scroll across.
            if (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
                child->width() > parent->width())
                return QStringLiteral("wider than its scroll area, which doesn't scroll across");
            // Only this step skips the clipping check; the next step checks the viewport against
            // the scroll area in the normal way.
            continue;
        }
        if (child->isWindow())
            break;
        // geometry is in the parent's coordinates and rect starts at 0,0, so this asks whether the
        // child lies wholly inside its parent. A button that sticks out by one pixel fails.
        if (!parent->rect().contains(child->geometry()))
            return QStringLiteral("cut by %1 (%2,%3 %4x%5 in %6x%7)")
                .arg(describe(parent))
                .arg(child->x())
                .arg(child->y())
                .arg(child->width())
                .arg(child->height())
                .arg(parent->width())
                .arg(parent->height());
    }
    return {};
}

// Checks a shown window: it fits the screen's work area, no tool bar hides a
// button behind its arrow, every enabled button is reachable and whole.
void checkWindow(QWidget* window, const QString& name) {
    QVERIFY2(window && window->isVisible(), qPrintable(name));
    // Runs the pending layout and the events it posts, so the sizes read below are final.
    window->layout()->activate();
    QCoreApplication::processEvents();
    const QRect area = window->screen()->availableGeometry();
    // The width and the frame-padded height must both fit. For example, a window 700 pixels high
    // needs a work area at least 730 high.
    QVERIFY2(window->width() <= area.width() && window->height() + kFrameHeight <= area.height(),
             qPrintable(QStringLiteral("%1: %2x%3 on a work area of %4x%5")
                            .arg(name)
                            .arg(window->width())
                            .arg(window->height())
                            .arg(area.width())
                            .arg(area.height())));
    for (QToolBar* bar : window->findChildren<QToolBar*>()) {
        // A tool bar shows this extension button only when some of its actions don't fit, so any
        // visible one means hidden buttons.
        auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY2(!more || !more->isVisible(),
                 qPrintable(name + QStringLiteral(": buttons hidden behind the tool bar's arrow")));
    }
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        // Only the enabled, visible buttons of this window count. Buttons in child windows get
        // their own check, and Qt's internal buttons are skipped by their qt_ prefix.
        if (b->window() != window || !b->isVisible() || !b->isEnabled() ||
            b->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QString problem = reachProblem(b);
        QVERIFY2(problem.isEmpty(), qPrintable(name + QStringLiteral(": ") + describe(b) +
                                               QStringLiteral(" ") + problem));
        // Narrower than it asks to be: its text is cut or elided.
        if (!b->text().isEmpty())
            QVERIFY2(b->width() >= b->sizeHint().width(),
                     qPrintable(QStringLiteral("%1: %2 is %3 wide for a text of %4")
                                    .arg(name, describe(b))
                                    .arg(b->width())
                                    .arg(b->sizeHint().width())));
    }
}

// Runs check on the modal window that opens once open() has started, and closes it.
void whileModal(const std::function<void()>& open, const std::function<void(QWidget*)>& check) {
    // open() is expected to block in the modal dialog's event loop. The timer keeps firing inside
    // that loop, which is how check runs before open() returns.
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // seen makes check run once, even if another timeout is already queued when the timer is
        // stopped.
        if (!modal || !modal->isVisible() || seen)
            return;
        seen = true;
        poll.stop();
        check(modal);
        // Closing the dialog ends its event loop, so open() returns and the test goes on.
        modal->close();
    });
    poll.start(10);
    open();
    // Fails when open() returned without a modal window ever being seen.
    QVERIFY(seen);
}

// The mnemonic letters of what window shows now, by control.
QMap<QString, QChar> lettersShown(QWidget* window, QStringList* clashes) {
    // letters is the result. holder maps each letter to the text that last took it, so a clash
    // message can name both controls.
    QMap<QString, QChar> letters;
    QHash<QChar, QString> holder;
    const auto take = [&](const QWidget* w, const QString& text) {
        const QChar c = mnemonicOf(text);
        if (c.isNull())
            return;
        QString plain = text;
        plain.remove(QLatin1Char('&'));
        if (holder.contains(c))
            *clashes << QStringLiteral("\"%1\" and \"%2\" share Alt+%3")
                            .arg(holder[c], plain, QString(c));
        holder[c] = plain;
        // The key joins the plain text and the object name with '@', so two controls with the same
        // text stay apart. For example, "&Save" on a button named save gives the key "Save@save".
        letters[plain + QLatin1Char('@') + w->objectName()] = c;
    };
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>())
        if (b->window() == window && b->isVisible())
            take(b, b->text());
    // A label's mnemonic only works when the label has a buddy to pass the focus to, so labels
    // without one are left out.
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->window() == window && l->isVisible() && l->buddy())
            take(l, l->text());
    // clashes must point to a list. Each letter taken a second time adds one message to it.
    return letters;
}
} // namespace

class TestReach : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyButtonIsWithinReach_data();
    void everyButtonIsWithinReach();
    void tabWalksTheReceiverPage();
    void mnemonicsAreUniqueAndStay_data();
    void mnemonicsAreUniqueAndStay();
    void disabledCommandsSayWhy();

private:
    std::unique_ptr<TMainform> mainOn(SimHarness* sim);

    std::unique_ptr<QTemporaryDir> dir_;
    // Installed on the whole application in initTestCase, so it receives the events of every
    // window in every test.
    MnemonicKeeper keeper_;
    // The application font at start, restored after each row that sets a larger one.
    QFont designFont_;
};

void TestReach::initTestCase() {
    designFont_ = QApplication::font();
    qApp->installEventFilter(&keeper_);
}

void TestReach::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    // HOME and the XDG paths point into the fresh directory, so anything placed by these paths
    // lands there and starts empty for each test.
    qputenv("HOME", dir_->path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_->filePath(QStringLiteral(".config")).toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", dir_->filePath(QStringLiteral("docs")).toUtf8());
    // Any dialog raised through the answerer gets No at once, so no question can stop the run.
    setDialogAnswerer(
        [](const QString&, TMsgDlgType, QMessageBox::StandardButtons) { return QMessageBox::No; });
}

void TestReach::cleanup() {
    // Removes the answerer and undoes the font of a 12-point row, so the next test starts from the
    // design font.
    setDialogAnswerer(nullptr);
    QApplication::setFont(designFont_);
}

std::unique_ptr<TMainform> TestReach::mainOn(SimHarness* sim) {
    // For the no-device rows, sim is null.
    return shownMainForm(*dir_, sim, kFour);
}

void TestReach::everyButtonIsWithinReach_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("language");
    QTest::addColumn<int>("points"); // 0: the desktop's default
    const QStringList windows{"no device", "QA5",     "QB5",    "QC5",    "QD5",
                              "editor",    "compare", "update", "series", "restore"};
    // 10 windows, 2 languages and 2 font sizes make 40 rows, named for example "QB5 de 12pt".
    for (const QString& w : windows)
        for (const char* language : {"de", "en"})
            for (int points : {0, 12})
                QTest::addRow("%s %s %dpt", qPrintable(w), language, points)
                    << w << QString::fromLatin1(language) << points;
}

void TestReach::everyButtonIsWithinReach() {
    QFETCH(QString, window);
    QFETCH(QString, language);
    QFETCH(int, points);
    // A points value of 0 keeps the desktop's font. Any other value changes only the point size of
    // the design font.
    if (points > 0) {
        QFont f = designFont_;
        f.setPointSize(points);
        QApplication::setFont(f);
    }
    const QHash<QString, TDeviceEnum> models{
        {"QA5", TDeviceEnum::deQA5}, {"QC5", TDeviceEnum::deQC5}, {"QD5", TDeviceEnum::deQD5}};
    // Windows that have no model in the table, including editor, update and restore, run against a
    // QB5.
    const TDeviceEnum model = models.value(window, TDeviceEnum::deQB5);
    std::unique_ptr<SimHarness> sim;
    if (window != QLatin1String("no device"))
        sim = std::make_unique<SimHarness>(model);
    auto form = mainOn(sim.get());
    if (language == QLatin1String("en"))
        form->englishAction->trigger();
    else
        form->germanAction->trigger();
    // The size printed is the one in effect, so a 0 pt row shows the default font's real size.
    const QString name = QStringLiteral("%1 (%2, %3 pt)")
                             .arg(window, language)
                             .arg(QFontInfo(QApplication::font()).pointSize());
    // Each branch opens one window and checks it in the chosen language.
    if (window == QLatin1String("editor")) {
        form->CallersForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(form->CallersForm));
        checkWindow(form->CallersForm, name);
    } else if (window == QLatin1String("compare")) {
        form->CallersForm->show();
        QVERIFY(QTest::qWaitForWindowExposed(form->CallersForm));
        ListTools* tools = form->CallersForm->findChild<ListTools*>();
        // compareClick opens a modal dialog; whileModal checks that dialog and then closes it.
        whileModal([&] { tools->compareClick(); }, [&](QWidget* w) { checkWindow(w, name); });
    } else if (window == QLatin1String("update")) {
        form->FormFirmwareUpdate->show();
        QVERIFY(QTest::qWaitForWindowExposed(form->FormFirmwareUpdate));
        checkWindow(form->FormFirmwareUpdate, name);
        form->FormFirmwareUpdate->hide();
    } else if (window == QLatin1String("series")) {
        // Built on the form's Session and owned by this branch, so it is destroyed when the branch
        // ends.
        SeriesSetupWindow series(form->Session, form.get());
        series.show();
        QVERIFY(QTest::qWaitForWindowExposed(&series));
        checkWindow(&series, name);
    } else if (window == QLatin1String("restore")) {
        whileModal([&] { chooseListBackup(form.get()); },
                   [&](QWidget* w) { checkWindow(w, name); });
    } else {
        // The device page changes only after the simulated receiver is found, so the test polls
        // for the page that matches the model.
        QTRY_VERIFY(form->DevicePages->currentWidget() ==
                    (window == QLatin1String("no device") ? form->PageNoDevice
                     : model == TDeviceEnum::deQA5        ? form->PageQA5
                     : model == TDeviceEnum::deQC5        ? form->PageQC5
                     : model == TDeviceEnum::deQD5        ? form->PageQD5
                                                          : form->PageQB5));
        // A long hint in two paragraphs, with a shell command, checks that the no-device page
        // still fits with the hint on show.
        if (window == QLatin1String("no device"))
            form->setAccessHint(QStringLiteral("The port is not accessible.\n\n") +
                                QStringLiteral("sudo cp x /etc/udev/rules.d/"));
        checkWindow(form.get(), name);
        if (window == QLatin1String("QB5")) {
            // The whole list can be scrolled to within the grid or the page.
            QTRY_COMPARE(form->Callergrid->rowCount(), 4);
            // The fourth row's rectangle, in viewport coordinates, tells whether that row is
            // visible without scrolling.
            const QRect last = form->Callergrid->visualItemRect(form->Callergrid->item(3, 0));
            const bool inView = form->Callergrid->viewport()->rect().contains(last);
            QVERIFY2(inView || form->Callergrid->verticalScrollBar()->isVisible(),
                     "the last transmitter is hidden and the grid doesn't scroll");
        }
    }
}

void TestReach::tabWalksTheReceiverPage() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = mainOn(&sim);
    // Waits until the four transmitters fill the grid, so the page is settled before the buttons
    // are collected.
    QTRY_COMPARE(form->Callergrid->rowCount(), 4);
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QList<QWidget*> commands;
    for (QPushButton* b : form->PageQB5->findChildren<QPushButton*>())
        if (b->isVisible() && b->isEnabled())
            commands << b;
    QVERIFY(commands.size() >= 4); // the list, the series, the clock, the reset
    // The walk starts at the port list and takes 40 steps in each direction. A button that neither
    // walk reaches fails.
    form->portList->setFocus();
    QList<QWidget*> walked;
    for (int i = 0; i < 40; ++i) {
        // Each key goes to whichever widget has focus now, so the walk follows the window's own
        // Tab order.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked << QApplication::focusWidget();
    }
    for (QWidget* c : commands)
        QVERIFY2(walked.contains(c), qPrintable(describe(c) + QStringLiteral(" never reached")));
    // The grid is one stop: the next Tab leaves it.
    const qsizetype inGrid = walked.indexOf(form->Callergrid);
    QVERIFY(inGrid >= 0);
    // value() gives nullptr past the end of the list, which also counts as having left the grid.
    QVERIFY(walked.value(inGrid + 1) != form->Callergrid);
    // And back the other way.
    QList<QWidget*> back;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        back << QApplication::focusWidget();
    }
    for (QWidget* c : commands)
        QVERIFY2(back.contains(c), qPrintable(describe(c) + QStringLiteral(" never reached back")));
}

void TestReach::mnemonicsAreUniqueAndStay_data() {
    QTest::addColumn<QString>("window");
    for (const char* w : {"no device", "QA5", "QB5", "QC5", "editor", "compare", "series"})
        QTest::newRow(w) << QString::fromLatin1(w);
}

void TestReach::mnemonicsAreUniqueAndStay() {
    QFETCH(QString, window);
    // Only QA5 and QC5 get their own model; every other row, including editor and compare, uses a
    // QB5.
    const TDeviceEnum model = window == QLatin1String("QA5")   ? TDeviceEnum::deQA5
                              : window == QLatin1String("QC5") ? TDeviceEnum::deQC5
                                                               : TDeviceEnum::deQB5;
    std::unique_ptr<SimHarness> sim;
    if (window != QLatin1String("no device"))
        sim = std::make_unique<SimHarness>(model);
    auto form = mainOn(sim.get());
    // With a receiver, waits until its page replaces the no-device page, so the letters come from
    // the real page.
    if (sim)
        QTRY_VERIFY(form->DevicePages->currentWidget() != form->PageNoDevice);
    std::unique_ptr<SeriesSetupWindow> series;
    // Made once, so both rounds read the same series window.
    if (window == QLatin1String("series"))
        series = std::make_unique<SeriesSetupWindow>(form->Session, form.get());
    // The letters of the window in the language now chosen, after the keeper has run.
    const auto letters = [&](QStringList* clashes) {
        QMap<QString, QChar> result;
        const auto collect = [&](QWidget* w) {
            QTest::qWait(1); // the keeper marks after the window's own handling
            QCoreApplication::processEvents();
            result = lettersShown(w, clashes);
        };
        if (window == QLatin1String("editor")) {
            form->CallersForm->show();
            collect(form->CallersForm);
            form->CallersForm->hide();
        } else if (window == QLatin1String("compare")) {
            form->CallersForm->show();
            whileModal([&] { form->CallersForm->findChild<ListTools*>()->compareClick(); },
                       [&](QWidget* w) { collect(w); });
            form->CallersForm->hide();
        } else if (series) {
            series->show();
            collect(series.get());
        } else {
            collect(form.get());
        }
        return result;
    };
    // first[0] keeps the German letters of round 0 and first[1] the English ones.
    QMap<QString, QChar> first[2];
    // The order is German, English, German, English. So round 1 checks each language again after
    // switching away and back.
    for (int round = 0; round < 2; ++round) {
        for (int english = 0; english < 2; ++english) {
            if (english)
                form->englishAction->trigger();
            else
                form->germanAction->trigger();
            QStringList clashes;
            const QMap<QString, QChar> now = letters(&clashes);
            const char* language = english ? "English" : "German";
            QVERIFY2(clashes.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(
                                            QLatin1String(language), clashes.join(u", "))));
            // An empty map would mean no mnemonics were found at all, and the clash and round
            // checks would then prove nothing.
            QVERIFY2(!now.isEmpty(), language);
            if (round == 0)
                first[english] = now;
            else
                QCOMPARE(now, first[english]); // the same letters after the switch and back
        }
    }
}

void TestReach::disabledCommandsSayWhy() {
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    // Version 1.20 is below the V1.27 named in the reason text, so both commands must be disabled.
    device.versionLine = versionLineFor(1, 20); // before the list and the clock
    SimHarness sim(device);
    auto form = mainOn(&sim);
    form->germanAction->trigger();
    QTRY_COMPARE(form->DevicePages->currentWidget(), form->PageQB5);
    const QString why = QStringLiteral("ab Firmware V1.27 \u2013 zuerst aktualisieren");
    int seen = 0;
    for (QPushButton* b : form->PageQB5->findChildren<QPushButton*>()) {
        // The '&' is removed so that the comparison does not depend on which letter carries the
        // mnemonic.
        const QString text = b->text().remove(QLatin1Char('&'));
        if (text != Tr("Manage list") && text != Tr("Set Date+Time"))
            continue;
        ++seen;
        QVERIFY(!b->isEnabled());
        QVERIFY2(b->toolTip().contains(why), qPrintable(b->toolTip()));
        QCOMPARE(b->accessibleDescription(), why);
    }
    // Exactly two buttons must match, so a command whose text no longer matches fails here instead
    // of being skipped in silence.
    QCOMPARE(seen, 2);
    QVERIFY(form->ActionTransmitterList->toolTip().contains(why));
    // A receiver that has them: no reason left.
    SimHarness current(TDeviceEnum::deQB5);
    // Points the connection at a second simulated receiver, selects it and makes the form read the
    // port list again.
    form->Connection.setPortItems({current.portPath()});
    form->Connection.selectPort(0);
    form->Connection.portListChange();
    // Once connected, the action is enabled and its tool tip no longer gives the reason.
    QTRY_VERIFY(form->ActionTransmitterList->isEnabled());
    QVERIFY(!form->ActionTransmitterList->toolTip().contains(why));
}

QTEST_MAIN(TestReach)
#include "tst_reach.moc"
