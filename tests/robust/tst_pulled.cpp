// A device pulled while the program writes to it, through the whole main
// window: in the middle of the list write to the receiver, while the firmware
// update waits for the bootloader, and while the tool writes the image.
// Afterwards the window is alive, tells what happened, holds no port, and
// takes the next receiver as usual. Runs under umockdev-wrapper.
#include "PlugBed.h"
#include "PtyServer.h"
#include "TtyRange.h"
#include "WatchingForm.h"
#include "core/ErrorReport.h"
#include "firmware/FakeTool.h"
#include "gui/app/MainForm.h"
#include "gui/common/Dialogs.h"
#include "gui/firmware/FormFirmwareUpdate.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

namespace {
constexpr int kStepMs = 20000;

QList<SimListEntry> exampleList(int n, const QString& name) {
    QList<SimListEntry> list;
    for (int i = 0; i < n; ++i)
        list << SimListEntry::make(
            QStringLiteral("0123456789:ABCD:EF00:%1").arg(i, 2, 16, QLatin1Char('0')),
            QStringLiteral("%1 %2").arg(name).arg(i));
    return list;
}

SimDevice receiver(int major, int minor) {
    SimDevice d = SimDevice::forModel(TDeviceEnum::deQB5);
    d.versionLine = versionLineFor(major, minor);
    return d;
}

// The wire trace is the test's view of the program's writes, one message per
// write; the hook may pull the device in the middle of them.
std::function<void(const QString&)> wireHook;
void wireHandler(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (wireHook && qstrcmp(context.category, "qv.wire") == 0)
        wireHook(message);
}
} // namespace

class TestPulled : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pulledDuringListWrite();
    void pulledWhileFlashing_data();
    void pulledWhileFlashing();

private:
    // Plugs a healthy receiver and checks the window takes it with its list.
    void nextReceiverIsTaken(PlugBed& bed, TMainform& form);

    std::unique_ptr<TtyRange> range_;
    std::unique_ptr<QTemporaryDir> dir_;
    QStringList reported_;
    QStringList told_;
};

void TestPulled::initTestCase() {
    if (!qgetenv("LD_PRELOAD").contains("libumockdev-preload"))
        QFAIL("run this test under umockdev-wrapper");
    range_ = std::make_unique<TtyRange>(QStringLiteral("tst_pulled"), 500, 2);
    QVERIFY2(range_->base() >= 0, "another two runs of this test hold its port names");
}

void TestPulled::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    // The firmware folder lies below the documents folder of this home.
    qputenv("HOME", dir_->path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_->filePath(QStringLiteral("config")).toUtf8());
    QVERIFY(
        writeFile(dir_->filePath(QStringLiteral("Config.ini")), "[Application]\nLanguage=en\n"));
    reported_.clear();
    told_.clear();
    setErrorReporter([this](const QString& text) { reported_ << text; });
    setDialogAnswerer([this](const QString& text, TMsgDlgType, QMessageBox::StandardButtons) {
        told_ << text;
        return QMessageBox::Ok;
    });
}

void TestPulled::cleanup() {
    setErrorReporter({});
    setDialogAnswerer(nullptr);
}

void TestPulled::nextReceiverIsTaken(PlugBed& bed, TMainform& form) {
    PtyServer good(SimEngine(receiver(1, 34)));
    good.withEngine([](SimEngine& e) { e.state().list = exampleList(5, QStringLiteral("Raum")); });
    PlugSpec spec;
    spec.serial = QStringLiteral("QB5-NEXT");
    const int handle = bed.plug(spec);
    QVERIFY2(handle >= 0, qPrintable(bed.error()));
    good.serveFd(bed.masterFd(handle), false);
    QTRY_VERIFY_WITH_TIMEOUT(form.DevicePages->currentWidget() == form.PageQB5 &&
                                 form.SubscriberList.size() == 5,
                             kStepMs);
    QCOMPARE(form.SubscriberList.first().Name, QByteArray("Raum 0"));
    good.hangUp();
    bed.unplug(handle);
    QTRY_VERIFY_WITH_TIMEOUT(!form.ComPort.Connected(), kStepMs);
}

