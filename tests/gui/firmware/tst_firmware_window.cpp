// The firmware update in the main window: the badge and its announcement,
// "Update Device", and the update window's procedure against a simulated
// device on a pseudo-terminal with the stand-in tool. The bootloader's
// arrival is handed to the connection as discovery would hand it.
#include "SimHarness.h"
#include "TestForm.h"
#include "core/ErrorReport.h"
#include "firmware/FakeTool.h"
#include "gui/app/MainForm.h"
#include "gui/common/Dialogs.h"
#include "gui/firmware/FirmwareGuard.h"
#include "gui/firmware/FormFirmwareFiles.h"
#include "gui/firmware/FormFirmwareInfo.h"
#include "gui/firmware/FormFirmwareUpdate.h"
#include "gui/firmware/FormMonitor.h"
#include "gui/firmware/RecoveryPage.h"
#include "settings/Folders.h"
#include "transmitters/ListBackups.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>
#include <functional>

namespace {

QStringList firmwareBackups() {
    return listBackups(listBackupFolder()).filter(QStringLiteral("_before-firmware.json"));
}
const QString kBootloader128 =
    QStringLiteral("\\\\?\\USB#VID_03EB&PID_2FE6#1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
const QString kBootloader64 =
    QStringLiteral("\\\\?\\USB#VID_03EB&PID_2FE5#1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
} // namespace

class TestFirmwareWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void badgeAndAnnouncement();
    void badgeWithoutAnnouncement_data();
    void badgeWithoutAnnouncement();
    void updateDeviceSaysWhyItIsOff_data();
    void updateDeviceSaysWhyItIsOff();
    void expertModeSeenWhenTheWindowIsActivated();
    void updateRunsToTheEnd_data();
    void updateRunsToTheEnd();
    void abortWhileWaitingTouchesNoTool();
    void hangingToolIsEndedAndTheLogSaysSo();
    void abortDuringListReadSendsNothing();
    void expertModeChoosesAnyFile_data();
    void expertModeChoosesAnyFile();
    void listKeptAndOfferedBack_data();
    void listKeptAndOfferedBack();
    void noListCopyLetsTheTechnicianStop();
    void abortWhileTheReceiverIsAwaited();
    void chooserClosesWhenTheDeviceLeaves();
    void recoveryPage_data();
    void recoveryPage();
    void recoveryAfterAFailedUpdate_data();
    void recoveryAfterAFailedUpdate();

private:
    std::unique_ptr<TMainform> makeForm(SimHarness& sim);
    void startUpdate(TMainform& form, SimHarness& sim, const std::function<void()>& whileWaiting);
    QStringList seenWhileWaiting_;

    std::unique_ptr<QTemporaryDir> dir_;
    QString folder_;
    QString log_;
    QStringList errors_;
};

void TestFirmwareWindow::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    // The firmware folder lies below the documents folder of this home.
    qputenv("HOME", dir_->path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_->filePath(QStringLiteral("config")).toUtf8());
    folder_ = dir_->filePath(QStringLiteral("Documents/QVMobil Configurator/FWUpdate"));
    QVERIFY(QDir().mkpath(folder_));
    log_ = dir_->filePath(QStringLiteral("dfu.log"));
    QVERIFY(installFakeTool(folder_, log_));
    QVERIFY(writeFile(folder_ + QStringLiteral("/QB5_V01.34.hex"), ":0100000055AA\n:00000001FF\n"));
    QVERIFY(writeFile(folder_ + QStringLiteral("/QB5_V01.34.xxx"),
                      "[info]\nen=<b>List editor</b> for all receivers\n"));
    QVERIFY(
        writeFile(dir_->filePath(QStringLiteral("Config.ini")), "[Application]\nLanguage=en\n"));
    errors_.clear();
    setErrorReporter([this](const QString& e) { errors_ << e; });
    setDialogAnswerer(
        [](const QString&, TMsgDlgType, QMessageBox::StandardButtons) { return QMessageBox::Ok; });
}

void TestFirmwareWindow::cleanup() {
    setDialogAnswerer(nullptr);
    setErrorReporter(nullptr);
}

std::unique_ptr<TMainform> TestFirmwareWindow::makeForm(SimHarness& sim) {
    const TMainform::Options o = testFormOptions(*dir_);
    auto form = std::make_unique<TMainform>(o);
    form->Discovery.arrivalPauseMs = 0;
    form->Discovery.removalPauseMs = 0;
    form->Connection.setPortItems({sim.portPath()});
    form->Connection.selectPort(0);
    form->Connection.portListChange();
    form->FormFirmwareUpdate->procedure().beforeLaunchPauseMs = 0;
    return form;
}

// The procedure runs inside the event processing of whatever waits, so the
// test acts through a timer that polls while the procedure's own waits run.
void TestFirmwareWindow::startUpdate(TMainform& form, SimHarness& sim,
                                     const std::function<void()>& whileWaiting) {
    sim.clearReceived();
    form.updateActions();
    QVERIFY(form.Action_FirmwareUpdate->isEnabled());
    TFormFirmwareUpdate* w = form.FormFirmwareUpdate;
    bool sent = false, acted = false;
    QTimer driver;
    driver.setInterval(20);
    connect(&driver, &QTimer::timeout, this, [&] {
        if (!sent && sim.state().bootloader) {
            // About a second after the window showed the file, "*U" went out.
            sent = true;
            seenWhileWaiting_ = QStringList{
                w->Filelabel->text(), w->CloseButton->isEnabled() ? "close on" : "close off",
                form.FormMonitor->isVisible() ? "monitor" : "no monitor"};
        }
        if (sent && !acted &&
            form.FormMonitor->logText().startsWith(QStringLiteral("Waiting for device ...."))) {
            acted = true; // three cycles of the wait have passed
            whileWaiting();
        }
    });
    driver.start();
    form.Action_FirmwareUpdate->trigger();
    QTRY_VERIFY(w->isVisible());
    QTRY_COMPARE(w->Filelabel->text(), QStringLiteral("Firmware V01.34 ready for flashing"));
    // A procedure that ends before its bootloader wait (a refused tool)
    // ends this wait too.
    QTRY_VERIFY_WITH_TIMEOUT((acted || !w->procedure().log().isEmpty()) && !w->flashing(), 30000);
    QVERIFY2(acted, qPrintable(w->procedure().log().join(QLatin1Char('\n'))));
    QVERIFY(sim.frames().contains("*U"));
    QCOMPARE(seenWhileWaiting_.value(0), QStringLiteral("Flashing V01.34"));
    QCOMPARE(seenWhileWaiting_.value(1), QStringLiteral("close off"));
}

