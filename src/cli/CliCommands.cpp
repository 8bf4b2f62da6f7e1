// Device commands of the command-line tool: the same logic and the same rules
// as the window's commands.
#include "cli/Cli.h"
#include "core/ProgramName.h"

#include "core/Printable.h"
#include "core/Translate.h"
#include "link/Identification.h"
#include "transmitters/CallerListProtocol.h"
#include "transmitters/Cp1252.h"
#include "transmitters/ListCheck.h"
#include "transmitters/SettingCommands.h"
#include "transmitters/TransmitterListFile.h"

#include <QFileInfo>
#include <QTextStream>
#include <cstdio>
#include <unistd.h>

namespace {

// Every usage error ends with kExitUsage, so a script can tell a wrong command line apart from a
// device that refused.
int usage(CliOutput& out, const QString& text) {
    return out.fail(kExitUsage, text);
}

// Opens and identifies; refuses (status 1) when the device isn't identified
// or the command's rule doesn't allow it.
int openFor(const CliOptions& options, DeviceConnection& c, CliOutput& out,
            const std::function<bool(const DeviceConnection&)>& allowed, const QString& refusal) {
    // A failed open keeps the status that openDevice returned. Only the rule check below maps a
    // refusal to kExitDevice.
    if (const int status = openDevice(options, c, out); status != kExitOk)
        return out.fail(status, openFailureText(status, out));
    // The refusal text is a format string: %1 gets the connected model's name and %2 its firmware
    // version. Each command's message therefore names the device that was actually found.
    if (!allowed(c))
        return out.fail(kExitDevice, refusal.arg(modelName(c.ConnectedDevice.Device),
                                                 versionText(c.Version_Major, c.Version_Minor)));
    return kExitOk;
}

// Capabilities depend on both the model and the firmware version, so the same model can be refused
// when its firmware is older. Every rule in this file goes through this lookup.
DeviceCapabilities offered(const DeviceConnection& c) {
    return capabilities(c.ConnectedDevice.Device, c.Version_Major, c.Version_Minor);
}

bool listAllowed(const DeviceConnection& c) {
    return offered(c).list;
}

// The names are stored as CP1252 bytes and converted for JSON. Each entry becomes an object with
// Name and ID, in list order, so an empty list gives an empty array.
Json listToJson(const TSubscriberList& list) {
    Json arr = Json::array();
    for (const TSubscriberData& e : list)
        arr.push_back(Json{{"Name", cp1252ToString(e.Name).toStdString()},
                           {"ID", e.SerialNum.toStdString()}});
    return arr;
}

// Opens the receiver and reads its list into the session, kept like every
// read of the window; a copy that can't be kept doesn't stop the read.
int openAndReadList(const CliOptions& options, CliOutput& out, CliSession& session,
                    DeviceSession::ListRead& read) {
    // The device must pass the list rule before any list traffic. On refusal, read is left
    // untouched and the caller gets the failure status.
    if (int s = openFor(options, session.Connection, out, listAllowed,
                        Tr("The list can only be read from a receiver QB5 with firmware 1.27 or "
                           "later (this is a %1 with %2)."));
        s != kExitOk)
        return s;
    // The session fills its SubscriberList as well as returning this result. Callers take the
    // entries from session.SubscriberList, and read.copy tells whether a backup was kept.
    read = session.GetCallerList();
    // Only a missing list fails here. A backup copy that failed is left for the callers to report.
    if (!read.read)
        return out.fail(kExitDevice, Tr("The receiver did not send its list."));
    return kExitOk;
}

int listRead(const CliOptions& options, CliOutput& out) {
    QString file;
    const QStringList& a = options.args;
    // Only "list read" or "list read -o FILE" is accepted, with -o as the third word. For example,
    // "list read FILE -o" is a usage error.
    if (a.size() == 4 && a[2] == QLatin1String("-o"))
        file = a[3];
    else if (a.size() != 2)
        return usage(out, Tr("Usage: list read [-o FILE]"));
    CliSession session;
    DeviceSession::ListRead read;
    if (const int s = openAndReadList(options, out, session, read); s != kExitOk)
        return s;
    const TSubscriberList& list = session.SubscriberList;
    const ListBackupResult& kept = read.copy;
    // A failed copy is recorded as backupError and, in text mode, warned about on stderr, so
    // stdout keeps only the list. The read still succeeds.
    if (kept.ok) {
        out.object()["backup"] = kept.path.toStdString();
    } else {
        out.object()["backupError"] = kept.error.toStdString();
        if (!out.json())
            QTextStream(stderr) << "qvmobil-cli: "
                                << withoutControls(
                                       Tr("No copy of the list could be kept: %1").arg(kept.error))
                                << '\n';
    }
    const Json arr = listToJson(list);
    // With -o the list is also saved as a file. A failed save ends with kExitDevice even though
    // the receiver was read.
    if (!file.isEmpty()) {
        // The window's list file, so either can load what the other saved.
        const ListFileResult w = writeListFile(file, list, programCaption());
        if (!w.ok)
            return out.fail(kExitDevice, w.error);
        out.object()["file"] = file.toStdString();
    }
    // count and transmitters are set on every successful path, so JSON output carries the list
    // whether or not -o was given.
    out.object()["count"] = list.size();
    out.object()["transmitters"] = arr;
    // In text mode without -o the list itself is printed as JSON indented by two spaces. On the
    // other paths a single count line is given instead.
    if (file.isEmpty() && !out.json())
        out.line(QString::fromStdString(arr.dump(2)));
    else
        out.line(Tr("%1 transmitters written to %2").arg(list.size()).arg(file));
    return out.finish(kExitOk);
}

int listWrite(const CliOptions& options, CliOutput& out) {
    QStringList a = options.args;
    // The flags are removed wherever they appear, so what remains must be exactly "list write
    // FILE".
    const ListWriteFlags flags = takeListWriteFlags(a);
    if (a.size() != 3)
        return usage(out, Tr("Usage: list write FILE [--no-backup] [--allow-empty]"));
    return writeListFileToReceiver(options, out, a[2], flags);
}

// Disabled falls out of the switch to the shared "disabled" return. These strings are the same
// words that irFromName accepts, so the two convert back and forth.
const char* irName(IrSetting s) {
    switch (s) {
    case IrSetting::Code1:
        return "1";
    case IrSetting::Code2:
        return "2";
    case IrSetting::Code3:
        return "3";
    case IrSetting::Code4:
        return "4";
    case IrSetting::Disabled:
        break;
    }
    return "disabled";
}

// Each setting is compared case-insensitively with its irName, so "DISABLED" and "disabled" both
// match. Any other word gives nullopt.
std::optional<IrSetting> irFromName(const QString& n) {
    for (IrSetting s : {IrSetting::Disabled, IrSetting::Code1, IrSetting::Code2, IrSetting::Code3,
                        IrSetting::Code4})
        if (n.compare(QLatin1String(irName(s)), Qt::CaseInsensitive) == 0)
            return s;
    return std::nullopt;
}

bool irAllowed(const DeviceConnection& c) {
    return offered(c).infrared;
}

} // namespace

