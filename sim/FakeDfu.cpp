// A stand-in for dfu-programmer 0.7.2 and later, for the tests of faults the
// real tool can't be made to show against the simulator's DFU bootloader. It
// says what the real tool says where the configurator looks (everything on
// standard error, " Success" after a good write, the exit statuses), writes
// each argument vector as one JSON line to $QV_FAKE_DFU_LOG, and plays the
// bootloader of a device in qvmobil-sim's plug mode through its control
// socket ($QV_PLUG_CONTROL): a flash run gives the device the version of the
// image's name, an EEPROM run empties its list, "launch" brings it back.
// "target:bus,address" works on the bootloader at that bus and device number
// (the plug mode's "list" gives them) or finds no device, as the real one.
//
//   QV_FAKE_DFU_VERSION  the version it claims (default 0.7.2)
//   QV_FAKE_DFU_FAIL     flash, eeprom or launch: that run fails (status 6)
//   QV_FAKE_DFU_PRESENT  0: no bootloader is attached (without plug mode)
//   QV_FAKE_DFU_SLOW     milliseconds each flash run takes to write
//   QV_FAKE_DFU_REPORTS  X.YY: the version the device reports after a flash
//                        run, whatever the image's name says
//   QV_FAKE_DFU_PULLED   a file: once it exists the bootloader is gone; a
//                        flash run first creates FILE.writing and waits for
//                        it (up to a minute), then fails as the device left
#include "core/Devices.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>
#include <cstdio>
#include <optional>

namespace {
enum Status { kOk = 0, kArgument = 2, kNoDevice = 3, kWrite = 6 };

const char* const kTargets[] = {
    "at89c51snd1c",   "at89c51snd2c",  "at89c5130",    "at89c5131",     "at89c5132",
    "at90usb1287",    "at90usb1286",   "at90usb647",   "at90usb646",    "at90usb162",
    "atmega32u4",     "atmega32u2",    "atmega16u4",   "atmega16u2",    "atmega8u2",
    "atxmega64a1u",   "atxmega128a1u", "atxmega64a3u", "atxmega128a3u", "atxmega192a3u",
    "atxmega256a3u",  "atxmega16a4u",  "atxmega32a4u", "atxmega64a4u",  "atxmega128a4u",
    "atxmega256a3bu", "atxmega64b1",   "atxmega128b1", "atxmega64b3",   "atxmega128b3",
    "atxmega64c3",    "atxmega128c3",  "atxmega256c3", "atxmega384c3",  "at32uc3a0128",
    "at32uc3a0256",   "at32uc3a0512",  "at32uc3b0128", "at32uc3b0256",  "at32uc3c064"};

void err(const QString& text) {
    std::fputs(qPrintable(text), stderr);
    std::fflush(stderr);
}

// One command to the plug mode; its answer lines, or nothing without plug mode.
std::optional<QStringList> plug(const QString& command) {
    const QString path = qEnvironmentVariable("QV_PLUG_CONTROL");
    if (path.isEmpty())
        return std::nullopt;
    QLocalSocket s;
    s.connectToServer(path);
    if (!s.waitForConnected(3000))
        return QStringList{};
    s.write(command.toUtf8() + '\n');
    s.flush();
    QByteArray answer;
    while (s.waitForReadyRead(5000)) {
        answer += s.readAll();
        const QList<QByteArray> lines = answer.trimmed().split('\n');
        if (answer.endsWith('\n') &&
            (lines.last().startsWith("OK") || lines.last().startsWith("ERROR")))
            break;
    }
    return QString::fromUtf8(answer).trimmed().split(QLatin1Char('\n'));
}

// The bootloader of the target's controller in plug mode: its id, or empty.
// address: "1,7", the one at that bus and device number only; empty: the
// first of its kind.
QString bootloaderFor(const QString& target, const QString& address) {
    int pid = 0;
    for (const DeviceIdentity& id : deviceIdentities()) {
        if (id.device != TDeviceEnum::deBootloader)
            continue;
        const bool is64 = id.controller == TController::atxmega64A3U;
        const bool is128 = id.controller == TController::atxmega128A3U;
        if ((is64 && target == QLatin1String("atxmega64a3u")) ||
            (is128 && target == QLatin1String("atxmega128a3u")))
            pid = id.pid;
    }
    const auto lines = plug(QStringLiteral("list"));
    if (!lines) // no plug mode: present unless told otherwise
        return qEnvironmentVariable("QV_FAKE_DFU_PRESENT") == QLatin1String("0")
                   ? QString()
                   : QStringLiteral("-");
    const QString wanted = QStringLiteral("03EB:%1").arg(pid, 4, 16, QLatin1Char('0')).toUpper();
    for (const QString& l : *lines) {
        const QStringList w = l.split(QLatin1Char(' '));
        if (w.size() >= 3 && w[1] == QLatin1String("bootloader") && w[2] == wanted &&
            (address.isEmpty() || w.value(7) == address))
            return w[0];
    }
    return QString();
}

void logArguments(const QStringList& args) {
    const QString path = qEnvironmentVariable("QV_FAKE_DFU_LOG");
    if (path.isEmpty())
        return;
    QFile f(path);
    if (f.open(QIODevice::Append))
        f.write(QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact) +
                '\n');
}

QString version() {
    return qEnvironmentVariable("QV_FAKE_DFU_VERSION", QStringLiteral("0.7.2"));
}

