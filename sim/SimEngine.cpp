/*
 * Turns bytes from the host into simulated device replies. receive runs a per-byte frame parser
 * (Idle, Stray, Star, Args), finishFrame hands each complete frame to execute, and execute updates
 * SimState and builds the answer through reply, which applies the fault modes. Nothing is written
 * directly: each call returns SimAction values (Send, Pause, HangUp) for the caller to carry out
 * in order. The caller must call expire once deadline() has passed, because a half-received frame
 * is otherwise dropped only by the next receive. Each frame and decision goes through note, and
 * onStateChanged fires after the list, clock, infrared setting or a saved counter changes.
 */
#include "SimEngine.h"

#include <algorithm>

namespace {

constexpr char kPrefix = '*';
// The default list record is 10 serial bytes, 16 name bytes and 7 more bytes, which are always
// zero here.
constexpr int kRecordLength = 33;
constexpr int kMeaningful = 26; // serial and name field of a record
// This pause before a hang-up gives the host time to read the bytes sent before it.
constexpr int kGraceBeforeHangUpMs = 100;

// Argument bytes that follow the letter; the list write adds its records
// once the header has told how many.
qsizetype argumentCount(char letter) {
    // For 's' these are the count and record-length bytes, for 'u' the four clock bytes, and for
    // '{' the infrared code and enable bytes.
    switch (letter) {
    case 's':
        return 2;
    case 'u':
        return 4;
    case '{':
        return 2;
    default:
        return 0;
    }
}

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

// Printable ASCII is shown as itself and anything else as two hex digits; for example, byte 5
// gives "0x05".
QString letterText(char letter) {
    const auto b = static_cast<unsigned char>(letter);
    if (b >= 0x21 && b < 0x7F)
        return QString(QLatin1Char(letter));
    return QStringLiteral("0x") + QString::number(b, 16).toUpper().rightJustified(2, '0');
}

} // namespace

// Only Send payloads are joined, and pauses and hang-ups are skipped, giving the bytes as they
// appear on the wire.
QByteArray sentBytes(const SimActions& actions) {
    QByteArray out;
    for (const auto& a : actions)
        if (a.kind == SimAction::Send)
            out += a.bytes;
    return out;
}

SimEngine::SimEngine(SimDevice device, SimFaults faults)
    : device_(std::move(device)), faults_(faults) {}

void SimEngine::clearHistory() {
    received_.clear();
    frames_.clear();
    log_.clear();
}

void SimEngine::note(const QString& event) {
    if (keepHistory)
        log_.append(event);
    if (onLog)
        onLog(event);
}

void SimEngine::changed() {
    if (onStateChanged)
        onStateChanged(state_);
}

// Only a frame in progress has a deadline. It is measured from the last byte received, not from
// the start of the frame.
std::optional<qint64> SimEngine::deadline() const {
    if (parse_ == Parse::Idle)
        return std::nullopt;
    return lastByteMs_ + frameTimeoutMs;
}

SimActions SimEngine::receive(QByteArrayView bytes, qint64 nowMs) {
    SimActions actions;
    // An empty read neither ends a stale frame nor restarts the timer.
    if (bytes.isEmpty())
        return actions;
    // A pause longer than the frame time-out ends the frame before the new bytes.
    if (const auto d = deadline(); d && nowMs >= *d)
        actions += expire(nowMs);
    if (keepHistory)
        received_.append(bytes);
    // This is set after the expire check, so that check still uses the time of the previous byte.
    lastByteMs_ = nowMs;
    for (char b : bytes) {
        switch (parse_) {
        case Parse::Idle:
            // Bytes that do not start with the prefix are collected as stray until a prefix
            // arrives or the time runs out.
            frame_ = QByteArray(1, b);
            parse_ = b == kPrefix ? Parse::Star : Parse::Stray;
            break;
        case Parse::Stray:
            if (b == kPrefix) {
                dropFrame(nullptr);
                frame_ = QByteArray(1, b);
                parse_ = Parse::Star;
            } else {
                frame_.append(b);
            }
            break;
        case Parse::Star:
            if (b == kPrefix) {
                // A lone prefix: the next one starts the command.
                dropFrame(nullptr);
                frame_ = QByteArray(1, b);
                parse_ = Parse::Star;
                break;
            }
            frame_.append(b);
            // A letter with no arguments, including an unknown one, finishes at once. execute then
            // reports and ignores it if it is not supported.
            need_ = argumentCount(b);
            if (need_ == 0)
                actions += finishFrame();
            else
                parse_ = Parse::Args;
            break;
        case Parse::Args:
            frame_.append(b);
            // Inside arguments every byte is data, even '*'.
            if (--need_ > 0)
                break;
            // Once both 's' header bytes are in, need becomes count times length; for example, 3
            // records of 33 bytes wait for 99 more. A count or length of 0 finishes the frame at
            // once.
            if (frame_[1] == 's' && frame_.size() == 4) {
                need_ = qsizetype(quint8(frame_[2])) * quint8(frame_[3]);
                if (need_ > 0)
                    break;
            }
            actions += finishFrame();
            break;
        }
        // Pulled with half the records in: the list stays as it was.
        if (faults_.unplugMidWrite && parse_ == Parse::Args && frame_[1] == 's' &&
            frame_.size() > 4 && need_ <= qsizetype(quint8(frame_[2])) * quint8(frame_[3]) / 2) {
            // This fires once need falls to half the record bytes, for example after 50 of 99. The
            // frame never reaches takeList, and the rest of this read is discarded.
            dropFrame("unplugged mid-write");
            actions.append({SimAction::HangUp, {}, 0});
            return actions;
        }
    }
    return actions;
}

