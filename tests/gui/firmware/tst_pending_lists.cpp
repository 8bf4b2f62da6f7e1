// Lists owed to receivers after a firmware update, in the window: offered to
// the receiver they belong to whenever it is identified, named on its page
// while owed, written back only to it, discarded only when asked.
#include "SimHarness.h"
#include "TestForm.h"
#include "core/ErrorReport.h"
#include "firmware/FirmwareUpdate.h"
#include "firmware/ListKeeping.h"
#include "gui/app/MainForm.h"
#include "gui/common/Dialogs.h"
#include "gui/firmware/FirmwareGuard.h"
#include "transmitters/ListBackups.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Builds count entries whose serial numbers differ only in the trailing index and whose names
// carry the prefix, so prefix "Room" with count 2 gives "Room 0" and "Room 1" with serials ending
// ":10" and ":11"; a distinct prefix per test lets a comparison tell which owed list reached the
// simulated receiver.
TSubscriberList owedList(const QByteArray& prefix, int count) {
    TSubscriberList list;
    for (int i = 0; i < count; ++i) {
        TSubscriberData e;
        e.SerialNum = "0123456789:ABCD:EF00:1" + QByteArray::number(i);
        e.Name = prefix + ' ' + QByteArray::number(i);
        list << e;
    }
    return list;
}

// Converts to the simulator's entry form so that sim.list() can be compared directly with the list
// that was owed; Latin-1 maps each byte to one character.
QList<SimListEntry> asSim(const TSubscriberList& list) {
    QList<SimListEntry> out;
    for (const TSubscriberData& e : list)
        out << SimListEntry::make(QString::fromLatin1(e.SerialNum), QString::fromLatin1(e.Name));
    return out;
}

// What an update of the receiver with serial left behind.
FirmwareUpdateResult updateOf(const QString& serial, const TSubscriberList& list,
                              ListRestore restore, ListCheck check) {
    // The unit is a QB5 at version 1.34, matching the simulated device the tests build; kept.read
    // and kept.eepromWritten set to true describe a list read before the update and an EEPROM run
    // that cleared the receiver, leaving restore and check as the outcomes each test chooses.
    FirmwareUpdateResult r;
    r.unit.port = QStringLiteral("/dev/ttyACM0");
    r.unit.device = TDeviceEnum::deQB5;
    r.unit.major = 1;
    r.unit.minor = 34;
    r.unit.serial = serial;
    r.kept.read = true;
    r.kept.eepromWritten = true;
    r.kept.list = list;
    r.listRestore = restore;
    r.listCheck.outcome = check;
    return r;
}
} // namespace

class TestPendingLists : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void owedWhenNotBackAndChecked_data();
    void owedWhenNotBackAndChecked();
    void twoReceiversOwedAndAnotherUpdated();
    void onlyToItsOwnReceiver_data();
    void onlyToItsOwnReceiver();
    void namedOnThePageUntilDiscarded();

private:
    std::unique_ptr<TMainform> makeForm(SimHarness& sim);
    void attach(const QString& serial, int sharing = 1);

    // Fresh for each test function in init, so settings and files written under the home directory
    // by one test are not seen by the next.
    std::unique_ptr<QTemporaryDir> dir_;
    QStringList errors_;
    // What the stubbed port lookups report; they read it at call time, so a change made while a
    // question is open is seen by the next lookup.
    QString serial_;
    // How many attached units report serial_; 2 makes that serial number ambiguous on the bus.
    int sharing_ = 1;
    // Points at the form owned by the test's unique_ptr, for the lookups installed in makeForm.
    TMainform* form_ = nullptr;
};

