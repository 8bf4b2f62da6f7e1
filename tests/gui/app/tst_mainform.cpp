/*
 * Drives the main window against simulated receivers and transmitters and checks what follows: the
 * page and texts shown, which commands firmware versions allow, delayed infrared writes and their
 * end, frames sent or withheld, status-line confirmations, stored language and placement, palette,
 * keyboard and accessibility, and heap growth from repaints. init gives each test a fresh settings
 * directory and replaces every dialog with an answerer that records the message in questions_ and
 * returns answer_. Each test builds its own form through makeForm, and connectTo attaches it to
 * one SimHarness the way a port-list change does. Device state is read back through the harness's
 * frames and state.
 */
#include "MarkerFrames.h"
#include "SimHarness.h"
#include "TestForm.h"
#include "core/ErrorReport.h"
#include "core/Translate.h"
#include "desktop/AccessWatch.h"
#include "desktop/PortAccess.h"
#include "desktop/UdevRules.h"
#include "gui/app/MainForm.h"
#include "gui/common/AskedDialog.h"
#include "gui/common/BusyIndicator.h"
#include "gui/common/Dialogs.h"
#include "gui/transmitters/SeriesSetupWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileInfo>
#include <QFontInfo>
#include <QGroupBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QtTest>
#include <malloc.h>

namespace {
// Latin-1, so a byte like \xfc becomes the matching letter in the name.
SimListEntry entry(const char* id, const char* name) {
    return SimListEntry::make(QString::fromLatin1(id), QString::fromLatin1(name));
}

// The colour most pixels of the picture have, and how many pixels stand out
// from it clearly (text, lines).
struct Backdrop {
    // Lightness of the colour most pixels have.
    int lightness = 0;
    // Pixels whose lightness differs from the backdrop by more than 100 on the 0–255 scale.
    int contrasting = 0;
};
// Counts every pixel's colour; the most frequent one is the backdrop, and on a tie the colour met
// first in the hash's order stays.
Backdrop backdropOf(const QImage& image) {
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb common = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(common))
            common = it.key();
    Backdrop b;
    b.lightness = QColor(common).lightness();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (std::abs(QColor(it.key()).lightness() - b.lightness) > 100)
            b.contrasting += it.value();
    return b;
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the heap is served by the sanitizer's allocator, so its own count is
// read.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
size_t heapInUse() {
    return __sanitizer_get_current_allocated_bytes();
}
#else
size_t heapInUse() {
    // Bytes in allocated chunks, from glibc's mallinfo2.
    return mallinfo2().uordblks;
}
#endif

// The commands whose success the status line confirms.
enum class Command { PageListWrite, EditorListWrite, DateTime, Infrared, Reset };

// The frames the device got so far, through the window's own port.
QList<QByteArray> framesUpToNow(TMainform& form, SimHarness& sim) {
    // Frames the device got through the window's port before the marker framesBeforeMarker places.
    return framesBeforeMarker(sim, form.ComPort);
}
} // namespace

// Tests share dir_, questions_ and answer_; init replaces the first two for each test.
class TestMainform : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startsWithoutDeviceInGerman();
    void namesFromOutsideAreNeverMarkup();
    void receiverPageShowsVersionAndList();
    void anotherReceiverOnTheSamePageIsReadAfresh();
    void cloningLeavesListAndGridsAlone();
    void firmwareRules_data();
    void firmwareRules();
    void infraredCodeIsReadAndWrittenOnceAfterASecond();
    void pendingInfraredWriteEndsWithItsConnection_data();
    void pendingInfraredWriteEndsWithItsConnection();
    void transmitterWithoutVersionGetsNoStalePage_data();
    void transmitterWithoutVersionGetsNoStalePage();
    void resetAsksFirst_data();
    void resetAsksFirst();
    void setDateTimeSendsTheClock();
    void refusedListWriteSendsNothing();
    void errorsEscapingAHandlerAreReported();
    void englishIsStoredAndShownAtOnce();
    void storedLanguageCode_data();
    void storedLanguageCode();
    void placementSurvivesARestart();
    void everyCommandIsReachableOnASmallScreen();
    void pagesFollowTheDesktopPalette_data();
    void pagesFollowTheDesktopPalette();
    void writesAreConfirmedInTheStatusLine_data();
    void writesAreConfirmedInTheStatusLine();
    void listWriteReportNamesCheckAndCopy_data();
    void listWriteReportNamesCheckAndCopy();
    void portListNamesEachPortsModel();
    void udevCommandIsShownApartAndCopied();
    void accessHintFollowsTheLanguage();
    void emptyReceiverSaysSoInTheGrid_data();
    void emptyReceiverSaysSoInTheGrid();
    void manualThatCannotBeOpenedSaysSo_data();
    void manualThatCannotBeOpenedSaysSo();
    void languagesAreRadioItemsNamedInThemselves_data();
    void languagesAreRadioItemsNamedInThemselves();
    void seriesSetupOpensWithoutAReceiver();
    void disabledCommandsLookDisabled();
    void repaintedButtonsLeaveNothingBehind();

private:
    std::unique_ptr<TMainform> makeForm();
    void connectTo(TMainform& form, SimHarness& sim);

    std::unique_ptr<QTemporaryDir> dir_;
    // Messages of every dialog answered since init, in order.
    QStringList questions_;
    // The button the answerer returns for every dialog.
    QMessageBox::StandardButton answer_ = QMessageBox::No;
};

void TestMainform::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    questions_.clear();
    // Dialogs never show: the message is recorded and answer_ returned at once, so tests can count
    // and read questions.
    setDialogAnswerer([this](const QString& msg, TMsgDlgType, QMessageBox::StandardButtons) {
        questions_ << msg;
        return answer_;
    });
}

void TestMainform::cleanup() {
    setDialogAnswerer(nullptr);
}

