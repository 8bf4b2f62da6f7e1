#pragma once

#include <QList>
#include <QString>

#include "link/SerialLock.h"

// Why a port of an attached device can't be opened, as far as the program
// can tell without holding it.
enum class PortProblem {
    None,         // it opens
    NoPermission, // EACCES or EPERM: the udev rules are missing or not in effect
    Busy,         // EBUSY, exclusive mode or a live lock file: another program holds it
    Missing,      // no device node (yet)
    Other
};

struct PortDiagnosis {
    QString portName; // ttyACM0
    QString model;    // QB5, ...
    PortProblem problem = PortProblem::None;
    int error = 0;  // errno of the failed open
    QString holder; // the program that holds a busy port, when its lock file names it
};

// Opens the node (read and write, no controlling terminal, not blocking) and
// closes it again at once; never sends a byte.
PortDiagnosis diagnosePort(const QString& portName);

// The attached devices of the accepted identities whose port can't be opened.
QList<PortDiagnosis> unopenableDevices();
// Those whose port can be opened now.
QList<PortDiagnosis> openableDevices();

// The explanation shown on the no-device page: one paragraph per device that
// can't be opened, what the start-up check found of the udev rules (the
// rules files found), and the command that installs missing rules. Empty
// when all is well.
QString accessExplanation(const QList<PortDiagnosis>& devices, const QStringList& rulesFound,
                          const QString& installCommand);
