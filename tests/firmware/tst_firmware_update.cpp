// The update as one job: a simulated receiver on a pseudo-terminal, the
// stand-in dfu-programmer in the firmware folder, and discovery's reports
// (the bootloader's arrival, the device identified again) given by hand.
#include "FakeTool.h"
#include "MakerImage.h"
#include "SimHarness.h"
#include "firmware/DfuTool.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/FirmwareUpdate.h"
#include "link/DeviceConnection.h"
#include "transmitters/ListBackups.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
using S = FirmwareUpdateState;

// Returns the same three entries on every call, so a list read back after the update can be
// compared with a fresh copy.
QList<SimListEntry> threeTransmitters() {
    return {
        SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:11"), QStringLiteral("Zimmer 101")),
        SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:12"), QStringLiteral("Zimmer 102")),
        SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:13"), QStringLiteral("Flur"))};
}

// The spy records states as variants; converting both sides to int lets QCOMPARE show plain
// numbers.
QList<int> states(std::initializer_list<S> list) {
    QList<int> out;
    for (S s : list)
        out << int(s);
    return out;
}
} // namespace

// Each test drives FirmwareUpdate against a SimHarness receiver and reports discovery's events
// (bootloaderArrived, deviceIdentified, bootloaderLeft) by hand from stateChanged handlers.
class TestFirmwareUpdate : public QObject {
    Q_OBJECT
private slots:
    void init();
    void stateSequence_data();
    void stateSequence();
    void outcomes_data();
    void outcomes();
    void deviceThatNeverReturnsNeedsRecovery();
    void unfitImageWritesNothing_data();
    void unfitImageWritesNothing();
    void failedRunNamesItsReason_data();
    void failedRunNamesItsReason();
    void returnedVersionIsChecked_data();
    void returnedVersionIsChecked();
    void abortAroundTheBootloader_data();
    void abortAroundTheBootloader();
    void refusedBeforeTheBootloaderCommand_data();
    void refusedBeforeTheBootloaderCommand();
    void recoveryKnowsTheEarlierFirmware_data();
    void recoveryKnowsTheEarlierFirmware();

private:
    // Recreated by init for every test function and row, so images, tool, log and list backups
    // never carry over.
    std::unique_ptr<QTemporaryDir> dir_;
    // The firmware folder, holding the images and the tool that dfuProgrammerPath finds there.
    QString folder_;
    // A receiver's update with the folder's image, and its EEPROM image when asked.
    FirmwareUpdateJob receiverJob(const DeviceConnection& c, bool eeprom) const;
    // The file where the tool appends each run's arguments, read back by toolRuns.
    QString log_;
};

// QtTest calls init before each test function and again for each data row.
void TestFirmwareUpdate::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // The list's backup file goes below this home.
    qputenv("HOME", dir_->path().toUtf8());
    // Redirects the configuration as well, so settings written during an update stay inside the
    // temporary folder.
    qputenv("XDG_CONFIG_HOME", dir_->filePath(QStringLiteral("config")).toUtf8());
    folder_ = dir_->filePath(QStringLiteral("FWUpdate"));
    QVERIFY(QDir().mkpath(folder_));
    log_ = dir_->filePath(QStringLiteral("dfu.log"));
    // Default QB5 V01.34 images; tests that need other content overwrite them.
    QVERIFY(writeFile(folder_ + QStringLiteral("/QB5_V01.34.hex"), ":0100000055AA\n:00000001FF\n"));
    QVERIFY(writeFile(folder_ + QStringLiteral("/QB5_V01.34.eep"), ":0100000055AA\n:00000001FF\n"));
}

// The controller comes from the connection's identified device, so the connection must be
// identified first. dfuProgrammerPath is given the folder with a trailing slash and writes its
// notes into the job.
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