// A flag counts if it appears at least once, and every copy is removed, so repeats don't upset the
// argument count. Example: "list write f --no-backup --no-backup" leaves "list write f" with
// withoutCopy true.
ListWriteFlags takeListWriteFlags(QStringList& args) {
    ListWriteFlags f;
    f.withoutCopy = args.removeAll(QStringLiteral("--no-backup")) > 0;
    f.allowEmpty = args.removeAll(QStringLiteral("--allow-empty")) > 0;
    return f;
}

// A file that can't be read is a usage error (kExitUsage), and the receiver is never opened.
int writeListFileToReceiver(const CliOptions& options, CliOutput& out, const QString& file,
                            ListWriteFlags flags) {
    TSubscriberList list;
    if (const ListFileResult r = readListFile(file, list); !r.ok)
        return out.fail(kExitUsage, r.error);
    return writeListToReceiver(options, out, list, file, flags);
}

// Reads the list for other commands. Unlike listRead, it adds no backupError. It records which
// receiver was read under "receiver", and hands the entries back through list.
int readReceiverList(const CliOptions& options, CliOutput& out, TSubscriberList& list) {
    CliSession session;
    DeviceSession::ListRead read;
    if (const int s = openAndReadList(options, out, session, read); s != kExitOk)
        return s;
    if (read.copy.ok)
        out.object()["backup"] = read.copy.path.toStdString();
    // device and version are taken from what openDevice already put into the output object. Either
    // one becomes an empty string when absent.
    const Json& o = out.object();
    out.object()["receiver"] =
        Json{{"device", o.value("device", "")}, {"version", o.value("version", "")}};
    list = session.SubscriberList;
    return kExitOk;
}

