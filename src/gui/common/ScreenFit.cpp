/*
 * Resizes a window to what sizeOnScreen allows on its parent's screen, or else the primary one,
 * with a floor at the larger of its minimum size hint and minimum size.
 */
#include "gui/common/ScreenFit.h"

#include "gui/app/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void resizeWithinScreen(QWidget& window, QSize design) {
    const QWidget* parent = window.parentWidget();
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QSize minimum = window.minimumSizeHint().expandedTo(window.minimumSize());
    window.resize(screen ? sizeOnScreen(design, minimum, screen->availableGeometry().size())
                         : design);
}
