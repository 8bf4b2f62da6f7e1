/*
 * Sends messages of the qv.wire logging category to a file named with --wire-log. startWireLog
 * opens the file through openForAppendSafely and wraps the descriptor in a QFile held under a
 * mutex. It turns the category on and installs a message handler once. The handler writes wire
 * messages to the file and passes all other messages to the handler it replaced. takeWireLogOption
 * removes the option from the arguments and starts the log.
 */
#include "desktop/WireLog.h"

#include "core/SafeWrite.h"
#include "core/Translate.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>
#include <cstring>
#include <memory>
#include <unistd.h>

namespace {

QMutex g_lock;
QFile* g_file = nullptr;
QtMessageHandler g_previous = nullptr;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && std::strcmp(context.category, "qv.wire") == 0) {
        QMutexLocker locker(&g_lock);
        // Without an open file, wire messages fall through to the previous handler like any other
        // message.
        if (g_file) {
            g_file->write(message.toUtf8() + '\n');
            g_file->flush(); // a crash must not eat the last exchange
            return;
        }
    }
    if (g_previous)
        g_previous(type, context, message);
}

} // namespace

bool startWireLog(const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = Tr("The wire log %1 can't be written: %2").arg(path, why);
        return false;
    };
    if (path.isEmpty()) {
        if (error)
            *error = Tr("--wire-log needs a file name.");
        return false;
    }
    // The log holds every byte of the device's traffic: private to this user,
    // never written through a link, into a pipe (which would stop the start)
    // or into a file another user made for it in a shared folder.
    QString why;
    const int fd = openForAppendSafely(path, &why);
    if (fd < 0)
        return fail(why);
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                    QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(file->errorString());
    }
    {
        QMutexLocker locker(&g_lock);
        // A second start replaces the earlier file; the swap happens under the lock, so the
        // handler never writes to a deleted QFile.
        delete g_file;
        g_file = file.release();
    }
    QLoggingCategory::setFilterRules(QStringLiteral("qv.wire.debug=true"));
    // Installed only the first time, so g_previous never ends up holding this handler itself.
    if (!g_previous)
        g_previous = qInstallMessageHandler(handler);
    return true;
}

bool takeWireLogOption(QStringList& args, QString* error) {
    for (int i = 0; i < args.size(); ++i) {
        QString path;
        const QString a = args.at(i);
        if (a == QLatin1String("--wire-log")) {
            // A trailing --wire-log without a value is removed and reported.
            if (i + 1 >= args.size()) {
                args.removeAt(i);
                if (error)
                    *error = Tr("--wire-log needs a file name.");
                return false;
            }
            path = args.at(i + 1);
            args.remove(i, 2);
        } else if (a.startsWith(QLatin1String("--wire-log="))) {
            // "--wire-log=" with nothing after it reaches startWireLog with an empty path, which
            // reports the missing name.
            path = a.mid(int(std::strlen("--wire-log=")));
            args.removeAt(i);
        } else {
            continue;
        }
        // Only the first occurrence is acted on; any later ones stay in args.
        return startWireLog(path, error);
    }
    // Without the option nothing is started and the call succeeds.
    return true;
}