int writeListToReceiver(const CliOptions& options, CliOutput& out, const TSubscriberList& list,
                        const QString& file, ListWriteFlags flags) {
    // Writing an empty list would clear the receiver, so it needs --allow-empty. The file name is
    // used only in the message.
    if (list.isEmpty() && !flags.allowEmpty)
        return out.fail(kExitUsage, Tr("%1 holds no transmitters; writing it would remove every "
                                       "transmitter from the receiver. --allow-empty writes it.")
                                        .arg(file));
    // Refuse before talking to the device: nothing half-written.
    if (const QString why = checkCallerList(list); !why.isEmpty())
        return out.fail(kExitDevice, why);
    CliSession session;
    DeviceConnection& c = session.Connection;
    if (int s = openFor(options, c, out, listAllowed,
                        Tr("The list can only be written to a receiver QB5 with firmware 1.27 or "
                           "later (this is a %1 with %2)."));
        s != kExitOk)
        return s;
    // The receiver opened for this command is the only one it writes to.
    const DeviceSession::Unit unit = session.attachedUnit();
    // noCopy stays empty unless the session calls the callback below.
    QString noCopy;
    // The session asks this when no copy of the receiver's current list can be kept. The callback
    // records the reason for the report further down, and the write goes ahead only with
    // --no-backup.
    session.writeWithoutCopy = [&](const QString& reason) {
        noCopy = reason;
        return flags.withoutCopy;
    };
    const CheckedWriteResult r = session.SendCallerList(list, unit);
    // r.declined marks a write that the callback held back, so the message adds how to write
    // without the copy.
    if (!r.sent)
        return out.fail(kExitDevice, r.declined ? r.error + QLatin1Char(' ') +
                                                      Tr("--no-backup writes without the copy.")
                                                : r.error);
    out.object()["count"] = list.size();
    // The backup is reported in one of three ways. A path whose file has vanished is only
    // mentioned. An existing file goes into JSON as backup. With no path, the recorded reason, if
    // any, becomes backupError plus a stderr warning in text mode.
    if (!r.backupPath.isEmpty() && !QFileInfo::exists(r.backupPath)) {
        out.line(Tr("The copy of the list the receiver held before, \"%1\", is no longer there.")
                     .arg(r.backupPath));
    } else if (!r.backupPath.isEmpty()) {
        out.object()["backup"] = r.backupPath.toStdString();
        out.line(Tr("The list the receiver held before is kept in %1.").arg(r.backupPath));
    } else if (!noCopy.isEmpty()) {
        out.object()["backupError"] = noCopy.toStdString();
        if (!out.json())
            QTextStream(stderr) << "qvmobil-cli: " << withoutControls(noCopy) << '\n';
    }
    // The check defaults to "same", so every outcome other than NoAnswer and Different is reported
    // as same.
    const char* check = "same";
    if (r.check.outcome == ListCheck::NoAnswer)
        check = "no-answer";
    else if (r.check.outcome == ListCheck::Different)
        check = "different";
    out.object()["check"] = check;
    // A readback that differs from what was sent fails with kExitDevice. Each difference is first
    // listed in JSON, and count was already set.
    if (r.check.outcome == ListCheck::Different) {
        Json lines = Json::array();
        for (const QString& l : r.check.differences)
            lines.push_back(l.toStdString());
        out.object()["differences"] = lines;
        return out.fail(kExitDevice, checkedWriteReport(r));
    }
    out.line(Tr("%1 transmitters written to the receiver.").arg(list.size()));
    // A non-empty cutNames is both stored in JSON and printed as it stands.
    if (!r.cutNames.isEmpty()) {
        out.object()["cutNames"] = r.cutNames.toStdString();
        out.line(r.cutNames);
    }
    // A receiver that didn't answer the check still exits with kExitOk; only the report line is
    // added.
    if (r.check.outcome == ListCheck::NoAnswer)
        out.line(checkedWriteReport(r));
    return out.finish(kExitOk);
}

