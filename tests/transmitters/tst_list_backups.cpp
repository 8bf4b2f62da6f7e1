// The program's own copies of receivers' lists: their names, their order and
// that pruning keeps what may still be needed and never touches a
// technician's own files; the lists owed to receivers.

#include "core/SafeWrite.h"
#include "transmitters/ListBackups.h"
#include "transmitters/TransmitterListFile.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Every copy made here shares one serial, so the entry's name is what tells copies apart when they
// are read back.
TSubscriberList oneEntry(const QByteArray& name) {
    TSubscriberData e;
    e.SerialNum = "00A1B2C3";
    e.Name = name;
    return {e};
}
// One fixed time for the calls; the expected file names are kAt formatted as yyyy-MM-dd_HH-mm-ss
// followed by the reason.
const QDateTime kAt(QDate(2026, 12, 13), QTime(15, 30, 5));
} // namespace

// Registers BackupReason with Qt's meta-type system, which QTest::addColumn needs for the
// data-driven test below.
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
        // Here the Backups folder itself is a link to victim; keepListBackup must refuse it and
        // name the link in its error.
        QVERIFY(QFile::link(victim, linked));
        const auto refused = keepListBackup(oneEntry("A"), {}, BackupReason::Read, linked, kAt);
        QVERIFY(!refused.ok);
        QVERIFY2(refused.error.contains(QStringLiteral("symbolic link")),
                 qPrintable(refused.error));

        const QString own = dir.filePath(QStringLiteral("Own"));
        QVERIFY(QDir().mkdir(own));
        // Now the folder is real but its two record files are links into victim; their targets
        // don't exist, so any write through them would create files there.
        for (const char* record : {".written", ".receivers"})
            QVERIFY(QFile::link(victim + QLatin1Char('/') + QLatin1String(record),
                                own + QLatin1Char('/') + QLatin1String(record)));
        const auto kept = keepListBackup(oneEntry("A"), {}, BackupReason::Read, own, kAt);
        QVERIFY2(kept.ok, qPrintable(kept.error));
        // The copy succeeds and the receiver note runs; victim staying empty shows neither
        // followed the record links.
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
        // Overwriting the firmware copy with a lone brace makes it unreadable: it is still listed,
        // but with an error and no receiver.
        broken.write("{");
        broken.close();

        // Entries come newest first: the firmware copy at kAt plus 120 s, then the write at plus
        // 60 s, then the read.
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
        // Same second and same reason as a, so the name gains a _2 suffix; c differs in reason and
        // needs none.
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

    // Copies of earlier runs go only when their receiver has newer ones
    // enough and they are old; a technician's own files never.
    void prunedPerReceiverAndByAge() {
        QTemporaryDir dir;
        // A file whose name doesn't follow the program's pattern; no pruning may remove it.
        QFile own(dir.filePath(QStringLiteral("my list.json")));
        QVERIFY(own.open(QIODevice::WriteOnly));
        own.close();
        // Thirty days past the age limit, so these copies count as old against kAt.
        const QDateTime old = kAt.addDays(-(kBackupDaysKept + 30));
        QStringList a, b, young;
        // kBackupsPerReceiver + 5 old copies of SER-A; prepending keeps the list newest first, so
        // index i is the i-th newest.
        for (int i = 0; i < kBackupsPerReceiver + 5; ++i)
            a.prepend(keepListBackup(oneEntry("A" + QByteArray::number(i)), {}, BackupReason::Read,
                                     dir.path(), old.addSecs(i),
                                     {QStringLiteral("SER-A"), QStringLiteral("QB5 A")})
                          .path);
        // Only three old copies of SER-B, too few for the per-receiver limit to remove any.
        for (int i = 0; i < 3; ++i)
            b.prepend(keepListBackup(oneEntry("B" + QByteArray::number(i)), {}, BackupReason::Read,
                                     dir.path(), old.addSecs(100 + i),
                                     {QStringLiteral("SER-B"), QStringLiteral("QB5 B")})
                          .path);
        // Many reads of another receiver this month: all stay.
        for (int i = 0; i < 60; ++i)
            young.prepend(keepListBackup(oneEntry("C" + QByteArray::number(i)), {},
                                         BackupReason::Read, dir.path(),
                                         kAt.addDays(-kBackupDaysKept + 1).addSecs(i),
                                         {QStringLiteral("SER-C"), QStringLiteral("QB5 C")})
                              .path);
        // Nothing of this run went.
        QCOMPARE(listBackups(dir.path()).size(), a.size() + b.size() + young.size());

        // Pruning spares this run's own copies, so the run's record is cleared first; the keep
        // below is what prunes.
        forgetCopiesOfThisRun(); // the program started again
        const auto made = keepListBackup(oneEntry("D"), {}, BackupReason::Read, dir.path(), kAt,
                                         {QStringLiteral("SER-D"), QStringLiteral("QB5 D")});
        QVERIFY(made.ok);
        const QStringList kept = listBackups(dir.path());
        for (qsizetype i = 0; i < a.size(); ++i)
            QCOMPARE(kept.contains(a[i]), i < kBackupsPerReceiver);
        for (const QString& path : b + young)
            QVERIFY2(kept.contains(path), qPrintable(path));
        // The new copy is the newest, so it heads the list.
        QCOMPARE(kept.first(), made.path);
        QVERIFY(own.exists());
    }

    // A copy that a pending list names stays, however old and however many
    // copies of its receiver follow.
    void owedCopyOutlivesLaterReads() {
        QTemporaryDir dir;
        const QString backups = dir.filePath(QStringLiteral("Backups"));
        const QString pending = dir.filePath(QStringLiteral("Pending"));
        const BackupOwner owner{QStringLiteral("SER-A"), QStringLiteral("QB5 A")};
        const QDateTime old = kAt.addDays(-(kBackupDaysKept + 30));
        // An old copy made before a firmware update, then named as the backup of the list owed to
        // SER-A.
        const auto named = keepListBackup(oneEntry("Before"), {}, BackupReason::BeforeFirmware,
                                          backups, old, owner);
        QVERIFY(named.ok);
        QVERIFY(owePendingList(oneEntry("Before"), {}, owner.serial, 1, owner.text, named.path,
                               nullptr, pending, old));
        // Another old read of the same receiver, which no pending list names.
        const auto other = keepListBackup(oneEntry("Other"), {}, BackupReason::Read, backups,
                                          old.addSecs(1), owner);
        QVERIFY(other.ok);
        forgetCopiesOfThisRun();
        // Sixty reads at kAt, each followed by forgetCopiesOfThisRun, so every later keep sees all
        // earlier copies as from earlier runs.
        for (int i = 0; i < 60; ++i) {
            QVERIFY(keepListBackup(oneEntry("After" + QByteArray::number(i)), {},
                                   BackupReason::Read, backups, kAt.addSecs(i), owner)
                        .ok);
            forgetCopiesOfThisRun();
        }
        // The owed copy stays though old and far past the limit; the unowed old read is pruned.
        QVERIFY(QFileInfo::exists(named.path));
        QVERIFY(!QFileInfo::exists(other.path));
        // The 60 new copies, all young and so kept, plus the owed one make 61.
        QCOMPARE(listBackups(backups).size(), 61);
    }

    // The same list of the same receiver read and then kept before a write:
    // one copy, named twice.
    void oneCopyOfTheSameList_data() {
        QTest::addColumn<QString>("firstSerial");
        QTest::addColumn<QString>("secondSerial");
        QTest::addColumn<QByteArray>("secondName");
        QTest::addColumn<bool>("one");
        // Only this row shares both serial and list, so the before-write keep reuses the read's
        // copy.
        QTest::newRow("same receiver, same list") << "SER-A"
                                                  << "SER-A" << QByteArray("A") << true;
        QTest::newRow("same receiver, another list") << "SER-A"
                                                     << "SER-A" << QByteArray("B") << false;
        QTest::newRow("another receiver, same list") << "SER-A"
                                                     << "SER-B" << QByteArray("A") << false;
        // With an empty serial the copies are never merged, even for the same list.
        QTest::newRow("no serial number") << ""
                                          << "" << QByteArray("A") << false;
    }

    void oneCopyOfTheSameList() {
        QFETCH(QString, firstSerial);
        QFETCH(QString, secondSerial);
        QFETCH(QByteArray, secondName);
        QFETCH(bool, one);
        QTemporaryDir dir;
        const auto read = keepListBackup(oneEntry("A"), {}, BackupReason::Read, dir.path(), kAt,
                                         {firstSerial, QStringLiteral("QB5 on ttyACM0")});
        const auto before =
            keepListBackup(oneEntry(secondName), {}, BackupReason::BeforeWrite, dir.path(), kAt,
                           {secondSerial, QStringLiteral("QB5 on ttyACM0")});
        QVERIFY(read.ok && before.ok);
        // One copy means the second call returned the first call's path and the folder holds a
        // single file.
        QCOMPARE(read.path == before.path, one);
        QCOMPARE(listBackups(dir.path()).size(), one ? 1 : 2);
        const QList<ListBackupEntry> entries = describeListBackups(dir.path());
        // The first described entry carries the second call's serial.
        QCOMPARE(entries.first().serial, secondSerial);
    }

    // A series of 32 receivers, each read and then written: one copy each,
    // every one there after the series and after later runs' reads.
    void seriesKeepsEveryReceiversList() {
        QTemporaryDir dir;
        QStringList named;
        for (int k = 0; k < 32; ++k) {
            // Serials run QB5-0000 to QB5-0031, zero-padded to four digits.
            const BackupOwner owner{QStringLiteral("QB5-%1").arg(k, 4, 10, QLatin1Char('0')),
                                    QStringLiteral("QB5 %1").arg(k)};
            const TSubscriberList original = oneEntry("Old " + QByteArray::number(k));
            const auto read =
                keepListBackup(original, {}, BackupReason::Read, dir.path(), kAt.addSecs(k), owner);
            // Same list, same receiver and same second as the read, so this keep must return the
            // read's path.
            const auto before = keepListBackup(original, {}, BackupReason::BeforeWrite, dir.path(),
                                               kAt.addSecs(k), owner);
            QVERIFY(read.ok && before.ok);
            QCOMPARE(before.path, read.path);
            named << read.path;
        }
        forgetCopiesOfThisRun();
        // Reads of another receiver in a new run, more than the per-receiver limit, so pruning has
        // cause to run.
        for (int i = 0; i < kBackupsPerReceiver + 2; ++i)
            QVERIFY(keepListBackup(oneEntry("Later " + QByteArray::number(i)), {},
                                   BackupReason::Read, dir.path(), kAt.addSecs(100 + i),
                                   {QStringLiteral("QB5-9999"), {}})
                        .ok);
        for (int k = 0; k < 32; ++k) {
            TSubscriberList back;
            // Each of the 32 receivers has one copy, below its limit, so all still load with their
            // original entry.
            QVERIFY2(readListFile(named[k], back).ok, qPrintable(named[k]));
            QCOMPARE(back.value(0).Name, "Old " + QByteArray::number(k));
        }
    }

    // Two programs keeping a copy in the same second: both lists stay, each
    // under its own name, each noted for its own receiver.
    void twoProcessesInOneSecond() {
        QTemporaryDir dir;
        // The folder exists before forking, so neither child has to create it while the other
        // writes.
        QVERIFY(ensureOwnFolder(dir.path()));
        constexpr int kRounds = 15;
        for (int round = 0; round < kRounds; ++round) {
            int go[2];
            // The pipe is a start gate: each child blocks reading one byte until the parent writes
            // two.
            QVERIFY(::pipe(go) == 0);
            pid_t children[2];
            for (int c = 0; c < 2; ++c) {
                children[c] = ::fork();
                QVERIFY(children[c] >= 0);
                if (children[c] == 0) {
                    ::close(go[1]);
                    char byte = 0;
                    // Both start together, as two commands at the same moment.
                    if (::read(go[0], &byte, 1) != 1)
                        ::_exit(3);
                    const QByteArray name = "P" + QByteArray::number(c);
                    const auto r =
                        keepListBackup(oneEntry(name + '.' + QByteArray::number(round)), {},
                                       BackupReason::Read, dir.path(), kAt.addSecs(round),
                                       {QString::fromLatin1(name), QString::fromLatin1(name)});
                    ::_exit(r.ok ? 0 : 1);
                }
            }
            ::close(go[0]);
            // Two bytes, one per child, release both children together.
            QCOMPARE(::write(go[1], "xx", 2), ssize_t(2));
            ::close(go[1]);
            for (pid_t child : children) {
                int status = 0;
                // Each child must exit normally with status 0, meaning its copy was kept.
                QCOMPARE(::waitpid(child, &status, 0), child);
                QVERIFY(WIFEXITED(status));
                QCOMPARE(WEXITSTATUS(status), 0);
            }
        }
        const QList<ListBackupEntry> entries = describeListBackups(dir.path());
        // Fifteen rounds of two children give 30 copies, each under its own name.
        QCOMPARE(entries.size(), 2 * kRounds);
        QSet<QString> names;
        for (const ListBackupEntry& e : entries) {
            names.insert(e.name);
            TSubscriberList list;
            QVERIFY(readListFile(e.path, list).ok);
            QCOMPARE(list.size(), 1);
            // The copy named for a receiver holds that receiver's list.
            QCOMPARE(QString::fromLatin1(list[0].Name).section(QLatin1Char('.'), 0, 0), e.serial);
        }
        QCOMPARE(names.size(), 2 * kRounds);
        // No temporary file is left behind.
        QCOMPARE(
            QDir(dir.path()).entryList({QStringLiteral(".copy.*")}, QDir::Hidden | QDir::Files),
            QStringList());
    }

    void pendingListsPerReceiver() {
        QTemporaryDir dir;
        const QString backups = dir.filePath(QStringLiteral("Backups"));
        const QString pending = dir.filePath(QStringLiteral("Pending"));
        const auto copyA = keepListBackup(oneEntry("A"), {}, BackupReason::BeforeFirmware, backups,
                                          kAt, {QStringLiteral("SER-A"), {}});
        // SER-A is owed with copyA recorded as its backup.
        QVERIFY(owePendingList(oneEntry("A"), {}, QStringLiteral("SER-A"), 1,
                               QStringLiteral("QB5 A"), copyA.path, nullptr, pending, kAt));
        // A serial number that is no file name is written out.
        const QString odd = QStringLiteral("../\n:\u00e9");
        // This serial holds a path climb, a line break, a colon and a non-ASCII letter; the key
        // made from it must contain no slash.
        QVERIFY(owePendingList(oneEntry("B"), {}, odd, 1, QStringLiteral("QB5 B\nx"), {}, nullptr,
                               pending, kAt.addSecs(1)));
        QList<PendingList> owed = pendingLists(pending);
        // pendingLists returns SER-A first and the odd serial second.
        QCOMPARE(owed.size(), 2);
        QCOMPARE(owed[0].serial, QStringLiteral("SER-A"));
        QCOMPARE(owed[0].backup, copyA.path);
        QCOMPARE(owed[1].serial, odd);
        QVERIFY(!owed[1].key.contains(QLatin1Char('/')));
        QCOMPARE(owed[1].list.value(0).Name, QByteArray("B"));
        // Lookup by the raw serial finds the same entry; an empty serial finds none.
        QCOMPARE(pendingListFor(odd, pending)->key, owed[1].key);
        QVERIFY(!pendingListFor({}, pending));

        // Owed again: the newer list replaces the older.
        QVERIFY(owePendingList(oneEntry("A2"), {}, QStringLiteral("SER-A"), 1,
                               QStringLiteral("QB5 A"), {}, nullptr, pending, kAt.addSecs(2)));
        // Still two entries: owing SER-A again replaced the earlier list.
        QCOMPARE(pendingLists(pending).size(), 2);
        QCOMPARE(pendingListFor(QStringLiteral("SER-A"), pending)->list.value(0).Name,
                 QByteArray("A2"));

        // Settled: no longer owed, and its list is among the backups.
        QVERIFY(settlePendingList(owed[1].key, nullptr, pending));
        QVERIFY(!pendingListFor(odd, pending));
        QCOMPARE(pendingLists(pending).size(), 1);
        bool found = false;
        for (const ListBackupEntry& e : describeListBackups(backups))
            found = found || (e.serial == odd && e.count == 1);
        // Settling leaves the owed list among the backups, under the odd serial with one entry.
        QVERIFY(found);
        // Settling an already settled key fails.
        QVERIFY(!settlePendingList(owed[1].key, nullptr, pending));
    }

    void orderedByTheOrderWrittenNotByTheClock() {
        QTemporaryDir dir;
        const BackupOwner owner{QStringLiteral("SER-A"), {}};
        // Copies made while the clock ran a day ahead, then set right: they
        // can't be told old, so they stay, behind the ones written since.
        QStringList ahead;
        // kBackupsPerReceiver + 2 copies dated a day after kAt: over the limit but not old, so
        // none may be pruned.
        for (int i = 0; i < kBackupsPerReceiver + 2; ++i)
            ahead.prepend(keepListBackup(oneEntry("Ahead" + QByteArray::number(i)), {},
                                         BackupReason::Read, dir.path(), kAt.addDays(1).addSecs(i),
                                         owner)
                              .path);
        forgetCopiesOfThisRun();
        QStringList written;
        for (int i = 0; i < 3; ++i) {
            const auto r =
                keepListBackup(oneEntry("Now" + QByteArray::number(i)), {},
                               BackupReason::BeforeWrite, dir.path(), kAt.addSecs(i), owner);
            QVERIFY(r.ok);
            written.prepend(r.path);
            // Each before-write keep is a run of its own, so it may prune the earlier copies.
            forgetCopiesOfThisRun();
        }
        // Copies written later come first though their dates are a day earlier; the ahead copies
        // follow in their own order.
        QCOMPARE(listBackups(dir.path()), written + ahead);
    }

    void handCopiedArePrunedByTheDateInTheirNames() {
        // Copies brought from another computer: the program's names, but no
        // record of the order written, newest copied first and the oldest
        // file times on the newest names; no receiver noted.
        QTemporaryDir dir;
        const QDateTime old = kAt.addDays(-(kBackupDaysKept + 30));
        constexpr int kCopied = 30;
        QStringList names;
        for (int i = 0; i < kCopied; ++i)
            names << old.addSecs(i).toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
                         QStringLiteral("_read.json");
        // Written in reverse, newest name first, with modification times running backwards so the
        // newest names carry the oldest times.
        for (int i = kCopied - 1; i >= 0; --i) {
            const QString path = dir.filePath(names[i]);
            QVERIFY(writeListFile(path, oneEntry("Copy"), {}).ok);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(old.addDays(-1).addSecs(-i), QFileDevice::FileModificationTime));
        }
        // No owner here either, so the new copy and the thirty copied files form one receiverless
        // group.
        const auto made = keepListBackup(oneEntry("New"), {}, BackupReason::Read, dir.path(), kAt);
        QVERIFY(made.ok);
        QStringList expected{made.path};
        // Keeps names from index 29 down to kCopied - kBackupsPerReceiver + 1, that is
        // kBackupsPerReceiver - 1 files, which with the new copy fill the limit; the order follows
        // the dates in the names, not file times.
        for (int i = kCopied - 1; i >= kCopied - kBackupsPerReceiver + 1; --i)
            expected << dir.filePath(names[i]);
        // The oldest by their names went; the rest newest first.
        QCOMPARE(listBackups(dir.path()), expected);
        // names[0], oldest by name though newest by file time, was removed.
        QVERIFY(!QFileInfo::exists(dir.filePath(names[0])));
    }

    void sameSecondByFileTime_data() {
        QTest::addColumn<BackupReason>("older");
        QTest::addColumn<BackupReason>("newer");
        // Both orders of the two reasons, so the reason cannot be what decides the order.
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
        // The second copy's time is set 10 s later, so it must be listed first in both rows.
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
        // A regular file sits where a folder is needed, so creating file/sub below it cannot work.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto r = keepListBackup(oneEntry("A"), {}, BackupReason::Read,
                                      dir.filePath(QStringLiteral("file/sub")), kAt);
        // keepListBackup reports the failure, with a non-empty message.
        QVERIFY(!r.ok);
        QVERIFY(!r.error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestListBackups)
#include "tst_list_backups.moc"
