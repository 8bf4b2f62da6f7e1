/*
 * Turns a series' records into a CSV report and back, and sums them up by receiver. writeSeriesCsv
 * puts the UTF-8 byte order mark first, then a title row and one row per record, with CRLF line
 * ends and the separator of the applied language. readSeriesCsv takes whatever separator the file
 * was written with. It accepts rows of 16 columns or the older 14, and reads the outcome word in
 * English or in the current translation. seriesFinalAttempt decides which attempt stands for a
 * receiver; seriesTotals and the "Final outcome" column both rely on it.
 */
#include "session/SeriesReport.h"

#include "core/SafeWrite.h"
#include "core/Translate.h"
#include "settings/Folders.h"
#include "settings/Language.h"
#include "transmitters/ListCsv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
// Put before the text on write, and removed before parsing on read; a file without it reads the
// same.
const QByteArray kBom("\xEF\xBB\xBF");
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
// A row of any other length than this or kShortColumns makes readSeriesCsv refuse the whole file.
constexpr int kColumns = 16;
// Reports of earlier versions: without the receiver and its final outcome.
constexpr int kShortColumns = 14;

// The outcome's word in the file: the technician's language, as the other
// columns; read back in either.
const char* outcomeSource(SeriesOutcome o) {
    switch (o) {
    case SeriesOutcome::Done:
        return "Done";
    case SeriesOutcome::Failed:
        return "Failed";
    case SeriesOutcome::Skipped:
        return "Skipped";
    case SeriesOutcome::Ignored:
        return "Ignored";
    }
    // Only reached for a value outside the four listed.
    return "Done";
}

// An unknown word gives nullopt, and readSeriesCsv then rejects the row.
std::optional<SeriesOutcome> outcomeFrom(const QString& text) {
    for (SeriesOutcome o : {SeriesOutcome::Done, SeriesOutcome::Failed, SeriesOutcome::Skipped,
                            SeriesOutcome::Ignored}) {
        const char* source = outcomeSource(o);
        if (text == QLatin1String(source) || text == Tr(source))
            return o;
    }
    return std::nullopt;
}

QString yesNo(bool on) {
    return on ? Tr("yes") : Tr("no");
}

// A negative count means not known and becomes an empty cell; readSeriesCsv turns an empty cell
// back into -1.
QString count(int n) {
    return n < 0 ? QString() : QString::number(n);
}

} // namespace

// Example, all for receiver 3: #0 Failed, #1 Skipped, #2 Done. #0 is not final because #2 comes
// later, #1 is not final because it was skipped, and #2 is final. With receiver 0 no later attempt
// can be matched, so each done or failed attempt is its own final one.
bool seriesFinalAttempt(const QList<SeriesRecord>& records, qsizetype index) {
    const SeriesRecord& r = records.at(index);
    if (r.outcome != SeriesOutcome::Done && r.outcome != SeriesOutcome::Failed)
        return false;
    if (r.receiver == 0)
        return true;
    for (qsizetype i = index + 1; i < records.size(); ++i)
        if (records[i].receiver == r.receiver && (records[i].outcome == SeriesOutcome::Done ||
                                                  records[i].outcome == SeriesOutcome::Failed))
            return false;
    return true;
}

// Skips and ignores count per attempt; done and failed count once per receiver. The example above
// gives done 1, failed 0, skipped 1.
SeriesTotals seriesTotals(const QList<SeriesRecord>& records) {
    SeriesTotals t;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const SeriesRecord& r = records[i];
        t.skipped += r.outcome == SeriesOutcome::Skipped;
        t.ignored += r.outcome == SeriesOutcome::Ignored;
        if (!seriesFinalAttempt(records, i))
            continue;
        t.done += r.outcome == SeriesOutcome::Done;
        t.failed += r.outcome == SeriesOutcome::Failed;
    }
    return t;
}

QString seriesOutcomeText(SeriesOutcome outcome) {
    return Tr(outcomeSource(outcome));
}

QString seriesReportFolder() {
    const QString folder = TransmitterListsFileFolder() + QStringLiteral("Reports/");
    // Called on every use, so the folder exists whenever a path built from it is written.
    ensureOwnFolder(folder);
    return folder;
}

QString seriesReportBaseName(const SeriesReportHeader& header) {
    QString site = header.site.trimmed();
    // Characters no file system of the sites' computers takes, and controls
    // (DEL and C1 as well).
    for (QChar& c : site)
        if (c.category() == QChar::Other_Control || QStringLiteral("\\/:*?\"<>|").contains(c))
            c = QLatin1Char('_');
    // A name has at most 255 bytes; room is left for the date, a number and
    // the extension. Cut between characters, never inside one.
    while (site.toUtf8().size() > 200)
        site.chop(site.size() >= 2 && site.at(site.size() - 1).isLowSurrogate() ? 2 : 1);
    // Hyphens, not colons, because a colon is one of the characters replaced in the site part.
    QString name = header.started.toString(QStringLiteral("yyyy-MM-dd_HH-mm"));
    if (!site.isEmpty())
        name += QLatin1Char('_') + site;
    return name;
}

