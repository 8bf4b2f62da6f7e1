/*
 * Exercises the update library's building blocks directly rather than through the tool: parsing
 * and comparing release stamps, deciding which addresses and redirects may be used, naming and
 * classifying files, verifying signed release data, and downloading with UpdateTransfer from a
 * loopback HTTP server. Most tests are data-driven, with one QTest row per input and its expected
 * result. A single temporary folder serves the whole test object, so tests that reuse a file name
 * remove or rewrite it first.
 */
#include "LoopbackHttpServer.h"
#include "TestKeys.h"
#include "webupdate/Signature.h"
#include "webupdate/UpdateCheck.h"
#include "webupdate/UpdateTransfer.h"

#include <QCryptographicHash>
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
    void releases_data();
    void releases();
    void redirects_data();
    void redirects();
    void localVersionFolder();
    void installerKinds();
    void signReleaseScript();
    void transfer_data();
    void transfer();
    void transferStop();

private:
    // Writes data to a file in dir_ and returns its path; a failed open or a short write aborts
    // the whole test run through qFatal instead of failing one case.
    QString writeFile(const QString& name, const QByteArray& data) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            qFatal("can't write %s", qPrintable(path));
        return path;
    }
    // Unlike the CLI test, this folder lasts for the whole object, so files persist across test
    // functions and data rows; decision rewrites local.ver on each row and transfer removes target
    // first.
    QTemporaryDir dir_;
};

// An empty expected value means StampToDateTime must throw StampError. For example "20240315103"
// gives 10:03 because the eleventh digit is read as a one-digit minute, and "202403151030xyz"
// gives 10:30 because characters after the twelfth are ignored. Month 13, 30 February, year 0,
// hour 24 and minute 60 all throw.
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
    // Compared only to the minute in ISO form, so seconds play no part.
    QCOMPARE(StampToDateTime(stamp).toString(QStringLiteral("yyyy-MM-ddTHH:mm")), expected);
}

// A decision of -1 expects StampError. An empty server stamp or one that is not all digits gives
// NoInformation instead of throwing, while an all-digit but invalid one (ten digits, month 13)
// throws. An invalid local stamp such as "garbage" makes the server release count as newer, and
// "20240315103" equals "202403151003" because both mean 10:03.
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
    QCOMPARE(localFileStamp(path), IsAllDigits(local) ? local : builtInStamp());
    // Without a local version file the stamp built into the program is the
    // floor: an older signed release never counts as newer.
    const QString missing = localFileStamp(dir_.filePath(QStringLiteral("missing.ver")));
    QCOMPARE(missing, builtInStamp());
    QVERIFY(IsAllDigits(missing) && missing.size() == 12);
    // The built-in stamp must be twelve digits and later than 2026-01-01 00:00, so a release
    // stamped 202301010000 is NotNeeded.
    QVERIFY(StampToDateTime(missing) > StampToDateTime(QStringLiteral("202601010000")));
    QCOMPARE(decideUpdate(QStringLiteral("202301010000"), missing), UpdateDecision::NotNeeded);
}

void TestUpdateCore::tempFileName() {
    // Each call creates a new empty file in the given folder, named qvm…tmp, so two calls never
    // return the same name.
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
    // A folder that does not exist gives an empty name rather than a path.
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

// The extension is the last suffix including its dot, with its case kept (".AppImage"). Only the
// last dot counts in "qvmobil_2.0.1_amd64.deb", a folder prefix is ignored, and a suffix with a
// character such as '$' gives an empty result.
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
    QTest::addColumn<QByteArray>("message");   // bytes checked
    // 0 signs with the configured key and 1 with a different key; -1 uses the signature column
    // unchanged.
    QTest::addColumn<int>("signer");           // 0 the configured key, 1 another, -1 none
    QTest::addColumn<QByteArray>("signature"); // used when signer is -1
    // Selects the DER form of the public key instead of the default form; both must verify.
    QTest::addColumn<bool>("derKey");
    QTest::addColumn<bool>("valid");
    const QByteArray text = "QVMobil release\nFileStamp=209912312359\n";
    QTest::newRow("signed") << text << text << 0 << QByteArray() << false << true;
    QTest::newRow("DER public key") << text << text << 0 << QByteArray() << true << true;
    QTest::newRow("tampered") << text << QByteArray(text + "x") << 0 << QByteArray() << false
                              << false;
    QTest::newRow("another key") << text << text << 1 << QByteArray() << false << false;
    QTest::newRow("no signature") << text << text << -1 << QByteArray() << false << false;
    QTest::newRow("not base64") << text << text << -1 << QByteArray("!!!!") << false << false;
    // Valid base64, but too short to be a signature.
    QTest::newRow("short signature") << text << text << -1 << QByteArray("AAAA") << false << false;
}

