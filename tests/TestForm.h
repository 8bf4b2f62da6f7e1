#pragma once

#include "gui/app/MainForm.h"

#include <QTemporaryDir>

// Options of a main window under test: its own settings file in dir, the
// catalogues of the build, no start-up search; the USB watcher only when the
// test plugs devices through udev.
inline TMainform::Options testFormOptions(const QTemporaryDir& dir, bool watchUsb = false) {
    TMainform::Options o;
    o.watchUsb = watchUsb;
    o.startupSearch = false;
    o.settingsFile = dir.filePath(QStringLiteral("Config.ini"));
    o.exePath = qEnvironmentVariable("QV_BIN_DIR");
    return o;
}
