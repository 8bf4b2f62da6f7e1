#include "transmitters/SeriesReportPrint.h"

#include "core/Translate.h"
#include "transmitters/PrintPages.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>

namespace {
const QString kArrow = QStringLiteral(" \u2192 ");
const QString kNone = QStringLiteral("\u2013");

// Share of the page's width of each column: number, time, port, serial
// number, firmware, transmitters, check, outcome.
constexpr double kWidths[] = {0.05, 0.08, 0.11, 0.17, 0.12, 0.12, 0.15, 0.20};
constexpr int kColumns = int(std::size(kWidths));

QString firmwareText(const SeriesRecord& r) {
    const QString before = r.firmwareBefore.isEmpty() ? kNone : r.firmwareBefore;
    if (r.firmwareAfter.isEmpty() || r.firmwareAfter == r.firmwareBefore)
        return before;
    return before + kArrow + r.firmwareAfter;
}

QString countText(int n) {
    return n < 0 ? kNone : QString::number(n);
}

QString transmittersText(const SeriesRecord& r) {
    if (r.transmittersWritten < 0)
        return countText(r.transmittersBefore);
    return countText(r.transmittersBefore) + kArrow + countText(r.transmittersWritten);
}

QStringList cellsOf(const SeriesRecord& r) {
    return {QString::number(r.number),
            r.started.isValid() ? r.started.toString(QStringLiteral("HH:mm")) : kNone,
            r.port.isEmpty() ? kNone : r.port,
            r.serial.isEmpty() ? kNone : r.serial,
            firmwareText(r),
            transmittersText(r),
            r.check.isEmpty() ? kNone : r.check,
            seriesOutcomeText(r.outcome)};
}

struct Row {
    QStringList cells; // elided to their columns
    QString detail;    // the reason, and what a cell could not hold; wraps
    double height = 0;
};

struct Layout {
    QRectF page;
    double line = 0;
    double headerHeight = 0; // the site, date, list and the table's head
    double footer = 0;
};

double columnLeft(const Layout& l, int column) {
    double x = l.page.left();
    for (int i = 0; i < column; ++i)
        x += l.page.width() * kWidths[i];
    return x;
}

QRectF cell(const Layout& l, int column, double y) {
    return QRectF(columnLeft(l, column), y, l.page.width() * kWidths[column], l.line);
}

QRectF detailRect(const Layout& l, double y, double height) {
    const double left = columnLeft(l, 1);
    return QRectF(left, y, l.page.right() - left, height);
}

void drawHeader(QPainter& p, const Layout& l, const SeriesReportHeader& h, const QFont& body) {
    drawTitleBlock(
        p, l.page, l.line, body, 1.6, h.site,
        {Tr("Series setup of %1").arg(QLocale().toString(h.started, QLocale::ShortFormat)),
         Tr("List: %1, %2 transmitters").arg(h.listName).arg(h.listCount)});
}
} // namespace