void TestUpdateCore::signatures() {
    QFETCH(QByteArray, signed_);
    QFETCH(QByteArray, message);
    QFETCH(int, signer);
    QFETCH(QByteArray, signature);
    QFETCH(bool, derKey);
    QFETCH(bool, valid);
    const TestKey key, other;
    if (signer == 0)
        signature = key.sign(signed_);
    else if (signer == 1)
        signature = other.sign(signed_);
    QString why;
    const QByteArray publicKey = derKey ? key.publicKeyDer() : key.publicKey();
    QCOMPARE(verifySignature(message, signature, publicKey, &why), valid);
    // The reason text is filled in exactly when verification fails.
    QCOMPARE(why.isEmpty(), valid);
    QVERIFY(publicKeyUsable(publicKey));
    // No usable key verifies nothing.
    for (const QByteArray& bad : {QByteArray(), QByteArray("bm90IGEga2V5"), QByteArray("!!")}) {
        QVERIFY(!publicKeyUsable(bad));
        QVERIFY(!verifySignature(message, key.sign(message), bad));
    }
}

// A plain field name changes that member after signing, so the signature no longer matches. A
// "signed " prefix changes it and then signs again, so the signature matches but the values
// themselves are rejected: size 0 or negative, a digest in capitals, or one of 62 characters
// instead of 64.
void TestUpdateCore::releases_data() {
    QTest::addColumn<QByteArray>("field"); // the key changed after signing, or how it was signed
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("valid");
    QTest::newRow("as signed") << QByteArray() << QByteArray() << true;
    QTest::newRow("newer stamp") << QByteArray("FileStamp") << QByteArray("209912312359") << false;
    QTest::newRow("another name") << QByteArray("Filename") << QByteArray("old.run") << false;
    QTest::newRow("another extension")
        << QByteArray("Filename") << QByteArray("qvmobil-2.0.deb") << false;
    QTest::newRow("another version") << QByteArray("Version") << QByteArray("9.9") << false;
    QTest::newRow("another size") << QByteArray("Size") << QByteArray("99") << false;
    QTest::newRow("another digest") << QByteArray("SHA256") << QByteArray(64, '0') << false;
    // Signed as given, but no installer can be checked against them.
    QTest::newRow("signed size zero") << QByteArray("signed Size") << QByteArray("0") << false;
    QTest::newRow("signed negative size") << QByteArray("signed Size") << QByteArray("-5") << false;
    QTest::newRow("signed digest in capitals")
        << QByteArray("signed SHA256") << QByteArray(64, 'A') << false;
    QTest::newRow("signed short digest")
        << QByteArray("signed SHA256") << QByteArray(62, 'a') << false;
}

void TestUpdateCore::releases() {
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, value);
    QFETCH(bool, valid);
    const TestKey key;
    const QByteArray installer = "#!/bin/sh\necho installing\n";
    VersionFileInfo info =
        parseVersionFile(signedVersionFile(key, "202612131200", "qvmobil-2.0.run", installer));
    // Parsing the version file must rebuild byte for byte the manifest text that was signed.
    QCOMPARE(releaseManifest(info),
             manifest("202612131200", "qvmobil-2.0.run", "2.0.0.1", installer));
    const auto set = [&info](const QByteArray& key, const QByteArray& v) {
        if (key == "FileStamp")
            info.fileStamp = QString::fromLatin1(v);
        else if (key == "Filename")
            info.filename = QString::fromLatin1(v);
        else if (key == "Version")
            info.version = QString::fromLatin1(v);
        else if (key == "Size")
            info.size = v;
        else if (key == "SHA256")
            info.sha256 = v;
    };
    if (field.startsWith("signed ")) {
        set(field.mid(7), value);
        info.signature = key.sign(releaseManifest(info));
    } else {
        set(field, value);
    }
    QString why;
    const std::optional<SignedRelease> r = verifyRelease(info, key.publicKey(), &why);
    QCOMPARE(r.has_value(), valid);
    QCOMPARE(why.isEmpty(), valid);
    if (valid) {
        QCOMPARE(r->fileStamp, QStringLiteral("202612131200"));
        QCOMPARE(r->filename, QStringLiteral("qvmobil-2.0.run"));
        // The release carries the installer's size and its raw SHA-256 bytes, against which a
        // downloaded file can be checked; the version file holds the digest as 64 lowercase hex
        // characters.
        QCOMPARE(r->size, installer.size());
        QCOMPARE(r->sha256, QCryptographicHash::hash(installer, QCryptographicHash::Sha256));
    }
}

