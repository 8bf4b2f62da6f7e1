/*
 * Finds, vets and runs the external dfu-programmer tool. dfuProgrammerPath picks a program path,
 * and PinnedTool::open vets it: it opens the file with O_PATH, checks the owner and write bits of
 * the file and of every folder from the root down (walk, placesRefusal), then hands out a
 * /proc/self/fd name so later runs start that very file. checkDfuTool makes two short captured
 * runs to check the version and the target. DfuRunner runs the real jobs: run() then wait(),
 * passing merged output through DfuOutputLines to onRead, which must be set before run().
 */
#include "firmware/DfuTool.h"

#include "core/ChildDescriptors.h"
#include "core/FileDescriptor.h"
#include "core/Translate.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(lcDfu, "qv.dfu")

QString ControllerTargetNames(TController controller) {
    // nocontroller breaks out of the switch and yields "none", as does any value no case names.
    switch (controller) {
    case TController::nocontroller:
        break;
    case TController::atxmega32A4U:
        return QStringLiteral("atxmega32A4U");
    case TController::atxmega64A4U:
        return QStringLiteral("atxmega64A4U");
    case TController::atxmega64A3U:
        return QStringLiteral("atxmega64A3U");
    case TController::atxmega128A3U:
        return QStringLiteral("atxmega128A3U");
    case TController::atxmega128A1U:
        return QStringLiteral("atxmega128A1U");
    case TController::atSAML22:
        return QStringLiteral("atSAML22");
    }
    return QStringLiteral("none");
}

ControllerMemory controllerMemory(TController controller) {
    // The data sheets' figures; the bootloader section follows the
    // application section and is not the firmware's.
    switch (controller) {
    case TController::atxmega32A4U:
        return {32 * 1024, 1024};
    case TController::atxmega64A4U:
    case TController::atxmega64A3U:
        return {64 * 1024, 2048};
    case TController::atxmega128A3U:
    case TController::atxmega128A1U:
        return {128 * 1024, 2048};
    case TController::nocontroller:
    case TController::atSAML22:
        break;
    }
    // Both fields stay zero here, the header's "unknown".
    return {};
}

QString installedDfuProgrammer() {
    // cleanPath folds the "..", so an executable in /opt/q/bin gives
    // /opt/q/lib/qvmobil-configurator/dfu-programmer.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../lib/qvmobil-configurator/dfu-programmer"));
}