std::unique_ptr<TMainform> TestMainform::makeForm() {
    const TMainform::Options o = testFormOptions(*dir_);
    return std::make_unique<TMainform>(o);
}

// Lists only the simulator's port, selects it and runs the port-list change, which opens and
// identifies the device; tests check the results right after, without processing events.
void TestMainform::connectTo(TMainform& form, SimHarness& sim) {
    form.Connection.setPortItems({sim.portPath()});
    form.Connection.selectPort(0);
    form.Connection.portListChange();
}

void TestMainform::startsWithoutDeviceInGerman() {
    auto form = makeForm();
    // No device: the empty page and deNone.
    QCOMPARE(form->DevicePages->currentWidget(), form->PageNoDevice);
    QVERIFY(form->windowTitle().startsWith(QStringLiteral("Quorvan Mobil Configurator (")));
    QVERIFY(form->windowTitle().endsWith(QLatin1Char(')')));
    // German is the language when nothing is stored.
    QVERIFY(form->germanAction->isChecked());
    QVERIFY(!form->englishAction->isChecked());
    QCOMPARE(form->ConnectedDevice.Device, TDeviceEnum::deNone);
    QVERIFY(!form->noDeviceText->toPlainText().isEmpty());
    QVERIFY(!form->Progress->isVisible());
    // Nothing is written before the language changes or the window closes.
    QVERIFY(!QFile::exists(dir_->filePath(QStringLiteral("Config.ini"))));
}

void TestMainform::namesFromOutsideAreNeverMarkup() {
    auto form = makeForm();
    // Device and transmitter names, versions and file names reach these.
    const QList<QLabel*> labels = form->findChildren<QLabel*>();
    // Guards the loop: the device label must be among the labels checked.
    QVERIFY(labels.contains(form->DeviceLabel));
    for (QLabel* l : labels)
        QVERIFY2(l->textFormat() == Qt::PlainText, qPrintable(l->objectName() + l->text()));

    // Removed so CenteredMessageDlg shows a real box; the timer queued next finds it while it
    // runs, records its format and text and closes it.
    setDialogAnswerer(nullptr);
    Qt::TextFormat shown = Qt::AutoText;
    QString text;
    QTimer::singleShot(0, form.get(), [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                shown = box->textFormat();
                text = box->text();
                box->done(QMessageBox::Ok);
            }
    });
    // Text with a markup tag: shown as plain text it stays character for character, which the
    // checks below require.
    CenteredMessageDlg(QStringLiteral("Delete <img src=x> Zimmer 1?"), TMsgDlgType::mtConfirmation,
                       QMessageBox::Ok);
    QCOMPARE(text, QStringLiteral("Delete <img src=x> Zimmer 1?"));
    QCOMPARE(shown, Qt::PlainText);
}

void TestMainform::receiverPageShowsVersionAndList() {
    SimHarness sim(TDeviceEnum::deQB5);
    sim.setList(
        {entry("0123456789:ABCD:EF00:11", "Zimmer 1"), entry("0A0B0C0D0E:0F10:1112:13", "K\xfc"
                                                                                        "che")});
    auto form = makeForm();
    connectTo(*form, sim);
    QCOMPARE(form->DevicePages->currentWidget(), form->PageQB5);
    QCOMPARE(form->VersionLabel->text(), QStringLiteral("V1.34"));
    QVERIFY(form->RX_VersionLabel->text().endsWith(QStringLiteral("V1.34")));
    QCOMPARE(form->DeviceLabel->text(), QStringLiteral("Quorvan Mobil RX QB5"));
    QCOMPARE(form->SubscriberList.size(), 2);
    QCOMPARE(form->Callergrid->rowCount(), 2);
    QCOMPARE(form->Callergrid->item(1, 0)->text(), QStringLiteral("K\u00fcche"));
    QCOMPARE(form->Callergrid->item(0, 1)->text(), QStringLiteral("0123456789:ABCD:EF00:11"));
    // The identifier column is hidden; the name column shows.
    QVERIFY(form->Callergrid->isColumnHidden(1));
    // The count label ends with the number of list entries.
    QVERIFY(form->LabelPairedTransmitterCount->text().endsWith(QLatin1String(" 2")));
    QVERIFY(form->ComPort.Connected());
}

void TestMainform::anotherReceiverOnTheSamePageIsReadAfresh() {
    SimHarness first(TDeviceEnum::deQB5), second(TDeviceEnum::deQB5);
    first.setList({entry("0123456789:ABCD:EF00:11", "Erster")});
    second.setList(
        {entry("1111111111:2222:3333:44", "Zweiter"), entry("5555555555:6666:7777:88", "Dritter")});
    auto form = makeForm();
    // The first receiver fills one entry; the second, on the same page, must replace it with its
    // own two.
    connectTo(*form, first);
    QCOMPARE(form->SubscriberList.size(), 1);
    connectTo(*form, second);
    QCOMPARE(form->DevicePages->currentWidget(), form->PageQB5);
    QCOMPARE(form->SubscriberList.size(), 2);
    QCOMPARE(form->Callergrid->item(0, 0)->text(), QStringLiteral("Zweiter"));
}

void TestMainform::cloningLeavesListAndGridsAlone() {
    SimHarness first(TDeviceEnum::deQB5), second(TDeviceEnum::deQB5);
    first.setList({entry("0123456789:ABCD:EF00:11", "Behalten")});
    auto form = makeForm();
    connectTo(*form, first);
    // With Cloning set, connecting another receiver keeps the list and grid of the one before.
    form->Cloning = true;
    // Only frames sent from here on count in the check below.
    second.clearReceived();
    connectTo(*form, second);
    QCOMPARE(form->SubscriberList.size(), 1);
    QCOMPARE(form->Callergrid->item(0, 0)->text(), QStringLiteral("Behalten"));
    QVERIFY(!second.frames().contains(QByteArray("*r")));
}

