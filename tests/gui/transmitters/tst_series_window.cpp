// The series window: when it can start, the colours of its outcomes on light
// and dark desktops, and a series of simulated receivers plugged into a
// umockdev testbed as the table, the instruction line and the printed report
// show it. Runs under umockdev-wrapper.

#include "PlugBed.h"
#include "PtyServer.h"
#include "SimHarness.h"
#include "TtyRange.h"
#include "core/Devices.h"
#include "gui/common/Dialogs.h"
#include "gui/transmitters/SeriesSetupWindow.h"
#include "session/DeviceSession.h"
#include "transmitters/TransmitterListFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <QScopeGuard>
#include <cmath>
#include <map>
#include <memory>

// Before the test class: its data functions use it.
Q_DECLARE_METATYPE(SeriesOutcome)

namespace {
// The ttys of this test: ttyACM700 to ttyACM739, ten per run.
constexpr int kFirstTtyBase = 700;
// With kFirstTtyBase 700 and ten names per run, the four bases are 700, 710, 720 and 730.
constexpr int kTtyBases = 4;
// An arrival's pause and identification, the list read, written, read back.
constexpr int kReceiverMs = 20000;

// The list written to site.json in each init; the label and report checks expect "2 transmitters",
// "Zimmer 1" and the second ID.
TSubscriberList twoEntries() {
    TSubscriberList list;
    TSubscriberData a;
    a.SerialNum = "0123456789:ABCD:EF00:11";
    a.Name = "Zimmer 1";
    TSubscriberData b;
    b.SerialNum = "0A0B0C0D0E:0F10:1112:13";
    b.Name = "Zimmer 2";
    return {a, b};
}

// Relative luminance and contrast ratio as WCAG defines them.
double luminance(const QColor& c) {
    // Linearises one sRGB channel in 0..1, for example channel(1.0) = 1 and channel(0) = 0, so
    // white has luminance 1 and black 0.
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// The result is at least 1 and does not depend on argument order. White against #1e1e1e: luminance
// about 1 and 0.013, giving 1.05 / 0.063 ≈ 16.7; white against black gives 21.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Returns an empty string on timeout, on a failed start or on a non-zero exit, so a missing
// pdftotext makes the contains checks fail instead of hanging.
QString pdfText(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}
} // namespace

// Each test builds a DeviceSession and a SeriesSetupWindow on it. Message boxes are answered
// through answer_, which defaults to No. seriesOfReceivers plugs simulated receivers into a
// umockdev testbed on ttys from the range reserved once in initTestCase.
class TestSeriesWindow : public QObject {
    Q_OBJECT
private slots:
    // Stops the whole run at once unless the umockdev preload library is in LD_PRELOAD.
    void initTestCase() {
        if (!qgetenv("LD_PRELOAD").contains("libumockdev-preload"))
            QFAIL("run this test under umockdev-wrapper");
        // Reserves one of the four tty ranges for this run; base() below zero means all of them
        // are held by other runs.
        ttys_ = std::make_unique<TtyRange>(QStringLiteral("tst_series_window"), kFirstTtyBase,
                                           kTtyBases);
        QVERIFY2(ttys_->base() >= 0, "every range of tty names is taken by other runs");
    }

    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        qputenv("HOME", dir_->path().toUtf8());
        qputenv("XDG_CONFIG_HOME", dir_->filePath(QStringLiteral(".config")).toUtf8());
        // The documents folder is also placed in the temporary directory, alongside HOME and
        // config.
        qputenv("XDG_DOCUMENTS_DIR", dir_->filePath(QStringLiteral("Documents")).toUtf8());
        questions_.clear();
        setDialogAnswerer([this](const QString& msg, TMsgDlgType, QMessageBox::StandardButtons) {
            questions_ << msg;
            return answer_;
        });
        listFile_ = dir_->filePath(QStringLiteral("site.json"));
        QVERIFY(writeListFile(listFile_, twoEntries(), QStringLiteral("test")).ok);
    }
    void cleanup() { setDialogAnswerer(nullptr); }

