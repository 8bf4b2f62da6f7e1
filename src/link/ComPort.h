#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <stdexcept>

class QSocketNotifier;

// Every byte sent and received, with a time stamp and the port; off unless
// turned on with QT_LOGGING_RULES="qv.wire.debug=true" or --wire-log FILE.
Q_DECLARE_LOGGING_CATEGORY(lcWire)

// An error of the serial link: a port that can't be opened, an operation on a
// closed port, a device that vanished in the middle of a transfer.
class LinkError : public std::runtime_error {
public:
    explicit LinkError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// Link timing. The defaults are the device family's; tests may shorten them.
struct LinkTimeouts {
    int readIntervalMs = 2100; // allowed between two bytes after the first
    int readTotalMs = 3000;    // per read, plus readTotalPerByteMs per requested byte
    int readTotalPerByteMs = 10;
    int writeTotalMs = 2000; // per write, plus writeTotalPerByteMs per byte
    int writeTotalPerByteMs = 10;
};

// What the port holds of a device's bytes that nobody has read yet. The
// longest reply, a list of 255 transmitters, is about 8.5 KiB; a device that
// never stops sending must not fill the memory.
constexpr qint64 kReadBufferBytes = 64 * 1024;

// The one serial port of the program: 115200 8N1, no flow control, DTR and RTS
// off, opened exclusively: exclusive mode (TIOCEXCL) and a file lock on the
// device node itself (flock), both of which end with the process. A uucp
// lock file in the shared lock folder is only read (readSerialLock), never
// written: any user may put files there, and a lock of another user there
// would keep the port busy for ever. Every device conversation is synchronous: a read
// blocks (without processing events) until its bytes arrive or its time-outs
// pass.
class TComPort : public QObject {
    Q_OBJECT
public:
    explicit TComPort(QObject* parent = nullptr);
    ~TComPort() override;

    // A bare name ("ttyACM0") is opened as /dev/ + name; an absolute path as
    // it is (portDevicePath).
    void setPort(const QString& name);
    QString Port() const { return port_; }

    void setTimeouts(const LinkTimeouts& t) { timeouts_ = t; }
    const LinkTimeouts& timeouts() const { return timeouts_; }

    // Opens the port and runs AfterOpen before returning; does nothing when
    // already open. Throws LinkError when the port can't be opened. An
    // exception from AfterOpen passes out of Open; the port stays open.
    void Open();
    // Closes the port (nothing when closed) and runs AfterClose.
    void Close();
    bool Connected() const;
    // Counts the successful openings, so a caller that let events run can
    // tell whether the port now leads to another device.
    quint64 openings() const { return openings_; }

    // Reads up to count bytes; returns what arrived within the time-outs.
    // Throws when the port is not open, or when the device failed (the port
    // is closed first).
    QByteArray Read(int count);
    int Read(char* buffer, int count);
    // Writes all bytes, blocking up to the write time-out; returns the count written.
    int Write(const QByteArray& data);
    void ClearBuffer(bool input, bool output);
    int InputCount();
    int OutputCount();

    // The operations every conversation is built from.
    int WriteStringToPort(const QByteArray& text); // returns once the driver sent every byte
    int WriteBytesToPort(const QByteArray& bytes); // returns at once
    bool ReadEcho(char letter);

    std::function<void()> AfterOpen;
    std::function<void()> AfterClose;

signals:
    // The port was opened (before AfterOpen runs) or closed.
    void openChanged(bool open);

private:
    void ensureOpen(const char* operation) const;
    [[noreturn]] void failDevice(const QString& reason);
    void onReadable();
    // Reads what the driver holds into buffer_, up to its limit; false with
    // the reason when the device failed.
    bool fill(QString* why);

    int fd_ = -1;
    QByteArray buffer_; // received, not yet read
    QSocketNotifier* notifier_ = nullptr;
    QString port_ = QStringLiteral("COM1");
    // The port that is open: the name may be set to the next one before it closes.
    QString openPort_;
    LinkTimeouts timeouts_;
    bool blocking_ = false; // inside a blocking read or write
    quint64 openings_ = 0;
};

// The name the other parts use for the port type.

// A pause that processes no events: the whole program stands still for it.
void WaitMilliseconds(unsigned ms);
