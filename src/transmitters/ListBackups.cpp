#include "transmitters/ListBackups.h"

#include "app/Folders.h"
#include "core/SmallFile.h"
#include "transmitters/TransmitterListFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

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

QStringList writtenOrder(const QString& folder) {
    QStringList names;
    for (const QString& n :
         QString::fromUtf8(readSmallFile(QDir(folder).filePath(kOrderFile)).value_or(QByteArray()))
             .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (backupName().match(n).hasMatch())
            names << n;
    return names;
}

void recordWritten(const QString& folder, const QString& name) {
    QFile f(QDir(folder).filePath(kOrderFile));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(name.toUtf8() + '\n');
}

// Keeps the record as long as the copies it names.
void rewriteOrder(const QString& folder, const QStringList& newestFirst) {
    QSaveFile f(QDir(folder).filePath(kOrderFile));
    if (!f.open(QIODevice::WriteOnly))
        return;
    for (auto it = newestFirst.crbegin(); it != newestFirst.crend(); ++it)
        f.write(QFileInfo(*it).fileName().toUtf8() + '\n');
    f.commit();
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
    // Recorded copies by when they were written; copies from before the record
    // (or copied in by hand) count as older, by the date in their names.
    QHash<QString, qsizetype> written;
    const QStringList order = writtenOrder(folder);
    for (qsizetype i = 0; i < order.size(); ++i)
        written[order[i]] = i;
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        const qsizetype wa = written.value(a, -1), wb = written.value(b, -1);
        if (wa != wb)
            return wa > wb;
        const QString da = a.left(19), db = b.left(19);
        if (da != db)
            return da > db;
        if (sequence(a) != sequence(b))
            return sequence(a) > sequence(b);
        // Copies of different reasons in one second are told apart by their files' times.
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
