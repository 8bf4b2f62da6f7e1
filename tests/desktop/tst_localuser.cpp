// What a second user on the same computer can do to the configurator of the
// first: its single-instance socket. Runs as root; the other user is nobody.
#include "gui/app/SingleInstance.h"

#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uid_t kNobody = 65534;

mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}
} // namespace

class TestLocalUser : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void socketFolder_data();
    void socketFolder();
    void noCommandLineToAnotherUsersSocket();
    void anotherUserCannotActivate();

private:
    // The probe as nobody, started; its first line read.
    bool startAsNobody(QProcess& p, const QStringList& args);
    QString bin;
};

void TestLocalUser::initTestCase() {
    if (::geteuid() != 0)
        QSKIP("needs root to act as a second user");
    bin = qEnvironmentVariable("QV_BIN_DIR");
    QVERIFY(QFile::exists(bin + QStringLiteral("/instance_probe")));
}

bool TestLocalUser::startAsNobody(QProcess& p, const QStringList& args) {
    // A process that changed its user may not be traced, which LeakSanitizer needs.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               QStringLiteral("verify_asan_link_order=0:detect_leaks=0"));
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("SETPRIV", QStringLiteral("setpriv")),
            QStringList{QStringLiteral("--reuid=%1").arg(kNobody),
                        QStringLiteral("--regid=%1").arg(kNobody), QStringLiteral("--clear-groups"),
                        QStringLiteral("--"), bin + QStringLiteral("/instance_probe")} +
                args);
    return p.waitForStarted() && p.waitForReadyRead(20000) &&
           p.readLine().trimmed() == QByteArrayLiteral("READY");
}

void TestLocalUser::socketFolder_data() {
    QTest::addColumn<QString>("runtime");  // "" unset; "private", "open" a folder of that mode
    QTest::addColumn<QString>("fallback"); // "" absent; "mine", "nobody's", "link"
    QTest::addColumn<QString>("expected"); // "runtime", "fallback", "" none
    QTest::newRow("runtime folder") << "private"
                                    << ""
                                    << "runtime";
    QTest::newRow("runtime folder open to others") << "open"
                                                   << ""
                                                   << "";
    // Only the bits of others: they may enter, or list and enter.
    QTest::newRow("runtime folder 0701") << "0701"
                                         << ""
                                         << "";
    QTest::newRow("runtime folder 0705") << "0705"
                                         << ""
                                         << "";
    QTest::newRow("unset: created") << ""
                                    << ""
                                    << "fallback";
    QTest::newRow("unset: own folder again") << ""
                                             << "mine"
                                             << "fallback";
    QTest::newRow("unset: another user's folder") << ""
                                                  << "nobody's"
                                                  << "";
    QTest::newRow("unset: a link to a private folder") << ""
                                                       << "link"
                                                       << "";
}

void TestLocalUser::socketFolder() {
    QFETCH(QString, runtime);
    QFETCH(QString, fallback);
    QFETCH(QString, expected);
    QTemporaryDir base;
    QTemporaryDir xdg;
    const mode_t runtimeMode = runtime == "open" ? 0755
                               : runtime.startsWith(QLatin1Char('0'))
                                   ? mode_t(runtime.toUInt(nullptr, 8))
                                   : 0700;
    QVERIFY(::chmod(QFile::encodeName(xdg.path()).constData(), runtimeMode) == 0);
    const QString own = base.filePath(QStringLiteral("qvmobil-configurator-%1").arg(::getuid()));
    if (fallback == "mine" || fallback == "nobody's") {
        QVERIFY(QDir().mkdir(own));
        QVERIFY(::chmod(QFile::encodeName(own).constData(), 0700) == 0);
    }
    // The folder another user made first under the name this user will look for.
    if (fallback == "nobody's")
        QVERIFY(::chown(QFile::encodeName(own).constData(), kNobody, kNobody) == 0);
    if (fallback == "link")
        QVERIFY(QFile::link(xdg.path(), own));

    QString why;
    const QString got = SingleInstance::privateFolder(
        runtime.isEmpty() ? QByteArray() : QFile::encodeName(xdg.path()), base.path(), &why);
    if (expected.isEmpty()) {
        QVERIFY2(got.isEmpty(), qPrintable(got));
        QVERIFY(!why.isEmpty());
        return;
    }
    QCOMPARE(got, expected == "runtime" ? xdg.path() : own);
    QVERIFY(why.isEmpty());
    QCOMPARE(modeOf(got) & 0777, mode_t(0700));
}

void TestLocalUser::noCommandLineToAnotherUsersSocket() {
    // A folder both users may enter, as /tmp was: the other user listens first.
    QTemporaryDir shared;
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 0777) == 0);
    const QString path = shared.filePath(QStringLiteral("socket"));
    QProcess other;
    QVERIFY(startAsNobody(other, {QStringLiteral("serve"), path}));

    SingleInstance mine(path);
    QVERIFY(!mine.notifyRunning({QStringLiteral("--wire-log"), QStringLiteral("secret.log")}));
    QVERIFY(other.waitForFinished(20000));
    QCOMPARE(other.readAllStandardOutput().trimmed(), QByteArrayLiteral("GOT"));
}

void TestLocalUser::anotherUserCannotActivate() {
    QTemporaryDir shared;
    QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 0777) == 0);
    const QString path = shared.filePath(QStringLiteral("socket"));
    QProcess running;
    QVERIFY(startAsNobody(running, {QStringLiteral("listen"), path}));

    // Root passes the socket's mode: only the check of the peer holds it back.
    QLocalSocket knock;
    knock.connectToServer(path);
    QVERIFY(knock.waitForConnected(20000));
    // The listener may hang up before the line is out (the write then fails)
    // or after; either way it must hang up without counting a start.
    knock.write("--anything\n");
    knock.waitForBytesWritten(20000);
    QVERIFY(knock.state() == QLocalSocket::UnconnectedState || knock.waitForDisconnected(20000));

    // Its own later start still gets through, and is the only one counted.
    running.write("knock\n");
    QVERIFY(running.waitForFinished(20000));
    QCOMPARE(running.readAllStandardOutput().trimmed(), QByteArrayLiteral("ACTIVATIONS 1"));
}

QTEST_GUILESS_MAIN(TestLocalUser)
#include "tst_localuser.moc"