    // Every listed control must accept Tab focus. Buttons need a mnemonic in their text, and any
    // other control needs an accessible name; qobject_cast returning null is what chooses between
    // the two checks.
    void controlsAreReachableAndNamed() {
        DeviceSession session;
        SeriesSetupWindow w(session);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (QWidget* c : std::initializer_list<QWidget*>{
                 w.listSource, w.siteEdit, w.writeListBox, w.setTimeBox, w.firmwareBox, w.countBox,
                 w.startButton, w.stopButton, w.table, w.closeButton}) {
            QVERIFY2(c->focusPolicy() & Qt::TabFocus, qPrintable(c->objectName()));
            const auto* b = qobject_cast<QAbstractButton*>(c);
            QVERIFY2(b ? b->text().contains(QLatin1Char('&')) : !c->accessibleName().isEmpty(),
                     qPrintable(c->objectName()));
        }
        QVERIFY(!w.instructionLabel->accessibleName().isEmpty());
        // The report's buttons come with a finished series only.
        QVERIFY(!w.openReportButton->isVisible());
        QVERIFY(!w.printButton->isVisible());
    }

    // Writing the list needs a readable list, while the date or the firmware step alone needs
    // none. A broken file leaves no list, even with two steps checked.
    void startNeedsAListAndAStep_data() {
        QTest::addColumn<QString>("list"); // "", "file" or "broken"
        QTest::addColumn<bool>("writeList");
        QTest::addColumn<bool>("setTime");
        QTest::addColumn<bool>("firmware");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("no list to write") << "" << true << false << false << false;
        QTest::newRow("a file, written") << "file" << true << false << false << true;
        QTest::newRow("a file, no step") << "file" << false << false << false << false;
        QTest::newRow("no list, only the date") << "" << false << true << false << true;
        QTest::newRow("no list, only firmware") << "" << false << false << true << true;
        QTest::newRow("an unreadable file") << "broken" << true << true << false << false;
    }
    void startNeedsAListAndAStep() {
        QFETCH(QString, list);
        QFETCH(bool, writeList);
        QFETCH(bool, setTime);
        QFETCH(bool, firmware);
        QFETCH(bool, enabled);
        DeviceSession session; // no receiver: its list is none to take
        SeriesSetupWindow w(session);
        const QString broken = dir_->filePath(QStringLiteral("broken.json"));
        QFile f(broken);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"Transmitters\": [");
        f.close();
        // A request for a kept copy is cancelled. Otherwise the row decides between the readable
        // site.json and the truncated JSON written above.
        w.chooseListFile = [&](bool backup) {
            return backup ? QString() : list == QLatin1String("file") ? listFile_ : broken;
        };
        // Emitting activated directly acts as the user picking the file entry; an empty list
        // column picks nothing.
        if (!list.isEmpty())
            w.listSource->activated(1);
        w.writeListBox->setChecked(writeList);
        w.setTimeBox->setChecked(setTime);
        w.firmwareBox->setChecked(firmware);
        QCOMPARE(w.startButton->isEnabled(), enabled);
        // A file that cannot be read is named by its full path in the label.
        if (list == QLatin1String("broken"))
            QVERIFY2(w.listLabel->text().contains(broken), qPrintable(w.listLabel->text()));
        if (list == QLatin1String("file"))
            QVERIFY2(w.listLabel->text().contains(QLatin1String("site.json: 2 transmitters")),
                     qPrintable(w.listLabel->text()));
    }

    // Cancelling the choice of another list leaves the one taken, and the box names it.
    void cancelledChoiceKeepsTheList() {
        // Takes site.json first, then chooses the kept-copy entry and cancels it.
        DeviceSession session;
        SeriesSetupWindow w(session);
        QString answer = listFile_;
        w.chooseListFile = [&](bool) { return answer; };
        w.listSource->setCurrentIndex(1);
        w.listSource->activated(1);
        QVERIFY(w.startButton->isEnabled());
        // An empty answer is what chooseListFile returns for Cancel.
        answer.clear();
        w.listSource->setCurrentIndex(2);
        w.listSource->activated(2); // a kept copy, then Cancel
        // After the cancel, the box returns to the file entry instead of staying on the cancelled
        // one.
        QCOMPARE(w.listSource->currentIndex(), 1);
        QVERIFY(w.listLabel->text().contains(QLatin1String("site.json")));
        QVERIFY(w.startButton->isEnabled());
    }

    // Green and red that keep their meaning and read on the desktop's own palette.
    // The technician reads the list from the site's model receiver, unplugs
    // it and plugs the first receiver to set up: its own list, read on
    // arrival, must not become the list the series writes.
    void takenReceiverListStaysWhenAnotherIsRead() {
        // The model receiver holds two entries, and the window takes them when it is built after
        // the session has read them.
        SimHarness model(TDeviceEnum::deQB5);
        model.setList({SimListEntry::make("0123456789:ABCD:EF00:11", "Zimmer 1"),
                       SimListEntry::make("0123456789:ABCD:EF00:12", "Zimmer 2")});
        DeviceSession session;
        session.Connection.setPortItems({model.portPath()});
        session.Connection.selectPort(0);
        session.Connection.portListChange();
        QTRY_COMPARE(session.ConnectedDevice.Device, TDeviceEnum::deQB5);
        QVERIFY(session.GetCallerList().read);
        SeriesSetupWindow w(session);
        const QString taken = w.listLabel->text();
        QVERIFY2(taken.contains(QLatin1String(": 2 ")), qPrintable(taken));

        // The model's list changes to one entry and is read again. The window keeps the two it
        // took, because reading a list is not taking it.
        model.setList({SimListEntry::make("0A0B0C0D0E:0F10:1112:13", "Fremd")});
        QVERIFY(session.GetCallerList().read); // announced as a change of the list
        QCOMPARE(w.listLabel->text(), taken);
        // Chosen again on purpose, it is the receiver's list as read now.
        w.takeReceiverList();
        QVERIFY2(w.listLabel->text().contains(QLatin1String(": 1 ")),
                 qPrintable(w.listLabel->text()));
    }

    // The list's own receiver, still attached at Start, is left alone, and
    // the line says so; the rule is on the line before Start.
    void listsOwnReceiverIsLeftAlone() {
        SimHarness model(TDeviceEnum::deQB5);
        model.setList({SimListEntry::make("0123456789:ABCD:EF00:11", "Zimmer 1")});
        DeviceSession session;
        session.Connection.setPortItems({model.portPath()});
        session.Connection.selectPort(0);
        session.Connection.portListChange();
        QTRY_COMPARE(session.ConnectedDevice.Device, TDeviceEnum::deQB5);
        QVERIFY(session.GetCallerList().read);
        SeriesSetupWindow w(session);
        QVERIFY2(w.instructionLabel->text().contains(QLatin1String("unless the list was read")),
                 qPrintable(w.instructionLabel->text()));
        // Empties the model's frame log, so the check after Start sees only what the series sent.
        model.clearReceived();
        // Its port as the lookup lists it (a pseudo-terminal: no testbed here).
        AttachedDevice port;
        port.portName = model.portPath();
        port.model = QStringLiteral("QB5");
        // The job's lookups are replaced: it sees just this pseudo-terminal as the attached QB5
        // and no bootloader.
        w.job().lookupPorts = [port] { return QList<AttachedDevice>{port}; };
        w.job().lookupBootloaders = [] { return QList<BootloaderPlace>{}; };
        w.startClick();
        // The job goes straight to waiting for removal and adds no table row.
        QCOMPARE(w.job().state(), SeriesState::WaitingForRemoval);
        QVERIFY2(w.instructionLabel->text().contains(QLatin1String("list was read from this")),
                 qPrintable(w.instructionLabel->text()));
        QTest::qWait(300);
        QCOMPARE(w.table->rowCount(), 0);
        // No frame received after Start may begin with *s or *r.
        for (const QByteArray& f : model.frames())
            QVERIFY2(!f.startsWith("*s") && !f.startsWith("*r"), f.constData());
        w.stopClick();
        QCOMPARE(w.job().state(), SeriesState::Finished);
    }

    // An empty list takes every transmitter off each receiver: Start asks, No starts nothing.
    void emptyListAsksFirst() {
        DeviceSession session;
        SeriesSetupWindow w(session);
        const QString empty = dir_->filePath(QStringLiteral("empty.json"));
        QVERIFY(writeListFile(empty, {}, QStringLiteral("test")).ok);
        // Taking an empty list succeeds; the warning comes only at Start.
        QVERIFY(w.takeListFile(empty, QStringLiteral("empty.json")));
        answer_ = QMessageBox::No;
        w.startClick();
        // Exactly one question, answered No, leaves the job Idle; the same Start answered Yes
        // moves it to WaitingForReceiver.
        QCOMPARE(questions_.size(), 1);
        QVERIFY2(questions_.first().contains(QLatin1String("empty")),
                 qPrintable(questions_.first()));
        QCOMPARE(w.job().state(), SeriesState::Idle);
        answer_ = QMessageBox::Yes;
        w.startClick();
        // Stopped and answer_ set back to No, the member's default.
        QCOMPARE(w.job().state(), SeriesState::WaitingForReceiver);
        w.stopClick();
        answer_ = QMessageBox::No;
    }

    // A white base, a near-black one and a dark grey one.
    void outcomeColoursReadOnThePalette_data() {
        QTest::addColumn<QColor>("base");
        QTest::newRow("light") << QColor(Qt::white);
        QTest::newRow("dark") << QColor(0x1e, 0x1e, 0x1e);
        QTest::newRow("dark grey") << QColor(0x3c, 0x3f, 0x41);
    }
    void outcomeColoursReadOnThePalette() {
        QFETCH(QColor, base);
        DeviceSession session;
        SeriesSetupWindow w(session);
        QPalette p = w.palette();
        p.setColor(QPalette::Base, base);
        // Text is white on bases with lightness below 0.5 and black otherwise, as a desktop theme
        // would set it.
        p.setColor(QPalette::Text, base.lightnessF() < 0.5 ? QColor(Qt::white) : QColor(Qt::black));
        w.setPalette(p);
        const QColor done = w.outcomeColour(SeriesOutcome::Done);
        const QColor failed = w.outcomeColour(SeriesOutcome::Failed);
        // Done must stay greenish and Failed reddish on every base.
        QVERIFY(done.green() > done.red());
        QVERIFY(failed.red() > failed.green());
        // 4.5:1 is the WCAG minimum contrast for normal text, checked against the base colour each
        // row sets.
        QVERIFY2(contrast(done, base) >= 4.5, qPrintable(done.name()));
        QVERIFY2(contrast(failed, base) >= 4.5, qPrintable(failed.name()));
    }

    // Receivers through a whole series: the table follows each record, the
    // instruction line every state, the same receiver again is asked about,
    // and the report holds every unit.
    void seriesOfReceivers_data() {
        // The fault name is given to applyFault; "drop-record" is expected to end the first
        // receiver as Failed.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<SeriesOutcome>("outcome");
        QTest::newRow("written and equal") << QString() << SeriesOutcome::Done;
        QTest::newRow("stored something else") << "drop-record" << SeriesOutcome::Failed;
    }
    void seriesOfReceivers() {
        QFETCH(QString, fault);
        QFETCH(SeriesOutcome, outcome);
        // valid() is false when the testbed could not be set up, and error() says why.
        PlugBed bed;
        QVERIFY2(bed.valid(), qPrintable(bed.error()));
        // Device names come from the range reserved in initTestCase, so runs in parallel do not
        // share ttys.
        bed.setTtyBase(ttys_->base());
        std::map<int, std::unique_ptr<PtyServer>> servers;
        // Builds a simulated QB5 with the given faults and list, plugs a USB device with its vid,
        // pid and product name, and serves the engine on the device's master fd. It returns the
        // handle, or -1 when applyFault rejects the name or plugging fails.
        const auto plug = [&](int k, const QString& withFault,
                              const QList<SimListEntry>& list) -> int {
            const DeviceIdentity* id = identityFor(TDeviceEnum::deQB5);
            SimFaults faults;
            if (!withFault.isEmpty() && !applyFault(faults, withFault))
                return -1;
            PlugSpec spec;
            spec.vid = id->vid;
            spec.pid = id->pid;
            // k = 1 pads to four digits, giving "QB5-0001" as checked below.
            spec.serial = QStringLiteral("QB5-%1").arg(k, 4, 10, QLatin1Char('0'));
            spec.product = QLatin1String(id->displayName);
            SimEngine engine(SimDevice::forModel(TDeviceEnum::deQB5), faults);
            engine.state().list = list;
            auto server = std::make_unique<PtyServer>(std::move(engine));
            const int handle = bed.plug(spec);
            if (handle < 0)
                return -1;
            server->serveFd(bed.masterFd(handle), false);
            // Keyed by handle, each server lives as long as its device is plugged.
            servers[handle] = std::move(server);
            return handle;
        };
        // The server is hung up before its device is removed.
        const auto unplug = [&](int handle) {
            servers.at(handle)->hangUp();
            bed.unplug(handle);
        };
        // On any exit, including a failed check returning early, every server still held is hung
        // up.
        const auto cleanUp = qScopeGuard([&] {
            for (auto& [handle, server] : servers)
                server->hangUp();
        });

        DeviceSession session;
        // The session has to watch USB to see devices the testbed plugs in.
        session.watchUsb();
        QVERIFY(session.watchingUsb());
        SeriesSetupWindow w(session);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(w.takeListFile(listFile_, QStringLiteral("site.json")));
        w.siteEdit->setText(QStringLiteral("Haus Lindenhof"));
        QStringList shown;
        // Connected after the window's own slot, so the label already holds the new line when it
        // is recorded.
        connect(&w.job(), &SeriesSetup::stateChanged, this, [&] {
            // The window's own slot ran first: the line says what the job says now.
            QCOMPARE(w.instructionLabel->text(), w.job().instruction());
            shown << w.instructionLabel->text();
        });
        // Polls with the event loop turning for up to kReceiverMs, that is 20 s.
        const auto waitFor = [&](SeriesState state) {
            return QTest::qWaitFor([&] { return w.job().state() == state; }, kReceiverMs);
        };
        QSignalSpy finished(&w.job(), &SeriesSetup::finished);
        // What the row says while its receiver is worked on.
        QStringList steps;
        // While a record has no end time, its outcome cell names the current step; those texts are
        // collected for the step check below.
        connect(&w.job(), &SeriesSetup::recordChanged, this, [&](int index) {
            if (w.table->item(index, SeriesSetupWindow::ColOutcome) &&
                !w.job().records().at(index).ended.isValid())
                steps << w.table->item(index, SeriesSetupWindow::ColOutcome)->text();
        });
        QVERIFY(w.startButton->isEnabled());
        QTest::mouseClick(w.startButton, Qt::LeftButton); // until stopped
        QCOMPARE(w.job().state(), SeriesState::WaitingForReceiver);
        QCOMPARE(w.instructionLabel->text(), w.job().instruction());
        // While a series runs, Start, Close and the site field are locked, and Stop is the way
        // out.
        QVERIFY(!w.startButton->isEnabled());
        QVERIFY(w.stopButton->isEnabled());
        QVERIFY(!w.closeButton->isEnabled());
        QVERIFY(!w.siteEdit->isEnabled());

        // The receiver arrives with one transmitter of its own, not the two of site.json.
        const QList<SimListEntry> own{
            SimListEntry::make(QStringLiteral("9999999999:0000:0000:01"), QStringLiteral("Alt"))};
        const int first = plug(1, fault, own);
        QVERIFY2(first >= 0, qPrintable(bed.error()));
        QVERIFY(waitFor(SeriesState::WaitingForRemoval));
        QCOMPARE(w.instructionLabel->text(), w.job().instruction());
        QCOMPARE(w.table->rowCount(), 1);
        const SeriesRecord r = w.job().records().first();
        QCOMPARE(r.outcome, outcome);
        const auto cell = [&](int row, int column) { return w.table->item(row, column)->text(); };
        QCOMPARE(cell(0, SeriesSetupWindow::ColSerial), QStringLiteral("QB5-0001"));
        QCOMPARE(cell(0, SeriesSetupWindow::ColPort), r.port);
        // One transmitter found on arrival, two after writing site.json.
        QCOMPARE(cell(0, SeriesSetupWindow::ColTransmitters), QStringLiteral("1 \u2192 2"));
        // "no", since the date step was never checked.
        QCOMPARE(cell(0, SeriesSetupWindow::ColTimeSet), QStringLiteral("no"));
        for (const char* step : {"Reading the list…", "Writing the list…", "Checking the list…"})
            QVERIFY2(steps.contains(QString::fromUtf8(step)), qPrintable(steps.join(", ")));
        // A failure: the line says which receiver and what to do, in red.
        const QColor lineColour = w.instructionLabel->palette().color(QPalette::WindowText);
        // Only a failure names the receiver and its serial on the line and turns the line red.
        if (outcome == SeriesOutcome::Failed) {
            QCOMPARE(
                w.instructionLabel->text(),
                QString::fromUtf8("Receiver 1 (serial number QB5-0001) failed \u2013 plug it in "
                                  "again or set it aside"));
            QCOMPARE(lineColour, w.outcomeColour(SeriesOutcome::Failed));
        } else {
            QCOMPARE(w.instructionLabel->text(), QStringLiteral("Done: unplug it"));
            QVERIFY(lineColour != w.outcomeColour(SeriesOutcome::Failed));
        }
        QCOMPARE(cell(0, SeriesSetupWindow::ColCheck), r.check);
        QCOMPARE(cell(0, SeriesSetupWindow::ColBackup), QFileInfo(r.backupFile).fileName());
        QTableWidgetItem* o = w.table->item(0, SeriesSetupWindow::ColOutcome);
        // The outcome text takes the colour outcomeColour gives for this outcome.
        QCOMPARE(o->foreground().color(), w.outcomeColour(outcome));
        if (outcome == SeriesOutcome::Failed) {
            QVERIFY(!r.reason.isEmpty());
            QVERIFY2(o->text().endsWith(r.reason), qPrintable(o->text()));
        }
        // What the first receiver stores after the run, read from its engine before unplugging.
        // Plugging the same serial with this list brings back the same receiver with the same
        // content.
        const QList<SimListEntry> held =
            servers.at(first)->withEngine([](const SimEngine& e) { return e.state().list; });
        unplug(first);
        QVERIFY(waitFor(SeriesState::WaitingForReceiver));

        // The same receiver again, and Enter in the real question: a failed one
        // is tried again, a done one is left alone.
        setDialogAnswerer(nullptr);
        // The real message box is used now: every 50 ms the active modal box, if any, has its text
        // recorded and Enter pressed, which takes its default button.
        QStringList asked;
        QTimer enter;
        enter.setInterval(50);
        connect(&enter, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            asked << box->text();
            QTest::keyClick(box, Qt::Key_Enter);
        });
        enter.start();
        const int again = plug(1, {}, held);
        QVERIFY2(again >= 0, qPrintable(bed.error()));
        // Waits for the second record and for the job to be waiting for removal again.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return w.job().records().size() == 2 &&
                       w.job().state() == SeriesState::WaitingForRemoval;
            },
            kReceiverMs));
        enter.stop();
        // Exactly one question, naming the serial and mentioning "failed" only when the first
        // attempt failed.
        QCOMPARE(asked.size(), 1);
        QVERIFY2(asked.first().contains(QLatin1String("QB5-0001")), qPrintable(asked.first()));
        QCOMPARE(asked.first().contains(QLatin1String("failed")), outcome == SeriesOutcome::Failed);
        QCOMPARE(w.table->rowCount(), 2);
        // A failed receiver is tried again and, with no fault this time, ends Done; a done one is
        // skipped.
        const SeriesOutcome second =
            outcome == SeriesOutcome::Failed ? SeriesOutcome::Done : SeriesOutcome::Skipped;
        QCOMPARE(w.job().records().last().outcome, second);
        // The second row counts as receiver 1 again, since the serial is the same.
        QCOMPARE(w.job().records().last().receiver, 1);
        if (second == SeriesOutcome::Skipped)
            QVERIFY(
                cell(1, SeriesSetupWindow::ColOutcome).endsWith(w.job().records().last().reason));

        QTest::mouseClick(w.stopButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kReceiverMs);
        QCOMPARE(w.instructionLabel->text(), w.job().instruction());
        // At least four states were shown between Start and Finished.
        QVERIFY(shown.size() >= 4);

        // The series has ended: its report is there to open and print.
        QVERIFY(w.openReportButton->isVisible());
        QVERIFY(w.printButton->isVisible());
        QVERIFY(w.closeButton->isEnabled());
        // Captures the report's URL instead of launching a viewer; true reports success.
        QUrl opened;
        w.openUrl = [&](const QUrl& url) {
            opened = url;
            return true;
        };
        QTest::mouseClick(w.openReportButton, Qt::LeftButton);
        QVERIFY(opened.isLocalFile());
        QVERIFY(pdfText(opened.toLocalFile()).contains(QLatin1String("Haus Lindenhof")));
        const QString printed = dir_->filePath(QStringLiteral("printed.pdf"));
        w.choosePrinter = [&](QPrinter& printer) {
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(printed);
            return true;
        };
        QTest::mouseClick(w.printButton, Qt::LeftButton);
        const QString text = pdfText(printed);
        QVERIFY2(text.contains(QLatin1String("Haus Lindenhof")), qPrintable(text));
        // The report names the list file and counts its two transmitters.
        QVERIFY(text.contains(QLatin1String("List: site.json, 2 transmitters")));
        // One receiver, counted by its last attempt: done either way.
        QVERIFY2(
            text.contains(outcome == SeriesOutcome::Done
                              ? QLatin1String("Receivers done: 1, failed: 0, attempts skipped: 1")
                              : QLatin1String("Receivers done: 1, failed: 0")),
            qPrintable(text));
        // Worked through both rows: Done then Skipped gives done 1, failed 0 and one skipped
        // attempt; Failed then Done gives done 1, failed 0 and no skipped count, so that phrase
        // appears only in the Done row.
        QCOMPARE(text.contains(QLatin1String("attempts skipped")), outcome == SeriesOutcome::Done);
        // What the customer signs: the list written, and the lines to sign on.
        for (const char* part :
             {"Transmitter list", "Zimmer 1", "0A0B0C0D0E:0F10:1112:13", "Signature"})
            QVERIFY2(text.contains(QLatin1String(part)), part);
    }

private:
    // Created once in initTestCase and kept for every test of the run.
    std::unique_ptr<TtyRange> ttys_;
    std::unique_ptr<QTemporaryDir> dir_;
    QString listFile_;
    QStringList questions_;
    // No by default, so an unexpected question is refused.
    QMessageBox::StandardButton answer_ = QMessageBox::No;
};

// Creates the application, runs the slots under umockdev-wrapper as initTestCase demands, and
// needs the moc include for this Q_OBJECT class.
QTEST_MAIN(TestSeriesWindow)
#include "tst_series_window.moc"
