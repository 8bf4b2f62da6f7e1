#pragma once

// What the printouts (the list, the series report) share: the title block at
// the top of each page and the PDF file they are written to.

#include <QMarginsF>
#include <QPageLayout>
#include <QString>
#include <QStringList>
#include <functional>

class QFont;
class QPagedPaintDevice;
class QPainter;
class QRectF;

// From the page's top: title in bold at titleScale times the body's size,
// then each of lines in the body font, line high.
void drawTitleBlock(QPainter& p, const QRectF& page, double line, const QFont& body,
                    double titleScale, const QString& title, const QStringList& lines);

// A4 in orientation with margins in millimetres, 300 dpi, the pages painted by
// paint. Empty when written; otherwise the reason, translated, naming the file.
QString writePdfPages(const QString& path, const QString& title,
                      QPageLayout::Orientation orientation, const QMarginsF& margins,
                      const std::function<void(QPagedPaintDevice&)>& paint);
