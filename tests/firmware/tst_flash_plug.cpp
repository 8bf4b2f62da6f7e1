// The whole update end to end: a simulated device in qvmobil-sim's plug mode
// (a umockdev testbed), "qvmobil-cli flash" inside it with the real discovery
// and link, and the stand-in dfu-programmer in the firmware folder. The
// device leaves for its bootloader on "*U", the tool writes and launches, and
// the device comes back with the new version.
#include "FakeTool.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// ttyACM200 to 229 are this test's: each case uses three (the device, its
// return after the launch, one spare).
constexpr int kFirstTty = 200;

QString bin(const char* name) {
    return qEnvironmentVariable("QV_BIN_DIR") + QLatin1Char('/') + QLatin1String(name);
}
} // namespace

class TestFlashPlug : public QObject {
    Q_OBJECT
private slots:
    void flashThroughTheBootloader_data();
    void flashThroughTheBootloader();
};

void TestFlashPlug::flashThroughTheBootloader_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("image");       // the file in the folder
    QTest::addColumn<QStringList>("extra");   // more flash arguments
    QTest::addColumn<QStringList>("toolEnv"); // KEY=VALUE for the fake tool
    QTest::addColumn<bool>("withEeprom");     // .eep and an information file demanding it
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("target");     // the target word of every run; empty: none
    QTest::addColumn<QStringList>("runs");   // the commands after --version and --targets
    QTest::addColumn<QString>("said");       // in the log or the error
    QTest::addColumn<QString>("newVersion"); // the version the device comes back with

    QTest::newRow("receiver") << "qb5"
                              << "QB5_V01.34.hex" << QStringList{} << QStringList{} << false << 0
                              << "atxmega128A3U" << QStringList{"flash", "launch"}
                              << "Writing ROM.; ]  Success; Reset...."
                              << "1.34";
    QTest::newRow("transmitter with EEPROM")
        << "qa5"
        << "QA5_V01.40.hex" << QStringList{} << QStringList{} << true << 0 << "atxmega64A3U"
        << QStringList{"flash", "eeprom", "launch"}
        << "Writing ROM.; Writing EEPROM.; ]  Success; Reset...."
        << "1.40";
    QTest::newRow("failing flash run")
        << "qb5"
        << "QB5_V01.34.hex" << QStringList{} << QStringList{"QV_FAKE_DFU_FAIL=flash"} << false << 6
        << "atxmega128A3U" << QStringList{"flash"}
        << "Update failed while writing: The update failed while writing. The QB5 waits in its "
           "bootloader; dfu-programmer ended with status 6: Memory write error, use debug "
           "for more info."
        << "1.20";
    QTest::newRow("tool too old") << "qb5"
                                  << "QB5_V01.34.hex" << QStringList{}
                                  << QStringList{"QV_FAKE_DFU_VERSION=0.6.1"} << false << 4 << ""
                                  << QStringList{} << "version 0.6.1; version 0.7.2"
                                  << "";
    QTest::newRow("QD5 unknown to the tool")
        << "qd5"
        << "QD5_V01.34.hex" << QStringList{} << QStringList{} << false << 4 << "" << QStringList{}
        << "can't flash this device"
        << "";
    // "Updated" only with the release's version back.
    QTest::newRow("the device comes back with its old version")
        << "qb5"
        << "QB5_V01.34.hex" << QStringList{} << QStringList{"QV_FAKE_DFU_REPORTS=1.20"} << false
        << 9 << "atxmega128A3U" << QStringList{"flash", "launch"}
        << "Written, but the device runs V1.20: Firmware V01.34 was written and started, but the "
           "QB5 reports firmware V1.20."
        << "1.20";
    // Another model's firmware is refused before anything is asked of the tool.
    QTest::newRow("another model's file")
        << "qb5"
        << "QA5_V01.40.hex" << QStringList{"--file", "QA5_V01.40.hex"} << QStringList{} << false
        << 2 << "" << QStringList{}
        << "The file QA5_V01.40.hex is a firmware of the QA5, not of the attached QB5"
        << "";
    QTest::newRow("file name with blanks, quotes and a semicolon")
        << "qb5"
        << "QB5_V01.34 \"new\"; rm -f x.hex"
        << QStringList{"--file", "QB5_V01.34 \"new\"; rm -f x.hex"} << QStringList{} << false << 0
        << "atxmega128A3U" << QStringList{"flash", "launch"}
        << "Writing ROM.; ]  Success; Reset...."
        << "1.34";
}

