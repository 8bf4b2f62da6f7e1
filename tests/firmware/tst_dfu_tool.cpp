// Which dfu-programmer is run, and the contract with the real tool: the
// configurator's argument vectors, its parsers and its refusals against the
// dfu-programmer the build bundles (built from Debian's source package), and
// the stand-in tool's answers against the real one's.
#include "FakeTool.h"
#include "firmware/DfuTool.h"
#include "firmware/FlashProcedure.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A user and group id that the tests treat as "another user"; only the root branch of
// anotherUsersTool chowns to it, since changing ownership needs root.
constexpr uint kNobody = 65534;

struct Run {
    // Stays -1 when the process timed out or ended abnormally, so it can never equal an expected
    // exit code such as 2 or 3.
    int status = -1;
    QString output; // both channels
};

// Starts the program with merged stdout and stderr and waits up to 30 s; the entries in env are
// laid over the inherited environment, so the real and fake tools see the same environment apart
// from what a caller adds.
Run runTool(const QString& program, const QStringList& args,
            const QMap<QString, QString>& env = {}) {
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Removed from what the child inherits; a caller can still pass it back in through env,
    // because the overlay is applied after the removal.
    e.remove(QStringLiteral("QV_PLUG_CONTROL"));
    for (auto it = env.begin(); it != env.end(); ++it)
        e.insert(it.key(), it.value());
    p.setProcessEnvironment(e);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Run r;
    // On timeout the process is killed and reaped before the QProcess goes out of scope; the
    // returned Run keeps status -1 and empty output.
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // A crash maps to -1 as well, so only a normal exit reports the tool's own code.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // With merged channels this holds both streams, which is why the comparisons further down can
    // match the real tool's whole answer.
    r.output = QString::fromLocal8Bit(p.readAll());
    return r;
}

// Empty when QV_REAL_DFU is unset; needRealTool treats that as "skip".
QString realTool() {
    return qEnvironmentVariable("QV_REAL_DFU");
}

// If QV_BIN_DIR is unset this becomes "/qvmobil-fake-dfu", and runs of it will not start.
QString fakeTool() {
    return qEnvironmentVariable("QV_BIN_DIR") + QStringLiteral("/qvmobil-fake-dfu");
}

// Writes a shell script that exits 0 and gives it owner rwx plus group and other execute;
// setPermissions sets the whole mode, so extra (such as WriteGroup) is the only way to make the
// tool writable by others. Returns false if opening, writing or setting the mode fails.
bool makeTool(const QString& path, QFile::Permissions extra = {}) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write("#!/bin/sh\nexit 0\n") < 0)
        return false;
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                            QFile::ExeGroup | QFile::ExeOther | extra);
}

// The five controllers whose argument vectors and target names are checked against the real tool;
// atSAML22 is left out and tested as refused.
const QList<TController> kFlashable{TController::atxmega32A4U, TController::atxmega64A4U,
                                    TController::atxmega64A3U, TController::atxmega128A3U,
                                    TController::atxmega128A1U};
} // namespace

class TestDfuTool : public QObject {
    Q_OBJECT
private slots:
    void searchOrder_data();
    void searchOrder();
    void anotherUsersTool();
    void targetListing();
    void backspaceToTheLineStart();

    void argumentVectorsMatchTheRealTool_data();
    void argumentVectorsMatchTheRealTool();
    void badOptionMatchesTheRealTool();
    void parsersReadTheRealTool();
    void samL22IsRefused();
    void debiansOldToolIsRefused();
    void monitorNamesTheRealTool();
    void foldersOnTheToolsWay_data();
    void foldersOnTheToolsWay();
    void swappedAfterTheCheck_data();
    void swappedAfterTheCheck();

private:
    void needRealTool();
};

// Skips unless QV_REAL_DFU names an executable file; the skip message tells how to get one.
void TestDfuTool::needRealTool() {
    if (realTool().isEmpty() || !QFileInfo(realTool()).isExecutable())
        QSKIP("no dfu-programmer built from Debian's source package here (scripts/deps builds "
              "it into the cache, the next configure copies it)");
}

