/*
 * Drives a POSIX serial device as raw 8N1 at 115200 baud, held exclusively: a lock-file check,
 * TIOCEXCL and flock. The descriptor never blocks. While idle, a socket notifier moves incoming
 * bytes into buffer_. Read and Write wait with poll under limits from timeouts_, and set blocking_
 * so the notifier handler stays out. A device that hangs up is closed, and calls made while
 * reading or writing throw LinkError. Open and Close emit openChanged and call the optional
 * AfterOpen and AfterClose hooks.
 */
#include "link/ComPort.h"

#include "core/PortNames.h"
#include "core/Translate.h"
#include "link/SerialLock.h"

#include <QDateTime>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using Clock = std::chrono::steady_clock;

// Only warnings are enabled by default, so the byte traces appear only when qv.wire debug output
// is switched on.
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
QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}
// Waits up to ms for the descriptor; false on a time-out.
bool waitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        // A negative wait is clamped to 0, which polls without waiting. After an interrupt the
        // full ms is waited again.
        const int n = ::poll(&p, 1, std::max(ms, 0));
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}
} // namespace

void WaitMilliseconds(unsigned ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    // Loops because sleep_until may return early, for example on a signal.
    while (Clock::now() < end)
        std::this_thread::sleep_until(end);
}

TComPort::TComPort(QObject* parent) : QObject(parent) {}

TComPort::~TComPort() {
    delete notifier_;
    notifier_ = nullptr;
    if (fd_ >= 0) {
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
}

void TComPort::setPort(const QString& name) {
    port_ = name;
}

bool TComPort::Connected() const {
    return fd_ >= 0;
}

void TComPort::Open() {
    // Opening an open port does nothing, even if setPort has named another port since.
    if (Connected())
        return;
    const QString path = portDevicePath(port_);
    if (path.isEmpty())
        throw LinkError(Tr("The port %1 can't be opened: %2").arg(port_, Tr("not a port name")));
    const auto refuse = [this](int fd, const QString& reason) {
        // Every refusal closes any descriptor it got, logs the reason and throws. The port then
        // stays closed, with fd_ still -1.
        if (fd >= 0)
            ::close(fd);
        wireNote(port_, QStringLiteral("open failed: ") + reason);
        throw LinkError(Tr("The port %1 can't be opened: %2").arg(port_, reason));
    };
    const auto busy = [] { return Tr("the port is busy"); };
    // Another serial program's lock file, when it is one that counts.
    if (readSerialLock(serialLockFilePath(port_)).held)
        refuse(-1, busy());
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        refuse(-1, errno == EBUSY ? busy() : systemError(errno));
    struct stat st {};
    // Refuses anything that is not a character device, such as a regular file under the port's
    // path.
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        refuse(fd, Tr("not a serial port"));
    // Root passes another program's exclusive mode: ask for it as well.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        refuse(fd, busy());
    // The non-blocking flock fails with EWOULDBLOCK when another process holds the lock, and this
    // is reported as busy.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        refuse(fd, errno == EWOULDBLOCK ? busy() : systemError(errno));
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        refuse(fd, systemError(errno));
    ::cfmakeraw(&tio);
    // 8 data bits, no parity, one stop bit, no hardware flow control; CLOCAL ignores the modem
    // status lines.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With at least one byte asked for, a read without data says EAGAIN (the
    // descriptor does not block) and only a hung-up device reads as the end.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    // TIOCEXCL is only set once the settings are in place, and it makes later opens of the device
    // by other programs fail unless they run as root.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0 || ::ioctl(fd, TIOCEXCL) != 0)
        refuse(fd, systemError(errno));
    // A pseudo-terminal has no modem lines; failing to drop them is harmless.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &lines);
    fd_ = fd;
    buffer_.clear();
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { onReadable(); });
    // Counts each successful opening; openPort_ keeps the name used in traces even if setPort
    // renames port_ while open.
    ++openings_;
    openPort_ = port_;
    wireNote(openPort_, QStringLiteral("opened"));
    emit openChanged(true);
    if (AfterOpen)
        AfterOpen();
}

void TComPort::Close() {
    if (fd_ < 0)
        return;
    // The notifier may be the caller (a failure found while idle).
    notifier_->setEnabled(false);
    // deleteLater, not delete, because the notifier's own handler may be the caller of Close.
    notifier_->deleteLater();
    notifier_ = nullptr;
    // A pseudo-terminal outlives the descriptor, and its exclusive flag with it.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
    fd_ = -1;
    buffer_.clear();
    wireNote(openPort_, QStringLiteral("closed"));
    emit openChanged(false);
    if (AfterClose)
        AfterClose();
}

