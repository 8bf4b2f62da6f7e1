#pragma once

#include <QSize>

class QWidget;

// Gives a window its design size where the screen has room for it (frame
// included), otherwise the screen's work area, never less than the window's
// minimum. The screen is the parent's, or the primary one.
void resizeWithinScreen(QWidget& window, QSize design);