// Each row says which tool run fails and whether the bootloader wait is aborted, lists the states
// stateChanged must report in order, and gives what the result must hold.
void TestFirmwareUpdate::stateSequence_data() {
    QTest::addColumn<bool>("eeprom");
    QTest::addColumn<QString>("toolFails"); // the run the stand-in tool fails; empty: none
    QTest::addColumn<bool>("abortWaiting"); // abort while waiting for the bootloader
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QStringList>("runs"); // the tool's commands after --version, --targets
    QTest::addColumn<int>("listRestore");
    QTest::addColumn<QString>("newVersion"); // empty: not waited for

    // Without an EEPROM image there is no RestoringList state and the list is not due back,
    // because the receiver's list was never cleared.
    QTest::newRow("successful update")
        << false << QString() << false
        << states({S::CheckingTool, S::KeepingList, S::SendingToBootloader, S::WaitingForBootloader,
                   S::Flashing, S::WaitingForDevice, S::Finished})
        << true << QStringList{"flash", "launch"} << int(ListRestore::NotDue) << "1.34";
    // The first failed run ends it: no launch of a half-written firmware.
    QTest::newRow("failing tool run")
        << false << "flash" << false
        << states({S::CheckingTool, S::KeepingList, S::SendingToBootloader, S::WaitingForBootloader,
                   S::Flashing, S::Finished})
        << false << QStringList{"flash"} << int(ListRestore::NotDue) << QString();
    // An abort during the bootloader wait goes straight to Finished, and no tool command follows
    // the two checks.
    QTest::newRow("abort while waiting for the bootloader")
        << false << QString() << true
        << states({S::CheckingTool, S::KeepingList, S::SendingToBootloader, S::WaitingForBootloader,
                   S::Finished})
        << false << QStringList{} << int(ListRestore::NotDue) << QString();
    // The EEPROM run clears the receiver's list (done by hand below), so the kept copy is written
    // back in RestoringList.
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
    // The variable names the run the tool is to fail.
    if (!toolFails.isEmpty())
        env.insert(QStringLiteral("QV_FAKE_DFU_FAIL"), toolFails);
    QVERIFY(installFakeTool(folder_, log_, env));

    // The receiver starts at firmware 1.20 with three transmitters; opening the port must identify
    // it before an update can be built on it.
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 20);
    SimHarness sim(device);
    sim.setList(threeTransmitters());
    DeviceConnection c;
    c.ComPort.setPort(sim.portPath());
    c.ComPort.Open();
    QCOMPARE(c.lastState(), LinkState::Identified);

    FirmwareUpdate update(c);
    // A short bootloader cycle and no pauses keep each row within QTRY's default timeout.
    update.procedure().bootloaderCycleMs = 50;
    update.procedure().afterFlashPauseMs = 0;
    update.procedure().beforeLaunchPauseMs = 0;
    QSignalSpy stateSpy(&update, &FirmwareUpdate::stateChanged);
    QSignalSpy finishedSpy(&update, &FirmwareUpdate::finished);

    // Discovery's part, by hand: the bootloader arrives once "*U" has reached
    // the device; after the launch the receiver returns with 1.34 and, after
    // an EEPROM run, an empty list.
    connect(&update, &FirmwareUpdate::stateChanged, this, [&](S s) {
        // Queued with a zero timer so that the handler returns before the update is told anything.
        if (s == S::WaitingForBootloader)
            QTimer::singleShot(0, this, [&] {
                // The simulated receiver enters its bootloader only once "*U" has reached it, so
                // this also shows that the command went out.
                QVERIFY(sim.waitFor([](const SimEngine& e) { return e.state().bootloader; }));
                if (abortWaiting)
                    update.abort();
                else
                    update.bootloaderArrived();
            });
        // The receiver as it comes back: out of its bootloader, at 1.34, with its list cleared
        // when the EEPROM was written. The port is opened again so the connection identifies the
        // new firmware before deviceIdentified is called.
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
    // Waits up to QTRY's default five seconds for the single finished signal.
    QTRY_COMPARE(finishedSpy.count(), 1);
    // The runner must be idle before the tool's log is read, or a last run may still be writing to
    // it.
    QTRY_VERIFY(update.procedure().runner().idle());

    QList<int> seen;
    for (const QList<QVariant>& args : stateSpy)
        seen << int(args.at(0).value<S>());
    QCOMPARE(seen, expected);
    QCOMPARE(update.state(), S::Finished);
    const auto r = finishedSpy.at(0).at(0).value<FirmwareUpdateResult>();
    QCOMPARE(r.success(), success);
    QCOMPARE(r.aborted(), abortWaiting);
    // "*U" reaches the receiver in every row, the aborted one included, since that abort comes
    // only during the bootloader wait.
    QVERIFY(sim.frames().contains("*U"));
    QCOMPARE(r.flash.eepromRun, eeprom);

    QStringList commands;
    // The first two logged runs are --version and --targets; of the rest, an EEPROM run is named
    // eeprom and any other by its second argument, flash or launch.
    for (const QStringList& run : toolRuns(log_).mid(2))
        commands << (run.contains(QStringLiteral("--eeprom")) ? QStringLiteral("eeprom")
                                                              : run.value(1));
    QCOMPARE(commands, runs);

    // The list was kept before "*U" in every case.
    QVERIFY(r.listTried);
    // The list was read and backed up before "*U", even where the update failed or was aborted.
    QVERIFY(r.kept.read);
    QCOMPARE(r.kept.list.size(), 3);
    QVERIFY(QFileInfo::exists(r.kept.backupPath));
    QCOMPARE(int(r.listRestore), listRestore);
    QCOMPARE(r.deviceBack, !newVersion.isEmpty());
    if (!newVersion.isEmpty())
        QCOMPARE(QStringLiteral("%1.%2").arg(r.newMajor).arg(r.newMinor, 2, 10, QLatin1Char('0')),
                 newVersion);
    if (eeprom) {
        // The write-back undid the EEPROM run's clearing, and the check that followed found the
        // same list.
        QVERIFY(sim.list() == threeTransmitters());
        QCOMPARE(r.listCheck.outcome, ListCheck::Same);
    } else {
        QCOMPARE(sim.list().size(), 3); // nothing cleared it, nothing wrote it
    }
}

// Every path of the job ends in one outcome that says whether the device may
// be unplugged, and a kept list goes back only to the receiver it came from.
// Receiver A is updated; receiver B (five other transmitters, another port)
// may arrive while A is awaited. Discovery's reports are given by hand.
void TestFirmwareUpdate::outcomes_data() {
    // Each row gives the EEPROM choice, a failing run, an abort point, the events after the launch
    // and whether serial numbers exist, then the expected runs, outcome, unplug safety, A's final
    // list size, list writes to A and whether the abort was taken.
    QTest::addColumn<bool>("eeprom");
    QTest::addColumn<QString>("toolFails");  // the stand-in tool's failing run
    QTest::addColumn<QString>("abortAt");    // bootloader, bootloader-came, flash, eeprom, return
    QTest::addColumn<QStringList>("events"); // after the launch: a, b, pull-at-question, pull-after
    QTest::addColumn<bool>("serials");       // the receivers have USB serial numbers
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<bool>("unplugSafe");
    QTest::addColumn<int>("listA");       // entries receiver A holds at the end; -1: not looked at
    QTest::addColumn<int>("writesToA");   // list writes ("*s") A received
    QTest::addColumn<bool>("abortTaken"); // whether the abort was accepted

    using O = FirmwareOutcome;
    const QStringList none;
    const QStringList all{"flash", "eeprom", "launch"};
    // A failed flash run leaves the device in its bootloader, so it is not safe to unplug; A's
    // list is untouched because only the step after the launch clears it here.
    QTest::newRow("failing flash run: no EEPROM run, no launch")
        << true << "flash"
        << "" << none << true << QStringList{"flash"} << int(O::InBootloader) << false << 3 << 0
        << true;
    // With the flash written and the EEPROM run failed, A's list is not looked at.
    QTest::newRow("failing EEPROM run: no launch")
        << true << "eeprom"
        << "" << none << true << QStringList{"flash", "eeprom"} << int(O::InBootloader) << false
        << -1 << 0 << true;
    // "*U" went out and no bootloader was seen: the device may wait in it.
    QTest::newRow("abort before the flash run, the bootloader never seen")
        << true << ""
        << "bootloader" << none << true << QStringList{} << int(O::MayBeInBootloader) << false << 3
        << 0 << true;
    // The abort is taken, and the bootloader that arrives is used only to launch the old firmware
    // again: Cancelled, and safe to unplug.
    QTest::newRow("abort as the bootloader came: its firmware is started again")
        << true << ""
        << "bootloader-came" << none << true << QStringList{"launch"} << int(O::Cancelled) << true
        << 3 << 0 << true;
    // Once the tool writes, abort returns false and the update runs to its end, including one
    // write of the list back to A.
    QTest::newRow("abort during the flash run is refused")
        << true << ""
        << "flash" << QStringList{"a"} << true << all << int(O::Updated) << true << 3 << 1 << false;
    QTest::newRow("abort before or during the EEPROM run is refused")
        << true << ""
        << "eeprom" << QStringList{"a"} << true << all << int(O::Updated) << true << 3 << 1
        << false;
    // An abort after the launch is taken, but the cleared list stays unwritten: A ends with 0
    // entries and the outcome is ListNotBack.
    QTest::newRow("abort while waiting for the receiver: its list stays kept")
        << true << ""
        << "return" << none << true << all << int(O::ListNotBack) << true << 0 << 0 << true;
    // The port closes inside askRestoreList, so the yes answer finds no receiver and nothing is
    // written.
    QTest::newRow("receiver pulled before its list is back")
        << true << ""
        << "" << QStringList{"pull-at-question"} << true << all << int(O::ListNotBack) << true << 0
        << 0 << true;
    // The port closes only after finished, so the outcome, already Updated, stays.
    QTest::newRow("receiver pulled after its list is back")
        << true << ""
        << "" << QStringList{"a", "pull-after"} << true << all << int(O::Updated) << true << 3 << 1
        << true;
    // B is reported through otherDeviceArrived and never written; since A never comes back, the
    // wait ends at its 1.5 s limit with the list not back.
    QTest::newRow("another receiver arrives instead")
        << true << ""
        << "" << QStringList{"b"} << true << all << int(O::ListNotBack) << true << 0 << 0 << true;
    // B on A's port is told apart by its serial number, B-0002.
    QTest::newRow("another receiver on the same port, with its own serial number")
        << true << ""
        << "" << QStringList{"b-same-port"} << true << all << int(O::ListNotBack) << true << -1 << 0
        << true;
    // B at 100 ms is passed over, and A at 200 ms still gets its list back.
    QTest::newRow("another receiver, then the same one late")
        << true << ""
        << "" << QStringList{"b", "a"} << true << all << int(O::Updated) << true << 3 << 1 << true;
    // Without serial numbers, B is told apart by its own port.
    QTest::newRow("without serial numbers: model and port")
        << true << ""
        << "" << QStringList{"b", "a"} << false << all << int(O::Updated) << true << 3 << 1 << true;
    // The question was asked for A; B takes its port before the answer.
    QTest::newRow("another receiver on A's port while the question is open")
        << true << ""
        << "" << QStringList{"a", "swap-at-question"} << true << all << int(O::ListNotBack) << true
        << -1 << 0 << true;
    // Without serial numbers the swap still blocks the write to A's port, and the refusal names A
    // by its port.
    QTest::newRow("without serial numbers: another receiver on A's port while asked")
        << true << ""
        << "" << QStringList{"a", "swap-at-question"} << false << all << int(O::ListNotBack) << true
        << -1 << 0 << true;
    // "*U" goes only to the receiver the update was started for.
    QTest::newRow("another receiver on A's port before \"*U\"")
        << true << ""
        << "swap-before-U" << none << true << QStringList{} << int(O::NothingWritten) << true << -1
        << 0 << true;
    // Without serial numbers the swap before "*U" is still noticed: nothing is written and no "*U"
    // goes out.
    QTest::newRow("without serial numbers: another receiver on A's port before \"*U\"")
        << true << ""
        << "swap-before-U" << none << false << QStringList{} << int(O::NothingWritten) << true << -1
        << 0 << true;
    // Without an EEPROM run the list was never cleared, so nothing is written back to A.
    QTest::newRow("no EEPROM: nothing to write back")
        << false << ""
        << "" << QStringList{"a"} << true << QStringList{"flash", "launch"} << int(O::Updated)
        << true << 3 << 0 << true;
    // A never reports back: the wait ends at deviceWaitLimitMs with NotBack, which still counts as
    // safe to unplug.
    QTest::newRow("written, the device never reported back")
        << false << ""
        << "" << none << true << QStringList{"flash", "launch"} << int(O::NotBack) << true << 3 << 0
        << true;
}

namespace {
// Says when the tool's runs begin, so a test can act during one.
class RunWatch : public FlashView {
public:
    // Set by a test to act on the procedure's log lines; while it is unset, lines are ignored.
    std::function<void(const QString&)> onLine;
    void logLineAdded(const QString& line) override {
        if (onLine)
            onLine(line);
    }
};
} // namespace

// A is the receiver on the connection; B comes into play only when an event points the connection
// at B's port or puts B's list behind A's port.
void TestFirmwareUpdate::outcomes() {
    QFETCH(bool, eeprom);
    QFETCH(QString, toolFails);
    QFETCH(QString, abortAt);
    QFETCH(QStringList, events);
    QFETCH(bool, serials);
    QFETCH(QStringList, runs);
    QFETCH(int, outcome);
    QFETCH(bool, unplugSafe);
    QFETCH(int, listA);
    QFETCH(int, writesToA);
    QFETCH(bool, abortTaken);
    QMap<QString, QString> env;
    if (!toolFails.isEmpty())
        env.insert(QStringLiteral("QV_FAKE_DFU_FAIL"), toolFails);
    // The slow tool gives the abort, scheduled 100 ms after the step's log line, time to land
    // while the run is still going.
    if (abortAt == QLatin1String("flash") || abortAt == QLatin1String("eeprom"))
        env.insert(QStringLiteral("QV_FAKE_DFU_SLOW"), QStringLiteral("400"));
    QVERIFY(installFakeTool(folder_, log_, env));

    // A runs 1.20 with three transmitters; B already runs 1.34, with five transmitters of its own
    // on its own port.
    SimDevice deviceA = SimDevice::forModel(TDeviceEnum::deQB5);
    deviceA.versionLine = versionLineFor(1, 20);
    SimHarness a(deviceA);
    a.setList(threeTransmitters());
    SimDevice deviceB = SimDevice::forModel(TDeviceEnum::deQB5);
    deviceB.versionLine = versionLineFor(1, 34);
    SimHarness b(deviceB);
    QList<SimListEntry> five;
    for (int i = 0; i < 5; ++i)
        five << SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:2%1").arg(i),
                                   QStringLiteral("B %1").arg(i));
    b.setList(five);
    const QString portA = a.portPath();
    DeviceConnection c;
    c.ComPort.setPort(portA);
    c.ComPort.Open();
    QCOMPARE(c.lastState(), LinkState::Identified);

    RunWatch watch;
    FirmwareUpdate update(c, &watch);
    update.procedure().bootloaderCycleMs = 50;
    update.procedure().afterFlashPauseMs = 0;
    update.procedure().beforeLaunchPauseMs = 0;
    // Bounds the wait for A, so the rows where A never comes back end after 1.5 s.
    update.deviceWaitLimitMs = 1500;
    // Bounds how long an abort after "*U" waits for the bootloader.
    update.procedure().abortBootloaderWaitMs = 300;
    // B may take A's port (a receiver swapped on the same socket).
    bool swapped = false;
    // Reports what is on the connection now: an empty unit while the port is closed, and a serial
    // number that changes from A-0001 to B-0002 once a swap has happened, or none when serials is
    // false.
    update.attachedUnit = [&] {
        AttachedUnit u;
        if (!c.ComPort.Connected())
            return u;
        u.port = c.ComPort.Port();
        u.device = c.ConnectedDevice.Device;
        u.major = c.Version_Major;
        u.minor = c.Version_Minor;
        u.connection = c.connectionNumber();
        if (serials)
            u.serial =
                u.port == portA && !swapped ? QStringLiteral("A-0001") : QStringLiteral("B-0002");
        return u;
    };
    // B on A's socket: the port opened again, B's list and version behind it.
    const auto swapOntoA = [&] {
        // A's simulated receiver now holds B's five entries, so any write that reaches A's port
        // after the swap would show in a.list().
        swapped = true;
        a.setList(five);
        c.ComPort.Close();
        c.ComPort.setPort(portA);
        c.ComPort.Open();
    };
    // Always answers yes; the pull and swap rows change what is attached before the answer
    // returns.
    update.askRestoreList = [&](const KeptList&) {
        if (events.contains(QStringLiteral("pull-at-question")))
            c.ComPort.Close(); // pulled while the question is open
        if (events.contains(QStringLiteral("swap-at-question")))
            swapOntoA();
        return true;
    };
    // Stays true in rows without an abort, which matches their abortTaken column.
    bool abortResult = true;
    QSignalSpy finishedSpy(&update, &FirmwareUpdate::finished);
    QSignalSpy otherSpy(&update, &FirmwareUpdate::otherDeviceArrived);
    // Drops what A received while the connection identified it, so the write count starts with the
    // update.
    a.clearReceived();

    // Points the connection at a port, reopens it and reports the identification as discovery
    // would.
    const auto identify = [&](const QString& port) {
        c.ComPort.Close();
        c.ComPort.setPort(port);
        c.ComPort.Open();
        update.deviceIdentified();
    };
    watch.onLine = [&](const QString& line) {
        if ((abortAt == QLatin1String("flash") && line == QLatin1String("Writing ROM.")) ||
            (abortAt == QLatin1String("eeprom") && line == QLatin1String("Writing EEPROM.")))
            QTimer::singleShot(100, this, [&] { abortResult = update.abort(); });
    };
    connect(&update, &FirmwareUpdate::stateChanged, this, [&](S s) {
        // Swapping at KeepingList puts B on A's port before "*U" would go out.
        if (s == S::KeepingList && abortAt == QLatin1String("swap-before-U"))
            swapOntoA();
        if (s == S::WaitingForBootloader)
            QTimer::singleShot(0, this, [&] {
                QVERIFY(a.waitFor([](const SimEngine& e) { return e.state().bootloader; }));
                if (abortAt == QLatin1String("bootloader")) {
                    abortResult = update.abort();
                } else if (abortAt == QLatin1String("bootloader-came")) {
                    // The abort is taken first, and the bootloader arrives after it.
                    abortResult = update.abort();
                    update.bootloaderArrived();
                } else {
                    update.bootloaderArrived();
                }
            });
        if (s != S::WaitingForDevice)
            return;
        // The launched receiver A: its bootloader gone, back with the new
        // firmware, its list cleared by the EEPROM run.
        update.bootloaderLeft();
        a.updateState([&](SimState& st) {
            st.bootloader = false;
            if (eeprom)
                st.list.clear();
        });
        a.setVersion(1, 34);
        c.ComPort.Close();
        if (abortAt == QLatin1String("return"))
            QTimer::singleShot(0, this, [&] { abortResult = update.abort(); });
        // Events are spaced 100 ms apart, the first at 100 ms.
        int delay = 0;
        for (const QString& e : events) {
            delay += 100;
            // pull-at-question also begins with A returning; the pull itself happens inside
            // askRestoreList.
            if (e == QLatin1String("a") || e == QLatin1String("pull-at-question"))
                QTimer::singleShot(delay, this, [&] { identify(portA); });
            else if (e == QLatin1String("b"))
                QTimer::singleShot(delay, this, [&] { identify(b.portPath()); });
            else if (e == QLatin1String("b-same-port"))
                QTimer::singleShot(delay, this, [&] {
                    // A is pulled and B is plugged into the same socket.
                    swapped = true;
                    a.setList(five);
                    identify(portA);
                });
        }
    });

    // The job is built while A is identified on its port.
    QVERIFY(update.start(receiverJob(c, eeprom)));
    // The 10 s limit leaves room for the 1.5 s device wait and the slow tool runs.
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, 10000);
    QTRY_VERIFY(update.procedure().runner().idle());
    // Closing the port after finished must not change the result already given.
    if (events.contains(QStringLiteral("pull-after")))
        c.ComPort.Close();
    const auto r = update.result();

    QStringList commands;
    for (const QStringList& run : toolRuns(log_).mid(2))
        commands << (run.contains(QStringLiteral("--eeprom")) ? QStringLiteral("eeprom")
                                                              : run.value(1));
    QCOMPARE(commands, runs);
    QCOMPARE(int(r.outcome), outcome);
    QCOMPARE(r.unplugSafe(), unplugSafe);
    QCOMPARE(abortResult, abortTaken);
    QVERIFY(!r.sentence().isEmpty());
    QVERIFY(!r.heading().isEmpty());
    if (listA >= 0)
        QCOMPARE(a.list().size(), listA);
    // Counts list writes, which are the frames starting with *s.
    const auto writes = [](const SimHarness& h) {
        int n = 0;
        for (const QByteArray& f : h.frames())
            n += f.startsWith("*s");
        return n;
    };
    QCOMPARE(writes(a), writesToA);
    // The other receiver is never written: its five transmitters stay.
    QCOMPARE(writes(b), 0);
    QCOMPARE(b.list(), five);
    // otherDeviceArrived fires only for B on its own port or on A's port after A left; the swaps
    // at the question and before "*U" do not fire it.
    QCOMPARE(!otherSpy.isEmpty(), events.contains(QStringLiteral("b")) ||
                                      events.contains(QStringLiteral("b-same-port")));
    if (events.contains(QStringLiteral("swap-at-question"))) {
        // Nothing went to B on A's port; the refusal names A.
        QCOMPARE(a.list(), five);
        QVERIFY2(r.listError.contains(serials ? QStringLiteral("A-0001") : portA),
                 qPrintable(r.listError));
    }
    // The swap before "*U" sends nothing: A's receiver never entered its bootloader, and the
    // sentence names A by serial number or port.
    if (abortAt == QLatin1String("swap-before-U")) {
        QVERIFY(!a.state().bootloader);
        QVERIFY(!a.frames().contains(QByteArray("*U")));
        QVERIFY2(r.sentence().contains(serials ? QStringLiteral("A-0001") : portA),
                 qPrintable(r.sentence()));
    }
    // A cleared list not back is named by its kept copy.
    if (r.outcome == FirmwareOutcome::ListNotBack)
        QVERIFY(r.sentence().contains(QDir::toNativeSeparators(r.kept.backupPath)));
}

