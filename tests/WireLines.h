/*
 * Keeps the text of every message of the qv.wire category in lines for as long as one object
 * lives, and passes all other messages to the handler installed before it. The constructor reaches
 * the static handler through one program-wide pointer, switches the category's debug output on and
 * installs the handler; the destructor undoes these steps in reverse order.
 */
#pragma once

#include <QLoggingCategory>
#include <QStringList>

// The lines of the "qv.wire" log written while it lives, kept in memory;
// other messages go where they went before.
class WireLines {
public:
    WireLines() {
        current() = this;
        previous_ = qInstallMessageHandler(&handle);
        QLoggingCategory::setFilterRules(QStringLiteral("qv.wire.debug=true"));
    }
    ~WireLines() {
        // Clearing the rules removes the debug switch set at construction, along with any other
        // rules set in between.
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    WireLines(const WireLines&) = delete;
    WireLines& operator=(const WireLines&) = delete;

    QStringList lines;

private:
    static WireLines*& current() {
        static WireLines* w = nullptr;
        return w;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        WireLines* w = current();
        // The category name is compared as exact text, so subcategories below qv.wire are passed
        // on and not kept.
        if (w && context.category && qstrcmp(context.category, "qv.wire") == 0) {
            w->lines << text;
            return;
        }
        if (w && w->previous_)
            w->previous_(type, context, text);
    }

    QtMessageHandler previous_ = nullptr;
};