void TestPendingLists::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    // HOME and XDG_CONFIG_HOME point into the temporary directory so the application's own files
    // go there instead of the real home.
    qputenv("HOME", dir_->path().toUtf8());
    qputenv("XDG_CONFIG_HOME", dir_->filePath(QStringLiteral("config")).toUtf8());
    QFile config(dir_->filePath(QStringLiteral("Config.ini")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // English is set because tests match the wording of the questions asked.
    config.write("[Application]\nLanguage=en\n");
    config.close();
    errors_.clear();
    // Errors are collected so a test can fail with their text, and any question a test does not
    // answer itself gets No.
    setErrorReporter([this](const QString& e) { errors_ << e; });
    setDialogAnswerer(
        [](const QString&, TMsgDlgType, QMessageBox::StandardButtons) { return QMessageBox::No; });
}

void TestPendingLists::cleanup() {
    // The hooks are cleared because the lambdas tests install capture locals that end with the
    // test function; form_ is nulled because the form is destroyed with it.
    setDialogAnswerer(nullptr);
    setErrorReporter(nullptr);
    form_ = nullptr;
}

std::unique_ptr<TMainform> TestPendingLists::makeForm(SimHarness& sim) {
    auto form = std::make_unique<TMainform>(testFormOptions(*dir_));
    form_ = form.get();
    // Zero pauses let identification follow a port change without a delay, so QTRY waits stay
    // short.
    form->Discovery.arrivalPauseMs = 0;
    form->Discovery.removalPauseMs = 0;
    // The serial number the port lookup would report for the simulated receiver.
    FirmwareGuard* g = form->firmwareGuard;
    // Keeps everything the session knows about the unit but replaces its serial number with
    // serial_.
    g->unitNow = [this, g] {
        AttachedUnit u = form_->Session.attachedUnit();
        u.serial = serial_;
        return u;
    };
    // Reports sharing_ units, all with serial_, on ports ttyACM0, ttyACM1 and so on.
    g->findAttached = [this] {
        QList<AttachedDevice> all;
        for (int i = 0; i < sharing_; ++i) {
            AttachedDevice d;
            d.portName = QStringLiteral("ttyACM%1").arg(i);
            d.serial = serial_;
            all << d;
        }
        return all;
    };
    // The session asks the same lookup before every write.
    form->Session.findAttached = [this, port = QFileInfo(sim.portPath()).fileName()] {
        QList<AttachedDevice> all;
        for (int i = 0; i < sharing_; ++i) {
            AttachedDevice d;
            // The first unit takes the simulator's port file name so it matches the port the
            // session opened; the rest are extra units with the same serial number.
            d.portName = i == 0 ? port : QStringLiteral("ttyACM%1").arg(i);
            d.serial = serial_;
            all << d;
        }
        return all;
    };
    // The only port offered is the simulator's, so selectPort(0) in attach opens it.
    form->Connection.setPortItems({sim.portPath()});
    return form;
}

// The receiver with serial is identified, as when it is plugged in.
void TestPendingLists::attach(const QString& serial, int sharing) {
    // The stubbed values are set before the port change so that the identification it triggers
    // already reports them.
    serial_ = serial;
    sharing_ = sharing;
    form_->Connection.selectPort(0);
    form_->Connection.portListChange();
    // A failure here returns from attach only; the calling test is still marked failed.
    QCOMPARE(form_->DevicePages->currentWidget(), form_->PageQB5);
}

// A list is owed only when the EEPROM run cleared the receiver and it was not both written back
// and read back the same; the last row shows that with no EEPROM run nothing is owed even when no
// check answered.
void TestPendingLists::owedWhenNotBackAndChecked_data() {
    QTest::addColumn<int>("restore");
    QTest::addColumn<int>("check");
    QTest::addColumn<bool>("cleared"); // the EEPROM run cleared the receiver
    QTest::addColumn<bool>("owed");
    QTest::newRow("written back and checked")
        << int(ListRestore::Written) << int(ListCheck::Same) << true << false;
    QTest::newRow("written, no answer to the check")
        << int(ListRestore::Written) << int(ListCheck::NoAnswer) << true << true;
    QTest::newRow("written, another list came back")
        << int(ListRestore::Written) << int(ListCheck::Different) << true << true;
    QTest::newRow("declined") << int(ListRestore::Declined) << int(ListCheck::NoAnswer) << true
                              << true;
    QTest::newRow("write failed") << int(ListRestore::WriteFailed) << int(ListCheck::NoAnswer)
                                  << true << true;
    QTest::newRow("device not back")
        << int(ListRestore::NotPossible) << int(ListCheck::NoAnswer) << true << true;
    QTest::newRow("no EEPROM run")
        << int(ListRestore::NotDue) << int(ListCheck::NoAnswer) << false << false;
}

void TestPendingLists::owedWhenNotBackAndChecked() {
    QFETCH(int, restore);
    QFETCH(int, check);
    QFETCH(bool, cleared);
    QFETCH(bool, owed);
    FirmwareUpdateResult r = updateOf(QStringLiteral("SER-1"), owedList("Room", 2),
                                      ListRestore(restore), ListCheck(check));
    // Overrides the true set by updateOf, so the last row describes a receiver that was never
    // cleared.
    r.kept.eepromWritten = cleared;
    oweListIfNotBack(r);
    QCOMPARE(r.kept.owed, owed);
    QVERIFY(r.kept.owedError.isEmpty());
    // The stored pending list must agree with the owed flag on the result.
    QCOMPARE(pendingListFor(QStringLiteral("SER-1")).has_value(), owed);
}

// Two receivers owed at once; an update of a third device, whose list went
// back, clears neither; each is offered to its own receiver only.
void TestPendingLists::twoReceiversOwedAndAnotherUpdated() {
    FirmwareUpdateResult first = updateOf(QStringLiteral("SER-1"), owedList("First", 2),
                                          ListRestore::Declined, ListCheck::NoAnswer);
    FirmwareUpdateResult second = updateOf(QStringLiteral("SER-2"), owedList("Second", 3),
                                           ListRestore::WriteFailed, ListCheck::NoAnswer);
    FirmwareUpdateResult other = updateOf(QStringLiteral("SER-3"), owedList("Other", 1),
                                          ListRestore::Written, ListCheck::Same);
    for (FirmwareUpdateResult* r : {&first, &second, &other})
        oweListIfNotBack(*r);
    // Only SER-1 and SER-2 are owed; the third list was written and checked the same.
    QCOMPARE(pendingLists().size(), 2);

    QStringList questions;
    // Only questions offering Yes are counted and answered Yes; plain notices get Ok and are not
    // counted.
    setDialogAnswerer([&](const QString& text, TMsgDlgType, QMessageBox::StandardButtons b) {
        if (!(b & QMessageBox::Yes))
            return QMessageBox::Ok;
        questions << text;
        return QMessageBox::Yes;
    });
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 34);
    SimHarness sim(device);
    auto form = makeForm(sim);
    // The receiver the update of the third left with its list: nothing asked.
    attach(QStringLiteral("SER-3"));
    // A fixed wait, since the check is that no question arrives at all.
    QTest::qWait(100);
    QVERIFY(questions.isEmpty());

    attach(QStringLiteral("SER-2"));
    QTRY_COMPARE(questions.size(), 1);
    QVERIFY2(questions.first().contains(QStringLiteral("Write the 3 transmitters")) &&
                 questions.first().contains(QStringLiteral("SER-2")),
             qPrintable(questions.first()));
    // Answering Yes writes the three owed entries of SER-2 to the simulator and drops its pending
    // list while that of SER-1 remains.
    QTRY_COMPARE(sim.list(), asSim(owedList("Second", 3)));
    QTRY_VERIFY(!pendingListFor(QStringLiteral("SER-2")));
    QVERIFY(pendingListFor(QStringLiteral("SER-1")));
    QVERIFY(!form->firmwareGuard->pendingPanel->isVisible());

    attach(QStringLiteral("SER-1"));
    QTRY_COMPARE(questions.size(), 2);
    QTRY_COMPARE(sim.list(), asSim(owedList("First", 2)));
    QTRY_VERIFY(pendingLists().isEmpty());
    // The whole sequence, including both write-backs, reported no error.
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
}

