// The update as one job: a simulated receiver on a pseudo-terminal, the
// stand-in dfu-programmer in the firmware folder, and discovery's reports
// (the bootloader's arrival, the device identified again) given by hand.
#include "FakeTool.h"
#include "SimHarness.h"
#include "firmware/DfuTool.h"
#include "firmware/FirmwareUpdate.h"
#include "link/DeviceConnection.h"
#include "transmitters/ListBackups.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
using S = FirmwareUpdateState;

QList<SimListEntry> threeTransmitters() {
    return {
        SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:11"), QStringLiteral("Zimmer 101")),
        SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:12"), QStringLiteral("Zimmer 102")),
        SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:13"), QStringLiteral("Flur"))};
}

QList<int> states(std::initializer_list<S> list) {
    QList<int> out;
    for (S s : list)
        out << int(s);
    return out;
}
} // namespace

class TestFirmwareUpdate : public QObject {
    Q_OBJECT
private slots:
    void init();
    void stateSequence_data();
    void stateSequence();
    void deviceThatNeverReturnsNeedsRecovery();
    void failedRunNamesItsReason_data();
    void failedRunNamesItsReason();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString folder_;
    // A receiver's update with the folder's image, and its EEPROM image when asked.
    FirmwareUpdateJob receiverJob(const DeviceConnection& c, bool eeprom) const;
    QString log_;
};

void TestFirmwareUpdate::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // The list's backup file goes below this home.
    qputenv("HOME", dir_->path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_->filePath(QStringLiteral("config")).toUtf8());
    folder_ = dir_->filePath(QStringLiteral("FWUpdate"));
    QVERIFY(QDir().mkpath(folder_));
    log_ = dir_->filePath(QStringLiteral("dfu.log"));
    QVERIFY(writeFile(folder_ + QStringLiteral("/QB5_V01.34.hex"), ":00000001FF\n"));
    QVERIFY(writeFile(folder_ + QStringLiteral("/QB5_V01.34.eep"), ":00000001FF\n"));
}

FirmwareUpdateJob TestFirmwareUpdate::receiverJob(const DeviceConnection& c, bool eeprom) const {
    FirmwareUpdateJob job;
    job.device = TDeviceEnum::deQB5;
    job.flash.controller = c.ConnectedDevice.Controller;
    job.flash.flashImage = folder_ + QStringLiteral("/QB5_V01.34.hex");
    if (eeprom)
        job.flash.eepromImage = folder_ + QStringLiteral("/QB5_V01.34.eep");
    job.flash.program = dfuProgrammerPath(folder_ + QLatin1Char('/'), &job.flash.toolNotes);
    return job;
}

void TestFirmwareUpdate::stateSequence_data() {
    QTest::addColumn<bool>("eeprom");
    QTest::addColumn<QString>("toolFails"); // the run the stand-in tool fails; empty: none
    QTest::addColumn<bool>("abortWaiting"); // abort while waiting for the bootloader
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QStringList>("runs"); // the tool's commands after --version, --targets
    QTest::addColumn<int>("listRestore");
    QTest::addColumn<QString>("newVersion"); // empty: not waited for

    QTest::newRow("successful update")
        << false << QString() << false
        << states({S::CheckingTool, S::KeepingList, S::SendingToBootloader, S::WaitingForBootloader,
                   S::Flashing, S::WaitingForDevice, S::Finished})
        << true << QStringList{"flash", "launch"} << int(ListRestore::NotDue) << "1.34";
    QTest::newRow("failing tool run")
        << false << "flash" << false
        << states({S::CheckingTool, S::KeepingList, S::SendingToBootloader, S::WaitingForBootloader,
                   S::Flashing, S::Finished})
        << false << QStringList{"flash", "launch"} << int(ListRestore::NotDue) << QString();
    QTest::newRow("abort while waiting for the bootloader")
        << false << QString() << true
        << states({S::CheckingTool, S::KeepingList, S::SendingToBootloader, S::WaitingForBootloader,
                   S::Finished})
        << false << QStringList{} << int(ListRestore::NotDue) << QString();
    QTest::newRow("EEPROM update, list written back")
        << true << QString() << false
        << states({S::CheckingTool, S::KeepingList, S::SendingToBootloader, S::WaitingForBootloader,
                   S::Flashing, S::WaitingForDevice, S::RestoringList, S::Finished})
        << true << QStringList{"flash", "eeprom", "launch"} << int(ListRestore::Written) << "1.34";
}

