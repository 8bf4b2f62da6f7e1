#include "link/ComPort.h"

#include "core/PortNames.h"
#include "core/Translate.h"

#include <QDateTime>
#include <QSerialPort>
#include <QTimer>
#include <algorithm>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>

using Clock = std::chrono::steady_clock;

Q_LOGGING_CATEGORY(lcWire, "qv.wire", QtWarningMsg)

namespace {
// "12:00:01.234 ttyACM0 > 2a 44  *D": hex for the exact bytes, text to read them.
void wireTrace(const QString& port, const char* direction, const QByteArray& bytes) {
    if (!lcWire().isDebugEnabled() || bytes.isEmpty())
        return;
    QByteArray text = bytes;
    for (char& c : text)
        if (uchar(c) < 0x20 || uchar(c) > 0x7e)
            c = '.';
    qCDebug(lcWire).noquote() << QDateTime::currentDateTime().toString(
                                     QStringLiteral("HH:mm:ss.zzz"))
                              << port << direction
                              << QString::fromLatin1(bytes.toHex(' ') + "  " + text);
}
void wireNote(const QString& port, const QString& note) {
    qCDebug(lcWire).noquote() << QDateTime::currentDateTime().toString(
                                     QStringLiteral("HH:mm:ss.zzz"))
                              << port << note;
}

int msSince(Clock::time_point t) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}
bool isDeviceFailure(QSerialPort::SerialPortError e) {
    return e == QSerialPort::ReadError || e == QSerialPort::ResourceError ||
           e == QSerialPort::WriteError;
}
} // namespace

void WaitMilliseconds(unsigned ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end)
        std::this_thread::sleep_until(end);
}

TComPort::TComPort(QObject* parent) : QObject(parent) {}

TComPort::~TComPort() {
    if (serial_)
        serial_->close();
}

void TComPort::setPort(const QString& name) {
    port_ = name;
}

bool TComPort::Connected() const {
    return serial_ && serial_->isOpen();
}

void TComPort::Open() {
    if (Connected())
        return;
    const QString path = portDevicePath(port_);
    if (path.isEmpty())
        throw LinkError(Tr("The port %1 can't be opened: %2").arg(port_, Tr("not a port name")));
    delete serial_;
    serial_ = new QSerialPort(this);
    serial_->setPortName(path);
    serial_->setBaudRate(115200);
    serial_->setDataBits(QSerialPort::Data8);
    serial_->setParity(QSerialPort::NoParity);
    serial_->setStopBits(QSerialPort::OneStop);
    serial_->setFlowControl(QSerialPort::NoFlowControl);
    serial_->setReadBufferSize(kReadBufferBytes);
    if (!serial_->open(QIODevice::ReadWrite)) {
        const QString reason = serial_->errorString();
        delete serial_;
        serial_ = nullptr;
        wireNote(port_, QStringLiteral("open failed: ") + reason);
        throw LinkError(Tr("The port %1 can't be opened: %2").arg(port_, reason));
    }
    // A pseudo-terminal has no modem lines; failing to drop them is harmless.
    serial_->setDataTerminalReady(false);
    serial_->setRequestToSend(false);
    serial_->clearError();
    connect(serial_, &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError e) { onError(int(e)); });
    ++openings_;
    openPort_ = port_;
    wireNote(openPort_, QStringLiteral("opened"));
    emit openChanged(true);
    if (AfterOpen)
        AfterOpen();
}

void TComPort::Close() {
    if (!serial_)
        return;
    QSerialPort* s = serial_;
    serial_ = nullptr;
    s->disconnect(this);
    s->close();
    s->deleteLater();
    wireNote(openPort_, QStringLiteral("closed"));
    emit openChanged(false);
    if (AfterClose)
        AfterClose();
}

void TComPort::onError(int error) {
    if (!isDeviceFailure(QSerialPort::SerialPortError(error)) || blocking_ || !serial_)
        return;
    // Reported by the port's notifier while idle (a pulled device): the port
    // keeps reporting until closed, so close it once control is back in the loop.
    QTimer::singleShot(0, this, [this] {
        if (serial_ && isDeviceFailure(serial_->error()))
            Close();
    });
}

