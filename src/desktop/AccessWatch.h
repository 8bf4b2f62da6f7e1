#pragma once

#include "desktop/PortAccess.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

// Explains on the no-device page why an attached device does not connect:
// its port can't be opened (no permission, busy), or the udev rules are
// missing or installed twice (checked once, at creation). While a port stays
// unopenable it is looked at again every two seconds, and once it opens the
// connection gets its chance, again until the connection opens a port.
class AccessWatch : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> connected;              // the program holds a port
        std::function<void(const QString&)> showHint; // empty: nothing to explain
        // The ports may open now; true when one opened.
        std::function<bool()> reconnect;
        std::function<QList<PortDiagnosis>()> unopenable = unopenableDevices;
        std::function<QList<PortDiagnosis>()> openable = openableDevices;
        std::function<PortDiagnosis(const QString&)> diagnose = diagnosePort;
        // The port the connection closed on purpose (a device not ready, or
        // one that gave no version): not a problem of access, not retried.
        std::function<QString()> closedOnPurpose;
    };
    AccessWatch(Hooks hooks, const QStringList& rulesFound, const QString& installCommand,
                QObject* parent = nullptr);

    // After start-up, an arrival or a removal: what is attached and can't be
    // opened. When its port search opened nothing, the attached ports that
    // can be opened now are tried as well.
    void check(bool searchOpenedNothing = false);
    const QString& hint() const { return hint_; }
    // The explanation again, in the language now in force.
    void retranslate();
    const QStringList& rulesFound() const { return rulesFound_; }
    QTimer recheckTimer;

private:
    void recheck();
    void publish();
    void dropClosedOnPurpose();

    Hooks hooks_;
    QStringList rulesFound_;
    QString installCommand_;
    QList<PortDiagnosis> devices_;
    QString hint_;
};