void TestDfuTool::searchOrder_data() {
    // "" puts no tool in the firmware folder; "safe" a tool there under the 0700 folder; "group" a
    // group-writable tool; "folder" and "sticky" open the folder as 0777 or 01777; "link" a
    // symlink there to a group-writable file elsewhere.
    QTest::addColumn<QString>("firmwareTool"); // "", "safe", "group", "folder", "sticky", "link"
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("expected"); // firmware, installed, path
    QTest::addColumn<QString>("note");     // part of the reason logged, or empty
    QTest::newRow("firmware folder first") << "safe" << true << "firmware"
                                           << "";
    QTest::newRow("then the installed one") << "" << true << "installed"
                                            << "";
    QTest::newRow("then PATH") << "" << false << "path"
                               << "";
    // A refused firmware-folder tool moves the choice on to the installed one and leaves exactly
    // one note.
    QTest::newRow("group may change it") << "group" << true << "installed"
                                         << "other users can change it.";
    QTest::newRow("others may change its folder") << "folder" << true << "installed"
                                                  << "other users can change its folder";
    // Unlike a shared folder above it (see foldersOnTheToolsWay), the firmware folder itself is
    // refused even with the sticky bit, because others can still add entries to it; with no
    // installed tool the choice falls through to PATH.
    QTest::newRow("shared folder with sticky bit") << "sticky" << false << "path"
                                                   << "other users can change its folder";
    // The link sits in a safe folder, yet the refusal says "it": the permissions of the file the
    // link points to are what is judged.
    QTest::newRow("link to a file others may change") << "link" << true << "installed"
                                                      << "other users can change it.";
}

void TestDfuTool::searchOrder() {
    QFETCH(QString, firmwareTool);
    QFETCH(bool, installed);
    QFETCH(QString, expected);
    QFETCH(QString, note);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // FWUpdate, lib and PATH hold the three candidates in search order; other holds the link
    // target for the "link" row.
    const QString fw = dir.filePath(QStringLiteral("FWUpdate")),
                  lib = dir.filePath(QStringLiteral("lib")),
                  path = dir.filePath(QStringLiteral("path")),
                  other = dir.filePath(QStringLiteral("other"));
    for (const QString& d : {fw, lib, path, other})
        QVERIFY(QDir().mkpath(d));
    // Made 0700 first so that only the folder and sticky rows widen it, whatever the umask gave
    // mkpath.
    QVERIFY(::chmod(QFile::encodeName(fw).constData(), 0700) == 0);
    const QString fwTool = fw + QStringLiteral("/dfu-programmer");
    if (firmwareTool == QLatin1String("link")) {
        QVERIFY(makeTool(other + QStringLiteral("/dfu-programmer"), QFile::WriteGroup));
        QVERIFY(QFile::link(other + QStringLiteral("/dfu-programmer"), fwTool));
    } else if (!firmwareTool.isEmpty()) {
        QVERIFY(makeTool(fwTool, firmwareTool == QLatin1String("group") ? QFile::WriteGroup
                                                                        : QFile::Permissions{}));
    }
    // Applied after makeTool, so the tool is written into a folder that is still private.
    if (firmwareTool == QLatin1String("folder"))
        QVERIFY(::chmod(QFile::encodeName(fw).constData(), 0777) == 0);
    if (firmwareTool == QLatin1String("sticky"))
        QVERIFY(::chmod(QFile::encodeName(fw).constData(), 01777) == 0);
    const QString libTool = lib + QStringLiteral("/dfu-programmer");
    if (installed)
        QVERIFY(makeTool(libTool));
    // The PATH candidate always exists, so every row resolves to some tool.
    QVERIFY(makeTool(path + QStringLiteral("/dfu-programmer")));
    const QByteArray oldPath = qgetenv("PATH");
    // PATH is narrowed to that one folder so the fallback cannot find a system dfu-programmer.
    qputenv("PATH", QFile::encodeName(path));
    QStringList notes;
    const QString chosen = dfuProgrammerPath(fw, &notes, libTool);
    // Restored before any QCOMPARE, since a failing comparison returns early and would leave PATH
    // changed for the later tests.
    qputenv("PATH", oldPath);

    // Maps the expected column to the full path of the candidate it names.
    const QMap<QString, QString> places{{QStringLiteral("firmware"), fwTool},
                                        {QStringLiteral("installed"), libTool},
                                        {QStringLiteral("path"), path + "/dfu-programmer"}};
    QCOMPARE(chosen, places[expected]);
    // A firmware folder with no tool ("then PATH") gives no note, so a missing candidate is never
    // reported, only a refused one.
    if (note.isEmpty()) {
        QCOMPARE(notes, QStringList{});
    } else {
        // Each refused tool adds one note of the form "<tool> is not used: <reason>".
        QCOMPARE(notes.size(), 1);
        QVERIFY2(notes[0].startsWith(fwTool + QStringLiteral(" is not used: ")) &&
                     notes[0].contains(note),
                 qPrintable(notes[0]));
    }
}

