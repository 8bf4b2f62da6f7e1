#include "firmware/FlashProcedure.h"

#include "core/Translate.h"
#include "firmware/FirmwareCatalogue.h"
#include "firmware/HexImage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <unistd.h>

FlashProcedure::FlashProcedure(FlashView* view, QObject* parent)
    : QObject(parent), view_(view ? view : &silent_) {
    runner_.onRead = [this](const QString& piece, bool startsOnNewLine) {
        toolOutput_ += (startsOnNewLine ? QStringLiteral("\n") : QString()) + piece;
        if (startsOnNewLine || log_.isEmpty())
            addLine(piece);
        else
            extendLine(piece);
    };
}

void FlashProcedure::setWriting(bool on) {
    if (writing_ == on)
        return;
    writing_ = on;
    emit writingChanged(on);
}

void FlashProcedure::addLine(const QString& line) {
    log_ << line;
    view_->logLineAdded(line);
}

void FlashProcedure::extendLine(const QString& piece) {
    log_.last() += piece;
    view_->logLineExtended(piece);
}

bool FlashProcedure::abort() {
    if (writing_)
        return false;
    if (!StopUpdate) {
        addLine(Tr("Aborted"));
        view_->setStatus(Tr("Aborted"));
    }
    StopUpdate = true;
    return true;
}

// The pauses between steps take no user input, as the device needs them
// undisturbed, but keep the windows painted.
void FlashProcedure::pause(int ms) {
    if (ms <= 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QString FlashResult::failureText() const {
    if (success || !started || aborted)
        return {};
    // An ended run has no status of its own: its line says how long it was given.
    if (toolEnded)
        return toolLastLine;
    if (toolLastLine.isEmpty() && toolStatus == 0)
        return {};
    return Tr("dfu-programmer ended with status %1: %2")
        .arg(QString::number(toolStatus), toolLastLine);
}

namespace {
// 131072 as "131 072", as a technician reads a size.
QString groupedBytes(uint32_t n) {
    QString digits = QString::number(n);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(' '));
    return digits;
}

// Why an image may not be written to this controller; empty when it fits.
// The tool would write an oversized one without complaint, dropping what
// lies past the memory, and the update would seem to succeed.
QString imageRefusal(const QString& path, const HexExtent& extent, uint32_t size, bool eeprom) {
    const QString name = QFileInfo(path).fileName();
    if (!extent.ok)
        return (eeprom ? Tr("The EEPROM file %1 cannot be read (%2): it was not written.")
                       : Tr("The firmware file %1 cannot be read (%2): it was not written."))
            .arg(name, extent.error);
    if (size > 0 && extent.end > size)
        return (eeprom ? Tr("The EEPROM file %1 is larger than the device's EEPROM (%2 bytes): it "
                            "was not written.")
                       : Tr("The firmware file %1 is larger than the device's program memory (%2 "
                            "bytes): it was not written."))
            .arg(name, groupedBytes(size));
    return {};
}

// Copies of the checked images in a folder only this user may enter,
// under their own names (the tool's messages name them); gone with it.
class PrivateImages {
public:
    QString put(const QString& original, const QByteArray& bytes) {
        if (!dir_.isValid()) {
            error_ = dir_.errorString();
            return {};
        }
        // One folder each: the two images may have the same name.
        const QString sub = QString::number(++count_);
        if (!QDir(dir_.path()).mkdir(sub)) {
            error_ = Tr("the temporary folder can't be written.");
            return {};
        }
        const QString path = dir_.filePath(sub + QLatin1Char('/') + QFileInfo(original).fileName());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(bytes) != bytes.size() ||
            !f.flush()) {
            error_ = f.errorString();
            return {};
        }
        return path;
    }
    QString error() const { return error_; }

private:
    QTemporaryDir dir_;
    QString error_;
    int count_ = 0;
};

QString lastLine(const QString& output) {
    const QStringList lines = output.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (const QString t = it->trimmed(); !t.isEmpty())
            return t;
    return {};
}
} // namespace

void FlashProcedure::relaunchAfterAbort(const QString& shown, const QString& program,
                                        const std::function<QString()>& target,
                                        FlashResult& result) {
    if (!Bootloader_Ready && abortBootloaderWaitMs > 0) {
        const QString waiting =
            Tr("Waiting up to %1 seconds for the device's bootloader, to start its firmware again.")
                .arg((abortBootloaderWaitMs + 999) / 1000);
        addLine(waiting);
        view_->setStatus(waiting);
        QElapsedTimer waited;
        waited.start();
        while (!Bootloader_Ready && waited.elapsed() < abortBootloaderWaitMs) {
            QEventLoop loop;
            QTimer::singleShot(
                std::min<qint64>(bootloaderCycleMs, abortBootloaderWaitMs - waited.elapsed()),
                &loop, &QEventLoop::quit);
            loop.exec();
            extendLine(QStringLiteral("."));
        }
    }
    if (!Bootloader_Ready) {
        result.mayBeInBootloader = true;
        const QString text = Tr("The device's bootloader did not appear: the device may be "
                                "waiting in it for a firmware.");
        addLine(text);
        view_->setStatus(text);
        return;
    }
    // Waited for: a launch that fails leaves the device in its bootloader.
    const int code = runTool(shown, program, dfuLaunchArguments(target()), result);
    if (code != 0) {
        result.mayBeInBootloader = true;
        const QString text = Tr("The device's firmware could not be started again: the device "
                                "waits in its bootloader.");
        addLine(text);
        view_->setStatus(text);
        return;
    }
    view_->setStatus(Tr("Aborted"));
}