// Dispatches on the second word. pending, restore and discard share one handler, and any other
// word gives the full usage.
int cmdList(const CliOptions& options) {
    CliOutput out(options.json);
    const QString sub = options.args.value(1);
    if (sub == QLatin1String("read"))
        return listRead(options, out);
    if (sub == QLatin1String("write"))
        return listWrite(options, out);
    if (sub == QLatin1String("diff"))
        return listDiff(options, out);
    if (sub == QLatin1String("export"))
        return listExport(options, out);
    if (sub == QLatin1String("import"))
        return listImport(options, out);
    if (sub == QLatin1String("print"))
        return listPrint(options, out);
    if (sub == QLatin1String("pending") || sub == QLatin1String("restore") ||
        sub == QLatin1String("discard"))
        return listPending(options, out);
    return usage(out,
                 Tr("Usage: list read [-o FILE] | list write FILE [--no-backup] "
                    "[--allow-empty] | list diff A B | list export OUT.csv | list import "
                    "IN.csv | list print FILE -o OUT.pdf | list pending | list restore [SERIAL] | "
                    "list discard SERIAL"));
}

int cmdTime(const CliOptions& options) {
    CliOutput out(options.json);
    // Only exactly "time set" is accepted. Any other word or count is a usage error before the
    // device is opened.
    if (options.args.value(1) != QLatin1String("set") || options.args.size() != 2)
        return usage(out, Tr("Usage: time set"));
    CliSession session;
    DeviceConnection& c = session.Connection;
    if (int s = openFor(
            options, c, out, [](const DeviceConnection& d) { return offered(d).timeDate; },
            Tr("Date and time can only be set on a receiver QB5 with firmware 1.27 or later "
               "(this is a %1 with %2)."));
        s != kExitOk)
        return s;
    const auto value = session.SendDateTime(session.attachedUnit());
    // An empty result means the device refused, and lastRefusal gives the reason. Otherwise the
    // value returned is stored in JSON.
    if (!value)
        return out.fail(kExitDevice, session.lastRefusal());
    out.object()["value"] = *value;
    out.line(Tr("Date and time set."));
    return out.finish(kExitOk);
}