// dfuToolRefusal(tool, uid) returns an empty string when the tool may run for that uid, and
// otherwise a sentence naming the tool and the reason.
void TestDfuTool::anotherUsersTool() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString tool = dir.filePath(QStringLiteral("dfu-programmer"));
    QVERIFY(makeTool(tool));
    // 0755: only the folder's owner can change its entries, so only ownership differs between the
    // checks below.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    // Root's tool in root's folder is fine for everyone; ours is not nobody's.
    if (::geteuid() == 0) {
        QCOMPARE(dfuToolRefusal(tool, kNobody), QString());
        QVERIFY(::chown(QFile::encodeName(tool).constData(), kNobody, kNobody) == 0);
        QCOMPARE(dfuToolRefusal(tool, 0), tool + QStringLiteral(" is not used: it belongs to "
                                                                "another user."));
        // The tool goes back to root so that in the last check only the folder's owner is foreign,
        // and the folder reason is the one reported.
        QVERIFY(::chown(QFile::encodeName(tool).constData(), 0, 0) == 0);
        QVERIFY(::chown(QFile::encodeName(dir.path()).constData(), kNobody, kNobody) == 0);
        QCOMPARE(dfuToolRefusal(tool, 0),
                 tool + QStringLiteral(" is not used: its folder %1 belongs to another user.")
                            .arg(dir.path()));
    } else {
        // Without root nothing can be chowned: our own tool passes for us and is refused for
        // kNobody.
        QCOMPARE(dfuToolRefusal(tool, ::geteuid()), QString());
        QCOMPARE(dfuToolRefusal(tool, kNobody), tool + QStringLiteral(" is not used: it belongs "
                                                                      "to another user."));
    }
}

void TestDfuTool::targetListing() {
    const QString listing =
        QStringLiteral("8051 based controllers:\n    at89c51snd1c       at89c5130\n"
                       "XMEGA based controllers:\n    atxmega64a1u       atxmega128a1u\n");
    // Every word is kept except those ending in a colon, header words such as "8051" and "based"
    // included; callers only test whether a target name is contained.
    QCOMPARE(parseDfuTargets(listing),
             (QStringList{"8051", "based", "at89c51snd1c", "at89c5130", "XMEGA", "based",
                          "atxmega64a1u", "atxmega128a1u"}));
}

// A new line's text taken back in full: what follows still starts that line.
void TestDfuTool::backspaceToTheLineStart() {
    DfuOutputLines lines;
    QStringList log;
    // A piece with newLine true starts a new log entry, otherwise it extends the last one; "x"
    // erased by its backspace must not glue "done" onto "one", and the carriage-return line wiped
    // by two backspaces ends as an empty entry.
    lines.feed("one\nx\bdone\ry\b\b\n", [&log](const QString& piece, bool newLine) {
        if (newLine || log.isEmpty())
            log << piece;
        else
            log.last() += piece;
    });
    QCOMPARE(log, (QStringList{"one", "done", ""}));
}

void TestDfuTool::argumentVectorsMatchTheRealTool_data() {
    QTest::addColumn<QStringList>("arguments");
    // Three rows per controller, built by the configurator's own argument functions; the image
    // paths never exist, which is harmless because the test expects the tool to stop at "no
    // device".
    for (const TController c : kFlashable) {
        const QString t = ControllerTargetNames(c);
        const QByteArray name = t.toLatin1();
        QTest::newRow(name + " flash")
            << dfuFlashArguments(t, QStringLiteral("/nonexistent/QB5_V01.35.hex"));
        QTest::newRow(name + " eeprom")
            << dfuEepromArguments(t, QStringLiteral("/nonexistent/QB5_V01.35.eep"));
        QTest::newRow(name + " launch") << dfuLaunchArguments(t);
    }
}

void TestDfuTool::argumentVectorsMatchTheRealTool() {
    needRealTool();
    QFETCH(QStringList, arguments);
    const Run real = runTool(realTool(), arguments);
    // 3 is "no device"; 2 would be a vector the tool does not accept.
    QCOMPARE(real.status, 3);
    QCOMPARE(real.output, QStringLiteral("dfu-programmer: no device present.\n"));
    // The fake is told that no device is present and must answer with the same status and the same
    // bytes as the real tool.
    const Run fake = runTool(fakeTool(), arguments, {{"QV_FAKE_DFU_PRESENT", "0"}});
    QCOMPARE(fake.status, real.status);
    QCOMPARE(fake.output, real.output);
}

