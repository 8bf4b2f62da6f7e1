// Attached devices and hot-plug events on the command line.
#include "cli/Cli.h"

#include "core/PortNames.h"
#include "core/Translate.h"
#include "discovery/ComponentUSB.h"
#include "discovery/PortLookup.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

// Each application identity is looked up on its own, so every port can be tagged with its
// identity. Each port gives one JSON entry and one text row: the port, the vendor and product id
// as four-digit hex joined by a colon, and the model.
int cmdPorts(const CliOptions& options) {
    CliOutput out(options.json);
    QStringList found;
    FillPortList(found);
    // The lookup lists ports per identity; say which identity each belongs to.
    Json arr = Json::array();
    for (const DeviceIdentity& id : applicationIdentities()) {
        QStringList one;
        AddComPortsByVidPid(one, id.vid, id.pid, true);
        for (const QString& p : one) {
            const QString vidpid = hex4(id.vid) + QLatin1Char(':') + hex4(id.pid);
            arr.push_back(
                Json{{"port", p.toStdString()}, {"id", vidpid.toStdString()}, {"model", id.model}});
            out.fields({p, vidpid, QLatin1String(id.model)});
        }
    }
    out.object()["devices"] = arr;
    // With no device attached, an empty devices array is still written, and the exit is
    // kExitNoDevice rather than a failure status.
    if (arr.empty()) {
        out.line(Tr("No Quorvan Mobil device is attached."));
        return out.finish(kExitNoDevice);
    }
    return out.finish(kExitOk);
}

namespace {
// Signals reach the event loop through this socket pair. The handler only writes one byte, and the
// notifier on the other end quits the loop from ordinary code.
int signalPipe[2] = {-1, -1};
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}
} // namespace

int cmdWatch(const CliOptions& options) {
    // If the pair can't be made, no handler is installed and the command returns kExitDevice.
    // SOCK_CLOEXEC keeps both ends out of child processes.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return kExitDevice;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QSocketNotifier stop(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });

    const bool json = options.json;
    // Each event is one line, either JSON or tab-separated, and is flushed at once so a reading
    // pipe sees it immediately.
    auto print = [json](const char* what, const QString& name) {
        QTextStream o(stdout);
        if (json)
            o << QString::fromStdString(Json{{"event", what}, {"name", name.toStdString()}}.dump())
              << '\n';
        else
            o << what << '\t' << name << '\n';
        o.flush();
    };
    TComponentUSB usb;
    usb.OnUSBArrival = [&](QObject*, const QString& n) { print("arrival", n); };
    usb.OnUSBRemove = [&](QObject*, const QString& n) { print("removal", n); };
    // Runs until SIGINT or SIGTERM quits the loop, then returns kExitOk.
    QCoreApplication::exec();
    return kExitOk;
}
