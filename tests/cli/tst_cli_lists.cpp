// The command line's list tools: comparing two lists, exchanging a list with
// a spreadsheet and printing one.

#include "SimHarness.h"
#include "transmitters/ListBackups.h"
#include "transmitters/TransmitterListFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
struct Run {
    int status = -1;
    QByteArray out, err;
    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

Run cli(const QStringList& args) {
    QProcess p;
    p.start(qEnvironmentVariable("QV_BIN_DIR") + QStringLiteral("/qvmobil-cli"), args);
    p.closeWriteChannel();
    const bool finished = p.waitForFinished(60000);
    Run r{p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    if (!finished || p.exitStatus() != QProcess::NormalExit) {
        qWarning("qvmobil-cli %s: %s", qPrintable(args.join(QLatin1Char(' '))),
                 finished ? "crashed" : "did not end within a minute");
        r.status = -1;
        p.kill();
        p.waitForFinished(5000);
    }
    return r;
}

void useHome(const QTemporaryDir& home) {
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
}

TSubscriberData entry(const char* id, const char* name) {
    TSubscriberData e;
    e.SerialNum = id;
    e.Name = name;
    return e;
}

const char* const kId1 = "0123456789:ABCD:EF00:11";
const char* const kId2 = "0A0B0C0D0E:0F10:1112:13";
const char* const kId3 = "1111111111:2222:3333:44";

QString listFile(const QTemporaryDir& dir, const char* name, const TSubscriberList& list) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    return writeListFile(path, list, {}).ok ? path : QString();
}
} // namespace

Q_DECLARE_METATYPE(TSubscriberData)

class TestCliLists : public QObject {
    Q_OBJECT
private slots:
    void diffOfTwoFiles_data() {
        QTest::addColumn<TSubscriberList>("second");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("kinds");
        const TSubscriberList base{entry(kId1, "Eins"), entry(kId2, "Zwei")};
        QTest::newRow("same") << base << 0 << QStringList{};
        QTest::newRow("reordered") << TSubscriberList{base[1], base[0]} << 0 << QStringList{};
        QTest::newRow("renamed") << TSubscriberList{base[0], entry(kId2, "Bett 2")} << 1
                                 << QStringList{"renamed"};
        QTest::newRow("removed and added") << TSubscriberList{base[1], entry(kId3, "Drei")} << 1
                                           << QStringList{"only-first", "only-second"};
    }
    void diffOfTwoFiles() {
        QFETCH(TSubscriberList, second);
        QFETCH(int, status);
        QFETCH(QStringList, kinds);
        QTemporaryDir dir;
        const QString a = listFile(dir, "a.json", {entry(kId1, "Eins"), entry(kId2, "Zwei")});
        const QString b = listFile(dir, "b.json", second);
        Run r = cli({"--json", "list", "diff", a, b});
        QCOMPARE(r.status, status);
        QStringList got;
        for (const QJsonValue& d : r.json()["differences"].toArray())
            got << d.toObject()["kind"].toString();
        QCOMPARE(got, kinds);
        r = cli({"list", "diff", a, b});
        QCOMPARE(r.status, status);
        QCOMPARE(r.out.count('\n'), kinds.size() + 1); // one line each, and the counts
    }

    void diffAgainstReceiverAndBackup() {
        QTemporaryDir home;
        useHome(home);
        SimHarness sim(TDeviceEnum::deQB5);
        sim.setList({SimListEntry::make(kId1, "Eins"), SimListEntry::make(kId2, "Zwei")});
        // Reading keeps a copy, which is the backup compared with below.
        QCOMPARE(cli({"--port", sim.portPath(), "list", "read"}).status, 0);
        const QStringList kept = listBackups();
        QCOMPARE(kept.size(), 1);
        const QString backupName = QFileInfo(kept[0]).fileName();
        sim.setList({SimListEntry::make(kId2, "Flur"), SimListEntry::make(kId1, "Eins")});
        Run r = cli({"--port", sim.portPath(), "--json", "list", "diff", backupName, "receiver"});
        QCOMPARE(r.status, 1);
        const QJsonArray d = r.json()["differences"].toArray();
        QCOMPARE(d.size(), 1);
        QCOMPARE(d[0].toObject()["kind"].toString(), QStringLiteral("renamed"));
        QCOMPARE(d[0].toObject()["first"].toString(), QStringLiteral("Zwei"));
        QCOMPARE(d[0].toObject()["second"].toString(), QStringLiteral("Flur"));
        QCOMPARE(r.json()["counts"].toObject()["same"].toInt(), 1);
        r = cli({"--port", sim.portPath(), "list", "diff", "receiver", "receiver"});
        QCOMPARE(r.status, 0);
    }

    void diffUsage_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("one list") << QStringList{"list", "diff", "a.json"};
        QTest::newRow("three lists") << QStringList{"list", "diff", "a", "b", "c"};
        QTest::newRow("missing file")
            << QStringList{"list", "diff", "/nonexistent/a.json", "/nonexistent/b.json"};
    }
    void diffUsage() {
        QFETCH(QStringList, args);
        QCOMPARE(cli(args).status, 2);
    }
};

QTEST_GUILESS_MAIN(TestCliLists)
#include "tst_cli_lists.moc"