void TestMainform::firmwareRules_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    // True where the list and date/time commands are enabled.
    QTest::addColumn<bool>("listAndTime");
    // True where the reset button, and for the transmitter the infrared group, are shown. The rows
    // put the limits between 1.26 and 1.27 and between 1.33 and 1.34.
    QTest::addColumn<bool>("from134");
    QTest::newRow("QB5 1.26") << int(TDeviceEnum::deQB5) << 1 << 26 << false << false;
    QTest::newRow("QB5 1.27") << int(TDeviceEnum::deQB5) << 1 << 27 << true << false;
    QTest::newRow("QB5 2.0") << int(TDeviceEnum::deQB5) << 2 << 0 << true << true;
    QTest::newRow("QA5 1.33") << int(TDeviceEnum::deQA5) << 1 << 33 << false << false;
    QTest::newRow("QA5 1.34") << int(TDeviceEnum::deQA5) << 1 << 34 << false << true;
}

void TestMainform::firmwareRules() {
    QFETCH(int, model);
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(bool, listAndTime);
    QFETCH(bool, from134);
    // Models travel through the data as int and are cast back.
    SimHarness sim{TDeviceEnum(model)};
    sim.setVersion(major, minor);
    auto form = makeForm();
    // Shown, so the isVisible checks reflect what the firmware allows and not a hidden window.
    form->show();
    connectTo(*form, sim);
    QCOMPARE(form->ActionSetTimeDate->isEnabled(), listAndTime);
    QCOMPARE(form->ActionTransmitterList->isEnabled(), listAndTime);
    if (model == int(TDeviceEnum::deQA5)) {
        QCOMPARE(form->TX_IR_GroupBox->isVisible(), from134);
        QCOMPARE(form->TX_Reset_Settings_Button->isVisible(), from134);
        // Below 1.34 the transmitter is not asked for its code.
        QCOMPARE(sim.frames().contains(QByteArray("*|")), from134);
    } else {
        QCOMPARE(form->RX_Reset_Settings_Button->isVisible(), from134);
    }
}

void TestMainform::infraredCodeIsReadAndWrittenOnceAfterASecond() {
    SimHarness sim(TDeviceEnum::deQA5);
    // The transmitter's stored code and enable flag before identification.
    sim.updateState([](SimState& s) {
        s.irCode = 0x0D;
        s.irEnable = 0x01;
    });
    auto form = makeForm();
    form->show();
    connectTo(*form, sim);
    // Identification read the code and checked its button.
    QVERIFY(form->QA5_IR_Code2->isChecked());
    // Reading changed the selection, which writes the same code back a second later.
    QTRY_VERIFY_WITH_TIMEOUT(sim.frames().contains(QByteArray("*{\x0D\x01")), 3000);
    QTRY_VERIFY(!form->Progress->isVisible());
    // The technician set nothing: nothing to confirm.
    QCOMPARE(form->statusBar()->currentMessage(), QString());
    // Only frames from the clicks on count below.
    sim.clearReceived();
    form->QA5_IR_Code3->click();
    // The busy indicator shows while a write waits.
    QVERIFY(form->Progress->isVisible());
    QTest::qWait(300);
    // A second choice within the wait.
    form->QA5_IR_Code4->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form->Progress->isVisible(), 3000);
    // Two choices within the wait give one write, carrying the last one.
    QCOMPARE(sim.frames(), QList<QByteArray>{QByteArray("*{\x0F\x01")});
    QCOMPARE(sim.state().irCode, quint8(0x0F));
}

void TestMainform::pendingInfraredWriteEndsWithItsConnection_data() {
    QTest::addColumn<bool>("reopened");
    // The pending write must end either way without reaching the device.
    QTest::newRow("port closed (transmitter pulled)") << false;
    QTest::newRow("port opened again (the next device identified)") << true;
}

void TestMainform::pendingInfraredWriteEndsWithItsConnection() {
    QFETCH(bool, reopened);
    SimHarness sim(TDeviceEnum::deQA5);
    auto form = makeForm();
    form->englishAction->trigger();
    form->show();
    connectTo(*form, sim);
    // Waits for the write-back that follows identification to finish.
    QTRY_VERIFY_WITH_TIMEOUT(!form->TXChangeTimer.isActive(), 3000);
    sim.clearReceived();
    form->QA5_IR_Code3->click();
    // The chosen code waits on the timer.
    QVERIFY(form->TXChangeTimer.isActive());
    if (reopened) {
        // The code read from the device selects its button again and is
        // written back a second later, as after any identification.
        form->Connection.portListChange();
        QVERIFY(form->QA5_IR_Code1->isChecked());
    } else {
        form->ComPort.Close();
        // Closing the port drops the pending write and its busy indicator at once.
        QVERIFY(!form->TXChangeTimer.isActive());
        QVERIFY(!form->Progress->isVisible());
    }
    const QString notSent = QStringLiteral("The infrared setting was not sent: the transmitter "
                                           "was disconnected first.");
    QCOMPARE(form->statusBar()->currentMessage(), notSent);
    // Longer than the one-second wait, so a write that survived would have gone out by now.
    QTest::qWait(1300);
    QTRY_VERIFY(!form->Progress->isVisible());
    // The frame for the dropped choice never reaches the device.
    QVERIFY(!sim.frames().contains(QByteArray("*{\x0E\x01")));
    // The notice stays; nothing later replaces it.
    QCOMPARE(form->statusBar()->currentMessage(), notSent);
}

void TestMainform::transmitterWithoutVersionGetsNoStalePage_data() {
    QTest::addColumn<bool>("removedBetween");
    QTest::newRow("after the last one's removal") << true;
    QTest::newRow("on the same page") << false;
}

