/*
 * Supports checking for and starting a newer release. It reads the version file's [info] fields
 * and compares YYYYMMDDHHMM UTC stamps to decide whether an update is due. A release is accepted
 * only when its fields carry a valid Ed25519 signature and describe the installer's size and
 * SHA-256. Addresses and redirects are limited to https, or to http on loopback. createExclusive
 * makes a new owner-only file whose descriptor an InstallerFile owns, and StartInstaller runs it
 * through that descriptor when it is a program or hands it to a document opener otherwise.
 */
#include "webupdate/UpdateCheck.h"

#include "Version.h"

#include "core/Translate.h"
#include "settings/IniFile.h"
#include "webupdate/Signature.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef QV_UPDATE_PUBLIC_KEY
#define QV_UPDATE_PUBLIC_KEY ""
#endif

namespace {
const char* const kDefaultBaseUrl = "https://www.tevrin.de/downloads/";

bool isAsciiDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// One field of a stamp, taken as far as the stamp reaches.
int stampField(QStringView stamp, qsizetype from, qsizetype length) {
    // mid stops at the end of the stamp, so a short stamp gives a short or empty field; an empty
    // field or one with a non-digit throws StampError carrying the whole stamp.
    const QStringView field = stamp.mid(from, length);
    if (!IsAllDigits(field))
        throw StampError(stamp.toString().toStdString());
    return field.toInt();
}
} // namespace

QString defaultUpdateBaseUrl() {
    return QString::fromLatin1(kDefaultBaseUrl);
}

QByteArray defaultUpdatePublicKey() {
    return QByteArray(QV_UPDATE_PUBLIC_KEY);
}

// The folder beside the executable wins when it holds the version file. Otherwise
// ../share/qvmobil-configurator is used when that folder holds it, and failing both, the folder
// beside the executable. Each result ends in a slash.
QString localVersionFolder(const QString& exeDir) {
    const QString beside = QDir(exeDir).absolutePath() + QLatin1Char('/');
    if (QFileInfo::exists(beside + QLatin1String(kVersionFileName)))
        return beside;
    const QString installed =
        QDir::cleanPath(exeDir + QStringLiteral("/../share/qvmobil-configurator")) +
        QLatin1Char('/');
    return QFileInfo::exists(installed + QLatin1String(kVersionFileName)) ? installed : beside;
}

// "202403010905" is 2024-03-01 09:05 UTC. Characters past the 12th are not read, and a date like
// 0230 or an hour above 23 throws StampError.
QDateTime StampToDateTime(QStringView stamp) {
    const int year = stampField(stamp, 0, 4);
    const int month = stampField(stamp, 4, 2);
    const int day = stampField(stamp, 6, 2);
    const int hour = stampField(stamp, 8, 2);
    const int minute = stampField(stamp, 10, 2);
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23 || minute > 59)
        throw StampError(stamp.toString().toStdString());
    return QDateTime(date, QTime(hour, minute), Qt::UTC);
}

bool IsAllDigits(QStringView text) {
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (!isAsciiDigit(c))
            return false;
    return true;
}

QString TempFileName(const QString& prefix, const QString& folder) {
    const QString dir = folder.isEmpty() ? QDir::tempPath() : folder;
    // Only the first three characters of prefix are used, and QTemporaryFile fills in the six X's.
    // With auto-remove off, the file stays on disk after it is closed here; an empty result means
    // it could not be created.
    QTemporaryFile file(dir + QLatin1Char('/') + prefix.left(3) + QStringLiteral("XXXXXX.tmp"));
    file.setAutoRemove(false);
    if (!file.open())
        return QString();
    return QFileInfo(file.fileName()).absoluteFilePath();
}