void TestFirmwareWindow::badgeAndAnnouncement() {
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    auto form = makeForm(sim);
    QCOMPARE(form->DevicePages->currentWidget(), form->PageQB5);
    QVERIFY(form->RX_NewFirmware_Indicator->isVisibleTo(form.get()));
    QCOMPARE(form->RX_NewFirmware_Indicator->text(),
             QStringLiteral("New Firmware V1.34 available"));
    QCOMPARE(form->FormFirmwareInfo->windowTitle(), QStringLiteral("New Firmware V1.34"));
    form->updateActions();
    QVERIFY(form->Action_FirmwareUpdate->isEnabled());

    QString shown;
    QTimer::singleShot(0, form.get(), [&] {
        QTRY_VERIFY(form->FormFirmwareInfo->isVisible());
        shown = form->FormFirmwareInfo->announcementText->toPlainText();
        form->FormFirmwareInfo->okButton->click();
    });
    QTest::mouseClick(form->RX_NewFirmware_Indicator, Qt::LeftButton);
    QVERIFY2(shown.startsWith(QStringLiteral("Important:")), qPrintable(shown));
    QVERIFY2(shown.endsWith(QStringLiteral("List editor for all receivers")), qPrintable(shown));

    // A change of language keeps the badge's version.
    form->germanActionTriggered();
    QCoreApplication::processEvents();
    QCOMPARE(form->RX_NewFirmware_Indicator->text(),
             QString::fromUtf8("Neue Firmware V1.34 verfügbar"));
    // The update window's warning is one text in the catalogue, shown on two lines.
    QCOMPARE(form->FormFirmwareUpdate->warningLabel->text(),
             QString::fromUtf8("Achtung!\nBitte warten Sie, bis der Vorgang abgeschlossen ist. "
                               "Trennen Sie das Gerät nicht."));

    // The same version in the device: no badge, nothing to offer.
    SimHarness current(TDeviceEnum::deQB5);
    form->Connection.setPortItems({current.portPath()});
    form->Connection.selectPort(0);
    form->Connection.portListChange();
    QVERIFY(!form->RX_NewFirmware_Indicator->isVisibleTo(form.get()));
    form->updateActions();
    QVERIFY(!form->Action_FirmwareUpdate->isEnabled());
}

void TestFirmwareWindow::badgeWithoutAnnouncement_data() {
    QTest::addColumn<QByteArray>("info"); // the release's information file; empty: none
    QTest::newRow("no information file") << QByteArray();
    QTest::newRow("no text in the language") << QByteArray("[info]\nde=<b>Listeneditor</b>\n");
}

// A badge always answers its click: without an announcement it says so.
void TestFirmwareWindow::badgeWithoutAnnouncement() {
    QFETCH(QByteArray, info);
    const QString infoFile = folder_ + QStringLiteral("/QB5_V01.34.xxx");
    QVERIFY(info.isEmpty() ? QFile::remove(infoFile) : writeFile(infoFile, info));
    QStringList messages;
    setDialogAnswerer([&](const QString& text, TMsgDlgType, QMessageBox::StandardButtons) {
        messages << text;
        return QMessageBox::Ok;
    });
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    auto form = makeForm(sim);
    QVERIFY(form->RX_NewFirmware_Indicator->isVisibleTo(form.get()));
    QTest::mouseClick(form->RX_NewFirmware_Indicator, Qt::LeftButton);
    QCOMPARE(messages, QStringList{QStringLiteral("No description available")});
    QVERIFY(!form->FormFirmwareInfo->isVisible());
}

void TestFirmwareWindow::updateDeviceSaysWhyItIsOff_data() {
    QTest::addColumn<int>("model"); // deNone: nothing attached
    QTest::addColumn<int>("minor"); // the device's firmware, V1.<minor>
    QTest::addColumn<bool>("expert");
    QTest::addColumn<bool>("tool"); // a tool can be found
    QTest::addColumn<QString>("why");
    QTest::newRow("no device") << int(TDeviceEnum::deNone) << 20 << false << true
                               << "No device connected.";
    QTest::newRow("no newer file") << int(TDeviceEnum::deQB5) << 34 << false << true
                                   << "No newer firmware file in the firmware folder %1.";
    QTest::newRow("no tool") << int(TDeviceEnum::deQB5) << 20 << false << false
                             << "dfu-programmer, the tool that writes the firmware, is missing.";
    QTest::newRow("model without flashing") << int(TDeviceEnum::deQD5) << 20 << true << true
                                            << "The firmware of this model can't be updated here.";
}

// A disabled "Update Device" says why, on the toolbar and on every page's button.
void TestFirmwareWindow::updateDeviceSaysWhyItIsOff() {
    QFETCH(int, model);
    QFETCH(int, minor);
    QFETCH(bool, expert);
    QFETCH(bool, tool);
    QFETCH(QString, why);
    if (why.contains(QLatin1String("%1")))
        why = why.arg(QDir::toNativeSeparators(FirmwareUpdatesFolder()));
    if (expert)
        QVERIFY(writeFile(dir_->filePath(QStringLiteral("Config.ini")),
                          "[Application]\nLanguage=en\nFlash_Explicit=TRUE\n"));
    const QByteArray path = qgetenv("PATH");
    struct RestorePath {
        QByteArray value;
        ~RestorePath() { qputenv("PATH", value); }
    } restorePath{path};
    if (!tool) {
        QVERIFY(QFile::remove(folder_ + QStringLiteral("/dfu-programmer")));
        qputenv("PATH", dir_->filePath(QStringLiteral("nothing")).toUtf8());
    }
    std::unique_ptr<SimHarness> sim;
    std::unique_ptr<TMainform> form;
    if (model == int(TDeviceEnum::deNone)) {
        form = std::make_unique<TMainform>(testFormOptions(*dir_));
    } else {
        SimDevice device = SimDevice::forModel(TDeviceEnum(model));
        device.versionLine = versionLineFor(1, minor);
        sim = std::make_unique<SimHarness>(device);
        form = makeForm(*sim);
        QCOMPARE(int(form->ConnectedDevice.Device), model);
    }
    if (!tool)
        form->FormFirmwareUpdate->installedTool.clear();
    form->updateActions();
    QAction* action = form->Action_FirmwareUpdate;
    QVERIFY(!action->isEnabled());
    QCOMPARE(action->toolTip(), why);
    int buttons = 0;
    for (QPushButton* b : form->findChildren<QPushButton*>())
        if (b->text() == action->text()) {
            ++buttons;
            QVERIFY(!b->isEnabled());
            QCOMPARE(b->toolTip(), why);
        }
    QCOMPARE(buttons, 4);
}

