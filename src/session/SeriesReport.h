#pragma once

// The site report of a series: a CSV file (UTF-8, header line, one row per
// unit) written after every receiver, and the same as printable pages.

#include "session/SeriesSetup.h"

#include <QList>
#include <QString>

struct SeriesReportHeader {
    QString site;
    QDateTime started;
    QString listName;
    int listCount = 0;
    TSubscriberList list; // printed with the report, for the customer to sign
};

// Receivers, not attempts: each receiver counts once, by the outcome of its
// last attempt that was done or failed (a retry takes the place of the one
// before; a skip changes nothing). Skipped attempts and other units apart.
struct SeriesTotals {
    int done = 0, failed = 0;
    int skipped = 0, ignored = 0;
};
SeriesTotals seriesTotals(const QList<SeriesRecord>& records);
// Whether records[index] is the attempt that decides its receiver's outcome.
bool seriesFinalAttempt(const QList<SeriesRecord>& records, qsizetype index);

// The outcome as the report, the window and the command line write it
// ("Done", "Failed", ...), translated.
QString seriesOutcomeText(SeriesOutcome outcome);

// "TransmitterLists/Reports/" below the documents folder; created when used.
QString seriesReportFolder();
// "2026-12-14_09-30_<site>" with characters a file name can't hold replaced.
QString seriesReportBaseName(const SeriesReportHeader& header);

// Writes all records as CSV to path (replaced whole, through a temporary
// file); empty when written, else the reason, translated, naming the file.
QString writeSeriesCsv(const QString& path, const SeriesReportHeader& header,
                       const QList<SeriesRecord>& records);
// The CSV read back, for tests and for a report printed after a crash.
QList<SeriesRecord> readSeriesCsv(const QString& path, QString* error = nullptr);
