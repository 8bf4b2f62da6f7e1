// The program's own copies of receivers' lists: their names, their order and
// that pruning keeps the newest and never touches a technician's own files.

#include "transmitters/ListBackups.h"
#include "transmitters/TransmitterListFile.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
TSubscriberList oneEntry(const QByteArray& name) {
    TSubscriberData e;
    e.SerialNum = "00A1B2C3";
    e.Name = name;
    return {e};
}
const QDateTime kAt(QDate(2026, 12, 13), QTime(15, 30, 5));
} // namespace

Q_DECLARE_METATYPE(BackupReason)

class TestListBackups : public QObject {
    Q_OBJECT
private slots:
    // A link in place of the folder, or of its records, sends no copy and no
    // record anywhere else.
    void nothingWrittenThroughLinks() {
        QTemporaryDir dir;
        const QString victim = dir.filePath(QStringLiteral("victim"));
        QVERIFY(QDir().mkdir(victim));
        const QString linked = dir.filePath(QStringLiteral("Backups"));
        QVERIFY(QFile::link(victim, linked));
        const auto refused = keepListBackup(oneEntry("A"), {}, BackupReason::Read, linked, kAt);
        QVERIFY(!refused.ok);
        QVERIFY2(refused.error.contains(QStringLiteral("symbolic link")),
                 qPrintable(refused.error));

        const QString own = dir.filePath(QStringLiteral("Own"));
        QVERIFY(QDir().mkdir(own));
        for (const char* record : {".written", ".receivers"})
            QVERIFY(QFile::link(victim + QLatin1Char('/') + QLatin1String(record),
                                own + QLatin1Char('/') + QLatin1String(record)));
        const auto kept = keepListBackup(oneEntry("A"), {}, BackupReason::Read, own, kAt);
        QVERIFY2(kept.ok, qPrintable(kept.error));
        noteBackupReceiver(kept.path, QStringLiteral("QB5"));
        QCOMPARE(QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void describedByDateReasonReceiverAndCount() {
        QTemporaryDir dir;
        const auto read = keepListBackup(oneEntry("A"), {}, BackupReason::Read, dir.path(), kAt);
        const auto write =
            keepListBackup({}, {}, BackupReason::BeforeWrite, dir.path(), kAt.addSecs(60));
        const auto firmware = keepListBackup(oneEntry("C"), {}, BackupReason::BeforeFirmware,
                                             dir.path(), kAt.addSecs(120));
        QVERIFY(read.ok && write.ok && firmware.ok);
        noteBackupReceiver(read.path, QStringLiteral("QB5 on ttyACM0, firmware 1.34"));
        // A device's text never breaks the record of the others.
        noteBackupReceiver(write.path, QStringLiteral("QB5 on ttyACM1,\tfirmware\n1.34"));
        QFile broken(firmware.path);
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("{");
        broken.close();

        const QList<ListBackupEntry> entries = describeListBackups(dir.path());
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries[0].path, firmware.path);
        QCOMPARE(entries[0].reason, QStringLiteral("before a firmware update"));
        QVERIFY(entries[0].receiver.isEmpty());
        QVERIFY(!entries[0].error.isEmpty());
        QCOMPARE(entries[1].reason, QStringLiteral("before a write"));
        QCOMPARE(entries[1].receiver, QStringLiteral("QB5 on ttyACM1, firmware 1.34"));
        QCOMPARE(entries[1].count, 0);
        QCOMPARE(entries[1].when, kAt.addSecs(60));
        QCOMPARE(entries[2].name, QStringLiteral("2026-12-13_15-30-05_read.json"));
        QCOMPARE(entries[2].reason, QStringLiteral("read"));
        QCOMPARE(entries[2].receiver, QStringLiteral("QB5 on ttyACM0, firmware 1.34"));
        QCOMPARE(entries[2].count, 1);
        QVERIFY(entries[2].error.isEmpty());
    }

    void namedByTimeAndReason() {
        QTemporaryDir dir;
        const auto a = keepListBackup(oneEntry("A"), {}, BackupReason::Read, dir.path(), kAt);
        const auto b = keepListBackup(oneEntry("B"), {}, BackupReason::Read, dir.path(), kAt);
        const auto c =
            keepListBackup(oneEntry("C"), {}, BackupReason::BeforeWrite, dir.path(), kAt);
        QVERIFY(a.ok && b.ok && c.ok);
        QCOMPARE(QFileInfo(a.path).fileName(), QStringLiteral("2026-12-13_15-30-05_read.json"));
        QCOMPARE(QFileInfo(b.path).fileName(), QStringLiteral("2026-12-13_15-30-05_read_2.json"));
        QCOMPARE(QFileInfo(c.path).fileName(),
                 QStringLiteral("2026-12-13_15-30-05_before-write.json"));
        // Each copy is a list file the editor can load.
        TSubscriberList back;
        QVERIFY(readListFile(b.path, back).ok);
        QCOMPARE(back.size(), 1);
        QCOMPARE(back[0].Name, QByteArray("B"));
    }

    void keepsTheNewestAndNothingElseIsTouched() {
        QTemporaryDir dir;
        QFile own(dir.filePath(QStringLiteral("my list.json")));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.close();
        for (int i = 0; i < kListBackupsKept + 5; ++i)
            QVERIFY(
                keepListBackup(oneEntry("X"), {}, BackupReason::Read, dir.path(), kAt.addSecs(i))
                    .ok);
        // Several in one second: the later one counts as newer.
        QVERIFY(keepListBackup(oneEntry("Y"), {}, BackupReason::Read, dir.path(),
                               kAt.addSecs(kListBackupsKept + 4))
                    .ok);
        const QStringList kept = listBackups(dir.path());
        QCOMPARE(kept.size(), kListBackupsKept);
        QVERIFY(kept.first().endsWith(QStringLiteral("_read_2.json")));
        QVERIFY(kept.last().endsWith(kAt.addSecs(6).toString(QStringLiteral("HH-mm-ss")) +
                                     QStringLiteral("_read.json")));
        QVERIFY(own.exists());
    }

    void prunedByTheOrderWrittenNotByTheClock() {
        QTemporaryDir dir;
        // Copies made while the clock ran a day ahead, then set right.
        for (int i = 0; i < kListBackupsKept; ++i)
            QVERIFY(keepListBackup(oneEntry("Ahead"), {}, BackupReason::Read, dir.path(),
                                   kAt.addDays(1).addSecs(i))
                        .ok);
        QStringList written;
        for (int i = 0; i < 3; ++i) {
            const auto r = keepListBackup(oneEntry("Now"), {}, BackupReason::BeforeWrite,
                                          dir.path(), kAt.addSecs(i));
            QVERIFY(r.ok);
            QVERIFY2(QFileInfo::exists(r.path), qPrintable(r.path));
            written.prepend(r.path);
        }
        const QStringList kept = listBackups(dir.path());
        QCOMPARE(kept.size(), kListBackupsKept);
        QCOMPARE(kept.mid(0, 3), written);
        // The three oldest of those written ahead went.
        QVERIFY(kept.last().endsWith(
            kAt.addDays(1).addSecs(3).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
            QStringLiteral("_read.json")));
    }

    void handCopiedArePrunedByTheDateInTheirNames() {
        // Copies brought from another computer: the program's names, but no
        // record of the order written, newest copied first and the oldest
        // file times on the newest names.
        QTemporaryDir dir;
        QStringList names;
        for (int i = 0; i < kListBackupsKept; ++i)
            names << kAt.addSecs(i).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
                         QStringLiteral("_read.json");
        for (int i = kListBackupsKept - 1; i >= 0; --i) {
            const QString path = dir.filePath(names[i]);
            QVERIFY(writeListFile(path, oneEntry("Copy"), {}).ok);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(kAt.addDays(-1).addSecs(-i), QFileDevice::FileModificationTime));
        }
        const auto made =
            keepListBackup(oneEntry("New"), {}, BackupReason::Read, dir.path(), kAt.addDays(1));
        QVERIFY(made.ok);
        QStringList expected{made.path};
        for (int i = kListBackupsKept - 1; i >= 1; --i)
            expected << dir.filePath(names[i]);
        // The oldest by its name went; the rest newest first.
        QCOMPARE(listBackups(dir.path()), expected);
        QVERIFY(!QFileInfo::exists(dir.filePath(names[0])));
    }

