/*
 * Builds and converts the simulated device's data: Windows-1252 name bytes, the 23-character
 * serial text, version lines, fault modes parsed from command-line text, and the JSON list and
 * state files. A name is encoded with toCp1252 and cut to 16 bytes before it enters a
 * SimListEntry, and is decoded with fromCp1252 for display or JSON. List files are read as UTF-8,
 * or as Windows-1252 when the bytes are not valid UTF-8. listFromJson then checks them entry by
 * entry and leaves the caller's list untouched on any error. saveStateFile and loadStateFile use
 * the same JSON keys, so a saved state loads back.
 */
#include "SimDevice.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <array>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// 0x80..0x9F of Windows-1252; the five unassigned bytes map to the C1
// controls of the same value, so every byte survives a round trip.
constexpr std::array<char16_t, 32> kCp1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Encoding happens before cutting, so the 16-byte limit counts encoded bytes. Each UTF-16 unit
// becomes one byte, so a 20-character name keeps its first 16 characters.
QByteArray nameBytes(const QString& name) {
    return toCp1252(name).left(16);
}

// value is written only when text parses as an int within [min, max], bounds included. For
// example, parseInt("0", 1, 255, v) returns false and leaves v as it was.
bool parseInt(const QString& text, int min, int max, int& value) {
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max)
        return false;
    value = v;
    return true;
}

std::string utf8(const QString& s) {
    return s.toStdString();
}
QString qstr(const std::string& s) {
    return QString::fromStdString(s);
}

// On an open failure, error gets the path and Qt's reason, and bytes is left unchanged.
bool readFile(const QString& path, QByteArray& bytes, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    bytes = file.readAll();
    return true;
}

// List files written by the configurator are Windows-1252; hand-made ones UTF-8.
QByteArray asUtf8(const QByteArray& bytes) {
    // Stateless decoding of the whole buffer sets hasError on any invalid UTF-8 sequence. The
    // decoded text is not used; only the error flag matters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    // Valid UTF-8 is returned as it is, so a pure ASCII file never takes the Windows-1252 path.
    if (!decoder.hasError())
        return bytes;
    // Otherwise each byte is mapped through fromCp1252 and re-encoded. For example, the single
    // byte 0xE4 becomes the two UTF-8 bytes C3 A4.
    return fromCp1252(bytes).toUtf8();
}

// A string gives its contents and null gives an empty QString. Any other value gives its compact
// JSON text, so an ID written as a number still reaches serialFromText, and a Name of 42 becomes
// "42".
QString jsonText(const json& v) {
    if (v.is_string())
        return qstr(v.get<std::string>());
    if (v.is_null())
        return {};
    return qstr(v.dump());
}

bool listFromJson(const json& array, QList<SimListEntry>& list, QString& error) {
    if (!array.is_array()) {
        error = QStringLiteral("the list is not a JSON array");
        return false;
    }
    // This is checked before any entry is parsed, because the list reply carries the count in one
    // byte.
    if (array.size() > 255) {
        error = QStringLiteral("a receiver holds at most 255 transmitters, the list has %1")
                    .arg(array.size());
        return false;
    }
    // Entries go into a local list, so the caller's list is replaced only after every entry has
    // passed.
    QList<SimListEntry> result;
    int index = 0;
    for (const auto& item : array) {
        ++index;
        if (!item.is_object()) {
            error = QStringLiteral("entry %1 is not an object").arg(index);
            return false;
        }
        // A missing ID gives an empty string, which fails the 23-character check in
        // serialFromText.
        const QString id = item.contains("ID") ? jsonText(item["ID"]) : QString();
        const auto serial = serialFromText(id);
        if (!serial) {
            error = QStringLiteral("entry %1: \"%2\" is not a transmitter ID like "
                                   "0123456789:ABCD:EF00:11")
                        .arg(index)
                        .arg(id);
            return false;
        }
        // A missing or null Name gives an empty name, which is accepted.
        const QString name = item.contains("Name") ? jsonText(item["Name"]) : QString();
        // A name longer than 16 encoded bytes is cut, not rejected.
        result.append({*serial, nameBytes(name)});
    }
    list = result;
    return true;
}

// Names are decoded from Windows-1252 and written as UTF-8, so loadListFile reads them back
// through its UTF-8 path.
json listToJson(const QList<SimListEntry>& list) {
    json array = json::array();
    for (const auto& e : list)
        array.push_back({{"Name", utf8(e.nameText())}, {"ID", utf8(e.serialText())}});
    return array;
}

} // namespace

SimListEntry SimListEntry::make(const QString& serialText, const QString& name) {
    return {serialFromText(serialText).value_or(QByteArray(10, '\0')), nameBytes(name)};
}

QString SimListEntry::serialText() const {
    return serialToText(serial);
}
QString SimListEntry::nameText() const {
    return fromCp1252(name);
}

