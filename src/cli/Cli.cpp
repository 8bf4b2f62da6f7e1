/*
 * Gives every command one output sink and the shared step that opens and identifies a device.
 * CliOutput either prints plain lines at once or gathers one JSON object that only finish or fail
 * print, adding "ok" and any error. openDevice opens a port and records port, text, model,
 * version, state and offered commands in that object and in the portOpened and versionUnreadable
 * flags. openFailureText and printIdentity read those keys and flags, so they must run after
 * openDevice. cmdIdentify chains the three.
 */
#include "cli/Cli.h"

#include "core/PortNames.h"
#include "core/Printable.h"
#include "core/Translate.h"
#include "desktop/PortAccess.h"
#include "desktop/UdevRules.h"
#include "discovery/PortLookup.h"
#include "link/Identification.h"

#include <QCoreApplication>
#include <QTextStream>
#include <algorithm>

void CliOutput::line(const QString& text) {
    if (!json_)
        QTextStream(stdout) << withoutControls(text) << '\n';
}

void CliOutput::fields(const QStringList& fields) {
    if (json_)
        return;
    QStringList clean;
    for (const QString& f : fields)
        clean << oneLine(f).replace(QLatin1Char('\t'), QLatin1Char('.'));
    QTextStream(stdout) << clean.join(QLatin1Char('\t')) << '\n';
}

// The message is kept for finish, which prints it to stderr with a prefix in plain mode or stores
// it as "error" in JSON.
int CliOutput::fail(int status, const QString& message) {
    error_ = message;
    return finish(status);
}

int CliOutput::finish(int status) {
    if (json_) {
        // ok is true only for kExitOk; e.g. kExitDevice (1) gives ok false even when no error was
        // set.
        object_["ok"] = status == kExitOk;
        if (!error_.isEmpty())
            object_["error"] = error_.toStdString();
        QTextStream(stdout) << QString::fromStdString(object_.dump()) << '\n';
    } else if (!error_.isEmpty()) {
        QTextStream(stderr) << "qvmobil-cli: " << withoutControls(error_) << '\n';
    }
    return status;
}

namespace {
const char* stateName(LinkState s) {
    switch (s) {
    case LinkState::Identified:
        return "identified";
    case LinkState::Reconnecting:
        return "reconnecting";
    case LinkState::Unrecognised:
        return "unrecognised";
    case LinkState::NotConnected:
        break;
    }
    // NotConnected and any value outside the listed cases end up as "not connected".
    return "not connected";
}

QString firstAttachedPort() {
    QStringList found;
    FillPortList(found);
    // The stable case-insensitive sort makes the chosen port repeatable; value(0) gives an empty
    // string when no port was found.
    std::stable_sort(found.begin(), found.end(), lessNoCase);
    return found.value(0);
}
} // namespace

int openDevice(const CliOptions& options, DeviceConnection& c, CliOutput& out) {
    QString port = options.port;
    if (port.isEmpty())
        port = firstAttachedPort();
    if (port.isEmpty())
        return kExitNoDevice;
    out.object()["port"] = port.toStdString();
    c.ComPort.setPort(port);
    try {
        c.ComPort.Open();
    } catch (const LinkError& e) {
        out.object()["state"] = "not connected";
        return kExitDevice;
    }
    c.ReconnectionTimer.stop(); // no event loop here: no silent retries behind the user's back
    const QString text = QString::fromLatin1(c.DeviceString).trimmed();
    const LinkState state = c.lastState();
    out.portOpened = true;
    // Identification closes the port when no version came; it stays open
    // when one came that could not be read.
    out.versionUnreadable = state == LinkState::NotConnected && c.ComPort.Connected();
    // Unrecognised and Reconnecting answers still brought version numbers, so those go into the
    // object; only NotConnected stores an empty version and zeros.
    const bool hasVersion = state == LinkState::Identified || state == LinkState::Unrecognised ||
                            state == LinkState::Reconnecting;
    Json& o = out.object();
    o["text"] = text.toStdString();
    // The model the window would show: recognised from the text, whatever
    // became of the version afterwards.
    o["device"] = modelName(c.ConnectedDevice.Device).toStdString();
    o["version"] =
        hasVersion ? versionText(c.Version_Major, c.Version_Minor).toStdString() : std::string();
    o["major"] = hasVersion ? int(c.Version_Major) : 0;
    o["minor"] = hasVersion ? int(c.Version_Minor) : 0;
    o["state"] = stateName(state);
    // The commands this device offers, by the rule the window's commands follow.
    Json commands = Json::array();
    // Only an identified device lists commands, one word per capability flag that is set; a device
    // offering only list and reset gives ["list","reset"].
    if (state == LinkState::Identified) {
        const DeviceCapabilities can =
            capabilities(c.ConnectedDevice.Device, c.Version_Major, c.Version_Minor);
        for (const auto& [offered, name] :
             {std::pair{can.list, "list"}, std::pair{can.timeDate, "time"},
              std::pair{can.find, "find"}, std::pair{can.infrared, "ir"},
              std::pair{can.reset, "reset"}})
            if (offered)
                commands.push_back(name);
    }
    o["commands"] = commands;
    // Unrecognised and reconnecting devices fill the same fields but still return kExitDevice.
    return state == LinkState::Identified ? kExitOk : kExitDevice;
}

