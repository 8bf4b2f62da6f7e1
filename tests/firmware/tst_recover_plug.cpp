// The command line against qvmobil-sim's plug mode (a umockdev testbed): a
// device left in its bootloader by an interrupted update is recovered with
// "qvmobil-cli recover", and "flash" brings a receiver's list through an
// update whose EEPROM run clears it. The stand-in tool plays the bootloader.
#include "FakeTool.h"
#include "TtyRange.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString bin(const char* name) {
    return qEnvironmentVariable("QV_BIN_DIR") + QLatin1Char('/') + QLatin1String(name);
}

const QByteArray kList = R"([{"Name": "Zimmer 101", "ID": "0123456789:ABCD:EF00:11"},
 {"Name": "Zimmer 102", "ID": "0123456789:ABCD:EF00:12"},
 {"Name": "Flur", "ID": "0123456789:ABCD:EF00:13"}])";

struct Run {
    int status = -1;
    QJsonObject o;
    QString context;
};
} // namespace

class TestRecoverPlug : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void recover_data();
    void recover();
    void flashKeepsTheList_data();
    void flashKeepsTheList();

private:
    // ttys: how many tty names the run may hand out (a device and its return).
    Run cli(const QStringList& plug, const QStringList& command, int ttys);
    int nextTty(int count);

    std::unique_ptr<TtyRange> ttys_;
    int used_ = 0;
    std::unique_ptr<QTemporaryDir> dir_;
    QString folder_, log_;
};

void TestRecoverPlug::initTestCase() {
    // ttyACM480 to 499: two ranges of ten, one per run of this test.
    ttys_ = std::make_unique<TtyRange>(QStringLiteral("tst_recover_plug"), 480, 2);
    QVERIFY2(ttys_->base() >= 0, "both tty ranges of this test are taken");
}

void TestRecoverPlug::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    folder_ = dir_->filePath(QStringLiteral("FWUpdate"));
    QVERIFY(QDir().mkpath(folder_));
    log_ = dir_->filePath(QStringLiteral("dfu.log"));
    QVERIFY(installFakeTool(folder_, log_));
    for (const char* f : {"QB5_V01.34.hex", "QA5_V01.40.hex", "QB5_V01.34.eep"})
        QVERIFY(writeFile(folder_ + QLatin1Char('/') + QLatin1String(f), ":0100000055AA\n:00000001FF\n"));
    QVERIFY(
        writeFile(folder_ + QStringLiteral("/QB5_V01.34.xxx"), "[eeprom]\nMinFirmware=V01.30\n"));
    QVERIFY(writeFile(dir_->filePath(QStringLiteral("list.json")), kList));
}

int TestRecoverPlug::nextTty(int count) {
    const int base = ttys_->base() + used_;
    used_ += count;
    return used_ <= 10 ? base : -1;
}

Run TestRecoverPlug::cli(const QStringList& plug, const QStringList& command, int ttys) {
    Run r;
    const int base = nextTty(ttys);
    if (base < 0) {
        r.context = QStringLiteral("out of ttys");
        return r;
    }
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir_->path());
    env.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
    run.setProcessEnvironment(env);
    run.start(bin("qvmobil-sim"), plug +
                                      QStringList{"--tty-base", QString::number(base), "--",
                                                  bin("qvmobil-cli"), "--json"} +
                                      command + QStringList{"--folder", folder_});
    if (!run.waitForFinished(120000))
        run.kill();
    const QByteArray out = run.readAllStandardOutput();
    r.status = run.exitCode();
    r.o = QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
    r.context = QString::fromUtf8(out + "\n" + run.readAllStandardError());
    return r;
}