void TestMainform::transmitterWithoutVersionGetsNoStalePage() {
    // The first transmitter, firmware 1.34, code 3; the next answers "*D"
    // but not "*V".
    QFETCH(bool, removedBetween);
    SimHarness first(TDeviceEnum::deQA5);
    // Code 3 on the first transmitter, checked below.
    first.updateState([](SimState& s) { s.irCode = 0x0E; });
    auto form = makeForm();
    connectTo(*form, first);
    QCOMPARE(form->DevicePages->currentWidget(), form->PageQA5);
    QVERIFY(form->QA5_IR_Code3->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(!form->TXChangeTimer.isActive(), 3000);
    if (removedBetween) {
        form->Discovery.removalPauseMs = 0;
        // An empty port list, so the removal finds no port left.
        form->Discovery.fillPortList = [](QStringList& list) { list.clear(); };
        form->Discovery.USBRemove(nullptr, QStringLiteral("\\\\?\\USB#VID_3A5D&PID_8004#1#{x}"));
        QCOMPARE(form->DevicePages->currentWidget(), form->PageNoDevice);
    }
    // A harness option that makes this transmitter leave the version request unanswered.
    SimHarness next(TDeviceEnum::deQA5, {QStringLiteral("no-v-echo")});
    connectTo(*form, next);
    // Identification failed, and the port is closed.
    QVERIFY(!form->ComPort.Connected());
    // Without the removal the transmitter page stays; after it the no-device page.
    QCOMPARE(form->DevicePages->currentWidget(),
             removedBetween ? form->PageNoDevice : form->PageQA5);
    // Whatever the page, nothing on it writes to the closed port.
    QVERIFY(!form->TX_IR_GroupBox->isEnabled());
    QVERIFY(!form->TX_Reset_Settings_Button->isEnabled());
    QVERIFY(!form->ActionRXResetSettings->isEnabled());
    QVERIFY(!form->Progress->isVisible());
    // Exactly the two identification requests, nothing written after the failure.
    QCOMPARE(next.frames(), (QList<QByteArray>{"*D", "*V"}));
}

void TestMainform::resetAsksFirst_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<bool>("yes");
    // Frames the device must get after the answer.
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::newRow("QB5 no") << int(TDeviceEnum::deQB5) << false << QList<QByteArray>{};
    QTest::newRow("QB5 yes") << int(TDeviceEnum::deQB5) << true
                             << QList<QByteArray>{QByteArray("*}")};
    // A transmitter's reset is followed by reading its code back.
    QTest::newRow("QA5 yes reads the code")
        << int(TDeviceEnum::deQA5) << true << QList<QByteArray>{"*}", "*|"};
}

void TestMainform::resetAsksFirst() {
    QFETCH(int, model);
    QFETCH(bool, yes);
    QFETCH(QList<QByteArray>, sent);
    SimHarness sim{TDeviceEnum(model)};
    auto form = makeForm();
    connectTo(*form, sim);
    sim.clearReceived();
    // The answer the reset question gets.
    answer_ = yes ? QMessageBox::Yes : QMessageBox::No;
    form->ActionRXResetSettings->trigger();
    // Asked once, whatever the answer.
    QCOMPARE(questions_.size(), 1);
    QCOMPARE(framesUpToNow(*form, sim), sent);
    // It destroys something: the question's own words name the device after
    // them, and Enter keeps the settings.
    const AskedDialog asked = lastAskedDialog();
    // An information box, with No as its default button.
    QCOMPARE(asked.type, TMsgDlgType::mtInformation);
    QCOMPARE(asked.defaultButton, QMessageBox::No);
    QVERIFY2(asked.text.startsWith(Tr("Reset all Settings?\n\r(The pairing of transmitter(s) with "
                                      "Receiver(s) remains unaffected.)")),
             qPrintable(asked.text));
    // The message also names the model and the port of the attached unit.
    QVERIFY2(asked.text.contains(modelName(TDeviceEnum(model))), qPrintable(asked.text));
    QVERIFY2(asked.text.contains(form->Session.attachedUnit().port), qPrintable(asked.text));
}

void TestMainform::setDateTimeSendsTheClock() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = makeForm();
    connectTo(*form, sim);
    form->ActionSetTimeDate->trigger();
    // Waits for the simulated clock to be set.
    QTRY_VERIFY(sim.state().clock.has_value());
    const QList<QByteArray> frames = sim.frames();
    // The last frame carries the clock: six bytes starting "*u".
    QCOMPARE(frames.last().left(2), QByteArray("*u"));
    QCOMPARE(frames.last().size(), 6);
}

void TestMainform::refusedListWriteSendsNothing() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = makeForm();
    connectTo(*form, sim);
    sim.clearReceived();
    TSubscriberData bad;
    // An identifier with characters that are not hex digits.
    bad.SerialNum = "01234567zz:ABCD:EF00:11";
    bad.Name = "Flur";
    form->SubscriberList = {bad};
    // The write is refused before anything goes out.
    QVERIFY(!form->SendCallerList());
    QCOMPARE(questions_.size(), 1);
    // The one message names the offending entry.
    QVERIFY(questions_.first().contains(QLatin1String("Flur")));
    QCOMPARE(framesUpToNow(*form, sim), QList<QByteArray>{});
}

void TestMainform::errorsEscapingAHandlerAreReported() {
    auto form = makeForm();
    QStringList reported;
    setErrorReporter([&](const QString& t) { reported << t; });
    // No port is open: the command fails, the report shows why, the program goes on.
    form->ActionSetTimeDate->setEnabled(true);
    form->ActionSetTimeDate->trigger();
    // One report, and the test goes on running.
    QCOMPARE(reported.size(), 1);
    setErrorReporter(nullptr);
}