SimDevice SimDevice::forModel(TDeviceEnum model) {
    return {model, defaultIdText(model), versionLineFor(1, 34)};
}

// A letter outside the switch is refused on every model, and so is a lowercase 'd' or 'v'.
bool SimDevice::supports(char letter) const {
    switch (letter) {
    case 'D':
    case 'V':
    case 'X':
    case 'U':
        return true;
    case 'r':
    case 's':
    case 'u':
        return model == TDeviceEnum::deQB5;
    case '|':
    case '{':
        return model == TDeviceEnum::deQA5;
    case '}':
        // '}' is accepted by both QA5 and QB5, but not by the other models.
        return model == TDeviceEnum::deQA5 || model == TDeviceEnum::deQB5;
    default:
        return false;
    }
}

QString SimState::summary() const {
    QStringList entries;
    for (const auto& e : list)
        entries << e.nameText() + QLatin1Char('@') + e.serialText();
    // irCode and irEnable become two uppercase hex pairs; for example, 0x0C and 0x01 give "0C01".
    const QString ir = QString::fromLatin1(
        QByteArray().append(char(irCode)).append(char(irEnable)).toHex().toUpper());
    // The first three placeholders are filled in one call, and the chained calls fill %4, %5 and
    // %6 in turn. An unset clock prints as '-'.
    return QStringLiteral("list=[%1] ir=%2 clock=%3 resets=%4 finds=%5 boot=%6")
        .arg(entries.join(QLatin1Char(',')), ir,
             clock ? QString::number(*clock) : QStringLiteral("-"))
        .arg(resetCount)
        .arg(findCount)
        .arg(bootloaderCount);
}

// This is true exactly when names() lists at least one mode, so a fault missing from names() would
// not count here.
bool SimFaults::any() const {
    return !names().isEmpty();
}

// Each entry uses the spelling applyFault parses, so feeding the entries back sets the same
// faults. The order follows faultModeNames.
QStringList SimFaults::names() const {
    QStringList n;
    if (silent)
        n << QStringLiteral("silent");
    if (echoOnly)
        n << QStringLiteral("echo-only");
    if (noVEcho)
        n << QStringLiteral("no-v-echo");
    // -1 means every opening and is written without a value; a positive count is written as
    // "version0:N", which applyFault reads back.
    if (version0Openings < 0)
        n << QStringLiteral("version0");
    else if (version0Openings > 0)
        n << QStringLiteral("version0:%1").arg(version0Openings);
    if (garbage)
        n << QStringLiteral("garbage");
    if (shortVersion)
        n << QStringLiteral("short-version");
    if (cutReply)
        n << QStringLiteral("cut-reply");
    if (slowMs > 0)
        n << QStringLiteral("slow:%1").arg(slowMs);
    if (unplugMidReply)
        n << QStringLiteral("unplug-mid-reply");
    if (listRecordLength > 0)
        n << QStringLiteral("list-record-length:%1").arg(listRecordLength);
    if (silentAfterEcho)
        n << QStringLiteral("silent-after-echo");
    if (flood)
        n << QStringLiteral("flood");
    if (twice)
        n << QStringLiteral("twice");
    if (dropRecord)
        n << QStringLiteral("drop-record");
    if (unplugMidWrite)
        n << QStringLiteral("unplug-mid-write");
    if (silentAfterWrite)
        n << QStringLiteral("silent-after-write");
    return n;
}