int cmdIr(const CliOptions& options) {
    CliOutput out(options.json);
    const QString sub = options.args.value(1);
    std::optional<IrSetting> wanted;
    // "ir set X" needs exactly three words and a known code, and "ir get" exactly two. Everything
    // else is a usage error before the device is opened.
    if (sub == QLatin1String("set") && options.args.size() == 3) {
        wanted = irFromName(options.args[2]);
        if (!wanted)
            return usage(out, Tr("Usage: ir set disabled|1|2|3|4"));
    } else if (!(sub == QLatin1String("get") && options.args.size() == 2)) {
        return usage(out, Tr("Usage: ir get | ir set disabled|1|2|3|4"));
    }
    CliSession session;
    DeviceConnection& c = session.Connection;
    if (int s = openFor(options, c, out, irAllowed,
                        Tr("The infrared code exists only on a transmitter QA5 with firmware 1.34 "
                           "or later (this is a %1 with %2)."));
        s != kExitOk)
        return s;
    // A set reports the requested code, not one read back from the transmitter.
    if (wanted) {
        if (!session.WriteIRCode(session.attachedUnit(), *wanted))
            return out.fail(kExitDevice, session.lastRefusal());
        out.object()["ir"] = irName(*wanted);
        out.line(Tr("Infrared code set to %1.").arg(QLatin1String(irName(*wanted))));
        return out.finish(kExitOk);
    }
    const auto got = session.GetIRCode();
    // With no set requested, this is a get, and an empty answer fails with kExitDevice.
    if (!got)
        return out.fail(kExitDevice, Tr("The transmitter did not report its infrared code."));
    out.object()["ir"] = irName(*got);
    out.line(QLatin1String(irName(*got)));
    return out.finish(kExitOk);
}

int cmdReset(const CliOptions& options) {
    CliOutput out(options.json);
    // --yes may stand anywhere after "reset", but no other word is allowed. The count must be 2
    // with it and 1 without.
    const bool yes = options.args.contains(QStringLiteral("--yes"));
    if (options.args.size() != (yes ? 2 : 1))
        return usage(out, Tr("Usage: reset [--yes]"));
    // Without --yes the answer must come from a terminal. When stdin is a pipe or a file, the
    // command refuses rather than read an answer from it.
    if (!yes && !::isatty(STDIN_FILENO))
        return usage(out, Tr("Resetting needs a confirmation: add --yes."));
    CliSession session;
    DeviceConnection& c = session.Connection;
    if (int s = openFor(
            options, c, out, [](const DeviceConnection& d) { return offered(d).reset; },
            Tr("Settings can only be reset on a QA5 or QB5 with firmware 1.34 or later (this is "
               "a %1 with %2)."));
        s != kExitOk)
        return s;
    const DeviceSession::Unit unit = session.attachedUnit();
    // The question comes only after the device was opened and allowed, so a refused device never
    // prompts. Any answer but y or yes (trimmed, case ignored) cancels, and the exit is still
    // kExitOk.
    if (!yes) {
        QTextStream(stdout) << Tr("Reset all Settings? (The pairing of transmitters with "
                                  "receivers remains unaffected.) [y/N] ")
                            << Qt::flush;
        const QString answer = QTextStream(stdin).readLine().trimmed().toLower();
        if (answer != QLatin1String("y") && answer != QLatin1String("yes")) {
            out.line(Tr("Nothing was reset."));
            return out.finish(kExitOk);
        }
    }
    // ResetSettings may fill ir with the code after the reset. It is stored in JSON only when
    // given.
    std::optional<IrSetting> ir;
    if (!session.ResetSettings(unit, &ir))
        return out.fail(kExitDevice, session.lastRefusal());
    out.object()["reset"] = true;
    out.line(Tr("Settings reset."));
    if (ir)
        out.object()["ir"] = irName(*ir);
    return out.finish(kExitOk);
}

int cmdFind(const CliOptions& options) {
    CliOutput out(options.json);
    // find takes no arguments; any extra word is a usage error before the device is opened.
    if (options.args.size() != 1)
        return usage(out, Tr("Usage: find"));
    CliSession session;
    DeviceConnection& c = session.Connection;
    if (int s = openFor(
            options, c, out, [](const DeviceConnection& d) { return offered(d).find; },
            Tr("The find command is sent from a receiver QB5 with firmware 1.27 or "
               "later (this is a %1 with %2)."));
        s != kExitOk)
        return s;
    if (!session.FindTransmitter(session.attachedUnit()))
        return out.fail(kExitDevice, session.lastRefusal());
    out.line(Tr("Find command sent."));
    return out.finish(kExitOk);
}
