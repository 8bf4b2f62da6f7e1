/*
 * Entry point of the command-line tool: it builds the Qt application object, sends error reports
 * to standard error, takes the wire-log option, then global options before and after the command,
 * and runs the command function named by the first remaining word. Each command function gets the
 * parsed CliOptions, whose args still start with the command word, and its return value becomes
 * the exit status. Usage errors end with kExitUsage before any command runs. --help prints the
 * usage and ends with kExitOk only when it comes before the command.
 */
#include "cli/Cli.h"
#include "core/ErrorReport.h"
#include "desktop/WireLog.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTextStream>
#include <map>
#include <memory>

namespace {
// Printed on standard output for --help and on standard error after each usage error, so it is
// where the commands, options and exit statuses are described to the user.
const char* const kUsage = R"(Usage: qvmobil-cli [--port NAME|PATH] [--json] COMMAND [ARGUMENTS]

Sets up Quorvan Mobil devices attached by USB.

Commands:
  identify               identify the attached device
  ports                  list the attached devices
  watch                  print devices as they are plugged in and pulled out
  list read [-o FILE]    read the receiver's paired transmitters
  list write FILE [--no-backup] [--allow-empty]
                         write a list of paired transmitters to the receiver: its
                         list is kept first (--no-backup: go on when it can't be)
                         and read back afterwards; status 1 when it differs; an
                         empty list only with --allow-empty
  list diff A B          compare two lists, each a list file, a kept copy's name or
                         "receiver": what only one holds, what has another name;
                         status 0 when they are the same, 1 when they differ;
                         with --json one object whose "differences" array holds
                         an object per difference (kind, id, first, second)
  list export OUT.csv [--from FILE.json] [--separator ,|;|tab]
                         the receiver's list (or a list file's) as a spreadsheet
                         file: UTF-8, a header line, name and ID per row
  list import IN.csv [-o FILE.json] [--no-backup] [--allow-empty]
                         take a list from a spreadsheet file (comma, semicolon or
                         tab; UTF-8 or Windows-1252) and write it to the receiver
                         as list write does, or with -o into a list file; one bad
                         row refuses the whole file (status 2, naming its line)
  list print FILE -o OUT.pdf
                         a list file as pages to print: the file's name, date,
                         number, name and ID of each transmitter, room to sign
  list pending           the lists owed to receivers: cleared by a firmware update
                         and not yet written back
  list restore [SERIAL] [--no-backup]
                         write the list owed to the attached receiver back to it
                         (only to the receiver with that serial number); it stays
                         owed until the receiver is seen to hold it
  list discard SERIAL    no longer owe that receiver its list (a copy stays among
                         the backups)
  backup list            the kept copies of receivers' lists, newest first
  restore FILE [--no-backup] [--allow-empty]
                         write a kept copy (its name, or a path) back, as list write
  time set               set the receiver's date and time
  series --list FILE [--time] [--firmware [--folder DIR]] [--count N]
         [--site NAME] [--report FILE] [--again]
                         set up receiver after receiver as they are plugged in:
                         each one's list is kept, FILE written and read back
                         (--time: the date and time set too; --firmware: the
                         newest firmware of the folder, as flash does, the list
                         kept across it); one line per
                         receiver, a summary at the end (after N receivers, or
                         Ctrl+C: after the current one); the report (CSV) goes
                         to TransmitterLists/Reports and to --report FILE;
                         --again: a receiver plugged twice is set up again;
                         status 0 only when every receiver succeeded
  ir get                 show the transmitter's infrared code
  ir set disabled|1|2|3|4  change the transmitter's infrared code
  reset [--yes]          reset the device's settings (the pairing stays)
  find                   send the find-transmitter command
  update-check [--download DIR]  check for a newer configurator; with --download,
                         download and verify its installer into DIR (nothing is started)
  udev-rules             print the udev rules that give the logged-in user the devices
  firmware list [--folder DIR] [--device MODEL --version X.YY]
                         the firmware files of the device's kind and the newer one
  firmware info [--folder DIR] [--device MODEL --version X.YY]
                         the announcement of the newer firmware
  flash [--file NAME] [--eeprom] [--no-list] [--folder DIR]
                         update the device's firmware with dfu-programmer; a
                         receiver's list is kept and written back after an
                         EEPROM write (--no-list: neither)
  recover --file NAME [--eeprom] [--folder DIR]
                         write a firmware into a device left in its bootloader

Options:
  --port NAME|PATH       port to use (ttyACM0 or /dev/pts/3); default: the first device found
  --json                 print one JSON object
  --wire-log FILE        append every byte sent and received to FILE
  --help                 show this text

Exit status: 0 success, 1 device or protocol failure, 2 usage error, 3 no device found.
update-check: 0 when no update is needed, one is available or one was verified, 1 on any failure.
)";
} // namespace