void TestFirmwareUpdate::stateSequence() {
    QFETCH(bool, eeprom);
    QFETCH(QString, toolFails);
    QFETCH(bool, abortWaiting);
    QFETCH(QList<int>, expected);
    QFETCH(bool, success);
    QFETCH(QStringList, runs);
    QFETCH(int, listRestore);
    QFETCH(QString, newVersion);
    QMap<QString, QString> env;
    if (!toolFails.isEmpty())
        env.insert(QStringLiteral("QV_FAKE_DFU_FAIL"), toolFails);
    QVERIFY(installFakeTool(folder_, log_, env));

    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    sim.setList(threeTransmitters());
    DeviceConnection c;
    c.ComPort.setPort(sim.portPath());
    c.ComPort.Open();
    QCOMPARE(c.lastState(), LinkState::Identified);

    FirmwareUpdate update(c);
    update.procedure().bootloaderCycleMs = 50;
    update.procedure().afterFlashPauseMs = 0;
    update.procedure().beforeLaunchPauseMs = 0;
    QSignalSpy stateSpy(&update, &FirmwareUpdate::stateChanged);
    QSignalSpy finishedSpy(&update, &FirmwareUpdate::finished);

    // Discovery's part, by hand: the bootloader arrives once "*U" has reached
    // the device; after the launch the receiver returns with 1.34 and, after
    // an EEPROM run, an empty list.
    connect(&update, &FirmwareUpdate::stateChanged, this, [&](S s) {
        if (s == S::WaitingForBootloader)
            QTimer::singleShot(0, this, [&] {
                QVERIFY(sim.waitFor([](const SimEngine& e) { return e.state().bootloader; }));
                if (abortWaiting)
                    update.abort();
                else
                    update.bootloaderArrived();
            });
        if (s == S::WaitingForDevice)
            QTimer::singleShot(0, this, [&] {
                sim.updateState([&](SimState& st) {
                    st.bootloader = false;
                    if (eeprom)
                        st.list.clear();
                });
                sim.setVersion(1, 34);
                c.ComPort.Close();
                c.ComPort.Open();
                update.deviceIdentified();
            });
    });

    const FirmwareUpdateJob job = receiverJob(c, eeprom);
    QVERIFY(update.start(job));
    QTRY_COMPARE(finishedSpy.count(), 1);
    QTRY_VERIFY(update.procedure().runner().idle());

    QList<int> seen;
    for (const QList<QVariant>& args : stateSpy)
        seen << int(args.at(0).value<S>());
    QCOMPARE(seen, expected);
    QCOMPARE(update.state(), S::Finished);
    const auto r = finishedSpy.at(0).at(0).value<FirmwareUpdateResult>();
    QCOMPARE(r.success(), success);
    QCOMPARE(r.aborted(), abortWaiting);
    QVERIFY(sim.frames().contains("*U"));
    QCOMPARE(r.flash.eepromRun, eeprom);

    QStringList commands;
    for (const QStringList& run : toolRuns(log_).mid(2))
        commands << (run.contains(QStringLiteral("--eeprom")) ? QStringLiteral("eeprom")
                                                              : run.value(1));
    QCOMPARE(commands, runs);

    // The list was kept before "*U" in every case.
    QVERIFY(r.listTried);
    QVERIFY(r.kept.read);
    QCOMPARE(r.kept.list.size(), 3);
    QVERIFY(QFileInfo::exists(r.kept.backupPath));
    QCOMPARE(int(r.listRestore), listRestore);
    QCOMPARE(r.deviceBack, !newVersion.isEmpty());
    if (!newVersion.isEmpty())
        QCOMPARE(QStringLiteral("%1.%2").arg(r.newMajor).arg(r.newMinor, 2, 10, QLatin1Char('0')),
                 newVersion);
    if (eeprom) {
        QVERIFY(sim.list() == threeTransmitters());
        QCOMPARE(r.listCheck.outcome, ListCheck::Same);
    } else {
        QCOMPARE(sim.list().size(), 3); // nothing cleared it, nothing wrote it
    }
}