void paintSeriesReportPages(QPagedPaintDevice& device, const SeriesReportHeader& header,
                            const QList<SeriesRecord>& records) {
    QPainter p(&device);
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPointSizeF(9);
    // No ligatures: the PDF's text stays searchable and copyable as written.
    body.setStyleStrategy(QFont::PreferNoShaping);
    p.setFont(body);
    const QFontMetricsF fm(body, &device);
    Layout l;
    l.page = QRectF(0, 0, device.width(), device.height());
    l.line = fm.height() * 1.4;
    QFont titleFont = body;
    titleFont.setPointSizeF(body.pointSizeF() * 1.6);
    l.headerHeight = QFontMetricsF(titleFont, &device).height() * 1.5 + l.line * 3;
    l.footer = l.line * 1.5;

    // Every row measured first: "Page n of m" needs the number of pages.
    QList<Row> rows;
    for (const SeriesRecord& r : records) {
        Row row;
        const QStringList full = cellsOf(r);
        QStringList lost;
        for (int c = 0; c < kColumns; ++c) {
            const double room = l.page.width() * kWidths[c] - fm.averageCharWidth();
            const QString shown = fm.elidedText(full[c], Qt::ElideRight, room);
            row.cells << shown;
            // The number and the outcome always fit; a long check or serial number
            // is written out in full below the row rather than lost.
            if (shown != full[c] && c == 6)
                lost << Tr("Check: %1").arg(full[c]);
            else if (shown != full[c] && c == 3)
                lost << Tr("Serial number: %1").arg(full[c]);
        }
        QStringList details;
        if (!r.reason.isEmpty())
            details << r.reason;
        row.detail = (details + lost).join(QLatin1Char(' '));
        row.height = l.line;
        if (!row.detail.isEmpty())
            row.height += std::max(
                l.line,
                fm.boundingRect(detailRect(l, 0, 1e6), Qt::TextWordWrap, row.detail).height() +
                    l.line * 0.4);
        rows << row;
    }
    const double room = l.page.height() - l.headerHeight - l.footer;
    const double totals = l.line * 3;
    QList<int> firstOfPage{0};
    double used = 0;
    for (int i = 0; i < rows.size(); ++i) {
        if (used > 0 && used + rows[i].height > room) {
            firstOfPage << i;
            used = 0;
        }
        used += rows[i].height;
    }
    // The totals go below the last row, on a page of their own if they must.
    if (used + totals > room)
        firstOfPage << int(rows.size());
    const int pages = int(firstOfPage.size());

    int done = 0, failed = 0, skipped = 0, ignored = 0;
    for (const SeriesRecord& r : records) {
        done += r.outcome == SeriesOutcome::Done;
        failed += r.outcome == SeriesOutcome::Failed;
        skipped += r.outcome == SeriesOutcome::Skipped;
        ignored += r.outcome == SeriesOutcome::Ignored;
    }

    QFont bold = body;
    bold.setBold(true);
    const QStringList heads{Tr("No."),      Tr("Time"),         Tr("Port"),  Tr("Serial number"),
                            Tr("Firmware"), Tr("Transmitters"), Tr("Check"), Tr("Outcome")};
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            device.newPage();
        drawHeader(p, l, header, body);
        double y = l.page.top() + l.headerHeight - l.line;
        p.setFont(bold);
        for (int c = 0; c < kColumns; ++c)
            p.drawText(cell(l, c, y), Qt::AlignLeft | Qt::AlignVCenter, heads[c]);
        p.drawLine(QPointF(l.page.left(), y + l.line), QPointF(l.page.right(), y + l.line));
        p.setFont(body);
        y += l.line;
        const int end = page + 1 < pages ? firstOfPage[page + 1] : int(rows.size());
        for (int i = firstOfPage[page]; i < end; ++i) {
            const Row& row = rows[i];
            for (int c = 0; c < kColumns; ++c)
                p.drawText(cell(l, c, y), Qt::AlignLeft | Qt::AlignVCenter, row.cells[c]);
            if (!row.detail.isEmpty())
                p.drawText(detailRect(l, y + l.line, row.height - l.line),
                           Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, row.detail);
            y += row.height;
        }
        if (page == pages - 1) {
            y += l.line;
            p.drawLine(QPointF(l.page.left(), y), QPointF(l.page.right(), y));
            p.setFont(bold);
            QString text =
                Tr("Done: %1, failed: %2, skipped: %3").arg(done).arg(failed).arg(skipped);
            if (ignored > 0)
                text += Tr(", ignored: %1").arg(ignored);
            p.drawText(QRectF(l.page.left(), y, l.page.width(), l.line),
                       Qt::AlignLeft | Qt::AlignVCenter, text);
            p.setFont(body);
        }
        p.drawText(QRectF(l.page.left(), l.page.bottom() - l.line, l.page.width(), l.line),
                   Qt::AlignHCenter | Qt::AlignVCenter,
                   Tr("Page %1 of %2").arg(page + 1).arg(pages));
    }
}

QString writeSeriesReportPdf(const QString& path, const SeriesReportHeader& header,
                             const QList<SeriesRecord>& records) {
    return writePdfPages(
        path, header.site, QPageLayout::Landscape, QMarginsF(15, 15, 15, 15),
        [&](QPagedPaintDevice& pdf) { paintSeriesReportPages(pdf, header, records); });
}
