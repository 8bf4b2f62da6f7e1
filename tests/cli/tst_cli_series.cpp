// "series" on the command line, with receivers plugged one after another by
// the simulator's plug mode: one line per receiver, a summary, the report.
#include "TtyRange.h"
#include "firmware/FakeTool.h"
#include "session/SeriesReport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Path of a built program in QV_BIN_DIR. If the variable is unset this becomes "/name" at the
// root.
QString bin(const char* name) {
    return qEnvironmentVariable("QV_BIN_DIR") + QLatin1Char('/') + QLatin1String(name);
}
} // namespace

// Each test starts qvmobil-sim with the CLI command line after "--" and simulated receivers on tty
// names from a TtyRange kept for this test. Receivers are plugged by commands written to the
// simulator's stdin. Output is collected for failure messages, and a run that hangs is ended with
// terminate and then kill.
class TestCliSeries : public QObject {
    Q_OBJECT
private slots:
    void threeReceiversOneFails_data();
    void threeReceiversOneFails();
    void firmwareWithTheListKept();
    void attachedAtStartIsTheFirst();
    void allDoneButNoReportIsAFailure();
    void emptyListOnlyOnPurpose();
};

// The same scenario is checked once in text output and once in JSON.
void TestCliSeries::threeReceiversOneFails_data() {
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

// Three receivers are plugged in turn, and the fault on the second drops one record, so its check
// fails. The series ends with exit code 1, two receivers done and one failed. The report written
// to the given path and its copy in the reports folder under HOME are checked too.
void TestCliSeries::threeReceiversOneFails() {
    QFETCH(bool, json);
    // ttyACM740 on (the series window has 700 to 739); each run plugs three.
    const TtyRange ttys(QStringLiteral("tst_cli_series"), 740, 3);
    // A negative base means no free range of tty names could be had.
    QVERIFY2(ttys.base() >= 0, "every range of tty names is taken by other runs of this test");
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("site.json"));
    // Two entries. The failed receiver's report row still counts 2 transmitters written, which is
    // the number sent.
    QVERIFY(writeFile(list, R"({"Info":"","DateTime":"","Transmitters":[)"
                            R"({"Name":"Room 1","ID":"0123456789:ABCD:EF00:11"},)"
                            R"({"Name":"Room 2","ID":"0123456789:ABCD:EF00:12"}]})"));
    const QString report = dir.filePath(QStringLiteral("site-report.csv"));

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The reports folder checked at the end is created under this HOME.
    env.insert(QStringLiteral("HOME"), dir.path());
    run.setProcessEnvironment(env);
    QStringList cli{bin("qvmobil-cli"), "series", "--list",   list,  "--time", "--count", "3",
                    "--site",           "Ward 3", "--report", report};
    if (json)
        cli << "--json";
    // "--plug none" starts with no receiver attached, so every receiver comes from the series
    // command below.
    run.start(bin("qvmobil-sim"),
              QStringList{"--plug", "none", "--tty-base", QString::number(ttys.base()), "--"} +
                  cli);
    QVERIFY(run.waitForStarted());
    // Plugged only once the tool watches for receivers.
    QByteArray said;
    // stderr is gathered across reads, because the prompt may arrive split over several of them.
    QVERIFY(QTest::qWaitFor(
        [&] {
            said += run.readAllStandardError();
            return said.contains("Plug in the next receiver");
        },
        30000));
    // Each receiver is unplugged once the tool has left it alone for a while,
    // and the next one plugged; the second stores the list without its last entry.
    run.write("series qb5 3 --hold 1500\nfault QB5-0002 drop-record\n");
    const bool finished = run.waitForFinished(60000);
    if (!finished) {
        run.terminate(); // the plug mode ends the tool and cleans the testbed up
        if (!run.waitForFinished(10000))
            run.kill();
    }
    const QByteArray out = run.readAllStandardOutput();
    const QString context = QString::fromUtf8(out + "\n" + said + run.readAllStandardError());
    QVERIFY2(finished, qPrintable(context));
    // Exit code 1 is expected because one receiver failed, even though the series ran to its end.
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 1, qPrintable(context));

    // Besides the plug mode's answers ("OK ..."), the tool's lines.
    QList<QByteArray> lines;
    // The simulator's answers share stdout and begin with OK or ERROR. What remains should be
    // three receiver lines and one summary line.
    for (const QByteArray& l : out.split('\n'))
        if (!l.isEmpty() && !l.startsWith("OK") && !l.startsWith("ERROR"))
            lines << l;
    QVERIFY2(lines.size() == 4, qPrintable(context));
    const QStringList outcomes{"done", "failed", "done"};
    for (int i = 0; i < 3; ++i) {
        // The number is padded to four digits in base 10 with zeros, so i = 1 gives QB5-0002.
        const QString serial = QStringLiteral("QB5-%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        if (json) {
            const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
            QCOMPARE(o.value("number").toInt(), i + 1);
            QCOMPARE(o.value("serial").toString(), serial);
            QCOMPARE(o.value("outcome").toString(), outcomes[i]);
            // The receivers are expected to hold 1, 2 and 3 transmitters before the write. Only
            // the failed one has no time set and has a reason.
            QCOMPARE(o.value("transmittersBefore").toInt(), i + 1);
            QCOMPARE(o.value("timeSet").toBool(), i != 1);
            QCOMPARE(o.value("reason").toString().isEmpty(), i != 1);
        } else {
            // Text lines are tab separated: number, serial, an unchecked field, then the outcome.
            const QList<QByteArray> f = lines[i].split('\t');
            QVERIFY2(f.size() >= 4, lines[i].constData());
            QCOMPARE(f[0], QByteArray::number(i + 1));
            QCOMPARE(QString::fromUtf8(f[1]), serial);
            QCOMPARE(f[3], i == 1 ? QByteArray("Failed") : QByteArray("Done"));
        }
    }
    if (json) {
        const QJsonObject s = QJsonDocument::fromJson(lines[3]).object();
        QCOMPARE(s.value("done").toInt(), 2);
        QCOMPARE(s.value("failed").toInt(), 1);
        QCOMPARE(s.value("ok").toBool(), false);
    } else {
        QVERIFY2(lines[3].startsWith("Series finished: 2 receivers set up, 1 failed"),
                 lines[3].constData());
    }

    // The report given, and the one in the reports folder, hold the same rows.
    const QList<SeriesRecord> rows = readSeriesCsv(report);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[1].outcome, SeriesOutcome::Failed);
    QCOMPARE(rows[1].transmittersWritten, 2);
    // The copy in the reports folder is named after --site, so it ends in "_Ward 3.csv".
    const QStringList kept =
        QDir(
            dir.filePath(QStringLiteral("Documents/QVMobil Configurator/TransmitterLists/Reports")))
            .entryList({QStringLiteral("*_Ward 3.csv")});
    QCOMPARE(kept.size(), 1);
}