namespace {
void printIdentity(CliOutput& out) {
    const Json& o = out.object();
    // A key that openDevice never stored prints as an empty value.
    auto field = [&](const char* key) {
        return o.contains(key) ? oneLine(QString::fromStdString(o[key].get<std::string>()))
                               : QString();
    };
    out.line(QStringLiteral("Port:     ") + field("port"));
    out.line(QStringLiteral("Text:     ") + field("text"));
    out.line(QStringLiteral("Device:   ") + field("device"));
    out.line(QStringLiteral("Firmware: ") + field("version"));
    out.line(QStringLiteral("State:    ") + field("state"));
    QStringList commands;
    for (const Json& c : o.value("commands", Json::array()))
        commands << QString::fromStdString(c.get<std::string>());
    // No Commands line is printed when the device offered none or was not identified.
    if (!commands.isEmpty())
        out.line(QStringLiteral("Commands: ") + commands.join(QStringLiteral(", ")));
}
} // namespace

QString openFailureText(int status, CliOutput& out) {
    if (status == kExitNoDevice) {
        // Attached but not openable is not the same as not attached.
        const QList<PortDiagnosis> blocked = unopenableDevices();
        if (!blocked.isEmpty())
            return accessExplanation(
                blocked, installedUdevRules(),
                udevRulesInstallCommand(QCoreApplication::applicationDirPath()));
        return Tr("No Quorvan Mobil device is attached.");
    }
    // Keys missing from the object fall back to defaults; device becomes "unknown" when no model
    // was stored.
    const std::string state = out.object().value("state", "");
    const QString port = QString::fromStdString(out.object().value("port", ""));
    const std::string device = out.object().value("device", "unknown");
    // Tested before the access diagnosis, since in this case the port did open and a version line
    // came.
    if (out.versionUnreadable)
        return device != "unknown"
                   ? Tr("The %1 on %2 answered, but its firmware version could not be read.")
                         .arg(QString::fromStdString(device), port)
                   : Tr("The device on %1 answered, but its firmware version could not be read.")
                         .arg(port);
    // The port this program held itself is no access problem.
    if (state == "not connected" && !out.portOpened) {
        const PortDiagnosis d = diagnosePort(port);
        if (d.problem == PortProblem::NoPermission || d.problem == PortProblem::Busy)
            return accessExplanation(
                {d}, installedUdevRules(),
                udevRulesInstallCommand(QCoreApplication::applicationDirPath()));
    }
    // The remaining cases are tried in order: reconnecting, unrecognised, a known model without a
    // version, then a generic no-answer.
    if (state == "reconnecting")
        return Tr("The device on %1 is starting up (firmware 0.0); try again in a moment.")
            .arg(port);
    if (state == "unrecognised")
        return Tr("The device on %1 answered but is not a Quorvan Mobil device.").arg(port);
    // Recognised from its text, but its version did not come.
    if (device != "unknown")
        return Tr("The %1 on %2 did not report its firmware version.")
            .arg(QString::fromStdString(device), port);
    return Tr("No Quorvan Mobil device answered on %1.").arg(port);
}

int cmdIdentify(const CliOptions& options) {
    CliOutput out(options.json);
    CliSession session;
    const int status = openDevice(options, session.Connection, out);
    // With no device there is no identity to print, only the failure.
    if (status == kExitNoDevice)
        return out.fail(status, openFailureText(status, out));
    printIdentity(out);
    // Other failures still print whatever identity was recorded, then the failure text.
    return status == kExitOk ? out.finish(status) : out.fail(status, openFailureText(status, out));
}
