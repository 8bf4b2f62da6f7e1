/*
 * Implements the receiver's caller-list exchange over a TComPort. A read sends "*r", expects that
 * command echoed, and waits for a two-byte header holding the record count and the record length.
 * It then reads exactly count records of that length and turns each into an entry with a serial
 * number and a name. A write first checks the whole list, then sends "*s", a header with the count
 * and the fixed record length, and one record per entry built by listRecord. Link failures arrive
 * as LinkError exceptions and become either a false result or a translated message.
 */
#include "transmitters/CallerListProtocol.h"

#include "core/Translate.h"
#include "transmitters/Cp1252.h"

#include <QStringList>
#include <chrono>
#include <thread>

namespace {
// A record starts with the serial bytes and has a 16-byte name field from byte 10, so 10 + 16
// gives the minimum of 26. Only 15 bytes of a name are written, which leaves the last byte of the
// field zero.
constexpr int kNameOffset = 10;
constexpr int kNameField = 16;
constexpr int kNameWritten = 15;

const QByteArray kReadCommand("*r", 2);
const QByteArray kWriteCommand("*s", 2);

// Waits for the header of the list, processing events so the window stays
// alive (and a removed receiver is noticed); a receiver that echoed and then
// went silent ends the wait after the port's read time-out.
bool waitForHeader(TComPort& port, const std::function<void()>& processEvents) {
    using Clock = std::chrono::steady_clock;
    const auto& t = port.timeouts();
    // The deadline is the port's time-out for the two header bytes; for example, 500 ms total and
    // 10 ms per byte give 520 ms.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(t.readTotalMs + 2 * t.readTotalPerByteMs);
    // An event handled during the wait may switch the port to another
    // device; its bytes must not become this receiver's list.
    const quint64 opening = port.openings();
    for (;;) {
        if (port.openings() != opening)
            return false;
        // Only the two header bytes are awaited here; Read waits for the records on its own.
        if (port.InputCount() >= 2)
            return true;
        if (Clock::now() >= deadline)
            return false;
        if (processEvents)
            processEvents();
        // The short sleep keeps the poll from spinning while the receiver prepares its reply.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TSubscriberData entryFromRecord(const QByteArray& record) {
    TSubscriberData entry;
    // readRecords passes only records of at least 26 bytes, so the serial bytes and the whole name
    // field are present.
    entry.SerialNum = BytesToSerialNum(QByteArrayView(record).first(kSerialBytes));
    QByteArray name = record.mid(kNameOffset, kNameField);
    // A name ends at its first zero byte or fills the field; bytes after the zero are dropped.
    const qsizetype zero = name.indexOf('\0');
    if (zero >= 0)
        name.truncate(zero);
    entry.Name = name;
    entry.Status = sOff;
    return entry;
}

std::optional<TSubscriberList> readRecords(TComPort& port,
                                           const std::function<void()>& processEvents) {
    // Both buffers are emptied so that stale bytes can't pass for the echo or the header.
    port.ClearBuffer(true, true);
    port.WriteStringToPort(kReadCommand);
    // This gives the receiver time to echo the command before the echo is checked.
    WaitMilliseconds(50);
    // A receiver that does not echo "*r" exactly ends the read with no list.
    if (port.Read(2) != kReadCommand)
        return std::nullopt;
    if (!waitForHeader(port, processEvents))
        return std::nullopt;
    const QByteArray header = port.Read(2);
    if (header.size() < 2)
        return std::nullopt;
    // Count and length are single unsigned bytes, giving 0 to 255 records of up to 255 bytes each;
    // a count of 0 yields an empty list.
    const int count = uint8_t(header[0]);
    const int length = uint8_t(header[1]);
    // A length below 26 can't hold the serial and the name field. Longer records are accepted and
    // their extra bytes ignored.
    if (length < kListRecordMinimum)
        return std::nullopt;
    TSubscriberList records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QByteArray record = port.Read(length);
        if (record.size() < length)
            return std::nullopt; // cut off: never make entries from partial records
        records.append(entryFromRecord(record));
    }
    return records;
}
} // namespace

bool readCallerList(TComPort& port, TSubscriberList& list,
                    const std::function<void()>& processEvents) {
    // The list is cleared first, so every failure path, a caught LinkError included, leaves it
    // empty.
    list.clear();
    try {
        auto records = readRecords(port, processEvents);
        if (!records)
            return false;
        // The list is filled only after every announced record has arrived.
        list = std::move(*records);
        return true;
    } catch (const LinkError&) {
        return false;
    }
}

std::optional<QByteArray> listRecord(const TSubscriberData& entry) {
    const auto serial = SerialNumToBytes(entry.SerialNum);
    if (!serial)
        return std::nullopt;
    // Zero-filled: the unused part of the name field and the tail carry nothing.
    QByteArray record(kListRecordLength, '\0');
    // The serial goes at offset 0 and the name at kNameOffset, with the rest zero; a 20-byte name
    // is written as its first 15 bytes.
    record.replace(0, kSerialBytes, *serial);
    const QByteArray name = entry.Name.left(kNameWritten);
    record.replace(kNameOffset, name.size(), name);
    return record;
}

QString checkCallerList(const TSubscriberList& list) {
    // The count must fit the single header byte.
    if (list.size() > kListMaxEntries)
        return Tr("The list has more than 255 transmitters.");
    for (const auto& entry : list) {
        // Every ID is checked here, so sendCallerList can dereference listRecord without a failed
        // conversion.
        if (!SerialNumToBytes(entry.SerialNum))
            return Tr("The transmitter ID \"%1\" of \"%2\" is not valid: an ID has the form "
                      "0123456789:ABCD:EF00:11. Nothing was written.")
                .arg(cp1252ToString(entry.SerialNum), cp1252ToString(entry.Name));
    }
    return {};
}

QString cutNamesWarning(const TSubscriberList& list) {
    QStringList cut;
    for (const auto& entry : list)
        if (entry.Name.size() > kNameWritten)
            cut << Tr("\"%1\" as \"%2\"")
                       .arg(cp1252ToString(entry.Name),
                            cp1252ToString(entry.Name.left(kNameWritten)));
    if (cut.isEmpty())
        return {};
    return Tr("The receiver keeps only the first 15 characters of a name: %1.")
        .arg(cut.join(QStringLiteral(", ")));
}

SendListResult sendCallerList(TComPort& port, const TSubscriberList& list) {
    // The check runs before the port is touched, so an invalid list sends nothing, not even the
    // command.
    if (QString reason = checkCallerList(list); !reason.isEmpty())
        return {false, reason};
    const auto sendAll = [&port](const QByteArray& bytes) {
        // A short write counts as a link failure.
        if (port.WriteBytesToPort(bytes) != bytes.size())
            throw LinkError(Tr("The receiver did not take the whole list."));
    };
    try {
        port.ClearBuffer(true, true);
        if (port.WriteStringToPort(kWriteCommand) != kWriteCommand.size())
            throw LinkError(Tr("The receiver did not take the whole list."));
        QByteArray header;
        // This fits in one byte because checkCallerList caps the list at 255 entries.
        header += char(list.size());
        header += char(kListRecordLength);
        sendAll(header);
        for (const auto& entry : list)
            sendAll(*listRecord(entry));
    } catch (const LinkError& e) {
        // Bytes may have reached the receiver before the link broke off.
        return {false, Tr("The list was not written to the receiver completely (%1). The receiver "
                          "may now hold only part of it: connect it again and write the list "
                          "once more.")
                           .arg(e.text())};
    }
    // Success means only that every byte was accepted by the port, since nothing is read back.
    return {true, {}};
}
