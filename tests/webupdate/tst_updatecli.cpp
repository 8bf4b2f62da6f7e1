/*
 * Runs the command-line tool's update-check subcommand as a child process against a loopback HTTP
 * server that lives inside the test, then checks its exit status, its output, the paths the server
 * was asked for and the files left on disk. Before each test, init creates a fresh temporary
 * folder and server and writes a config file naming that server and the test key's public key.
 * publish sets what the server returns for the version file and the installer. cli runs the tool
 * with its config, temp and cache folders redirected into the temporary folder, and leftBehind
 * lists whatever stayed in the temp and cache folders.
 */
#include "LoopbackHttpServer.h"
#include "TestKeys.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Exit code plus the captured standard output and error of one tool run; every cli call overwrites
// the -1 default with the process's exit code.
struct Run {
    int status = -1;
    QByteArray out, err;
};

// Installer body served in most cases: a short shell script, so its bytes, size and digest are
// small and fixed.
const QByteArray kInstaller = "#!/bin/sh\necho installed\n";
} // namespace

// QtTest calls init before every private slot below, so no test sees another's files, server
// routes or requested paths.
class TestUpdateCli : public QObject {
    Q_OBJECT
private slots:
    void init();
    void outcomes_data();
    void outcomes();
    void jsonNamesTheVerifiedFile();
    void serverNamesNoHiddenFile();
    void plantedTargets_data();
    void plantedTargets();
    void noKeyNoCheck();
    void usage();

private:
    // The server answers in this process, so the tool runs while the event loop turns.
    Run cli(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // XDG_CONFIG_HOME makes the tool read the Config.ini that init writes; TMPDIR and
        // XDG_CACHE_HOME send any stray files where leftBehind looks for them.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_->filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("TMPDIR"), dir_->filePath(QStringLiteral("tmp")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir_->filePath(QStringLiteral("cache")));
        p.setProcessEnvironment(env);
        // Waiting on the spy spins the event loop, which the in-process server needs in order to
        // answer; a blocking waitForFinished would not let it reply.
        QSignalSpy finished(&p, &QProcess::finished);
        // The binary's folder comes from the QV_BIN_DIR environment variable, which the test run
        // must set.
        p.start(qEnvironmentVariable("QV_BIN_DIR") + QStringLiteral("/qvmobil-cli"), args);
        // After 60 s the tool is killed; the exit code read afterwards then fails the status
        // comparison instead of leaving the test hanging.
        if (!finished.wait(60000))
            p.kill();
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }
    // The version file describes signedFor; the server sends installer.
    void publish(const QByteArray& stamp, const QByteArray& installer, const QByteArray& signedFor,
                 bool sign = true) {
        // The version file names the installer by this fixed name, and the installer is served at
        // that same name under /downloads/, so the two routes match; with sign false the version
        // file is built by versionFile without the key.
        const QByteArray name = "qvmobil-setup-2.0.run";
        server_->set("/downloads/qvmobil.ver", 200,
                     sign ? signedVersionFile(key_, stamp, name, signedFor)
                          : versionFile(stamp, name, signedFor, QByteArray()));
        server_->set("/downloads/qvmobil-setup-2.0.run", 200, installer);
    }
    // Files the check left outside the download folder.
    QStringList leftBehind() const {
        QStringList files;
        // Only tmp and cache are scanned, hidden files and subfolders included; callers check the
        // download folder separately.
        for (const char* sub : {"tmp", "cache"}) {
            QDirIterator it(dir_->filePath(QLatin1String(sub)), QDir::Files | QDir::Hidden,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
        }
        return files;
    }
    // init does not create this folder; outcomes expects the tool to create it for --download, and
    // plantedTargets creates it itself.
    QString downloadDir() const { return dir_->filePath(QStringLiteral("downloads")); }

    // Held by unique_ptr so init can replace them before each test; the old QTemporaryDir removes
    // its folder when destroyed.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<LoopbackHttpServer> server_;
    // Signs the version files; its public key goes into Config.ini, so the tool checks signatures
    // against the same key.
    TestKey key_;
};

void TestUpdateCli::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    // The server must exist before Config.ini is written, because the file records its baseUrl.
    server_ = std::make_unique<LoopbackHttpServer>();
    // TMPDIR points here, so the folder must exist before the tool starts.
    QDir(dir_->path()).mkpath(QStringLiteral("tmp"));
    QDir(dir_->path()).mkpath(QStringLiteral("config/QVMobil Configurator"));
    QFile ini(dir_->filePath(QStringLiteral("config/QVMobil Configurator/Config.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // noKeyNoCheck rewrites this file without the UpdatePublicKey line.
    ini.write("[Application]\nUpdateURL=" + server_->baseUrl().toLatin1() +
              "\nUpdatePublicKey=" + key_.publicKey() + "\n");
}

// kind picks how outcomes sets up the server, download adds --download, status is the expected
// exit code, text is the expected start of stdout, and installerKept says whether the installer
// stays in the download folder.
void TestUpdateCli::outcomes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("download");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("installerKept");
    QTest::newRow("available, not downloaded")
        << "signed" << false << 0 << "Update available" << false;
    QTest::newRow("downloaded and verified")
        << "signed" << true << 0 << "Update downloaded and verified: " << true;
    QTest::newRow("not needed") << "old" << false << 0 << "No update is needed" << false;
    // The version file describes the original installer but the server sends altered bytes, so
    // verification fails and the downloaded file must be gone.
    QTest::newRow("tampered") << "tampered" << true << 1
                              << "The downloaded update could not be verified and was not started."
                              << false;
    // An unsigned version file stops the check before the installer is fetched (see the paths
    // comparison in outcomes).
    QTest::newRow("unsigned version file")
        << "unsigned" << true << 1
        << "The update information could not be verified; nothing was downloaded." << false;
    QTest::newRow("no version file")
        << "404" << false << 1 << "No update information available" << false;
    // The version file verifies but the installer route answers 404, which the tool reports as a
    // connection failure with status 1.
    QTest::newRow("installer missing")
        << "no installer" << true << 1 << "Exception on connecting to server" << false;
}

void TestUpdateCli::outcomes() {
    QFETCH(QString, kind);
    QFETCH(bool, download);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(bool, installerKept);
    // 209912312359 reads as 2099-12-31 23:59, later than any stamp the tool holds locally, so it
    // counts as newer; 000101010101 reads as 0001-01-01 01:01 (see stamps_data), so the "old" case
    // needs no update.
    if (kind == QLatin1String("signed"))
        publish("209912312359", kInstaller, kInstaller);
    else if (kind == QLatin1String("old"))
        publish("000101010101", kInstaller, kInstaller);
    else if (kind == QLatin1String("tampered"))
        publish("209912312359", QByteArray(kInstaller).replace("installed", "rm -rf ~!"),
                kInstaller);
    else if (kind == QLatin1String("unsigned"))
        publish("209912312359", kInstaller, kInstaller, false);
    else if (kind == QLatin1String("no installer")) {
        publish("209912312359", kInstaller, kInstaller);
        // Replaces the installer route that publish set just above, so the signed version file is
        // valid but the download gets 404.
        server_->set("/downloads/qvmobil-setup-2.0.run", 404, "gone");
    }

    QStringList args{QStringLiteral("update-check")};
    if (download)
        args << QStringLiteral("--download") << downloadDir();
    const Run r = cli(args);
    QCOMPARE(r.status, status);
    // Only the start of stdout is compared; on failure the tool's output is printed.
    QVERIFY2(r.out.startsWith(text.toUtf8()), r.out.constData());
    const QString installer = downloadDir() + QStringLiteral("/qvmobil-setup-2.0.run");
    QCOMPARE(QFileInfo::exists(installer), installerKept);
    if (installerKept)
        QVERIFY(r.out.contains(installer.toUtf8()));
    // The installer is requested whenever --download is given and the version file verified; the
    // tampered and missing-installer cases still request it, but the unsigned case never does.
    QCOMPARE(server_->paths.contains("/downloads/qvmobil-setup-2.0.run"),
             download && kind != QLatin1String("unsigned"));
    // Nothing is left in the temporary folders, nor beside the installer.
    QCOMPARE(leftBehind(), QStringList());
    // Hidden entries included, the folder holds just the installer when it is kept and nothing
    // otherwise, so no partial or temporary file remains beside it.
    QCOMPARE(QDir(downloadDir()).entryList(QDir::Files | QDir::Hidden),
             installerKept ? QStringList({QStringLiteral("qvmobil-setup-2.0.run")})
                           : QStringList());
}

// With --json, stdout must parse as one JSON object whose ok and update are true and whose file is
// the absolute path of the verified installer.
void TestUpdateCli::jsonNamesTheVerifiedFile() {
    publish("209912312359", kInstaller, kInstaller);
    const Run r = cli({QStringLiteral("update-check"), QStringLiteral("--download"), downloadDir(),
                       QStringLiteral("--json")});
    QCOMPARE(r.status, 0);
    const QJsonObject o = QJsonDocument::fromJson(r.out).object();
    QCOMPARE(o.value(QStringLiteral("ok")).toBool(), true);
    QCOMPARE(o.value(QStringLiteral("update")).toBool(), true);
    QCOMPARE(o.value(QStringLiteral("file")).toString(),
             downloadDir() + QStringLiteral("/qvmobil-setup-2.0.run"));
}

void TestUpdateCli::serverNamesNoHiddenFile() {
    // The signed version file names a file outside the download folder with a hidden name.
    server_->set("/downloads/qvmobil.ver", 200,
                 signedVersionFile(key_, "209912312359", "../.profile.run", kInstaller));
    // Both the resolved and the raw form of that path are served with the signed bytes, so the
    // download succeeds whichever URL the tool requests.
    server_->set("/.profile.run", 200, kInstaller);
    server_->set("/downloads/../.profile.run", 200, kInstaller);
    const Run r =
        cli({QStringLiteral("update-check"), QStringLiteral("--download"), downloadDir()});
    QCOMPARE(r.status, 0);
    // The tool must succeed and store the installer only under the fixed fallback name inside the
    // download folder, creating no hidden file there.
    QCOMPARE(QDir(downloadDir()).entryList(QDir::Files | QDir::Hidden),
             QStringList({QStringLiteral("QVMobil-Setup.run")}));
}

// planted is what sits at the target before the run; replaced says whether the tool may overwrite
// it. Only an earlier regular file is replaced. A server name starting with ".." moves the target
// to the fallback name, so the second link row plants there.
void TestUpdateCli::plantedTargets_data() {
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QByteArray>("serverName");
    QTest::addColumn<bool>("replaced");
    QTest::newRow("another user's link") << "link" << QByteArray("qvmobil-setup-2.0.run") << false;
    QTest::newRow("another user's link at the fallback name")
        << "link" << QByteArray("../.profile.run") << false;
    QTest::newRow("a folder") << "folder" << QByteArray("qvmobil-setup-2.0.run") << false;
    QTest::newRow("a pipe") << "fifo" << QByteArray("qvmobil-setup-2.0.run") << false;
    QTest::newRow("an earlier download") << "file" << QByteArray("qvmobil-setup-2.0.run") << true;
}

void TestUpdateCli::plantedTargets() {
    QFETCH(QString, planted);
    QFETCH(QByteArray, serverName);
    QFETCH(bool, replaced);
    // Making a link owned by another user means switching uid with setpriv, which only root can
    // do.
    if (planted == QLatin1String("link") && ::geteuid() != 0)
        QSKIP("needs root to act as another user");
    // A download folder anyone may write to, as /tmp is.
    QDir().mkpath(downloadDir());
    // 0755 lets the other user reach the download folder; 01777 makes that folder world-writable
    // with the sticky bit, so a link planted there belongs to someone else.
    QVERIFY(::chmod(QFile::encodeName(dir_->path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(downloadDir()).constData(), 01777) == 0);
    // The victim lies outside the download folder and the planted link points to it; its content
    // is compared after the run to show nothing was written through the link.
    const QString victim = dir_->filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the user's own file\n");
    }
    // Follows the tool's naming: for example "../.profile.run" gives the target
    // downloads/QVMobil-Setup.run, while "qvmobil-setup-2.0.run" stays as it is.
    const QString name = serverName.startsWith("..") ? QStringLiteral("QVMobil-Setup.run")
                                                     : QString::fromLatin1(serverName);
    const QString target = downloadDir() + QLatin1Char('/') + name;
    if (planted == QLatin1String("link")) {
        // setpriv, which the SETPRIV variable can replace, runs ln -s as uid and gid 65534 with no
        // extra groups, so that user owns the link; it must exit 0.
        QCOMPARE(
            QProcess::execute(qEnvironmentVariable("SETPRIV", QStringLiteral("setpriv")),
                              {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), QStringLiteral("--"),
                               QStringLiteral("ln"), QStringLiteral("-s"), victim, target}),
            0);
    } else if (planted == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(target));
    } else if (planted == QLatin1String("fifo")) {
        // A named pipe owned by the test user, readable and writable only by it.
        QCOMPARE(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
    } else {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("an older installer\n");
    }
    // The version file names serverName, the installer is served under /downloads/ plus that name,
    // and /.profile.run covers the ".." name once the URL resolves it.
    server_->set("/downloads/qvmobil.ver", 200,
                 signedVersionFile(key_, "209912312359", serverName, kInstaller));
    server_->set("/downloads/" + serverName, 200, kInstaller);
    server_->set("/.profile.run", 200, kInstaller);

    const Run r =
        cli({QStringLiteral("update-check"), QStringLiteral("--download"), downloadDir()});

    // Only the earlier regular file may be replaced with success; a link, folder or pipe at the
    // target must make the tool exit with 1.
    QCOMPARE(r.status, replaced ? 0 : 1);
    QFile v(victim);
    QVERIFY(v.open(QIODevice::ReadOnly));
    QCOMPARE(v.readAll(), QByteArray("the user's own file\n"));
    const QFileInfo t(target);
    if (replaced) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), kInstaller);
    } else {
        // A refused target keeps its kind (still a symlink for the link rows, not one otherwise),
        // and the output must not claim the file was verified.
        QCOMPARE(t.isSymLink(), planted == QLatin1String("link"));
        QVERIFY(!r.out.contains("verified"));
    }
    // Nothing of the download is left beside it.
    QCOMPARE(QDir(downloadDir())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
             QStringList({name}));
    QCOMPARE(leftBehind(), QStringList());
}

