// The desktop side of the program: the udev rules and their start-up check,
// the explanation of a port that can't be opened, the wire log, the
// keyboard mnemonics and where the catalogue is found.
#include "core/Devices.h"
#include "desktop/AccessWatch.h"
#include "desktop/UdevRules.h"
#include "desktop/WireLog.h"
#include "gui/common/Mnemonics.h"
#include "link/ComPort.h"
#include "link/RawPty.h"
#include "settings/Language.h"

#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>
#include <sys/stat.h>

namespace {
// Parent folders are made first, so nested paths that do not exist yet can be written; a failing
// QVERIFY returns only from this helper, not from the calling test.
void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}
// Gives an empty string when the file can't be opened, so a comparison against it fails instead of
// reading garbage.
QString readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
// The letter a text marks with '&', or '\0'.
QChar mnemonicOf(const QString& text) {
    // Only the first '&' counts; "&Save" gives 's', and a '&' at the very end gives a null QChar.
    const qsizetype at = text.indexOf(QLatin1Char('&'));
    return at >= 0 && at + 1 < text.size() ? text[at + 1].toLower() : QChar();
}
// Every diagnosis built here names port ttyACM7 and model QB5, which is why the expected texts
// below read "QB5 (/dev/ttyACM7)".
PortDiagnosis blocked(PortProblem problem, const QString& holder = {}) {
    PortDiagnosis d;
    d.portName = QStringLiteral("ttyACM7");
    d.model = QStringLiteral("QB5");
    d.problem = problem;
    d.holder = holder;
    return d;
}
} // namespace

// Each slot is one test case; the _data slots supply rows for the slot of the same name.
class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    void rulesCoverEveryIdentity();
    void rulesFoundOnceMissingOrTwice();
    void explanation_data();
    void explanation();
    void installCommandQuotesItsPath();
    void watchRechecksUntilThePortOpens();
    void watchGoesOnWhenThePortIsTakenAgain_data();
    void watchGoesOnWhenThePortIsTakenAgain();
    void watchSaysNothingWhileConnected();
    void watchLeavesAPortClosedOnPurpose_data();
    void watchLeavesAPortClosedOnPurpose();
    void watchFollowsTheLanguage();
    void diagnoseMissingAndFreePorts();
    void wireLogOption_data();
    void wireLogOption();
    void wireLogHoldsEveryByte();
    void wireLogIsPrivateAndRefusesALink();
    void mnemonicsUniquePerWindowAndStable();
    void catalogueBesideProgramThenDataFolder();
};