// Only drops the frame and never returns actions. Calling it before the deadline does nothing.
SimActions SimEngine::expire(qint64 nowMs) {
    const auto d = deadline();
    if (!d || nowMs < *d)
        return {};
    // Stray bytes get the generic note, while a cut 's' write and other cut commands are named in
    // the log.
    if (parse_ == Parse::Stray)
        dropFrame(nullptr);
    else if (frame_.size() >= 2 && frame_[1] == 's')
        dropFrame("incomplete list write");
    else
        dropFrame("incomplete command");
    return {};
}

void SimEngine::dropFrame(const char* why) {
    if (keepHistory)
        frames_.append(frame_);
    note(hex(frame_));
    note(why ? QString::fromLatin1(why) : QStringLiteral("ignored: not a command"));
    frame_.clear();
    parse_ = Parse::Idle;
}

// The parser is reset before execute, so the next byte always starts a new frame.
SimActions SimEngine::finishFrame() {
    const QByteArray frame = frame_;
    frame_.clear();
    parse_ = Parse::Idle;
    if (keepHistory)
        frames_.append(frame);
    note(hex(frame));
    return execute(frame);
}

SimActions SimEngine::execute(const QByteArray& frame) {
    const char letter = frame[1];
    // After *U every frame, *D included, is logged and ignored.
    if (state_.bootloader) {
        note(QStringLiteral("ignored: in bootloader"));
        return {};
    }
    if (!device_.supports(letter)) {
        // A letter that some other model knows is reported differently from a letter no model
        // knows.
        const QString known = QStringLiteral("DVrsu|{}XU");
        note(known.contains(QLatin1Char(letter))
                 ? QStringLiteral("ignored: %1 does not know *%2")
                       .arg(modelName(device_.model), letterText(letter))
                 : QStringLiteral("ignored: unknown command *%1").arg(letterText(letter)));
        return {};
    }
    const QByteArray args = frame.mid(2);
    switch (letter) {
    case 'D': {
        // identifyCount drives the version0 fault. It is not saved and does not call changed().
        ++state_.identifyCount;
        const QByteArray& text = device_.idText;
        // The third argument is where a cut reply stops: the echo plus half the text, so a
        // 20-character text is cut after 12 bytes.
        return reply(letter, text + "\r\n", 2 + text.size() / 2);
    }
    case 'V': {
        if (faults_.noVEcho)
            return {};
        QByteArray line = device_.versionLine;
        const int v0 = faults_.version0Openings;
        // With version0:2, the first two *D (identifyCount 1 and 2) give "0000". A *V before any
        // *D does too, since the count is still 0. version0 takes precedence over short-version.
        if (v0 < 0 || (v0 > 0 && state_.identifyCount <= v0))
            line = "0000";
        else if (faults_.shortVersion)
            line = "01";
        return reply(letter, line + "\r\n", 2 + line.size() / 2);
    }
    case 'r': {
        qsizetype cutAt = 0;
        const QByteArray body = listReplyBody(cutAt);
        return reply(letter, body, cutAt);
    }
    case 's':
        takeList(frame);
        return {};
    case 'u': {
        // The argument bytes are little-endian: 01 00 00 80 gives 0x80000001, stored as a negative
        // qint32.
        const auto v = qint32(quint32(quint8(args[0])) | quint32(quint8(args[1])) << 8 |
                              quint32(quint8(args[2])) << 16 | quint32(quint8(args[3])) << 24);
        state_.clock = v;
        note(QStringLiteral("clock set %1").arg(v));
        changed();
        return {};
    }
    case '|': {
        QByteArray body;
        body.append(char(state_.irCode)).append(char(state_.irEnable));
        // A cut stops after the echo and the code byte.
        return reply(letter, body, 3);
    }
    case '{':
        state_.irCode = quint8(args[0]);
        state_.irEnable = quint8(args[1]);
        note(QStringLiteral("ir set %1").arg(hex(args)));
        changed();
        return {};
    case '}':
        state_.irCode = 0x0C;
        state_.irEnable = 0x01;
        ++state_.resetCount;
        note(QStringLiteral("reset"));
        changed();
        return {};
    case 'X':
        ++state_.findCount;
        note(QStringLiteral("find"));
        changed();
        return {};
    case 'U':
        ++state_.bootloaderCount;
        state_.bootloader = true;
        note(QStringLiteral("bootloader"));
        changed();
        return {};
    default:
        return {};
    }
}