// Flash_Explicit edited by hand while the program runs: "Update Device"
// follows when the technician comes back to the window, not only at the next
// device event.
void TestFirmwareWindow::expertModeSeenWhenTheWindowIsActivated() {
    SimHarness sim(TDeviceEnum::deQB5); // the firmware of the newest file
    auto form = makeForm(sim);
    QCOMPARE(form->DevicePages->currentWidget(), form->PageQB5);
    QCoreApplication::processEvents(); // what identification left queued
    QVERIFY(!form->Action_FirmwareUpdate->isEnabled());
    QVERIFY(writeFile(dir_->filePath(QStringLiteral("Config.ini")),
                      "[Application]\nLanguage=en\nFlash_Explicit=TRUE\n"));
    QVERIFY(!form->Action_FirmwareUpdate->isEnabled());
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(form.get(), &activate);
    QVERIFY(form->Action_FirmwareUpdate->isEnabled());

    QVERIFY(writeFile(dir_->filePath(QStringLiteral("Config.ini")),
                      "[Application]\nLanguage=en\nFlash_Explicit=FALSE\n"));
    QCoreApplication::sendEvent(form.get(), &activate);
    QVERIFY(!form->Action_FirmwareUpdate->isEnabled());

    // A newer file copied into the folder while the receiver stays attached
    // is seen when the window is activated again.
    QVERIFY(writeFile(folder_ + QStringLiteral("/QB5_V01.40.hex"), ":0100000055AA\n:00000001FF\n"));
    QVERIFY(!form->Action_FirmwareUpdate->isEnabled());
    QCoreApplication::sendEvent(form.get(), &activate);
    QVERIFY(form->Action_FirmwareUpdate->isEnabled());
    QVERIFY(form->RX_NewFirmware_Indicator->text().contains(QStringLiteral("1.40")));
}

void TestFirmwareWindow::updateRunsToTheEnd_data() {
    QTest::addColumn<QString>("bootloader");
    QTest::addColumn<bool>("failFlash");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QString>("status");  // the window's status line at the end
    QTest::addColumn<QString>("reason");  // the line under it that says why; empty: none
    QTest::addColumn<QString>("barText"); // what the progress bar says; empty: nothing
    // Written and started: the window waits for the device to tell its version.
    const QString waiting = QStringLiteral("Waiting for the device to start its new firmware…");
    QTest::newRow("bootloader of the same controller")
        << kBootloader128 << false << true << waiting << ""
        << "";
    // The arrival changes the device's record; the runs keep the recorded one.
    QTest::newRow("bootloader of another controller")
        << kBootloader64 << false << true << waiting << ""
        << "";
    // The technician learns why, and the bar does not look finished.
    QTest::newRow("failing flash run")
        << kBootloader128 << true << false << "The update failed."
        << "dfu-programmer ended with status 6: Memory write error, use debug for more info."
        << "Failed";
}