void TestUpdateCli::noKeyNoCheck() {
    // Rewrites Config.ini with the URL only, so the config supplies no update key.
    QFile ini(dir_->filePath(QStringLiteral("config/QVMobil Configurator/Config.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Application]\nUpdateURL=" + server_->baseUrl().toLatin1() + "\n");
    ini.close();
    publish("209912312359", kInstaller, kInstaller);
    const Run r =
        cli({QStringLiteral("update-check"), QStringLiteral("--download"), downloadDir()});
    // A successful download here means the tool has a key of its own, so the case is skipped.
    if (r.out.contains("Update downloaded"))
        QSKIP("this build carries an update key");
    QCOMPARE(r.status, 0);
    QVERIFY2(
        r.out.startsWith("This build gets its updates from the package manager or from its maker."),
        r.out.constData());
    // Without a key the tool must not contact the server at all, not even for the version file.
    QCOMPARE(server_->paths, QList<QByteArray>());
}

void TestUpdateCli::usage() {
    // --download without a folder is a usage error: exit status 2, a usage line on stderr and no
    // request to the server.
    const Run r = cli({QStringLiteral("update-check"), QStringLiteral("--download")});
    QCOMPARE(r.status, 2);
    QVERIFY(r.err.contains("update-check [--download DIR]"));
    QVERIFY(server_->paths.isEmpty());
}

QTEST_GUILESS_MAIN(TestUpdateCli)
#include "tst_updatecli.moc"
