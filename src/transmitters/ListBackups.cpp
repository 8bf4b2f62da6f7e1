#include "transmitters/ListBackups.h"

#include "core/FileDescriptor.h"
#include "core/SafeWrite.h"
#include "core/SmallFile.h"
#include "core/Translate.h"
#include "settings/Folders.h"
#include "transmitters/TransmitterListFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Which receiver each copy came from: "name<TAB>receiver<TAB>serial", one a
// line, the serial number percent-encoded (older records have none).
const QString kReceiversFile = QStringLiteral(".receivers");

struct Noted {
    QString text, serial;
};

QHash<QString, Noted> readReceivers(const QDir& dir) {
    QHash<QString, Noted> receivers;
    const QByteArray record = readSmallFile(dir.filePath(kReceiversFile)).value_or(QByteArray());
    for (const QByteArray& line : record.split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() >= 2 && !f[0].isEmpty())
            receivers[QString::fromUtf8(f[0])] = {
                QString::fromUtf8(f[1]),
                QString::fromUtf8(QByteArray::fromPercentEncoding(f.value(2)))};
    }
    return receivers;
}

// A line break or tab in a device's text must not split the record.
QString oneField(QString text) {
    return text.replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\t'), QLatin1Char(' '));
}

void writeReceivers(const QDir& dir, const QHash<QString, Noted>& receivers) {
    QByteArray record;
    for (const QString& kept : listBackups(dir.path())) {
        const QString name = QFileInfo(kept).fileName();
        if (const auto it = receivers.constFind(name); it != receivers.cend())
            record += name.toUtf8() + '\t' + oneField(it->text).toUtf8() + '\t' +
                      it->serial.toUtf8().toPercentEncoding() + '\n';
    }
    writeFileSafely(dir.filePath(kReceiversFile), record, nullptr, privateFile());
}

// Receivers of a hub are read at the same time: one copy is kept, and the
// order and receivers records rewritten, after the other.
std::recursive_mutex& backupsLock() {
    static std::recursive_mutex lock;
    return lock;
}

// When this run kept its first copy: none it made since is pruned while it
// runs. A time, not a list of names, so a long session does not grow with
// every read; copies of another program since then are spared too.
QDateTime& thisRunSince() {
    static QDateTime since;
    return since;
}

QString reasonCaption(const QString& name) {
    if (name.contains(QLatin1String("_before-write")))
        return Tr("before a write");
    if (name.contains(QLatin1String("_before-firmware")))
        return Tr("before a firmware update");
    return Tr("read");
}