void TestMainform::englishIsStoredAndShownAtOnce() {
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = makeForm();
    connectTo(*form, sim);
    // German texts kept to compare after the switches.
    const QString germanCount = form->LabelPairedTransmitterCount->text();
    const QString germanPage = form->RX_VersionLabel->text();
    form->englishAction->trigger();
    QVERIFY(form->englishAction->isChecked());
    QVERIFY(!form->germanAction->isChecked());
    QCOMPARE(form->ActionSetTimeDate->text(), QStringLiteral("Set Date+Time"));
    QCOMPARE(form->RX_VersionLabel->text(), QStringLiteral("Firmware V1.34"));
    QVERIFY(form->LabelPairedTransmitterCount->text().startsWith(QLatin1String("Count: ")));
    // The count label is retranslated, not kept.
    QVERIFY(germanCount != form->LabelPairedTransmitterCount->text());
    QVERIFY(germanPage.startsWith(QLatin1String("Firmware")));
    // The switch wrote Config.ini with the language right away.
    QFile ini(dir_->filePath(QStringLiteral("Config.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    QVERIFY2(text.contains("[Application]") && text.contains("Language=en"), text.constData());
    form->germanAction->trigger();
    QVERIFY(form->germanAction->isChecked());
    // Switching back gives the German page text again.
    QCOMPARE(form->RX_VersionLabel->text(), germanPage);
}

void TestMainform::storedLanguageCode_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("german");
    // Upper case is read as German.
    QTest::newRow("upper case DE") << QByteArray("DE") << true;
    QTest::newRow("en") << QByteArray("en") << false;
    // A language without a catalogue falls back to English.
    QTest::newRow("catalogue missing") << QByteArray("fr") << false;
}

void TestMainform::storedLanguageCode() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, german);
    QFile ini(dir_->filePath(QStringLiteral("Config.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // Written before the form exists, so the constructor reads it; the key is in lower case here.
    ini.write("[Application]\nlanguage=" + stored + "\n");
    ini.close();
    auto form = makeForm();
    QCOMPARE(form->germanAction->isChecked(), german);
    QCOMPARE(form->englishAction->isChecked(), !german);
    // The action's text shows which catalogue is loaded.
    QCOMPARE(form->ActionRXResetSettings->text() == QStringLiteral("Reset Settings"), !german);
}

void TestMainform::placementSurvivesARestart() {
    {
        auto form = makeForm();
        form->show();
        // Set after show, so the placement checked is the one the shown window had.
        form->setGeometry(40, 50, 900, 700);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->close();
    }
    auto again = makeForm();
    again->show();
    QCOMPARE(again->geometry().size(), QSize(900, 700));
    QCOMPARE(again->geometry().topLeft(), QPoint(40, 50));
}

void TestMainform::everyCommandIsReachableOnASmallScreen() {
    // As small as the window may get: what a 1024x600 netbook leaves for it.
    SimHarness sim(TDeviceEnum::deQB5);
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The smallest size the window allows.
    form->resize(form->minimumSize());
    connectTo(*form, sim);
    auto* scroll = form->findChild<QScrollArea*>(QStringLiteral("DevicePanelScroll"));
    QVERIFY(scroll);
    // The last command of the page can be scrolled to, where it is whole.
    QWidget* last = form->RX_Reset_Settings_Button;
    // Scrolls the device panel until the last command is in view.
    scroll->ensureWidgetVisible(last);
    // The button's rectangle in viewport coordinates, so it can be compared with the visible part.
    const QRect inViewport(last->mapTo(scroll->viewport(), QPoint(0, 0)), last->size());
    QVERIFY2(scroll->viewport()->rect().contains(inViewport),
             qPrintable(QStringLiteral("%1,%2 %3x%4 outside the visible part")
                            .arg(inViewport.x())
                            .arg(inViewport.y())
                            .arg(inViewport.width())
                            .arg(inViewport.height())));
}

void TestMainform::pagesFollowTheDesktopPalette_data() {
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestMainform::pagesFollowTheDesktopPalette() {
    QFETCH(bool, dark);
    const QPalette before = QApplication::palette();
    // Restores the palette on every exit, also after a failed check returns early.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    if (dark) {
        // A dark palette for window, text, base and buttons.
        QPalette p;
        p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
        p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        p.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
        p.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
        p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        p.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
        p.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        QApplication::setPalette(p);
    }
    SimHarness sim(TDeviceEnum::deQB5);
    sim.setList({entry("0123456789:ABCD:EF00:11", "Zimmer 1")});
    auto form = makeForm();
    // The same size in both rows, so pixel counts compare.
    form->resize(1115, 786);
    // First the no-device page, then the receiver page.
    for (bool receiver : {false, true}) {
        if (receiver)
            connectTo(*form, sim);
        QCOMPARE(form->DevicePages->currentWidget(), receiver ? form->PageQB5 : form->PageNoDevice);
        const Backdrop b = backdropOf(form->DevicePages->grab().toImage());
        // Dark rows need a backdrop below lightness 100, light rows above 150.
        QVERIFY2(dark ? b.lightness < 100 : b.lightness > 150,
                 qPrintable(QStringLiteral("background lightness %1").arg(b.lightness)));
        // More than 200 pixels must stand out by over 100 in lightness.
        QVERIFY2(b.contrasting > 200, "no text stands out from the background");
    }
}

void TestMainform::writesAreConfirmedInTheStatusLine_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("command");
    // The status line must match it in full; a group captures the path of the kept copy.
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("boxes"); // only the question before a reset
    // Three written, the three entries the test sends.
    const QString listWritten = QStringLiteral(
        "^3 transmitters written and checked; the previous list is kept in (.+)\\.$");
    QTest::newRow("list from the page")
        << int(TDeviceEnum::deQB5) << int(Command::PageListWrite) << listWritten << 0;
    QTest::newRow("list from the editor")
        << int(TDeviceEnum::deQB5) << int(Command::EditorListWrite) << listWritten << 0;
    QTest::newRow("date and time")
        << int(TDeviceEnum::deQB5) << int(Command::DateTime)
        << QStringLiteral("^Date and time set to \\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d\\.$") << 0;
    QTest::newRow("infrared code") << int(TDeviceEnum::deQA5) << int(Command::Infrared)
                                   << QStringLiteral("^Infrared code set to 2\\.$") << 0;
    QTest::newRow("reset") << int(TDeviceEnum::deQB5) << int(Command::Reset)
                           << QStringLiteral("^Settings reset\\.$") << 1;
}

void TestMainform::writesAreConfirmedInTheStatusLine() {
    QFETCH(int, model);
    QFETCH(int, command);
    QFETCH(QString, pattern);
    QFETCH(int, boxes);
    SimHarness sim{TDeviceEnum(model)};
    sim.setList({entry("0123456789:ABCD:EF00:11", "Alt")});
    sim.updateState([](SimState& s) { // code 1: its write-back after the read says 1, not 2
        s.irCode = 0x0C;
        s.irEnable = 0x01;
    });
    auto form = makeForm();
    form->englishAction->trigger();
    connectTo(*form, sim);
    // Drops any message from identification, so only the command's own can match.
    form->statusBar()->clearMessage();
    // Yes to the question before a reset.
    answer_ = QMessageBox::Yes;
    // Three valid entries, all named Flur.
    const TSubscriberList three = [] {
        TSubscriberList list;
        for (const char* id :
             {"1111111111:2222:3333:44", "5555555555:6666:7777:88", "0A0B0C0D0E:0F10:1112:13"}) {
            TSubscriberData e;
            e.SerialNum = id;
            e.Name = "Flur";
            list << e;
        }
        return list;
    }();
    switch (Command(command)) {
    case Command::PageListWrite:
        QVERIFY(form->SendCallerList(three));
        break;
    case Command::EditorListWrite: // the editor and the firmware guard write through the session
        // The session's own write to the attached unit; its result must say sent.
        QVERIFY(form->Session.SendCallerList(three, form->Session.attachedUnit()).sent);
        break;
    case Command::DateTime:
        form->ActionSetTimeDate->trigger();
        break;
    case Command::Infrared:
        // The write comes after the wait, hence the longer timeout below.
        form->QA5_IR_Code2->click();
        break;
    case Command::Reset:
        form->ActionRXResetSettings->trigger();
        break;
    }
    const QRegularExpression re(pattern);
    QTRY_VERIFY2_WITH_TIMEOUT(re.match(form->statusBar()->currentMessage()).hasMatch(),
                              qPrintable(form->statusBar()->currentMessage()), 3000);
    // Only the reset asks; the other commands show no box.
    QCOMPARE(questions_.size(), boxes);
    // The copy named is the one kept.
    const QString kept = re.match(form->statusBar()->currentMessage()).captured(1);
    if (!kept.isEmpty())
        QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));
}

