/*
 * Computes relative luminance and contrast ratios from sRGB colours. Warning and success colours
 * start from a fixed red or green suited to a light or dark background. Each is then darkened or
 * lightened until it reaches 4.5:1 against the backgrounds checked.
 */
#include "gui/common/Readable.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kReadable = 4.5;

// Linearises one sRGB channel in 0..1: values up to 0.04045 scale linearly, and larger ones follow
// the 2.4 power curve.
double channel(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

bool readsOn(const QColor& text, const QPalette& p, QPalette::ColorRole background) {
    // NoRole checks both Window and Base; a named role checks only that one.
    for (auto role : {QPalette::Window, QPalette::Base})
        if ((background == QPalette::NoRole || background == role) &&
            contrastRatio(text, p.color(role)) < kReadable)
            return false;
    return true;
}

bool isDark(const QPalette& p, QPalette::ColorRole background) {
    return p.color(background == QPalette::NoRole ? QPalette::Window : background).lightnessF() <
           0.5;
}

// The hue kept, the colour darkened (on a light palette) or lightened (on a
// dark one) until it reads on the backgrounds.
QColor readable(QColor colour, const QPalette& p, QPalette::ColorRole background) {
    const bool dark = isDark(p, background);
    // Each step darkens or lightens by 6%, and the cap of 100 steps ends the loop where no shade
    // reaches 4.5:1.
    for (int i = 0; i < 100 && !readsOn(colour, p, background); ++i)
        colour = dark ? colour.lighter(106) : colour.darker(106);
    if (readsOn(colour, p, background))
        return colour;
    // A palette of middle greys: the text colour reads, or nothing does.
    return p.color(background == QPalette::Base ? QPalette::Text : QPalette::WindowText);
}
} // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 offsets keep the ratio finite: black on white gives 1.05 / 0.05 = 21, and two equal
    // colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor warningColour(const QPalette& palette, QPalette::ColorRole background) {
    return readable(isDark(palette, background) ? QColor(0xff, 0x8a, 0x80)
                                                : QColor(0xc0, 0x00, 0x00),
                    palette, background);
}

QColor successColour(const QPalette& palette, QPalette::ColorRole background) {
    return readable(isDark(palette, background) ? QColor(0x7e, 0xe7, 0x87)
                                                : QColor(0x1a, 0x7f, 0x37),
                    palette, background);
}

QString warningStyleSheet(const QPalette& palette) {
    return QStringLiteral("QLabel { color: %1; font-weight: bold; }")
        .arg(warningColour(palette).name());
}
