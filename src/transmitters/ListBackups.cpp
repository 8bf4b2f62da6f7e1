#include "transmitters/ListBackups.h"

#include "core/SafeWrite.h"
#include "core/SmallFile.h"
#include "core/Translate.h"
#include "settings/Folders.h"
#include "transmitters/TransmitterListFile.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <mutex>

namespace {

// Only names of this form are the program's.
const QRegularExpression& backupName() {
    static const QRegularExpression re(QStringLiteral(
        R"(^\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}_(read|before-write|before-firmware)(_\d+)?\.json$)"));
    return re;
}

QString reasonText(BackupReason reason) {
    switch (reason) {
    case BackupReason::Read:
        break;
    case BackupReason::BeforeWrite:
        return QStringLiteral("before-write");
    case BackupReason::BeforeFirmware:
        return QStringLiteral("before-firmware");
    }
    return QStringLiteral("read");
}

// Orders "_read.json" before "_read_2.json" before "_read_10.json" within one second.
int sequence(const QString& name) {
    static const QRegularExpression re(QStringLiteral(R"(_(\d+)\.json$)"));
    const auto m = re.match(name);
    return m.hasMatch() ? m.captured(1).toInt() : 1;
}

// The names in the order they were written, oldest first. The date in a name
// follows the computer's clock, which may have been set back since.
const QString kOrderFile = QStringLiteral(".written");

void recordWritten(const QString& folder, const QString& name) {
    appendFileSafely(QDir(folder).filePath(kOrderFile), name.toUtf8() + '\n');
}

SafeWriteOptions privateFile() {
    SafeWriteOptions o;
    o.mode = 0600;
    o.ownFolder = true;
    return o;
}

// Keeps the record as long as the copies it names.
void rewriteOrder(const QString& folder, const QStringList& newestFirst) {
    QByteArray record;
    for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it)
        record += QFileInfo(*it).fileName().toUtf8() + '\n';
    writeFileSafely(QDir(folder).filePath(kOrderFile), record, nullptr, privateFile());
}

// Which receiver each copy came from: "name<TAB>receiver", one a line.
const QString kReceiversFile = QStringLiteral(".receivers");

QHash<QString, QString> readReceivers(const QDir& dir) {
    QHash<QString, QString> receivers;
    const QByteArray record = readSmallFile(dir.filePath(kReceiversFile)).value_or(QByteArray());
    for (const QByteArray& line : record.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab > 0)
            receivers[QString::fromUtf8(line.left(tab))] = QString::fromUtf8(line.mid(tab + 1));
    }
    return receivers;
}

// Receivers of a hub are read at the same time: one copy is kept, and the
// order and receivers records rewritten, after the other.
std::recursive_mutex& backupsLock() {
    static std::recursive_mutex lock;
    return lock;
}

QString reasonCaption(const QString& name) {
    if (name.contains(QLatin1String("_before-write")))
        return Tr("before a write");
    if (name.contains(QLatin1String("_before-firmware")))
        return Tr("before a firmware update");
    return Tr("read");
}

} // namespace

QString listBackupFolder() {
    const QString folder = TransmitterListsFileFolder() + QStringLiteral("Backups/");
    ensureOwnFolder(folder);
    return folder;
}

QStringList sortBackupNames(const QStringList& names, const QByteArray& orderRecord,
                            const std::function<QDateTime(const QString&)>& modified) {
    QStringList ours;
    for (const QString& n : names)
        if (backupName().match(n).hasMatch())
            ours << n;
    // Recorded copies by when they were written; copies from before the record
    // (or copied in by hand) count as older, by the date in their names.
    QHash<QString, qsizetype> written;
    const QList<QByteArray> order = orderRecord.split('\n');
    for (qsizetype i = 0; i < order.size(); ++i)
        written[QString::fromUtf8(order[i])] = i;
    std::stable_sort(ours.begin(), ours.end(), [&](const QString& a, const QString& b) {
        const qsizetype wa = written.value(a, -1), wb = written.value(b, -1);
        if (wa != wb)
            return wa > wb;
        const QString da = a.left(19), db = b.left(19);
        if (da != db)
            return da > db;
        if (sequence(a) != sequence(b))
            return sequence(a) > sequence(b);
        // Copies of different reasons in one second are told apart by their files' times.
        return modified && modified(a) > modified(b);
    });
    return ours;
}

QStringList listBackups(const QString& folder) {
    const QDir dir(folder);
    const QByteArray record = readSmallFile(dir.filePath(kOrderFile)).value_or(QByteArray());
    QStringList paths;
    for (const QString& n :
         sortBackupNames(dir.entryList(QDir::Files), record, [&dir](const QString& name) {
             return QFileInfo(dir.filePath(name)).lastModified();
         }))
        paths << dir.filePath(n);
    return paths;
}

ListBackupResult keepListBackup(const TSubscriberList& list, const QString& info,
                                BackupReason reason, const QString& folder, const QDateTime& now) {
    const std::lock_guard lock(backupsLock());
    // Another user must not get the copies, nor choose where they go.
    if (QString why; !ensureOwnFolder(folder, &why))
        return {false, {}, Tr("The copy of the list can't be kept: %1").arg(why)};
    const QString stem = now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss_")) + reasonText(reason);
    QString path = QDir(folder).filePath(stem + QStringLiteral(".json"));
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(stem + QStringLiteral("_%1.json").arg(n));
    const ListFileResult w = writeListFile(path, list, info, now.toUTC(), true);
    if (!w.ok)
        return {false, {}, w.error};
    recordWritten(folder, QFileInfo(path).fileName());
    QStringList all = listBackups(folder);
    // The copy just written is the one a technician may need next.
    all.removeOne(path);
    all.prepend(path);
    for (qsizetype i = kListBackupsKept; i < all.size(); ++i)
        QFile::remove(all[i]);
    rewriteOrder(folder, all.mid(0, kListBackupsKept));
    return {true, path, {}};
}

void noteBackupReceiver(const QString& path, const QString& receiver) {
    const std::lock_guard lock(backupsLock());
    const QDir dir(QFileInfo(path).absolutePath());
    QHash<QString, QString> receivers = readReceivers(dir);
    // A line break in a device's text must not split the record.
    QString text = receiver;
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\t'), QLatin1Char(' '));
    receivers[QFileInfo(path).fileName()] = text;
    QByteArray record;
    for (const QString& kept : listBackups(dir.path())) {
        const QString name = QFileInfo(kept).fileName();
        if (receivers.contains(name))
            record += name.toUtf8() + '\t' + receivers[name].toUtf8() + '\n';
    }
    writeFileSafely(dir.filePath(kReceiversFile), record, nullptr, privateFile());
}

QList<ListBackupEntry> describeListBackups(const QString& folder) {
    const QDir dir(folder);
    const QHash<QString, QString> receivers = readReceivers(dir);
    QList<ListBackupEntry> entries;
    for (const QString& path : listBackups(folder)) {
        ListBackupEntry e;
        e.path = path;
        e.name = QFileInfo(path).fileName();
        e.when = QDateTime::fromString(e.name.left(19), QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        e.reason = reasonCaption(e.name);
        e.receiver = receivers.value(e.name);
        TSubscriberList list;
        const ListFileResult r = readListFile(path, list);
        if (r.ok)
            e.count = int(list.size());
        else
            e.error = r.error;
        entries << e;
    }
    return entries;
}
