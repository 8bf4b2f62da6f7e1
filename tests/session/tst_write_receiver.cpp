// Every write names the unit it was decided for: swapped for another unit
// before the write or while its question is open, nothing reaches the other
// unit, the list stays owed to the one it was meant for, and the refusal
// names that one.
#include "SimHarness.h"
#include "session/DeviceSession.h"
#include "transmitters/ListBackups.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QList<SimListEntry> entries(int n, const QString& name) {
    QList<SimListEntry> list;
    for (int i = 0; i < n; ++i)
        list << SimListEntry::make(QStringLiteral("0123456789:ABCD:EF00:%1").arg(i + 10),
                                   QStringLiteral("%1 %2").arg(name).arg(i));
    return list;
}
} // namespace

class TestWriteReceiver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void rule_data();
    void rule();
    void swappedUnitGetsNothing_data();
    void swappedUnitGetsNothing();
    void sameUnitIsWritten();

private:
    QTemporaryDir home_;
};

void TestWriteReceiver::initTestCase() {
    // The backup folder is blocked below: never the real one.
    QVERIFY(home_.isValid());
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath(QStringLiteral(".config")).toUtf8());
}

void TestWriteReceiver::rule_data() {
    QTest::addColumn<AttachedUnit>("now");
    QTest::addColumn<bool>("same");
    // Decided for: a QB5 V1.34 on ttyACM0 in its first opening, serial
    // number S-1, plugged at 1-1.
    const AttachedUnit a{"ttyACM0", TDeviceEnum::deQB5, 1, 34, "S-1", 1, "1-1", false};
    const auto with = [&](const std::function<void(AttachedUnit&)>& change) {
        AttachedUnit u = a;
        change(u);
        return u;
    };
    QTest::newRow("itself") << a << true;
    QTest::newRow("its serial number on another port, opened again") << with([](AttachedUnit& u) {
        u.port = "ttyACM3";
        u.connection = 7;
    }) << true;
    QTest::newRow("another serial number on its port")
        << with([](AttachedUnit& u) { u.serial = "S-2"; }) << false;
    QTest::newRow("no serial number on its port")
        << with([](AttachedUnit& u) { u.serial.clear(); }) << false;
    QTest::newRow("another model")
        << with([](AttachedUnit& u) { u.device = TDeviceEnum::deQA5; }) << false;
    QTest::newRow("nothing attached") << AttachedUnit{} << false;
    QTest::newRow("shared serial number, its place and version")
        << with([](AttachedUnit& u) { u.serialShared = true; }) << true;
    QTest::newRow("shared serial number, another place") << with([](AttachedUnit& u) {
        u.serialShared = true;
        u.place = "1-2";
    }) << false;
    QTest::newRow("shared serial number, another version") << with([](AttachedUnit& u) {
        u.serialShared = true;
        u.minor = 40;
    }) << false;
    QTest::newRow("shared serial number, no place known") << with([](AttachedUnit& u) {
        u.serialShared = true;
        u.place.clear();
    }) << false;
}

// The one rule, for the decided unit a above.
void TestWriteReceiver::rule() {
    QFETCH(AttachedUnit, now);
    QFETCH(bool, same);
    const AttachedUnit a{"ttyACM0", TDeviceEnum::deQB5, 1, 34, "S-1", 1, "1-1", false};
    QCOMPARE(isUnitDecided(a, now), same);
    QCOMPARE(writeRefusal(a, now).isEmpty(), same);
    if (!same)
        QVERIFY2(writeRefusal(a, now).contains(QStringLiteral("S-1")),
                 qPrintable(writeRefusal(a, now)));
    // Without serial numbers only its port in the same opening is it.
    AttachedUnit bare = a, bareNow = a;
    bare.serial.clear();
    bareNow.serial.clear();
    QVERIFY(isUnitDecided(bare, bareNow));
    bareNow.connection = 2;
    QVERIFY(!isUnitDecided(bare, bareNow));
    QVERIFY(writeRefusal(bare, bareNow).contains(QStringLiteral("ttyACM0")));
}

void TestWriteReceiver::swappedUnitGetsNothing_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("moment"); // before the call, or while its question is open
    // "serial": another unit on another port; "none": another unit on the
    // same tty name, no serial numbers; "shared": both report one serial
    // number, plugged in different places.
    QTest::addColumn<QString>("serials");
    const QStringList paths{"list", "date", "reset", "infrared", "find"};
    for (const QString serials : {"serial", "none", "shared"})
        for (const QString& path : paths) {
            QTest::addRow("%s before, %s", qPrintable(path), qPrintable(serials))
                << path << "before" << serials;
            if (path == QLatin1String("list"))
                QTest::addRow("%s while asked, %s", qPrintable(path), qPrintable(serials))
                    << path << "question" << serials;
        }
}

