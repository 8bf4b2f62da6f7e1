/*
 * Draws the start-up splash as a fixed 540 by 300 frameless panel: a rounded gradient card with
 * the icon, program caption, version and legal line, painted again on every paint event. The
 * constructor arms a timer that closes the window after kShowMs, and WA_DeleteOnClose makes that
 * close delete it, so a splash created with new needs no owner.
 */
#include "gui/app/Splash.h"

#include "Version.h"
#include "core/ProgramName.h"
#include "core/Translate.h"
#include "gui/app/Shell.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QTimer>

TSplash::TSplash(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    // With a translucent background the corners outside the rounded path stay see-through instead
    // of showing a grey rectangle.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    // Shown while the technician may be typing elsewhere: it takes no focus.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlag(Qt::WindowDoesNotAcceptFocus);
    setFixedSize(540, 300);
    setWindowTitle(programCaption());
    setAccessibleName(windowTitle());
    // The timer is bound to this, so it cannot fire after the splash is gone; closing earlier
    // deletes it just the same.
    QTimer::singleShot(kShowMs, this, &QWidget::close);
}

void TSplash::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // Inset by one pixel so the antialiased edge of the rounded frame is not cut off at the widget
    // border.
    frame.addRoundedRect(rect().adjusted(1, 1, -1, -1), 22, 22);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(43, 93, 140));
    g.setColorAt(1, QColor(23, 58, 90));
    p.fillPath(frame, g);
    QSvgRenderer(QStringLiteral(":/pictures/app_icon.svg")).render(&p, QRectF(30, 30, 72, 72));
    p.setPen(Qt::white);
    QFont f = font();
    f.setPointSize(20);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(120, 40, 400, 40), Qt::AlignLeft | Qt::AlignVCenter, programCaption());
    f.setPointSize(11);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(120, 82, 400, 24), Qt::AlignLeft,
               Tr("Version %1").arg(QStringLiteral(QV_VERSION_TEXT)));
    f.setPointSize(9);
    p.setFont(f);
    p.drawText(QRect(30, 240, 480, 40), Qt::AlignLeft | Qt::TextWordWrap,
               QStringLiteral("\u00A9 Tevrin GmbH. ") + Tr("All rights reserved."));
}
