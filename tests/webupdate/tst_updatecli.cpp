#include "LoopbackHttpServer.h"
#include "TestKeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
struct Run {
    int status = -1;
    QByteArray out, err;
};

const QByteArray kInstaller = "#!/bin/sh\necho installed\n";
} // namespace

class TestUpdateCli : public QObject {
    Q_OBJECT
private slots:
    void init();
    void outcomes_data();
    void outcomes();
    void jsonNamesTheVerifiedFile();
    void serverNamesNoHiddenFile();
    void usage();

private:
    // The server answers in this process, so the tool runs while the event loop turns.
    Run cli(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_->filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("TMPDIR"), dir_->filePath(QStringLiteral("tmp")));
        p.setProcessEnvironment(env);
        QSignalSpy finished(&p, &QProcess::finished);
        p.start(qEnvironmentVariable("QV_BIN_DIR") + QStringLiteral("/qvmobil-cli"), args);
        if (!finished.wait(60000))
            p.kill();
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }
    void publish(const QByteArray& stamp, const QByteArray& installer,
                 const QByteArray& signature) {
        server_->set("/downloads/qvmobil.ver", 200,
                     versionFile(stamp, "qvmobil-setup-2.0.run", signature));
        server_->set("/downloads/qvmobil-setup-2.0.run", 200, installer);
    }
    QString downloadDir() const { return dir_->filePath(QStringLiteral("downloads")); }

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<LoopbackHttpServer> server_;
    TestKey key_;
};

void TestUpdateCli::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    server_ = std::make_unique<LoopbackHttpServer>();
    QDir(dir_->path()).mkpath(QStringLiteral("tmp"));
    QDir(dir_->path()).mkpath(QStringLiteral("config/QVMobil Configurator"));
    QFile ini(dir_->filePath(QStringLiteral("config/QVMobil Configurator/Config.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Application]\nUpdateURL=" + server_->baseUrl().toLatin1() +
              "\nUpdatePublicKey=" + key_.publicKey() + "\n");
}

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
    QTest::newRow("tampered") << "tampered" << true << 1
                              << "The downloaded update could not be verified and was not started."
                              << false;
    QTest::newRow("no version file")
        << "404" << false << 1 << "No update information available" << false;
    QTest::newRow("installer missing")
        << "no installer" << true << 1 << "Exception on connecting to server" << false;
}

void TestUpdateCli::outcomes() {
    QFETCH(QString, kind);
    QFETCH(bool, download);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(bool, installerKept);
    if (kind == QLatin1String("signed"))
        publish("209912312359", kInstaller, key_.sign(kInstaller));
    else if (kind == QLatin1String("old"))
        publish("000101010101", kInstaller, key_.sign(kInstaller));
    else if (kind == QLatin1String("tampered"))
        publish("209912312359", kInstaller + "rm -rf ~\n", key_.sign(kInstaller));
    else if (kind == QLatin1String("no installer")) {
        publish("209912312359", kInstaller, key_.sign(kInstaller));
        server_->set("/downloads/qvmobil-setup-2.0.run", 404, "gone");
    }

    QStringList args{QStringLiteral("update-check")};
    if (download)
        args << QStringLiteral("--download") << downloadDir();
    const Run r = cli(args);
    QCOMPARE(r.status, status);
    QVERIFY2(r.out.startsWith(text.toUtf8()), r.out.constData());
    const QString installer = downloadDir() + QStringLiteral("/qvmobil-setup-2.0.run");
    QCOMPARE(QFileInfo::exists(installer), installerKept);
    if (installerKept)
        QVERIFY(r.out.contains(installer.toUtf8()));
    QCOMPARE(server_->paths.contains("/downloads/qvmobil-setup-2.0.run"), download);
    // Nothing is left in the temporary folder.
    QCOMPARE(QDir(dir_->filePath(QStringLiteral("tmp"))).entryList(QDir::Files), QStringList());
}

void TestUpdateCli::jsonNamesTheVerifiedFile() {
    publish("209912312359", kInstaller, key_.sign(kInstaller));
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
    server_->set("/downloads/qvmobil.ver", 200,
                 versionFile("209912312359", "../.profile.run", key_.sign(kInstaller)));
    server_->set("/.profile.run", 200, kInstaller);
    server_->set("/downloads/../.profile.run", 200, kInstaller);
    const Run r =
        cli({QStringLiteral("update-check"), QStringLiteral("--download"), downloadDir()});
    QCOMPARE(r.status, 0);
    QCOMPARE(QDir(downloadDir()).entryList(QDir::Files | QDir::Hidden),
             QStringList({QStringLiteral("QVMobil-Setup.run")}));
}

void TestUpdateCli::usage() {
    const Run r = cli({QStringLiteral("update-check"), QStringLiteral("--download")});
    QCOMPARE(r.status, 2);
    QVERIFY(r.err.contains("update-check [--download DIR]"));
    QVERIFY(server_->paths.isEmpty());
}

QTEST_GUILESS_MAIN(TestUpdateCli)
#include "tst_updatecli.moc"
