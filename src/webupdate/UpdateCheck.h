#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <functional>
#include <optional>
#include <stdexcept>

// The version file on the update server and beside the program.
inline constexpr char kVersionFileName[] = "qvmobil.ver";
// The stamp of a missing or unreadable local version file: 1 January of the year 1, 01:01.
inline constexpr char kNoLocalStamp[] = "000101010101";
// The program named in the texts of the check.
inline constexpr char kUpdateProgramName[] = "Quorvan Mobil Setup";
// The largest version file taken; a longer answer is no version file.
inline constexpr qint64 kMaxVersionFileSize = 64 * 1024;

// The maker's download folder; the hidden key "UpdateURL" in [Application] replaces it.
QString defaultUpdateBaseUrl();
// The maker's Ed25519 public key (base64), fixed at build time; the hidden key
// "UpdatePublicKey" in [Application] replaces it. Empty in a build that gets
// its updates from the package manager: without a key nothing is checked.
QByteArray defaultUpdatePublicKey();

// The folder that holds the local version file: beside the program in a build
// tree, the data folder (../share/qvmobil-configurator) when installed.
QString localVersionFolder(const QString& exeDir);

// A release stamp that names no date and time.
class StampError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// YYYYMMDDhhmm as one date-time; each field is taken as far as the stamp
// reaches, characters after the twelfth are ignored. Throws StampError for an
// empty or non-decimal field, a date that does not exist, an hour above 23 or
// a minute above 59. The value is UTC, so no local clock change can make a
// stamp invalid.
QDateTime StampToDateTime(QStringView stamp);

// True when the text is not empty and every character is a decimal digit.
bool IsAllDigits(QStringView text);

// A new, empty, uniquely named file in the folder (default: the user's
// temporary folder), named after the first three characters of the prefix
// and ending in ".tmp". Empty when no file can be made there.
QString TempFileName(const QString& prefix, const QString& folder = QString());

// Update addresses are https; plain http only to this computer (a test or a
// local mirror), so nobody on the way can swap what is downloaded.
bool updateAddressAllowed(const QUrl& url);

// A redirect keeps https; plain http only from one loopback address to another.
bool redirectAllowed(const QUrl& from, const QUrl& to);

// The base address with a trailing "/", so the file names can follow it.
QString normalisedBaseUrl(const QString& base);

// The extension of the server's installer name with its dot (".AppImage",
// ".deb"), empty when it has none or an odd one; the desktop chooses its
// handler by it.
QString installerExtension(const QString& serverFilename);

// The [info] section of a version file. Signature is the base64 Ed25519
// signature of releaseManifest(); Size and SHA256 describe the installer.
struct VersionFileInfo {
    QString fileStamp;
    QString filename;
    QString version;
    QByteArray size;
    QByteArray sha256;
    QByteArray signature;
};
VersionFileInfo parseVersionFile(QByteArrayView data);
VersionFileInfo readVersionFile(const QString& path);

// The text the release signature covers, one "Key=value" line each, ending
// in a line feed:
//   QVMobil release
//   FileStamp=<stamp>  Filename=<name>  Version=<text>
//   Size=<bytes, decimal>  SHA256=<64 lower-case hex digits>
QByteArray releaseManifest(const VersionFileInfo& info);

// What a verified version file promises about the installer.
struct SignedRelease {
    QString fileStamp;
    QString filename;
    QString version;
    qint64 size = 0;
    QByteArray sha256; // 32 bytes
};
// The release when its signature matches the key and Size and SHA256 are
// well formed; otherwise nothing, with the reason in *why.
std::optional<SignedRelease> verifyRelease(const VersionFileInfo& info, QByteArrayView publicKey,
                                           QString* why = nullptr);

// Makes a new file for a download: never an existing name and never through a
// link, readable and writable by the owner alone. The descriptor, or -1 with
// the reason in *why.
int createExclusive(const QString& path, QString* why = nullptr);

// A verified installer: where it lies and a read-only descriptor of the very
// file whose bytes were checked, so it is started from that file even if its
// name were swapped.
class InstallerFile {
public:
    InstallerFile() = default;
    InstallerFile(QString path, int fd) : path_(std::move(path)), fd_(fd) {}
    InstallerFile(InstallerFile&& o) noexcept : path_(std::move(o.path_)), fd_(o.fd_) {
        o.fd_ = -1;
    }
    InstallerFile& operator=(InstallerFile&& o) noexcept;
    InstallerFile(const InstallerFile&) = delete;
    InstallerFile& operator=(const InstallerFile&) = delete;
    ~InstallerFile();
    QString path() const { return path_; }
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    QString path_;
    int fd_ = -1;
};

// The release stamp built into the program (its release, or the day it was built).
QString builtInStamp();

// FileStamp of the local version file; builtInStamp() when the file is
// missing or its stamp names no date and time, so a signed but older release
// is never offered as newer.
QString localFileStamp(const QString& path);

enum class UpdateDecision { NoInformation, NotNeeded, Available };

// Only the stamps decide: a server stamp that is not all digits gives no
// information; a later server stamp offers the update. A server stamp that
// names no date and time throws StampError.
UpdateDecision decideUpdate(const QString& serverStamp, const QString& localStamp);

// What starting a verified installer means on this system.
enum class InstallerKind { Program, Document };
// A program (an ELF file or a script with "#!") is run; anything else (a
// package) is opened with the desktop's handler.
InstallerKind installerKind(const QString& file);
InstallerKind installerKind(int fd);

// Starts a verified installer and returns at once: a program is started
// detached in the current folder from its descriptor (/proc/self/fd/N);
// anything else goes to openDocument (the desktop's handler) by its path in
// the private folder. Throws std::runtime_error with the reason when it
// can't be started.
void StartInstaller(const InstallerFile& file,
                    const std::function<bool(const QString&)>& openDocument);
