#pragma once

// dfu-programmer, the outside tool that writes a firmware through the
// device's USB bootloader: where it is, whether it is new enough and knows
// the device's controller, and a runner that hands its output on line by line.

#include "core/Devices.h"

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The tool's target word of each controller.
QString ControllerTargetNames(TController controller);

// What the controller holds for a firmware: the application section (flash
// less the bootloader section) and the EEPROM, in bytes; 0 where unknown.
struct ControllerMemory {
    uint32_t application = 0;
    uint32_t eeprom = 0;
};
ControllerMemory controllerMemory(TController controller);

// The tool that comes with the program: <program folder>/../lib/qvmobil-configurator/.
QString installedDfuProgrammer();

// Why the user with the id uid must not run the tool at path: it, or a
// folder on its way from the root (of the path and, for a link, of what it
// points to), belongs to someone other than that user or root, or others
// than its owner may change it or put another file in its place (a shared
// folder with the sticky bit counts only above the tool's own folder, and
// only where what it holds is that user's or root's). Empty when it may run.
QString dfuToolRefusal(const QString& path, uint uid);

// The tool opened once and checked as it was opened: every run starts that
// file through its descriptor, so renaming another into its place, or its
// folder away, afterwards changes nothing.
class PinnedTool {
public:
    PinnedTool() = default;
    ~PinnedTool();
    PinnedTool(PinnedTool&& other) noexcept;
    PinnedTool& operator=(PinnedTool&& other) noexcept;
    PinnedTool(const PinnedTool&) = delete;
    PinnedTool& operator=(const PinnedTool&) = delete;

    // Opens path, links followed, and checks it for uid as dfuToolRefusal
    // does; on refusal or failure nothing is held and why says why.
    static PinnedTool open(const QString& path, uint uid, QString* why);
    bool valid() const { return fd_ >= 0; }
    // What to start: a name of the opened file that only this process has.
    QString program() const;

private:
    int fd_ = -1;
};
// The descriptor a program() of PinnedTool names; -1 for any other program.
int pinnedToolDescriptor(const QString& program);

// The tool to run: "dfu-programmer" in the firmware folder when it is there
// and safe to run, otherwise the installed one, otherwise the one on PATH;
// the bare name when none exists (starting it then fails). Why a tool in the
// firmware folder was passed over goes to passedOver.
QString dfuProgrammerPath(const QString& firmwareFolder, QStringList* passedOver = nullptr,
                          const QString& installed = installedDfuProgrammer());

// The oldest release that has "launch", "--force" and "--eeprom".
inline constexpr int kDfuMinimumVersion[3] = {0, 7, 2};
QString dfuMinimumVersionText();

// "dfu-programmer 0.7.2" -> {0, 7, 2}; nothing when no version is in the text.
std::optional<QList<int>> parseDfuVersion(const QString& text);
// The target words of a "--targets" listing, as the tool spells them.
QStringList parseDfuTargets(const QString& text);

// What the tool says about itself, asked before the device is touched.
struct DfuToolCheck {
    bool ok = false;
    QString version; // "1.1.0" when the tool told it
    QString error;   // in the technician's words, translated
};
// Runs "--version" and "--targets" (each bounded in time) and checks the
// version and that the target word is listed, without regard to case.
DfuToolCheck checkDfuTool(const QString& program, const QString& targetWord, int timeoutMs = 10000);

// The arguments of the three runs; paths are single arguments, never quoted.
QStringList dfuFlashArguments(const QString& target, const QString& flashImage);
QStringList dfuEepromArguments(const QString& target, const QString& eepromImage);
QStringList dfuLaunchArguments(const QString& target);

// A command as one readable line for the log: arguments with blanks or
// quotation marks are shown in double quotes.
QString commandLineText(const QString& program, const QStringList& arguments);

// The tool's console output as pieces with a flag that says whether the
// piece begins a new line; carriage returns start a new line, backspaces
// take back a character not yet handed on, tabs become blanks. Output may
// come in any chunks: a carriage return at the end of one is judged with
// the next.
class DfuOutputLines {
public:
    void reset();
    void feed(const QByteArray& bytes,
              const std::function<void(const QString& piece, bool startsOnNewLine)>& onRead);

private:
    bool atLineStart_ = true;
    bool pendingCr_ = false;
};

// Runs the tool with standard output and standard error merged, never
// through a shell, and hands its output on through DfuOutputLines.
class DfuRunner : public QObject {
    Q_OBJECT
public:
    explicit DfuRunner(QObject* parent = nullptr);
    ~DfuRunner() override;

    // Starts a run; throws std::runtime_error when one is still in progress
    // or the program can't be started.
    void run(const QString& program, const QStringList& arguments);
    bool idle() const { return !running_; }
    // Waits, processing events, until the run has ended; a run that goes past
    // the limit is killed. Returns the exit code, -1 for a crash or a kill.
    int wait(int limitMs);
    // Whether the last wait ended its run at the limit.
    bool killedAtLimit() const { return killedAtLimit_; }
    int exitCode() const { return exitCode_; }

    std::function<void(const QString& piece, bool startsOnNewLine)> onRead;

private:
    void readOutput();

    QProcess process_;
    DfuOutputLines lines_;
    int toolFd_ = -1; // kept open across exec for an interpreter that reads the tool
    bool running_ = false;
    int exitCode_ = -1;
    bool killedAtLimit_ = false;
};
