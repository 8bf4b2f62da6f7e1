// "series": one list (and the date) onto receiver after receiver, as they are
// plugged in, until the count is reached or Ctrl+C.
#include "cli/Cli.h"

#include "core/Printable.h"
#include "core/Translate.h"
#include "session/SeriesReport.h"
#include "session/SeriesSetup.h"
#include "transmitters/CallerListProtocol.h"
#include "transmitters/TransmitterListFile.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QSet>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int stopPipe[2] = {-1, -1};
void onStopSignal(int) {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(stopPipe[1], &c, 1);
}

const char* outcomeKey(SeriesOutcome o) {
    switch (o) {
    case SeriesOutcome::Done:
        return "done";
    case SeriesOutcome::Failed:
        return "failed";
    case SeriesOutcome::Skipped:
        return "skipped";
    case SeriesOutcome::Ignored:
        return "ignored";
    }
    return "done";
}

std::string text(const QString& s) {
    return s.toStdString();
}

void printRecord(const SeriesRecord& r, bool json) {
    QTextStream o(stdout);
    if (json) {
        Json j{{"number", r.number},
               {"receiver", r.receiver},
               {"started", text(r.started.toString(Qt::ISODate))},
               {"port", text(r.port)},
               {"serial", text(r.serial)},
               {"model", text(r.device == TDeviceEnum::deNone ? QString() : modelName(r.device))},
               {"firmwareBefore", text(r.firmwareBefore)},
               {"firmwareAfter", text(r.firmwareAfter)},
               {"transmittersBefore", r.transmittersBefore},
               {"transmittersWritten", r.transmittersWritten},
               {"timeSet", r.timeSet},
               {"check", text(r.check)},
               {"backup", text(r.backupFile)},
               {"outcome", outcomeKey(r.outcome)},
               {"reason", text(r.reason)}};
        o << QString::fromStdString(j.dump()) << '\n';
    } else {
        // Tab-separated; each field cleaned on its own, the tabs kept.
        // The receiver's number, as the line and the report name it; a
        // retry keeps it. A unit that is no receiver has none.
        QStringList fields{r.receiver > 0 ? QString::number(r.receiver) : QStringLiteral("-"),
                           r.serial.isEmpty() ? QStringLiteral("-") : r.serial,
                           QFileInfo(r.port).fileName(), seriesOutcomeText(r.outcome)};
        if (!r.check.isEmpty())
            fields << Tr("check: %1").arg(r.check);
        if (!r.reason.isEmpty())
            fields << r.reason;
        for (QString& f : fields)
            f = oneLine(f);
        o << fields.join(QLatin1Char('\t')) << '\n';
    }
    o.flush();
}

int seriesUsage(CliOutput& out) {
    return out.fail(kExitUsage,
                    Tr("Usage: series --list FILE [--time] [--firmware [--folder DIR]] "
                       "[--count N] [--site NAME] [--report FILE] [--again] [--allow-empty]"));
}
} // namespace

