#include "LoopbackHttpServer.h"
#include "TestKeys.h"
#include "webupdate/Signature.h"
#include "webupdate/UpdateCheck.h"
#include "webupdate/UpdateTransfer.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class TestUpdateCore : public QObject {
    Q_OBJECT
private slots:
    void stamps_data();
    void stamps();
    void decision_data();
    void decision();
    void tempFileName();
    void addresses_data();
    void addresses();
    void installerExtension_data();
    void installerExtension();
    void signatures_data();
    void signatures();
    void installerKinds();
    void signReleaseScript();
    void transfer_data();
    void transfer();
    void transferStop();

private:
    QString writeFile(const QString& name, const QByteArray& data) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            qFatal("can't write %s", qPrintable(path));
        return path;
    }
    QTemporaryDir dir_;
};

void TestUpdateCore::stamps_data() {
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<QString>("expected"); // ISO date-time; empty: conversion error
    QTest::newRow("twelve digits") << "202403151030"
                                   << "2024-03-15T10:30";
    QTest::newRow("eleven digits: one-digit minute") << "20240315103"
                                                     << "2024-03-15T10:03";
    QTest::newRow("characters after the twelfth") << "202403151030xyz"
                                                  << "2024-03-15T10:30";
    QTest::newRow("no local file") << "000101010101"
                                   << "0001-01-01T01:01";
    QTest::newRow("ten digits: no minute") << "2024031510"
                                           << "";
    QTest::newRow("month 13") << "202413151030"
                              << "";
    QTest::newRow("30 February") << "202402301030"
                                 << "";
    QTest::newRow("year 0") << "000001010000"
                            << "";
    QTest::newRow("hour 24") << "202403152400"
                             << "";
    QTest::newRow("minute 60") << "202403151060"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blank inside") << "2024 3151030"
                                  << "";
    QTest::newRow("sign inside") << "2024+3151030"
                                 << "";
}

void TestUpdateCore::stamps() {
    QFETCH(QString, stamp);
    QFETCH(QString, expected);
    if (expected.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(StampError, StampToDateTime(stamp));
        return;
    }
    QCOMPARE(StampToDateTime(stamp).toString(QStringLiteral("yyyy-MM-ddTHH:mm")), expected);
}

void TestUpdateCore::decision_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("local");
    QTest::addColumn<int>("decision"); // -1: conversion error
    const int none = int(UpdateDecision::NoInformation), same = int(UpdateDecision::NotNeeded),
              newer = int(UpdateDecision::Available);
    QTest::newRow("no local file") << "202403151030" << kNoLocalStamp << newer;
    QTest::newRow("equal") << "202403151030"
                           << "202403151030" << same;
    QTest::newRow("older server") << "202301010000"
                                  << "202403151030" << same;
    QTest::newRow("one minute later") << "202403151031"
                                      << "202403151030" << newer;
    QTest::newRow("eleven digits equal") << "20240315103"
                                         << "202403151003" << same;
    QTest::newRow("invalid local stamp") << "202403151030"
                                         << "garbage" << newer;
    QTest::newRow("empty") << "" << kNoLocalStamp << none;
    QTest::newRow("blank inside") << "2024 3151030" << kNoLocalStamp << none;
    QTest::newRow("ten digits") << "2024031510" << kNoLocalStamp << -1;
    QTest::newRow("month 13") << "202413151030" << kNoLocalStamp << -1;
}

void TestUpdateCore::decision() {
    QFETCH(QString, server);
    QFETCH(QString, local);
    QFETCH(int, decision);
    if (decision < 0) {
        QVERIFY_THROWS_EXCEPTION(StampError, decideUpdate(server, local));
        return;
    }
    QCOMPARE(int(decideUpdate(server, local)), decision);

    // The local file's stamp as the check reads it.
    const QString path =
        writeFile(QStringLiteral("local.ver"), "[INFO]\nfilestamp = " + local.toLatin1() + "\n");
    QCOMPARE(localFileStamp(path), IsAllDigits(local) ? local : QString(kNoLocalStamp));
    QCOMPARE(localFileStamp(dir_.filePath(QStringLiteral("missing.ver"))), QString(kNoLocalStamp));
}

void TestUpdateCore::tempFileName() {
    const QString a = TempFileName(QStringLiteral("qvmobil.ver"), dir_.path());
    const QString b = TempFileName(QStringLiteral("qvmobil.ver"), dir_.path());
    QVERIFY(!a.isEmpty());
    QVERIFY(a != b);
    for (const QString& f : {a, b}) {
        const QFileInfo info(f);
        QVERIFY(info.exists());
        QCOMPARE(info.size(), 0);
        QCOMPARE(info.absolutePath(), QFileInfo(dir_.path()).absoluteFilePath());
        QVERIFY(info.fileName().startsWith(QLatin1String("qvm")));
        QVERIFY(info.fileName().endsWith(QLatin1String(".tmp")));
    }
    QVERIFY(TempFileName(QStringLiteral("x"), dir_.filePath(QStringLiteral("no/such"))).isEmpty());
}