// An image that does not fit the controller (the tool would write it cut
// short and report success) or cannot be read is refused before the tool
// runs and before "*U": the receiver keeps its firmware and its list.
void TestFirmwareUpdate::unfitImageWritesNothing_data() {
    QTest::addColumn<QByteArray>("flash");
    QTest::addColumn<QByteArray>("eep");
    QTest::addColumn<QString>("reason");

    // fits is 0x100 = 256 bytes, inside both limits; the oversized images are one byte past them:
    // 0x20001 = 131 073 against 131 072, and 0x801 = 2 049 against 2 048.
    const QByteArray fits = intelHex(QByteArray(0x100, 'x'));
    // QB5: ATxmega128A3U, 128 KiB for the application, 2 KiB EEPROM.
    QTest::newRow("firmware one byte past the program memory")
        << intelHex(makerImage(QStringLiteral("QB5_V01.34"), 0x20001)) << fits
        << "The firmware file QB5_V01.34.hex is larger than the device's program memory (131 072 "
           "bytes): it was not written.";
    QTest::newRow("EEPROM image past the EEPROM")
        << fits << intelHex(QByteArray(0x801, 'e'))
        << "The EEPROM file QB5_V01.34.eep is larger than the device's EEPROM (2 048 bytes): it "
           "was not written.";
    QTest::newRow("malformed firmware file")
        << QByteArray(":0400100001020304E3\n:00000001FF\n") << fits
        << "The firmware file QB5_V01.34.hex cannot be read (line 1: the record's checksum is "
           "wrong.): it was not written.";
}