bool applyFault(SimFaults& faults, const QString& mode, QString* error) {
    // name is the text before the first colon and arg is everything after it, both trimmed. For
    // example, "slow: 20" gives name "slow" and arg "20". hasArg is true even for "silent:" with
    // an empty value.
    const QString name = mode.section(QLatin1Char(':'), 0, 0).trimmed();
    const bool hasArg = mode.contains(QLatin1Char(':'));
    const QString arg = mode.section(QLatin1Char(':'), 1).trimmed();
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // A flag refuses any colon, even one with an empty value. A flag is only ever set here, never
    // cleared.
    auto flag = [&](bool& f) {
        if (hasArg)
            return fail(QStringLiteral("fault \"%1\" takes no value").arg(name));
        f = true;
        return true;
    };
    // Names are matched case-sensitively, so "Silent" counts as unknown.
    if (name == QLatin1String("silent"))
        return flag(faults.silent);
    if (name == QLatin1String("echo-only"))
        return flag(faults.echoOnly);
    if (name == QLatin1String("no-v-echo"))
        return flag(faults.noVEcho);
    if (name == QLatin1String("garbage"))
        return flag(faults.garbage);
    if (name == QLatin1String("short-version"))
        return flag(faults.shortVersion);
    if (name == QLatin1String("cut-reply"))
        return flag(faults.cutReply);
    if (name == QLatin1String("unplug-mid-reply"))
        return flag(faults.unplugMidReply);
    if (name == QLatin1String("silent-after-echo"))
        return flag(faults.silentAfterEcho);
    if (name == QLatin1String("flood"))
        return flag(faults.flood);
    if (name == QLatin1String("twice"))
        return flag(faults.twice);
    if (name == QLatin1String("drop-record"))
        return flag(faults.dropRecord);
    if (name == QLatin1String("unplug-mid-write"))
        return flag(faults.unplugMidWrite);
    if (name == QLatin1String("silent-after-write"))
        return flag(faults.silentAfterWrite);
    // Without a value, version0 applies to every opening (-1). With a value, it needs a count from
    // 1 to 1000000.
    if (name == QLatin1String("version0")) {
        if (!hasArg) {
            faults.version0Openings = -1;
            return true;
        }
        // On failure parseInt leaves the field as it was, so a bad value does not undo an earlier
        // version0.
        if (!parseInt(arg, 1, 1000000, faults.version0Openings))
            return fail(
                QStringLiteral("version0:K needs a count of 1 or more, not \"%1\"").arg(arg));
        return true;
    }
    // slow needs a value. Without a colon, arg is empty, toInt fails and the fault is refused;
    // list-record-length behaves the same way.
    if (name == QLatin1String("slow")) {
        if (!parseInt(arg, 1, 60000, faults.slowMs))
            return fail(
                QStringLiteral("slow:MS needs milliseconds from 1 to 60000, not \"%1\"").arg(arg));
        return true;
    }
    if (name == QLatin1String("list-record-length")) {
        if (!parseInt(arg, 1, 255, faults.listRecordLength))
            return fail(QStringLiteral("list-record-length:L needs a length from 1 to 255, not "
                                       "\"%1\"")
                            .arg(arg));
        return true;
    }
    // The message quotes the whole mode text, value included.
    return fail(QStringLiteral("unknown fault \"%1\"; known: %2")
                    .arg(mode, faultModeNames().join(QLatin1String(", "))));
}

QStringList faultModeNames() {
    return {QStringLiteral("silent"),
            QStringLiteral("echo-only"),
            QStringLiteral("no-v-echo"),
            QStringLiteral("version0[:K]"),
            QStringLiteral("garbage"),
            QStringLiteral("short-version"),
            QStringLiteral("cut-reply"),
            QStringLiteral("slow:MS"),
            QStringLiteral("unplug-mid-reply"),
            QStringLiteral("list-record-length:L"),
            QStringLiteral("silent-after-echo"),
            QStringLiteral("flood"),
            QStringLiteral("twice"),
            QStringLiteral("drop-record"),
            QStringLiteral("unplug-mid-write"),
            QStringLiteral("silent-after-write")};
}

QByteArray defaultIdText(TDeviceEnum model) {
    switch (model) {
    case TDeviceEnum::deQA5:
        return "Quorvan Mobil TX QA5";
    case TDeviceEnum::deQB5:
        return "Quorvan Mobil RX QB5";
    case TDeviceEnum::deQC5:
        return "Quorvan Mobil Repeater QC5";
    case TDeviceEnum::deQD5:
        return "Quorvan QD5";
    // Any other model gets an empty identification text.
    default:
        return {};
    }
}

QByteArray versionLineFor(int major, int minor) {
    // major must fit one hex digit and minor two, so every non-empty line is four characters long.
    if (major < 0 || major > 15 || minor < 0 || minor > 255)
        return {};
    // major is printed with width 1 and minor is zero-padded to two digits, then the result is
    // uppercased. For example, 2.5 gives "0205" and 0.10 gives "000A".
    return QStringLiteral("0%1%2")
        .arg(major, 1, 16)
        .arg(minor, 2, 16, QLatin1Char('0'))
        .toUpper()
        .toLatin1();
}

std::optional<QByteArray> serialFromText(const QString& text) {
    // These are the start offsets of the ten hex pairs in "0123456789:ABCD:EF00:11". Five pairs
    // come before the colon at 10, then pairs start at 11 and 13, then at 16 and 18 after the
    // colon at 15, then at 21 after the colon at 20.
    static constexpr std::array<int, 10> kPairs{0, 2, 4, 6, 8, 11, 13, 16, 18, 21};
    if (text.size() != 23)
        return std::nullopt;
    QByteArray bytes;
    for (int at : kPairs) {
        bool ok = false;
        const uint v = text.mid(at, 2).toUInt(&ok, 16);
        // Both characters must also be letters or digits, so a pair such as " A" or "+A" cannot
        // get through the number parse. A non-hex letter such as 'G' still fails toUInt.
        if (!ok || !text[at].isLetterOrNumber() || !text[at + 1].isLetterOrNumber())
            return std::nullopt;
        // Two hex digits are at most 0xFF, so each pair fits one byte.
        bytes.append(char(v));
    }
    return bytes;
}