void TestPulled::pulledDuringListWrite() {
    PlugBed bed;
    QVERIFY2(bed.valid(), qPrintable(bed.error()));
    bed.setTtyBase(range_->base());
    const auto formOwner = makeWatchingForm(*dir_);
    TMainform& form = *formOwner;

    PtyServer device(SimEngine(receiver(1, 34)));
    device.withEngine([](SimEngine& e) { e.state().list = exampleList(3, QStringLiteral("Alt")); });
    PlugSpec spec;
    spec.serial = QStringLiteral("QB5-PULLED");
    const int handle = bed.plug(spec);
    QVERIFY2(handle >= 0, qPrintable(bed.error()));
    device.serveFd(bed.masterFd(handle), false);
    QTRY_VERIFY_WITH_TIMEOUT(form.DevicePages->currentWidget() == form.PageQB5 &&
                                 form.SubscriberList.size() == 3,
                             kStepMs);

    TSubscriberList list;
    for (const SimListEntry& e : exampleList(200, QStringLiteral("Neu")))
        list << TSubscriberData{e.serialText().toLatin1(), e.name};
    form.SubscriberList = list;

    // Pulled once the command and a tenth of the records have gone out.
    int writes = -1;
    wireHook = [&](const QString& message) {
        if (writes < 0 && message.contains(QLatin1String(" > 2a 73")))
            writes = 0;
        else if (writes >= 0 && message.contains(QLatin1String(" > ")) && ++writes == 21)
            device.hangUp();
    };
    QLoggingCategory::setFilterRules(QStringLiteral("qv.wire.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(wireHandler);
    QString error;
    const bool written = form.SendCallerList(&error);
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules(QString());
    wireHook = nullptr;

    QVERIFY2(writes >= 21, qPrintable(QStringLiteral("%1 writes: %2").arg(writes).arg(error)));
    QVERIFY(!written);
    // The technician learns the list is incomplete, and why.
    QVERIFY2(error.startsWith(QStringLiteral(
                 "The list was not written to the receiver completely (The device stopped "
                 "answering: ")),
             qPrintable(error));
    QCOMPARE(told_, QStringList{error});
    // This receiver keeps only a whole list.
    QCOMPARE(device.withEngine([](SimEngine& e) { return e.state().list.size(); }), 3);

    bed.unplug(handle);
    QTRY_COMPARE_WITH_TIMEOUT(form.ConnectedDevice.Device, TDeviceEnum::deNone, kStepMs);
    QTRY_VERIFY_WITH_TIMEOUT(!form.ComPort.Connected(), kStepMs);
    QCOMPARE(form.DevicePages->currentWidget(), form.PageNoDevice);
    QVERIFY2(reported_.isEmpty(), qPrintable(reported_.join('\n')));
    nextReceiverIsTaken(bed, form);
}

void TestPulled::pulledWhileFlashing_data() {
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("processLine"); // the window's status line at the end
    QTest::addColumn<QString>("fileLine");
    QTest::addColumn<QStringList>("runs"); // tool runs after --version and --targets

    // Pulled instead of restarting: the wait goes on until the user aborts.
    // Aborted after "*U" with no bootloader to launch: it may wait in it.
    QTest::newRow("during the bootloader wait, aborted") << "wait, abort"
                                                         << "The device may be in its bootloader."
                                                         << "Update stopped, the device may be "
                                                            "in its bootloader"
                                                         << QStringList{};
    // Plugged in again, the device comes back in its bootloader; written and
    // started, it is then awaited with its new firmware.
    QTest::newRow("during the bootloader wait, plugged in again")
        << "wait, replug"
        << "Waiting for the device to start its new firmware…"
        << "Firmware V01.34 written" << QStringList{"flash", "launch"};
    // The failed write is the last run: the device is not launched.
    QTest::newRow("during the tool run") << "tool run"
                                         << "The update failed."
                                         << "Update failed while writing" << QStringList{"flash"};
}

void TestPulled::pulledWhileFlashing() {
    QFETCH(QString, when);
    QFETCH(QString, processLine);
    QFETCH(QString, fileLine);
    QFETCH(QStringList, runs);

    const QString folder =
        dir_->filePath(QStringLiteral("Documents/QVMobil Configurator/FWUpdate"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(folder + QStringLiteral("/QB5_V01.34.hex"), ":0100000055AA\n:00000001FF\n"));
    const QString log = dir_->filePath(QStringLiteral("dfu.log"));
    const QString pulled = dir_->filePath(QStringLiteral("pulled"));
    QMap<QString, QString> toolEnv;
    if (when == QLatin1String("tool run"))
        toolEnv.insert(QStringLiteral("QV_FAKE_DFU_PULLED"), pulled);
    QVERIFY(installFakeTool(folder, log, toolEnv));

    PlugBed bed;
    QVERIFY2(bed.valid(), qPrintable(bed.error()));
    bed.setTtyBase(range_->base());
    const auto formOwner = makeWatchingForm(*dir_);
    TMainform& form = *formOwner;
    TFormFirmwareUpdate* w = form.FormFirmwareUpdate;
    w->procedure().beforeLaunchPauseMs = 0;

    PtyServer device(SimEngine(receiver(1, 20)));
    PlugSpec spec;
    spec.serial = QStringLiteral("QB5-FLASH");
    const int handle = bed.plug(spec);
    QVERIFY2(handle >= 0, qPrintable(bed.error()));
    device.serveFd(bed.masterFd(handle), false);
    QTRY_VERIFY_WITH_TIMEOUT(form.DevicePages->currentWidget() == form.PageQB5, kStepMs);
    form.updateActions();
    QVERIFY(form.Action_FirmwareUpdate->isEnabled());

    // The procedure runs inside the event processing of whatever waits, so
    // the steps are taken by a timer.
    PlugSpec boot;
    boot.vid = 0x03EB;
    boot.pid = 0x2FE6;
    boot.withTty = false;
    int bootHandle = -1;
    enum Step { Flashing, Left, Acted, Done } step = Flashing;
    QTimer driver;
    driver.setInterval(20);
    connect(&driver, &QTimer::timeout, this, [&] {
        if (step == Flashing &&
            device.withEngine([](SimEngine& e) { return e.state().bootloader; })) {
            // "*U" arrived: the device leaves; in its bootloader, or pulled.
            step = Left;
            device.hangUp();
            bed.unplug(handle);
            if (when == QLatin1String("tool run"))
                bootHandle = bed.plug(boot);
        } else if (step == Left && when.startsWith(QLatin1String("wait")) &&
                   w->ProcessLabel->text().startsWith(QStringLiteral("Waiting for device ...."))) {
            // Three cycles of the wait have passed with no bootloader.
            step = Acted;
            if (when == QLatin1String("wait, abort"))
                w->abortButton->click();
            else
                bootHandle = bed.plug(boot);
        } else if (step == Left && QFileInfo::exists(pulled + QStringLiteral(".writing"))) {
            step = Acted;
            bed.unplug(bootHandle);
            bootHandle = -1;
            QVERIFY(writeFile(pulled, ""));
        }
    });
    driver.start();
    form.Action_FirmwareUpdate->trigger();
    QTRY_VERIFY(w->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(step == Acted && !w->flashing(), 60000);
    driver.stop();

    // The window tells the truth and can be closed.
    QCOMPARE(w->ProcessLabel->text(), processLine);
    QCOMPARE(w->Filelabel->text(), fileLine);
    QVERIFY(w->CloseButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(w->procedure().runner().idle(), kStepMs);
    QList<QStringList> done = toolRuns(log);
    QCOMPARE(done.mid(0, 2), (QList<QStringList>{{"--version"}, {"--targets"}}));
    QStringList ran;
    for (const QStringList& r : done.mid(2))
        ran << r.value(1);
    QCOMPARE(ran, runs);
    QVERIFY2(reported_.isEmpty(), qPrintable(reported_.join('\n')));
    w->close();
    QTRY_VERIFY(!w->isVisible());
    // The update still waits for its device in the background; nothing comes.
    w->update().abort();

    if (bootHandle >= 0)
        bed.unplug(bootHandle); // the launched device leaves its bootloader
    // Nothing is connected and the no-device page shows.
    QTRY_VERIFY_WITH_TIMEOUT(!form.ComPort.Connected(), kStepMs);
    // The bootloader's departure leaves its record as discovery keeps it;
    // what shows is the no-device page with nothing to update.
    QTRY_COMPARE_WITH_TIMEOUT(form.DevicePages->currentWidget(), form.PageNoDevice, kStepMs);
    QVERIFY(form.ConnectedDevice.Device == TDeviceEnum::deNone ||
            form.ConnectedDevice.Device == TDeviceEnum::deBootloader);
    form.updateActions();
    QVERIFY(!form.Action_FirmwareUpdate->isEnabled());
    nextReceiverIsTaken(bed, form);
}

QTEST_MAIN(TestPulled)
#include "tst_pulled.moc"
