/*
 * Keeps one process-wide reporter in a function-local static. reportError calls it when set,
 * otherwise writes the text and a newline to standard error, and guarded turns any escaping
 * exception into such a report.
 */
#include "core/ErrorReport.h"

#include <QTextStream>
#include <exception>

namespace {
std::function<void(const QString&)>& reporterSlot() {
    static std::function<void(const QString&)> r;
    return r;
}
} // namespace

void setErrorReporter(std::function<void(const QString&)> reporter) {
    reporterSlot() = std::move(reporter);
}

void reportError(const QString& text) {
    if (reporterSlot()) {
        reporterSlot()(text);
        return;
    }
    QTextStream(stderr) << text << '\n';
}

void guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        reportError(QString::fromUtf8(e.what()));
    } catch (...) {
        reportError(QStringLiteral("Unknown error"));
    }
}
