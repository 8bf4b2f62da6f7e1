#pragma once

#include <QString>
#include <functional>

// The application's standard error report: an error that escapes an event
// handler is shown to the user (a message box in the window, a line on
// stderr in the command-line tool), and the program goes on.
void setErrorReporter(std::function<void(const QString&)> reporter);
void reportError(const QString& text);

// Runs a handler and hands any exception it throws to the error report.
void guarded(const std::function<void()>& handler);