// Starting from https, only https targets are allowed, even plain http on this computer. Starting
// from loopback, another loopback address or https is allowed, but not plain http elsewhere.
void TestUpdateCore::redirects_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("allowed");
    const QString https = QStringLiteral("https://www.tevrin.de/downloads/qvmobil.ver");
    const QString loop = QStringLiteral("http://127.0.0.1:8080/downloads/qvmobil.ver");
    QTest::newRow("https to https") << https << "https://cdn.example/qvmobil.ver" << true;
    QTest::newRow("https to plain http") << https << "http://cdn.example/qvmobil.ver" << false;
    QTest::newRow("https to plain http on this computer")
        << https << "http://127.0.0.1/qvmobil.ver" << false;
    QTest::newRow("https to ftp") << https << "ftp://cdn.example/qvmobil.ver" << false;
    QTest::newRow("loopback to loopback") << loop << "http://localhost:8081/moved" << true;
    QTest::newRow("loopback to https") << loop << "https://cdn.example/qvmobil.ver" << true;
    QTest::newRow("loopback to plain http elsewhere")
        << loop << "http://192.0.2.1/qvmobil.ver" << false;
}

void TestUpdateCore::redirects() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, allowed);
    QCOMPARE(redirectAllowed(QUrl(from), QUrl(to)), allowed);
}

// The result ends in a slash and is the program's own folder unless ../share/qvmobil-configurator
// holds a qvmobil.ver and the program's folder does not; a qvmobil.ver beside the program wins
// again.
void TestUpdateCore::localVersionFolder() {
    // A build tree: beside the program. Installed: the data folder.
    QDir(dir_.path()).mkpath(QStringLiteral("usr/bin"));
    QDir(dir_.path()).mkpath(QStringLiteral("usr/share/qvmobil-configurator"));
    const QString bin = dir_.filePath(QStringLiteral("usr/bin"));
    QCOMPARE(::localVersionFolder(bin), bin + QLatin1Char('/'));
    writeFile(QStringLiteral("usr/share/qvmobil-configurator/qvmobil.ver"), "[info]\n");
    QCOMPARE(::localVersionFolder(bin),
             dir_.filePath(QStringLiteral("usr/share/qvmobil-configurator/")));
    writeFile(QStringLiteral("usr/bin/qvmobil.ver"), "[info]\n");
    QCOMPARE(::localVersionFolder(bin), bin + QLatin1Char('/'));
}

// A "#!" script and an ELF header count as Program; a deb archive and a missing file count as
// Document. The overload taking an open file descriptor classifies the same way, and -1 gives
// Document.
void TestUpdateCore::installerKinds() {
    QCOMPARE(installerKind(writeFile(QStringLiteral("a.run"), "#!/bin/sh\n")),
             InstallerKind::Program);
    QCOMPARE(installerKind(writeFile(QStringLiteral("a.AppImage"), "\x7f"
                                                                   "ELF\x02\x01")),
             InstallerKind::Program);
    QCOMPARE(installerKind(writeFile(QStringLiteral("a.deb"), "!<arch>\ndebian-binary")),
             InstallerKind::Document);
    QCOMPARE(installerKind(dir_.filePath(QStringLiteral("missing"))), InstallerKind::Document);
    QFile script(writeFile(QStringLiteral("b.run"), "#!/bin/sh\n"));
    QVERIFY(script.open(QIODevice::ReadOnly));
    QCOMPARE(installerKind(script.handle()), InstallerKind::Program);
    QCOMPARE(installerKind(-1), InstallerKind::Document);
}

