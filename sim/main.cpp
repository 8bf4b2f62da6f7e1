// qvmobil-sim: a Quorvan Mobil device on a pseudo-terminal, for tests and
// for trying the configurator without hardware.

#include "Plug.h"
#include "PtyServer.h"
#include "SimOptions.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>

int main(int argc, char** argv) {
    // --plug counts only as the very first argument. It is checked before Qt or any parsing
    // starts, and the whole argument list goes to runPlugMode.
    if (argc > 1 && std::strcmp(argv[1], "--plug") == 0)
        return runPlugMode(argc, argv);

    // Blocked before any thread starts, so only the sigwait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    SimConfig config;
    QString error;
    bool help = false;
    // The program name is dropped before parsing. Bad options exit with 2 and print the usage;
    // setup failures below exit with 1.
    if (!parseSimOptions(app.arguments().mid(1), config, error, &help)) {
        std::fprintf(stderr, "qvmobil-sim: %s\n\n%s", qPrintable(error), qPrintable(simUsage()));
        return 2;
    }
    if (help) {
        std::fputs(qPrintable(simUsage()), stdout);
        return 0;
    }

    SimEngine engine;
    // History is off because this process reports only through the log file; kept bytes and frames
    // would grow for as long as it serves.
    engine.keepHistory = false;
    if (!setUpEngine(engine, config, error)) {
        std::fprintf(stderr, "qvmobil-sim: %s\n", qPrintable(error));
        return 1;
    }
    PtyServer server(std::move(engine));
    const QString port = server.openPty(&error);
    if (port.isEmpty()) {
        std::fprintf(stderr, "qvmobil-sim: no pseudo-terminal: %s\n", qPrintable(error));
        return 1;
    }
    server.withEngine([&](SimEngine& e) {
        e.note(QStringLiteral("start %1 %2").arg(modelName(config.device.model), port));
    });
    // Flushed at once because stdout may be a pipe whose reader waits for this line to learn the
    // port.
    std::printf("PORT %s\n", qPrintable(port));
    std::fflush(stdout);

    int signal = 0;
    // Blocks until SIGTERM or SIGINT arrives. Hanging up afterwards lets a program that still
    // holds the port see the device go.
    sigwait(&stopSignals, &signal);
    server.hangUp();
    return 0;
}