int cmdSeries(const CliOptions& options) {
    CliOutput out(options.json);
    QString listFile, site, report, folder;
    SeriesPlan plan;
    bool again = false, allowEmpty = false;
    const QStringList args = options.args.mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--list") && hasValue) {
            listFile = args[++i];
        } else if (a == QLatin1String("--time")) {
            plan.steps.setTime = true;
        } else if (a == QLatin1String("--firmware")) {
            plan.steps.firmware = true;
        } else if (a == QLatin1String("--folder") && hasValue) {
            folder = args[++i];
        } else if (a == QLatin1String("--count") && hasValue) {
            bool ok = false;
            plan.count = args[++i].toInt(&ok);
            if (!ok || plan.count < 1)
                return seriesUsage(out);
        } else if (a == QLatin1String("--site") && hasValue) {
            site = args[++i];
        } else if (a == QLatin1String("--report") && hasValue) {
            report = args[++i];
        } else if (a == QLatin1String("--again")) {
            again = true;
        } else if (a == QLatin1String("--allow-empty")) {
            allowEmpty = true;
        } else {
            return seriesUsage(out);
        }
    }
    if (listFile.isEmpty())
        return seriesUsage(out);
    if (const ListFileResult r = readListFile(listFile, plan.list); !r.ok)
        return out.fail(kExitUsage, r.error);
    // As "list write": an empty list takes every transmitter off each receiver.
    if (plan.list.isEmpty() && !allowEmpty)
        return out.fail(kExitUsage, Tr("%1 holds no transmitters; writing it would remove every "
                                       "transmitter from the receiver. --allow-empty writes it.")
                                        .arg(listFile));
    // A list no receiver can take fails on every one: said once, before any is touched.
    if (plan.steps.writeList) {
        if (const QString why = checkCallerList(plan.list); !why.isEmpty())
            return out.fail(kExitUsage, QStringLiteral("%1: %2").arg(listFile, why));
        if (const QString cut = cutNamesWarning(plan.list); !cut.isEmpty())
            QTextStream(stderr) << "qvmobil-cli: " << withoutControls(cut) << '\n';
    }
    plan.allowEmpty = allowEmpty;
    plan.listName = QFileInfo(listFile).fileName();
    plan.site = site;
    // Without --again a failed receiver is tried again and a done one skipped.
    if (again)
        plan.askSameAgain = [](const AttachedUnit&, SeriesOutcome) { return true; };

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stopPipe) != 0)
        return out.fail(kExitDevice, Tr("The command could not watch for Ctrl+C."));
    CliSession session;
    session.firmwareFolder = folder;
    session.watchUsb();
    SeriesSetup series(session);
    QSocketNotifier stop(stopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, [&] {
        char c;
        [[maybe_unused]] auto n = ::read(stopPipe[0], &c, 1);
        series.stop();
    });
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    const bool json = options.json;
    QSet<int> printed;
    QString copyError;
    // A receiver's line once its record is complete, in the order they
    // finish; the report copy with it.
    QObject::connect(&series, &SeriesSetup::recordChanged, [&](int index) {
        const SeriesRecord& r = series.records().at(index);
        if (!r.ended.isValid() || printed.contains(r.number))
            return;
        printed.insert(r.number);
        printRecord(r, json);
        if (!report.isEmpty()) {
            SeriesReportHeader header{site, series.records().value(0).started, plan.listName,
                                      int(plan.list.size()), plan.list};
            copyError = writeSeriesCsv(report, header, series.report());
        }
    });
    // What to do now, for the one at the receivers, on standard error in
    // either mode: standard output holds only the results.
    QString instruction;
    QObject::connect(&series, &SeriesSetup::stateChanged, [&](SeriesState s) {
        // Once a line: the counts of a hub change the state's signal often.
        if (s != SeriesState::Finished && series.instruction() != instruction) {
            instruction = series.instruction();
            QTextStream(stderr) << instruction << '\n';
        }
    });
    QString csv;
    QObject::connect(&series, &SeriesSetup::recordsSaved, [&csv](const QString& p) { csv = p; });
    QEventLoop loop;
    QObject::connect(&series, &SeriesSetup::finished, &loop, &QEventLoop::quit);
    // Every receiver attached already is set up too.
    if (!series.start(plan))
        return seriesUsage(out);
    if (series.state() != SeriesState::Finished)
        loop.exec();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (!report.isEmpty() && printed.isEmpty())
        copyError = writeSeriesCsv(
            report, {site, {}, plan.listName, int(plan.list.size()), plan.list}, series.report());

    // Each receiver by its last attempt: a failed one that was retried and
    // done counts as done. Success also needs the report written.
    const SeriesTotals t = seriesTotals(series.records());
    const QString saveError = !copyError.isEmpty() ? copyError : series.saveError();
    const int status = t.failed == 0 && saveError.isEmpty() ? kExitOk : kExitDevice;
    if (json) {
        Json summary{{"summary", true},        {"done", t.done},       {"failed", t.failed},
                     {"skipped", t.skipped},   {"ignored", t.ignored}, {"report", text(csv)},
                     {"ok", status == kExitOk}};
        if (!saveError.isEmpty())
            summary["error"] = text(saveError);
        QTextStream(stdout) << QString::fromStdString(summary.dump()) << '\n';
    } else {
        QTextStream(stdout) << series.instruction() << '\t' << oneLine(Tr("Report: %1").arg(csv))
                            << '\n';
        if (!saveError.isEmpty())
            QTextStream(stderr) << "qvmobil-cli: " << withoutControls(saveError) << '\n';
    }
    return status;
}