// Reads until the driver has nothing more (true) or buffer_ reaches kReadBufferBytes. Each read
// asks only for the room left. false, with why set, means end of file or an error.
bool TComPort::fill(QString* why) {
    char chunk[4096];
    while (buffer_.size() < kReadBufferBytes) {
        const ssize_t n = ::read(
            fd_, chunk, size_t(std::min<qint64>(sizeof chunk, kReadBufferBytes - buffer_.size())));
        if (n > 0) {
            buffer_.append(chunk, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // End of file or an error: the device hung up or vanished.
        *why = n == 0 ? Tr("the device hung up") : systemError(errno);
        return false;
    }
    return true;
}

void TComPort::onReadable() {
    // While Read or Write hold the descriptor, the notifier's wake-ups are ignored and they do the
    // reading themselves.
    if (fd_ < 0 || blocking_)
        return;
    QString why;
    if (!fill(&why)) {
        // A pulled device keeps reporting until the port is closed: close it
        // once control is back in the loop.
        notifier_->setEnabled(false);
        wireNote(openPort_, why);
        // Closing from a zero-time timer runs Close outside this handler, once control is back in
        // the event loop.
        QTimer::singleShot(0, this, [this] { Close(); });
        return;
    }
    // Full: leave the rest with the driver until someone reads.
    if (buffer_.size() >= kReadBufferBytes)
        notifier_->setEnabled(false);
}

void TComPort::ensureOpen(const char* operation) const {
    if (!Connected())
        throw LinkError(Tr("The port is not open (%1).").arg(QLatin1String(operation)));
}

void TComPort::failDevice(const QString& reason) {
    Close();
    throw LinkError(Tr("The device stopped answering: %1").arg(reason));
}

// Waits at most readTotalMs + readTotalPerByteMs × count. Once a byte has arrived, it also stops
// after readIntervalMs without a new one. With 100, 2 and count 10 the limit is 120 ms, and fewer
// bytes are returned on a time-out. The Reset guard clears blocking_ even when failDevice throws.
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
        QString why;
        // The device is only read when the buffer is empty; end of file or an error closes the
        // port and throws.
        if (buffer_.isEmpty() && !fill(&why))
            failDevice(why);
        if (!buffer_.isEmpty()) {
            const QByteArray got = buffer_.left(count - out.size());
            buffer_.remove(0, got.size());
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
        // The result of waitFor is not needed: the loop reads again and works out the time left
        // anew.
        waitFor(fd_, POLLIN, wait);
    }
    if (notifier_)
        notifier_->setEnabled(true);
    return out;
}

int TComPort::Read(char* buffer, int count) {
    const QByteArray got = Read(count);
    // The caller's buffer must hold count bytes; only the bytes actually read are copied.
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
    const auto start = Clock::now();
    // Same rule as Read, with no gap limit. On a time-out the bytes written so far are returned.
    const int total = timeouts_.writeTotalMs + timeouts_.writeTotalPerByteMs * int(data.size());
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd_, data.constData() + written, size_t(data.size() - written));
        if (n > 0) {
            wireTrace(openPort_, ">", data.mid(written, n));
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN means the driver's queue is full, so the loop waits for room; other errors close
        // the port and throw.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            failDevice(systemError(errno));
        const int wait = total - msSince(start);
        if (wait <= 0)
            break;
        waitFor(fd_, POLLOUT, wait);
    }
    return int(written);
}

void TComPort::ClearBuffer(bool input, bool output) {
    ensureOpen("clear");
    // Neither flag flushes nothing and leaves the buffer alone.
    const int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : output ? TCOFLUSH : -1;
    if (which < 0)
        return;
    if (input)
        buffer_.clear();
    // Only errors saying the device is gone close the port; other flush failures are ignored.
    if (::tcflush(fd_, which) != 0 && (errno == EIO || errno == ENXIO || errno == ENODEV))
        failDevice(systemError(errno));
    if (notifier_)
        notifier_->setEnabled(true);
}

int TComPort::InputCount() {
    ensureOpen("input count");
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) < 0)
        failDevice(Tr("the input queue can't be read"));
    // Bytes already moved into buffer_ plus those still in the driver's queue.
    return int(buffer_.size()) + waiting;
}

int TComPort::OutputCount() {
    ensureOpen("output count");
    int waiting = 0;
    if (::ioctl(fd_, TIOCOUTQ, &waiting) < 0)
        waiting = 0; // not every tty reports its output queue
    return waiting;
}

int TComPort::WriteStringToPort(const QByteArray& text) {
    const int written = Write(text);
    // Return only once the driver has sent every byte, but never wait for
    // ever on a device that stopped taking bytes.
    const auto start = Clock::now();
    const int limit = timeouts_.writeTotalMs + timeouts_.writeTotalPerByteMs * int(text.size());
    // Polls the driver's output queue every millisecond within the same budget that Write uses.
    while (OutputCount() > 0 && msSince(start) < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return written;
}

int TComPort::WriteBytesToPort(const QByteArray& bytes) {
    return Write(bytes);
}

bool TComPort::ReadEcho(char letter) {
    // Accepts an optional leading CR LF and then expects '*' and the letter, so "\r\n*D" and "*D"
    // both confirm 'D'.
    QByteArray got = Read(2);
    if (got.size() == 2 && got[0] == '\r' && got[1] == '\n')
        got = Read(2);
    return got.size() == 2 && got[0] == '*' && got[1] == letter;
}