void TestMainform::listWriteReportNamesCheckAndCopy_data() {
    QTest::addColumn<bool>("sent");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("backup");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("shown");
    // Outcomes travel as int through the data.
    const int same = int(ListCheck::Same), noAnswer = int(ListCheck::NoAnswer);
    QTest::newRow("checked, copy kept")
        << true << same << QStringLiteral("/b/Empfaenger.qvl") << 3
        << QStringLiteral("3 transmitters written and checked; the previous list is kept in "
                          "/b/Empfaenger.qvl.");
    // Singular wording and no copy named.
    QTest::newRow("one, checked, no copy")
        << true << same << QString() << 1
        << QStringLiteral(
               "1 transmitter written and checked; no copy of the previous list was kept.");
    QTest::newRow("no answer to the check")
        << true << noAnswer << QStringLiteral("/b/Empfaenger.qvl") << 2
        << QStringLiteral("2 transmitters written, but not checked; the previous list is kept in "
                          "/b/Empfaenger.qvl.");
    // A box reports these; the status line does not claim a write.
    QTest::newRow("different list") << true << int(ListCheck::Different)
                                    << QStringLiteral("/b/Empfaenger.qvl") << 2 << QString();
    // Nothing was sent: the status line stays empty.
    QTest::newRow("not sent") << false << noAnswer << QString() << 2 << QString();
}

void TestMainform::listWriteReportNamesCheckAndCopy() {
    QFETCH(bool, sent);
    QFETCH(int, outcome);
    QFETCH(QString, backup);
    QFETCH(int, count);
    QFETCH(QString, shown);
    auto form = makeForm();
    form->englishAction->trigger();
    CheckedWriteResult r;
    r.sent = sent;
    r.check.outcome = ListCheck(outcome);
    r.backupPath = backup;
    // Emits the session's signal directly, without a device; the window's handler builds the
    // status text from the result and count.
    emit form->Session.listWritten(r, count);
    QCOMPARE(form->statusBar()->currentMessage(), shown);
}

void TestMainform::portListNamesEachPortsModel() {
    auto form = makeForm();
    // Replaces the lookup of models, so port names get a known model each.
    form->portModels = [] {
        return QHash<QString, QString>{{QStringLiteral("ttyACM1"), QStringLiteral("QB5")},
                                       {QStringLiteral("ttyACM0"), QStringLiteral("QA5")}};
    };
    // Out of order, with one port that has no model.
    const QStringList ports{QStringLiteral("ttyACM1"), QStringLiteral("ttyUSB3"),
                            QStringLiteral("ttyACM0")};
    form->Connection.setPortItems(ports);
    form->Connection.selectPort(1);
    QStringList shown, items;
    for (int i = 0; i < form->portList->count(); ++i) {
        shown << form->portList->itemText(i);
        items << form->portList->itemData(i).toString();
    }
    // Sorted by name; a known model follows an en dash, a port without one shows its name alone.
    QCOMPARE(shown, (QStringList{QStringLiteral("ttyACM0 \u2013 QA5"),
                                 QStringLiteral("ttyACM1 \u2013 QB5"), QStringLiteral("ttyUSB3")}));
    // The connection keeps the plain names; the list shows its choice.
    QCOMPARE(form->Connection.portItems(), items);
    QCOMPARE(items, (QStringList{QStringLiteral("ttyACM0"), QStringLiteral("ttyACM1"),
                                 QStringLiteral("ttyUSB3")}));
    // The selected index stays the one chosen.
    QCOMPARE(form->portList->currentIndex(), 1);
}