int FlashProcedure::runTool(const QString& shown, const QString& program,
                            const QStringList& arguments, FlashResult& result) {
    addLine(commandLineText(shown, arguments));
    const qsizetype outputBefore = toolOutput_.size();
    runner_.run(program, arguments);
    const int code = runner_.wait(toolRunLimitMs);
    // The first failed run is the reason the technician is told.
    if (code != 0 && !result.toolEnded && result.toolStatus == 0) {
        result.toolStatus = code;
        result.toolEnded = runner_.killedAtLimit();
        if (!result.toolEnded)
            result.toolLastLine = lastLine(toolOutput_.mid(outputBefore));
    }
    // The runner ends a hanging tool silently; the technician must learn why
    // the update failed.
    if (runner_.killedAtLimit()) {
        const QString ended =
            toolRunLimitMs >= 60000 && toolRunLimitMs % 60000 == 0
                ? Tr("dfu-programmer was ended after %1 minutes without finishing.")
                      .arg(toolRunLimitMs / 60000)
                : Tr("dfu-programmer was ended after %1 seconds without finishing.")
                      .arg(toolRunLimitMs / 1000);
        addLine(ended);
        if (result.toolEnded && result.toolLastLine.isEmpty())
            result.toolLastLine = ended;
    }
    return code;
}