// The folder's lock across processes: another program keeping a copy, or a
// second command at the same moment, waits for this one's records. Bounded:
// a holder that hangs costs this copy, not the technician's afternoon.
class FolderLock {
public:
    explicit FolderLock(int dir) {
        lock_.fd =
            ::openat(dir, ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (lock_.fd < 0)
            return;
        struct stat st {};
        if (::fstat(lock_.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            return;
        for (int i = 0; i < 1000; ++i) {
            if (::flock(lock_.fd, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR)
                return;
            QThread::msleep(10);
        }
    }
    bool held() const { return held_; }

private:
    Fd lock_;
    bool held_ = false;
};

int openOwnFolder(const QString& folder, QString* why) {
    const int dir = ::open(QFile::encodeName(folder).constData(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        *why = systemError(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(dir, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & S_IWOTH) ||
        ((st.st_mode & S_IWGRP) && st.st_gid != ::getegid())) {
        *why = Tr("the folder %1 belongs to another user or others may write into it.").arg(folder);
        ::close(dir);
        return -1;
    }
    return dir;
}

// Gives the synced temporary file the first free name of candidates, never
// replacing one: a name another process took a moment ago is skipped, not
// overwritten. The name taken, or empty with the reason in why.
QByteArray takeFreeName(int dir, const QByteArray& temp,
                        const std::function<QByteArray(int)>& candidate, QString* why) {
    for (int n = 1; n < 10000; ++n) {
        const QByteArray name = candidate(n);
        if (::renameat2(dir, temp.constData(), dir, name.constData(), RENAME_NOREPLACE) == 0)
            return name;
        if (errno == EEXIST)
            continue;
        // File systems without the exclusive rename: a hard link is exclusive too.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            *why = systemError(errno);
            return {};
        }
        if (::linkat(dir, temp.constData(), dir, name.constData(), 0) == 0) {
            ::unlinkat(dir, temp.constData(), 0);
            return name;
        }
        if (errno != EEXIST) {
            *why = systemError(errno);
            return {};
        }
    }
    *why = Tr("no free name for the copy.");
    return {};
}

// Writes bytes under the first free of candidate's names in the open folder.
QByteArray writeExclusively(int dir, const QByteArray& bytes,
                            const std::function<QByteArray(int)>& candidate, QString* why) {
    QByteArray temp;
    Fd fd;
    for (int attempt = 0; attempt < 100 && fd.fd < 0; ++attempt) {
        temp = ".copy." + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
        fd.fd = ::openat(dir, temp.constData(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd.fd < 0 && errno != EEXIST)
            break;
    }
    if (fd.fd < 0) {
        *why = systemError(errno);
        return {};
    }
    if (!writeAll(fd.fd, bytes) || ::fsync(fd.fd) != 0) {
        *why = systemError(errno);
        ::unlinkat(dir, temp.constData(), 0);
        return {};
    }
    const QByteArray name = takeFreeName(dir, temp, candidate, why);
    if (name.isEmpty())
        ::unlinkat(dir, temp.constData(), 0);
    else
        ::fsync(dir);
    return name;
}

// The same list, whatever its file's date and info.
bool sameListIn(const QString& path, const TSubscriberList& list) {
    TSubscriberList there;
    if (!readListFile(path, there).ok)
        return false;
    const QDateTime epoch = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    return renderListFile(there, {}, epoch) == renderListFile(list, {}, epoch);
}

QString ownerKey(const Noted& n) {
    if (!n.serial.isEmpty())
        return QStringLiteral("s:") + n.serial;
    return QStringLiteral("t:") + n.text;
}

QDateTime dateOfName(const QString& name) {
    return QDateTime::fromString(name.left(19), QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}

// The pending lists beside a backup folder, and the copies they refer to.
QString pendingFolderBeside(const QString& backupFolder) {
    const QString clean = QDir::cleanPath(QFileInfo(backupFolder).absoluteFilePath());
    return QFileInfo(clean).absolutePath() + QStringLiteral("/Pending");
}

QSet<QString> copiesOwed(const QString& backupFolder) {
    QSet<QString> names;
    for (const PendingList& p : pendingLists(pendingFolderBeside(backupFolder)))
        if (!p.backup.isEmpty())
            names.insert(QFileInfo(p.backup).fileName());
    return names;
}

// Removes what no one can need any more; all is newest first.
QStringList prune(const QString& folder, const QStringList& all,
                  const QHash<QString, Noted>& owners, const QDateTime& now) {
    const QSet<QString> owed = copiesOwed(folder);
    const QDateTime since = thisRunSince();
    QHash<QString, int> seen;
    QStringList kept;
    for (const QString& path : all) {
        const QString name = QFileInfo(path).fileName();
        const int nth = ++seen[ownerKey(owners.value(name))];
        const QDateTime when = dateOfName(name);
        const bool young = !when.isValid() || when.daysTo(now) < kBackupDaysKept;
        const bool ours = since.isValid() && when.isValid() && when >= since;
        if (ours || owed.contains(name) || nth <= kBackupsPerReceiver || young ||
            !QFile::remove(path))
            kept << path;
    }
    return kept;
}

} // namespace

QString listBackupFolder() {
    const QString folder = TransmitterListsFileFolder() + QStringLiteral("Backups/");
    ensureOwnFolder(folder);
    return folder;
}

QString pendingListFolder() {
    return TransmitterListsFileFolder() + QStringLiteral("Pending/");
}

void forgetCopiesOfThisRun() {
    const std::lock_guard lock(backupsLock());
    thisRunSince() = QDateTime();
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
                                BackupReason reason, const QString& folder, const QDateTime& now,
                                const BackupOwner& owner) {
    const std::lock_guard lock(backupsLock());
    // Another user must not get the copies, nor choose where they go.
    QString why;
    if (!ensureOwnFolder(folder, &why))
        return {false, {}, Tr("The copy of the list can't be kept: %1").arg(why)};
    const Fd dir(openOwnFolder(folder, &why));
    if (dir.fd < 0)
        return {false, {}, Tr("The copy of the list can't be kept: %1").arg(why)};
    const FolderLock across(dir.fd);
    if (!across.held())
        return {false,
                {},
                Tr("The copy of the list can't be kept: another program holds the folder %1.")
                    .arg(folder)};
    const QDir d(folder);
    QStringList all = listBackups(folder);
    QHash<QString, Noted> owners = readReceivers(d);

    // The receiver's newest copy holds this list already: one copy, not two.
    QString path;
    if (!owner.serial.isEmpty()) {
        for (const QString& p : all) {
            const Noted n = owners.value(QFileInfo(p).fileName());
            if (n.serial != owner.serial)
                continue;
            if (sameListIn(p, list))
                path = p;
            break;
        }
    }
    if (path.isEmpty()) {
        const QByteArray stem = QFile::encodeName(
            now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss_")) + reasonText(reason));
        const QByteArray name = writeExclusively(
            dir.fd, renderListFile(list, info, now.toUTC()),
            [&stem](int n) {
                return n == 1 ? stem + ".json" : stem + '_' + QByteArray::number(n) + ".json";
            },
            &why);
        if (name.isEmpty())
            return {false, {}, Tr("The copy of the list can't be kept: %1").arg(why)};
        path = d.filePath(QFile::decodeName(name));
    }
    // Names count seconds: the run's copies start with the second of its first.
    const QDateTime second = now.addMSecs(-now.time().msec());
    if (!thisRunSince().isValid() || second < thisRunSince())
        thisRunSince() = second;
    if (!owner.serial.isEmpty() || !owner.text.isEmpty())
        owners[QFileInfo(path).fileName()] = {owner.text, owner.serial};
    // The copy just kept is the one a technician may need next.
    all.removeOne(path);
    all.prepend(path);
    all = prune(folder, all, owners, now);
    rewriteOrder(folder, all);
    writeReceivers(d, owners);
    return {true, path, {}};
}

void noteBackupReceiver(const QString& path, const QString& receiver, const QString& serial) {
    const std::lock_guard lock(backupsLock());
    const QDir dir(QFileInfo(path).absolutePath());
    QString why;
    const Fd fd(openOwnFolder(dir.path(), &why));
    if (fd.fd < 0)
        return;
    const FolderLock across(fd.fd);
    if (!across.held())
        return;
    QHash<QString, Noted> receivers = readReceivers(dir);
    Noted& n = receivers[QFileInfo(path).fileName()];
    n.text = receiver;
    if (!serial.isEmpty())
        n.serial = serial;
    writeReceivers(dir, receivers);
}

QList<ListBackupEntry> describeListBackups(const QString& folder) {
    const QDir dir(folder);
    const QHash<QString, Noted> receivers = readReceivers(dir);
    QList<ListBackupEntry> entries;
    for (const QString& path : listBackups(folder)) {
        ListBackupEntry e;
        e.path = path;
        e.name = QFileInfo(path).fileName();
        e.when = dateOfName(e.name);
        e.reason = reasonCaption(e.name);
        e.receiver = receivers.value(e.name).text;
        e.serial = receivers.value(e.name).serial;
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

// ---- Lists owed to receivers ----

namespace {

// A serial number names a file only as plain letters and digits; anything
// else a device reports is written out in hex.
QString keyOf(const QString& serial, const QDateTime& now) {
    if (serial.isEmpty())
        return QStringLiteral("unknown-") + now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    static const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z0-9][A-Za-z0-9_-]{0,63}$)"));
    if (plain.match(serial).hasMatch())
        return serial;
    return QStringLiteral("x") + QString::fromLatin1(serial.toUtf8().left(64).toHex());
}

const QString kOwedSuffix = QStringLiteral(".owed");

std::optional<PendingList> readPending(const QDir& dir, const QString& key) {
    const auto record = readSmallFile(dir.filePath(key + kOwedSuffix));
    if (!record)
        return std::nullopt;
    PendingList p;
    p.key = key;
    p.path = dir.filePath(key + QStringLiteral(".json"));
    for (const QByteArray& line : record->split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray k = line.left(eq);
        const QString v = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(eq + 1)));
        if (k == "serial")
            p.serial = v;
        else if (k == "device")
            p.device = v.toInt();
        else if (k == "receiver")
            p.receiver = v;
        else if (k == "since")
            p.since = QDateTime::fromString(v, Qt::ISODate);
        else if (k == "backup")
            p.backup = v;
    }
    const ListFileResult r = readListFile(p.path, p.list);
    if (!r.ok)
        p.error = r.error;
    return p;
}

// Any text a device reported, kept whole on one line.
QByteArray field(const QString& text) {
    return text.toUtf8().toPercentEncoding(" /:,.()");
}

} // namespace

bool owePendingList(const TSubscriberList& list, const QString& info, const QString& serial,
                    int device, const QString& receiver, const QString& backup, QString* why,
                    const QString& folder, const QDateTime& now) {
    const std::lock_guard lock(backupsLock());
    QString reason;
    const auto failed = [&](const QString& r) {
        if (why)
            *why = Tr("The list owed to the receiver can't be kept: %1").arg(r);
        return false;
    };
    if (!ensureOwnFolder(folder, &reason))
        return failed(reason);
    const Fd dir(openOwnFolder(folder, &reason));
    if (dir.fd < 0)
        return failed(reason);
    const FolderLock across(dir.fd);
    if (!across.held())
        return failed(Tr("another program holds the folder %1.").arg(folder));
    const QDir d(folder);
    QString key = keyOf(serial, now);
    if (serial.isEmpty()) // several may be owed to receivers without one
        for (int n = 2; QFileInfo::exists(d.filePath(key + kOwedSuffix)); ++n)
            key = keyOf(serial, now) + QStringLiteral("_%1").arg(n);
    // The list first: a record is never without its list.
    const ListFileResult w =
        writeListFile(d.filePath(key + QStringLiteral(".json")), list, info, now.toUTC(), true);
    if (!w.ok)
        return failed(w.error);
    const QByteArray record = "serial=" + field(serial) + "\ndevice=" + QByteArray::number(device) +
                              "\nreceiver=" + field(receiver) +
                              "\nsince=" + field(now.toString(Qt::ISODate)) +
                              "\nbackup=" + field(backup) + '\n';
    if (!writeFileSafely(d.filePath(key + kOwedSuffix), record, &reason, privateFile()))
        return failed(reason);
    return true;
}

QList<PendingList> pendingLists(const QString& folder) {
    const QDir dir(folder);
    QList<PendingList> owed;
    for (const QString& name : dir.entryList({QStringLiteral("*") + kOwedSuffix}, QDir::Files))
        if (auto p = readPending(dir, name.chopped(kOwedSuffix.size())))
            owed << *p;
    std::stable_sort(owed.begin(), owed.end(),
                     [](const PendingList& a, const PendingList& b) { return a.since < b.since; });
    return owed;
}

std::optional<PendingList> pendingListFor(const QString& serial, const QString& folder) {
    if (serial.isEmpty())
        return std::nullopt;
    for (const PendingList& p : pendingLists(folder))
        if (p.serial == serial)
            return p;
    return std::nullopt;
}

bool settlePendingList(const QString& key, QString* why, const QString& folder) {
    const std::lock_guard lock(backupsLock());
    const QDir d(folder);
    const auto p = readPending(d, key);
    if (!p) {
        if (why)
            *why = Tr("Nothing is owed under the name %1.").arg(key);
        return false;
    }
    // The list itself stays among the backups, unless its copy is there already.
    if (p->error.isEmpty() && (p->backup.isEmpty() || !QFileInfo::exists(p->backup))) {
        const QString backups =
            QFileInfo(QDir::cleanPath(folder)).absolutePath() + QStringLiteral("/Backups");
        keepListBackup(p->list, p->receiver, BackupReason::BeforeFirmware, backups,
                       p->since.isValid() ? p->since : QDateTime::currentDateTime(),
                       {p->serial, p->receiver});
    }
    if (!QFile::remove(d.filePath(key + kOwedSuffix))) {
        if (why)
            *why = Tr("The record %1 can't be removed.").arg(d.filePath(key + kOwedSuffix));
        return false;
    }
    QFile::remove(p->path);
    return true;
}