void TestPendingLists::onlyToItsOwnReceiver_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("sharing");     // attached units reporting that serial number
    QTest::addColumn<bool>("swapDuring"); // another receiver while the question is open
    QTest::newRow("another receiver") << "SER-9" << 1 << false;
    // An empty serial number cannot be matched to an owed list.
    QTest::newRow("no serial number") << "" << 1 << false;
    QTest::newRow("its serial number twice on the bus") << "SER-1" << 2 << false;
    QTest::newRow("swapped while asked") << "SER-1" << 1 << true;
}

void TestPendingLists::onlyToItsOwnReceiver() {
    QFETCH(QString, serial);
    QFETCH(int, sharing);
    QFETCH(bool, swapDuring);
    FirmwareUpdateResult r = updateOf(QStringLiteral("SER-1"), owedList("Mine", 2),
                                      ListRestore::Declined, ListCheck::NoAnswer);
    oweListIfNotBack(r);
    int asked = 0;
    setDialogAnswerer([&](const QString&, TMsgDlgType, QMessageBox::StandardButtons b) {
        if (!(b & QMessageBox::Yes))
            return QMessageBox::Ok;
        ++asked;
        // Changing serial_ inside the question makes the lookup before the write see another
        // receiver after Yes was given.
        if (swapDuring)
            serial_ = QStringLiteral("SER-9");
        return QMessageBox::Yes;
    });
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 34);
    SimHarness sim(device);
    // The simulator starts with a one-entry list of its own, so any write from the owed list would
    // change sim.list().
    const QList<SimListEntry> its{
        SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:99"), QStringLiteral("Its own"))};
    sim.setList(its);
    auto form = makeForm(sim);
    attach(serial, sharing);
    QTest::qWait(200);
    // A question is asked only in the swap row, and there the write is still refused after Yes.
    QCOMPARE(asked, swapDuring ? 1 : 0);
    QCOMPARE(sim.list(), its);
    QVERIFY(pendingListFor(QStringLiteral("SER-1")));
    // The grid still has a single row, as the receiver's own list has one entry.
    QCOMPARE(form->Callergrid->rowCount(), 1);
}