bool failing(const char* run) {
    return qEnvironmentVariable("QV_FAKE_DFU_FAIL") == QLatin1String(run);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    logArguments(args);
    if (args.value(0) == QLatin1String("--version")) {
        err(QStringLiteral("dfu-programmer %1\n").arg(version()));
        return kOk;
    }
    if (args.value(0) == QLatin1String("--targets")) {
        err(QStringLiteral("targets:\n"));
        QString row;
        for (const char* t : kTargets) {
            row += QStringLiteral("  %1").arg(QLatin1String(t), -16);
            if (row.size() > 70) {
                err(row + QLatin1Char('\n'));
                row.clear();
            }
        }
        err(row + QLatin1Char('\n'));
        return kOk;
    }
    // "target:bus,address" picks one of several bootloaders of a kind; the
    // numbers are read as the real tool reads them (sscanf "%i,%i").
    QString target = args.value(0).toLower();
    QString address;
    bool known = true;
    if (const qsizetype colon = target.indexOf(QLatin1Char(':')); colon >= 0) {
        int bus = 0, device = 0;
        const QByteArray numbers = target.mid(colon + 1).toLatin1();
        known =
            std::sscanf(numbers.constData(), "%i,%i", &bus, &device) == 2 && bus > 0 && device >= 0;
        address = QStringLiteral("%1,%2").arg(bus).arg(device);
        target.truncate(colon);
    }
    bool named = false;
    for (const char* t : kTargets)
        named = named || target == QLatin1String(t);
    known = known && named;
    const QString command = args.value(1);
    if (!known) {
        err(QStringLiteral("Unsupported target '%1'.\n").arg(args.value(0)));
        return kArgument;
    }
    // The options of the runs the configurator makes; anything else is
    // answered, as the real tool does, with its usage.
    const QStringList options =
        command == QLatin1String("launch")
            ? QStringList{QStringLiteral("--no-reset")}
            : QStringList{QStringLiteral("--force"), QStringLiteral("--eeprom"),
                          QStringLiteral("--suppress-bootloader-mem"),
                          QStringLiteral("--suppress-validation")};
    bool usable = command == QLatin1String("flash") || command == QLatin1String("launch");
    for (const QString& a : args.mid(2))
        usable = usable && (!a.startsWith(QLatin1String("--")) || options.contains(a));
    if (!usable) {
        err(QStringLiteral("dfu-programmer %1\nhttps://dfu-programmer.github.io/\n"
                           "Usage: dfu-programmer target[:usb-bus,usb-addr] command [options] "
                           "[global-options] [file|data]\n\n")
                .arg(version()));
        return kArgument;
    }
    const QString pulled = qEnvironmentVariable("QV_FAKE_DFU_PULLED");
    const QString boot =
        !pulled.isEmpty() && QFileInfo::exists(pulled) ? QString() : bootloaderFor(target, address);
    if (boot.isEmpty()) {
        err(QStringLiteral("dfu-programmer: no device present.\n"));
        return kNoDevice;
    }
    if (command == QLatin1String("launch")) {
        if (failing("launch")) {
            err(QStringLiteral("dfu-programmer: launch failed.\n"));
            return kWrite;
        }
        if (boot != QLatin1String("-"))
            plug(QStringLiteral("launch %1").arg(boot));
        return kOk;
    }
    // flash [options] FILE: the file is the last argument that is no option.
    const bool eeprom = args.contains(QStringLiteral("--eeprom"));
    QString file;
    for (const QString& a : args.mid(2))
        if (!a.startsWith(QLatin1String("--")))
            file = a;
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        err(QStringLiteral("Error opening the file.\n"));
        return kArgument;
    }
    if (!eeprom)
        err(QStringLiteral("Erasing flash...  Success\n"));
    err(QStringLiteral("Checking memory from 0x0 to 0x1FFFF...  Empty.\n"));
    err(QStringLiteral("0%                            100%  Programming 0x1A00 bytes...\n"));
    if (const int slow = qEnvironmentVariableIntValue("QV_FAKE_DFU_SLOW"); slow > 0)
        QThread::msleep(ulong(slow));
    if (!pulled.isEmpty()) {
        // The device is pulled while the image is being written.
        QFile(pulled + QStringLiteral(".writing")).open(QIODevice::WriteOnly);
        for (int i = 0; i < 3000 && !QFileInfo::exists(pulled); ++i)
            QThread::msleep(20);
        err(QStringLiteral("[>>>>>>>>            ]  ERROR\n"
                           "Memory write error, use debug for more info.\n"));
        return kWrite;
    }
    if (failing(eeprom ? "eeprom" : "flash")) {
        err(QStringLiteral("[>>>>>>>>>>          ]  ERROR\n"
                           "Memory write error, use debug for more info.\n"));
        return kWrite;
    }
    err(QStringLiteral("[>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>>]  Success\n"));
    // The image's version, from its name, is what the device runs after launch.
    static const QRegularExpression version(QStringLiteral("_V(\\d\\d).(\\d\\d)"));
    const auto m = version.match(QFileInfo(file).fileName());
    // Writing the EEPROM clears what the device keeps there, its list too.
    if (eeprom && boot != QLatin1String("-"))
        plug(QStringLiteral("eeprom %1").arg(boot));
    const QString reports = qEnvironmentVariable("QV_FAKE_DFU_REPORTS");
    if (!eeprom && !reports.isEmpty() && boot != QLatin1String("-"))
        plug(QStringLiteral("firmware %1 %2").arg(boot, reports));
    else if (!eeprom && m.hasMatch() && boot != QLatin1String("-"))
        plug(QStringLiteral("firmware %1 %2.%3")
                 .arg(boot)
                 .arg(m.captured(1).toInt())
                 .arg(m.captured(2).toInt()));
    return kOk;
}