void TestDfuTool::badOptionMatchesTheRealTool() {
    needRealTool();
    // The second word of the --version line, e.g. "dfu-programmer 0.7.2" gives "0.7.2"; it is
    // handed to the fake so that the version in its usage header matches, and it stays empty if
    // the output does not parse.
    const QString version =
        parseDfuVersion(runTool(realTool(), {"--version"}).output)
            ? runTool(realTool(), {"--version"}).output.trimmed().section(' ', 1)
            : QString();
    // An unknown option after flash, one after launch, and an unknown command; the real tool must
    // exit with 2 for each.
    for (const QStringList& args :
         {QStringList{"atxmega128A3U", "flash", "--bogus", "/nonexistent/a.hex"},
          QStringList{"atxmega64A3U", "launch", "--bogus"},
          QStringList{"atxmega64A3U", "frobnicate"}}) {
        const Run real = runTool(realTool(), args);
        const Run fake = runTool(fakeTool(), args, {{"QV_FAKE_DFU_VERSION", version}});
        QCOMPARE(real.status, 2);
        QCOMPARE(fake.status, real.status);
        // The version, the address and the usage line head both answers.
        QCOMPARE(fake.output.section('\n', 0, 2), real.output.section('\n', 0, 2));
    }
}

void TestDfuTool::parsersReadTheRealTool() {
    needRealTool();
    const auto version = parseDfuVersion(runTool(realTool(), {"--version"}).output);
    QVERIFY(version);
    // QList comparison is lexicographic, so 0.7.10 ({0,7,10}) counts as newer than 0.7.2.
    QVERIFY(*version >= (QList<int>{0, 7, 2}));
    const QStringList targets = parseDfuTargets(runTool(realTool(), {"--targets"}).output);
    for (const TController c : kFlashable) {
        // Case-insensitive because the configurator's names, such as atxmega128A3U, differ in case
        // from the tool's lowercase listing.
        QVERIFY2(targets.contains(ControllerTargetNames(c), Qt::CaseInsensitive),
                 qPrintable(ControllerTargetNames(c)));
        // checkDfuTool runs the tool itself; its version string must be the parsed parts joined as
        // "x.y.z".
        const DfuToolCheck check = checkDfuTool(realTool(), ControllerTargetNames(c));
        QVERIFY2(check.ok, qPrintable(check.error));
        QCOMPARE(
            check.version,
            QStringLiteral("%1.%2.%3").arg((*version)[0]).arg((*version)[1]).arg((*version)[2]));
    }
}

void TestDfuTool::samL22IsRefused() {
    needRealTool();
    // atSAML22 is absent from the tool's target list, so the refusal names the target.
    const DfuToolCheck check =
        checkDfuTool(realTool(), ControllerTargetNames(TController::atSAML22));
    QVERIFY(!check.ok);
    QCOMPARE(check.error, QStringLiteral("The installed dfu-programmer can't flash this device (it "
                                         "does not know the target atSAML22)."));
}

void TestDfuTool::debiansOldToolIsRefused() {
    const QString debian = QStringLiteral("/usr/bin/dfu-programmer");
    if (!QFileInfo(debian).isExecutable())
        QSKIP("Debian's dfu-programmer package is not installed");
    // The test runs only when the installed tool is older than 0.7.2; output that does not parse
    // skips nothing and fails at the QVERIFY below.
    const auto version = parseDfuVersion(runTool(debian, {"--version"}).output);
    if (version && *version >= (QList<int>{0, 7, 2}))
        QSKIP("the installed dfu-programmer is new enough");
    const DfuToolCheck check = checkDfuTool(debian, QStringLiteral("atxmega128A3U"));
    QVERIFY(!check.ok);
    QVERIFY(version);
    QCOMPARE(check.error,
             QStringLiteral("The installed dfu-programmer is version %1.%2.%3; version 0.7.2 or "
                            "later is needed.")
                 .arg((*version)[0])
                 .arg((*version)[1])
                 .arg((*version)[2]));
}