// https is accepted for any host. Plain http is accepted only for localhost or a loopback address,
// since a host name gives a null QHostAddress. Every other scheme, and any address without a host,
// is refused.
bool updateAddressAllowed(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    const QString host = url.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

namespace {
bool isLoopback(const QUrl& url) {
    const QString host = url.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}
} // namespace

// A redirect may go to https anywhere, or from http to http only when both ends are loopback, so
// an https address never falls back to plain http.
bool redirectAllowed(const QUrl& from, const QUrl& to) {
    if (!updateAddressAllowed(to))
        return false;
    if (to.scheme().toLower() == QLatin1String("https"))
        return true;
    return from.scheme().toLower() == QLatin1String("http") && isLoopback(from) && isLoopback(to);
}

// The trailing slash lets file names be appended directly; an empty base stays empty.
QString normalisedBaseUrl(const QString& base) {
    QString b = base.trimmed();
    if (!b.isEmpty() && !b.endsWith(QLatin1Char('/')))
        b += QLatin1Char('/');
    return b;
}

// QFileInfo::suffix is the part after the last dot, so "setup.tar.gz" gives ".gz". A suffix longer
// than 16 characters, or with anything but ASCII letters and digits, gives an empty string.
QString installerExtension(const QString& serverFilename) {
    const QString suffix = QFileInfo(serverFilename).suffix();
    if (suffix.isEmpty() || suffix.size() > 16)
        return QString();
    for (QChar c : suffix)
        if (!(c.isLetterOrNumber() && c.unicode() < 128))
            return QString();
    return QLatin1Char('.') + suffix;
}

// Values come from the [info] section, and a missing key gives an empty value. FileStamp is read
// as Latin-1, Filename and Version as UTF-8, and the size, digest and signature stay raw bytes.
VersionFileInfo parseVersionFile(QByteArrayView data) {
    const IniFile ini = IniFile::fromData(data);
    auto read = [&ini](const char* key) {
        QByteArray v = ini.value("info", key).value_or(QByteArray());
        v.truncate(2047); // as the system's INI reader takes it
        return v;
    };
    VersionFileInfo info;
    info.fileStamp = QString::fromLatin1(read("FileStamp"));
    info.filename = QString::fromUtf8(read("Filename"));
    info.version = QString::fromUtf8(read("Version"));
    info.size = read("Size");
    info.sha256 = read("SHA256");
    info.signature = read("Signature");
    return info;
}

VersionFileInfo readVersionFile(const QString& path) {
    QFile f(path);
    // A file that can't be opened gives all fields empty, and at most kMaxVersionFileSize bytes
    // are read.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return parseVersionFile(f.read(kMaxVersionFileSize));
}

// The signature covers exactly these bytes, so the heading, key order and newlines can't change
// without invalidating every signed version file; the signature itself is not part of them.
QByteArray releaseManifest(const VersionFileInfo& info) {
    return "QVMobil release\nFileStamp=" + info.fileStamp.toUtf8() +
           "\nFilename=" + info.filename.toUtf8() + "\nVersion=" + info.version.toUtf8() +
           "\nSize=" + info.size + "\nSHA256=" + info.sha256 + "\n";
}

std::optional<SignedRelease> verifyRelease(const VersionFileInfo& info, QByteArrayView publicKey,
                                           QString* why) {
    if (!verifySignature(releaseManifest(info), info.signature, publicKey, why))
        return std::nullopt;
    // Signed, but a release whose installer is not described can't be checked.
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    // The size must be at most 15 digits, so toLongLong can't overflow, and above zero. The digest
    // must be 64 lower-case hex digits, which fromHex turns into 32 bytes.
    const QString size = QString::fromLatin1(info.size);
    bool sizeOk = IsAllDigits(size) && size.size() <= 15;
    SignedRelease r;
    r.size = sizeOk ? size.toLongLong() : 0;
    if (!sizeOk || r.size <= 0 || !digest.match(QString::fromLatin1(info.sha256)).hasMatch()) {
        if (why)
            *why = Tr("The version file does not describe the installer.");
        return std::nullopt;
    }
    r.fileStamp = info.fileStamp;
    r.filename = info.filename;
    r.version = info.version;
    r.sha256 = QByteArray::fromHex(info.sha256);
    return r;
}

// O_EXCL fails when the name already exists and O_NOFOLLOW when it is a symbolic link. A new file
// is thus always created, readable only by its owner and not inherited across exec. The result is
// -1 on failure.
int createExclusive(const QString& path, QString* why) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && why)
        *why = Tr("The file %1 can't be written: %2")
                   .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return fd;
}