// Overwrites init's two images with the row's content.
void TestFirmwareUpdate::unfitImageWritesNothing() {
    QFETCH(QByteArray, flash);
    QFETCH(QByteArray, eep);
    QFETCH(QString, reason);
    QVERIFY(writeFile(folder_ + QStringLiteral("/QB5_V01.34.hex"), flash));
    QVERIFY(writeFile(folder_ + QStringLiteral("/QB5_V01.34.eep"), eep));
    // No failure is set, so the tool would succeed, yet it must not run.
    QVERIFY(installFakeTool(folder_, log_));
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
    QSignalSpy finishedSpy(&update, &FirmwareUpdate::finished);
    // start still returns true; the refusal comes in the finished result.
    QVERIFY(update.start(receiverJob(c, true)));
    QTRY_COMPARE(finishedSpy.count(), 1);
    const auto r = update.result();
    QCOMPARE(r.outcome, FirmwareOutcome::NothingWritten);
    QCOMPARE(r.error(), reason);
    QVERIFY(!r.flash.started);
    // Not even the --version check ran.
    QVERIFY(toolRuns(log_).isEmpty());
    QVERIFY(!sim.frames().contains("*U"));
    QVERIFY(sim.list() == threeTransmitters());
    // The connection still reports the old firmware 1.20.
    QCOMPARE(c.Version_Major, 1);
    QCOMPARE(c.Version_Minor, 20);
    // The receiver never entered its bootloader.
    QVERIFY(sim.waitFor([](const SimEngine& e) { return !e.state().bootloader; }));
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
    // Bounds the wait for the returning device to 300 ms.
    update.deviceWaitLimitMs = 300;
    QSignalSpy finishedSpy(&update, &FirmwareUpdate::finished);
    connect(&update, &FirmwareUpdate::stateChanged, this, [&](S s) {
        if (s == S::WaitingForBootloader)
            QTimer::singleShot(0, this, [&] { update.bootloaderArrived(); });
        if (s == S::WaitingForDevice) // the port is still the bootloader's: not the device
            QTimer::singleShot(0, this, [&] {
                // With the port closed the report finds no device, so the wait runs to its limit.
                c.ComPort.Close();
                update.deviceIdentified();
            });
    });
    const FirmwareUpdateJob job = receiverJob(c, true);
    QVERIFY(update.start(job));
    QTRY_COMPARE(finishedSpy.count(), 1);
    QTRY_VERIFY(update.procedure().runner().idle());
    const auto r = update.result();
    // The flash itself succeeded and only the return is missing, so recovery is needed and the
    // list cannot go back.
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
    // The status and text are what the scripted tool gives for a failed flash run.
    QTest::newRow("tool fails")
        << "flash" << false
        << "dfu-programmer ended with status 6: Memory write error, use debug for more info.";
    // The 300 ms limit set below is shown in whole seconds, rounded down to 0.
    QTest::newRow("tool hangs") << QString() << true
                                << "dfu-programmer was ended after 0 seconds without finishing.";
}