void TComPort::ensureOpen(const char* operation) const {
    if (!Connected())
        throw LinkError(Tr("The port is not open (%1).").arg(QLatin1String(operation)));
}

void TComPort::failDevice(const QString& reason) {
    Close();
    throw LinkError(Tr("The device stopped answering: %1").arg(reason));
}

QByteArray TComPort::Read(int count) {
    ensureOpen("read");
    QByteArray out;
    if (count <= 0)
        return out;
    blocking_ = true;
    struct Reset {
        bool& b;
        ~Reset() { b = false; }
    } reset{blocking_};
    const auto start = Clock::now();
    auto lastByte = start;
    const int total = timeouts_.readTotalMs + timeouts_.readTotalPerByteMs * count;
    while (out.size() < count) {
        if (serial_->bytesAvailable() > 0) {
            const QByteArray got = serial_->read(count - out.size());
            wireTrace(openPort_, "<", got);
            out += got;
            lastByte = Clock::now();
            continue;
        }
        int wait = total - msSince(start);
        if (!out.isEmpty())
            wait = std::min(wait, timeouts_.readIntervalMs - msSince(lastByte));
        if (wait <= 0)
            break;
        if (!serial_->waitForReadyRead(wait)) {
            if (isDeviceFailure(serial_->error()))
                failDevice(serial_->errorString());
            serial_->clearError();
        }
    }
    return out;
}

int TComPort::Read(char* buffer, int count) {
    const QByteArray got = Read(count);
    std::copy(got.begin(), got.end(), buffer);
    return int(got.size());
}

int TComPort::Write(const QByteArray& data) {
    ensureOpen("write");
    if (data.isEmpty())
        return 0;
    blocking_ = true;
    struct Reset {
        bool& b;
        ~Reset() { b = false; }
    } reset{blocking_};
    const qint64 queued = serial_->write(data);
    wireTrace(openPort_, ">", queued > 0 ? data.left(queued) : QByteArray());
    if (queued < 0)
        failDevice(serial_->errorString());
    const auto start = Clock::now();
    const int total = timeouts_.writeTotalMs + timeouts_.writeTotalPerByteMs * int(data.size());
    while (serial_->bytesToWrite() > 0) {
        const int wait = total - msSince(start);
        if (wait <= 0)
            break;
        if (!serial_->waitForBytesWritten(wait)) {
            if (isDeviceFailure(serial_->error()))
                failDevice(serial_->errorString());
            serial_->clearError();
        }
    }
    return int(queued - serial_->bytesToWrite());
}

void TComPort::ClearBuffer(bool input, bool output) {
    ensureOpen("clear");
    QSerialPort::Directions d;
    if (input)
        d |= QSerialPort::Input;
    if (output)
        d |= QSerialPort::Output;
    if (d && !serial_->clear(d) && isDeviceFailure(serial_->error()))
        failDevice(serial_->errorString());
}

int TComPort::InputCount() {
    ensureOpen("input count");
    int waiting = 0;
    if (::ioctl(int(serial_->handle()), FIONREAD, &waiting) < 0)
        failDevice(Tr("the input queue can't be read"));
    return int(serial_->bytesAvailable()) + waiting;
}

int TComPort::OutputCount() {
    ensureOpen("output count");
    int waiting = 0;
    if (::ioctl(int(serial_->handle()), TIOCOUTQ, &waiting) < 0)
        waiting = 0; // not every tty reports its output queue
    return int(serial_->bytesToWrite()) + waiting;
}

int TComPort::WriteStringToPort(const QByteArray& text) {
    const int written = Write(text);
    // Return only once the driver has sent every byte, but never wait for
    // ever on a device that stopped taking bytes.
    const auto start = Clock::now();
    const int limit = timeouts_.writeTotalMs + timeouts_.writeTotalPerByteMs * int(text.size());
    while (OutputCount() > 0 && msSince(start) < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return written;
}

int TComPort::WriteBytesToPort(const QByteArray& bytes) {
    return Write(bytes);
}

bool TComPort::ReadEcho(char letter) {
    QByteArray got = Read(2);
    if (got.size() == 2 && got[0] == '\r' && got[1] == '\n')
        got = Read(2);
    return got.size() == 2 && got[0] == '*' && got[1] == letter;
}
