// The one writer of files the user names or that lie in a shared folder, and
// the program's own folders, against what another user (nobody) plants in a
// shared sticky folder (1777) and in a shared folder without the sticky bit
// (0777). This machine may run with fs.protected_symlinks at 0, so nothing
// here relies on it.
#include "AsNobody.h"
#include "core/SafeWrite.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The local 8-bit form of a path, for the POSIX calls.
QByteArray path8(const QString& p) {
    return QFile::encodeName(p);
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

// Names of *.tmp files, hidden ones included, that a write left in the folder. plantedTargets
// expects none.
QStringList leftovers(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
}

} // namespace

// Runs writeFileSafely, appendFileSafely and ensureOwnFolder as root against objects that asNobody
// plants as uid kNobody. All rows share dir_ and victim_ from initTestCase. The static counters in
// the tests give each row its own folders and file names, so rows do not see each other's
// leftovers.
class TestSafeWrite : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void plantedTargets_data();
    void plantedTargets();
    void folderOfTheTargetIsALink();
    void ownFolders_data();
    void ownFolders();
    void ownFolderSwappedAfterItsCheck();
    void inPlaceWhereNoFileCanBeAdded();
    void linksOnTheWay_data();
    void linksOnTheWay();
    void hardLinkedTarget_data();
    void hardLinkedTarget();

private:
    QTemporaryDir dir_;
    QString victim_; // the technician's private folder, which the planted links aim at
};

// Skipping here skips every test of the class. dir_ is opened to 0755 so the other user can reach
// folders inside it, while victim_ is 0700, so it is reached only through links that the writer,
// running as root, might follow.
void TestSafeWrite::initTestCase() {
    if (::geteuid() != 0)
        QSKIP("needs root to play the other user (nobody)");
    QVERIFY(dir_.isValid());
    QVERIFY(::chmod(path8(dir_.path()).constData(), 0755) == 0);
    victim_ = dir_.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkdir(victim_));
    QVERIFY(::chmod(path8(victim_).constData(), 0700) == 0);
}

// The loops give 2 folder modes × 2 ways of writing × 7 planted objects = 28 rows. Only "nothing"
// and "my own file" are written, and everything planted by the other user or pointing elsewhere is
// refused in both folder modes and both ways.
void TestSafeWrite::plantedTargets_data() {
    QTest::addColumn<QString>("folderMode"); // "sticky" 1777, "open" 0777
    QTest::addColumn<QString>("planted");
    QTest::addColumn<bool>("append");
    QTest::addColumn<bool>("refused");
    for (const char* folder : {"sticky", "open"})
        for (const bool append : {false, true})
            for (const auto& [planted, refused] :
                 {std::pair{"nothing", false}, std::pair{"my own file", false},
                  std::pair{"link to my file", true}, std::pair{"dangling link", true},
                  std::pair{"fifo", true}, std::pair{"other user's file", true},
                  std::pair{"folder", true}})
                QTest::addRow("%s, %s, %s", folder, append ? "append" : "replace", planted)
                    << QString::fromLatin1(folder) << QString::fromLatin1(planted) << append
                    << refused;
}

