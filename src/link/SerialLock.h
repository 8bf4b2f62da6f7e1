#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

// The one way the program reads a serial lock file ("LCK..ttyACM0"). The lock
// folder is open to every user, so what lies there may be a pipe (an open
// that waits for a writer), a link, or a file another user wrote to keep a
// port "busy" for ever by naming a process that never ends. Only a small
// regular file of this user or of root counts, opened without blocking and
// without following a link; anything else is ignored and said in the
// discovery log (qv.discovery).
struct SerialLock {
    bool present = false; // something lies at the path
    bool held = false;    // a live holder: the process it names lives
    qint64 pid = 0;       // the holder it names, when it names one
    QString ignored;      // why it was not taken into account, empty when it was
};

SerialLock readSerialLock(const QString& path);

// The process id in a serial lock file ("    1234\n" or a bare number); 0
// when it names none.
qint64 lockFilePid(const QByteArray& contents);

// Where serial programs that use such lock files look for the port's
// ("/var/lock/LCK..ttyACM0"): the same folders, in the same order, as
// QSerialPort's.
QString serialLockFilePath(const QString& PortName);