namespace {
bool executableFile(const QString& path) {
    const QFileInfo fi(path);
    // QFileInfo follows symbolic links, so a link to an executable regular file also passes.
    return fi.isFile() && fi.isExecutable();
}

// One folder on the way to the tool, as it was when it was opened.
struct Place {
    QString path;
    // The folder's stat as fstat saw it through the descriptor opened on the way down, not as a
    // later lookup by name would see it.
    struct stat st {};
};

// The folders of dir from the root down, each opened from the one above
// without following a link; the last one's descriptor goes to last.
std::optional<QList<Place>> walk(const QString& dir, Fd* last) {
    QList<Place> places;
    // Every later step opens its folder relative to this descriptor, so no folder is looked up
    // again by its full path.
    Fd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (at.fd < 0)
        return std::nullopt;
    QString sofar = QStringLiteral("/");
    for (;;) {
        Place p;
        p.path = sofar;
        if (::fstat(at.fd, &p.st) != 0)
            return std::nullopt;
        places << p;
        // The part of dir not yet walked is recomputed from the length of sofar. For "/usr/lib":
        // after "/" it is ["usr","lib"], after "/usr" it is ["lib"], after "/usr/lib" it is empty,
        // giving places "/", "/usr" and "/usr/lib".
        const QStringList rest =
            QDir::cleanPath(dir).mid(sofar.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (rest.isEmpty())
            break;
        // O_NOFOLLOW makes a symbolic link anywhere on the way fail the open, so the whole walk
        // gives nothing.
        Fd next(::openat(at.fd, QFile::encodeName(rest.first()).constData(),
                         O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.fd < 0)
            return std::nullopt;
        // The new folder becomes the base for the next step, and the previous descriptor moves
        // into next.
        std::swap(at.fd, next.fd);
        sofar = sofar == QLatin1String("/") ? sofar + rest.first()
                                            : sofar + QLatin1Char('/') + rest.first();
    }
    // The caller receives the descriptor of the deepest folder and can look up the leaf inside
    // exactly the folder that was checked.
    std::swap(last->fd, at.fd);
    return places;
}

bool ownedBy(const struct stat& st, uint uid) {
    // A root-owned file or folder counts as the user's own.
    return st.st_uid == uid || st.st_uid == 0;
}

// Why the folders from the root to the one holding leaf let someone other
// than uid or root change what the tool is; empty when they don't.
QString placesRefusal(const QList<Place>& places, const struct stat& leaf, uint uid) {
    // Ownership is checked first, from the deepest folder up, so the message names the innermost
    // folder that belongs to a third user.
    for (auto it = places.crbegin(); it != places.crend(); ++it)
        if (!ownedBy(it->st, uid))
            return Tr("its folder %1 belongs to another user.").arg(it->path);
    for (qsizetype i = places.size() - 1; i >= 0; --i) {
        const struct stat& st = places[i].st;
        if (!(st.st_mode & (S_IWGRP | S_IWOTH)))
            continue;
        // Above the tool's own folder a shared folder with the sticky bit
        // is safe: nobody else may rename or remove what uid or root owns.
        const struct stat& child = i + 1 < places.size() ? places[i + 1].st : leaf;
        const bool own = i + 1 == places.size();
        // A writable folder is refused unless it is above the tool's own folder, has the sticky
        // bit and holds something owned by uid or root. So /tmp at 1777 holding a user-owned
        // folder passes, but a 1777 folder holding the tool itself does not.
        if (own || !(st.st_mode & S_ISVTX) || !ownedBy(child, uid))
            return Tr("other users can change its folder %1.").arg(places[i].path);
    }
    return {};
}

// Why the tool open in fd, named path, must not run for uid; empty when it may.
QString openToolRefusal(int fd, const QString& path, uint uid) {
    struct stat st {};
    // fstat works on an O_PATH descriptor; anything other than a regular file, such as a folder,
    // is refused here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return Tr("it can't be read.");
    if (!ownedBy(st, uid))
        return Tr("it belongs to another user.");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return Tr("other users can change it.");
    // Where the opened file lies now, by the kernel's account of the descriptor.
    const QString real = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
    // A target that is not an absolute path is refused before any folder is walked.
    if (real.isEmpty() || !real.startsWith(QLatin1Char('/')))
        return Tr("it can't be read.");
    Fd folder;
    const auto places = walk(QFileInfo(real).path(), &folder);
    if (!places)
        return Tr("its folder %1 can't be read.").arg(QFileInfo(real).path());
    if (QString why = placesRefusal(*places, st, uid); !why.isEmpty())
        return why;
    // The folders checked lead to the file that was opened.
    struct stat again {};
    // Looks the name up again inside the walked folder without following links; a different device
    // or inode means the checked folders no longer lead to the opened file.
    if (::fstatat(folder.fd, QFile::encodeName(QFileInfo(real).fileName()).constData(), &again,
                  AT_SYMLINK_NOFOLLOW) != 0 ||
        again.st_dev != st.st_dev || again.st_ino != st.st_ino)
        return Tr("it was replaced while it was checked.");
    // A link is judged by what it points to, and the folders that hold the link.
    const QString linkFolder = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    // Only a link whose folder differs from the target's has a second chain of folders to check;
    // the link itself is the leaf there, taken with AT_SYMLINK_NOFOLLOW.
    if (QFileInfo(path).isSymLink() && !linkFolder.isEmpty() &&
        linkFolder != QFileInfo(real).path()) {
        Fd f;
        const auto linkPlaces = walk(linkFolder, &f);
        struct stat link {};
        if (!linkPlaces ||
            ::fstatat(f.fd, QFile::encodeName(QFileInfo(path).fileName()).constData(), &link,
                      AT_SYMLINK_NOFOLLOW) != 0)
            return Tr("its folder %1 can't be read.").arg(linkFolder);
        if (QString why = placesRefusal(*linkPlaces, link, uid); !why.isEmpty())
            return why;
    }
    return {};
}
} // namespace

QString dfuToolRefusal(const QString& path, uint uid) {
    // Whoever may change the file, or rename another into its place in a
    // folder on its way, would run code as the user who flashes.
    QString why;
    // The PinnedTool returned here is discarded at once; only the reason is kept.
    PinnedTool::open(path, uid, &why);
    return why;
}

PinnedTool::~PinnedTool() {
    // A moved-from or refused tool holds -1 and closes nothing.
    if (fd_ >= 0)
        ::close(fd_);
}

// The source is left at -1, so only one object owns the descriptor.
PinnedTool::PinnedTool(PinnedTool&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PinnedTool& PinnedTool::operator=(PinnedTool&& other) noexcept {
    // Swapping hands this object's old descriptor to other, whose destructor closes it.
    std::swap(fd_, other.fd_);
    return *this;
}

PinnedTool PinnedTool::open(const QString& path, uint uid, QString* why) {
    PinnedTool tool;
    QString reason;
    // O_PATH with no O_NOFOLLOW follows links and needs no read permission; the descriptor only
    // pins the file.
    Fd fd(::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC));
    if (fd.fd < 0)
        reason = Tr("it can't be read.");
    else
        reason = openToolRefusal(fd.fd, path, uid);
    if (reason.isEmpty())
        std::swap(tool.fd_, fd.fd);
    if (why)
        *why = reason.isEmpty() ? QString() : Tr("%1 is not used: %2").arg(path, reason);
    return tool;
}

QString PinnedTool::program() const {
    // An exec of this name starts the inode held in fd_, whatever now lies at the original path.
    return fd_ < 0 ? QString() : QStringLiteral("/proc/self/fd/%1").arg(fd_);
}

int pinnedToolDescriptor(const QString& program) {
    static const QRegularExpression re(QStringLiteral("^/proc/self/fd/(\\d+)$"));
    const auto m = re.match(program);
    // Anchored, so "/proc/self/fd/7" gives 7 while "/proc/self/fd/7x" or a normal path gives -1.
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString dfuProgrammerPath(const QString& firmwareFolder, QStringList* passedOver,
                          const QString& installed) {
    QString folder = firmwareFolder;
    // A trailing "/" is added once: "fw" and "fw/" both give "fw/dfu-programmer".
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString beside = folder + QStringLiteral("dfu-programmer");
    // Only the copy in the firmware folder goes through dfuToolRefusal, checked for the effective
    // user id.
    if (!folder.isEmpty() && executableFile(beside)) {
        const QString why = dfuToolRefusal(beside, ::geteuid());
        if (why.isEmpty())
            return beside;
        qCWarning(lcDfu).noquote() << why;
        if (passedOver)
            *passedOver << why;
    }
    if (!installed.isEmpty() && executableFile(installed))
        return installed;
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("dfu-programmer"));
    // The bare name leaves the lookup to QProcess, whose start then fails when nothing is found.
    return onPath.isEmpty() ? QStringLiteral("dfu-programmer") : onPath;
}

QString dfuMinimumVersionText() {
    // Gives "0.7.2" for the minimum in the header.
    return QStringLiteral("%1.%2.%3")
        .arg(kDfuMinimumVersion[0])
        .arg(kDfuMinimumVersion[1])
        .arg(kDfuMinimumVersion[2]);
}

std::optional<QList<int>> parseDfuVersion(const QString& text) {
    // The first match in the text counts; the third number is optional, so "dfu-programmer 1.1"
    // gives {1, 1, 0}.
    static const QRegularExpression re(
        QStringLiteral("dfu-programmer\\s+(\\d+)\\.(\\d+)(?:\\.(\\d+))?"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return QList<int>{m.captured(1).toInt(), m.captured(2).toInt(),
                      m.captured(3).isEmpty() ? 0 : m.captured(3).toInt()};
}

QStringList parseDfuTargets(const QString& text) {
    // Headings end with a colon; everything else in the listing is a word.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList words;
    // "targets:\n atxmega32a4u" gives ["atxmega32a4u"].
    for (const QString& w : text.split(blanks, Qt::SkipEmptyParts))
        if (!w.endsWith(QLatin1Char(':')))
            words << w;
    return words;
}

namespace {
struct Captured {
    // started separates a tool that never ran from one that ran; finished is false when the run
    // was killed at the limit.
    bool started = false;
    bool finished = false;
    QString text;
    QString error;
};

// One short run with both channels together; bounded in time.
Captured capture(const QString& program, const QStringList& arguments, int timeoutMs) {
    Captured c;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    // A tool that is a script is read by its interpreter through the name.
    if (const int fd = pinnedToolDescriptor(program); fd >= 0)
        p.setChildProcessModifier([fd] { ::fcntl(fd, F_SETFD, 0); });
    p.start(program, arguments, QIODevice::ReadOnly);
    // Each wait has its own limit, so one call can take about twice timeoutMs plus the one second
    // after a kill.
    if (!p.waitForStarted(timeoutMs)) {
        c.error = p.errorString();
        return c;
    }
    c.started = true;
    c.finished = p.waitForFinished(timeoutMs);
    if (!c.finished) {
        p.kill();
        // The short wait after kill lets readAll still collect what the tool wrote before it was
        // killed.
        p.waitForFinished(1000);
    }
    c.text = QString::fromLocal8Bit(p.readAll());
    return c;
}
} // namespace

DfuToolCheck checkDfuTool(const QString& program, const QString& targetWord, int timeoutMs) {
    DfuToolCheck r;
    const QString needed = dfuMinimumVersionText();
    // The version is checked before targets, so an old tool is never asked for its targets.
    const Captured v = capture(program, {QStringLiteral("--version")}, timeoutMs);
    if (!v.started) {
        r.error = Tr("dfu-programmer could not be started: %1").arg(v.error) + QLatin1Char('\n') +
                  Tr("Version %1 or later is needed.").arg(needed);
        return r;
    }
    const auto version = parseDfuVersion(v.text);
    if (!version) {
        r.error = Tr("dfu-programmer did not tell its version; version %1 or later is needed.")
                      .arg(needed);
        return r;
    }
    const QList<int> minimum{kDfuMinimumVersion[0], kDfuMinimumVersion[1], kDfuMinimumVersion[2]};
    // Compares number by number: {0,7,1} is below {0,7,2} and refused, while {1,0,0} is not below
    // and passes.
    if (std::lexicographical_compare(version->begin(), version->end(), minimum.begin(),
                                     minimum.end())) {
        r.error = Tr("The installed dfu-programmer is version %1; version %2 or later is needed.")
                      .arg(QStringLiteral("%1.%2.%3")
                               .arg((*version)[0])
                               .arg((*version)[1])
                               .arg((*version)[2]),
                           needed);
        return r;
    }
    // Set only after the version passed, so a failed check may still carry the version text.
    r.version = QStringLiteral("%1.%2.%3").arg((*version)[0]).arg((*version)[1]).arg((*version)[2]);
    const Captured t = capture(program, {QStringLiteral("--targets")}, timeoutMs);
    // A targets run that fails to start or prints nothing gives no words and so ends in the target
    // error.
    if (!parseDfuTargets(t.text).contains(targetWord, Qt::CaseInsensitive)) {
        r.error = Tr("The installed dfu-programmer can't flash this device (it does not know the "
                     "target %1).")
                      .arg(targetWord);
        return r;
    }
    r.ok = true;
    return r;
}

QStringList dfuFlashArguments(const QString& target, const QString& flashImage) {
    // QProcess hands each list entry over as one argument, so an image path with blanks needs no
    // quoting.
    return {target,
            QStringLiteral("flash"),
            QStringLiteral("--force"),
            QStringLiteral("--suppress-bootloader-mem"),
            QStringLiteral("--suppress-validation"),
            flashImage};
}

QStringList dfuEepromArguments(const QString& target, const QString& eepromImage) {
    // The same write as the flash run but with "--eeprom", and without
    // "--suppress-bootloader-mem".
    return {target,
            QStringLiteral("flash"),
            QStringLiteral("--force"),
            QStringLiteral("--eeprom"),
            QStringLiteral("--suppress-validation"),
            eepromImage};
}

QStringList dfuLaunchArguments(const QString& target) {
    return {target, QStringLiteral("launch"), QStringLiteral("--no-reset")};
}

QString commandLineText(const QString& program, const QStringList& arguments) {
    QStringList parts;
    for (const QString& a : QStringList{program} + arguments) {
        // An argument is quoted only when it is empty or has a blank, quotation mark, backslash or
        // semicolon: "/a b/x.hex" becomes "\"/a b/x.hex\"" and an empty argument becomes "".
        if (!a.isEmpty() && !a.contains(QRegularExpression(QStringLiteral("[\\s\"'\\\\;]"))))
            parts << a;
        else
            parts << QLatin1Char('"') +
                         QString(a)
                             .replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                             .replace(QLatin1Char('"'), QLatin1String("\\\"")) +
                         QLatin1Char('"');
    }
    return parts.join(QLatin1Char(' '));
}

DfuRunner::DfuRunner(QObject* parent) : QObject(parent) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setStandardInputFile(QProcess::nullDevice());
    process_.setChildProcessModifier([this] {
        occupyReservedDescriptors();
        // A tool that is a script is read by its interpreter through the name.
        if (toolFd_ >= 0)
            ::fcntl(toolFd_, F_SETFD, 0);
    });
    connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { readOutput(); });
    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus how) {
        // Output still buffered is handed on before running_ falls, so wait() returns only after
        // the last piece.
        readOutput();
        // A crash, including a kill at the limit, is recorded as -1.
        exitCode_ = how == QProcess::NormalExit ? code : -1;
        running_ = false;
    });
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
        // Only a failed start clears running_ here; after other errors the finished signal still
        // follows.
        if (e == QProcess::FailedToStart)
            running_ = false;
    });
}

