// A device whose port the user may not open, and one whose port another
// program holds: the no-device page and the command-line tool say which, as
// an unprivileged user sees it. Runs as root under umockdev-wrapper; the
// programs under test run as the user nobody.
#include "PlugBed.h"

#include <QLockFile>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QtTest>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr uid_t kNobody = 65534;
// This test's own range of port names (QSerialPort's lock files are shared).
constexpr int kTtyBase = 240;

struct Run {
    int status = -1;
    QString out;
    QString err;
};
} // namespace

class TestAccess : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void permissionDenied();
    void busyPort();
    void listFileInReadOnlyFolder();

private:
    int plugReceiver(mode_t ttyMode);
    QString slavePath(int handle) const;
    Run asNobody(const QString& program, const QStringList& args);
    Run probe();

    std::unique_ptr<PlugBed> bed;
    std::unique_ptr<QTemporaryDir> home;
    QString bin;
};

void TestAccess::initTestCase() {
    if (!qgetenv("LD_PRELOAD").contains("libumockdev-preload"))
        QFAIL("run this test under umockdev-wrapper");
    if (::geteuid() != 0)
        QSKIP("needs root to hand the programs to another user");
    bin = qEnvironmentVariable("QV_BIN_DIR");
    QVERIFY(QFile::exists(bin + QStringLiteral("/access_probe")));
}

void TestAccess::init() {
    bed = std::make_unique<PlugBed>();
    QVERIFY2(bed->valid(), qPrintable(bed->error()));
    bed->setTtyBase(kTtyBase);
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    QDir(home->path()).mkpath(QStringLiteral("config"));
    QFile ini(home->filePath(QStringLiteral("Config.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Application]\r\nLanguage=en\r\n");
    ini.close();
    QProcess::execute(QStringLiteral("chmod"),
                      {QStringLiteral("-R"), QStringLiteral("a+rwX"), home->path()});
}

void TestAccess::cleanup() {
    bed.reset();
    home.reset();
}

QString TestAccess::slavePath(int handle) const {
    const char* name = ::ptsname(bed->masterFd(handle));
    return name ? QString::fromLocal8Bit(name) : QString();
}

int TestAccess::plugReceiver(mode_t ttyMode) {
    PlugSpec spec;
    spec.pid = 0x8003;
    spec.serial = QStringLiteral("ACCESS%1").arg(kTtyBase);
    const int handle = bed->plug(spec);
    if (handle < 0)
        return handle;
    // The node is our pseudo-terminal; its mode decides what nobody may do.
    const QByteArray pts = slavePath(handle).toLocal8Bit();
    if (pts.isEmpty() || ::chown(pts.constData(), 0, 0) != 0 ||
        ::chmod(pts.constData(), ttyMode) != 0)
        return -1;
    // The bed itself (sysfs, the node's link and its ioctl socket) must be
    // open to nobody; only the node's own mode is under test.
    QProcess::execute(QStringLiteral("chmod"),
                      {QStringLiteral("-R"), QStringLiteral("a+rwX"), bed->rootDir()});
    return handle;
}

Run TestAccess::asNobody(const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home->path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("TMPDIR"), home->path());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    QStringList all{QStringLiteral("--reuid=%1").arg(kNobody),
                    QStringLiteral("--regid=%1").arg(kNobody), QStringLiteral("--clear-groups"),
                    QStringLiteral("--"), program};
    all += args;
    p.start(qEnvironmentVariable("SETPRIV", QStringLiteral("setpriv")), all);
    Run r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("timed out");
        return r;
    }
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Run TestAccess::probe() {
    QStringList args{QStringLiteral("--settings"), home->filePath(QStringLiteral("Config.ini"))};
    // Pictures for the README when asked for.
    if (const QString dir = qEnvironmentVariable("QV_ACCESS_GRAB"); !dir.isEmpty())
        args << QStringLiteral("--grab")
             << home->filePath(QString::fromLatin1(QTest::currentTestFunction()) +
                               QStringLiteral(".png"));
    Run r = asNobody(bin + QStringLiteral("/access_probe"), args);
    if (const QString dir = qEnvironmentVariable("QV_ACCESS_GRAB"); !dir.isEmpty()) {
        const QString name =
            QString::fromLatin1(QTest::currentTestFunction()) + QStringLiteral(".png");
        QFile::remove(dir + QLatin1Char('/') + name);
        QFile::copy(home->filePath(name), dir + QLatin1Char('/') + name);
    }
    return r;
}

void TestAccess::permissionDenied() {
    const int handle = plugReceiver(0600);
    QVERIFY2(handle >= 0, qPrintable(bed->error()));
    const QString node = QStringLiteral("/dev/") + bed->ttyName(handle);

    const Run window = probe();
    QVERIFY2(window.status == 0, qPrintable(window.err));
    QVERIFY2(window.out.contains(QStringLiteral("PAGE no-device")), qPrintable(window.out));
    QVERIFY2(window.out.contains(QStringLiteral("VERSION not connected")), qPrintable(window.out));
    QVERIFY2(window.out.contains(
                 QStringLiteral("QB5 (%1) can't be opened: permission denied").arg(node)),
             qPrintable(window.out));
    // The rules are not installed on a test machine: the page names the command.
    if (window.out.contains(QStringLiteral("are not installed")))
        QVERIFY2(window.out.contains(
                     QStringLiteral("udev-rules | sudo tee /etc/udev/rules.d/70-qvmobil.rules")),
                 qPrintable(window.out));

    const Run cli = asNobody(bin + QStringLiteral("/qvmobil-cli"), {QStringLiteral("identify")});
    QCOMPARE(cli.status, 3);
    QVERIFY2(cli.err.contains(QStringLiteral("permission denied")), qPrintable(cli.err));
    QVERIFY2(!cli.err.contains(QStringLiteral("No Quorvan Mobil device is attached")),
             qPrintable(cli.err));
}

void TestAccess::busyPort() {
    const int handle = plugReceiver(0666);
    QVERIFY2(handle >= 0, qPrintable(bed->error()));
    const QString node = QStringLiteral("/dev/") + bed->ttyName(handle);
    // Another program holds the port as a serial terminal does: its lock
    // file and exclusive mode.
    QSerialPort holder(node);
    QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));

    const Run window = probe();
    QVERIFY2(window.status == 0, qPrintable(window.err));
    QVERIFY2(window.out.contains(QStringLiteral("PAGE no-device")), qPrintable(window.out));
    QVERIFY2(
        window.out.contains(QStringLiteral("QB5 (%1) can't be opened: the port is busy").arg(node)),
        qPrintable(window.out));
    QVERIFY2(window.out.contains(QStringLiteral("tst_access")), qPrintable(window.out));
    QVERIFY2(!window.out.contains(QStringLiteral("permission denied")), qPrintable(window.out));

    const Run cli =
        asNobody(bin + QStringLiteral("/qvmobil-cli"),
                 {QStringLiteral("identify"), QStringLiteral("--port"), bed->ttyName(handle)});
    QCOMPARE(cli.status, 1);
    QVERIFY2(cli.err.contains(QStringLiteral("the port is busy")), qPrintable(cli.err));
    holder.close();
}