// The tool fails or hangs in its flash run; the job has no EEPROM image.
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
    // 300 ms ends a hanging run quickly, and 60 s never cuts a failing one short.
    update.procedure().toolRunLimitMs = hang ? 300 : 60000;
    QSignalSpy finishedSpy(&update, &FirmwareUpdate::finished);
    connect(&update, &FirmwareUpdate::stateChanged, this, [&](S s) {
        if (s == S::WaitingForBootloader)
            QTimer::singleShot(0, this, [&] { update.bootloaderArrived(); });
    });
    FirmwareUpdateJob job = receiverJob(c, false);
    // Stored with the list backup, where describeListBackups returns it as the receiver.
    job.receiver = QStringLiteral("QB5 on ttyTEST, firmware V1.20");
    QVERIFY(update.start(job));
    QTRY_COMPARE(finishedSpy.count(), 1);
    QTRY_VERIFY(update.procedure().runner().idle());
    const auto r = update.result();
    QVERIFY(!r.success());
    // toolEnded is true only when the runner had to end the hanging run.
    QCOMPARE(r.flash.toolEnded, hang);
    QCOMPARE(r.flash.failureText(), reason);

    // Backups are found below the HOME set in init, which is new for each row, so exactly one
    // exists.
    const QList<ListBackupEntry> kept = describeListBackups();
    QCOMPARE(kept.size(), 1);
    QCOMPARE(kept.first().path, r.kept.backupPath);
    QCOMPARE(kept.first().receiver, job.receiver);
}

