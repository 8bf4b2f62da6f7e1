/*
 * Works out why the port of an attached device can't be opened and turns that into the text shown
 * to the user. diagnosePort opens the node briefly and sorts the errno, exclusive mode or a lock
 * file into a PortProblem, naming the holder of a busy port. unopenableDevices and openableDevices
 * split attachedDevices by its available flag. accessExplanation joins one paragraph per problem
 * with the state of the udev rules and the install command.
 */
#include "desktop/PortAccess.h"

#include "core/Translate.h"
#include "desktop/UdevRules.h"
#include "discovery/PortLookup.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The process named by the port's lock file, if it lives and the lock file
// counts (readSerialLock).
QString lockHolder(const QString& portName) {
    const SerialLock lock = readSerialLock(serialLockFilePath(portName));
    // A lock that doesn't count gives pid 0, so no holder is named.
    const qint64 pid = lock.held ? lock.pid : 0;
    if (pid <= 0)
        return {};
    // A process that has ended has no comm file, so no holder; otherwise the result reads like
    // "name (1234)".
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    const QString name = QString::fromUtf8(comm.readAll()).trimmed();
    return name.isEmpty() ? QString() : QStringLiteral("%1 (%2)").arg(name).arg(pid);
}

} // namespace

PortDiagnosis diagnosePort(const QString& portName) {
    PortDiagnosis d;
    d.portName = portName;
    // A bare name such as ttyACM0 becomes /dev/ttyACM0; an absolute path is used as it stands.
    const QString path =
        portName.startsWith(QLatin1Char('/')) ? portName : QStringLiteral("/dev/") + portName;
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        d.error = errno;
        switch (d.error) {
        case EACCES:
        case EPERM:
            d.problem = PortProblem::NoPermission;
            break;
        case EBUSY:
            d.problem = PortProblem::Busy;
            d.holder = lockHolder(portName);
            break;
        // No node means the device is gone or not ready yet; the callers drop such ports rather
        // than explain them.
        case ENOENT:
        case ENODEV:
        case ENXIO:
            d.problem = PortProblem::Missing;
            break;
        default:
            d.problem = PortProblem::Other;
        }
        return d;
    }
    int exclusive = 0;
    // An open can succeed on a port another opener has put into exclusive mode; a failing ioctl
    // leaves the problem at None.
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
        d.problem = PortProblem::Busy;
        d.error = EBUSY;
    }
    ::close(fd);
    // The lock file is consulted only when the node opened cleanly and was not exclusive.
    if (d.problem == PortProblem::None && !ComPortAvailable(portName)) {
        // Opened, but a serial program's lock file says it is taken.
        d.problem = PortProblem::Busy;
        d.error = EBUSY;
    }
    // Covers both the exclusive-mode case and the lock-file case; a failed EBUSY open looked up
    // its holder above.
    if (d.problem == PortProblem::Busy)
        d.holder = lockHolder(portName);
    return d;
}

QList<PortDiagnosis> unopenableDevices() {
    QList<PortDiagnosis> out;
    for (const AttachedDevice& a : attachedDevices()) {
        if (a.available)
            continue;
        PortDiagnosis d = diagnosePort(a.portName);
        // Only NoPermission, Busy and Other remain in the list.
        if (d.problem == PortProblem::None || d.problem == PortProblem::Missing)
            continue;
        d.model = a.model;
        out << d;
    }
    return out;
}

QList<PortDiagnosis> openableDevices() {
    QList<PortDiagnosis> out;
    for (const AttachedDevice& a : attachedDevices())
        if (a.available)
            out << PortDiagnosis{a.portName, a.model, PortProblem::None, 0, {}};
    return out;
}

QString accessExplanation(const QList<PortDiagnosis>& devices, const QStringList& rulesFound,
                          const QString& installCommand) {
    QStringList parts;
    bool denied = false;
    for (const PortDiagnosis& d : devices) {
        const QString node = d.portName.startsWith(QLatin1Char('/'))
                                 ? d.portName
                                 : QStringLiteral("/dev/") + d.portName;
        const QString what =
            d.model.isEmpty() ? node : QStringLiteral("%1 (%2)").arg(d.model, node);
        switch (d.problem) {
        case PortProblem::NoPermission:
            parts << Tr("%1 can't be opened: permission denied. Your user may not use the device "
                        "until the udev rules are installed.")
                         .arg(what);
            // Recorded so the closing advice about installed rules appears only when some port was
            // refused for permission.
            denied = true;
            break;
        case PortProblem::Busy:
            parts << (d.holder.isEmpty()
                          ? Tr("%1 can't be opened: the port is busy. Another program holds it, "
                               "such as ModemManager or a serial terminal; close it, or unplug "
                               "the device and plug it in again.")
                                .arg(what)
                          : Tr("%1 can't be opened: the port is busy. The program %2 holds it; "
                               "close it, or unplug the device and plug it in again.")
                                .arg(what, d.holder));
            break;
        case PortProblem::Other:
            parts << Tr("%1 can't be opened: %2")
                         .arg(what, QString::fromLocal8Bit(strerror(d.error)));
            break;
        case PortProblem::None:
        case PortProblem::Missing:
            break;
        }
    }
    const QString rules = udevRulesProblem(rulesFound);
    if (!rules.isEmpty())
        parts << rules;
    // With no rules found, the missing-rules text is followed by the install command; with rules
    // found and a permission refusal, replugging is advised after any duplicate-rules text.
    if (rulesFound.isEmpty())
        parts << Tr("This command installs them (it asks for the administrator's password):") +
                     QStringLiteral("\n") + installCommand;
    else if (denied)
        parts << Tr("The udev rules are installed: unplug the device and plug it in again. "
                    "Over a remote session, access is granted only to the user at the "
                    "computer's screen.");
    // Paragraphs are separated by a blank line; no devices and exactly one rules file give an
    // empty string.
    return parts.join(QStringLiteral("\n\n"));
}
