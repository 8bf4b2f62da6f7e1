// Transmitter list files, as technicians exchange them.
#include "transmitters/TransmitterListFile.h"

#include <QDateTime>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString problem;
    const auto list = parseListFile(
        QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), &problem);
    if (!list) {
        if (problem.isEmpty())
            std::abort(); // a refusal always says why
        return 0;
    }
    // What was loaded saves and loads again as the same list.
    const QDateTime at(QDate(2026, 12, 13), QTime(12, 0), Qt::UTC);
    const QByteArray saved = renderListFile(*list, QStringLiteral("fuzz"), at);
    const auto again = parseListFile(saved, &problem);
    if (!again || *again != *list)
        std::abort();
    return 0;
}