void TestDesktop::rulesCoverEveryIdentity() {
    const QString rules = QString::fromStdString(udevRulesText());
    // uaccess is applied by 73-seat-late.rules: the file must come before it.
    QVERIFY(QByteArray(kUdevRulesFileName).left(2).toInt() < 73);
    for (const DeviceIdentity& id : deviceIdentities()) {
        // arg with width 4, base 16 and fill '0' gives four lowercase hex digits, e.g. 0x8003
        // becomes "8003" and 0x1 becomes "0001".
        const QString match = QStringLiteral("ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\"")
                                  .arg(id.vid, 4, 16, QLatin1Char('0'))
                                  .arg(id.pid, 4, 16, QLatin1Char('0'));
        // Every identity, bootloader included, must carry the uaccess tag on its vendor/product
        // match.
        QVERIFY2(rules.contains(match + QStringLiteral(", TAG+=\"uaccess\"")), qPrintable(match));
        const bool app = id.device != TDeviceEnum::deBootloader;
        // Only non-bootloader identities get the tty subsystem rule and the ID_MM_DEVICE_IGNORE
        // entry; QCOMPARE with app also requires the bootloader to have neither.
        QCOMPARE(rules.contains(QStringLiteral("SUBSYSTEM==\"tty\", ") + match), app);
        QCOMPARE(rules.contains(
                     match + QStringLiteral(", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"")),
                 app);
    }
    QVERIFY(!rules.contains(QStringLiteral("3A5D")));
}

void TestDesktop::rulesFoundOnceMissingOrTwice() {
    QTemporaryDir dir;
    const QString etc = dir.filePath(QStringLiteral("etc")),
                  lib = dir.filePath(QStringLiteral("lib"));
    QDir().mkpath(etc);
    QDir().mkpath(lib);
    // Folders in search order: etc, lib, usrlib (made a link to lib later), and one that does not
    // exist, which must simply be skipped.
    const QStringList folders{etc, lib, dir.filePath(QStringLiteral("usrlib")),
                              dir.filePath(QStringLiteral("missing"))};
    // A rules file for another vendor must not be counted as the program's own.
    writeFile(etc + QStringLiteral("/60-other.rules"),
              "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1234\", TAG+=\"uaccess\"\n");
    QVERIFY(installedUdevRules(folders).isEmpty());
    // An empty list of installed files is reported as "not installed".
    QVERIFY(udevRulesProblem({}).contains(QStringLiteral("not installed")));

    writeFile(lib + QStringLiteral("/70-qvmobil.rules"),
              QByteArray::fromStdString(udevRulesText()));
    // /usr/lib and /lib are one folder on a merged system: one file, not two.
    QVERIFY(QFile::link(lib, dir.filePath(QStringLiteral("usrlib"))));
    // The single file is reported under its lib path, the earlier of the two folders that reach
    // it.
    QCOMPARE(installedUdevRules(folders), QStringList{lib + QStringLiteral("/70-qvmobil.rules")});
    QVERIFY(udevRulesProblem(installedUdevRules(folders)).isEmpty());

    // A copy made by hand from an older README, under another name and in capitals.
    writeFile(etc + QStringLiteral("/99-quorvan.rules"),
              "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"3A5D\", ATTRS{idProduct}==\"8003\", "
              "MODE=\"0666\"\n");
    // The hand-made file has a different name yet is counted, so it is recognised by its content,
    // giving two files.
    const QStringList twice = installedUdevRules(folders);
    QCOMPARE(twice.size(), 2);
    const QString problem = udevRulesProblem(twice);
    // The problem text names both files, so the user can see which ones to remove.
    QVERIFY(problem.contains(QStringLiteral("more than once")));
    QVERIFY(problem.contains(etc + QStringLiteral("/99-quorvan.rules")));
    QVERIFY(problem.contains(lib + QStringLiteral("/70-qvmobil.rules")));
}

// Each row: the diagnosed devices, the installed rules files, texts that must appear and texts
// that must not; an empty "present" list means the whole explanation must be empty.
void TestDesktop::explanation_data() {
    QTest::addColumn<QList<PortDiagnosis>>("devices");
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    const QStringList one{QStringLiteral("/lib/udev/rules.d/70-qvmobil.rules")};
    const QString command = QStringLiteral("CMD-INSTALL");
    // No device problem and one rules file: there is nothing to explain, so no command is offered
    // either.
    QTest::newRow("all well") << QList<PortDiagnosis>{} << one << QStringList{}
                              << QStringList{QStringLiteral("can't"), command};
    // Even with no device attached, missing rules are explained and the install command is
    // offered.
    QTest::newRow("no rules, no device") << QList<PortDiagnosis>{} << QStringList{}
                                         << QStringList{QStringLiteral("not installed"), command}
                                         << QStringList{QStringLiteral("can't")};
    QTest::newRow("denied, no rules")
        << QList<PortDiagnosis>{blocked(PortProblem::NoPermission)} << QStringList{}
        << QStringList{QStringLiteral("QB5 (/dev/ttyACM7) can't be opened: permission denied"),
                       QStringLiteral("not installed"), command}
        << QStringList{QStringLiteral("busy")};
    // With the rules in place, a denied port is put down to the device needing to be plugged in
    // again, and no install command is offered.
    QTest::newRow("denied, rules in place")
        << QList<PortDiagnosis>{blocked(PortProblem::NoPermission)} << one
        << QStringList{QStringLiteral("permission denied"), QStringLiteral("plug it in again")}
        << QStringList{command, QStringLiteral("not installed")};
    // A known holder is named verbatim in the busy explanation.
    QTest::newRow("busy, holder known")
        << QList<PortDiagnosis>{blocked(PortProblem::Busy, QStringLiteral("minicom (4711)"))} << one
        << QStringList{QStringLiteral("the port is busy"), QStringLiteral("minicom (4711)")}
        << QStringList{command, QStringLiteral("permission")};
    // With no holder known, the busy text still names a likely program to look for.
    QTest::newRow("busy, holder unknown")
        << QList<PortDiagnosis>{blocked(PortProblem::Busy)} << one
        << QStringList{QStringLiteral("the port is busy"), QStringLiteral("ModemManager")}
        << QStringList{command};
    // Two rules files are reported as installed more than once, naming the extra one, without
    // offering the command.
    QTest::newRow("rules twice") << QList<PortDiagnosis>{}
                                 << (one + QStringList{QStringLiteral("/etc/udev/rules.d/x.rules")})
                                 << QStringList{QStringLiteral("more than once"),
                                                QStringLiteral("/etc/udev/rules.d/x.rules")}
                                 << QStringList{command};
}

void TestDesktop::explanation() {
    QFETCH(QList<PortDiagnosis>, devices);
    QFETCH(QStringList, rules);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    // "CMD-INSTALL" is passed as the install command, so rows can check whether the command is
    // offered.
    const QString text = accessExplanation(devices, rules, QStringLiteral("CMD-INSTALL"));
    if (present.isEmpty())
        QVERIFY2(text.isEmpty(), qPrintable(text));
    for (const QString& p : present)
        QVERIFY2(text.contains(p), qPrintable(text));
    for (const QString& a : absent)
        QVERIFY2(!text.contains(a), qPrintable(text));
}

void TestDesktop::installCommandQuotesItsPath() {
    QVERIFY(udevRulesInstallCommand(QStringLiteral("/usr/bin"))
                .startsWith(QStringLiteral(
                    "qvmobil-cli udev-rules | sudo tee /etc/udev/rules.d/70-qvmobil.rules")));
    // A folder with a trailing slash is joined without a doubled slash, whereas "/usr/bin" leaves
    // the program name bare.
    QVERIFY(udevRulesInstallCommand(QStringLiteral("/opt/qv/bin/"))
                .startsWith(QStringLiteral("/opt/qv/bin/qvmobil-cli udev-rules |")));
    // A folder a shell would split or expand is quoted.
    QVERIFY(udevRulesInstallCommand(QStringLiteral("/home/a b/it's $x"))
                .startsWith(QStringLiteral("'/home/a b/it'\\''s $x/qvmobil-cli' udev-rules |")));
}

void TestDesktop::watchRechecksUntilThePortOpens() {
    int reconnects = 0;
    QStringList shown;
    PortProblem now = PortProblem::NoPermission;
    // The hooks take the place of the window's own queries, so the watch's logic runs with no
    // device at all.
    AccessWatch::Hooks hooks;
    hooks.connected = [] { return false; };
    hooks.showHint = [&](const QString& t) { shown << t; };
    // Counts the calls and always reports success.
    hooks.reconnect = [&] { return ++reconnects > 0; };
    hooks.unopenable = [] { return QList<PortDiagnosis>{blocked(PortProblem::NoPermission)}; };
    // Reports whatever "now" holds, so changing "now" below makes the rules appear to take effect.
    hooks.diagnose = [&](const QString& port) {
        PortDiagnosis d;
        d.portName = port;
        d.problem = now;
        return d;
    };
    const QStringList rules{QStringLiteral("/lib/udev/rules.d/70-qvmobil.rules")};
    AccessWatch watch(hooks, rules, QStringLiteral("CMD"));
    // The constructor alone performs no check.
    QVERIFY(watch.hint().isEmpty()); // rules in place, nothing attached yet
    // A short interval keeps the waits below brief.
    watch.recheckTimer.setInterval(20);
    // check() takes the denied port from unopenable, shows its explanation and starts rechecking.
    watch.check();
    QVERIFY(watch.hint().contains(QStringLiteral("QB5 (/dev/ttyACM7) can't be opened")));
    QVERIFY(watch.recheckTimer.isActive());
    // Still denied: the text keeps its model name, nothing reconnects.
    QTest::qWait(100);
    QVERIFY(watch.hint().contains(QStringLiteral("QB5 (/dev/ttyACM7)")));
    QCOMPARE(reconnects, 0);
    // The rules took effect: one reconnection, the explanation goes.
    now = PortProblem::None;
    // The next recheck finds the port openable, reconnects once and stops the timer.
    QTRY_COMPARE(reconnects, 1);
    QVERIFY(watch.hint().isEmpty());
    QVERIFY(!watch.recheckTimer.isActive());
    // An empty string is passed to showHint last, clearing what the window shows.
    QCOMPARE(shown.last(), QString());
}

void TestDesktop::watchGoesOnWhenThePortIsTakenAgain_data() {
    QTest::addColumn<bool>("busyWhenChecked");
    // Busy at the search and when the watch looks.
    QTest::newRow("busy") << true;
    // Busy at the search, free again when the watch looks.
    QTest::newRow("free again") << false;
}

void TestDesktop::watchGoesOnWhenThePortIsTakenAgain() {
    // Each time the port is free when looked at, its holder takes it back
    // before the connection opens it, the first time.
    QFETCH(bool, busyWhenChecked);
    bool connected = false;
    int reconnects = 0;
    AccessWatch::Hooks hooks;
    hooks.connected = [&] { return connected; };
    // Assigns and returns at once: the first call gives reconnects 1 and false, the second gives 2
    // and true.
    hooks.reconnect = [&] { return connected = ++reconnects > 1; };
    hooks.unopenable = [&] {
        return busyWhenChecked ? QList<PortDiagnosis>{blocked(PortProblem::Busy)}
                               : QList<PortDiagnosis>{};
    };
    // openable and unopenable split the same port between them by the row, so exactly one of them
    // reports it.
    hooks.openable = [&] {
        return busyWhenChecked ? QList<PortDiagnosis>{}
                               : QList<PortDiagnosis>{blocked(PortProblem::None)};
    };
    hooks.diagnose = [](const QString& port) {
        PortDiagnosis d;
        d.portName = port;
        return d;
    };
    AccessWatch watch(hooks, {QStringLiteral("/x.rules")}, QStringLiteral("CMD"));
    watch.recheckTimer.setInterval(20);
    // In both rows the timer starts, whether the port is busy or was free when looked at.
    watch.check(true);
    QCOMPARE(watch.hint().contains(QStringLiteral("the port is busy")), busyWhenChecked);
    QVERIFY(watch.recheckTimer.isActive());
    // The first reconnection fails and rechecking goes on; the second succeeds, clears the hint
    // and stops the timer.
    QTRY_COMPARE(reconnects, 2);
    QVERIFY(watch.hint().isEmpty());
    QVERIFY(!watch.recheckTimer.isActive());
    // After a search that opened a port, only busy ones are watched.
    connected = false;
    // A plain check() restarts the timer only in the busy row.
    watch.check();
    QCOMPARE(watch.recheckTimer.isActive(), busyWhenChecked);
}

void TestDesktop::watchSaysNothingWhileConnected() {
    bool scanned = false;
    AccessWatch::Hooks hooks;
    // Always reports a running connection.
    hooks.connected = [] { return true; };
    hooks.unopenable = [&] {
        scanned = true;
        return QList<PortDiagnosis>{blocked(PortProblem::Busy)};
    };
    AccessWatch watch(hooks, {QStringLiteral("/x.rules")}, QStringLiteral("CMD"));
    // With a connection running, the hint stays empty even though unopenable would report a busy
    // port.
    watch.check();
    QVERIFY(!scanned); // no opening of ports behind a running connection
    QVERIFY(watch.hint().isEmpty());
}

void TestDesktop::watchLeavesAPortClosedOnPurpose_data() {
    QTest::addColumn<bool>("busyFirst");
    // The search found nothing to open: the ports that can be opened are tried.
    QTest::newRow("free when looked at") << false;
    // Busy when looked at, free at the next look.
    QTest::newRow("busy, then free") << true;
}

void TestDesktop::watchLeavesAPortClosedOnPurpose() {
    // The connection closed ttyACM7 itself (a device not ready, or one that
    // gave no version): no problem of access, and not opened again.
    QFETCH(bool, busyFirst);
    int reconnects = 0;
    bool busy = busyFirst;
    AccessWatch::Hooks hooks;
    hooks.connected = [] { return false; };
    hooks.reconnect = [&] { return ++reconnects > 0; };
    hooks.unopenable = [&] {
        return busy ? QList<PortDiagnosis>{blocked(PortProblem::Busy)} : QList<PortDiagnosis>{};
    };
    hooks.openable = [&] {
        return busy ? QList<PortDiagnosis>{} : QList<PortDiagnosis>{blocked(PortProblem::None)};
    };
    hooks.diagnose = [](const QString& port) {
        PortDiagnosis d;
        d.portName = port;
        return d;
    };
    // Names the same port the diagnoses report, so the watch must leave it alone.
    hooks.closedOnPurpose = [] { return QStringLiteral("/dev/ttyACM7"); };
    AccessWatch watch(hooks, {QStringLiteral("/x.rules")}, QStringLiteral("CMD"));
    watch.recheckTimer.setInterval(20);
    // In the "busy, then free" row this first look sees the port busy; it is then made free before
    // the rechecks run.
    watch.check(true);
    busy = false;
    QTest::qWait(100);
    // Over about five recheck intervals nothing reconnects, and by the end the timer is stopped
    // and no explanation is shown.
    QCOMPARE(reconnects, 0);
    QVERIFY(!watch.recheckTimer.isActive());
    QVERIFY(watch.hint().isEmpty());
}

void TestDesktop::watchFollowsTheLanguage() {
    QStringList shown;
    AccessWatch::Hooks hooks;
    hooks.connected = [] { return false; };
    hooks.showHint = [&](const QString& t) { shown << t; };
    hooks.unopenable = [] { return QList<PortDiagnosis>{blocked(PortProblem::NoPermission)}; };
    AccessWatch watch(hooks, {QStringLiteral("/x.rules")}, QStringLiteral("CMD"));
    const QString bin = qEnvironmentVariable("QV_BIN_DIR");
    // Restores English when the test ends, even after a failed check, so later tests see English
    // texts.
    const auto english = qScopeGuard([&bin] { applyLanguage(bin, QStringLiteral("en")); });
    applyLanguage(bin, QStringLiteral("en"));
    watch.check();
    const QString before = watch.hint();
    QVERIFY(before.contains(QLatin1String("permission denied")));
    // The German catalogue must load from QV_BIN_DIR, or the hint would not change.
    QVERIFY(applyLanguage(bin, QStringLiteral("de")));
    // retranslate alone must rebuild the hint: it equals a fresh explanation of the same diagnosis
    // in German and is passed to showHint again.
    watch.retranslate();
    QVERIFY(watch.hint() != before);
    QCOMPARE(watch.hint(), accessExplanation({blocked(PortProblem::NoPermission)},
                                             {QStringLiteral("/x.rules")}, QStringLiteral("CMD")));
    QCOMPARE(shown.last(), watch.hint());
}

void TestDesktop::diagnoseMissingAndFreePorts() {
    // A path that does not exist is diagnosed as Missing.
    QCOMPARE(diagnosePort(QStringLiteral("/dev/qv-no-such-tty")).problem, PortProblem::Missing);
    // RawPty supplies a pseudo-terminal that can be opened, so it must be diagnosed as None with
    // error 0.
    RawPty pty;
    const PortDiagnosis free = diagnosePort(pty.path());
    QCOMPARE(free.problem, PortProblem::None);
    QCOMPARE(free.error, 0);
}

void TestDesktop::wireLogOption_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("rest");
    // Each row: the arguments, whether takeWireLogOption succeeds, and the arguments left after
    // it; '@' stands for a log path in a temporary folder.
    QTest::newRow("none") << QStringList{"identify"} << true << QStringList{"identify"};
    QTest::newRow("separate") << QStringList{"--wire-log", "@", "identify"} << true
                              << QStringList{"identify"};
    // The "=" form is accepted too, after the command as well as before it.
    QTest::newRow("joined") << QStringList{"ports", "--wire-log=@"} << true << QStringList{"ports"};
    // An option without a file name fails, and the option is still taken out of the arguments.
    QTest::newRow("no name") << QStringList{"--wire-log"} << false << QStringList{};
    // A file in a folder that does not exist can't be opened, so the option fails with an error.
    QTest::newRow("unwritable") << QStringList{"--wire-log", "/nonexistent/dir/w.log"} << false
                                << QStringList{};
}

void TestDesktop::wireLogOption() {
    QFETCH(QStringList, args);
    QFETCH(bool, ok);
    QFETCH(QStringList, rest);
    QTemporaryDir dir;
    for (QString& a : args)
        a.replace(QLatin1Char('@'), dir.filePath(QStringLiteral("w.log")));
    QString error;
    QCOMPARE(takeWireLogOption(args, &error), ok);
    QCOMPARE(args, rest);
    // The error is filled exactly when the option fails.
    QCOMPARE(error.isEmpty(), ok);
    // Debug output for lcWire is checked only when a log file was actually started.
    if (ok && !rest.isEmpty() && QFile::exists(dir.filePath(QStringLiteral("w.log"))))
        QVERIFY(lcWire().isDebugEnabled());
}

void TestDesktop::wireLogHoldsEveryByte() {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("wire.log"));
    // The log starts before the port opens, so the opening and all traffic are recorded.
    QVERIFY(startWireLog(log));
    RawPty pty;
    TComPort port;
    port.setPort(pty.path());
    port.Open();
    port.Write(QByteArrayLiteral("*D"));
    QCOMPARE(pty.take(), QByteArrayLiteral("*D"));
    pty.send(QByteArray("OK\x01", 3));
    QCOMPARE(port.Read(3), QByteArray("OK\x01", 3));
    port.Close();
    const QString text = readFile(log);
    // Expected sent line: time with milliseconds, port path, '>', the bytes in hex, two spaces,
    // then the printable form, e.g. "2a 44  *D"; escape() keeps any regex characters in the path
    // literal.
    const QRegularExpression sent(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} %1 > 2a 44  \\*D$")
                                      .arg(QRegularExpression::escape(pty.path())),
                                  QRegularExpression::MultilineOption);
    QVERIFY2(sent.match(text).hasMatch(), qPrintable(text));
    // Received bytes are marked '<', and the unprintable 0x01 appears as '.' in the text column.
    QVERIFY2(text.contains(QStringLiteral("< 4f 4b 01  OK.")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral(" opened")) && text.contains(QStringLiteral(" closed")),
             qPrintable(text));
}

