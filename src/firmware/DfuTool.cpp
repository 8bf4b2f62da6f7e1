#include "firmware/DfuTool.h"

#include "core/ChildDescriptors.h"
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
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcDfu, "qv.dfu")

QString ControllerTargetNames(TController controller) {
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
    return {};
}

QString installedDfuProgrammer() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../lib/qvmobil-configurator/dfu-programmer"));
}

namespace {
bool executableFile(const QString& path) {
    const QFileInfo fi(path);
    return fi.isFile() && fi.isExecutable();
}

// Owner and mode of what the path names, links followed; nothing when it can't be read.
std::optional<struct stat> statOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}
} // namespace

QString dfuToolRefusal(const QString& path, uint uid) {
    // Whoever may change the file, or rename another into its place in the
    // folder, would run code as the user who flashes.
    auto check = [uid](const QString& p, bool folder) -> QString {
        const auto st = statOf(p);
        if (!st)
            return folder ? Tr("its folder %1 can't be read.").arg(p) : Tr("it can't be read.");
        if (st->st_uid != uid && st->st_uid != 0)
            return folder ? Tr("its folder %1 belongs to another user.").arg(p)
                          : Tr("it belongs to another user.");
        if (st->st_mode & (S_IWGRP | S_IWOTH))
            return folder ? Tr("other users can change its folder %1.").arg(p)
                          : Tr("other users can change it.");
        return QString();
    };
    QStringList places{QFileInfo(path).absolutePath()};
    // A link is judged by what it points to, and the folder that holds that.
    const QString target = QFileInfo(path).canonicalFilePath();
    if (!target.isEmpty() && target != QFileInfo(path).absoluteFilePath())
        places << QFileInfo(target).absolutePath();
    QString why = check(target.isEmpty() ? path : target, false);
    for (const QString& place : places)
        if (why.isEmpty())
            why = check(place, true);
    return why.isEmpty() ? QString() : Tr("%1 is not used: %2").arg(path, why);
}

QString dfuProgrammerPath(const QString& firmwareFolder, QStringList* passedOver,
                          const QString& installed) {
    QString folder = firmwareFolder;
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    const QString beside = folder + QStringLiteral("dfu-programmer");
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
    return onPath.isEmpty() ? QStringLiteral("dfu-programmer") : onPath;
}

QString dfuMinimumVersionText() {
    return QStringLiteral("%1.%2.%3")
        .arg(kDfuMinimumVersion[0])
        .arg(kDfuMinimumVersion[1])
        .arg(kDfuMinimumVersion[2]);
}

std::optional<QList<int>> parseDfuVersion(const QString& text) {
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
    for (const QString& w : text.split(blanks, Qt::SkipEmptyParts))
        if (!w.endsWith(QLatin1Char(':')))
            words << w;
    return words;
}

namespace {
struct Captured {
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
    p.start(program, arguments, QIODevice::ReadOnly);
    if (!p.waitForStarted(timeoutMs)) {
        c.error = p.errorString();
        return c;
    }
    c.started = true;
    c.finished = p.waitForFinished(timeoutMs);
    if (!c.finished) {
        p.kill();
        p.waitForFinished(1000);
    }
    c.text = QString::fromLocal8Bit(p.readAll());
    return c;
}
} // namespace

DfuToolCheck checkDfuTool(const QString& program, const QString& targetWord, int timeoutMs) {
    DfuToolCheck r;
    const QString needed = dfuMinimumVersionText();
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
    r.version = QStringLiteral("%1.%2.%3").arg((*version)[0]).arg((*version)[1]).arg((*version)[2]);
    const Captured t = capture(program, {QStringLiteral("--targets")}, timeoutMs);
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
    return {target,
            QStringLiteral("flash"),
            QStringLiteral("--force"),
            QStringLiteral("--suppress-bootloader-mem"),
            QStringLiteral("--suppress-validation"),
            flashImage};
}

QStringList dfuEepromArguments(const QString& target, const QString& eepromImage) {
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
    process_.setChildProcessModifier([] { occupyReservedDescriptors(); });
    connect(&process_, &QProcess::readyReadStandardOutput, this, [this] { readOutput(); });
    connect(&process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus how) {
        readOutput();
        exitCode_ = how == QProcess::NormalExit ? code : -1;
        running_ = false;
    });
    connect(&process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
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
    lines_.reset();
    running_ = true;
    process_.start(program, arguments, QIODevice::ReadOnly);
    if (!process_.waitForStarted(10000)) {
        running_ = false;
        const QString why = process_.errorString();
        process_.kill();
        throw std::runtime_error(
            Tr("dfu-programmer could not be started: %1").arg(why).toStdString());
    }
}

int DfuRunner::wait(int limitMs) {
    killedAtLimit_ = false;
    if (!running_)
        return exitCode_;
    QEventLoop loop;
    const auto done = connect(&process_, &QProcess::finished, &loop, &QEventLoop::quit);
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
    if (limitMs >= 0)
        limit.start(limitMs);
    if (running_)
        loop.exec();
    disconnect(done);
    disconnect(failed);
    return exitCode_;
}

void DfuRunner::readOutput() {
    const QByteArray bytes = process_.readAllStandardOutput();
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
    auto flush = [&] {
        if (!piece.isEmpty() && onRead)
            onRead(piece, pieceStartsLine);
        piece.clear();
    };
    auto endLine = [&] {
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
            if (!piece.isEmpty()) {
                piece.chop(1);
                // Taking back all of a new line's text leaves it at its start.
                if (piece.isEmpty() && pieceStartsLine)
                    atLineStart_ = true;
            }
        } else {
            if (piece.isEmpty())
                pieceStartsLine = atLineStart_;
            piece += ch == '\t' ? QLatin1Char(' ') : QChar::fromLatin1(ch);
            atLineStart_ = false;
        }
    }
    flush();
}