QByteArray SimEngine::listReplyBody(qsizetype& cutAt) const {
    const int length = faults_.listRecordLength > 0 ? faults_.listRecordLength : kRecordLength;
    // The count travels in one byte; the device holds no more than that.
    const auto entries = state_.list.mid(0, 255);
    QByteArray body;
    body.append(char(entries.size())).append(char(length));
    for (const auto& e : entries) {
        // Each record is the serial (10 bytes) and the name (16 bytes), zero-padded, then cut or
        // padded to length. Bytes past 26 are always zero, so length 20 keeps only 10 name bytes.
        QByteArray record = e.serial.left(10).leftJustified(10, '\0');
        record += e.name.left(16).leftJustified(16, '\0');
        record = record.left(std::min(length, kMeaningful)).leftJustified(length, '\0');
        body += record;
    }
    // Cut after half the records; with fewer than two, inside the header.
    cutAt = 2 + 2 + (entries.size() / 2) * length;
    if (entries.size() < 2)
        cutAt = 3;
    return body;
}

void SimEngine::takeList(const QByteArray& frame) {
    // receive has already read this header and waited for count*length more bytes, so every record
    // slice lies within the frame.
    const int count = quint8(frame[2]);
    const int length = quint8(frame[3]);
    QList<SimListEntry> list;
    for (int i = 0; i < count; ++i) {
        const QByteArray record = frame.mid(4 + qsizetype(i) * length, length);
        // A record shorter than 26 bytes is zero-padded and a longer one keeps only serial and
        // name, so length 20 leaves a 10-byte name.
        const QByteArray meaningful = record.left(kMeaningful).leftJustified(kMeaningful, '\0');
        QByteArray name = meaningful.mid(10, 16);
        // The name ends at its first zero byte, so stored names hold no zero byte.
        if (const auto zero = name.indexOf('\0'); zero >= 0)
            name.truncate(zero);
        list.append({meaningful.left(10), name});
    }
    if (faults_.dropRecord && !list.isEmpty()) {
        list.removeLast();
        note(QStringLiteral("last record dropped"));
    }
    state_.list = list;
    // listTaken_ is never cleared here, and the silent-after-write check in reply depends on it.
    listTaken_ = true;
    note(length == kRecordLength
             ? QStringLiteral("list written: %1 entries").arg(count)
             : QStringLiteral("list written: %1 entries of %2 bytes").arg(count).arg(length));
    changed();
}

SimActions SimEngine::reply(char letter, const QByteArray& body, qsizetype cutAt) {
    // These checks come before any bytes are built, so the silent faults suppress even the echo
    // and win over every other fault.
    if (faults_.silent || (letter == 'r' && faults_.silentAfterWrite && listTaken_))
        return {};
    QByteArray bytes;
    bytes.append(kPrefix).append(letter);
    if (faults_.garbage) {
        // Nothing the link could take for an echo or a line end.
        bytes.clear();
        std::uniform_int_distribution<int> byte(0, 255);
        while (bytes.size() < 16) {
            const char b = char(byte(random_));
            if (b != kPrefix && b != '\r' && b != '\n')
                bytes.append(b);
        }
    } else if (faults_.flood) {
        bytes.clear();
        std::uniform_int_distribution<int> byte(0, 255);
        // Unlike garbage, flood bytes may include the prefix and line ends.
        while (bytes.size() < 8192)
            bytes.append(char(byte(random_)));
    } else if (faults_.echoOnly || (letter == 'r' && faults_.silentAfterEcho)) {
        // the echo alone
    } else {
        bytes += body;
    }
    // Doubling comes before the cut, so cutAt counts into the doubled bytes.
    if (faults_.twice)
        bytes += QByteArray(bytes);
    const bool cut = faults_.cutReply || faults_.unplugMidReply;
    if (cut)
        bytes.truncate(std::clamp<qsizetype>(cutAt, 1, std::max<qsizetype>(1, bytes.size() - 1)));

    SimActions actions;
    if (faults_.slowMs > 0) {
        // There is one Send per byte, with a Pause between two bytes and none before the first or
        // after the last.
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (i > 0)
                actions.append({SimAction::Pause, {}, faults_.slowMs});
            actions.append({SimAction::Send, bytes.mid(i, 1), 0});
        }
    } else if (!bytes.isEmpty()) {
        actions.append({SimAction::Send, bytes, 0});
    }
    if (faults_.unplugMidReply) {
        // A hang-up discards what the tty still buffers: give the program a
        // moment to take the bytes before the cut, so tests see them for sure.
        actions.append({SimAction::Pause, {}, kGraceBeforeHangUpMs});
        actions.append({SimAction::HangUp, {}, 0});
    }
    return actions;
}