void TestFirmwareWindow::updateRunsToTheEnd() {
    QFETCH(QString, bootloader);
    QFETCH(bool, failFlash);
    QFETCH(bool, success);
    QFETCH(QString, status);
    QFETCH(QString, reason);
    QFETCH(QString, barText);
    if (failFlash)
        QVERIFY(installFakeTool(folder_, log_, {{"QV_FAKE_DFU_FAIL", "flash"}}));
    QVERIFY(writeFile(dir_->filePath(QStringLiteral("Config.ini")),
                      "[Application]\nLanguage=en\nFlash_ShowMonitor=TRUE\n"));
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    auto form = makeForm(sim);
    TFormFirmwareUpdate* w = form->FormFirmwareUpdate;
    const QString warning = w->warningLabel->text();
    bool ready = false;
    QWidget* pageInBootloader = nullptr;
    QString captionInBootloader;
    startUpdate(*form, sim, [&] {
        form->Discovery.USBArrival(nullptr, bootloader);
        ready = w->bootloaderReady();
        pageInBootloader = form->DevicePages->currentWidget();
        captionInBootloader = form->DeviceInfoLabel->text();
    });
    QVERIFY(ready);
    // Behind the update window the main window says what happens to the
    // device, not that none is attached; afterwards it follows the device again.
    QLabel* updating = form->firmwareGuard->updatingPage;
    QCOMPARE(pageInBootloader, updating);
    QCOMPARE(updating->text(), QStringLiteral("The device is being updated. Do not unplug it."));
    QCOMPARE(captionInBootloader, QStringLiteral("Device is being updated"));
    // Afterwards too, while the device is expected back or waits in its
    // bootloader for another try: never "no device connected".
    QCOMPARE(form->DevicePages->currentWidget(), updating);
    QCOMPARE(form->DeviceInfoLabel->text(), success ? QStringLiteral("Device is being updated")
                                                    : QStringLiteral("Device in its bootloader"));
    QCOMPARE(w->ProcessLabel->text(), status);
    // The tool's own words wait under "Details".
    QVERIFY(!w->reasonLabel->isVisible());
    QCOMPARE(w->detailsButton->isVisible(), true);
    w->detailsButton->click();
    QCOMPARE(w->reasonLabel->isVisible() ? w->reasonLabel->text() : QString(), reason);
    QVERIFY(w->detailsText->isVisible());
    QCOMPARE(w->progressBar->isTextVisible() ? w->progressBar->text() : QString(), barText);
    if (!barText.isEmpty())
        QCOMPARE(w->progressBar->value(), 0);
    QCOMPARE(seenWhileWaiting_.value(2), QStringLiteral("monitor"));
    // The window stays through the close requests of the device's departure.
    QVERIFY(w->isVisible());
    QTRY_VERIFY(w->procedure().runner().idle());
    const bool red = w->warningLabel->styleSheet().contains(QStringLiteral("#c00000"));
    QVERIFY(red); // unplugging is not safe yet, in either case

    const QString image = folder_ + QStringLiteral("/QB5_V01.34.hex");
    QList<QStringList> expected{{"--version"},
                                {"--targets"},
                                {"atxmega128A3U", "flash", "--force", "--suppress-bootloader-mem",
                                 "--suppress-validation", image}};
    // A failed write is the last run: the device is not launched.
    if (success)
        expected << QStringList{"atxmega128A3U", "launch", "--no-reset"};
    QCOMPARE(imagesByName(toolRuns(log_)), imagesByName(expected));
    const QStringList lines = form->FormMonitor->logText().split(QLatin1Char('\n'));
    QVERIFY(lines.value(0).startsWith(QStringLiteral("Waiting for device ....")));
    QCOMPARE(lines.value(1), QStringLiteral("Writing ROM."));
    QCOMPARE(lines.value(2), image);
    QCOMPARE(lines.contains(QStringLiteral("Reset....")), success);
    QVERIFY(lines.contains(QStringLiteral("Erasing flash...  Success"))); // even when it failed
    QVERIFY(errors_.isEmpty());
    if (!success) {
        QVERIFY(w->CloseButton->isEnabled());
        QCOMPARE(w->outcome(), std::optional(FirmwareOutcome::InBootloader));
        QCOMPARE(w->Filelabel->text(), QStringLiteral("Update failed while writing"));
        QVERIFY2(w->warningLabel->text().contains(QStringLiteral("waits in its bootloader")),
                 qPrintable(w->warningLabel->text()));
        QVERIFY(w->retryButton->isVisible());
    } else {
        QVERIFY(w->abortButton->isEnabled()); // stops the wait, not a write
        QCOMPARE(w->Filelabel->text(), QStringLiteral("Firmware V01.34 written"));
        // The device comes back and tells its model and version: the
        // all-clear, no longer in red.
        sim.updateState([](SimState& s) { s.bootloader = false; });
        sim.setVersion(1, 34);
        form->Connection.portListChange();
        QCOMPARE(form->DevicePages->currentWidget(), form->PageQB5);
        QTRY_COMPARE(w->outcome(), std::optional(FirmwareOutcome::Updated));
        QVERIFY(w->isVisible());
        QCOMPARE(w->Filelabel->text(), QStringLiteral("Updated to V1.34"));
        QCOMPARE(w->ProcessLabel->text(), QStringLiteral("Update completed successfully!"));
        QCOMPARE(w->warningLabel->text(),
                 QStringLiteral("The QB5 now runs firmware V1.34. You may unplug it."));
        QVERIFY(!w->warningLabel->styleSheet().contains(QStringLiteral("#c00000")));
        QVERIFY(w->CloseButton->isEnabled());
        QVERIFY(!w->abortButton->isEnabled());
    }
    // "Close" closes the update window, not only the monitor behind it.
    w->CloseButton->click();
    QTRY_VERIFY(!w->isVisible());
    QVERIFY(!form->FormMonitor->isVisible());
}

void TestFirmwareWindow::abortWhileWaitingTouchesNoTool() {
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    auto form = makeForm(sim);
    TFormFirmwareUpdate* w = form->FormFirmwareUpdate;
    bool heldOpen = false;
    startUpdate(*form, sim, [&] {
        // A close request while waiting is held until the procedure has ended.
        w->close();
        heldOpen = w->isVisible();
        w->abortButton->click();
    });
    QVERIFY(heldOpen);
    QVERIFY(w->StopUpdate());
    QVERIFY(w->CloseButton->isEnabled());
    QVERIFY(w->Filelabel->text() != QStringLiteral("Update completed successfully!"));
    QCOMPARE(toolRuns(log_), (QList<QStringList>{{"--version"}, {"--targets"}}));
    QTRY_VERIFY(!w->isVisible());
    QVERIFY(errors_.isEmpty());
}

// A flash run that never ends is ended at the limit, and the log says so
// beside "The update failed.".
void TestFirmwareWindow::hangingToolIsEndedAndTheLogSaysSo() {
    const QString tool = folder_ + QStringLiteral("/dfu-programmer");
    QFile f(tool);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray script = f.readAll();
    f.close();
    script.replace("#!/bin/sh\n", "#!/bin/sh\n[ \"$2\" = flash ] && exec sleep 60\n");
    QVERIFY(writeFile(tool, script));
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    auto form = makeForm(sim);
    TFormFirmwareUpdate* w = form->FormFirmwareUpdate;
    w->procedure().toolRunLimitMs = 2000;
    startUpdate(*form, sim, [&] { form->Discovery.USBArrival(nullptr, kBootloader128); });
    QTRY_VERIFY(w->procedure().runner().idle());
    QCOMPARE(w->ProcessLabel->text(), QStringLiteral("The update failed."));
    const QStringList lines = form->FormMonitor->logText().split(QLatin1Char('\n'));
    const qsizetype ended = lines.indexOf(
        QStringLiteral("dfu-programmer was ended after 2 seconds without finishing."));
    QVERIFY2(ended > lines.indexOf(QStringLiteral("Writing ROM.")), qPrintable(lines.join('\n')));
    QVERIFY(!lines.contains(QStringLiteral("Reset...."))); // a failed write is not launched
    QVERIFY(errors_.isEmpty());
    w->close();
}

void TestFirmwareWindow::expertModeChoosesAnyFile_data() {
    QTest::addColumn<QString>("choice"); // empty: the chooser closes with nothing highlighted
    QTest::addColumn<QString>("how");    // select, escape, close
    QTest::addColumn<QString>("fileLine");
    QTest::newRow("an older file") << "QB5_V01.20.hex"
                                   << "select"
                                   << "Firmware V01.20 ready for flashing";
    // Without a file the device would wait in its bootloader for nothing.
    QTest::newRow("nothing chosen") << ""
                                    << "select"
                                    << "No firmware selected";
    // Only Select takes the highlighted entry: Esc or closing is no choice.
    QTest::newRow("Esc with an entry highlighted") << "QB5_V01.20.hex"
                                                   << "escape"
                                                   << "No firmware selected";
    QTest::newRow("closed with an entry highlighted") << "QB5_V01.20.hex"
                                                      << "close"
                                                      << "No firmware selected";
}

