#include "gui/common/Readable.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kReadable = 4.5;

double channel(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

bool readsOn(const QColor& text, const QPalette& p) {
    return contrastRatio(text, p.color(QPalette::Window)) >= kReadable &&
           contrastRatio(text, p.color(QPalette::Base)) >= kReadable;
}

// The hue kept, the colour darkened (on a light palette) or lightened (on a
// dark one) until it reads on both backgrounds.
QColor readable(QColor colour, const QPalette& p) {
    const bool dark = p.color(QPalette::Window).lightnessF() < 0.5;
    for (int i = 0; i < 100 && !readsOn(colour, p); ++i)
        colour = dark ? colour.lighter(106) : colour.darker(106);
    if (readsOn(colour, p))
        return colour;
    // A palette of middle greys: the text colour reads, or nothing does.
    return p.color(QPalette::WindowText);
}
} // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor warningColour(const QPalette& palette) {
    const bool dark = palette.color(QPalette::Window).lightnessF() < 0.5;
    return readable(dark ? QColor(0xff, 0x8a, 0x80) : QColor(0xc0, 0x00, 0x00), palette);
}

QColor successColour(const QPalette& palette) {
    const bool dark = palette.color(QPalette::Window).lightnessF() < 0.5;
    return readable(dark ? QColor(0x7e, 0xe7, 0x87) : QColor(0x1a, 0x7f, 0x37), palette);
}

QString warningStyleSheet(const QPalette& palette) {
    return QStringLiteral("QLabel { color: %1; font-weight: bold; }")
        .arg(warningColour(palette).name());
}