// The procedure with the real tool and no bootloader attached: the monitor
// names the tool, the flash run meets "no device", and the update stops there.
void TestDfuTool::monitorNamesTheRealTool() {
    needRealTool();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString image = dir.filePath(QStringLiteral("QB5_V01.35.hex"));
    QVERIFY(writeFile(image, ":0100000055AA\n:00000001FF\n"));
    FlashProcedure procedure;
    // Zero pauses keep the run from waiting between steps.
    procedure.afterFlashPauseMs = 0;
    procedure.beforeLaunchPauseMs = 0;
    FlashJob job;
    job.controller = TController::atxmega128A3U;
    job.flashImage = image;
    job.eepromImage = image;
    job.program = realTool();
    job.inBootloader = true;
    job.toolNotes << QStringLiteral("a note on a tool passed over");
    const FlashResult result = procedure.run(job);
    // Waits up to 30 s on the procedure's runner before its log is read.
    procedure.runner().wait(30000);
    QVERIFY(!result.success);
    const QStringList log = procedure.log();
    const auto version = parseDfuVersion(runTool(realTool(), {"--version"}).output);
    QVERIFY(version);
    // Entry 0 is not checked; the passed-over tool's note must come between the image path and the
    // line naming the tool with its version and path.
    QCOMPARE(log.mid(1, 4),
             (QStringList{QStringLiteral("Writing ROM."), image,
                          QStringLiteral("a note on a tool passed over"),
                          QStringLiteral("Flashing tool: dfu-programmer %1.%2.%3 (%4)")
                              .arg((*version)[0])
                              .arg((*version)[1])
                              .arg((*version)[2])
                              .arg(realTool())}));
    // Exactly one "no device" line: after the flash run fails, no EEPROM or launch run adds
    // another.
    QCOMPARE(log.count(QStringLiteral("dfu-programmer: no device present.")), 1);
    QVERIFY(result.leftInBootloader);
    QCOMPARE(log.last(),
             QStringLiteral("The device stays in its bootloader; nothing more is written."));
}

// A firmware folder in a team share: whoever may rename entries in a folder
// above it may put another folder, and another tool, in its place.
void TestDfuTool::foldersOnTheToolsWay_data() {
    QTest::addColumn<int>("shareMode");
    QTest::addColumn<QString>("note"); // part of the refusal; empty: the tool may run
    // Others may rename FWUpdate away, so the refusal names the share; with the sticky bit (01777)
    // only an entry's owner may rename it, and that row is accepted like 0755.
    QTest::newRow("share others may write") << 0777 << "other users can change its folder";
    QTest::newRow("share with the sticky bit") << 01777 << "";
    QTest::newRow("share only its owner writes") << 0755 << "";
}

void TestDfuTool::foldersOnTheToolsWay() {
    QFETCH(int, shareMode);
    QFETCH(QString, note);
    QTemporaryDir dir;
    const QString share = dir.filePath(QStringLiteral("team"));
    const QString fw = share + QStringLiteral("/FWUpdate");
    QVERIFY(QDir().mkpath(fw));
    QVERIFY(::chmod(QFile::encodeName(fw).constData(), 0700) == 0);
    QVERIFY(::chmod(QFile::encodeName(share).constData(), mode_t(shareMode)) == 0);
    const QString tool = fw + QStringLiteral("/dfu-programmer");
    QVERIFY(makeTool(tool));
    const QString why = dfuToolRefusal(tool, ::geteuid());
    // For a refusal the share's path must follow the note, e.g. "other users can change its folder
    // /tmp/…/team".
    QVERIFY2(note.isEmpty() ? why.isEmpty() : why.contains(note + QStringLiteral(" ") + share),
             qPrintable(why));
    QStringList notes;
    const QString chosen = dfuProgrammerPath(fw, &notes, QString());
    // With no installed tool given, the firmware tool is chosen exactly when it is not refused.
    QCOMPARE(chosen == tool, note.isEmpty());
}

// After the tool and the images were checked another user renames the
// firmware folder away and puts its own, with its own tool, in its place, or
// a pipe where the EEPROM image was: every run still starts the tool that was
// checked, with the bytes that were checked.
void TestDfuTool::swappedAfterTheCheck_data() {
    QTest::addColumn<QString>("swap");
    // "folder" renames FWUpdate and plants a new one with a script that touches the marker;
    // "eeprom" turns the EEPROM image into a FIFO; "flash" turns the flash image into a link to
    // /dev/zero.
    QTest::newRow("folder and tool") << "folder";
    QTest::newRow("EEPROM image made a pipe") << "eeprom";
    QTest::newRow("firmware image made a link to /dev/zero") << "flash";
}