// A launched device that never comes back while its bootloader stays: the
// wait ends at its limit and the result says recovery is needed; the kept
// list could not go back.
void TestFirmwareUpdate::deviceThatNeverReturnsNeedsRecovery() {
    QVERIFY(installFakeTool(folder_, log_));
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    sim.setList(threeTransmitters());
    DeviceConnection c;
    c.ComPort.setPort(sim.portPath());
    c.ComPort.Open();

    FirmwareUpdate update(c);
    update.procedure().bootloaderCycleMs = 50;
    update.procedure().afterFlashPauseMs = 0;
    update.procedure().beforeLaunchPauseMs = 0;
    update.deviceWaitLimitMs = 300;
    QSignalSpy finishedSpy(&update, &FirmwareUpdate::finished);
    connect(&update, &FirmwareUpdate::stateChanged, this, [&](S s) {
        if (s == S::WaitingForBootloader)
            QTimer::singleShot(0, this, [&] { update.bootloaderArrived(); });
        if (s == S::WaitingForDevice) // the port is still the bootloader's: not the device
            QTimer::singleShot(0, this, [&] {
                c.ComPort.Close();
                update.deviceIdentified();
            });
    });
    const FirmwareUpdateJob job = receiverJob(c, true);
    QVERIFY(update.start(job));
    QTRY_COMPARE(finishedSpy.count(), 1);
    QTRY_VERIFY(update.procedure().runner().idle());
    const auto r = update.result();
    QVERIFY(r.success());
    QVERIFY(!r.deviceBack);
    QVERIFY(r.recoveryNeeded);
    QCOMPARE(r.listRestore, ListRestore::NotPossible);
    QVERIFY(QFileInfo::exists(r.kept.backupPath)); // the copy stays for the technician
}

// A failed update tells the technician why: the tool's status and last line,
// or how long a hanging tool was given. The copy kept before it names the
// receiver it came from.
void TestFirmwareUpdate::failedRunNamesItsReason_data() {
    QTest::addColumn<QString>("fail"); // QV_FAKE_DFU_FAIL
    QTest::addColumn<bool>("hang");    // the flash run waits until it is ended
    QTest::addColumn<QString>("reason");
    QTest::newRow("tool fails")
        << "flash" << false
        << "dfu-programmer ended with status 6: Memory write error, use debug for more info.";
    QTest::newRow("tool hangs") << QString() << true
                                << "dfu-programmer was ended after 0 seconds without finishing.";
}

void TestFirmwareUpdate::failedRunNamesItsReason() {
    QFETCH(QString, fail);
    QFETCH(bool, hang);
    QFETCH(QString, reason);
    QMap<QString, QString> env;
    if (!fail.isEmpty())
        env.insert(QStringLiteral("QV_FAKE_DFU_FAIL"), fail);
    if (hang) // the file that would end the run never appears
        env.insert(QStringLiteral("QV_FAKE_DFU_PULLED"), dir_->filePath(QStringLiteral("never")));
    QVERIFY(installFakeTool(folder_, log_, env));
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    sim.setList(threeTransmitters());
    DeviceConnection c;
    c.ComPort.setPort(sim.portPath());
    c.ComPort.Open();

    FirmwareUpdate update(c);
    update.procedure().bootloaderCycleMs = 50;
    update.procedure().afterFlashPauseMs = 0;
    update.procedure().beforeLaunchPauseMs = 0;
    update.procedure().toolRunLimitMs = hang ? 300 : 60000;
    QSignalSpy finishedSpy(&update, &FirmwareUpdate::finished);
    connect(&update, &FirmwareUpdate::stateChanged, this, [&](S s) {
        if (s == S::WaitingForBootloader)
            QTimer::singleShot(0, this, [&] { update.bootloaderArrived(); });
    });
    FirmwareUpdateJob job = receiverJob(c, false);
    job.receiver = QStringLiteral("QB5 on ttyTEST, firmware V1.20");
    QVERIFY(update.start(job));
    QTRY_COMPARE(finishedSpy.count(), 1);
    QTRY_VERIFY(update.procedure().runner().idle());
    const auto r = update.result();
    QVERIFY(!r.success());
    QCOMPARE(r.flash.toolEnded, hang);
    QCOMPARE(r.flash.failureText(), reason);

    const QList<ListBackupEntry> kept = describeListBackups();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().path, r.kept.backupPath);
    QCOMPARE(kept.first().receiver, job.receiver);
}

QTEST_GUILESS_MAIN(TestFirmwareUpdate)
#include "tst_firmware_update.moc"
