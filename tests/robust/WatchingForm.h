#pragma once

#include "app/MainForm.h"

#include <QTemporaryDir>
#include <memory>

// The real main window with its USB watcher, as the program starts it, but
// with no start-up search and its own settings file. The device's pauses
// stay; the program's waits for the bus are shortened.
inline std::unique_ptr<TMainform> makeWatchingForm(const QTemporaryDir& dir) {
    TMainform::Options o;
    o.startupSearch = false;
    o.settingsFile = dir.filePath(QStringLiteral("Config.ini"));
    o.exePath = qEnvironmentVariable("QV_BIN_DIR");
    auto form = std::make_unique<TMainform>(o);
    form->Discovery.arrivalPauseMs = 100;
    form->Discovery.removalPauseMs = 100;
    form->show();
    return form;
}