// The old descriptor is closed before the other's is taken, and the source is left at -1 so its
// destructor closes nothing.
InstallerFile& InstallerFile::operator=(InstallerFile&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0)
            ::close(fd_);
        path_ = std::move(o.path_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

InstallerFile::~InstallerFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

QString builtInStamp() {
    return QString::fromLatin1(QV_BUILT_STAMP);
}

// A missing version file, or one whose stamp does not parse, falls back to the stamp built into
// the program.
QString localFileStamp(const QString& path) {
    if (!QFileInfo::exists(path))
        return builtInStamp();
    const QString stamp = QString::fromLatin1(IniReadString(path, "info", "FileStamp"));
    try {
        StampToDateTime(stamp);
    } catch (const StampError&) {
        return builtInStamp();
    }
    return stamp;
}

UpdateDecision decideUpdate(const QString& serverStamp, const QString& localStamp) {
    // A server stamp with any non-digit gives NoInformation, while one of digits that is no valid
    // date throws StampError to the caller. An unreadable local stamp counts as kNoLocalStamp, and
    // only a strictly later server stamp is Available.
    if (!IsAllDigits(serverStamp))
        return UpdateDecision::NoInformation;
    const QDateTime server = StampToDateTime(serverStamp);
    QDateTime local;
    try {
        local = StampToDateTime(localStamp);
    } catch (const StampError&) {
        local = StampToDateTime(QString::fromLatin1(kNoLocalStamp));
    }
    return server > local ? UpdateDecision::Available : UpdateDecision::NotNeeded;
}

namespace {
// Programs are recognised by the ELF header or a "#!" script line; anything else, an empty head
// included, counts as a document.
InstallerKind kindOf(const QByteArray& head) {
    if (head == QByteArrayLiteral("\x7f"
                                  "ELF") ||
        head.startsWith("#!"))
        return InstallerKind::Program;
    return InstallerKind::Document;
}
} // namespace

InstallerKind installerKind(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return InstallerKind::Document;
    return kindOf(f.read(4));
}

InstallerKind installerKind(int fd) {
    char head[4];
    // pread reads at offset 0 without moving the descriptor's file position; a failed or empty
    // read counts as a document.
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    return kindOf(n > 0 ? QByteArray(head, qsizetype(n)) : QByteArray());
}

void StartInstaller(const InstallerFile& file,
                    const std::function<bool(const QString&)>& openDocument) {
    const auto failure = [&file] {
        return std::runtime_error(
            Tr("The installer %1 could not be started.").arg(file.path()).toStdString());
    };
    if (!file.valid())
        throw failure();
    // A document goes to openDocument, and a missing callback or one that returns false throws.
    if (installerKind(file.fd()) == InstallerKind::Document) {
        if (!openDocument || !openDocument(file.path()))
            throw failure();
        return;
    }
    // Started through its descriptor, the program is the file that was checked,
    // whatever its name points to by now. QProcess detaches it (no zombie is
    // left) and reports a failed exec; the descriptor stays open across the
    // exec only for this one start, which a script's interpreter needs to read it.
    const int fd = file.fd();
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) != 0)
        throw failure();
    const bool started = QProcess::startDetached(QStringLiteral("/proc/self/fd/%1").arg(fd), {},
                                                 QDir::currentPath());
    ::fcntl(fd, F_SETFD, flags);
    if (!started)
        throw failure();
}
