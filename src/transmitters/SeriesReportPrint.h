#pragma once

#include "session/SeriesReport.h"

#include <QList>
#include <QString>

class QPagedPaintDevice;

// The site report of a series on paper: what the technician leaves with the
// customer or files with the order.

// Paints the pages on device (a printer or a PDF writer): the site, the date
// and the list on each page, one line per unit (number, time, port, serial
// number, firmware before and after, transmitters before and written, check,
// outcome) with the reason on a line below it, the totals after the last row
// (receivers, each by its last attempt), each receiver with its final
// outcome, the transmitter list written, a line to sign, and "Page n of m"
// below.
void paintSeriesReportPages(QPagedPaintDevice& device, const SeriesReportHeader& header,
                            const QList<SeriesRecord>& records);

// The pages as a PDF file, A4 landscape. Needs a QGuiApplication (for the
// fonts). Empty when written; otherwise the reason, translated, naming the file.
QString writeSeriesReportPdf(const QString& path, const SeriesReportHeader& header,
                             const QList<SeriesRecord>& records);