DfuRunner::~DfuRunner() {
    // A launch still running brings the device out of its bootloader: let it end.
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
}

void DfuRunner::run(const QString& program, const QStringList& arguments) {
    if (running_ || process_.state() != QProcess::NotRunning)
        throw std::runtime_error(
            Tr("dfu-programmer is still running; the next run can't start.").toStdString());
    exitCode_ = -1;
    // Clears a carriage return left over from the last run, so it cannot split the first byte of
    // this one.
    lines_.reset();
    running_ = true;
    toolFd_ = pinnedToolDescriptor(program);
    process_.start(program, arguments, QIODevice::ReadOnly);
    // On a failed start running_ is cleared before the throw, so idle() is true and the next run()
    // is not refused.
    if (!process_.waitForStarted(10000)) {
        running_ = false;
        const QString why = process_.errorString();
        process_.kill();
        throw std::runtime_error(
            Tr("dfu-programmer could not be started: %1").arg(why).toStdString());
    }
}

int DfuRunner::wait(int limitMs) {
    // Reset at every wait, so killedAtLimit() reports only this wait.
    killedAtLimit_ = false;
    if (!running_)
        return exitCode_;
    QEventLoop loop;
    const auto done = connect(&process_, &QProcess::finished, &loop, &QEventLoop::quit);
    // Connected after the constructor's handler, which Qt calls first, so running_ is already
    // false for a failed start.
    const auto failed = connect(&process_, &QProcess::errorOccurred, &loop, [this, &loop] {
        if (!running_)
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    // A tool that hangs is ended; its finished signal then ends the wait.
    connect(&limit, &QTimer::timeout, &process_, [this] {
        killedAtLimit_ = true;
        process_.kill();
    });
    // A negative limit starts no timer and waits until the run ends.
    if (limitMs >= 0)
        limit.start(limitMs);
    if (running_)
        loop.exec();
    // The loop is local, so its connections are removed before it goes; the timer's connection
    // ends with the timer.
    disconnect(done);
    disconnect(failed);
    return exitCode_;
}

void DfuRunner::readOutput() {
    const QByteArray bytes = process_.readAllStandardOutput();
    // An empty read hands nothing on and leaves the line state as it was.
    if (!bytes.isEmpty())
        lines_.feed(bytes, onRead);
}

void DfuOutputLines::reset() {
    atLineStart_ = true;
    pendingCr_ = false;
}

void DfuOutputLines::feed(
    const QByteArray& bytes,
    const std::function<void(const QString& piece, bool startsOnNewLine)>& onRead) {
    QString piece;
    bool pieceStartsLine = false;
    // Hands the gathered text on with the flag it got when its first character came.
    auto flush = [&] {
        if (!piece.isEmpty() && onRead)
            onRead(piece, pieceStartsLine);
        piece.clear();
    };
    auto endLine = [&] {
        // A line ending with no text on a fresh line is reported as an empty piece that starts a
        // line: "\n\n" gives two.
        if (piece.isEmpty() && atLineStart_ && onRead)
            onRead(QString(), true); // an empty line
        flush();
        atLineStart_ = true;
    };
    for (const char ch : bytes) {
        // A carriage return not followed by a line feed also starts a new line.
        if (pendingCr_ && ch != '\n')
            endLine();
        pendingCr_ = false;
        if (ch == '\r') {
            pendingCr_ = true;
        } else if (ch == '\n') {
            endLine();
        } else if (ch == '\b') {
            // Only text not yet handed on can be taken back; a backspace at the start of a chunk
            // is dropped.
            if (!piece.isEmpty()) {
                piece.chop(1);
                // Taking back all of a new line's text leaves it at its start.
                if (piece.isEmpty() && pieceStartsLine)
                    atLineStart_ = true;
            }
        } else {
            if (piece.isEmpty())
                pieceStartsLine = atLineStart_;
            // Each byte becomes one Latin-1 character; there is no multibyte decoding.
            piece += ch == '\t' ? QLatin1Char(' ') : QChar::fromLatin1(ch);
            atLineStart_ = false;
        }
    }
    // Unfinished text is handed on at the end of each chunk. atLineStart_ stays false, so "ab"
    // then "cd" give "ab" starting a line and "cd" continuing it.
    flush();
}
