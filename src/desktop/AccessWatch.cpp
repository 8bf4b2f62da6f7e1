#include "desktop/AccessWatch.h"

#include "desktop/UdevRules.h"

#include <QDebug>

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

void AccessWatch::check() {
    devices_.clear();
    if (!hooks_.connected())
        devices_ = hooks_.unopenable();
    publish();
}

void AccessWatch::recheck() {
    if (hooks_.connected()) {
        devices_.clear();
        publish();
        return;
    }
    // Only the ports that failed are opened again: a port that is free now
    // is left to the connection, which opens it for real.
    bool opened = false;
    QList<PortDiagnosis> still;
    for (const PortDiagnosis& d : std::as_const(devices_)) {
        PortDiagnosis now = hooks_.diagnose(d.portName);
        if (now.problem == PortProblem::None)
            opened = true;
        else if (now.problem != PortProblem::Missing) {
            now.model = d.model;
            still << now;
        }
    }
    devices_ = still;
    publish();
    if (opened && hooks_.reconnect)
        hooks_.reconnect();
}

void AccessWatch::publish() {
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
