#include "desktop/UdevRules.h"

#include "core/Devices.h"
#include "core/Translate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <cstdio>

namespace {

std::string hex4(int32_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04x", unsigned(v) & 0xFFFFu);
    return buf;
}

std::string match(const DeviceIdentity& id) {
    return "ATTRS{idVendor}==\"" + hex4(id.vid) + "\", ATTRS{idProduct}==\"" + hex4(id.pid) + "\"";
}

} // namespace

std::string udevRulesText() {
    std::string out =
        "# Quorvan Mobil Configurator: access to the devices for the logged-in user.\n"
        "# Generated from the program's table of USB identities; do not edit.\n"
        "\n"
        "ACTION==\"remove\", GOTO=\"qvmobil_end\"\n";
    out += "\n# Devices running their firmware: a serial port that ModemManager must not probe.\n";
    for (const auto& id : deviceIdentities()) {
        if (id.device == TDeviceEnum::deBootloader)
            continue;
        out += "# " + std::string(id.model) + "\n";
        out += "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", " + match(id) +
               ", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
        out += "SUBSYSTEM==\"tty\", " + match(id) +
               ", TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
    }
    out += "\n# Devices in their USB bootloader, for the flashing tool.\n";
    for (const auto& id : deviceIdentities()) {
        if (id.device != TDeviceEnum::deBootloader)
            continue;
        out += "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", " + match(id) +
               ", TAG+=\"uaccess\"\n";
    }
    out += "\nLABEL=\"qvmobil_end\"\n";
    return out;
}

QStringList udevRulesFolders() {
    return {QStringLiteral("/etc/udev/rules.d"), QStringLiteral("/run/udev/rules.d"),
            QStringLiteral("/usr/local/lib/udev/rules.d"), QStringLiteral("/usr/lib/udev/rules.d"),
            QStringLiteral("/lib/udev/rules.d")};
}

QStringList installedUdevRules(const QStringList& folders) {
    // Any rule that matches an application identity counts, so a copy made
    // by hand under another name is found as well.
    QStringList needles;
    for (const auto& id : applicationIdentities())
        needles << QString::fromStdString(match(id)).toLower();
    QStringList found;
    QSet<QString> seen; // /lib is /usr/lib on a merged system
    for (const QString& folder : folders) {
        const QFileInfoList files =
            QDir(folder).entryInfoList({QStringLiteral("*.rules")}, QDir::Files, QDir::Name);
        for (const QFileInfo& f : files) {
            const QString real = f.canonicalFilePath();
            if (real.isEmpty() || seen.contains(real))
                continue;
            QFile file(real);
            if (f.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly))
                continue;
            const QString text = QString::fromUtf8(file.readAll()).toLower();
            for (const QString& n : needles) {
                if (text.contains(n)) {
                    seen.insert(real);
                    found << f.absoluteFilePath();
                    break;
                }
            }
        }
    }
    return found;
}

QString udevRulesInstallCommand(const QString& exeDir) {
    // Installed on the PATH the bare name does; a build folder needs the whole path.
    QString cli = QStringLiteral("qvmobil-cli");
    const QString dir = QDir::cleanPath(exeDir);
    if (!dir.isEmpty() && dir != QLatin1String("/usr/bin") && dir != QLatin1String("/bin")) {
        cli = dir + QStringLiteral("/qvmobil-cli");
        static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
        if (!plain.match(cli).hasMatch())
            cli = QLatin1Char('\'') +
                  QString(cli).replace(QLatin1String("'"), QLatin1String("'\\''")) +
                  QLatin1Char('\'');
    }
    return QStringLiteral("%1 udev-rules | sudo tee /etc/udev/rules.d/%2 >/dev/null && "
                          "sudo udevadm control --reload && sudo udevadm trigger")
        .arg(cli, QLatin1String(kUdevRulesFileName));
}

QString udevRulesProblem(const QStringList& found) {
    if (found.isEmpty())
        return Tr("The udev rules for Quorvan Mobil devices are not installed, so only the "
                  "administrator may open the devices.");
    if (found.size() > 1)
        return Tr("The udev rules for Quorvan Mobil devices are installed more than once; "
                  "keep one of these files and delete the others: %1")
            .arg(found.join(QStringLiteral(", ")));
    return {};
}
