// Lists beside the receiver on the command line: comparing two of them.
#include "cli/Cli.h"

#include "core/Translate.h"
#include "transmitters/Cp1252.h"
#include "transmitters/ListCompare.h"
#include "transmitters/TransmitterListFile.h"

#include <QFileInfo>

namespace {

const QString kReceiver = QStringLiteral("receiver");

// "receiver", a list file or a kept copy's name; the receiver is read once.
int takeList(const CliOptions& options, CliOutput& out, const QString& which, TSubscriberList& list,
             std::optional<TSubscriberList>& receiver) {
    if (which == kReceiver) {
        if (!receiver) {
            TSubscriberList read;
            if (const int s = readReceiverList(options, out, read); s != kExitOk)
                return s;
            receiver = read;
        }
        list = *receiver;
        return kExitOk;
    }
    if (const ListFileResult r = readListFile(backupPath(which), list); !r.ok)
        return out.fail(kExitUsage, r.error);
    return kExitOk;
}

QString quoted(const QByteArray& name) {
    return QLatin1Char('"') + cp1252ToString(name) + QLatin1Char('"');
}

} // namespace

int listDiff(const CliOptions& options, CliOutput& out) {
    const QStringList& a = options.args;
    if (a.size() != 4)
        return out.fail(kExitUsage, Tr("Usage: list diff A B (each a list file, a backup's "
                                       "name or \"receiver\")"));
    std::optional<TSubscriberList> receiver;
    TSubscriberList first, second;
    if (const int s = takeList(options, out, a[2], first, receiver); s != kExitOk)
        return s;
    if (const int s = takeList(options, out, a[3], second, receiver); s != kExitOk)
        return s;
    // The receiver keeps 15 bytes of a name: more is no difference against it.
    const ListComparison c = compareLists(first, second, receiver ? 15 : -1);

    Json differences = Json::array();
    for (const ListComparisonEntry& e : c.entries) {
        if (e.kind == ListDifference::Same)
            continue;
        Json d{{"kind", differenceKey(e.kind)}, {"id", e.id.toStdString()}};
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
    Json& o = out.object();
    o["first"] = a[2].toStdString();
    o["second"] = a[3].toStdString();
    o["counts"] = Json{{"only-first", c.count(ListDifference::OnlyFirst)},
                       {"only-second", c.count(ListDifference::OnlySecond)},
                       {"renamed", c.count(ListDifference::Renamed)},
                       {"same", c.count(ListDifference::Same)}};
    o["differences"] = differences;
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