void TestRecoverPlug::recover_data() {
    QTest::addColumn<QStringList>("plug");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // in the error; empty on success
    const QStringList waiting{"--plug", "qb5", "--in-bootloader", "--version", "1.20"};
    QTest::newRow("receiver left in its bootloader")
        << waiting << QStringList{"recover", "--file", "QB5_V01.34.hex"} << 0 << "";
    QTest::newRow("a transmitter's firmware for the receiver's controller")
        << waiting << QStringList{"recover", "--file", "QA5_V01.40.hex"} << 2
        << "firmware of the QA5, but the device in the bootloader has the controller "
           "atxmega128A3U (QB5)";
    QTest::newRow("no device in its bootloader")
        << QStringList{"--plug", "qb5"} << QStringList{"recover", "--file", "QB5_V01.34.hex"} << 3
        << "No device waits in its USB bootloader.";
    QTest::newRow("no file given") << waiting << QStringList{"recover"} << 2 << "Usage: recover";
    QTest::newRow("file missing") << waiting << QStringList{"recover", "--file", "QB5_V09.99.hex"}
                                  << 2 << "does not exist";
}

void TestRecoverPlug::recover() {
    QFETCH(QStringList, plug);
    QFETCH(QStringList, command);
    QFETCH(int, status);
    QFETCH(QString, said);
    // Only a device that comes back or is plugged as itself takes a tty.
    const Run r = cli(plug, command, status == 0 || status == 3 ? 1 : 0);
    QVERIFY2(r.status == status, qPrintable(r.context));
    const QList<QStringList> runs = toolRuns(log_);
    if (status != 0) {
        QVERIFY2(r.o.value("error").toString().contains(said), qPrintable(r.context));
        QCOMPARE(runs, QList<QStringList>{}); // the device was not touched
        return;
    }
    // No "*U" and no wait: the bootloader is written at once, then launched,
    // and the receiver comes back with the version of the file.
    QCOMPARE(r.o.value("newVersion").toString(), QStringLiteral("1.34"));
    QCOMPARE(r.o.value("controller").toString(), QStringLiteral("atxmega128A3U"));
    const QString image = folder_ + QStringLiteral("/QB5_V01.34.hex");
    const QList<QStringList> expected{{"--version"},
                                      {"--targets"},
                                      {"atxmega128A3U", "flash", "--force",
                                       "--suppress-bootloader-mem", "--suppress-validation", image},
                                      {"atxmega128A3U", "launch", "--no-reset"}};
    QCOMPARE(imagesByName(runs), imagesByName(expected));
}

void TestRecoverPlug::flashKeepsTheList_data() {
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<int>("restored"); // entries on the receiver afterwards
    QTest::newRow("list written back after the EEPROM run") << QStringList{} << 3;
    QTest::newRow("--no-list: neither kept nor written back") << QStringList{"--no-list"} << 0;
}

// The stand-in tool's EEPROM run empties the simulated receiver's list, as a
// real EEPROM image does; the state file shows what the receiver holds.
void TestRecoverPlug::flashKeepsTheList() {
    QFETCH(QStringList, extra);
    QFETCH(int, restored);
    const QString state = dir_->filePath(QStringLiteral("state.json"));
    const Run r = cli({"--plug", "qb5", "--version", "1.20", "--list",
                       dir_->filePath(QStringLiteral("list.json")), "--state", state},
                      QStringList{"flash"} + extra, 2);
    QVERIFY2(r.status == 0, qPrintable(r.context));
    QCOMPARE(r.o.value("newVersion").toString(), QStringLiteral("1.34"));
    QVERIFY(r.o.value("eeprom").toBool());
    QFile f(state);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject s = QJsonDocument::fromJson(f.readAll()).object();
    QCOMPARE(s.value("list").toArray().size(), restored);
    const QDir backups(dir_->filePath(QStringLiteral("Documents/QVMobil Configurator/"
                                                     "TransmitterLists/Backups")));
    const QStringList kept = backups.entryList({QStringLiteral("*_before-firmware.json")});
    if (restored == 0) {
        QVERIFY(kept.isEmpty());
        QVERIFY(!r.o.contains("listRestored"));
        return;
    }
    QCOMPARE(kept.size(), 1);
    QCOMPARE(r.o.value("listCount").toInt(), 3);
    QVERIFY(r.o.value("listRestored").toBool());
    QVERIFY2(r.o.value("listBackup").toString().endsWith(kept.first()), qPrintable(r.context));
}

QTEST_GUILESS_MAIN(TestRecoverPlug)
#include "tst_recover_plug.moc"
