// Saves a transmitter list file as the user it runs as: the access test runs
// it as an unprivileged user, for whom folder permissions count.
// Usage: listfile_probe FILE
#include "core/ProgramName.h"
#include "transmitters/TransmitterListFile.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2)
        return 2;
    TSubscriberData entry;
    entry.SerialNum = "0123456789:ABCD:EF00:11";
    entry.Name = "Flur";
    const ListFileResult r = writeListFile(args.at(1), {entry}, programCaption());
    if (!r.ok)
        QTextStream(stderr) << r.error << '\n';
    return r.ok ? 0 : 1;
}
