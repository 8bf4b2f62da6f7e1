/*
 * Paints the report of a series setup: every attempt, the totals, each receiver's final outcome,
 * the transmitter list and the signature lines. The content is first built as Blocks, each with
 * its height and a closure that paints it at a given y. The blocks are then placed onto pages and
 * only then painted, because the footer's "Page n of m" needs the page count. Tables are kept in
 * tables and referred to by index, and a table's head is placed before its rows wherever they
 * begin on a page. The closures refer to the Layout and the fonts by reference and run only inside
 * paintSeriesReportPages, while these still exist.
 */
#include "transmitters/SeriesReportPrint.h"

#include "core/Translate.h"
#include "transmitters/Cp1252.h"
#include "transmitters/PrintPages.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPagedPaintDevice>
#include <QPainter>

#include <algorithm>
#include <functional>

namespace {
// The arrow joins a before and an after value; the dash stands for a value that is not known.
const QString kArrow = QStringLiteral(" \u2192 ");
const QString kNone = QStringLiteral("\u2013");

// Share of the page's width of each column: number, time, port, serial
// number, firmware, transmitters, check, outcome.
constexpr double kWidths[] = {0.05, 0.08, 0.11, 0.17, 0.12, 0.12, 0.15, 0.20};

// 1.2 and 1.3 give "1.2 → 1.3"; no after value, or the same one, gives "1.2"; no before value
// gives "– → 1.3".
QString firmwareText(const SeriesRecord& r) {
    const QString before = r.firmwareBefore.isEmpty() ? kNone : r.firmwareBefore;
    if (r.firmwareAfter.isEmpty() || r.firmwareAfter == r.firmwareBefore)
        return before;
    return before + kArrow + r.firmwareAfter;
}

QString orNone(const QString& s) {
    return s.isEmpty() ? kNone : s;
}

QString countText(int n) {
    // A negative count stands for not known.
    return n < 0 ? kNone : QString::number(n);
}

QString transmittersText(const SeriesRecord& r) {
    // Without a written count, only the count before is shown: 12 and 30 give "12 → 30", while 12
    // and -1 give "12".
    if (r.transmittersWritten < 0)
        return countText(r.transmittersBefore);
    return countText(r.transmittersBefore) + kArrow + countText(r.transmittersWritten);
}

// The cells come in kWidths order; index 3 is the serial number and 6 the check, which the attempt
// rows compare after elision.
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

struct Layout {
    QRectF page;
    double line = 0;
    double top = 0; // below the site, date and list
    double footer = 0;
};

// One thing on the page, laid out before painting: "Page n of m" needs the
// number of pages. A block of a table gets the table's head above it at the
// top of a page; a title stays with the block after it.
struct Block {
    double height = 0;
    // An index into tables. A row of a table needs its head above it whenever that table isn't the
    // one already open.
    int table = -1; // -1: no table
    // The layout also finds room for the next block, so a title is never left alone at the bottom
    // of a page.
    bool keepWithNext = false;
    std::function<void(QPainter&, double y)> paint;
};

struct Table {
    QList<double> widths; // shares of the page's width
    QStringList heads;
};

void drawCells(QPainter& p, const Layout& l, const QList<double>& widths, double y,
               const QStringList& cells) {
    double x = l.page.left();
    // Stops at the shorter of widths and cells; x advances by each column's share of the width.
    for (qsizetype c = 0; c < widths.size() && c < cells.size(); ++c) {
        const double w = l.page.width() * widths[c];
        p.drawText(QRectF(x, y, w, l.line), Qt::AlignLeft | Qt::AlignVCenter, cells[c]);
        x += w;
    }
}

// The reason below a row: from the time column to the right edge.
QRectF detailRect(const Layout& l, double y, double height) {
    // Starts where the number column ends, 5% of the width in.
    const double left = l.page.left() + l.page.width() * kWidths[0];
    return QRectF(left, y, l.page.right() - left, height);
}

QStringList elided(const QFontMetricsF& fm, const Layout& l, const QList<double>& widths,
                   const QStringList& cells) {
    QStringList out;
    // Narrows each cell by an average character's width, which leaves a gap before the next
    // column.
    for (qsizetype c = 0; c < cells.size(); ++c)
        out << fm.elidedText(cells[c], Qt::ElideRight,
                             l.page.width() * widths.value(c) - fm.averageCharWidth());
    return out;
}

void drawHeader(QPainter& p, const Layout& l, const SeriesReportHeader& h, const QFont& body) {
    // The scale 1.6 matches the title font that l.top is measured with.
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
    // The title at 1.5 times its height plus the title block's two lines.
    l.top = QFontMetricsF(titleFont, &device).height() * 1.5 + l.line * 2;
    l.footer = l.line * 1.5;
    QFont bold = body;
    bold.setBold(true);

    const QList<Table> tables{
        {QList<double>(std::begin(kWidths), std::end(kWidths)),
         {Tr("No."), Tr("Time"), Tr("Port"), Tr("Serial number"), Tr("Firmware"),
          Tr("Transmitters"), Tr("Check"), Tr("Outcome")}},
        {{0.10, 0.25, 0.15, 0.50},
         {Tr("Receiver"), Tr("Serial number"), Tr("Attempts"), Tr("Final outcome")}},
        {{0.10, 0.45, 0.45}, {Tr("No."), Tr("Name"), Tr("Transmitter ID")}}};
    // Indices into tables, also used as Block::table values.
    enum { Attempts, Receivers, ListTable };
    QList<Block> blocks;
    const auto title = [&](const QString& text) {
        Block b;
        // Two lines high: a blank one, then the text on the second.
        b.height = l.line * 2;
        b.keepWithNext = true;
        b.paint = [&, text](QPainter& painter, double y) {
            painter.setFont(bold);
            painter.drawText(QRectF(l.page.left(), y + l.line, l.page.width(), l.line),
                             Qt::AlignLeft | Qt::AlignVCenter, text);
            painter.setFont(body);
        };
        blocks << b;
    };

    // Every attempt, with its reason (and what a cell could not hold) below it.
    for (const SeriesRecord& r : records) {
        const QStringList full = cellsOf(r);
        const QStringList shown = elided(fm, l, tables[Attempts].widths, full);
        QStringList details;
        if (!r.reason.isEmpty())
            details << r.reason;
        // The number and the outcome always fit; a long check or serial number
        // is written out in full below the row rather than lost.
        if (shown[6] != full[6])
            details << Tr("Check: %1").arg(full[6]);
        if (shown[3] != full[3])
            details << Tr("Serial number: %1").arg(full[3]);
        const QString detail = details.join(QLatin1Char(' '));
        Block b;
        b.table = Attempts;
        b.height = l.line;
        if (!detail.isEmpty())
            b.height += std::max(
                l.line, fm.boundingRect(detailRect(l, 0, 1e6), Qt::TextWordWrap, detail).height() +
                            l.line * 0.4);
        // h captures the final height, so the detail's rect spans exactly what the layout
        // reserved.
        b.paint = [&l, shown, detail, h = b.height](QPainter& painter, double y) {
            drawCells(painter, l, QList<double>(std::begin(kWidths), std::end(kWidths)), y, shown);
            if (!detail.isEmpty())
                painter.drawText(detailRect(l, y + l.line, h - l.line),
                                 Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, detail);
        };
        blocks << b;
    }

    // The totals count receivers: a retry takes the place of the attempt before.
    const SeriesTotals t = seriesTotals(records);
    QString totals = Tr("Receivers done: %1, failed: %2").arg(t.done).arg(t.failed);
    if (t.skipped > 0)
        totals += Tr(", attempts skipped: %1").arg(t.skipped);
    if (t.ignored > 0)
        totals += Tr(", ignored: %1").arg(t.ignored);
    {
        Block b;
        // The rule sits on the second line with the totals text below it. Its table of -1 closes
        // the open table, so the receiver rows that follow get their head again.
        b.height = l.line * 2;
        b.paint = [&, totals](QPainter& painter, double y) {
            y += l.line;
            painter.drawLine(QPointF(l.page.left(), y), QPointF(l.page.right(), y));
            painter.setFont(bold);
            painter.drawText(QRectF(l.page.left(), y, l.page.width(), l.line),
                             Qt::AlignLeft | Qt::AlignVCenter, totals);
            painter.setFont(body);
        };
        blocks << b;
    }

    // Each receiver once, with the outcome it ended with.
    QList<int> receivers;
    // Receiver numbers in order of first appearance, each once; 0 and below are left out.
    for (const SeriesRecord& r : records)
        if (r.receiver > 0 && !receivers.contains(r.receiver))
            receivers << r.receiver;
    if (!receivers.isEmpty()) {
        title(Tr("Receivers"));
        for (int n : receivers) {
            QString serial = kNone, outcome;
            int attempts = 0;
            // Counts every attempt of the receiver, keeps its last non-empty serial, and takes the
            // outcome of the record that seriesFinalAttempt picks; if none is picked, the dash
            // stays.
            for (qsizetype i = 0; i < records.size(); ++i) {
                const SeriesRecord& r = records[i];
                if (r.receiver != n)
                    continue;
                ++attempts;
                if (!r.serial.isEmpty())
                    serial = r.serial;
                if (seriesFinalAttempt(records, i))
                    outcome = seriesOutcomeText(r.outcome);
            }
            Block b;
            b.table = Receivers;
            b.height = l.line;
            const QStringList cells =
                elided(fm, l, tables[Receivers].widths,
                       {QString::number(n), serial, QString::number(attempts), orNone(outcome)});
            b.paint = [&, cells](QPainter& painter, double y) {
                drawCells(painter, l, tables[Receivers].widths, y, cells);
            };
            blocks << b;
        }
    }

    // The list every receiver got, as the printed list shows it.
    if (!header.list.isEmpty()) {
        title(Tr("Transmitter list"));
        for (qsizetype i = 0; i < header.list.size(); ++i) {
            Block b;
            b.table = ListTable;
            b.height = l.line;
            const QStringList cells =
                elided(fm, l, tables[ListTable].widths,
                       {QString::number(i + 1), cp1252ToString(header.list[i].Name),
                        QString::fromLatin1(header.list[i].SerialNum)});
            b.paint = [&, cells](QPainter& painter, double y) {
                drawCells(painter, l, tables[ListTable].widths, y, cells);
            };
            blocks << b;
        }
    }

    // What the customer signs, after everything else.
    {
        Block b;
        b.height = l.line * 5;
        // Five lines high: the rules three lines down, with their labels under them.
        b.paint = [&](QPainter& painter, double y) {
            y += l.line * 3;
            const double half = l.page.width() * 0.45;
            painter.drawLine(QPointF(l.page.left(), y), QPointF(l.page.left() + half, y));
            painter.drawLine(QPointF(l.page.right() - half, y), QPointF(l.page.right(), y));
            painter.drawText(QRectF(l.page.left(), y, half, l.line), Qt::AlignLeft, Tr("Date"));
            painter.drawText(QRectF(l.page.right() - half, y, half, l.line), Qt::AlignLeft,
                             Tr("Signature"));
        };
        blocks << b;
    }

    // Onto pages: a table's head wherever its rows begin on a page; the
    // attempts' head always under the title block, as before any row.
    struct Placed {
        // A head is encoded as -1 - table: Attempts gives -1, Receivers -2 and ListTable -3; the
        // painting loop decodes it the same way.
        int block; // -1 - table: that table's head
        double y;
    };
    // Starts with one page; each inner list holds what goes on that page and at which y.
    QList<QList<Placed>> pages{{}};
    const double bottom = l.page.bottom() - l.footer;
    double y = l.page.top() + l.top;
    int openTable = -1;
    const auto newPage = [&] {
        pages.append(QList<Placed>{});
        y = l.page.top() + l.top;
        openTable = -1;
    };
    // A block's height, plus one line for a head when the block belongs to a table other than the
    // open one.
    const auto needOf = [&](int i, int open) {
        const Block& b = blocks[i];
        return b.height + (b.table >= 0 && b.table != open ? l.line : 0);
    };
    // The attempts' head is on the first page even when there are none.
    pages.last() << Placed{-1 - Attempts, y};
    y += l.line;
    openTable = Attempts;
    for (int i = 0; i < blocks.size(); ++i) {
        double need = needOf(i, openTable);
        // A keep-with-next block also needs room for the next block, counted as if no table were
        // open; a title followed by a receiver row therefore needs 2 + 1 + 1 = 4 lines.
        if (blocks[i].keepWithNext && i + 1 < blocks.size())
            need += needOf(i + 1, -1);
        // Breaks only when the page already holds something, so a block taller than a page still
        // goes onto a fresh page instead of leaving an empty one before it.
        if (y + need > bottom && !pages.last().isEmpty())
            newPage();
        const Block& b = blocks[i];
        // After a page break openTable is -1, so a table that continues on the new page gets its
        // head again.
        if (b.table >= 0 && b.table != openTable) {
            pages.last() << Placed{-1 - b.table, y};
            y += l.line;
        }
        pages.last() << Placed{i, y};
        y += b.height;
        // Blocks outside any table set it to -1.
        openTable = b.table;
    }

    // For each page: the title block, then the placed items at their y, then the footer, now that
    // the page count is known.
    for (qsizetype page = 0; page < pages.size(); ++page) {
        if (page > 0)
            device.newPage();
        drawHeader(p, l, header, body);
        for (const Placed& placed : pages[page]) {
            if (placed.block >= 0) {
                blocks[placed.block].paint(p, placed.y);
                continue;
            }
            p.setFont(bold);
            const Table& table = tables[-1 - placed.block];
            drawCells(p, l, table.widths, placed.y, table.heads);
            p.drawLine(QPointF(l.page.left(), placed.y + l.line),
                       QPointF(l.page.right(), placed.y + l.line));
            p.setFont(body);
        }
        p.drawText(QRectF(l.page.left(), l.page.bottom() - l.line, l.page.width(), l.line),
                   Qt::AlignHCenter | Qt::AlignVCenter,
                   Tr("Page %1 of %2").arg(page + 1).arg(pages.size()));
    }
}

QString writeSeriesReportPdf(const QString& path, const SeriesReportHeader& header,
                             const QList<SeriesRecord>& records) {
    // Landscape for the eight columns, with 15 mm margins all round.
    return writePdfPages(
        path, header.site, QPageLayout::Landscape, QMarginsF(15, 15, 15, 15),
        [&](QPagedPaintDevice& pdf) { paintSeriesReportPages(pdf, header, records); });
}