// "Updated" only when the device comes back with the release's version.
void TestFirmwareUpdate::returnedVersionIsChecked_data() {
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("said");
    QTest::newRow("the release's version")
        << 1 << 34 << int(FirmwareOutcome::Updated) << "The QB5 now runs firmware V1.34.";
    QTest::newRow("the old version")
        << 1 << 20 << int(FirmwareOutcome::OtherVersion)
        << "Firmware V01.34 was written and started, but the QB5 reports firmware V1.20.";
    // A newer version is a mismatch too: only the release's own version counts as Updated.
    QTest::newRow("a newer version")
        << 1 << 40 << int(FirmwareOutcome::OtherVersion)
        << "Firmware V01.34 was written and started, but the QB5 reports firmware V1.40.";
}

void TestFirmwareUpdate::returnedVersionIsChecked() {
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, outcome);
    QFETCH(QString, said);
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
    QSignalSpy finishedSpy(&update, &FirmwareUpdate::finished);
    connect(&update, &FirmwareUpdate::stateChanged, this, [&](S s) {
        if (s == S::WaitingForBootloader)
            QTimer::singleShot(0, this, [&] { update.bootloaderArrived(); });
        if (s == S::WaitingForDevice)
            QTimer::singleShot(0, this, [&] {
                sim.updateState([](SimState& st) { st.bootloader = false; });
                // The receiver comes back with the row's version.
                sim.setVersion(major, minor);
                c.ComPort.Close();
                c.ComPort.Open();
                update.deviceIdentified();
            });
    });
    QVERIFY(update.start(receiverJob(c, false)));
    QTRY_COMPARE(finishedSpy.count(), 1);
    QTRY_VERIFY(update.procedure().runner().idle());
    const auto r = update.result();
    QVERIFY(r.success());
    QVERIFY(r.deviceBack);
    QCOMPARE(int(r.outcome), outcome);
    // firmwareExitStatus is 0 only for Updated.
    QCOMPARE(firmwareExitStatus(r.outcome) == 0, outcome == int(FirmwareOutcome::Updated));
    // In both cases the device is back and out of its bootloader, and the result counts it as safe
    // to unplug.
    QVERIFY(r.unplugSafe());
    QVERIFY2(r.sentence().startsWith(said), qPrintable(r.sentence()));
}

// An abort before "*U" touches nothing. After "*U" the device is on its way
// into its bootloader: the abort waits for it (bounded) and starts its old
// firmware; a bootloader that never comes, or does not start, is said so.
void TestFirmwareUpdate::abortAroundTheBootloader_data() {
    QTest::addColumn<QString>("when");      // list-read, waiting
    QTest::addColumn<int>("bootloaderAt");  // ms after the abort; -1: never
    QTest::addColumn<QString>("toolFails"); // the stand-in tool's failing run
    QTest::addColumn<bool>("bootCommand");  // "*U" reached the device
    QTest::addColumn<QStringList>("runs");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("said");

    using O = FirmwareOutcome;
    // An abort while the list is read, before "*U": nothing runs, and the sentence may say the old
    // firmware still runs.
    QTest::newRow("before *U, while the list is read")
        << "list-read" << -1 << "" << false << QStringList{} << int(O::Cancelled)
        << "The update was cancelled before anything was written. The QB5 still runs firmware "
           "V1.20. You may unplug it.";
    // The bootloader arrives 150 ms after the abort, inside the 600 ms wait, and the launch run
    // starts the old firmware.
    QTest::newRow("after *U, the bootloader comes later")
        << "waiting" << 150 << "" << true << QStringList{"launch"} << int(O::Cancelled)
        << "The update was cancelled before anything was written.";
    // The 600 ms wait ends without a bootloader, so the device may be waiting in it.
    QTest::newRow("after *U, the bootloader never comes")
        << "waiting" << -1 << "" << true << QStringList{} << int(O::MayBeInBootloader)
        << "It may be waiting in its bootloader: do not unplug it.";
    // The bootloader arrives at once but the launch run fails; the sentence names the recovery
    // command.
    QTest::newRow("after *U, the bootloader does not start")
        << "waiting" << 0 << "launch" << true << QStringList{"launch"} << int(O::MayBeInBootloader)
        << "qvmobil-cli recover";
}

