// "recover": a device left in its USB bootloader by an interrupted update
// gets a firmware written and is started again.
#include "cli/Cli.h"
#include "core/Translate.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/FirmwareUpdate.h"
#include "firmware/Recovery.h"
#include "settings/Folders.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

namespace {

// A flashing view that echoes the log to standard output unless quiet. cmdRecover makes it quiet
// in JSON mode, so standard output holds only the JSON result.
class RecoverLog : public FlashView {
public:
    explicit RecoverLog(bool quiet) : quiet_(quiet) {}
    void logLineAdded(const QString& line) override {
        if (!quiet_)
            out_ << line << '\n' << Qt::flush;
    }
    // Pieces are written without a newline and flushed at once, so progress builds up visibly on
    // the current line.
    void logLineExtended(const QString& piece) override {
        if (!quiet_)
            out_ << piece << Qt::flush;
    }

private:
    bool quiet_;
    QTextStream out_{stdout};
};

// Returns true only when both the name and its value were found and removed. A trailing name sets
// bad, which nothing clears, so one bad option fails the whole command.
bool takeValue(QStringList& args, const QString& name, QString& value, bool& bad) {
    const qsizetype at = args.indexOf(name);
    if (at < 0)
        return false;
    if (at + 1 >= args.size()) {
        bad = true;
        return false;
    }
    value = args[at + 1];
    args.remove(at, 2);
    return true;
}

} // namespace

int cmdRecover(const CliOptions& options) {
    CliOutput out(options.json);
    QStringList args = options.args;
    const QString usage = Tr("Usage: recover --file NAME [--eeprom] [--folder DIR]");
    QString file, folder;
    bool bad = false;
    const bool hasFile = takeValue(args, QStringLiteral("--file"), file, bad);
    const bool hasFolder = takeValue(args, QStringLiteral("--folder"), folder, bad);
    // --eeprom is a bare flag, and removeAll swallows repeats. After this, only the command word
    // may remain in args.
    const bool eeprom = args.removeAll(QStringLiteral("--eeprom")) > 0;
    if (bad || !hasFile || args.size() != 1)
        return out.fail(kExitUsage, usage);
    // A relative --folder is resolved against the current directory, and the trailing slash lets a
    // file name be appended directly.
    folder = hasFolder ? QDir(folder).absolutePath() + QLatin1Char('/') : FirmwareUpdatesFolder();
    // A --file containing a slash is a path of its own; a bare name is looked up in the folder.
    // For example, "x.hex" with --folder fw becomes the absolute fw path plus "/x.hex".
    const QString image =
        file.contains(QLatin1Char('/')) ? QFileInfo(file).absoluteFilePath() : folder + file;
    Json& o = out.object();
    o["file"] = image.toStdString();
    if (!QFileInfo(image).isFile())
        return out.fail(kExitUsage, Tr("The firmware file %1 does not exist.").arg(image));
    const auto model = firmwareFileModel(image);

    const QList<AttachedBootloader> found = attachedBootloaders();
    if (found.isEmpty())
        return out.fail(kExitNoDevice, Tr("No device waits in its USB bootloader."));
    // With several, the one whose controller the file is for.
    AttachedBootloader boot = found.first();
    // Starts from the first bootloader and switches to any whose controller matches the file's
    // model, so the last match wins. Without a model, the first one is kept.
    for (const AttachedBootloader& b : found)
        if (model && identityFor(*model) && identityFor(*model)->controller == b.controller)
            boot = b;
    o["controller"] = ControllerTargetNames(boot.controller).toStdString();
    // The image is checked against the chosen bootloader's controller before anything is flashed.
    if (const QString why = recoveryRefusal(image, boot.controller); !why.isEmpty())
        return out.fail(kExitUsage, why);
    o["device"] = modelName(*model).toStdString();

    FirmwareUpdateJob job;
    job.keepList = false;
    job.flash.controller = boot.controller;
    job.flash.flashImage = image;
    job.flash.inBootloader = true;
    job.flash.program = dfuProgrammerPath(folder, &job.flash.toolNotes);
    // The .eep file beside the image is required and used only when --eeprom is given.
    const QString eep = replaceExtension(image, QStringLiteral(".eep"));
    if (eeprom) {
        if (!QFileInfo(eep).isFile())
            return out.fail(kExitUsage, Tr("The EEPROM image %1 does not exist.").arg(eep));
        job.flash.eepromImage = eep;
    }
    o["eeprom"] = !job.flash.eepromImage.isEmpty();
    // Which firmware the device had is not known here: what the release
    // requires is said, the technician decides.
    if (const auto minimum = eepromMinimum(image)) {
        const QString below = QStringLiteral("%1.%2").arg(minimum->major).arg(minimum->minor);
        o["eepromRequiredBelow"] = below.toStdString();
        if (!eeprom)
            out.line(Tr("Release %1 requires its EEPROM image for a device that had firmware below "
                        "V%2; give --eeprom if this one had (it clears the list of paired "
                        "transmitters).")
                         .arg(flashVersionText(QFileInfo(image).fileName()), below));
    }

    // The device comes back as any device arrives: through the USB watcher.
    RecoverLog log(out.json());
    CliSession session;
    FirmwareUpdate update(session.Connection, &log);
    followSession(session, update);
    // Pauses one second before launch, and waits up to 30 seconds for the restarted device to
    // arrive through the USB watcher.
    update.procedure().beforeLaunchPauseMs = 1000;
    update.deviceWaitLimitMs = 30000;
    session.watchUsb();
    const FirmwareUpdateResult r = runUpdate(update, job);
    // Gives the procedure's runner up to 30 more seconds to finish before the outcome is reported.
    update.procedure().runner().wait(30000);
    return reportOutcome(r, update, out, o);
}
