// Lists beside the receiver on the command line: comparing two of them,
// exchanging one with a spreadsheet.
#include "cli/Cli.h"

#include "core/Printable.h"
#include "core/ProgramName.h"
#include "core/SafeWrite.h"
#include "core/SmallFile.h"
#include "core/Translate.h"
#include "transmitters/Cp1252.h"
#include "transmitters/ListCompare.h"
#include "transmitters/ListCsv.h"
#include "transmitters/ListPrint.h"
#include "transmitters/TransmitterListFile.h"

#include <QFileInfo>
#include <QTextStream>

namespace {

// The word that picks the attached receiver instead of a file; it is compared exactly, so any
// other spelling is taken as a list file or backup name.
const QString kReceiver = QStringLiteral("receiver");

// "receiver", a list file or a kept copy's name; the receiver is read once.
int takeList(const CliOptions& options, CliOutput& out, const QString& which, TSubscriberList& list,
             std::optional<TSubscriberList>& receiver) {
    // When both diff arguments are "receiver", the first call reads the device and fills the
    // cache, and the second only copies from it, so the device is read once per diff.
    if (which == kReceiver) {
        if (!receiver) {
            TSubscriberList read;
            if (const int s = readReceiverList(options, out, read); s != kExitOk)
                return s;
            // Cached only after a successful read, so a failed read returns its status and is not
            // remembered as an empty list.
            receiver = read;
        }
        list = *receiver;
        return kExitOk;
    }
    // Any other argument goes through backupPath before it is read; a read failure becomes a usage
    // error carrying the reader's message.
    if (const ListFileResult r = readListFile(backupPath(which), list); !r.ok)
        return out.fail(kExitUsage, r.error);
    return kExitOk;
}

// Decodes the name from CP1252, passes it through oneLine and wraps it in double quotes, so names
// with spaces stay readable in the printed lines.
QString quoted(const QByteArray& name) {
    return QLatin1Char('"') + oneLine(cp1252ToString(name)) + QLatin1Char('"');
}

} // namespace

// The first two args are the command words, so exactly four are expected: for "list diff receiver
// old.json", a[2] is "receiver" and a[3] is "old.json".
int listDiff(const CliOptions& options, CliOutput& out) {
    const QStringList& a = options.args;
    if (a.size() != 4)
        return out.fail(kExitUsage, Tr("Usage: list diff A B (each a list file, a backup's "
                                       "name or \"receiver\")"));
    // Shared by both takeList calls. Afterwards it is set exactly when either argument was
    // "receiver", and that chooses the name limit passed to compareLists.
    std::optional<TSubscriberList> receiver;
    TSubscriberList first, second;
    if (const int s = takeList(options, out, a[2], first, receiver); s != kExitOk)
        return s;
    if (const int s = takeList(options, out, a[3], second, receiver); s != kExitOk)
        return s;
    // The receiver keeps 15 bytes of a name: more is no difference against it.
    const ListComparison c = compareLists(first, second, receiver ? 15 : -1);

    // Same entries are left out of both the JSON array and the printed lines; they show up only in
    // the counts.
    Json differences = Json::array();
    for (const ListComparisonEntry& e : c.entries) {
        if (e.kind == ListDifference::Same)
            continue;
        Json d{{"kind", differenceKey(e.kind)}, {"id", e.id.toStdString()}};
        // An OnlySecond entry has no first name and an OnlyFirst entry has no second, so each side
        // is written only where it exists; Renamed gets both.
        if (e.kind != ListDifference::OnlySecond)
            d["first"] = cp1252ToString(e.firstName).toStdString();
        if (e.kind != ListDifference::OnlyFirst)
            d["second"] = cp1252ToString(e.secondName).toStdString();
        differences.push_back(d);
        const QString id = QString::fromLatin1(e.id);
        switch (e.kind) {
        case ListDifference::OnlyFirst:
            out.line(Tr("only in %1: %2 %3").arg(a[2], id, quoted(e.firstName)));
            break;
        case ListDifference::OnlySecond:
            out.line(Tr("only in %1: %2 %3").arg(a[3], id, quoted(e.secondName)));
            break;
        case ListDifference::Renamed:
            out.line(Tr("other name: %1 %2 in %3, %4 in %5")
                         .arg(id, quoted(e.firstName), a[2], quoted(e.secondName), a[3]));
            break;
        case ListDifference::Same:
            break;
        }
    }
    // Records the arguments as they were given, not the resolved backup paths.
    Json& o = out.object();
    o["first"] = a[2].toStdString();
    o["second"] = a[3].toStdString();
    o["counts"] = Json{{"only-first", c.count(ListDifference::OnlyFirst)},
                       {"only-second", c.count(ListDifference::OnlySecond)},
                       {"renamed", c.count(ListDifference::Renamed)},
                       {"same", c.count(ListDifference::Same)}};
    o["differences"] = differences;
    // Counts and list names alternate, and each single arg fills the lowest placeholder left. With
    // a[2]="receiver", a[3]="old.json" and counts 2, 0, 1, 40, this prints "2 only in receiver, 0
    // only in old.json, 1 with another name, 40 the same."
    out.line(Tr("%1 only in %2, %3 only in %4, %5 with another name, %6 the same.")
                 .arg(c.count(ListDifference::OnlyFirst))
                 .arg(a[2])
                 .arg(c.count(ListDifference::OnlySecond))
                 .arg(a[3])
                 .arg(c.count(ListDifference::Renamed))
                 .arg(c.count(ListDifference::Same)));
    // The usual "ok" would say the lists are the same; the status says it too.
    return out.finish(c.same() ? kExitOk : kExitDevice);
}