void TestFirmwareUpdate::abortAroundTheBootloader() {
    QFETCH(QString, when);
    QFETCH(int, bootloaderAt);
    QFETCH(QString, toolFails);
    QFETCH(bool, bootCommand);
    QFETCH(QStringList, runs);
    QFETCH(int, outcome);
    QFETCH(QString, said);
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

    FirmwareUpdate update(c);
    update.procedure().bootloaderCycleMs = 50;
    // Bounds the abort's wait for the bootloader.
    update.procedure().abortBootloaderWaitMs = 600;
    QSignalSpy finishedSpy(&update, &FirmwareUpdate::finished);
    bool abortTaken = false;
    connect(&update, &FirmwareUpdate::stateChanged, this, [&](S s) {
        // Called synchronously inside the stateChanged handler, before "*U" is sent.
        if (s == S::KeepingList && when == QLatin1String("list-read"))
            abortTaken = update.abort();
        if (s == S::WaitingForBootloader && when == QLatin1String("waiting"))
            QTimer::singleShot(0, this, [&] {
                abortTaken = update.abort();
                // A negative value means the bootloader is never reported.
                if (bootloaderAt >= 0)
                    QTimer::singleShot(bootloaderAt, this, [&] { update.bootloaderArrived(); });
            });
    });
    QVERIFY(update.start(receiverJob(c, false)));
    QTRY_COMPARE_WITH_TIMEOUT(finishedSpy.count(), 1, 10000);
    QTRY_VERIFY(update.procedure().runner().idle());
    const auto r = update.result();
    QVERIFY(abortTaken);
    QCOMPARE(sim.frames().contains("*U"), bootCommand);
    QStringList commands;
    for (const QStringList& run : toolRuns(log_).mid(2))
        commands << run.value(1);
    QCOMPARE(commands, runs);
    QCOMPARE(int(r.outcome), outcome);
    QCOMPARE(r.unplugSafe(), outcome != int(FirmwareOutcome::MayBeInBootloader));
    // No row ever started writing.
    QVERIFY(!r.flash.writeStarted);
    QVERIFY2(r.sentence().contains(said), qPrintable(r.sentence()));
    // The device is never said to run its old firmware while it may not.
    if (outcome == int(FirmwareOutcome::MayBeInBootloader)) {
        QVERIFY(!r.sentence().contains(QLatin1String("still runs")));
        QVERIFY(!r.sentence().contains(QLatin1String("You may unplug")));
    }
    // The list is untouched in every row.
    QVERIFY(sim.list() == threeTransmitters());
}

// What must not be written is refused before "*U", naming why: a release
// that demands its EEPROM image for this firmware but ships without one (or
// with something else under its name), and another model's firmware.
void TestFirmwareUpdate::refusedBeforeTheBootloaderCommand_data() {
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("eep"); // file, missing, directory
    QTest::addColumn<QByteArray>("info");
    QTest::addColumn<int>("deviceMinor"); // the receiver's firmware 1.minor
    QTest::addColumn<QString>("reason");  // empty: the update runs
    const QByteArray min130 = "[eeprom]\nMinFirmware=V01.30\n";
    // Device 1.20 is below MinFirmware 1.30, so the missing EEPROM image makes the release
    // refused.
    QTest::newRow("EEPROM demanded, image missing")
        << "QB5_V01.40.hex"
        << "missing" << min130 << 20
        << "Release V01.40 must write its EEPROM image into a device with firmware below V1.30, "
           "but QB5_V01.40.eep is missing.";
    // A folder with the image's name is not taken as the image.
    QTest::newRow("EEPROM demanded, a folder in its place")
        << "QB5_V01.40.hex"
        << "directory" << min130 << 20
        << "Release V01.40 must write its EEPROM image into a device with firmware below V1.30, "
           "but QB5_V01.40.eep is not a regular file.";
    // Device 1.30 is at the minimum, not below it, so no EEPROM image is needed and the update
    // runs.
    QTest::newRow("EEPROM not demanded for this firmware, none shipped")
        << "QB5_V01.40.hex"
        << "missing" << min130 << 30 << "";
    QTest::newRow("EEPROM demanded and shipped") << "QB5_V01.40.hex"
                                                 << "file" << min130 << 20 << "";
    // A QA5 file offered to a QB5 is refused even without an information file.
    QTest::newRow("another model's firmware")
        << "QA5_V01.40.hex"
        << "missing" << QByteArray() << 20
        << "The file QA5_V01.40.hex is a firmware of the QA5, not of the attached QB5: nothing "
           "was written.";
}

