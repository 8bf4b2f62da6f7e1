/*
 * Saves and restores the main window's placement as text values in a settings store and fits
 * stored or design sizes onto the current screens. savePlacement writes the show state, a
 * restore-to-maximised flag, the screen's dpi and the normal rectangle in one write;
 * restorePlacement parses that rectangle back, moves it onto a visible screen with placeOnScreens
 * and reapplies only the maximised state. parseRect is the shared reader of the
 * "left,top,right,bottom" text that fourNumbers writes.
 */
#include "gui/app/WindowPlacement.h"

#include "settings/SettingsStore.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <cmath>
#include <optional>

namespace {

constexpr int kShowNormal = 1;
constexpr int kShowMinimized = 2;
constexpr int kShowMaximized = 3;
constexpr int kRestoreToMaximized = 2;

const QString kShowCmd = QStringLiteral("Form\\ShowCmd");
const QString kFlags = QStringLiteral("Form\\Flags");
const QString kPixelsPerInch = QStringLiteral("Form\\PixelsPerInch");
const QString kMinMaxPos = QStringLiteral("Form\\MinMaxPos");
const QString kNormPos = QStringLiteral("Form\\NormPos");

QString fourNumbers(int a, int b, int c, int d) {
    return QStringLiteral("%1,%2,%3,%4").arg(a).arg(b).arg(c).arg(d);
}

// Example: "10,20,810,620" gives QRect(10,20,800,600). Wrong field count, a non-integer field, a
// width or height of zero or less, or one above 100000 all give nullopt; the differences are taken
// in 64 bits so extreme integers cannot overflow.
std::optional<QRect> parseRect(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].trimmed().toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const qint64 width = qint64(v[2]) - v[0];
    const qint64 height = qint64(v[3]) - v[1];
    if (width <= 0 || height <= 0 || width > 100000 || height > 100000)
        return std::nullopt;
    return QRect(v[0], v[1], int(width), int(height));
}

} // namespace

// A window both minimised and maximised is stored as minimised with the restore flag; full screen
// alone is stored as normal. Example: normal geometry at (10,20) sized 800 by 600 is written as
// "10,20,810,620".
bool savePlacement(SettingsStore& store, const QWidget& window) {
    const Qt::WindowStates state = window.windowState();
    int showCmd = kShowNormal;
    int flags = 0;
    if (state & Qt::WindowMinimized) {
        showCmd = kShowMinimized;
        if (state & Qt::WindowMaximized)
            flags = kRestoreToMaximized;
    } else if (state & Qt::WindowMaximized) {
        showCmd = kShowMaximized;
    }
    // While minimised, maximised or full screen the current geometry is not the normal one, so
    // normalGeometry is used when valid; otherwise the plain geometry stands.
    const QRect normal =
        (state & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) &&
                window.normalGeometry().isValid()
            ? window.normalGeometry()
            : window.geometry();
    const QScreen* screen = window.screen();
    // Without a screen 96 is stored; otherwise the logical dpi is rounded to the nearest integer.
    const int dpi = screen ? int(std::lround(screen->logicalDotsPerInch())) : 96;

    return store.writeValues({
        {kShowCmd, QString::number(showCmd)},
        {kFlags, QString::number(flags)},
        {kPixelsPerInch, QString::number(dpi)},
        // The system places minimised and maximised windows itself.
        {kMinMaxPos, fourNumbers(-1, -1, -1, -1)},
        {kNormPos, fourNumbers(normal.left(), normal.top(), normal.left() + normal.width(),
                               normal.top() + normal.height())},
    });
}

// An empty screen list leaves the rectangle as it is. Example: stored (5000,5000) 800 by 600 with
// only a primary of (0,0) 1920 by 1040 touches nothing, so it becomes 800 by 600 centred on the
// primary; a stored 2500 by 1500 is first cut to 1920 by 1040.
QRect placeOnScreens(const QRect& stored, const QList<QRect>& screens) {
    if (screens.isEmpty())
        return stored;
    for (const QRect& s : screens) {
        if (s.intersects(stored))
            return stored;
    }
    const QRect primary = screens.front();
    QRect r(QPoint(0, 0), stored.size().boundedTo(primary.size()));
    r.moveCenter(primary.center());
    return r;
}

// Example: design 1200x900, minimum 800x600, available 1366x728, frame 40: width
// min(1200,1366)=1200, height min(900,688)=688, above the minimum, so 1200x688. An invalid or
// empty available size returns the design unchanged.
QSize sizeOnScreen(QSize design, QSize minimum, QSize available, int frameHeight) {
    if (!available.isValid() || available.isEmpty())
        return design;
    return QSize(
        std::max(minimum.width(), std::min(design.width(), available.width())),
        std::max(minimum.height(), std::min(design.height(), available.height() - frameHeight)));
}

bool restorePlacement(SettingsStore& store, QWidget& window) {
    const auto normal = parseRect(store.readString(kNormPos));
    if (!normal)
        return false;
    const int showCmd = store.readInteger(kShowCmd, kShowNormal);
    const int flags = store.readInteger(kFlags, 0);

    // The primary screen goes first because placeOnScreens centres on the first entry.
    QList<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screens.append(primary->availableGeometry());
    for (QScreen* s : QGuiApplication::screens()) {
        if (s != QGuiApplication::primaryScreen())
            screens.append(s->availableGeometry());
    }
    window.setGeometry(placeOnScreens(*normal, screens));

    const bool maximised =
        showCmd == kShowMaximized || (showCmd == kShowMinimized && (flags & kRestoreToMaximized));
    // Any full-screen bit already on the window is kept; only the minimised and maximised bits are
    // replaced, so a window is never restored minimised.
    Qt::WindowStates state = window.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (maximised)
        state |= Qt::WindowMaximized;
    window.setWindowState(state);
    return true;
}
