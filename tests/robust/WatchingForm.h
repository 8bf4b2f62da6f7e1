#pragma once

#include "TestForm.h"
#include "gui/app/MainForm.h"

#include <QTemporaryDir>
#include <memory>

// The real main window with its USB watcher, as the program starts it, but
// with no start-up search and its own settings file. The device's pauses
// stay; the program's waits for the bus are shortened.
inline std::unique_ptr<TMainform> makeWatchingForm(const QTemporaryDir& dir) {
    auto form = std::make_unique<TMainform>(testFormOptions(dir, true));
    form->Discovery.arrivalPauseMs = 100;
    form->Discovery.removalPauseMs = 100;
    form->show();
    return form;
}
