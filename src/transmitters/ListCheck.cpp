#include "transmitters/ListCheck.h"

#include "core/Translate.h"
#include "transmitters/CallerListProtocol.h"
#include "transmitters/Cp1252.h"

#include <QFileInfo>
#include <chrono>
#include <thread>

namespace {
constexpr int kNameStored = 15;
constexpr int kLinesShown = 10;
// How long a receiver takes to store a list is not known; a read-back that
// comes too early gets no answer, which is reported as unchecked.
constexpr int kReadBackPauseMs = 300;

// The ID in its one text form, so "0a0b…" and "0A0B…" are the same transmitter.
QByteArray storedId(const QByteArray& serial) {
    const auto bytes = SerialNumToBytes(serial);
    return bytes ? BytesToSerialNum(*bytes) : serial;
}

// The name as the receiver keeps it from a record: 15 bytes, up to a zero.
QByteArray storedName(const QByteArray& name) {
    QByteArray n = name.left(kNameStored);
    if (const qsizetype zero = n.indexOf('\0'); zero >= 0)
        n.truncate(zero);
    return n;
}

QString shown(const QByteArray& name, const QByteArray& id) {
    return QStringLiteral("\"%1\" (%2)").arg(cp1252ToString(name), QString::fromLatin1(id));
}
} // namespace

ListCheckResult compareCallerLists(const TSubscriberList& written,
                                   const TSubscriberList& readBack) {
    struct Entry {
        QByteArray id, name;
    };
    QList<Entry> want, got;
    for (const auto& e : written)
        want.append({storedId(e.SerialNum), storedName(e.Name)});
    for (const auto& e : readBack)
        got.append({storedId(e.SerialNum), e.Name});

    qsizetype firstDifferent = -1;
    for (qsizetype i = 0; i < std::max(want.size(), got.size()); ++i) {
        if (i >= want.size() || i >= got.size() || want[i].id != got[i].id ||
            want[i].name != got[i].name) {
            firstDifferent = i;
            break;
        }
    }
    if (firstDifferent < 0)
        return {ListCheck::Same, {}};

    QStringList lines;
    if (want.size() != got.size())
        lines << Tr("The receiver holds %1 transmitters instead of %2.")
                     .arg(got.size())
                     .arg(want.size());
    // Matched by ID, so one missing entry is one line, not a shift of all that follow.
    QList<bool> matched(got.size(), false);
    for (const Entry& w : want) {
        qsizetype found = -1;
        for (qsizetype j = 0; j < got.size() && found < 0; ++j)
            if (!matched[j] && got[j].id == w.id)
                found = j;
        if (found < 0) {
            lines << Tr("%1 is missing.").arg(shown(w.name, w.id));
            continue;
        }
        matched[found] = true;
        if (got[found].name != w.name)
            lines << Tr("%1 is called \"%2\" in the receiver.")
                         .arg(shown(w.name, w.id), cp1252ToString(got[found].name));
    }
    for (qsizetype j = 0; j < got.size(); ++j)
        if (!matched[j])
            lines << Tr("%1 is in the receiver but was not written.")
                         .arg(shown(got[j].name, got[j].id));
    if (lines.isEmpty())
        lines << Tr("The transmitters are in another order from entry %1 on.")
                     .arg(firstDifferent + 1);
    if (lines.size() > kLinesShown) {
        const qsizetype more = lines.size() - (kLinesShown - 1);
        lines = lines.first(kLinesShown - 1);
        lines << Tr("… and %1 more differences.").arg(more);
    }
    return {ListCheck::Different, lines};
}

ListCheckResult verifyCallerList(TComPort& port, const TSubscriberList& written,
                                 const std::function<void()>& processEvents) {
    // The read clears the port's queues first, which would drop the end of a
    // list still on its way to the receiver; and the receiver stores the list
    // before it can answer.
    using Clock = std::chrono::steady_clock;
    try {
        const auto& t = port.timeouts();
        const auto deadline =
            Clock::now() +
            std::chrono::milliseconds(t.writeTotalMs + t.writeTotalPerByteMs * kListRecordLength *
                                                           int(written.size() + 1));
        while (port.OutputCount() > 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } catch (const LinkError&) {
        return {ListCheck::NoAnswer, {}};
    }
    const auto settled = Clock::now() + std::chrono::milliseconds(kReadBackPauseMs);
    while (Clock::now() < settled) {
        if (processEvents)
            processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    TSubscriberList readBack;
    if (!readCallerList(port, readBack, processEvents))
        return {ListCheck::NoAnswer, {}};
    return compareCallerLists(written, readBack);
}

CheckedWriteResult
writeCallerListChecked(TComPort& port, const TSubscriberList& list, const QString& info,
                       const WriteWithoutCopy& writeWithoutCopy,
                       const std::function<void()>& processEvents, const QString& folder,
                       const std::function<void()>& checking,
                       const std::function<QString()>& refuse, const BackupOwner& owner) {
    CheckedWriteResult result;
    // A list that can't be sent asks nothing and reads nothing.
    if (QString why = checkCallerList(list); !why.isEmpty()) {
        result.error = why;
        return result;
    }
    TSubscriberList held;
    QString reason;
    if (!readCallerList(port, held, processEvents)) {
        reason = Tr("The list the receiver holds now could not be read, so no copy of it "
                    "can be kept.");
    } else {
        const ListBackupResult kept = keepListBackup(held, info, BackupReason::BeforeWrite, folder,
                                                     QDateTime::currentDateTime(), owner);
        if (kept.ok)
            result.backupPath = kept.path;
        else
            reason = Tr("The list the receiver holds now could not be kept: %1").arg(kept.error);
    }
    if (!reason.isEmpty() && !(writeWithoutCopy && writeWithoutCopy(reason))) {
        result.declined = true;
        result.error = reason + QLatin1Char(' ') + Tr("The list was not written.");
        return result;
    }
    if (refuse) {
        if (QString why = refuse(); !why.isEmpty()) {
            result.refused = true;
            result.error = why;
            return result;
        }
    }
    const SendListResult sent = sendCallerList(port, list);
    if (!sent.ok) {
        result.error = sent.error;
        return result;
    }
    result.sent = true;
    result.cutNames = cutNamesWarning(list);
    if (checking)
        checking();
    result.check = verifyCallerList(port, list, processEvents);
    return result;
}

QString checkedWriteReport(const CheckedWriteResult& r) {
    if (!r.sent)
        return r.error;
    switch (r.check.outcome) {
    case ListCheck::Same:
        return {};
    case ListCheck::NoAnswer:
        return Tr("The list was sent to the receiver, but it could not be checked: the receiver "
                  "did not send its list back.");
    case ListCheck::Different:
        break;
    }
    QString text = Tr("The list was sent, but the receiver now holds a different list:") +
                   QStringLiteral("\n") + r.check.differences.join(QLatin1Char('\n')) +
                   QStringLiteral("\n\n");
    // The copy may have gone since it was written (removed by hand, or by
    // another program's backups): "kept" only for one that is there.
    if (r.backupPath.isEmpty())
        text += Tr("No copy of the list the receiver held before was kept.");
    else if (!QFileInfo::exists(r.backupPath))
        text += Tr("The copy of the list the receiver held before, \"%1\", is no longer there.")
                    .arg(QFileInfo(r.backupPath).fileName());
    else
        text += Tr("The list the receiver held before is kept in the backup \"%1\".")
                    .arg(QFileInfo(r.backupPath).fileName());
    return text;
}
