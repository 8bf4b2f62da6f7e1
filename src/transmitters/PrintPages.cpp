/*
 * Shared by the list and series report printouts. drawTitleBlock puts a bold title and a few body
 * lines at the top of a page. writePdfPages paints the pages into an in-memory A4 PDF and only
 * then writes it to the named file.
 */
#include "transmitters/PrintPages.h"

#include "core/ProgramName.h"
#include "core/SafeWrite.h"
#include "core/Translate.h"

#include <QBuffer>
#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>

void drawTitleBlock(QPainter& p, const QRectF& page, double line, const QFont& body,
                    double titleScale, const QString& title, const QStringList& lines) {
    QFont big = body;
    big.setPointSizeF(body.pointSizeF() * titleScale);
    big.setBold(true);
    double y = page.top();
    p.setFont(big);
    // Measured on the painter's device, so the height is in that device's pixels and matches the
    // callers' layouts.
    const double titleLine = QFontMetricsF(big, p.device()).height();
    p.drawText(QRectF(page.left(), y, page.width(), titleLine), Qt::AlignLeft | Qt::AlignVCenter,
               title);
    y += titleLine;
    p.setFont(body);
    for (const QString& text : lines) {
        p.drawText(QRectF(page.left(), y, page.width(), line), Qt::AlignLeft, text);
        y += line;
    }
}

QString writePdfPages(const QString& path, const QString& title,
                      QPageLayout::Orientation orientation, const QMarginsF& margins,
                      const std::function<void(QPagedPaintDevice&)>& paint) {
    // Drawn in memory, then written as every file the user names is: QPdfWriter
    // would open the path itself, through a link or into a pipe, and says
    // nothing when it can't write.
    QBuffer bytes;
    bytes.open(QIODevice::WriteOnly);
    {
        // The braces end the writer before the buffer is read, so the PDF is finished when its
        // bytes are written.
        QPdfWriter pdf(&bytes);
        pdf.setPageSize(QPageSize(QPageSize::A4));
        pdf.setPageOrientation(orientation);
        pdf.setPageMargins(margins, QPageLayout::Millimeter);
        // At 300 dpi, an A4 portrait page less 35 mm of side margins is about 2067 pixels wide.
        pdf.setResolution(300);
        pdf.setTitle(title);
        pdf.setCreator(programCaption());
        paint(pdf);
    }
    // why carries writeFileSafely's reason into the translated message.
    if (QString why; !writeFileSafely(path, bytes.data(), &why))
        return Tr("%1 could not be written: %2").arg(path, why);
    return {};
}
