// Writes a file over and over, alternating two complete contents, until it is
// killed. tst_killsafe kills it at random moments and looks at what is left.
// Usage: killwriter settings|list PATH
#include "settings/SettingsStore.h"
#include "transmitters/TransmitterListFile.h"

#include <QCoreApplication>
#include <QString>
#include <cstdio>

// Long enough that a write takes a while, so kills land inside writes.
QString payload(char c) {
    return QString(200000, QLatin1Char(c));
}

// 3000 entries named after c: a file of about 200 KiB.
TSubscriberList exampleList(char c) {
    TSubscriberList list;
    for (int i = 0; i < 3000; ++i) {
        TSubscriberData e;
        e.SerialNum = "0123456789:ABCD:EF00:11";
        e.Name = QByteArray(15, c);
        list << e;
    }
    return list;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    const QString mode = args[1], path = args[2];
    if (mode == QLatin1String("settings")) {
        SettingsStore store(path);
        std::puts("ready");
        std::fflush(stdout);
        for (int i = 0;; ++i) {
            const char c = i % 2 ? 'b' : 'a';
            if (!store.writeValues({{QStringLiteral("Language"), QString(QLatin1Char(c))},
                                    {QStringLiteral("Payload"), payload(c)}}))
                return 1;
        }
    }
    if (mode == QLatin1String("list")) {
        std::puts("ready");
        std::fflush(stdout);
        for (int i = 0;; ++i) {
            if (!writeListFile(path, exampleList(i % 2 ? 'b' : 'a'), QStringLiteral("kill test"))
                     .ok)
                return 1;
        }
    }
    return 2;
}
