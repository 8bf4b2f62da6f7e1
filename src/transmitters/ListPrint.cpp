/*
 * Paints the transmitter list as numbered table pages for a printer or a PDF. paintListPages works
 * out a Layout once from the body font's metrics on the device, then decides how many rows fit on
 * a page and whether the signature needs a page of its own. It then draws each page: the title
 * block through drawHeader, the table's head, its share of the rows, and "Page n of m".
 * writeListPdf hands paintListPages to writePdfPages as the painting step.
 */
#include "transmitters/ListPrint.h"

#include "core/Translate.h"
#include "transmitters/Cp1252.h"
#include "transmitters/PrintPages.h"

#include <QFontMetricsF>
#include <QLocale>
#include <QPagedPaintDevice>
#include <QPainter>

namespace {
constexpr int kStoredNameBytes = 15; // of a name, as a receiver keeps it

// Every height is in device pixels, taken from the font metrics on the device.
struct Layout {
    QRectF page;         // the printable area in device pixels
    double line = 0;     // one line of body text
    double headerHeight; // title, receiver, date, the table's head
    double footer;       // the page number
    double signature;    // the signature lines after the last row
};

void drawHeader(QPainter& p, const Layout& l, const ListPrintHeader& h, const QFont& body) {
    QStringList lines;
    if (!h.receiver.isEmpty())
        lines << Tr("Receiver: %1").arg(h.receiver);
    if (!h.note.isEmpty())
        lines << h.note;
    lines << Tr("Printed: %1").arg(QLocale().toString(h.printed, QLocale::ShortFormat));
    drawTitleBlock(p, l.page, l.line, body, 1.5, h.title, lines);
}

// The columns: number, name, ID.
QList<QRectF> cells(const Layout& l, double y) {
    const double w = l.page.width();
    // The columns take 10%, 50% and 40% of the width, each one line high.
    return {QRectF(l.page.left(), y, w * 0.1, l.line),
            QRectF(l.page.left() + w * 0.1, y, w * 0.5, l.line),
            QRectF(l.page.left() + w * 0.6, y, w * 0.4, l.line)};
}
} // namespace

void paintListPages(QPagedPaintDevice& device, const TSubscriberList& list,
                    const ListPrintHeader& header) {
    QPainter p(&device);
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPointSizeF(10);
    // No ligatures: the PDF's text stays searchable and copyable as written.
    body.setStyleStrategy(QFont::PreferNoShaping);
    p.setFont(body);
    Layout l;
    l.page = QRectF(0, 0, device.width(), device.height());
    l.line = QFontMetricsF(body, &device).height() * 1.4;
    QFont titleFont = body;
    titleFont.setPointSizeF(15);
    // Adds up the title at 1.5 times its height, the Printed line, one more line, the receiver and
    // note lines when given, and a last line for the table's head, which is drawn at headerHeight
    // - line.
    l.headerHeight =
        QFontMetricsF(titleFont, &device).height() * 1.5 +
        l.line * (2 + (header.receiver.isEmpty() ? 0 : 1) + (header.note.isEmpty() ? 0 : 1)) +
        l.line;
    l.footer = l.line * 1.5;
    l.signature = l.line * 5;

    // At least one row per page, even if the header fills the page.
    const int perPage = std::max(1, int((l.page.height() - l.headerHeight - l.footer) / l.line));
    // The signature goes below the last row, on a page of its own if it must.
    const int rows = int(list.size());
    // Example with 25 rows per page: 30 rows need 2 pages with 5 rows on the last, which leaves
    // room for the 5-line signature. Exactly 25 rows fill the first page, and 25 + 5 > 25, so a
    // second page holds only the head and the signature. An empty list gives one page.
    int pages = std::max(1, (rows + perPage - 1) / perPage);
    const int onLast = rows - (pages - 1) * perPage;
    if (rows > 0 && (onLast * l.line + l.signature > perPage * l.line))
        ++pages;

    QFont bold = body;
    bold.setBold(true);
    int next = 0;
    for (int page = 1; page <= pages; ++page) {
        if (page > 1)
            device.newPage();
        drawHeader(p, l, header, body);
        double y = l.page.top() + l.headerHeight - l.line;
        p.setFont(bold);
        const QStringList heads{Tr("No."), Tr("Name"), Tr("Transmitter ID")};
        QList<QRectF> c = cells(l, y);
        for (int i = 0; i < 3; ++i)
            p.drawText(c[i], Qt::AlignLeft | Qt::AlignVCenter, heads[i]);
        p.drawLine(QPointF(l.page.left(), y + l.line), QPointF(l.page.right(), y + l.line));
        p.setFont(body);
        y += l.line;
        // next carries on across pages, so each page continues where the last one stopped.
        for (int n = 0; n < perPage && next < rows; ++n, ++next) {
            c = cells(l, y);
            p.drawText(c[0], Qt::AlignLeft | Qt::AlignVCenter, QString::number(next + 1));
            p.drawText(c[1], Qt::AlignLeft | Qt::AlignVCenter,
                       cp1252ToString(list[next].Name.left(kStoredNameBytes)));
            p.drawText(c[2], Qt::AlignLeft | Qt::AlignVCenter,
                       QString::fromLatin1(list[next].SerialNum));
            y += l.line;
        }
        if (page == pages) {
            // Two lines below the last row; the page count above has already reserved the
            // five-line signature.
            y += l.line * 2;
            const double half = l.page.width() * 0.45;
            p.drawLine(QPointF(l.page.left(), y), QPointF(l.page.left() + half, y));
            p.drawLine(QPointF(l.page.right() - half, y), QPointF(l.page.right(), y));
            p.drawText(QRectF(l.page.left(), y, half, l.line), Qt::AlignLeft, Tr("Date"));
            p.drawText(QRectF(l.page.right() - half, y, half, l.line), Qt::AlignLeft,
                       Tr("Signature"));
        }
        p.drawText(QRectF(l.page.left(), l.page.bottom() - l.line, l.page.width(), l.line),
                   Qt::AlignHCenter | Qt::AlignVCenter, Tr("Page %1 of %2").arg(page).arg(pages));
    }
}

QString writeListPdf(const QString& path, const TSubscriberList& list,
                     const ListPrintHeader& header) {
    // The left margin is 20 mm and the others 15 mm.
    return writePdfPages(path, header.title, QPageLayout::Portrait, QMarginsF(20, 15, 15, 15),
                         [&](QPagedPaintDevice& pdf) { paintListPages(pdf, list, header); });
}
