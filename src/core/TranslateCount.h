#pragma once

#include <QString>

// A text with a count: the catalogue's form for n (its plural entry, chosen
// by its rule), or the English singular for 1 and the plural otherwise. "%n"
// in the text becomes the count.
QString TrN(const char* singular, const char* plural, int n);
