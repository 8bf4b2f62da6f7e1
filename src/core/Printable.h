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

// Text from a device or a file that goes into one line of output (a name, a
// value after "Device:"): a line break in it would forge the next line.
inline QString oneLine(QString text) {
    return withoutControls(std::move(text)).replace(QLatin1Char('\n'), QLatin1Char('.'));
}