    void sameSecondByFileTime_data() {
        QTest::addColumn<BackupReason>("older");
        QTest::addColumn<BackupReason>("newer");
        QTest::newRow("read, then before the write")
            << BackupReason::Read << BackupReason::BeforeWrite;
        QTest::newRow("before the write, then read")
            << BackupReason::BeforeWrite << BackupReason::Read;
    }

    void sameSecondByFileTime() {
        // Two reasons in one second; the files' times, set apart so no clock
        // granularity decides, are what tells them apart.
        QFETCH(BackupReason, older);
        QFETCH(BackupReason, newer);
        QTemporaryDir dir;
        const auto first = keepListBackup(oneEntry("A"), {}, older, dir.path(), kAt);
        const auto second = keepListBackup(oneEntry("B"), {}, newer, dir.path(), kAt);
        QVERIFY(first.ok && second.ok);
        const std::pair<QString, QDateTime> times[] = {{first.path, kAt},
                                                       {second.path, kAt.addSecs(10)}};
        for (const auto& [path, time] : times) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(time, QFileDevice::FileModificationTime));
        }
        QCOMPARE(listBackups(dir.path()), (QStringList{second.path, first.path}));
    }

    void unwritableFolderIsReported() {
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto r = keepListBackup(oneEntry("A"), {}, BackupReason::Read,
                                      dir.filePath(QStringLiteral("file/sub")), kAt);
        QVERIFY(!r.ok);
        QVERIFY(!r.error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestListBackups)
#include "tst_list_backups.moc"