void TestDesktop::wireLogIsPrivateAndRefusesALink() {
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("wire.log"));
    QVERIFY(startWireLog(log));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(log).constData(), &st), 0);
    // Only the permission bits are compared: 0600 means only the owner may read or write the log.
    QCOMPARE(st.st_mode & 0777u, 0600u);
    // Another user's link in a shared folder would send the log into the
    // link's target with this user's rights.
    const QString target = dir.filePath(QStringLiteral("victim"));
    writeFile(target, "untouched");
    const QString planted = dir.filePath(QStringLiteral("planted.log"));
    QVERIFY(QFile::link(target, planted));
    QString error;
    // The log is refused when its path is a symbolic link, and the link's target keeps its
    // content.
    QVERIFY(!startWireLog(planted, &error));
    QVERIFY2(error.contains(QStringLiteral("symbolic link")), qPrintable(error));
    QCOMPARE(readFile(target), QStringLiteral("untouched"));
}

void TestDesktop::mnemonicsUniquePerWindowAndStable() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* bar = new QToolBar(&window);
    layout->addWidget(bar);
    // A tool bar with two actions and a tool button with a menu, then two pages with the same two
    // button texts, plus a button that brings its own "&Save" and one more.
    QAction* manual = bar->addAction(QStringLiteral("Manual"));
    QAction* update = bar->addAction(QStringLiteral("Check Update"));
    auto* languageButton = new QToolButton(bar);
    languageButton->setText(QStringLiteral("Language"));
    auto* menu = new QMenu(languageButton);
    QAction* german = menu->addAction(QStringLiteral("German"));
    QAction* english = menu->addAction(QStringLiteral("English"));
    languageButton->setMenu(menu);
    bar->addWidget(languageButton);
    auto* pages = new QStackedWidget(&window);
    layout->addWidget(pages);
    QList<QPushButton*> buttons;
    for (const char* page : {"qa5", "qb5"}) {
        auto* w = new QWidget;
        w->setObjectName(QLatin1String(page));
        auto* v = new QVBoxLayout(w);
        for (const char* text : {"Update Device", "Reset Settings"}) {
            buttons << new QPushButton(QLatin1String(text), w);
            v->addWidget(buttons.last());
        }
        pages->addWidget(w);
    }
    auto* save = new QPushButton(QStringLiteral("&Save"), &window);
    auto* manage = new QPushButton(QStringLiteral("Manage list"), &window);
    layout->addWidget(save);
    layout->addWidget(manage);

    assignMnemonics(&window);
    // Gives an action's iconText only when the tool bar shows a widget for it, so an action
    // missing from the bar fails record.
    const auto toolText = [&](QAction* a) {
        return bar->widgetForAction(a) ? a->iconText() : QString();
    };
    QMap<QString, QChar> letterOf;
    // Every text must have a letter, and equal texts, such as the same button on both pages, must
    // get the same letter.
    auto record = [&](const QString& marked) {
        const QChar c = mnemonicOf(marked);
        QVERIFY2(!c.isNull(), qPrintable(marked));
        QString plain = marked;
        plain.remove(QLatin1Char('&'));
        if (letterOf.contains(plain))
            QCOMPARE(letterOf[plain], c); // same text, same letter
        else
            letterOf[plain] = c;
    };
    record(toolText(manual));
    record(toolText(update));
    record(languageButton->text());
    for (QPushButton* b : buttons)
        record(b->text());
    record(manage->text());
    // A text that already has its '&' is left as it is.
    QCOMPARE(save->text(), QStringLiteral("&Save"));
    // Distinct texts, distinct letters; the letter a text brought along is taken.
    QSet<QChar> letters(letterOf.cbegin(), letterOf.cend());
    // As many distinct letters as distinct texts: no two texts share a letter, and the 's' of
    // "&Save" is used by no other text.
    QCOMPARE(letters.size(), letterOf.size());
    QVERIFY(!letters.contains(QLatin1Char('s')));
    // Menu entries are a scope of their own.
    QVERIFY(mnemonicOf(german->text()) != mnemonicOf(english->text()));
    QVERIFY(!mnemonicOf(german->text()).isNull());
    // The tool bar button shows the action's marked text, and its tool tip stays clean.
    QCOMPARE(qobject_cast<QToolButton*>(bar->widgetForAction(manual))->text(), manual->iconText());
    QCOMPARE(manual->toolTip(), QStringLiteral("Manual"));

    // Again (a language change with the same texts): nothing moves.
    const QString before = manage->text() + manual->iconText() + german->text();
    // Running it again over the same texts must not move any letter.
    assignMnemonics(&window);
    QCOMPARE(manage->text() + manual->iconText() + german->text(), before);
    // New texts after a language change get letters anew.
    manual->setText(QStringLiteral("Handbuch"));
    assignMnemonics(&window);
    // The renamed action keeps its text apart from the '&' and gets a letter again.
    QVERIFY(manual->iconText().remove(QLatin1Char('&')) == QStringLiteral("Handbuch"));
    QVERIFY(!mnemonicOf(manual->iconText()).isNull());
}