void TestUpdateCore::addresses_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << "https://www.tevrin.de/downloads/qvmobil.ver" << true;
    QTest::newRow("https mirror") << "https://mirror.example/downloads/" << true;
    QTest::newRow("plain http remote") << "http://www.tevrin.de/downloads/qvmobil.ver" << false;
    QTest::newRow("plain http 127.0.0.1") << "http://127.0.0.1:8080/downloads/" << true;
    QTest::newRow("plain http 127.0.0.2") << "http://127.0.0.2/downloads/" << true;
    QTest::newRow("plain http localhost") << "http://localhost/downloads/" << true;
    QTest::newRow("plain http ::1") << "http://[::1]:8080/downloads/" << true;
    QTest::newRow("plain http LAN") << "http://192.168.1.5/downloads/" << false;
    QTest::newRow("ftp") << "ftp://www.tevrin.de/downloads/" << false;
    QTest::newRow("file") << "file:///tmp/qvmobil.ver" << false;
    QTest::newRow("no host") << "https:///downloads/" << false;
}

void TestUpdateCore::addresses() {
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(updateAddressAllowed(QUrl(url)), allowed);
}

void TestUpdateCore::installerExtension_data() {
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("extension");
    QTest::newRow("AppImage") << "QVMobil-2.0-x86_64.AppImage"
                              << ".AppImage";
    QTest::newRow("deb with dotted version") << "qvmobil_2.0.1_amd64.deb"
                                             << ".deb";
    QTest::newRow("exe") << "QVMobilSetup.exe"
                         << ".exe";
    QTest::newRow("in a folder") << "linux/setup.run"
                                 << ".run";
    QTest::newRow("none") << "setup"
                          << "";
    QTest::newRow("odd characters") << "setup.r$n"
                                    << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestUpdateCore::installerExtension() {
    QFETCH(QString, filename);
    QFETCH(QString, extension);
    QCOMPARE(::installerExtension(filename), extension);
}

void TestUpdateCore::signatures_data() {
    QTest::addColumn<QByteArray>("signed_");   // bytes the signature was made for
    QTest::addColumn<QByteArray>("file");      // bytes of the file
    QTest::addColumn<int>("signer");           // 0 the configured key, 1 another, -1 none
    QTest::addColumn<QByteArray>("signature"); // used when signer is -1
    QTest::addColumn<bool>("derKey");
    QTest::addColumn<bool>("valid");
    const QByteArray installer = "#!/bin/sh\necho installing\n";
    QTest::newRow("signed") << installer << installer << 0 << QByteArray() << false << true;
    QTest::newRow("DER public key") << installer << installer << 0 << QByteArray() << true << true;
    QTest::newRow("tampered") << installer << QByteArray(installer + "rm -rf ~\n") << 0
                              << QByteArray() << false << false;
    QTest::newRow("another key") << installer << installer << 1 << QByteArray() << false << false;
    QTest::newRow("no signature") << installer << installer << -1 << QByteArray() << false << false;
    QTest::newRow("not base64") << installer << installer << -1 << QByteArray("!!!!") << false
                                << false;
    QTest::newRow("short signature")
        << installer << installer << -1 << QByteArray("AAAA") << false << false;
}

void TestUpdateCore::signatures() {
    QFETCH(QByteArray, signed_);
    QFETCH(QByteArray, file);
    QFETCH(int, signer);
    QFETCH(QByteArray, signature);
    QFETCH(bool, derKey);
    QFETCH(bool, valid);
    const TestKey key, other;
    if (signer == 0)
        signature = key.sign(signed_);
    else if (signer == 1)
        signature = other.sign(signed_);
    const QString path = writeFile(QStringLiteral("installer.run"), file);
    QString why;
    QCOMPARE(verifyInstallerSignature(path, signature,
                                      derKey ? key.publicKeyDer() : key.publicKey(), &why),
             valid);
    QCOMPARE(why.isEmpty(), valid);
    // No usable key verifies nothing.
    QVERIFY(!verifyInstallerSignature(path, key.sign(file), QByteArray()));
    QVERIFY(!verifyInstallerSignature(path, key.sign(file), "bm90IGEga2V5"));
}

void TestUpdateCore::installerKinds() {
    QCOMPARE(installerKind(writeFile(QStringLiteral("a.run"), "#!/bin/sh\n")),
             InstallerKind::Program);
    QCOMPARE(installerKind(writeFile(QStringLiteral("a.AppImage"), "\x7f"
                                                                   "ELF\x02\x01")),
             InstallerKind::Program);
    QCOMPARE(installerKind(writeFile(QStringLiteral("a.deb"), "!<arch>\ndebian-binary")),
             InstallerKind::Document);
    QCOMPARE(installerKind(dir_.filePath(QStringLiteral("missing"))), InstallerKind::Document);
}

void TestUpdateCore::signReleaseScript() {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("openssl is not installed");
    const QString script = qEnvironmentVariable("QV_SOURCE_DIR") + "/scripts/sign-release";
    const QString keyFile = dir_.filePath(QStringLiteral("release.pem"));
    QProcess keygen;
    keygen.start(script, {QStringLiteral("keygen"), keyFile});
    QVERIFY(keygen.waitForFinished(30000));
    QCOMPARE(keygen.exitCode(), 0);
    const QByteArray publicKey = keygen.readAllStandardOutput().trimmed();
    QCOMPARE(QFileInfo(keyFile).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFileDevice::Permissions());

    const QString installer = writeFile(QStringLiteral("qvmobil-2.0.run"), "#!/bin/sh\nexit 0\n");
    QProcess sign;
    sign.start(script, {QStringLiteral("sign"), keyFile, installer, QStringLiteral("2.0"),
                        QStringLiteral("202612131200")});
    QVERIFY(sign.waitForFinished(30000));
    QCOMPARE(sign.exitCode(), 0);
    const QString ver = writeFile(QStringLiteral("qvmobil.ver"), sign.readAllStandardOutput());
    const VersionFileInfo info = readVersionFile(ver);
    QCOMPARE(info.filename, QStringLiteral("qvmobil-2.0.run"));
    QCOMPARE(info.fileStamp, QStringLiteral("202612131200"));
    QCOMPARE(info.version, QStringLiteral("2.0"));
    QVERIFY(verifyInstallerSignature(installer, info.signature, publicKey));
    writeFile(QStringLiteral("qvmobil-2.0.run"), "#!/bin/sh\nexit 1\n");
    QVERIFY(!verifyInstallerSignature(installer, info.signature, publicKey));
}

void TestUpdateCore::transfer_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<bool>("ok");
    QTest::newRow("200") << 200 << QByteArray() << true;
    QTest::newRow("404 is no file") << 404 << QByteArray() << false;
    QTest::newRow("500 is no file") << 500 << QByteArray() << false;
    QTest::newRow("redirect on this computer") << 302 << QByteArray("/downloads/moved") << true;
    QTest::newRow("redirect to plain http elsewhere")
        << 302 << QByteArray("http://192.0.2.1/downloads/moved") << false;
}

