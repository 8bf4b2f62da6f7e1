// The other end of the single-instance socket, run as another user by
// tst_localuser.
// Usage: instance_probe serve PATH   a plain socket that prints what it is sent
//        instance_probe listen PATH  a running configurator's socket; on the line
//                                    "knock" on stdin it knocks on itself and
//                                    prints how many starts it was told of
#include "gui/app/SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {
void say(const QByteArray& line) {
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return 2;
    const QString path = args.at(2);
    // No run without an end, whatever the test does.
    QTimer::singleShot(30000, &app, [] { QCoreApplication::exit(3); });

    if (args.at(1) == QLatin1String("serve")) {
        QLocalServer server;
        server.setSocketOptions(QLocalServer::WorldAccessOption);
        if (!server.listen(path))
            return 1;
        QObject::connect(&server, &QLocalServer::newConnection, &app, [&server] {
            QLocalSocket* s = server.nextPendingConnection();
            QObject::connect(s, &QLocalSocket::disconnected, s, [s] {
                say("GOT " + s->readAll().toHex());
                QCoreApplication::exit(0);
            });
        });
        say("READY");
        return app.exec();
    }

    int activations = 0;
    SingleInstance instance(path);
    if (!instance.listen([&activations] { ++activations; }))
        return 1;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[16] = {};
        if (::read(STDIN_FILENO, line, sizeof line - 1) <= 0)
            QCoreApplication::exit(1);
        const int before = activations;
        SingleInstance self(path);
        if (!self.notifyRunning({}))
            QCoreApplication::exit(1);
        const QDeadlineTimer deadline(20000);
        while (activations == before && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        say("ACTIVATIONS " + QByteArray::number(activations));
        QCoreApplication::exit(0);
    });
    say("READY");
    return app.exec();
}