void TestWriteReceiver::swappedUnitGetsNothing() {
    QFETCH(QString, path);
    QFETCH(QString, moment);
    QFETCH(QString, serials);
    const TDeviceEnum model =
        path == QLatin1String("infrared") ? TDeviceEnum::deQA5 : TDeviceEnum::deQB5;
    SimHarness a(model);
    a.setList(entries(2, QStringLiteral("A")));
    SimHarness b(model);
    b.setList(entries(3, QStringLiteral("B")));

    // Without serial numbers the other unit comes on the first one's tty name.
    const bool samePort = serials == QLatin1String("none");
    bool swapped = false;
    DeviceSession session;
    QTemporaryDir firmware;
    session.firmwareFolder = firmware.path();
    session.findAttached = [&] {
        QList<AttachedDevice> all;
        if (serials == QLatin1String("none"))
            return all;
        AttachedDevice da, db;
        da.portName = QFileInfo(a.portPath()).fileName();
        db.portName = QFileInfo(b.portPath()).fileName();
        const bool shared = serials == QLatin1String("shared");
        da.serial = QStringLiteral("QB5-A-0001");
        db.serial = shared ? da.serial : QStringLiteral("QB5-B-0002");
        da.place = QStringLiteral("1-1");
        db.place = QStringLiteral("1-2");
        return all << da << db;
    };
    session.Connection.setPortItems({a.portPath(), b.portPath()});
    session.Connection.selectPort(int(session.Connection.portItems().indexOf(a.portPath())));
    session.Connection.portListChange();
    QVERIFY(session.ComPort.Connected());
    const DeviceSession::Unit decided = session.attachedUnit();
    SimHarness& other = samePort ? a : b;

    const auto swap = [&] {
        session.ComPort.Close();
        if (samePort) // another receiver on the same socket
            a.setList(entries(3, QStringLiteral("B")));
        else
            session.ComPort.setPort(b.portPath());
        session.ComPort.Open();
        swapped = true;
        other.clearReceived(); // its identification is no write
    };
    // A copy that can't be kept brings the question.
    const QString backups = listBackupFolder();
    QVERIFY(QDir(backups).removeRecursively());
    QFile blocker(QDir::cleanPath(backups));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto unblock = qScopeGuard([&] { QFile::remove(QDir::cleanPath(backups)); });
    int asked = 0;
    session.writeWithoutCopy = [&](const QString&) {
        ++asked;
        if (moment == QLatin1String("question"))
            swap();
        return true;
    };
    if (moment == QLatin1String("before"))
        swap();

    QSignalSpy refused(&session, &DeviceSession::writeRefused);
    QSignalSpy owed(&session, &DeviceSession::listNotWritten);
    const TSubscriberList list{{"0123456789:ABCD:EF00:99", "Neu"}};
    bool ok = true;
    if (path == QLatin1String("list")) {
        const CheckedWriteResult r = session.SendCallerList(list, decided);
        ok = r.sent;
        QVERIFY(r.refused);
        QCOMPARE(r.error, session.lastRefusal());
        QCOMPARE(owed.size(), 1);
        QCOMPARE(owed.at(0).at(0).value<TSubscriberList>(), list);
        QCOMPARE(owed.at(0).at(1).value<AttachedUnit>().serial, decided.serial);
        QCOMPARE(asked, moment == QLatin1String("question") ? 1 : 0);
    } else if (path == QLatin1String("date")) {
        ok = session.SendDateTime(decided).has_value();
    } else if (path == QLatin1String("reset")) {
        ok = session.ResetSettings(decided);
    } else if (path == QLatin1String("infrared")) {
        ok = session.WriteIRCode(decided, IrSetting::Code3);
    } else {
        ok = session.FindTransmitter(decided);
    }
    QVERIFY(swapped);
    QVERIFY(!ok);
    QCOMPARE(refused.size(), 1);
    // Nothing at all reached the unit attached now.
    QCOMPARE(other.frames(), QList<QByteArray>{});
    QCOMPARE(other.list().size(), 3);
    const QString text = session.lastRefusal();
    QVERIFY2(text.contains(serials == QLatin1String("none") ? decided.text() : decided.serial),
             qPrintable(text));
}

// The rule lets through what it was decided for: the same unit, also after
// its port was opened again when it has a serial number.
void TestWriteReceiver::sameUnitIsWritten() {
    SimHarness a(TDeviceEnum::deQB5);
    a.setList(entries(2, QStringLiteral("A")));
    DeviceSession session;
    QTemporaryDir firmware;
    session.firmwareFolder = firmware.path();
    session.findAttached = [&] {
        AttachedDevice d;
        d.portName = QFileInfo(a.portPath()).fileName();
        d.serial = QStringLiteral("QB5-A-0001");
        return QList<AttachedDevice>{d};
    };
    session.Connection.setPortItems({a.portPath()});
    session.choosePort(0);
    const DeviceSession::Unit decided = session.attachedUnit();
    session.ComPort.Close();
    session.ComPort.Open();
    const TSubscriberList list{{"0123456789:ABCD:EF00:99", "Neu"}};
    const CheckedWriteResult r = session.SendCallerList(list, decided);
    QVERIFY2(r.sent, qPrintable(r.error));
    QCOMPARE(a.list().size(), 1);
    QVERIFY(session.SendDateTime(decided).has_value());
}

QTEST_GUILESS_MAIN(TestWriteReceiver)
#include "tst_write_receiver.moc"