void TestSafeWrite::plantedTargets() {
    QFETCH(QString, folderMode);
    QFETCH(QString, planted);
    QFETCH(bool, append);
    QFETCH(bool, refused);
    static int n = 0;
    const QString shared = dir_.filePath(QStringLiteral("shared%1").arg(++n));
    QVERIFY(QDir().mkdir(shared));
    QVERIFY(::chmod(path8(shared).constData(),
                    folderMode == QLatin1String("sticky") ? 01777 : 0777) == 0);
    const QString target = shared + QStringLiteral("/rooms-ward3.csv");
    // secret is the existing file a link may point at. created is the name a dangling link points
    // at, which must never come into being.
    const QString secret = victim_ + QStringLiteral("/secret%1").arg(n);
    const QString created = victim_ + QStringLiteral("/.bash_login%1").arg(n);
    {
        QFile s(secret);
        QVERIFY(s.open(QIODevice::WriteOnly));
        s.write("keep");
    }
    if (planted == QLatin1String("my own file")) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old\n");
    } else if (planted != QLatin1String("nothing")) {
        QVERIFY(asNobody([&] {
            const QByteArray t = path8(target);
            if (planted == QLatin1String("link to my file"))
                return ::symlink(path8(secret).constData(), t.constData()) == 0;
            if (planted == QLatin1String("dangling link"))
                return ::symlink(path8(created).constData(), t.constData()) == 0;
            if (planted == QLatin1String("fifo"))
                return ::mkfifo(t.constData(), 0666) == 0;
            if (planted == QLatin1String("folder"))
                return ::mkdir(t.constData(), 0777) == 0;
            QFile f(target);
            // 0x6666 is read and write for owner, user, group and others in QFileDevice's flags,
            // so the mode of the file alone would let the writer in.
            return f.open(QIODevice::WriteOnly) && f.write("theirs") == 6 &&
                   f.setPermissions(QFileDevice::Permissions(0x6666));
        }));
    }
    // lstat does not follow links, so this records the inode and owner of the planted object
    // itself.
    struct stat before {};
    const bool existed = ::lstat(path8(target).constData(), &before) == 0;

    QString why;
    QElapsedTimer clock;
    clock.start();
    // A fifo opened for writing would block until a reader came, and the 5000 ms bound below
    // catches such a wait.
    const bool ok =
        append ? appendFileSafely(target, "=new\n", &why) : writeFileSafely(target, "=new\n", &why);
    QVERIFY2(clock.elapsed() < 5000, "the write waited on what was planted");
    QCOMPARE(ok, !refused);
    // Nothing reached the files the links aim at, nothing was left behind.
    QCOMPARE(contents(secret), QByteArray("keep"));
    QVERIFY(!QFileInfo::exists(created));
    QVERIFY2(leftovers(shared).isEmpty(), qPrintable(leftovers(shared).join(' ')));
    struct stat after {};
    // Same inode and same owner afterwards means the planted object was neither written through,
    // replaced nor renamed over.
    if (refused) {
        QVERIFY2(!why.isEmpty(), "a refusal says why");
        QVERIFY(existed);
        QCOMPARE(::lstat(path8(target).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_uid, before.st_uid);
        if (planted == QLatin1String("other user's file"))
            QCOMPARE(contents(target), QByteArray("theirs"));
    } else {
        QVERIFY2(why.isEmpty(), qPrintable(why));
        // Appending to the technician's own file keeps "old\n", and replacing leaves only the new
        // text. Either way the result is a regular file owned by the writer.
        const bool kept = append && planted == QLatin1String("my own file");
        QCOMPARE(contents(target), kept ? QByteArray("old\n=new\n") : QByteArray("=new\n"));
        QCOMPARE(::lstat(path8(target).constData(), &after), 0);
        QVERIFY(S_ISREG(after.st_mode));
        QCOMPARE(after.st_uid, ::geteuid());
    }
}

// A link stands in place of a folder on the path, in a sticky folder. The write must stop with a
// reason naming a symbolic link, and nothing may appear in victim_.
void TestSafeWrite::folderOfTheTargetIsALink() {
    // Another user's link in place of the folder itself.
    const QString shared = dir_.filePath(QStringLiteral("sharedLink"));
    QVERIFY(QDir().mkdir(shared));
    QVERIFY(::chmod(path8(shared).constData(), 01777) == 0);
    const QString link = shared + QStringLiteral("/Reports");
    QVERIFY(asNobody(
        [&] { return ::symlink(path8(victim_).constData(), path8(link).constData()) == 0; }));
    QString why;
    QVERIFY(!writeFileSafely(link + QStringLiteral("/report.csv"), "x", &why));
    QVERIFY2(why.contains(QStringLiteral("symbolic link")), qPrintable(why));
    QVERIFY(!QFileInfo::exists(victim_ + QStringLiteral("/report.csv")));
}

// taken is what ensureOwnFolder must return. Only a missing folder, made 0700, and the
// technician's own 0755 folder are accepted.
void TestSafeWrite::ownFolders_data() {
    QTest::addColumn<QString>("found"); // what lies at the folder's place beforehand
    QTest::addColumn<bool>("taken");
    QTest::newRow("nothing: made 0700") << "nothing" << true;
    QTest::newRow("my own 0755 folder") << "mine 0755" << true;
    QTest::newRow("my own folder open to all") << "mine 0777" << false;
    QTest::newRow("another user's 0777 folder") << "nobody's 0777" << false;
    QTest::newRow("another user's 0700 folder") << "nobody's 0700" << false;
    QTest::newRow("link to my own folder") << "link" << false;
    QTest::newRow("a file") << "file" << false;
}

