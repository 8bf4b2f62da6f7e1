// Firmware on the command line: the files of the firmware folder, the
// announcement of a newer release, and the whole flashing procedure.
#include "cli/Cli.h"
#include "core/Printable.h"
#include "core/ProgramName.h"
#include "core/Translate.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/FirmwareUpdate.h"
#include "firmware/ListKeeping.h"
#include "firmware/Recovery.h"
#include "settings/Folders.h"
#include "settings/Language.h"
#include "settings/SettingsStore.h"
#include "transmitters/CallerListProtocol.h"
#include "transmitters/ListCheck.h"
#include "transmitters/SettingCommands.h"
#include "transmitters/TransmitterListFile.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>

namespace {

// Where the firmware comes from and which device it is for: the attached
// device, or --device and --version without one.
struct FirmwareTarget {
    // Always ends with a slash once resolveTarget has set it, so file names can be appended
    // directly.
    QString folder;
    // Stays deNone, version 0.0, until resolveTarget fills it from --device and --version or from
    // the opened device.
    TDeviceEnum device = TDeviceEnum::deNone;
    int major = 0, minor = 0;
};

// The minor part is padded to two digits: 1 and 5 give "1.05", and 1 and 34 give "1.34".
QString versionString(int major, int minor) {
    return QStringLiteral("%1.%2").arg(major).arg(minor, 2, 10, QLatin1Char('0'));
}

// Takes "--NAME VALUE" out of args; false when the value is missing.
bool takeOption(QStringList& args, const QString& name, QString& value, bool& given) {
    // A missing option is not an error: the function returns true and leaves value and given
    // untouched. Only the first occurrence is taken, and it is removed together with its value so
    // later count checks work.
    const qsizetype at = args.indexOf(name);
    if (at < 0)
        return true;
    // A name given as the last word has no value, so it fails.
    if (at + 1 >= args.size())
        return false;
    value = args[at + 1];
    given = true;
    args.remove(at, 2);
    return true;
}

bool takeFlag(QStringList& args, const QString& name) {
    return args.removeAll(name) > 0;
}

// Example: "/tmp/fw" becomes "/tmp/fw/", while "/tmp/fw/" stays as it is.
QString withSlash(QString folder) {
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

// Reads --folder, --device and --version; opens the device when no --device
// is given. Returns kExitOk or the status to end with.
int resolveTarget(const CliOptions& options, QStringList& args, DeviceConnection& c, CliOutput& out,
                  FirmwareTarget& t, bool needDevice) {
    QString folder, device, version;
    bool hasFolder = false, hasDevice = false, hasVersion = false;
    // All three options are taken out first, even where they are not allowed, so the checks below
    // can give the precise reason.
    if (!takeOption(args, QStringLiteral("--folder"), folder, hasFolder) ||
        !takeOption(args, QStringLiteral("--device"), device, hasDevice) ||
        !takeOption(args, QStringLiteral("--version"), version, hasVersion))
        return out.fail(kExitUsage, Tr("An option lacks its value."));
    // Absolute, so the tool and the paths in the log don't depend on the current folder.
    t.folder = withSlash(hasFolder ? QDir(folder).absolutePath() : FirmwareUpdatesFolder());
    // --device only applies when no device is needed (list and info), and then it replaces opening
    // one. Example: "--version 1.27" gives major 1 and minor 27. "1.2.3" or "x.27" is refused, and
    // so is a missing --version.
    if (hasDevice && !needDevice) {
        const auto d = deviceFromModelName(device);
        const QStringList v = version.split(QLatin1Char('.'));
        bool okMajor = false, okMinor = false;
        t.major = v.value(0).toInt(&okMajor);
        t.minor = v.value(1).toInt(&okMinor);
        if (!d || *d == TDeviceEnum::deBootloader || !hasVersion || v.size() != 2 || !okMajor ||
            !okMinor)
            return out.fail(kExitUsage,
                            Tr("--device takes QA5, QB5, QC5 or QD5 and needs --version such as "
                               "1.34."));
        t.device = *d;
        return kExitOk;
    }
    // Everywhere else, --device or --version is a usage error. flash always takes this path, since
    // it passes needDevice true.
    if (hasDevice || hasVersion)
        return out.fail(kExitUsage, Tr("--device and --version only go with firmware list and "
                                       "firmware info."));
    // The attached device is opened, and its kind and version become the target.
    if (const int status = openDevice(options, c, out); status != kExitOk)
        return out.fail(status, openFailureText(status, out));
    t.device = c.ConnectedDevice.Device;
    t.major = c.Version_Major;
    t.minor = c.Version_Minor;
    return kExitOk;
}

// The device (or the kind and version given), its firmware files and the
// index of the newer one, for "firmware list" and "firmware info".
struct FirmwareFiles {
    FirmwareTarget target;
    QStringList files;
    // -1 when no file in the folder is newer than the target's version.
    int newest = -1;
};

int findFirmwareFiles(const CliOptions& options, QStringList& args, const QString& usage,
                      CliOutput& out, FirmwareFiles& found) {
    DeviceConnection c;
    FirmwareTarget& t = found.target;
    if (const int s = resolveTarget(options, args, c, out, t, false); s != kExitOk)
        return s;
    // Once the options are taken out, only the two command words may remain.
    if (args.size() != 2)
        return out.fail(kExitUsage, usage);
    // firmwareMask selects the files for the target's kind. FindNewUpdate compares them with
    // major.minor and gives an index into files.
    GetFilenames(t.folder, firmwareMask(t.device), found.files);
    found.newest = FindNewUpdate(found.files, t.major, t.minor);
    return kExitOk;
}

int firmwareList(const CliOptions& options, QStringList args, CliOutput& out) {
    FirmwareFiles found;
    if (const int s = findFirmwareFiles(
            options, args,
            Tr("Usage: firmware list [--folder DIR] [--device MODEL --version X.YY]"), out, found);
        s != kExitOk)
        return s;
    const FirmwareTarget& t = found.target;
    const QStringList& files = found.files;
    const int newest = found.newest;
    Json& o = out.object();
    o = Json::object(); // this command's object only, not the identification's
    o["folder"] = t.folder.toStdString();
    o["device"] = modelName(t.device).toStdString();
    o["version"] = versionString(t.major, t.minor).toStdString();
    Json arr = Json::array();
    out.line(Tr("Firmware files for the %1 with firmware %2 in %3:")
                 .arg(modelName(t.device), versionString(t.major, t.minor), t.folder));
    // Each file is listed with the version parsed from its name. A part that can't be parsed, or
    // is negative, becomes null in JSON, and the newer file is marked with "*" in text.
    for (int i = 0; i < files.size(); ++i) {
        const auto v = versionOfFileName(files[i]);
        Json entry{{"name", files[i].toStdString()}};
        entry["major"] = v && v->major >= 0 ? Json(v->major) : Json(nullptr);
        entry["minor"] = v && v->minor >= 0 ? Json(v->minor) : Json(nullptr);
        arr.push_back(entry);
        out.line(QStringLiteral("%1 %2").arg(
            i == newest ? QStringLiteral("*") : QStringLiteral(" "), files[i]));
    }
    o["files"] = arr;
    // newest is null when nothing is newer, and the command still succeeds.
    o["newest"] = newest >= 0 ? Json(files[newest].toStdString()) : Json(nullptr);
    out.line(newest >= 0 ? Tr("Newer firmware: %1").arg(files[newest])
                         : Tr("No newer firmware in the folder."));
    return out.finish(kExitOk);
}

int firmwareInfo(const CliOptions& options, QStringList args, CliOutput& out) {
    FirmwareFiles found;
    if (const int s = findFirmwareFiles(
            options, args,
            Tr("Usage: firmware info [--folder DIR] [--device MODEL --version X.YY]"), out, found);
        s != kExitOk)
        return s;
    const FirmwareTarget& t = found.target;
    const QStringList& files = found.files;
    const int newest = found.newest;
    // Unlike list, info fails with kExitDevice when nothing is newer, since there is no release to
    // describe.
    if (newest < 0)
        return out.fail(kExitDevice, Tr("No newer firmware in the folder."));
    // The announcement is chosen in the language saved in the settings.
    const QString language = languageCode(SettingsStore().readString(QStringLiteral("Language")));
    const QString text = firmwareInfoText(t.folder + files[newest], language);
    Json& o = out.object();
    o = Json::object();
    o["file"] = files[newest].toStdString();
    o["language"] = language.toStdString();
    o["text"] = text.toStdString();
    // The object is filled before this check, so JSON shows the file and the language even when
    // there is no text.
    if (text.isEmpty())
        return out.fail(
            kExitDevice,
            Tr("The release %1 has no announcement in this language.").arg(files[newest]));
    out.line(text);
    return out.finish(kExitOk);
}

// The procedure's log on stdout as it grows.
class PrintedLog : public FlashView {
public:
    explicit PrintedLog(bool quiet) : quiet_(quiet) {}
    // A newline goes before each line except the first, so extensions and dots continue the
    // current line. any_ is set even when quiet.
    void logLineAdded(const QString& line) override {
        if (!quiet_)
            out_ << (any_ ? QStringLiteral("\n") : QString()) << oneLine(line) << Qt::flush;
        any_ = true;
    }
    void logLineExtended(const QString& piece) override {
        if (!quiet_)
            out_ << oneLine(piece) << Qt::flush; // the tool's words, or a file's name
    }
    void logFirstLineChanged(const QString&) override {
        if (!quiet_)
            out_ << '.' << Qt::flush; // still the first line while waiting
    }
    // Ends the open line only if something was printed, then resets, so a later line doesn't start
    // with a newline.
    void end() {
        if (!quiet_ && any_)
            out_ << '\n' << Qt::flush;
        any_ = false;
    }

private:
    bool quiet_;
    bool any_ = false;
    QTextStream out_{stdout};
};

int flash(const CliOptions& options, QStringList args, CliOutput& out) {
    QString file;
    bool hasFile = false;
    if (!takeOption(args, QStringLiteral("--file"), file, hasFile))
        return out.fail(kExitUsage, Tr("An option lacks its value."));
    const bool eepromFlag = takeFlag(args, QStringLiteral("--eeprom"));
    const bool noList = takeFlag(args, QStringLiteral("--no-list"));
    // In JSON mode the log is quiet: stdout carries only the final object, and reportOutcome
    // copies the log lines into it.
    PrintedLog log(out.json());
    CliSession session;
    DeviceConnection& c = session.Connection;
    // The update and the session share the connection c. followSession connects the session's
    // signals before resolveTarget opens the device.
    FirmwareUpdate update(c, &log);
    followSession(session, update);
    FirmwareTarget t;
    if (const int s = resolveTarget(options, args, c, out, t, true); s != kExitOk)
        return s;
    // After the options are removed only "flash" may remain. --device and --version were already
    // refused by resolveTarget.
    if (args.size() != 1)
        return out.fail(kExitUsage,
                        Tr("Usage: flash [--file NAME] [--eeprom] [--no-list] [--folder DIR]"));
    // A device without a controller has nothing to flash, so this is checked before any file is
    // looked for.
    if (c.ConnectedDevice.Controller == TController::nocontroller)
        return out.fail(kExitDevice, Tr("This device can't be updated."));
    QStringList files;
    GetFilenames(t.folder, firmwareMask(t.device), files);
    // Without --file the newer file in the folder is taken. --file skips the version comparison,
    // so a file that is not newer can be given.
    if (!hasFile) {
        const int newest = FindNewUpdate(files, t.major, t.minor);
        if (newest < 0)
            return out.fail(kExitDevice, Tr("No newer firmware for this %1 (firmware %2) in %3.")
                                             .arg(modelName(t.device),
                                                  versionString(t.major, t.minor), t.folder));
        file = files[newest];
    }
    FirmwareUpdateJob job;
    job.device = t.device;
    job.keepList = !noList;
    job.receiver = session.attachedUnit().text();
    job.flash.controller = c.ConnectedDevice.Controller;
    // A name containing a slash is used as a path. A bare name is looked up in the firmware
    // folder.
    job.flash.flashImage = file.contains(QLatin1Char('/')) ? file : t.folder + file;
    if (!QFileInfo(job.flash.flashImage).isFile())
        return out.fail(kExitUsage,
                        Tr("The firmware file %1 does not exist.").arg(job.flash.flashImage));
    // Another model's firmware would be written as well as the bootloader takes it.
    if (const QString why = modelRefusal(job.flash.flashImage, t.device); !why.isEmpty())
        return out.fail(kExitUsage, why);
    job.flash.program = dfuProgrammerPath(t.folder, &job.flash.toolNotes);
    // When eepromWanted agrees, the EEPROM image is the flash image's path with its extension
    // replaced by .eep. Otherwise eepromImage stays empty, and eeprom is reported false.
    if (eepromWanted(job.flash.flashImage, eepromFlag, eepromFlag, t.major, t.minor))
        job.flash.eepromImage = replaceExtension(job.flash.flashImage, QStringLiteral(".eep"));
    Json& o = out.object();
    o["file"] = job.flash.flashImage.toStdString();
    o["eeprom"] = !job.flash.eepromImage.isEmpty();
    o["tool"] = job.flash.program.toStdString();

    // The bootloader's arrival comes through the USB watcher, as in the window.
    session.watchUsb();
    // Both limits are in milliseconds: one minute for the bootloader to appear and 30 seconds for
    // the device to come back.
    update.procedure().bootloaderWaitLimitMs = 60000; // no abort button here
    update.deviceWaitLimitMs = 30000;
    // The update asks the session for the current unit through this callback rather than keeping a
    // copy.
    update.attachedUnit = [&session] { return session.attachedUnit(); };
    job.unit = session.attachedUnit();
    job.receiver = job.unit.text();
    const FirmwareUpdateResult r = runUpdate(update, job);
    const KeptList& kept = r.kept;
    // Set only when keeping the list was tried. listCount is null when the list couldn't be read.
    if (r.listTried) {
        o["listCount"] = kept.read ? Json(kept.list.size()) : Json(nullptr);
        o["listBackup"] = kept.backupPath.toStdString();
    }
    // Waits up to 30 seconds for the procedure's runner before the log is closed and reported.
    update.procedure().runner().wait(30000);
    log.end();
    return reportOutcome(r, update, out, o);
}

} // namespace

// Writes the log, the outcome and the version fields into o. The exit status comes from
// firmwareExitStatus, and any non-zero status ends through out.fail with the text built here.
int reportOutcome(const FirmwareUpdateResult& r, FirmwareUpdate& update, CliOutput& out, Json& o) {
    o["log"] = Json::array();
    for (const QString& l : update.procedure().log())
        o["log"].push_back(l.toStdString());
    // Indexed by the outcome's integer value, so this order must follow FirmwareOutcome's
    // enumerators.
    static const char* const names[] = {
        "updated",           "list-not-back", "not-back",      "nothing-written",
        "cancelled",         "in-bootloader", "other-version", "may-be-in-bootloader",
        "eeprom-not-written"};
    o["outcome"] = names[int(r.outcome)];
    o["unplugSafe"] = r.unplugSafe();
    o["success"] = r.outcome == FirmwareOutcome::Updated;
    if (r.deviceBack)
        o["newVersion"] = versionString(r.newMajor, r.newMinor).toStdString();
    if (r.releaseMajor >= 0 && r.releaseMinor >= 0)
        o["releaseVersion"] = versionString(r.releaseMajor, r.releaseMinor).toStdString();
    // List results appear only when a list was kept and its restore is due. listCheck is "none"
    // unless the list was written back.
    if (r.listTried && r.kept.restoreDue()) {
        o["listRestored"] = r.listRestore == ListRestore::Written;
        o["listCheck"] = r.listRestore != ListRestore::Written        ? "none"
                         : r.listCheck.outcome == ListCheck::Same     ? "same"
                         : r.listCheck.outcome == ListCheck::NoAnswer ? "no-answer"
                                                                      : "different";
    }
    // The heading and the sentence, then why: the tool's words or the error.
    QString text = r.heading() + QStringLiteral(": ") + r.sentence();
    // Later causes override why in this order: a list copy that failed before writing started,
    // then a failed restore, then the check's differences. why is added to the text only when the
    // outcome isn't Updated.
    QString why = !r.error().isEmpty() ? r.error() : r.flash.failureText();
    if (!r.flash.writeStarted && r.listTried && !r.kept.read)
        why =
            Tr("%1 The update did not start; --no-list updates without a copy.").arg(r.kept.error);
    if (r.listRestore == ListRestore::WriteFailed && !r.listError.isEmpty())
        why = r.listError;
    if (r.listRestore == ListRestore::Written && r.listCheck.outcome == ListCheck::Different)
        why = r.listCheck.differences.join(QLatin1Char('\n'));
    if (!why.isEmpty() && r.outcome != FirmwareOutcome::Updated)
        text += QLatin1Char('\n') + why;
    // The list not back waits for its receiver, however often others are updated.
    if (r.kept.owed) {
        o["listPending"] = true;
        text += QLatin1Char('\n') +
                Tr("The list stays kept for the receiver until it is back: \"qvmobil-cli list "
                   "restore\" writes it back.");
    } else if (!r.kept.owedError.isEmpty()) {
        text += QLatin1Char('\n') + r.kept.owedError;
    }
    const int status = firmwareExitStatus(r.outcome);
    if (status != kExitOk)
        return out.fail(status, text);
    out.line(Tr("Update completed successfully!") + QLatin1Char(' ') + r.sentence());
    return out.finish(kExitOk);
}

// Only connects the signals, so it must run before the device or the bootloader can arrive; flash
// calls it before the target is resolved.
void followSession(DeviceSession& session, FirmwareUpdate& update) {
    QObject::connect(&session, &DeviceSession::bootloaderArrived, &update,
                     &FirmwareUpdate::bootloaderArrived);
    QObject::connect(&session, &DeviceSession::bootloaderLeft, &update,
                     &FirmwareUpdate::bootloaderLeft);
    QObject::connect(&session, &DeviceSession::deviceIdentified, &update,
                     [&update] { update.deviceIdentified(); });
}

// Runs a local event loop until finished. start is deferred by a zero-delay timer so it runs
// inside the loop, and if start refuses, the loop quits at once and the result is read anyway.
FirmwareUpdateResult runUpdate(FirmwareUpdate& update, const FirmwareUpdateJob& job) {
    QEventLoop loop;
    QObject::connect(&update, &FirmwareUpdate::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(0, &update, [&] {
        if (!update.start(job))
            loop.quit();
    });
    loop.exec();
    return update.result();
}

int cmdFirmware(const CliOptions& options) {
    CliOutput out(options.json);
    const QString sub = options.args.value(1);
    // Both handlers get the full argument list, so their count checks expect exactly the two
    // command words.
    if (sub == QLatin1String("list"))
        return firmwareList(options, options.args, out);
    if (sub == QLatin1String("info"))
        return firmwareInfo(options, options.args, out);
    return out.fail(kExitUsage, Tr("Usage: firmware list|info [--folder DIR] [--device MODEL "
                                   "--version X.YY]"));
}

int cmdFlash(const CliOptions& options) {
    CliOutput out(options.json);
    // The arguments are handed over by value, so flash can take its options out without touching
    // options.
    return flash(options, options.args, out);
}
