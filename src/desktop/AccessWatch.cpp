#include "desktop/AccessWatch.h"

#include "desktop/UdevRules.h"
#include "discovery/PortLookup.h"

#include <QDebug>
#include <QFileInfo>

AccessWatch::AccessWatch(Hooks hooks, const QStringList& rulesFound, const QString& installCommand,
                         QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), rulesFound_(rulesFound),
      installCommand_(installCommand) {
    recheckTimer.setInterval(2000);
    connect(&recheckTimer, &QTimer::timeout, this, &AccessWatch::recheck);
    if (const QString problem = udevRulesProblem(rulesFound_); !problem.isEmpty())
        qWarning().noquote() << problem;
    publish();
}

void AccessWatch::check(bool searchOpenedNothing) {
    devices_.clear();
    if (!hooks_.connected()) {
        devices_ = hooks_.unopenable();
        // The search may have met a port busy that is free again now: it is
        // tried too.
        if (searchOpenedNothing && hooks_.openable)
            devices_ += hooks_.openable();
        dropClosedOnPurpose();
    }
    publish();
}

void AccessWatch::retranslate() {
    hint_.clear();
    publish();
}

void AccessWatch::dropClosedOnPurpose() {
    const QString port = hooks_.closedOnPurpose ? hooks_.closedOnPurpose() : QString();
    if (port.isEmpty())
        return;
    const QString tty = QFileInfo(port).fileName();
    devices_.removeIf(
        [&tty](const PortDiagnosis& d) { return QFileInfo(d.portName).fileName() == tty; });
}

void AccessWatch::recheck() {
    if (hooks_.connected()) {
        devices_.clear();
        publish();
        return;
    }
    dropClosedOnPurpose();
    // Only the ports that failed are opened again: a port that is free now
    // is left to the connection, which opens it for real.
    bool free = false;
    QList<PortDiagnosis> still;
    for (const PortDiagnosis& d : std::as_const(devices_)) {
        PortDiagnosis now = hooks_.diagnose(d.portName);
        if (now.problem == PortProblem::Missing)
            continue;
        free = free || now.problem == PortProblem::None;
        now.model = d.model;
        still << now;
    }
    devices_ = still;
    // A port taken again before the connection opened it stays watched;
    // once one opened, the connection has had its chance.
    if (free && hooks_.reconnect) {
        qCDebug(lcDiscovery) << "a port is free again; connecting";
        if (hooks_.reconnect())
            devices_.removeIf(
                [](const PortDiagnosis& d) { return d.problem == PortProblem::None; });
    }
    publish();
}

void AccessWatch::publish() {
    for (const PortDiagnosis& d : std::as_const(devices_))
        qCDebug(lcDiscovery).noquote() << "watching" << d.portName << "problem" << int(d.problem)
                                       << "error" << d.error << d.holder;
    const QString next = accessExplanation(devices_, rulesFound_, installCommand_);
    if (devices_.isEmpty())
        recheckTimer.stop();
    else if (!recheckTimer.isActive())
        recheckTimer.start();
    if (next == hint_)
        return;
    hint_ = next;
    if (hooks_.showHint)
        hooks_.showHint(hint_);
}
