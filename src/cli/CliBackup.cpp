// The kept copies of receivers' lists on the command line.
#include "cli/Cli.h"

#include "core/Translate.h"
#include "discovery/PortLookup.h"
#include "firmware/ListKeeping.h"
#include "link/Identification.h"
#include "transmitters/ListBackups.h"

#include <QDir>
#include <QFileInfo>

// A name containing a slash is always a path. A bare name is looked up in the backup folder first:
// "x.txt" becomes the folder's x.txt only if that file exists; otherwise it stays "x.txt".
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
    // Exactly "backup list" is accepted; anything else is a usage error with status 2.
    if (options.args.value(1) != QLatin1String("list") || options.args.size() != 2)
        return out.fail(kExitUsage, Tr("Usage: backup list"));
    const QString folder = listBackupFolder();
    Json backups = Json::array();
    const QList<ListBackupEntry> entries = describeListBackups(folder);
    for (const ListBackupEntry& e : entries) {
        Json b{{"name", e.name.toStdString()},
               {"path", e.path.toStdString()},
               {"reason", e.reason.toStdString()},
               {"receiver", e.receiver.toStdString()},
               {"serial", e.serial.toStdString()}};
        QString line;
        // A readable backup carries a count and an unreadable one an error, never both; all five
        // text fields are always present.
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
    // An empty folder still finishes with kExitOk, an explanatory line and an empty backups array.
    if (entries.isEmpty())
        out.line(Tr("No backups in %1.").arg(folder));
    out.object()["folder"] = folder.toStdString();
    out.object()["backups"] = backups;
    return out.finish(kExitOk);
}

int cmdRestore(const CliOptions& options) {
    CliOutput out(options.json);
    QStringList a = options.args;
    // The flags are taken out before the count check, so "restore FILE --no-backup" still counts
    // as two arguments.
    const ListWriteFlags flags = takeListWriteFlags(a);
    if (a.size() != 2)
        return out.fail(kExitUsage, Tr("Usage: restore FILE [--no-backup] [--allow-empty]"));
    // A bare name shown by "backup list" can be passed straight to restore.
    const QString file = backupPath(a[1]);
    out.object()["file"] = file.toStdString();
    return writeListFileToReceiver(options, out, file, flags);
}