QString writeSeriesCsv(const QString& path, const SeriesReportHeader& header,
                       const QList<SeriesRecord>& records) {
    // The CSV holds only the records; the header is not written.
    Q_UNUSED(header);
    // The reader finds the separator from the text itself, so a change of language between writing
    // and reading does not matter.
    const QChar sep = csvSeparatorFor(appliedLanguage());
    const QStringList titles{Tr("Number"),
                             Tr("Started"),
                             Tr("Port"),
                             Tr("Serial number"),
                             Tr("Model"),
                             Tr("Firmware before"),
                             Tr("Firmware after"),
                             Tr("Transmitters before"),
                             Tr("Transmitters written"),
                             Tr("Time set"),
                             Tr("Check"),
                             Tr("Backup file"),
                             Tr("Outcome"),
                             Tr("Remark"),
                             Tr("Receiver"),
                             Tr("Final outcome")};
    QString text;
    // Each field passes through csvField with the separator, and each row ends in CRLF.
    const auto line = [&](const QStringList& fields) {
        QStringList quoted;
        for (const QString& f : fields)
            quoted << csvField(f, sep);
        text += quoted.join(sep) + QLatin1String("\r\n");
    };
    line(titles);
    for (qsizetype i = 0; i < records.size(); ++i) {
        const SeriesRecord& r = records[i];
        // The receiver's outcome stands on the attempt that decides it only,
        // so the column sums up receivers, not attempts.
        const bool final = seriesFinalAttempt(records, i);
        // The field order must follow titles, because readSeriesCsv reads by position: 12 is the
        // outcome, 14 the receiver, 15 the final outcome.
        line({QString::number(r.number), r.started.toString(kTimeFormat), r.port, r.serial,
              r.device == TDeviceEnum::deNone ? QString() : modelName(r.device), r.firmwareBefore,
              r.firmwareAfter, count(r.transmittersBefore), count(r.transmittersWritten),
              yesNo(r.timeSet), r.check, r.backupFile, seriesOutcomeText(r.outcome), r.reason,
              r.receiver > 0 ? QString::number(r.receiver) : QString(),
              final ? seriesOutcomeText(r.outcome) : QString()});
    }

    QString why;
    // Either step fills why on failure, and the message names the file with native separators.
    if (!makeFolder(QFileInfo(path).absolutePath(), &why) ||
        !writeFileSafely(path, kBom + text.toUtf8(), &why))
        return Tr("The report \"%1\" could not be written: %2")
            .arg(QDir::toNativeSeparators(path), why);
    // An empty string means the file was written.
    return {};
}

QList<SeriesRecord> readSeriesCsv(const QString& path, QString* error) {
    QList<SeriesRecord> records;
    // On failure the caller gets no records at all, never the rows read up to that point.
    const auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return QList<SeriesRecord>{};
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(Tr("The report \"%1\" could not be read: %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    QByteArray bytes = file.readAll();
    if (bytes.startsWith(kBom))
        bytes.remove(0, kBom.size());
    const QString text = QString::fromUtf8(bytes);
    // The separator the header line was written with, whatever the language is now.
    const QList<CsvRow> rows = splitCsvRows(text, csvSeparatorOf(text));
    // Row 0 is the title row. The message gives i + 1, so the first data row (i = 1) is named row
    // 2, counting the title line.
    for (qsizetype i = 1; i < rows.size(); ++i) {
        const QStringList& f = rows[i].fields;
        // A blank line, such as one after the last CRLF, splits into a single empty field.
        if (f.size() == 1 && f[0].isEmpty())
            continue;
        bool numbered = false;
        SeriesRecord r;
        // value() is used here because the length is checked only below. On a short row, value(12)
        // is empty, so outcome is nullopt and the row is rejected.
        r.number = f.value(0).toInt(&numbered);
        const auto outcome = outcomeFrom(f.value(12));
        // A 14-column row still has index 13, so f[13] below is in range.
        if ((f.size() != kColumns && f.size() != kShortColumns) || !numbered || !outcome)
            return fail(Tr("The report \"%1\" is not a series report: row %2 can't be read.")
                            .arg(QDir::toNativeSeparators(path))
                            .arg(i + 1));
        // A text that does not match kTimeFormat gives an invalid date time.
        r.started = QDateTime::fromString(f[1], kTimeFormat);
        r.port = f[2];
        r.serial = f[3];
        r.device = deviceFromModelName(f[4]).value_or(TDeviceEnum::deNone);
        r.firmwareBefore = f[5];
        r.firmwareAfter = f[6];
        r.transmittersBefore = f[7].isEmpty() ? -1 : f[7].toInt();
        r.transmittersWritten = f[8].isEmpty() ? -1 : f[8].toInt();
        // The word is taken in the current translation or in English, the same way outcomes are.
        r.timeSet = f[9] == Tr("yes") || f[9] == QLatin1String("yes");
        r.check = f[10];
        r.backupFile = f[11];
        r.outcome = *outcome;
        r.reason = f[13];
        // A 14-column row has no column 14, so receiver becomes 0. The final outcome column is
        // never read, because it follows from the records.
        r.receiver = f.value(14).toInt();
        records << r;
    }
    // On success any earlier error text is cleared.
    if (error)
        error->clear();
    return records;
}
