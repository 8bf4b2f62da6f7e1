#include "webupdate/UpdateCheck.h"

#include "app/IniFile.h"
#include "core/Translate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryFile>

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
    QTemporaryFile file(dir + QLatin1Char('/') + prefix.left(3) + QStringLiteral("XXXXXX.tmp"));
    file.setAutoRemove(false);
    if (!file.open())
        return QString();
    return QFileInfo(file.fileName()).absoluteFilePath();
}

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

QString normalisedBaseUrl(const QString& base) {
    QString b = base.trimmed();
    if (!b.isEmpty() && !b.endsWith(QLatin1Char('/')))
        b += QLatin1Char('/');
    return b;
}

QString installerExtension(const QString& serverFilename) {
    const QString suffix = QFileInfo(serverFilename).suffix();
    if (suffix.isEmpty() || suffix.size() > 16)
        return QString();
    for (QChar c : suffix)
        if (!(c.isLetterOrNumber() && c.unicode() < 128))
            return QString();
    return QLatin1Char('.') + suffix;
}

VersionFileInfo readVersionFile(const QString& path) {
    const IniFile ini = IniFile::load(path);
    auto read = [&ini](const char* key) {
        QByteArray v = ini.value("info", key).value_or(QByteArray());
        v.truncate(2047); // as the system's INI reader takes it
        return v;
    };
    VersionFileInfo info;
    info.fileStamp = QString::fromLatin1(read("FileStamp"));
    info.filename = QString::fromUtf8(read("Filename"));
    info.version = QString::fromUtf8(read("Version"));
    info.signature = read("Signature");
    return info;
}

QString localFileStamp(const QString& path) {
    if (!QFileInfo::exists(path))
        return QString::fromLatin1(kNoLocalStamp);
    const QString stamp = QString::fromLatin1(IniReadString(path, "info", "FileStamp"));
    try {
        StampToDateTime(stamp);
    } catch (const StampError&) {
        return QString::fromLatin1(kNoLocalStamp);
    }
    return stamp;
}

UpdateDecision decideUpdate(const QString& serverStamp, const QString& localStamp) {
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

InstallerKind installerKind(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return InstallerKind::Document;
    const QByteArray head = f.read(4);
    if (head == QByteArrayLiteral("\x7f"
                                  "ELF") ||
        head.startsWith("#!"))
        return InstallerKind::Program;
    return InstallerKind::Document;
}

void StartInstaller(const QString& file, const std::function<bool(const QString&)>& openDocument) {
    const auto failure = [&file] {
        return std::runtime_error(
            Tr("The installer %1 could not be started.").arg(file).toStdString());
    };
    if (installerKind(file) == InstallerKind::Document) {
        if (!openDocument || !openDocument(file))
            throw failure();
        return;
    }
    QFile f(file);
    if (!f.setPermissions(f.permissions() | QFileDevice::ReadOwner | QFileDevice::ExeOwner))
        throw failure();
    if (!QProcess::startDetached(file, {}, QDir::currentPath()))
        throw failure();
}
