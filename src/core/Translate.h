#pragma once

#include <QString>

// The translation of one text: the text in the current language, or the text
// itself when the catalogue has no entry. Every text shown to a user passes
// through here or through QObject::tr, which reach the same catalogue.
QString Tr(const char* source);
QString Tr(const QString& source);
