// The one reader of serial lock files, and the port's open, against what
// another user (nobody) can put into the shared lock folder: a pipe (whose
// open would wait for a writer for ever), a link, a lock naming pid 1 that
// would keep the port "busy" for ever.
#include "AsNobody.h"
#include "RawPty.h"
#include "link/ComPort.h"
#include "link/SerialLock.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// True only if the file opened and every byte was written.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Puts what a row names at path, as the user who owns it.
bool plant(const QString& what, const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    if (what == QLatin1String("nothing"))
        return true;
    if (what == QLatin1String("fifo of another user"))
        return asNobody([&] { return ::mkfifo(p.constData(), 0644) == 0; });
    if (what == QLatin1String("link of another user to a live lock"))
        return asNobody([&] { return ::symlink("/proc/self/stat", p.constData()) == 0; });
    if (what == QLatin1String("another user's lock naming pid 1"))
        return asNobody([&] { return writeFile(path, "         1\n"); });
    if (what == QLatin1String("my lock naming pid 1"))
        return writeFile(path, "         1\n");
    // A pid with no running process, so the lock is stale and not held.
    if (what == QLatin1String("my lock of a process that is gone"))
        return writeFile(path, "999999999\nqvmobil-configurator\n");
    if (what == QLatin1String("a gone process's lock that anyone flocks")) {
        // Anyone who may read the file may hold a shared lock on it for ever.
        static int reader = -1;
        if (reader >= 0)
            ::close(reader);
        // O_CREAT makes the file before writeFile fills it, so the flock sits on the same file the
        // reader will open.
        reader = ::open(p.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
        return writeFile(path, "999999999\nqvmobil-configurator\n") && reader >= 0 &&
               ::flock(reader, LOCK_SH) == 0;
    }
    if (what == QLatin1String("my huge lock naming pid 1"))
        return writeFile(path, "1\n" + QByteArray(8192, ' '));
    return false;
}

} // namespace

class TestSerialLock : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void lockFiles_data();
    void lockFiles();
    void lockFileHeldByQLockFile();
    void portOpensPastAForeignLock_data();
    void portOpensPastAForeignLock();
    void portIsExclusive();

private:
    QTemporaryDir dir_;
};

void TestSerialLock::initTestCase() {
    // Planting another user's files needs asNobody, which needs root; skipping here skips every
    // test of the class.
    if (::geteuid() != 0)
        QSKIP("needs root to play the other user (nobody)");
    QVERIFY(dir_.isValid());
    // 01777 lets nobody create files in the folder, with the sticky bit, like the shared lock
    // folder.
    QVERIFY(::chmod(QFile::encodeName(dir_.path()).constData(), 01777) == 0);
}

void TestSerialLock::lockFiles_data() {
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("ignored");
    QTest::newRow("none") << "nothing" << false << false;
    QTest::newRow("fifo") << "fifo of another user" << false << true;
    QTest::newRow("link") << "link of another user to a live lock" << false << true;
    QTest::newRow("other user, pid 1") << "another user's lock naming pid 1" << false << true;
    QTest::newRow("mine, pid 1") << "my lock naming pid 1" << true << false;
    QTest::newRow("mine, gone") << "my lock of a process that is gone" << false << false;
    QTest::newRow("gone, flocked by anyone")
        << "a gone process's lock that anyone flocks" << false << false;
    QTest::newRow("mine, too large") << "my huge lock naming pid 1" << false << true;
}

void TestSerialLock::lockFiles() {
    QFETCH(QString, planted);
    QFETCH(bool, held);
    QFETCH(bool, ignored);
    // Each row gets its own file, named after its data tag, so rows never see each other's
    // leftovers.
    const QString path = dir_.filePath(QStringLiteral("LCK..%1").arg(QTest::currentDataTag()));
    QVERIFY(plant(planted, path));
    QElapsedTimer clock;
    clock.start();
    const SerialLock lock = readSerialLock(path);
    // A reader that opened the fifo would block here waiting for a writer; 5 s is the bound.
    QVERIFY2(clock.elapsed() < 5000, "the reader waited on the lock file");
    QCOMPARE(lock.held, held);
    // ignored is a non-empty reason text, set for foreign, linked or oversized files even though
    // they are present.
    QCOMPARE(!lock.ignored.isEmpty(), ignored);
    // present is true for every planted row, including the ignored ones.
    QCOMPARE(lock.present, planted != QLatin1String("nothing"));
}

void TestSerialLock::lockFileHeldByQLockFile() {
    const QString path = dir_.filePath(QStringLiteral("LCK..qlockfile"));
    QLockFile lock(path);
    // tryLock(0) writes QLockFile's own format with this process's pid, which the reader must also
    // take as held.
    QVERIFY(lock.tryLock(0));
    QVERIFY(readSerialLock(path).held);
    lock.unlock();
    // QLockFile removes the file on unlock, so held turns false.
    QVERIFY(!readSerialLock(path).held);
}

void TestSerialLock::portOpensPastAForeignLock_data() {
    QTest::addColumn<QString>("planted");
    QTest::newRow("fifo") << "fifo of another user";
    QTest::newRow("other user, pid 1") << "another user's lock naming pid 1";
    QTest::newRow("link") << "link of another user to a live lock";
}

// The port's own lock file, in the folder every serial program looks in.
void TestSerialLock::portOpensPastAForeignLock() {
    QFETCH(QString, planted);
    RawPty pty;
    // Removed before planting and again at the end so a leftover from an earlier run cannot change
    // the row.
    const QString lockPath = serialLockFilePath(pty.path());
    QVERIFY(!lockPath.isEmpty());
    QFile::remove(lockPath);
    QVERIFY(plant(planted, lockPath));
    TComPort port;
    port.setPort(pty.path());
    QElapsedTimer clock;
    clock.start();
    try {
        port.Open();
    } catch (const LinkError& e) {
        // Removed before QFAIL because QFAIL returns from the function and would skip the removal
        // at the end.
        QFile::remove(lockPath);
        QFAIL(qPrintable(e.text()));
    }
    QVERIFY2(clock.elapsed() < 5000, "the open waited on the lock file");
    QVERIFY(port.Connected());
    // Writing and reading back shows the port really talks to the pty after passing the foreign
    // lock.
    port.Write("*D");
    QCOMPARE(pty.take(), QByteArray("*D"));
    port.Close();
    QFile::remove(lockPath);
}

void TestSerialLock::portIsExclusive() {
    RawPty pty;
    TComPort first, second;
    first.setPort(pty.path());
    second.setPort(pty.path());
    first.Open();
    // The second open fails while the first holds the port.
    QVERIFY_THROWS_EXCEPTION(LinkError, second.Open());
    // Not even root passes its exclusive mode.
    const int fd =
        ::open(QFile::encodeName(pty.path()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    int exclusive = 0;
    QCOMPARE(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
    QVERIFY(exclusive);
    ::close(fd);
    first.Close();
    // After Close the exclusive mode and the lock are released, so the second port opens.
    second.Open();
    QVERIFY(second.Connected());
}

QTEST_GUILESS_MAIN(TestSerialLock)
#include "tst_serial_lock.moc"