void TestUpdateCore::signReleaseScript() {
    // The release-signing script needs the openssl command; without it the test is skipped.
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("openssl is not installed");
    const QString script = qEnvironmentVariable("QV_SOURCE_DIR") + "/scripts/sign-release";
    const QString keyFile = dir_.filePath(QStringLiteral("release.pem"));
    QProcess keygen;
    // keygen writes the private key to keyFile and prints the public key on stdout; the key file
    // must not be readable by group or others.
    keygen.start(script, {QStringLiteral("keygen"), keyFile});
    QVERIFY(keygen.waitForFinished(30000));
    QCOMPARE(keygen.exitCode(), 0);
    const QByteArray publicKey = keygen.readAllStandardOutput().trimmed();
    QCOMPARE(QFileInfo(keyFile).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFileDevice::Permissions());

    const QString installer = writeFile(QStringLiteral("qvmobil-2.0.run"), "#!/bin/sh\nexit 0\n");
    QProcess sign;
    // Arguments are the key, the installer, the version and the stamp; stdout is the version file
    // text, saved here and read back through readVersionFile.
    sign.start(script, {QStringLiteral("sign"), keyFile, installer, QStringLiteral("2.0"),
                        QStringLiteral("202612131200")});
    QVERIFY(sign.waitForFinished(30000));
    QCOMPARE(sign.exitCode(), 0);
    const QString ver = writeFile(QStringLiteral("qvmobil.ver"), sign.readAllStandardOutput());
    const VersionFileInfo info = readVersionFile(ver);
    QCOMPARE(info.filename, QStringLiteral("qvmobil-2.0.run"));
    QCOMPARE(info.fileStamp, QStringLiteral("202612131200"));
    QCOMPARE(info.version, QStringLiteral("2.0"));
    // The program rebuilds the very text the script signed.
    const QByteArray bytes = "#!/bin/sh\nexit 0\n";
    // Verifying against the script's key shows the program rebuilds the exact manifest the script
    // signed; the size and digest come from the installer's bytes.
    const std::optional<SignedRelease> release = verifyRelease(info, publicKey);
    QVERIFY(release);
    QCOMPARE(release->size, bytes.size());
    QCOMPARE(release->sha256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    VersionFileInfo restamped = info;
    restamped.fileStamp = QStringLiteral("209912312359");
    // Changing only the stamp breaks the signature.
    QVERIFY(!verifyRelease(restamped, publicKey));
    // A file name over two lines can't be signed as one.
    QProcess odd;
    // Called with a value that spans two lines and holds a section header, and with no stamp
    // argument; the script must exit with status 2.
    odd.start(script, {QStringLiteral("sign"), keyFile, installer, QStringLiteral("2.0\n[x]")});
    QVERIFY(odd.waitForFinished(30000));
    QCOMPARE(odd.exitCode(), 2);
}

// The served body "the file" is 8 bytes, so a limit of 8 passes and 7 fails; rows with a limit of
// 0 still succeed, so 0 sets no cap. A file or link already at the target makes the transfer fail,
// keeps the file's content and leaves the link unfollowed.
void TestUpdateCore::transfer_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("location");
    QTest::addColumn<qint64>("maxSize");
    QTest::addColumn<QString>("planted"); // what is at the target before: nothing, file, link
    QTest::addColumn<bool>("ok");
    QTest::newRow("200") << 200 << QByteArray() << qint64(0) << "" << true;
    QTest::newRow("404 is no file") << 404 << QByteArray() << qint64(0) << "" << false;
    QTest::newRow("500 is no file") << 500 << QByteArray() << qint64(0) << "" << false;
    QTest::newRow("redirect on this computer")
        << 302 << QByteArray("/downloads/moved") << qint64(0) << "" << true;
    QTest::newRow("redirect to plain http elsewhere")
        << 302 << QByteArray("http://192.0.2.1/downloads/moved") << qint64(0) << "" << false;
    QTest::newRow("body at the limit") << 200 << QByteArray() << qint64(8) << "" << true;
    QTest::newRow("body over the limit") << 200 << QByteArray() << qint64(7) << "" << false;
    QTest::newRow("a file at the target is kept")
        << 200 << QByteArray() << qint64(0) << "file" << false;
    QTest::newRow("a link at the target is not followed")
        << 200 << QByteArray() << qint64(0) << "link" << false;
}