// Lists owed to receivers after a firmware update: shown, written back to the
// receiver they belong to (and no other), or discarded.
namespace {

Json pendingJson(const PendingList& p) {
    Json j{{"key", p.key.toStdString()},
           {"serial", p.serial.toStdString()},
           {"receiver", p.receiver.toStdString()},
           {"since", p.since.toString(Qt::ISODate).toStdString()},
           {"file", p.path.toStdString()},
           {"backup", p.backup.toStdString()}};
    // count appears only when the list was read; otherwise error takes its place.
    if (p.error.isEmpty())
        j["count"] = p.list.size();
    else
        j["error"] = p.error.toStdString();
    return j;
}

// The entry named on the command line: a serial number or a key.
std::optional<PendingList> pendingNamed(const QString& name) {
    // The first match wins. An empty serial never matches, so an entry without a serial can be
    // reached only by its key.
    for (const PendingList& p : pendingLists())
        if ((!p.serial.isEmpty() && p.serial == name) || p.key == name)
            return p;
    return std::nullopt;
}

int listPendingShow(const CliOptions& options, CliOutput& out) {
    if (options.args.size() != 2)
        return out.fail(kExitUsage, Tr("Usage: list pending"));
    Json all = Json::array();
    const QList<PendingList> owed = pendingLists();
    for (const PendingList& p : owed) {
        all.push_back(pendingJson(p));
        // Entries without a serial number are named by their key instead.
        const QString who = p.serial.isEmpty() ? Tr("%1 (no serial number)").arg(p.key)
                                               : Tr("serial number %1").arg(p.serial);
        out.line(p.error.isEmpty()
                     ? Tr("%1  %2 transmitters, owed since %3  %4")
                           .arg(who)
                           .arg(p.list.size())
                           .arg(p.since.toString(QStringLiteral("yyyy-MM-dd HH:mm")), p.path)
                     : Tr("%1  not readable: %2").arg(who, p.error));
    }
    if (owed.isEmpty())
        out.line(Tr("No list is owed to a receiver."));
    out.object()["folder"] = pendingListFolder().toStdString();
    out.object()["pending"] = all;
    return out.finish(kExitOk);
}

int listRestorePending(const CliOptions& options, CliOutput& out) {
    QStringList a = options.args;
    const ListWriteFlags flags = takeListWriteFlags(a);
    // After the flags are removed, only "list restore" or "list restore SERIAL" is left, so at
    // most three arguments.
    if (a.size() > 3)
        return out.fail(kExitUsage, Tr("Usage: list restore [SERIAL] [--no-backup]"));
    CliSession session;
    DeviceConnection& c = session.Connection;
    // Writing needs a fully identified device; any other status is explained through
    // openFailureText.
    if (const int status = openDevice(options, c, out); status != kExitOk)
        return out.fail(status, openFailureText(status, out));
    const AttachedUnit unit = session.attachedUnit();
    out.object()["serial"] = unit.serial.toStdString();
    // Without a serial no owed list can be matched to this unit, so nothing is written.
    if (unit.serial.isEmpty())
        return out.fail(kExitDevice,
                        Tr("The attached %1 reports no serial number, so no owed list can be "
                           "told to be its own. \"restore FILE\" writes a list file to it.")
                            .arg(modelName(unit.device)));
    // Named on the command line: it must be the receiver attached.
    if (a.size() == 3 && a[2] != unit.serial)
        return out.fail(kExitDevice, Tr("The attached receiver has serial number %1, not %2; "
                                        "nothing was written.")
                                         .arg(unit.serial, a[2]));
    // Counts every attached device reporting this serial; more than one means the owed list could
    // reach the wrong unit, so the command stops without writing.
    int sharing = 0;
    for (const AttachedDevice& d : attachedDevices())
        sharing += d.serial == unit.serial ? 1 : 0;
    if (sharing > 1)
        return out.fail(kExitDevice, Tr("More than one attached unit reports serial number %1; "
                                        "nothing was written.")
                                         .arg(unit.serial));
    const std::optional<PendingList> p = pendingListFor(unit.serial);
    // A list owed under the same serial but for another model counts as not owed; that ends with
    // kExitOk and restored false.
    if (!p || p->device != int(unit.device)) {
        out.object()["restored"] = false;
        out.line(Tr("No list is owed to the %1.").arg(unit.text()));
        return out.finish(kExitOk);
    }
    if (!p->error.isEmpty())
        return out.fail(kExitDevice, p->error);
    // The receiver's model and firmware must offer the list command before anything is written.
    if (!capabilities(unit.device, unit.major, unit.minor).list)
        return out.fail(kExitDevice,
                        Tr("The list can only be written to a receiver QB5 with "
                           "firmware 1.27 or later (this is a %1 with %2).")
                            .arg(modelName(unit.device), versionText(unit.major, unit.minor)));
    out.object()["file"] = p->path.toStdString();
    QString noCopy;
    // The session calls this with its reason when it cannot keep a copy first; the return value,
    // taken from --no-backup, decides whether it writes anyway.
    session.writeWithoutCopy = [&](const QString& reason) {
        noCopy = reason;
        return flags.withoutCopy;
    };
    const CheckedWriteResult r = session.SendCallerList(p->list, unit);
    // A declined write gets the hint that --no-backup would write without the copy.
    if (!r.sent)
        return out.fail(kExitDevice, r.declined ? r.error + QLatin1Char(' ') +
                                                      Tr("--no-backup writes without the copy.")
                                                : r.error);
    out.object()["count"] = p->list.size();
    // The backup path is reported only when that file exists.
    if (!r.backupPath.isEmpty() && QFileInfo::exists(r.backupPath))
        out.object()["backup"] = r.backupPath.toStdString();
    // Any outcome other than Same or NoAnswer is reported as "different".
    const char* check = r.check.outcome == ListCheck::Same       ? "same"
                        : r.check.outcome == ListCheck::NoAnswer ? "no-answer"
                                                                 : "different";
    out.object()["check"] = check;
    // Owed until the receiver is seen to hold it.
    if (r.check.outcome != ListCheck::Same) {
        out.object()["restored"] = false;
        const QString report = checkedWriteReport(r);
        return out.fail(kExitDevice,
                        report + QLatin1Char(' ') + Tr("The list stays owed to the receiver."));
    }
    QString why;
    // The owed entry is settled only after the read-back matched; if settling fails, status 1 is
    // returned even though the list was written.
    if (!settlePendingList(p->key, &why))
        return out.fail(kExitDevice, why);
    out.object()["restored"] = true;
    out.line(Tr("%1 transmitters are back in the %2.").arg(p->list.size()).arg(unit.text()));
    return out.finish(kExitOk);
}

int listDiscardPending(const CliOptions& options, CliOutput& out) {
    // The third argument is a serial or a key; an unknown name is a usage error with status 2.
    if (options.args.size() != 3)
        return out.fail(kExitUsage, Tr("Usage: list discard SERIAL"));
    const std::optional<PendingList> p = pendingNamed(options.args[2]);
    if (!p)
        return out.fail(kExitUsage, Tr("No list is owed under %1.").arg(options.args[2]));
    QString why;
    if (!settlePendingList(p->key, &why))
        return out.fail(kExitDevice, why);
    // The details come from the entry looked up before settling, so they are still available after
    // it.
    out.object()["discarded"] = pendingJson(*p);
    out.line(Tr("The list owed to %1 was discarded; a copy stays among the backups.")
                 .arg(p->serial.isEmpty() ? p->key : p->serial));
    return out.finish(kExitOk);
}

} // namespace

int listPending(const CliOptions& options, CliOutput& out) {
    // Any second word other than restore or discard shows the owed lists, and that path then
    // requires exactly two arguments.
    const QString sub = options.args.value(1);
    if (sub == QLatin1String("restore"))
        return listRestorePending(options, out);
    if (sub == QLatin1String("discard"))
        return listDiscardPending(options, out);
    return listPendingShow(options, out);
}