// Declined: named on the page, offered again at the next identification,
// written back from the page, or discarded from it.
void TestPendingLists::namedOnThePageUntilDiscarded() {
    FirmwareUpdateResult r = updateOf(QStringLiteral("SER-1"), owedList("Mine", 2),
                                      ListRestore::Declined, ListCheck::NoAnswer);
    oweListIfNotBack(r);
    int asked = 0;
    // Starts at No to decline the offer; changed to Yes later to confirm the discard.
    QMessageBox::StandardButton answer = QMessageBox::No;
    setDialogAnswerer([&](const QString&, TMsgDlgType, QMessageBox::StandardButtons b) {
        if (!(b & QMessageBox::Yes))
            return QMessageBox::Ok;
        ++asked;
        return answer;
    });
    SimDevice device = SimDevice::forModel(TDeviceEnum::deQB5);
    device.versionLine = versionLineFor(1, 34);
    SimHarness sim(device);
    auto form = makeForm(sim);
    // Shown because the test checks that the pending panel becomes visible.
    form->show();
    attach(QStringLiteral("SER-1"));
    QTRY_COMPARE(asked, 1);
    FirmwareGuard* g = form->firmwareGuard;
    QTRY_VERIFY(g->pendingPanel->isVisible());
    const QString line = g->pendingText->text();
    QVERIFY2(line.contains(QStringLiteral("2 transmitters")), qPrintable(line));
    // The line names both the count of the owed list and the native path of its stored file.
    QVERIFY2(line.contains(QDir::toNativeSeparators(pendingListFor(QStringLiteral("SER-1"))->path)),
             qPrintable(line));
    QVERIFY(g->pendingWriteButton->isEnabled() && g->pendingDiscardButton->isEnabled());
    // Every page refresh of the same identification asks nothing more.
    form->UpdateDevicePage();
    QTest::qWait(100);
    QCOMPARE(asked, 1);
    // Identified again: asked again.
    attach(QStringLiteral("SER-1"));
    QTRY_COMPARE(asked, 2);
    QVERIFY(sim.list().isEmpty());

    // Discard, answered No, keeps it; Yes lets it go.
    g->pendingDiscardButton->click();
    QCOMPARE(asked, 3);
    QVERIFY(pendingListFor(QStringLiteral("SER-1")));
    answer = QMessageBox::Yes;
    g->pendingDiscardButton->click();
    QCOMPARE(asked, 4);
    QVERIFY(!pendingListFor(QStringLiteral("SER-1")));
    QVERIFY(!g->pendingPanel->isVisible());
    QVERIFY(sim.list().isEmpty());
    // Its list stays among the backups.
    bool kept = false;
    // Discarding the pending list leaves the backup of SER-1 with its two entries.
    for (const ListBackupEntry& e : describeListBackups())
        kept = kept || (e.serial == QStringLiteral("SER-1") && e.count == 2);
    QVERIFY(kept);
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join('\n')));
}

QTEST_MAIN(TestPendingLists)
#include "tst_pending_lists.moc"