int main(int argc, char** argv) {
    // Printing needs fonts, so a QGuiApplication, on the platform that needs no display.
    bool printing = false;
    // Looks for "list" directly followed by "print" anywhere among the arguments, not only in the
    // command's place; i + 1 < argc keeps argv[i + 1] in range, so a trailing "list" alone never
    // matches.
    for (int i = 1; i + 1 < argc; ++i)
        printing =
            printing || (qstrcmp(argv[i], "list") == 0 && qstrcmp(argv[i + 1], "print") == 0);
    // Set before the application object is made, since the platform is chosen when a
    // QGuiApplication is constructed.
    if (printing)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Held through the QCoreApplication base so one variable owns either kind until main returns.
    const std::unique_ptr<QCoreApplication> app =
        printing ? std::make_unique<QGuiApplication>(argc, argv)
                 : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QVMobil Configurator"));
    setErrorReporter([](const QString& text) { QTextStream(stderr) << text << '\n'; });

    CliOptions options;
    QStringList args = QCoreApplication::arguments().mid(1);
    QString wireLogError;
    // Runs before the option loop below, which rejects any option it doesn't know; a bad wire-log
    // option is a usage error.
    if (!takeWireLogOption(args, &wireLogError)) {
        QTextStream(stderr) << "qvmobil-cli: " << wireLogError << '\n';
        return kExitUsage;
    }
    // Only words starting with "--" before the command are taken here; the first other word ends
    // the loop and is the command.
    while (!args.isEmpty() && args.first().startsWith(QLatin1String("--"))) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--help")) {
            QTextStream(stdout) << kUsage;
            return kExitOk;
        } else if (a == QLatin1String("--json")) {
            options.json = true;
        } else if (a == QLatin1String("--port") && !args.isEmpty()) {
            // The next word is taken as the port whatever it is, even one starting with "--".
            options.port = args.takeFirst();
        } else {
            // Also reached by a trailing --port with no name after it.
            QTextStream(stderr) << "qvmobil-cli: unknown option " << a << "\n" << kUsage;
            return kExitUsage;
        }
    }
    // Options alone, or no arguments at all, leave no command, so the usage goes to standard
    // error.
    if (args.isEmpty()) {
        QTextStream(stderr) << kUsage;
        return kExitUsage;
    }
    // Options may also follow the command.
    for (int i = 0; i < args.size();) {
        // Scans from the command word on. Every word equal to --json is taken wherever it stands,
        // and --help is not recognised here but stays among the command's arguments. A --port here
        // replaces one given before the command.
        if (args[i] == QLatin1String("--json")) {
            options.json = true;
            args.removeAt(i);
        } else if (args[i] == QLatin1String("--port") && i + 1 < args.size()) {
            options.port = args[i + 1];
            // Both words go, and i stays put so the word that moved into place is checked next.
            args.remove(i, 2);
        } else {
            ++i;
        }
    }
    // args still begins with the command word, for example "list", "read", "-o", "FILE".
    options.args = args;

    // Built once, on the first call; std::map compares QString with operator<, so lookup is
    // case-sensitive and "List" is an unknown command.
    static const std::map<QString, int (*)(const CliOptions&)> commands{
        {QStringLiteral("identify"), cmdIdentify},
        {QStringLiteral("ports"), cmdPorts},
        {QStringLiteral("watch"), cmdWatch},
        {QStringLiteral("list"), cmdList},
        {QStringLiteral("time"), cmdTime},
        {QStringLiteral("ir"), cmdIr},
        {QStringLiteral("reset"), cmdReset},
        {QStringLiteral("find"), cmdFind},
        {QStringLiteral("update-check"), cmdUpdateCheck},
        {QStringLiteral("udev-rules"), cmdUdevRules},
        {QStringLiteral("firmware"), cmdFirmware},
        {QStringLiteral("flash"), cmdFlash},
        {QStringLiteral("recover"), cmdRecover},
        {QStringLiteral("backup"), cmdBackup},
        {QStringLiteral("restore"), cmdRestore},
        {QStringLiteral("series"), cmdSeries},
    };
    const auto it = commands.find(args.first());
    if (it == commands.end()) {
        QTextStream(stderr) << "qvmobil-cli: unknown command " << args.first() << "\n" << kUsage;
        return kExitUsage;
    }
    // The command's return value is the process's exit status; the application object is destroyed
    // after it returns.
    return it->second(options);
}
