#pragma once

#include <QString>

// Text from a device or a file, made safe for a terminal: control characters
// (which move the cursor, recolour or retitle it) become '.', as in the wire
// log. Line breaks stay; the program makes those itself.
inline QString withoutControls(QString text) {
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n'))
            c = QLatin1Char('.');
    return text;
}
