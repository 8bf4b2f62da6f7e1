#pragma once

// The flashing procedure: the device is told to restart into its USB
// bootloader, the procedure waits until discovery reports the bootloader,
// then dfu-programmer writes the flash image, the EEPROM image when wanted,
// and starts the new firmware. No widgets: the update window and the
// command-line tool show it through FlashView.

#include "core/Devices.h"
#include "firmware/DfuTool.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class FlashView {
public:
    virtual ~FlashView() = default;
    virtual void logCleared() {}
    virtual void logLineAdded(const QString& /*line*/) {}
    virtual void logLineExtended(const QString& /*piece*/) {}    // joined to the last line
    virtual void logFirstLineChanged(const QString& /*line*/) {} // the growing wait line
    virtual void setStatus(const QString& /*text*/) {}           // the status line
    virtual void setFileLine(const QString& /*text*/) {}         // which firmware, then the result
    virtual void resetProgress() {}
    virtual void showMonitor() {}
};

// What one procedure writes, decided before it starts.
struct FlashJob {
    TController controller = TController::nocontroller; // recorded once, used for every run
    QString flashImage;                                 // full path; empty when none was chosen
    QString eepromImage;                                // full path; empty: no EEPROM run
    QString program;                                    // the tool
    QStringList toolNotes; // why other tools were passed over, for the log
    bool showMonitor = false;
    // The device waits in its bootloader already (an interrupted update):
    // nothing is sent to it and the bootloader is not waited for.
    bool inBootloader = false;
    // Why nothing may be written, found before the device is touched; the
    // procedure then ends as a refused image does.
    QString refusal;
    // Runs after the tool has been checked, just before the device is sent
    // into its bootloader; false stops the procedure there.
    std::function<bool()> beforeBootloader;
};

struct FlashResult {
    bool started = false; // the device was sent into its bootloader
    bool success = false;
    bool aborted = false;
    bool eepromRun = false; // an EEPROM run was started, so the device's EEPROM may be rewritten
    // A writing run was started: from here on the device's memory may differ.
    bool writeStarted = false;
    // A writing run failed: nothing after it ran, the device was not
    // launched and waits in its bootloader for another try.
    bool leftInBootloader = false;
    // "*U" went out, but the device's bootloader was never seen, or it was not
    // started again: the device may be waiting in it for a firmware.
    bool mayBeInBootloader = false;
    QString error; // for the error report; empty when none
    // The tool run that decided a failure: its exit status (-1 when it was
    // ended or crashed) and the last line it printed.
    int toolStatus = 0;
    QString toolLastLine;
    bool toolEnded = false; // ended at the run limit: toolLastLine says after how long

    // Why a run that was written failed, in the technician's words: the
    // tool's status and last line, or how long an ended run was given.
    // Empty on success, before the device was sent and after an abort.
    QString failureText() const;
};

class FlashProcedure : public QObject {
    Q_OBJECT
public:
    explicit FlashProcedure(FlashView* view = nullptr, QObject* parent = nullptr);
    // From now on nothing is shown: the view is going away.
    void detachView() { view_ = &silent_; }

    // Sends "*U"; throws when the link is closed or the write fails.
    std::function<void()> sendBootloaderCommand;

    // Set by discovery when the bootloader arrives; cleared at the start.
    bool Bootloader_Ready = false;
    // Where that bootloader is ("1,7": bus and device number), set with it
    // where several of the same kind may wait at once; every run is then
    // addressed to it. Empty: the tool takes the first of the kind.
    QString bootloaderAddress;
    // The abort request; cleared at the start.
    bool StopUpdate = false;
    // Whether a procedure is running (a second one can't start).
    bool running() const { return running_; }

    // Limits: the bootloader wait (0: none, the user aborts) and each tool run.
    int bootloaderWaitLimitMs = 0;
    // After an abort that came after "*U", how long the bootloader is still
    // waited for, to start the device's firmware again.
    int abortBootloaderWaitMs = 20000;
    int toolRunLimitMs = 5 * 60 * 1000;
    // The pauses between the steps; tests shorten them.
    int afterFlashPauseMs = 100;
    int beforeLaunchPauseMs = 3000;
    int bootloaderCycleMs = 1000;

    // Runs the whole procedure, processing events in its waits, and returns
    // how it ended. The closing steps are the caller's.
    FlashResult run(const FlashJob& job);
    // The abort operation: the wait for the bootloader ends after its
    // current cycle; a bootloader that has arrived, or that comes within
    // abortBootloaderWaitMs, is launched again with the firmware it had. While the tool writes it
    // is refused (false): a write cut short leaves a device that starts no firmware at all.
    bool abort();
    // A tool run writes into the device now: abort is refused.
    bool writing() const { return writing_; }

    // The log as it stands, one entry per line.
    const QStringList& log() const { return log_; }
    // The last launch run, which the procedure does not wait for.
    DfuRunner& runner() { return runner_; }

signals:
    // The device waits in its bootloader; the tool's runs begin.
    void writingStarted();
    // The tool began or ended writing (abort is refused meanwhile).
    void writingChanged(bool writing);

private:
    void addLine(const QString& line);
    void setWriting(bool on);
    void extendLine(const QString& piece);
    // Runs the tool and waits; a failed run is recorded in result.
    // shown names the tool in the log, program is what starts it.
    int runTool(const QString& shown, const QString& program, const QStringList& arguments,
                FlashResult& result);
    // After an abort that came after "*U": waits (bounded) for the bootloader
    // and launches it; says so when it never comes or does not start.
    void relaunchAfterAbort(const QString& shown, const QString& program,
                            const std::function<QString()>& target, FlashResult& result);
    void pause(int ms);

    FlashView silent_;
    FlashView* view_;
    DfuRunner runner_;
    QStringList log_;
    QString toolOutput_;
    bool running_ = false;
    bool writing_ = false;
};