void TestMainform::udevCommandIsShownApartAndCopied() {
    auto form = makeForm();
    form->englishAction->trigger();
    form->show();
    const QString command = udevRulesInstallCommand(form->exepath);
    // A hint carrying only the install command.
    form->setAccessHint(accessExplanation({}, {}, command));
    QCOMPARE(form->DevicePages->currentWidget(), form->PageNoDevice);
    QVERIFY(form->udevCommandPanel->isVisible());
    QCOMPARE(form->udevCommandBox->toPlainText(), command);
    QVERIFY(form->udevCommandBox->isReadOnly());
    QVERIFY(form->udevCommandBox->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    // Fixed pitch, read-only and keyboard-selectable, with an accessible name.
    QVERIFY(QFontInfo(form->udevCommandBox->font()).fixedPitch());
    QVERIFY(!form->udevCommandBox->accessibleName().isEmpty());
    // The text leads up to it and no longer carries it.
    QVERIFY(!form->noDeviceText->toPlainText().contains(command));
    QVERIFY(
        form->noDeviceText->toPlainText().contains(QLatin1String("This command installs them")));
    // Cleared first, so the text read back can only come from the copy.
    QGuiApplication::clipboard()->clear();
    QCOMPARE(form->copyCommandButton->text(), QStringLiteral("Copy"));
    form->copyCommandButton->click();
    QCOMPARE(QGuiApplication::clipboard()->text(), command);
    // Once the rules are there, the command goes.
    form->setAccessHint(QString());
    QVERIFY(!form->udevCommandPanel->isVisible());
}

void TestMainform::accessHintFollowsTheLanguage() {
    // The second argument gives the form an access watch, checked next.
    auto form = std::make_unique<TMainform>(testFormOptions(*dir_, true));
    QVERIFY(form->accessWatch());
    form->englishAction->trigger();
    const QString english = form->accessWatch()->hint();
    if (english.isEmpty())
        QSKIP("the udev rules are installed once here and nothing is attached: no hint to show");
    // The first 20 characters of the hint appear in the no-device text.
    QVERIFY2(form->noDeviceText->toPlainText().contains(english.left(20)), qPrintable(english));
    form->germanAction->trigger();
    const QString german = form->accessWatch()->hint();
    QVERIFY(german != english);
    QVERIFY2(form->noDeviceText->toPlainText().contains(german.left(20)),
             qPrintable(form->noDeviceText->toPlainText()));
    // After the switch the English hint is gone from the text.
    QVERIFY(!form->noDeviceText->toPlainText().contains(english.left(20)));
}

void TestMainform::emptyReceiverSaysSoInTheGrid_data() {
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("says"); // empty: nothing over the grid
    // An empty receiver gets its notice over the grid.
    QTest::newRow("none paired") << 0 << QString() << "No transmitters paired";
    QTest::newRow("one paired") << 1 << QString() << QString();
    // Four paired, but the read fails: no claim of an empty receiver.
    QTest::newRow("read failed") << 4 << "silent-after-echo"
                                 << "The list could not be read from the receiver.";
}

void TestMainform::emptyReceiverSaysSoInTheGrid() {
    QFETCH(int, entries);
    QFETCH(QString, fault);
    QFETCH(QString, says);
    SimHarness sim(TDeviceEnum::deQB5);
    QList<SimListEntry> list;
    // Identifiers end in 0, 1, … and names run Zimmer 1, Zimmer 2, …; e.g. i = 3 gives "…:13" and
    // "Zimmer 4". The single digit holds for up to ten entries.
    for (int i = 0; i < entries; ++i)
        list << entry((QByteArray("0123456789:ABCD:EF00:1") + char('0' + i)).constData(),
                      (QByteArray("Zimmer ") + char('1' + i)).constData());
    sim.setList(list);
    // The named fault must exist in the harness.
    if (!fault.isEmpty())
        QVERIFY(sim.addFault(fault));
    auto form = makeForm();
    form->englishAction->trigger();
    form->show();
    connectTo(*form, sim);
    QCOMPARE(form->DevicePages->currentWidget(), form->PageQB5);
    // A failed read shows no rows, not a stale list.
    QCOMPARE(form->Callergrid->rowCount(), fault.isEmpty() ? entries : 0);
    QCOMPARE(form->noTransmittersLabel->isVisible(), !says.isEmpty());
    // The notice lies over the grid's viewport.
    QCOMPARE(form->noTransmittersLabel->parentWidget(), form->Callergrid->viewport());
    if (!says.isEmpty())
        QCOMPARE(form->noTransmittersLabel->text(), says);
    QList<QPushButton*> readAgain;
    for (QPushButton* b : form->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Read again"))
            readAgain << b;
    // Exactly one such button, shown only after a failed read.
    QCOMPARE(readAgain.size(), 1);
    QCOMPARE(readAgain.first()->isVisible(), !fault.isEmpty());
    if (fault.isEmpty())
        return;
    // Offered again, and read once the receiver answers.
    QVERIFY(readAgain.first()->isEnabled());
    // Reachable by Tab.
    QVERIFY(readAgain.first()->focusPolicy() & Qt::TabFocus);
    // The receiver answers again.
    sim.clearFaults();
    readAgain.first()->click();
    // The click reads the list before it returns.
    QCOMPARE(form->Callergrid->rowCount(), entries);
    QVERIFY(!form->noTransmittersLabel->isVisible());
    QVERIFY(!readAgain.first()->isVisible());
}

void TestMainform::manualThatCannotBeOpenedSaysSo_data() {
    QTest::addColumn<bool>("opens");
    QTest::newRow("opened") << true;
    QTest::newRow("no viewer") << false;
}

void TestMainform::manualThatCannotBeOpenedSaysSo() {
    QFETCH(bool, opens);
    auto form = makeForm();
    form->englishAction->trigger();
    QList<QUrl> asked;
    // Replaces opening the manual; it records the address and reports success or not.
    form->openUrl = [&](const QUrl& url) {
        asked << url;
        return opens;
    };
    form->Action_PDFHelp->trigger();
    QCOMPARE(asked.size(), 1);
    // A failure brings one message; a success none.
    QCOMPARE(questions_.size(), opens ? 0 : 1);
    if (!opens) // where to get it instead
        QVERIFY2(questions_.first().contains(asked.first().toString()),
                 qPrintable(questions_.first()));
}

void TestMainform::languagesAreRadioItemsNamedInThemselves_data() {
    QTest::addColumn<bool>("english");
    QTest::newRow("German chosen") << false;
    QTest::newRow("English chosen") << true;
}

void TestMainform::languagesAreRadioItemsNamedInThemselves() {
    QFETCH(bool, english);
    auto form = makeForm();
    (english ? form->englishAction : form->germanAction)->trigger();
    // Both languages sit in one exclusive group.
    QActionGroup* group = form->germanAction->actionGroup();
    QVERIFY(group);
    QCOMPARE(form->englishAction->actionGroup(), group);
    QVERIFY(group->isExclusive());
    QCOMPARE(group->checkedAction(), english ? form->englishAction : form->germanAction);
    // Named in themselves whatever the language: a mnemonic marker aside.
    QCOMPARE(form->germanAction->text().remove(QLatin1Char('&')), QStringLiteral("Deutsch"));
    QCOMPARE(form->englishAction->text().remove(QLatin1Char('&')), QStringLiteral("English"));
}

// A series begins before its first receiver is plugged in: the command is
// there, on the tool bar and by keyboard, with nothing attached.
void TestMainform::seriesSetupOpensWithoutAReceiver() {
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto* bar = form->findChild<QToolBar*>(QStringLiteral("ProgramToolbar"));
    QVERIFY(bar);
    QVERIFY(bar->actions().contains(form->ActionSeriesSetup));
    // The tool bar's button for the command.
    QWidget* button = bar->widgetForAction(form->ActionSeriesSetup);
    QVERIFY(button);
    // Reachable by Tab and by click.
    QCOMPARE(button->focusPolicy(), Qt::StrongFocus);
    QVERIFY(form->ActionSeriesSetup->isEnabled());
    QVERIFY(!form->ActionSeriesSetup->text().isEmpty());
    SeriesSetupWindow* opened = nullptr;
    // Queued before the trigger, so it runs inside the window's own loop, finds it as the active
    // modal widget and rejects it.
    QTimer::singleShot(0, form.get(), [&] {
        opened = qobject_cast<SeriesSetupWindow*>(QApplication::activeModalWidget());
        if (opened)
            opened->reject();
    });
    form->ActionSeriesSetup->trigger();
    // Set only if a series window was the active modal widget.
    QVERIFY(opened);
}

// The page's colours follow the desktop, but a command the device's firmware
// lacks must still look unavailable, not only ignore the click.
void TestMainform::disabledCommandsLookDisabled() {
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20); // before the list commands
    SimHarness sim(device);
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    connectTo(*form, sim);
    // Found by its translated text, with the mnemonic's & removed.
    QPushButton* manage = nullptr;
    for (QPushButton* b : form->findChildren<QPushButton*>())
        if (QString(b->text()).remove(QLatin1Char('&')) == Tr("Manage list"))
            manage = b;
    QVERIFY(manage);
    QVERIFY(!manage->isEnabled());
    // Its text is the darkest part of a button: greyed out when disabled.
    const auto darkest = [](const QImage& image) {
        int least = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                least = std::min(least, qGray(image.pixel(x, y)));
        return least;
    };
    const int off = darkest(manage->grab().toImage());
    // The same button enabled, so only its state differs between the two pictures.
    manage->setEnabled(true);
    const int on = darkest(manage->grab().toImage());
    // The disabled text must be at least 40 grey levels lighter; e.g. 120 disabled and 30 enabled
    // passes, 60 and 30 fails.
    QVERIFY2(off > on + 40, qPrintable(QStringLiteral("text grey %1 disabled, %2 enabled: a "
                                                      "disabled button is drawn like an "
                                                      "enabled one")
                                           .arg(off)
                                           .arg(on)));
}

// A button drawn again and again leaves nothing behind. With a background from
// a style sheet each paint got a palette of its own, and Qt's pixmap cache
// kept a new picture under a new key for every one: a window that watches
// devices all day grew with every repaint.
void TestMainform::repaintedButtonsLeaveNothingBehind() {
    auto form = makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Every button of the central widget.
    const QList<QPushButton*> buttons = form->centralWidget()->findChildren<QPushButton*>();
    QVERIFY(!buttons.isEmpty());
    const auto paintAll = [&] {
        for (QPushButton* b : buttons)
            b->grab();
    };
    // A first round before measuring, so caches filled once by the first paint are not counted.
    paintAll();
    const size_t before = heapInUse();
    constexpr int kRounds = 50;
    for (int i = 0; i < kRounds; ++i)
        paintAll();
    // Fifty rounds may leave at most 16 KiB more in use than before them.
    const size_t after = heapInUse();
    // A pixmap and its key are some kilobytes a button and paint; a few
    // kilobytes in all are the allocator's own.
    QVERIFY2(after < before + 16 * 1024,
             qPrintable(QStringLiteral("%1 buttons painted %2 times: the heap grew by %3 KiB")
                            .arg(buttons.size())
                            .arg(kRounds)
                            .arg((qint64(after) - qint64(before)) / 1024)));
}

QTEST_MAIN(TestMainform)
#include "tst_mainform.moc"