namespace {
// Takes "NAME VALUE" out of args; false when NAME is there without a value.
bool takeOption(QStringList& args, const QString& name, QString& value) {
    // Only the first occurrence is taken, so a repeated option stays in args and makes the
    // caller's count check fail. An absent name returns true and leaves value untouched, which
    // keeps the caller's default.
    const qsizetype i = args.indexOf(name);
    if (i < 0)
        return true;
    if (i + 1 >= args.size())
        return false;
    value = args[i + 1];
    // Removing both the name and its value leaves only the positional arguments for the caller to
    // count.
    args.remove(i, 2);
    return true;
}
} // namespace

// --from and --separator may stand anywhere. Once they are removed, exactly three args must
// remain, and the third is the CSV path.
int listExport(const CliOptions& options, CliOutput& out) {
    QStringList a = options.args;
    QString from, separatorName = QStringLiteral(",");
    // separatorName starts as ",", so leaving out --separator keeps a comma; only ",", ";" and
    // "tab" pass this check.
    if (!takeOption(a, QStringLiteral("--from"), from) ||
        !takeOption(a, QStringLiteral("--separator"), separatorName) || a.size() != 3 ||
        !QStringList{",", ";", "tab"}.contains(separatorName))
        return out.fail(kExitUsage, Tr("Usage: list export OUT.csv [--from FILE.json] "
                                       "[--separator ,|;|tab]"));
    const QChar separator =
        separatorName == QLatin1String("tab") ? QLatin1Char('\t') : separatorName[0];
    TSubscriberList list;
    // Without --from, the list is read from the receiver. With it, the path is read directly, not
    // through backupPath as diff and print do.
    if (from.isEmpty()) {
        if (const int s = readReceiverList(options, out, list); s != kExitOk)
            return s;
    } else if (const ListFileResult r = readListFile(from, list); !r.ok) {
        return out.fail(kExitUsage, r.error);
    }
    const QString file = a[2];
    const QByteArray bytes = renderListCsv(list, separator);
    // A write failure ends with the device status and includes the reason that writeFileSafely
    // filled in.
    if (QString why; !writeFileSafely(file, bytes, &why))
        return out.fail(kExitDevice, Tr("%1 could not be written: %2").arg(file, why));
    out.object()["file"] = file.toStdString();
    out.object()["count"] = list.size();
    out.line(Tr("%1 transmitters written to %2").arg(list.size()).arg(file));
    return out.finish(kExitOk);
}

int listImport(const CliOptions& options, CliOutput& out) {
    QStringList a = options.args;
    // The write flags are removed first so they do not count toward the three positional
    // arguments.
    const ListWriteFlags flags = takeListWriteFlags(a);
    QString target;
    if (!takeOption(a, QStringLiteral("-o"), target) || a.size() != 3)
        return out.fail(kExitUsage, Tr("Usage: list import IN.csv [-o FILE.json] [--no-backup] "
                                       "[--allow-empty]"));
    const QString file = a[2];
    QString why;
    // An unreadable input is a usage error, while failures to write the result below use the
    // device status.
    const std::optional<QByteArray> bytes = readSmallFile(file, &why);
    if (!bytes)
        return out.fail(kExitUsage, Tr("%1 could not be read: %2").arg(file, why));
    const CsvImport csv = parseListCsv(*bytes);
    if (!csv.ok) {
        // The line number goes into the JSON only when it is positive, that is, when the parser
        // tied the error to a line.
        if (csv.errorLine > 0)
            out.object()["line"] = csv.errorLine;
        return out.fail(kExitUsage, Tr("%1 was not taken: %2").arg(file, csv.error));
    }
    out.object()["file"] = file.toStdString();
    // Long names do not stop the import. Their line numbers go into the JSON, and in text mode a
    // warning goes to standard error, which leaves standard output for the result.
    if (!csv.longNameLines.isEmpty()) {
        Json lines = Json::array();
        for (int l : csv.longNameLines)
            lines.push_back(l);
        out.object()["longNameLines"] = lines;
        if (!out.json())
            QTextStream(stderr) << "qvmobil-cli: "
                                << withoutControls(longNameWarning(csv.longNameLines)) << '\n';
    }
    // Without -o, the list goes to the receiver with the parsed flags. With -o, a file is written,
    // and the flags are not used on this path.
    if (target.isEmpty())
        return writeListToReceiver(options, out, csv.list, file, flags);
    const ListFileResult w = writeListFile(target, csv.list, programCaption());
    if (!w.ok)
        return out.fail(kExitDevice, w.error);
    out.object()["output"] = target.toStdString();
    out.object()["count"] = csv.list.size();
    out.line(Tr("%1 transmitters written to %2").arg(csv.list.size()).arg(target));
    return out.finish(kExitOk);
}

int listPrint(const CliOptions& options, CliOutput& out) {
    QStringList a = options.args;
    QString target;
    // -o is required: a missing option or an empty value both leave target empty and give the
    // usage error.
    if (!takeOption(a, QStringLiteral("-o"), target) || target.isEmpty() || a.size() != 3)
        return out.fail(kExitUsage, Tr("Usage: list print FILE -o OUT.pdf"));
    // A backup's name is resolved here, and the resulting file name becomes the PDF's title.
    const QString file = backupPath(a[2]);
    TSubscriberList list;
    if (const ListFileResult r = readListFile(file, list); !r.ok)
        return out.fail(kExitUsage, r.error);
    ListPrintHeader header;
    header.title = QFileInfo(file).fileName();
    // writeListPdf signals failure with a non-empty message, not with a flag.
    if (const QString why = writeListPdf(target, list, header); !why.isEmpty())
        return out.fail(kExitDevice, why);
    out.object()["file"] = target.toStdString();
    out.object()["count"] = list.size();
    out.line(Tr("%1 transmitters written to %2").arg(list.size()).arg(target));
    return out.finish(kExitOk);
}