void TestDesktop::catalogueBesideProgramThenDataFolder() {
    QTemporaryDir dir;
    const QString bin = dir.filePath(QStringLiteral("usr/bin/"));
    // The data folder lies under usr/share/qvmobil-configurator, beside the usr/bin of the program
    // folder.
    const QString data = dir.filePath(QStringLiteral("usr/share/qvmobil-configurator/de.locale"));
    QDir().mkpath(bin);
    // Nowhere: the place beside the program, as before.
    QCOMPARE(findCatalogue(bin, QStringLiteral("de")), bin + QStringLiteral("de.locale"));
    // With a catalogue only in the data folder, that one is found; the paths are compared as
    // canonical paths, so any spelling of the same file passes.
    writeFile(data, "x");
    QCOMPARE(QFileInfo(findCatalogue(bin, QStringLiteral("de"))).canonicalFilePath(),
             QFileInfo(data).canonicalFilePath());
    // Once a catalogue also lies beside the program, that one is preferred.
    writeFile(bin + QStringLiteral("de.locale"), "x");
    QCOMPARE(findCatalogue(bin, QStringLiteral("de")), bin + QStringLiteral("de.locale"));
    // A language tag that is no plain tag finds nothing, here or there.
    QVERIFY(findCatalogue(bin, QStringLiteral("../de")).isEmpty());
}

// QTEST_MAIN provides a QApplication, which the widgets built in the mnemonic test need.
QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
