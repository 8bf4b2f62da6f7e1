#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <functional>
#include <stdexcept>

// The version file on the update server and beside the program.
inline constexpr char kVersionFileName[] = "qvmobil.ver";
// The stamp of a missing or unreadable local version file: 1 January of the year 1, 01:01.
inline constexpr char kNoLocalStamp[] = "000101010101";
// The program named in the texts of the check.
inline constexpr char kUpdateProgramName[] = "Quorvan Mobil Setup";
// The prefix of the installer's temporary name.
inline constexpr char kInstallerPrefix[] = "QVMobil.exe";

// The maker's download folder; the hidden key "UpdateURL" in [Application] replaces it.
QString defaultUpdateBaseUrl();
// The maker's Ed25519 public key (base64), fixed at build time; the hidden key
// "UpdatePublicKey" in [Application] replaces it.
QByteArray defaultUpdatePublicKey();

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

// The base address with a trailing "/", so the file names can follow it.
QString normalisedBaseUrl(const QString& base);

// The extension of the server's installer name with its dot (".AppImage",
// ".deb"), empty when it has none or an odd one; the desktop chooses its
// handler by it.
QString installerExtension(const QString& serverFilename);

// The [info] section of a version file.
struct VersionFileInfo {
    QString fileStamp;
    QString filename;
    QString version;
    QByteArray signature; // base64 Ed25519 signature of the installer's bytes
};
VersionFileInfo readVersionFile(const QString& path);

// FileStamp of the local version file, or kNoLocalStamp when the file is
// missing or its stamp names no date and time.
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

// Starts a verified installer and returns at once: a program is made
// executable and started detached in the current folder; anything else goes
// to openDocument (the desktop's handler). Throws std::runtime_error with the
// reason when it can't be started.
void StartInstaller(const QString& file, const std::function<bool(const QString&)>& openDocument);