FlashResult FlashProcedure::run(const FlashJob& job) {
    FlashResult result;
    if (running_ || job.controller == TController::nocontroller)
        return result;
    running_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{running_};

    const QString target = ControllerTargetNames(job.controller);
    // The runs go to the bootloader that arrived for this device.
    const auto runTarget = [&] {
        return bootloaderAddress.isEmpty() ? target : target + QLatin1Char(':') + bootloaderAddress;
    };
    const QString waiting = Tr("Waiting for device .");
    try {
        if (job.flashImage.isEmpty() || !QFileInfo(job.flashImage).isFile()) {
            // Without a file the device would be left in its bootloader.
            view_->setFileLine(Tr("No firmware selected"));
            return result;
        }
        Bootloader_Ready = false;
        bootloaderAddress.clear();
        StopUpdate = false;
        toolOutput_.clear();
        view_->resetProgress();
        if (job.showMonitor)
            view_->showMonitor();
        log_.clear();
        view_->logCleared();
        addLine(waiting);
        view_->setStatus(waiting);

        // The images are checked before the device is touched: one that does
        // not fit would be written cut short.
        // Each is read once; the tool gets a private copy of the bytes
        // checked, as the file may be replaced by then.
        const ControllerMemory memory = controllerMemory(job.controller);
        QString refusal = job.refusal;
        CheckedHex flashHex;
        if (refusal.isEmpty()) {
            flashHex = readHexFile(job.flashImage);
            refusal = imageRefusal(job.flashImage, flashHex.extent, memory.application, false);
        }
        CheckedHex eepromHex;
        if (refusal.isEmpty() && !job.eepromImage.isEmpty()) {
            eepromHex = readHexFile(job.eepromImage);
            refusal = imageRefusal(job.eepromImage, eepromHex.extent, memory.eeprom, true);
        }
        PrivateImages images;
        QString flashCopy, eepromCopy;
        if (refusal.isEmpty()) {
            flashCopy = images.put(job.flashImage, flashHex.bytes);
            if (!job.eepromImage.isEmpty())
                eepromCopy = images.put(job.eepromImage, eepromHex.bytes);
            if (flashCopy.isEmpty() || (!job.eepromImage.isEmpty() && eepromCopy.isEmpty()))
                refusal = Tr("The firmware files could not be copied for the update: %1")
                              .arg(images.error());
        }
        // The tool is opened once and checked as opened; every run starts that file.
        PinnedTool pinned;
        QString program = job.program;
        if (refusal.isEmpty() && QFileInfo(job.program).isAbsolute()) {
            pinned = PinnedTool::open(job.program, ::geteuid(), &refusal);
            program = pinned.program();
        }
        if (!refusal.isEmpty()) {
            addLine(refusal);
            view_->setStatus(Tr("Update not possible"));
            result.error = refusal;
            return result;
        }

        // The tool is asked first: a device sent into its bootloader that no
        // tool here can serve would stay there.
        const DfuToolCheck check = checkDfuTool(program, target);
        // Which tool runs, and why others were passed over: told with the
        // refusal, or else after the image's path, before the tool's runs.
        QStringList toolLines = job.toolNotes;
        if (!check.version.isEmpty())
            toolLines
                << Tr("Flashing tool: dfu-programmer %1 (%2)").arg(check.version, job.program);
        if (!check.ok) {
            for (const QString& line : toolLines)
                addLine(line);
            addLine(check.error);
            view_->setStatus(Tr("Update not possible"));
            result.error = check.error;
            return result;
        }

        if (!job.inBootloader && job.beforeBootloader && !job.beforeBootloader()) {
            result.aborted = true;
            if (!StopUpdate) {
                addLine(Tr("Aborted"));
                view_->setStatus(Tr("Aborted"));
            }
            return result;
        }
        // An abort during that step (it processes events) must reach the
        // device before "*U" does, or the device would wait in its bootloader.
        if (StopUpdate) {
            result.aborted = true;
            return result;
        }
        if (job.inBootloader)
            Bootloader_Ready = true;
        else
            sendBootloaderCommand();
        result.started = true;
        view_->setFileLine(Tr("Flashing ") +
                           flashVersionText(QFileInfo(job.flashImage).fileName()));

        QElapsedTimer waited;
        waited.start();
        while (!Bootloader_Ready) {
            QEventLoop loop;
            QTimer::singleShot(bootloaderCycleMs, &loop, &QEventLoop::quit);
            loop.exec();
            log_.first() += QLatin1Char('.');
            view_->logFirstLineChanged(log_.first());
            if (StopUpdate) {
                result.aborted = true;
                // Nothing was written, but the device is on its way into its
                // bootloader: it is started again with the firmware it had.
                relaunchAfterAbort(job.program, program, runTarget, result);
                return result;
            }
            if (!Bootloader_Ready && bootloaderWaitLimitMs > 0 &&
                waited.elapsed() >= bootloaderWaitLimitMs) {
                result.error =
                    Tr("The device did not restart into its bootloader within %1 seconds.")
                        .arg(bootloaderWaitLimitMs / 1000);
                addLine(result.error);
                // It may still come, and then waits there for a firmware.
                result.mayBeInBootloader = true;
                return result;
            }
        }

        // From the first write on the update is carried through: an abort
        // would leave a half-written firmware, or a new one with an old EEPROM.
        struct Writing {
            FlashProcedure& p;
            ~Writing() { p.setWriting(false); }
        } writing{*this};
        setWriting(true);
        emit writingStarted();
        view_->resetProgress();
        addLine(Tr("Writing ROM."));
        view_->setStatus(Tr("Writing ROM."));
        addLine(job.flashImage);
        for (const QString& line : toolLines)
            addLine(line);
        // A run counts only when it ended well and the tool said so:
        // "Success" ends a line, after its progress bar on a terminal, alone
        // on its line when its output goes to a pipe, as here.
        static const QRegularExpression said(QStringLiteral("(^|\\s)Success\\s*$"),
                                             QRegularExpression::MultilineOption);
        const auto write = [&](const QStringList& arguments) {
            const qsizetype before = toolOutput_.size();
            const int code = runTool(job.program, program, arguments, result);
            return code == 0 && toolOutput_.mid(before).contains(said);
        };
        result.writeStarted = true;
        bool ok = write(dfuFlashArguments(runTarget(), flashCopy));
        pause(afterFlashPauseMs);
        if (ok && !job.eepromImage.isEmpty()) {
            result.eepromRun = true;
            addLine(Tr("Writing EEPROM."));
            view_->setStatus(Tr("Writing EEPROM."));
            ok = write(dfuEepromArguments(runTarget(), eepromCopy));
        }
        if (!ok) {
            // The first failed run ends the procedure: a half-written
            // firmware may not start, and the bootloader can always be
            // written again.
            if (result.toolStatus == 0 && !result.toolEnded)
                result.toolLastLine = lastLine(toolOutput_); // ended well, never said so
            result.leftInBootloader = true;
            addLine(Tr("The device stays in its bootloader; nothing more is written."));
            return result;
        }
        result.success = true;
        pause(beforeLaunchPauseMs);
        addLine(Tr("Reset...."));
        view_->setStatus(Tr("Reset...."));
        addLine(commandLineText(job.program, dfuLaunchArguments(runTarget())));
        runner_.run(program, dfuLaunchArguments(runTarget()));
    } catch (const std::exception& e) {
        result.success = false;
        // A tool that could not start after the bootloader came leaves it there.
        result.leftInBootloader = result.writeStarted;
        // Nothing written, but a bootloader that came was not started again.
        if (result.started && !result.writeStarted && Bootloader_Ready)
            result.mayBeInBootloader = true;
        result.error = QString::fromStdString(e.what());
        addLine(result.error);
    }
    return result;
}
