// The update end to end with the real dfu-programmer: qvmobil-sim's plug
// mode, "qvmobil-cli flash" and "recover" inside its testbed, no tool in the
// firmware folder, so the program takes the one the build bundles (as an
// installed program takes its own). The device's bootloader is the
// simulator's DFU emulation; afterwards "memory" must show the files' bytes.
#include "MakerImage.h"
#include "TtyRange.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// An unset QV_BIN_DIR yields "/name", so the variable must point at the built programs.
QString bin(const char* name) {
    return qEnvironmentVariable("QV_BIN_DIR") + QLatin1Char('/') + QLatin1String(name);
}

// Returns true only if the file opens and every byte is written; a short write counts as failure.
bool writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

// Builds "name size sha256-hex", the form compared against the simulator's answer to "memory"; for
// the first row this gives "flash 126976 …" because 0x1F000 is 126976.
QString memoryLine(const char* name, const QByteArray& bytes) {
    return QStringLiteral("%1 %2 %3")
        .arg(QLatin1String(name))
        .arg(bytes.size())
        .arg(QString::fromLatin1(
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
}

// Two entries, which matches a listAfter of 2 in the rows that pass this list with --list.
const QByteArray kList = R"([{"Name": "Zimmer 101", "ID": "0123456789:ABCD:EF00:11"},
 {"Name": "Flur", "ID": "0123456789:ABCD:EF00:13"}])";
} // namespace

class TestRealFlashPlug : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void update_data();
    void update();

private:
    // used_ counts the ttys handed out from the reserved range of ten, two per row.
    std::unique_ptr<TtyRange> ttys_;
    int used_ = 0;
};

void TestRealFlashPlug::initTestCase() {
    const QString tool = qEnvironmentVariable("QV_REAL_DFU");
    if (tool.isEmpty() || !QFileInfo(tool).isExecutable())
        QSKIP("no dfu-programmer built from Debian's source package here (scripts/deps builds "
              "it into the cache, the next configure copies it)");
    // ttyACM560 to 579: two ranges of ten, one per run of this test.
    ttys_ = std::make_unique<TtyRange>(QStringLiteral("tst_real_flash_plug"), 560, 2);
    // A negative base means other runs already hold both ranges.
    QVERIFY2(ttys_->base() >= 0, "both tty ranges of this test are taken");
}

void TestRealFlashPlug::update_data() {
    QTest::addColumn<QStringList>("plug");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("image"); // its name; its banner names the same version
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("eeprom"); // bytes of its EEPROM image; 0: none
    QTest::addColumn<QString>("newVersion");
    QTest::addColumn<int>("listAfter"); // entries on the receiver afterwards
    // 0x1F000 bytes is 124 KiB, and the 256-byte EEPROM image comes with an information file that
    // asks for it.
    QTest::newRow("receiver, image close to its flash size, EEPROM, list written back")
        << QStringList{"--plug", "qb5", "--version", "1.20", "--list", "LIST"}
        << QStringList{"flash"} << "QB5_V01.40" << 0x1F000 << 0x100 << "1.40" << 2;
    QTest::newRow("transmitter, image of its full flash")
        << QStringList{"--plug", "qa5", "--version", "1.20"} << QStringList{"flash"} << "QA5_V01.40"
        << 0x10000 << 0 << "1.40" << 0;
    // The device starts in its bootloader, so "recover" writes an odd-sized image of 0x6A31 bytes
    // with no EEPROM.
    QTest::newRow("receiver left in its bootloader, recovered")
        << QStringList{"--plug", "qb5", "--in-bootloader", "--version", "1.20", "--list", "LIST"}
        << QStringList{"recover", "--file", "QB5_V01.34.hex"} << "QB5_V01.34" << 0x6A31 << 0
        << "1.34" << 2;
}