void TestUpdateCore::transfer() {
    QFETCH(int, status);
    QFETCH(QByteArray, location);
    QFETCH(qint64, maxSize);
    QFETCH(QString, planted);
    QFETCH(bool, ok);
    LoopbackHttpServer server;
    LoopbackHttpServer::Route r;
    r.status = status;
    // Error statuses still send a body, so a failed row shows that error pages are never saved as
    // the file.
    r.body = status == 200 ? "the file" : "<html>an error page</html>";
    r.location = location;
    server.set("/downloads/file", r);
    server.set("/downloads/moved", 200, "the moved file");

    const QString target = dir_.filePath(QStringLiteral("target"));
    const QString victim = writeFile(QStringLiteral("victim"), "before");
    // dir_ persists across rows, so an earlier row's target is removed before this row plants its
    // own.
    QFile::remove(target);
    if (planted == QLatin1String("file"))
        writeFile(QStringLiteral("target"), "before");
    else if (planted == QLatin1String("link"))
        QVERIFY(QFile::link(victim, target));
    UpdateTransfer t;
    t.setMaxSize(maxSize);
    QSignalSpy done(&t, &UpdateTransfer::doneFile);
    QSignalSpy failed(&t, &UpdateTransfer::failed);
    t.start(QUrl(server.baseUrl() + "file"), target);
    // start returns at once with the transfer running; the QTRY line then waits until exactly one
    // of doneFile and failed has fired.
    QVERIFY(t.busy());
    QTRY_COMPARE(done.size() + failed.size(), 1);
    QVERIFY(!t.busy());
    QCOMPARE(done.size(), ok ? 1 : 0);
    QFile v(victim);
    QVERIFY(v.open(QIODevice::ReadOnly));
    QCOMPARE(v.readAll(), QByteArray("before"));
    if (planted == QLatin1String("link"))
        QVERIFY(QFileInfo(target).isSymLink());
    if (ok) {
        // For redirect rows the saved content is the body of /downloads/moved; the reported digest
        // must match exactly what was saved.
        const QByteArray expected = location.isEmpty() ? r.body : QByteArray("the moved file");
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), expected);
        QCOMPARE(t.sha256(), QCryptographicHash::hash(expected, QCryptographicHash::Sha256));
        // The saved file must be neither readable nor writable by group or others.
        QCOMPARE(QFileInfo(target).permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFileDevice::Permissions());
    } else if (planted.isEmpty()) {
        QVERIFY(!QFileInfo::exists(target)); // a failed transfer leaves nothing
    } else if (planted == QLatin1String("file")) {
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("before"));
    }
    if (status == 404)
        QVERIFY(failed.value(0).value(0).toString().contains(QLatin1String("404")));
    if (planted.isEmpty())
        QCOMPARE(server.userAgents.value(0), QByteArray("Quorvan Mobil Configurator"));
}

void TestUpdateCore::transferStop() {
    LoopbackHttpServer server;
    LoopbackHttpServer::Route stall;
    stall.stall = true;
    // A 4000-byte body on a route flagged to stall, so the transfer is still running when it is
    // stopped.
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
    // Waits until the server has recorded the request, so stop comes in the middle of the
    // transfer.
    QTRY_VERIFY(!server.paths.isEmpty());
    t.stop();
    QVERIFY(!t.busy());
    // The 100 ms pause lets any queued signal arrive before checking that none did.
    QTest::qWait(100);
    QCOMPARE(done.size() + failed.size(), 0); // a stop reports nothing
    QVERIFY(!QFileInfo::exists(target));

    // A server that never answers ends by the time limit.
    t.setTimeouts(300, 0);
    t.start(QUrl(server.baseUrl() + "silent"), target);
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 5000);
    QVERIFY(!t.busy());
    QVERIFY(!QFileInfo::exists(target));

    // Nor does one that sends header lines without end hold it past the limit.
    LoopbackHttpServer::Route endless;
    endless.endlessHeaders = true;
    server.set("/downloads/endless", endless);
    t.start(QUrl(server.baseUrl() + "endless"), target);
    // The spy still holds the earlier failure, so 2 means one new failure, whose message must say
    // the server did not answer in time.
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 2, 5000);
    QVERIFY2(failed.last().value(0).toString().contains(QLatin1String("in time")),
             qPrintable(failed.last().value(0).toString()));
    QVERIFY(!t.busy());
    QCOMPARE(done.size(), 0);
    QVERIFY(!QFileInfo::exists(target));
}

QTEST_GUILESS_MAIN(TestUpdateCore)
#include "tst_updatecore.moc"