void TestFlashPlug::flashThroughTheBootloader() {
    QFETCH(QString, model);
    QFETCH(QString, image);
    QFETCH(QStringList, extra);
    QFETCH(QStringList, toolEnv);
    QFETCH(bool, withEeprom);
    QFETCH(int, status);
    QFETCH(QString, target);
    QFETCH(QStringList, runs);
    QFETCH(QString, said);
    QFETCH(QString, newVersion);
    static int ttyBase = kFirstTty;
    const int base = ttyBase;
    ttyBase += 3;
    QVERIFY(base + 2 < kFirstTty + 30);

    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("FWUpdate"));
    QVERIFY(QDir().mkpath(folder));
    const QString imagePath = folder + QLatin1Char('/') + image;
    QVERIFY(writeFile(imagePath, ":0100000055AA\n:00000001FF\n"));
    if (withEeprom) {
        QVERIFY(writeFile(folder + QLatin1Char('/') + image.chopped(4) + QStringLiteral(".eep"),
                          ":0100000055AA\n:00000001FF\n"));
        QVERIFY(writeFile(folder + QLatin1Char('/') + image.chopped(4) + QStringLiteral(".xxx"),
                          "[eeprom]\nMinFirmware=V01.30\n"));
    }
    QMap<QString, QString> env;
    for (const QString& kv : toolEnv)
        env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    const QString log = dir.filePath(QStringLiteral("dfu.log"));
    QVERIFY(installFakeTool(folder, log, env));

    QProcess run;
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    penv.insert(QStringLiteral("HOME"), dir.path());
    run.setProcessEnvironment(penv);
    run.start(bin("qvmobil-sim"),
              QStringList{"--plug", model, "--version", "1.20", "--tty-base", QString::number(base),
                          "--", bin("qvmobil-cli"), "--json", "flash", "--folder", folder} +
                  extra);
    QVERIFY(run.waitForFinished(120000));
    const QByteArray out = run.readAllStandardOutput();
    const QByteArray err = run.readAllStandardError();
    const QString context = QString::fromUtf8(out + "\n" + err);
    QVERIFY2(run.exitCode() == status, qPrintable(context));
    const QJsonObject o = QJsonDocument::fromJson(out.trimmed().split('\n').last()).object();
    if (status == 2) { // refused: the tool is not even asked
        QVERIFY2(o.value("error").toString().contains(said), qPrintable(context));
        QVERIFY(toolRuns(log).isEmpty());
        return;
    }
    QCOMPARE(o.value("success").toBool(), status == 0);
    // Only a device left in its bootloader must stay attached.
    QCOMPARE(o.value("unplugSafe").toBool(), status != 6);
    const QString shown = o.value("error").toString() + QLatin1Char('\n') +
                          o.value("log").toVariant().toStringList().join(QLatin1Char('\n'));
    if (status == 0 || status == 9)
        QCOMPARE(o.value("newVersion").toString(), newVersion);
    else
        QVERIFY2(!shown.contains(QLatin1String("Update completed successfully!")),
                 qPrintable(shown));
    for (const QString& part : said.split(QStringLiteral("; ")))
        QVERIFY2(shown.contains(part), qPrintable(part + QLatin1Char('\n') + context));

    // The tool is asked first; every later run names the controller recorded
    // before the device left, though discovery changed the device's record
    // meanwhile, and each path is one argument without added quotes.
    QList<QStringList> got = toolRuns(log);
    QVERIFY2(got.size() >= 1, qPrintable(context));
    QCOMPARE(got.takeFirst(), QStringList{"--version"});
    if (!runs.isEmpty() || model == QLatin1String("qd5"))
        QCOMPARE(got.takeFirst(), QStringList{"--targets"});
    QList<QStringList> expected;
    for (const QString& r : runs) {
        if (r == QLatin1String("flash"))
            expected << QStringList{
                target,   "flash", "--force", "--suppress-bootloader-mem", "--suppress-validation",
                imagePath};
        else if (r == QLatin1String("eeprom"))
            expected << QStringList{target,
                                    "flash",
                                    "--force",
                                    "--eeprom",
                                    "--suppress-validation",
                                    imagePath.chopped(4) + QStringLiteral(".eep")};
        else
            expected << QStringList{target, "launch", "--no-reset"};
    }
    QCOMPARE(imagesByName(got), imagesByName(expected));
}

QTEST_GUILESS_MAIN(TestFlashPlug)
#include "tst_flash_plug.moc"
