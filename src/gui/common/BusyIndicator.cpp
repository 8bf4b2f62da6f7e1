/*
 * Draws a spinner of twelve rounded strokes around the widget's centre and turns it 30 degrees
 * every 60 ms, only while the widget is shown.
 */
#include "gui/common/BusyIndicator.h"

#include <QPainter>

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(60);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
    setFixedSize(sizeHint());
}

void BusyIndicator::showEvent(QShowEvent*) {
    timer_.start();
}
void BusyIndicator::hideEvent(QHideEvent*) {
    timer_.stop();
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle_);
    for (int i = 0; i < 12; ++i) {
        QColor c(43, 93, 140);
        // Opacity climbs from 0.15 for i = 0 to 1.0 for i = 11, so the strokes fade behind the
        // solid one.
        c.setAlphaF(0.15 + 0.85 * i / 11.0);
        p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(0, -height() / 2 + 3, 0, -height() / 4);
        p.rotate(30);
    }
}
