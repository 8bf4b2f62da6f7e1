#pragma once

class QWidget;

// What main() sets on the application before any window exists. No display
// name is set: Qt would append it to every title bar (" — name"), and each
// window's title must stand exactly as given.
void setUpApplication();

// A later start knocked: the window comes to the front. A minimised window is
// restored to what it was before (maximised stays maximised); a maximised or
// normal one keeps its state.
void bringToFront(QWidget& window);
