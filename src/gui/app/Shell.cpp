#include "gui/app/Shell.h"

#include <QApplication>
#include <QWidget>

void setUpApplication() {
    QApplication::setApplicationName(QStringLiteral("QVMobil Configurator"));
    // The desktop's font, palette and scale apply as they are: a technician's
    // dark theme or 200 % screen is theirs to choose.
    QApplication::setDesktopFileName(QStringLiteral("qvmobil-configurator"));
}

void bringToFront(QWidget& window) {
    if (window.isMinimized())
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}