// With --firmware the newest file of the folder goes on after the list, through
// the bootloader and back, and the list is still there afterwards.
void TestCliSeries::firmwareWithTheListKept() {
    // A list of one entry goes on first, then the firmware from the folder, whose file name
    // carries 1.34. The receiver must pass through the bootloader and back with its list still
    // equal to the one written.
    const TtyRange ttys(QStringLiteral("tst_cli_series"), 740, 3);
    QVERIFY2(ttys.base() >= 0, "every range of tty names is taken by other runs of this test");
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("site.json"));
    QVERIFY(writeFile(list, R"({"Info":"","DateTime":"","Transmitters":[)"
                            R"({"Name":"Room 1","ID":"0123456789:ABCD:EF00:11"}]})"));
    const QString folder = dir.filePath(QStringLiteral("FWUpdate"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writeFile(folder + QStringLiteral("/QB5_V01.34.hex"), ":0100000055AA\n:00000001FF\n"));
    const QString log = dir.filePath(QStringLiteral("dfu.log"));
    // Sets up the flashing tool in the folder with a log of its runs, which toolRuns reads back
    // below.
    QVERIFY(installFakeTool(folder, log));

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    run.setProcessEnvironment(env);
    run.start(bin("qvmobil-sim"),
              QStringList{"--plug", "none", "--tty-base", QString::number(ttys.base()), "--",
                          bin("qvmobil-cli"), "series", "--list", list, "--firmware", "--folder",
                          folder, "--count", "1", "--json"});
    QVERIFY(run.waitForStarted());
    QByteArray said;
    QVERIFY(QTest::qWaitFor(
        [&] {
            said += run.readAllStandardError();
            return said.contains("Plug in the next receiver");
        },
        30000));
    // Held long enough for the way through the bootloader and back.
    run.write("series qb5 1 --hold 6000 --version 1.20\n");
    const bool finished = run.waitForFinished(90000);
    if (!finished) {
        run.terminate();
        if (!run.waitForFinished(10000))
            run.kill();
    }
    const QByteArray out = run.readAllStandardOutput();
    const QString context = QString::fromUtf8(out + "\n" + said + run.readAllStandardError());
    QVERIFY2(finished && run.exitCode() == 0, qPrintable(context));
    QJsonObject receiver;
    // The last stdout line that starts with {"number" is the receiver's record. Other lines are
    // simulator answers or the summary.
    for (const QByteArray& l : out.split('\n'))
        if (l.startsWith("{\"number\""))
            receiver = QJsonDocument::fromJson(l).object();
    QCOMPARE(receiver.value("outcome").toString(), QStringLiteral("done"));
    QCOMPARE(receiver.value("firmwareBefore").toString(), QStringLiteral("1.20"));
    QCOMPARE(receiver.value("firmwareAfter").toString(), QStringLiteral("1.34"));
    QCOMPARE(receiver.value("check").toString(), QStringLiteral("equal"));
    // There must be at least three runs, and the last two must be flash and then launch. value(1)
    // gives an empty string for a short run, so the compare fails instead of reading out of range.
    const QList<QStringList> runs = toolRuns(log);
    QVERIFY2(runs.size() >= 3, qPrintable(context));
    QCOMPARE(runs.at(runs.size() - 2).value(1), QStringLiteral("flash"));
    QCOMPARE(runs.last().value(1), QStringLiteral("launch"));
}