void TestSafeWrite::ownFolders() {
    QFETCH(QString, found);
    QFETCH(bool, taken);
    static int n = 0;
    // A shared documents folder, as the attack has it.
    const QString documents = dir_.filePath(QStringLiteral("documents%1").arg(++n));
    QVERIFY(QDir().mkdir(documents));
    QVERIFY(::chmod(path8(documents).constData(), 01777) == 0);
    const QString reports = documents + QStringLiteral("/Lists/Reports");
    const QByteArray r = path8(reports);
    // For every row but "nothing", root makes Lists 0777 so the other user can plant Reports in
    // it. For "nothing", ensureOwnFolder makes both levels, and both must end up 0700.
    if (found != QLatin1String("nothing"))
        QVERIFY(QDir().mkdir(documents + QStringLiteral("/Lists")) &&
                ::chmod(path8(documents + QStringLiteral("/Lists")).constData(), 0777) == 0);
    if (found.startsWith(QLatin1String("mine"))) {
        QVERIFY(::mkdir(r.constData(), 0700) == 0);
        QVERIFY(::chmod(r.constData(), found.endsWith(QLatin1String("0777")) ? 0777 : 0755) == 0);
    } else if (found.startsWith(QLatin1String("nobody's"))) {
        const mode_t mode = found.endsWith(QLatin1String("0777")) ? 0777 : 0700;
        QVERIFY(asNobody([&] {
            return ::mkdir(r.constData(), 0700) == 0 && ::chmod(r.constData(), mode) == 0;
        }));
    } else if (found == QLatin1String("link")) {
        QVERIFY(
            asNobody([&] { return ::symlink(path8(victim_).constData(), r.constData()) == 0; }));
    } else if (found == QLatin1String("file")) {
        QFile f(reports);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QString why;
    QCOMPARE(ensureOwnFolder(reports, &why), taken);
    QCOMPARE(why.isEmpty(), taken);
    // A report in it is written only when the folder was taken.
    const bool written = writeFileSafely(reports + QStringLiteral("/r.csv"), "x", &why);
    QCOMPARE(written, taken);
    QVERIFY(!QFileInfo::exists(victim_ + QStringLiteral("/r.csv")));
    if (found == QLatin1String("nothing")) {
        struct stat st {};
        QCOMPARE(::lstat(r.constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0700);
        QCOMPARE(::lstat(path8(documents + QStringLiteral("/Lists")).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0700);
    }
}

// Passing ensureOwnFolder once is not remembered. When the folder is removed and the other user
// puts an open folder in its place, writeFileSafely has to notice at write time and say that
// another user owns it.
void TestSafeWrite::ownFolderSwappedAfterItsCheck() {
    const QString lists = dir_.filePath(QStringLiteral("swap"));
    QVERIFY(QDir().mkdir(lists));
    // The parent is 0777 so the other user can make Backups again after root has removed it.
    QVERIFY(::chmod(path8(lists).constData(), 0777) == 0);
    const QString backups = lists + QStringLiteral("/Backups");
    QVERIFY(ensureOwnFolder(backups));
    // Another user puts an open folder of its own in its place.
    QVERIFY(QDir(backups).removeRecursively());
    QVERIFY(asNobody([&] {
        return ::mkdir(path8(backups).constData(), 0777) == 0 &&
               ::chmod(path8(backups).constData(), 0777) == 0;
    }));
    QString why;
    QVERIFY(!writeFileSafely(backups + QStringLiteral("/copy.json"), "{}", &why));
    QVERIFY2(why.contains(QStringLiteral("another user")), qPrintable(why));
}

// The folder is root's 0755 and the file belongs to kNobody. As kNobody, a plain replace cannot
// add a file beside the target and fails. With inPlaceFallback the existing file is rewritten
// instead, which the check after asNobody returns confirms.
void TestSafeWrite::inPlaceWhereNoFileCanBeAdded() {
    // As root every folder takes new files: play the technician as nobody.
    const QString folder = dir_.filePath(QStringLiteral("readonly"));
    QVERIFY(QDir().mkdir(folder));
    const QString file = folder + QStringLiteral("/list.json");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    QVERIFY(::chown(path8(file).constData(), kNobody, kNobody) == 0);
    QVERIFY(::chmod(path8(folder).constData(), 0755) == 0);
    QVERIFY(asNobody([&] {
        SafeWriteOptions in;
        in.inPlaceFallback = true;
        return !writeFileSafely(file, "new", nullptr) && writeFileSafely(file, "new", nullptr, in);
    }));
    QCOMPARE(contents(file), QByteArray("new"));
}

// A folder on the way to the file the user named turned into a link: the
// write would land in the technician's own folder.
void TestSafeWrite::linksOnTheWay_data() {
    // A link on the path to the named file is refused when the other user planted it, in an open
    // or a sticky folder. Root's own link in its own 0755 folder is followed.
    QTest::addColumn<QString>("folderMode"); // of the shared folder holding the link
    QTest::addColumn<bool>("nobodysLink");   // planted by another user, or the user's own
    QTest::addColumn<bool>("written");
    QTest::newRow("another user's link in an open folder") << "open" << true << false;
    QTest::newRow("another user's link in a sticky folder") << "sticky" << true << false;
    QTest::newRow("my own link in my own folder") << "mine" << false << true;
}

void TestSafeWrite::linksOnTheWay() {
    QFETCH(QString, folderMode);
    QFETCH(bool, nobodysLink);
    QFETCH(bool, written);
    static int n = 0;
    const QString shared = dir_.filePath(QStringLiteral("share%1").arg(++n));
    QVERIFY(QDir().mkdir(shared));
    // "mine" gives 0755, a folder only its owner can change.
    const mode_t mode = folderMode == QLatin1String("open")     ? 0777
                        : folderMode == QLatin1String("sticky") ? 01777
                                                                : 0755;
    QVERIFY(::chmod(path8(shared).constData(), mode) == 0);
    const QString documents = victim_ + QStringLiteral("/Documents%1").arg(n);
    QVERIFY(QDir().mkpath(documents + QStringLiteral("/reports")));
    const QString own = documents + QStringLiteral("/reports/rooms.csv");
    {
        QFile f(own);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("mine") == 4);
    }
    const QString site = shared + QStringLiteral("/site");
    const auto plant = [&] {
        return ::symlink(path8(documents).constData(), path8(site).constData()) == 0;
    };
    // The same link is made either by the other user or by root itself.
    QVERIFY(nobodysLink ? asNobody(plant) : plant());
    QString why;
    QCOMPARE(writeFileSafely(site + QStringLiteral("/reports/rooms.csv"), "new", &why), written);
    QCOMPARE(contents(own), written ? QByteArray("new") : QByteArray("mine"));
    if (!written) {
        QVERIFY2(why.contains(QStringLiteral("symbolic link")), qPrintable(why));
        // Appending through the same link is refused as well and leaves the file unchanged.
        QVERIFY(!appendFileSafely(site + QStringLiteral("/reports/rooms.csv"), "new", &why));
        QCOMPARE(contents(own), QByteArray("mine"));
    }
}

// A second name of the technician's file where the write goes (with
// protected_hardlinks off anyone may make one): neither replaced, appended
// to nor rewritten in place.
void TestSafeWrite::hardLinkedTarget_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("replace") << "replace";
    QTest::newRow("append") << "append";
    QTest::newRow("in place") << "in place";
}

// The technician's file gets a second name inside the target folder, so the target has two links.
// Replace and append must refuse with a reason naming a hard link, and as kNobody the in-place
// fallback must fail too. Both names have to keep "mine".
void TestSafeWrite::hardLinkedTarget() {
    QFETCH(QString, how);
    static int n = 0;
    const QString folder = dir_.filePath(QStringLiteral("hard%1").arg(++n));
    QVERIFY(QDir().mkdir(folder));
    const QString own = dir_.filePath(QStringLiteral("list%1.json").arg(n));
    {
        QFile f(own);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("mine") == 4);
    }
    const QString target = folder + QStringLiteral("/rooms.csv");
    // Root makes the second name. Hard links work only within one file system, and both paths lie
    // under dir_.
    QCOMPARE(::link(path8(own).constData(), path8(target).constData()), 0);
    QString why;
    if (how == QLatin1String("in place")) {
        // As root every folder takes new files: the technician is nobody here.
        QVERIFY(::chown(path8(own).constData(), kNobody, kNobody) == 0);
        QVERIFY(::chmod(path8(folder).constData(), 0755) == 0);
        QVERIFY(asNobody([&] {
            SafeWriteOptions in;
            in.inPlaceFallback = true;
            return !writeFileSafely(target, "new", nullptr, in);
        }));
    } else {
        const bool ok = how == QLatin1String("append") ? appendFileSafely(target, "new", &why)
                                                       : writeFileSafely(target, "new", &why);
        QVERIFY(!ok);
        QVERIFY2(why.contains(QStringLiteral("hard link")), qPrintable(why));
    }
    QCOMPARE(contents(own), QByteArray("mine"));
    QCOMPARE(contents(target), QByteArray("mine"));
}

// Starts the tests under a QCoreApplication, with no display needed.
QTEST_GUILESS_MAIN(TestSafeWrite)
#include "tst_safe_write.moc"
