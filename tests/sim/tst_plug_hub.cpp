// "series MODEL N --hub K" in the plug mode: K receivers on one hub at once,
// each at its own USB place with its own device number, seen through udev as
// the program sees them; a receiver's bootloader at the receiver's place, the
// receiver back there after launch; the stand-in tool addressed by bus,address.
#include "TtyRange.h"

#include <QLocalSocket>
#include <QProcess>
#include <QSerialPort>
#include <QSet>
#include <QtTest>
#include <libudev.h>
#include <memory>

namespace {
QString bin(const char* name) {
    return qEnvironmentVariable("QV_BIN_DIR") + QLatin1Char('/') + QLatin1String(name);
}

QString announced(const QByteArray& err, const QString& key) {
    for (const auto& line : QString::fromUtf8(err).split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("qvmobil-sim: ") + key + QLatin1Char(' ')))
            return line.section(QLatin1Char(' '), 2);
    return {};
}

// Every line of the answer to one command, the "OK"/"ERROR" line last.
QStringList ask(QLocalSocket& control, const QString& command) {
    control.write((command + QLatin1Char('\n')).toUtf8());
    QByteArray answer;
    for (int i = 0; i < 100; ++i) {
        if (!control.waitForReadyRead(100))
            continue;
        answer += control.readAll();
        const QStringList lines =
            QString::fromUtf8(answer).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!lines.isEmpty() && answer.endsWith('\n') &&
            (lines.last().startsWith(QLatin1String("OK")) ||
             lines.last().startsWith(QLatin1String("ERROR"))))
            return lines;
    }
    return {QStringLiteral("no answer")};
}

// The "list" line of the entry with that id, split into its words.
QStringList listed(QLocalSocket& control, const QString& id) {
    for (const QString& line : ask(control, QStringLiteral("list")))
        if (line.section(QLatin1Char(' '), 0, 0) == id)
            return line.split(QLatin1Char(' '));
    return {};
}

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
template <class T> using Udev = std::unique_ptr<T, UdevDeleter>;

QString property(udev_device* d, const char* name) {
    return QString::fromUtf8(udev_device_get_property_value(d, name));
}
QString attribute(udev_device* d, const char* name) {
    return QString::fromUtf8(udev_device_get_sysattr_value(d, name)).trimmed();
}

// The USB device above a tty, as the program walks to it: "sysname busnum,devnum
// BUSNUM DEVNUM DEVNAME devpath".
QString usbDeviceOf(const QString& tty) {
    Udev<udev> u(udev_new());
    Udev<udev_device> t(
        udev_device_new_from_subsystem_sysname(u.get(), "tty", tty.toUtf8().constData()));
    if (!t)
        return QStringLiteral("no tty");
    udev_device* d = udev_device_get_parent_with_subsystem_devtype(t.get(), "usb", "usb_device");
    if (!d)
        return QStringLiteral("no usb device");
    return QStringLiteral("%1 %2,%3 %4 %5 %6 %7")
        .arg(QString::fromUtf8(udev_device_get_sysname(d)), attribute(d, "busnum"),
             attribute(d, "devnum"), property(d, "BUSNUM"), property(d, "DEVNUM"),
             property(d, "DEVNAME"), attribute(d, "devpath"));
}

// sysnames of the enumerated usb_device devices.
QStringList usbDevices() {
    Udev<udev> u(udev_new());
    Udev<udev_enumerate> e(udev_enumerate_new(u.get()));
    udev_enumerate_add_match_subsystem(e.get(), "usb");
    udev_enumerate_add_match_property(e.get(), "DEVTYPE", "usb_device");
    udev_enumerate_scan_devices(e.get());
    QStringList names;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
        names << QString::fromUtf8(udev_list_entry_get_name(entry)).section(QLatin1Char('/'), -1);
    }
    names.sort();
    return names;
}
} // namespace

class TestPlugHub : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void hubOfReceivers();
    void holdOnAHub();

private:
    std::unique_ptr<TtyRange> ttys_;
};

void TestPlugHub::initTestCase() {
    // ttyACM880 to 899: two ranges of ten, one per run of this test.
    ttys_ = std::make_unique<TtyRange>(QStringLiteral("tst_plug_hub"), 880, 2);
    QVERIFY2(ttys_->base() >= 0, "both tty ranges of this test are taken");
}