void TestFirmwareWindow::expertModeChoosesAnyFile() {
    QFETCH(QString, choice);
    QFETCH(QString, how);
    QFETCH(QString, fileLine);
    QVERIFY(writeFile(folder_ + QStringLiteral("/QB5_V01.20.hex"), ":0100000055AA\n:00000001FF\n"));
    QVERIFY(QDir().mkpath(folder_ + QStringLiteral("/QB5_V01.50.hex"))); // a folder is no choice
    QVERIFY(writeFile(dir_->filePath(QStringLiteral("Config.ini")),
                      "[Application]\nLanguage=en\nFlash_Explicit=TRUE\n"));
    SimHarness sim(TDeviceEnum::deQB5); // 1.34: only expert mode offers anything
    auto form = makeForm(sim);
    form->updateActions();
    QVERIFY(form->Action_FirmwareUpdate->isEnabled());
    sim.clearReceived();
    TFormFirmwareFiles* chooser = form->FormFirmwareFiles;
    TFormFirmwareUpdate* w = form->FormFirmwareUpdate;
    QStringList listed;
    bool aborted = false, stuck = false;
    QTimer driver;
    driver.setInterval(20);
    connect(&driver, &QTimer::timeout, this, [&] {
        if (chooser->isVisible() && !listed.isEmpty()) {
            stuck = true; // "Select" did not close it: fail rather than hang
            chooser->reject();
        }
        if (chooser->isVisible() && listed.isEmpty()) {
            for (int i = 0; i < chooser->fileListBox->count(); ++i)
                listed << chooser->fileListBox->item(i)->text();
            const auto found = chooser->fileListBox->findItems(choice, Qt::MatchExactly);
            if (!choice.isEmpty() && !found.isEmpty())
                chooser->fileListBox->setCurrentItem(found.first());
            if (how == QLatin1String("escape"))
                QTest::keyClick(chooser->fileListBox, Qt::Key_Escape);
            else if (how == QLatin1String("close"))
                chooser->close();
            else
                chooser->SelectButton->click();
        }
        if (!aborted && w->flashing() && sim.state().bootloader) {
            aborted = true;
            w->abortButton->click();
        }
    });
    driver.start();
    form->Action_FirmwareUpdate->trigger();
    QTRY_COMPARE(listed, (QStringList{"QB5_V01.20.hex", "QB5_V01.34.hex"}));
    QTRY_COMPARE(w->Filelabel->text(), fileLine);
    QVERIFY(!stuck);
    if (fileLine == QLatin1String("No firmware selected")) {
        QTest::qWait(1500); // past the moment the procedure would have started
        QVERIFY(!sim.frames().contains("*U"));
        QCOMPARE(toolRuns(log_), QList<QStringList>{});
    } else {
        QTRY_VERIFY_WITH_TIMEOUT((aborted || !w->procedure().log().isEmpty()) && !w->flashing(),
                                 10000);
        QVERIFY2(aborted, qPrintable(w->procedure().log().join(QLatin1Char('\n'))));
        QVERIFY(sim.frames().contains("*U"));
    }
    w->close();
}

