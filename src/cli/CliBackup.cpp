// The kept copies of receivers' lists on the command line.
#include "cli/Cli.h"

#include "core/Translate.h"
#include "transmitters/ListBackups.h"

#include <QDir>
#include <QFileInfo>

QString backupPath(const QString& name) {
    if (!name.contains(QLatin1Char('/'))) {
        const QString inFolder = QDir(listBackupFolder()).filePath(name);
        if (QFileInfo::exists(inFolder))
            return inFolder;
    }
    return name;
}

int cmdBackup(const CliOptions& options) {
    CliOutput out(options.json);
    if (options.args.value(1) != QLatin1String("list") || options.args.size() != 2)
        return out.fail(kExitUsage, Tr("Usage: backup list"));
    const QString folder = listBackupFolder();
    Json backups = Json::array();
    const QList<ListBackupEntry> entries = describeListBackups(folder);
    for (const ListBackupEntry& e : entries) {
        Json b{{"name", e.name.toStdString()},
               {"path", e.path.toStdString()},
               {"reason", e.reason.toStdString()},
               {"receiver", e.receiver.toStdString()}};
        QString line;
        if (e.error.isEmpty()) {
            b["count"] = e.count;
            line = Tr("%1  %2 transmitters").arg(e.name).arg(e.count);
        } else {
            b["error"] = e.error.toStdString();
            line = Tr("%1  not readable: %2").arg(e.name, e.error);
        }
        // Which receiver, where the program noted it.
        if (!e.receiver.isEmpty())
            line += QStringLiteral("  ") + e.receiver;
        out.line(line);
        backups.push_back(b);
    }
    if (entries.isEmpty())
        out.line(Tr("No backups in %1.").arg(folder));
    out.object()["folder"] = folder.toStdString();
    out.object()["backups"] = backups;
    return out.finish(kExitOk);
}

int cmdRestore(const CliOptions& options) {
    CliOutput out(options.json);
    QStringList a = options.args;
    const ListWriteFlags flags = takeListWriteFlags(a);
    if (a.size() != 2)
        return out.fail(kExitUsage, Tr("Usage: restore FILE [--no-backup] [--allow-empty]"));
    const QString file = backupPath(a[1]);
    out.object()["file"] = file.toStdString();
    return writeListFileToReceiver(options, out, file, flags);
}
