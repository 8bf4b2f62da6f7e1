#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

// Colours for warning and success texts that read on the palette they are
// drawn on, light or dark: each is at least 4.5:1 against both the window and
// the base colour, the contrast text needs to be read by a weak eye.

// The contrast ratio of two colours, 1 to 21, as the web's accessibility
// guidelines define it.
double contrastRatio(const QColor& a, const QColor& b);

// Red for "do not unplug" and failures; green for what succeeded. Readable on
// the window and the base colour, or only on the one named by background.
QColor warningColour(const QPalette& palette, QPalette::ColorRole background = QPalette::NoRole);
QColor successColour(const QPalette& palette, QPalette::ColorRole background = QPalette::NoRole);

// A label's style sheet: the warning colour in bold.
QString warningStyleSheet(const QPalette& palette);