void TestDfuTool::swappedAfterTheCheck() {
    QFETCH(QString, swap);
    QTemporaryDir dir;
    const QString fw = dir.filePath(QStringLiteral("FWUpdate"));
    QVERIFY(QDir().mkpath(fw));
    QVERIFY(::chmod(QFile::encodeName(fw).constData(), 0700) == 0);
    const QString log = dir.filePath(QStringLiteral("dfu.log"));
    // The fake tool records each run in dfu.log; toolRuns reads that back as one argument list per
    // run.
    QVERIFY(installFakeTool(fw, log));
    const QString image = fw + QStringLiteral("/QB5_V01.35.hex");
    const QString eeprom = fw + QStringLiteral("/QB5_V01.35.eep");
    QVERIFY(writeFile(image, ":0100000055AA\n:00000001FF\n"));
    QVERIFY(writeFile(eeprom, ":0100000055AA\n:00000001FF\n"));
    const QString marker = dir.filePath(QStringLiteral("planted-ran"));

    FlashProcedure procedure;
    procedure.afterFlashPauseMs = 0;
    procedure.beforeLaunchPauseMs = 0;
    procedure.bootloaderCycleMs = 10;
    // The bootloader counts as ready at once, so with a 10 ms cycle the procedure goes on without
    // a device.
    procedure.sendBootloaderCommand = [&] { procedure.Bootloader_Ready = true; };
    FlashJob job;
    job.controller = TController::atxmega128A3U;
    job.flashImage = image;
    job.eepromImage = eeprom;
    job.program = dfuProgrammerPath(fw);
    QCOMPARE(job.program, fw + QStringLiteral("/dfu-programmer"));
    // Returns false when a swap step fails; the planted images hold only an end record, so they
    // differ from the checked ones.
    job.beforeBootloader = [&] {
        const QByteArray f = QFile::encodeName(fw);
        if (swap == QLatin1String("folder")) {
            if (::rename(f.constData(), QFile::encodeName(fw + QStringLiteral(".old"))) != 0 ||
                !QDir().mkpath(fw))
                return false;
            QFile t(job.program);
            if (!t.open(QIODevice::WriteOnly) ||
                t.write(
                    QStringLiteral("#!/bin/sh\ntouch '%1'\necho Success\n").arg(marker).toUtf8()) <
                    0)
                return false;
            t.close();
            return t.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) &&
                   writeFile(image, ":00000001FF\n") && writeFile(eeprom, ":00000001FF\n");
        }
        const QString victim = swap == QLatin1String("eeprom") ? eeprom : image;
        if (!QFile::remove(victim))
            return false;
        return swap == QLatin1String("eeprom")
                   ? ::mkfifo(QFile::encodeName(victim).constData(), 0600) == 0
                   : QFile::link(QStringLiteral("/dev/zero"), victim);
    };
    const FlashResult result = procedure.run(job);
    procedure.runner().wait(30000);
    QVERIFY2(result.success, qPrintable(procedure.log().join(QLatin1Char('\n'))));
    // The planted script touches the marker, so an existing marker would mean the swapped tool
    // ran.
    QVERIFY(!QFileInfo::exists(marker));
    const QList<QStringList> runs = toolRuns(log);
    // Five runs in order: --version, --targets, flash, EEPROM and launch; value(1) is the command
    // word after the target.
    QCOMPARE(runs.size(), 5);
    QCOMPARE(runs[0], QStringList{"--version"});
    QCOMPARE(runs[1], QStringList{"--targets"});
    QCOMPARE(runs[4].value(1), QStringLiteral("launch"));
    // The images the tool was given: copies under their own names, not the
    // paths that were swapped.
    for (const int i : {2, 3}) {
        const QString given = runs[i].last();
        QCOMPARE(QFileInfo(given).fileName(), QFileInfo(i == 2 ? image : eeprom).fileName());
        QVERIFY(!given.startsWith(fw));
    }
    // The fourth run is the EEPROM write.
    QVERIFY(runs[3].contains(QStringLiteral("--eeprom")));
}

// A Q_OBJECT class in a .cpp file needs its moc output included at the end, as the next line does.
QTEST_GUILESS_MAIN(TestDfuTool)
#include "tst_dfu_tool.moc"