void TestPlugHub::hubOfReceivers() {
    QProcess sim;
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start(bin("qvmobil-sim"), {"--plug", "none", "--tty-base", QString::number(ttys_->base())});
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += sim.readAllStandardError(), !announced(err, "CONTROL").isEmpty()), 10000);
    const QByteArray previousDir = qgetenv("UMOCKDEV_DIR");
    qputenv("UMOCKDEV_DIR", announced(err, "UMOCKDEV_DIR").toUtf8());
    auto restore = qScopeGuard([&] {
        if (previousDir.isEmpty())
            qunsetenv("UMOCKDEV_DIR");
        else
            qputenv("UMOCKDEV_DIR", previousDir);
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            sim.waitForFinished(5000);
        }
    });
    QLocalSocket control;
    control.connectToServer(announced(err, "CONTROL"));
    QVERIFY(control.waitForConnected(5000));

    // Three at once: "<id> <tty> <serial> <place> <bus,address>" each.
    QStringList answer = ask(control, "series qb5 5 --hub 3");
    QCOMPARE(answer.size(), 4);
    QCOMPARE(answer.last(), QStringLiteral("OK 3"));
    QSet<QString> ttys, addresses;
    QString hub;
    for (int k = 1; k <= 3; ++k) {
        const QStringList w = answer[k - 1].split(QLatin1Char(' '));
        QCOMPARE(w.size(), 5);
        QCOMPARE(w[2], QStringLiteral("QB5-%1").arg(k, 4, 10, QLatin1Char('0')));
        if (k == 1)
            hub = w[3].section(QLatin1Char('.'), 0, 0);
        QCOMPARE(w[3], hub + QStringLiteral(".%1").arg(k));
        QVERIFY(w[4].startsWith(QLatin1String("1,")));
        ttys << w[1];
        addresses << w[4];
        // udev sees the place and the number the answer gives.
        const QString devnum = w[4].mid(2);
        QCOMPARE(usbDeviceOf(w[1]),
                 QStringLiteral("%1 %2 001 %3 /dev/bus/usb/001/%3 %4")
                     .arg(w[3], w[4], devnum.rightJustified(3, QLatin1Char('0')), w[3].mid(2)));
    }
    QCOMPARE(ttys.size(), 3);
    QCOMPARE(addresses.size(), 3);
    const QString first = answer[0].section(QLatin1Char(' '), 0, 0);
    QCOMPARE(listed(control, first).mid(6),
             (QStringList{hub + ".1", answer[0].section(QLatin1Char(' '), 4, 4)}));
    // The hub is a USB device of its own; its receivers are listed below it.
    QCOMPARE(usbDevices(), (QStringList{hub, hub + ".1", hub + ".2", hub + ".3"}));

    // The second goes into its bootloader: at its place, with a new number.
    const QStringList second = answer[1].split(QLatin1Char(' '));
    {
        QSerialPort serial(QStringLiteral("/dev/") + second[1]);
        QVERIFY2(serial.open(QIODevice::ReadWrite), qPrintable(serial.errorString()));
        serial.write("*U");
        QVERIFY(serial.waitForBytesWritten(1000));
        QTRY_VERIFY_WITH_TIMEOUT(listed(control, second[0]).value(5) == "in-bootloader", 5000);
    }
    QString boot;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QString& line : ask(control, "list"))
                if (line.section(QLatin1Char(' '), 1, 1) == "bootloader")
                    boot = line;
            return !boot.isEmpty();
        }(),
        5000);
    const QStringList b = boot.split(QLatin1Char(' '));
    QCOMPARE(b.value(2), QStringLiteral("03EB:2FE6"));
    QCOMPARE(b.value(6), second[3]);
    QVERIFY2(!addresses.contains(b.value(7)), qPrintable(boot));
    QCOMPARE(usbDevices(), (QStringList{hub, hub + ".1", hub + ".2", hub + ".3"}));

    // A bootloader of the same identity elsewhere: the stand-in tool addressed
    // to the hub's one launches that one only; a wrong address finds none.
    const QStringList other = ask(control, "bootloader 2fe6");
    QCOMPARE(other.size(), 1);
    const QString otherId = other[0].section(QLatin1Char(' '), 1, 1);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QV_PLUG_CONTROL"), announced(err, "CONTROL"));
    auto tool = [&](const QString& target) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(bin("qvmobil-fake-dfu"), {target, "launch", "--no-reset"});
        p.waitForFinished(20000);
        return QStringLiteral("%1 %2")
            .arg(p.exitCode())
            .arg(QString::fromUtf8(p.readAllStandardError()));
    };
    QCOMPARE(tool("atxmega128A3U:1,126"), QStringLiteral("3 dfu-programmer: no device present.\n"));
    QCOMPARE(tool("atxmega128A3U:0,1"),
             QStringLiteral("2 Unsupported target 'atxmega128A3U:0,1'.\n"));
    QCOMPARE(tool("atxmega128A3U:" + b.value(7)), QStringLiteral("0 "));

    // Back at its place, with a number of its own again.
    QTRY_COMPARE_WITH_TIMEOUT(listed(control, second[0]).value(5), QStringLiteral("attached"),
                              5000);
    const QStringList back = listed(control, second[0]);
    QCOMPARE(back.value(6), second[3]);
    QVERIFY(back.value(7) != second[4] && back.value(7) != b.value(7));
    QVERIFY(back.value(3) != second[1]); // a new tty, as the kernel gives it
    QTRY_COMPARE(usbDeviceOf(back.value(3)).section(QLatin1Char(' '), 0, 1),
                 second[3] + QLatin1Char(' ') + back.value(7));
    QCOMPARE(listed(control, otherId).value(1), QStringLiteral("bootloader"));

    // The next ones on a second hub; then the series is complete.
    answer = ask(control, "next");
    QCOMPARE(answer.size(), 3);
    QCOMPARE(answer.last(), QStringLiteral("OK 2"));
    const QString hub2 = answer[0].section(QLatin1Char(' '), 3, 3).section(QLatin1Char('.'), 0, 0);
    QVERIFY(hub2 != hub);
    QCOMPARE(answer[1].section(QLatin1Char(' '), 2, 3), QStringLiteral("QB5-0005 ") + hub2 + ".2");
    QCOMPARE(ask(control, "next").last(),
             QStringLiteral("ERROR the series is complete: 5 devices"));

    QCOMPARE(ask(control, "quit").last(), QStringLiteral("OK"));
    QVERIFY(sim.waitForFinished(10000));
}