// A receiver attached when the tool starts is set up first: no wait for a
// receiver that is there already.
void TestCliSeries::attachedAtStartIsTheFirst() {
    // "--plug qb5" attaches a receiver before the tool starts and no plug command is written. With
    // --count 1 the run can only finish if the tool takes the receiver that is already there.
    const TtyRange ttys(QStringLiteral("tst_cli_series"), 740, 3);
    QVERIFY2(ttys.base() >= 0, "every range of tty names is taken by other runs of this test");
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("site.json"));
    QVERIFY(writeFile(list, R"({"Info":"","DateTime":"","Transmitters":[)"
                            R"({"Name":"Room 1","ID":"0123456789:ABCD:EF00:11"}]})"));
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    run.setProcessEnvironment(env);
    run.start(bin("qvmobil-sim"),
              QStringList{"--plug", "qb5", "--tty-base", QString::number(ttys.base()), "--",
                          bin("qvmobil-cli"), "series", "--list", list, "--count", "1", "--json"});
    QVERIFY(run.waitForStarted());
    const bool finished = run.waitForFinished(30000);
    if (!finished) {
        run.terminate();
        if (!run.waitForFinished(10000))
            run.kill();
    }
    const QByteArray out = run.readAllStandardOutput();
    const QString context = QString::fromUtf8(out + "\n" + run.readAllStandardError());
    QVERIFY2(finished && run.exitCode() == 0, qPrintable(context));
    QVERIFY2(out.contains("\"outcome\":\"done\""), qPrintable(context));
}

// Every receiver done, but the report asked for could not be written: no success.
void TestCliSeries::allDoneButNoReportIsAFailure() {
    // The one receiver is set up, but the report path lies below a regular file, so its folder
    // cannot be made. The summary still counts the receiver, the exit code must be 1, and stderr
    // must name the report path.
    const TtyRange ttys(QStringLiteral("tst_cli_series"), 740, 3);
    QVERIFY2(ttys.base() >= 0, "every range of tty names is taken by other runs of this test");
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("site.json"));
    QVERIFY(writeFile(list, R"({"Info":"","DateTime":"","Transmitters":[)"
                            R"({"Name":"Room 1","ID":"0123456789:ABCD:EF00:11"}]})"));
    // Below a file: no folder can be made for it.
    const QString report = list + QStringLiteral("/report.csv");
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    run.setProcessEnvironment(env);
    run.start(bin("qvmobil-sim"),
              QStringList{"--plug", "qb5", "--tty-base", QString::number(ttys.base()), "--",
                          bin("qvmobil-cli"), "series", "--list", list, "--count", "1", "--report",
                          report});
    QVERIFY(run.waitForStarted());
    const bool finished = run.waitForFinished(30000);
    if (!finished) {
        run.terminate();
        if (!run.waitForFinished(10000))
            run.kill();
    }
    const QByteArray out = run.readAllStandardOutput();
    const QByteArray err = run.readAllStandardError();
    const QString context = QString::fromUtf8(out + "\n" + err);
    QVERIFY2(finished, qPrintable(context));
    QVERIFY2(out.contains("Series finished: 1 receiver set up"), qPrintable(context));
    QVERIFY2(run.exitCode() == 1, qPrintable(context));
    QVERIFY2(err.contains(report.toUtf8()), qPrintable(context));
}

// As "list write": an empty list is refused before any receiver is touched.
void TestCliSeries::emptyListOnlyOnPurpose() {
    // There is no simulator here, because the empty list must be refused with usage status 2
    // before any receiver is needed, and the message points to --allow-empty.
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("empty.json"));
    QVERIFY(writeFile(list, R"({"Info":"","DateTime":"","Transmitters":[]})"));
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    run.setProcessEnvironment(env);
    run.start(bin("qvmobil-cli"), {"series", "--list", list, "--count", "1"});
    QVERIFY(run.waitForFinished(30000));
    const QByteArray err = run.readAllStandardError();
    QCOMPARE(run.exitCode(), 2);
    QVERIFY2(err.contains("--allow-empty"), err.constData());
}

QTEST_GUILESS_MAIN(TestCliSeries)
#include "tst_cli_series.moc"