namespace {
QList<SimListEntry> threeTransmitters() {
    return {
        SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:11"), QStringLiteral("Zimmer 101")),
        SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:12"), QStringLiteral("Zimmer 102")),
        SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:13"), QStringLiteral("Flur"))};
}
} // namespace

void TestFirmwareWindow::listKeptAndOfferedBack_data() {
    QTest::addColumn<bool>("eeprom"); // the release demands its EEPROM image
    QTest::addColumn<bool>("yes");    // the technician's answer
    // Another receiver takes the port while the question is open.
    QTest::addColumn<QString>("swap");
    QTest::newRow("EEPROM written, list written back") << true << true << "";
    QTest::newRow("EEPROM written, technician declines") << true << false << "";
    QTest::newRow("no EEPROM write, nothing to offer") << false << true << "";
    QTest::newRow("another receiver while asked: nothing reaches it") << true << true << "question";
}

// The update clears the list only through its EEPROM run: the list read
// before "*U" is kept in a backup file and offered back once the receiver
// has returned with the new firmware.
void TestFirmwareWindow::listKeptAndOfferedBack() {
    QFETCH(bool, eeprom);
    QFETCH(bool, yes);
    QFETCH(QString, swap);
    SimHarness other(TDeviceEnum::deQB5);
    other.setList(
        {SimListEntry::make(QStringLiteral("9999999999:8888:7777:66"), QStringLiteral("Fremd"))});
    std::function<void()> swapNow;
    if (eeprom) {
        QVERIFY(
            writeFile(folder_ + QStringLiteral("/QB5_V01.34.eep"), ":0100000055AA\n:00000001FF\n"));
        QVERIFY(writeFile(folder_ + QStringLiteral("/QB5_V01.34.xxx"),
                          "[eeprom]\nMinFirmware=V01.30\n"));
    }
    QStringList questions;
    QStringList messages;
    setDialogAnswerer([&](const QString& text, TMsgDlgType, QMessageBox::StandardButtons b) {
        if (!(b & QMessageBox::Yes)) {
            messages << text;
            return QMessageBox::Ok;
        }
        questions << text;
        if (questions.size() == 1 && swap == QLatin1String("question"))
            swapNow();
        return yes ? QMessageBox::Yes : QMessageBox::No;
    });
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    sim.setList(threeTransmitters());
    auto form = makeForm(sim);
    QCOMPARE(form->Callergrid->rowCount(), 3);
    swapNow = [&] {
        form->Connection.setPortItems({other.portPath()});
        form->Connection.selectPort(0);
        form->Connection.portListChange();
        other.clearReceived(); // its identification and the page's read are no write
    };
    TFormFirmwareUpdate* w = form->FormFirmwareUpdate;
    startUpdate(*form, sim, [&] { form->Discovery.USBArrival(nullptr, kBootloader128); });
    QCOMPARE(w->Filelabel->text(), QStringLiteral("Firmware V01.34 written"));
    QTRY_VERIFY(w->procedure().runner().idle());
    QCOMPARE(toolRuns(log_).size(), eeprom ? 5 : 4);

    // The page's own reads are kept too; the update keeps one of its own.
    const QStringList backups = firmwareBackups();
    QCOMPARE(backups.size(), 1);
    QVERIFY2(backups.first().endsWith(QStringLiteral("_before-firmware.json")),
             qPrintable(backups.first()));
    QVERIFY(questions.isEmpty()); // nothing is asked while the device is away

    // The receiver returns with the new firmware; the EEPROM write emptied it.
    sim.updateState([&](SimState& s) {
        s.bootloader = false;
        if (eeprom)
            s.list.clear();
    });
    sim.setVersion(1, 34);
    w->close();
    sim.clearReceived();
    form->Connection.portListChange();
    QCOMPARE(form->DevicePages->currentWidget(), form->PageQB5);
    if (!eeprom) {
        QTest::qWait(200); // the question would come right after identification
        QVERIFY(questions.isEmpty());
        QCOMPARE(form->Callergrid->rowCount(), 3);
        return;
    }
    QTRY_VERIFY(!questions.isEmpty());
    QVERIFY2(questions.first().contains(QStringLiteral("Write the 3 transmitters")),
             qPrintable(questions.first()));
    QVERIFY2(questions.first().contains(QFileInfo(backups.first()).fileName()),
             qPrintable(questions.first()));
    if (!swap.isEmpty()) {
        // Refused: the other receiver keeps its list, the first stays owed its own.
        QTRY_COMPARE(w->update().state(), FirmwareUpdateState::Finished);
        QCOMPARE(w->update().result().outcome, FirmwareOutcome::ListNotBack);
        QVERIFY(!other.received().contains("*s"));
        QCOMPARE(other.list().size(), 1);
        QVERIFY(sim.list().isEmpty());
        QVERIFY(form->firmwareGuard->listPending());
        QVERIFY2(errors_.join('\n').contains(sim.portPath()), qPrintable(errors_.join('\n')));
        return;
    }
    if (yes) {
        QTRY_VERIFY2(sim.list() == threeTransmitters(),
                     qPrintable(messages.join('\n') + sim.log().join('\n')));
        QTRY_COMPARE(form->Callergrid->rowCount(), 3); // the page shows the list read back
    } else {
        QTest::qWait(200);
        QVERIFY(sim.list().isEmpty());
        QCOMPARE(form->Callergrid->rowCount(), 0);
    }
    // Asked once: another identification asks nothing.
    form->Connection.portListChange();
    QTest::qWait(200);
    QCOMPARE(questions.size(), 1);
    QVERIFY(errors_.isEmpty());
}

// A receiver that does not send its list: before anything reaches the device
// the technician learns that no copy exists, and "No" stops there.
void TestFirmwareWindow::noListCopyLetsTheTechnicianStop() {
    QStringList questions;
    setDialogAnswerer([&](const QString& text, TMsgDlgType, QMessageBox::StandardButtons b) {
        if (b & QMessageBox::Yes)
            questions << text;
        return (b & QMessageBox::Yes) ? QMessageBox::No : QMessageBox::Ok;
    });
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    sim.setList(threeTransmitters());
    auto form = makeForm(sim);
    QVERIFY(sim.addFault(QStringLiteral("silent")));
    sim.clearReceived();
    form->Action_FirmwareUpdate->trigger();
    const FlashProcedure& procedure = form->FormFirmwareUpdate->procedure();
    QTRY_VERIFY_WITH_TIMEOUT((questions.size() == 1 || !procedure.log().isEmpty()) &&
                                 !form->FormFirmwareUpdate->flashing(),
                             20000);
    QVERIFY2(questions.size() == 1, qPrintable(procedure.log().join(QLatin1Char('\n'))));
    QVERIFY2(questions.first().startsWith(QStringLiteral("No copy of the receiver's list")),
             qPrintable(questions.first()));
    QVERIFY(!sim.frames().contains("*U"));
    QCOMPARE(toolRuns(log_), (QList<QStringList>{{"--version"}, {"--targets"}}));
    QVERIFY(firmwareBackups().isEmpty());
    QVERIFY(form->FormFirmwareUpdate->Filelabel->text() !=
            QStringLiteral("Update completed successfully!"));
    form->FormFirmwareUpdate->close();
}

// The list read before "*U" processes events, so Abort can come in during
// it: the device must then not be sent into its bootloader at all.
void TestFirmwareWindow::abortDuringListReadSendsNothing() {
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    sim.setList(threeTransmitters());
    auto form = makeForm(sim);
    TFormFirmwareUpdate* w = form->FormFirmwareUpdate;
    // The reply trickles in: the header comes only after the read has begun
    // to wait for it, processing events.
    QVERIFY(sim.addFault(QStringLiteral("slow:40")));
    sim.clearReceived();
    bool clicked = false;
    QTimer driver;
    driver.setInterval(0);
    connect(&driver, &QTimer::timeout, this, [&] {
        if (!clicked && w->flashing() && sim.frames().contains("*r")) {
            clicked = true;
            w->abortButton->click();
        }
    });
    driver.start();
    form->Action_FirmwareUpdate->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(clicked && !w->flashing(), 20000);
    driver.stop();
    QVERIFY2(!sim.frames().contains("*U"), qPrintable(form->FormMonitor->logText()));
    QCOMPARE(toolRuns(log_), (QList<QStringList>{{"--version"}, {"--targets"}}));
    QCOMPARE(w->ProcessLabel->text(), QStringLiteral("Aborted"));
    QCOMPARE(form->FormMonitor->logText().count(QStringLiteral("Aborted")), 1);
    QVERIFY(w->CloseButton->isEnabled());
    QVERIFY(errors_.isEmpty());
    w->close();
    QTRY_VERIFY(!w->isVisible());
}

void TestFirmwareWindow::recoveryPage_data() {
    QTest::addColumn<bool>("atStart"); // attached before start, or arriving later
    QTest::addColumn<QString>("bootloader");
    QTest::addColumn<QString>("controller");
    QTest::addColumn<QStringList>("files");
    QTest::newRow("receiver's bootloader arrives")
        << false << kBootloader128 << "atxmega128A3U" << QStringList{"QB5_V01.34.hex"};
    QTest::newRow("transmitter's bootloader found at start")
        << true << kBootloader64 << "atxmega64A3U"
        << QStringList{"QA5_V01.40.hex", "QC5_V01.22.hex"};
}

// Abort while the receiver is awaited after an EEPROM write ends the wait
// with the truth: the firmware is new, the list is only in its kept copy.
// Pulling the receiver then does not take the window away unsaid.
void TestFirmwareWindow::abortWhileTheReceiverIsAwaited() {
    QVERIFY(writeFile(folder_ + QStringLiteral("/QB5_V01.34.eep"), ":0100000055AA\n:00000001FF\n"));
    QVERIFY(
        writeFile(folder_ + QStringLiteral("/QB5_V01.34.xxx"), "[eeprom]\nMinFirmware=V01.30\n"));
    QStringList messages;
    setDialogAnswerer([&](const QString& text, TMsgDlgType, QMessageBox::StandardButtons) {
        messages << text;
        return QMessageBox::Ok;
    });
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    sim.setList(threeTransmitters());
    auto form = makeForm(sim);
    TFormFirmwareUpdate* w = form->FormFirmwareUpdate;
    startUpdate(*form, sim, [&] { form->Discovery.USBArrival(nullptr, kBootloader128); });
    QCOMPARE(w->update().state(), FirmwareUpdateState::WaitingForDevice);
    QVERIFY(w->abortButton->isEnabled());
    w->abortButton->click();
    QTRY_COMPARE(w->update().state(), FirmwareUpdateState::Finished);
    QCOMPARE(w->outcome(), std::optional(FirmwareOutcome::ListNotBack));
    const QString kept = QDir::toNativeSeparators(w->update().result().kept.backupPath);
    QVERIFY(!kept.isEmpty());
    QVERIFY2(w->warningLabel->text().contains(kept), qPrintable(w->warningLabel->text()));
    QVERIFY(w->CloseButton->isEnabled());
    QVERIFY(form->firmwareGuard->listPending());
    // The receiver is pulled: the window stays and a message names the copy.
    w->requestClose();
    QVERIFY(w->isVisible());
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages.first().contains(kept), qPrintable(messages.first()));
    QTRY_VERIFY(w->procedure().runner().idle());
    w->close();
}

