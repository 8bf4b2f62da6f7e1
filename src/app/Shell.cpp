/*
 * Sets the application name and default font, and brings a given window to the front.
 */
#include "app/Shell.h"

#include <QApplication>
#include <QFont>
#include <QWidget>

void setUpApplication() {
    QApplication::setApplicationName(QStringLiteral("QVMobil Configurator"));
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 9));
}

void bringToFront(QWidget& window) {
    // Only the minimized flag is cleared, so a maximized or full-screen state survives.
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}