void TestUpdateCore::transfer() {
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(bool, ok);
    LoopbackHttpServer server;
    LoopbackHttpServer::Route r;
    r.status = status;
    r.body = status == 200 ? "the file" : "<html>an error page</html>";
    r.location = location;
    server.set("/downloads/file", r);
    server.set("/downloads/moved", 200, "the moved file");

    const QString target = writeFile(QStringLiteral("target"), "before");
    UpdateTransfer t;
    QSignalSpy done(&t, &UpdateTransfer::doneFile);
    QSignalSpy failed(&t, &UpdateTransfer::failed);
    t.start(QUrl(server.baseUrl() + "file"), target);
    QVERIFY(t.busy());
    QTRY_COMPARE(done.size() + failed.size(), 1);
    QVERIFY(!t.busy());
    QCOMPARE(done.size(), ok ? 1 : 0);
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray expected = !ok                  ? QByteArray("before")
                                : location.isEmpty() ? r.body
                                                     : QByteArray("the moved file");
    QCOMPARE(f.readAll(), expected);
    QCOMPARE(server.userAgents.value(0), QByteArray("Quorvan Mobil Configurator"));
    if (status == 404)
        QVERIFY(failed.value(0).value(0).toString().contains(QLatin1String("404")));
}

void TestUpdateCore::transferStop() {
    LoopbackHttpServer server;
    LoopbackHttpServer::Route stall;
    stall.stall = true;
    stall.body = QByteArray(4000, 'x');
    server.set("/downloads/stall", stall);
    LoopbackHttpServer::Route silent;
    silent.silent = true;
    server.set("/downloads/silent", silent);

    UpdateTransfer t;
    QSignalSpy done(&t, &UpdateTransfer::doneFile);
    QSignalSpy failed(&t, &UpdateTransfer::failed);
    const QString target = dir_.filePath(QStringLiteral("stalled"));
    t.start(QUrl(server.baseUrl() + "stall"), target);
    QTRY_VERIFY(!server.paths.isEmpty());
    t.stop();
    QVERIFY(!t.busy());
    QTest::qWait(100);
    QCOMPARE(done.size() + failed.size(), 0); // a stop reports nothing
    QVERIFY(!QFileInfo::exists(target));

    // A server that never answers ends by the time limit.
    t.setTimeouts(300, 0);
    t.start(QUrl(server.baseUrl() + "silent"), target);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 5000);
    QVERIFY(!t.busy());
    QVERIFY(!QFileInfo::exists(target));
}

QTEST_GUILESS_MAIN(TestUpdateCore)
#include "tst_updatecore.moc"
