#pragma once

#include <QString>

// The program's name without its version: the caption of its windows and
// message boxes, the "Info" of every list file and backup it writes, the
// user agent of its requests. Readers of list files take any text there.
inline QString programCaption() {
    return QStringLiteral("Quorvan Mobil Configurator");
}