void TestRealFlashPlug::update() {
    QFETCH(QStringList, plug);
    QFETCH(QStringList, command);
    QFETCH(QString, image);
    QFETCH(int, size);
    QFETCH(int, eeprom);
    QFETCH(QString, newVersion);
    QFETCH(int, listAfter);
    // Each row takes two ttys, a device and its return, so a range of ten allows at most five
    // rows.
    QVERIFY(used_ + 2 <= 10);
    const int base = ttys_->base() + used_;
    used_ += 2;

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("FWUpdate"));
    QVERIFY(QDir().mkpath(folder));
    const QByteArray flash = makerImage(image, size, uint32_t(size));
    QVERIFY(writeFile(folder + QLatin1Char('/') + image + QStringLiteral(".hex"), intelHex(flash)));
    // This is built even when no .eep file is written, because every row compares the eeprom
    // memory against it.
    const QByteArray eep = makerImage(QString(), eeprom, 2);
    if (eeprom > 0) {
        QVERIFY(
            writeFile(folder + QLatin1Char('/') + image + QStringLiteral(".eep"), intelHex(eep)));
        QVERIFY(writeFile(folder + QLatin1Char('/') + image + QStringLiteral(".xxx"),
                          "[eeprom]\nMinFirmware=V01.30\n"));
    }
    QVERIFY(writeFile(dir.filePath(QStringLiteral("list.json")), kList));
    // The LIST placeholder becomes the real path; rows without --list are left unchanged.
    plug.replaceInStrings(QStringLiteral("LIST"), dir.filePath(QStringLiteral("list.json")));
    const QString state = dir.filePath(QStringLiteral("state.json"));
    // The simulator keeps its state in this file, and its list is counted at the end.
    plug << QStringLiteral("--state") << state;

    // The command line runs inside the bed; the bed stays until the test has
    // asked for the memories (a minute at most).
    const QString out = dir.filePath(QStringLiteral("out.json"));
    const QString status = dir.filePath(QStringLiteral("status"));
    const QString done = dir.filePath(QStringLiteral("done"));
    // sh -c passes qvmobil-cli as $0. Its JSON goes to QV_OUT and its exit status to QV_STATUS,
    // then the script waits for QV_DONE for at most 600 × 0.1 s = 60 s, which keeps the testbed
    // alive for the memory query. The paths arrive through the environment, so none of them is
    // quoted into the script.
    const QString script =
        QStringLiteral("\"$0\" --json \"$@\" >\"$QV_OUT\"; echo $? >\"$QV_STATUS\"; "
                       "i=0; while [ ! -e \"$QV_DONE\" ] && [ $i -lt 600 ]; do "
                       "sleep 0.1; i=$((i+1)); done");
    QProcess sim;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
    env.insert(QStringLiteral("QV_OUT"), out);
    env.insert(QStringLiteral("QV_STATUS"), status);
    env.insert(QStringLiteral("QV_DONE"), done);
    sim.setProcessEnvironment(env);
    sim.start(bin("qvmobil-sim"), plug +
                                      QStringList{"--tty-base", QString::number(base), "--", "sh",
                                                  "-c", script, bin("qvmobil-cli")} +
                                      command + QStringList{"--folder", folder});
    QVERIFY(sim.waitForStarted());
    // If a check fails and returns early, this still releases the bed and, if needed, kills the
    // simulator, so no process is left behind.
    auto finish = qScopeGuard([&] {
        writeFile(done, "");
        if (!sim.waitForFinished(30000))
            sim.kill();
    });
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(status).size() > 0 || sim.state() == QProcess::NotRunning,
                             120000);
    // If the simulator exits without writing a status, the test fails and shows its stderr.
    QVERIFY2(QFileInfo(status).size() > 0, sim.readAllStandardError().constData());
    sim.write("memory 1\n");
    QByteArray answer;
    // Output arrives in pieces, so it is accumulated until an OK line follows the memory lines, or
    // until the answer starts with ERROR.
    QTRY_VERIFY_WITH_TIMEOUT((answer += sim.readAllStandardOutput()).contains("\nOK ") ||
                                 answer.startsWith("ERROR"),
                             10000);
    // On the normal path the bed is released here, and the test also checks that the simulator
    // then ends.
    finish.dismiss();
    QVERIFY(writeFile(done, ""));
    QVERIFY(sim.waitForFinished(30000));
    QFile o(out);
    QVERIFY(o.open(QIODevice::ReadOnly));
    const QByteArray text = o.readAll();
    // Only the last output line is parsed; anything that is not JSON yields an empty object, so
    // the success check below fails and shows the context.
    const QJsonObject r = QJsonDocument::fromJson(text.trimmed().split('\n').last()).object();
    const QString context = QString::fromUtf8(text + '\n' + sim.readAllStandardError());
    QVERIFY2(r.value("success").toBool(), qPrintable(context));
    QCOMPARE(r.value("newVersion").toString(), newVersion);
    // The bundled tool, not one in the folder ("recover" does not say which).
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/dfu-programmer")));
    // Some commands do not name a tool in their JSON, so the path is checked only when "tool" is
    // present.
    if (r.contains("tool"))
        QVERIFY2(r.value("tool").toString().endsWith(QLatin1String("/dfu-programmer")),
                 qPrintable(context));
    // The controller's memories hold the files' bytes.
    const QStringList lines = QString::fromUtf8(answer).trimmed().split(QLatin1Char('\n'));
    // value() returns an empty string for a missing line, so a short answer fails the comparison
    // instead of reading out of range.
    QCOMPARE(lines.value(0), memoryLine("flash", flash));
    QCOMPARE(lines.value(1), memoryLine("eeprom", eep));
    QFile s(state);
    QVERIFY(s.open(QIODevice::ReadOnly));
    QCOMPARE(QJsonDocument::fromJson(s.readAll()).object().value("list").toArray().size(),
             listAfter);
}

QTEST_GUILESS_MAIN(TestRealFlashPlug)
#include "tst_real_flash_plug.moc"