// Writes the row's image, its .eep variant and its information file into the folder, then updates
// a receiver running 1.minor.
void TestFirmwareUpdate::refusedBeforeTheBootloaderCommand() {
    QFETCH(QString, image);
    QFETCH(QString, eep);
    QFETCH(QByteArray, info);
    QFETCH(int, deviceMinor);
    QFETCH(QString, reason);
    const QString path = folder_ + QLatin1Char('/') + image;
    // chopped(4) drops ".hex"; init's images are V01.34 and do not collide with these V01.40
    // names.
    const QString eepPath = path.chopped(4) + QStringLiteral(".eep");
    QVERIFY(writeFile(path, ":0100000055AA\n:00000001FF\n"));
    if (eep == QLatin1String("file"))
        QVERIFY(writeFile(eepPath, ":0100000055AA\n:00000001FF\n"));
    else if (eep == QLatin1String("directory"))
        QVERIFY(QDir().mkpath(eepPath));
    // Empty info means no .xxx file is written.
    if (!info.isEmpty())
        QVERIFY(writeFile(path.chopped(4) + QStringLiteral(".xxx"), info));
    QVERIFY(installFakeTool(folder_, log_));
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, deviceMinor);
    SimHarness sim(device);
    sim.setList(threeTransmitters());
    DeviceConnection c;
    c.ComPort.setPort(sim.portPath());
    c.ComPort.Open();

    FirmwareUpdate update(c);
    update.procedure().bootloaderCycleMs = 50;
    update.procedure().afterFlashPauseMs = 0;
    update.procedure().beforeLaunchPauseMs = 0;
    // Rows that run are only checked for writeStarted; the short limit ends their wait for the
    // device.
    update.deviceWaitLimitMs = 200;
    QSignalSpy finishedSpy(&update, &FirmwareUpdate::finished);
    connect(&update, &FirmwareUpdate::stateChanged, this, [&](S s) {
        if (s == S::WaitingForBootloader)
            QTimer::singleShot(0, this, [&] { update.bootloaderArrived(); });
    });
    FirmwareUpdateJob job = receiverJob(c, false);
    job.flash.flashImage = path;
    // The EEPROM image goes into the job only where MUST_Flash_EEPROM demands it. With the image
    // missing that call is false, so the refusal comes from the update's own check of the release.
    if (MUST_Flash_EEPROM(path, 1, deviceMinor))
        job.flash.eepromImage = eepPath;
    QVERIFY(update.start(job));
    QTRY_COMPARE(finishedSpy.count(), 1);
    QTRY_VERIFY(update.procedure().runner().idle());
    const auto r = update.result();
    if (reason.isEmpty()) {
        QVERIFY2(r.flash.writeStarted, qPrintable(update.procedure().log().join('\n')));
        return;
    }
    QCOMPARE(r.outcome, FirmwareOutcome::NothingWritten);
    QCOMPARE(r.error(), reason);
    // The reason also appears in the procedure's log.
    QVERIFY(update.procedure().log().contains(reason));
    QVERIFY(!sim.frames().contains("*U"));
    QVERIFY(toolRuns(log_).isEmpty());
    QVERIFY(r.unplugSafe());
}

// A recovery of a device this program's own update left in its bootloader
// knows the firmware it had: a release that demands its EEPROM image for it
// is no success without the EEPROM run. Where that firmware is not known,
// nothing is assumed.
void TestFirmwareUpdate::recoveryKnowsTheEarlierFirmware_data() {
    QTest::addColumn<int>("knownMinor"); // the firmware 1.minor it had; -1: not known
    QTest::addColumn<bool>("eeprom");    // the EEPROM run was chosen
    QTest::addColumn<int>("outcome");
    // The earlier firmware 1.20 is below MinFirmware 1.30, so with the EEPROM written the recovery
    // counts as Updated.
    QTest::newRow("below the minimum, EEPROM written")
        << 20 << true << int(FirmwareOutcome::Updated);
    // The same recovery without the EEPROM run is EepromSkipped.
    QTest::newRow("below the minimum, EEPROM skipped")
        << 20 << false << int(FirmwareOutcome::EepromSkipped);
    // At 1.30 nothing demands the EEPROM, so skipping it is Updated.
    QTest::newRow("at the minimum, EEPROM skipped") << 30 << false << int(FirmwareOutcome::Updated);
    // With the earlier firmware unknown, no demand is assumed, so skipping the EEPROM is Updated.
    QTest::newRow("earlier firmware not known") << -1 << false << int(FirmwareOutcome::Updated);
}

void TestFirmwareUpdate::recoveryKnowsTheEarlierFirmware() {
    QFETCH(int, knownMinor);
    QFETCH(bool, eeprom);
    QFETCH(int, outcome);
    // Demands the EEPROM image for any firmware below V01.30.
    QVERIFY(
        writeFile(folder_ + QStringLiteral("/QB5_V01.34.xxx"), "[eeprom]\nMinFirmware=V01.30\n"));
    QVERIFY(installFakeTool(folder_, log_));
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    // The receiver comes back at 1.34.
    device.versionLine = versionLineFor(1, 34);
    SimHarness sim(device);
    DeviceConnection c; // nothing attached but the bootloader

    FirmwareUpdate update(c);
    update.procedure().afterFlashPauseMs = 0;
    update.procedure().beforeLaunchPauseMs = 0;
    QSignalSpy finishedSpy(&update, &FirmwareUpdate::finished);
    connect(&update, &FirmwareUpdate::stateChanged, this, [&](S s) {
        if (s == S::WaitingForDevice)
            QTimer::singleShot(0, this, [&] {
                // The connection's port is set and opened for the first time only when the update
                // waits for the device.
                c.ComPort.setPort(sim.portPath());
                c.ComPort.Open();
                update.deviceIdentified();
            });
    });
    // Built by hand for a recovery: the controller is given directly, since no device has been
    // identified.
    FirmwareUpdateJob job;
    // No list is kept, because there is no receiver to read one from.
    job.keepList = false;
    job.flash.controller = TController::atxmega128A3U;
    job.flash.flashImage = folder_ + QStringLiteral("/QB5_V01.34.hex");
    if (eeprom)
        job.flash.eepromImage = folder_ + QStringLiteral("/QB5_V01.34.eep");
    job.flash.program = dfuProgrammerPath(folder_ + QLatin1Char('/'), &job.flash.toolNotes);
    job.flash.inBootloader = true;
    // Without a known minor, job.device and job.unit keep their defaults.
    if (knownMinor >= 0) {
        job.device = TDeviceEnum::deQB5;
        job.unit.device = TDeviceEnum::deQB5;
        job.unit.major = 1;
        job.unit.minor = knownMinor;
    }
    QVERIFY(update.start(job));
    QTRY_COMPARE(finishedSpy.count(), 1);
    QTRY_VERIFY(update.procedure().runner().idle());
    const auto r = update.result();
    QVERIFY(r.deviceBack);
    QCOMPARE(int(r.outcome), outcome);
    QCOMPARE(r.flash.eepromRun, eeprom);
    if (r.outcome == FirmwareOutcome::EepromSkipped) {
        QVERIFY2(r.sentence().contains(QLatin1String("its EEPROM image was not written")),
                 qPrintable(r.sentence()));
        // The sentence cites the minimum and the firmware the device had before.
        QVERIFY(r.sentence().contains(QLatin1String("below V1.30 (this one had V1.20)")));
        QVERIFY(firmwareExitStatus(r.outcome) != 0);
    }
}

// Runs the tests with a core application and no GUI.
QTEST_GUILESS_MAIN(TestFirmwareUpdate)
#include "tst_firmware_update.moc"
