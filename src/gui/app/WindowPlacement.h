#pragma once

#include <QList>
#include <QRect>

class QWidget;
class SettingsStore;

// The main window's placement in section "Form" of the settings file:
// "ShowCmd" (1 normal, 2 minimised, 3 maximised), "Flags" (2: restore to
// maximised), "PixelsPerInch", "MinMaxPos" and "NormPos" (the normal
// geometry as left,top,right,bottom, right and bottom exclusive).

// Writes all five keys at once; false when the file could not be written.
bool savePlacement(SettingsStore& store, const QWidget& window);

// Applies a stored placement to a top-level window before it is first shown.
// false, and the window left at its design placement, when nothing usable is
// stored. A window stored minimised comes back normal (or maximised when it
// had been maximised before).
bool restorePlacement(SettingsStore& store, QWidget& window);

// Where a stored normal rectangle goes on today's screens (available
// geometries, the primary first): unchanged when it touches one of them,
// otherwise centred on the primary screen and no larger than it.
QRect placeOnScreens(const QRect& stored, const QList<QRect>& screens);

// The size a window of the given design size first gets on a screen whose
// available area is given: the design where it fits (with room for the
// frame), otherwise as much as there is, never below the minimum.
QSize sizeOnScreen(QSize design, QSize minimum, QSize available, int frameHeight = 40);
