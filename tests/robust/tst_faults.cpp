// Devices that fail in the middle of a conversation, through the whole main
// window: pulled out during identification or the list read, flooding
// garbage, answering everything twice. Afterwards the window must be alive,
// show the no-device page once the device is gone, hold no port, and take the
// next receiver as usual. Runs under umockdev-wrapper.
#include "PlugBed.h"
#include "PtyServer.h"
#include "WatchingForm.h"
#include "core/ErrorReport.h"
#include "gui/app/MainForm.h"
#include "gui/common/Dialogs.h"

#include <QDir>
#include <QLockFile>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {
constexpr int kTtyBase = 330; // this test's own port names
constexpr int kStepMs = 20000;

QList<SimListEntry> exampleList(int n) {
    QList<SimListEntry> list;
    for (int i = 0; i < n; ++i)
        list << SimListEntry::make(
            QStringLiteral("0123456789:ABCD:EF00:%1").arg(i, 2, 16, QLatin1Char('0')),
            QStringLiteral("Raum %1").arg(i));
    return list;
}

bool hasFrame(const SimEngine& e, const QByteArray& command) {
    for (const QByteArray& f : e.frames())
        if (f.startsWith(command))
            return true;
    return false;
}
} // namespace

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void faultThenHealthyReceiver_data();
    void faultThenHealthyReceiver();

private:
    std::unique_ptr<QLockFile> claim_;
};

void TestFaults::initTestCase() {
    if (!qgetenv("LD_PRELOAD").contains("libumockdev-preload"))
        QFAIL("run this test under umockdev-wrapper");
    claim_ = std::make_unique<QLockFile>(
        QDir::temp().filePath(QStringLiteral("qvmobil-tst_faults.lock")));
    claim_->setStaleLockTime(0);
    QVERIFY2(claim_->tryLock(60000), "another run of this test holds its port names");
}

void TestFaults::faultThenHealthyReceiver_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("pullAfter"); // pull once this command arrived; empty: don't
    QTest::addColumn<int>("entries");

    // Slow bytes stretch the reply, so the pull lands inside it.
    QTest::newRow("pulled during identification") << "slow:60" << QByteArray("*D") << 3;
    QTest::newRow("pulled during the list read") << "slow:3" << QByteArray("*r") << 60;
    QTest::newRow("floods garbage") << "flood" << QByteArray() << 3;
    QTest::newRow("answers everything twice") << "twice" << QByteArray() << 3;
    QTest::newRow("hangs up in the middle of a reply") << "unplug-mid-reply" << QByteArray() << 3;
}

void TestFaults::faultThenHealthyReceiver() {
    QFETCH(QString, fault);
    QFETCH(QByteArray, pullAfter);
    QFETCH(int, entries);

    QStringList reported;
    setErrorReporter([&](const QString& text) { reported << text; });
    setDialogAnswerer(
        [](const QString&, TMsgDlgType, QMessageBox::StandardButtons) { return QMessageBox::No; });
    auto restore = qScopeGuard([] {
        setErrorReporter({});
        setDialogAnswerer(nullptr);
    });

    PlugBed bed;
    QVERIFY2(bed.valid(), qPrintable(bed.error()));
    bed.setTtyBase(kTtyBase);
    QTemporaryDir dir;
    const auto formOwner = makeWatchingForm(dir);
    TMainform& form = *formOwner;

    // The faulty device.
    SimFaults faults;
    QVERIFY(applyFault(faults, fault));
    SimEngine faulty(SimDevice::forModel(TDeviceEnum::deQB5), faults);
    faulty.state().list = exampleList(entries);
    PtyServer bad(std::move(faulty));
    PlugSpec spec;
    spec.serial = QStringLiteral("QB5-FAULTY");
    const int badHandle = bed.plug(spec);
    QVERIFY2(badHandle >= 0, qPrintable(bed.error()));
    bad.serveFd(bed.masterFd(badHandle), false);

    if (!pullAfter.isEmpty()) {
        QVERIFY(bad.waitFor([&](const SimEngine& e) { return hasFrame(e, pullAfter); }, kStepMs,
                            [] { QCoreApplication::processEvents(); }));
        QTest::qWait(150);
    } else {
        // Let the program go through all it does with this device.
        QVERIFY(
            bad.waitFor([](const SimEngine& e) { return hasFrame(e, "*V") || hasFrame(e, "*D"); },
                        kStepMs, [] { QCoreApplication::processEvents(); }));
        QTest::qWait(3000);
    }
    bad.hangUp();
    bed.unplug(badHandle);
    // The removal is handled: nothing is connected and the no-device page shows.
    QTRY_COMPARE_WITH_TIMEOUT(form.ConnectedDevice.Device, TDeviceEnum::deNone, kStepMs);
    QTRY_VERIFY_WITH_TIMEOUT(!form.ComPort.Connected(), kStepMs);
    QCOMPARE(form.DevicePages->currentWidget(), form.PageNoDevice);
    QCOMPARE(form.ConnectedDevice.Device, TDeviceEnum::deNone);
    QVERIFY(form.SubscriberList.isEmpty() || form.SubscriberList.size() == entries);

    // The next receiver is taken as usual.
    SimEngine healthy(SimDevice::forModel(TDeviceEnum::deQB5));
    healthy.state().list = exampleList(5);
    PtyServer good(std::move(healthy));
    spec.serial = QStringLiteral("QB5-HEALTHY");
    const int goodHandle = bed.plug(spec);
    QVERIFY2(goodHandle >= 0, qPrintable(bed.error()));
    good.serveFd(bed.masterFd(goodHandle), false);
    QTRY_VERIFY_WITH_TIMEOUT(form.DevicePages->currentWidget() == form.PageQB5 &&
                                 form.SubscriberList.size() == 5,
                             kStepMs);
    QCOMPARE(form.SubscriberList.first().Name, QByteArray("Raum 0"));
    if (!reported.isEmpty())
        qInfo("reported: %s", qPrintable(reported.join(QLatin1String(" | "))));
    good.hangUp();
    bed.unplug(goodHandle);
    QTRY_VERIFY_WITH_TIMEOUT(!form.ComPort.Connected(), kStepMs);
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