// With --hold each receiver of the hub leaves once the program has done with
// it, whatever its neighbours do; the next ones come when the hub is empty.
void TestPlugHub::holdOnAHub() {
    QProcess sim;
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start(bin("qvmobil-sim"),
              {"--plug", "none", "--tty-base", QString::number(ttys_->base() + 5)});
    QByteArray err;
    QTRY_VERIFY_WITH_TIMEOUT(
        (err += sim.readAllStandardError(), !announced(err, "CONTROL").isEmpty()), 10000);
    const QByteArray previousDir = qgetenv("UMOCKDEV_DIR");
    qputenv("UMOCKDEV_DIR", announced(err, "UMOCKDEV_DIR").toUtf8());
    auto end = qScopeGuard([&] {
        if (previousDir.isEmpty())
            qunsetenv("UMOCKDEV_DIR");
        else
            qputenv("UMOCKDEV_DIR", previousDir);
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            sim.waitForFinished(5000);
        }
    });
    QLocalSocket control;
    control.connectToServer(announced(err, "CONTROL"));
    QVERIFY(control.waitForConnected(5000));

    const QStringList answer = ask(control, "series qb5 4 --hub 2 --hold 200");
    QCOMPARE(answer.size(), 3);
    const QStringList first = answer[0].split(QLatin1Char(' '));
    const QStringList second = answer[1].split(QLatin1Char(' '));
    // Worked on: a list read after the identification.
    auto work = [](const QString& tty) {
        QSerialPort serial(QStringLiteral("/dev/") + tty);
        if (!serial.open(QIODevice::ReadWrite))
            return false;
        serial.write("*r");
        return serial.waitForBytesWritten(1000) && serial.waitForReadyRead(2000);
    };
    QVERIFY(work(first[1]));
    QTRY_VERIFY_WITH_TIMEOUT(listed(control, first[0]).isEmpty(), 5000);
    // Its neighbour, left alone, stays; so nothing new comes.
    QTest::qWait(600);
    QCOMPARE(listed(control, second[0]).value(5), QStringLiteral("attached"));
    QCOMPARE(ask(control, "list").last(), QStringLiteral("OK 1"));

    QVERIFY(work(second[1]));
    QStringList next;
    QTRY_VERIFY_WITH_TIMEOUT((next = ask(control, "list")).last() == QStringLiteral("OK 2"), 5000);
    const QString hub = first[3].section(QLatin1Char('.'), 0, 0);
    for (const QString& line : next.mid(0, 2)) {
        const QStringList w = line.split(QLatin1Char(' '));
        QVERIFY2(w.value(4) == "QB5-0003" || w.value(4) == "QB5-0004", qPrintable(line));
        QVERIFY2(w.value(6).startsWith(QLatin1String("1-")) && !w.value(6).startsWith(hub + '.'),
                 qPrintable(line));
    }
}

QTEST_GUILESS_MAIN(TestPlugHub)
#include "tst_plug_hub.moc"
