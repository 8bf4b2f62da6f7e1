// Serial lock files in the lock folder, which every user may write to.
#include "desktop/PortAccess.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qint64 pid = lockFilePid(bytes);
    if (pid < 0)
        std::abort();
    // Only the first line names the holder.
    if (pid > 0 && !bytes.left(64).split('\n').value(0).contains(QByteArray::number(pid % 10)))
        std::abort();
    return 0;
}
