#include "transmitters/ListBackups.h"

#include "app/Folders.h"
#include "transmitters/TransmitterListFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// Only names of this form are the program's; the date first makes the name
// order the age order.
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

} // namespace

QString listBackupFolder() {
    const QString folder = TransmitterListsFileFolder() + QStringLiteral("Backups/");
    QDir().mkpath(folder);
    return folder;
}

QStringList listBackups(const QString& folder) {
    QDir dir(folder);
    QStringList names;
    for (const QString& n : dir.entryList(QDir::Files))
        if (backupName().match(n).hasMatch())
            names << n;
    // Copies of different reasons in one second are told apart by their files' times.
    std::sort(names.begin(), names.end(), [&dir](const QString& a, const QString& b) {
        const QString da = a.left(19), db = b.left(19);
        if (da != db)
            return da > db;
        if (sequence(a) != sequence(b))
            return sequence(a) > sequence(b);
        return QFileInfo(dir.filePath(a)).lastModified() >
               QFileInfo(dir.filePath(b)).lastModified();
    });
    QStringList paths;
    for (const QString& n : names)
        paths << dir.filePath(n);
    return paths;
}

ListBackupResult keepListBackup(const TSubscriberList& list, const QString& info,
                                BackupReason reason, const QString& folder, const QDateTime& now) {
    QDir().mkpath(folder);
    const QString stem = now.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss_")) + reasonText(reason);
    QString path = QDir(folder).filePath(stem + QStringLiteral(".json"));
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = QDir(folder).filePath(stem + QStringLiteral("_%1.json").arg(n));
    const ListFileResult w = writeListFile(path, list, info, now.toUTC());
    if (!w.ok)
        return {false, {}, w.error};
    const QStringList all = listBackups(folder);
    for (qsizetype i = kListBackupsKept; i < all.size(); ++i)
        QFile::remove(all[i]);
    return {true, path, {}};
}
