// Names in the backup folder and the record of the order they were written:
// the part before the first NUL holds the names (one a line), the rest the
// record.
#include "transmitters/ListBackups.h"

#include <QSet>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype cut = bytes.indexOf('\0');
    const QStringList names =
        QString::fromUtf8(cut < 0 ? bytes : bytes.left(cut)).split(QLatin1Char('\n'));
    const QByteArray record = cut < 0 ? QByteArray() : bytes.mid(cut + 1);

    const QStringList sorted = sortBackupNames(names, record);
    const QSet<QString> given(names.cbegin(), names.cend());
    for (const QString& n : sorted)
        if (!given.contains(n) || !n.endsWith(QLatin1String(".json")))
            std::abort();
    // Only the program's copies, each as often as it was given, in a stable order.
    if (sorted.size() > names.size() || sortBackupNames(sorted, record) != sorted)
        std::abort();
    // Recorded copies before the others.
    const QSet<QString> recorded = [&] {
        QSet<QString> s;
        for (const QByteArray& line : record.split('\n'))
            s.insert(QString::fromUtf8(line));
        return s;
    }();
    bool unrecordedSeen = false;
    for (const QString& n : sorted) {
        if (!recorded.contains(n))
            unrecordedSeen = true;
        else if (unrecordedSeen)
            std::abort();
    }
    return 0;
}