// A list file the user may write, in a folder the user may not add files
// to: it is saved in place, as no temporary file can be made beside it. A
// file the user may not write stays as it was.
void TestAccess::listFileInReadOnlyFolder() {
    const QString folder = home->filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0755) == 0); // root's
    const QString file = folder + QStringLiteral("/list.json");
    const auto content = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QFile old(file);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("{}") == 2);
    old.close();

    QVERIFY(::chown(QFile::encodeName(file).constData(), 0, 0) == 0);
    Run r = asNobody(bin + QStringLiteral("/listfile_probe"), {file});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(file), qPrintable(r.err));
    QCOMPARE(content(), QByteArray("{}"));

    QVERIFY(::chown(QFile::encodeName(file).constData(), kNobody, kNobody) == 0);
    r = asNobody(bin + QStringLiteral("/listfile_probe"), {file});
    QVERIFY2(r.status == 0, qPrintable(r.err));
    QVERIFY2(content().startsWith(R"({"SuperviserID":"","UserID":"","Info":"Quorvan Mobil )"
                                  R"(Configurator","Location":"")"),
             content().constData());
    QVERIFY(
        content().endsWith(R"("Transmitters":[{"Name":"Flur","ID":"0123456789:ABCD:EF00:11"}]})"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"list.json"});
}

QTEST_GUILESS_MAIN(TestAccess)
#include "tst_access.moc"