// The chooser of expert mode goes with the update window when the device
// leaves: nothing is chosen for a device that is gone.
void TestFirmwareWindow::chooserClosesWhenTheDeviceLeaves() {
    QVERIFY(writeFile(dir_->filePath(QStringLiteral("Config.ini")),
                      "[Application]\nLanguage=en\nFlash_Explicit=TRUE\n"));
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    auto form = makeForm(sim);
    sim.clearReceived();
    TFormFirmwareUpdate* w = form->FormFirmwareUpdate;
    form->updateActions();
    // The chooser runs its own event loop: the device leaves from a timer.
    bool left = false, stayedOpen = false;
    QElapsedTimer since;
    QTimer driver;
    driver.setInterval(20);
    connect(&driver, &QTimer::timeout, this, [&] {
        if (left && form->FormFirmwareFiles->isVisible() && since.elapsed() > 2000) {
            stayedOpen = true; // closed here so the test can end and say so
            form->FormFirmwareFiles->reject();
        }
        if (left || !form->FormFirmwareFiles->isVisible())
            return;
        since.start();
        left = true;
        form->FormFirmwareFiles->fileListBox->setCurrentRow(0);
        w->requestClose(); // as discovery asks when the device leaves
    });
    driver.start();
    form->Action_FirmwareUpdate->trigger();
    QTRY_VERIFY(left && !form->FormFirmwareFiles->isVisible());
    QVERIFY(!stayedOpen);
    QVERIFY(!w->isVisible());
    QTest::qWait(1500); // the start a second after a choice would come now
    QVERIFY(!sim.frames().contains("*U"));
    QVERIFY(toolRuns(log_).isEmpty());
}

// A bootloader outside an update is an interrupted one: the recovery page
// names its controller, lists only firmware of models with that controller,
// and writes the chosen one through the update window without "*U".
void TestFirmwareWindow::recoveryPage() {
    QFETCH(bool, atStart);
    QFETCH(QString, bootloader);
    QFETCH(QString, controller);
    QFETCH(QStringList, files);
    for (const char* f : {"QA5_V01.40.hex", "QC5_V01.22.hex", "QD5_V01.34.hex"})
        QVERIFY(writeFile(folder_ + QLatin1Char('/') + QLatin1String(f),
                          ":0100000055AA\n:00000001FF\n"));
    QVERIFY(writeFile(folder_ + QStringLiteral("/QA5_V01.40.eep"), ":0100000055AA\n:00000001FF\n"));
    auto form = std::make_unique<TMainform>(testFormOptions(*dir_));
    form->Discovery.removalPauseMs = 0;
    form->FormFirmwareUpdate->procedure().beforeLaunchPauseMs = 0;
    FirmwareGuard* guard = form->firmwareGuard;
    RecoveryPage* page = guard->page;
    if (atStart) {
        guard->findBootloaders = [&] {
            return QList<AttachedBootloader>{{0, TController::nocontroller, bootloader}};
        };
        form->StartupTimerTimer();
    } else {
        form->Discovery.USBArrival(nullptr, bootloader);
    }
    QCOMPARE(form->DevicePages->currentWidget(), page);
    QVERIFY2(page->textLabel->text().contains(controller), qPrintable(page->textLabel->text()));
    QStringList listed;
    for (int i = 0; i < page->fileList->count(); ++i)
        listed << page->fileList->itemText(i);
    QCOMPARE(listed, files);
    QCOMPARE(page->fileList->currentText(), files.first());
    QCOMPARE(page->eepromBox->isEnabled(), files.first() == QLatin1String("QA5_V01.40.hex"));
    // A language change keeps the page.
    form->germanActionTriggered();
    QCOMPARE(form->DevicePages->currentWidget(), page);
    form->englishActionTriggered();

    page->writeButton->click();
    TFormFirmwareUpdate* w = form->FormFirmwareUpdate;
    QTRY_VERIFY(w->isVisible());
    QTRY_COMPARE(w->Filelabel->text(), QStringLiteral("Firmware ") + files.first().mid(4, 6) +
                                           QStringLiteral(" ready for flashing"));
    QTRY_VERIFY_WITH_TIMEOUT(!w->procedure().log().isEmpty() && !w->flashing(), 20000);
    QVERIFY2(w->update().state() == FirmwareUpdateState::WaitingForDevice,
             qPrintable(w->procedure().log().join(QLatin1Char('\n'))));
    QTRY_VERIFY(w->procedure().runner().idle());
    const QString image = folder_ + QLatin1Char('/') + files.first();
    const QList<QStringList> expected{{"--version"},
                                      {"--targets"},
                                      {controller, "flash", "--force", "--suppress-bootloader-mem",
                                       "--suppress-validation", image},
                                      {controller, "launch", "--no-reset"}};
    QCOMPARE(imagesByName(toolRuns(log_)), imagesByName(expected));
    form->firmwareGuard->launchGraceMs = 0;
    w->close();
    // The started device leaves its bootloader: the recovery page goes, and
    // while the device is awaited the page says it is being updated.
    form->Discovery.USBRemove(nullptr, bootloader);
    QCOMPARE(form->DevicePages->currentWidget(), form->firmwareGuard->updatingPage);
    QCOMPARE(form->DeviceInfoLabel->text(), QStringLiteral("Device is being updated"));
    w->update().abort(); // the wait ends: no device is expected any more
    QTRY_COMPARE(form->DevicePages->currentWidget(), form->PageNoDevice);
    QVERIFY(errors_.isEmpty());
}

