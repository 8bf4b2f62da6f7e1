/*
 * Escapes outside text for tooltips, and shows hint tooltips containing '@' with each '@' turned
 * into a line break, leaving every other tooltip to Qt.
 */
#include "gui/common/Hints.h"

#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

QString plainToolTip(const QString& text) {
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

QString HintFilter::hintText(const QString& raw) {
    QString text = raw;
    text.replace(QLatin1Char('@'), QStringLiteral("\r\n"));
    return text;
}

bool HintFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || !w->toolTip().contains(QLatin1Char('@')))
        return false;
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), hintText(w->toolTip()), w);
    // Returning true keeps Qt from also showing the raw text.
    return true;
}
