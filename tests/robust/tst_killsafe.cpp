// A program killed in the middle of writing a file leaves the previous file
// whole: never half of it, never an empty one.
#include "settings/SettingsStore.h"
#include "transmitters/TransmitterListFile.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

// Checks that a program killed while writing a file leaves one complete version of it. Each test
// first writes a known complete file, then runs 25 rounds. In each round it starts killwriter from
// QV_BIN_DIR, which keeps rewriting the file with alternating 'a' and 'b' contents, waits for its
// start line, sleeps a random 5 to 79 ms and sends SIGKILL. It then reads the file back and
// requires one whole version of it.
class TestKillSafe : public QObject {
    Q_OBJECT
private slots:
    void settingsSurviveAKill();
    void listFileSurvivesAKill();
};

void TestKillSafe::settingsSurviveAKill() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Config.ini"));
    {
        SettingsStore first(path);
        QVERIFY(
            first.writeValues({{QStringLiteral("Language"), QStringLiteral("a")},
                               {QStringLiteral("Payload"), QString(200000, QLatin1Char('a'))}}));
    }
    const QString writer = qEnvironmentVariable("QV_BIN_DIR") + QStringLiteral("/killwriter");
    int kills = 0;
    for (int round = 0; round < 25; ++round) {
        QProcess p;
        p.start(writer, {QStringLiteral("settings"), path});
        QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
        // killwriter prints "ready" just before its first write, so the random delay counts from
        // there.
        QVERIFY(p.waitForReadyRead(10000));
        QTest::qWait(int(QRandomGenerator::global()->bounded(5, 80)));
        // A writer that is no longer running has already returned by itself, and killwriter only
        // does that when a write fails.
        const bool killed = p.state() == QProcess::Running;
        if (killed) {
            ::kill(pid_t(p.processId()), SIGKILL);
            ++kills;
        }
        QVERIFY(p.waitForFinished(10000));
        // A writer that stopped by itself failed to write: that is a fault too.
        QVERIFY(killed);
        // A process ended by SIGKILL reports CrashExit.
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);

        SettingsStore after(path);
        const QString language = after.readString(QStringLiteral("Language"));
        QVERIFY2(language == QLatin1String("a") || language == QLatin1String("b"),
                 qPrintable(QStringLiteral("round %1: Language is '%2'").arg(round).arg(language)));
        // The payload must be 200000 copies of Language's letter, so a file mixing parts of two
        // writes fails here.
        QCOMPARE(after.readString(QStringLiteral("Payload")), QString(200000, language[0]));
    }
    QVERIFY(kills > 0);
    qInfo("%d kills in the middle of writing the settings file, file whole each time", kills);
}

void TestKillSafe::listFileSurvivesAKill() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Station 3.json"));
    TSubscriberList first;
    for (int i = 0; i < 3000; ++i)
        first << TSubscriberData{"0123456789:ABCD:EF00:11", QByteArray(15, 'a'), 0, sOff};
    QVERIFY(writeListFile(path, first, QStringLiteral("kill test")).ok);

    const QString writer = qEnvironmentVariable("QV_BIN_DIR") + QStringLiteral("/killwriter");
    int kills = 0;
    for (int round = 0; round < 25; ++round) {
        QProcess p;
        p.start(writer, {QStringLiteral("list"), path});
        QVERIFY2(p.waitForStarted(), qPrintable(p.errorString()));
        QVERIFY(p.waitForReadyRead(10000));
        QTest::qWait(int(QRandomGenerator::global()->bounded(5, 80)));
        // Checked before the kill, so a writer that stopped on its own fails the round.
        QVERIFY(p.state() == QProcess::Running); // a writer that stopped failed to write
        ::kill(pid_t(p.processId()), SIGKILL);
        ++kills;
        QVERIFY(p.waitForFinished(10000));

        TSubscriberList after;
        const ListFileResult r = readListFile(path, after);
        QVERIFY2(r.ok, qPrintable(QStringLiteral("round %1: %2").arg(round).arg(r.error)));
        QCOMPARE(after.size(), 3000);
        // The first name's letter decides which version was kept; every entry must then match it.
        const char c = after.first().Name.at(0);
        QVERIFY(c == 'a' || c == 'b');
        for (const auto& e : after)
            QCOMPARE(e.Name, QByteArray(15, c));
    }
    qInfo("%d kills in the middle of saving a list file, file whole each time", kills);
}

QTEST_GUILESS_MAIN(TestKillSafe)
#include "tst_killsafe.moc"