QString serialToText(const QByteArray& serial) {
    // Only the first 10 bytes count. A shorter serial comes back as plain hex without colons; for
    // example, 3 bytes give "0A0B0C".
    const QString hex = QString::fromLatin1(serial.left(10).toHex().toUpper());
    if (hex.size() != 20)
        return hex;
    // The 20 hex digits are split as 10+4+4+2, the inverse of serialFromText.
    return hex.left(10) + QLatin1Char(':') + hex.mid(10, 4) + QLatin1Char(':') + hex.mid(14, 4) +
           QLatin1Char(':') + hex.mid(18, 2);
}

QByteArray toCp1252(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // ASCII and U+00A0..U+00FF have the same byte value in Windows-1252.
        if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
            out.append(char(u));
            continue;
        }
        // Other characters are looked up in the table, and a hit's index plus 0x80 is the byte. A
        // character not in the table, including each half of a surrogate pair, becomes '?'.
        char b = '?';
        for (size_t i = 0; i < kCp1252High.size(); ++i)
            if (kCp1252High[i] == u)
                b = char(0x80 + i);
        out.append(b);
    }
    return out;
}

QString fromCp1252(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes 0x80..0x9F go through the table. Every other byte, zero included, maps to the code
        // point of the same value.
        out.append(b >= 0x80 && b < 0xA0 ? QChar(kCp1252High[b - 0x80]) : QChar(b));
    }
    return out;
}

bool loadListFile(const QString& path, QList<SimListEntry>& list, QString& error) {
    QByteArray bytes;
    if (!readFile(path, bytes, error))
        return false;
    // With exceptions turned off, bad JSON gives a discarded value instead of throwing.
    const json doc = json::parse(asUtf8(bytes).toStdString(), nullptr, false);
    if (doc.is_discarded()) {
        error = QStringLiteral("%1: not valid JSON").arg(path);
        return false;
    }
    // An object without "Transmitters" is passed on whole, and listFromJson then refuses it as not
    // an array.
    const json& array = doc.is_object() && doc.contains("Transmitters") ? doc["Transmitters"] : doc;
    if (!listFromJson(array, list, error)) {
        // The path is put in front of listFromJson's message. list stays untouched on any failure.
        error = path + QLatin1String(": ") + error;
        return false;
    }
    return true;
}

bool loadStateFile(const QString& path, SimState& state, QString& error) {
    QByteArray bytes;
    if (!readFile(path, bytes, error))
        return false;
    // Unlike list files, the state file is read as UTF-8 with no Windows-1252 fallback.
    const json doc = json::parse(bytes.toStdString(), nullptr, false);
    auto bad = [&](const QString& why) {
        error = QStringLiteral("%1: %2").arg(path, why);
        return false;
    };
    if (doc.is_discarded() || !doc.is_object())
        return bad(QStringLiteral("not a state file"));
    // Reading goes into a fresh SimState, so state changes only when the whole file has been read.
    // bootloader and identifyCount are not in the file and start at their defaults.
    SimState s;
    // value() and get() throw a json exception when a key holds the wrong type, such as a string
    // for "resets". The exception is turned into an error message.
    try {
        if (doc.contains("list") && !listFromJson(doc["list"], s.list, error))
            return bad(error);
        // Missing keys fall back to the same values that SimState and a '}' reset use.
        s.irCode = doc.value("irCode", 0x0C);
        s.irEnable = doc.value("irEnable", 0x01);
        // An absent or null clock leaves the clock unset, which is what saveStateFile writes for
        // an unset clock.
        if (doc.contains("clock") && !doc["clock"].is_null())
            s.clock = doc["clock"].get<qint32>();
        s.resetCount = doc.value("resets", 0);
        s.findCount = doc.value("finds", 0);
        s.bootloaderCount = doc.value("bootloaderRequests", 0);
    } catch (const json::exception& e) {
        return bad(QString::fromUtf8(e.what()));
    }
    state = s;
    return true;
}

bool saveStateFile(const QString& path, const SimState& state, QString& error) {
    // The keys match those loadStateFile reads. bootloader and identifyCount are not saved.
    json doc = {{"list", listToJson(state.list)},
                {"irCode", state.irCode},
                {"irEnable", state.irEnable},
                {"clock", state.clock ? json(*state.clock) : json(nullptr)},
                {"resets", state.resetCount},
                {"finds", state.findCount},
                {"bootloaderRequests", state.bootloaderCount}};
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed save
    // leaves the old state file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    const std::string text = doc.dump(2) + "\n";
    // The write result is not checked here; commit reports a failed write.
    file.write(text.data(), qint64(text.size()));
    if (!file.commit()) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
