// The kept copies of receivers' lists on the command line.
#include "cli/Cli.h"

#include "core/Translate.h"
#include "transmitters/ListBackups.h"
#include "transmitters/TransmitterListFile.h"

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
    const QStringList paths = listBackups(folder);
    for (const QString& path : paths) {
        TSubscriberList list;
        const ListFileResult r = readListFile(path, list);
        Json b{{"name", QFileInfo(path).fileName().toStdString()}, {"path", path.toStdString()}};
        if (r.ok)
            b["count"] = list.size();
        else
            b["error"] = r.error.toStdString();
        out.line(r.ok ? Tr("%1  %2 transmitters").arg(QFileInfo(path).fileName()).arg(list.size())
                      : Tr("%1  not readable: %2").arg(QFileInfo(path).fileName(), r.error));
        backups.push_back(b);
    }
    if (paths.isEmpty())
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