void TestFirmwareWindow::recoveryAfterAFailedUpdate_data() {
    QTest::addColumn<bool>("untick"); // the technician takes the EEPROM run away
    QTest::addColumn<int>("outcome");
    QTest::newRow("EEPROM run as ticked") << false << int(FirmwareOutcome::Updated);
    QTest::newRow("EEPROM run unticked") << true << int(FirmwareOutcome::EepromSkipped);
}

// A receiver on 1.20 takes a release that demands its EEPROM image below
// 1.30; the flash run fails. The recovery page knows this program ran that
// update, names it, and ticks the EEPROM run; a recovery without it is no
// success.
void TestFirmwareWindow::recoveryAfterAFailedUpdate() {
    QFETCH(bool, untick);
    QFETCH(int, outcome);
    QVERIFY(installFakeTool(folder_, log_, {{"QV_FAKE_DFU_FAIL", "flash"}}));
    QVERIFY(writeFile(folder_ + QStringLiteral("/QB5_V01.34.xxx"),
                      "[info]\nen=<b>List editor</b> for all receivers\n"
                      "[eeprom]\nMinFirmware=V01.30\n"));
    QVERIFY(writeFile(folder_ + QStringLiteral("/QB5_V01.34.eep"), ":0100000055AA\n:00000001FF\n"));
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    auto form = makeForm(sim);
    form->firmwareGuard->launchGraceMs = 0;
    TFormFirmwareUpdate* w = form->FormFirmwareUpdate;
    startUpdate(*form, sim, [&] { form->Discovery.USBArrival(nullptr, kBootloader128); });
    QTRY_VERIFY(w->procedure().runner().idle());
    QCOMPARE(w->outcome(), std::optional(FirmwareOutcome::InBootloader));
    QVERIFY2(w->warningLabel->text().contains(
                 QStringLiteral("Write it with its EEPROM image: release V01.34 requires it for a "
                                "device that had firmware V1.20.")),
             qPrintable(w->warningLabel->text()));
    w->CloseButton->click();
    QTRY_VERIFY(!w->isVisible());

    RecoveryPage* page = form->firmwareGuard->page;
    QTRY_COMPARE(form->DevicePages->currentWidget(), page);
    const QString text = page->textLabel->text();
    QVERIFY2(text.startsWith(QStringLiteral("The update of the QB5 (firmware V1.20) to V01.34 did "
                                            "not end")),
             qPrintable(text));
    QVERIFY(!text.contains(QStringLiteral("probably")));
    QCOMPARE(page->fileList->currentText(), QStringLiteral("QB5_V01.34.hex"));
    QVERIFY(page->eepromBox->isEnabled());
    QVERIFY(page->eepromBox->isChecked());
    QVERIFY2(
        page->eepromNote->text().contains(QStringLiteral("it had firmware V1.20, below V1.30")),
        qPrintable(page->eepromNote->text()));
    if (untick)
        page->eepromBox->click();

    // This time the tool writes.
    QVERIFY(installFakeTool(folder_, log_));
    QFile::remove(log_);
    page->writeButton->click();
    QTRY_VERIFY(w->isVisible());
    // The old log stays until the procedure starts a second later.
    QTRY_VERIFY_WITH_TIMEOUT(w->update().state() == FirmwareUpdateState::WaitingForDevice, 20000);
    QTRY_VERIFY(w->procedure().runner().idle());
    QStringList commands;
    for (const QStringList& run : toolRuns(log_).mid(2))
        commands << (run.contains(QStringLiteral("--eeprom")) ? QStringLiteral("eeprom")
                                                              : run.value(1));
    QCOMPARE(commands, untick ? QStringList({"flash", "launch"})
                              : QStringList({"flash", "eeprom", "launch"}));
    // The receiver comes back with the release's version.
    form->Discovery.USBRemove(nullptr, kBootloader128);
    sim.updateState([](SimState& st) { st.bootloader = false; });
    sim.setVersion(1, 34);
    form->Connection.portListChange();
    QTRY_COMPARE(w->outcome(), std::optional(FirmwareOutcome(outcome)));
    if (untick)
        QVERIFY2(
            w->warningLabel->text().contains(QStringLiteral("its EEPROM image was not written")),
            qPrintable(w->warningLabel->text()));
    QVERIFY(w->ProcessLabel->text() != QStringLiteral("Update completed successfully!") || !untick);
    w->close();
}

QTEST_MAIN(TestFirmwareWindow)
#include "tst_firmware_window.moc"
